// Undo points of a document of 5,000 notes with bodies: the time to save a
// point (with and without archiving every note) and to restore one, and the
// bytes a point takes on disk. Goal: under 100 ms each.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "zel_bench_support.h"
#include "document/document.h"
#include "utils/utils.h"

namespace {

// Both benchmarks work on one Zel that setUpOnce builds on first use and that stays for the whole
// process, so undo points and notes left by one run carry over to the next. Argument 0 passes no
// note set to saveUndoPoint and argument 1 passes a set naming all the notes. The save benchmark
// writes a new point on every pass; the restore benchmark writes one point and then reads it
// repeatedly.
constexpr int32_t kNotes = 5000;
int32_t gTrack = -1;
int32_t gZelId = kNoZelId;

// The program's folders in a temporary home, the mutexes, and one current
// Zel holding the notes.
void setUpOnce() {
    // The library may enter a benchmark function several times, for each argument and while it
    // settles the iteration count, so the guard keeps the Zel from being built again.
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    std::string home = bench_support::makeBenchHome();
    (void)isMainThread();
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    initNoteGroups();
    installZelListHooks();
    const int32_t row = bench_support::makeCurrentZelWithNotes(kNotes);
    gTrack = gZelList[row].slot;
    gZelId = gZelList[row].id;
}

uint64_t pointBytes(int32_t index) {
    uint64_t total = 0;
    const std::u16string base = undoPath(gZelId, index, true);
    for (const char16_t* suffix : {u"", u"D", u"ID"}) {
        // With an error code, file_size reports a missing file without throwing, and that file
        // counts as 0: sizes of 1000 and 200 with the third file absent give 1200.
        std::error_code ignored;
        const auto size = std::filesystem::file_size(utf16ToUtf8(base + suffix), ignored);
        total += ignored ? 0 : size;
    }
    return total;
}

void BM_SaveUndoPoint(benchmark::State& state) {
    setUpOnce();
    const bool archiveAll = state.range(0) != 0;
    for (auto _ : state) {
        NoteIndexSet set{};
        if (archiveAll) {
            // Filling the set is kept out of the time, so both arguments measure the save alone.
            state.PauseTiming();
            if (!initNoteIndexSet(&set, kNotes)) {
                std::abort();
            }
            for (int32_t n = 0; n < kNotes; ++n) {
                addToNoteIndexSet(&set, gZelId, static_cast<uint32_t>(n));
            }
            state.ResumeTiming();
        }
        if (!saveUndoPoint(archiveAll ? &set : nullptr, false, -1, false, false)) {
            state.SkipWithError("the point was refused");
            break;
        }
    }
    const UndoHistory* history = undoHistoryOf(gTrack);
    // The newest point lies one place before next in the ring. Adding the ring size first keeps
    // the value from going negative: next 0 gives kUndoRingSize - 1.
    const int32_t newest = (history->next + kUndoRingSize - 1) % kUndoRingSize;
    state.counters["bytes"] = static_cast<double>(pointBytes(newest));
}
BENCHMARK(BM_SaveUndoPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RestoreUndoPoint(benchmark::State& state) {
    setUpOnce();
    const bool archiveAll = state.range(0) != 0;
    NoteIndexSet set{};
    if (archiveAll) {
        if (!initNoteIndexSet(&set, kNotes)) {
            std::abort();
        }
        for (int32_t n = 0; n < kNotes; ++n) {
            addToNoteIndexSet(&set, gZelId, static_cast<uint32_t>(n));
        }
    }
    if (!saveUndoPoint(archiveAll ? &set : nullptr, false, -1, false, false)) {
        state.SkipWithError("the point was refused");
        return;
    }
    UndoHistory* history = undoHistoryOf(gTrack);
    const int32_t point = (history->next + kUndoRingSize - 1) % kUndoRingSize;
    for (auto _ : state) {
        // Puts the ring position back before each pass, so that every restore starts from the same
        // point whatever the previous one did to next.
        history->next = point;
        if (!restoreUndoPoint(true, false)) {
            state.SkipWithError("the restore failed");
            break;
        }
    }
    // Read from the live track after the last restore, so the report shows how many notes came
    // back.
    state.counters["notes"] = static_cast<double>(gTracks[gTrack].noteLists[0].count);
    state.counters["bytes"] = static_cast<double>(pointBytes(point));
}
BENCHMARK(BM_RestoreUndoPoint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
