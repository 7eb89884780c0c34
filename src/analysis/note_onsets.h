// Where a new note's tone begins in the samples of the block whose frames
// are merged (note_onsets.cpp), and the note building that starts new notes
// there (slice_store.cpp).
#pragma once

#include <cstdint>

// The samples of the block whose frames are merged: sample 0 lies at the
// start of frame firstFrame (document frames), hop samples a frame.
struct BlockSamples {
    const float* samples = nullptr;
    int32_t count = 0;
    int32_t firstFrame = 0;
    int32_t hop = 0;
    double rate = 0.0;
    // The window begins at a section boundary: a chain in its first frame
    // goes on from the section before unless its tone rises there.
    bool cutAtStart = false;
};

// Builds notes from the slices as buildNotesFromSlices (joinFlag) does; a
// new note starts at the frame nearest to where its tone begins in the
// block's samples.
bool buildNotesFromSlices(bool joinFlag, const BlockSamples* block);

// The fewest periods of the fundamental each harmonic is measured over: two
// date a rise most closely but hear a neighbouring tone at the harmonics as
// well; over 17 the measure's first null lies a semitone from the harmonic
// (a semitone is 1/16.8 of the frequency), so that a neighbour's release
// under a new tone leaves the floor its rise is measured from.
constexpr int32_t kShortOnsetMeasurePeriods = 2;
constexpr int32_t kNeighbourOnsetMeasurePeriods = 17;

// The sample (with its fraction) in [from, to) where a tone of the given
// fundamental begins, its first harmonics weighted by weights, each measured
// over at least fewestPeriods periods; -1 when no clear rise lies there.
double findToneOnset(const float* samples, int32_t count, int32_t from, int32_t to, float fundamental,
                     const float* weights, int32_t harmonics, double rate,
                     int32_t fewestPeriods = kShortOnsetMeasurePeriods);

// Whether a tone found at sample head swells in there: its envelope,
// measured over kNeighbourOnsetMeasurePeriods periods, peaks within look
// samples after head, more than the measure's length and 40 ms after it, a
// quarter above its level at head and in the first measure wholly after it.
bool toneSwellsIn(const float* samples, int32_t count, int32_t head, int32_t look, float fundamental,
                  const float* weights, int32_t harmonics, double rate);

// The sample where a tone found at sample head (a swell) rose out of what
// sounded at its harmonics before: measured over
// kNeighbourOnsetMeasurePeriods periods, the floor is the median level over
// the reach samples before head, and the rise must climb from it to at
// least 8 times over within near samples after head; dated as
// findToneOnset dates a rise. Failing that, the swell is followed on for
// look samples after head: dated the same way when it rises 18 dB out of the
// floor there, else (a slow attack begun under the floor) where the line of
// its own level meets zero. -1 when no clear rise lies there.
double findSwellOnset(const float* samples, int32_t count, int32_t head, int32_t reach, int32_t near,
                      float fundamental, const float* weights, int32_t harmonics, double rate, int32_t look = 0);
