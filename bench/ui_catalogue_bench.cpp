// The catalogue panels over a large selection: the nine panels rebuilt
// (reflectSelectionInCatalogue and buildCataloguePanelRows) with 1,024 of
// 5,000 analysed-like notes selected, each carrying Level, Reverb, Low Pass
// and a combo, in a catalogue of the 34 built-ins, the 7 default presets and
// 300 sounds; and one step of the Level slider over 5,000 selected notes
// (stepCatalogueSlider with the track-data lock held). Goals on the
// development machine: a rebuild under 3 ms, a step under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_support.h"
#include "document/document.h"
#include "editing/editing.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "ui/panels.h"
#include "zel_bench_support.h"

namespace {

// Times the real panel and slider code against global state that a Setup fills and later clears.
// Document, catalogue and selection are built in that order, because the sounds need the current
// Zel's id and the selection needs the notes. Both benchmarks rebuild the panels once untimed; the
// slider benchmark finds its row only through that rebuild. Each also checks that the work took
// effect, so a call that did nothing is reported as an error instead of a fast time.
constexpr int32_t kNotes = 5000;
constexpr int32_t kSounds = 300;

// Returns the track slot, which indexes gTracks; the row indexes gZelList and is a different
// number.
int32_t makeDocument(int32_t notes) {
    const int32_t row = bench_support::makeCurrentZelWithNotes(notes);
    const int32_t track = gZelList[row].slot;
    wideCopy(gLayerTypes[0].name, kNameLength, u"Other");
    gLayerTypes[0].size = 6;
    gLayerTypes[0].colour = 0x3060A0;
    if (!addLayerOfType(0, false, track, -1, false)) {
        std::abort();
    }
    TrackDataLock lock;
    NoteList& list = gTracks[track].noteLists[0];
    for (int32_t i = 0; i < notes; ++i) {
        NoteRecord& note = list.notes[i];
        // Drops the body the note already has before giveAnalysedBody attaches a new one.
        note.freeBodies(-1);
        // Notes follow each other without overlap: note 1 runs from 0.2 to 0.35 s and note 2
        // starts at 0.4 s. Starts therefore rise with the index, up to 999.8 s for note 4,999.
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = 0.2f * static_cast<float>(i);
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = note.start + 0.15f;
        if (!bench_support::giveAnalysedBody(note, track, i, 220.0f + static_cast<float>(i % 200), 0.0f, true, 0)) {
            std::abort();
        }
        note.body->layerTypeSlots[0].type = 0;
        NoteBody* body = note.body;
        // Levels cycle through 0 to 11, so the selection holds mixed values. The last note gets
        // 4999 % 12 = 7.
        const float level[3] = {static_cast<float>(i % 12), kUnsetParameterValue, kUnsetParameterValue};
        const float reverb[3] = {0.1f, 3.0f, kUnsetParameterValue};
        const float lowPass[3] = {60.0f, kUnsetParameterValue, kUnsetParameterValue};
        const float combo[3] = {100.0f, kUnsetParameterValue, kUnsetParameterValue};
        // Level comes first because the slider benchmark reads it back as effects[0].
        const std::pair<EffectKey, const float*> effects[] = {{EffectKey{kEffectTypeLevel, 0, 0}, level},
                                                              {EffectKey{kEffectTypeReverb, 0, 0}, reverb},
                                                              {EffectKey{kEffectTypeLowPass, 0, 0}, lowPass},
                                                              {EffectKey{kEffectTypeCombo, 0, 3}, combo}};
        for (const auto& [key, values] : effects) {
            if (createEffectInstance(key, &body->effects, nullptr, &body->effectCount, &body->effectCapacity, values,
                                     -1.0f, -1.0f, -1.0f, true) < 0) {
                std::abort();
            }
        }
    }
    gTracks[track].timeSigNumerator = 4;
    gTracks[track].timeSigDenominator = 4;
    return track;
}

void makeCatalogue(int32_t paletteId) {
    resetCatalogue();
    if (!registerBuiltinEffects() || !createDefaultPresets()) {
        std::abort();
    }
    const EffectKey end{kCatalogueAnchorEnd, 0, 0};
    for (int32_t s = 0; s < kSounds; ++s) {
        // The sounds share a name, so the ids 1000 to 1299 are what keeps their keys distinct.
        CatalogueEntry* sound =
            addCatalogueEntry(u"Sound", 0, 0, EffectKey{kEffectTypeSound, 0, 1000 + s}, 0, 1, 7, end, 0);
        if (sound == nullptr) {
            std::abort();
        }
        sound->paletteId = static_cast<uint32_t>(paletteId);
    }
}

void select(int32_t track, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        (void)selectNote(static_cast<uint32_t>(i), nullptr, nullptr, false, i == 0, false, false, true);
    }
    (void)track;
}

struct Setup {
    // As a member, it is constructed before the constructor's body runs and destroyed after the
    // destructor's body, so it outlasts all the resets.
    bench_support::BenchHome home;
    int32_t track = -1;
    explicit Setup(int32_t selected) {
        installEditingHooks();
        initNoteGroups();
        gMainClientRect = RenderRect{0, 0, 1600, 1000};
        gFrameLayout.menuBarBottom = 59;
        if (!buildSidePanels()) {
            std::abort();
        }
        track = makeDocument(kNotes);
        // Must follow makeDocument, which makes the Zel whose id the sounds carry.
        makeCatalogue(gZelList[gCurrentZelRow].id);
        select(track, selected);
    }
    ~Setup() {
        resetSidePanels();
        resetCatalogue();
        resetTrackStore();
        gCurrentTrack = -1;
    }
};

void rebuildCataloguePanels() {
    PanelLock lock;
    gRebuildCataloguePanels = true;
    int32_t count = 0;
    // The array belongs to the caller and is freed below; the panels it points to do not.
    SidePanel** panels = panelsInTypeRange(kPanelLevel, kPanelPresets, &count);
    for (int32_t i = 0; i < count; ++i) {
        uint64_t reveal = 0;
        (void)buildCataloguePanelRows(panels[i], &reveal);
    }
    std::free(panels);
    gRebuildCataloguePanels = false;
}

void BM_RebuildNineCataloguePanels(benchmark::State& state) {
    Setup setup(1024);
    rebuildCataloguePanels();
    for (auto _ : state) {
        rebuildCataloguePanels();
    }
    const CatalogueEntry* level = findCatalogueEntry(EffectKey{kEffectTypeLevel, 0, 0});
    if (level == nullptr || level->descriptors[0].colour == 0 || gCurrentSelection->noteCount != 1024) {
        state.SkipWithError("the selection's values did not reach the catalogue");
    }
}
BENCHMARK(BM_RebuildNineCataloguePanels)->Unit(benchmark::kMillisecond);

void BM_StepLevelSliderOverFiveThousandNotes(benchmark::State& state) {
    Setup setup(kNotes);
    rebuildCataloguePanels();
    PanelRow* row = nullptr;
    PanelControl* slider = nullptr;
    {
        PanelLock lock;
        row = findPanelItem(firstPanelOfType(kPanelLevel), catalogueRowKey(EffectKey{kEffectTypeLevel, 0, 0}),
                            kNoRowKey);
        // A missing row also gives a null slider, so the one test below covers both.
        slider = row != nullptr ? findRowControl(row, kIdCatalogueSlider) : nullptr;
    }
    if (slider == nullptr) {
        state.SkipWithError("no Level slider");
        return;
    }
    const NoteBody* last = gTracks[setup.track].noteLists[0].notes[kNotes - 1].body;
    const float before = last->effects[0].parameters[0].value;
    {
        TrackDataLock lock;
        (void)stepCatalogueSlider(row, slider, 0.01f, false, true, false);
    }
    // A step of 0.01 must raise the level by exactly 1, here from 7 to 8. Whole numbers this small
    // are exact in a float, so comparing with != works.
    if (last->effects[0].parameters[0].value != before + 1.0f) {
        state.SkipWithError("the step did not reach the last note");
    }
    // Starts downwards because the check has just stepped up. The alternating sign moves the last
    // note 8, 7, 8, so levels don't drift however many iterations run.
    float step = -0.01f;
    for (auto _ : state) {
        // Taken inside the loop, so locking counts towards the step's time.
        TrackDataLock lock;
        benchmark::DoNotOptimize(stepCatalogueSlider(row, slider, step, false, true, false));
        step = -step;
    }
}
BENCHMARK(BM_StepLevelSliderOverFiveThousandNotes)->Unit(benchmark::kMillisecond);

}  // namespace
