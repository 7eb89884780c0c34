// ui/popup_menu: the program's own context menus in popup window 2: the item
// record, the open menu's state, layout in one or two columns, placement,
// drawing, pointer handling and closing; and the context menus' templates,
// preparation and actions (context_menu.cpp).
// Owns the gPopup* state. Main thread, except the two drawing passes
// (display thread). The open menu's items are kept as a copy taken under
// gPopupMenuMutex, so a drawing pass never reads an array the main thread
// rebuilds or frees.
// Uses: ui/menu, view, render, document, utils, platform.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/render.h"

constexpr int32_t kPopupLabelLength = 64;

// Item flags.
constexpr uint16_t kPopupCheck = 0x0001;
constexpr uint16_t kPopupTicked = 0x0002;
constexpr uint16_t kPopupSeparator = 0x0004;
constexpr uint16_t kPopupDisabled = 0x0008;
constexpr uint16_t kPopupChosen0 = 0x0010;
constexpr uint16_t kPopupChosen1 = 0x0020;
constexpr uint16_t kPopupBold = 0x0040;
constexpr uint16_t kPopupEditable = 0x0080;
constexpr uint16_t kPopupSmall = 0x0100;

struct PopupMenuItem {
    char16_t label[kPopupLabelLength];
    char16_t secondLabel[kPopupLabelLength];
    char16_t shortcut[kPopupLabelLength];
    int32_t id;
    RenderRect column0;
    RenderRect column1;
    uint16_t flags;
    uint32_t colour;   // 0x00BBGGRR
};

// Most items a menu holds, the terminator included.
constexpr int32_t kMaxPopupItems = 256;

extern std::atomic<int32_t> gPopupMenuType;
extern uint64_t gPopupMenuRow;
extern int32_t gPopupMenuSub;
extern RenderRect gPopupMenuRect;
extern std::atomic<int32_t> gPopupMenuOpenTime;
extern std::atomic<int32_t> gPopupHoverItem;
extern std::atomic<int32_t> gPopupHoverColumn;
extern std::atomic<int32_t> gPopupHoverEdit;
extern std::atomic<bool> gPopupPointerInside;
extern int32_t gPopupPointerX;
extern int32_t gPopupPointerY;
extern float gPopupOpenPointerTime;
// The open menu's items (a copy, terminated) and their number.
extern PopupMenuItem gPopupMenuItems[kMaxPopupItems];
extern int32_t gPopupMenuItemCount;

void buildContextMenu(int32_t type, int32_t x, int32_t y, uint64_t row, int32_t sub);
bool closePopupMenu();
bool isPopupMenuOpen();
bool popupPointerMove(int32_t x, int32_t y, int32_t window);
bool popupMenuClick(int32_t x, int32_t y, bool released, int32_t window);
void drawPopupMenuBackground(bool draw, int32_t region);
void drawPopupMenuText(int32_t region);
void layoutPopupMenu(PopupMenuItem* items);
int32_t findPopupItemById(const PopupMenuItem* items, int32_t id);
void setPopupItemEnabled(PopupMenuItem* items, int32_t id, bool enabled);
bool isPopupItemEnabled(const PopupMenuItem& item);
const char16_t* shortenName(const char16_t* text);
// The fade-in alpha at a time since opening (centiseconds).
uint8_t popupFadeAlpha(int32_t elapsed);
// Items until the terminator.
int32_t popupItemCount(const PopupMenuItem* items);

// Context menus (context_menu.cpp).
constexpr int32_t kNoteViewMenu = 18;
constexpr int32_t kScaleMenu = 17;
// The ruler's markers menu and the menu of one marker (row: its index).
constexpr int32_t kAddMarkerMenu = 15;
constexpr int32_t kMarkerMenu = 16;
// The template of a type; null for a type without one.
PopupMenuItem* popupMenuTemplate(int32_t type);
// The type's preparation; false gives up without opening.
bool preparePopupMenu(int32_t type, PopupMenuItem* items);
// The type's action for the item; false when the menu stays open.
bool runPopupMenuItem(int32_t type, int32_t item, int32_t column);
void buildNoteContextMenu();
void updateScaleMenuTicks();
bool scaleMenuClick(int32_t item, int32_t column);
// The note-view menu's mirrored menu-bar command of an item id, 0 none.
int32_t mirroredMenuCommand(int32_t id);
// The editor code an item of the note-view menu runs, 0 none.
int32_t noteMenuEditCode(int32_t id);
// The scale menu's bar (the hovered scale button's), -2 none.
int32_t scaleMenuBar();

// Hooks of the context menus (installed above; nullptr = default).
struct ContextMenuHooks {
    // The bar of the hovered scale button (-1: the entry before bar 0); -2 none.
    int32_t (*hoveredScaleBar)() = nullptr;                                 // -2
    bool (*removeScaleEntryAtBar)(int32_t bar) = nullptr;                   // unavailable
    void (*detectScaleAtBar)(int32_t bar) = nullptr;                        // unavailable
    void (*randomizeScaleMap)() = nullptr;                                  // unavailable
    void (*refreshAfterScaleChange)() = nullptr;                            // nothing
    void (*clearHoverAfterAction)(int32_t x, int32_t y) = nullptr;          // nothing
    // Items of the catalogue's menus 11 and 12 (row key, member index). Default: unavailable.
    bool (*catalogueMenuItem)(int32_t type, int32_t id, uint64_t row, int32_t sub) = nullptr;
    // Items of the input rows' menus 9 and 10 (row key = device index). Default: unavailable.
    bool (*inputMenuItem)(int32_t type, int32_t id, uint64_t row) = nullptr;
    // The ZelScripts menu's "Create ZelScript..." and "ZelScript Editor". Default: unavailable.
    void (*createScript)() = nullptr;
    void (*openScriptEditor)() = nullptr;
    // "Open ZelList...": the dialog that opens a ZelList file. Default: unavailable.
    void (*openZelListDialog)() = nullptr;
};
extern ContextMenuHooks gContextMenuHooks;

void resetPopupMenus();
