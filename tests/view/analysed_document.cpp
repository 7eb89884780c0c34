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

#include "document/document.h"
#include "separation/separation.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kRate = 44100;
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

void addTone(std::vector<float>& out, const Tone& tone) {
    const auto first = static_cast<size_t>(tone.start * kRate);
    const auto last = std::min(out.size(), static_cast<size_t>(tone.end * kRate));
    for (size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / kRate;
        const double edge = std::min({1.0, t / 0.01, (static_cast<double>(last - i) / kRate) / 0.02});
        double s = 0.0;
        for (int k = 1; k <= 6; ++k) {
            s += std::sin(2.0 * M_PI * tone.hz * k * t) / k;
        }
        out[i] += static_cast<float>(tone.gain * edge * s);
    }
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

bool writeWave(const std::string& path, const std::vector<float>& samples) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    auto u32 = [file](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [file](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, file);
    u32(dataBytes);
    for (const float s : samples) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 30000.0f));
        std::fwrite(&v, 2, 1, file);
    }
    return std::fclose(file) == 0;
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
        addTone(samples, tone);
    }
    for (const Tone& tone : chords()) {
        addTone(samples, tone);
    }
    addDrums(samples);
    if (!writeWave(folder + "/song.wav", samples)) {
        std::fprintf(stderr, "could not write %s/song.wav\n", folder.c_str());
        return 1;
    }

    // One job in the job file, run by the worker's own loop in this process.
    initFolders();
    createDataFolders(false);
    const std::u16string wave = utf8ToUtf16(folder + "/song.wav");
    const std::u16string zel = utf8ToUtf16(folder + "/song.zel");
    gSeparationJobCount = 1;
    if (!growJobArray()) {
        return 1;
    }
    SeparationJob& job = gSeparationJobs[0];
    job = SeparationJob{};
    wideCopy(job.inputPath, kMaxPath, wave.c_str());
    wideCopy(job.outputPath, kMaxPath, zel.c_str());
    job.state = kJobStateQueued;
    job.flags = 5u << kJobKindShift;   // "Other": mixed material
    job.startSeconds = -1.0f;
    job.endSeconds = -1.0f;
    if (!writeJobFile()) {
        std::fprintf(stderr, "could not write the job file\n");
        return 1;
    }
    (void)runZellerWorker();
    if (!fileExists(zel.c_str())) {
        std::fprintf(stderr, "the worker wrote no document\n");
        return 1;
    }

    // The default list of Zels with the document and its loop.
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return 1;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, zel.c_str());
    wideCopy(gZelList[0].name, kNameLength, u"song");
    gZelList[0].state = kZelStateDone;
    gZelList[0].loopStart = kLoopStart;
    gZelList[0].loopEnd = kLoopEnd;
    gCurrentZelRow = -1;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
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
