// The Zels panel rows: one row per Zel and per shown cut with its controls,
// built for the side panels, and the clicks, buttons and drags on them.
// Owns no globals; the side panels own the row table. Main thread.
// Uses: utils; time_base.h, track_store.h, zel_list.h, zel_view_state.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "document/track_store.h"

// One control of a Zels panel row. The side panels draw it.
struct ZelPanelControl {
    uint8_t kind;                 // kZelControl* below
    int32_t glyph;                // symbol-font glyph, 0 none
    int32_t colour;               // 0x00BBGGRR
    int32_t width;                // pixels, 0 = as the text needs
    const char* helpKey;          // interactive-help key, nullptr none
    char16_t text[kNameLength];   // terminated
};
static_assert(std::is_trivially_copyable_v<ZelPanelControl>);
constexpr uint8_t kZelControlIconButton = 8;   // icon of a Zel with cuts
constexpr uint8_t kZelControlIconGlyph = 9;    // icon of a Zel without cuts
constexpr uint8_t kZelControlName = 3;         // the Zel's name
constexpr uint8_t kZelControlCut = 4;          // a cut row's name
constexpr uint8_t kZelControlZelMenu = 5;
constexpr uint8_t kZelControlCutMenu = 6;
constexpr uint8_t kZelControlKeep = 11;        // keeps a take
constexpr uint8_t kZelControlNew = 12;         // the panel button that creates a Zel
constexpr uint8_t kZelControlText = 13;        // tempo, duration or time left
constexpr uint8_t kZelControlTakeGlyph = 14;
// One row of the Zels panel: a Zel (kind 2) or a cut (kind 3).
constexpr int32_t kMaxZelRowControls = 4;
struct ZelPanelRow {
    uint64_t key;                 // Zel or cut id
    uint8_t kind;                 // 2 Zel, 3 cut
    uint32_t flags;               // kZelRowFlag* below
    uint8_t state;                // the entry's or cut's separation state
    int32_t textColour;
    float playbackMark;           // track end time when its slot plays, else 0
    int32_t controlCount;
    ZelPanelControl controls[kMaxZelRowControls];
};
static_assert(std::is_trivially_copyable_v<ZelPanelRow>);
constexpr uint32_t kZelRowFlagCutsHidden = 0x08;
constexpr uint32_t kZelRowFlagSelected = 0x10;
constexpr uint32_t kZelRowFlagCurrent = 0x20;
constexpr uint32_t kZelRowFlagMissing = 0x40;   // the document file is missing
// A control of the panel as a click reports it.
struct ZelPanelControlRef {
    uint8_t kind;       // kZelControl*
    uint64_t rowKey;    // the row's Zel or cut id
    int32_t x;          // pixels, the control's position (menus open there)
    int32_t y;
};
// The rows the panel shows; the side panels own one table.
struct ZelPanelRowTable {
    ZelPanelRow* rows;    // malloc'd, capacity records
    int32_t count;        // rows complete
    int32_t capacity;
};
// Builds the rows (no row for a sound palette or a bracketed cut). *scrollKey
// is the id of a row to reveal, UINT64_MAX none. False when the table cannot
// grow (the rows built so far stay; the panel builds again later).
bool buildZelPanelRows(ZelPanelRowTable* table, uint64_t* scrollKey);
void freeZelPanelRows(ZelPanelRowTable* table);
void zelPanelClick(int32_t x, int32_t y, bool first, bool second, bool third, int32_t passOn,
                   const ZelPanelControlRef& control);
void zelPanelButton(int32_t, int32_t, int32_t, bool menu, bool handled,
                    const ZelPanelControlRef& control);
// Drop of a dragged row: source and target row keys, drop position 2 before, 3 after.
void moveZelByDrag(uint64_t sourceKey, uint64_t targetKey, int32_t dropPosition);
