// Level measures and operations on the harmonic amplitudes of analysed notes:
// perceptual levels, the highest frequency of a multiple, the echo fit table
// and the decay limit. A body's multiples are its harmonics; their
// sub-partials are the harmonic's layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct NoteBody;
struct NoteGroupNode;

// Levels of every multiple at every frame, multiple-major (multiple x frame
// count + frame): (S / 32767)^0.602 x 32767, S the sum of the multiple's
// sub-partial amplitudes; 0 where S is 0.
std::vector<float> perceptualLevels(const NoteBody& body);

// Amplitude written back for a perceptual level: (level / 32767)^1.661 x 32767.
double amplitudeOfLevel(double level);

// The largest frequency of any sub-partial of the multiple in any frame; 0
// when none.
float maxHarmonicFrequency(const NoteBody& body, int32_t multiple);

// Adds into table, pairs (residual, frame count) indexed delay x gainSteps +
// gain step, how well removing an echo of each delay (frames, below
// min(delayCount, frame count)) and gain (step / gainSteps) fits the body's
// levels. pairCount is the table's size in pairs: pairs beyond it are not
// written. Always true.
bool measureEchoFit(float* table, size_t pairCount, int32_t delayCount, int32_t gainSteps,
                    const NoteBody& body);

// Makes every falling run of every sub-partial fall by at least 10 dB a frame,
// over the active pitched notes of the group (its track's notes when it has
// none; the group's track, else the current one). False for an invalid track,
// with nothing changed. The caller holds the track data lock.
bool limitHarmonicDecay(const NoteGroupNode* group);
