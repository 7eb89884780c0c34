// Panel pointer input: what lies under the pointer (strips, titles, scroll
// bars, rows, sub-rows, controls) and its help key, presses and releases to
// the pressed control, title, scroll bar or strip, the wheel, and the pointer
// shape. Main thread, under PanelLock, released around the rows' owners.
#include <algorithm>
#include <cstring>

#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/panels.h"
#include "utils/utils.h"

// Each pointer move wipes the hover marks on panels, rows, controls and strips and works them out
// again from the rectangles. Button presses, the wheel and the pointer shape then mostly read
// those marks instead of testing positions again, so a move has to be processed before the event
// that relies on it. A press goes from the hovered panel to its title, scroll bar or row, then to
// the hovered control, and from there to a drag or a content handler. Handlers that may rebuild
// panels work on copies with the lock released, and the live row is looked up again by its keys.
uint8_t gPanelPointerOver = 0;
// Compared with panelNowMs(), so it must hold a time in milliseconds from that clock; zero
// switches the recent-drag check in panelButtonEvent off.
int32_t gLastPanelDragEnd = 0;

namespace {

// Counted on both sides of the thumb's centre and inclusive, so the thumb can be grabbed across 11
// pixels.
constexpr int32_t kSliderThumbReach = 5;
constexpr int32_t kChangeArrowHeight = 16;
constexpr int32_t kRecentDragMs = 100;

// Right and bottom edges are excluded, so of two rectangles that share an edge only one can
// contain the pointer.
bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Longer keys are cut to kPanelHelpKeyLength - 1 characters, which leaves room for the terminator.
void copyKey(const char16_t* key) {
    int32_t i = 0;
    for (; key[i] != 0 && i < kPanelHelpKeyLength - 1; ++i) {
        gHoveredHelpKey[i] = key[i];
    }
    gHoveredHelpKey[i] = 0;
}

// Recurses through the sub-rows. The slider part is reset too, because panelControlPress starts a
// thumb drag from it and a stale 1 would grab a thumb the pointer has left.
void clearRowHover(PanelRow& row) {
    row.flags &= static_cast<uint16_t>(~kRowHovered);
    for (uint32_t c = 0; c < row.controlCount; ++c) {
        row.controls[c].flags &= static_cast<uint16_t>(~kControlHovered);
        row.controls[c].sliderPart = 0;
    }
    for (uint32_t s = 0; s < row.subRowCount; ++s) {
        clearRowHover(row.subRows[s]);
    }
}

// Marks the control if it is enabled, its row is enabled and the pointer is on it. When controls
// overlap, the help key of the last one visited stays, whereas hoveredControl picks the first one
// marked.
void controlPointerMove(int32_t x, int32_t y, PanelControl& control, const PanelRow& row) {
    if ((control.flags & kControlDisabled) != 0 || (row.flags & kRowDisabled) != 0 || !inside(control.rect, x, y)) {
        return;
    }
    control.flags |= kControlHovered;
    copyKey(control.helpKey);
    if (control.kind == kControlSlider && control.payload != nullptr) {
        const auto* s = static_cast<const PanelSliderPayload*>(control.payload);
        // The value is used as a fraction of the control's width. With left 100, right 200 and
        // value 0.25 the centre is 125: x from 120 to 130 gives part 1 (thumb), 119 gives 2 and
        // 131 gives 3. A read-only slider never gets part 1, so it cannot be dragged.
        const int32_t centre = control.rect.left + static_cast<int32_t>((control.rect.right - control.rect.left) * s->value);
        if ((control.flags & kControlReadOnly) == 0 && std::abs(x - centre) <= kSliderThumbReach) {
            control.sliderPart = 1;
        } else {
            control.sliderPart = x < centre ? 2 : 3;
        }
    }
    if (gPanelDrag == nullptr && gPanelContentHooks.hoverCatalogue != nullptr && row.kind == kRowCatalogueItem) {
        gPanelContentHooks.hoverCatalogue(x, y, &control);
    }
}

void rowPointerMove(int32_t x, int32_t y, const SidePanel& panel, PanelRow& row) {
    // A group's rectangle also spans its sub-rows; the height of its kind alone tells where its
    // own line ends and the sub-rows begin.
    const int32_t ownBottom = row.rect.top + rowHeightOfKind(row.kind);
    if ((row.flags & kRowDisabled) != 0 || !inside(row.rect, x, y)) {
        return;
    }
    // While a row is being dragged, only rows of the same kind light up, so the hover marks show
    // only rows of a matching kind.
    const bool rowMove = gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragRow && gPanelDrag->moved;
    if (rowMove && row.kind != gPanelDrag->rowKind) {
        return;
    }
    row.flags |= kRowHovered;
    if ((row.flags & kRowCollapsed) == 0 && y >= ownBottom) {
        for (uint32_t s = 0; s < row.subRowCount; ++s) {
            PanelRow& sub = row.subRows[s];
            // A sub-row reaching more than 8 pixels below the list is not hit even on its visible
            // part: with the list's bottom at 500, a sub-row ending at 508 counts and one ending
            // at 509 does not.
            if ((sub.flags & kRowDisabled) != 0 || !inside(sub.rect, x, y) || sub.rect.bottom < panel.listRect.top ||
                sub.rect.bottom > panel.listRect.bottom + 8) {
                continue;
            }
            sub.flags |= kRowHovered;
            for (uint32_t c = 0; c < sub.controlCount; ++c) {
                controlPointerMove(x, y, sub.controls[c], sub);
            }
            // The first sub-row hit ends the search. The group keeps its own hover mark as well,
            // which is why pressPanelRow and setPanelPointerShape look for a hovered sub-row
            // before the group's own controls.
            return;
        }
        return;
    }
    for (uint32_t c = 0; c < row.controlCount; ++c) {
        controlPointerMove(x, y, row.controls[c], row);
    }
}

// Title, list and scroll bar are marked separately, and any one of them makes the panel hovered.
bool panelHovered(const SidePanel& panel) {
    return (panel.flags & (kPanelTitleHovered | kPanelListHovered)) != 0 || panel.scroll.hoveredPart != 0;
}

// Set or cleared by each left press according to whether it was a double click, and used up by the
// next release. Right presses leave it alone.
bool gReleaseEndsDoubleClick = false;

bool anyPanelHovered() {
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        if (panelHovered(gSidePanels[p])) {
            return true;
        }
    }
    return gPanelPointerOver != 0;
}

PanelControl* hoveredControl(PanelRow& row) {
    for (uint32_t c = 0; c < row.controlCount; ++c) {
        if ((row.controls[c].flags & kControlHovered) != 0) {
            return &row.controls[c];
        }
    }
    return nullptr;
}

PanelRow* hoveredSubRow(PanelRow& row) {
    for (uint32_t s = 0; s < row.subRowCount; ++s) {
        if ((row.subRows[s].flags & kRowHovered) != 0) {
            return &row.subRows[s];
        }
    }
    return nullptr;
}

// The row found again by its keys after a handler: flags copied back, or
// nothing when the row is gone.
void copyFlagsBack(int32_t panelId, uint64_t rowKey, uint64_t subKey, const PanelRow* copyRow) {
    PanelRow* row = findPanelItem(findPanel(panelId), rowKey, subKey);
    if (row != nullptr && copyRow != nullptr) {
        row->flags = copyRow->flags;
    }
}

// Runs with the panels' lock released, so it is given keys and a control copy rather than live
// pointers. Without a content hook the event counts as not taken.
bool rowKindHandler(int32_t kind, int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                    uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
    if (kind == kRowZel || kind == kRowZelCut) {
        return onZelRowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    }
    if (gPanelContentHooks.rowControlEvent != nullptr) {
        return gPanelContentHooks.rowControlEvent(x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    }
    return false;
}

// Acts on the press only; releases and double clicks fall through to the caller.
bool onExpandButton(bool doubleClick, bool release, SidePanel* panel, PanelControl* button, bool inPlace) {
    if (doubleClick || release || button == nullptr) {
        return false;
    }
    if (button->id == kIdPanelIcon) {
        if (inPlace) {
            togglePanelCollapsed(panel);
            return true;
        }
        return false;
    }
    if (button->id >= 36 && button->id <= 41 && button->ownerRow != nullptr) {
        if (inPlace) {
            PanelRow* row = button->ownerRow;
            if ((row->flags & kRowCollapsed) != 0) {
                layoutGroupRows(panel, row);
            } else {
                row->flags |= kRowCollapsed;
                layoutPanelRows(panel);
            }
            // Returns false although the group was toggled, so that panelControlPress goes on to
            // its branch for ids 36 to 41 and requests the rebuild of the panel.
            return false;
        }
        (void)updateSidePanels(0);
        return true;
    }
    return false;
}

bool onPanelTitleEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, SidePanel* panel,
                       PanelControl* control) {
    // A plain press on the title text starts a panel drag. If it never moves, panelButtonEvent
    // drops the drag and passes the release on to here, where it toggles the collapse; a drag that
    // moved never gets this far.
    if (control->kind == kControlLabel && !right && !doubleClick) {
        if (!release) {
            return beginPanelDrag(kPanelDragPanel, x, y, panel->size, panel->id, kNoRowKey, kNoRowKey, nullptr,
                                  PanelStripTarget{0, 254, 254});
        }
        togglePanelCollapsed(panel);
        return true;
    }
    if (control->kind == kControlLabel && release) {
        return true;
    }
    const int32_t type = panel->type;
    // The record, the control and the type are copied before the lock goes, since the panel may
    // change while the handler runs. After the lock is retaken the live panel is not touched
    // again.
    SidePanel copy{};
    (void)copyPanelRecord(panel, &copy);
    PanelControl* controlCopy = copyControl(control);
    if (controlCopy == nullptr) {
        return true;
    }
    // The lock may be held several levels deep; releaseAll gives up every level and the returned
    // depth restores the same nesting afterwards.
    const int32_t depth = gInputDevicesMutex != nullptr ? gInputDevicesMutex->releaseAll() : 0;
    bool taken = false;
    if (type == kPanelZels) {
        taken = onZelPanelTitleEvent(x, y, doubleClick, right, release, controlCopy);
    } else if (type != kPanelHelp && gPanelContentHooks.titleEvent != nullptr) {
        taken = gPanelContentHooks.titleEvent(x, y, doubleClick, right, release, &copy, controlCopy);
    }
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->retake(depth);
    }
    freeControlCopy(controlCopy);
    return taken;
}

bool onPanelScrollBarPress(SidePanel* panel, int32_t x, int32_t y) {
    const int32_t step = std::max(rowHeightOfKind(panelRowKindOfType(panel->type)), 1);
    // A page is one row less than fits, so a row of the old view stays visible: a 200 pixel list
    // with 20 pixel rows scrolls by 9. Both limits of 1 matter, one against dividing by zero, the
    // other so that a tiny list still moves.
    const int32_t page = std::max(1, (panel->listRect.bottom - panel->listRect.top) / step - 1);
    // The part numbers are those set in panelPointerMove: 1 is the thumb, 4 and 5 the track above
    // and below it, 8 and 9 the marker arrows at the ends. The two must be changed together.
    switch (panel->scroll.hoveredPart) {
        case 1:
            return beginPanelDrag(kPanelDragScrollThumb, x, y, static_cast<float>(panel->scroll.target), panel->id,
                                  kNoRowKey, kNoRowKey, nullptr, PanelStripTarget{});
        case 4: scrollPanelAxis(panel, -page, true, true, false); return true;
        case 5: scrollPanelAxis(panel, page, true, true, false); return true;
        case 8: scrollPanelToRow(panel->type, panel->markerKeys[0], panel->markerKeys[1], false); return true;
        case 9: scrollPanelToRow(panel->type, panel->markerKeys[2], panel->markerKeys[3], false); return true;
        default: return false;
    }
}

// True only if a hovered control took the event. Empty space in a hovered row or sub-row returns
// false, and the title row is passed on without a key because it is not one of the panel's list
// rows.
bool pressPanelRow(int32_t x, int32_t y, bool doubleClick, bool right, bool release, SidePanel* panel, PanelRow& row) {
    if ((row.flags & kRowHovered) == 0) {
        return false;
    }
    if (PanelRow* sub = hoveredSubRow(row)) {
        PanelControl* control = hoveredControl(*sub);
        return control != nullptr &&
               panelControlPress(x, y, doubleClick, right, release, panel->id, row.key, sub->key, control);
    }
    PanelControl* control = hoveredControl(row);
    return control != nullptr && panelControlPress(x, y, doubleClick, right, release, panel->id,
                                                   row.kind == kRowTitle ? kNoRowKey : row.key, kNoRowKey, control);
}

}  // namespace

bool panelPointerMove(int32_t x, int32_t y) {
    bool hit = false;
    {
        PanelLock lock;
        if (gSidePanels == nullptr) {
            return false;
        }
        const int32_t nowCs = panelNowCs();
        bool wasHovered[256] = {};
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            SidePanel& panel = gSidePanels[p];
            // The old state has to be read before the flags are wiped; it decides further down
            // whether the fade time restarts.
            wasHovered[p] = panelHovered(panel);
            panel.flags = static_cast<uint16_t>((panel.flags & ~(kPanelTitleHovered | kPanelListHovered | kPanelWasHovered)) |
                                                (wasHovered[p] ? kPanelWasHovered : 0));
            panel.scroll.hoveredPart = 0;
            clearRowHover(panel.titleRow);
            for (uint32_t r = 0; r < panel.rowCount; ++r) {
                clearRowHover(panel.rows[r]);
            }
        }
        for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
            for (PanelDockColumn& dock : gPanelDockColumns[edge]) {
                const uint16_t before = dock.resizeState;
                // The current mark, bit 1, is moved to bit 4 as the previous one, so the loop near
                // the end can tell a change from a steady hover.
                dock.resizeState = static_cast<uint16_t>((before & 1) != 0 ? 4 : 0);
                for (PanelStrip& strip : dock.strips) {
                    strip.state = static_cast<uint16_t>((strip.state & 1) != 0 ? 4 : 0);
                }
            }
        }
        gPanelPointerOver = 0;
        gHoveredHelpKey[0] = 0;
        const bool panelMove = gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragPanel;
        PanelStripTarget strip{};
        // Strips take precedence over panels, but are ignored while a whole panel is being
        // dragged, so that the panels beneath are still found.
        if (!panelMove && hitPanelStrip(x, y, &strip, false)) {
            gPanelPointerOver = 1;
            hit = true;
        } else {
            for (uint16_t p = 0; p < gSidePanelCount; ++p) {
                SidePanel& panel = gSidePanels[p];
                if (panel.state == 0) {
                    continue;
                }
                // Titles are tested for each open panel even after a hit, while scroll bars and
                // lists are tested only as long as nothing has been hit.
                if (inside(panel.titleRect, x, y)) {
                    panel.flags |= kPanelTitleHovered;
                    rowPointerMove(x, y, panel, panel.titleRow);
                    hit = true;
                    continue;
                }
                if (hit) {
                    continue;
                }
                if (panel.state == 2 && panel.listRect.right - panel.listRect.left >= 30) {
                    const ScrollBarRects bars = scrollBarRects(panel);
                    if (inside(bars.track, x, y)) {
                        panel.scroll.hoveredPart = y < bars.thumb.top ? 4 : y >= bars.thumb.bottom ? 5 : 1;
                        // The arrows override the thumb and track parts. With a track from 100 to
                        // 300, y from 100 to 115 gives 8 and from 284 to 299 gives 9, each only if
                        // its marker key is set.
                        if (panel.markerKeys[0] != kNoRowKey && y < bars.track.top + kChangeArrowHeight) {
                            panel.scroll.hoveredPart = 8;
                        } else if (panel.markerKeys[2] != kNoRowKey && y >= bars.track.bottom - kChangeArrowHeight) {
                            panel.scroll.hoveredPart = 9;
                        }
                        hit = true;
                        continue;
                    }
                }
                if (panel.state == 2 && inside(panel.listRect, x, y)) {
                    panel.flags |= kPanelListHovered;
                    hit = true;
                    for (uint32_t r = 0; r < panel.rowCount; ++r) {
                        PanelRow& row = panel.rows[r];
                        // Skips rows outside the visible list before the closer test; no row under
                        // the pointer is lost, as the pointer is already known to be inside the
                        // list.
                        if (row.rect.bottom >= panel.listRect.top && row.rect.top < panel.listRect.bottom + 10) {
                            rowPointerMove(x, y, panel, row);
                        }
                    }
                }
            }
        }
        for (uint16_t p = 0; p < gSidePanelCount; ++p) {
            // The fade restarts only when the hover changed; restarting it on every move would
            // keep it from ever finishing.
            if (panelHovered(gSidePanels[p]) != wasHovered[p]) {
                gSidePanels[p].hoverFadeTime = nowCs;
            }
        }
        for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
            for (PanelDockColumn& dock : gPanelDockColumns[edge]) {
                if (((dock.resizeState & 1) != 0) != ((dock.resizeState & 4) != 0)) {
                    dock.resizeFadeTime = nowCs;
                }
                for (PanelStrip& strip : dock.strips) {
                    if (((strip.state & 1) != 0) != ((strip.state & 4) != 0)) {
                        strip.fadeTime = nowCs;
                    }
                }
            }
        }
        if (!hit) {
            RenderRect view{};
            // The area beside the editor view, from its top downwards, counts as a hit though
            // nothing there is marked. A true result therefore does not mean that a panel is
            // hovered.
            if (editorViewRect(&view) && y >= view.top && (x < view.left || x >= view.right)) {
                hit = true;
            }
        }
    }
    return hit;
}

bool panelButtonEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release) {
    if (right && release) {
        return false;
    }
    PanelLock lock;
    if (gSidePanels == nullptr) {
        return false;
    }
    // The release that ends a double click is not a click of its own: it would
    // open again the Zel the double click closed, or collapse the title again.
    if (release && gReleaseEndsDoubleClick) {
        gReleaseEndsDoubleClick = false;
        return anyPanelHovered();
    }
    if (!release && !right) {
        gReleaseEndsDoubleClick = doubleClick;
    }
    // An unmoved drag is dropped here and the release goes on as a click. For a drag that moved,
    // the release is declined and the drag left in place.
    if (release && gPanelDrag != nullptr) {
        if (!gPanelDrag->moved) {
            // A press that never moved is a click: the drag goes, the release is handled below.
            endPanelDrag();
            gInteractionState = 0;
        } else {
            return false;
        }
    } else if (release && gLastPanelDragEnd != 0 && panelNowMs() - gLastPanelDragEnd < kRecentDragMs) {
        return false;
    }
    PanelStripTarget strip{};
    // Strips are tested afresh here and come before panels, for presses only; releases and double
    // clicks go on to the panel marks.
    if (!release && !doubleClick && hitPanelStrip(x, y, &strip, false)) {
        return pressPanelStrip(x, y);
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel* panel = &gSidePanels[p];
        if (panel->state == 0 || !panelHovered(*panel)) {
            continue;
        }
        const int32_t id = panel->id;
        if ((panel->flags & kPanelTitleHovered) != 0) {
            (void)pressPanelRow(x, y, doubleClick, right, release, panel, panel->titleRow);
        } else if (panel->scroll.hoveredPart != 0) {
            if (!release && !right && !doubleClick) {
                (void)onPanelScrollBarPress(panel, x, y);
            }
        } else if (panel->state == 2 && (panel->flags & kPanelListHovered) != 0) {
            for (uint32_t r = 0; r < panel->rowCount; ++r) {
                // A handler may rebuild the rows: stop once the panel's rows changed under us.
                const uint32_t rows = panel->rowCount;
                if (pressPanelRow(x, y, doubleClick, right, release, panel, panel->rows[r])) {
                    break;
                }
                if (findPanel(id) != panel || panel->rowCount != rows) {
                    break;
                }
            }
        }
        // The first hovered panel consumes the event even when none of its controls took it, so
        // clicks on empty panel space do not reach what lies behind.
        return true;
    }
    return gPanelPointerOver != 0;
}

bool panelControlPress(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                       uint64_t rowKey, uint64_t subKey, PanelControl* control) {
    SidePanel* panel = findPanel(panelId);
    PanelRow* row = control->ownerRow;
    if (panel == nullptr || row == nullptr) {
        return false;
    }
    // The hook sees a plain left press before anything else and can claim it, which keeps the
    // control's normal action from running.
    if (!release && !right && !doubleClick && gPanelContentHooks.learnControl != nullptr &&
        gPanelContentHooks.learnControl(panelId, rowKey, subKey, control)) {
        return true;
    }
    switch (control->kind) {
        case kControlSlider:
            // Only the thumb starts a drag, after any drag still open has been ended. Presses
            // elsewhere on the slider go on to the handlers below.
            if (!release && !doubleClick && !right && control->sliderPart == 1) {
                if (gPanelDrag != nullptr) {
                    panelDragEnd(false);
                }
                return beginPanelDrag(kPanelDragSlider, x, y, 0.0f, panelId, rowKey, subKey, control, PanelStripTarget{});
            }
            break;
        case kControlButton:
            if (onExpandButton(doubleClick, release, panel, control, true)) {
                return true;
            }
            break;
        default: break;
    }
    if (row->kind == kRowTitle) {
        return onPanelTitleEvent(x, y, doubleClick, right, release, panel, control);
    }
    // Copied after onExpandButton has run, so the flags written back at the end already hold the
    // new collapsed state; an earlier copy would undo the toggle.
    PanelControl* copy = copyControl(control);
    if (copy == nullptr) {
        return false;
    }
    const int32_t kind = row->kind;
    const int32_t depth = gInputDevicesMutex != nullptr ? gInputDevicesMutex->releaseAll() : 0;
    bool taken = false;
    // Sliders in catalogue and layer rows are left to their row's handler; other sliders go to the
    // shared slider hook.
    if (copy->kind == kControlSlider && kind != kRowCatalogueItem && kind != kRowLayer) {
        taken = gPanelContentHooks.sliderPress != nullptr && gPanelContentHooks.sliderPress(x, y, copy);
    } else if (copy->kind == kControlButton && !doubleClick && (copy->id >= 36 && copy->id <= 41)) {
        taken = !release;
        requestPanelRebuildByType(panel->type);
    } else {
        taken = rowKindHandler(kind, x, y, doubleClick, right, release, panelId, rowKey, subKey, copy);
    }
    if (gInputDevicesMutex != nullptr) {
        gInputDevicesMutex->retake(depth);
    }
    // Keys, not pointers: the row is found again, and a row that went is left alone.
    copyFlagsBack(panelId, rowKey, subKey, copy->ownerRow);
    freeControlCopy(copy);
    return taken;
}

// Positive rows scroll the same way as a press on the track below the thumb. Hovering the title or
// scroll bar is enough, and only the first hovered panel scrolls.
bool panelWheel(int32_t rows) {
    PanelLock lock;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (panelHovered(panel)) {
            scrollPanelAxis(&panel, rows, true, true, false);
            return true;
        }
    }
    return false;
}

// Returns a UiCursor value, or -1 when no shape is chosen here. A drag that has moved decides
// first, then strips and column edges, then panels.
int32_t setPanelPointerShape() {
    PanelLock lock;
    if (gPanelDrag != nullptr && gPanelDrag->moved) {
        // When the hook reports that it has set the cursor itself, -1 is returned instead of a
        // shape.
        if (gPanelDrag->kind == kPanelDragRow && gPanelContentHooks.setCatalogueDragCursor != nullptr &&
            gPanelContentHooks.setCatalogueDragCursor()) {
            return -1;
        }
        if (gPanelDrag->kind == kPanelDragStrip) {
            // Place 255 stands for a drag of the column's width, hence the sideways arrows; other
            // strips move up and down.
            return static_cast<int32_t>(gPanelDrag->strip.place == 255 ? UiCursor::SizeWE : UiCursor::SizeNS);
        }
        return static_cast<int32_t>(UiCursor::Arrow);
    }
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        for (const PanelDockColumn& dock : gPanelDockColumns[edge]) {
            if ((dock.resizeState & 1) != 0) {
                return static_cast<int32_t>(UiCursor::SizeWE);
            }
            for (const PanelStrip& strip : dock.strips) {
                if ((strip.state & 1) != 0) {
                    return static_cast<int32_t>(UiCursor::SizeNS);
                }
            }
        }
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        if (!panelHovered(panel)) {
            continue;
        }
        for (uint32_t r = 0; r < panel.rowCount && (panel.flags & kPanelListHovered) != 0; ++r) {
            PanelRow& row = panel.rows[r];
            if ((row.flags & kRowHovered) == 0) {
                continue;
            }
            PanelRow* sub = hoveredSubRow(row);
            PanelControl* control = hoveredControl(sub != nullptr ? *sub : row);
            // Only a grabbable thumb changes the shape, so read-only sliders and the rest of the
            // track keep the arrow.
            if (control != nullptr && control->kind == kControlSlider && control->sliderPart == 1) {
                return static_cast<int32_t>(UiCursor::SizeWE);
            }
        }
        return static_cast<int32_t>(UiCursor::Arrow);
    }
    if (gPanelPointerOver != 0) {
        return static_cast<int32_t>(UiCursor::Arrow);
    }
    return -1;
}

// Clears the previous-hover bits of strips and columns along with the current ones and starts no
// fade. The pending double-click mark goes too, so the next release is handled as an ordinary one.
void clearPanelHover() {
    PanelLock lock;
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SidePanel& panel = gSidePanels[p];
        panel.flags &= static_cast<uint16_t>(~(kPanelTitleHovered | kPanelListHovered));
        panel.scroll.hoveredPart = 0;
        clearRowHover(panel.titleRow);
        for (uint32_t r = 0; r < panel.rowCount; ++r) {
            clearRowHover(panel.rows[r]);
        }
    }
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        for (PanelDockColumn& dock : gPanelDockColumns[edge]) {
            dock.resizeState = 0;
            for (PanelStrip& strip : dock.strips) {
                strip.state = 0;
            }
        }
    }
    gPanelPointerOver = 0;
    gHoveredHelpKey[0] = 0;
    gReleaseEndsDoubleClick = false;
}

void copyHoveredHelpKey(char16_t* out, int32_t count) {
    // Read by the display thread's help text: the panels' lock is only tried,
    // and the key copied last stands while another thread holds it.
    static char16_t last[kPanelHelpKeyLength] = {};
    {
        const PanelTryLock lock;
        if (lock.taken()) {
            int32_t i = 0;
            for (; gHoveredHelpKey[i] != 0 && i < kPanelHelpKeyLength - 1; ++i) {
                last[i] = gHoveredHelpKey[i];
            }
            last[i] = 0;
        }
    }
    int32_t i = 0;
    // Cuts the key to the caller's buffer: a count of 8 gives at most 7 characters and the
    // terminator, a count of 1 just the terminator, and zero or less writes nothing. The kept key
    // is read outside the lock, so calls must come from one thread.
    for (; last[i] != 0 && i < count - 1; ++i) {
        out[i] = last[i];
    }
    if (count > 0) {
        out[i] = 0;
    }
}
