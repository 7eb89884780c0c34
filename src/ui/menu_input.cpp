// The pointer on the menu bar and in the open drop-down: hovering, opening,
// switching, running an item, and closing.
#include "platform/platform.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"

// Turns pointer moves and presses into state on the records in gMenus, and from there into opened
// drop-downs and run commands. The hover functions store what lies under the pointer in
// titleHovered, pointerInside and hoveredItem; the press and release functions act on those fields
// without testing coordinates again, so a hover pass has to come first. A menu counts as open
// while its openTime is zero or more, and closeMenus sets it back to -1. A press on a title opens
// its menu, and the release over an item runs it.
std::atomic<int32_t> gRecordMeterBand{-1};

namespace {


// Right and bottom edges are excluded: a rectangle from 10 to 20 holds 10 but not 20. Neighbours
// that share an edge therefore never both match, and an empty rectangle matches nothing.
bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

bool rectsEqual(const RenderRect& a, const RenderRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool shown(const MenuRecord& menu) {
    return menu.titleRect.right > menu.titleRect.left || !rectsEqual(menu.openRect, menu.homeRect);
}

void cancelDrag() {
    if (gMenuHooks.cancelPointerDrag != nullptr) {
        gMenuHooks.cancelPointerDrag();
    }
}

// Opens the menu at a position: its rectangle, its window, its items.
void openMenu(int32_t position) {
    MenuRecord& menu = gMenus[position];
    if (menu.menuIndex == kZelScriptsMenuIndex && !gDeviceLost.load()) {
        // The scripts are listed afresh each time the menu opens.
        (void)buildMenuBar(false, kZelScriptsMenuIndex, true);
    }
    {
        // The display thread reads the rectangle while it draws.
        MenuDisplayLock lock;
        menu.openRect = menu.homeRect;
    }
    // Items are refreshed before the window is shown. Item 0 is never a choice here, so the window
    // needs an itemCount of at least 2.
    updateMenuItems(position, true);
    if (menu.enabled.load() != 0 && menu.itemCount > 1) {
        showMenuWindow(menu.openRect, 0);
    }
    // Stamped even when no window was shown, so a disabled or empty menu still counts as open
    // until closeMenus runs.
    menu.openTime = clockCentiseconds();
}

}  // namespace

bool learnActive() { return gMenuHooks.midiLearnState != nullptr && gMenuHooks.midiLearnState() != 0; }

// Resets hover state only; openTime is untouched, so an open menu stays open.
void clearMenuHovers() {
    const int32_t count = menuCount();
    for (int32_t p = 0; p < count; ++p) {
        gMenus[p].titleHovered = 0;
        gMenus[p].pointerInside = 0;
        gMenus[p].hoveredItem = -1;
    }
}

bool hoverMenuBar(int32_t x, int32_t y, bool busy, int32_t button) {
    if (button == 2) {
        return false;
    }
    const RenderRect bar = gMenuBarRect;
    if (!(inside(bar, x, y) || (y < bar.top && x >= bar.left && x < bar.right))) {
        return false;
    }
    const int32_t count = menuCount();
    int32_t hit = -1;
    for (int32_t p = 0; p < count; ++p) {
        MenuRecord& menu = gMenus[p];
        const bool isHit = inside(menu.titleRect, x, y);
        if (menu.menuIndex == 9 && !isHit) {
            gRecordMeterBand = -1;
            const RenderRect& t = menu.titleRect;
            const int32_t width = gMenuBarRoom.meterPitch;
            if (busy && width > 0 && y >= t.top + 1 && y < t.bottom - 1) {
                for (int32_t j = 0; j < kMeterBandCount; ++j) {
                    // Bands start 18 to the right of the title and are one pitch wide. With
                    // t.right at 100 and a pitch of 6, band 0 covers 118 to 123 and band 1 covers
                    // 124 to 129.
                    const int32_t left = t.right + 18 + j * width;
                    if (x >= left && x < left + width) {
                        gRecordMeterBand = j;
                        break;
                    }
                }
            }
        }
        // The first match wins, but the loop goes on so that the meter band is still updated for a
        // record further along.
        if (isHit && hit < 0) {
            hit = p;
        }
    }
    if (hit < 0) {
        return true;
    }
    MenuRecord& menu = gMenus[hit];
    menu.titleHovered = 1;
    if (menu.itemCount <= 1) {
        (void)closeMenus(false);
        (void)closePopupMenu();
        return true;
    }
    // Hovering switches menus but never opens the first one: openMenu runs only if a different
    // menu is already open.
    bool otherOpen = false;
    for (int32_t p = 0; p < count; ++p) {
        otherOpen = otherOpen || (p != hit && gMenus[p].openTime.load() >= 0);
    }
    if (otherOpen) {
        (void)closeMenus(false);
        (void)closePopupMenu();
        openMenu(hit);
    }
    return true;
}

bool menuBarMouse(int32_t x, int32_t y, bool flag, bool released, int32_t button) {
    if (button == 2) {
        return false;
    }
    const int32_t count = menuCount();
    if (!released && button == 3) {
        const bool learn = learnActive();
        for (int32_t p = 0; p < count; ++p) {
            MenuRecord& menu = gMenus[p];
            // While learning is active, disabled menus accept the press too.
            if (!shown(menu) || !(menu.enabled.load() != 0 || learn) || menu.titleHovered.load() == 0) {
                continue;
            }
            (void)closePopupMenu();
            // These kinds have no drop-down to open; the press runs their selected item at once.
            if (menu.kind == kMenuButton || menu.kind == kMenuValueField) {
                (void)closeMenus(false);
                cancelDrag();
                runMenuCommand(menu, menu.selectedItem, 0, flag);
                return true;
            }
            // Read before closeMenus, which resets openTime. It makes a second press on the same
            // title close the menu instead of reopening it.
            const bool wasOpen = menu.openTime.load() >= 0;
            cancelDrag();
            (void)closeMenus(false);
            if (wasOpen) {
                return true;
            }
            if (menu.menuIndex <= 2 && !gDeviceLost.load()) {
                (void)buildMenuBar(false, menu.menuIndex, true);
            }
            openMenu(p);
            return true;
        }
    }
    (void)x;
    (void)y;
    if (released) {
        for (int32_t p = 0; p < count; ++p) {
            if (clickMenuItem(gMenus[p], flag)) {
                return true;
            }
        }
        return false;
    }
    // A press inside an open menu is taken without running anything; the item runs on release.
    bool active = false;
    for (int32_t p = 0; p < count; ++p) {
        const MenuRecord& menu = gMenus[p];
        active = active || (menu.openTime.load() >= 0 && menu.enabled.load() != 0 && menu.pointerInside.load() != 0);
    }
    if (!active) {
        // A press outside every menu closes the one that was open and is taken.
        return closeMenus(false);
    }
    return true;
}

// Here x and y count from the open menu's top left corner, not from the bar's origin as in
// hoverMenuBar.
bool hoverOpenMenus(int32_t x, int32_t y, int32_t) {
    const int32_t count = menuCount();
    const int32_t now = clockCentiseconds();
    for (int32_t p = 0; p < count; ++p) {
        MenuRecord& menu = gMenus[p];
        const int32_t opened = menu.openTime.load();
        if (menu.kind == kMenuButton || menu.kind == kMenuValueField || menu.enabled.load() == 0 || opened < 0 ||
            opened > now) {
            continue;
        }
        const int32_t width = menu.openRect.right - menu.openRect.left;
        const int32_t height = menu.openRect.bottom - menu.openRect.top;
        const bool in = x >= 0 && x < width && y >= 0 && y < height;
        menu.pointerInside = in ? 1 : 0;
        if (!in) {
            continue;
        }
        // Stays -1 when the pointer is in the menu but on no item, so a click there is taken and
        // runs nothing.
        menu.hoveredItem = -1;
        if (menu.itemCount < 2) {
            return true;
        }
        for (uint32_t n = 1; n < menu.itemCount; ++n) {
            if (inside(menuItemRect(menu, static_cast<int32_t>(n), false), x, y)) {
                menu.hoveredItem = static_cast<int32_t>(n);
                break;
            }
        }
        return true;
    }
    return false;
}

bool clickMenuItem(MenuRecord& menu, bool flag) {
    if (menu.openTime.load() < 0 || menu.enabled.load() == 0 || menu.pointerInside.load() == 0) {
        return false;
    }
    cancelDrag();
    const int32_t hovered = menu.hoveredItem.load();
    if (hovered > 0 && hovered < static_cast<int32_t>(menu.itemCount)) {
        const MenuItem& item = menu.items[hovered];
        const bool disabled = (item.flags.load() & kMenuItemDisabled) != 0;
        if (item.command != 1 && (!disabled || learnActive())) {
            // Commands 600 to 611 leave the menu open after they run; 599 and 612 close it first.
            if (item.command < 600 || item.command > 611) {
                (void)closeMenus(false);
            }
            runMenuCommand(menu, hovered, 0, flag);
        }
    }
    return true;
}

// Only script entries react, by opening for editing. A right click inside any other open, enabled
// menu is taken without effect.
bool rightClickMenuItem() {
    const int32_t count = menuCount();
    for (int32_t p = 0; p < count; ++p) {
        MenuRecord& menu = gMenus[p];
        if (menu.openTime.load() < 0 || menu.enabled.load() == 0 || menu.pointerInside.load() == 0) {
            continue;
        }
        const int32_t hovered = menu.hoveredItem.load();
        if (menu.menuIndex == kZelScriptsMenuIndex && hovered > 0 &&
            hovered < static_cast<int32_t>(menu.itemCount) &&
            menu.items[hovered].command >= kZelScriptsMenuScriptBase) {
            cancelDrag();
            (void)closeMenus(false);
            (void)editZelScriptsMenuItem(menu, hovered);
        }
        return true;
    }
    return false;
}

bool closeMenus(bool) {
    bool wasOpen = false;
    const int32_t count = menuCount();
    for (int32_t p = 0; p < count; ++p) {
        MenuRecord& menu = gMenus[p];
        // The exchange reads and clears in one step, so two threads closing at once can't both
        // report the same menu as open.
        if (menu.openTime.exchange(-1) >= 0) {
            wasOpen = true;
        }
        menu.pointerInside = 0;
    }
    hideMenuWindow(0);
    hideMenuWindow(1);
    return wasOpen;
}
