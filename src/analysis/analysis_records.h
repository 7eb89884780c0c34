// The records every analysis stage shares: the stages' limits, the level
// scale and pan conventions, and the records of peaks, groups, lines, the
// band grid and the slices.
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
