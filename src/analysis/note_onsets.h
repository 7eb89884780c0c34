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
