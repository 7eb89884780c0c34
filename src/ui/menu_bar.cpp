// The menu bar's records, its fixed definitions, and its layout: where every
// title, button, field and drop-down lies.
#include <algorithm>
#include <cstring>

#include "document/zel_list.h"
#include "render/frame.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/zelscripts_menu.h"
#include "utils/utils.h"
#include "view/view.h"

// Zeroed at load (no constructor runs over its 1 MB): a page is faulted in
// only when a menu fills it.
constinit MenuRecord gMenus[kMaxMenus]{};
// Code in this file clamps the count to 0..kMaxScriptMenus before using it, so a bad value cannot
// push a position past the end of gMenus.
int32_t gScriptMenuCount = 0;
RenderRect gMenuBarRect{};
int32_t gMenuMaxBottom = 0;
RenderRect gProgressBarRect{};
RenderRect gAxisStripRect{};
int32_t gPanReadoutWidth = 0;
// Supplies the rows of scripted menu k. While it is null, scripted menus are filled with no items.
ScriptMenuSource gScriptMenuSource = nullptr;
namespace {
// A nesting depth per thread, not a flag: claims may nest, and one thread's claim is invisible to
// the others. Each assumeDisplayLock(true) needs its matching false on the same thread.
thread_local int32_t gDisplayLockAssumed = 0;
}  // namespace

bool displayLockAssumed() { return gDisplayLockAssumed != 0; }

void assumeDisplayLock(bool begin) { gDisplayLockAssumed += begin ? 1 : -1; }

namespace {

// In the drop-down tables row 0 is the title with command 0, and command 1 marks a separator.
// Loops over the visible items therefore start at row 1.
constexpr MenuDefinitionRow kFileMenu[] = {
    {u"File", u"", 0},
    {u"New", u"Ctrl+N", 400},
    {u"Open...", u"Ctrl+O", 401},
    {u"", u"", 1},
    {u"Close", u"Ctrl+W", 408},
    {u"Save", u"Ctrl+S", 404},
    {u"Save Copy...", u"Ctrl+Shift+S", 405},
    {u"Export...", u"Ctrl+E", 402},
    {u"Update Source", u"Ctrl+Alt+S", 407},
    {u"", u"", 1},
    {u"Preferences...", u"", 406},
    {u"", u"", 1},
    {u"Cancel Zelling", u"Ctrl+K", 403},
    {u"", u"", 1},
    {u"Exit", u"Alt+F4", 158},
};

constexpr MenuDefinitionRow kEditMenu[] = {
    {u"Edit", u"", 0},
    {u"Undo", u"Ctrl+Z", 252},
    {u"Redo", u"Ctrl+Y", 253},
    {u"Reset Selection", u"Ctrl+Alt+Z", 265},
    {u"Reset Zel", u"", 263},
    {u"", u"", 1},
    {u"Cut", u"Ctrl+X", 500},
    {u"Copy", u"Ctrl+C", 250},
    {u"Paste", u"Ctrl+V", 501},
    {u"Paste & Fit Tempo", u"Ctrl+Shift+V", 513},
    {u"Duplicate", u"Ctrl+D", 264},
    {u"Delete", u"Del", 251},
    {u"", u"", 1},
    {u"Select All Time", u"Ctrl+A", 502},
    {u"Select All Pitched", u"Ctrl+Shift+A", 510},
    {u"Select All Unpitched", u"Ctrl+Alt+A", 512},
};

constexpr MenuDefinitionRow kAudioMenu[] = {
    {u"Audio", u"", 0},
    {u"Loop Selection", u"L", 514},
    {u"", u"", 1},
    {u"Group", u"Ctrl+G", 504},
    {u"Ungroup", u"Ctrl+Shift+G", 505},
    {u"", u"", 1},
    {u"Join", u"Ctrl+J", 503},
    {u"Split At Loop Marker", u"Ctrl+Shift+J", 518},
    {u"", u"", 1},
    {u"Render Effects & Sounds", u"Alt+R", 515},
    {u"", u"", 1},
    {u"Repeat: Move Selection To Layer", u"M", 508},
    {u"", u"", 1},
    {u"Transfer Harmonics", u"", 614},
    {u"Choose Higher", u"", 600},
    {u"Choose Lower", u"", 601},
    {u"Choose Same", u"", 602},
    {u"Choose Percussion", u"", 603},
    {u"Higher", u"", 604},
    {u"Lower", u"", 605},
    {u"All Higher", u"", 606},
    {u"All Lower", u"", 607},
    {u"From New Note", u"", 608},
    {u"To New Note", u"", 609},
    {u"All From New Note", u"", 610},
    {u"All To New Note", u"", 611},
    {u"All And Delete", u"", 612},
    {u"Finish", u"", 613},
};

constexpr MenuDefinitionRow kViewMenu[] = {
    {u"View", u"", 0},
    {u"Audition Effects & Sounds", u"", 313},
    {u"", u"", 1},
    {u"Barlines", u"", 300},
    {u"Beat Markers", u"", 301},
    {u"Snap to Beat Markers", u"", 308},
    {u"", u"", 1},
    {u"Semitone Guides", u"", 302},
    {u"Snap to Semitone Guides", u"", 310},
    {u"Octave Guides", u"", 303},
    {u"", u"", 1},
    {u"Piano Keyboard", u"", 305},
    {u"Timeline", u"", 309},
    {u"Guitar Chords", u"", 314},
    {u"", u"", 1},
    {u"Straight Notes", u"", 311},
    {u"", u"", 1},
    {u"Switch Zel", u"Ctrl+Tab", 307},
};

constexpr MenuDefinitionRow kPanelsMenu[] = {
    {u"Panels", u"", 0},
    {u"Interactive Help", u"", 360},
    {u"", u"", 1},
    {u"Zels", u"", 350},
    {u"Layers", u"", 351},
    {u"Inputs", u"", 359},
    {u"", u"", 1},
    {u"Pitch Effects", u"", 361},
    {u"Time Effects", u"", 362},
    {u"Level Effects", u"", 352},
    {u"Presets & Combos", u"", 356},
    {u"Sound Palettes", u"", 353},
    {u"Loops", u"", 364},
    {u"", u"", 1},
    {u"Sonoforge", u"", 363},
    {u"Repair", u"", 354},
    {u"ZelScripts", u"", 358},
};

constexpr MenuDefinitionRow kHelpMenu[] = {
    {u"Help", u"", 0},
    {u"Manual", u"F1", 152},
    {u"Watch Tutorial", u"", 161},
    {u"Online FAQs", u"", 153},
    {u"Contact Support", u"", 160},
    {u"", u"", 1},
    {u"Zelt Online", u"", 200},
    {u"YouTube Videos", u"", 204},
    {u"Instagram", u"", 205},
    {u"Facebook", u"", 202},
    {u"Twitter", u"", 203},
    {u"", u"", 1},
    {u"About", u"", 156},
};

// Buttons and value fields have a single row that holds both the text and the command, so their
// drop-down has no items.
constexpr MenuDefinitionRow kRewindButton[] = {{u"Rewind to Beginning", u"", 255}};
constexpr MenuDefinitionRow kStopButton[] = {{u"Stop Playback", u"Space", 256}};
constexpr MenuDefinitionRow kPlayButton[] = {{u"Play/Pause from Cursor/Loophead", u"Space", 257}};
constexpr MenuDefinitionRow kRecordButton[] = {{u"Record To Cursor/Loophead", u"R", 260}};
constexpr MenuDefinitionRow kTimeSignatureField[] = {{u"8/8", u"", 262}};
constexpr MenuDefinitionRow kTempoField[] = {{u"888 BPM", u"", 261}};

struct Definition {
    const MenuDefinitionRow* rows;
    int32_t count;
    int32_t kind;
};

// The row count is deduced from the array, so it cannot drift from the table when rows are added
// or removed.
template <size_t N>
constexpr Definition def(const MenuDefinitionRow (&rows)[N], int32_t kind) {
    return Definition{rows, static_cast<int32_t>(N), kind};
}

// The place in this array is the menu index. isTransportIndex, isValueFieldIndex, the title case
// in fillFixed, the hiding order in planMenuBar and kScriptMenuInsertPos all rely on these places,
// so moving an entry means changing them too.
constexpr Definition kDefinitions[kFixedMenuCount] = {
    def(kFileMenu, kMenuDropDown),     def(kEditMenu, kMenuDropDown),      def(kAudioMenu, kMenuDropDown),
    def(kViewMenu, kMenuDropDown),     def(kPanelsMenu, kMenuDropDown),    def(kHelpMenu, kMenuDropDown),
    def(kRewindButton, kMenuButton),   def(kStopButton, kMenuButton),      def(kPlayButton, kMenuButton),
    def(kRecordButton, kMenuButton),   def(kTimeSignatureField, kMenuValueField),
    def(kTempoField, kMenuValueField),
};

constexpr int32_t kTransportButtonWidth = 32;
constexpr int32_t kSeparatorHeight = 10;
constexpr int32_t kItemHeight = 26;

int32_t textWidth(RenderFont* font, const char16_t* text) {
    // A missing font or an empty text counts as zero width, without calling measureText.
    if (font == nullptr || text == nullptr || text[0] == 0) {
        return 0;
    }
    int32_t width = 0;
    int32_t height = 0;
    measureText(font, text, &width, &height, 0, false);
    return width;
}

// Closes the menu and clears its hover state. selectedItem is left alone on purpose of the
// callers' logic: fillScripted sets it only when the selection has changed.
void resetState(MenuRecord& menu) {
    menu.titleHovered = 0;
    menu.pointerInside = 0;
    menu.hoveredItem = -1;
    menu.openTime = -1;
    menu.enabled = 1;
}

// Fills a menu's items from rows (flags 0, submenu null).
void fillItems(MenuRecord& menu, const MenuDefinitionRow* rows, int32_t count) {
    // Keeps itemCount within the items array for a negative or oversized count. Records past the
    // new count keep their old contents, so readers must stop at itemCount.
    count = std::clamp(count, 0, kMaxMenuItems);
    for (int32_t i = 0; i < count; ++i) {
        MenuItem& item = menu.items[i];
        copyWide(item.text, kMenuTextLength, rows[i].text != nullptr ? rows[i].text : u"");
        copyWide(item.shortcut, kMenuShortcutLength, rows[i].shortcut != nullptr ? rows[i].shortcut : u"");
        item.command = rows[i].command;
        item.submenu = nullptr;
        item.flags = 0;
    }
    menu.itemCount = static_cast<uint32_t>(count);
}

void fillFixed(MenuRecord& menu, int32_t index) {
    const Definition& definition = kDefinitions[index];
    fillItems(menu, definition.rows, definition.count);
    // Index 5 is the Help menu. If the string resource cannot be loaded, the title from the table
    // stays.
    if (index == 5 && uiLanguage() == 2) {
        char16_t title[kMenuTextLength];
        if (loadResourceString(10764, title, kMenuTextLength) > 0) {
            copyWide(menu.items[0].text, kMenuTextLength, title);
        }
    }
    menu.kind = definition.kind;
    menu.selector = 0;
    menu.menuIndex = index;
    resetState(menu);
    // updateMenuItems takes a bar position, not a menu index: with two scripted menus, index 4 is
    // at position 7. The call follows resetState, which would otherwise overwrite the enabled and
    // hover state.
    updateMenuItems(menuPosition(index), true);
}

void fillScripted(MenuRecord& menu, int32_t k) {
    MenuDefinitionRow rows[kMaxMenuItems]{};
    ScriptMenuInfo info{};
    // Without a source the rows stay zeroed and the count is 0, which leaves an empty menu. The
    // count is passed on unchecked because fillItems clamps it.
    const int32_t count = gScriptMenuSource != nullptr ? gScriptMenuSource(k, rows, kMaxMenuItems, &info) : 0;
    fillItems(menu, rows, count);
    menu.kind = kMenuDropDown;
    menu.selector = info.noSelection ? 0 : 1;
    menu.menuIndex = kFixedMenuCount + k;
    // The selection moves only when the source reports a change; otherwise a rebuild keeps it. An
    // index outside 1..count-1 falls back to item 1: with 5 rows, 3 is kept while 0 and 5 both
    // become 1. A menu without a selector gets 0, its title row.
    if (info.changed) {
        menu.selectedItem = menu.selector != 0 ? 1 : 0;
        if (menu.selector != 0 && info.selected > 0 && info.selected < count) {
            menu.selectedItem = info.selected;
        }
    }
    resetState(menu);
}

// Each height is cut to whole pixels on its own: at scale 0.75 an item is 19 high and a separator
// 7. Layout and menuItemRect both use this rounding, so the item rectangles add up to the
// drop-down's height.
int32_t scaledHeight(const MenuRecord& menu, int32_t item, float scale) {
    const bool separator = menu.items[item].command == 1;
    return static_cast<int32_t>(static_cast<float>(separator ? kSeparatorHeight : kItemHeight) * scale);
}

// The play time ends this far left of the rewind button; the record meter
// starts this far right of the record button.
constexpr int32_t kReadoutGap = 18;

bool isTransportIndex(int32_t index) { return index >= 6 && index <= 9; }
bool isValueFieldIndex(int32_t index) { return index == 10 || index == 11; }

// Title widths, the transport's left and the read-outs' room of one bar.
struct BarPlan {
    int32_t widths[kMaxMenus];
    int32_t transportLeft;
    MenuBarRoom room;
};

// Lays the bar out from its natural title widths. Where the bar is wide
// enough this is the plain layout (gaps of 2 or 8, the transport centred).
// Otherwise, in this order until the titles, the transport and the value
// fields fit side by side with room for the play time: 2-pixel gaps, then
// titles' insides 6 and 10 pixels narrower each side; where even then the
// three do not fit, the time-signature field, the tempo field and at last
// the transport buttons are hidden. The transport then keeps clear of the play time on its
// left and the record meter on its right while there is room for them; the
// meter narrows and the play time is not drawn when there is not.
BarPlan planMenuBar(const RenderRect& bar, const int32_t* natural, int32_t count) {
    // The steps are tried from roomiest to tightest. The first gap is 8, or 2 when the bar's right
    // edge is below 1024.
    struct Level {
        int32_t gap;
        int32_t squeeze;
    };
    const Level levels[] = {{8 / (bar.right < 1024 ? 4 : 1), 0}, {2, 0}, {2, 6}, {2, 10}};
    BarPlan plan{};
    // Room for a play time such as 0:88.88, plus the gap that separates it from the rewind button.
    const int32_t playReserve = kReadoutGap + textWidth(gMenuFont, u"0:88.88");
    int32_t leftCursor = bar.left;
    int32_t fieldsLeft = bar.right;
    int32_t leftEnd = bar.left;
    int32_t transportWidth = 0;
    for (const Level& level : levels) {
        plan.room.gap = level.gap;
        plan.room.titleSqueeze = level.squeeze;
        for (int32_t p = 0; p < count; ++p) {
            const int32_t w = natural[p];
            // Drop-down titles and value fields are squeezed, buttons are not: a width of 60
            // becomes 48 at squeeze 6 and 40 at squeeze 10. The floor of 1 matters because a width
            // of 0 means hidden.
            plan.widths[p] = w > 0 && gMenus[p].kind != kMenuButton ? std::max(w - 2 * level.squeeze, 1) : w;
        }
        // Four buttons and the three gaps between them: 152 pixels at gap 8, 134 at gap 2.
        transportWidth = 4 * kTransportButtonWidth + 3 * level.gap;
        // Walks the bar as buildMenuBar does later, titles from the left and value fields from the
        // right, and leaves the results in leftCursor, leftEnd and fieldsLeft. Entries of zero
        // width take neither room nor a gap. The transport is skipped in the walk and added as one
        // block in the final test. The two walks must stay in step, or the plan will not match the
        // title rectangles.
        const auto measure = [&] {
            leftCursor = bar.left;
            leftEnd = bar.left;
            int32_t rightCursor = bar.right - level.gap;
            fieldsLeft = bar.right;
            for (int32_t p = 0; p < count; ++p) {
                const int32_t index = menuIndexAtPosition(p);
                if (plan.widths[p] <= 0 || isTransportIndex(index)) {
                    continue;
                }
                if (isValueFieldIndex(index)) {
                    fieldsLeft = rightCursor - plan.widths[p];
                    rightCursor = fieldsLeft - level.gap;
                } else {
                    leftEnd = leftCursor + plan.widths[p];
                    leftCursor = leftEnd + level.gap;
                }
            }
            return leftCursor + transportWidth + level.gap <= fieldsLeft;
        };
        const bool last = &level == &levels[std::size(levels) - 1];
        // measure() has to run first because it refreshes the cursors the second test reads. Every
        // step but the last also demands room for the play time; the last accepts a bare fit.
        // After the break, the gap, widths and cursors of the accepted step are used below.
        if (measure() && (last || leftCursor + playReserve + transportWidth + level.gap <= fieldsLeft)) {
            break;
        }
        if (last) {
            // Hiding goes one entry at a time, measuring again after each, so nothing more is
            // dropped than needed. The 6 stands for all four transport buttons.
            for (const int32_t hidden : {10, 11, 6}) {
                if (hidden == 6) {
                    // Not even the transport fits: Space and the Audio menu still play.
                    for (int32_t p = 0; p < count; ++p) {
                        plan.widths[p] = isTransportIndex(menuIndexAtPosition(p)) ? 0 : plan.widths[p];
                    }
                    // With the transport gone its width must count as 0 below. The result of the
                    // last measuring is ignored, as nothing is left to hide; it runs for its
                    // cursors.
                    transportWidth = 0;
                    (void)measure();
                    break;
                }
                const int32_t p = menuPosition(hidden);
                if (p >= 0 && p < count) {
                    plan.widths[p] = 0;
                }
                if (measure()) {
                    break;
                }
            }
        }
    }
    const int32_t gap = plan.room.gap;
    const int32_t meterReserve = kReadoutGap + kMeterBandCount * kMeterBandPitch;
    // The centre is worked out from the button widths alone, without the gaps: a bar from 0 to
    // 1920 gives 896.
    const int32_t ideal = bar.left + (bar.right - bar.left - 4 * kTransportButtonWidth) / 2;
    const int32_t lo = leftCursor;
    const int32_t hi = fieldsLeft - gap - transportWidth;
    // Tries to keep room for both read-outs, then for the play time only, then for neither. With
    // lo 500, a play reserve of 70 and ample room on the right, the ideal 896 stands; with lo 900
    // the transport moves to 970. The first two tests also guarantee the ordered bounds std::clamp
    // requires. In the last case lo wins even over hi, so the buttons never start left of the
    // titles' end.
    if (lo + playReserve <= hi - meterReserve) {
        plan.transportLeft = std::clamp(ideal, lo + playReserve, hi - meterReserve);
    } else if (lo + playReserve <= hi) {
        plan.transportLeft = std::clamp(ideal, lo + playReserve, hi);
    } else {
        plan.transportLeft = std::max(lo, std::min(ideal, hi));
    }
    plan.room.leftEnd = leftEnd;
    plan.room.fieldsLeft = fieldsLeft;
    const int32_t meterRoom = fieldsLeft - gap - (plan.transportLeft + transportWidth + kReadoutGap);
    const int32_t pitch = std::min(kMeterBandPitch, meterRoom / kMeterBandCount);
    // Too little or negative room gives a pitch below 2, which becomes 0, as it does when the
    // transport is hidden.
    plan.room.meterPitch = pitch >= 2 && transportWidth > 0 ? pitch : 0;
    return plan;
}

}  // namespace

// Start values, in use until buildMenuBar stores the room of its first plan.
MenuBarRoom gMenuBarRoom = {0, 0, 8, 0, kMeterBandPitch};

// The read-out fits only if its left edge keeps at least one gap from the last title on the left.
bool playTimeFits(int32_t readoutLeft) { return readoutLeft >= gMenuBarRoom.leftEnd + gMenuBarRoom.gap; }

// One gap left of the leftmost visible value field, or of the bar's right edge when both fields
// are hidden.
int32_t readoutRightLimit() { return gMenuBarRoom.fieldsLeft - gMenuBarRoom.gap; }

// Only fixed menus have a definition. For a scripted, ZelScripts or out-of-range index the result
// is null and the count 0; rows itself may be null.
const MenuDefinitionRow* menuDefinition(int32_t menuIndex, int32_t* rows) {
    if (menuIndex < 0 || menuIndex >= kFixedMenuCount) {
        if (rows != nullptr) {
            *rows = 0;
        }
        return nullptr;
    }
    if (rows != nullptr) {
        *rows = kDefinitions[menuIndex].count;
    }
    return kDefinitions[menuIndex].rows;
}

// At most 12 + 1 + 8 = 21, which is exactly kMaxMenus.
int32_t menuCount() { return kFixedMenuCount + 1 + std::clamp(gScriptMenuCount, 0, kMaxScriptMenus); }

// The inverse of menuIndexAtPosition. With two scripted menus the bar holds the indices 0-3, 12,
// 13, 20, 4-11, so index 13 is at position 5, index 20 at 6 and index 4 at 7. ZelScripts has to be
// tested first, since its index also passes the scripted test. A scripted index is not checked
// against the number of menus present.
int32_t menuPosition(int32_t menuIndex) {
    const int32_t scripted = std::clamp(gScriptMenuCount, 0, kMaxScriptMenus);
    if (menuIndex == kZelScriptsMenuIndex) {
        return kScriptMenuInsertPos + scripted;
    }
    if (menuIndex >= kFixedMenuCount) {
        return kScriptMenuInsertPos + (menuIndex - kFixedMenuCount);
    }
    if (menuIndex < kScriptMenuInsertPos) {
        return std::max(menuIndex, 0);
    }
    return menuIndex + scripted + 1;
}

// With two scripted menus, position 5 gives 12 + 5 - 4 = 13, position 6 gives ZelScripts and
// position 7 gives 7 - 2 - 1 = 4. Positions past the end are not caught, so callers stay below
// menuCount().
int32_t menuIndexAtPosition(int32_t position) {
    const int32_t scripted = std::clamp(gScriptMenuCount, 0, kMaxScriptMenus);
    if (position < kScriptMenuInsertPos) {
        return std::max(position, 0);
    }
    if (position < kScriptMenuInsertPos + scripted) {
        return kFixedMenuCount + position - kScriptMenuInsertPos;
    }
    if (position == kScriptMenuInsertPos + scripted) {
        return kZelScriptsMenuIndex;
    }
    return position - scripted - 1;
}

// The clamp keeps the reference inside gMenus for a bad index, but it then refers to some other
// menu's record.
MenuRecord& menuAtIndex(int32_t menuIndex) {
    return gMenus[std::clamp(menuPosition(menuIndex), 0, kMaxMenus - 1)];
}

int32_t menuItemHeight(const MenuRecord& menu, int32_t item) { return scaledHeight(menu, item, menu.itemScale); }

// Must run before buildMenuBar, which takes the bar's rectangle and the lowest allowed drop-down
// edge from the globals set here.
bool layoutMenuBar() {
    const RenderRect view = gViewRect;
    // Until the frame layout is done, the bar's top comes from the constant.
    const int32_t top = gFrameLayout.done ? gFrameLayout.menuBarBottom - kMenuBarHeight : kMenuBarTop;
    gMenuBarRect = RenderRect{view.left, top, view.right, top + kMenuBarHeight};
    gAxisStripRect = RenderRect{view.left, view.bottom - gAxisBottomMargin, view.right, view.bottom + 5};
    gMenuMaxBottom = gAxisStripRect.bottom - 22;
    const int32_t noteLeft = gPitchAxisRect.right > view.left ? gPitchAxisRect.right : view.left;
    // The progress bar is centred over the space between the pitch axis and the vertical scroll
    // track. When either edge is not usable, the view's own edge takes its place.
    const int32_t scrollLeft = gFrameLayout.verticalTrack.left > noteLeft ? gFrameLayout.verticalTrack.left : view.right;
    const int32_t centreX = (noteLeft + scrollLeft) / 2;
    const int32_t middle = (view.top + view.bottom) / 2;
    gProgressBarRect = RenderRect{centreX - 140, middle - 12, centreX + 140, middle + 12};
    MenuDisplayLock lock;
    gPanReadoutWidth = textWidth(gMenuFont, u"100% R") + 4;
    return true;
}

// A limit of 0 measures all items, a limit of 1 the title alone. One item with an icon or check
// mark widens every row by 26, because the column is shared. In a menu with checks, a text of 100
// with a shortcut of 50 needs 100 + 26 + 50 + 32 = 208, and 236 with the final 28, the 14-pixel
// insets menuItemRect takes off each side.
int32_t measureMenuWidth(const MenuRecord& menu, uint32_t limit, bool withShortcuts) {
    const uint32_t count = limit == 0 ? menu.itemCount : std::min(limit, menu.itemCount);
    bool icons = false;
    bool checks = false;
    for (uint32_t i = 0; i < count; ++i) {
        icons = icons || menuHasIcon(menu, static_cast<int32_t>(i));
        checks = checks || (menu.items[i].flags.load() & (kMenuItemCheckBox | kMenuItemChecked)) != 0;
    }
    int32_t widest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const MenuItem& item = menu.items[i];
        int32_t width = textWidth(gMenuFont, item.text);
        if (checks) {
            width += 26;
        }
        if (withShortcuts && item.shortcut[0] != 0) {
            width += textWidth(gMenuFont, item.shortcut) + 32;
        }
        if (icons) {
            width += 26;
        }
        widest = std::max(widest, width);
    }
    return widest + 28;
}

int32_t measureValueFieldText(const char16_t* text, uint32_t, int32_t fontKind) {
    return textWidth(fontKind == 4 ? valueFieldFont(false) : gMenuFont, text);
}

// Open menus are closed in every case, even when the build then stops. A selection-only call just
// resets the selected items; a full build fills records, measures natural widths, has planMenuBar
// fit them, then places the rectangles. A menu of -1 refills everything.
bool buildMenuBar(bool selectionOnly, int32_t menu, bool) {
    (void)closeMenus(false);
    if (gDeviceLost.load()) {
        return false;
    }
    const int32_t count = menuCount();
    // A bar never built (a device made before any layout) is built whole.
    if (selectionOnly && gMenus[0].itemCount != 0) {
        MenuDisplayLock lock;
        for (int32_t position = 0; position < count; ++position) {
            if (menu >= 0 && position != menu) {
                continue;
            }
            MenuRecord& record = gMenus[position];
            // Selector menus go back to their first item, all others to the title row.
            record.selectedItem = record.menuIndex >= kFixedMenuCount && record.selector != 0 ? 1 : 0;
        }
        return true;
    }
    MenuDisplayLock lock;
    if (!lock.held()) {
        return false;
    }
    const RenderRect bar = gMenuBarRect;
    int32_t widths[kMaxMenus] = {};
    for (int32_t position = 0; position < count; ++position) {
        MenuRecord& record = gMenus[position];
        const int32_t index = menuIndexAtPosition(position);
        bool sonoforge = false;
        if (isScriptedMenuIndex(index)) {
            // Scripted menus are refilled only by a full rebuild. The fill has to precede
            // isSonoforgeMenu, which reads the record's index and title.
            if (menu == -1) {
                fillScripted(record, index - kFixedMenuCount);
            }
            sonoforge = isSonoforgeMenu(record);
        } else if (index == kZelScriptsMenuIndex) {
            if (menu == -1 || menu == index || record.itemCount == 0 || record.menuIndex != index) {
                fillZelScriptsMenu(record);
                resetState(record);
            }
        } else if (menu == -1 || menu == index || record.itemCount == 0 || record.menuIndex != index) {
            fillFixed(record, index);
        }
        // Drops the shrinking of an earlier build, so a menu that fits again returns to full
        // height.
        record.itemScale = 1.0f;
        if (record.kind == kMenuDropDown) {
            // A selector's title shows the selected item, so it is measured over all items and
            // need not change width with the selection. Other menus need only their title.
            widths[position] = measureMenuWidth(record, record.selector != 0 ? 0 : 1, false);
        } else if (record.kind == kMenuButton) {
            widths[position] = kTransportButtonWidth;
        } else {
            widths[position] = measureValueFieldText(record.items[0].text, 0, 4) + 28;
        }
        // The menu keeps its record and position but gets no width, so it takes no room in the
        // bar.
        if (sonoforge) {
            widths[position] = 0;
        }
    }
    const BarPlan plan = planMenuBar(bar, widths, count);
    gMenuBarRoom = plan.room;
    const int32_t gap = plan.room.gap;
    int32_t leftCursor = bar.left;
    int32_t rightCursor = bar.right - gap;
    // A second pass is needed because the plan depends on the widths of all menus. It repeats the
    // walk of planMenuBar's measure().
    for (int32_t position = 0; position < count; ++position) {
        MenuRecord& record = gMenus[position];
        const int32_t index = menuIndexAtPosition(position);
        const int32_t dropWidth = measureMenuWidth(record, 0, true);
        const int32_t titleWidth = plan.widths[position];
        int32_t left = leftCursor;
        // Only the first transport button jumps to the planned place; the other three follow
        // through leftCursor.
        if (index == 6) {
            left = std::max(leftCursor, plan.transportLeft);
        }
        RenderRect title = bar;
        title.top = bar.top - 2;
        title.bottom = title.top + (record.kind == kMenuValueField ? 28 : 26);
        // The fields are placed from the right edge inwards, so index 10, met first, ends up
        // outermost.
        const bool fromRight = index == 10 || index == 11;
        if (fromRight) {
            title.right = rightCursor;
            title.left = rightCursor - titleWidth;
        } else {
            title.left = left;
            title.right = left + titleWidth;
        }
        record.titleRect = title;

        RenderRect drop = title;
        drop.right = drop.left + dropWidth;
        // A drop-down that would pass the bar's edge moves left at full width: with the edge at
        // 1000, a left of 900 and a width of 200, it spans 799 to 999.
        if (drop.right > bar.right) {
            drop.left = bar.right - dropWidth - 1;
            drop.right = bar.right - 1;
        } else {
            drop.right = std::min(drop.right, bar.right - 1);
        }
        drop.top = bar.bottom - 2;
        // Padding of 8 above and below the items, title row excluded. The File menu has ten items
        // and four separators, so 260 + 40 + 16 = 316 pixels.
        int32_t bottom = drop.top + 8;
        for (uint32_t i = 1; i < record.itemCount; ++i) {
            bottom += scaledHeight(record, static_cast<int32_t>(i), 1.0f);
        }
        bottom += 8;
        // A drop-down reaching below gMenuMaxBottom has its items shrunk. The height is summed
        // again item by item instead of scaling the total, so it agrees with the rounded heights
        // menuItemRect uses.
        if (bottom - drop.top > gMenuMaxBottom - drop.top && bottom > drop.top) {
            record.itemScale = static_cast<float>(gMenuMaxBottom - drop.top) / static_cast<float>(bottom - drop.top);
            bottom = drop.top + 8;
            for (uint32_t i = 1; i < record.itemCount; ++i) {
                bottom += scaledHeight(record, static_cast<int32_t>(i), record.itemScale);
            }
            bottom += 8;
        }
        drop.bottom = bottom;
        record.homeRect = drop;
        record.openRect = drop;
        // A hidden title moves neither cursor and adds no gap, just as in the plan.
        if (titleWidth > 0) {
            if (fromRight) {
                rightCursor = title.left - gap;
            } else {
                leftCursor = title.right + gap;
            }
        }
    }
    if (gMenuHooks.requestEffectPanelsRebuild != nullptr) {
        gMenuHooks.requestEffectPanelsRebuild();
    }
    return true;
}

// With absolute false the rectangle is relative to the drop-down's own corner. The title row and
// any index out of range give an empty rectangle of zero height at the top of the item area, so no
// item is hit there.
RenderRect menuItemRect(const MenuRecord& menu, int32_t n, bool absolute) {
    RenderRect rect = menu.openRect;
    if (!absolute) {
        rect = RenderRect{0, 0, rect.right - rect.left, rect.bottom - rect.top};
    }
    rect.left += 14;
    rect.right -= 14;
    rect.top += 8;
    if (n >= static_cast<int32_t>(menu.itemCount) || n < 1) {
        rect.bottom = rect.top;
        return rect;
    }
    // Adds up the heights of the items above, so itemScale must already be set by buildMenuBar.
    for (int32_t i = 1; i < n; ++i) {
        rect.top += menuItemHeight(menu, i);
    }
    rect.bottom = rect.top + menuItemHeight(menu, n);
    return rect;
}

RenderRect menuTitleTextRect(const MenuRecord& menu) {
    RenderRect rect = menu.titleRect;
    // The insets shrink by the same squeeze the plan took from each side of the width: at squeeze
    // 10 they are 2 on the left and 4 on the right, which leaves the text its full room.
    rect.left += 12 - gMenuBarRoom.titleSqueeze;
    if (menu.selector != 0 && menuHasIcon(menu, menu.selectedItem)) {
        rect.left += 24;
    }
    rect.right -= 14 - gMenuBarRoom.titleSqueeze;
    return rect;
}

bool isAnyMenuOpen(bool onlyEnabled) {
    const int32_t count = menuCount();
    for (int32_t position = 0; position < count; ++position) {
        const MenuRecord& menu = gMenus[position];
        // openTime is -1 while a menu is closed, so zero or more means open.
        if (menu.openTime.load() >= 0 && (!onlyEnabled || menu.enabled.load() != 0)) {
            return true;
        }
    }
    return false;
}

// Recognised by its title, ignoring case, and only among scripted menus, so the Sonoforge entry of
// the Panels menu does not count. The record must have been filled first.
bool isSonoforgeMenu(const MenuRecord& menu) {
    return isScriptedMenuIndex(menu.menuIndex) && compareWideNoCase(menu.items[0].text, u"Sonoforge") == 0;
}
