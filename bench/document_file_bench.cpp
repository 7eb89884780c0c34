// The document file at scale: saving and reading a document of 100,000 notes
// whose bodies hold 200 frames of 24 harmonics (one layer each, every track
// filled: amplitudes, phase pairs, per-frame frequencies, a panning per
// harmonic). Each step runs once. The save includes the sync and the rename;
// the document is released before the read so that only one copy is held.
// Counters: the file size (MB), the throughput (bytes per second of file)
// and the peak resident size of the process (getrusage, MB).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench_support.h"
#include "document/document.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kNoteCount = 100000;
constexpr int32_t kBodyFrames = 200;
constexpr int32_t kBodyHarmonics = 24;

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;   // kilobytes on Linux
}

// A private data folder for the shared files and the document.
const std::string& benchFolder() {
    static const std::string folder = [] {
        std::string base = bench_support::makeBenchHome();
        (void)isMainThread();
        initFolders();
        createDataFolders(false);
        createProgramMutexes();
        return base;
    }();
    return folder;
}

std::u16string documentPath() { return utf8ToUtf16(benchFolder() + "/large.zel"); }

NoteBody* filledBody(uint32_t seed) {
    auto* body = static_cast<NoteBody*>(std::calloc(1, sizeof(NoteBody)));
    uint8_t layers[kMaxHarmonics] = {};
    std::fill(layers, layers + kBodyHarmonics, uint8_t{1});
    if (body == nullptr) {
        std::abort();
    }
    body->endFrame = kBodyFrames;
    if (!body->allocateArrays(kBodyFrames, kBodyHarmonics, layers)) {
        std::abort();
    }
    body->harmonicCount = kBodyHarmonics;
    body->framePeriod = 512.0f / 44100.0f;
    body->setId = -1;
    body->bodyId = static_cast<int32_t>(seed + 1);
    const float fundamental = 110.0f + static_cast<float>(seed % 400);
    for (int32_t i = 0; i < kBodyFrames; ++i) {
        body->pitchTrack[i] = fundamental * (1.0f + 0.002f * std::sin(0.3f * static_cast<float>(i)));
        body->formantTrack[i] = 2.0f * body->pitchTrack[i];
    }
    for (int32_t h = 0; h < kBodyHarmonics; ++h) {
        HarmonicArrays& a = *body->harmonics[h];
        a.harmonicNumber = static_cast<uint8_t>(h + 1);
        for (int32_t i = 0; i < kBodyFrames; ++i) {
            a.amplitudes[i] = static_cast<uint16_t>((seed * 31 + h * 977 + i * 13) & 0x7FFF);
            a.phasePairs[i] = (static_cast<uint32_t>(i * 3141 + h) % 62832) * 65537u;
            a.frequencies[i] = body->pitchTrack[i] * static_cast<float>(h + 1);
            a.pannings[i] = static_cast<int16_t>(h * 100 - 1200);
        }
    }
    return body;
}

// The document in slot 0.
void buildDocument() {
    resetTrackStore();
    const int32_t t = TLAddTrack(0, 1, false, true, false, false, false);
    gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    if (!TLSetNumNotes(static_cast<uint32_t>(t), 0, kNoteCount)) {
        std::abort();
    }
    const float length = static_cast<float>(kBodyFrames * gTracks[t].framePeriod);
    for (uint32_t n = 0; n < kNoteCount; ++n) {
        NoteRecord& note = gTracks[t].noteLists[0].notes[n];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.05f * static_cast<float>(n);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + length;
        note.frequency = 220.0f;
        note.pitch = 57.0f;
        note.level = 1000;
        note.body = filledBody(n);
    }
}

uint64_t gFileBytes = 0;

void BM_SaveDocument(benchmark::State& state) {
    (void)benchFolder();
    buildDocument();
    for (auto _ : state) {
        if (!saveDocumentFile(documentPath().c_str(), -1, true, false, false, -1, true)) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    gFileBytes = std::filesystem::file_size(utf16ToUtf8(documentPath()));
    state.SetBytesProcessed(static_cast<int64_t>(gFileBytes) * state.iterations());
    state.counters["file_MB"] = static_cast<double>(gFileBytes) / 1048576.0;
    state.counters["peak_MB"] = peakMegabytes();
    resetTrackStore();
}
BENCHMARK(BM_SaveDocument)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReadDocument(benchmark::State& state) {
    if (gFileBytes == 0) {
        state.SkipWithError("no document was saved");
        return;
    }
    for (auto _ : state) {
        resetTrackStore();
        gCurrentTrack = -1;
        const int32_t slot = openDocumentFile(documentPath().c_str(), -1, false, true, false, true,
                                              -1, -1, false, false, false, true);
        if (slot < 0 || gTracks[slot].noteLists[0].count != kNoteCount) {
            state.SkipWithError("the read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(gFileBytes) * state.iterations());
    state.counters["file_MB"] = static_cast<double>(gFileBytes) / 1048576.0;
    state.counters["peak_MB"] = peakMegabytes();
    resetTrackStore();
    std::filesystem::remove_all(benchFolder());
}
BENCHMARK(BM_ReadDocument)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
