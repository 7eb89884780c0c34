// Harmonic material moved between notes: copying, moving and mixing the
// harmonics of a run of frames of one note into a run of another (with an
// optional per-frame script function), and taking a learnt timbre out of a
// note. The script methods of slices, slice ranges and harmonics call these.
// Owns the 1,024-point Hann table of near-pitch mixing (built once).
// Runs on the thread that runs scripts, under the script edit gate (which
// holds lockTrackData); takes no lock of its own.
// Uses: document (note bodies, edit sessions, phases, remembered layouts).
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteRecord;

// Mix flags of copyHarmonicsToNote.
constexpr uint8_t kMixHarmonics = 1;
constexpr uint8_t kMixPitch = 2;
constexpr uint8_t kMixFormant = 4;
constexpr uint8_t kMixVolume = 8;
constexpr uint8_t kMixPanning = 16;
constexpr uint8_t kMixSubtract = 32;
constexpr uint8_t kMixNearPitchOnly = 64;
constexpr uint8_t kMixDefault = 31;

// Results of copyHarmonicsToNote and removeTimbreFromNote.
constexpr int32_t kMixDone = 0;
constexpr int32_t kMixNoDestination = -1;
constexpr int32_t kMixEmptyRun = -2;
constexpr int32_t kMixStretchAsked = -3;   // copy; remove timbre: no usable source
constexpr int32_t kMixKindsDiffer = -4;    // one body unpitched, the other not
constexpr int32_t kMixNoMemory = -5;
constexpr int32_t kMixTooManyHarmonics = -6;
constexpr int32_t kMixEffectFailed = -7;
constexpr int32_t kMixReceiverFailed = -8;

// One source frame as the frame loop and a script effect function see it.
struct HarmonicFramePair {
    float frequency;   // mean of the multiple's layer frequencies x transposition
    float amplitude;   // sum of its layer amplitudes x volume factor
};
struct HarmonicFrameRecord {
    float frequency;   // source fundamental, Hz
    float formant;     // Hz
    float amplitude;   // selected layers' sum x volume factor, 16-bit units
    float panning;     // -32767..32767
    uint8_t multipleCount;
    HarmonicFramePair pairs[48];
};

// The arguments of copyHarmonicsToNote. Masks: 48 bytes, non-zero selected,
// nullptr all. Frame runs are [start, end) of the bodies' own frames.
struct HarmonicCopyRequest {
    int32_t track = -1;
    NoteRecord* note = nullptr;
    int32_t start = 0;
    int32_t end = 0;
    const uint8_t* mask = nullptr;
    int32_t sourceTrack = -1;              // -1 current
    const NoteRecord* sourceNote = nullptr;  // nullptr: no source
    int32_t sourceStart = 0;
    int32_t sourceEnd = 0;
    const uint8_t* sourceMask = nullptr;
    float thisVolume = 0.0f;   // dB on the destination's own material
    float volume = 0.0f;       // dB on the source
    float fadeIn = 0.0f;       // seconds
    float fadeOut = 0.0f;
    float transposeBy = 0.0f;  // semitones
    uint8_t mix = kMixDefault;
    int32_t stretch = 0;       // must be 0
    void* effect = nullptr;        // script callable, nullptr none
    void* scriptObject = nullptr;  // handed to the effect as its first argument
    int32_t removeToTrack = -1;
    NoteRecord* removeToNote = nullptr;  // receiver of removed amplitude
    int32_t removeToStart = 0;           // not used: addressed by the destination's frames
    int32_t removeToEnd = 0;
    const uint8_t* removeToMask = nullptr;
};

// Works the source run into the destination run; a result above. Every
// capacity (layers per multiple, resizes, the receiver) is checked before
// the first change, so -4, -5, -6 and -8 leave every note as it was.
int32_t copyHarmonicsToNote(const HarmonicCopyRequest& request);

// The arguments of removeTimbreFromNote.
struct TimbreRemovalRequest {
    int32_t track = -1;
    NoteRecord* note = nullptr;
    int32_t start = 0;
    int32_t end = 0;
    const uint8_t* mask = nullptr;
    int32_t sourceTrack = -1;
    const NoteRecord* sourceNote = nullptr;
    int32_t sourceStart = 0;
    int32_t sourceEnd = 0;
    const uint8_t* sourceMask = nullptr;
    float volume = 0.0f;   // dB
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    bool removeOther = false;
    NoteRecord* removeToNote = nullptr;
    const uint8_t* removeToMask = nullptr;
};

// Learns the timbre of the source run and lowers the destination run by it
// (or, with removeOther, to it). -3: no usable source; -5: a table could not
// be allocated (nothing changed). Amplitudes only ever fall.
int32_t removeTimbreFromNote(const TimbreRemovalRequest& request);

// Helpers, exposed for the tests.
// Raises the receiver's layer counts to the destination's in the multiples
// of mask and gives its silent layers the destination's phases and
// frequencies over [start, end); -1 when the resize fails (receiver unchanged).
int32_t prepareRemoveToBody(NoteBody* receiver, const NoteBody* destination, int32_t start,
                            int32_t end, float framePeriod, const uint8_t* mask);
// Gives layers of frequency 0 their ideal frequency and continued phases.
void fillHarmonicFrequenciesAndPhases(NoteBody* body, float framePeriod);
// F x 48 loudness (layer sums ^ 0.602); nullptr when it cannot be allocated.
float* multipleLoudnessTable(const NoteBody* body);
float windowedLoudness(const float* table, int32_t frame, const NoteBody* body,
                       const uint8_t* mask, int32_t width);
float windowedMultipleLoudness(const float* table, int32_t frame, int32_t multiple,
                               const NoteBody* body, int32_t width);
// Widths of the timbre windows for a source frame period: 2 or 3.
int32_t timbreWindowCount(float sourcePeriod);
// The 1,024-point Hann table, built once on first use (thread-safe).
const float* mixHannTable();
// Tests: makes the next table allocation of removeTimbreFromNote fail.
void failNextTimbreTableForTests();
