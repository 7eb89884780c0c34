// The popup menu window: opening, layout, placement, the two drawing passes,
// pointer and buttons, closing.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "render/frame.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/popup_menu.h"
#include "ui/script_menus.h"
#include "utils/utils.h"
#include "view/editor_input.h"

// Runs one context menu at a time. Opening fills a template, lays it out, picks a place for the
// window and copies the items into gPopupMenuItems. Pointer moves then record the hovered item,
// column and edit zone, which the button release acts on and the drawing passes highlight. A
// non-zero gPopupMenuType means open: it is stored last when opening and cleared first when
// closing, and both drawing passes test it under the popup lock. Item rectangles and pointer
// positions are relative to the menu's top left corner, while gPopupMenuRect places the menu
// itself.
std::atomic<int32_t> gPopupMenuType{0};
uint64_t gPopupMenuRow = 0;
int32_t gPopupMenuSub = -1;
RenderRect gPopupMenuRect{};
std::atomic<int32_t> gPopupMenuOpenTime{0};
// Index into gPopupMenuItems, or -1 when the pointer is over no usable item.
std::atomic<int32_t> gPopupHoverItem{-1};
std::atomic<int32_t> gPopupHoverColumn{-1};
std::atomic<int32_t> gPopupHoverEdit{-1};
std::atomic<bool> gPopupPointerInside{false};
// Position from the last pointer move while the menu was open; -1 from opening until the first
// move.
int32_t gPopupPointerX = -1;
int32_t gPopupPointerY = -1;
float gPopupOpenPointerTime = 0.0f;
PopupMenuItem gPopupMenuItems[kMaxPopupItems];
int32_t gPopupMenuItemCount = 0;

namespace {

// Shared result of shortenName: the next call overwrites it, so a caller that keeps the text must
// copy it first.
char16_t gShortNameBuffer[kPopupLabelLength];

constexpr int32_t kTickColumn = 22;
constexpr int32_t kFadeCentiseconds = 20;

// Holds gPopupMenuMutex for a scope and does nothing when no mutex exists. The destructor tests
// the pointer again, so the pointer must not change while a lock is alive.
class PopupLock {
public:
    PopupLock() {
        if (gPopupMenuMutex != nullptr) {
            gPopupMenuMutex->lock();
        }
    }
    ~PopupLock() {
        if (gPopupMenuMutex != nullptr) {
            (void)gPopupMenuMutex->unlock();
        }
    }
    PopupLock(const PopupLock&) = delete;
    PopupLock& operator=(const PopupLock&) = delete;
};

// Right and bottom edges are exclusive, so a point on the border of two touching rows belongs to
// the lower one only.
bool inside(const RenderRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Both labels empty ends the list, even when the separator flag is set; a separator in mid-list
// therefore needs some label text, such as "-".
bool isTerminator(const PopupMenuItem& item) { return item.label[0] == 0 && item.secondLabel[0] == 0; }

bool isSeparator(const PopupMenuItem& item) {
    return (item.flags & kPopupSeparator) != 0 || (item.label[0] == u'-' && item.label[1] == 0);
}

RenderFont* itemFont(const PopupMenuItem& item) {
    // Small wins over bold when both flags are set.
    if ((item.flags & kPopupSmall) != 0) {
        return gSmallFont;
    }
    return (item.flags & kPopupBold) != 0 ? gMenuBoldFont : gMenuFont;
}

void measure(RenderFont* font, const char16_t* text, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    if (font == nullptr) {
        return;
    }
    // Empty text is measured as a space and its width then zeroed, so a row without a label still
    // gets a line's height.
    const bool empty = text == nullptr || text[0] == 0;
    measureText(font, empty ? u" " : text, width, height, 0, false);
    if (empty) {
        *width = 0;
    }
}

// One item that needs the column is enough to indent the whole menu. Layout reserves this width
// and the text pass shifts by it, so both must use the same test.
bool hasTickColumn(const PopupMenuItem* items, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if ((items[i].flags & (kPopupCheck | kPopupTicked)) != 0 || (items[i].id >= 20000 && items[i].id <= 20099)) {
            return true;
        }
    }
    return false;
}

RenderRect offsetRect(RenderRect r, int32_t dx, int32_t dy) {
    return RenderRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

}  // namespace

int32_t popupItemCount(const PopupMenuItem* items) {
    int32_t n = 0;
    // Stops at 255 at the latest, which leaves the last of the 256 slots for the terminator and
    // keeps the scan inside a full array.
    while (n < kMaxPopupItems - 1 && !isTerminator(items[n])) {
        ++n;
    }
    return n;
}

const char16_t* shortenName(const char16_t* text) {
    if (text == nullptr) {
        gShortNameBuffer[0] = 0;
        return gShortNameBuffer;
    }
    const size_t length = wideLength(text);
    // Up to 40 characters pass unchanged; a name of 41 becomes its first 39 plus an ellipsis, so
    // the result is never longer than 40.
    if (length <= 40) {
        copyWide(gShortNameBuffer, kPopupLabelLength, text);
    } else {
        std::copy(text, text + 39, gShortNameBuffer);
        gShortNameBuffer[39] = u'\u2026';
        gShortNameBuffer[40] = 0;
    }
    return gShortNameBuffer;
}

uint8_t popupFadeAlpha(int32_t elapsed) {
    if (elapsed >= kFadeCentiseconds) {
        return 255;
    }
    // Linear fade over 20 centiseconds: 10 elapsed gives 10 * 255 / 20 = 127. A negative elapsed
    // time clamps to 0.
    return static_cast<uint8_t>(std::clamp(elapsed * 255 / kFadeCentiseconds, 0, 255));
}

// Returns the first match, so with duplicate ids the later items cannot be reached through here.
int32_t findPopupItemById(const PopupMenuItem* items, int32_t id) {
    const int32_t count = popupItemCount(items);
    for (int32_t i = 0; i < count; ++i) {
        if (items[i].id == id) {
            return i;
        }
    }
    return -1;
}

void setPopupItemEnabled(PopupMenuItem* items, int32_t id, bool enabled) {
    // An id the menu lacks is ignored, so callers need not check that the item exists.
    const int32_t i = findPopupItemById(items, id);
    if (i < 0) {
        return;
    }
    if (enabled) {
        items[i].flags &= static_cast<uint16_t>(~kPopupDisabled);
    } else {
        items[i].flags |= kPopupDisabled;
    }
}

bool isPopupItemEnabled(const PopupMenuItem& item) { return (item.flags & kPopupDisabled) == 0; }

bool isPopupMenuOpen() { return gPopupMenuType.load() != 0; }

// Places column 0 in a first pass and column 1 in a second, because the second column can start
// only once the widest two-column row is known. w0 collects the right edge of column 0 for rows
// with a second label; w1 collects the edge of single-column rows and of column 1. Rows with one
// label are finally stretched across the menu.
void layoutPopupMenu(PopupMenuItem* items) {
    const int32_t count = popupItemCount(items);
    const int32_t tick = hasTickColumn(items, count) ? kTickColumn : 0;
    int32_t w0 = 0;
    int32_t w1 = 0;
    int32_t x = 16;
    for (int32_t column = 0; column < 2; ++column) {
        int32_t y = 8;
        for (int32_t i = 0; i < count; ++i) {
            PopupMenuItem& item = items[i];
            int32_t width = 0;
            int32_t height = 0;
            measure(itemFont(item), column == 0 ? item.label : item.secondLabel, &width, &height);
            height += 4;
            if (item.shortcut[0] != 0) {
                int32_t sw = 0;
                int32_t sh = 0;
                measure(gMenuFont, item.shortcut, &sw, &sh);
                // Room for the shortcut, which is drawn right-aligned in the same rectangle, with
                // 32 pixels to keep it off the label.
                width += sw + 32;
            }
            if ((item.flags & kPopupEditable) != 0) {
                width += 20;
            }
            const int32_t h = isSeparator(item) ? 8 : height;
            // The 3 pixels above and below make rows touch, leaving no dead gap for the pointer:
            // with h = 20 the first row spans 5 to 31, y moves on to 34, and the next row starts
            // at 31.
            RenderRect rect{x, y - 3, x + width + tick, y + h + 3};
            y += h + 6;
            const bool twoColumns = item.secondLabel[0] != 0;
            if (column == 0) {
                item.column0 = rect;
                if (twoColumns) {
                    w0 = std::max(w0, rect.right);
                } else {
                    w1 = std::max(w1, rect.right);
                }
            } else {
                item.column1 = rect;
                w1 = std::max(w1, rect.right);
            }
        }
        if (column == 0) {
            for (int32_t i = 0; i < count; ++i) {
                items[i].column0.right = w0;
            }
            // Without any two-column row w0 is still 0, so column 1 starts at 6; its rectangles
            // then serve only to give the menu's extent.
            x = w0 + 6;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        items[i].column1.right = w1;
        if (items[i].secondLabel[0] == 0) {
            // Makes a single-label row highlight and react over the full width instead of ending
            // at column 0.
            items[i].column0.right = std::max(w0, w1);
        }
    }
}

void buildContextMenu(int32_t type, int32_t x, int32_t y, uint64_t row, int32_t sub) {
    (void)closeMenus(false);
    (void)closePopupMenu();
    // Any menu still open was closed above, before the lock scope below, because closePopupMenu
    // takes the same lock itself. The type is now 0, so the drawing passes skip the popup until
    // the end of this function.
    if (gMenuHooks.clearPanelHover != nullptr) {
        gMenuHooks.clearPanelHover();
    }
    RenderRect rect{};
    {
        PopupLock lock;
        gPopupMenuRow = row;
        gPopupMenuSub = sub;
        PopupMenuItem* source = popupMenuTemplate(type);
        // Giving up here or after the preparation leaves the type at 0, so no menu opens, though
        // the row and sub index have already been replaced.
        if (source == nullptr) {
            return;
        }
        const int32_t count = popupItemCount(source);
        for (int32_t i = 0; i < count; ++i) {
            // Templates are reused between openings, so the disabled marks of the last one are
            // cleared before the preparation sets its own.
            source[i].flags &= static_cast<uint16_t>(~kPopupDisabled);
        }
        // Forgets the last menu's position. A button release before any move then reads -1, counts
        // as outside, and neither runs an item nor closes the menu.
        gPopupPointerX = -1;
        gPopupPointerY = -1;
        if (!preparePopupMenu(type, source)) {
            return;
        }
        layoutPopupMenu(source);
        int32_t width = 0;
        int32_t height = 0;
        for (int32_t i = 0; i < count; ++i) {
            width = std::max(width, source[i].column1.right);
            height = std::max(height, source[i].column1.bottom);
        }
        // The item edges already include the left margin of 16, so this adds the matching right
        // one: a widest edge of 200 gives a width of 216.
        width += 16;
        height += 8;
        // Both coordinates at -1 ask for the menu at the pointer; a single -1 is taken as a real
        // position.
        if (x == -1 && y == -1) {
            x = gFrameHover.pointerX.load() - 16;
            y = gFrameHover.pointerY.load();
        }
        x = std::max(x, -2);
        // Opens to the right of x if it fits, otherwise to the left. With width 216 and a client
        // edge of 1000, x = 900 would reach 1116, so the menu spans 683 to 899.
        if (x + width <= gMainClientRect.right) {
            rect.left = x + 1;
            rect.right = x + width + 1;
        } else {
            rect.right = x - 1;
            rect.left = rect.right - width;
        }
        // Opens downward if it fits above gMenuMaxBottom, otherwise upward with its bottom edge 29
        // above y. The note-view menu takes y exactly in both cases.
        if (y + height <= gMenuMaxBottom) {
            const int32_t d = type == kNoteViewMenu ? 0 : 8;
            rect.top = y - d;
            rect.bottom = rect.top + height;
        } else {
            const int32_t d = type == kNoteViewMenu ? 0 : 29;
            rect.bottom = y - d;
            rect.top = rect.bottom - height;
        }
        gPopupMenuRect = rect;
        // The open menu is a copy: drawing never reads the template the main
        // thread rebuilds.
        const int32_t kept = std::min(count, kMaxPopupItems - 1);
        std::memcpy(gPopupMenuItems, source, sizeof(PopupMenuItem) * static_cast<size_t>(kept));
        // The empty item ends the copy, so items left from a longer earlier menu are not reached
        // by popupItemCount.
        gPopupMenuItems[kept] = PopupMenuItem{};
        gPopupMenuItemCount = kept;
    }
    showMenuWindow(rect, 2);
    {
        PopupLock lock;
        // Set under the same lock as the type, so the first pass that sees the menu open also sees
        // its own start time and fades from there.
        gPopupMenuOpenTime = clockCentiseconds();
        gPopupOpenPointerTime = gPointerTime;
        gPopupMenuType = type;
        gPopupPointerInside = true;
    }
    if (gMenuHooks.choosePointerShape != nullptr) {
        gMenuHooks.choosePointerShape();
    }
}

bool closePopupMenu() {
    {
        PopupLock lock;
        // A second close returns false here, so the window is hidden and the effect preview ended
        // once per opening.
        if (gPopupMenuType.load() == 0) {
            return false;
        }
        gPopupMenuType = 0;
        gPopupHoverItem = -1;
        gPopupPointerInside = false;
    }
    hideMenuWindow(2);
    if (gMenuHooks.endEffectPreview != nullptr) {
        gMenuHooks.endEffectPreview();
    }
    return true;
}

bool popupPointerMove(int32_t x, int32_t y, int32_t window) {
    if (window != 2) {
        return false;
    }
    // Cleared even when the menu is closed, so no stale item stays hovered.
    gPopupHoverItem = -1;
    gPopupHoverColumn = -1;
    gPopupHoverEdit = -1;
    gPopupPointerInside = false;
    if (!isPopupMenuOpen()) {
        return false;
    }
    gPopupPointerX = x;
    gPopupPointerY = y;
    const RenderRect r = gPopupMenuRect;
    // Outside the menu the move is still reported as handled, with the hover cleared and the
    // pointer marked as outside.
    if (!(x >= 0 && x < r.right - r.left && y >= 0 && y < r.bottom - r.top)) {
        return true;
    }
    gPopupPointerInside = true;
    for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
        const PopupMenuItem& item = gPopupMenuItems[i];
        if (isSeparator(item) || !isPopupItemEnabled(item)) {
            continue;
        }
        const bool editable = (item.flags & kPopupEditable) != 0;
        if (item.label[0] != 0 && inside(item.column0, x, y)) {
            // The item index is stored after its column and edit state, while the drawing passes
            // load the index first, so a newly seen index is not paired with the -1 set above.
            gPopupHoverColumn = 0;
            // The last 18 pixels of an editable cell are its edit zone: with a right edge of 200
            // it begins at x = 182.
            gPopupHoverEdit = editable && x >= item.column0.right - 18 ? 1 : 0;
            gPopupHoverItem = i;
            break;
        }
        if (item.secondLabel[0] != 0 && inside(item.column1, x, y)) {
            gPopupHoverColumn = 1;
            gPopupHoverEdit = editable && x >= item.column1.right - 18 ? 1 : 0;
            gPopupHoverItem = i;
            break;
        }
    }
    return true;
}

// A press outside closes the menu and a press inside is merely consumed; items run on release. The
// result tells whether the popup took the event, not whether an item ran.
bool popupMenuClick(int32_t x, int32_t y, bool released, int32_t window) {
    if (window != 2 || !isPopupMenuOpen()) {
        return false;
    }
    if (released) {
        // The release uses the last move's position, the one the hover state was computed from,
        // instead of its own arguments.
        x = gPopupPointerX;
        y = gPopupPointerY;
    }
    const RenderRect r = gPopupMenuRect;
    const bool in = x >= 0 && x < r.right - r.left && y >= 0 && y < r.bottom - r.top;
    if (!in) {
        if (!released) {
            (void)closePopupMenu();
            if (gContextMenuHooks.clearHoverAfterAction != nullptr) {
                gContextMenuHooks.clearHoverAfterAction(x, y);
            }
        }
        return true;
    }
    if (!released) {
        return true;
    }
    const int32_t item = gPopupHoverItem.load();
    if (item < 0 || item >= gPopupMenuItemCount || !isPopupItemEnabled(gPopupMenuItems[item])) {
        return true;
    }
    const int32_t type = gPopupMenuType.load();
    // The hover is cleared only if the action reports true; false means the menu stays open and
    // keeps its hover.
    if (runPopupMenuItem(type, item, gPopupHoverColumn.load()) && gContextMenuHooks.clearHoverAfterAction != nullptr) {
        gContextMenuHooks.clearHoverAfterAction(x, y);
    }
    return true;
}

void drawPopupMenuBackground(bool draw, int32_t region) {
    if (!draw || !isPopupMenuOpen()) {
        return;
    }
    PopupLock lock;
    // Tested again because the menu may have been closed between the first test, which avoids
    // taking the lock for nothing, and getting the lock.
    if (!isPopupMenuOpen()) {
        return;
    }
    const RenderRect menu = gPopupMenuRect;
    // Region 3 draws the menu at its place in the window, other regions draw it from 0, 0. With
    // menu.left = 300, an item at 16 lands at 316 in region 3.
    const int32_t dx = region == 3 ? menu.left : 0;
    const int32_t dy = region == 3 ? menu.top : 0;
    const uint8_t alpha = popupFadeAlpha(clockCentiseconds() - gPopupMenuOpenTime.load());
    drawSpriteInRect(skinTexture(kSkinMenu),
                     RenderRect{dx, dy, dx + menu.right - menu.left, dy + menu.bottom - menu.top}, alpha, false);
    const int32_t hovered = gPopupHoverItem.load();
    const int32_t hoverColumn = gPopupHoverColumn.load();
    for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
        const PopupMenuItem& item = gPopupMenuItems[i];
        if (isSeparator(item)) {
            const RenderRect c = offsetRect(item.column0, dx, dy);
            drawSpriteInRect(skinTexture(kSkinMenuItemOn), RenderRect{c.left - 3, c.top + 5, c.right + 3, c.top + 6},
                             static_cast<uint8_t>(alpha / 2), false);
            continue;
        }
        // The column is checked as well, since a pointer move can reset it to -1 between the two
        // loads above.
        if (i == hovered && isPopupItemEnabled(item) && (hoverColumn == 0 || hoverColumn == 1)) {
            RenderRect c = offsetRect(hoverColumn == 0 ? item.column0 : item.column1, dx, dy);
            c.left -= 3;
            c.right += 3;
            drawSpriteInRect(skinTexture(kSkinMenuItemOnHL), c, static_cast<uint8_t>(0.85f * alpha), false);
        }
        // A ticked item gets its check mark in this same spot from the text pass, so the icon is
        // left out then.
        if (item.id == 600 && (item.flags & kPopupTicked) == 0) {
            const RenderRect c = offsetRect(item.column0, dx, dy);
            const uint8_t a = isPopupItemEnabled(item) ? alpha : static_cast<uint8_t>(alpha / 2);
            drawSpriteInRect(skinTexture(kSkinRandomize), RenderRect{c.left - 3, c.top + 2, c.left + 17, c.top + 22}, a,
                             false);
        }
        if (item.id >= 20000 && item.id <= 20099) {
            // Maps ids 20000 to 20099 onto icon numbers 1 to 100. The range must match
            // hasTickColumn, which reserves the space the icon covers.
            auto* icon = static_cast<SDL_Texture*>(sonoforgeItemIcon(item.id - 19999));
            if (icon != nullptr) {
                const RenderRect c = offsetRect(item.column0, dx, dy);
                const uint8_t a = isPopupItemEnabled(item) ? alpha : static_cast<uint8_t>(alpha / 2);
                drawSpriteInRect(icon, RenderRect{c.left - 3, c.top + 2, c.left + 17, c.top + 22}, a, false);
            }
        }
    }
}

void drawPopupMenuText(int32_t region) {
    PopupLock lock;
    if (!isPopupMenuOpen()) {
        return;
    }
    const RenderRect menu = gPopupMenuRect;
    const int32_t dx = region == 3 ? menu.left : 0;
    const int32_t dy = region == 3 ? menu.top : 0;
    const uint8_t alpha = popupFadeAlpha(clockCentiseconds() - gPopupMenuOpenTime.load());
    const int32_t tick = hasTickColumn(gPopupMenuItems, gPopupMenuItemCount) ? kTickColumn : 0;
    const int32_t hovered = gPopupHoverItem.load();
    const int32_t hoverColumn = gPopupHoverColumn.load();
    for (int32_t i = 0; i < gPopupMenuItemCount; ++i) {
        const PopupMenuItem& item = gPopupMenuItems[i];
        if (isSeparator(item)) {
            continue;
        }
        const bool disabled = !isPopupItemEnabled(item);
        // Item colours keep red in the low byte, while the text call gets alpha, red, green, blue
        // from the top down. Colour 0x000080FF at full alpha becomes 0xFFFF8000, or 0xFF7F4000 for
        // a disabled item, whose channels are halved.
        uint32_t red = item.colour & 0xFF;
        uint32_t green = item.colour >> 8 & 0xFF;
        uint32_t blue = item.colour >> 16 & 0xFF;
        if (disabled) {
            red /= 2;
            green /= 2;
            blue /= 2;
        }
        const uint32_t colour = static_cast<uint32_t>(alpha) << 24 | red << 16 | green << 8 | blue;
        for (int32_t column = 0; column < 2; ++column) {
            const char16_t* text = column == 0 ? item.label : item.secondLabel;
            if (column == 1 && text[0] == 0) {
                continue;
            }
            const RenderRect base = offsetRect(column == 0 ? item.column0 : item.column1, dx, dy);
            const bool ticked = column == 0 && (item.flags & kPopupTicked) != 0;
            const bool chosen = (column == 0 && (item.flags & kPopupChosen0) != 0) ||
                                (column == 1 && (item.flags & kPopupChosen1) != 0);
            if (ticked || chosen) {
                RenderRect r = offsetRect(base, 5, 0);
                // In column 0 the tick takes precedence when an item is both ticked and chosen.
                drawTextScaled(gIconFontMedium, ticked ? u"\uF00C" : u"\uF058", &r,
                               DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour);
            }
            RenderRect r = base;
            // Only the label moves past the tick column; the marks, the shortcut and the edit
            // glyph are placed from the unshifted rectangle.
            r.left += tick;
            drawTextScaled(itemFont(item), text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour);
            if (column == 0 && item.shortcut[0] != 0) {
                RenderRect s = base;
                drawTextScaled(gMenuFont, item.shortcut, &s, DT_RIGHT | DT_VCENTER | DT_SINGLELINE, colour);
            }
            if (i == hovered && column == hoverColumn && (item.flags & kPopupEditable) != 0) {
                RenderRect e = base;
                // The edit glyph shows only in the hovered cell. It takes the item's own colour
                // while the pointer is in the edit zone and a fixed colour otherwise, both with
                // the fade's alpha.
                const uint32_t editColour = gPopupHoverEdit.load() == 1
                                                ? colour
                                                : (static_cast<uint32_t>(alpha) << 24 | 0x8AC2F2u);
                drawTextScaled(gIconFontMedium, u"\uF044", &e, DT_RIGHT | DT_VCENTER | DT_SINGLELINE, editColour);
            }
        }
    }
}
