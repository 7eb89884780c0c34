// The running analysis: the block cache, the job slots and sections of the
// pool, the per-worker AnalysisContext that holds the stages' arrays, the
// measurement helpers, the seam through which the per-block analysis runs,
// the slice store and merge, the wave-data readers and the run's internals.
// Frame numbers in a context are frames of the block's buffer: the leading
// overlap 0..firstFrame-1, the block's own frames firstFrame..endFrame-1, the
// look-ahead endFrame..endFrame+gLookaheadFrames-1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "analysis/analysis_records.h"

// ===========================================================================
// Block cache (block_cache.cpp)
// ===========================================================================

constexpr int32_t kCacheCreated = 0;
constexpr int32_t kCacheQuickGrid = 2;
constexpr int32_t kCachePeaks = 3;
constexpr int32_t kCacheGroupHistory = 4;
constexpr int32_t kCacheResidualGrid = 5;
constexpr int32_t kCacheLineSummaries = 6;

// What one block leaves for its successor in the same section.
struct BlockCacheNode {
    int32_t blockIndex;
    int32_t section;
    int32_t state;                 // highest kind stored, kCache* above
    int32_t peakFrameCount;
    SpectralPeak* peaks;           // (gLookaheadFrames + 1) x 512
    uint16_t* peakCounts;          // gLookaheadFrames + 1
    uint16_t* sideLobeCounts;      // side lobes left out per stored frame
    int32_t quickGridFrameCount;
    int32_t residualGridFrameCount;
    BandCell* quickGrid;           // (gLookaheadFrames + gBandHistoryFrames) x 464
    uint16_t* quickGridCounts;
    BandCell* residualGrid;
    uint16_t* residualGridCounts;
    UnpitchedSegment* quickSegments;
    uint16_t quickSegmentCount;
    UnpitchedSegment* residualSegments;
    uint16_t residualSegmentCount;
    HistoryFrame* groupHistory;    // gGroupHistoryFrames frames
    uint32_t groupHistoryCount;
    HarmonicLine* lineSummaries;   // up to kMaxLinesPerBlock, frames privately copied
    uint32_t lineSummaryCount;
    BlockCacheNode* prev;
    BlockCacheNode* next;
};
static_assert(std::is_trivially_copyable_v<BlockCacheNode>);

// ===========================================================================
// Job slots and sections (worker_pool.cpp, section_plan.cpp)
// ===========================================================================

constexpr int32_t kSlotCreated = 0;
constexpr int32_t kSlotIdle = 1;
constexpr int32_t kSlotAssigned = 2;
constexpr int32_t kSlotRunning = 3;
constexpr int32_t kSlotStopRequested = 4;
constexpr int32_t kSlotEnded = 5;

// One worker thread's slot. All fields under gAnalysisJobMutex.
struct AnalysisJobSlot {
    WorkerThread* thread;
    int32_t state;                      // kSlot* above
    float* samples[kMaxChannelPasses];  // gBlockSamples floats per pass, owned until copied
    int32_t coreFirstFrame;             // gOverlapFrames
    int32_t coreEndFrame;               // gOverlapFrames + gBlockFrames
    int32_t blockStartFrame;            // block x gBlockFrames, or the stream's document frame
    int32_t blockIndex;
    int32_t sectionFirstBlock;          // 0 in stream mode
    int32_t section;                    // -1 in stream mode
    bool lastBlock;                     // last of its section, or the run is aborted
};
static_assert(std::is_trivially_copyable_v<AnalysisJobSlot>);

// One section of a whole-file run. Under gAnalysisProgressMutex.
struct AnalysisSectionEntry {
    int32_t firstBlock;       // one before the previous section's end; 0 for the first
    int32_t endBlock;         // exclusive
    int32_t nextBlockToRead;
    int32_t nextBlockToMerge; // the merge gate
    int32_t blocksInFlight;
    float startSeconds;
    float lengthSeconds;
};
static_assert(std::is_trivially_copyable_v<AnalysisSectionEntry>);

extern AnalysisJobSlot* gJobSlots;
extern int32_t gJobSlotCount;
extern AnalysisSectionEntry gSectionTable[kMaxAnalysisSections];
extern int32_t gSectionCount;
extern int32_t gSlotsPerSection;
extern int32_t gStreamBlocksMerged;   // merge gate of stream mode

// Frames of the context arrays, fixed before the workers start.
extern int32_t gLookaheadFrames;       // A: frames analysed beyond a block's end
extern int32_t gTrackedLookahead;      // E: the tracked part of A
extern int32_t gTrackerEndMargin;      // both look-back counts of the tracker
extern int32_t gBandHistoryFrames;     // H: band-grid frames before a block
extern int32_t gGroupHistoryFrames;    // frames of group history a node keeps
// The measurement window of the sinusoid measurement (gMeasureWindowLength floats).
extern float* gMeasureWindow;
extern int32_t gMeasureWindowLength;
// Band filters (built by the filter bank; nullptr until then).
extern BandFilter gBandFilters[kFilterBandCount];

// Duration in frames of the run's track: t / fp + 0.5 truncated, at least 1.
int32_t framesFor(double seconds);
// x + 0.5001 truncated.
int32_t samplesFor(double samples);
// The track the run works on (gAnalysisTrack, else the current one).
int32_t analysisTrack();

// Geometry and the band table from the run track's time base (no workers).
void computeBlockGeometry();
void buildBandTable();
// W0, E, A, H and the history frames, once per run before the workers start.
void computeSharedFrameCounts();
// Cuts samples at rate into sections for the workers (fills gSectionTable).
void planSections(int64_t samples, uint32_t rate);
// Section of the next block to read (block in *block), -1 when all are read.
int32_t nextSectionBlock(int32_t* block);
[[nodiscard]] bool dispatchSectionBlock(int32_t section, int32_t block);
// Hands the pass buffers of the current block to an idle worker; false only
// when a float buffer cannot be allocated.
[[nodiscard]] bool dispatchBlock(int32_t blockStartFrame, int32_t sectionFirstBlock, int32_t block,
                                 bool lastBlock, int32_t section);
uint32_t analysisWorkerThread(void* slot);
// Sets every slot that is not stopping or ended to stopping, then waits
// until all have ended (ends early on abort only for the running blocks).
void stopAnalysisWorkers();
// Like dispatchBlock with buffers already made (one per pass); frees them
// when no worker takes them.
bool dispatchPreparedBlock(float** buffers, int32_t blockStartFrame, int32_t sectionFirstBlock,
                           int32_t block, bool lastBlock, int32_t section);

// Wake-ups of the 30 ms polls: every change a waiter may wait for (slot
// states, merge gates, cache stores, abort) calls signalAnalysisProgress; a
// waiter reads the generation before it checks its condition and then sleeps
// at most 30 ms, less when a change comes.
uint64_t analysisProgressGeneration();
void signalAnalysisProgress();
void waitForAnalysisProgress(uint64_t seenGeneration);
// Sets gAnalysisAbort and wakes every waiter.
void requestAnalysisAbort();
constexpr int32_t kAnalysisPollMilliseconds = 30;

// ===========================================================================
// The per-worker context (analysis_context.cpp, frame_pools.cpp)
// ===========================================================================

struct FramePool {
    LineFrame* frames;        // blockCount x blockFrames
    uint8_t* inUse;           // one byte per block
    int32_t blockFrames;
    int32_t blockCount;
    int32_t lowestFree;       // every block below is in use
};
static_assert(std::is_trivially_copyable_v<FramePool>);

// Everything one worker analyses a block with; allocated once per worker.
struct AnalysisContext {
    // The job.
    int32_t firstFrame;             // F: the overlap frames
    int32_t endFrame;               // L: F + gBlockFrames
    int32_t blockStartFrame;        // from the reader
    int32_t blockIndex;
    int32_t sectionFirstBlock;
    int32_t section;                // -1 for a streamed block
    bool lastBlock;
    AnalysisModeSettings mode;      // taken at job load; the stages read this
    uint32_t passCount;             // channel passes of the run

    // 1: signals per pass.
    int32_t blockSampleCount;       // gBlockSamples
    float* passSamples[kMaxChannelPasses];     // the pass's samples
    float* passWork[kMaxChannelPasses];
    float* bandSignals[kMaxChannelPasses][kFilterBandCount][2];
    int32_t bandSignalLength[kFilterBandCount];
    float* fullRateSignals[kMaxChannelPasses][2];
    // 2: the line table.
    HarmonicLine* lines;
    int32_t lineCount;              // one past the highest slot in use
    // 3: spectral rows and FFT work arrays per pass.
    BinPeak* spectralRows[kMaxChannelPasses];  // (A + block frames) x N
    double* windowInput[kMaxChannelPasses][3]; // 4N doubles
    Complex* fftOutput[kMaxChannelPasses][3];  // 4N complex
    // 4: peak pass work array.
    uint32_t* peakWork;             // N
    // 5: frame pools.
    FramePool largePool;
    FramePool smallPool;
    // 6: spectrum cache and filter-bank work buffers.
    SpectrumCacheEntry* spectrumCache[kMaxChannelPasses][kSpectrumResolutions];  // gBlockHops each
    ComplexFloat* spectrumValues[kMaxChannelPasses][kSpectrumResolutions];
    Complex* splitSpectrum;         // 512
    double* splitChunk;             // 512
    Complex* splitProduct;          // 512
    int32_t measureRangeStart;
    int32_t measureRangeEnd;
    SignalEnergyState signalEnergy[kMaxChannelPasses][kSignalsPerView];
    // 7: the band grid (row 0 = firstFrame - gBandHistoryFrames).
    BandCell* bandGrid;             // bandGridFrames x 464
    uint16_t* bandCellCounts;
    int32_t bandGridFrames;
    int32_t maxSubBins;
    // 8: kept-frame entries, one array per frame of block + overlap.
    SliceEntry** keptEntries;
    uint32_t* keptEntryCounts;
    uint32_t* keptEntriesDirty;     // entries written since the array was last zeroed
    int32_t keptFrameCount;
    // 9: the frame index (overlap + block + A frames).
    TrackFrameIndex* frameIndex;
    // 10: work and pending lists ((A + block frames) x 5,376 codes each).
    uint32_t* workList;
    uint32_t* pendingList;
    int32_t workCount;
    int32_t pendingCount;
    // 11: candidate arrays.
    int32_t candidateFrames;        // A + block frames
    SpectralPeak* framePeaks;       // candidateFrames x 512
    uint16_t* framePeakCounts;
    // Measured peaks left out as side lobes of a stronger one, per frame: they
    // still count toward how rich a frame is (the sharing of harmonics).
    uint16_t* frameSideLobeCounts;
    FrameGroup* frameGroups;        // candidateFrames x 96
    uint16_t* frameGroupCounts;
    // One voice: per frame the fundamental of the strongest candidate left
    // beside the accepted group that is not made of its peaks (0 when none).
    float* frameRunnerUps;
    int32_t* sortStack;
    int32_t* sortWork;
    int32_t sortCapacity;
    FundamentalCandidate* rawCandidates;   // 3,072
    uint16_t* candidateList;        // 3,072
    int32_t candidateListCount;
    int32_t candidateOrderedCount;
    uint16_t* sortedPeakIndex;      // 512
    SortedPeak* sortedPeaks;        // 512, the peaks in sortedPeakIndex order
    uint16_t* sortedPeakPosition;   // 512, position of each peak in sortedPeaks
    uint16_t* peakBucketIndex;      // 320
    HistoryFrame* groupHistory;     // gGroupHistoryFrames
    // The candidate search of the frame being grouped.
    int32_t candidateTableCount;    // candidates written in rawCandidates, 0..3,072
    int32_t searchIterations;       // accept-loop rounds of the frame
    const HistoryFrame* frameHistory;   // the frame's group history, frame 0 the latest
    uint32_t frameHistoryCount;
    uint64_t reservedBytes;         // address space of all the arrays above
};
static_assert(std::is_trivially_copyable_v<AnalysisContext>);
// Row r of framePeaks, frameGroups, spectralRows, workList and pendingList is
// buffer frame firstFrame + r; row r of the frame index is buffer frame r.

// Allocates every array of a zeroed context; false (everything freed) when
// any allocation fails.
[[nodiscard]] bool initAnalysisContext(AnalysisContext* context);
// Copies the slot's job into the context (freeing the slot's buffers), takes
// the analysis mode for the job and resets the per-block state. 1.
int32_t loadJobIntoContext(AnalysisContext* context, AnalysisJobSlot* slot);
void releaseAnalysisContext(AnalysisContext* context);
void freeFrameIndex(TrackFrameIndex** place);
float levelFactor();
// Address space the last context set up reserved (pages are committed only
// when a stage writes them).
uint64_t analysisContextBytes();
// Tests: after this many more arrays every context allocation fails; -1 ends it.
void failContextAllocationsAfter(int32_t successes);
// Decimation of filter band k (0..3) at a sample rate.
int32_t filterBandDecimation(int32_t band, uint32_t rate);

// Frame pools: 1..32 frames from the small pool, other counts the large one.
LineFrame* allocFrameBlock(AnalysisContext* context, int32_t frames);
bool hasFreeLargeBlocks(const AnalysisContext* context, int32_t count);
void freeFrameBlock(AnalysisContext* context, LineFrame* block);
int32_t frameBlockCapacity(const AnalysisContext* context, const LineFrame* block);
// Takes a free line slot (reusing ended ones inside the count); nullptr when full.
HarmonicLine* newHarmonicLine(AnalysisContext* context);
// The frames of a line from frame `at` on go to a new line of group newId
// (its frames in a large block, no note yet); the old line keeps those
// before. False when no line slot is free; *moved is nullptr when the slot
// was taken but no block could be had (that line is ended).
bool splitHarmonicLineAt(AnalysisContext* context, HarmonicLine* old, int32_t at, int32_t newId,
                         HarmonicLine** moved);
// Ends a line: flag, frames back to their pool, pointer cleared.
void releaseHarmonicLine(AnalysisContext* context, HarmonicLine* line);
// Next group id, shared by all workers (under gAnalysisIdMutex).
int32_t takeGroupId();
// Tests: the group id counter back to 0.
void resetGroupIds();

// ===========================================================================
// Measurement and numeric helpers (analysis_helpers.cpp)
// ===========================================================================

float harmonicFrequency(int32_t k, uint8_t kind, float b, float f0);
float levelDifference(float x, float y);
void semitoneTolerance(float f, float* lower, float* upper, float semitones, float minimum);
float harmonicSumWeight(float f0, const AnalysisModeSettings& mode);
float harmonicDecayRatio(int32_t i, bool threeHarmonicForm, float f0);
void bandWindowBounds(int32_t frame, int32_t offset, int32_t* start, int32_t* end);
// Index of the last record before end whose key equals that of records[*index].
template <typename Record, typename Key>
int32_t lastOfRun(int32_t* index, const Record* records, int32_t end, Key key) {
    const auto value = key(records[*index]);
    while (*index + 1 < end && key(records[*index + 1]) == value) {
        ++*index;
    }
    return *index;
}
// Smoothing window in frames of a line kind at a frequency, at least 1.
int32_t analysisWindowFrames(uint8_t kind, float frequency, const AnalysisModeSettings& mode);
// Harmonic level fit (plain or three-neighbour form) and its peak capping.
void capHarmonicPeaks(const float* in, float* out, int32_t count);
void fitHarmonicLevels(const float* in, float* out, int32_t count, float f0, bool threeNeighbour,
                       const AnalysisModeSettings& mode);
// Phase into [0, 2 pi) as stored: phase x 10,000 + 0.5001 truncated.
uint32_t packPhase(float phase);

// ===========================================================================
// Block cache (block_cache.cpp)
// ===========================================================================
// Every operation takes gAnalysisCacheMutex. The waits for a predecessor end
// (nullptr) when the run is aborted.

void createBlockCacheNode(AnalysisContext* context);
// The predecessor's node with state >= kind, returned with the cache mutex
// held; nullptr (mutex free) for a section's first block or on abort.
BlockCacheNode* waitForPredecessorNode(AnalysisContext* context, int32_t kind);
BlockCacheNode* findBlockCacheNode(int32_t blockIndex, int32_t section);
void storeQuickBandGrid(AnalysisContext* context, int32_t lastFrame, UnpitchedSegment* segments,
                        uint16_t segmentCount);
void storeBlockPeaks(AnalysisContext* context, int32_t from, int32_t to);
void storeGroupHistory(AnalysisContext* context, HistoryFrame* frames, uint32_t count);
void storeResidualBandGrid(AnalysisContext* context, int32_t lastFrame, UnpitchedSegment* segments,
                           uint16_t segmentCount);
void storeLineSummaries(AnalysisContext* context);
int32_t loadQuickBandGrid(AnalysisContext* context, UnpitchedSegment** segments, uint16_t* count);
int32_t loadResidualBandGrid(AnalysisContext* context, UnpitchedSegment** segments,
                             uint16_t* count);
int32_t loadBlockPeaks(AnalysisContext* context, const SpectralPeak** previousFramePeaks,
                       uint16_t* previousFrameCount);
void loadGroupHistory(AnalysisContext* context, const HistoryFrame** frames, uint32_t* count);
void loadLineSummaries(AnalysisContext* context, const HarmonicLine** summaries, uint32_t* count);
// With a context frees its predecessor's node; with nullptr frees every node.
void dropPredecessorNodes(AnalysisContext* context);
void dropPredecessorNode(AnalysisContext* context);
// Nodes in the cache (tests).
int32_t blockCacheNodeCount();

// ===========================================================================
// The per-block analysis seam
// ===========================================================================

// Runs a block's analysis in a loaded context: the split into sub-band
// signals, peaks, groups, harmonic lines, refinement, post-passes, band grid,
// and the cache stores in their order (ending with storeLineSummaries) so
// that the successor block never waits for ever. Reads context->mode, never
// the mode globals. Leaves the lines to keep in context->lines; the worker
// then trims them to the block's kept frames and merges them in order.
// Worker thread; the context is the worker's own.
using BlockAnalyser = void (*)(AnalysisContext* context);
// nullptr restores the real one (analyseBlock).
void setBlockAnalyser(BlockAnalyser analyser);
BlockAnalyser blockAnalyser();
// Called with true when a pool starts (band filters, spectrum windows; false
// fails the start) and with false when it stops. nullptr restores the real
// one (prepareSpectralAnalysis).
void setBlockAnalysisPreparer(bool (*preparer)(bool starting));
// The cache states of peaks and group history passed with nothing in them
// (a block without pitched analysis); the block's lines are cleared.
void passEmptyPeakStates(AnalysisContext* context);
// The path without pitched analysis: empty peaks, empty group history, no
// lines, line summaries stored.
void completeBlockWithoutPeaks(AnalysisContext* context);

// ===========================================================================
// Slice store and merge (slice_store.cpp, block_merge.cpp, section_joins.cpp)
// ===========================================================================

extern AnalysisSlice* gSliceStore;
extern int32_t gSliceCount;
// Components measured per harmonic (the worker sets 2 around refinement) and
// the one more the post-passes may add.
extern std::atomic<int32_t> gComponentsPerHarmonic;
constexpr int32_t kExtraComponents = 1;

[[nodiscard]] bool allocateSliceStore();
void releaseSliceStore();
void clearSliceGroupFlags(uint16_t mask, int32_t firstSlice, int32_t endSlice);
int32_t collectLinkedGroups(SliceHarmonicGroup** chain, int32_t* length, int32_t most,
                            int32_t* searchStart);
bool buildNotesFromSlices(bool joinFlag);
void joinNotesAtBoundary(int32_t boundaryFrame, int32_t* noteIndex);

void emitSliceEntries(AnalysisContext* context, int32_t firstKept, int32_t endKept);
void mergeBlockIntoSlices(AnalysisContext* context, int32_t firstKept, int32_t endKept);
// A harmonic group being formed from one frame's entries: the entry that
// started it and, per harmonic, the entry that fills it (-1 none).
struct PreparedSliceGroup {
    int32_t head;
    int32_t harmonicEntries[kMaxHarmonicsPerGroup];
};
void storeSliceGroups(int32_t slice, const PreparedSliceGroup* groups, int32_t groupCount,
                      const SliceEntry* entries);
int16_t panFromPhasors(const LineFrame& frame);

// ===========================================================================
// Wave-data readers (wave_readers.cpp)
// ===========================================================================

extern int32_t gSamplesToRead;
extern int32_t gStreamBytePos;
extern int32_t gStreamBytesRead;
extern int32_t gStreamBlockCounter;
extern bool gRestartBlockCounter;
extern int32_t gLoadClockMarks[2];   // centiseconds, -1 unset
// Pass buffers of the current block (kept between runs, freed at a run's start).
extern uint8_t* gPassSamples8[kMaxChannelPasses];
extern int16_t* gPassSamples16[kMaxChannelPasses];
extern int64_t gPassCapacity[kMaxChannelPasses];   // samples each holds
void freePassBuffers();

[[nodiscard]] bool TLOpenFullWaveFileInConcurrentSections();
[[nodiscard]] bool readRecordingStream();
// The frames of a streamed recording's block: a part of the read block, a
// whole number of spectrum steps, at least one step (and at most the read block).
int32_t streamBlockFrames(int32_t readBlockFrames, int32_t framesPerSpectrum);
// How much earlier than their frames' times a stream places its notes: the
// input latency less the start's part of a frame (slice_store.cpp).
void setStreamInputLatency(double seconds);
// Reads byteCount bytes' worth of samples of one pass into destination
// (8- or 16-bit samples); the bytes read from the file for pass 0, else 0.
int32_t readChannelPassSamples(WaveFileRecord* file, void* destination, int32_t byteCount,
                               int32_t pass);
bool continueReading(bool anythingRead, int32_t blockClock);
bool dispatchStreamBlock(bool last, int32_t frame);
bool accountStreamBlock();
bool planSectionsOfWaveFile(const char16_t* path, int32_t* firstSample, int32_t* endSample);
// Frees the shared read buffer of pass 0 (run end, tests).
void releaseSharedReadBuffer();

// ===========================================================================
// Run internals (analysis_run.cpp, analysis_hooks.cpp)
// ===========================================================================

// The mode settings back to their start values (tests).
void resetAnalysisModes();

// Hook calls with their defaults.
void callCancelEditInteraction();
void callResetUndoCounter();
void callResetLayerLevels(int32_t track);
void callPrepareTrackForAnalysis(bool saveUndoPoint);
void callStopRecordingNow();
int64_t callCapturedByteCount();
bool callHasCaptureThread();
void callReleaseCaptureGate();
void callMarkCaptureAnalysed();
void callSetPendingNotePostPass();
double callPlaybackStartTime(bool subtractLead);
void callLoopRegion(bool atStopRequest, float* start, float* end);
int32_t callRecordingInputTrack();
uint16_t callInputLayerType();
void callApplyLayerDefaults(uint32_t note, int32_t track);
void callSetBodyEffectsEnd(NoteBody* body, float endSeconds);
void callInvalidateNoteRenders(int32_t noteId, bool deferred);
void callRefreshNoteRender(uint32_t note);
bool callPostProcessNotes(uint32_t firstNote, int32_t track);
void callDetectRhythmWithProgress(int32_t a, int32_t b, int32_t track);
void callRebuildNotationBars();
void callClassifyNotesByTimbre(int32_t track);
void callAssignLayerStems(int32_t track);
void callGroupNotesFromAnalysis(int32_t track, uint32_t firstNote, bool flag);
void callMarkTrackZelModified(int32_t track, bool modified);
void callRemoveZelOfTrack(int32_t track);
void callSetAnalysisFinishedFlag();
uint16_t callUnpitchedKindLayerType(uint8_t kind);
