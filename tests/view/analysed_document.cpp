// Makes the document of the view's screenshot test: 60 s of a melody over
// chords and drums at 120 beats a minute, synthesised into <folder>/song.wav,
// analysed by the separation worker's own job run into <folder>/song.zel, and
// the default list of Zels holding it with a loop from 2 to 8 s, and a status
// file of a user who has switched Barlines, Beat Markers and Timeline on. Prints the
// melody's notes ("note <start> <end> <hz>") and the loop ("loop <start>
// <end>") for the test's probes. VANTREL_HOME roots the program's folders.
// Usage: view_analysed_document <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "worker_document.h"

namespace {

using worker_document::kRate;
constexpr double kSeconds = 60.0;
constexpr double kBeat = 0.5;   // 120 beats a minute
constexpr float kLoopStart = 2.0f;
constexpr float kLoopEnd = 8.0f;

struct Tone {
    double start;
    double end;
    double hz;
    double gain;
};

// A melody of eighths and quarters high up, chords of three low notes a bar
// each, a kick on every beat and a hi-hat between.
std::vector<Tone> melody() {
    static const int kSteps[] = {0, 2, 4, 7, 9, 7, 4, 2, 0, 4, 7, 12, 11, 7, 4, 2};
    std::vector<Tone> notes;
    double t = 0.0;
    int i = 0;
    while (t + 2 * kBeat < kSeconds) {
        const double length = i % 3 == 2 ? 2 * kBeat : kBeat;
        notes.push_back({t, t + length * 0.9, 880.0 * std::exp2(kSteps[i % 16] / 12.0), 0.30});
        t += length;
        ++i;
    }
    return notes;
}

std::vector<Tone> chords() {
    static const int kRoots[] = {0, 5, 7, 3};
    std::vector<Tone> notes;
    for (int bar = 0; bar * 4 * kBeat < kSeconds; ++bar) {
        const double root = 110.0 * std::exp2(kRoots[bar % 4] / 12.0);
        for (const int interval : {0, 4, 7}) {
            notes.push_back({bar * 4 * kBeat, (bar + 1) * 4 * kBeat - 0.05, root * std::exp2(interval / 12.0), 0.12});
        }
    }
    return notes;
}

void addDrums(std::vector<float>& out) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (double t = 0.0; t < kSeconds; t += kBeat / 2) {
        const bool kick = std::fmod(t, kBeat) < 0.01;
        const auto first = static_cast<size_t>(t * kRate);
        const size_t length = static_cast<size_t>((kick ? 0.15 : 0.05) * kRate);
        for (size_t i = 0; i < length && first + i < out.size(); ++i) {
            const double u = static_cast<double>(i) / kRate;
            const double decay = std::exp(-u / (kick ? 0.05 : 0.01));
            const double s = kick ? std::sin(2.0 * M_PI * (60.0 + 60.0 * std::exp(-u / 0.02)) * u) * 0.5
                                  : noise(random) * 0.15;
            out[first + i] += static_cast<float>(s * decay);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: view_analysed_document <folder>\n");
        return 2;
    }
    if (std::getenv("VANTREL_HOME") == nullptr) {
        std::fprintf(stderr, "VANTREL_HOME must name the test's home: the list and status files are written there\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<float> samples(static_cast<size_t>(kSeconds * kRate), 0.0f);
    const std::vector<Tone> tune = melody();
    for (const Tone& tone : tune) {
        worker_document::addTone(samples, tone.start, tone.end, tone.hz, tone.gain, 6);
    }
    for (const Tone& tone : chords()) {
        worker_document::addTone(samples, tone.start, tone.end, tone.hz, tone.gain, 6);
    }
    addDrums(samples);
    // Analysed by the worker's job run; the default list of Zels holds it with its loop.
    if (!worker_document::makeListedZel(folder, "song", samples, kLoopStart, kLoopEnd)) {
        return 1;
    }
    gStatusValues.barlines = 1;
    gStatusValues.beatMarkers = 1;
    gStatusValues.timeGuide = 1;
    if (writeStatusFile() == 0) {
        std::fprintf(stderr, "could not write the status file\n");
        return 1;
    }
    for (const Tone& tone : tune) {
        std::printf("note %.3f %.3f %.2f\n", tone.start, tone.end, tone.hz);
    }
    std::printf("loop %.3f %.3f\n", static_cast<double>(kLoopStart), static_cast<double>(kLoopEnd));
    return 0;
}
