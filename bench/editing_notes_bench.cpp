// Note edits at scale, one thread, each step once: 100,000 notes of 100
// frames and 8 harmonics copied from among 1,000,000 and pasted into another
// Zel; 1,000,000 of 5,000,000 notes of 4-frame bodies deleted while 10 note
// groups and the scripts hold indices; 1,000 back-to-back notes joined; and
// 100,000 harmonic snapshots taken and released. The counters give the peak
// resident size of the process (getrusage, MB).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "document/document.h"
#include "editing/harmonic_snapshots.h"
#include "editing/note_clipboard.h"
#include "editing/note_deletion.h"
#include "editing/note_joins.h"
#include "editing/selection_ranges.h"
#include "platform/platform.h"
#include "zel_bench_support.h"

namespace {

// Linux gives ru_maxrss in kilobytes, hence the division. It is a high-water mark for the whole
// process and does not fall, so a benchmark also reports the peak of those that ran before it.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// CPU seconds (user and system) of this thread, and its page faults: steadier
// than the wall clock on a loaded machine.
struct ThreadUsage {
    // Running totals since the thread began, so only the difference between two readings says
    // something about a step.
    double cpu;
    double faults;
};
// RUSAGE_THREAD covers the calling thread only; work done on other threads would not show up in
// these figures.
ThreadUsage threadUsage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Joins the two parts of a timeval: 2 s and 500,000 us become 2.5.
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

// A new current Zel with a layer; its slot.
int32_t newCurrentZel() {
    // The folders, mutexes and hooks are set up once per process, on the first call; later calls
    // only add another Zel.
    static bool ready = false;
    if (!ready) {
        initFolders();
        createDataFolders(false);
        createProgramMutexes();
        installZelListHooks();
        ready = true;
    }
    const int32_t row = bench_support::makeCurrentZel();
    const int32_t t = gZelList[row].slot;
    (void)addLayerOfType(0, false, t, -1, true);
    // The same 0.01 s that fill() uses for the note lengths and passes to createBody, so frames
    // and seconds agree.
    gTracks[t].framePeriod = 0.01;
    return t;
}

// count notes 0.01 s apart; bodies of frames frames and harmonics harmonics
// for the notes i with (i % bodyEvery) == 0 (bodyEvery 0: none).
void fill(int32_t t, uint32_t count, int32_t frames, int32_t harmonics, uint32_t bodyEvery) {
    TrackDataLock lock;
    // Room for the whole count is reserved first, since the loop writes straight into the array
    // without growing it.
    if (!reserveNotes(static_cast<uint32_t>(t), 0, count)) {
        std::abort();
    }
    // A template that carries only the shape: the number of harmonics, with one layer each. The
    // count is narrowed to 8 bits, so harmonics must not exceed 255.
    NoteBody shape{};
    shape.harmonicCount = static_cast<uint8_t>(harmonics);
    for (int32_t h = 0; h < harmonics; ++h) {
        shape.layerCounts[h] = 1;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < count; ++i) {
        // Writes to the slot just past the end. The count goes up only when the note is complete,
        // so it does not include a half-filled record.
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.01f * static_cast<float>(i);
        // 100 frames make a note of 1 s, so with starts 0.01 s apart about 100 notes overlap at a
        // time.
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.01f * static_cast<float>(frames);
        note.frequency = 220.0f;
        note.level = 1000;
        // Testing for 0 first avoids a modulo by zero. The number of frames is not passed to
        // createBody; it shows only in the start and end, which must therefore be set before this
        // call.
        if (bodyEvery != 0 && i % bodyEvery == 0 && !note.createBody(0, &shape, t, nullptr, 0.01f)) {
            std::abort();
        }
        ++list.count;
    }
    // The last note starts at frame count - 1 and runs for frames more, so this total reaches past
    // its end: 1,000,000 notes of 100 frames give 1,000,101.
    gTracks[t].frameCount = static_cast<int32_t>(count + static_cast<uint32_t>(frames) + 1);
    // Bars of 4 s over the notes (at most the 3,072 a document holds).
    const float last = gTracks[t].noteLists[0].notes[count - 1].end;
    // 1,000,000 notes of 100 frames end near 10,001 s and get 2,501 bars; 5,000,000 notes would
    // need over 12,000 and are cut to the limit. The count must be at least 1, because the last
    // note is read above.
    const int32_t bars = std::min(static_cast<int32_t>(last / 4.0f) + 1, kMaxBarsPerTrack);
    for (int32_t i = 0; i < bars; ++i) {
        gTracks[t].barEnds[i] = 4.0f * static_cast<float>(i + 1);
    }
    gTracks[t].barCount = bars;
}

// The clipboard, snapshots and groups go first and the track store last, so that what refers to
// notes is gone before the notes are.
void releaseAll() {
    resetNoteClipboard();
    releaseHarmonicSnapshots(-1, nullptr);
    resetNoteGroups();
    resetZelListState();
    resetTrackStore();
}

void BM_CopyAndPasteIntoAnotherZel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = newCurrentZel();
        fill(t, 1000000, 100, 8, 10);   // every tenth note has its body: 100,000 copied
        initNoteGroups();
        clearSelection(true, false, false);
        NoteGroupNode* selection = gCurrentSelection;
        // The loop below appends by hand, so the group needs its full room beforehand.
        if (!growNoteGroup(selection, 100000)) {
            std::abort();
        }
        for (uint32_t k = 0; k < 100000; ++k) {
            // Every tenth index, which picks exactly the notes that fill() gave a body, in
            // ascending order.
            selection->noteIndices[selection->noteCount++] = k * 10;
        }
        const int32_t other = newCurrentZel();
        // Making the second Zel also made it current, so the source is put back for the copy; the
        // switch to the target comes just before the paste.
        gCurrentTrack = t;
        state.ResumeTiming();
        float start = 0.0f;
        float end = 0.0f;
        const ThreadUsage usageBefore = threadUsage();
        const auto before = std::chrono::steady_clock::now();
        // Yields both the kind of selection and its time range, and copyToNoteClipboard needs the
        // kind along with the length.
        const int32_t kind = selectedTimeRange(&start, &end, false, nullptr);
        if (!copyToNoteClipboard(kind, start, end - start)) {
            std::abort();
        }
        const auto copied = std::chrono::steady_clock::now();
        // Read once between the two steps, so this sample closes the copy and opens the paste.
        const ThreadUsage usageCopied = threadUsage();
        gCurrentTrack = other;
        if (!pasteNotes(1.0f, 0.0f, false, 0.0f, 0.0f, true)) {
            std::abort();
        }
        const auto pasted = std::chrono::steady_clock::now();
        const ThreadUsage usagePasted = threadUsage();
        state.PauseTiming();
        state.counters["copy_s"] = std::chrono::duration<double>(copied - before).count();
        state.counters["paste_s"] = std::chrono::duration<double>(pasted - copied).count();
        state.counters["copy_cpu_s"] = usageCopied.cpu - usageBefore.cpu;
        state.counters["paste_cpu_s"] = usagePasted.cpu - usageCopied.cpu;
        state.counters["copy_faults"] = usageCopied.faults - usageBefore.faults;
        // Must be read before releaseAll(), which resets the clipboard.
        state.counters["copied"] = gNoteClipboard.notes.count;
        state.counters["peak_MB"] = peakMegabytes();
        releaseAll();
        state.ResumeTiming();
    }
}
// A single iteration, because the set-up creates a million notes each time and the counters
// describe one run.
BENCHMARK(BM_CopyAndPasteIntoAnotherZel)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DeleteAFifthOfFiveMillionNotes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = newCurrentZel();
        fill(t, 5000000, 4, 1, 1);
        initNoteGroups();
        for (int32_t g = 0; g < 10; ++g) {
            NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 100000, false);
            for (uint32_t k = 0; k < 100000; ++k) {
                // Group g takes every third note from g * 400,000 on. Group 1 covers 400,000 to
                // 699,997 and group 2 begins at 800,000, so the groups do not overlap, and the
                // last index, 3,899,997, is within the track.
                group->noteIndices[group->noteCount++] = static_cast<uint32_t>(g) * 400000 + k * 3;
            }
        }
        clearSelection(true, false, false);
        NoteGroupNode* selection = gCurrentSelection;
        if (!growNoteGroup(selection, 1000000)) {
            std::abort();
        }
        for (uint32_t k = 0; k < 1000000; ++k) {
            // Every fifth note, up to 4,999,995. This hits a fifth of each group too, 20,000 of
            // its 100,000, so the deletion has to deal with indices that vanish as well as those
            // that shift.
            selection->noteIndices[selection->noteCount++] = k * 5;
        }
        state.ResumeTiming();
        {
            // The lock lives in its own block, so it is released before the clean-up in
            // releaseAll().
            TrackDataLock lock;
            const auto before = std::chrono::steady_clock::now();
            (void)saveUndoPoint(nullptr, false, -1, true, false);
            // Splits the timed part in two, so the cost of the undo point is not counted as
            // deletion.
            const auto saved = std::chrono::steady_clock::now();
            (void)deleteSelectedNotes(nullptr);
            const auto after = std::chrono::steady_clock::now();
            state.counters["undo_point_s"] = std::chrono::duration<double>(saved - before).count();
            state.counters["delete_s"] = std::chrono::duration<double>(after - saved).count();
        }
        state.PauseTiming();
        // Deleting the whole selection leaves 4,000,000.
        state.counters["left"] = gTracks[t].noteLists[0].count;
        state.counters["peak_MB"] = peakMegabytes();
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteAFifthOfFiveMillionNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JoinAThousandNotes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = newCurrentZel();
        fill(t, 1000, 10, 8, 1);
        // Back to back: each note starts where the one before ends.
        for (uint32_t i = 0; i < 1000; ++i) {
            NoteRecord& note = gTracks[t].noteLists[0].notes[i];
            // fill() starts notes 0.01 s apart, which makes these 0.1 s notes overlap. Spacing
            // them by their own length puts them end to end: note 3 runs from 0.3 to 0.4 s.
            note.start = note.baseStart = note.effectiveStart = 0.1f * static_cast<float>(i);
            note.end = note.baseEnd = note.effectiveEnd = note.start + 0.1f;
        }
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(t), 1000, false);
        // Ties the group to its Zel by id before it is handed to joinNotes.
        group->zelId = zelIdOfTrack(t);
        for (uint32_t i = 0; i < 1000; ++i) {
            group->noteIndices[group->noteCount++] = i;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(joinNotes(group));
        state.PauseTiming();
        // If the whole run was joined, one note is left.
        state.counters["left"] = gTracks[t].noteLists[0].count;
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinAThousandNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SnapshotAndRelease(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t t = newCurrentZel();
        fill(t, 100000, 10, 8, 1);
        const int32_t id = zelIdOfTrack(t);
        state.ResumeTiming();
        for (uint32_t i = 0; i < 100000; ++i) {
            // Each snapshot is filed under the Zel's id, so the single release below can drop the
            // 100,000 of them together.
            snapshotNoteHarmonics(id, &gTracks[t].noteLists[0].notes[i]);
        }
        // Part of the timed work, unlike releaseAll(), which runs after the timer is paused.
        releaseHarmonicSnapshots(id, nullptr);
        state.PauseTiming();
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotAndRelease)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
