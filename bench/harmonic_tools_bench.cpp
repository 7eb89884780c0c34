// The harmonic tools, one thread: a 10 s note of 40 harmonics mixed into
// another (goal under 20 ms) and its timbre removed from another (goal under
// 30 ms); one step of a stepped transfer over 50 selected notes, each with a
// partner an octave up (goal under 100 ms); eight notes of a 2 s selection
// of a 60 s document of tones handed to the unpitched notes of the span, as
// Delete with code 2207 does (set-up, transfer, update; goal under 1 s).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "document/document.h"
#include "editing/editing.h"
#include "editing/harmonic_mixing.h"
#include "editing/harmonic_transfer.h"
#include "editing/unpitched_buffer.h"
#include "platform/platform.h"
#include "zel_bench_support.h"

namespace {

// Times the harmonic tools on synthetic notes written straight into one track. Each benchmark
// makes one Zel, then in every iteration, with the clock paused, drops the notes left by the last
// run and builds new ones, because the tools change the notes they work on. The note builders
// append at the end of the list, so dropNotes has to come first for the indices used by the
// requests and selections to hold. The step transfer and the unpitched transfer also keep global
// state, which is reset after their loops.
constexpr float kPeriod = 0.01f;
constexpr int32_t kFrames = 1000;   // 10 s
constexpr int32_t kHarmonics = 40;

int32_t newCurrentZel() {
    // Process-wide set-up runs on the first call only; each call still makes a new Zel, which
    // becomes the current one.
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
    gTracks[t].framePeriod = kPeriod;
    return t;
}

// Two 10 s notes of 40 harmonics (fundamentals hz[0], hz[1]).
void twoNotes(int32_t t) {
    TrackDataLock lock;
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 2)) {
        std::abort();
    }
    NoteBody shape{};
    shape.harmonicCount = kHarmonics;
    for (int32_t h = 0; h < kHarmonics; ++h) {
        shape.layerCounts[h] = 1;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const float hz[2] = {440.0f, 523.25f};
    for (int32_t n = 0; n < 2; ++n) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 11.0f * n;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + kFrames * kPeriod;
        note.frequency = hz[n];
        if (!note.createBody(0, &shape, t, nullptr, kPeriod)) {
            std::abort();
        }
        NoteBody* body = note.body;
        for (int32_t i = 0; i < body->frameCount(); ++i) {
            body->pitchTrack[i] = hz[n];
            for (int32_t h = 0; h < kHarmonics; ++h) {
                body->harmonics[h]->frequencies[i] = hz[n] * (h + 1);
                // Levels that move from frame to frame, as played notes do.
                const double swing = 1.0 + 0.3 * std::sin(0.05 * i * (h + 1) + n);
                // The n * (h % 3) term gives the second note another timbre: at h = 1 the divisor
                // is 2 for the first note and 3 for the second. The peak stays within 8000 * 1.3 =
                // 10,400, well inside 16 bits.
                body->harmonics[h]->amplitudes[i] = static_cast<uint16_t>(8000.0 * swing / (h + 1 + n * (h % 3)));
            }
        }
        ++list.count;
    }
}

// freeBodies has to run for each note while the count still covers it; setting the count to 0
// first would leave the bodies unreached. On a new, empty list this does nothing. The list's own
// storage is kept for the next build.
void dropNotes(int32_t t) {
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        list.notes[i].freeBodies(-1);
    }
    list.count = 0;
}

void BM_MixTenSecondNote(benchmark::State& state) {
    const int32_t t = newCurrentZel();
    for (auto _ : state) {
        state.PauseTiming();
        dropNotes(t);
        twoNotes(t);
        NoteList& list = gTracks[t].noteLists[0];
        HarmonicCopyRequest request;
        request.track = t;
        // Pointers into the list are taken only after twoNotes has reserved and filled it. Note 0
        // is the source and note 1 the one changed, each over all 1,000 frames.
        request.note = &list.notes[1];
        request.start = 0;
        request.end = kFrames;
        request.sourceTrack = t;
        request.sourceNote = &list.notes[0];
        request.sourceStart = 0;
        request.sourceEnd = kFrames;
        request.mix = kMixHarmonics | kMixVolume;
        request.thisVolume = -200.0f;
        state.ResumeTiming();
        benchmark::DoNotOptimize(copyHarmonicsToNote(request));
    }
}
BENCHMARK(BM_MixTenSecondNote)->Unit(benchmark::kMillisecond);

void BM_RemoveTimbreOfTenSecondNote(benchmark::State& state) {
    const int32_t t = newCurrentZel();
    for (auto _ : state) {
        state.PauseTiming();
        dropNotes(t);
        twoNotes(t);
        NoteList& list = gTracks[t].noteLists[0];
        TimbreRemovalRequest request;
        request.track = t;
        request.note = &list.notes[1];
        request.start = 0;
        request.end = kFrames;
        request.sourceTrack = t;
        request.sourceNote = &list.notes[0];
        request.sourceStart = 0;
        request.sourceEnd = kFrames;
        state.ResumeTiming();
        benchmark::DoNotOptimize(removeTimbreFromNote(request));
    }
}
BENCHMARK(BM_RemoveTimbreOfTenSecondNote)->Unit(benchmark::kMillisecond);

// 50 notes of 1 s at 220 Hz (12 harmonics, even ones standing out), each
// with a partner an octave up, the 50 selected.
void pairedNotes(int32_t t) {
    TrackDataLock lock;
    constexpr uint32_t kPairs = 50;
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 2 * kPairs)) {
        std::abort();
    }
    NoteBody shape{};
    shape.harmonicCount = 12;
    for (int32_t h = 0; h < 12; ++h) {
        shape.layerCounts[h] = 1;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < 2 * kPairs; ++i) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        const float hz = i % 2 == 0 ? 220.0f : 440.0f;
        // Integer division gives both notes of a pair the same start: notes 2 and 3 begin at 1.1 s
        // and end at 2.1 s, 0.1 s before the next pair.
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 1.1f * static_cast<float>(i / 2);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 1.0f;
        note.frequency = hz;
        if (!note.createBody(0, &shape, t, nullptr, kPeriod)) {
            std::abort();
        }
        for (int32_t f = 0; f < note.body->frameCount(); ++f) {
            note.body->pitchTrack[f] = hz;
            for (int32_t h = 0; h < 12; ++h) {
                note.body->harmonics[h]->frequencies[f] = hz * static_cast<float>(h + 1);
                // Odd h means an even-numbered harmonic, raised threefold: a lower note has 8000
                // at h = 0 and 8000 * 3 / 2 = 12,000 at h = 1, the 440 Hz where its partner's
                // fundamental has only 300.
                note.body->harmonics[h]->amplitudes[f] =
                    static_cast<uint16_t>((i % 2 == 0 ? 8000.0 : 300.0) * (h % 2 == 1 ? 3 : 1) / (h + 1));
            }
        }
        ++list.count;
    }
    initNoteGroups();
    clearSelection(true, false, false);
    NoteGroupNode* selection = gCurrentSelection;
    if (selection->noteCapacity < kPairs && !growNoteGroup(selection, kPairs)) {
        std::abort();
    }
    for (uint32_t k = 0; k < kPairs; ++k) {
        // The lower notes sit at the even indices, so 0, 2 and so on up to 98 are selected and
        // their partners are not.
        selection->noteIndices[selection->noteCount++] = 2 * k;
    }
    updateSelectionRange();
}

void BM_StepTransferOverFiftyNotes(benchmark::State& state) {
    const int32_t t = newCurrentZel();
    for (auto _ : state) {
        state.PauseTiming();
        dropNotes(t);
        pairedNotes(t);
        // A transfer already under way is written by hand into the global step state, again in
        // each iteration, so that every timed call starts from the same point.
        gTransferStep.transferState = 1;
        gTransferStep.transferAmount = 1.0f;
        gTransferStep.transferUndoSaved = 1;   // the undo point is the first step's
        gTransferStep.lastStepAmount = 0.25f;  // the partners are placed
        state.ResumeTiming();
        stepHarmonicTransfer(0.25f);
    }
    resetHarmonicTransfer();
}
BENCHMARK(BM_StepTransferOverFiftyNotes)->Unit(benchmark::kMillisecond);

// 60 s of 1 s tones of 20 harmonics, two at a time, at 44.1 kHz; the
// eight notes of 29-31 s selected.
[[noreturn]] void failSetUp(int where) {
    // The number tells which step of tonesForUnpitched failed: 1 reserving the notes, 2 creating a
    // body, 3 growing the selection.
    std::fprintf(stderr, "set-up step %d failed\n", where);
    std::abort();
}

void tonesForUnpitched(int32_t t) {
    TrackDataLock lock;
    constexpr uint32_t kNotes = 120;
    if (!reserveNotes(static_cast<uint32_t>(t), 0, kNotes)) {
        failSetUp(1);
    }
    NoteBody shape{};
    shape.harmonicCount = 20;
    for (int32_t h = 0; h < 20; ++h) {
        shape.layerCounts[h] = 1;
    }
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < kNotes; ++i) {
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        // Seven pitches from 110 to 275 Hz in turn. The two notes that sound together have
        // neighbouring indices, so their pitches differ.
        const float hz = 110.0f * (1.0f + static_cast<float>(i % 7) / 4.0f);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = static_cast<float>(i / 2);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 1.0f;
        note.frequency = hz;
        if (!note.createBody(0, &shape, t, nullptr, kPeriod)) {
            failSetUp(2);
        }
        for (int32_t f = 0; f < note.body->frameCount(); ++f) {
            note.body->pitchTrack[f] = hz;
            for (int32_t h = 0; h < 20; ++h) {
                note.body->harmonics[h]->frequencies[f] = hz * static_cast<float>(h + 1);
                note.body->harmonics[h]->amplitudes[f] = static_cast<uint16_t>(4000 / (h + 1));
            }
        }
        ++list.count;
    }
    // 6,100 frames of 0.01 s make 61 s, one more than the notes need, and 441 samples per frame is
    // 0.01 s at 44.1 kHz.
    gTracks[t].frameCount = 6100;
    gTracks[t].samplesPerFrame = 441;
    initNoteGroups();
    clearSelection(true, false, false);
    NoteGroupNode* selection = gCurrentSelection;
    if (selection->noteCapacity < 8 && !growNoteGroup(selection, 8)) {
        failSetUp(3);
    }
    // Two notes share each start, at k / 2 in whole seconds, so notes 56 to 63 start at 28, 28,
    // 29, 29, 30, 30, 31 and 31 s, and the last two end at 32 s.
    for (uint32_t k = 56; k < 64; ++k) {
        selection->noteIndices[selection->noteCount++] = k;
    }
    updateSelectionRange();
}

void BM_EightNotesToUnpitched(benchmark::State& state) {
    const int32_t t = newCurrentZel();
    for (auto _ : state) {
        state.PauseTiming();
        dropNotes(t);
        tonesForUnpitched(t);
        state.ResumeTiming();
        benchmark::DoNotOptimize(transferSelectionToUnpitched(255, nullptr));
    }
    // The buffer is reset here, once, and not between iterations.
    resetUnpitchedBuffer();
}
BENCHMARK(BM_EightNotesToUnpitched)->Unit(benchmark::kMillisecond);

}  // namespace
