// The menus' share of a frame and of a right click: the per-frame state
// update of the bar, and building the note-view menu for a large selection.
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "document/document.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/menu.h"
#include "ui/popup_menu.h"
#include "zel_bench_support.h"

namespace {

void setUpProgram() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    static const std::string home = bench_support::makeBenchHome();
    (void)isMainThread();
    initFolders();
    createDataFolders(false);
    createProgramMutexes();
    initNoteGroups();
    installZelListHooks();
}

void zelWithNotes() {
    static const int32_t row = bench_support::makeCurrentZelWithNotes(20000);
    (void)row;
}

void layOutBar() {
    gFrameLayout.done = false;
    gFrameLayout.editorView = RenderRect{0, 40, 1500, 900};
    (void)layoutMenuBar();
    (void)buildMenuBar(false, -1, false);
}

// updateMenuItems(-1, false) as each frame of the main window runs it, with
// a Zel of 20,000 notes current.
void BM_UpdateMenuItemsPerFrame(benchmark::State& state) {
    setUpProgram();
    zelWithNotes();
    layOutBar();
    for (auto _ : state) {
        updateMenuItems(-1, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UpdateMenuItemsPerFrame);

// A right click in the note view: the variant, its states and the layout,
// with 5,000 of 20,000 notes selected.
void BM_BuildNoteContextMenu(benchmark::State& state) {
    setUpProgram();
    zelWithNotes();
    layOutBar();
    clearSelection(true, false, false);
    for (uint32_t note = 0; note < 20000; note += 4) {
        (void)selectNote(note, nullptr, nullptr, false, false, true, false, true);
    }
    gMainClientRect = RenderRect{0, 0, 1500, 900};
    gMenuMaxBottom = 860;
    for (auto _ : state) {
        gFrameHover.pointerX = 400;
        gFrameHover.pointerY = 300;
        buildNoteContextMenu();
        benchmark::DoNotOptimize(gPopupMenuItemCount);
        (void)closePopupMenu();
    }
    state.counters["selected"] = gCurrentSelection != nullptr ? gCurrentSelection->noteCount : 0;
}
BENCHMARK(BM_BuildNoteContextMenu)->Unit(benchmark::kMicrosecond);

}  // namespace
