// Shared by the programs that make the documents of the checks under Xvfb: a
// mono 16-bit wave written from samples, a wave analysed into a Zel by the
// separation worker's own job run in this process, and both with the default
// list of Zels holding the one document and its loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "document/document.h"
#include "separation/separation.h"
#include "utils/utils.h"

namespace worker_document {

constexpr int32_t kRate = 44100;

// The job kinds the checks use (the job flags' kind field).
constexpr uint32_t kKindOther = 5;         // mixed material
constexpr uint32_t kKindSingleNotes = 6;   // single notes

inline bool writeWave(const std::string& path, const std::vector<float>& samples) {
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

// A tone of the given harmonics, each at 1/k of the first, with a 10 ms
// attack and a 20 ms release, added to out over [start, end) seconds.
inline void addTone(std::vector<float>& out, double start, double end, double hz, double gain, int harmonics) {
    const auto first = static_cast<size_t>(start * kRate);
    const auto last = std::min(out.size(), static_cast<size_t>(end * kRate));
    for (size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / kRate;
        const double edge = std::min({1.0, t / 0.01, (static_cast<double>(last - i) / kRate) / 0.02});
        double s = 0.0;
        for (int k = 1; k <= harmonics; ++k) {
            s += std::sin(2.0 * M_PI * hz * k * t) / k;
        }
        out[i] += static_cast<float>(gain * edge * s);
    }
}

// One job in the job file, run by the worker's own loop; true when the
// document was written. The program's folders must be set up.
inline bool analyse(const std::string& wave, const std::string& zel, uint32_t kind) {
    gSeparationJobCount = 1;
    if (!growJobArray()) {
        return false;
    }
    SeparationJob& job = gSeparationJobs[0];
    job = SeparationJob{};
    wideCopy(job.inputPath, kMaxPath, utf8ToUtf16(wave).c_str());
    wideCopy(job.outputPath, kMaxPath, utf8ToUtf16(zel).c_str());
    job.state = kJobStateQueued;
    job.flags = kind << kJobKindShift;
    job.startSeconds = -1.0f;
    job.endSeconds = -1.0f;
    if (!writeJobFile()) {
        std::fprintf(stderr, "could not write the job file\n");
        return false;
    }
    (void)runZellerWorker();
    if (!fileExists(utf8ToUtf16(zel).c_str())) {
        std::fprintf(stderr, "the worker wrote no document\n");
        return false;
    }
    return true;
}

// <folder>/<name>.wav written from the samples and analysed as mixed material
// into <folder>/<name>.zel, and the default list of Zels holding that one
// document, done, with its loop and no current row. VANTREL_HOME roots the
// program's folders.
inline bool makeListedZel(const std::string& folder, const std::string& name, const std::vector<float>& samples,
                          float loopStart, float loopEnd) {
    const std::string wave = folder + "/" + name + ".wav";
    const std::string zel = folder + "/" + name + ".zel";
    if (!writeWave(wave, samples)) {
        std::fprintf(stderr, "could not write %s\n", wave.c_str());
        return false;
    }
    initFolders();
    createDataFolders(false);
    if (!analyse(wave, zel, kKindOther)) {
        return false;
    }
    createProgramMutexes();
    gZelCount = 1;
    if (!resizeZelList()) {
        return false;
    }
    initZelEntry(0);
    wideCopy(gZelList[0].path, kMaxPath, utf8ToUtf16(zel).c_str());
    wideCopy(gZelList[0].name, kNameLength, utf8ToUtf16(name).c_str());
    gZelList[0].state = kZelStateDone;
    gZelList[0].loopStart = loopStart;
    gZelList[0].loopEnd = loopEnd;
    gCurrentZelRow = -1;
    if (saveZelList(nullptr, 0, false) == 0) {
        std::fprintf(stderr, "could not write the list of Zels\n");
        return false;
    }
    return true;
}

}  // namespace worker_document
