// The Zels panel (type 1): the list's rows as panel rows (a Zel with its cuts
// as sub-rows), clicks on them and on the title to the list's operations, and
// row drops to moveZelByDrag. The builder runs under PanelLock and reads the
// list without gZelListMutex (the list's own rule for panel rebuilds); the
// handlers run with PanelLock released.
#include <algorithm>
#include <cstdlib>

#include "document/zel_list.h"
#include "document/zel_panel_rows.h"
#include "ui/panels.h"

namespace {

// Turns the Zel list into panel rows and passes input on those rows back to the list. A rebuild
// has buildZelPanelRows fill the flat gZelRowTable, then buildZelPanel folds it into two levels,
// using fillRow for a row's state and fillControls for its cells. Events go the other way: a
// control's id and its row key are packed into a ZelPanelControlRef for zelPanelClick or
// zelPanelButton, so a row is known by key and not by position. The table is kept from one build
// to the next until freeZelPanelTable releases it.
constexpr int16_t kIconWidth = 20;
constexpr int16_t kTextFallbackWidth = 60;

ZelPanelRowTable gZelRowTable{};

// Widens a byte string into a help key of fixed size. A null key gives an empty one, and a long
// key is cut so that the ending zero still fits.
void asciiKey(const char* key, char16_t* out) {
    int32_t i = 0;
    for (; key != nullptr && key[i] != 0 && i < kPanelHelpKeyLength - 1; ++i) {
        // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(key[i]));
    }
    out[i] = 0;
}

// Sizes the row's control list to the source count, then fills each control by its kind. False
// means a control could not be set up, and the caller must then give up the build.
bool fillControls(PanelRow* row, const ZelPanelRow& source) {
    const auto count = static_cast<uint32_t>(std::clamp(source.controlCount, 0, kMaxZelRowControls));
    if (!resizeControlList(row, count)) {
        return false;
    }
    for (uint32_t c = 0; c < count; ++c) {
        const ZelPanelControl& from = source.controls[c];
        PanelControl* control = &row->controls[c];
        const auto colour = static_cast<uint32_t>(from.colour);
        const char16_t glyph[2] = {static_cast<char16_t>(from.glyph), 0};
        bool ok = true;
        switch (from.kind) {
            case kZelControlIconButton:
                ok = setButtonControl(control, from.kind, row, static_cast<char16_t>(from.glyph), 0, kIconWidth, 0);
                // setButtonControl is given no colour here, so the colour is written into the
                // payload it made.
                if (ok && control->payload != nullptr) {
                    static_cast<PanelTextPayload*>(control->payload)->colour = colour;
                }
                break;
            case kZelControlIconGlyph:
            case kZelControlTakeGlyph:
                ok = setTextControl(control, from.kind, glyph, kIconWidth, row, 13, colour, kTextCentred);
                break;
            case kZelControlName:
            case kZelControlCut:
                ok = setTextControl(control, from.kind, from.text, kStretchWidth, row, 0, colour, 0);
                break;
            default: {
                // A positive width is capped at 400 and anything else takes the fallback: 85 stays
                // 85, 900 becomes 400, 0 becomes 60.
                const auto width = static_cast<int16_t>(from.width > 0 ? std::min(from.width, 400) : kTextFallbackWidth);
                ok = setTextControl(control, from.kind, from.text, width, row, 0, colour, kTextRight);
                break;
            }
        }
        char16_t key[kPanelHelpKeyLength];
        asciiKey(from.helpKey, key);
        setControlHelpKey(control, key);
        if (!ok) {
            return false;
        }
    }
    return true;
}

void fillRow(PanelRow* row, const SidePanel& panel, const ZelPanelRow& source) {
    row->ownerPanelId = static_cast<uint32_t>(panel.id);
    row->kind = source.kind;
    row->key = source.key;
    // Hover and disabled state are not in the source table, so they are carried over from the
    // row's old flags. The other flags are worked out afresh, which lets a row lose its selection
    // on a rebuild.
    const uint16_t kept = row->flags & (kRowHovered | kRowDisabled);
    uint16_t flags = kept;
    if ((source.flags & kZelRowFlagCutsHidden) != 0) {
        flags |= kRowCollapsed;
    }
    if ((source.flags & kZelRowFlagSelected) != 0) {
        flags |= kRowSelected;
    }
    if ((source.flags & kZelRowFlagCurrent) != 0) {
        flags |= kRowCurrent;
    }
    row->flags = flags;
    // The cap comes before the narrowing to a byte; without it a state of 300 would wrap to 44.
    row->progress = static_cast<uint8_t>(std::min<int32_t>(source.state, 100));
    row->playingLength = source.playbackMark;
    row->background = 0;
    row->selectedColour = 0;
}

}  // namespace

// Builds in two passes: the first counts the Zels so that the row array gets its size once, the
// second fills rows and sub-rows. An incomplete table is still shown, but the result is then
// false. The scroll key is written only when the table names a row to reveal.
bool buildZelPanel(SidePanel* panel, uint64_t* scrollKey) {
    uint64_t reveal = kNoRowKey;
    const bool complete = buildZelPanelRows(&gZelRowTable, &reveal);
    if (reveal != UINT64_MAX) {
        *scrollKey = reveal;
    }
    // Zel rows are the top-level rows; the cut rows after one are its sub-rows.
    uint32_t zels = 0;
    for (int32_t r = 0; r < gZelRowTable.count; ++r) {
        zels += gZelRowTable.rows[r].kind == kRowZel ? 1 : 0;
    }
    // The size must be settled before the fill, because the sub-rows store pointers into this
    // array as their parent.
    if (!growPanelRows(panel, zels)) {
        return false;
    }
    uint32_t built = 0;
    for (int32_t r = 0; r < gZelRowTable.count && built < zels; ++r) {
        const ZelPanelRow& source = gZelRowTable.rows[r];
        // The index moves one table row at a time, so cuts already taken in by their Zel come past
        // again and are skipped here.
        if (source.kind != kRowZel) {
            continue;
        }
        PanelRow* row = &panel->rows[built];
        fillRow(row, *panel, source);
        row->parent = nullptr;
        uint32_t cuts = 0;
        // Counts the run of cut rows right after this Zel. With the kinds Zel, cut, cut, Zel, the
        // first Zel gets 2 and the last gets 0.
        while (r + 1 + static_cast<int32_t>(cuts) < gZelRowTable.count &&
               gZelRowTable.rows[r + 1 + static_cast<int32_t>(cuts)].kind == kRowZelCut) {
            ++cuts;
        }
        // On failure the panel is set back to the rows finished so far, which leaves out the one
        // being built.
        if (!fillControls(row, source) || !growSubRows(row, cuts)) {
            (void)growPanelRows(panel, built);
            return false;
        }
        for (uint32_t c = 0; c < cuts; ++c) {
            PanelRow* sub = &row->subRows[c];
            fillRow(sub, *panel, gZelRowTable.rows[r + 1 + static_cast<int32_t>(c)]);
            sub->parent = row;
            // The Zel's own row already has its controls at this point, so the count passed on
            // failure includes it.
            if (!fillControls(sub, gZelRowTable.rows[r + 1 + static_cast<int32_t>(c)])) {
                (void)growPanelRows(panel, built + 1);
                return false;
            }
        }
        ++built;
    }
    return complete;
}

bool onZelRowControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                          uint64_t rowKey, uint64_t subKey, PanelControl* copy) {
    (void)panelId;
    ZelPanelControlRef ref{};
    ref.kind = static_cast<uint8_t>(copy->id);
    // A cut row is addressed by its own key; the Zel's key is used only when the event is not on a
    // sub-row.
    ref.rowKey = subKey != kNoRowKey ? subKey : rowKey;
    // The reference carries the control's lower left corner, while the pointer position travels
    // separately as x and y.
    ref.x = copy->rect.left;
    ref.y = copy->rect.bottom;
    zelPanelClick(x, y, doubleClick, right, release, 0, ref);
    return true;
}

// Only single presses count. A right press on any title control is passed on with the right flag
// set, a left press only from the add button; false leaves the event unhandled.
bool onZelPanelTitleEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, PanelControl* control) {
    if (release || doubleClick) {
        return false;
    }
    ZelPanelControlRef ref{};
    ref.kind = static_cast<uint8_t>(control->id);
    ref.rowKey = 0;
    ref.x = x;
    ref.y = y;
    if (right) {
        zelPanelButton(0, 0, 0, true, false, ref);
        return true;
    }
    if (control->id == kIdZelAddButton) {
        zelPanelButton(0, 0, 0, false, false, ref);
        return true;
    }
    return false;
}

// Accepts a drop only within the same panel, on a top-level row and at position 2 or 3. The
// position is handed on unchanged, and other drops leave the list as it is.
void zelPanelDropped(const PanelDrag& drag) {
    if (drag.target.panelId != drag.press.panelId || drag.target.subKey != kNoRowKey ||
        (drag.target.dropPosition != 2 && drag.target.dropPosition != 3)) {
        return;
    }
    moveZelByDrag(drag.press.rowKey, drag.target.rowKey, drag.target.dropPosition);
}

void freeZelPanelTable() { freeZelPanelRows(&gZelRowTable); }
