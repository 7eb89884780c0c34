// Panel update, layout and animation: rebuild requests from any thread, the
// rebuild on the main thread, the columns along the left and right edges,
// rows and controls inside a panel, the 150 ms open and close animation,
// scrolling, and the editor's note area left over by the panels.
// Requests only set atomic flags; everything else runs on the main thread
// under PanelLock.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "document/zel_list.h"
#include "render/frame.h"
#include "ui/panels.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

constexpr int32_t kStripWidth = 9;          // strips between and beside panels and columns
constexpr int32_t kTitleHeight = 25;
constexpr int32_t kScrollBarWidth = 12;
constexpr int32_t kScrollBarMinimumList = 42;   // narrower lists have no scroll bar
constexpr int32_t kAnimationMs = 150;
// Shorter than the kAnimationMs for which anyAnimation watches a scroll, so layout passes go on
// past the end of the glide and the rows reach their final place.
constexpr int32_t kScrollAnimationMs = 100;
constexpr int32_t kLastPanelGap = 43;       // title, strip and the 9 px above the bottom
constexpr int32_t kPanelOverhead = 34;      // title and strip of each shown panel
constexpr int32_t kEditorInset = 4;
constexpr int32_t kThumbMinimum = 24;
constexpr int32_t kRecentClickMs = 100;

// Raised by updateSidePanels(2) while something animates. The first pass after the animation finds
// it still raised and lays out once more; otherwise the panels would keep the rects of the last
// animated pass, say at 97 % of their size.
bool gPanelLayoutSettle = false;

// The window's layout again (the note area follows the panels), under the
// display mutex, under which the display thread lays it out too; never called
// with PanelLock held.
void refreshWindowLayout() {
    // When the mutex cannot be had, the window keeps its present layout.
    if (lockDisplayMutex(1000) != 0) {
        return;
    }
    const RenderRect client = gFrameLayout.client;
    if (gFrameLayout.done && client.right > client.left) {
        (void)layoutWindowFrameForSize(client.right - client.left, client.bottom - client.top);
    }
    unlockDisplayMutex();
}

// Clamped at 0, so a stamp later than the clock reading gives no negative age. A stamp of 0 means
// that nothing happened yet, which callers test for themselves.
int32_t elapsedSince(int32_t stamp) { return std::max(0, panelNowMs() - stamp); }

bool animating(const SidePanel& panel) {
    return panel.stateTime != 0 && elapsedSince(panel.stateTime) < kAnimationMs;
}

// The panel's weight in its column: its size, scaled while it opens or closes.
float weightOf(const SidePanel& panel) {
    // A panel of size 100 weighs 40 when it began to open 60 ms ago and 60 when it began to close
    // 60 ms ago.
    if (animating(panel)) {
        const float t = static_cast<float>(elapsedSince(panel.stateTime)) / kAnimationMs;
        return panel.size * (panel.state == 2 ? t : 1.0f - t);
    }
    return panel.state == 2 ? panel.size : 0.0f;
}

// State 2 shows title and list, state 1 the title alone once its closing animation is over. In any
// other state the panel gets no place in its column.
bool shown(const SidePanel& panel) { return panel.state == 1 || panel.state == 2; }

RenderRect makeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) { return RenderRect{left, top, right, bottom}; }

// The rows' total height from the first row's top to the last one's bottom.
int32_t contentLength(const SidePanel& panel) {
    if (panel.rowCount == 0) {
        return 0;
    }
    // The last row's bottom already includes its open sub rows, because layoutRowTree stretches
    // it. The rects come from the latest layout, so the rows must have been laid out before.
    return panel.rows[panel.rowCount - 1].rect.bottom - panel.rows[0].rect.top;
}

// Places a row and its open sub rows at *y, counted from the list's top, and moves *y past them.
// Afterwards the row's rect spans its sub rows too, so the height of the row alone has to come
// from rowHeightOfKind.
void layoutRowTree(PanelRow* row, const RenderRect& list, int32_t* y, bool titleRow) {
    const int32_t height = rowHeightOfKind(row->kind);
    row->rect = makeRect(list.left, list.top + *y, list.right, list.top + *y + height);
    *y += height;
    // Done before the sub rows stretch the rect, so that the controls keep to the row's own
    // height.
    layoutRowControls(row, titleRow);
    // The sub rows of a collapsed row keep the rects of an earlier layout, which is why
    // scrollPanelToRow goes to the parent instead.
    if ((row->flags & kRowCollapsed) != 0) {
        return;
    }
    for (uint32_t s = 0; s < row->subRowCount; ++s) {
        PanelRow& sub = row->subRows[s];
        sub.parent = row;
        sub.ownerPanelId = row->ownerPanelId;
        const int32_t subHeight = rowHeightOfKind(sub.kind);
        sub.rect = makeRect(list.left, list.top + *y, list.right, list.top + *y + subHeight);
        *y += subHeight;
        layoutRowControls(&sub, false);
        row->rect.bottom = sub.rect.bottom;
    }
}

// Lays out one column and the title, list and strip of each panel shown in it, from top to bottom.
// *x is the column's outer edge on entry and its inner edge on return, where the next column
// starts. An empty column leaves *x alone and so takes no room.
void layoutColumn(int32_t edge, int32_t c, int32_t* x, const RenderRect& area) {
    PanelDockColumn& dock = gPanelDockColumns[edge][c];
    int32_t shownCount = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        shownCount += panel.edge == edge && panel.column == c && shown(panel) ? 1 : 0;
    }
    dock.stripCount = static_cast<uint8_t>(std::min(shownCount, kPanelStripsPerColumn));
    if (shownCount == 0 || dock.baseWidth <= 0) {
        dock.rect = RenderRect{};
        dock.resizeStrip = RenderRect{};
        return;
    }
    const int32_t width = static_cast<int32_t>(std::lround(dock.baseWidth * gPanelWidthScale));
    int32_t left = 0;
    int32_t right = 0;
    if (edge == kEdgeLeftSide) {
        left = *x;
        right = *x + width;
        *x = right;
        dock.resizeStrip = makeRect(right - kStripWidth, area.top, right, area.bottom);
    } else {
        right = *x;
        left = *x - width;
        *x = left;
        dock.resizeStrip = makeRect(left, area.top, left + kStripWidth, area.bottom);
    }
    dock.rect = makeRect(left, area.top, right, area.bottom);
    const int32_t panelLeft = edge == kEdgeLeftSide ? left : left + kStripWidth;
    const int32_t panelRight = edge == kEdgeLeftSide ? right - kStripWidth : right;
    const int32_t length = area.bottom - area.top;
    float total = 0.0f;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        if (panel.edge == edge && panel.column == c && shown(panel)) {
            total += weightOf(panel);
        }
    }
    // The same total as columnOpenLength returns. It stays 0 when all panels of the column are
    // closed, and the division below is then not reached.
    if (total != 0.0f) {
        total += kStripWidth;
    }
    int32_t y = area.top + kStripWidth;
    int32_t index = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (panel.edge != edge || panel.column != c || !shown(panel)) {
            continue;
        }
        const bool last = index == shownCount - 1;
        int32_t list = 0;
        // Tested before the last-panel case, so a closed panel at the bottom of the column gets no
        // list either.
        if (panel.state == 1 && !animating(panel)) {
            list = 0;
        } else if (last) {
            // The last panel fills the column down to the bottom strip and so absorbs the rounding
            // of the lists above it.
            list = area.top + length - kStripWidth - (y + kTitleHeight);
        } else if (total > 0.0f) {
            // With length 600 and two open panels of size 100, total is 209 and the first list
            // gets (600 - 68) * 100 / 209, rounded to 255. The last one then gets 600 - 9 - (298 +
            // 25) = 268.
            list = static_cast<int32_t>(
                std::lround(static_cast<float>(length - kPanelOverhead * shownCount) * weightOf(panel) / total));
        }
        list = std::max(list, 0);
        panel.titleRect = makeRect(panelLeft, y, panelRight, y + kTitleHeight);
        const int32_t listRight = panelRight - (panelRight - panelLeft >= kScrollBarMinimumList ? kScrollBarWidth : 0);
        panel.listRect = makeRect(panelLeft, y + kTitleHeight, listRight, y + kTitleHeight + list);
        y = panel.listRect.bottom + kStripWidth;
        // Panels beyond kPanelStripsPerColumn are still placed, but the array has no strip for
        // them.
        if (index < kPanelStripsPerColumn) {
            dock.strips[index].rect = makeRect(panelLeft, panel.listRect.bottom, panelRight, y);
        }
        ++index;
    }
}

// Lays out all columns and then the rows, which need the list rects the columns give them. Call it
// with PanelLock held.
void layoutAll() {
    const RenderRect area = panelArea();
    float widthSum = 0.0f;
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        for (const PanelDockColumn& dock : gPanelDockColumns[edge]) {
            widthSum += static_cast<float>(std::max(dock.baseWidth, 0));
        }
    }
    const float viewWidth = static_cast<float>(gMainClientRect.right - gMainClientRect.left);
    gPanelHeightScale = 1.0f;
    // The columns of both sides together may take two thirds of the view. Base widths adding up to
    // 1000 in a view of 1200 give a scale of 0.8, so a column of 300 is drawn 240 wide; the base
    // widths themselves stay as they are.
    gPanelWidthScale = widthSum > 0.0f && viewWidth > 0.0f ? std::min(1.0f, viewWidth * 2.0f / 3.0f / widthSum) : 1.0f;
    int32_t left = area.left + kStripWidth;
    int32_t right = area.right - kStripWidth;
    for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
        layoutColumn(kEdgeLeftSide, c, &left, area);
        layoutColumn(kEdgeRightSide, c, &right, area);
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (!shown(panel)) {
            continue;
        }
        int32_t y = 0;
        layoutRowTree(&panel.titleRow, panel.titleRect, &y, true);
        // layoutRowTree sized the row by its kind; the title keeps the fixed title height instead.
        panel.titleRow.rect = panel.titleRect;
        layoutPanelRows(&panel);
    }
}

bool anyAnimation() {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        if (animating(panel) || (panel.scroll.changeTime != 0 && elapsedSince(panel.scroll.changeTime) < kAnimationMs)) {
            return true;
        }
    }
    return false;
}

// One full pass: it takes the requests, lays out the columns, refills the rows, then places them
// and corrects each scroll offset. The columns come first because the scroll limits are measured
// against listRect.
void rebuildNow() {
    {
        PanelLock lock;
        takePanelRebuildRequests();
        layoutAll();
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel& panel = gSidePanels[p];
            uint64_t scrollKey = kNoRowKey;
            if (panel.type == kPanelZels) {
                // The Zel panel is refilled only when flagged, while panels of other types go to
                // the content hook, if there is one, on every pass.
                if (gRebuildZelPanel) {
                    (void)buildZelPanel(&panel, &scrollKey);
                }
            } else if (gPanelContentHooks.buildRows != nullptr) {
                (void)gPanelContentHooks.buildRows(&panel, &scrollKey);
            }
            panelTitleText(&panel);
            layoutPanelRows(&panel);
            // Scrolling by 0 applies the limits again. If the content shrank to 230 with rows of
            // 23 and a list of 200, a target of 400 comes back to 53.
            scrollPanelAxis(&panel, 0, true, false, false);
            if (scrollKey != kNoRowKey) {
                scrollPanelToRow(panel.type, scrollKey, kNoRowKey, false);
            }
        }
        markEveryPanelForRebuild(false);
        // A request made meanwhile (on another thread) is rebuilt on the next pass.
        gPanelsRebuildPending = panelRebuildRequested();
    }
    // PanelLock is released by now, as refreshWindowLayout requires. The note area is computed by
    // editorViewRect, which takes PanelLock itself.
    refreshWindowLayout();
    // The rebuilt rows are drawn even by a display that stopped after its idle
    // seconds: a rebuild can come from input that stamps nothing itself (a
    // controller moving a slider).
    stampUserActivity(false);
}

}  // namespace

RenderRect panelArea() {
    // One pixel wider than the client area on each side, and never reaching above the menu bar's
    // bottom.
    RenderRect area = gMainClientRect;
    area.left -= 1;
    area.right += 1;
    area.top = std::max(area.top, gFrameLayout.menuBarBottom);
    return area;
}

int32_t panelContentLength(const SidePanel& panel) { return contentLength(panel); }

// Mode 0 only leaves a request. Mode 1 also rebuilds at once on the main thread; from another
// thread the request waits. Mode 2 does the waiting work: a rebuild if one is pending, else a
// layout while something animates. Any other mode returns false.
bool updateSidePanels(int32_t mode) {
    switch (mode) {
        case 0: gPanelsRebuildPending = true; return true;
        case 1:
            gPanelsRebuildPending = true;
            if (isMainThread()) {
                rebuildNow();
            }
            return true;
        case 2: {
            bool relayout = false;
            {
                PanelLock lock;
                if (anyAnimation()) {
                    gPanelLayoutSettle = true;
                    relayout = true;
                } else if (gPanelLayoutSettle) {
                    gPanelLayoutSettle = false;
                    relayout = true;
                }
            }
            // A rebuild lays everything out as well, so it covers the relayout. Both calls come
            // after the block above has released PanelLock, since both end in refreshWindowLayout.
            if (gPanelsRebuildPending) {
                rebuildNow();
            } else if (relayout) {
                layoutSidePanelsNow();
            }
            return true;
        }
        default: return false;
    }
}

void requestZelPanelRebuild() {
    // The flags go up before the pending mark. The other way round, a pass could run in between,
    // find nothing requested and clear the mark, and the request would lie there unserved.
    markPanelForRebuild(gRebuildZelPanel);
    markPanelForRebuild(gRebuildLayersPanel);
    markPanelForRebuild(gRebuildCataloguePanels);
    (void)updateSidePanels(0);
}

void requestEffectPanelsRebuild() {
    markPanelForRebuild(gRebuildCataloguePanels);
    (void)updateSidePanels(0);
}

void requestInstrumentsPanelRebuild() {
    markPanelForRebuild(gRebuildLayersPanel);
    (void)updateSidePanels(0);
}

void requestZelScriptsPanelRebuild() {
    markPanelForRebuild(gRebuildScriptsPanel);
    (void)updateSidePanels(0);
}

void requestHelpPanelRebuild() {
    markPanelForRebuild(gRebuildHelpPanel);
    (void)updateSidePanels(0);
}

void relayoutSidePanels() {
    // Only the input panel is flagged, but the pass this asks for lays out every shown panel.
    markPanelForRebuild(gRebuildInputPanel);
    (void)updateSidePanels(0);
}

// Maps a panel type to the request that covers it. The range test relies on the numeric order of
// the types from kPanelLevel to kPanelPresets; a type that matches no case is ignored.
void requestPanelRebuildByType(int32_t type) {
    if (type == kPanelZels) {
        requestZelPanelRebuild();
    } else if (type >= kPanelLevel && type <= kPanelPresets) {
        requestEffectPanelsRebuild();
    } else if (type == kPanelLayers) {
        requestInstrumentsPanelRebuild();
    } else if (type == kPanelHelp) {
        requestHelpPanelRebuild();
    } else if (type == kPanelZelScripts) {
        requestZelScriptsPanelRebuild();
    } else if (type == kPanelInput) {
        relayoutSidePanels();
    } else if (type == kPanelAllTypes) {
        markEveryPanelForRebuild(true);
        (void)updateSidePanels(0);
    }
}

void layoutSidePanelsNow() {
    {
        PanelLock lock;
        layoutAll();
    }
    refreshWindowLayout();
}

// Spreads a row's controls from left to right. A width of 0 or more is in pixels, a negative one
// is a weight for sharing the room left over. In a row 320 wide with widths 50, -1 and -3, the
// insets leave 314, so 264 are shared as 66 and 198.
void layoutRowControls(PanelRow* row, bool titleRow) {
    const RenderRect& r = row->rect;
    const int32_t width = r.right - r.left;
    const int32_t left = r.left + std::min(titleRow ? 8 : 3, width / 32);
    const int32_t right = r.right - std::min(3, width / 32);
    int32_t fixed = 0;
    int32_t weights = 0;
    int32_t stretchCount = 0;
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        const int16_t w = row->controls[c].width;
        if (w >= 0) {
            fixed += w;
        } else {
            weights += -w;
            ++stretchCount;
        }
    }
    int32_t free = std::max(0, right - left - fixed);
    int32_t freeLeft = free;
    int32_t x = left;
    int32_t stretchSeen = 0;
    for (uint32_t c = 0; c < row->controlCount; ++c) {
        PanelControl& control = row->controls[c];
        control.ownerRow = row;
        int32_t w = control.width;
        if (w < 0) {
            ++stretchSeen;
            // The last stretching control takes the exact remainder, so rounding leaves no gap at
            // the right.
            w = stretchSeen == stretchCount ? freeLeft
                                            : static_cast<int32_t>(std::lround(static_cast<double>(free) * -control.width /
                                                                              std::max(weights, 1)));
            w = std::min(w, freeLeft);
            // Without stretching controls, the first control of width 0 takes all the free room
            // and later ones get nothing.
            freeLeft -= w;
        } else if (w == 0 && stretchCount == 0) {
            w = freeLeft;
            freeLeft = 0;
        }
        // A control reaching past the row's right edge is cut there.
        const int32_t controlLeft = std::min(x, right);
        control.rect = makeRect(controlLeft, r.top, std::max(controlLeft, std::min(x + w, right)), r.bottom);
        x += w;
    }
}

void layoutPanelRows(SidePanel* panel) {
    const int32_t step = std::max(rowHeightOfKind(panelRowKindOfType(panel->type)), 1);
    const int32_t offset = animatedScrollOffset(panel->scroll);
    int32_t y = -offset;
    const bool moving = elapsedSince(panel->scroll.animationStart) < kScrollAnimationMs && panel->scroll.animationStart != 0;
    // At rest the list starts on a whole row: with a step of 23, an offset of 50 puts the first
    // row at -46.
    if (!moving) {
        y = -(offset / step) * step;
    } else {
        const int32_t a = -(panel->scroll.previous / step) * step;
        const int32_t b = -(panel->scroll.target / step) * step;
        // The glide is held between the whole-row positions of its two ends. Going from 0 to 50 it
        // stops at -46, so the rows do not overshoot and jump back when it ends.
        y = std::clamp(y, std::min(a, b), std::max(a, b));
    }
    for (uint32_t r = 0; r < panel->rowCount; ++r) {
        PanelRow& row = panel->rows[r];
        row.ownerPanelId = static_cast<uint32_t>(panel->id);
        row.parent = nullptr;
        layoutRowTree(&row, panel->listRect, &y, false);
    }
}

// The weight total layoutColumn divides by, strip included, or 0 when no panel has any weight. The
// count, if asked for, includes panels closed to their title.
float columnOpenLength(int32_t edge, int32_t column, int32_t* shownCount) {
    float total = 0.0f;
    int32_t count = 0;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        const SidePanel& panel = gSidePanels[p];
        if (panel.edge == edge && panel.column == column && shown(panel)) {
            total += weightOf(panel);
            ++count;
        }
    }
    if (shownCount != nullptr) {
        *shownCount = count;
    }
    return total != 0.0f ? total + kStripWidth : 0.0f;
}

// The widest a column may be made: two thirds of the view less the base widths of all other
// columns on its edge and the opposite one, but at least 30. A view of 1200 with 500 taken by
// others leaves 300. Before the view has a width there is practically no limit.
int32_t maxColumnWidth(int32_t edge, int32_t column) {
    const int32_t viewWidth = gMainClientRect.right - gMainClientRect.left;
    if (viewWidth <= 0) {
        return 0x1000000;
    }
    int32_t others = 0;
    const bool sides = edge == kEdgeLeftSide || edge == kEdgeRightSide;
    for (int32_t e = sides ? kEdgeLeftSide : kEdgeTopSide; e <= (sides ? kEdgeRightSide : kEdgeBottomSide); ++e) {
        for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
            if (e != edge || c != column) {
                others += std::max(gPanelDockColumns[e][c].baseWidth, 0);
            }
        }
    }
    return std::max(30, viewWidth * 2 / 3 - others);
}

// Moves evenly from previous to target: from 0 to 46, it gives 23 after 50 ms.
int32_t animatedScrollOffset(const PanelScroll& scroll) {
    const int32_t elapsed = elapsedSince(scroll.animationStart);
    if (scroll.animationStart == 0 || elapsed >= kScrollAnimationMs) {
        return scroll.target;
    }
    return static_cast<int32_t>(std::lround(scroll.previous + static_cast<double>(scroll.target - scroll.previous) *
                                                                  elapsed / kScrollAnimationMs));
}

// The thumb shows which part of the content is visible, with 2 pixels kept free around it. Without
// rows it fills the whole track.
ScrollBarRects scrollBarRects(const SidePanel& panel) {
    ScrollBarRects out{};
    const RenderRect& list = panel.listRect;
    out.track = makeRect(list.right, list.top, list.right + kScrollBarWidth, list.bottom);
    const int32_t content = contentLength(panel);
    if (panel.rowCount == 0 || content <= 0) {
        out.thumb = out.track;
        return out;
    }
    const int32_t g = out.track.bottom - out.track.top - 4;
    const int32_t o = animatedScrollOffset(panel.scroll);
    // With a track 204 high, g is 200; content of 1000 at offset 100 gives a thumb from 22 to 62
    // below the track's top. The products are formed in 64 bits because long content could
    // overflow 32.
    int32_t top = out.track.top + 2 + static_cast<int32_t>(static_cast<int64_t>(o) * g / content);
    int32_t bottom = std::min(out.track.top + 2 + static_cast<int32_t>(static_cast<int64_t>(g) * (g + o) / content),
                              out.track.bottom - 2);
    // A thumb that is too short grows equally at both ends and is then pushed back inside the
    // track. One from 2 to 12 grows to -5 and 19, then moves to 2 and 26.
    if (bottom - top < kThumbMinimum) {
        const int32_t grow = kThumbMinimum - (bottom - top);
        top -= grow / 2;
        bottom += grow - grow / 2;
        if (top < out.track.top + 2) {
            bottom += out.track.top + 2 - top;
            top = out.track.top + 2;
        }
        if (bottom > out.track.bottom - 2) {
            top -= bottom - (out.track.bottom - 2);
            bottom = out.track.bottom - 2;
        }
    }
    out.thumb = makeRect(out.track.left + 2, top, out.track.right - 2, bottom);
    return out;
}

// Sets a new scroll target, from the current one or absolute, in pixels or rows, and starts the
// glide. It takes no lock and needs rows that are already laid out. With clampAtZeroOnly the lower
// end of the content sets no limit.
void scrollPanelAxis(SidePanel* panel, int32_t amount, bool relative, bool inRows, bool clampAtZeroOnly) {
    if (panel->rowCount == 0) {
        return;
    }
    const int32_t rowHeight = rowHeightOfKind(panel->rows[0].kind);
    if (inRows) {
        amount *= rowHeight;
    }
    const int32_t track = panel->listRect.bottom - panel->listRect.top;
    const int32_t content = contentLength(*panel);
    int32_t offset = relative ? panel->scroll.target + amount : amount;
    // For a thumb drag, amount is measured from the press, so the offset starts at press.value and
    // not at the moving target. With content of 1000 in a list of 200, an amount of -10 scrolls 50
    // further.
    if (relative && gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragScrollThumb && track > 0) {
        offset = static_cast<int32_t>(gPanelDrag->press.value -
                                      static_cast<double>(content) / track * static_cast<double>(amount));
    }
    if (!clampAtZeroOnly) {
        // Allows one empty row below the last one.
        offset = std::min(offset, content + rowHeight - track);
    }
    offset = std::max(offset, 0);
    // An unchanged target must not restart the glide or its time stamps.
    if (offset == panel->scroll.target) {
        return;
    }
    panel->scroll.previous = panel->scroll.target;
    panel->scroll.target = offset;
    panel->scroll.changeTime = panelNowMs();
    panel->scroll.animationStart = panel->scroll.changeTime;
    // The rows are placed at once for callers that go on to read their rects. The request below is
    // mode 0, which takes no lock and is therefore possible under PanelLock.
    layoutPanelRows(panel);
    (void)updateSidePanels(amount == 0 ? 0 : 0);
}

// Scrolls just far enough to bring an item into view with one row of margin, and does nothing if
// the panel is not open or the item is not found. In a list from 100 to 300 with rows of 23, a row
// ending at 313 scrolls by 313 - 277 = 36.
void scrollPanelToRow(int32_t panelType, uint64_t rowKey, uint64_t subKey, bool clampAtZeroOnly) {
    SidePanel* panel = firstPanelOfType(panelType);
    if (panel == nullptr || panel->state != 2) {
        return;
    }
    PanelRow* row = findPanelItem(panel, rowKey, subKey);
    if (row == nullptr) {
        return;
    }
    if (row->parent != nullptr && (row->parent->flags & kRowCollapsed) != 0) {
        row = row->parent;
    }
    const int32_t h = rowHeightOfKind(panelRowKindOfType(panel->type));
    // Not rect.bottom, which would include the open sub rows.
    const int32_t bottom = row->rect.top + rowHeightOfKind(row->kind);
    if (row->rect.top < panel->listRect.top + h) {
        scrollPanelAxis(panel, row->rect.top - (panel->listRect.top + h), true, false, clampAtZeroOnly);
    } else if (bottom > panel->listRect.bottom - h) {
        scrollPanelAxis(panel, bottom - (panel->listRect.bottom - h), true, false, clampAtZeroOnly);
    }
}

// Opens a group and scrolls down until as many of its sub rows show as fit below the group's own
// row. The layout comes first because the sub rows of a collapsed group have outdated rects.
void layoutGroupRows(SidePanel* panel, PanelRow* group) {
    group->flags &= static_cast<uint16_t>(~kRowCollapsed);
    layoutPanelRows(panel);
    const int32_t listHeight = panel->listRect.bottom - panel->listRect.top;
    // A list 230 high holds ten rows of 23, which leaves nine for sub rows. An empty group or a
    // very low list ends here.
    const int32_t wanted = std::min<int32_t>(listHeight / 23 - 1, static_cast<int32_t>(group->subRowCount));
    if (wanted < 1) {
        return;
    }
    const PanelRow& sub = group->subRows[wanted - 1];
    if (sub.rect.bottom > panel->listRect.bottom) {
        scrollPanelAxis(panel, sub.rect.bottom - panel->listRect.bottom, true, false, true);
    }
}

// Brings a Zel, or one of its cuts, into view, opening a closed panel for it. A row out of range
// is ignored; a cut out of range shows the Zel's own row.
void showInPanel(int32_t zelRow, int32_t cutIndex) {
    if (zelRow < 0 || zelRow >= gZelCount) {
        return;
    }
    if (showPaletteInPanel(zelRow, cutIndex)) {
        return;
    }
    // A cut is shown by showing its Zel's cuts; the list's flag is set before
    // the panels' lock is taken (the list's mutex comes first).
    uint64_t rowKey = 0;
    uint64_t subKey = kNoRowKey;
    {
        if (gZelListMutex != nullptr) {
            gZelListMutex->lock();
        }
        ZelEntry& entry = gZelList[zelRow];
        // Ids are copied under the list's mutex, so the scroll below does not depend on the entry
        // staying at this index.
        rowKey = static_cast<uint64_t>(entry.id);
        if (cutIndex >= 0 && cutIndex < entry.cutCount) {
            subKey = static_cast<uint64_t>(entry.cuts[cutIndex].id);
            if ((entry.flags & kZelFlagCutsShown) == 0) {
                entry.flags |= kZelFlagCutsShown;
                gRebuildZelPanel = true;
            }
        }
        if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
    }
    // The rows are rebuilt before the scroll, since a cut just made visible has no row yet. This
    // has to happen before PanelLock is taken below, because the rebuild ends in
    // refreshWindowLayout.
    gRebuildZelPanel = true;
    (void)updateSidePanels(1);
    PanelLock lock;
    SidePanel* panel = firstPanelOfType(kPanelZels);
    if (panel == nullptr || panel->state == 0) {
        return;
    }
    if (panel->state == 1) {
        // The stamp starts the opening animation, and layoutAll gives the panel its list rect
        // before the scroll reads it.
        panel->state = 2;
        panel->stateTime = panelNowMs();
        (void)updateSidePanels(0);
        layoutAll();
    }
    scrollPanelToRow(kPanelZels, rowKey, subKey, true);
}

void highlightPanelItem(int32_t panelType, uint64_t rowKey) {
    gPanelHighlightType = panelType;
    gPanelHighlightKey = rowKey;
    gPanelHighlightTime = panelNowMs();
}

bool isPanelInteractionActive() {
    // Asked by the display thread, which may hold the document's lock while a
    // rebuild holds the panels' and waits for the document: the panels' lock
    // is only tried, and the last answer stands while another thread holds it.
    static std::atomic<bool> last{false};
    const PanelTryLock lock;
    if (!lock.taken()) {
        return last.load();
    }
    // A drag counts wherever the pointer is; otherwise the pointer has to be over a title, a list
    // or a scroll bar part.
    bool active = gPanelDrag != nullptr;
    for (uint16_t p = 0; p < gSidePanelCount && !active; ++p) {
        const SidePanel& panel = gSidePanels[p];
        active = (panel.flags & (kPanelTitleHovered | kPanelListHovered)) != 0 || panel.scroll.hoveredPart != 0;
    }
    last = active;
    return active;
}

bool wasPanelClickedRecently() {
    // Covers the 100 ms after a panel drag ended; a stamp of 0 means there has been none.
    return gLastPanelDragEnd != 0 && elapsedSince(gLastPanelDragEnd) < kRecentClickMs;
}

// Gives the note area left between the side columns, or false with *out untouched while there are
// no panels. A column counts at full width even if its panels are all closed to their titles.
bool editorViewRect(RenderRect* out) {
    RenderRect area = gMainClientRect;
    area.top = gFrameLayout.menuBarBottom;
    int32_t extents[kPanelEdgeCount] = {};
    {
        PanelLock lock;
        if (gSidePanels == nullptr) {
            return false;
        }
        for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
            int32_t columnsShown[kPanelColumnsPerEdge] = {};
            for (uint16_t p = 0; p < gSidePanelCount; ++p) {
                const SidePanel& panel = gSidePanels[p];
                if (panel.edge == edge && panel.column < kPanelColumnsPerEdge && shown(panel)) {
                    columnsShown[panel.column] = 1;
                }
            }
            int32_t sum = 0;
            for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
                if (columnsShown[c] != 0) {
                    sum += static_cast<int32_t>(std::lround(gPanelDockColumns[edge][c].baseWidth * gPanelWidthScale));
                }
            }
            // The two insets of 4 equal the 9-pixel strip less the pixel panelArea adds, so the
            // notes begin exactly where the columns end. A left column of 240 puts the edge at 4 +
            // 244 = 248, the same as -1 + 9 + 240 in layoutAll.
            extents[edge] = sum != 0 ? sum + kEditorInset : 0;
        }
    }
    *out = makeRect(area.left + kEditorInset + extents[kEdgeLeftSide], area.top,
                    area.right - kEditorInset - extents[kEdgeRightSide], area.bottom);
    return true;
}

int32_t panelViewLeftEdge(bool withScroll) {
    // Whichever lies further right counts, the pitch axis's right edge or the view's left one.
    // With scroll, the horizontal scroll position is subtracted after its fraction is dropped.
    const int32_t left = std::max(gPitchAxisRect.right, gViewRect.left);
    return withScroll ? left - static_cast<int32_t>(gScrollX) : left;
}

