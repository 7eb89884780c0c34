// A drum-and-bass loop with a known bar grid, for the rhythm tests of the
// analysis and of the separation worker: 120 beats per minute in 4/4, a kick
// on beats 1 and 3 (the first accented), a snare on 2 and 4, closed hi-hats
// on the eighths and a bass note on every beat. Bars last 2 s. Header-only.
#pragma once

#include <vector>

#include "synthetic_audio.h"

namespace drum_and_bass {

constexpr double kBeatSeconds = 0.5;
constexpr double kBarSeconds = 2.0;
constexpr int32_t kBeatsPerBar = 4;

inline std::vector<double> loop(double seconds) {
    using namespace synthetic_audio;
    // A bass line of E1, G1, A1, B1 per bar, one note a beat.
    const double bassHz[kBeatsPerBar] = {41.2, 49.0, 55.0, 61.74};
    std::vector<Tone> bass;
    for (double beat = 0.0; beat + kBeatSeconds <= seconds + 1e-9; beat += kBeatSeconds) {
        const int32_t index = static_cast<int32_t>(beat / kBeatSeconds + 0.5);
        bass.push_back({beat, 0.45, bassHz[index % kBeatsPerBar], 0.18, 8, 1.2});
    }
    std::vector<double> out = render(bass, seconds);
    uint32_t seed = 7;
    for (double beat = 0.0; beat + 0.25 < seconds; beat += kBeatSeconds) {
        const int32_t index = static_cast<int32_t>(beat / kBeatSeconds + 0.5) % kBeatsPerBar;
        if (index == 0 || index == 2) {
            // A kick with its beater's click, the first of the bar accented.
            const double level = index == 0 ? 0.9 : 0.55;
            addKick(out, beat, level);
            addNoiseBurst(out, beat, 0.03, 0.006, level * 0.6, 1000.0, 9000.0, seed++);
        } else {
            addSnare(out, beat, 0.4, seed++);
        }
        addHiHat(out, beat, 0.15, seed++);
        addHiHat(out, beat + kBeatSeconds / 2, 0.12, seed++);
    }
    return out;
}

}  // namespace drum_and_bass
