// The Layers panel and interactive help: the help lookup and drawn text of a
// frame with 1,000 entries (goal under 50 us), reading that file (under
// 5 ms), rebuilding the Layers panel of 512 layers (under 2 ms), one level
// slider drag step with 512 layers (under 3 ms), and duplicating a layer of
// 20,000 notes (under 1 s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/layer_commands.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "ui/interactive_help.h"
#include "ui/layers_panel.h"
#include "ui/panels.h"
#include "zel_bench_support.h"

namespace {

std::string helpFile(int32_t entries) {
    std::string file = "Help of the benchmark.\r\n";
    for (int32_t i = 0; i < entries; ++i) {
        file += "/KEY_NUMBER_" + std::to_string(i) + "/\r\n#The text of entry " + std::to_string(i) +
                ". It explains a control in two sentences. The second one is longer than the first one.#\r\n";
    }
    return file;
}

void parse(const std::string& file) {
    const char16_t* message = nullptr;
    if (!parseInteractiveHelp(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &message)) {
        std::abort();
    }
}

void BM_HelpTextPerFrame(benchmark::State& state) {
    parse(helpFile(1000));
    // The pointer over the background of an open Zel: every rule is tried
    // and the key is the last of the table's keys to be compared.
    const std::u16string key = u"KEY_NUMBER_999";
    for (auto _ : state) {
        const char16_t* text = findHelpText(key.c_str());
        std::u16string shown = prepareHelpText(text);
        benchmark::DoNotOptimize(shown.data());
        benchmark::DoNotOptimize(helpTextUnderPointer());
    }
    freeInteractiveHelp();
}
BENCHMARK(BM_HelpTextPerFrame);

void BM_LoadHelpFile(benchmark::State& state) {
    const std::string file = helpFile(1000);
    for (auto _ : state) {
        parse(file);
    }
    freeInteractiveHelp();
}
BENCHMARK(BM_LoadHelpFile)->Unit(benchmark::kMillisecond);

// A current Zel of 512 layers (user types 200 and up named "Layer n").
void make512Layers() {
    (void)bench_support::makeCurrentZel();
    for (int32_t i = 0; i < kMaxLayersPerTrack; ++i) {
        const auto type = static_cast<uint16_t>(200 + i);
        formatWide(gLayerTypes[type].name, kNameLength, u"Layer %d", i);
        gLayerTypes[type].colour = 0x336699;
        if (!addLayerOfType(type, false, gCurrentTrack, -1, true)) {
            std::abort();
        }
    }
}

void BM_RebuildLayersPanel512(benchmark::State& state) {
    static bool made = false;
    if (!made) {
        make512Layers();
        made = true;
    }
    SidePanel panel{};
    panel.type = kPanelLayers;
    panel.id = 1;
    panel.state = 2;
    for (auto _ : state) {
        gRebuildLayersPanel = true;
        uint64_t key = kNoRowKey;
        if (!buildInstrumentsRows(&panel, &key)) {
            std::abort();
        }
    }
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        freePanelRowTree(&panel.rows[r]);
    }
    std::free(panel.rows);
}
BENCHMARK(BM_RebuildLayersPanel512)->Unit(benchmark::kMillisecond);

// One step of a level slider drag: the level set through the mixer and the
// panel's 512 rows rebuilt to show it.
void BM_LevelSliderDragStep512(benchmark::State& state) {
    static bool made = false;
    if (!made) {
        make512Layers();
        made = true;
    }
    SidePanel panel{};
    panel.type = kPanelLayers;
    panel.id = 1;
    panel.state = 2;
    gRebuildLayersPanel = true;
    uint64_t key = kNoRowKey;
    (void)buildInstrumentsRows(&panel, &key);
    PanelRow& row = panel.rows[1];
    row.controls[1].rect = RenderRect{40, 100, 200, 123};
    if (!beginPanelDrag(kPanelDragSlider, 100, 110, 0.0f, panel.id, row.key, kNoRowKey, &row.controls[1],
                        PanelStripTarget{})) {
        std::abort();
    }
    int32_t x = 41;
    for (auto _ : state) {
        x = x >= 199 ? 41 : x + 1;
        dragLayerSlider(x);
        gRebuildLayersPanel = true;
        (void)buildInstrumentsRows(&panel, &key);
    }
    endPanelDrag();
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        freePanelRowTree(&panel.rows[r]);
    }
    std::free(panel.rows);
}
BENCHMARK(BM_LevelSliderDragStep512)->Unit(benchmark::kMillisecond);

void BM_DuplicateLayerOf20000Notes(benchmark::State& state) {
    (void)bench_support::makeCurrentZelWithNotes(20000);
    initNoteGroups();
    wideCopy(gLayerTypes[3].name, kNameLength, u"Piano");
    (void)addLayerOfType(3, false, gCurrentTrack, -1, true);
    NoteList& list = gTracks[gCurrentTrack].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        list.notes[i].body->layerTypeSlots[0].type = 3;
    }
    HeadlessUiHost& host = headlessUiHost();
    int32_t n = 0;
    for (auto _ : state) {
        host.queueDialog({{DialogAction::SetText, kTextEntryText, u"Copy " + std::u16string(1, u'A' + (n++ % 26)) +
                                                                      std::u16string(1, u'a' + (n / 26 % 26)), -1},
                          {DialogAction::Click, kTextEntryOk, u"", -1}});
        duplicateLayer(3);
        state.PauseTiming();
        // Back to one layer of 20,000 notes.
        TrackRecord& t = gTracks[gCurrentTrack];
        const uint16_t copy = t.layers[0].id;
        uint32_t kept = 0;
        std::vector<uint32_t> gone;
        for (uint32_t i = 0; i < list.count; ++i) {
            if (list.notes[i].body->layerTypeSlots[0].type == copy) {
                gone.push_back(i);
            }
        }
        (void)deleteNotes(gCurrentTrack, gone.data(), static_cast<uint32_t>(gone.size()), -1);
        (void)removeLayerOfType(copy, false, gCurrentTrack);
        kept = list.count;
        benchmark::DoNotOptimize(kept);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateLayerOf20000Notes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
