// Panel drags: a slider's thumb, a list's scroll thumb, a row to another
// place, a whole panel to another column or edge, and a column's width or the
// split between two panels. One PanelDrag record describes the running drag;
// it keeps keys, never pointers into rows a rebuild may free. Main thread,
// under PanelLock, released around the owners' completions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/panels.h"
#include "utils/utils.h"

// Null while no drag runs. beginPanelDrag allocates the record from a press, and panelDragMove
// turns it into a real drag once the pointer has gone far enough, then steers a slider, a scroll,
// a drop target or a resize by its kind. panelDragEnd completes or cancels the result, and
// endPanelDrag frees the record with its control copy. Take PanelLock and test for null before
// reading it, since starting a new drag frees the old one.
PanelDrag* gPanelDrag = nullptr;

namespace {

constexpr int32_t kMoveThreshold = 4;        // pixels before a press becomes a drag
// How far above or below a list, in pixels, the pointer may be and still scroll it.
constexpr int32_t kAutoScrollReach = 25;
constexpr int32_t kAutoScrollStepCs = 10;
constexpr int32_t kInsideListPauseCs = 20;
// How long the pointer has to stay on a collapsed panel's title before the panel opens.
constexpr int32_t kOpenCollapsedMs = 200;
// Also the height of the bands at the top and bottom of a catalogue row that mean before and after
// it.
constexpr int32_t kEdgeOfTitle = 6;
constexpr int32_t kNarrowestColumn = 30;
constexpr int32_t kSplitMinimum = 92;        // list pixels a split leaves either panel
constexpr int32_t kPanelOverhead = 34;     // title and strip of each shown panel

// Id of the panel whose list the dragged row was last over, 0 for none; only this panel scrolls by
// itself.
int32_t gPanelDragHoverPanel = 0;
int32_t gPanelAutoScrollTime = 0;
// The collapsed panel whose title is being hovered; the time below tells since when. Another title
// restarts the wait.
int32_t gPanelDragTitlePanel = 0;
int32_t gPanelDragTitleSince = 0;

// Right and bottom edges are outside, so a point on the border of two touching rectangles belongs
// to just one of them.
bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool mouseDragRunning() { return gInteractionState == kDragPanelItem; }

// Clears the target, then lets the first match fill it: the auto-scroll zone, a title, a list, and
// last the notes view. In dropPosition 2 means before the row, 3 after it, 1 onto it and 0 no
// place among the rows.
void updateRowTarget(int32_t x, int32_t y) {
    PanelDrag& drag = *gPanelDrag;
    drag.target.panelId = 0;
    drag.target.rowKey = kNoRowKey;
    drag.target.subKey = kNoRowKey;
    drag.target.dropPosition = 0;
    const int32_t nowCs = panelNowCs();
    // Auto-scroll while the item is just above or below the list it was over.
    if (SidePanel* over = findPanel(gPanelDragHoverPanel)) {
        const RenderRect& list = over->listRect;
        // For a list from 100 to 300 the zone runs from 75 to 324: 75 to 93 scrolls up and 300 to
        // 324 scrolls down. From 94 to 99 nothing scrolls, which leaves the title's lower edge
        // free as a drop place before the first row.
        if (x >= list.left && x < list.right && y >= list.top - kAutoScrollReach && y < list.bottom + kAutoScrollReach) {
            const bool above = y < list.top - kEdgeOfTitle;
            const bool below = y >= list.bottom;
            if (above || below) {
                // Limits the speed to one step per interval. Between steps the function still
                // returns, so no drop target is set while the pointer is in the scroll zone.
                if (nowCs - gPanelAutoScrollTime >= kAutoScrollStepCs) {
                    gPanelAutoScrollTime = nowCs;
                    scrollPanelAxis(over, above ? -1 : 1, true, true, false);
                }
                return;
            }
            // Puts the last scroll time ahead of now so that leaving the list does not scroll at
            // once: at 1000 it becomes 1010, and the first step comes at 1020, after the full
            // pause of 20.
            gPanelAutoScrollTime = nowCs + kInsideListPauseCs - kAutoScrollStepCs;
        } else {
            gPanelDragHoverPanel = 0;
        }
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (panel.state == 0) {
            continue;
        }
        if (inside(panel.titleRect, x, y)) {
            // The title has two uses: its upper part opens a collapsed panel after the wait, and
            // its lowest 6 pixels aim before the panel's first row.
            if (y < panel.titleRect.bottom - kEdgeOfTitle) {
                if (panel.state == 1) {
                    if (gPanelDragTitlePanel != panel.id) {
                        gPanelDragTitlePanel = panel.id;
                        gPanelDragTitleSince = panelNowMs();
                    } else if (panelNowMs() - gPanelDragTitleSince >= kOpenCollapsedMs) {
                        panel.state = 2;
                        panel.stateTime = panelNowMs();
                        (void)updateSidePanels(0);
                    }
                }
            } else if (panel.rowCount > 0) {
                drag.target.panelId = static_cast<uint32_t>(panel.id);
                drag.target.rowKey = panel.rows[0].key;
                drag.target.dropPosition = panel.rows[0].kind == drag.rowKind ? 2 : 0;
            }
            return;
        }
        if (panel.state != 2 || !inside(panel.listRect, x, y)) {
            continue;
        }
        gPanelDragTitlePanel = 0;
        drag.target.panelId = static_cast<uint32_t>(panel.id);
        gPanelDragHoverPanel = panel.id;
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            PanelRow& row = panel.rows[r];
            if (!inside(row.rect, x, y)) {
                continue;
            }
            drag.target.rowKey = row.key;
            // The row's rectangle also spans its sub-rows, so its own height comes from its kind.
            // Only below that are the sub-rows searched; if none is hit, the row itself stays the
            // aim.
            const int32_t ownBottom = row.rect.top + rowHeightOfKind(row.kind);
            const PanelRow* aimed = &row;
            if (y >= ownBottom && (row.flags & kRowCollapsed) == 0) {
                for (uint32_t s = 0; s < row.subRowCount; ++s) {
                    if (inside(row.subRows[s].rect, x, y)) {
                        aimed = &row.subRows[s];
                        drag.target.subKey = aimed->key;
                        break;
                    }
                }
            }
            // A row of another kind still becomes the target by its key, but with dropPosition 0,
            // since the dragged row cannot be placed beside it.
            if (aimed->kind == drag.rowKind) {
                const int32_t top = aimed->rect.top;
                const int32_t bottom = top + rowHeightOfKind(aimed->kind);
                if (drag.rowKind == kRowCatalogueItem) {
                    // With a row from 100 to 124, y 100 to 105 means before, 118 to 123 after, and
                    // the middle onto the row. Other kinds have no middle and split into halves.
                    drag.target.dropPosition = y < top + kEdgeOfTitle ? 2 : y >= bottom - kEdgeOfTitle ? 3 : 1;
                } else {
                    drag.target.dropPosition = y < (top + bottom) / 2 ? 2 : 3;
                }
            }
            return;
        }
        // The pointer is in the list but below its rows: the aim is the end, after the last row if
        // that is of the dragged kind.
        if (panel.rowCount > 0) {
            const PanelRow& last = panel.rows[panel.rowCount - 1];
            drag.target.rowKey = last.key;
            drag.target.dropPosition = last.kind == drag.rowKind ? 3 : 0;
        }
        return;
    }
    RenderRect view{};
    if (editorViewRect(&view) && inside(view, x, y)) {
        // The hooks run with the input lock fully released, and retake restores the depth this
        // thread held before, so nested holders further up still own it.
        const int32_t depth = gInputDevicesMutex != nullptr ? gInputDevicesMutex->releaseAll() : 0;
        if (drag.rowKind == kRowCatalogueItem && gPanelContentHooks.dropSampleAt != nullptr) {
            gPanelContentHooks.dropSampleAt(x, y);
        } else if (drag.rowKind == kRowLayer && gPanelContentHooks.layerDragOverNotes != nullptr) {
            gPanelContentHooks.layerDragOverNotes(x, y);
        }
        if (gInputDevicesMutex != nullptr) {
            gInputDevicesMutex->retake(depth);
        }
    }
}

// Removes a panel from its column; an emptied column goes and the later ones close up.
void leaveColumn(SidePanel& moved, PanelStripTarget* target) {
    const int32_t edge = moved.edge;
    const int32_t column = moved.column;
    int32_t remaining = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (&panel == &moved || panel.edge != edge || panel.column != column) {
            continue;
        }
        ++remaining;
        if (panel.place > moved.place) {
            --panel.place;
        }
    }
    // Moving the panel at place 0 behind the one at place 2 makes the target 1, as the others have
    // moved up. The codes 254 and 255 are not places and are left alone.
    if (target->edge == edge && target->column == column && target->place != 254 && target->place != 255 &&
        target->place > moved.place) {
        --target->place;
    }
    PanelDockColumn& dock = gPanelDockColumns[edge][column];
    dock.panelCount = static_cast<uint8_t>(std::max(0, dock.panelCount - 1));
    if (remaining > 0) {
        return;
    }
    for (int32_t c = column; c < kPanelColumnsPerEdge - 1; ++c) {
        gPanelDockColumns[edge][c] = gPanelDockColumns[edge][c + 1];
    }
    gPanelDockColumns[edge][kPanelColumnsPerEdge - 1] = PanelDockColumn{};
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (&panel != &moved && panel.edge == edge && panel.column > column) {
            --panel.column;
        }
    }
    // Later columns have moved down by one, so the target does too. If column 2 itself went, the
    // target becomes a new column after 1, which completePanelMove puts back at index 2; for
    // column 0 the code 255 gives index 0.
    if (target->edge == edge && target->column != 255) {
        if (target->column > column) {
            --target->column;
        } else if (target->column == column && target->place != 254) {
            // The target column went: the panel makes a new one there.
            target->column = column == 0 ? 255 : static_cast<uint8_t>(column - 1);
            target->place = 254;
        }
    }
}

// The panels' area as the display thread last laid the window out: read
// under the display mutex, under which it lays it out; while it draws, this
// thread's last reading stands.
RenderRect laidOutPanelArea() {
    // Empty until a first try succeeds. With an empty area hitPanelStrip finds nothing and
    // resizeDragStep leaves the split alone.
    thread_local RenderRect area{};
    if (gDisplayMutex == nullptr || gDisplayMutex->tryLockFor(0)) {
        area = panelArea();
        if (gDisplayMutex != nullptr) {
            gDisplayMutex->unlock();
        }
    }
    return area;
}

}  // namespace

// Replaces any drag still running. On a failed allocation or control copy it returns false and no
// drag is left. endPanelDrag takes PanelLock again while it is held here, so the lock has to allow
// nesting on one thread.
bool beginPanelDrag(int32_t kind, int32_t x, int32_t y, float startValue, int32_t panelId, uint64_t rowKey,
                    uint64_t subKey, const PanelControl* control, PanelStripTarget strip) {
    PanelLock lock;
    endPanelDrag();
    // Zeroed memory lets endPanelDrag release pointers that were never set; the record has to be
    // released with std::free.
    auto* drag = static_cast<PanelDrag*>(std::calloc(1, sizeof(PanelDrag)));
    if (drag == nullptr) {
        return false;
    }
    drag->kind = kind;
    drag->strip = strip;
    drag->press = PanelDragPoint{x, y, startValue, rowKey, subKey, static_cast<uint32_t>(panelId), 0, 0, 0};
    if (SidePanel* panel = findPanel(panelId)) {
        if (PanelRow* row = findPanelItem(panel, rowKey, subKey)) {
            drag->press.rowLeft = row->rect.left;
            drag->press.rowTop = row->rect.top;
            drag->rowKind = row->kind;
        }
    }
    if (control != nullptr) {
        // The drag owns this copy until endPanelDrag, so it does not depend on the control it was
        // pressed on. gPanelDrag is set only after the copy has succeeded, so a half-built record
        // is not seen.
        drag->controlCopy = copyControl(control);
        if (drag->controlCopy == nullptr) {
            std::free(drag);
            return false;
        }
        if (control->ownerRow != nullptr) {
            drag->rowKind = control->ownerRow->kind;
        }
    }
    drag->target = drag->press;
    drag->target.dropPosition = kind == kPanelDragRow ? 1 : 0;
    drag->pressTime = panelNowMs();
    drag->lastX = x;
    drag->lastY = y;
    gPanelDrag = drag;
    if (isMainThread()) {
        beginPointerDrag(16);
    }
    return true;
}

void panelDragMove(int32_t x, int32_t y) {
    PanelLock lock;
    if (gPanelDrag == nullptr || !mouseDragRunning()) {
        return;
    }
    PanelDrag& drag = *gPanelDrag;
    if (!drag.moved) {
        // A press at 100, 100 is still a press at 103, 97 and becomes a drag at 104, 100. Once
        // set, moved stays set even if the pointer returns; without it panelDragEnd runs no
        // completion.
        if (std::abs(x - drag.press.x) < kMoveThreshold && std::abs(y - drag.press.y) < kMoveThreshold) {
            return;
        }
        drag.moved = 1;
    }
    switch (drag.kind) {
        case kPanelDragSlider:
            if (gPanelContentHooks.sliderDrag != nullptr) {
                gPanelContentHooks.sliderDrag(x, y);
            }
            break;
        case kPanelDragScrollThumb:
            if (SidePanel* panel = findPanel(static_cast<int32_t>(drag.press.panelId))) {
                // Passes the whole distance from the press point, not the step since the last
                // move.
                scrollPanelAxis(panel, drag.press.y - y, true, false, false);
            }
            break;
        case kPanelDragRow: updateRowTarget(x, y); break;
        case kPanelDragPanel: {
            PanelStripTarget target{};
            // Away from any strip the target gets column 254, which completePanelMove refuses, so
            // dropping there leaves the panel where it was.
            drag.strip = hitPanelStrip(x, y, &target, true) ? target : PanelStripTarget{0, 254, 254};
            break;
        }
        case kPanelDragStrip: resizeDragStep(x, y); break;
        default: break;
    }
    // Must follow the step above, as resizeDragStep measures the split from the previous point.
    drag.lastX = x;
    drag.lastY = y;
}

void endPanelDrag() {
    PanelLock lock;
    if (gPanelDrag == nullptr) {
        return;
    }
    // 0 stands for a press that never moved, so a real drag ending at time 0 is recorded as 1.
    gLastPanelDragEnd = gPanelDrag->moved ? std::max(panelNowMs(), 1) : 0;
    freeControlCopy(gPanelDrag->controlCopy);
    std::free(gPanelDrag->ownerBuffer);
    std::free(gPanelDrag);
    gPanelDrag = nullptr;
    gPanelDragHoverPanel = 0;
    gPanelDragTitlePanel = 0;
}

void panelDragEnd(bool cancelled) {
    PanelDrag copy{};
    bool running = false;
    {
        PanelLock lock;
        if (gPanelDrag == nullptr) {
            return;
        }
        // The copy lets the owners' hooks run without PanelLock. Its pointers lead to memory that
        // endPanelDrag frees, so after that call only its plain values may be read.
        copy = *gPanelDrag;
        running = true;
        if (cancelled && copy.kind == kPanelDragStrip && copy.moved) {
            // Steps back to the press point when a resize is cancelled; for a column the distance
            // is then 0 and the width comes from the value at the press.
            resizeDragStep(copy.press.x, copy.press.y);
        }
        if (!cancelled && copy.moved && copy.kind == kPanelDragPanel) {
            (void)completePanelMove();
        }
    }
    // A slider's owner hears of the end even when cancelled, while a row is dropped only on a
    // completed drag. gPanelDrag still exists during these calls, so the hooks can read its
    // target.
    if (running && copy.moved) {
        if (copy.kind == kPanelDragSlider && gPanelContentHooks.sliderEnd != nullptr) {
            gPanelContentHooks.sliderEnd(cancelled);
        } else if (!cancelled && copy.kind == kPanelDragRow) {
            if (copy.rowKind == kRowZel) {
                zelPanelDropped(copy);
            } else if (gPanelContentHooks.dropRow != nullptr) {
                gPanelContentHooks.dropRow(copy.rowKind);
            }
        }
    }
    endPanelDrag();
    if (copy.kind == kPanelDragPanel || copy.kind == kPanelDragStrip) {
        layoutSidePanelsNow();
    }
}

// Place 254 asks for a new column after target.column, 255 for the top of that column, and another
// number for the spot after the panel at that place. Column 255 stands for the window's border.
// Returns false when nothing is to be moved.
bool completePanelMove() {
    PanelLock lock;
    if (gPanelDrag == nullptr) {
        return false;
    }
    PanelStripTarget target = gPanelDrag->strip;
    SidePanel* moved = findPanel(static_cast<int32_t>(gPanelDrag->press.panelId));
    if (moved == nullptr || target.edge < kEdgeLeftSide || target.edge > kEdgeRightSide || target.column == 254 ||
        (target.column != 255 && target.column >= kPanelColumnsPerEdge - 1)) {
        return false;
    }
    // Drops that change nothing: for a panel at place 2, the spot after place 1 and the spot after
    // itself; for one at place 0, the top of its column.
    if (target.edge == moved->edge && target.column == moved->column && target.place != 254 &&
        ((target.place == 255 && moved->place == 0) || (target.place != 255 && target.place + 1 == moved->place) ||
         target.place == moved->place)) {
        return false;
    }
    // A new column needs room for it: nothing is written past the eighth.
    if (target.place == 254) {
        int32_t used = 0;
        for (const PanelDockColumn& dock : gPanelDockColumns[target.edge]) {
            used += dock.baseWidth > 0 ? 1 : 0;
        }
        // A panel alone in its column on the same edge gives that column up, so the move fits even
        // when all columns are used.
        const bool freesOne = moved->edge == target.edge && gPanelDockColumns[moved->edge][moved->column].panelCount <= 1;
        if (used >= kPanelColumnsPerEdge && !freesOne) {
            return false;
        }
    }
    // Read before leaveColumn, which may close the old column and move another into its slot.
    const int32_t oldWidth = gPanelDockColumns[moved->edge][moved->column].baseWidth;
    const int32_t widest = maxColumnWidth(target.edge, -1);   // before any column moves
    leaveColumn(*moved, &target);
    if (target.place == 254) {
        // Computed after leaveColumn has adjusted the target: column 255 gives index 0, and column
        // 1 gives index 2.
        const int32_t index = target.column == 255 ? 0 : target.column + 1;
        if (index >= kPanelColumnsPerEdge) {
            return false;
        }
        // Goes from the end downwards so that each column is copied before it is overwritten.
        for (int32_t c = kPanelColumnsPerEdge - 1; c > index; --c) {
            gPanelDockColumns[target.edge][c] = gPanelDockColumns[target.edge][c - 1];
        }
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel& panel = gSidePanels[p];
            if (&panel != moved && panel.edge == target.edge && panel.column >= index) {
                ++panel.column;
            }
        }
        PanelDockColumn fresh{};
        // The new column keeps the old width within limits: 400 with 250 allowed becomes 250. The
        // lower limit is applied last, so with only 20 allowed it is still 30.
        fresh.baseWidth = std::max(kNarrowestColumn, std::min(oldWidth, widest));
        fresh.panelCount = 1;
        gPanelDockColumns[target.edge][index] = fresh;
        if (moved->state == 1) {
            moved->state = 2;
        }
        moved->edge = target.edge;
        moved->column = static_cast<uint8_t>(index);
        moved->place = 0;
    } else {
        // Panels from this place on move down by one to make room: after place 1 the panel gets 2,
        // and at the top it gets 0.
        const int32_t from = target.place == 255 ? 0 : target.place + 1;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel& panel = gSidePanels[p];
            if (&panel != moved && panel.edge == target.edge && panel.column == target.column && panel.place >= from) {
                ++panel.place;
            }
        }
        ++gPanelDockColumns[target.edge][target.column].panelCount;
        moved->edge = target.edge;
        moved->column = target.column;
        moved->place = static_cast<uint8_t>(from);
    }
    sortSidePanels();
    return true;
}

// Takes no lock itself: panelDragMove and panelDragEnd call it while holding PanelLock.
void resizeDragStep(int32_t x, int32_t y) {
    if (gPanelDrag == nullptr) {
        return;
    }
    PanelDrag& drag = *gPanelDrag;
    const PanelStripTarget& strip = drag.strip;
    if (strip.edge < kEdgeLeftSide || strip.edge > kEdgeRightSide || strip.column >= kPanelColumnsPerEdge) {
        return;
    }
    if (strip.place == 255) {
        // The second test lets a cancel through when the pointer is already back at the press
        // column. A right-hand column grows as the pointer goes left, hence the reversed sign
        // below.
        if (x != drag.lastX || x == drag.press.x) {
            const int32_t delta = strip.edge == kEdgeLeftSide ? x - drag.press.x : drag.press.x - x;
            // Works in scaled pixels and stores the unscaled width. From 200 at scale 1.5, moving
            // 30 pixels outwards gives 330.5 with the rounding half, stored as 220.
            double width = delta + drag.press.value * gPanelWidthScale + 0.5;
            width = std::min<double>(width, maxColumnWidth(strip.edge, strip.column));
            width = std::max<double>(width, kNarrowestColumn);
            const float scale = gPanelWidthScale > 0.0f ? gPanelWidthScale : 1.0f;
            gPanelDockColumns[strip.edge][strip.column].baseWidth = static_cast<int32_t>(width / scale);
        }
    } else if (y != drag.lastY) {
        // The split lies between the open panel at the strip's place and the nearest open one
        // below it; collapsed or closed panels in between are passed over.
        SidePanel* upper = nullptr;
        SidePanel* lower = nullptr;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel& panel = gSidePanels[p];
            if (panel.edge != strip.edge || panel.column != strip.column || panel.state != 2) {
                continue;
            }
            if (panel.place == strip.place) {
                upper = &panel;
            } else if (panel.place > strip.place && (lower == nullptr || panel.place < lower->place)) {
                lower = &panel;
            }
        }
        int32_t shownCount = 0;
        const float total = columnOpenLength(strip.edge, strip.column, &shownCount);
        const RenderRect area = laidOutPanelArea();
        // The list length the layout shares out (titles and strips, 34 px a
        // panel, taken off), so that 92 size units of it are 92 pixels.
        const float h = static_cast<float>(area.bottom - area.top - kPanelOverhead * shownCount);
        if (upper != nullptr && lower != nullptr && h > 0.0f && total > 0.0f) {
            // Turns pixels into the panels' size units. With 600 pixels for a total of 2, moving
            // 30 down gives 0.1, so sizes 1 and 1 become 1.1 and 0.9; the minimum of 92 pixels is
            // about 0.31.
            float d = static_cast<float>(y - drag.lastY) / h * total;
            const float minimum = kSplitMinimum / h * total;
            if (d > 0.0f) {
                // The shrinking panel stops at the minimum, and one already at or below it gives
                // nothing more.
                d = lower->size <= minimum ? 0.0f : std::min(d, lower->size - minimum);
            } else {
                d = upper->size <= minimum ? 0.0f : std::max(d, minimum - upper->size);
            }
            // What one panel gains the other loses, so the column's total and the other panels'
            // shares stay the same.
            upper->size += d;
            lower->size -= d;
        }
    }
    drag.lastX = x;
    drag.lastY = y;
    (void)updateSidePanels(0);
}

// With scoring the nearest strip wins even if the pointer is not on it, as a moved panel needs;
// without it the point must lie on a strip. Place 255 differs between the two: the top of a column
// when scoring, the column's width strip otherwise.
bool hitPanelStrip(int32_t x, int32_t y, PanelStripTarget* out, bool scoring) {
    const RenderRect area = laidOutPanelArea();
    if (y < area.top || y >= area.bottom) {
        return false;
    }
    int64_t best = INT64_MAX;
    bool found = false;
    const auto offer = [&](int64_t score, PanelStripTarget target) {
        // Only a strictly better score replaces the best, so on a tie the earlier offer stays, the
        // left edge before the right.
        if (score < best) {
            best = score;
            *out = target;
            found = true;
        }
    };
    // Distance to a half-open range: for 10 to 20, 7 gives 3, 15 gives 0 and 20 gives 1.
    const auto outside = [](int32_t v, int32_t low, int32_t high) { return v < low ? low - v : v >= high ? v - high + 1 : 0; };
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        const RenderRect border = edge == kEdgeLeftSide ? RenderRect{area.left, area.top, area.left + 9, area.bottom}
                                                        : RenderRect{area.right - 9, area.top, area.right, area.bottom};
        if (scoring) {
            offer(std::abs(x - (border.left + border.right) / 2), PanelStripTarget{edge, 255, 254});
        } else if (inside(border, x, y)) {
            out->edge = edge;
            out->column = 255;
            out->place = 254;
            return true;
        }
        for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
            PanelDockColumn& dock = gPanelDockColumns[edge][c];
            if (dock.stripCount == 0) {
                continue;
            }
            const RenderRect& r = dock.resizeStrip;
            if (scoring) {
                offer(std::abs(x - (r.left + r.right) / 2) + outside(y, r.top, r.bottom),
                      PanelStripTarget{edge, static_cast<uint8_t>(c), 254});
                const RenderRect top{dock.rect.left, area.top, dock.rect.right, area.top + 9};
                // The top and the strips between panels compete only while the pointer is within
                // their width, and then by vertical distance alone.
                if (x >= top.left && x < top.right) {
                    offer(std::abs(y - (top.top + top.bottom) / 2), PanelStripTarget{edge, static_cast<uint8_t>(c), 255});
                }
                for (int32_t s = 0; s < dock.stripCount; ++s) {
                    const RenderRect& sr = dock.strips[s].rect;
                    if (x >= sr.left && x < sr.right) {
                        offer(std::abs(y - (sr.top + sr.bottom) / 2),
                              PanelStripTarget{edge, static_cast<uint8_t>(c), static_cast<uint8_t>(s)});
                    }
                }
                continue;
            }
            if (inside(r, x, y)) {
                dock.resizeState |= 1;
                *out = PanelStripTarget{edge, static_cast<uint8_t>(c), 255};
                return true;
            }
            // Strips between panels (not below the last).
            for (int32_t s = 0; s + 1 < dock.stripCount; ++s) {
                if (inside(dock.strips[s].rect, x, y)) {
                    dock.strips[s].state |= 1;
                    *out = PanelStripTarget{edge, static_cast<uint8_t>(c), static_cast<uint8_t>(s)};
                    return true;
                }
            }
        }
    }
    // Without scoring a hit has already returned, so getting here means none and out is unchanged.
    return scoring && found;
}

bool pressPanelStrip(int32_t x, int32_t y) {
    PanelStripTarget strip{};
    // The strip starts zeroed, so after a miss its column is 0 and the result is false; only a hit
    // on the border leaves 255 there.
    if (!hitPanelStrip(x, y, &strip, false) || strip.column == 255) {
        return strip.column == 255;   // the border strip takes the press and starts nothing
    }
    const PanelDockColumn& dock = gPanelDockColumns[strip.edge][strip.column];
    float start = static_cast<float>(dock.baseWidth);
    if (strip.place != 255) {
        // The hit gave the strip's index among the shown panels, but the drag needs the panel's
        // place, which closed ones take up too. With place 0 closed and 1 and 2 shown, strip 0
        // becomes place 1. This relies on gSidePanels being in place order.
        int32_t index = 0;
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            const SidePanel& panel = gSidePanels[p];
            if (panel.edge == strip.edge && panel.column == strip.column && (panel.state == 1 || panel.state == 2)) {
                if (index++ == strip.place) {
                    start = panel.size;
                    strip.place = panel.place;
                    break;
                }
            }
        }
    }
    return beginPanelDrag(kPanelDragStrip, x, y, start, 0, kNoRowKey, kNoRowKey, nullptr, strip);
}

// The first rule that applies decides: the Sound and Loops panels take no copy, another panel
// does, a drop on the item itself does not, and a drop onto a row does. Between rows of the same
// panel Ctrl decides.
bool isCatalogueDropCopy() {
    PanelLock lock;
    if (gPanelDrag == nullptr || gPanelDrag->kind != kPanelDragRow || gPanelDrag->rowKind != kRowCatalogueItem) {
        return false;
    }
    const PanelDragPoint& t = gPanelDrag->target;
    const SidePanel* target = findPanel(static_cast<int32_t>(t.panelId));
    if (target == nullptr || target->type == kPanelSound || target->type == kPanelLoops) {
        return false;
    }
    if (t.panelId != gPanelDrag->press.panelId) {
        return true;
    }
    // A target without a sub-row also counts as the item itself when it names the row the dragged
    // sub-row belongs to.
    if (t.rowKey == gPanelDrag->press.rowKey && (t.subKey == gPanelDrag->press.subKey || t.subKey == kNoRowKey)) {
        return false;
    }
    if (t.dropPosition == 1) {
        return true;
    }
    return uiHost().isKeyDown(0x11)   /* Ctrl */;
}

// True only for sliders on catalogue rows; a slider on another kind of row gives false.
bool panelDragIsSlider() {
    PanelLock lock;
    return gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragSlider && gPanelDrag->rowKind == kRowCatalogueItem;
}
