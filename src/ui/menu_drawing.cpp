// Drawing of the menu bar in the main window and of the open drop-down in
// popup window 0, the read-outs beside the transport buttons, and the placing
// and hiding of the menu windows.
#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "document/bars.h"
#include "document/zel_list.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/menu.h"
#include "ui/menu_internal.h"
#include "ui/script_menus.h"
#include "utils/utils.h"
#include "view/view.h"

// drawMenuBar limits a level to 0 to 1 for the height of its bar but passes the unlimited value to
// levelMeterColour. A level of 0 draws nothing.
float gInputBandLevels[30] = {};
// Thirty edges bound 29 bands: band b reaches from edge b to edge b + 1, so 28 is the last band
// with an upper edge. The bands are not equally wide: band 4 covers 100 to 200, band 14 covers
// 2000 to 3000.
const int32_t kInputBandEdges[30] = {20,   40,   60,   80,   100,  200,   300,   400,   500,   600,
                                     700,  800,  900,  1000, 2000, 3000,  4000,  5000,  6000,  7000,
                                     8000, 9000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000};

namespace {

constexpr uint32_t kLearnOutline = 0xFF500E30;
// The unrolling takes a tenth of a second. Highlight, icons and texts wait until more than this
// has passed, and dropDownTextsDue calculates with the same value.
constexpr int32_t kUnrollCentiseconds = 10;

// Drops whatever alpha bits the colour already has: 0xFFFFFF with alpha 128 gives 0x80FFFFFF. The
// cast before the shift keeps the top bit out of a signed number.
uint32_t withAlpha(uint32_t rgb, uint8_t alpha) { return static_cast<uint32_t>(alpha) << 24 | (rgb & 0xFFFFFF); }

int32_t learnState() { return gMenuHooks.midiLearnState != nullptr ? gMenuHooks.midiLearnState() : 0; }

bool inputRecordingRuns() { return gMenuHooks.inputRecordingRuns != nullptr && gMenuHooks.inputRecordingRuns(); }

// A negative value means nothing is pending. Zero already counts as pending, so compare with 0 and
// do not test for nonzero.
int32_t pendingInput() {
    return gMenuHooks.pendingInputProcessing != nullptr ? gMenuHooks.pendingInputProcessing() : -1;
}

// A menu counts as shown if its title has a width or if its open rectangle differs from the home
// one. The second case lets a drop-down be drawn for a menu without a title in the bar.
bool shownInBar(const MenuRecord& menu) {
    const RenderRect& a = menu.openRect;
    const RenderRect& b = menu.homeRect;
    const bool moved = a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
    return menu.titleRect.right > menu.titleRect.left || moved;
}

// Changes once a second, which makes the icons in menuItemIcon alternate: 250 hundredths give
// second 2 and false, 350 give second 3 and true.
bool oddSecond() { return (clockCentiseconds() / 100) % 2 == 1; }

// The flags of the frame's transport state.
void transportFlags(bool* busy, bool* plainPlay) {
    const TransportState state = frameTransportState(true);
    // Looped playback, or playback without playsCurrent, is not plain, so on its own it brings up
    // neither the meters nor the time read-out.
    const bool plain = state.playing && state.playsCurrent && !state.looping;
    // A missing hook counts as not recording. The busy flag is true whenever plain is, and also
    // during a recording.
    const bool recording = gRenderFrameHooks.isRecording != nullptr && gRenderFrameHooks.isRecording();
    *plainPlay = plain;
    *busy = recording || plain;
}

// The popup has its own origin, so the background is drawn from 0, 0 and openRect supplies only
// the size.
void drawDropDownSprites(const MenuRecord& menu, int32_t now) {
    const int32_t width = menu.openRect.right - menu.openRect.left;
    const int32_t height = menu.openRect.bottom - menu.openRect.top;
    const int32_t elapsed = now - menu.openTime.load();
    const int32_t bottom = unrolledHeight(height, elapsed);
    drawSpriteInRect(skinTexture(kSkinMenu), RenderRect{0, 0, width, bottom}, 255, false);
    drawSpriteInRect(skinTexture(kSkinMenuEdge), RenderRect{0, 0, 2, bottom}, 127, false);
    // At 10 hundredths only the background is drawn, at 11 the items join it. drawDropDownTexts
    // uses the same limit, so icons and texts appear in the same frame.
    if (elapsed <= kUnrollCentiseconds) {
        return;
    }
    const int32_t hovered = menu.hoveredItem.load();
    // A separator, command 1, gets no highlight, and neither does item 0, which is not part of the
    // list.
    if (hovered > 0 && hovered < static_cast<int32_t>(menu.itemCount) && menu.items[hovered].command != 1) {
        RenderRect r = menuItemRect(menu, hovered, false);
        r.left -= 4;
        r.right += 4;
        drawSpriteInRect(skinTexture(kSkinMenuItemOnHL), r, 216, false);
    }
    for (uint32_t i = 1; i < menu.itemCount; ++i) {
        const RenderRect r = menuItemRect(menu, static_cast<int32_t>(i), false);
        // A separator is a line one unit high, 5 units below the top of its row, and has neither
        // icon nor text.
        if (menu.items[i].command == 1) {
            drawSpriteInRect(skinTexture(kSkinMenuItemOn), RenderRect{r.left, r.top + 5, r.right, r.top + 6}, 127,
                             false);
            continue;
        }
        // With busy passed as false, the play item keeps its play icon in the list even while the
        // button in the bar shows pause.
        SDL_Texture* icon = menuItemIcon(menu, static_cast<int32_t>(i), 0, false, 0);
        if (icon != nullptr) {
            const bool disabled = (menu.items[i].flags.load() & kMenuItemDisabled) != 0;
            drawSpriteInRect(icon, RenderRect{8, r.top + 2, 32, r.top + 26}, disabled ? 127 : 255, false);
        }
    }
}

void drawDropDownTexts(const MenuRecord& menu, int32_t now) {
    if (now - menu.openTime.load() <= kUnrollCentiseconds || menu.itemCount < 2) {
        return;
    }
    // One item with an icon or a check box is enough to move the texts of the whole menu to the
    // right, so that they stay in one column.
    bool shift = false;
    for (uint32_t i = 1; i < menu.itemCount; ++i) {
        shift = shift || menuHasIcon(menu, static_cast<int32_t>(i)) ||
                (menu.items[i].flags.load() & (kMenuItemCheckBox | kMenuItemChecked)) != 0;
    }
    // The one test selects both fonts, so check marks and texts keep matching sizes.
    const bool small = menu.itemScale < 0.5f;
    RenderFont* font = small ? gSmallFont : gMenuFont;
    RenderFont* glyphs = small ? gIconFontSmall : gIconFontMedium;
    for (uint32_t i = 1; i < menu.itemCount; ++i) {
        const MenuItem& item = menu.items[i];
        if (item.command == 1) {
            continue;
        }
        const uint16_t flags = item.flags.load();
        const uint32_t colour = withAlpha(0xFFFFFF, (flags & kMenuItemDisabled) != 0 ? 128 : 255);
        const RenderRect base = menuItemRect(menu, static_cast<int32_t>(i), false);
        if ((flags & kMenuItemChecked) != 0) {
            // drawTextScaled takes the rectangle by pointer, so check mark, text and shortcut each
            // get a copy and base stays as it was.
            RenderRect r = base;
            drawTextScaled(glyphs, u"\uF00C", &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour);
        }
        RenderRect r = base;
        if (shift) {
            r.left += 26;
        }
        drawTextScaled(font, item.text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, colour);
        if (item.shortcut[0] != 0) {
            // Made from base and not from the shifted rectangle; the shortcut is aligned to the
            // right edge.
            RenderRect s = base;
            drawTextScaled(font, item.shortcut, &s, DT_RIGHT | DT_VCENTER | DT_SINGLELINE, colour);
        }
    }
}

// Whether the text's width fits the rectangle (a read-out that would run
// into the value fields is left out).
bool fitsIn(RenderFont* font, const char16_t* text, const RenderRect& r) {
    // Only the width decides, and a text exactly as wide as the rectangle still fits. The height
    // is measured but not used.
    int32_t width = 0;
    int32_t height = 0;
    measureText(font, text, &width, &height, 0, false);
    return width <= r.right - r.left;
}

// Only two menus have read-outs: menu 9 has the input backlog and the name of a meter band to its
// right, menu 6 has the play time to its left.
void drawReadouts(const MenuRecord& menu, uint8_t alpha, bool plainPlay) {
    const RenderRect& t = menu.titleRect;
    char16_t text[64];
    if (menu.menuIndex == 9) {
        const double backlog = gMenuHooks.inputBacklogSeconds != nullptr ? gMenuHooks.inputBacklogSeconds() : 0.0;
        if (pendingInput() >= 0 && backlog > 0.0) {
            char16_t time[32];
            formatTimeText(time, static_cast<float>(std::max(0.0, backlog)), 2, false);
            (void)formatWide(text, 64, u"-%s", time);
            // At most 256 units wide, from 18 to 274 past the title, and cut short at
            // readoutRightLimit. A text that no longer fits is left out, not clipped.
            RenderRect r{t.right + 18, t.top - 4, std::min(t.right + 274, readoutRightLimit()), t.bottom};
            if (fitsIn(gMenuFont, text, r)) {
                drawTextScaled(gMenuFont, text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0xFFF05050);
            }
        }
        const int32_t band = gRecordMeterBand.load();
        const int32_t pitch = gMenuBarRoom.meterPitch;
        // Without a positive pitch drawMenuBar draws no meter, so there is no bar this text could
        // stand beside.
        if (plainPlay && band >= 0 && pitch > 0) {
            meterBandText(band, text, 64);
            // Puts the text just right of the band's bar. With pitch 6 and band 4 the bar covers
            // 42 to 47 past the title's right edge, and the text starts at 30 + 22 = 52.
            const int32_t left = (band + 1) * pitch + t.right + 22;
            RenderRect r{left, t.top + 1, std::min(left + 128, readoutRightLimit()), t.bottom - 1};
            if (fitsIn(gSmallFont, text, r)) {
                drawTextScaled(gSmallFont, text, &r, DT_LEFT | DT_TOP | DT_SINGLELINE, 0xC0FFFFFF);
            }
        }
    } else if (menu.menuIndex == 6 && plainPlay) {
        // The cast to float follows the division, so with a whole-number position the fraction is
        // dropped: 299 gives 300 / 100 = 3, while 298 still gives 2.
        formatTimeText(text, static_cast<float>((gPlayPositionCs.load() + 1) / 100), 2, false);
        int32_t width = 0;
        int32_t height = 0;
        // The width of a fixed sample sets the left edge, so the read-out does not move as its
        // digits change.
        measureText(gMenuFont, u"0:88.88", &width, &height, 0, false);
        RenderRect r{t.left - 18 - width, t.top - 4, t.left - 18, t.bottom};
        if (playTimeFits(r.left)) {
            drawTextScaled(gMenuFont, text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0xC0FFFFFF);
        }
    }
    (void)alpha;
}

}  // namespace

// The hover state passed by drawMenuTexts makes no difference: both states use the bold font, so
// the text keeps its width under the pointer.
RenderFont* valueFieldFont(bool) { return gMenuBoldFont; }

// Grows in proportion to the time passed: of 200 units, 60 are visible after 3 hundredths. A
// negative time gives 0, and from 10 on the result is the full height.
int32_t unrolledHeight(int32_t height, int32_t elapsed) {
    const float g = std::clamp(static_cast<float>(elapsed), 0.0f, static_cast<float>(kUnrollCentiseconds)) /
                    static_cast<float>(kUnrollCentiseconds);
    // Returns the height itself at the end, so no rounding of floats can leave the menu a unit
    // short.
    if (g >= 0.99f) {
        return height;
    }
    return static_cast<int32_t>(static_cast<float>(height) * g + 0.5f);
}

// The name of a band is the middle between its two edges: band 4 gives (100 + 200) / 2, shown as
// 150 Hz, and band 23 gives 13000, shown as 13 kHz.
void meterBandText(int32_t band, char16_t* out, int32_t count) {
    // Limited to 28 because the next line also reads edge b + 1, and 29 is the last index of the
    // table.
    const int32_t b = std::clamp(band, 0, 28);
    const float f = static_cast<float>(kInputBandEdges[b] + kInputBandEdges[b + 1]) / 2.0f;
    if (f >= 1000.0f) {
        (void)formatWide(out, static_cast<size_t>(count), u"%.0f kHz", static_cast<double>(f / 1000.0f));
    } else {
        (void)formatWide(out, static_cast<size_t>(count), u"%.0f Hz", static_cast<double>(f));
    }
}

// The commands listed here have to match those in the switch of menuItemIcon. One added only there
// would get its icon drawn without the texts being moved aside or, in the bar, without the title
// text being left out.
bool menuHasIcon(const MenuRecord& menu, int32_t item) {
    if (item < 0 || item >= static_cast<int32_t>(menu.itemCount)) {
        return false;
    }
    switch (menu.items[item].command) {
        case 250:
        case 251:
        case 252:
        case 253:
        case 255:
        case 256:
        case 257:
        case 260: return true;
        default: return false;
    }
}

// Null means the item has no icon. The busy flag matters only for command 257 and mode only for
// script menus; the third parameter is not used.
SDL_Texture* menuItemIcon(const MenuRecord& menu, int32_t item, int32_t, bool busy, int32_t mode) {
    if (item < 0 || item >= static_cast<int32_t>(menu.itemCount)) {
        return nullptr;
    }
    // Decided before the switch, so the command numbers of a script menu are not taken for those
    // of the built-in items. Mode 3 is what drawMenuBar passes for the icon in the bar.
    if (isScriptedMenuIndex(menu.menuIndex)) {
        return static_cast<SDL_Texture*>(scriptMenuItemIcon(menu.menuIndex, item, mode != 3));
    }
    switch (menu.items[item].command) {
        case 250: return skinTexture(kSkinCopy);
        case 251: return skinTexture(kSkinDelete);
        case 252: return skinTexture(kSkinUndo);
        case 253: return skinTexture(kSkinRedo);
        case 255: return skinTexture(kSkinPlaybackToStart);
        case 256:
            // Steady while recording runs or nothing is pending. Once recording has ended with
            // input still pending, the icon alternates every second.
            if (inputRecordingRuns() || pendingInput() < 0) {
                return skinTexture(kSkinPlaybackStop);
            }
            return skinTexture(oddSecond() ? kSkinPlaybackStop : kSkinRecordAudio);
        // A recording also sets busy, so it is excluded here; otherwise the play button would
        // offer pause during a recording.
        case 257: return skinTexture(busy && !inputRecordingRuns() ? kSkinPlaybackPause : kSkinPlaybackPlay);
        case 260: {
            const bool outsidePractice =
                gMenuHooks.isRecordingActive != nullptr && gMenuHooks.isRecordingActive(false, true);
            // The order matters: a running recording shows pause even if input is pending, then
            // comes the plain record icon, and the alternating pair is left for pending input.
            if (inputRecordingRuns() && outsidePractice) {
                return skinTexture(kSkinPlaybackPause);
            }
            if (pendingInput() < 0) {
                return skinTexture(kSkinRecord);
            }
            return skinTexture(oddSecond() ? kSkinPlaybackPause : kSkinRecordAudio);
        }
        default: return nullptr;
    }
}

// The rectangle is in unscaled units and the texture is stretched to fill it. A null texture or an
// empty rectangle draws nothing, so callers may pass the result of skinTexture unchecked.
void drawSpriteInRect(SDL_Texture* texture, const RenderRect& rect, uint8_t alpha, bool dim) {
    if (texture == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    int32_t width = 0;
    int32_t height = 0;
    // The size is a divisor below, so a texture that cannot be queried or has no extent is left
    // out.
    if (SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) != 0 || width <= 0 || height <= 0) {
        return;
    }
    // Combines the stretch to the rectangle with the display scale: a texture 48 wide in a
    // rectangle 24 wide at display scale 2 gives 24 / 48 * 2 = 1.
    const float scaleX = static_cast<float>(rect.right - rect.left) / static_cast<float>(width) * gDisplayScaleX;
    const float scaleY = static_cast<float>(rect.bottom - rect.top) / static_cast<float>(height) * gDisplayScaleY;
    drawSprite(gSprite, texture, nullptr, scaleX, scaleY, static_cast<float>(rect.left) * gDisplayScaleX,
               static_cast<float>(rect.top) * gDisplayScaleY,
               static_cast<uint32_t>(alpha) << 24 | (dim ? 0x404040u : 0xFFFFFFu));
}

bool viewDrawHook() { return false; }

// Region 0 is the open drop-down, which has work only in the sprite pass; region 3 is the bar,
// with rectangles in one pass and sprites in the other. Other regions draw nothing, but alpha and
// active are filled in all the same.
void drawMenuBar(uint32_t* count, bool busy, uint8_t* alpha, bool* active, bool spritePass, int32_t region) {
    if (alpha != nullptr) {
        *alpha = 255;
    }
    const int32_t menus = menuCount();
    const int32_t now = clockCentiseconds();
    // Looks at all menus, including those not shown in the bar, and before any return, so the
    // answer does not depend on region or pass.
    if (active != nullptr) {
        bool any = false;
        for (int32_t p = 0; p < menus; ++p) {
            const MenuRecord& m = gMenus[p];
            any = any || m.openTime.load() >= 0 || m.titleHovered.load() != 0 || m.pointerInside.load() != 0;
        }
        *active = any;
    }
    if (region == 0) {
        if (!spritePass) {
            return;
        }
        for (int32_t p = 0; p < menus; ++p) {
            const MenuRecord& menu = gMenus[p];
            // Keep these conditions the same as in drawMenuTexts and dropDownTextsDue, or the
            // background and its texts would no longer appear for the same menus.
            if (shownInBar(menu) && menu.openTime.load() >= 0 && menu.enabled.load() != 0 &&
                menu.kind == kMenuDropDown) {
                drawDropDownSprites(menu, now);
            }
        }
        return;
    }
    if (region != 3) {
        return;
    }
    const int32_t learn = learnState();
    // A missing hook counts as inside, so that hovering still highlights a title.
    const bool pointerInMain = gMenuHooks.isPointerInMainWindow == nullptr || gMenuHooks.isPointerInMainWindow();
    for (int32_t p = 0; p < menus; ++p) {
        const MenuRecord& menu = gMenus[p];
        if (!shownInBar(menu)) {
            continue;
        }
        const RenderRect& t = menu.titleRect;
        if (!spritePass) {
            // The command of the first item stands for the whole menu when its learned assignment
            // is marked.
            const int32_t command = menu.items[0].command;
            if (learn == 2 && gMenuHooks.isAssignedToLearnedController != nullptr &&
                gMenuHooks.isAssignedToLearnedController(command)) {
                (void)fillRectFromRect(count, RenderRect{t.left - 1, t.top - 2, t.right + 3, t.bottom + 2},
                                       kLearnOutline);
            }
            const int32_t pitch = gMenuBarRoom.meterPitch;
            if (menu.menuIndex == 9 && busy && pitch > 0) {
                const float height = static_cast<float>(t.bottom - 1 - (t.top + 1));
                for (int32_t j = 0; j < kMeterBandCount; ++j) {
                    // With the lower limit on the next line, this keeps the bar between nothing
                    // and full height: a title 26 high leaves 24 for the meter, and a level of 0.5
                    // fills 12.
                    const float level = std::min(gInputBandLevels[j], 1.0f);
                    const float filled = std::round(std::max(level, 0.0f) * height);
                    if (filled <= 0.0f) {
                        continue;
                    }
                    const auto colour = static_cast<uint32_t>(levelMeterColour(gInputBandLevels[j], false));
                    (void)fillRect(count, static_cast<float>(t.right + 18 + j * pitch),
                                   static_cast<float>(t.bottom - 1) - filled, static_cast<float>(pitch - 1), filled,
                                   withAlpha(colour, 0xB0));
                }
            }
            continue;
        }
        // A menu may count as shown only because its open rectangle has moved; it then has no
        // title area to draw into.
        if (t.right <= t.left) {
            continue;
        }
        const bool open = menu.openTime.load() >= 0;
        const bool enabled = menu.enabled.load() != 0;
        // An open menu stays highlighted wherever the pointer is, while hovering counts only with
        // the pointer in the main window. A disabled menu is not highlighted in either case.
        const bool activeTitle =
            (menu.titleHovered.load() != 0 || open) && enabled && (open || pointerInMain);
        const uint8_t a = enabled ? 255 : 127;
        // Buttons lose their background while a controller is being learned, drop-downs keep it,
        // and other kinds have none.
        if (menu.kind == kMenuDropDown || (menu.kind == kMenuButton && learn == 0)) {
            drawSpriteInRect(skinTexture(activeTitle ? kSkinMenuItemOn : kSkinMenuItem),
                             RenderRect{t.left + 1, t.top, t.right, t.bottom}, a, false);
        }
        SDL_Texture* icon = menuItemIcon(menu, menu.selectedItem, 0, busy, 3);
        if (icon != nullptr) {
            // Both forms end 30 units from the title's left edge; a button's icon is 26 units
            // wide, the others 24.
            if (menu.kind == kMenuButton) {
                drawSpriteInRect(icon, RenderRect{t.left + 4, t.top + 1, t.left + 30, t.top + 25}, a, false);
            } else {
                drawSpriteInRect(icon, RenderRect{t.left + 6, t.top + 1, t.left + 30, t.top + 25}, a, false);
            }
        }
    }
}

// The result is a time in milliseconds, or -1 if no drop-down with items is open.
int32_t dropDownTextsDue() {
    // The menus' rectangles change under gDisplayMutex, which is only tried
    // here: while another thread holds it, the last answer stands.
    static int32_t lastDue = -1;   // display thread only
    // Nothing was locked if the try failed, so this return must not unlock; a null mutex means no
    // locking at all.
    if (gDisplayMutex != nullptr && !gDisplayMutex->tryLockFor(0)) {
        return lastDue;
    }
    int32_t due = -1;
    const int32_t menus = menuCount();
    for (int32_t p = 0; p < menus && due < 0; ++p) {
        const MenuRecord& menu = gMenus[p];
        const int32_t opened = menu.openTime.load();
        if (shownInBar(menu) && opened >= 0 && menu.enabled.load() != 0 && menu.kind == kMenuDropDown &&
            menu.itemCount >= 2) {
            // The first hundredth at which drawDropDownTexts stops returning early: opened at 500,
            // the menu has its texts due at (500 + 10 + 1) * 10 = 5110.
            due = (opened + kUnrollCentiseconds + 1) * 10;
        }
    }
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->unlock();
    }
    lastDue = due;
    return due;
}

// Region 0 writes the open drop-down's items and region 3 the titles and read-outs of the bar. The
// alpha passed in affects only the titles.
void drawMenuTexts(uint8_t alpha, bool plainPlay, int32_t region) {
    const int32_t menus = menuCount();
    const int32_t now = clockCentiseconds();
    for (int32_t p = 0; p < menus; ++p) {
        const MenuRecord& menu = gMenus[p];
        if (!shownInBar(menu)) {
            continue;
        }
        if (region == 0) {
            if (menu.openTime.load() >= 0 && menu.enabled.load() != 0 && menu.kind == kMenuDropDown) {
                drawDropDownTexts(menu, now);
            }
            continue;
        }
        if (region != 3) {
            continue;
        }
        // Comes before the test of the kind, so a menu whose kind has no title text still gets its
        // read-out.
        drawReadouts(menu, alpha, plainPlay);
        if (menu.kind != kMenuDropDown && menu.kind != kMenuValueField) {
            continue;
        }
        // drawMenuBar already shows this selection as an icon, and a text would be drawn over it.
        if (menu.menuIndex <= 5 && menuHasIcon(menu, menu.selectedItem)) {
            continue;
        }
        char16_t text[kMenuTextLength];
        // These two fields ask for their current text on each draw, so the item texts of menus 10
        // and 11 are not used here.
        if (menu.menuIndex == 11) {
            tempoFieldText(text, kMenuTextLength);
        } else if (menu.menuIndex == 10) {
            timeSignatureFieldText(text, kMenuTextLength);
        } else {
            const int32_t item = std::clamp(menu.selectedItem, 0, static_cast<int32_t>(menu.itemCount) - 1);
            copyWide(text, kMenuTextLength, menu.items[std::max(item, 0)].text);
        }
        RenderRect r = menuTitleTextRect(menu);
        RenderFont* font =
            menu.kind == kMenuValueField ? valueFieldFont(menu.titleHovered.load() != 0) : gMenuFont;
        // A disabled menu is written at half the alpha passed in, much as drawMenuBar halves its
        // sprites.
        const uint8_t a = menu.enabled.load() != 0 ? alpha : static_cast<uint8_t>(alpha / 2);
        drawTextScaled(font, text, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE, withAlpha(0xFFFFFF, a));
    }
}

// The rectangle is in unscaled units of the main window. Only popups can be shown: an index from
// kMainRenderContext on, a missing context or a missing window is refused.
void showMenuWindow(const RenderRect& rect, int32_t n) {
    RenderContext* context = renderContextByIndex(n);
    if (context == nullptr || context->window == nullptr || gRenderWindow == nullptr || n >= kMainRenderContext) {
        return;
    }
    MenuDisplayLock lock;
    // Without the lock nothing has been touched yet, so the popup simply stays as it was.
    if (!lock.held()) {
        return;
    }
    // Shown at once fully transparent where a compositing manager shows
    // window opacity; elsewhere a window shown at alpha 0 would show its last
    // frame at once, so it stays hidden until its first frame is drawn.
    SDL_HideWindow(context->window);
    popupHidden(context);
    // The opacity is changed only if the hook reports compositing, and the call has to succeed
    // too, which SDL signals with 0. If either fails, the window waits for its first frame.
    const bool composited = gRenderFrameHooks.windowComposited != nullptr &&
                            gRenderFrameHooks.windowComposited(context->window) &&
                            SDL_SetWindowOpacity(context->window, 0.0f) == 0;
    context->shownTransparent = true;
    context->hiddenUntilDrawn = !composited;
    int32_t wx = 0;
    int32_t wy = 0;
    SDL_GetWindowPosition(gRenderWindow, &wx, &wy);
    const auto round = [](float v) { return static_cast<int32_t>(std::lround(v)); };
    // Desktop position of the popup: with the main window at 100, a left edge of 40 and a scale of
    // 1.5, x is 100 + 60 = 160.
    const int32_t x = wx + round(static_cast<float>(rect.left) * gDisplayScaleX);
    const int32_t y = wy + round(static_cast<float>(rect.top) * gDisplayScaleY);
    // SDL needs a window size above 0, so an empty or very small rectangle still gives one pixel.
    const int32_t w = std::max(1, round(static_cast<float>(rect.right - rect.left) * gDisplayScaleX));
    const int32_t h = std::max(1, round(static_cast<float>(rect.bottom - rect.top) * gDisplayScaleY));
    SDL_SetWindowPosition(context->window, x, y);
    SDL_SetWindowSize(context->window, w, h);
    // A null rectangle resets the viewport to the whole target, which matters after the change of
    // size. It goes through the render thread because that is where the renderer's device is used.
    runOnRenderThread([context] {
        if (context->device != nullptr) {
            (void)SDL_RenderSetViewport(context->device, nullptr);
        }
    });
    if (composited) {
        SDL_ShowWindow(context->window);   // without activation: popups are shown so
    }
}

// Has the same guards as showMenuWindow. If the lock is not obtained, the window stays visible and
// popupHidden is not called, so the two do not get out of step.
void hideMenuWindow(int32_t n) {
    RenderContext* context = renderContextByIndex(n);
    if (context == nullptr || context->window == nullptr || n >= kMainRenderContext) {
        return;
    }
    MenuDisplayLock lock;
    if (!lock.held()) {
        return;
    }
    SDL_HideWindow(context->window);
    popupHidden(context);
}

// The frame painter's calls.
void drawMenuBarPass(uint32_t* count, int32_t region, int32_t pass) {
    // Pass 0 draws the sprites and any other pass the rectangles. The transport state is read anew
    // for each pass.
    bool busy = false;
    bool plainPlay = false;
    transportFlags(&busy, &plainPlay);
    drawMenuBar(count, busy, nullptr, nullptr, pass == 0, region);
}

void drawMenuTextPass(int32_t region) {
    // Not used for the texts, but transportFlags writes through both pointers without testing
    // them, so both need a variable.
    bool busy = false;
    bool plainPlay = false;
    transportFlags(&busy, &plainPlay);
    drawMenuTexts(255, plainPlay, region);
}
