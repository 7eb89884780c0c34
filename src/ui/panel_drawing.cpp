// Panel drawing: column backgrounds, title bars, lists with their rows and
// controls, scroll bars, strips, the item or panel being dragged and the
// fly-in of a highlighted item, each element in exactly one of the frame
// painter's three passes. Display thread (gDisplayMutex held), under a try of
// the panels' lock; it only reads the model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "audio/audio.h"
#include "document/track_store.h"
#include "editing/effect_types.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "ui/menu.h"
#include "ui/panels.h"
#include "utils/utils.h"
#include "view/view.h"

namespace {

// Already in ARGB order, so it goes to the fills as it is. The colours below it are COLORREFs with
// red in the low byte and have to pass through argb(), which also supplies their alpha.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kProgressDefault = 0x00685E51;   // COLORREF of (81, 94, 104)
constexpr uint32_t kSeparatorColour = 0x005A4833;   // (51, 72, 90)
constexpr uint32_t kThumbGrey = 0x00D0D0D0;
constexpr uint32_t kPlayGreen = 0x0053B36F;          // (111, 179, 83)
constexpr uint32_t kRecordRed = 0x00251CEE;          // (238, 28, 37)
// Names ending in Cs are centiseconds and are compared with panelNowCs(); those ending in Ms are
// milliseconds and go with panelNowMs(). Mixing the two clocks would stretch or shrink a fade
// tenfold.
constexpr int32_t kFadeOutCs = 25;
constexpr int32_t kFadeInCs = 10;
constexpr int32_t kFlashMs = 1000;
constexpr int32_t kHighlightMs = 750;
// Serves twice in stripColour: as the wait before a strip starts to appear and as the whole length
// of its fade-out.
constexpr int32_t kStripDelayCs = 5;
constexpr int32_t kStripFadeCs = 15;

// Cuts a text with U+2026 until it fits width (logical pixels). Measures
// without gDisplayMutex: the frame's drawing thread may not own it.
// Returns where the ellipsis went, -1 when the text fits as it is.
int32_t fitWithEllipsis(RenderFont* font, char16_t* text, int32_t width) {
    // Without a font nothing can be measured, so the text stays untouched and is reported as
    // fitting.
    if (font == nullptr) {
        return -1;
    }
    int32_t w = 0;
    int32_t h = 0;
    measureText(font, text, &w, &h, 0, false);
    if (w <= width) {
        return -1;
    }
    int32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    // Binary search for the most units that still fit together with the ellipsis. If even the
    // ellipsis alone is too wide, low stays 0 and the text becomes just the ellipsis.
    int32_t low = 0;
    int32_t high = length;
    char16_t trial[kPanelTextLength + 1];
    while (low < high) {
        // Rounded up so that the range always shrinks: with low 3 and high 4, mid is 4, and either
        // low becomes 4 or high becomes 3. Rounded down, mid would stay at 3 and the loop would
        // never end.
        const int32_t mid = (low + high + 1) / 2;
        // The terminator lands at n + 1, at most index kPanelTextLength, which is the last element
        // of trial.
        int32_t n = std::min(mid, kPanelTextLength - 1);
        // A cut right after a high surrogate would leave half a character in front of the
        // ellipsis, so that unit is dropped as well.
        if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
            --n;
        }
        std::memcpy(trial, text, sizeof(char16_t) * static_cast<size_t>(n));
        trial[n] = 0x2026;
        trial[n + 1] = 0;
        measureText(font, trial, &w, &h, 0, false);
        if (w <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // The cap is one lower than in the search, because the result is written back into text, where
    // n + 1 may be at most kPanelTextLength - 1. The surrogate rule has to be repeated, since low
    // holds the tried length before that correction.
    int32_t n = std::min(low, kPanelTextLength - 2);
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
        --n;
    }
    text[n] = 0x2026;
    text[n + 1] = 0;
    return n;
}

// The text as drawn at width: cut once per control and width (the payload's
// cache; the drawing's only write to the model besides markers).
void fittedText(RenderFont* font, const char16_t* source, int32_t* cut, int32_t* cachedWidth, int32_t width,
                char16_t* out, int32_t count) {
    // Stops at count - 2 units, so a longer source is shortened here before it is measured.
    int32_t i = 0;
    for (; source[i] != 0 && i < count - 2; ++i) {
        out[i] = source[i];
    }
    out[i] = 0;
    // The cache is keyed by the width alone. Code that changes the source text has to invalidate
    // the cached width too, or the old cut is applied to the new text.
    if (*cachedWidth != width) {
        *cut = fitWithEllipsis(font, out, width);
        *cachedWidth = width;
        return;
    }
    // The cut is an index into the copied text of length i; -1 means the text fits whole. A cut at
    // or past the end is ignored, so a cut of 8 leaves a text of 5 units as it is.
    if (*cut >= 0 && *cut < i) {
        out[*cut] = 0x2026;
        out[*cut + 1] = 0;
    }
}

// Swaps red and blue, as a COLORREF keeps red lowest and ARGB keeps blue lowest: 0x00251CEE with
// alpha 255 becomes 0xFFEE1C25. Only the low eight bits of alpha count, so 256 would turn into 0.
uint32_t argb(uint32_t colorref, uint32_t alpha) {
    return (alpha & 0xFF) << 24 | (colorref & 0xFF) << 16 | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// Takes each channel to three quarters, rounded, and stays in COLORREF order, so the result still
// needs argb(). No clamp is needed: 255 gives 191, which cannot spill into the next channel.
uint32_t shade75(uint32_t colorref) {
    const auto part = [&](int shift) {
        return static_cast<uint32_t>(std::lround(((colorref >> shift) & 0xFF) * 0.75)) << shift;
    };
    return part(0) | part(8) | part(16);
}

// With lighter set, factor is the share of the way to 255: channel 55 at 0.1 becomes 55 + 20 = 75.
// Otherwise it is a plain multiplier: 200 at 0.9 becomes 180, and 0.1 leaves only a tenth of the
// colour.
uint32_t scaled(uint32_t colorref, double factor, bool lighter) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = (colorref >> shift) & 0xFF;
        const double v = lighter ? c + (255.0 - c) * factor : c * factor;
        out |= static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
    }
    return out;
}

bool sideEdge(const SidePanel& panel) { return panel.edge == kEdgeLeftSide || panel.edge == kEdgeRightSide; }

// The value for the last argument of the rounded fills, mirrored between the left edge and the
// others. Collapsed keeps the expanded value's bit and adds a second one (2 to 10, 1 to 5). Rows
// ask for the collapsed value whatever the panel's state is.
uint32_t maskFor(const SidePanel& panel, bool collapsed) {
    if (panel.edge == kEdgeLeftSide) {
        return collapsed ? 10 : 2;
    }
    return collapsed ? 5 : 1;
}

// Three independent hover conditions, each applied only when the control carries its flag; a
// control with several of them must pass them all. Every pass asks here, through drawControlList,
// so a control is present or absent in its shapes, texts and images alike.
bool controlVisible(const SidePanel& panel, const PanelRow& row, const PanelControl& control) {
    // The scroll bar counts as part of the panel; otherwise these controls would vanish as soon as
    // the pointer moved from the list onto the bar.
    const bool panelHovered = (panel.flags & (kPanelTitleHovered | kPanelListHovered)) != 0 || panel.scroll.hoveredPart != 0;
    if ((control.flags & kControlPanelHoverOnly) != 0 && !panelHovered) {
        return false;
    }
    // A sub-row also counts as hovered while its parent row is.
    const bool rowHovered = (row.flags & kRowHovered) != 0 ||
                            (row.parent != nullptr && (row.parent->flags & kRowHovered) != 0);
    // Sliders are exempt because drawSlider applies this flag itself: it withholds the bar, the
    // thumb and the value but still draws the name.
    if ((control.flags & kControlRowHoverOnly) != 0 && control.kind != kControlSlider && !rowHovered) {
        return false;
    }
    // Stricter than the test above: the row itself has to be hovered, its parent does not count,
    // and a disabled row never shows these controls.
    if ((control.flags & kControlSubRowHoverOnly) != 0 &&
        ((row.flags & kRowHovered) == 0 || (row.flags & kRowDisabled) != 0)) {
        return false;
    }
    return true;
}

// offset is a pair of x and y, or null for an element drawn in its place. A non-null offset marks
// the copy that follows the pointer.
RenderRect offsetRect(RenderRect r, const int32_t* offset) {
    if (offset != nullptr) {
        r.left += offset[0];
        r.right += offset[0];
        r.top += offset[1];
        r.bottom += offset[1];
    }
    return r;
}

// A text drawn outside the panel at the height of rect, aligned towards the
// panel: from 9 pixels past a left panel to right, or from left to 9 pixels
// before a right panel.
void drawBesidePanel(const SidePanel& panel, const RenderRect& rect, int32_t left, int32_t right, RenderFont* font,
                     const char16_t* text, uint32_t colour, uint32_t outline) {
    const bool leftPanel = panel.edge == kEdgeLeftSide;
    RenderRect beside{leftPanel ? panel.listRect.right + 9 : left, rect.top,
                      leftPanel ? right : panel.listRect.left - 9, rect.bottom};
    // Nothing is drawn when the panel leaves no room between its list and the given limit.
    if (beside.right <= beside.left) {
        return;
    }
    drawOutlinedText(font, text, &beside, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | (leftPanel ? DT_LEFT : DT_RIGHT),
                     colour, outline);
}

// Draws a text or label control in steps that build on each other: hover flags decide whether it
// shows, then the font is chosen, the fly-in shifts the rectangle, and the text is cut to that
// rectangle's width. A narrow hovered label leaves early and is drawn whole outside the row.
void drawText(const PanelControl& control, const PanelRow& row, const SidePanel& panel, const int32_t* offset,
              uint32_t alpha) {
    const auto* payload = static_cast<const PanelTextPayload*>(control.payload);
    if (payload == nullptr || payload->text[0] == 0) {
        return;
    }
    const bool rowHovered = (row.flags & kRowHovered) != 0;
    const bool panelHovered = (panel.flags & (kPanelTitleHovered | kPanelListHovered)) != 0;
    if ((payload->textFlags & kTextRowHoverOnly) != 0 && !rowHovered) {
        return;
    }
    if ((payload->textFlags & kTextPanelHoverOnly) != 0 && !panelHovered && panel.scroll.hoveredPart == 0) {
        return;
    }
    int32_t fontKind = payload->fontKind;
    // Bold marks a hovered control or the current row.
    const bool bold = (control.flags & kControlHovered) != 0 || (row.flags & kRowCurrent) != 0;
    if (bold) {
        // Kinds 0, 2 and 3 are replaced by 1, 5 and 4; any other kind stays as it is, and the
        // cached cut then remains usable for it.
        fontKind = fontKind == 0 ? 1 : fontKind == 2 ? 5 : fontKind == 3 ? 4 : fontKind;
    }
    RenderRect rect = offsetRect(control.rect, offset);
    // The fly-in: the highlighted item's text glides in from the note area.
    if (gPanelHighlightType == panel.type && gPanelHighlightKey == row.key && row.kind != kRowTitle) {
        const int32_t elapsed = panelNowMs() - gPanelHighlightTime;
        // A start time ahead of the clock gives a negative elapsed time and leaves the text in its
        // place.
        if (elapsed >= 0 && elapsed < kHighlightMs) {
            const double t = static_cast<double>(elapsed) / kHighlightMs;
            const int32_t middle = (gViewRect.left + gViewRect.right) / 2;
            // The distance is measured from the text's edge that faces the note area, so panels on
            // both sides glide in from the middle of the view.
            const int32_t near = panel.edge == kEdgeLeftSide ? rect.right : rect.left;
            // The expression equals (1 + cos(pi * t)) / 2, which falls smoothly from 1 to 0. With
            // near at 200 and middle at 800 the text starts 600 pixels off, is 300 off after 375
            // ms and arrives at 750 ms.
            const double ease = 1.0 - (std::sin(M_PI * t + 3.0 * M_PI / 2.0) + 1.0) / 2.0;
            const auto shift = static_cast<int32_t>(std::lround((middle - near) * ease));
            // Both sides move by the same amount, so the width, and with it the cached ellipsis
            // cut, stays valid during the flight.
            rect.left += shift;
            rect.right += shift;
        }
    }
    char16_t text[kPanelTextLength];
    RenderFont* font = fontByKind(fontKind);
    // A narrow label of the hovered row shows in full beside it.
    if (control.kind == kControlLabel && rowHovered && rect.right - rect.left < 64) {
        // The horizontal place comes from the row, not from the control: a box 512 pixels wide
        // that begins 9 pixels outside the row. The text is not cut here, so the ellipsis cache is
        // left alone.
        const RenderRect& r = row.rect;
        const bool leftPanel = panel.edge == kEdgeLeftSide;
        RenderRect beside{leftPanel ? r.right + 9 : r.left - 521, rect.top, leftPanel ? r.right + 521 : r.left - 9,
                          rect.bottom};
        drawOutlinedText(font, payload->text, &beside,
                         DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | (leftPanel ? DT_LEFT : DT_RIGHT),
                         argb(payload->colour, alpha), 0);
        return;
    }
    // These two kinds are never cut. Kind 13 also draws the single glyphs of buttons and sliders,
    // and an ellipsis would take the place of such a glyph.
    if (fontKind != 12 && fontKind != 13) {
        auto* cache = static_cast<PanelTextPayload*>(control.payload);
        // Bold and plain differ in width: the cache holds the plain cut, a bold text is cut anew.
        if (fontKind == payload->fontKind) {
            fittedText(font, payload->text, &cache->ellipsisCut, &cache->ellipsisWidth, rect.right - rect.left, text,
                       kPanelTextLength);
        } else {
            // Copies the whole array rather than up to the terminator, so the payload's text has
            // to hold at least kPanelTextLength units.
            std::memcpy(text, payload->text, sizeof(text));
            (void)fitWithEllipsis(font, text, rect.right - rect.left);
        }
    } else {
        std::memcpy(text, payload->text, sizeof(text));
    }
    // DT_NOPREFIX keeps an ampersand in an item's name as a character instead of a shortcut mark.
    uint32_t format = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    format |= (payload->textFlags & kTextRight) != 0 ? DT_RIGHT : (payload->textFlags & kTextCentred) != 0 ? DT_CENTER : DT_LEFT;
    const uint32_t colour = argb(payload->colour, alpha);
    // Sub-rows follow their parent's selection.
    const bool selected = (row.flags & kRowSelected) != 0 || (row.parent != nullptr && (row.parent->flags & kRowSelected) != 0);
    // Coloured rows get outlined text to keep it readable on their background; a background of 0
    // stands for none.
    if (selected || row.background != 0) {
        drawOutlinedText(font, text, &rect, format, colour, 0);
    } else {
        drawTextScaled(font, text, &rect, format, colour);
    }
}

// Draws a glyph in the texts pass or an image in the images pass; in the shapes pass a button adds
// nothing. Hovering the row turns a button of the expand group into an arrow that tells whether
// its content is collapsed.
void drawButton(const PanelControl& control, const PanelRow& row, const SidePanel& panel, const int32_t* offset,
                int32_t pass, uint32_t alpha) {
    const auto* payload = static_cast<const PanelTextPayload*>(control.payload);
    const bool rowHovered = (row.flags & kRowHovered) != 0;
    RenderRect rect = offsetRect(control.rect, offset);
    if (pass == kPanelPassTexts) {
        char16_t glyph[2] = {0, 0};
        uint32_t colour = 0xFFFFFF;
        const bool expandButton = control.id >= 35 && control.id <= 41;
        // The panel's icon reports the state of the whole panel, where 1 is collapsed; the other
        // buttons report the flag of their own row.
        const bool collapsed = control.id == kIdPanelIcon ? panel.state == 1 : (row.flags & kRowCollapsed) != 0;
        if (rowHovered && expandButton) {
            glyph[0] = collapsed ? 0xF0DA : 0xF0D7;
        } else if (payload != nullptr) {
            // Only the first UTF-16 unit is used, so a symbol that needs a surrogate pair cannot
            // be shown on a button.
            glyph[0] = payload->text[0];
            colour = payload->colour;
        }
        // Reached without a payload or with an empty text, for instance on a button that has only
        // an image.
        if (glyph[0] == 0) {
            return;
        }
        if (row.kind == kRowTitle) {
            const int32_t shift = rowHovered ? 2 : 3;
            rect.left -= shift;
            rect.right -= shift;
        }
        drawTextScaled(fontByKind(13), glyph, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
                       argb(colour, alpha));
    } else if (pass == kPanelPassImages && !rowHovered && payload != nullptr && payload->imageId != 0) {
        // The image is drawn only while the row is not hovered, which clears the place for the
        // arrow that the texts pass puts there on hover.
        if (SDL_Texture* texture = panelImageTexture(payload->imageId)) {
            drawSpriteInRect(texture, rect, static_cast<uint8_t>(alpha), false);
        }
    }
}

// Beside the panel: the name and value of a hovered slider too narrow to show
// them, else its assignment label.
void drawSliderBeside(const PanelControl& control, const PanelSliderPayload& s, const SidePanel& panel,
                      const RenderRect& rect, bool changed, uint32_t alpha) {
    const int32_t width = rect.right - rect.left;
    const bool hovered = (control.flags & kControlHovered) != 0;
    const bool hasValue = s.valueText[0] != 0;
    // With a value to show, the slider counts as too narrow below 96 pixels, the width under which
    // drawSlider leaves the value out; with only a name the limit is 32.
    const int32_t narrow = hasValue ? 96 : 32;
    const RenderRect area = noteAreaRect();
    if (hovered && width < narrow && (s.name[0] != 0 || (hasValue && width < 96))) {
        // Room for both texts, the space between them and the terminator.
        char16_t text[kPanelSliderTextLength * 2 + 2];
        const char16_t* name = s.name[0] != 0 ? s.name : u"";
        const char16_t* value = width < 96 ? s.valueText : u"";
        // The space is inserted only between two non-empty parts; the other format still takes
        // both arguments, one of them empty.
        formatWide(text, static_cast<int32_t>(std::size(text)), name[0] != 0 && value[0] != 0 ? u"%s %s" : u"%s%s",
                   name, value);
        drawBesidePanel(panel, rect, area.left, area.right, fontByKind(2), text, argb(0xFFFFFF, alpha), 0x80000000);
        // The hover text and the assignment label would land in the same place, so only one of
        // them is drawn.
        return;
    }
    if (s.assignmentLabel[0] != 0) {
        // The label is at half strength until the slider has been changed or carries a learn
        // colour.
        const uint32_t shown = changed || s.learnColour != 0 ? alpha : alpha / 2;
        drawBesidePanel(panel, rect, area.left, area.right, fontByKind(5), s.assignmentLabel,
                        argb(currentLayersColour() & 0xFFFFFF, shown), 0xFF404040);
    }
}

// Spreads one slider over the three passes: background, changed range, frame and thumb as shapes;
// name, value and glyph as texts; the icon as an image. Texts that find no room inside are handed
// to drawSliderBeside.
void drawSlider(uint32_t* count, const PanelControl& control, const PanelRow& row, const SidePanel& panel,
                const int32_t* offset, int32_t pass, uint32_t alpha) {
    const auto* s = static_cast<const PanelSliderPayload*>(control.payload);
    if (s == nullptr) {
        return;
    }
    const RenderRect rect = offsetRect(control.rect, offset);
    const int32_t width = rect.right - rect.left;
    // Packed as a COLORREF, red lowest, to suit shade75 and argb.
    const uint32_t bar = static_cast<uint32_t>(s->barRed & 0xFF) | static_cast<uint32_t>(s->barGreen & 0xFF) << 8 |
                         static_cast<uint32_t>(s->barBlue & 0xFF) << 16;
    const bool hovered = (control.flags & kControlHovered) != 0;
    const bool rowHovered = (row.flags & kRowHovered) != 0;
    // Unlike controlVisible, this looks at the row alone; a hovered parent does not bring out the
    // bar and thumb of its sub-rows.
    const bool visible = (control.flags & kControlRowHoverOnly) == 0 || rowHovered;
    const bool changed = isSliderChanged(*s);
    const float thumbCentre = static_cast<float>(rect.left) + static_cast<float>(width) * std::clamp(s->value, 0.0f, 1.0f);
    const uint32_t mask = panel.edge == kEdgeLeftSide ? 10 : 5;
    if (pass == kPanelPassShapes) {
        // The learn colour takes precedence: while it is set, the background of the active slider
        // is not drawn.
        if (s->learnColour != 0) {
            (void)fillRoundedRect(count, RenderRect{rect.left, rect.top + 1, rect.right, rect.bottom - 1},
                                  argb(s->learnColour, alpha * 3 / 4), 2, 15);
        } else if ((control.flags & kControlActiveSlider) != 0) {
            (void)fillRoundedRectTwoColour(count, rect, argb(bar, alpha / 2), argb(shade75(bar), alpha / 2), 2, mask);
        }
        if (visible && changed) {
            // The coloured bar runs between the default and the current value, in either
            // direction. With left 100, width 200, default 0.5 and value 0.8 it covers 200 to 260.
            const float mark = static_cast<float>(rect.left) + static_cast<float>(width) * s->defaultValue;
            float a = std::min(mark, thumbCentre);
            float b = std::max(mark, thumbCentre);
            // Even the smallest change keeps a mark 4 pixels wide.
            if (b - a < 4.0f) {
                b = a + 4.0f;
            }
            // Below 32 pixels a partial bar would say little, so the whole control is filled to
            // show that something was changed.
            const RenderRect fill = width < 32 ? rect
                                               : RenderRect{static_cast<int32_t>(a), rect.top + 1, static_cast<int32_t>(b),
                                                            rect.bottom - 1};
            (void)fillRoundedRectTwoColour(count, fill, argb(bar, alpha * 3 / 4), argb(shade75(bar), alpha * 3 / 4), 2,
                                           width < 32 ? 15 : mask);
        }
        // A read-only slider answers to the pointer only when its value differs from the default.
        if (hovered && ((control.flags & kControlReadOnly) == 0 || changed)) {
            (void)frameRoundedRect(count, rect, argb(bar, alpha / 4), 2, mask);
        }
        if (visible && (control.flags & kControlReadOnly) == 0) {
            const int32_t thumb = sliderThumbWidth(width);
            // Keeps the thumb inside the control at both ends: with left 100 and an 11 pixel
            // thumb, value 0 would put it at 94.5, so it goes to 100. std::clamp needs its lower
            // limit not above the upper one, which holds because sliderThumbWidth never exceeds a
            // non-negative control width.
            const float left = std::clamp(thumbCentre - static_cast<float>(thumb) / 2.0f, static_cast<float>(rect.left),
                                          static_cast<float>(rect.right - thumb));
            (void)fillRoundedRectAt(count, left, static_cast<float>(rect.top + 2), static_cast<float>(thumb),
                                    static_cast<float>(rect.bottom - rect.top - 4), argb(0xFFFFFF, alpha * 85 / 100), 2, 15);
        }
    } else if (pass == kPanelPassTexts) {
        RenderRect nameRect = rect;
        // An icon or glyph takes a square as wide as the control is high, and the name begins
        // after it.
        if (s->imageId != 0 || s->glyph != 0) {
            nameRect.left += rect.bottom - rect.top;
        }
        // The value appears without hovering only on sliders at least 480 pixels wide or in a
        // selected row.
        const bool valueShown = visible && s->valueText[0] != 0 && (width > 479 || hovered || (row.flags & kRowSelected) != 0);
        const uint32_t onSelected = (row.flags & kRowSelected) != 0
                                        ? selectedRowTextColour(row.selectedColour != 0 ? row.selectedColour : kPanelLightBlue)
                                        : 0xFFFFFF;
        // The name gives up 40 pixels on the right for the value, while the value itself is
        // right-aligned in the full rectangle. At 95 pixels and below it is left out here, and on
        // hover drawSliderBeside shows it.
        if (valueShown && width > 95) {
            nameRect.right -= 40;
            RenderRect valueRect = rect;
            drawTextScaled(fontByKind(s->valueFontKind), s->valueText, &valueRect, DT_RIGHT | DT_VCENTER | DT_SINGLELINE,
                           argb(onSelected, alpha));
        }
        if (s->glyph != 0) {
            const char16_t glyph[2] = {static_cast<char16_t>(s->glyph), 0};
            RenderRect square{rect.left, rect.top, rect.left + rect.bottom - rect.top, rect.bottom};
            drawTextScaled(fontByKind(13), glyph, &square, DT_CENTER | DT_VCENTER | DT_SINGLELINE, argb(s->glyphColour, alpha));
        }
        if (nameRect.right - nameRect.left > 2 && s->name[0] != 0) {
            char16_t name[kPanelSliderTextLength];
            RenderFont* font = fontByKind(hovered ? 5 : s->nameFontKind);
            auto* cache = static_cast<PanelSliderPayload*>(control.payload);
            // The hover font has other widths than the name's own font, so its cut is made anew in
            // a local copy and the cache keeps the plain one.
            if (hovered) {
                std::memcpy(name, s->name, sizeof(name));
                (void)fitWithEllipsis(font, name, nameRect.right - nameRect.left);
            } else {
                // nameRect narrows when the value appears, for example once the row is selected;
                // the changed width then makes fittedText cut again.
                fittedText(font, s->name, &cache->ellipsisCut, &cache->ellipsisWidth, nameRect.right - nameRect.left, name,
                           kPanelSliderTextLength);
            }
            const uint32_t colour = (row.flags & kRowSelected) != 0 ? onSelected : s->nameColour;
            drawTextScaled(font, name, &nameRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE, argb(colour, alpha));
        }
        drawSliderBeside(control, *s, panel, rect, changed, alpha);
    } else if (pass == kPanelPassImages && s->imageId != 0) {
        if (SDL_Texture* texture = panelImageTexture(s->imageId)) {
            // The same square that the texts pass leaves free in front of the name.
            drawSpriteInRect(texture, RenderRect{rect.left, rect.top, rect.left + rect.bottom - rect.top, rect.bottom},
                         static_cast<uint8_t>(alpha), false);
        }
    }
}

// Settles the alpha for each visible control and hands it to the drawing of its kind. All three
// passes run through here, so each kind has to check the pass itself before it draws.
void drawControlList(uint32_t* count, int32_t pass, const SidePanel& panel, const PanelRow& row, const int32_t* offset) {
    const bool disabled = (row.flags & kRowDisabled) != 0;
    const bool plainRow = row.kind != kRowTitle && (row.flags & kRowCurrent) == 0;
    // Ordinary rows dim to 192 while the pointer is away from the panel and rise to 255 on hover;
    // the title row and the current row stay at full strength.
    uint32_t rowAlpha = plainRow ? panelHoverAlpha(panel, 192) : 255;
    // The texts of a Zel still being separated, and of its cuts, at half alpha.
    const bool unfinished = (row.kind == kRowZel && row.progress < 100) ||
                            (row.kind == kRowZelCut && row.parent != nullptr && row.parent->progress < 100);
    for (uint32_t c = 0; c < row.controlCount; ++c) {
        const PanelControl& control = row.controls[c];
        if (!controlVisible(panel, row, control)) {
            continue;
        }
        uint32_t alpha = rowAlpha;
        // Replaces the hover fade altogether: disabled controls stay at 128 whether the panel is
        // hovered or not.
        if (disabled || (control.flags & kControlDisabled) != 0) {
            alpha = 128;
        }
        switch (control.kind) {
            case kControlSeparator:
                if (pass == kPanelPassShapes) {
                    const RenderRect r = offsetRect(control.rect, offset);
                    // A line one pixel high at half the control's height, inset by 4 pixels on the
                    // left and 2 on the right.
                    const float y = static_cast<float>(r.top + r.bottom) / 2.0f;
                    (void)fillRect(count, static_cast<float>(r.left + 4), y, static_cast<float>(r.right - r.left - 6), 1.0f,
                                   argb(kSeparatorColour, alpha));
                }
                break;
            case kControlText:
            case kControlLabel:
                if (pass == kPanelPassTexts) {
                    drawText(control, row, panel, offset, unfinished ? alpha / 2 : alpha);
                }
                break;
            case kControlImage:
                if (pass == kPanelPassImages && control.payload != nullptr) {
                    const auto* image = static_cast<const PanelImagePayload*>(control.payload);
                    // After flashTime the image stands at the row's alpha for one second and then
                    // drops to 128. A flashTime of 0 means no flash, and such an image never fades
                    // this way.
                    const bool faded = image->flashTime != 0 && panelNowMs() - image->flashTime >= kFlashMs;
                    if (SDL_Texture* texture = panelImageTexture(image->imageId)) {
                        drawSpriteInRect(texture, offsetRect(control.rect, offset),
                                         static_cast<uint8_t>(faded ? 128 : alpha), false);
                    }
                }
                break;
            case kControlSlider: drawSlider(count, control, row, panel, offset, pass, alpha); break;
            case kControlButton: drawButton(control, row, panel, offset, pass, alpha); break;
            default: break;
        }
    }
}

// The drop position the running row move shows on this row, 0 none.
int32_t dropPositionOn(const PanelRow& row, bool sub) {
    // Only rows of the same kind as the dragged one, in the panel under the pointer, can show a
    // drop position; a press that has not moved yet shows none.
    if (gPanelDrag == nullptr || gPanelDrag->kind != kPanelDragRow || !gPanelDrag->moved ||
        gPanelDrag->target.panelId != row.ownerPanelId || row.kind != gPanelDrag->rowKind) {
        return 0;
    }
    const PanelDragPoint& t = gPanelDrag->target;
    // A top-level row is marked only when the target names no sub-row; otherwise the parent would
    // be marked together with its sub-row.
    if (sub ? (t.subKey == row.key) : (t.rowKey == row.key && t.subKey == kNoRowKey)) {
        return t.dropPosition;
    }
    return 0;
}

// Draws the row's fills in the shapes pass, then its controls, then calls itself for the sub-rows.
// With a null offset the row stands in the list and is kept within it; with an offset it is the
// dragged copy, which may lie anywhere.
void drawPanelRow(uint32_t* count, int32_t pass, const SidePanel& panel, const PanelRow& row, const int32_t* offset,
                  bool sub) {
    const RenderRect& list = panel.listRect;
    // The height of the row's own line, since row.rect may reach further down over expanded
    // sub-rows.
    const int32_t ownBottom = row.rect.top + rowHeightOfKind(row.kind);
    if (pass == kPanelPassShapes && row.kind != kRowTitle) {
        const int32_t drop = dropPositionOn(row, sub);
        uint32_t background = row.background;
        // Selection wins over a drop onto the row (position 1), and both win over the row's own
        // background.
        if ((row.flags & kRowSelected) != 0) {
            background = row.selectedColour != 0 ? row.selectedColour : kPanelLightBlue;
        } else if (drop == 1) {
            background = kPanelLightBlue;
        }
        // The row's own background fills it only at progress 0. From 1 to 99 the progress bar
        // below uses the same colour for its part of the width.
        if (drop == 1 || (row.flags & kRowSelected) != 0 || (row.background != 0 && row.progress == 0)) {
            RenderRect fill = offsetRect(RenderRect{row.rect.left, row.rect.top + 1, row.rect.right, ownBottom - 1}, offset);
            // A row scrolled partly above the list is trimmed at the list's top so that its fill
            // does not run over the title; the dragged copy is not trimmed.
            if (offset == nullptr) {
                fill.top = std::max(fill.top, list.top);
            }
            (void)fillRoundedRectTwoColour(count, fill, argb(background, 255), argb(shade75(background), 255), 2,
                                           maskFor(panel, true));
        }
        if (drop == 2 || drop == 3) {
            // Position 2 is before the row and 3 after it. The 4 pixel line is centred on the
            // edge: for a top of 100 it covers 98 to 102, and it never starts above the list.
            const int32_t y = drop == 2 ? row.rect.top + 2 : ownBottom + 2;
            (void)fillRect(count, static_cast<float>(row.rect.left), static_cast<float>(std::max(y - 4, list.top)),
                           static_cast<float>(row.rect.right - row.rect.left), 4.0f, argb(kPanelLightBlue, 255));
        }
        const bool zelPanel = panel.type == kPanelZels;
        const bool progressKind = row.kind == kRowZel || row.kind == kRowLayer || row.kind == kRowInputDevice;
        if (progressKind && row.progress < 100 && (row.progress >= 1 || zelPanel)) {
            const uint32_t colour = row.background != 0 ? row.background : kProgressDefault;
            // The bar's share of the row: 200 pixels at progress 25 give 50. A bar under one pixel
            // is skipped.
            const float width = static_cast<float>(row.rect.right - row.rect.left) * row.progress / 100.0f;
            if (width >= 1.0f) {
                const RenderRect bar = offsetRect(RenderRect{row.rect.left, row.rect.top + 1,
                                                              row.rect.left + static_cast<int32_t>(width), ownBottom - 1},
                                                   offset);
                (void)fillRoundedRect(count, bar, argb(colour, 255), 2, 15);
            }
        }
        // The play position across the row of the document being played.
        if (progressKind && row.playingLength > 0.0f && gLastStartPositionCs.load() != INT32_MAX) {
            // The position is in centiseconds and playingLength in seconds: 1500 in a length of 60
            // gives 0.25. In a row 200 pixels wide the marker then covers left + 48 to left + 51.
            const float f = static_cast<float>(gPlayPositionCs.load()) / 100.0f / row.playingLength;
            if (f >= 0.0f && f < 1.0f) {
                const float x = static_cast<float>(row.rect.left) + static_cast<float>(row.rect.right - row.rect.left) * f + 1.0f;
                // Red while a track is recording input, green for plain playback.
                const uint32_t colour = gInputRecordingTrack.load() >= 0 ? kRecordRed : kPlayGreen;
                const int32_t dx = offset != nullptr ? offset[0] : 0;
                const int32_t dy = offset != nullptr ? offset[1] : 0;
                (void)fillRect(count, x - 3.0f + static_cast<float>(dx), static_cast<float>(row.rect.top + 1 + dy), 3.0f,
                               static_cast<float>(ownBottom - row.rect.top - 2), argb(colour, 255));
            }
        }
    }
    drawControlList(count, pass, panel, row, offset);
    if ((row.flags & kRowCollapsed) != 0) {
        return;
    }
    for (uint32_t s = 0; s < row.subRowCount; ++s) {
        const PanelRow& subRow = row.subRows[s];
        // In the list, sub-rows that end above it or more than 8 pixels below it are skipped. The
        // dragged copy keeps all its sub-rows, because its real position says nothing about where
        // it is drawn.
        if (offset == nullptr && (subRow.rect.bottom < list.top || subRow.rect.bottom > list.bottom + 8)) {
            continue;
        }
        drawPanelRow(count, pass, panel, subRow, offset, true);
    }
}

void drawScrollBar(uint32_t* count, int32_t pass, const SidePanel& panel) {
    // The bar takes 12 pixels beside the list, so this leaves it out for lists narrower than 42
    // pixels.
    if (pass != kPanelPassShapes || panel.listRect.right - panel.listRect.left + 12 < 42 + 12) {
        return;
    }
    const ScrollBarRects bars = scrollBarRects(panel);
    const int32_t trackHeight = bars.track.bottom - bars.track.top;
    // A thumb that nearly fills its track means there is next to nothing to scroll.
    if (bars.thumb.bottom - bars.thumb.top >= trackHeight - 4) {
        return;
    }
    uint32_t alpha = 255;
    // During any drag the bar stays at full strength, independent of hovering.
    if (gPanelDrag == nullptr) {
        // Follows the hover fade down to 0: invisible while the pointer is away.
        const uint32_t fade = panelHoverAlpha(panel, 0);
        // Full strength only while part 1 is hovered; with the pointer elsewhere in the panel the
        // thumb shows at half.
        alpha = panel.scroll.hoveredPart == 1 ? fade : fade / 2;
    }
    if (alpha == 0) {
        return;
    }
    (void)fillRoundedRect(count, bars.thumb, argb(kThumbGrey, alpha), 4, 15);
}

// The average bar colour of a row's changed sliders; false when none is.
bool changedSlidersColour(const PanelRow& row, uint32_t* colour) {
    // Sums the channels separately and divides at the end: reds of 255 and 55 give 155. The
    // caller's colour is written only when at least one slider counts.
    uint32_t red = 0, green = 0, blue = 0, count = 0;
    for (uint32_t c = 0; c < row.controlCount; ++c) {
        const PanelControl& control = row.controls[c];
        if (control.kind != kControlSlider || control.payload == nullptr) {
            continue;
        }
        const auto* s = static_cast<const PanelSliderPayload*>(control.payload);
        if (!isSliderChanged(*s)) {
            continue;
        }
        red += static_cast<uint32_t>(s->barRed & 0xFF);
        green += static_cast<uint32_t>(s->barGreen & 0xFF);
        blue += static_cast<uint32_t>(s->barBlue & 0xFF);
        ++count;
    }
    if (count == 0) {
        return false;
    }
    *colour = (red / count) | (green / count) << 8 | (blue / count) << 16;
    return true;
}

// A row with changed sliders of its own, or a sub-row with some (combo and
// input rows' sub-rows are not looked at): its colour and the sub-row's key.
bool rowHasChanges(const PanelRow& row, uint32_t* colour, uint64_t* subKey) {
    *subKey = kNoRowKey;
    // The row's own sliders come first, and subKey then stays kNoRowKey, which tells the caller
    // that the row itself is meant.
    if (changedSlidersColour(row, colour)) {
        return true;
    }
    const EffectKey key = catalogueKeyOfRow(row.key);
    if (row.kind == kRowCatalogueItem && key.type == kEffectTypeCombo) {
        return false;
    }
    // The first changed sub-row decides both colour and key; deeper levels are not searched.
    for (uint32_t s = 0; s < row.subRowCount; ++s) {
        if (changedSlidersColour(row.subRows[s], colour)) {
            *subKey = row.subRows[s].key;
            return true;
        }
    }
    return false;
}

// Catalogue panels: the nearest changed rows above and below the visible
// part get arrows at the scroll bar's ends in their colour (white arrows
// over them while the bar's end is hovered); their keys are kept for a click.
void drawChangeMarkers(const SidePanel& panel) {
    auto& keys = const_cast<SidePanel&>(panel).markerKeys;   // the drawing's record of what it showed
    // Cleared before the early return, so a panel that shows no markers does not keep keys from an
    // earlier frame for a click. Entries 0 and 1 are the row and sub-row above, 2 and 3 those
    // below.
    for (uint64_t& key : keys) {
        key = kNoRowKey;
    }
    // The type test relies on the catalogue panels standing together in the enumeration, from
    // kPanelLevel to kPanelPresets. Only state 2 shows markers.
    if (panel.type < kPanelLevel || panel.type > kPanelPresets || panel.state != 2) {
        return;
    }
    const RenderRect& list = panel.listRect;
    uint32_t aboveColour = 0;
    uint32_t belowColour = 0;
    bool below = false;
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        const PanelRow& row = panel.rows[r];
        // A row that is even partly visible counts as neither above nor below.
        const bool isAbove = row.rect.bottom <= list.top;
        const bool isBelow = row.rect.top >= list.bottom;
        // Relies on the rows being stored from top to bottom: the first changed one below is the
        // nearest, so later ones are skipped, while those above keep overwriting each other.
        if ((!isAbove && !isBelow) || (isBelow && below)) {
            continue;
        }
        uint32_t colour = 0;
        uint64_t subKey = kNoRowKey;
        if (!rowHasChanges(row, &colour, &subKey)) {
            continue;
        }
        if (isAbove) {
            keys[0] = row.key;   // the last one above is the nearest
            keys[1] = subKey;
            aboveColour = colour;
        } else {
            keys[2] = row.key;
            keys[3] = subKey;
            belowColour = colour;
            below = true;
        }
    }
    const ScrollBarRects bars = scrollBarRects(panel);
    RenderFont* font = fontByKind(13);
    const auto arrow = [&](char16_t glyph, int32_t top, uint32_t colour) {
        const char16_t text[2] = {glyph, 0};
        RenderRect r{bars.track.left - 2, top, bars.track.right + 2, top + 16};
        drawTextScaled(font, text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, argb(colour, 255));
    };
    if (keys[0] != kNoRowKey) {
        arrow(0xF151, bars.track.top, aboveColour);
        // Parts 8 and 9 are the upper and lower ends of the bar; the white arrow is drawn over the
        // coloured one.
        if (panel.scroll.hoveredPart == 8) {
            arrow(0xF0D8, bars.track.top, 0xFFFFFF);
        }
    }
    if (keys[2] != kNoRowKey) {
        arrow(0xF150, bars.track.bottom - 16, belowColour);
        if (panel.scroll.hoveredPart == 9) {
            arrow(0xF0D7, bars.track.bottom - 16, 0xFFFFFF);
        }
    }
}

// Rows still in progress that cannot be seen (all of them in a collapsed
// panel) show their average progress across the title.
void drawTitleProgress(uint32_t* count, const SidePanel& panel) {
    const RenderRect& list = panel.listRect;
    const bool zels = panel.type == kPanelZels;
    uint32_t sum = 0;
    uint32_t rows = 0;
    uint32_t red = 0, green = 0, blue = 0;
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        const PanelRow& row = panel.rows[r];
        // A finished row does not count. Progress 0 means nothing is running, except in the Zel
        // panel, where such a row still counts as waiting.
        if (row.progress >= 100 || (!zels && row.progress == 0)) {
            continue;
        }
        const bool hidden = panel.state == 1 || row.rect.bottom <= list.top || row.rect.top >= list.bottom;
        if (!hidden) {
            continue;
        }
        const uint32_t colour = row.background != 0 ? row.background : kProgressDefault;
        sum += row.progress;
        ++rows;
        red += colour & 0xFF;
        green += (colour >> 8) & 0xFF;
        blue += (colour >> 16) & 0xFF;
    }
    if (rows == 0) {
        return;
    }
    const RenderRect& t = panel.titleRect;
    // The average progress as a share of the title: 200 pixels with rows at 30 and 50 give 200 *
    // 80 / 200 = 80. The product is taken in 64 bits so that many rows cannot overflow it.
    const int32_t width = static_cast<int32_t>(static_cast<int64_t>(t.right - t.left) * sum / (100 * rows));
    if (width <= 0) {
        return;
    }
    // Division by rows is possible only because of the return above for no hidden rows.
    const uint32_t average = (red / rows) | (green / rows) << 8 | (blue / rows) << 16;
    (void)fillRoundedRect(count, RenderRect{t.left, t.top, t.left + width, t.bottom - 3}, argb(average, 255), 4, 15);
}

// Draws one panel for one pass: nothing in state 0, only the title in state 1, title and list
// otherwise. Within the shapes pass the order is the stacking: title, list ground, scroll bar,
// then the rows on top.
void drawSidePanel(uint32_t* count, int32_t pass, const SidePanel& panel) {
    if (panel.state == 0) {
        return;
    }
    const bool moving = gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragPanel && gPanelDrag->moved &&
                        gPanelDrag->press.panelId == static_cast<uint32_t>(panel.id);
    if (pass == kPanelPassShapes) {
        const RenderRect& t = panel.titleRect;
        const uint32_t accent = panel.accent;
        // The lowest 3 pixels of the title rectangle stay free; the title progress and the dragged
        // title use the same height.
        const RenderRect bar{t.left, t.top, t.right, t.bottom - 3};
        (void)fillRoundedRectTwoColour(count, bar, argb(accent, 255), argb(sideEdge(panel) ? shade75(accent) : accent, 255), 4,
                                       maskFor(panel, panel.state == 1));
        (void)fillRect(count, static_cast<float>(t.left + 4), static_cast<float>(t.top), static_cast<float>(t.right - t.left - 8),
                       1.0f, argb(scaled(accent, 0.1, true), 255));
        (void)fillRect(count, static_cast<float>(t.left + 4), static_cast<float>(bar.bottom - 1),
                       static_cast<float>(t.right - t.left - 8), 1.0f, argb(scaled(accent, 0.9, false), 255));
    }
    if (pass == kPanelPassShapes) {
        drawTitleProgress(count, panel);
    }
    // While the panel is dragged, its bare title bar stays behind as a placeholder. The title's
    // controls are drawn at the pointer by drawDragged, and the list is left out.
    if (moving) {
        return;
    }
    drawPanelRow(count, pass, panel, panel.titleRow, nullptr, false);
    const RenderRect& list = panel.listRect;
    if (panel.state == 1 || list.bottom <= list.top) {
        return;
    }
    if (pass == kPanelPassShapes) {
        (void)fillRectVerticalGradient(count, static_cast<float>(list.left), static_cast<float>(list.top),
                                       static_cast<float>(list.right - list.left + 12), static_cast<float>(list.bottom - list.top),
                                       argb(scaled(panel.accent, 0.1, false), 255), kBlack);
    }
    drawScrollBar(count, pass, panel);
    // Tied to a single pass, so the marker keys are recorded once in a complete frame.
    if (pass == kPanelPassTexts) {
        drawChangeMarkers(panel);
    }
    for (uint32_t r = 0; r < panel.rowCount; ++r) {
        const PanelRow& row = panel.rows[r];
        const int32_t ownBottom = row.rect.top + rowHeightOfKind(row.kind);
        // Skips rows outside the list, with 10 pixels of tolerance below. An expanded row stays in
        // as long as its sub-rows may be visible, because its rectangle counts, not its own line.
        if (row.rect.bottom < list.top || row.rect.top >= list.bottom + 10) {
            continue;
        }
        if (ownBottom < list.top && (row.flags & kRowCollapsed) != 0) {
            continue;
        }
        drawPanelRow(count, pass, panel, row, nullptr, false);
    }
}

// Turns a strip's state and its last change into the highlight's alpha. Switched on, it waits 5
// centiseconds and rises over the next 15: after 11 the level is 6 / 15, alpha 102. Switched off,
// it is gone after 5.
uint32_t stripColour(const PanelStrip& strip) {
    const int32_t elapsed = panelNowCs() - strip.fadeTime;
    float level = 0.0f;
    if ((strip.state & 1) != 0) {
        level = std::clamp(static_cast<float>(elapsed - kStripDelayCs) / kStripFadeCs, 0.0f, 1.0f);
    } else {
        level = 1.0f - std::clamp(static_cast<float>(elapsed) / kStripDelayCs, 0.0f, 1.0f);
        // A time of 0 means the strip has never changed, so it stays invisible instead of fading
        // out from full.
        if (strip.fadeTime == 0) {
            level = 0.0f;
        }
    }
    return argb(kPanelLightBlue, static_cast<uint32_t>(level * 255.0f));
}

// Besides real indices, drawStrips uses special places: column 255 with place 254 is the outer
// strip of an edge, place 254 in a column its resize strip, and place 255 the top of the column.
bool isMoveTarget(int32_t edge, int32_t column, int32_t place) {
    return gPanelDrag != nullptr && gPanelDrag->kind == kPanelDragPanel && gPanelDrag->moved &&
           gPanelDrag->strip.edge == edge && gPanelDrag->strip.column == column && gPanelDrag->strip.place == place;
}

void drawStrips(uint32_t* count) {
    const RenderRect area = panelArea();
    const uint32_t blue = argb(kPanelLightBlue, 255);
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        const int32_t x = edge == kEdgeLeftSide ? area.left : area.right - 9;
        (void)fillRect(count, static_cast<float>(x), static_cast<float>(area.top), 9.0f,
                       static_cast<float>(area.bottom - area.top), isMoveTarget(edge, 255, 254) ? blue : kBlack);
        for (int32_t c = 0; c < kPanelColumnsPerEdge; ++c) {
            const PanelDockColumn& dock = gPanelDockColumns[edge][c];
            if (dock.stripCount == 0) {
                continue;
            }
            const RenderRect& r = dock.resizeStrip;
            // Wrapped as a strip so that the resize handle fades by the same rules as the others.
            PanelStrip resize{r, dock.resizeState, dock.resizeFadeTime};
            (void)fillRectFromRect(count, r, isMoveTarget(edge, c, 254) ? blue : stripColour(resize));
            for (int32_t s = 0; s < dock.stripCount; ++s) {
                const PanelStrip& strip = dock.strips[s];
                (void)fillRectFromRect(count, strip.rect, isMoveTarget(edge, c, s) ? blue : stripColour(strip));
            }
            // A move to the top of the column shows as a 9 pixel bar across it.
            if (isMoveTarget(edge, c, 255)) {
                (void)fillRect(count, static_cast<float>(dock.rect.left), static_cast<float>(area.top),
                               static_cast<float>(dock.rect.right - dock.rect.left), 9.0f, blue);
            }
        }
    }
}

// The dragged row or panel at the pointer.
void drawDragged(uint32_t* count, int32_t pass) {
    if (gPanelDrag == nullptr || !gPanelDrag->moved) {
        return;
    }
    const PanelDrag& drag = *gPanelDrag;
    // The drag holds ids and keys instead of pointers, so panel and row are looked up for each
    // pass, and either may be gone by now.
    SidePanel* panel = findPanel(static_cast<int32_t>(drag.press.panelId));
    if (panel == nullptr) {
        return;
    }
    if (drag.kind == kPanelDragRow) {
        PanelRow* row = findPanelItem(panel, drag.press.rowKey, drag.press.subKey);
        if (row == nullptr) {
            return;
        }
        // Adding the offset to the row's present place gives its place at the press plus the
        // pointer's way, so scrolling during the drag does not move the copy. Pressed at y 100
        // with the row's top at 90, now scrolled to 60, pointer at 130: the offset is 30 + 30 = 60
        // and the copy lies at 120.
        const int32_t offset[2] = {drag.lastX - drag.press.x - (row->rect.left - drag.press.rowLeft),
                                   drag.lastY - drag.press.y - (row->rect.top - drag.press.rowTop)};
        drawPanelRow(count, pass, *panel, *row, offset, drag.press.subKey != kNoRowKey);
    } else if (drag.kind == kPanelDragPanel) {
        const int32_t offset[2] = {drag.lastX - drag.press.x, drag.lastY - drag.press.y};
        if (pass == kPanelPassShapes) {
            // Alpha 200 lets the panels underneath show through.
            const RenderRect t = offsetRect(panel->titleRect, offset);
            (void)fillRoundedRect(count, RenderRect{t.left, t.top, t.right, t.bottom - 3}, argb(panel->accent, 200), 4, 15);
        }
        drawControlList(count, pass, *panel, panel->titleRow, offset);
    }
}

}  // namespace

// A quarter of the width up to 43 pixels, then a fixed 11, which joins without a jump: 43 gives 10
// and 44 gives 11.
int32_t sliderThumbWidth(int32_t controlWidth) { return controlWidth <= 43 ? controlWidth / 4 : 11; }

// Fades between low and 255, in over 10 centiseconds and out over 25. With low 192, 5 centiseconds
// after the pointer arrives the level is 0.5 and the result 224.
uint8_t panelHoverAlpha(const SidePanel& panel, uint8_t low) {
    const bool hovered = (panel.flags & (kPanelTitleHovered | kPanelListHovered)) != 0 || panel.scroll.hoveredPart != 0;
    // A change time slightly ahead of the clock counts as no time elapsed.
    const int32_t elapsed = std::max(0, panelNowCs() - panel.hoverFadeTime);
    const float range = 255.0f - low;
    float level = 0.0f;   // 0 = low, 1 = full
    if (hovered) {
        level = std::clamp(static_cast<float>(elapsed) / kFadeInCs, 0.0f, 1.0f);
    } else {
        level = 1.0f - std::clamp(static_cast<float>(elapsed) / kFadeOutCs, 0.0f, 1.0f);
    }
    // A time of 0 means hovering has not changed yet, so the end value is taken at once without a
    // fade.
    if (panel.hoverFadeTime == 0) {
        level = hovered ? 1.0f : 0.0f;
    }
    return static_cast<uint8_t>(std::lround(low + range * level));
}

SDL_Texture* panelImageTexture(int32_t imageId) {
    // Image ids count from 1 and index this table, so entries may not be reordered or inserted in
    // the middle without changing the ids.
    static constexpr SkinSlot kSlots[] = {
        kSkinMakeLouder, kSkinStereoPosition, kSkinStereoPass, kSkinLowPass, kSkinHighPass, kSkinCorrectPitch,
        kSkinQuantizePitch, kSkinFlattenPitch, kSkinAddVibrato, kSkinSlideUp, kSkinShiftPitch, kSkinShiftFormant,
        kSkinAddHarmony, kSkinReverb, kSkinDelay, kSkinReverse, kSkinRepairMinNoteLevel, kSkinRepairMinLevel,
        kSkinRepairMaxLevel, kSkinRepairClicks, kSkinRepairTones, kSkinRepairPurify, kSkinRepairOvertone,
        kSkinRepairLowHarmonics, kSkinRecordMIDI, kSkinRecordAudio,
    };
    // Holds the table to the 26 entries that the range test below takes for granted.
    static_assert(std::size(kSlots) == 26);
    // Id 0 means no image. Callers test the returned texture and draw nothing for null.
    if (imageId < 1 || imageId > 26) {
        return nullptr;
    }
    return skinTexture(kSlots[imageId - 1]);
}

// Draws all panels for one pass with the lock held until the return. False means the lock was busy
// and nothing was drawn; true also covers the case that there are no panels.
bool drawSidePanels(uint32_t* count, int32_t pass) {
    PanelTryLock lock;
    if (!lock.taken()) {
        return false;
    }
    if (gSidePanels == nullptr) {
        return true;
    }
    // The column grounds have to come before the panels, or their opaque black would cover them.
    if (pass == kPanelPassShapes) {
        for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
            for (const PanelDockColumn& dock : gPanelDockColumns[edge]) {
                if (dock.stripCount > 0) {
                    (void)fillRectFromRect(count, dock.rect, kBlack);
                }
            }
        }
    }
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        drawSidePanel(count, pass, gSidePanels[p]);
    }
    // After all panels, so that the dragged element lies on top of them within this pass; the
    // strips follow because they carry the drop marks.
    drawDragged(count, pass);
    if (pass == kPanelPassShapes) {
        drawStrips(count);
    }
    // Ends the fly-in after the same 750 ms at which drawText stops shifting the text; type 0
    // stands for no highlight.
    if (gPanelHighlightType != 0 && panelNowMs() - gPanelHighlightTime >= kHighlightMs) {
        gPanelHighlightType = 0;
    }
    return true;
}

// Returns the number of rectangles written, or -1 when the lock is busy, which the caller has to
// tell apart from 0 for no ground.
int32_t sidePanelGround(RenderRect* out, int32_t capacity) {
    PanelTryLock lock;
    if (!lock.taken()) {
        return -1;
    }
    if (gSidePanels == nullptr || capacity <= 0) {
        return 0;
    }
    // Each edge's outer strip and its columns with panels are filled opaque
    // first (drawSidePanels); touching ones merge, so that nothing drawn
    // across their joins leaves the ground.
    const RenderRect area = panelArea();
    int32_t n = 0;
    for (int32_t edge = kEdgeLeftSide; edge <= kEdgeRightSide; ++edge) {
        // One place for the outer strip and one for each column of the edge.
        RenderRect parts[kPanelColumnsPerEdge + 1];
        int32_t count = 0;
        const int32_t x = edge == kEdgeLeftSide ? area.left : area.right - 9;
        parts[count++] = RenderRect{x, area.top, x + 9, area.bottom};
        for (const PanelDockColumn& dock : gPanelDockColumns[edge]) {
            // Columns without an area are left out so that they cannot take part in the merging.
            if (dock.stripCount > 0 && dock.rect.right > dock.rect.left && dock.rect.bottom > dock.rect.top) {
                // In order of their left sides.
                int32_t at = count++;
                // Insertion by left side. The merging below compares only neighbours and would
                // miss touching parts in another order.
                for (; at > 0 && parts[at - 1].left > dock.rect.left; --at) {
                    parts[at] = parts[at - 1];
                }
                parts[at] = dock.rect;
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            RenderRect merged = parts[i];
            // Only parts of equal top and bottom are joined, so the result covers exactly the same
            // ground: 0 to 9 and 9 to 209 become 0 to 209.
            while (i + 1 < count && parts[i + 1].left <= merged.right && parts[i + 1].top == merged.top &&
                   parts[i + 1].bottom == merged.bottom) {
                // Advancing i here also consumes the part for the outer loop. The maximum matters
                // when a part lies wholly inside the merged one.
                merged.right = std::max(merged.right, parts[++i].right);
            }
            // When the caller's array is full, the remaining rectangles are dropped.
            if (n == capacity) {
                return n;
            }
            out[n++] = merged;
        }
    }
    return n;
}

// Weighs the channels by perceived brightness and turns to dark text only above 200: a grey of 208
// gets 0x202020, one of 200 or less white. The argument is a COLORREF, and so is the result.
uint32_t selectedRowTextColour(uint32_t background) {
    const double luma = 0.299 * (background & 0xFF) + 0.587 * ((background >> 8) & 0xFF) +
                        0.114 * ((background >> 16) & 0xFF);
    return luma > 200.0 ? 0x202020 : 0xFFFFFF;
}
