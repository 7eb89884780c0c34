// Note sorting at scale: a list of 1,000,000 notes in order (the narrowing
// scan alone), the same list after an edit moved ten neighbouring notes (the
// narrowed exchange sort), and 100,000 shuffled notes (the quicksort path). The
// selection holds every tenth note so that the remapping is part of the cost.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "document/document.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kLargeCount = 1000000;
constexpr uint32_t kShuffledCount = 100000;
constexpr uint32_t kMovedNotes = 10;
constexpr float kNoteSpacing = 0.01f;   // seconds between note starts

// A fresh store with one current track of count notes in start order and the
// selection holding every tenth note.
int32_t trackOfNotes(uint32_t count) {
    if (gTrackDataMutex == nullptr) {
        createProgramMutexes();
    }
    resetNoteGroups();
    resetTrackStore();
    initNoteGroups();
    const int32_t t = TLAddTrack(0, 1, false, true, false, false, false);
    gTracks[t].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    gCurrentTrack = t;
    setupTrackTimeBase(t, true, 0);
    if (!reserveNotes(static_cast<uint32_t>(t), 0, count)) {
        std::abort();
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < count; ++i) {
        NoteRecord& note = list.notes[i];
        note.reset(1);
        note.start = note.effectiveStart = kNoteSpacing * static_cast<float>(i);
        note.end = note.effectiveEnd = note.start + 0.5f;
    }
    list.count = count;
    for (uint32_t i = 0; i < count; i += 10) {
        if (!selectNote(i, nullptr, nullptr, false, false, true, false, true)) {
            std::abort();
        }
    }
    return t;
}

void BM_SortOrderedList(benchmark::State& state) {
    const int32_t t = trackOfNotes(kLargeCount);
    for (auto _ : state) {
        sortTrackNotes(t, 0, true);
    }
    state.SetItemsProcessed(state.iterations() * kLargeCount);
}
BENCHMARK(BM_SortOrderedList)->Unit(benchmark::kMillisecond);

void BM_SortAfterMovingTenNotes(benchmark::State& state) {
    const int32_t t = trackOfNotes(kLargeCount);
    std::mt19937 random(7);
    for (auto _ : state) {
        state.PauseTiming();
        // An edit moves a few neighbouring notes by up to half a second.
        NoteList& list = gTracks[t].noteLists[0];
        const uint32_t at = random() % (kLargeCount - 100);
        for (uint32_t k = 0; k < kMovedNotes; ++k) {
            NoteRecord& note = list.notes[at + random() % 100];
            note.effectiveStart += static_cast<float>(random() % 100) * kNoteSpacing - 0.5f;
            note.effectiveStart = std::max(note.effectiveStart, 0.0f);
        }
        state.ResumeTiming();
        sortTrackNotes(t, 0, false);
    }
}
BENCHMARK(BM_SortAfterMovingTenNotes)->Unit(benchmark::kMillisecond);

void BM_QuicksortShuffledList(benchmark::State& state) {
    const int32_t t = trackOfNotes(kShuffledCount);
    std::mt19937 random(7);
    std::vector<float> starts(kShuffledCount);
    std::iota(starts.begin(), starts.end(), 0.0f);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(starts.begin(), starts.end(), random);
        NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < kShuffledCount; ++i) {
            list.notes[i].effectiveStart = starts[i] * kNoteSpacing;
        }
        state.ResumeTiming();
        sortTrackNotes(t, 0, true);
    }
    state.SetItemsProcessed(state.iterations() * kShuffledCount);
}
BENCHMARK(BM_QuicksortShuffledList)->Unit(benchmark::kMillisecond);

}  // namespace
