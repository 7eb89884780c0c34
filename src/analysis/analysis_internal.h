// analysis internals shared by the area's files: the records of every
// analysis stage, the per-worker AnalysisContext that holds their arrays, the
// job slots and section table of the pool, the block cache, the slice store,
// the readers, and the seam through which the per-block analysis runs.
// Frame numbers in a context are frames of the block's buffer: the leading
// overlap 0..firstFrame-1, the block's own frames firstFrame..endFrame-1, the
// look-ahead endFrame..endFrame+gLookaheadFrames-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "analysis/analysis.h"

// ===========================================================================
// Limits of the stages
// ===========================================================================

constexpr int32_t kMaxHarmonicsPerGroup = 48;          // harmonics 1..48
constexpr int32_t kMaxSpectralPeaksPerFrame = 512;
constexpr int32_t kMaxFrameGroupsPerFrame = 96;
constexpr int32_t kMaxRawCandidates = 3072;
constexpr int32_t kCandidateSearchFloats = 480;        // ten per harmonic
constexpr int32_t kMaxGroupContributors = 8;           // peaks merged into one harmonic slot
constexpr int32_t kMaxLinesPerBlock = 15360;
constexpr int32_t kMaxIndexEntriesPerFrame = 5376;
constexpr int32_t kFramePoolBlocks = 7680;             // blocks of each frame pool
constexpr int32_t kSmallFrameBlockFrames = 32;
constexpr int32_t kComponentsPerLineFrame = 3;
constexpr int32_t kMaxSliceEntriesPerFrame = 15360;
constexpr int32_t kMaxHarmonicGroupsPerSlice = 112;
constexpr int32_t kBandCellsPerFrame = 464;
constexpr int32_t kBandCellSlots = 8;
constexpr int32_t kMaxUnpitchedSegments = 1536;
constexpr int32_t kBackgroundHistogramBins = 512;
constexpr int32_t kFilterBandCount = 4;                // gBandCount of the filter bank
constexpr int32_t kFilterResponseLength = 512;         // complex values of a band response
constexpr int32_t kSpectrumResolutions = 3;            // 0 (unused), 1 (N), 2 (2N)
constexpr int32_t kMeasurementSegments = 64;
constexpr int32_t kSignalsPerView = 9;                 // plain signal, 4 bands x 2, full-rate copy
// The sort stacks of the candidate search are at least this long.
constexpr int32_t kMinSortStackEntries = 37128;
// Peaks of a frame sorted by frequency are bucketed by 50 Hz; buckets 0..319.
constexpr int32_t kPeakBuckets = 320;
// Frames of the group history ring (0.2 s at the shortest frame period used
// is far below this; the ring holds what the time base gives).
constexpr double kGroupHistorySeconds = 0.2;

static_assert(kMaxHarmonicGroupsPerSlice <= 255, "a slice counts its groups in a byte");

// ===========================================================================
// Level scale and pan (the shared conventions of the stages)
// ===========================================================================

// level = 32767 (a / 32767)^0.6020599913 and back with 1.6609640475208238;
// both give 0 for inputs <= 0.
constexpr double kLevelExponent = 0.6020599913;
constexpr double kAmplitudeExponent = 1.6609640475208238;
constexpr float kFullScale = 32767.0f;
// Below this level a peak counts as absent.
constexpr float kAbsentLevel = 62.0f;
float amplitudeToLevel(float amplitude);
float levelToAmplitude(float level);
// r / (l + r) x 65534 - 32767, moved 0.5001 away from zero, truncated,
// limited to +-32767; 0 when both are 0 or with fewer than 3 channel passes.
int16_t panFromLevels(float left, float right);

// ===========================================================================
// Records of the stages
// ===========================================================================

// One bin of the resolution-1 spectrum grid of a frame.
struct BinPeak {
    float amplitude;   // scaled magnitude of the strongest local maximum mapped here, 0 none
    float frequency;   // Hz, magnitude-weighted mean of that maximum and its neighbours
};
static_assert(std::is_trivially_copyable_v<BinPeak>);

// One measured partial in one frame (up to 512 per frame).
struct SpectralPeak {
    float frequency;                              // Hz, 0 = empty
    float pitch;                                  // 12 log2(f / 440) + 69
    float reference;                              // source bin frequency, or explained energy, 0 bridged
    float harmonicLevel[kMaxHarmonicsPerGroup];   // level unexplained as harmonic 1..48
    float level;                                  // level scale
    int16_t pan;                                  // -32767 .. 32767, 0 for peaks made from spectra
    uint8_t flags;                                // kPeakFlag* below
    uint8_t useCount[kMaxHarmonicsPerGroup];      // uses as harmonic 1..48 of accepted groups
};
static_assert(std::is_trivially_copyable_v<SpectralPeak>);
constexpr uint8_t kPeakFlagRefined = 0x01;     // refined along a track
constexpr uint8_t kPeakFlagNoBridging = 0x02;  // kept out of gap bridging
constexpr uint8_t kPeakFlagUsedLast = 0x04;    // used by the group accepted last

// One harmonic of a fundamental candidate.
struct CandidateHarmonic {
    int32_t peak;              // matched peak index in the frame, -1 none
    int32_t seedPeak;          // proposed peak for harmonics 1..8, else -1
    float level;               // fitted level
    float pitch;               // semitones of the expected frequency, 0 above 16,100 Hz
    float measuredLevel;       // match weight x peak level
    float measuredAmplitude;   // candidate search values
    float limitedLevel;
    float claimedAmplitude;
};
static_assert(std::is_trivially_copyable_v<CandidateHarmonic>);

// A proposed fundamental with its harmonics.
struct FundamentalCandidate {
    float f0;                  // Hz, 0 = free slot
    float inharmonicity;       // B
    float score;               // sum of the fitted harmonic levels
    CandidateHarmonic harmonics[kMaxHarmonicsPerGroup];
    float claimedLevel[kMaxHarmonicsPerGroup];
    float searchValues[kCandidateSearchFloats - 2 * kMaxHarmonicsPerGroup];  // further per-harmonic arrays
    float historyProfile[kMaxHarmonicsPerGroup];   // highest recent level per harmonic
    uint8_t historyMatch;      // frames followed back, 255 not yet followed
    int16_t pan;               // -32767 .. 32767
    uint8_t harmonicCount;     // highest harmonic with a matched peak
    uint8_t flags;             // kCandidateFlagRemeasure
};
static_assert(std::is_trivially_copyable_v<FundamentalCandidate>);
constexpr uint8_t kCandidateFlagRemeasure = 0x01;

// One harmonic slot of a frame group.
struct FrameGroupHarmonic {
    SpectralPeak peak;                                // frequency, pitch, level and pan are used
    int32_t contributors[kMaxGroupContributors];      // peak indexes, -1 none
    uint8_t contributorCount;
};
static_assert(std::is_trivially_copyable_v<FrameGroupHarmonic>);

// An accepted harmonic group of one frame (up to 96, at most the polyphony).
struct FrameGroup {
    float fundamental;         // Hz
    float inharmonicity;       // B
    float totalLevel;          // compressed sum of the harmonic levels
    uint8_t kind;              // 1 pitched
    int16_t pan;
    float spare;               // 0 when made by the candidate stage
    uint8_t persistence;       // the candidate's persistence
    uint8_t origin;            // acceptance value, 2 when it beat its threshold
    float heldLevels[kMaxHarmonicsPerGroup];
    FrameGroupHarmonic harmonics[kMaxHarmonicsPerGroup];
};
static_assert(std::is_trivially_copyable_v<FrameGroup>);

// A group remembered in the history ring.
struct HistoryGroup {
    float fundamental;         // Hz
    float totalLevel;
    float inharmonicity;
    int16_t pan;
    uint8_t kind;
    struct {
        float level;
        float pitch;
    } harmonics[kMaxHarmonicsPerGroup];
};
static_assert(std::is_trivially_copyable_v<HistoryGroup>);

struct HistoryFrame {
    HistoryGroup groups[kMaxFrameGroupsPerFrame];
    uint16_t count;
};
static_assert(std::is_trivially_copyable_v<HistoryFrame>);

// One component of a line frame (component 0 is the harmonic itself).
struct LineComponent {
    float phaseLeft;       // radians
    float phaseRight;
    float levelLeft;       // level scale
    float levelRight;
    float frequencyLeft;   // Hz
    float frequencyRight;
};
static_assert(std::is_trivially_copyable_v<LineComponent>);

// One frame of a harmonic line.
struct LineFrame {
    LineComponent components[kComponentsPerLineFrame];
    uint8_t flags;             // kLineFrame* below (shared with component 0)
    uint8_t component1Flags;   // bit 0 resolved
    uint8_t component2Flags;
    uint8_t componentCount;    // 0..3
    int16_t pan;               // -32767 .. 32767, from the candidate
    float f0;                  // the group's fundamental at this frame, Hz
    float cost;                // match cost while tracking; level floor from refinement on
    float spare;               // carried along with the frame
};
static_assert(std::is_trivially_copyable_v<LineFrame>);
constexpr uint8_t kLineFrameResolved = 0x01;
constexpr uint8_t kLineFrameFilled = 0x02;       // gap frame, no measurement
constexpr uint8_t kLineFrameOnset = 0x04;
constexpr uint8_t kLineFrameMaskedGap = 0x08;
constexpr uint8_t kLineFrameComponentsDone = 0x10;
constexpr uint8_t kLineFrameFinal = 0x40;
constexpr uint8_t kLineFrameWeak = 0x80;         // from a candidate whose origin is below 2

// One harmonic or band component followed over the frames of a block.
struct HarmonicLine {
    LineFrame* frames;         // from a frame pool; nullptr when the slot is free
    uint16_t frameCount;       // frames in use
    int16_t startFrame;        // buffer frame of frames[0]
    uint8_t flags;             // kLine* below
    int32_t groupId;           // shared by every line of a group
    int32_t tag;               // carried into the slices; 0 for lines started here
    float firstF0;             // Hz, of the candidate that created the line
    float bSum;                // level x B while tracking; after settling the group's B (-1 while settling)
    float levelSum;            // matched levels while tracking; after settling the group's B
    uint8_t kind;              // 1 harmonic group; >= 192 a band of gBandTable; others unpitched kinds
    uint8_t harmonicNumber;    // 1..48 (for a band kind the bin number)
};
static_assert(std::is_trivially_copyable_v<HarmonicLine>);
constexpr uint8_t kLineEnded = 0x01;     // slot free for reuse
constexpr uint8_t kLineVisited = 0x02;   // mark of a group scan
constexpr uint8_t kLineSplit = 0x04;     // split off from another group
constexpr uint8_t kLineKindPitched = 1;

// One component as stored in slices and slice entries.
struct SliceComponent {
    float frequency;        // Hz, left
    uint32_t packedPhases;  // left in bits 0..15, right in 16..31: phase x 10,000 + 0.5001
    float amplitude;        // levelToAmplitude of the component's level
    int16_t pan;            // -32767 .. 32767
};
static_assert(std::is_trivially_copyable_v<SliceComponent>);

// One line at one kept frame.
struct SliceEntry {
    SliceComponent components[kComponentsPerLineFrame];
    uint8_t componentCount;  // 0..3
    uint8_t flags;           // kSliceEntryGrouped while merging; 0 when emitted
    int32_t groupId;
    int32_t tag;
    float f0;                // kind 1: the line's F0 at the frame; else its first F0
    float b;                 // the line's first B field
    float bSettled;          // its second B field
    uint8_t kind;
    uint8_t harmonicNumber;  // 1..48
};
static_assert(std::is_trivially_copyable_v<SliceEntry>);
constexpr uint8_t kSliceEntryGrouped = 0x02;

// One harmonic of a stored slice group.
struct SliceHarmonic {
    SliceComponent components[kComponentsPerLineFrame];  // zero when absent
    uint8_t componentCount;   // 1 when the harmonic is absent
    uint8_t harmonicNumber;   // h, or 0 in an unpitched group
};
static_assert(std::is_trivially_copyable_v<SliceHarmonic>);

// One harmonic group of one slice.
struct SliceHarmonicGroup {
    float f0;                 // Hz, from the first entry
    uint16_t flags;           // kSliceGroup* below
    SliceHarmonic harmonics[kMaxHarmonicsPerGroup];
    float b;                  // the settled B of the first entry
    uint8_t harmonicSlots;    // 48
    uint8_t kind;
    int32_t tag;
    int32_t groupId;          // links groups of consecutive slices
};
static_assert(std::is_trivially_copyable_v<SliceHarmonicGroup>);
constexpr uint16_t kSliceGroupTaken = 0x0001;      // in a chain (note building only)
constexpr uint16_t kSliceGroupTagged = 0x0004;     // kinds 16, 17; kinds 18, 64 with a tag
constexpr uint16_t kSliceGroupUnpitched = 0x8000;

// One analysis frame of the slice store.
struct AnalysisSlice {
    SliceHarmonicGroup groups[kMaxHarmonicGroupsPerSlice];
    uint8_t groupCount;
};
static_assert(std::is_trivially_copyable_v<AnalysisSlice>);

// One slot of a band cell.
struct BandCellSlot {
    float leftLevel;
    float rightLevel;
    float frequency;   // slot 0: the sub-bin frequency
    float value;       // kept by the segment stage
};
static_assert(std::is_trivially_copyable_v<BandCellSlot>);

// One sub-bin of the band-energy grid of a frame (464 per frame).
struct BandCell {
    float frequency;          // Hz
    uint32_t packedPhases;    // left low 16 bits, right high 16 bits
    float total;              // mono value or mean of left and right
    float leftPhase;          // radians
    float rightPhase;
    BandCellSlot slots[kBandCellSlots];
    uint8_t slotCount;        // 1 after building
    int16_t pan;
    uint8_t slotType[kBandCellSlots];   // 126 raw energy, 16, 17, 18, 64 from the segment stage
    float slotMark[kBandCellSlots];     // segment id (as stored), bit pattern of -1 once grouped
};
static_assert(std::is_trivially_copyable_v<BandCell>);

// One band of the sub-band filter bank.
struct BandFilter {
    float passLow;           // Hz, measured
    float passHigh;          // Hz
    float designLow;         // Hz, 0 none
    float designHigh;        // Hz
    float bandRate;          // Hz
    float fullRate;
    int32_t decimation;
    int32_t fullDecimation;  // 1
    int32_t bandHop;
    int32_t fullHop;
    int32_t bandTaps;
    int32_t fullTaps;        // 256
    int32_t bandBlockLength;
    int32_t fullBlockLength;
    Complex* response;       // kFilterResponseLength values
};
static_assert(std::is_trivially_copyable_v<BandFilter>);

// One trial or result of the sinusoid measurement.
struct SinusoidMeasurement {
    float frequency;          // Hz
    float phase;              // radians, [0, 2 pi)
    double explained;         // energy explained, > 0 when a sinusoid was found
    float amplitude;          // 0 .. 32767
    double segments[kMeasurementSegments];
    int32_t rangeStart;       // samples of the block buffer, full rate
    int32_t rangeEnd;
    int32_t usedStart;
    int32_t usedEnd;
    int32_t band;             // -1 plain, -999999 by frequency, 0..3 a band, 4 full-rate copy
    uint8_t view;             // 0 mix, 1 left, 2 right
};
static_assert(std::is_trivially_copyable_v<SinusoidMeasurement>);

// What a correlation works on.
struct SignalStretch {
    const float* samples;
    float rate;               // Hz
    uint32_t decimation;
    int32_t start;            // samples at that rate
    int32_t end;
    int32_t hop;
    double energy;
    float meanWeight;         // mean window weight, 0 for a plain stretch
};
static_assert(std::is_trivially_copyable_v<SignalStretch>);

// Energies of one measured signal of a context.
struct SignalEnergyState {
    double plainEnergy;
    double windowedEnergy;
    float meanWeight;
    int32_t windowFrame;
    uint8_t plainComputed;
    uint8_t windowedComputed;
};
static_assert(std::is_trivially_copyable_v<SignalEnergyState>);

// An unpitched segment of a block.
struct UnpitchedSegment {
    float* levels;            // frames x bands, owned
    float* profile;           // background per band at the seed, owned while building
    uint16_t lowBand;
    uint16_t highBand;
    uint16_t firstFrame;      // block-relative
    uint16_t lastFrame;
    uint16_t peakFrame;
    int16_t peakBand;
    float peak;               // 0 = none
    uint8_t kind;             // 0, 16, 17, 18 or 64
    uint16_t handoverLowBand;
    uint16_t handoverHighBand;
    uint16_t handoverCentreBand;
    float* savedProfile;      // owned by a hand-over record
    int32_t id;               // from gUnpitchedSegmentId
};
static_assert(std::is_trivially_copyable_v<UnpitchedSegment>);

// Background of one 500 Hz band at one frame.
struct BandBackground {
    float floor;
    float floorCopy;
    float peak;               // >= 1024
    int16_t sampleCount;
    uint16_t histogram[kBackgroundHistogramBins];
    uint16_t bins;            // histogram bins in use, 512
};
static_assert(std::is_trivially_copyable_v<BandBackground>);

// One entry of the spectrum cache of a context.
struct SpectrumCacheEntry {
    ComplexFloat* values;     // N/2, N or 2N (magnitude, phase) pairs
    int32_t state;            // kSpectrum* below
};
static_assert(std::is_trivially_copyable_v<SpectrumCacheEntry>);
constexpr int32_t kSpectrumEmpty = 0;
constexpr int32_t kSpectrumComputing = 1;
constexpr int32_t kSpectrumInvalidated = 2;
constexpr int32_t kSpectrumValid = 3;

// The frame index of a block: per frame, the lines present and their frames.
struct TrackFrameIndex {
    HarmonicLine** lines;     // frameCount x kMaxIndexEntriesPerFrame
    LineFrame** frames;       // the same shape
    uint32_t* counts;         // per frame
    int32_t frameCount;
};
static_assert(std::is_trivially_copyable_v<TrackFrameIndex>);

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
    FrameGroup* frameGroups;        // candidateFrames x 96
    uint16_t* frameGroupCounts;
    int32_t* sortStack;
    int32_t* sortWork;
    int32_t sortCapacity;
    FundamentalCandidate* rawCandidates;   // 3,072
    uint16_t* candidateList;        // 3,072
    int32_t candidateListCount;
    int32_t candidateOrderedCount;
    uint16_t* sortedPeakIndex;      // 512
    uint16_t* peakBucketIndex;      // 320
    HistoryFrame* groupHistory;     // gGroupHistoryFrames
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
// nullptr restores the built-in one, which finds nothing and completes the
// block's cache node (completeBlockWithoutPeaks).
void setBlockAnalyser(BlockAnalyser analyser);
BlockAnalyser blockAnalyser();
// Called with true when a pool starts (band filters, spectrum windows; false
// fails the start) and with false when it stops. nullptr: nothing to prepare.
void setBlockAnalysisPreparer(bool (*preparer)(bool starting));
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

// Local stand-ins for document operations that the document area does not
// offer yet (see document_adapters.cpp). Callers hold lockTrackData.
// Extends the earlier body to the end of the later one; the later is emptied.
[[nodiscard]] bool mergeNoteBodies(NoteBody* earlier, NoteBody* later);
// Sorts the notes of a track by effective start (stable) and remaps the held
// note indices.
void sortTrackNotesByStart(int32_t track);
// The incremental-redraw check: with reset, remembers the track's note and
// frame counts; otherwise true once 2 s of frames have come (or force).
bool analysisAdvanceCheck(bool force, bool reset);
// The note the incremental redraw starts from (set when a merge extends a note).
void noteAdvanceMark(int32_t note);
// Per-frame fundamental of a note's body at an absolute frame (clamped).
float noteFundamentalAtFrame(const NoteRecord& note, int32_t frame, double framePeriod);
