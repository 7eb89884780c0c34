// Effects landing on notes: Level applied to 5,000 selected notes shaped
// like analysed ones (16-48 harmonics, a pitch curve) with the track-data
// lock held, and all of them rebuilt as the render threads rebuild them on 8
// threads; a region Quantize Time over 100,000 notes among 200 regions
// (retiming and the sort); and 1,000 notes with Harmony and Delay rendered
// into notes. Goals on the development machine: apply under 20 ms, rebuild
// under 0.3 s, retiming under 0.5 s, rendering under 2 s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "document/document.h"
#include "editing/editing.h"
#include "zel_bench_support.h"

namespace {

constexpr int32_t kSelected = 5000;
constexpr int32_t kRetimed = 100000;
// Divides the retimed notes evenly: 100,000 / 200 gives 500 notes to a region.
constexpr int32_t kRegions = 200;
constexpr int32_t kRendered = 1000;
constexpr int32_t kThreads = 8;

// A current Zel of notes with analysed-like bodies on one layer, with bars.
int32_t makeDocument(int32_t notes, float spacing) {
    // The helper returns a row of gZelList, while gTracks is indexed by slot, so the row is
    // translated once here and the slot is used from then on.
    const int32_t row = bench_support::makeCurrentZelWithNotes(notes);
    const int32_t track = gZelList[row].slot;
    wideCopy(gLayerTypes[0].name, kNameLength, u"Other");
    gLayerTypes[0].size = 6;
    if (!addLayerOfType(0, false, track, -1, false)) {
        std::abort();
    }
    // Taken once the layer exists and held until the function returns, so the notes, bars and time
    // signature are all written under one lock.
    TrackDataLock lock;
    NoteList& list = gTracks[track].noteLists[0];
    for (int32_t i = 0; i < notes; ++i) {
        NoteRecord& note = list.notes[i];
        note.freeBodies(-1);
        // The four start fields get the same value, and the four end fields below likewise, so a
        // note begins with no difference between its base, effective and sorted times.
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = spacing * static_cast<float>(i);
        // Each note lasts 0.3 s whatever the spacing. At a spacing of 0.2 it overlaps the next by
        // 0.1 s, at 0.05 about six notes sound together, and at 0.5 there is a gap of 0.2 s.
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.3f;
        // The frequency argument runs from 220 to 419 and then repeats, so neighbouring notes
        // differ.
        if (!bench_support::giveAnalysedBody(note, track, i, 220.0f + static_cast<float>(i % 200),
                                             0.0f, true, 0)) {
            std::abort();
        }
        note.body->layerTypeSlots[0].type = 0;
    }
    const float end = spacing * static_cast<float>(notes) + 2.0f;
    // Bars are 2 s long. 5,000 notes at 0.2 s give an end of 1,002 s and 501 + 1 = 502 bars; the
    // cap keeps the loop below within barEnds.
    const int32_t bars = std::min<int32_t>(kMaxBarsPerTrack, static_cast<int32_t>(end / 2.0f) + 1);
    for (int32_t b = 0; b < bars; ++b) {
        gTracks[track].barEnds[b] = 2.0f * static_cast<float>(b + 1);
    }
    gTracks[track].barCount = bars;
    gTracks[track].timeSigNumerator = 4;
    gTracks[track].timeSigDenominator = 4;
    return track;
}

// The current track index is cleared together with the store, so it does not go on naming a track
// that has been reset.
void releaseDocument() {
    resetTrackStore();
    gCurrentTrack = -1;
}

// The track only bounds the loop. selectNote is handed just an index, and the selection is built
// up in gCurrentSelection, which the benchmarks read afterwards.
void selectAll(int32_t track) {
    for (uint32_t i = 0; i < gTracks[track].noteLists[0].count; ++i) {
        (void)selectNote(i, nullptr, nullptr, false, true, false, false, true);
    }
}

void BM_ApplyLevelToSelection(benchmark::State& state) {
    bench_support::BenchHome home;
    installEditingHooks();
    initNoteGroups();
    const int32_t track = makeDocument(kSelected, 0.2f);
    selectAll(track);
    // Alternates between -6 and -3 so that each iteration changes the value instead of setting the
    // one already there. The exact comparison works because only these two literals are assigned.
    float value = -6.0f;
    for (auto _ : state) {
        TrackDataLock lock;
        benchmark::DoNotOptimize(applyEffectToSelection(EffectKey{kEffectTypeLevel, 0, 0}, 0, value,
                                                        false, false, true));
        value = value == -6.0f ? -3.0f : -6.0f;
    }
    const NoteBody* last = gTracks[track].noteLists[0].notes[kSelected - 1].body;
    // Applying the effect again must replace the Level and not stack a second one, so the last
    // note has to end with exactly one effect however many iterations ran.
    if (gCurrentSelection->noteCount != kSelected || last->effectCount != 1) {
        state.SkipWithError("the Level did not land on the selected notes");
    }
    releaseDocument();
}
BENCHMARK(BM_ApplyLevelToSelection)->Unit(benchmark::kMillisecond);

void BM_RebuildSelectionOnEightThreads(benchmark::State& state) {
    bench_support::BenchHome home;
    installEditingHooks();
    initNoteGroups();
    const int32_t track = makeDocument(kSelected, 0.2f);
    selectAll(track);
    (void)applyEffectToSelection(EffectKey{kEffectTypeLevel, 0, 0}, 0, -6.0f, false, false, true);
    // One output slot per note, sized before the threads start, so no two threads write the same
    // element and the vector does not move under them.
    std::vector<NoteBody*> built(kSelected, nullptr);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int32_t k = 0; k < kThreads; ++k) {
            threads.emplace_back([&, k] {
                NoteList& list = gTracks[track].noteLists[0];
                // Thread k takes notes k, k + 8, k + 16 and so on, which gives each thread 625 of
                // the 5,000 and mixes long and short bodies evenly among them.
                for (int32_t i = k; i < kSelected; i += kThreads) {
                    NoteRecord* note = &list.notes[i];
                    (void)rebuildNoteAfterEdit(note->body, &built[static_cast<size_t>(i)], note, track,
                                               kRebuildRender, false, nullptr, 0.0f, 0, -1.0f, -1.0f);
                }
            });
        }
        // The threads hold references to built and track, so they must be finished before the
        // bodies are deleted below.
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Freeing the rebuilt bodies is kept out of the timing. The pointers are set back to null
        // so that the next round starts with empty outputs.
        state.PauseTiming();
        for (NoteBody*& body : built) {
            deleteNoteBody(body);
            body = nullptr;
        }
        state.ResumeTiming();
    }
    releaseDocument();
}
// The work happens in the spawned threads, so the CPU time of the main thread would miss nearly
// all of it; wall time is reported instead.
BENCHMARK(BM_RebuildSelectionOnEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegionQuantizeTimeRetiming(benchmark::State& state) {
    bench_support::BenchHome home;
    installEditingHooks();
    initNoteGroups();
    const int32_t track = makeDocument(kRetimed, 0.05f);
    TrackRecord& record = gTracks[track];
    // Seconds covered by one region: 0.05 * 100,000 / 200 = 25.
    const float span = 0.05f * kRetimed / kRegions;
    for (int32_t r = 0; r < kRegions; ++r) {
        const float values[3] = {4.0f, 100.0f, kUnsetParameterValue};
        // Even regions quantize and odd ones carry a Level, so only 100 of the 200 regions ask for
        // retiming, and they alternate along the track: 0-25 s, 50-75 s and so on.
        const uint16_t type = r % 2 == 0 ? kEffectTypeQuantizeTime : kEffectTypeLevel;
        (void)createEffectInstance(EffectKey{type, 0, 0}, &record.effectRegions,
                                   reinterpret_cast<LayerIdList**>(&record.effectRegionStore),
                                   &record.effectRegionCount, &record.effectRegionCapacity, values,
                                   -1.0f, span * static_cast<float>(r), span * static_cast<float>(r + 1),
                                   true);
    }
    for (auto _ : state) {
        TrackDataLock lock;
        // The upper limit lies far beyond the last note, near 5,000 s, so the whole track is
        // retimed. Notes are not put back between iterations.
        retimeNotesInRange(0.0f, 999999.0f, track);
    }
    releaseDocument();
}
BENCHMARK(BM_RegionQuantizeTimeRetiming)->Unit(benchmark::kMillisecond);

void BM_RenderHarmonyAndDelayIntoNotes(benchmark::State& state) {
    bench_support::BenchHome home;
    installEditingHooks();
    initNoteGroups();
    for (auto _ : state) {
        state.PauseTiming();
        // Rendering changes the note list itself, so each iteration needs a fresh document, built
        // while the timer is paused.
        const int32_t track = makeDocument(kRendered, 0.5f);
        NoteList& list = gTracks[track].noteLists[0];
        for (int32_t i = 0; i < kRendered; ++i) {
            NoteBody& body = *list.notes[i].body;
            const float harmony[3] = {4.0f, -6.0f, kUnsetParameterValue};
            const float delay[3] = {4.0f, 2.0f, kUnsetParameterValue};
            (void)createEffectInstance(EffectKey{kEffectTypeHarmony, 0, 0}, &body.effects, nullptr,
                                       &body.effectCount, &body.effectCapacity, harmony, -1.0f,
                                       -1.0f, -1.0f, true);
            (void)createEffectInstance(EffectKey{kEffectTypeDelay, 0, 0}, &body.effects, nullptr,
                                       &body.effectCount, &body.effectCapacity, delay, -1.0f,
                                       -1.0f, -1.0f, true);
        }
        selectAll(track);
        state.ResumeTiming();
        renderEffectsIntoNotes();
        state.PauseTiming();
        // Success means 4,000 notes, four for each of the 1,000 source notes.
        if (gTracks[track].noteLists[0].count != static_cast<uint32_t>(4 * kRendered)) {
            state.SkipWithError("not every voice became a note");
        }
        // The undo history is dropped before the document, so nothing from this round carries over
        // into the next.
        deleteUndoHistory(-1);
        releaseDocument();
        state.ResumeTiming();
    }
}
// The count is fixed because the library would otherwise choose it from the timed part alone, and
// the untimed building of documents would add up.
BENCHMARK(BM_RenderHarmonyAndDelayIntoNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
