// Synthesizer V projects at scale: exporting a 10-minute document of 5,000
// notes in four layers, the notes of each layer overlapping in pairs (goal
// under 1 s), and reading that project back without analysis (goal under 50 ms).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/document.h"
#include "separation/synthv.h"

namespace {

constexpr int32_t kLayers = 4;
constexpr int32_t kNotesPerLayer = 1250;
// Spread over 1,250 notes, this gives a step of 0.48 s between the notes of a layer.
constexpr float kSeconds = 600.0f;

// The project's path in the shared data folder, made when missing.
std::u16string projectPath() {
    char16_t path[kMaxPath];
    if (!synthVProjectPath(u"bench", path)) {
        std::abort();
    }
    // Opening a file for writing does not create its folders, so they must exist before writeText
    // runs.
    std::filesystem::create_directories(std::filesystem::path(utf16ToUtf8(path)).parent_path());
    // The return type makes a string of the local array up to its terminating zero, so the caller
    // gets its own copy.
    return path;
}

void writeText(const std::u16string& path, const std::string& text) {
    FILE* file = std::fopen(utf16ToUtf8(path).c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

int32_t makeDocument() {
    const int32_t t = TLAddTrack(gTrackCount, 1, false, true, false, false, false);
    TrackRecord& track = gTracks[t];
    track.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    track.timeSigNumerator = 4;
    track.timeSigDenominator = 4;
    track.barCount = 300;
    for (int32_t i = 0; i < 300; ++i) {
        // Four beats in 2 s are 120 beats per minute; the ends run from 2 s to 600 s, the whole of
        // kSeconds.
        track.barEnds[i] = 2.0f * static_cast<float>(i + 1);
    }
    const uint16_t types[kLayers] = {1, 3, 4, 7};
    const char16_t* names[kLayers] = {u"Voice", u"Piano", u"Guitar", u"Bass"};
    const float step = kSeconds / kNotesPerLayer;
    for (int32_t l = 0; l < kLayers; ++l) {
        // Writes into the global type table, so the names outlast this function. The two arrays
        // are read in parallel: names[l] belongs to types[l].
        wideCopy(gLayerTypes[types[l]].name, kNameLength, names[l]);
        gLayerTypes[types[l]].size = 6;
        (void)addLayerOfType(types[l], false, t, -1, false);
        for (int32_t k = 0; k < kNotesPerLayer; ++k) {
            // Notes two and two overlap: the second starts inside the first.
            const float start = static_cast<float>(k) * step + (k % 2 == 1 ? -0.1f : 0.0f);
            // With the 0.48 s step, note 0 runs from 0 to 0.63 s and note 1 from 0.38 to 0.86 s,
            // so they share 0.25 s. Note 2 starts at 0.96 s, clear of both.
            const float end = start + step + (k % 2 == 0 ? 0.15f : 0.0f);
            // Stays within 48 to 71. As 7 and 24 share no factor, a layer goes through all 24
            // pitches before one repeats.
            const float pitch = 48.0f + static_cast<float>((k * 7 + l * 5) % 24);
            // Equal temperament with pitch 69 at 440 Hz: note 3 of the first layer has 48 + 21 =
            // 69 and so exactly 440 Hz.
            const float hz = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
            if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
                std::abort();
            }
            // All layers share this list and are appended one after another, so the starts fall
            // back to 0 at each new layer; hence the sort after the loops.
            NoteList& list = track.noteLists[0];
            NoteRecord& note = list.notes[list.count++];
            note.reset(1);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = std::max(start, 0.0f);
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
            note.frequency = hz;
            note.pitch = pitch;
            note.level = 1000;
            // The lines below write through the body, so a failure must end the run here.
            if (!note.createBody(0, nullptr, t, nullptr, 0.0f)) {
                std::abort();
            }
            note.body->layerTypeSlots[0].type = types[l];
            for (int32_t f = 0; f < note.body->frameCount(); ++f) {
                note.body->pitchTrack[f] = hz;
            }
        }
    }
    (void)sortTrackNotes(t, 0, true);
    return t;
}

void BM_ExportProject(benchmark::State& state) {
    bench_support::BenchHome home;
    initNoteGroups();
    const int32_t t = makeDocument();
    const std::u16string path = projectPath();
    size_t bytes = 0;
    for (auto _ : state) {
        // Building the project, turning it into text and writing the file are all timed; making
        // the document is not.
        const std::string text = synthVProjectText(buildSynthVProject(t));
        bytes = text.size();
        writeText(path, text);
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1048576.0;
}
// A fixed count spares the repeated calls the library would make to find one, each of which would
// build the document again.
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadProject(benchmark::State& state) {
    bench_support::BenchHome home;
    initNoteGroups();
    const int32_t t = makeDocument();
    const std::u16string path = projectPath();
    writeText(path, synthVProjectText(buildSynthVProject(t)));
    // Reports success without starting anything, so the loop times only the import itself.
    gSynthVHooks.startAnalysis = [](const char16_t*, double) { return true; };
    for (auto _ : state) {
        // No rendered audio beside it: the project is read and its tracks walked.
        if (!importSynthVProject(path.c_str())) {
            // A failed import would return early and pass for a fast one.
            std::abort();
        }
    }
    resetSynthVState();
}
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
