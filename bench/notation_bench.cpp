// Notation at scale: 1,000 bars of a four-voice piece in 4/4 at 120 beats
// per minute on two staves (29,000 notes: triplet eighths and eighths on the
// upper staff, a dotted rhythm and a line with eighths and a rest on the
// lower one), notated bar by bar and stored into the notes, as a whole
// renotation does it: once for notes never notated, once for notes notated
// before. The counters give the peak resident size of the process (MB) and
// the resident size after the run (MB).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "notation_bench_support.h"
#include "notation/notation.h"

namespace {

constexpr int32_t kBars = 1000;
constexpr float kBeat = 0.5f;
constexpr float kBar = 4 * kBeat;

struct VoiceNote {
    float start;    // beats into the bar
    float length;   // beats
    uint8_t staff;
    uint8_t voice;
    uint8_t flags;
};

// One bar of the four voices: 12 + 8 + 4 + 5 notes.
std::vector<VoiceNote> barOfFourVoices() {
    std::vector<VoiceNote> bar;
    for (int32_t k = 0; k < 12; ++k) {
        bar.push_back({k / 3.0f, 1 / 3.0f, 0, 0, kNotationFlagTupletMember});
    }
    for (int32_t k = 0; k < 8; ++k) {
        bar.push_back({k * 0.5f, 0.5f, 0, 1, 0});
    }
    for (const auto& [start, length] : {std::pair{0.0f, 1.5f}, {1.5f, 0.5f}, {2.0f, 1.0f}, {3.0f, 1.0f}}) {
        bar.push_back({start, length, 1, 0, 0});
    }
    for (const auto& [start, length] :
         {std::pair{0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {2.0f, 0.5f}, {3.0f, 1.0f}}) {
        bar.push_back({start, length, 1, 1, 0});   // a rest on the second half of beat 3
    }
    std::stable_sort(bar.begin(), bar.end(),
                     [](const VoiceNote& a, const VoiceNote& b) { return a.start < b.start; });
    return bar;
}

int32_t pieceTrack() {
    const int32_t t = bench_support::fourFourTrack(kBars, kBar, 2);
    TrackRecord& track = gTracks[t];
    const std::vector<VoiceNote> bar = barOfFourVoices();
    TrackDataLock lock;
    for (int32_t b = 0; b < kBars; ++b) {
        for (const VoiceNote& v : bar) {
            if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
                std::abort();
            }
            NoteList& list = track.noteLists[0];
            NoteRecord& note = list.notes[list.count++];
            note.reset(1);
            note.start = note.effectiveStart = note.sortedStart = b * kBar + v.start * kBeat;
            note.end = note.effectiveEnd = note.sortedEnd = note.start + v.length * kBeat;
            note.setMarks[0] = v.staff;
            note.setMarks[1] = v.voice;
            note.notationFlags = v.flags;
        }
    }
    return t;
}

// Every bar built and the whole piece stored, as a renotation to the end does.
void notateAndStore(MetricTree& tree) {
    NotationBuilder* builder = getNotationBuilder();
    builder->rebuildBars();
    for (int32_t b = 0; b < kBars; ++b) {
        notateBarOfTree(b, tree);
    }
    builder->renotateFrom(BarRange{0, kBars - 1}, true);
}

void reportMemory(benchmark::State& state, int32_t t) {
    state.counters["notes"] = static_cast<double>(gTracks[t].noteLists[0].count);
    state.counters["failedBars"] = static_cast<double>(getNotationBuilder()->failedBars().size());
    state.counters["peakMB"] = bench_support::statusKilobytes("VmHWM:") / 1024.0;
    state.counters["residentMB"] = bench_support::statusKilobytes("VmRSS:") / 1024.0;
}

// Notes never notated before: each gets its notation block on the way.
void notateFreshPiece(benchmark::State& state) {
    bench_support::BenchHome home;
    installNotationDocumentHooks();
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    int32_t t = -1;
    for (auto _ : state) {
        state.PauseTiming();
        freeNotationBuilder();
        t = pieceTrack();
        state.ResumeTiming();
        notateAndStore(*tree);
    }
    reportMemory(state, t);
    freeNotationBuilder();
    resetTrackStore();
}
BENCHMARK(notateFreshPiece)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same piece notated again: the stored notation is replaced.
void renotatePiece(benchmark::State& state) {
    bench_support::BenchHome home;
    installNotationDocumentHooks();
    auto tree = MetricTree::create(TimeSignature{4, 4}, kNotationFinestValue);
    const int32_t t = pieceTrack();
    notateAndStore(*tree);
    for (auto _ : state) {
        notateAndStore(*tree);
        benchmark::DoNotOptimize(gTracks[t].noteLists[0].notes[0].notation);
    }
    reportMemory(state, t);
    freeNotationBuilder();
    resetTrackStore();
}
BENCHMARK(renotatePiece)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
