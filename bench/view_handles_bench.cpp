// The effect-handle overlay of a busy document: 500 selected notes in a
// 1920 x 1080 view, each with a Level whose envelope holds 1,000 points, and
// 100 effect regions in 20 strips. A frame's three handle passes (shapes,
// counting and queueing texts), the hover hit test over them, and an
// envelope following a layer's level over a 10-minute region of 5,000 notes.
// Goals: the passes under 4 ms, the hit test under 0.5 ms, the envelope under
// 100 ms. Run under Xvfb or with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "document/document.h"
#include "editing/editing.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"
#include "render/frame.h"
#include "render_bench_support.h"
#include "view/effect_handles_internal.h"
#include "view/note_drawing.h"
#include "view/view.h"
#include "zel_bench_support.h"

namespace {

// Times the effect-handle passes, the hit test and the building of a level envelope, all through
// the program's global state. For the first two, Setup puts a catalogue, selected notes and
// overlapping effect regions into the globals, the benchmark draws or probes them under
// TrackDataLock, and the destructors clear the handle, drawing and catalogue state again. The
// envelope benchmark draws no handles, so it builds its own document with a single region. The
// types listed here supply both the catalogue entries and the regions of each strip, so every
// strip region's type has an entry.
constexpr uint16_t kStripTypes[5] = {kEffectTypeLevel, kEffectTypeShiftPitch, 7, 2, 3};

// Catalogue entries of the effect types used, with their default descriptors.
struct Catalogue {
    // The global catalogue borrows this storage: gCatalogue points into entries, and each entry
    // into its own inner vector of descriptors. Both must live as long as the globals refer to
    // them.
    std::vector<CatalogueEntry> entries;
    std::vector<std::vector<ParamDescriptor>> descriptors;
    Catalogue() {
        entries.reserve(8);
        descriptors.reserve(8);
        for (const uint16_t type : kStripTypes) {
            CatalogueEntry entry{};
            entry.key = EffectKey{type, 0, 0};
            entry.name[0] = u'E';
            // Type 7 is named "E7"; only the last digit is kept, so types 2 and 12 would share a
            // name.
            entry.name[1] = static_cast<char16_t>(u'0' + type % 10);
            // Room for two descriptors per type; a type added to kStripTypes that yields more
            // needs a larger buffer.
            std::vector<ParamDescriptor>& list = descriptors.emplace_back(2);
            entry.descriptorCount = static_cast<uint8_t>(defaultParamDescriptors(type, list.data()));
            entry.descriptors = list.data();
            entries.push_back(entry);
        }
        gCatalogue = entries.data();
        gCatalogueCount = static_cast<int32_t>(entries.size());
        gCatalogueCapacity = gCatalogueCount;
    }
    ~Catalogue() {
        gCatalogue = nullptr;
        gCatalogueCount = 0;
        gCatalogueCapacity = 0;
    }
};

// Spaces the points evenly from 0 up to, but not including, length: 1,000 points over 0.5 s lie
// 0.0005 s apart, the last at 0.4995 s. The levels run from 0 down to about -5.14 in a cycle of
// seven, so neighbouring points differ. A failed allocation aborts, since a run with fewer points
// would time something else.
void addLevel(NoteBody& body, uint32_t points, float length) {
    const float values[3] = {-6.0f, kUnsetParameterValue, kUnsetParameterValue};
    const int32_t index = createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &body.effects, nullptr,
                                               &body.effectCount, &body.effectCapacity, values, -1.0f, -1.0f, -1.0f,
                                               true);
    if (index < 0 || !reserveParameterEnvelope(&body.effects[index].parameters[0], points)) {
        std::abort();
    }
    ParameterEnvelope& e = *body.effects[index].parameters[0].envelope;
    for (uint32_t i = 0; i < points; ++i) {
        e.points[e.pointCount++] = EnvelopePoint{length * static_cast<float>(i) / static_cast<float>(points),
                                                 -6.0f * static_cast<float>(i % 7) / 7.0f};
    }
    // Handles at 60 and 72 put the 66 probed by BM_HoverHitTest halfway between them.
    body.effects[index].handlePosition1 = viewPitchToStored(60.0f);
    body.effects[index].handlePosition2 = viewPitchToStored(72.0f);
}

// Member order matters: the renderer is made first and destroyed last, and the destructor's body
// clears handles and drawings while the renderer and catalogue still exist.
struct Setup {
    render_bench::RendererOn renderer{"software"};
    Catalogue catalogue;
    int32_t track = -1;
    Setup() {
        installEditingHooks();
        (void)layoutWindowFrameForSize(1920, 1080);
        gDisplayFlags = 0x20;
        gScrollX = 0.0f;
        const int32_t row = bench_support::makeCurrentZelWithNotes(500);
        track = gZelList[row].slot;
        gTimeZoom = 1.1f;   // the 50 s of notes in view
        // Held to the end of the constructor, so envelopes, selection and regions change under one
        // lock; the benchmarks take their own later.
        TrackDataLock lock;
        NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            addLevel(*list.notes[i].body, 1000, 0.5f);
            (void)selectNote(i, nullptr, nullptr, false, false, false, false, true);
        }
        TrackRecord& record = gTracks[track];
        auto** lists = reinterpret_cast<LayerIdList**>(&record.effectRegionStore);
        // Strips start every 2.5 s and last 4 s, so neighbours overlap by 1.5 s: the first covers
        // 0 to 4 s, the second 2.5 to 6.5 s, the last 47.5 to 51.5 s. The five types of a strip
        // share one span.
        for (int32_t s = 0; s < 20; ++s) {
            for (const uint16_t type : kStripTypes) {
                const float values[3] = {0.5f, kUnsetParameterValue, kUnsetParameterValue};
                (void)createEffectInstance(EffectKey{type, 0, 0}, &record.effectRegions, lists,
                                           &record.effectRegionCount, &record.effectRegionCapacity, values, -1.0f,
                                           2.5f * static_cast<float>(s), 2.5f * static_cast<float>(s) + 4.0f, true);
            }
        }
        gCurrentEffect = kNoCurrentEffect;
        gCurrentEffect.effect = EffectKey{kEffectTypeLevel, 0, 0};
    }
    ~Setup() {
        gCurrentEffect = kNoCurrentEffect;
        resetEffectHandles();
        resetNoteDrawingState();
    }
};

void BM_HandlePasses(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        // Starting from zero makes each iteration fill the batch from its beginning instead of
        // growing it.
        uint32_t count = 0;
        TrackDataLock lock;
        for (const int32_t pass : {1, 3, 4}) {
            drawEffectHandles(&count, pass);
        }
        clearEffectLabels();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_HandlePasses)->Unit(benchmark::kMillisecond);

void BM_HoverHitTest(benchmark::State& state) {
    Setup setup;
    {
        // One untimed round of passes comes first, so the loop measures the hit test alone. The
        // enclosing block releases the lock before the loop takes it again.
        uint32_t count = 0;
        TrackDataLock lock;
        for (const int32_t pass : {1, 3, 4}) {
            drawEffectHandles(&count, pass);
        }
        clearEffectLabels();
    }
    float t = 0.0f;
    for (auto _ : state) {
        // Moves the probe along the view so that successive tests meet different notes and
        // regions: 0.37, 0.74 and so on to about 49.21, then back to 0.
        t = t > 49.0f ? 0.0f : t + 0.37f;
        TrackDataLock lock;
        benchmark::DoNotOptimize(hitTestEffectHandles(t, 66.0f, 600, 400));
    }
}
BENCHMARK(BM_HoverHitTest)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeFromLayerLevel(benchmark::State& state) {
    render_bench::RendererOn renderer{"software"};
    installEditingHooks();
    const int32_t row = bench_support::makeCurrentZelWithNotes(5000);
    const int32_t t = gZelList[row].slot;
    // At 0.01 s a frame, the 600 s region spans 60,000 frames.
    gTracks[t].framePeriod = 0.01;
    TrackRecord& record = gTracks[t];
    // Bars of 2 s up to the region's 10 minutes: the document ends there.
    record.barCount = std::min(300, kMaxBarsPerTrack);
    for (int32_t i = 0; i < record.barCount; ++i) {
        record.barEnds[i] = 2.0f * static_cast<float>(i + 1);
    }
    auto** lists = reinterpret_cast<LayerIdList**>(&record.effectRegionStore);
    const float values[3] = {0.0f, kUnsetParameterValue, kUnsetParameterValue};
    (void)createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &record.effectRegions, lists,
                               &record.effectRegionCount, &record.effectRegionCapacity, values, -1.0f, 0.0f, 600.0f,
                               true);
    EffectInstance& region = record.effectRegions[0];
    // No points are asked for; the call is needed because the envelope it attaches is dereferenced
    // below.
    if (!reserveParameterEnvelope(&region.parameters[0], 0)) {
        std::abort();
    }
    ParameterEnvelope* e = region.parameters[0].envelope;
    e->items = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    // The layer type to follow is read from the first note, so it matches a layer that really
    // holds notes.
    e->items[0] = record.noteLists[0].notes[0].body->layerTypeSlots[0].type;
    e->itemCount = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildEnvelopeFromLayerLevel(&region, 0));
    }
    state.counters["points"] = static_cast<double>(e->pointCount);
}
BENCHMARK(BM_EnvelopeFromLayerLevel)->Unit(benchmark::kMillisecond);

}  // namespace
