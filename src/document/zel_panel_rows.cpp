// The Zels panel's row model: one row per Zel that is not a sound palette and
// a sub-row per listed cut, with the controls the side panels draw, and the
// panel's clicks, button and row drags turned into list operations.
// Owns gZelAnchorRow and gZelClickGuard. Rows are built under the panels'
// mutex without gZelListMutex; clicks take gZelListMutex. Main thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/document_internal.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_panel_hooks.h"
#include "document/zel_panel_rows.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

// The hook stays null until someone sets it, and buildZelRow tests it before the call.
ZelPanelRowHooks gZelPanelRowHooks;
// The fixed end of a Shift range, or -1 for none. The list may have become shorter since it was
// set, so zelRowClick checks it against gZelCount.
int32_t gZelAnchorRow = -1;
// Set when a click activates a Zel that was already loaded; the next click that would close a Zel
// then only clears it.
bool gZelClickGuard = false;

namespace {

constexpr uint8_t kRowKindZel = 2;
constexpr uint8_t kRowKindCut = 3;
constexpr int32_t kTextColour = 0xFFFFFF;
// Symbol-font glyphs and colours of the row icons.
constexpr int32_t kGlyphLoaded = 61564;
constexpr int32_t kGlyphNotLoaded = 61895;
constexpr int32_t kIconColour = 0xF2C28A;
constexpr int32_t kGlyphTakeMarked = 61713;
constexpr int32_t kTakeMarkedColour = 0x2922CC;
constexpr int32_t kGlyphTake = 61452;
constexpr int32_t kTakeColour = 0x53B36F;
// Virtual keys asked for while a click is handled.
constexpr int32_t kShiftKey = 0x10;
constexpr int32_t kControlKey = 0x11;

// Widths of the duration and tempo columns, measured once per run.
int32_t gDurationWidth = -1;
int32_t gTempoWidth = -1;

bool isFinished(const ZelEntry& entry) {
    return entry.state == kZelStateDone || entry.state == kZelStateEnded;
}

// Cuts with such names get no row. The minimum of two units keeps a single bracket from being
// taken for a pair.
bool isBracketed(const char16_t* name) {
    const size_t length = wideLength(name);
    return length >= 2 && name[0] == u'[' && name[length - 1] == u']';
}

bool isBuiltInPalette(int32_t row) {
    bool builtIn = false;
    return isSoundPalette(row, &builtIn) && builtIn;
}

// Returns null once the row holds kMaxZelRowControls, so callers must test the result. The new
// control is cleared, which leaves unset fields at zero.
ZelPanelControl* addControl(ZelPanelRow& row, uint8_t kind) {
    if (row.controlCount >= kMaxZelRowControls) {
        return nullptr;
    }
    ZelPanelControl& control = row.controls[row.controlCount++];
    std::memset(static_cast<void*>(&control), 0, sizeof(control));
    control.kind = kind;
    control.colour = kTextColour;
    return &control;
}

void addTextControl(ZelPanelRow& row, uint8_t kind, const char16_t* text, const char* helpKey,
                    int32_t width) {
    if (ZelPanelControl* control = addControl(row, kind)) {
        // The text is copied, but helpKey is kept as a pointer and must outlive the row; the
        // callers pass literals or null.
        wideCopy(control->text, kNameLength, text);
        control->helpKey = helpKey;
        control->width = width;
    }
}

float playbackMarkOf(int32_t slot) {
    // The slot is tested for being negative first, so a Zel that is not loaded can never match the
    // playing slot.
    return slot >= 0 && slot == callPlayingDocumentSlot() ? static_cast<float>(trackEndTime(slot))
                                                          : 0.0f;
}

// Only ever grows. On failure the table keeps its old pointer and capacity.
bool growTable(ZelPanelRowTable* table, int32_t needed) {
    if (needed <= table->capacity) {
        return true;
    }
    auto* grown = static_cast<ZelPanelRow*>(
        documentRealloc(table->rows, sizeof(ZelPanelRow) * static_cast<size_t>(needed)));
    if (grown == nullptr) {
        return false;
    }
    table->rows = grown;
    table->capacity = needed;
    return true;
}

void buildZelRow(ZelPanelRow& row, int32_t r, uint64_t* scrollKey) {
    ZelEntry& entry = gZelList[r];
    // The table's memory comes from a realloc and may hold an earlier build's row, so every field
    // has to be cleared before flags and controls are added.
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = static_cast<uint64_t>(entry.id);
    row.kind = kRowKindZel;
    // The reveal request is used up here, so the panel scrolls to the row once and not at every
    // rebuild. If several rows ask, the last one built wins.
    if ((entry.flags & kZelFlagReveal) != 0) {
        entry.flags &= static_cast<uint16_t>(~kZelFlagReveal);
        *scrollKey = row.key;
    }
    if ((entry.flags & kZelFlagCutsShown) == 0) {
        row.flags |= kZelRowFlagCutsHidden;
    }
    if ((entry.flags & kZelFlagSelected) != 0) {
        row.flags |= kZelRowFlagSelected;
    }
    // currentCut 0 means the Zel itself is current; otherwise the mark belongs to one of its cut
    // rows.
    if (r == gCurrentZelRow && entry.currentCut == 0) {
        row.flags |= kZelRowFlagCurrent;
    }
    if (isZelDocumentMissing(r)) {
        row.flags |= kZelRowFlagMissing;
    }
    row.state = entry.state;
    row.textColour = kTextColour;
    row.playbackMark = playbackMarkOf(entry.slot);
    // Only a Zel with cuts gets an icon of the button kind; without cuts it is a plain glyph.
    if (ZelPanelControl* icon =
            addControl(row, entry.cutCount > 0 ? kZelControlIconButton : kZelControlIconGlyph)) {
        icon->glyph = entry.slot >= 0 ? kGlyphLoaded : kGlyphNotLoaded;
        icon->colour = kIconColour;
    }
    addTextControl(row, kZelControlName, entry.name, "ZEL_NAME", 0);
    if (isFinished(entry)) {
        addTextControl(row, kZelControlText, formatBpm(entry.tempo), "ZEL_TEMPO", gTempoWidth);
        addTextControl(row, kZelControlText, formatDuration(entry.length), "ZEL_DURATION",
                       gDurationWidth);
    } else if (gZelPanelRowHooks.remainingSeparationSeconds != nullptr) {
        // The time left takes the width of both columns that a finished Zel shows here, so the
        // rows stay aligned.
        const auto left = static_cast<float>(gZelPanelRowHooks.remainingSeparationSeconds(r));
        addTextControl(row, kZelControlText, formatTimeLeft(left), nullptr,
                       gTempoWidth + gDurationWidth);
    }
}

void buildCutRow(ZelPanelRow& row, int32_t r, int32_t c, uint64_t* scrollKey) {
    ZelEntry& entry = gZelList[r];
    ZelCutEntry& cut = entry.cuts[c];
    std::memset(static_cast<void*>(&row), 0, sizeof(row));
    row.key = static_cast<uint64_t>(cut.id);
    row.kind = kRowKindCut;
    if ((cut.flags & kCutFlagReveal) != 0) {
        cut.flags &= static_cast<uint16_t>(~kCutFlagReveal);
        *scrollKey = row.key;
    }
    // currentCut counts from 1: with currentCut 3, the cut at index 2 is marked.
    if (r == gCurrentZelRow && entry.currentCut == c + 1) {
        row.flags |= kZelRowFlagCurrent;
    }
    row.state = cut.state;
    row.textColour = kTextColour;
    row.playbackMark = playbackMarkOf(cut.slot);
    if (isUnkeptTake(cut)) {
        if (ZelPanelControl* take = addControl(row, kZelControlTakeGlyph)) {
            const bool marked = (cut.flags & kCutFlagSecondTakeIcon) != 0;
            take->glyph = marked ? kGlyphTakeMarked : kGlyphTake;
            take->colour = marked ? kTakeMarkedColour : kTakeColour;
        }
    }
    addTextControl(row, kZelControlCut, cut.name, nullptr, 0);
}

// Takes no lock itself; zelRowClick holds the list lock around its calls to this and to
// selectedCount.
void setSelected(int32_t row, bool selected) {
    if (selected) {
        gZelList[row].flags |= kZelFlagSelected;
    } else {
        gZelList[row].flags &= static_cast<uint16_t>(~kZelFlagSelected);
    }
}

int32_t selectedCount() {
    int32_t count = 0;
    for (int32_t r = 0; r < gZelCount; ++r) {
        count += (gZelList[r].flags & kZelFlagSelected) != 0 ? 1 : 0;
    }
    return count;
}

// A click on the name or icon of a Zel row.
void zelRowClick(int32_t r, bool first, bool second, const ZelPanelControlRef& control) {
    ZelListLock lock;
    ZelEntry& entry = gZelList[r];
    const bool shift = uiHost().isKeyDown(kShiftKey);
    const bool ctrl = uiHost().isKeyDown(kControlKey);
    // Another row's click opens it, loaded or not (after a restart nothing is
    // loaded, and one click must open the Zel the list shows selected).
    const bool clickedIsCurrent = r == gCurrentZelRow && entry.currentCut == 0;
    // Clicks that change the selection instead of opening or closing: the second button flag, a
    // modifier key, or a click without first on the row that is already current.
    const bool selectionClick = second || ctrl || shift || (!first && clickedIsCurrent);
    if (selectionClick) {
        // The anchor is settled before anything is selected. Without a modifier it is the clicked
        // row; with one and an empty selection it is the current row, if there is one; an anchor
        // outside the list falls back to the clicked row.
        if (!(ctrl || shift)) {
            gZelAnchorRow = r;
        } else if (selectedCount() == 0) {
            gZelAnchorRow = gCurrentZelRow >= 0 ? gCurrentZelRow.load() : r;
        } else if (gZelAnchorRow < 0 || gZelAnchorRow >= gZelCount) {
            gZelAnchorRow = r;
        }
        if (shift) {
            // The range works in both directions: anchor 5 and a click on row 2 select rows 2 to
            // 5. Rows outside it keep their state, and built-in palettes are passed over.
            const int32_t low = std::min(gZelAnchorRow, r);
            const int32_t high = std::max(gZelAnchorRow, r);
            for (int32_t i = low; i <= high; ++i) {
                if (!isBuiltInPalette(i)) {
                    setSelected(i, true);
                }
            }
        } else if (isFinished(entry) && (!second || (entry.flags & kZelFlagSelected) == 0)) {
            if (ctrl) {
                // The current row is shown as current without being selected, so the first Ctrl
                // click adds it and the clicked row ends up beside it, not alone.
                if (gCurrentZelRow >= 0 && gCurrentZelRow == gZelAnchorRow && gCurrentZelRow != r) {
                    setSelected(gCurrentZelRow, true);
                }
            } else {
                for (int32_t i = 0; i < gZelCount; ++i) {
                    // The clicked row is left out because its old flag is still needed for the
                    // toggle below.
                    if (i != r && !isBuiltInPalette(i)) {
                        setSelected(i, false);
                    }
                }
            }
            // Toggles, so a plain click on the selected current row deselects it. A second click
            // on a selected row does not get here, which keeps a multiple selection for its menu.
            setSelected(r, (entry.flags & kZelFlagSelected) == 0);
        }
        if (second) {
            // Menu 2 is for several selected rows; menu 3 serves one or none and concerns the
            // clicked row.
            callBuildContextMenu(selectedCount() <= 1 ? 3 : 2, control.x, control.y, r, -1);
        }
        return;
    }
    for (int32_t i = 0; i < gZelCount; ++i) {
        setSelected(i, false);
    }
    // An unfinished Zel can drop the selection but is neither opened nor closed.
    if (!isFinished(entry)) {
        return;
    }
    if (first && entry.slot >= 0) {
        if (!gZelClickGuard) {
            closeZel(r, false, true);
        }
        gZelClickGuard = false;
    } else if (r != gCurrentZelRow || entry.currentCut != 0) {
        // Must be read before activateZel, which may change the slot. It records whether the Zel
        // was loaded before this click.
        gZelClickGuard = entry.slot >= 0;
        activateZel(r, 0, false);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

bool buildZelPanelRows(ZelPanelRowTable* table, uint64_t* scrollKey) {
    if (gDurationWidth < 0) {
        gDurationWidth = callMeasureText(u"000:00");
        gTempoWidth = callMeasureText(u"  888 BPM");
    }
    *scrollKey = UINT64_MAX;
    table->count = 0;
    // The first pass counts and the second fills. Both must skip the same rows, or the second
    // would write past the table. A Zel with cuts "A", "[x]" and "B" needs three rows.
    int32_t needed = 0;
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (isSoundPalette(r) || isLoopPalette(r)) {
            continue;
        }
        ++needed;
        for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
            needed += isBracketed(gZelList[r].cuts[c].name) ? 0 : 1;
        }
    }
    // The count is already 0, so after a failure the table reads as empty, not half filled.
    if (!growTable(table, needed)) {
        return false;
    }
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (isSoundPalette(r) || isLoopPalette(r)) {
            continue;
        }
        buildZelRow(table->rows[table->count++], r, scrollKey);
        for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
            if (!isBracketed(gZelList[r].cuts[c].name)) {
                buildCutRow(table->rows[table->count++], r, c, scrollKey);
            }
        }
    }
    return true;
}

void freeZelPanelRows(ZelPanelRowTable* table) {
    // Leaves the table in its empty state, so a later build can grow it again from a null pointer.
    std::free(table->rows);
    table->rows = nullptr;
    table->count = 0;
    table->capacity = 0;
}

// ---------------------------------------------------------------------------
// Clicks, the button and drags
// ---------------------------------------------------------------------------

void zelPanelClick(int32_t x, int32_t y, bool first, bool second, bool third, int32_t,
                   const ZelPanelControlRef& control) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(control.rowKey), &row, &cut);
    // The cast above shortens the key, so a key beyond INT32_MAX could match some other Zel; it is
    // refused even if a row was found.
    if (control.rowKey > static_cast<uint64_t>(INT32_MAX) || row < 0) {
        return;
    }
    switch (control.kind) {
    case kZelControlName:
    case kZelControlIconButton:
    case kZelControlIconGlyph:
        // With no flag set this begins a drag and not a click, so zelRowClick is always called
        // with at least one of the three.
        if (!first && !second && !third) {
            callBeginPanelDrag(x, y, control.rowKey);
            return;
        }
        zelRowClick(row, first, second, control);
        break;
    case kZelControlCut:
        if (third || cut < 0) {
            return;
        }
        if (second) {
            callBuildContextMenu(4, control.x, control.y, row, cut);
        } else if (!first) {
            // Index 0 stands for the Zel itself in activateZel, so the cut at index 0 is passed as
            // 1.
            activateZel(row, cut + 1, false);
        }
        return;
    case kZelControlZelMenu:
    case kZelControlCutMenu:
        if (!first && !third) {
            const bool cutMenu = control.kind == kZelControlCutMenu;
            callBuildContextMenu(cutMenu ? 4 : 3, control.x, control.y, row, cutMenu ? cut : -1);
        }
        return;
    case kZelControlKeep: {
        // The lock lasts only for this case's block and is released before the redraw request
        // below.
        ZelListLock lock;
        callKeepZelple(row, cut);
        break;
    }
    default:
        return;
    }
    requestZelPanelRedraw();
}

void zelPanelButton(int32_t, int32_t, int32_t, bool menu, bool handled,
                    const ZelPanelControlRef& control) {
    if (handled) {
        return;
    }
    // The menu is tested first, so it opens whatever control is under it, and nothing is created
    // by that click.
    if (menu) {
        callBuildContextMenu(1, control.x, control.y, -1, -1);
    } else if (control.kind == kZelControlNew) {
        createZel(nullptr, true, false, false);
    }
}

void moveZelByDrag(uint64_t sourceKey, uint64_t targetKey, int32_t dropPosition) {
    // Checked before the lookups, because a shortened key could name the wrong Zel.
    if (sourceKey > static_cast<uint64_t>(INT32_MAX) || targetKey > static_cast<uint64_t>(INT32_MAX)) {
        return;
    }
    int32_t source = -1;
    int32_t sourceCut = -1;
    int32_t target = -1;
    int32_t targetCut = -1;
    findZelById(static_cast<int32_t>(sourceKey), &source, &sourceCut);
    findZelById(static_cast<int32_t>(targetKey), &target, &targetCut);
    // Only whole Zels can be moved: a cut as source or target ends the drag, as does dropping a
    // Zel on itself.
    if (source < 0 || target < 0 || sourceCut >= 0 || targetCut >= 0 || source == target) {
        return;
    }
    // The target's own row is used unless the drop lies on its side nearer the source. From row 5
    // to target 2 with position 3, the result is 3; from row 2 to target 5 with position 2, it is
    // 4.
    int32_t to = target;
    if (target < source && dropPosition == 3) {
        to = target + 1;
    } else if (target > source && dropPosition == 2) {
        to = target - 1;
    }
    moveZel(0, source, to, false);
    requestZelPanelRedraw();
}
