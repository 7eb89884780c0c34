// The loop-building strip: a band under the pitch axis that shows the bars of
// a chosen Zel as boxes and takes notes dragged onto a bar or into a gap,
// copying them there once or many times. It exists only while
// gLoopStripShown is set, and nothing sets it: the strip is normally hidden,
// with no area, no drops and no drawing.
// Owns the strip's globals below. Main thread; the painter reads them.
// Uses: document (tracks, bars, undo), the view state.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/render.h"

extern bool gLoopStripShown;
extern RenderRect gLoopStripRect;
// The help text reads these on the display thread.
extern std::atomic<int32_t> gLoopStripZelRow;   // -1 none
extern int32_t gLoopCutIndex;      // -1 the Zel itself
extern std::atomic<int32_t> gLoopDropBar;   // -1 none
extern std::atomic<int32_t> gLoopDropGap;   // -1 none
extern std::atomic<bool> gLoopDragOver;
extern int32_t gLoopDragEnterX;
extern int32_t gLoopCopies;
extern int32_t gLoopBarsPerCopy;

// The note edits the drop needs; nullptr refuses the drop.
struct LoopStripHooks {
    // The selected notes into the strip's clipboard; false when there is nothing.
    bool (*copySelection)() = nullptr;
    void (*deleteSelectedNotes)() = nullptr;
    // The clipboard pasted into a track at a time, its times stretched.
    bool (*pasteClipboard)(int32_t track, float time, float stretch) = nullptr;
};
extern LoopStripHooks gLoopStripHooks;

bool layoutLoopStrip();
// The copies for a drag dx pixels right of where it entered the strip,
// limited to 256 / bars per copy (at least one bar a copy).
int32_t loopStripCopiesFor(int32_t dx, int32_t barsPerCopy);
void loopStripHitTest(int32_t x, int32_t y, int32_t* bar, int32_t* gap);
// At the start of a note drag: what the drag carries (selection start, span,
// bars, time signature).
void beginLoopDrag(float selectionStart, float firstTime, float lastTime, int32_t bars, int32_t numerator,
                   int32_t denominator);
bool loopDragOver(int32_t x, int32_t y);
// h bars of length u inserted into a track at gap g (notes from there on
// move right); false, nothing changed, past 3,072 bars.
bool insertLoopBars(int32_t track, int32_t gap, int32_t h, float u);
bool dropOnLoopStrip();
int32_t loopStripTrack();
uint8_t loopStripAlpha();
void drawLoopStripContent(uint32_t* count, int32_t pass);
// The strip's texts: bar numbers, the chosen Zel's name, the copy count of a
// drag, and the hint when nothing is chosen. Display thread, text phase.
void drawLoopStripTexts();
// At the start of a note move: what the selection carries into a drag.
void beginLoopDragFromSelection();
// A press on the hovered strip (always taken): a double click makes the
// chosen Zel or cut current and centres the bar under the pointer; a single
// click stops its playback and starts a strip drag.
bool clickLoopStrip(int32_t x, int32_t y, bool doubleClick);
// The strip drag's step at pointer x: the chosen Zel scrolls with it.
void dragLoopStrip(int32_t x);
// The strip holds a drag of more than one copy.
bool loopStripHasItems();

void installLoopStripHooks();
// Tests: the strip's state to its start.
void resetLoopStrip();
