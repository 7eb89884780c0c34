// The notes of a busy document drawn into the batch: a 1920 x 1080 view with
// 2,000 analysed notes in view (16 to 48 harmonics, every seventh with a
// Harmony and every eleventh with a Reverb of three echoes). A full redraw
// (every render dropped) and an incremental one (one note invalidated); with
// the software renderer the frame drawn to pixels and the share of it spent
// building renders; and the render cache's memory with 5,000 notes in view.
// The incremental frame draws the notes not invalidated from the vertices
// their renders kept.
// Goals: full under 16 ms, incremental under 4 ms. Run under Xvfb or with
// SDL_VIDEODRIVER=offscreen. The redraws report wall time (Time) and the
// process's CPU time (CPU): renders are built on several threads, as the
// batch is drawn to pixels by the software rasteriser.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "document/document.h"
#include "editing/effect_types.h"
#include "editing/editing.h"
#include "render/frame.h"
#include "render/render_internal.h"
#include "render_bench_support.h"
#include "zel_bench_support.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

constexpr int32_t kViewWidth = 1920;
constexpr int32_t kViewHeight = 1080;
constexpr double kFramePeriod = 256.0 / 44100.0;

// A document of count notes spread over the view's seconds, in chords of four
// on three layers, each a steady tone with harmonics fading upwards.
void makeDocument(int32_t count, float seconds) {
    resetTrackStore();
    const int32_t slot = TLAddTrack(0, 1, false, true, false, false, false);
    gCurrentTrack = slot;
    TrackRecord& track = gTracks[slot];
    track.waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
    setupTrackTimeBase(slot, true, 0);
    track.framePeriod = kFramePeriod;
    track.frameCount = static_cast<int32_t>(seconds / kFramePeriod) + 200;
    for (const uint16_t type : {0, 1, 2}) {
        (void)addLayerOfType(type, false, slot, -1, true);
    }
    if (!reserveNotes(static_cast<uint32_t>(slot), 0, static_cast<uint32_t>(count))) {
        return;
    }
    NoteList& list = track.noteLists[0];
    const float spacing = seconds / static_cast<float>(count / 4);
    for (int32_t i = 0; i < count; ++i) {
        const float start = spacing * static_cast<float>(i / 4);
        const float length = 0.3f + 0.1f * static_cast<float>(i % 7);
        const float hz = 110.0f * std::exp2(static_cast<float>((i * 5) % 36) / 12.0f);
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + length;
        note.frequency = hz;
        note.pitch = 69.0f + 12.0f * std::log2(hz / 440.0f);
        if (!bench_support::giveAnalysedBody(note, slot, i, hz, 0.0f, false, static_cast<int16_t>((i % 5 - 2) * 6000))) {
            continue;
        }
        NoteBody& body = *note.body;
        const float values[3] = {0.25f, 3.0f, kUnsetParameterValue};
        if (i % 7 == 0) {
            (void)createEffectInstance(EffectKey{kEffectTypeHarmony, 0, 0}, &body.effects, nullptr, &body.effectCount,
                                       &body.effectCapacity, values, -1.0f, -1.0f, -1.0f, true);
        } else if (i % 11 == 0) {
            (void)createEffectInstance(EffectKey{kEffectTypeReverb, 0, 0}, &body.effects, nullptr, &body.effectCount,
                                       &body.effectCapacity, values, -1.0f, -1.0f, -1.0f, true);
        }
        ++list.count;
    }
}

void setUpView() {
    (void)layoutWindowFrameForSize(kViewWidth, kViewHeight);
    gTimeZoom = 4.0f;
    gScrollX = 0.0f;
    gDisplayFlags = 0x20;
    gToolMode = 4;
    gStatusValues.barlines = 1;
    gStatusValues.beatMarkers = 1;
    gStatusValues.straightNotes = 0;
}

float viewSeconds() {
    uint32_t unused = 0;
    const NotesFrame frame = currentNotesFrame(&unused);
    return frame.viewEnd - frame.viewStart;
}

uint32_t drawFrame() {
    uint32_t count = 0;
    const NotesFrame frame = currentNotesFrame(&count);
    clearNoteRenderDrawnFlags();
    drawTimeGrid(frame, frame.viewEnd, false);
    drawNotesLayer(frame, 1, nullptr);
    computeNoteLevelNorms(static_cast<int32_t>(frame.viewStart / kFramePeriod),
                          static_cast<int32_t>(frame.viewEnd / kFramePeriod) + 1);
    drawNotesLayer(frame, 0, nullptr);
    evictUndrawnNoteRenders(false, false);
    drawSelectionOverlay(frame);
    return count;
}

// FNV-1a of the batch's first count vertices and the column levels: equal
// for equal frames, printed so that a change to drawing can be checked.
uint64_t frameHash(uint32_t count) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) {
            h = (h ^ p[i]) * 1099511628211ull;
        }
    };
    if (gVertexBatch != nullptr) {
        add(gVertexBatch, sizeof(BatchVertex) * count);
    }
    add(gColumnLevels.data(), sizeof(float) * gColumnLevels.size());
    return h;
}

struct Setup {
    render_bench::RendererOn renderer{"software"};
    explicit Setup(int32_t notes) {
        installEditingHooks();
        setUpView();
        makeDocument(notes, viewSeconds() * 0.95f);
    }
    ~Setup() {
        resetNoteDrawingState();
        resetTrackStore();
    }
};

void BM_FullRedraw(benchmark::State& state) {
    Setup setup(2000);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    uint32_t count = 0;
    for (auto _ : state) {
        invalidateNoteRenders(-1, false);
        count = drawFrame();
    }
    state.counters["vertices"] = count;
    state.counters["renders"] = gNoteRenderCount;
    std::fprintf(stderr, "full redraw: %u vertices, frame hash %016llx\n", count,
                 static_cast<unsigned long long>(frameHash(count)));
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_IncrementalRedraw(benchmark::State& state) {
    Setup setup(2000);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    (void)drawFrame();
    const NoteList& list = gTracks[gCurrentTrack].noteLists[0];
    uint32_t next = 0;
    for (auto _ : state) {
        const NoteBody* body = list.notes[next++ % list.count].body;
        invalidateNoteRenders(body != nullptr ? body->bodyId : -1, false);
        (void)drawFrame();
    }
}
BENCHMARK(BM_IncrementalRedraw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The whole frame drawn by the software renderer and read back, with the
// share of a full redraw that goes into building renders (a full redraw less
// a frame whose renders are all cached).
void BM_FullFrameToPixels(benchmark::State& state) {
    Setup setup(2000);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    double full = 0.0;
    double cached = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        invalidateNoteRenders(-1, false);
        uint32_t count = drawFrame();
        const auto b = Clock::now();
        count = drawFrame();
        const auto c = Clock::now();
        SDL_SetRenderDrawColor(gRenderDevice, 0, 0, 0, 255);
        SDL_RenderClear(gRenderDevice);
        drawVertexBatch(count);
        render_bench::RendererOn::finishDrawing();
        full += std::chrono::duration<double>(b - a).count();
        cached += std::chrono::duration<double>(c - b).count();
    }
    state.counters["build_share"] = full > 0.0 ? (full - cached) / full : 0.0;
}
BENCHMARK(BM_FullFrameToPixels)->Unit(benchmark::kMillisecond);

// The frame's batch alone turned into pixels by the software renderer: the
// batch is built once, each iteration clears, draws it with draw and reads
// back. min_ms is the quickest frame, less disturbed by a loaded machine.
void timeBatchToPixels(benchmark::State& state, void (*draw)(uint32_t count)) {
    Setup setup(2000);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    const uint32_t count = drawFrame();
    double fastest = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SDL_SetRenderDrawColor(gRenderDevice, 0, 0, 0, 255);
        SDL_RenderClear(gRenderDevice);
        draw(count);
        render_bench::RendererOn::finishDrawing();
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["vertices"] = count;
    state.counters["min_ms"] = fastest;
}

// The argument is the rasteriser's threads (0: as many as the machine suggests).
void BM_BatchToPixels(benchmark::State& state) {
    setBatchRasterThreads(static_cast<int32_t>(state.range(0)));
    timeBatchToPixels(state, drawVertexBatch);
    setBatchRasterThreads(0);
}
BENCHMARK(BM_BatchToPixels)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same batch drawn as before the rasteriser: every quad through SDL_RenderGeometry.
void BM_BatchToPixelsThroughSdl(benchmark::State& state) {
    timeBatchToPixels(state, [](uint32_t count) {
        SDL_SetRenderDrawBlendMode(gRenderDevice, SDL_BLENDMODE_BLEND);
        drawBatchGeometry(0, count / 4 * 4);
    });
}
BENCHMARK(BM_BatchToPixelsThroughSdl)->Unit(benchmark::kMillisecond);

// Memory of the cache with 5,000 notes in view: bytes per render, in total,
// and the notes the 4,096 renders leave undrawn; and the bytes of the
// drawings the renders keep once a frame is drawn again unchanged.
void BM_RenderCacheMemory(benchmark::State& state) {
    Setup setup(5000);
    if (!setup.renderer.ready()) {
        state.SkipWithError(setup.renderer.reason().c_str());
        return;
    }
    for (auto _ : state) {
        invalidateNoteRenders(-1, false);
        (void)drawFrame();
    }
    double bytes = 0.0;
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        const NoteRender* r = gNoteRenders[i];
        const double perFrame = sizeof(float) * 4 + sizeof(int32_t) + sizeof(int8_t);
        bytes += sizeof(NoteRender) + perFrame * r->frameCount +
                 static_cast<double>(r->voiceCount) * (2 * sizeof(float) * r->frameCount + 2 * sizeof(float*));
    }
    state.counters["renders"] = gNoteRenderCount;
    state.counters["bytes_per_render"] = gNoteRenderCount > 0 ? bytes / gNoteRenderCount : 0.0;
    state.counters["total_bytes"] = bytes;
    state.counters["undrawn_notes"] = 5000 - gNoteRenderCount;
    (void)drawFrame();
    (void)drawFrame();
    double kept = 0.0;
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        kept += static_cast<double>(noteRenderDrawingBytes(gNoteRenders[i]));
    }
    state.counters["kept_drawing_bytes"] = kept;
}
BENCHMARK(BM_RenderCacheMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
