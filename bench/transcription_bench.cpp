// Transcription at scale: 1,000 bars of a two-hand piece in 4/4 at 120 beats
// per minute (12,000 notes: eighths of a right hand with uneven timing over
// quarters of a left hand), transcribed and notated bar by bar; and the
// exchange sort by notation start on 20,000 notes in random order. The
// counters give the peak resident size of the process (MB).
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "notation_bench_support.h"
#include "notation/notation.h"
#include "notation/transcription.h"

namespace {

constexpr int32_t kBars = 1000;
constexpr float kBeat = 0.5f;
constexpr float kBar = 4 * kBeat;

int32_t emptyTrack(int32_t bars) { return bench_support::fourFourTrack(bars, kBar, 0); }

void addNote(int32_t t, float start, float end, float pitch) {
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
        std::abort();
    }
    NoteList& list = gTracks[t].noteLists[0];
    NoteRecord& note = list.notes[list.count++];
    note.reset(1);
    note.start = note.effectiveStart = note.sortedStart = start;
    note.end = note.effectiveEnd = note.sortedEnd = end;
    note.pitch = pitch;
}

int32_t twoHandPiece() {
    const int32_t t = emptyTrack(kBars);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(-0.015f, 0.015f);
    TrackDataLock lock;
    for (int32_t b = 0; b < kBars; ++b) {
        const float bar = kBar * static_cast<float>(b);
        // Both hands in start order: a left-hand quarter on each beat.
        for (int32_t k = 0; k < 8; ++k) {
            const float start = std::max(bar + 0.25f * static_cast<float>(k) + jitter(random), bar);
            if (k % 2 == 0) {
                addNote(t, bar + 0.5f * static_cast<float>(k / 2), bar + 0.5f * static_cast<float>(k / 2) + 0.45f,
                        43.0f + static_cast<float>((b + k) % 8));
            }
            addNote(t, start, start + 0.22f, 72.0f + static_cast<float>((b * 3 + k) % 9));
        }
    }
    return t;
}

void transcribePiece(benchmark::State& state) {
    bench_support::BenchHome home;
    installNotationDocumentHooks();
    int32_t t = -1;
    for (auto _ : state) {
        state.PauseTiming();
        freeNotationBuilder();
        t = twoHandPiece();
        state.ResumeTiming();
        if (!transcribeCurrentTrack(TranscriptionSettings{})) {
            state.SkipWithError("no transcription");
        }
    }
    state.counters["notes"] = static_cast<double>(gTracks[t].noteLists[0].count);
    state.counters["staves"] = static_cast<double>(gTracks[t].noteListCount);
    state.counters["failedBars"] = static_cast<double>(getNotationBuilder()->failedBars().size());
    state.counters["peakMB"] = bench_support::statusKilobytes("VmHWM:") / 1024.0;
    freeNotationBuilder();
    resetTrackStore();
}
BENCHMARK(transcribePiece)->Unit(benchmark::kMillisecond)->Iterations(3);

void sortByStartRandom(benchmark::State& state) {
    bench_support::BenchHome home;
    constexpr int32_t kNotes = 20000;
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = emptyTrack(1);
        std::mt19937 random(9);
        std::uniform_real_distribution<float> time(0.0f, 2000.0f);
        for (int32_t k = 0; k < kNotes; ++k) {
            const float start = time(random);
            addNote(t, start, start + 0.3f, 60.0f);
        }
        TranscriptionRun run;
        run.resize(kNotes);
        state.ResumeTiming();
        TrackDataLock lock;
        sortByStart(run);
    }
    resetTrackStore();
}
BENCHMARK(sortByStartRandom)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
