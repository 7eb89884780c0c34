// The Transfer Harmonics panel of a 10 s note of 40 harmonics drawn into the
// frame's batch, one thread (goal under 2 ms a frame). Run under Xvfb or
// with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "document/document.h"
#include "editing/editing.h"
#include "editing/transfer_tool.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "render_bench_support.h"
#include "view/transfer_panel.h"
#include "view/view.h"
#include "zel_bench_support.h"

namespace {

// Builds one long note by hand, makes it the transfer tool's source and times the drawing of the
// tool's panel. The order of the setup counts: the note must be in the list before it is selected,
// and selected before transfer mode is entered. The loop then redraws the same unchanged source,
// so only drawing and its locking are timed.
constexpr float kPeriod = 0.01f;
constexpr int32_t kHarmonics = 40;

void BM_PanelOfATenSecondNote(benchmark::State& state) {
    render_bench::RendererOn renderer{"software"};
    if (!renderer.ready()) {
        state.SkipWithError(renderer.reason().c_str());
        return;
    }
    installEditingHooks();
    (void)layoutWindowFrameForSize(1920, 1080);
    const int32_t row = bench_support::makeCurrentZel();
    const int32_t t = gZelList[row].slot;
    (void)addLayerOfType(0, false, t, -1, true);
    gTracks[t].framePeriod = kPeriod;
    {
        TrackDataLock lock;
        if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
            std::abort();
        }
        // Only the harmonic and layer counts are set in this template for createBody; pitch,
        // frequencies and amplitudes are written into the new body afterwards.
        NoteBody shape{};
        shape.harmonicCount = kHarmonics;
        for (int32_t h = 0; h < kHarmonics; ++h) {
            shape.layerCounts[h] = 1;
        }
        NoteRecord& note = gTracks[t].noteLists[0].notes[0];
        note.reset(1);
        // All four copies of each time agree, 0.5 s to 10.5 s, which gives the ten seconds.
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.5f;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = 10.5f;
        note.frequency = 220.0f;
        if (!note.createBody(0, &shape, t, nullptr, kPeriod)) {
            std::abort();
        }
        for (int32_t f = 0; f < note.body->frameCount(); ++f) {
            note.body->pitchTrack[f] = 220.0f;
            for (int32_t h = 0; h < kHarmonics; ++h) {
                note.body->harmonics[h]->frequencies[f] = 220.0f * static_cast<float>(h + 1);
                // Integer division fades the harmonics from 8000 for the first to 200 for the
                // fortieth.
                note.body->harmonics[h]->amplitudes[f] = static_cast<uint16_t>(8000 / (h + 1));
            }
        }
        // The note is counted only once its body is filled; reserveNotes just made room for it.
        gTracks[t].noteLists[0].count = 1;
    }
    initNoteGroups();
    clearSelection(true, false, false);
    (void)selectNote(0, nullptr, nullptr, false, false, false, false, true);
    gScrollX = 0.0f;
    gTimeZoom = 5.0f;   // the 10 s note across the view
    enterTransferMode();
    if (!transferHasSource()) {
        state.SkipWithError("the note did not become the tool's source");
        return;
    }
    uint32_t drawn = 0;
    for (auto _ : state) {
        uint32_t count = 0;
        TrackDataLock lock;
        // Taken inside the track lock and released before it, in every iteration.
        gRenderCacheMutex->lock();
        drawTransferOverlay(&count);
        gRenderCacheMutex->unlock();
        benchmark::DoNotOptimize(count);
        drawn = count;
    }
    state.counters["quads"] = drawn;   // the batch's slots used by the panel
    leaveTransferMode();
}
BENCHMARK(BM_PanelOfATenSecondNote)->Unit(benchmark::kMillisecond);

}  // namespace
