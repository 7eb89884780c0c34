// analysis internals shared by the area's files: the records of every
// analysis stage, the per-worker AnalysisContext that holds their arrays, the
// job slots and section table of the pool, the block cache, the slice store,
// the readers, and the seam through which the per-block analysis runs.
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

#include "analysis/analysis.h"

// ===========================================================================
// Limits of the stages
// ===========================================================================

constexpr int32_t kMaxHarmonicsPerGroup = 48;          // harmonics 1..48
// The pan of a partial heard in one channel only (+- for right and left).
constexpr int16_t kOneSidedPan = 32767;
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
    int16_t pan;       // of a merged stereo bin, -32767 .. 32767 (+-32767: one channel only)
    float sortKey;     // the amplitude while the peak pass orders a frame's bins
};
static_assert(std::is_trivially_copyable_v<BinPeak>);

// One measured partial in one frame (up to 512 per frame).
struct SpectralPeak {
    float frequency;                              // Hz, 0 = empty
    float pitch;                                  // 12 log2(f / 440) + 69
    float reference;                              // source bin frequency, or explained energy, 0 bridged
    float harmonicLevel[kMaxHarmonicsPerGroup];   // level unexplained as harmonic 1..48
    float level;                                  // level scale
    int16_t pan;                                  // 0, or +-32767 when heard in one stereo channel only
    uint8_t flags;                                // kPeakFlag* below
    uint8_t useCount[kMaxHarmonicsPerGroup];      // uses as harmonic 1..48 of accepted groups
};
static_assert(std::is_trivially_copyable_v<SpectralPeak>);
constexpr uint8_t kPeakFlagRefined = 0x01;     // refined along a track
constexpr uint8_t kPeakFlagNoBridging = 0x02;  // kept out of gap bridging
constexpr uint8_t kPeakFlagUsedLast = 0x04;    // used by the group accepted last

// The fields of a frame's peak that the harmonic searches scan, kept in
// frequency order beside the frame's peaks so that a scan stays in a few
// cache lines; level follows the peak's level as groups use it up.
struct SortedPeak {
    float frequency;
    float pitch;
    float level;
    int16_t pan;
    uint16_t peak;   // index of the peak in the frame
};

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
constexpr uint8_t kCandidateFlagFitsCached = 0x02;   // searchValues hold the scoring fits of its levels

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
    int32_t noteId;            // unpitched: the group id its slices carry when it goes on another group's note (0: groupId)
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
// A line in use: not ended, with frames.
inline bool lineLive(const HarmonicLine& line) { return (line.flags & kLineEnded) == 0 && line.frames != nullptr; }
// A component's level: the left channel's with one pass, else the mean of both.
inline float lineComponentLevel(const LineComponent& c, uint32_t passes) {
    return passes <= 1 ? c.levelLeft : (c.levelLeft + c.levelRight) * 0.5f;
}
// A line frame's level: its first component's.
inline float lineFrameLevel(const LineFrame& frame, uint32_t passes) {
    return lineComponentLevel(frame.components[0], passes);
}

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


// ===========================================================================
// Spectra, peaks and frame groups
// ===========================================================================
// The first half of a block's analysis, all on the worker's own context: the
// FFT wrappers and frame spectra (frame_spectra.cpp), the sub-band filter bank
// (filter_bank.cpp), the sinusoid measurement in band signals
// (sinusoid_measurement.cpp) and the shared measurement helpers
// (analysis_shared.cpp), the spectral peaks of a block (spectral_peaks.cpp),
// the fundamental candidates of a frame (fundamental_candidates.cpp,
// harmonic_groups.cpp, candidate_scoring.cpp) and the groups each frame
// accepts (frame_groups.cpp). The band filters, the spectrum windows and the
// sine table are built by prepareSpectralAnalysis before any worker runs and
// only read while a pool runs.

// --- FFT wrappers and windows (frame_spectra.cpp) ---------------------------

// A kissfft real-FFT configuration of one even size and direction, with its
// single-precision work buffers. Owned by its creator; not shared by threads.
struct FftPlan;
// nullptr when n is odd, below 2 or memory runs out.
FftPlan* newRealFftPlan(int32_t n);
FftPlan* newInverseRealFftPlan(int32_t n);
void freeFftPlan(FftPlan* plan);
// Forward real FFT of n doubles into all n bins (bins n/2+1..n-1 are the
// conjugates of n/2-1..1). A null or mismatched plan is made and freed here.
void realFft(Complex* out, const double* in, int32_t n, FftPlan* plan);
// Inverse real FFT of bins 0..n/2, every output divided by n.
void inverseRealFft(double* out, const Complex* in, int32_t n, FftPlan* plan);
// Each {re, im} becomes {magnitude, atan2(im, re)} in place.
void toMagnitudePhase(Complex* values, int32_t count);
void fillBlackmanHarrisWindow(double* out, int32_t n);
// 1 + sum over k = 1..32 of ((x/2)^k / k!)^2.
double besselI0(double x);
void fillKaiserWindow(double* out, int32_t n, double beta);

// The Hann window of a spectrum resolution (1: N samples, 2: 2N; 0 unused).
struct SpectrumWindow {
    double* values;       // length values
    int32_t length;       // samples
    int32_t fftLength;    // points of the FFT it was built for
};
static_assert(std::is_trivially_copyable_v<SpectrumWindow>);
// Rebuilt by computeFrameSpectra(nullptr, ...) when gFftSize changes; read by
// the workers.
extern SpectrumWindow gSpectrumWindows[kSpectrumResolutions];
// gFramesPerSpectrum and gBlockHops from gFftSize and the run track's hop.
void setSpectrumCacheGeometry();
// Every cache entry of every view and resolution back to empty.
void resetSpectrumCache(AnalysisContext* context);
// With a context: the spectra of the frame at samplePosition (a multiple of
// the hop in the block buffer) of one view, written as that frame's BinPeak
// row; plans[0..1] are the caller's forward plans of 2N and 4N points, made
// here on first use and freed by the caller. Without a context: rebuilds
// gSpectrumWindows only (false when out of memory).
bool computeFrameSpectra(AnalysisContext* context, int32_t view, int32_t samplePosition, FftPlan** plans);
// The magnitude of resolution-1 bin `bin` (1 .. N-1) of the spectrum that
// computeFrameSpectra last made for this view at samplePosition, on the
// scale of the BinPeak amplitudes; 0 outside the bins.
float frameSpectrumMagnitude(const AnalysisContext* context, int32_t view, int32_t samplePosition, int32_t bin);
void freeSpectrumWindows();

// --- Sub-band filter bank (filter_bank.cpp) ---------------------------------

// Bands of gBandFilters in use: 4 once built, 0 after freeBandFilters.
extern int32_t gBandCount;
// Builds the band table for the run track's rate, hop and gBlockFrames unless
// that key is unchanged; false (key kept) when memory runs out.
[[nodiscard]] bool buildBandFilters();
void freeBandFilters();
// Windowed-sinc taps (257) of a band between low and high Hz (low 0: a
// lowpass; high >= rate / 2: no lowpass part). Window 1 Blackman, 2 Hamming,
// others none. A band-pass comes out with its sign inverted.
void designBandFilter(int32_t taps, double rate, int32_t windowType, double high, double* out, double low,
                      double* scratch);
// Designs filter's taps from designLow/designHigh, stores the 512-point
// response and measures passLow/passHigh. taps and padded hold 257 and 512
// doubles; false when the response cannot be allocated.
[[nodiscard]] bool designBandResponse(BandFilter* filter, double* taps, double* scratch, double* padded);
// out (512 doubles) = the inverse FFT of spectrum x the filter's response.
void filterChunk(const Complex* spectrum, const BandFilter& filter, double* out, Complex* product,
                 FftPlan* inversePlan);
// Fills the band signals and the second full-rate signal of every view of the
// context's block. Called once a block is loaded, before its peaks.
void splitBlockIntoBands(AnalysisContext* context);
// Subtracts component `component` of the line's frame at buffer frame `frame`
// (re-synthesised from its frequency, phases and levels per view, levels
// under 62 left alone): with fullSignalOnly from the views' block signals;
// otherwise from the full-rate copy (unless startAtBandRate) and from every
// band the component stays inside, weighted by the band's response.
// roundAmplitude rounds the amplitude; averageMix sets the mix to the mean of
// left and right around the frame.
void subtractComponentFromBands(AnalysisContext* context, const HarmonicLine& line, int32_t frame,
                                int32_t component, bool startAtBandRate, bool fullSignalOnly,
                                bool roundAmplitude, bool averageMix);

// --- Sinusoid measurement (sinusoid_measurement.cpp) -----------------------

// Signal selectors of a measurement (SinusoidMeasurement::band).
constexpr int32_t kBlockSignal = -1;               // the view's block signal, full rate
constexpr int32_t kBandByFrequency = -999999;      // the band that holds the frequency
constexpr int32_t kSecondFullRateSignal = kFilterBandCount;   // band 0 at the full rate
// Entries of the sine table: one period, read through 64-bit accumulators.
constexpr int32_t kSineTableLength = 32768;
// The sine table (kSineTableLength + a quarter period, so a cosine is read
// kSineTableLength / 4 further on without wrapping). Built once, thread-safe.
const float* sineTable();
void buildAnalysisSineTable();
// Sets the context's measurement range (samples of the block buffer, full
// rate) and forgets every stretch energy.
void beginMeasurementRange(AnalysisContext* context, int32_t start, int32_t end);
// Plain or windowed energy of signal 0..8 of a view over the range (window
// centred on frame), computed once per range.
double stretchEnergy(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed);
const float* stretchSignal(AnalysisContext* context, int32_t view, int32_t signal, int32_t frame, bool windowed,
                           float* meanWeight);
// Fills the stretch of a selector; returns its energy.
double selectMeasureSignal(AnalysisContext* context, SignalStretch* out, float frequency, int32_t start, int32_t end,
                           int32_t frame, int32_t view, int32_t band, bool windowed);
// Residual energies after a unit sinusoid of phase 0, 90, 180, 270 degrees.
void correlateSinusoid(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                       float frequency, float phase, const double* segments, double* out4, int32_t frame,
                       int32_t band, bool windowed);
// Residual energy over the amplitude as out3[2] A^2 + out3[1] A + out3[0];
// returns the stretch energy times the decimation (0: nothing written).
double fitSinusoidAmplitude(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement& request,
                            float frequency, const double* segments, double* out3, int32_t frame, bool windowed);
// The two above for two trials (band, view and phase from each request) over
// the same range at once; the results are those of two single calls.
void correlateSinusoidPair(AnalysisContext* context, int32_t start, int32_t end, const SinusoidMeasurement* const* requests,
                           const float* frequency, const double* const* segments, double (*out4)[4], int32_t frame,
                           bool windowed);
void fitSinusoidAmplitudePair(AnalysisContext* context, int32_t start, int32_t end,
                              const SinusoidMeasurement* const* requests, const float* frequency,
                              const double* const* segments, double (*out3)[3], double* energies, int32_t frame,
                              bool windowed);
float measurePhase(AnalysisContext* context, int32_t frame, int32_t start, int32_t end,
                   const SinusoidMeasurement& request, float frequency, const double* segments, int32_t band,
                   bool windowed);
// |a - b| the short way round, 0..pi.
float phaseDistance(float a, float b);
// The level of a view from a pan: view 1 (2 - p) level, view 2 p level, with
// p = (pan + 32767) x 2 / 65534; other views the level itself.
float viewLevelFromPan(float level, int32_t view, int16_t pan);
// Searches [low, high] for the trial frequency that explains most energy; the
// request ends holding the best trial (explained 0 when none). 0 when both
// ends moved, 1 when only the low end moved, -1 otherwise.
int32_t refineSinusoidFrequency(AnalysisContext* context, int32_t frame, SinusoidMeasurement* request, float low,
                                float high, float minStep, int32_t maxSteps, float minAmplitude);

// --- Shared measurement helpers (analysis_shared.cpp) ------------------------

// Measurement window in samples for a frequency (0 for 0 Hz); short form
// 8 periods / 35 ms, long form 30 periods / 150 ms, never below 25 ms.
int32_t measureWindowLength(float frequency, bool shortForm);
// That window centred on the middle of buffer frame `frame`.
void measureWindowSamples(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end);
// The same in frames; returns the end frame.
int32_t measureWindowFrames(float frequency, int32_t frame, bool shortForm, int32_t* first, int32_t* end);
void measureWindowBounds(float frequency, int32_t frame, bool shortForm, int32_t* start, int32_t* end,
                         int32_t* firstFrame, int32_t* endFrame);
// Measures one trial sinusoid: phase at the start of `frame`, amplitude
// (0..32767) and explained energy. True when it explains energy.
bool measureSinusoid(AnalysisContext* context, int32_t frame, SinusoidMeasurement* m, bool windowed,
                     bool fullRateBand, bool reuseUsedRange);
// measureSinusoid of two trials at once (faster; the same results as two calls).
void measureSinusoidPair(AnalysisContext* context, int32_t frame, SinusoidMeasurement* a, SinusoidMeasurement* b,
                         bool windowed, bool fullRateBand, bool reuseUsedRange);
// Measures a harmonic component following a frequency track (track[k -
// trackFirstFrame] = Hz at buffer frame k); out gets one measurement per
// channel pass (index = view) with the amplitude on the level scale. Returns
// the frequency at the frame, refined when asked (then also in the track).
float measureTrackedComponent(AnalysisContext* context, int32_t frame, float* track, int32_t trackFirstFrame,
                              int32_t refineStart, int32_t refineEnd, int32_t measureStart, int32_t measureEnd,
                              int32_t view, SinusoidMeasurement* out, bool refine, bool wholeSignal,
                              float bandwidth);
// Measures frequency f in every view at buffer frame frame - offset over the
// band window of that frame; results indexed by view.
void measureFrequencyInViews(AnalysisContext* context, int32_t frame, int32_t offset, float frequency,
                             SinusoidMeasurement* results, bool noSubBand, bool toLevel);
// Adds amp x sin(phase + (i - frameStart) x 2 pi frequency / rate) over the
// frame of frameLength samples at frameStart, with linear half-frame fades on
// each side that make consecutive frames cross-fade (none at a buffer edge).
void addSinusoidSegment(float* buffer, int32_t frameStart, int32_t bufferLength, int32_t frameLength, double rate,
                        float amplitude, float frequency, float phase);
// Sample rate of the run track (0 without one).
double analysisSampleRate();
// Hop of the run track in samples (at least 1).
int32_t analysisHop();
// Highest and lowest analysed frequencies of the run track (Hz).
float highestAnalysedFrequency();
float lowestAnalysedFrequency();
void limitProfileDecay(float* profile, int32_t count);
// The most decimated band that holds f with a margin; gBandCount without
// byFrequency.
int32_t subBandForFrequency(float frequency, bool byFrequency);
// Frequency of bin k of the band with that kind code (>= 192), 0 outside it.
float bandBinFrequency(uint8_t code, int32_t bin);
// Weighted least-squares line; false and zeros when degenerate.
bool weightedLineFit(const double* x, const double* y, const double* w, int32_t count, double* slope,
                     double* intercept);
// Angle (radians) wrapped into [0, 2 pi).
double wrapAngle(double angle);
// The one phase accumulator step of an angle: angle x 2^15 / (2 pi) x 2^32,
// half rounded up (angles >= 0).
uint64_t phaseToAccumulator(double angle);

// --- Spectral peaks of a block (spectral_peaks.cpp) ------------------------

// Below this level a peak counts as absent (kAbsentLevel); pans farther apart
// than this are incompatible.
constexpr int32_t kPanCompatibility = 28672;
bool pansCompatible(int16_t a, int16_t b);
// The whole peak pass of the context's block; returns endFrame + gLookaheadFrames.
int32_t pickBlockPeaks(AnalysisContext* context);
// Measures the next strongest bin of the frame's merged grid into peak
// (frequency 0 when the bin gave nothing); false when no usable bin is left.
bool measureNextPeak(AnalysisContext* context, int32_t frame, SpectralPeak* peak, int32_t* cursor);
// True when the peak (just measured, `reference` its bin) lies within the
// side-lobe reach of one of the `count` peaks already accepted in its frame
// that is stronger, and no louder than that peak's leakage through the
// peak's measurement window; such a peak is not a partial. passes: the run's
// channel passes (3 in stereo).
bool explainedBySideLobe(const SpectralPeak& peak, const SpectralPeak* accepted, int32_t count, uint32_t passes);
// Re-measures a low peak along its track over the neighbouring frames; true
// when the peak changed.
bool refinePeakAlongTrack(AnalysisContext* context, int32_t frame, SpectralPeak* peak);

// --- Fundamental candidates (fundamental_candidates.cpp) --------------------

// Expected harmonics stop above this frequency (Hz).
constexpr float kHighestHarmonicHz = 16100.0f;
// Harmonic tolerance in Hz: 8.5, or 10 in mode 254.
inline float harmonicTolerance(const AnalysisModeSettings& mode) { return mode.mode254 ? 10.0f : 8.5f; }
// Weight of a peak (Hz, pitch) as the expected harmonic (Hz, pitch), also
// the closeness of two peaks: 1 at the expected frequency, falling with the
// smaller of the semitone and Hz / 8.5 distances (the larger of the semitone
// and Hz / 310 distances above 147 Hz); 0 a semitone or more away.
// Inline: the candidate and group searches call it for every peak they pass.
inline float harmonicMatchWeight(float expectedHz, float expectedPitch, float peakHz, float peakPitch,
                                 const AnalysisModeSettings& mode) {
    // Below 17.317 tolerances a semitone is narrower than the tolerance: the
    // mean of 1 / (2^(1/12) - 1) and 1 / (1 - 2^(-1/12)).
    constexpr float kSemitoneWidthRatio = 17.317154f;
    // Above that frequency Hz distances count in units of this.
    constexpr float kHighDistanceHz = 310.0f;
    const float t = harmonicTolerance(mode);
    const float semitones = std::fabs(expectedPitch - peakPitch);
    const float hz = std::fabs(expectedHz - peakHz);
    const float deviation =
        expectedHz < kSemitoneWidthRatio * t ? std::min(semitones, hz / t) : std::max(semitones, hz / kHighDistanceHz);
    return 1.0f - std::min(deviation, 1.0f);
}
// Makes (replaceIndex -1) or re-measures (replaceIndex >= 0) a candidate from
// proposed peaks of harmonics 1..8 (-1 none). True when one was written.
bool addFundamentalCandidate(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount,
                             const int32_t* proposed8, int16_t pan, int32_t replaceIndex);
// Orders the index list by descending score (iterative quicksort).
void sortCandidatesByStrength(uint16_t* list, const FundamentalCandidate* candidates, int32_t count,
                              int32_t* stackA, int32_t* stackB);
// The score a candidate must reach beside the frame's groups.
float candidateThreshold(const FundamentalCandidate& candidate, const FrameGroup* groups, int32_t groupCount,
                         const AnalysisModeSettings& mode);
void measureCandidatePersistence(AnalysisContext* context, FundamentalCandidate* candidate);
void recountCandidateHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);
void refitGroupCandidates(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);

// --- Frame groups and their history (frame_groups.cpp) ---------------------

// Runs the candidate search of buffer frame `frame` into its FrameGroup row
// and, with a history, pushes the frame's accepted pitched groups into it
// (historyFrames frames, frame 0 the latest). The FrameGroupSource of the
// harmonic tracker.
void pushFrameGroups(AnalysisContext* context, int32_t frame, HistoryFrame* history, int32_t historyFrames);
// The candidate's strength as far as the frame's groups do not explain it.
float scoreCandidateAgainstGroups(AnalysisContext* context, FundamentalCandidate* candidate,
                                  const FrameGroup* groups, int32_t groupCount);
// Adds the candidate as a new group or shares it out to the groups; false
// once the frame holds its largest number of groups.
bool acceptCandidate(AnalysisContext* context, FrameGroup* groups, uint16_t* groupCount, uint8_t origin,
                     FundamentalCandidate* candidate, bool merge);
// Frames over which the candidate's fundamental can be followed back in the
// context's current history (frames 0: 0.1 s; tolerance 0: 0.75 semitone,
// moving with each match). levels: 48 held levels; frequencies: rows x 48.
uint8_t followFundamental(AnalysisContext* context, const FundamentalCandidate& candidate, float* levels,
                          float* frequencies, int32_t frames, float tolerance);
// Harmonic number (real) of frequency f in a series of fundamental F and
// inharmonicity B.
double harmonicNumberOf(double frequency, double fundamental, double inharmonicity);

// --- Harmonic groups of a frame (harmonic_groups.cpp) ----------------------

// Fills the frame's groups from its peaks; returns the budget left.
int32_t findFrameGroups(AnalysisContext* context, SpectralPeak* peaks, uint16_t* peakCount, FrameGroup* groups,
                        uint16_t* groupCount, int32_t frame, const HistoryFrame* history, uint32_t historyCount);
void buildPeakOrder(AnalysisContext* context, const SpectralPeak* peaks, int32_t count);
void candidatesFromPeakPairs(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t frame);
// seeds9[1..8] are the peaks of harmonics 1..8 (-1 none); lo and hi the
// 0-based indices of the lowest and highest seeded harmonic.
void extendHarmonicSeries(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, int32_t lo,
                          int32_t hi, int32_t* seeds9, int32_t frame);
// Best peak for each harmonic from + 1 .. to (arrays indexed by harmonic - 1);
// returns the number of harmonics found.
int32_t searchHarmonics(AnalysisContext* context, const SpectralPeak* peaks, int32_t count, float* levels,
                        int32_t* peakIndices, float* pitches, float f0, float inharmonicity, int16_t pan,
                        int32_t from, int32_t to, int32_t* highest);
void completeCandidate(AnalysisContext* context, FundamentalCandidate* candidate, const SpectralPeak* peaks,
                       int32_t count, int32_t known);
// Appends a blank candidate (also to the order list); nullptr when full.
FundamentalCandidate* newCandidate(AnalysisContext* context, float f0, float inharmonicity, int16_t pan);
// Hz of one semitone below (sign < 0) or above f, at least 8.5 Hz (10 in mode 254).
float harmonicTolerance(float frequency, float sign, const AnalysisModeSettings& mode);
// Ascending quicksort of indices by the first float of each record.
void sortIndicesByKey(uint16_t* indices, const void* records, size_t recordBytes, int32_t count,
                      int32_t* stack);

// --- Scoring of candidates (candidate_scoring.cpp) -------------------------

void rescoreCandidates(AnalysisContext* context, SpectralPeak* peaks, int32_t peakCount, int32_t frame);
int32_t removeDuplicateCandidates(AnalysisContext* context);
int32_t rankCandidates(AnalysisContext* context);
void dropLowCandidates(AnalysisContext* context);
void buildSharedPeakIndex(AnalysisContext* context, int32_t peakCount);
void shareHarmonicEnergy(AnalysisContext* context, const SpectralPeak* peaks, int32_t peakCount);
FundamentalCandidate* pickBestCandidate(AnalysisContext* context, const FrameGroup* groups, int32_t groupCount,
                                        uint8_t* origin);
void remeasureMissingHarmonics(AnalysisContext* context, int32_t frame);

// --- Harmonic density table (harmonic_density.cpp) -------------------------

// Largest power of two 4..32768 not above rate / 15 (2 when 4 already is).
int32_t densityBinCount();
// One spectral density value per block of gAnalysisWavePath (malloc'ed,
// the caller frees) and their total; nullptr when the file cannot be read.
float* TLCreateHarmonicDensityTable(int32_t blockCount, float* total);

// --- Set-up and the per-block harness (block_harness.cpp) -------------------

// The block analysis preparer (setBlockAnalysisPreparer): with true builds
// the sine table, the spectrum cache geometry, the band filters and the
// spectrum windows (false when out of memory); with false frees the filters.
bool prepareSpectralAnalysis(bool starting);

// One frame of a harness result.
struct HarnessFrame {
    int32_t frame;                        // buffer frame
    std::vector<SpectralPeak> peaks;      // after the peak pass
    std::vector<FrameGroup> groups;       // accepted in the frame
};
// A synthesised block analysed on its own (first block of a section, no
// predecessor): channels of samples (16-bit scale) starting at buffer frame
// 0, one channel mono or two stereo, at `rate`, in analysis mode `mode`, on
// track `track` (its time base is set up here). The frames firstFrame ..
// endFrame + A - 1 come back. False when the context cannot be set up or a
// run is active. Main thread, between runs.
// open sets the run globals and a context up (nullptr on failure), run
// analyses the block (again and again, for benchmarks; frames may be nullptr
// to leave the results in the context only), close puts back.
AnalysisContext* openBlockHarness(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                                  uint16_t mode);
void runBlockHarness(AnalysisContext* context, std::vector<HarnessFrame>* frames);
void closeBlockHarness(AnalysisContext* context);
bool analyseSynthesisedBlock(int32_t track, const std::vector<std::vector<float>>& channels, uint32_t rate,
                             uint16_t mode, std::vector<HarnessFrame>* frames);

// ===========================================================================
// Harmonic lines, refinement and unpitched segments
// ===========================================================================
// The second half of a block's analysis, all on the worker's own context:
// frame groups become harmonic lines (harmonic_lines.cpp), the frame index
// views them per frame (line_frame_index.cpp), refinement measures their
// components (line_refinement.cpp), the post-passes move or trim excess
// energy (excess_energy.cpp), and the band grid with its unpitched segments
// and low hits carries what is not pitched (band_grid.cpp,
// unpitched_segments.cpp, low_band_hits.cpp). Group and segment ids are
// taken under gAnalysisIdMutex; nothing else is shared.

// Pan beyond which a frame leans to one side (panSide 1 left, 2 right).
constexpr int16_t kPanSideLimit = 18432;
// Side of a pan: 1 left of -18432, 2 right of 18432, else 0; always 0 with
// fewer than 3 channel passes.
int32_t panSide(int16_t pan, uint32_t passes);

// Fills the candidates (frame groups) of buffer frame `frame` and pushes the
// frame's pitched groups into the history ring of historyFrames frames.
using FrameGroupSource = void (*)(AnalysisContext* context, int32_t frame, HistoryFrame* history,
                                  int32_t historyFrames);
// Follows the candidates of frames firstFrame .. endFrame + gLookaheadFrames - 1
// into the line table, starting from the lines the previous block handed
// over; with handOver the group history goes to the block's cache node. The
// source fills each frame's candidates (nullptr: they are already there).
void trackGroupCandidatesFrom(AnalysisContext* context, bool handOver, FrameGroupSource source);
// The same with the frame groups of the candidate search (block_analyser.cpp).
void trackGroupCandidates(AnalysisContext* context, bool handOver);
// Rebuilds the peak lists of frames firstFrame .. endFrame + A - 1 from the
// kind-1 lines (at most 128 peaks a frame).
void peaksFromLines(AnalysisContext* context);

// Band level (level scale) near a frequency in one frame of the band grid:
// the largest sum over the cells within gFrameBinWidth / 1.9 of the slots in
// slotMask (of type typeFilter unless 0); view 1 left, 2 right, 0 or 255 the
// mean. 0 outside bandGridLimits, outside the grid, or without cells.
float bandLevelAt(const AnalysisContext* context, int32_t frame, float frequency, int32_t view,
                  uint8_t slotMask, uint8_t typeFilter);

// --- Frame index of the lines (line_frame_index.cpp) -----------------------

// Frame flag of a band line's frame whose group level was summed (its cost
// field then holds the group's level at the frame).
constexpr uint8_t kLineFrameSummed = 0x20;
// Lists, for every buffer frame of the context's index, the lines covering
// it (at most kMaxIndexEntriesPerFrame, in table order): the kind-1 lines
// sorted by the frame's F0, group id and harmonic number, or (unpitched)
// every other kind unsorted. Returns the context's index.
TrackFrameIndex* buildTrackFrameIndex(AnalysisContext* context, bool unpitched);
// Splits the band groups of the index (kinds other than 1, 16, 17, 18, 64)
// at frames [firstFrame, endFrame) where their summed level rises by more
// than 7.5 dB (to above 384).
void splitTracksAtLevelJumps(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// The same for pitched groups (one-voice kind): a group splits where its
// summed level rises by more than 7.5 dB above the loudest of its previous
// 0.05 s, a new attack of the same pitch.
void splitPitchedGroupsAtRises(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// Builds the band groups of every block frame from the band grid (8 columns)
// and continues them into lines; retires lines that stopped.
void continueBandGroups(AnalysisContext* context);
// The larger of the two cell minima around a frequency (Hz) in a block frame
// of the band grid; 0 outside the block or without cells, -1 for no cell.
float bandLevelAround(const AnalysisContext* context, int32_t frame, float frequency);

// --- Band-energy grid (band_grid.cpp) ----------------------------------------

// (lowest analysed frequency, 24,000 Hz) in the low-range modes, else (0, 0).
void bandGridLimits(const AnalysisModeSettings& mode, float* low, float* high);
// 1-based sub-bin of the band with that code (>= 192) nearest to a
// frequency; 0 for other codes or outside 1..48.
int32_t subBinIndex(uint8_t bandCode, float frequency);
// The per-band groups of one frame's cells for one slot column (0..7), at
// most 96; taken cells are marked -1 in that slot. A group's harmonic entry
// keeps the cell index in contributors[0] (phases and slot levels are read
// from the cell); its spare holds the cells' common mark.
void buildBandGroups(BandCell* cells, int32_t cellCount, FrameGroup* groups, int32_t* groupCount, int32_t slot,
                     const AnalysisModeSettings& mode, uint32_t passes);
// Measures the grid rows from fromFrame; in the segment modes (low range or
// polyphony 0) runs the segment stage, whose hand-over list comes back
// through the out parameters (malloc'd, the caller owns it). Returns the
// first frame after the built range, firstFrame when nothing was built.
int32_t buildBandGrid(AnalysisContext* context, int32_t fromFrame, bool quick, UnpitchedSegment* previousSegments,
                      uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount);
// Whether a block builds its residual grid: only where the grid is segmented
// (the low-range modes and polyphony 0).
bool residualBandGridWanted(const AnalysisModeSettings& mode);
// Removes the pitched lines from the signal, builds and stores the residual
// grid and turns it into the block's unpitched lines.
void buildResidualBandGrid(AnalysisContext* context);

// --- Low-band hits and band background (low_band_hits.cpp) ---------------------

// A slot's level: left with one channel pass, else the mean of left and right.
float cellViewLevel(const BandCellSlot& slot, uint32_t passes);
// 10^(dB / 20), exact for the steps the stage uses most.
float dbFactor(float db);
// Cells at or below 500 Hz at the start of a row.
int32_t lowBandCellCount(const BandCell* cells, int32_t count);
// Marks the percussive hits of the cells at or below 500 Hz of frames
// first..last in slot 1 (types 16 and 17) and moves their energy there.
void markLowBandHits(AnalysisContext* context, int32_t first, int32_t last);
// The background of every 500 Hz band (bandCells cells) for rows from
// first - gBandHistoryFrames to last (first..last filled); calloc'd, the
// caller frees it; nullptr without cells or memory.
BandBackground* buildBandBackground(AnalysisContext* context, int32_t bandCells, int32_t windowSteps, int32_t first,
                                    int32_t last, int32_t* bandCount);
// A peak of a row of cells and its surroundings.
struct CellPeakRecord {
    int32_t peakCell;      // in: the peak's cell
    int32_t lowestCell;    // out: lowest cell of the peak
    int32_t highestCell;   // out: highest cell of the peak
    float levels[6];       // in [0] the peak level; out: [1], [2] one and two cells above,
                           // [3], [4] one and two below, [5] the background estimate
};
static_assert(std::is_trivially_copyable_v<CellPeakRecord>);
// Strongest cell first..last between 500 and 12,000 Hz whose slot-0 type is
// 0 (-1 none); its level in *level.
int32_t strongestMidCell(const BandCell* cells, int32_t first, int32_t last, float* level, uint32_t passes);
void describeCellPeak(const BandCell* cells, int32_t cellCount, CellPeakRecord* peak, uint32_t passes);

// --- Unpitched segments (unpitched_segments.cpp) ----------------------------------

// Width of the 500 Hz bands of the segment stage (Hz); every worker writes
// the same value.
extern std::atomic<float> gBandWidthHz;
// The segment stage over frames first..last of the band grid (amplitudes in,
// level scale out). previousSegments is the previous block's hand-over list
// (read and changed in place: taken-over records are zeroed); this block's
// comes back in *segments (malloc'd) and *segmentCount.
void buildBandSegments(AnalysisContext* context, int32_t first, int32_t last, UnpitchedSegment* previousSegments,
                       uint16_t previousCount, UnpitchedSegment** segments, uint16_t* segmentCount,
                       bool redistribute);
// Shares what is left in slot 0 of cells firstCell..lastCell among their
// slots of type 17 or 64 in proportion to their levels.
void redistributeResidual(BandCell* cells, int32_t firstCell, int32_t lastCell, uint16_t polyphony);
// Frees each record's buffers and the list; the count becomes 0.
void releaseSegmentList(UnpitchedSegment** list, uint16_t* count);
// Puts a band group that begins right after a group of the same band ended,
// without rising like a new onset, on the ended group's note (noteId): one
// hit, one note.
void joinBandTails(AnalysisContext* context);
// Tests: the segment id counter back to 0.
void resetUnpitchedSegmentIds();

// --- Refinement of harmonic lines (line_refinement.cpp) ------------------------

// The whole refinement of the block's lines: smoothing, inharmonicity,
// onsets, the loudest-first measurement of components 0 and 1, finalising
// and the band-level subtraction. Uses the frame index, work and pending lists.
void refineHarmonicLines(AnalysisContext* context);
// Smooths the F0 (and with levels the level) of every frame that is not final.
void smoothLineFrames(AnalysisContext* context, bool withLevels);
// One inharmonicity B per group of lines starting in the block; with
// setFrequencies every non-final frame's component 0 is put at k F0 (1 + B (k^2 - 1)).
void settleInharmonicity(AnalysisContext* context, bool setFrequencies);
// Onset flags of the kind-1 lines: the first frame, and the tops of level climbs.
void markLineOnsets(AnalysisContext* context);
// Takes the band level out of the components of low lines (low-range modes).
void subtractBandLevel(AnalysisContext* context, HarmonicLine* lines, int32_t count);
// Cuts the kind-1 lines to end at endFrame + gTrackedLookahead and makes their
// frames from firstFrame on final (pan 0).
void finaliseLineFrames(AnalysisContext* context, HarmonicLine* lines, int32_t count);
// Offered, not called by the worker: level peaks of high harmonics clipped
// to their neighbourhood; groups split where their summed level jumps.
void clipHighHarmonicPeaks(AnalysisContext* context, HarmonicLine* lines, int32_t count);
void splitGroupsAtLevelJumps(AnalysisContext* context, HarmonicLine* lines, int32_t count);

// --- Excess harmonic energy (excess_energy.cpp) --------------------------------

// Moves levels of a source component into a destination frame: an empty
// component of matching phase, else a new one. Returns the slot, 255 when the
// source is below minimum or a fourth component would be needed; testOnly
// changes nothing.
uint8_t mergeComponentInto(LineFrame* destination, const LineFrame* source, int32_t sourceComponent,
                           const float* moveLevels, float minimum, bool testOnly);
// Over frames [firstFrame, endFrame) of the kind-1 frame index; both return endFrame.
int32_t trimExcessHarmonicEnergy(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
int32_t moveExcessToCoincidingHarmonics(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// The index, then the move and the trim as the analysis mode allows.
void runPostPasses(AnalysisContext* context, int32_t firstFrame, int32_t endFrame);
// Pitch range of a line's harmonic within 0.15 s of a frame.
struct PitchRangeRecord {
    float lowestPitch;
    float lowestFrequency;    // Hz
    float highestPitch;
    float highestFrequency;   // Hz
};
static_assert(std::is_trivially_copyable_v<PitchRangeRecord>);
float harmonicPitchRange(AnalysisContext* context, int32_t frame, const HarmonicLine& line, PitchRangeRecord* range);
// Spread of a line's F0 around a frame, 0..1.
float pitchSpreadAt(int32_t frame, const HarmonicLine& line);
// The next line of a list (ordered by first F0) whose harmonic overlaps the
// range; true with its position and weight.
bool nextOverlappingLine(AnalysisContext* context, HarmonicLine* const* lines, int32_t count, int32_t frame,
                         const PitchRangeRecord& range, const HarmonicLine& reference, int32_t* position,
                         float* weight);
void copyLeftFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame);
void combineChannelFrequencies(const TrackFrameIndex* index, int32_t firstFrame, int32_t endFrame);

// --- Unpitched notes after loading (unpitched_merge.cpp) ------------------------

// Merges the unpitched members of each audio group of the track whose layer
// has the percussion flag into one note, deletes the others and sorts the
// list. Nothing for an invalid track. Main thread (the document reader's hook).
void mergeGroupedUnpitchedNotes(int32_t track);

// --- The block analyser (block_analyser.cpp) ---------------------------------

// The per-block analysis of a run: band signals, peaks, frame groups,
// harmonic lines, refinement, post-passes, residual grid and the cache
// stores, in the worker's order. The run's analyser unless one is set.
void analyseBlock(AnalysisContext* context);
