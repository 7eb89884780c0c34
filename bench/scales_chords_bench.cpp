// Key detection and the guitar-chord overlay on a large document.
// - Key detection over a 10-minute document of 5,000 analysed notes (bodies of
//   16 harmonics at 100 frames a second), per note (goal under 1 ms) and per
//   frame (goal under 50 ms): the document writer runs it twice in every save.
// - One recomputation of the overlay's blocks for 8 visible 4/4 bars (56
//   windows: each bar whole, in halves and in quarters) with the whole chord
//   dictionary and 40 notes a bar, on one thread (goal under 8 ms, half a frame).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "editing/guitar_chords.h"
#include "editing/scales.h"
#include "view/guitar_chord_overlay.h"
#include "bench_support.h"
#include "zel_bench_support.h"

namespace {

constexpr int32_t kNotes = 5000;
constexpr double kSeconds = 600.0;
constexpr float kFramePeriod = 0.01f;
constexpr int32_t kPitches[7] = {60, 62, 64, 65, 67, 69, 71};

// The program's set-up, once: the chord dictionary from beside the program,
// then a home of the benchmark's own.
void prepare() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    static const std::string home = bench_support::makeBenchHome();
    (void)isMainThread();
    initFolders();
    // The dictionary: GuitarChords.dat beside the program.
    (void)loadGuitarChords();
    createDataFolders(false);
    createProgramMutexes();
    initNoteGroups();
    installZelListHooks();
}

// The current Zel with count notes spread over seconds, each a steady tone.
int32_t makeDocument(int32_t count, double seconds, float length) {
    prepare();
    // One Zel for every benchmark: its notes are replaced.
    static const int32_t row = bench_support::makeCurrentZel();
    const int32_t track = gZelList[row].slot;
    gTracks[track].noteLists[0].count = 0;
    TrackRecord& record = gTracks[track];
    record.framePeriod = kFramePeriod;
    TrackDataLock lock;
    if (!reserveNotes(static_cast<uint32_t>(track), 0, static_cast<uint32_t>(count))) {
        std::abort();
    }
    NoteBody layout{};
    layout.harmonicCount = 16;
    for (int32_t h = 0; h < kMaxHarmonics; ++h) {
        layout.layerCounts[h] = h < 16 ? 1 : 0;
    }
    NoteList& list = record.noteLists[0];
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart =
            static_cast<float>(seconds * i / count);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + length;
        const int32_t pitch = kPitches[i % 7] + 12 * ((i / 7) % 2) - 12;
        note.pitch = static_cast<float>(pitch);
        note.frequency = 440.0f * std::exp2((note.pitch - 69.0f) / 12.0f);
        note.level = 1000;
        if (!note.createBody(0, &layout, track, nullptr, kFramePeriod)) {
            std::abort();
        }
        NoteBody& body = *note.body;
        const int32_t frames = body.frameCount();
        for (int32_t k = 0; k < frames; ++k) {
            body.pitchTrack[k] = note.frequency * (1.0f + 0.001f * std::sin(0.3f * static_cast<float>(k)));
        }
        for (int32_t h = 0; h < 16; ++h) {
            for (int32_t k = 0; k < frames; ++k) {
                body.harmonics[h]->amplitudes[k] = static_cast<uint16_t>(4000 / (h + 1));
                body.harmonics[h]->frequencies[k] = note.frequency * static_cast<float>(h + 1);
            }
        }
        ++list.count;
    }
    return track;
}

void detection(benchmark::State& state, bool perFrame) {
    const int32_t track = makeDocument(kNotes, kSeconds, 0.5f);
    gTracks[track].trackFlags = perFrame ? kTrackFlagAdded : 0;
    for (auto _ : state) {
        KeyCandidateMasks masks{};
        uint8_t tonic = 0;
        bool major = false;
        benchmark::DoNotOptimize(detectMusicalScale(&masks, track, 0.0f, static_cast<float>(kSeconds), &tonic, &major));
    }
}

void BM_DetectKeyPerNote(benchmark::State& state) { detection(state, false); }
void BM_DetectKeyPerFrame(benchmark::State& state) { detection(state, true); }

void BM_ChordOverlayRecomputation(benchmark::State& state) {
    prepare();
    if (gGuitarChordCount == 0) {
        state.SkipWithError("no chord dictionary beside the program");
        return;
    }
    // 8 bars of 2 s, 40 notes a bar.
    const int32_t track = makeDocument(320, 16.0, 0.4f);
    TrackRecord& record = gTracks[track];
    record.firstBarStart = 0.0f;
    for (int32_t b = 0; b < 8; ++b) {
        record.barEnds[b] = 2.0f * static_cast<float>(b + 1);
    }
    record.barCount = 8;
    record.timeSigNumerator = 4;
    record.timeSigDenominator = 4;
    for (auto _ : state) {
        // 200 pixels a second: four 80-pixel diagrams fit in a bar.
        computeGuitarChordBlocks(0.0f, 15.99f, 200.0f, 0.0f, 50, 0, 3200);
        benchmark::DoNotOptimize(guitarChordBlocks().size());
    }
    state.counters["chords"] = gGuitarChordCount;
}

BENCHMARK(BM_DetectKeyPerNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectKeyPerFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChordOverlayRecomputation)->Unit(benchmark::kMillisecond);

}  // namespace
