// Selection edits at scale, one thread, each step once: 100,000 selected
// legato notes of 100 frames transposed with the Up key's edit (glides at
// the group's edges, phases following), the same notes nudged in time, copied
// to a marked Zel, and beat-grid snaps at random times up to 1,000 s past the
// last of 3,072 bars.
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include "document/document.h"
#include "editing/beat_grid_snap.h"
#include "editing/document_slots.h"
#include "editing/editing.h"
#include "editing/note_pitch.h"
#include "platform/platform.h"
#include "zel_bench_support.h"

namespace {

// Builds one large document per benchmark, selects all its notes and times a single bulk edit on
// them, with building and freeing kept off the clock. The set-up writes notes, bars and the
// selection straight into the global track store and note groups, so the selection is made only
// after the notes it indexes are in place. The snap benchmark is the exception: it keeps one
// document for all its runs and times many small calls.
constexpr uint32_t kNotes = 100000;
constexpr int32_t kFrames = 100;

// The static flag keeps this to once per process, since each benchmark reaches it again through
// legatoSelection. The data folders are created only after initFolders has run.
void prepareOnce() {
    static bool ready = false;
    if (!ready) {
        initFolders();
        createDataFolders(false);
        createProgramMutexes();
        installZelListHooks();
        installEditingHooks();
        ready = true;
    }
}

// A new current Zel of kNotes back-to-back 1 s notes at 220 Hz, all selected.
int32_t legatoSelection() {
    prepareOnce();
    const int32_t row = bench_support::makeCurrentZel();
    const int32_t t = gZelList[row].slot;
    wideCopy(gLayerTypes[0].name, kNameLength, u"Other");
    if (!addLayerOfType(0, false, t, -1, true)) {
        std::abort();
    }
    gTracks[t].framePeriod = 0.01;
    {
        TrackDataLock lock;
        if (!reserveNotes(static_cast<uint32_t>(t), 0, kNotes)) {
            std::abort();
        }
        NoteBody shape{};
        shape.harmonicCount = 4;
        for (int32_t h = 0; h < 4; ++h) {
            shape.layerCounts[h] = 1;
        }
        NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < kNotes; ++i) {
            NoteRecord& note = list.notes[list.count];
            note.reset(1);
            note.start = note.baseStart = note.effectiveStart = note.sortedStart = static_cast<float>(i);
            // 0.01f * 100 rounds to exactly 1.0f, so note 5 runs from 5 to 6 s and ends on the
            // very start of note 6: the notes touch with no gap, as legato needs.
            note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.01f * kFrames;
            if (!note.createBody(0, &shape, t, nullptr, 0.01f)) {
                std::abort();
            }
            for (int32_t f = 0; f < note.body->frameCount(); ++f) {
                note.body->pitchTrack[f] = 220.0f;
                for (int32_t h = 0; h < 4; ++h) {
                    note.body->harmonics[h]->frequencies[f] = 220.0f * static_cast<float>(h + 1);
                    note.body->harmonics[h]->amplitudes[f] = 1000;
                }
            }
            note.updatePitchFields(0, t);
            ++list.count;
        }
        gTracks[t].frameCount = static_cast<int32_t>(kNotes) * kFrames + 1;
        for (int32_t i = 0; i < kMaxBarsPerTrack; ++i) {
            // Bars of 4 s: bar 0 ends at 4 s, bar 1 at 8 s. With 3,072 bars the grid ends at
            // 12,288 s, long before the last note.
            gTracks[t].barEnds[i] = 4.0f * static_cast<float>(i + 1);
        }
        gTracks[t].barCount = kMaxBarsPerTrack;
        gTracks[t].timeSigNumerator = 4;
        gTracks[t].timeSigDenominator = 4;
    }
    initNoteGroups();
    clearSelection(true, false, false);
    // The selection pointer is taken after the groups are initialised and cleared, and the group
    // is grown before the loop, which appends without checking capacity.
    NoteGroupNode* selection = gCurrentSelection;
    if (!growNoteGroup(selection, kNotes)) {
        std::abort();
    }
    for (uint32_t k = 0; k < kNotes; ++k) {
        selection->noteIndices[selection->noteCount++] = k;
    }
    updateSelectionRange();
    return t;
}

// Run with the clock paused, so that freeing 100,000 note bodies is not counted. The groups, whose
// entries are only indices into the track's notes, go before the store that holds those notes.
void releaseAll() {
    resetNoteGroups();
    resetZelListState();
    resetTrackStore();
}

void BM_TransposeOneHundredThousandLegatoNotes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        (void)legatoSelection();
        state.ResumeTiming();
        if (!transposeSelectedNotes(1.0f, true)) {
            std::abort();
        }
        state.PauseTiming();
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransposeOneHundredThousandLegatoNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Up key pressed again: the second undo point of the session, whose
// archive and document buffers the first one has already used.
void BM_TransposeOneHundredThousandLegatoNotesAgain(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        (void)legatoSelection();
        if (!transposeSelectedNotes(1.0f, true)) {
            std::abort();
        }
        state.ResumeTiming();
        if (!transposeSelectedNotes(1.0f, true)) {
            std::abort();
        }
        state.PauseTiming();
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TransposeOneHundredThousandLegatoNotesAgain)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NudgeOneHundredThousandNotes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        (void)legatoSelection();
        state.ResumeTiming();
        nudgeSelectionInTime(0.5f);
        state.PauseTiming();
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NudgeOneHundredThousandNotes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Copied with their undo points to an empty Zel marked as the target, the
// selection staying in its own Zel.
void BM_CopyOneHundredThousandNotesToAMarkedSlot(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        prepareOnce();
        // The target is made first because each new Zel becomes the current one: legatoSelection
        // then leaves its own Zel current, as the source of the copy.
        const int32_t targetRow = bench_support::makeCurrentZel();
        const int32_t target = gZelList[targetRow].slot;
        const int32_t t = legatoSelection();
        gTrackSlotByte[target] = 1;
        state.ResumeTiming();
        if (!copySelectionToMarkedSlots(true, true)) {
            std::abort();
        }
        state.PauseTiming();
        if (gTracks[target].noteLists[0].count != kNotes || gCurrentTrack != t) {
            std::abort();
        }
        // The mark is a global kept per slot, so it is taken off before the slot can be used
        // again.
        gTrackSlotByte[target] = 0;
        releaseAll();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyOneHundredThousandNotesToAMarkedSlot)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SnapPastTheLastBar(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count; the
    // static flag lets those calls share one document, which is not released here.
    static bool made = false;
    if (!made) {
        (void)legatoSelection();
        made = true;
    }
    std::mt19937 random(7);
    const float last = gTracks[gCurrentTrack].barEnds[kMaxBarsPerTrack - 1];
    // The last bar ends at 12,288 s, so times reach up to 13,288 s and about 1 draw in 13 falls
    // past it. The fixed seed repeats the same sequence on each call.
    std::uniform_real_distribution<float> times(0.0f, last + 1000.0f);
    for (auto _ : state) {
        float time = times(random);
        snapTimeToBeatGrid(&time, 1, false, -1, nullptr, true);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(BM_SnapPastTheLastBar)->Unit(benchmark::kMicrosecond);

}  // namespace
