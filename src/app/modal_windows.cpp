// The modal windows: a dialog model's controls laid out (from their places
// in dialog units, or stacked), drawn with a software renderer on the
// display thread, and answered by keys and pointer; the modal loop that
// serves the program's timer, capture and hand-over events meanwhile.
#include "app/modal_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <SDL_image.h>
#include <SDL_ttf.h>

#include "app/app_internal.h"
#include "platform/file_chooser/file_chooser.h"
#include "render/render_internal.h"

// Last: the X11 headers behind it define names the others use.
#include <SDL_syswm.h>

// Shows a dialog model as a window of its own and keeps the program running while the user
// answers. ModalWindow::run opens the window, then repeats draw, wait and serveEventInModal until
// the model has ended, and returns the model's result. Key and pointer events change the model's
// controls through ModalWindowAccess, which reports changes with command() or click() and sets
// mDirty so that the next draw() repaints. Fonts, textures and the renderer are touched inside
// jobs on the render thread, while the window and the events stay with the calling thread.
// DrawnUiHost builds boxes, prompts and file choosers on top, and gTerminationRequested makes
// every one of these loops end as if Escape had been pressed.
std::atomic<bool> gTerminationRequested{false};

namespace {

// Zero or less means that no scale was set, and open() then takes the display's scale.
float gModalScale = 0.0f;
// The open modal windows, innermost last: a closed one hands the keyboard back.
std::vector<SDL_Window*> gOpenModals;

// Colours (ARGB).
constexpr uint32_t kFace = 0xFFF0F0F0;
constexpr uint32_t kCaptionFace = 0xFF2B2D31;
constexpr uint32_t kCaptionText = 0xFFFFFFFF;
constexpr uint32_t kText = 0xFF1A1A1A;
constexpr uint32_t kDisabledText = 0xFF8C8C8C;
constexpr uint32_t kButtonFace = 0xFFE1E1E1;
constexpr uint32_t kButtonPressed = 0xFFC4D8EE;
constexpr uint32_t kBorder = 0xFFADADAD;
constexpr uint32_t kFocus = 0xFF0078D7;
constexpr uint32_t kField = 0xFFFFFFFF;
constexpr uint32_t kSelection = 0xFF3390FF;
constexpr uint32_t kSelectedText = 0xFFFFFFFF;
constexpr uint32_t kWindowFrame = 0xFF5A5A5A;

// Sizes in logical pixels.
constexpr int32_t kModalCaptionHeight = 24;
constexpr int32_t kMargin = 11;
constexpr int32_t kGap = 7;
constexpr int32_t kButtonHeight = 23;
constexpr int32_t kButtonMinWidth = 75;
constexpr int32_t kBoxIconSize = 32;
constexpr int32_t kCheckSize = 13;
constexpr int32_t kMinimumClientWidth = 240;
constexpr int32_t kBoxTextMaxWidth = 420;
constexpr int32_t kFontPixels = 13;
constexpr int32_t kListVisibleRows = 6;
// Used for an edit whose model gives no positive textLimit; it counts UTF-16 units, as the limit
// itself does.
constexpr int32_t kDefaultEditLimit = 256;
// The dialog font's character cell the dialog units are quarters and eighths of.
constexpr const char* kAverageSample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Box icons (DialogControl::icon of the box's icon control).
constexpr int32_t kBoxIconInformation = 1;
// Icon numbers above this one are drawn from the resource images, so a new built-in box icon would
// also need the comparison in draw() changed.
constexpr int32_t kBoxIconQuestion = 2;

// Splits 0xAARRGGBB into its bytes. Unlike fill(), which forces full opacity, this passes the
// alpha on, so a text colour needs 0xFF in its top byte to be opaque.
SDL_Color colourOf(uint32_t argb) {
    return SDL_Color{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                     static_cast<Uint8>(argb >> 24)};
}

// The shared test for who may hold the keyboard: the first focus, Tab, the arrows in a radio
// group, labels' mnemonics and the default button go through it. Labels, group boxes and icons
// fail it even when enabled.
bool isFocusable(const DialogControl& control) {
    if (control.destroyed || control.hidden || !control.enabled) {
        return false;
    }
    switch (control.kind) {
        case DialogControlKind::Static:
        case DialogControlKind::GroupBox:
        case DialogControlKind::Icon: return false;
        default: return true;
    }
}

bool isShown(const DialogControl& control) { return !control.destroyed && !control.hidden; }

// "&&" shows one ampersand; a single '&' marks the next character as the mnemonic.
std::u16string displayText(const std::u16string& text, char16_t* mnemonic) {
    std::u16string shown;
    if (mnemonic != nullptr) {
        *mnemonic = 0;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand at the very end has no following character and is shown as it is. "&Yes"
        // gives "Yes" with the mnemonic Y, "R&&D" gives "R&D" with none, and "A&" stays "A&".
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            // The first marked character wins; later single ampersands still vanish from the shown
            // text but do not change the mnemonic.
            if (text[i] != u'&' && mnemonic != nullptr && *mnemonic == 0) {
                *mnemonic = text[i];
            }
        }
        shown += text[i];
    }
    return shown;
}

// Changes A to Z and nothing else, so accented and other letters have to match exactly as a
// mnemonic.
char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The caret positions never split a surrogate pair.
int32_t stepLeft(const std::u16string& text, int32_t at) {
    if (at <= 0) {
        return 0;
    }
    --at;
    // In a text of one letter and one surrogate pair, size 3, a step from 3 first reaches 2, finds
    // the pair's low half with its high half before it, and goes on to 1.
    if (at > 0 && isLowSurrogate(text[static_cast<size_t>(at)]) &&
        isHighSurrogate(text[static_cast<size_t>(at - 1)])) {
        --at;
    }
    return at;
}

// The mirror of stepLeft: in the same three-unit text a step from 1 reaches 2, the middle of the
// pair, and goes on to 3. A position at or past the end gives the size, which is what ends the
// loop in caretAtX.
int32_t stepRight(const std::u16string& text, int32_t at) {
    const int32_t size = static_cast<int32_t>(text.size());
    if (at >= size) {
        return size;
    }
    ++at;
    if (at < size && isLowSurrogate(text[static_cast<size_t>(at)]) &&
        isHighSurrogate(text[static_cast<size_t>(at - 1)])) {
        ++at;
    }
    return at;
}

}  // namespace

// Read by open() alone, so a window that is already open keeps the scale it was laid out with.
void setModalWindowScale(float scale) { gModalScale = scale; }

// The flag makes each nested modal loop end, and the quit event is put back into the queue because
// the loop that took it out is not the main loop, which still has to see it. The flag is set first
// so that it already holds when the event is read again.
void noteTerminationInModal() {
    gTerminationRequested = true;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    (void)pushSdlEvent(&quit);
}

// ---------------------------------------------------------------------------
// The window's drawing state (display thread while the main thread waits)
// ---------------------------------------------------------------------------

struct ModalWindow::Impl {
    // The renderer and both fonts are made, used and freed in jobs on the render thread. They are
    // null before open() and again after close().
    SDL_Renderer* renderer = nullptr;
    TTF_Font* font = nullptr;
    // May stay null when the bold face is missing; the caption and the box icons' marks then use
    // the normal font.
    TTF_Font* captionFont = nullptr;
    float scale = 1.0f;
    int32_t lineHeight = 16;
    int32_t unitX = 6;            // dialog base units in pixels
    int32_t unitY = 16;
    int32_t width = 0;            // window size in pixels
    int32_t height = 0;
    int32_t caption = 0;          // caption strip height in pixels
    // Filled once by open(), with the same indexes as the model's controls. The loops that walk
    // the controls check this size too, so a control added later is passed over instead of being
    // read out of range.
    std::vector<SDL_Rect> rects;  // per control
    std::vector<std::vector<std::string>> lines;   // per control: wrapped text (UTF-8)
    // An entry with a null texture records that the image could not be loaded. The textures belong
    // to the renderer and are freed in close() before it.
    std::vector<std::pair<int32_t, SDL_Texture*>> icons;   // resource images by number

    // The image "DialogIcon<number>.png" of the resources, nullptr when missing.
    SDL_Texture* icon(int32_t number) {
        // A number that was tried before is answered from here even when its texture is null, so a
        // missing image costs one search of the disk and not one per frame.
        for (const auto& [known, texture] : icons) {
            if (known == number) {
                return texture;
            }
        }
        char16_t path[kMaxPath];
        char16_t name[64];
        formatWide(name, 64, u"DialogIcon%d.png", number);
        SDL_Texture* texture = nullptr;
        if (resourcePath(path, name)) {
            if (SDL_Surface* surface = IMG_Load(utf16ToUtf8(path).c_str())) {
                texture = SDL_CreateTextureFromSurface(renderer, surface);
                SDL_FreeSurface(surface);
            }
        }
        icons.emplace_back(number, texture);
        return texture;
    }

    // Turns logical pixels into window pixels, rounded to the nearest with halves away from zero:
    // 13 at a scale of 1.5 is 19.5 and gives 20.
    int32_t px(int32_t logical) const { return static_cast<int32_t>(std::lround(logical * scale)); }

    // Gives 0 for an empty text, a missing font or a failed measurement, so callers need no check
    // of their own. It uses the font, so it has to be called from a job on the render thread, as
    // the layouts, draw() and caretAtX do.
    int32_t textWidth(const std::string& text) const {
        int w = 0;
        int h = 0;
        if (font == nullptr || text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
            return 0;
        }
        return w;
    }

    // Breaks the text at line feeds, then fills each line with as many words as fit in maxWidth.
    // An empty paragraph gives an empty line, and because the loop also runs with start equal to
    // the size, "A\n" gives two lines, "A" and an empty one.
    std::vector<std::string> wrap(const std::u16string& text, int32_t maxWidth) const {
        std::vector<std::string> result;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos) {
                end = text.size();
            }
            std::string paragraph = utf16ToUtf8(std::u16string_view(text).substr(start, end - start));
            // A line that ended in carriage return and line feed still carries the carriage return
            // here, which would otherwise be measured and drawn.
            if (!paragraph.empty() && paragraph.back() == '\r') {
                paragraph.pop_back();
            }
            std::string line;
            size_t at = 0;
            if (paragraph.empty()) {
                result.emplace_back();
            }
            while (at < paragraph.size()) {
                size_t space = paragraph.find(' ', at);
                if (space == std::string::npos) {
                    space = paragraph.size();
                }
                const std::string word = paragraph.substr(at, space - at);
                const std::string candidate = line.empty() ? word : line + " " + word;
                // The test for an empty line lets a word wider than maxWidth stand on a line of
                // its own; words are not split. With a width of 100, words of 60 and 70 pixels
                // land on two lines, and one of 130 runs over the edge.
                if (!line.empty() && textWidth(candidate) > maxWidth) {
                    result.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                // Steps over the one space that ended the word. At the end of the paragraph this
                // goes one past the size, which ends the loop.
                at = space + 1;
            }
            if (!line.empty()) {
                result.push_back(line);
            }
            start = end + 1;
        }
        return result;
    }

    // The alpha of the colour is ignored and the area is painted opaque.
    void fill(const SDL_Rect& rect, uint32_t argb) {
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                               static_cast<Uint8>(argb), 255);
        SDL_RenderFillRect(renderer, &rect);
    }

    // Draws one outline inside the other, so a thicker frame grows inwards and the control keeps
    // its size. For a rectangle of 100 by 23 and a thickness of 2, the second outline is 98 by 21,
    // one pixel in from each side.
    void frame(const SDL_Rect& rect, uint32_t argb, int32_t thickness) {
        for (int32_t i = 0; i < thickness; ++i) {
            SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                                   static_cast<Uint8>(argb), 255);
            const SDL_Rect inner{rect.x + i, rect.y + i, rect.w - 2 * i, rect.h - 2 * i};
            SDL_RenderDrawRect(renderer, &inner);
        }
    }

    // Draws a line of text with its left top at x, y; returns where it went.
    SDL_Rect text(const std::string& utf8, int32_t x, int32_t y, uint32_t argb, TTF_Font* with = nullptr) {
        TTF_Font* use = with != nullptr ? with : font;
        if (use == nullptr || utf8.empty()) {
            return SDL_Rect{x, y, 0, 0};
        }
        SDL_Surface* surface = TTF_RenderUTF8_Blended(use, utf8.c_str(), colourOf(argb));
        if (surface == nullptr) {
            return SDL_Rect{x, y, 0, 0};
        }
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        // The size is read from the surface before it is freed on the next line.
        const SDL_Rect target{x, y, surface->w, surface->h};
        SDL_FreeSurface(surface);
        // A failed texture draws nothing, yet the area the text would have taken is still
        // returned, so the record of drawn texts keeps its position.
        if (texture != nullptr) {
            SDL_RenderCopy(renderer, texture, nullptr, &target);
            SDL_DestroyTexture(texture);
        }
        return target;
    }

    // Fills a circle with one horizontal line per row, whose half width comes from the circle's
    // equation. With a radius of 5, the row 3 below the centre has a half width of 4, the root of
    // 25 less 9, and so covers 9 pixels.
    void disc(int32_t cx, int32_t cy, int32_t radius, uint32_t argb) {
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                               static_cast<Uint8>(argb), 255);
        for (int32_t dy = -radius; dy <= radius; ++dy) {
            const int32_t dx = static_cast<int32_t>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
            SDL_RenderDrawLine(renderer, cx - dx, cy + dy, cx + dx, cy + dy);
        }
    }
};

namespace {

// The jobs capture the callers' local variables by reference, and the callers read the results on
// the next line. This therefore relies on runOnRenderThread returning after the job has finished,
// not before.
void runDrawJob(const std::function<void()>& job) { runOnRenderThread(job); }

}  // namespace

// Stores the model and an empty Impl. The window, the fonts and the renderer are made in open(),
// so a ModalWindow that is never opened holds none of them.
ModalWindow::ModalWindow(DialogModel& model) : mModel(model), mImpl(std::make_unique<Impl>()) {}

// close() returns at once without a window, so this is harmless after run(), which has closed the
// window already, and it covers callers that leave without running the loop.
ModalWindow::~ModalWindow() { close(); }

namespace {

// The stacked layout of a dialog without places. Returns the client size.
SDL_Point stackControls(ModalWindow::Impl& impl, DialogModel& model) {
    // Measures first and places afterwards: one pass finds the widest text, a second the width of
    // the button row, and then the controls are stacked from the top and the buttons set below
    // them. Everything is in window pixels, and y starts under the caption strip.
    const int32_t margin = impl.px(kMargin);
    const int32_t gap = impl.px(kGap);
    const int32_t line = impl.lineHeight;
    // The width: the widest single-line text, within bounds; box texts wrap.
    int32_t contentWidth = impl.px(kMinimumClientWidth) - 2 * margin;
    bool hasIcon = false;
    for (const DialogControl& control : model.controls) {
        if (!isShown(control)) {
            continue;
        }
        const std::string shown = utf16ToUtf8(displayText(control.text, nullptr));
        int32_t wanted = impl.textWidth(shown);
        if (control.kind == DialogControlKind::CheckBox || control.kind == DialogControlKind::RadioButton) {
            // The text of a check box or radio button starts to the right of its box, 13 logical
            // pixels wide plus a gap of 6, as draw() places it.
            wanted += impl.px(kCheckSize + 6);
        }
        if (control.kind == DialogControlKind::Icon) {
            hasIcon = true;
        }
        // Buttons stand in a row of their own, which is measured separately below, so a single
        // button's width does not count here.
        if (control.kind != DialogControlKind::Button) {
            contentWidth = std::max(contentWidth, std::min(wanted, impl.px(kBoxTextMaxWidth)));
        }
        // The entries of lists count too, with 30 logical pixels more than their text, so that the
        // longest entry fits and not just the chosen one. They are bounded by the same maximum as
        // the texts.
        for (const std::u16string& item : control.items) {
            contentWidth = std::max(contentWidth, std::min(impl.textWidth(utf16ToUtf8(item)) + impl.px(30),
                                                           impl.px(kBoxTextMaxWidth)));
        }
    }
    const int32_t iconSpace = hasIcon ? impl.px(kBoxIconSize) + margin : 0;
    // Buttons: one row at the bottom, right-aligned.
    int32_t buttonsWidth = 0;
    for (const DialogControl& control : model.controls) {
        if (isShown(control) && control.kind == DialogControlKind::Button) {
            const int32_t width = std::max(impl.px(kButtonMinWidth),
                                           impl.textWidth(utf16ToUtf8(displayText(control.text, nullptr))) +
                                               impl.px(20));
            buttonsWidth += width + gap;
        }
    }
    // The sum holds one gap more than there are spaces between the buttons. At scale 1, two
    // buttons of 75 with gaps of 7 add up to 164, and the row needs 157. Without buttons the term
    // is negative and the maximum drops it.
    contentWidth = std::max(contentWidth + iconSpace, buttonsWidth - gap);
    int32_t y = impl.caption + margin;
    int32_t iconBottom = y;
    // Hidden controls and those the loops pass over keep this empty rectangle, which draw() skips
    // because its width is 0.
    impl.rects.assign(model.controls.size(), SDL_Rect{0, 0, 0, 0});
    impl.lines.assign(model.controls.size(), {});
    for (size_t i = 0; i < model.controls.size(); ++i) {
        const DialogControl& control = model.controls[i];
        if (!isShown(control) || control.kind == DialogControlKind::Button) {
            continue;
        }
        const int32_t left = margin + (control.kind == DialogControlKind::Icon ? 0 : iconSpace);
        // Beside an icon the width shrinks by the icon's space, so that the right edges of all
        // rows still meet.
        const int32_t width = contentWidth - (left - margin);
        SDL_Rect& rect = impl.rects[i];
        switch (control.kind) {
            case DialogControlKind::Icon:
                rect = SDL_Rect{margin, y, impl.px(kBoxIconSize), impl.px(kBoxIconSize)};
                iconBottom = y + rect.h;
                continue;   // the text beside it starts at the same height
            case DialogControlKind::Static:
            case DialogControlKind::GroupBox:
                impl.lines[i] = impl.wrap(displayText(control.text, nullptr), width);
                rect = SDL_Rect{left, y, width, std::max<int32_t>(1, static_cast<int32_t>(impl.lines[i].size())) * line};
                break;
            case DialogControlKind::CheckBox:
            case DialogControlKind::RadioButton:
                rect = SDL_Rect{left, y, width, line + impl.px(2)};
                break;
            case DialogControlKind::Edit:
            case DialogControlKind::DropDownList:
                rect = SDL_Rect{left, y, width, line + impl.px(8)};
                break;
            case DialogControlKind::ListBox: {
                // A list of two entries gets three rows and one of twenty gets six; draw() then
                // chooses which rows are seen.
                const int32_t rows = std::clamp(static_cast<int32_t>(control.items.size()), 3, kListVisibleRows);
                rect = SDL_Rect{left, y, width, rows * line + impl.px(4)};
                break;
            }
            case DialogControlKind::Slider:
                rect = SDL_Rect{left, y, width, impl.px(24)};
                break;
            default: break;
        }
        // Keeps the next control below the icon when the text beside it is shorter. At scale 1 an
        // icon from 35 to 67 with a single 16 pixel line beside it gives the larger of 58 and 74,
        // so the next control starts at 74. Without an icon, iconBottom is the starting y and has
        // no effect.
        y = std::max(y + rect.h + gap, iconBottom + gap);
    }
    // The last control left a gap behind it; this turns that gap into a full margin.
    y += margin - gap;
    // The buttons' row.
    int32_t x = margin + contentWidth;
    // Goes through the buttons from the last to the first while x moves left, so they read from
    // left to right in the model's order and the last one ends at the right edge.
    for (size_t i = model.controls.size(); i-- > 0;) {
        const DialogControl& control = model.controls[i];
        if (!isShown(control) || control.kind != DialogControlKind::Button) {
            continue;
        }
        // Has to be the same formula as in the measuring pass above, since the content width was
        // made large enough for exactly these widths.
        const int32_t width = std::max(impl.px(kButtonMinWidth),
                                       impl.textWidth(utf16ToUtf8(displayText(control.text, nullptr))) + impl.px(20));
        x -= width;
        impl.rects[i] = SDL_Rect{x, y, width, impl.px(kButtonHeight)};
        x -= gap;
    }
    // Without buttons y already includes the bottom margin from above.
    if (buttonsWidth > 0) {
        y += impl.px(kButtonHeight) + margin;
    }
    return SDL_Point{contentWidth + 2 * margin, y};
}

// The layout of a dialog whose controls have places in dialog units.
SDL_Point placeControls(ModalWindow::Impl& impl, DialogModel& model) {
    // A dialog unit is a quarter of the base width across and an eighth of the base height down.
    // With base units of 6 and 16, a width of 40 gives 60 pixels and a height of 14 gives 28.
    // Multiplying before dividing loses less than one pixel per value.
    const auto ux = [&impl](int32_t units) { return units * impl.unitX / 4; };
    const auto uy = [&impl](int32_t units) { return units * impl.unitY / 8; };
    impl.rects.assign(model.controls.size(), SDL_Rect{0, 0, 0, 0});
    impl.lines.assign(model.controls.size(), {});
    for (size_t i = 0; i < model.controls.size(); ++i) {
        const DialogControl& control = model.controls[i];
        const DialogRect& place = control.place;
        // Hidden controls get their rectangle as well, unlike in the stacked layout, so one that
        // the model shows later already has its place.
        impl.rects[i] = SDL_Rect{ux(place.x), impl.caption + uy(place.y), ux(place.width), uy(place.height)};
        if (control.kind == DialogControlKind::Static) {
            // Static texts alone are wrapped here, to the width of their place. A text that needs
            // more lines than the place is high is still drawn in full, because the place's height
            // is not consulted.
            impl.lines[i] = impl.wrap(displayText(control.text, nullptr), std::max(1, impl.rects[i].w));
        }
    }
    return SDL_Point{ux(model.place.width), impl.caption + uy(model.place.height)};
}

// One control without a width is enough to send the whole dialog to the stacked layout; the two
// layouts are not mixed. A dialog that has a size but no controls counts as placed.
bool hasPlaces(const DialogModel& model) {
    if (model.place.width <= 0 || model.place.height <= 0) {
        return false;
    }
    return std::all_of(model.controls.begin(), model.controls.end(),
                       [](const DialogControl& control) { return control.place.width > 0; });
}

// SDL calls this to learn which part of the borderless window moves it; that is the drawn caption
// strip. The data pointer is the window's Impl, which therefore has to live as long as the SDL
// window does.
SDL_HitTestResult captionHitTest(SDL_Window*, const SDL_Point* point, void* data) {
    const auto* impl = static_cast<const ModalWindow::Impl*>(data);
    return point->y < impl->caption ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

}  // namespace

// Works in a fixed order: fonts and layout, then the window made from the resulting size, then the
// renderer, the first focus and the first frame, and at last the window is shown. The window stays
// hidden until a frame is drawn, so no blank one appears. It returns true at once when already
// open, which lets showBox() open the window itself and then call run(). On failure it returns
// false and leaves the model untouched.
bool ModalWindow::open() {
    if (mWindow != nullptr) {
        return true;
    }
    Impl& impl = *mImpl;
    // A scale set by setModalWindowScale is taken as it is, even below 1; the display's own scale
    // is raised to at least 1.
    impl.scale = gModalScale > 0.0f ? gModalScale : std::max(1.0f, gDisplayScaleY);
    const std::string title = utf16ToUtf8(mModel.caption);
    // Fonts and the layout on the drawing thread (the font engine is used there).
    bool fontOpen = false;
    SDL_Point size{0, 0};
    runDrawJob([&] {
        // The library is started just once, by whichever dialog comes first. An early return from
        // this job leaves fontOpen false, which open() reports below.
        if (TTF_WasInit() == 0 && TTF_Init() != 0) {
            return;
        }
        FaceFile face;
        FaceFile bold;
        if (!findFaceFile("Lato", 400, false, &face)) {
            return;
        }
        impl.font = TTF_OpenFontIndex(face.path.c_str(), impl.px(kFontPixels), face.index);
        // The bold face is optional, so a failure here does not stop the dialog.
        if (findFaceFile("Lato", 700, false, &bold)) {
            impl.captionFont = TTF_OpenFontIndex(bold.path.c_str(), impl.px(kFontPixels), bold.index);
        }
        if (impl.font == nullptr) {
            return;
        }
        fontOpen = true;
        impl.lineHeight = TTF_FontLineSkip(impl.font);
        // The sample has 52 letters, so the width divided by 26 is twice the average, and adding 1
        // before halving rounds it. 312 pixels give 12 and then 6; 338 give 13 and then 7. The
        // base unit has to be known before placeControls runs.
        impl.unitX = std::max(1, (impl.textWidth(kAverageSample) / 26 + 1) / 2);
        impl.unitY = std::max(1, TTF_FontHeight(impl.font));
        // Set before the layout, because both layouts add the caption's height to their y
        // positions and to the window's height.
        impl.caption = impl.px(kModalCaptionHeight);
        size = hasPlaces(mModel) ? placeControls(impl, mModel) : stackControls(impl, mModel);
    });
    if (!fontOpen) {
        std::fprintf(stderr, "zelt: the dialog font could not be opened\n");
        return false;
    }
    impl.width = size.x;
    impl.height = size.y;
    int32_t x = 0;
    int32_t y = 0;
    if (mModel.nearPointer) {
        placeNearPointer(impl.width, impl.height, &x, &y);
    } else {
        centreOnMainWindow(impl.width, impl.height, &x, &y);
    }
    // Without a main window there is nothing to place the dialog against, so SDL is asked to
    // centre it, whatever the lines above computed.
    if (mainSdlWindow() == nullptr) {
        x = static_cast<int32_t>(SDL_WINDOWPOS_CENTERED);
        y = static_cast<int32_t>(SDL_WINDOWPOS_CENTERED);
    }
    mWindow = SDL_CreateWindow(title.c_str(), x, y, impl.width, impl.height,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
    if (mWindow == nullptr) {
        std::fprintf(stderr, "zelt: a dialog window could not be made (%s)\n", SDL_GetError());
        return false;
    }
    // The Impl goes along as the data that captionHitTest reads the caption height from.
    SDL_SetWindowHitTest(mWindow, captionHitTest, mImpl.get());
    if (SDL_Window* main = mainSdlWindow()) {
        SDL_SetWindowModalFor(mWindow, main);
    }
    // The window's pixels go straight to the window system: a framebuffer
    // on an OpenGL texture would be released with the window on the main
    // thread while the display thread draws with OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    bool made = false;
    // The renderer is created on the thread that will draw with it and later destroy it.
    runDrawJob([&] {
        impl.renderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE);
        made = impl.renderer != nullptr;
    });
    if (!made) {
        std::fprintf(stderr, "zelt: a dialog window could not be drawn (%s)\n", SDL_GetError());
        // The window exists by now, so close() takes the fonts and the window down and hands the
        // keyboard back.
        close();
        return false;
    }
    // The first control that takes the focus; an edit selects all of itself.
    mFocus = -1;
    // The first control that can take the focus is kept for the time being, but an edit further on
    // takes over and ends the search. With a list, a button and then an edit, the edit starts with
    // the focus; without an edit it is the list.
    for (size_t i = 0; i < mModel.controls.size(); ++i) {
        const DialogControl& control = mModel.controls[i];
        if (!isFocusable(control)) {
            continue;
        }
        // In a radio group with a checked button the focus belongs to that button, so the
        // unchecked ones before it are passed over. A group without a reachable checked button is
        // entered at its first.
        if (control.kind == DialogControlKind::RadioButton && !control.checked) {
            const bool groupChecked =
                std::any_of(mModel.controls.begin(), mModel.controls.end(), [&control](const DialogControl& other) {
                    return other.kind == DialogControlKind::RadioButton && other.group == control.group &&
                           other.checked && isFocusable(other);
                });
            if (groupChecked) {
                continue;
            }
        }
        if (mFocus < 0 || control.kind == DialogControlKind::Edit) {
            mFocus = static_cast<int32_t>(i);
            if (control.kind == DialogControlKind::Edit) {
                break;
            }
        }
    }
    if (mFocus >= 0 && mModel.controls[static_cast<size_t>(mFocus)].kind == DialogControlKind::Edit) {
        // Anchor at the start and caret at the end select the whole text, so the first typed
        // character replaces it.
        mAnchor = 0;
        mCaret = static_cast<int32_t>(mModel.controls[static_cast<size_t>(mFocus)].text.size());
    }
    // draw() returns without painting unless this is set, and the window must have its first frame
    // before it is shown.
    mDirty = true;
    draw();
    // From here on close() of a later window gives the keyboard to this one, until this window's
    // own close() takes it off the list.
    gOpenModals.push_back(mWindow);
    SDL_ShowWindow(mWindow);
    SDL_RaiseWindow(mWindow);
    // Without a window manager nobody hands the keyboard over: take it.
    (void)SDL_SetWindowInputFocus(mWindow);
    // Makes SDL deliver typed text as text events, which the edits depend on; their key events
    // handle just movement, deletion and shortcuts.
    SDL_StartTextInput();
    return true;
}

// Can be called more than once, since without a window it returns at once. The order matters:
// textures go before the renderer that owns them, and the renderer goes before the window it draws
// into. The first two are freed on the render thread, the window on the caller's.
void ModalWindow::close() {
    if (mWindow == nullptr) {
        return;
    }
    Impl& impl = *mImpl;
    runDrawJob([&] {
        for (auto& [number, texture] : impl.icons) {
            if (texture != nullptr) {
                SDL_DestroyTexture(texture);
            }
        }
        impl.icons.clear();
        if (impl.renderer != nullptr) {
            SDL_DestroyRenderer(impl.renderer);
            impl.renderer = nullptr;
        }
        if (impl.font != nullptr) {
            TTF_CloseFont(impl.font);
            impl.font = nullptr;
        }
        if (impl.captionFont != nullptr) {
            TTF_CloseFont(impl.captionFont);
            impl.captionFont = nullptr;
        }
    });
    SDL_DestroyWindow(mWindow);
    // Removes the window wherever it stands in the list, so closing one that is not the innermost
    // leaves the others in their order.
    gOpenModals.erase(std::remove(gOpenModals.begin(), gOpenModals.end(), mWindow), gOpenModals.end());
    mWindow = nullptr;
    // The keyboard goes to the modal window that is now innermost, or to the main window when this
    // was the last. A dialog opened from another dialog thus returns to it.
    if (SDL_Window* previous = !gOpenModals.empty() ? gOpenModals.back() : mainSdlWindow()) {
        SDL_RaiseWindow(previous);
        (void)SDL_SetWindowInputFocus(previous);
    }
}

// Looks a control up by its id, not by its index, and gives its place in window pixels. An unknown
// id, a hidden control or a window that was not laid out yet gives an empty rectangle.
SDL_Rect ModalWindow::controlRect(int32_t id) const {
    for (size_t i = 0; i < mModel.controls.size() && i < mImpl->rects.size(); ++i) {
        if (mModel.controls[i].id == id && isShown(mModel.controls[i])) {
            return mImpl->rects[i];
        }
    }
    return SDL_Rect{0, 0, 0, 0};
}

// Gives the id of the focused control, or 0 when nothing has the focus.
int32_t ModalWindow::focusedControl() const {
    return mFocus >= 0 && mFocus < static_cast<int32_t>(mModel.controls.size())
               ? mModel.controls[static_cast<size_t>(mFocus)].id
               : 0;
}

// Returns the window's picture as one 0xAARRGGBB value per pixel, row after row. The vector is
// empty without a renderer or when reading fails, while the width and height are filled in either
// way, so callers have to check the vector itself.
std::vector<uint32_t> ModalWindow::readPixels(int32_t* width, int32_t* height) {
    std::vector<uint32_t> pixels;
    Impl& impl = *mImpl;
    *width = impl.width;
    *height = impl.height;
    if (impl.renderer == nullptr) {
        return pixels;
    }
    pixels.resize(static_cast<size_t>(impl.width) * static_cast<size_t>(impl.height));
    // Forces a fresh frame, as draw() would skip a window that has not changed. The extra frame is
    // counted in mFrames like the others.
    mDirty = true;
    draw();
    runDrawJob([&] {
        // The last argument is the length of a row in bytes, four per pixel, and matches the
        // vector's size set above.
        if (SDL_RenderReadPixels(impl.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                 impl.width * 4) != 0) {
            pixels.clear();
        }
    });
    return pixels;
}

// Repaints the whole window when something has changed and does nothing otherwise, so the loop can
// call it on every round. The controls are painted in the model's order, later ones over earlier
// ones, and an open drop-down list last of all. While painting, it notes where each text went for
// mDrawnTexts.
void ModalWindow::draw() {
    if (!mDirty || mWindow == nullptr) {
        return;
    }
    // Cleared before the painting starts, so a change marked afterwards brings another frame.
    mDirty = false;
    Impl& impl = *mImpl;
    // Filled by the job and moved into the member after it, so mDrawnTexts is replaced as a whole
    // and not built up piece by piece.
    std::vector<DrawnText> texts;
    runDrawJob([&] {
        SDL_Renderer* r = impl.renderer;
        if (r == nullptr) {
            return;
        }
        const SDL_Rect all{0, 0, impl.width, impl.height};
        impl.fill(all, kFace);
        // The caption strip, then the window's outline.
        impl.fill(SDL_Rect{0, 0, impl.width, impl.caption}, kCaptionFace);
        const std::string caption = utf16ToUtf8(mModel.caption);
        impl.text(caption, impl.px(8), (impl.caption - impl.lineHeight) / 2, kCaptionText,
                  impl.captionFont != nullptr ? impl.captionFont : impl.font);
        impl.frame(all, kWindowFrame, 1);
        const int32_t pad = impl.px(4);
        for (size_t i = 0; i < mModel.controls.size() && i < impl.rects.size(); ++i) {
            const DialogControl& control = mModel.controls[i];
            const SDL_Rect rect = impl.rects[i];
            // An empty rectangle belongs to a control that the stacked layout left out.
            if (!isShown(control) || rect.w <= 0) {
                continue;
            }
            const bool focused = static_cast<int32_t>(i) == mFocus;
            const uint32_t ink = control.enabled ? kText : kDisabledText;
            const std::string shown = utf16ToUtf8(displayText(control.text, nullptr));
            // The area the text really covers, as opposed to the control's rectangle; both are
            // recorded so that they can be compared.
            SDL_Rect placed{rect.x, rect.y, 0, 0};
            bool hasText = !shown.empty();
            switch (control.kind) {
                case DialogControlKind::Static: {
                    int32_t y = rect.y;
                    // Without wrapped lines the whole text is drawn as one line.
                    const std::vector<std::string> lines =
                        impl.lines[i].empty() ? std::vector<std::string>{shown} : impl.lines[i];
                    for (size_t l = 0; l < lines.size(); ++l) {
                        // Each line is measured for itself, so the right ends of a wrapped text
                        // meet at the control's edge.
                        const int32_t x = control.alignRight ? rect.x + rect.w - impl.textWidth(lines[l]) : rect.x;
                        const SDL_Rect at = impl.text(lines[l], x, y, ink);
                        if (l == 0) {
                            placed = at;
                        } else {
                            // The recorded area grows to hold all the lines of the text.
                            SDL_UnionRect(&placed, &at, &placed);
                        }
                        y += impl.lineHeight;
                    }
                    break;
                }
                case DialogControlKind::GroupBox: {
                    const int32_t top = rect.y + impl.lineHeight / 2;
                    // The outline starts half a line below the top, so the title sits across it.
                    // Just the outline is drawn, and the controls inside the group stay visible
                    // whichever is painted first.
                    impl.frame(SDL_Rect{rect.x, top, rect.w, rect.h - (top - rect.y)}, kBorder, 1);
                    const int32_t width = impl.textWidth(shown);
                    // Clears the stretch of the outline behind the title, and therefore has to
                    // come after the outline and before the text.
                    impl.fill(SDL_Rect{rect.x + impl.px(6), rect.y, width + impl.px(6), impl.lineHeight}, kFace);
                    placed = impl.text(shown, rect.x + impl.px(9), rect.y, ink);
                    break;
                }
                case DialogControlKind::Button: {
                    const bool pressed = static_cast<int32_t>(i) == mPressed;
                    impl.fill(rect, pressed ? kButtonPressed : kButtonFace);
                    // The default button shows the focus colour even without the focus, but with a
                    // single line; the focused button has a double one.
                    impl.frame(rect, focused || control.isDefault ? kFocus : kBorder, focused ? 2 : 1);
                    const int32_t width = impl.textWidth(shown);
                    placed = impl.text(shown, rect.x + (rect.w - width) / 2, rect.y + (rect.h - impl.lineHeight) / 2,
                                       ink);
                    break;
                }
                case DialogControlKind::CheckBox:
                case DialogControlKind::RadioButton: {
                    const int32_t box = impl.px(kCheckSize);
                    const int32_t top = rect.y + (rect.h - box) / 2;
                    if (control.kind == DialogControlKind::CheckBox) {
                        const SDL_Rect square{rect.x, top, box, box};
                        impl.fill(square, kField);
                        impl.frame(square, focused ? kFocus : kBorder, 1);
                        if (control.checked) {
                            // The mark is centred for sizes that do not divide by four: with a box
                            // of 13 the inset is 3 and the side 7, which leaves 3 on the far side
                            // as well.
                            impl.fill(SDL_Rect{rect.x + box / 4, top + box / 4, box - box / 2, box - box / 2}, ink);
                        }
                    } else {
                        impl.disc(rect.x + box / 2, top + box / 2, box / 2, focused ? kFocus : kBorder);
                        // Painting a disc one pixel smaller over the first leaves a ring as the
                        // outline.
                        impl.disc(rect.x + box / 2, top + box / 2, box / 2 - 1, kField);
                        if (control.checked) {
                            impl.disc(rect.x + box / 2, top + box / 2, box / 4, ink);
                        }
                    }
                    placed = impl.text(shown, rect.x + box + impl.px(6), rect.y + (rect.h - impl.lineHeight) / 2, ink);
                    break;
                }
                case DialogControlKind::Edit: {
                    impl.fill(rect, kField);
                    impl.frame(rect, focused ? kFocus : kBorder, 1);
                    const std::u16string& value = control.text;
                    const int32_t textY = rect.y + (rect.h - impl.lineHeight) / 2;
                    // Painted before the text, so that the letters lie on top of the selection's
                    // colour.
                    if (focused && mCaret != mAnchor) {
                        const int32_t from = std::min(mCaret, mAnchor);
                        const int32_t to = std::max(mCaret, mAnchor);
                        // Both ends are measured from the start of the text and not from the
                        // selection, so they use the same sums as the caret and caretAtX.
                        const int32_t x1 = impl.textWidth(utf16ToUtf8(value.substr(0, static_cast<size_t>(from))));
                        const int32_t x2 = impl.textWidth(utf16ToUtf8(value.substr(0, static_cast<size_t>(to))));
                        impl.fill(SDL_Rect{rect.x + pad + x1, textY, x2 - x1, impl.lineHeight}, kSelection);
                    }
                    // Cuts a text that is longer than the field at its border. The clip has to be
                    // lifted again below, or the controls painted after this one would be cut to
                    // this field.
                    SDL_RenderSetClipRect(r, &rect);
                    placed = impl.text(utf16ToUtf8(value), rect.x + pad, textY, ink);
                    hasText = !value.empty();
                    if (focused) {
                        // The caret stands at the end of the selection that moves, which may be
                        // its left or its right end.
                        const int32_t caretX =
                            rect.x + pad + impl.textWidth(utf16ToUtf8(value.substr(0, static_cast<size_t>(mCaret))));
                        impl.fill(SDL_Rect{caretX, textY, std::max(1, impl.px(1)), impl.lineHeight}, kText);
                    }
                    SDL_RenderSetClipRect(r, nullptr);
                    break;
                }
                case DialogControlKind::DropDownList: {
                    impl.fill(rect, control.enabled ? kField : kFace);
                    impl.frame(rect, focused ? kFocus : kBorder, 1);
                    const std::string value = utf16ToUtf8(control.text);
                    placed = impl.text(value, rect.x + pad, rect.y + (rect.h - impl.lineHeight) / 2, ink);
                    hasText = !value.empty();
                    // The arrow.
                    const int32_t ax = rect.x + rect.w - impl.px(12);
                    const int32_t ay = rect.y + rect.h / 2 - impl.px(2);
                    // Draws a triangle pointing down from rows that each lose a pixel on both
                    // sides; at scale 1 the four rows are 8, 6, 4 and 2 pixels wide.
                    for (int32_t k = 0; k < impl.px(4); ++k) {
                        impl.fill(SDL_Rect{ax - impl.px(4) + k, ay + k, 2 * (impl.px(4) - k), 1}, ink);
                    }
                    break;
                }
                case DialogControlKind::ListBox: {
                    impl.fill(rect, kField);
                    impl.frame(rect, focused ? kFocus : kBorder, 1);
                    SDL_RenderSetClipRect(r, &rect);
                    int32_t y = rect.y + impl.px(2);
                    // Scrolls just as far as needed to show the chosen entry on the last full row.
                    // A list 100 pixels high with lines of 16 shows 6 rows: entry 9 gives a first
                    // row of 4, entry 5 gives 0. mouseDown() uses the same formula to find the
                    // clicked row, so the two have to change together.
                    const int32_t first =
                        std::max(0, control.selectedItem - (rect.h / std::max(1, impl.lineHeight)) + 1);
                    // Runs to the end of the entries; those below the list's edge are cut off by
                    // the clip set above.
                    for (size_t k = static_cast<size_t>(first); k < control.items.size(); ++k) {
                        const bool selected = static_cast<int32_t>(k) == control.selectedItem;
                        if (selected) {
                            impl.fill(SDL_Rect{rect.x + 1, y, rect.w - 2, impl.lineHeight}, kSelection);
                        }
                        const SDL_Rect at =
                            impl.text(utf16ToUtf8(control.items[k]), rect.x + pad, y, selected ? kSelectedText : ink);
                        if (k == static_cast<size_t>(first)) {
                            placed = at;
                        }
                        y += impl.lineHeight;
                    }
                    hasText = !control.items.empty();
                    SDL_RenderSetClipRect(r, nullptr);
                    break;
                }
                case DialogControlKind::Slider: {
                    const int32_t track = rect.y + rect.h / 2;
                    impl.fill(SDL_Rect{rect.x + impl.px(5), track - 1, rect.w - impl.px(10), 3}, kBorder);
                    // At least 1, so a slider whose minimum and maximum are equal does not divide
                    // by zero.
                    const int32_t span = std::max(1, control.maximum - control.minimum);
                    // The thumb's centre travels between points 5 logical pixels in from each end.
                    // At scale 1, with a width of 110, a range of 0 to 10 and a value of 5, it
                    // stands 55 pixels from the left edge. sliderTo() is the reverse of this and
                    // has to use the same insets.
                    const int32_t thumbX =
                        rect.x + impl.px(5) + (rect.w - impl.px(10)) * (control.value - control.minimum) / span;
                    const SDL_Rect thumb{thumbX - impl.px(5), rect.y + impl.px(2), impl.px(10), rect.h - impl.px(4)};
                    impl.fill(thumb, focused ? kFocus : kButtonFace);
                    impl.frame(thumb, kBorder, 1);
                    hasText = false;
                    break;
                }
                case DialogControlKind::Icon: {
                    // The numbers of the resource images start above the box icons. The image is
                    // fitted into the largest centred square of the control, and a missing image
                    // leaves the place empty.
                    if (control.icon > kBoxIconQuestion) {
                        if (SDL_Texture* image = impl.icon(control.icon)) {
                            const int32_t side = std::min(rect.w, rect.h);
                            const SDL_Rect target{rect.x + (rect.w - side) / 2, rect.y + (rect.h - side) / 2, side, side};
                            SDL_RenderCopy(r, image, nullptr, &target);
                        }
                        hasText = false;
                        break;
                    }
                    const int32_t radius = rect.w / 2;
                    const int32_t cx = rect.x + radius;
                    const int32_t cy = rect.y + rect.h / 2;
                    impl.disc(cx, cy, radius, kFocus);
                    // An icon number that is neither of the two box icons and not a resource image
                    // gives a disc without a mark.
                    const std::string mark = control.icon == kBoxIconQuestion ? "?" : control.icon == kBoxIconInformation ? "i" : "";
                    if (!mark.empty()) {
                        const int32_t width = impl.textWidth(mark);
                        impl.text(mark, cx - width / 2, cy - impl.lineHeight / 2, kSelectedText,
                                  impl.captionFont != nullptr ? impl.captionFont : impl.font);
                    }
                    hasText = false;
                    break;
                }
            }
            if (hasText) {
                texts.push_back(DrawnText{control.id, rect, placed});
            }
        }
        // An open drop-down's entries over everything else.
        if (mOpenList >= 0 && mOpenList < static_cast<int32_t>(mModel.controls.size())) {
            const DialogControl& list = mModel.controls[static_cast<size_t>(mOpenList)];
            const SDL_Rect anchorRect = impl.rects[static_cast<size_t>(mOpenList)];
            // The list hangs directly below its field and is as high as its entries plus one pixel
            // of frame above and below. mouseDown() finds the clicked entry from the same
            // measures, including the one pixel at the top.
            SDL_Rect drop{anchorRect.x, anchorRect.y + anchorRect.h,
                          anchorRect.w, static_cast<int32_t>(list.items.size()) * impl.lineHeight + 2};
            impl.fill(drop, kField);
            impl.frame(drop, kFocus, 1);
            int32_t y = drop.y + 1;
            for (size_t k = 0; k < list.items.size(); ++k) {
                const bool selected = static_cast<int32_t>(k) == list.selectedItem;
                if (selected) {
                    impl.fill(SDL_Rect{drop.x + 1, y, drop.w - 2, impl.lineHeight}, kSelection);
                }
                impl.text(utf16ToUtf8(list.items[k]), drop.x + pad, y, selected ? kSelectedText : kText);
                y += impl.lineHeight;
            }
        }
        SDL_RenderPresent(r);
    });
    // The job is done by now, so the list can be handed over without a lock.
    mDrawnTexts = std::move(texts);
    ++mFrames;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

struct ModalWindowAccess {
    // Gives the focused control, or nullptr when nothing has the focus or the index lies outside
    // the model's controls. The pointer leads into the model's own list, so changes made through
    // it are changes of the model.
    static DialogControl* focused(ModalWindow& w) {
        return w.mFocus >= 0 && w.mFocus < static_cast<int32_t>(w.mModel.controls.size())
                   ? &w.mModel.controls[static_cast<size_t>(w.mFocus)]
                   : nullptr;
    }

    // Moving to another control closes an open drop-down and, for an edit, selects the whole text.
    // Setting the focus to the control that has it already changes nothing, so the caret and the
    // selection survive a repeated click or mnemonic.
    static void setFocus(ModalWindow& w, int32_t index) {
        if (index == w.mFocus) {
            return;
        }
        w.mFocus = index;
        w.mOpenList = -1;
        if (DialogControl* control = focused(w); control != nullptr && control->kind == DialogControlKind::Edit) {
            w.mAnchor = 0;
            w.mCaret = static_cast<int32_t>(control->text.size());
        }
        w.mDirty = true;
    }

    // Tab order: every reachable control once, a radio group at its checked button.
    static void tab(ModalWindow& w, bool backwards) {
        auto& controls = w.mModel.controls;
        const int32_t count = static_cast<int32_t>(controls.size());
        if (count == 0) {
            return;
        }
        int32_t at = w.mFocus;
        // Takes at most one full round, so a dialog in which nothing can take the focus ends the
        // search. Adding the count keeps the index from going below zero: backwards from 0 among
        // four controls gives 3. Without a focus, a step forwards starts at control 0.
        for (int32_t step = 0; step < count; ++step) {
            at = backwards ? (at - 1 + count) % count : (at + 1) % count;
            const DialogControl& candidate = controls[static_cast<size_t>(at)];
            if (!isFocusable(candidate)) {
                continue;
            }
            if (candidate.kind == DialogControlKind::RadioButton && !candidate.checked) {
                const bool groupHasCheck = std::any_of(controls.begin(), controls.end(), [&](const DialogControl& c) {
                    return c.kind == DialogControlKind::RadioButton && c.group == candidate.group && c.checked &&
                           isFocusable(c);
                });
                if (groupHasCheck) {
                    continue;
                }
            }
            setFocus(w, at);
            return;
        }
    }

    // The one way in which a button, check box or radio button is pressed, whether by mouse,
    // Space, Enter, an arrow or a mnemonic. The index has to be valid; the model is told the
    // control's id. The window is marked for repainting in any case, because the model may change
    // other controls in its answer.
    static void activate(ModalWindow& w, int32_t index) {
        DialogControl& control = w.mModel.controls[static_cast<size_t>(index)];
        setFocus(w, index);
        (void)w.mModel.click(control.id);
        w.mDirty = true;
    }

    // Tries four things in order: an open drop-down takes the key, then a focused button is
    // pressed, then the default button, and without one of these the model gets kDialogOk. A
    // focused Cancel button is therefore pressed even though another button is the default.
    static void enter(ModalWindow& w) {
        if (w.mOpenList >= 0) {
            const int32_t list = w.mOpenList;
            w.mOpenList = -1;
            w.mDirty = true;
            // Reports the choice now, because arrow() does not send it while the list is open.
            w.mModel.command(w.mModel.controls[static_cast<size_t>(list)].id);
            return;
        }
        DialogControl* control = focused(w);
        if (control != nullptr && control->kind == DialogControlKind::Button) {
            activate(w, w.mFocus);
            return;
        }
        for (size_t i = 0; i < w.mModel.controls.size(); ++i) {
            const DialogControl& candidate = w.mModel.controls[i];
            if (candidate.kind == DialogControlKind::Button && candidate.isDefault && isFocusable(candidate)) {
                // The focus stays where it is: a refused Enter leaves the user in place.
                (void)w.mModel.click(candidate.id);
                w.mDirty = true;
                return;
            }
        }
        w.mModel.command(kDialogOk);
        w.mDirty = true;
    }

    // The first Escape closes an open drop-down and leaves the dialog standing; the next one
    // reaches the model, which decides whether it ends.
    static void escape(ModalWindow& w) {
        if (w.mOpenList >= 0) {
            w.mOpenList = -1;
            w.mDirty = true;
            return;
        }
        w.mModel.command(kDialogCancel);
        w.mDirty = true;
    }

    // Moves a radio group's check, or a list's choice, by the arrows.
    static void arrow(ModalWindow& w, int32_t direction) {
        DialogControl* control = focused(w);
        if (control == nullptr) {
            return;
        }
        auto& controls = w.mModel.controls;
        const int32_t count = static_cast<int32_t>(controls.size());
        switch (control->kind) {
            case DialogControlKind::RadioButton: {
                const int32_t group = control->group;
                // Walks round the whole dialog from the focused button and takes the next
                // reachable one of the same group. With the group at controls 2 to 4 of six, a
                // step down from 4 passes 5, 0 and 1 and arrives at 2. The button is activated as
                // well as focused, so the check moves with the arrow.
                int32_t at = w.mFocus;
                for (int32_t step = 0; step < count; ++step) {
                    at = (at + direction + count) % count;
                    const DialogControl& candidate = controls[static_cast<size_t>(at)];
                    if (candidate.kind == DialogControlKind::RadioButton && candidate.group == group &&
                        isFocusable(candidate)) {
                        activate(w, at);
                        return;
                    }
                }
                return;
            }
            case DialogControlKind::DropDownList:
            case DialogControlKind::ListBox: {
                const int32_t items = static_cast<int32_t>(control->items.size());
                if (items == 0) {
                    return;
                }
                // Stops at the ends instead of going round: a step of 10 from entry 3 of 20 gives
                // 13, and another gives 19. With nothing chosen, an index of -1, a step down gives
                // entry 0.
                const int32_t next = std::clamp(control->selectedItem + direction, 0, items - 1);
                if (next != control->selectedItem) {
                    control->selectedItem = next;
                    control->text = control->items[static_cast<size_t>(next)];
                    w.mDirty = true;
                    // While the drop-down is open the choice moves without the model being told;
                    // enter() sends one command for the final choice.
                    if (w.mOpenList < 0) {
                        w.mModel.command(control->id);
                    }
                }
                return;
            }
            case DialogControlKind::Slider: {
                // At either end the value stays the same, and then the model gets no command.
                const int32_t next = std::clamp(control->value + direction, control->minimum, control->maximum);
                if (next != control->value) {
                    control->value = next;
                    w.mDirty = true;
                    w.mModel.command(control->id);
                }
                return;
            }
            default: return;
        }
    }

    // The first matching control in the model's order wins. The result tells whether the key was
    // used, which is also true for a label that has no control after it to focus.
    static bool mnemonic(ModalWindow& w, char16_t key) {
        auto& controls = w.mModel.controls;
        for (size_t i = 0; i < controls.size(); ++i) {
            const DialogControl& control = controls[i];
            // Not isFocusable(), because a label cannot hold the focus but its mnemonic still has
            // to be found.
            if (!isShown(control) || !control.enabled) {
                continue;
            }
            char16_t mark = 0;
            (void)displayText(control.text, &mark);
            if (mark == 0 || lowerAscii(mark) != lowerAscii(key)) {
                continue;
            }
            switch (control.kind) {
                case DialogControlKind::Static:
                case DialogControlKind::GroupBox:
                    // A label hands the focus to the next control that takes it.
                    for (size_t next = i + 1; next < controls.size(); ++next) {
                        if (isFocusable(controls[next])) {
                            setFocus(w, static_cast<int32_t>(next));
                            return true;
                        }
                    }
                    return true;
                case DialogControlKind::Button:
                case DialogControlKind::CheckBox:
                case DialogControlKind::RadioButton: activate(w, static_cast<int32_t>(i)); return true;
                // Edits, lists and sliders get the focus without being changed.
                default: setFocus(w, static_cast<int32_t>(i)); return true;
            }
        }
        return false;
    }

    // Edits.
    static int32_t limitOf(const DialogControl& control) {
        return control.textLimit > 0 ? control.textLimit : kDefaultEditLimit;
    }

    // Serves typed text and pasted text alike. The new text takes the place of the selection, or
    // goes in at the caret when nothing is selected, and the model is told once at the end. It is
    // taken by value because it is shortened here.
    static void insert(ModalWindow& w, std::u16string typed) {
        DialogControl* control = focused(w);
        if (control == nullptr || control->kind != DialogControlKind::Edit) {
            return;
        }
        // A paste keeps its first line.
        const size_t lineEnd = typed.find_first_of(u"\r\n");
        if (lineEnd != std::u16string::npos) {
            typed.resize(lineEnd);
        }
        // The whole insertion is refused when one character is not a digit: pasting "12a" beeps
        // and leaves the field as it was.
        if (control->digitsOnly) {
            const bool allDigits = std::all_of(typed.begin(), typed.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
            if (!allDigits) {
                uiHost().beep();
                return;
            }
        }
        const int32_t from = std::min(w.mCaret, w.mAnchor);
        const int32_t to = std::max(w.mCaret, w.mAnchor);
        std::u16string& text = control->text;
        // The selected characters are about to go, so they count as free room. With a limit of
        // 255, a full field and 5 characters selected, 5 new ones fit.
        const int32_t room = limitOf(*control) - (static_cast<int32_t>(text.size()) - (to - from));
        if (room <= 0 && !typed.empty()) {
            uiHost().beep();
            return;
        }
        // Text that fits in part is shortened to the room that is left, without a beep; the beep
        // above is for a field with no room at all.
        if (static_cast<int32_t>(typed.size()) > room) {
            size_t cut = static_cast<size_t>(std::max(room, 0));
            if (cut > 0 && isHighSurrogate(typed[cut - 1])) {
                --cut;   // never half a pair
            }
            typed.resize(cut);
        }
        text.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), typed);
        // Caret and anchor meet behind the new text, so nothing is selected and typing goes on
        // from there.
        w.mCaret = w.mAnchor = from + static_cast<int32_t>(typed.size());
        w.mDirty = true;
        w.mModel.command(control->id);   // EN_CHANGE
    }

    // Without a selection, one step to the left or right is selected first and then deleted the
    // same way. The steps come from stepLeft and stepRight, so a surrogate pair goes as a whole.
    static void eraseSelection(ModalWindow& w, bool forward) {
        DialogControl* control = focused(w);
        if (control == nullptr) {
            return;
        }
        std::u16string& text = control->text;
        if (w.mCaret == w.mAnchor) {
            if (forward) {
                w.mAnchor = stepRight(text, w.mCaret);
            } else {
                w.mAnchor = stepLeft(text, w.mCaret);
            }
        }
        const int32_t from = std::min(w.mCaret, w.mAnchor);
        const int32_t to = std::max(w.mCaret, w.mAnchor);
        // Happens with Backspace at the start and Delete at the end of the text; the model is not
        // told, as nothing changed.
        if (from == to) {
            return;
        }
        text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
        w.mCaret = w.mAnchor = from;
        w.mDirty = true;
        w.mModel.command(control->id);
    }

    // The caller has to make sure that an edit has the focus, since the control is used here
    // without a check; key() does so.
    static void editKey(ModalWindow& w, const SDL_Keysym& key) {
        DialogControl* control = focused(w);
        const std::u16string& text = control->text;
        const bool shift = (key.mod & KMOD_SHIFT) != 0;
        const bool ctrl = (key.mod & KMOD_CTRL) != 0;
        // With Shift the anchor stays behind and the selection stretches to the new caret; without
        // it both move and the selection is gone.
        const auto move = [&](int32_t to) {
            w.mCaret = to;
            if (!shift) {
                w.mAnchor = to;
            }
            w.mDirty = true;
        };
        const int32_t from = std::min(w.mCaret, w.mAnchor);
        const int32_t to = std::max(w.mCaret, w.mAnchor);
        switch (key.sym) {
            // Without Shift an existing selection collapses to the side of the arrow instead of
            // moving by a character: with 2 to 5 selected, Left puts the caret at 2 and Right at
            // 5.
            case SDLK_LEFT: move(!shift && from != to ? from : stepLeft(text, w.mCaret)); return;
            case SDLK_RIGHT: move(!shift && from != to ? to : stepRight(text, w.mCaret)); return;
            case SDLK_HOME: move(0); return;
            case SDLK_END: move(static_cast<int32_t>(text.size())); return;
            case SDLK_BACKSPACE: eraseSelection(w, false); return;
            case SDLK_DELETE: eraseSelection(w, true); return;
            default: break;
        }
        // Plain letters are not handled here, because they arrive as text events; the keys below
        // are shortcuts with Ctrl.
        if (!ctrl) {
            return;
        }
        switch (key.sym) {
            case SDLK_a:
                w.mAnchor = 0;
                w.mCaret = static_cast<int32_t>(text.size());
                w.mDirty = true;
                return;
            case SDLK_c:
            case SDLK_x:
                // With nothing selected the clipboard keeps what it had.
                if (from != to) {
                    (void)SDL_SetClipboardText(
                        utf16ToUtf8(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))).c_str());
                    if (key.sym == SDLK_x) {
                        eraseSelection(w, false);
                    }
                }
                return;
            case SDLK_v: {
                char* clip = SDL_GetClipboardText();
                if (clip != nullptr) {
                    const std::u16string pasted = utf8ToUtf16(clip);
                    // The string belongs to the caller and has to be given back with SDL's own
                    // free function, after it was copied.
                    SDL_free(clip);
                    insert(w, pasted);
                }
                return;
            }
            default: return;
        }
    }

    // Finds the caret position whose edge is nearest to x, by measuring the text up to each
    // possible position. A click past the end gives the end. With edges at 10 and 18, a click at
    // 14 is equally far from both and keeps the first. The whole search is one job on the render
    // thread, since textWidth needs the font there.
    static int32_t caretAtX(ModalWindow& w, const DialogControl& control, const SDL_Rect& rect, int32_t x) {
        const ModalWindow::Impl& impl = *w.mImpl;
        int32_t best = 0;
        int32_t at = 0;
        runOnRenderThread([&] {
            int32_t bestDistance = INT32_MAX;
            const int32_t size = static_cast<int32_t>(control.text.size());
            for (at = 0;; at = stepRight(control.text, at)) {
                const int32_t edge =
                    rect.x + impl.px(4) + impl.textWidth(utf16ToUtf8(control.text.substr(0, static_cast<size_t>(at))));
                if (std::abs(edge - x) < bestDistance) {
                    bestDistance = std::abs(edge - x);
                    best = at;
                }
                // Tested after the measuring, so the position behind the last character takes part
                // as well.
                if (at >= size) {
                    break;
                }
            }
        });
        return best;
    }

    // Sorts a key press by who may use it first: Enter, Escape and Tab work whatever has the
    // focus, then Alt mnemonics, and what remains goes to the focused control. For that reason a
    // Tab is not typed into an edit.
    static void key(ModalWindow& w, const SDL_KeyboardEvent& event) {
        const SDL_Keysym& key = event.keysym;
        const bool alt = (key.mod & KMOD_ALT) != 0;
        const bool shift = (key.mod & KMOD_SHIFT) != 0;
        DialogControl* control = focused(w);
        switch (key.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER: enter(w); return;
            case SDLK_ESCAPE: escape(w); return;
            case SDLK_TAB: tab(w, shift); return;
            default: break;
        }
        // SDL's codes for these keys are the lower-case ASCII letters, so the code can be used as
        // the character directly.
        if (alt && key.sym >= SDLK_a && key.sym <= SDLK_z) {
            (void)mnemonic(w, static_cast<char16_t>(key.sym));
            return;
        }
        if (alt && key.sym >= SDLK_0 && key.sym <= SDLK_9) {
            (void)mnemonic(w, static_cast<char16_t>(key.sym));
            return;
        }
        if (control == nullptr) {
            return;
        }
        // Comes before the keys below, because in an edit the arrows move the caret and letters
        // are text, not mnemonics.
        if (control->kind == DialogControlKind::Edit) {
            editKey(w, key);
            return;
        }
        switch (key.sym) {
            case SDLK_UP:
            case SDLK_LEFT: arrow(w, -1); return;
            case SDLK_DOWN:
                // Alt with Down opens the list without changing the choice; Down alone moves the
                // choice and leaves the list closed.
                if (alt && control->kind == DialogControlKind::DropDownList) {
                    w.mOpenList = w.mFocus;
                    w.mDirty = true;
                    return;
                }
                arrow(w, 1);
                return;
            case SDLK_RIGHT: arrow(w, 1); return;
            // Page keys move ten entries or ten steps of a slider, held within the ends by
            // arrow().
            case SDLK_PAGEUP: arrow(w, -10); return;
            case SDLK_PAGEDOWN: arrow(w, 10); return;
            case SDLK_SPACE:
                if (control->kind == DialogControlKind::Button || control->kind == DialogControlKind::CheckBox ||
                    control->kind == DialogControlKind::RadioButton) {
                    activate(w, w.mFocus);
                }
                return;
            default: break;
        }
        // Without Alt a letter is a mnemonic too where no text is typed.
        if (key.sym >= SDLK_a && key.sym <= SDLK_z && (key.mod & (KMOD_CTRL | KMOD_GUI)) == 0) {
            (void)mnemonic(w, static_cast<char16_t>(key.sym));
        }
    }

    // Searches from the last control to the first, so that of two overlapping controls the one
    // painted on top is found. Group boxes, labels and icons let the pointer through, or a group
    // box would hide the controls inside it. A disabled control is still returned, and mouseDown()
    // then ignores the click. Gives -1 when nothing is there.
    static int32_t controlAt(ModalWindow& w, int32_t x, int32_t y) {
        const SDL_Point point{x, y};
        for (size_t i = w.mModel.controls.size(); i-- > 0;) {
            const DialogControl& control = w.mModel.controls[i];
            if (i < w.mImpl->rects.size() && isShown(control) && SDL_PointInRect(&point, &w.mImpl->rects[i])) {
                if (control.kind == DialogControlKind::GroupBox || control.kind == DialogControlKind::Static ||
                    control.kind == DialogControlKind::Icon) {
                    continue;
                }
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }

    // Turns a pointer position into a value, the reverse of how draw() places the thumb. At scale
    // 1, with a width of 110 and a range of 0 to 10, a pointer 55 pixels from the left edge gives
    // 50 times 10 over 100, which is 5. A pointer beyond either end gives that end, so a drag may
    // leave the slider. The model hears of real changes only.
    static void sliderTo(ModalWindow& w, DialogControl& control, const SDL_Rect& rect, int32_t x) {
        const int32_t inner = std::max(1, rect.w - w.mImpl->px(10));
        const int32_t span = control.maximum - control.minimum;
        const int32_t value = std::clamp(
            control.minimum + static_cast<int32_t>(std::lround(static_cast<double>(x - rect.x - w.mImpl->px(5)) * span / inner)),
            control.minimum, control.maximum);
        if (value != control.value) {
            control.value = value;
            w.mDirty = true;
            w.mModel.command(control.id);
        }
    }

    // Edits, lists and sliders react to the press itself. Buttons, check boxes and radio buttons
    // are merely marked as pressed here, and mouseUp() carries the action out.
    static void mouseDown(ModalWindow& w, const SDL_MouseButtonEvent& event) {
        if (event.button != SDL_BUTTON_LEFT) {
            return;
        }
        // An open drop-down takes the click first.
        if (w.mOpenList >= 0) {
            DialogControl& list = w.mModel.controls[static_cast<size_t>(w.mOpenList)];
            const SDL_Rect anchorRect = w.mImpl->rects[static_cast<size_t>(w.mOpenList)];
            // The first entry begins below the field and the one pixel of the list's frame, as
            // draw() paints it.
            const int32_t top = anchorRect.y + anchorRect.h + 1;
            const int32_t row = w.mImpl->lineHeight > 0 ? (event.y - top) / w.mImpl->lineHeight : -1;
            w.mOpenList = -1;
            w.mDirty = true;
            // The test against top is needed besides the one on row, because the division rounds
            // towards zero: a click 5 pixels above the list gives row 0 and would otherwise choose
            // the first entry.
            if (event.x >= anchorRect.x && event.x < anchorRect.x + anchorRect.w && event.y >= top && row >= 0 &&
                row < static_cast<int32_t>(list.items.size())) {
                list.selectedItem = row;
                list.text = list.items[static_cast<size_t>(row)];
                w.mModel.command(list.id);
            }
            // A click beside the open list closes it and does nothing else; the control under the
            // pointer is not reached.
            return;
        }
        const int32_t index = controlAt(w, event.x, event.y);
        if (index < 0) {
            return;
        }
        DialogControl& control = w.mModel.controls[static_cast<size_t>(index)];
        if (!control.enabled) {
            return;
        }
        const SDL_Rect rect = w.mImpl->rects[static_cast<size_t>(index)];
        // Comes before the switch, because focusing an edit selects its whole text, which the
        // caret placed below then replaces.
        setFocus(w, index);
        switch (control.kind) {
            case DialogControlKind::Button:
            case DialogControlKind::CheckBox:
            case DialogControlKind::RadioButton:
                w.mPressed = index;
                w.mDirty = true;
                return;
            case DialogControlKind::Edit:
                w.mCaret = caretAtX(w, control, rect, event.x);
                // With Shift held the anchor stays where it was, so the click stretches the
                // selection.
                if ((SDL_GetModState() & KMOD_SHIFT) == 0) {
                    w.mAnchor = w.mCaret;
                }
                w.mDirty = true;
                return;
            case DialogControlKind::DropDownList:
                w.mOpenList = index;
                w.mDirty = true;
                return;
            case DialogControlKind::ListBox: {
                // Worked out from the old choice, the one the visible rows were painted with, and
                // so before selectedItem changes below.
                const int32_t first =
                    std::max(0, control.selectedItem - (rect.h / std::max(1, w.mImpl->lineHeight)) + 1);
                const int32_t row = first + (event.y - rect.y - w.mImpl->px(2)) / std::max(1, w.mImpl->lineHeight);
                if (row >= 0 && row < static_cast<int32_t>(control.items.size())) {
                    control.selectedItem = row;
                    control.text = control.items[static_cast<size_t>(row)];
                    w.mDirty = true;
                    // A double click sends the control's id joined with the double-click mark, so
                    // the model can tell it from a plain choice.
                    w.mModel.command(event.clicks >= 2 ? kDialogDoubleClick | control.id : control.id);
                }
                return;
            }
            case DialogControlKind::Slider:
                // While this is set, pointer moves go to the focused control, which setFocus()
                // above has just made this slider.
                w.mDragSlider = true;
                sliderTo(w, control, rect, event.x);
                return;
            default: return;
        }
    }

    // Ends a slider drag and completes a press on a button. The action happens when the pointer is
    // still inside the pressed control; sliding off before letting go cancels it. The pressed mark
    // is cleared first, so it no longer stands while the model answers.
    static void mouseUp(ModalWindow& w, const SDL_MouseButtonEvent& event) {
        w.mDragSlider = false;
        const int32_t pressed = w.mPressed;
        w.mPressed = -1;
        if (pressed < 0) {
            return;
        }
        w.mDirty = true;
        const SDL_Point point{event.x, event.y};
        if (SDL_PointInRect(&point, &w.mImpl->rects[static_cast<size_t>(pressed)])) {
            activate(w, pressed);
        }
    }
};

// Translates one event for this window into changes of the model. It does not draw and does not
// end the loop; it leaves that to mDirty and to the model's own state, which run() looks at on the
// next round.
void ModalWindow::handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN: ModalWindowAccess::key(*this, event.key); break;
        case SDL_TEXTINPUT: {
            DialogControl* control = ModalWindowAccess::focused(*this);
            // Text that comes with Ctrl or Alt held is dropped, because key() has already treated
            // that key press as a shortcut or mnemonic.
            if (control != nullptr && control->kind == DialogControlKind::Edit &&
                (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) == 0) {
                ModalWindowAccess::insert(*this, utf8ToUtf16(event.text.text));
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN: ModalWindowAccess::mouseDown(*this, event.button); break;
        case SDL_MOUSEBUTTONUP: ModalWindowAccess::mouseUp(*this, event.button); break;
        case SDL_MOUSEMOTION:
            // Moves matter during a slider drag alone; there is no hover state to update.
            if (mDragSlider && mFocus >= 0) {
                ModalWindowAccess::sliderTo(*this, mModel.controls[static_cast<size_t>(mFocus)],
                                            mImpl->rects[static_cast<size_t>(mFocus)], event.motion.x);
            }
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                // The model decides what closing means; the window itself stays until the model
                // has ended.
                case SDL_WINDOWEVENT_CLOSE: mModel.close(); break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_SIZE_CHANGED: mDirty = true; break;
                default: break;
            }
            break;
        default: break;
    }
}

namespace {

// Each event type keeps the window's id in its own structure. 0 stands for events without a
// window, and SDL gives no window that id.
uint32_t windowIdOf(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT: return event.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return event.key.windowID;
        case SDL_TEXTINPUT: return event.text.windowID;
        case SDL_TEXTEDITING: return event.edit.windowID;
        case SDL_MOUSEMOTION: return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return event.button.windowID;
        case SDL_MOUSEWHEEL: return event.wheel.windowID;
        default: return 0;
    }
}

// The model ends as Escape would end it; one that refuses ends with 0.
void endAsEscape(DialogModel& model) {
    // Three attempts of growing force: the model may handle the cancel itself, then its close(),
    // and if it still has not ended it is ended with 0. After this call ended() holds, which the
    // loop in run() depends on when the program is quitting.
    if (!model.ended()) {
        model.command(kDialogCancel);
    }
    if (!model.ended()) {
        model.close();
    }
    if (!model.ended()) {
        model.end(0);
    }
}

}  // namespace

// Decides what happens to an event while a modal window or a file chooser is open. It returns
// false when the modal has to end because the program is quitting, and true when the loop can go
// on, whether the event was used or dropped. The order of the tests counts: the program's own
// events are served first, then the modal window's input, and what is left of the main window's
// input is refused.
bool serveEventInModal(const SDL_Event& event, SDL_Window* own,
                       const std::function<void(const SDL_Event&)>& ownHandler) {
    noteRenderEvent(event);
    const uint32_t type = event.type;
    if (type == SDL_QUIT) {
        noteTerminationInModal();
        return false;
    }
    // An event number of 0 means that the event is not registered, so it must not be compared; the
    // tests below do the same.
    if (gAppEvents.quit != 0 && type == gAppEvents.quit) {
        // A quit posted meanwhile waits for the main loop.
        SDL_Event again = event;
        (void)pushSdlEvent(&again);
        return false;
    }
    // Timer, capture and hand-over events are served as usual, so that playing, recording and
    // waiting threads do not stand still while a dialog is open.
    if ((gAppEvents.timer != 0 && type == gAppEvents.timer) || (gAppEvents.capture != 0 && type == gAppEvents.capture) ||
        (gAppEvents.handOver != 0 && type == gAppEvents.handOver)) {
        dispatchEvent(event);
        return true;
    }
    // SDL passes the dropped string along with the event and leaves it to the receiver to free, so
    // it has to be freed although the drop is not used.
    if (type == SDL_DROPFILE || type == SDL_DROPTEXT) {
        SDL_free(event.drop.file);   // refused while a modal window is open
        return true;
    }
    if (type >= SDL_USEREVENT) {
        // The areas' own events (the MIDI input's drain tick, the view's drag
        // timer) are served as the main loop serves them: a tick that is
        // posted again only once it was answered would otherwise never come
        // back after the modal.
        (void)askHook(gAppViewHooks.serviceEvent, false, event);
        return true;
    }
    const uint32_t windowId = windowIdOf(event);
    // The modal window owns the keyboard: SDL names the window it last saw
    // focused, which without a window manager may still be the main one.
    const bool keyboard = type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT;
    // With a file chooser there is no window of the program's own, and keyboard events then fall
    // through and are dropped.
    if (own != nullptr && (windowId == SDL_GetWindowID(own) || keyboard)) {
        ownHandler(event);
        return true;
    }
    // The main window may still repaint and follow a new size behind the dialog, but it cannot be
    // closed and does not keep the keyboard.
    if (type == SDL_WINDOWEVENT && isMainWindowId(windowId)) {
        switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE: uiHost().beep(); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                // The modal window keeps the keyboard.
                if (own != nullptr) {
                    SDL_RaiseWindow(own);
                    (void)SDL_SetWindowInputFocus(own);
                }
                break;
            default: dispatchEvent(event); break;   // exposure and size changes
        }
        return true;
    }
    if (type == SDL_MOUSEBUTTONDOWN) {
        uiHost().beep();   // the main window's input is refused
    }
    return true;
}

// Shows the dialog, blocks until the model has ended and returns its result. When the program is
// already quitting, or the window cannot be opened, the model is ended as by Escape, so the caller
// gets an answer in either case.
int32_t ModalWindow::run() {
    if (gTerminationRequested) {
        endAsEscape(mModel);
        return mModel.result();
    }
    if (!open()) {
        endAsEscape(mModel);
        return mModel.result();
    }
    while (!mModel.ended()) {
        draw();
        callHook(gAppRenderHooks.showDrawnPopups);   // as the main loop does
        SDL_Event event;
        // The wait lasts at most until the next timer tick. When it runs out, the tick is queued
        // as an event and served on the next round, so the timer keeps its pace without input.
        if (!waitForSdlEvent(&event, millisecondsUntilTimerTick())) {
            (void)queueDueTimerTick();
            continue;
        }
        // The flag is tested as well, since an event that was served normally may have led to a
        // termination inside a nested dialog. Ending the model here makes the loop's condition
        // false.
        if (!serveEventInModal(event, mWindow, [this](const SDL_Event& own) { handleEvent(own); }) ||
            gTerminationRequested) {
            endAsEscape(mModel);
        }
    }
    // Closed before the result is returned, so the caller already finds the keyboard back at the
    // previous window.
    close();
    return mModel.result();
}

// One round of the modal loop for callers that have their own loop, such as the file chooser. The
// result tells whether they may go on; false means that the program is quitting and they have to
// give up.
bool waitInModal(SDL_Window* own, const std::function<void(const SDL_Event&)>& ownHandler, int32_t timeoutMilliseconds) {
    callHook(gAppRenderHooks.showDrawnPopups);   // as the main loop does
    SDL_Event event;
    // Waits for the shorter of the caller's time and the time to the next tick: 50 and 12
    // milliseconds give 12. A negative value is raised to 0 below, which just looks into the
    // queue.
    const int32_t wait = std::min(timeoutMilliseconds, millisecondsUntilTimerTick());
    if (!waitForSdlEvent(&event, std::max(wait, 0))) {
        (void)queueDueTimerTick();
        return !gTerminationRequested;
    }
    // The event is served first and the flag read afterwards, because serving it may set the flag.
    return serveEventInModal(event, own, ownHandler) && !gTerminationRequested;
}

// ---------------------------------------------------------------------------
// Boxes and prompts as models
// ---------------------------------------------------------------------------

namespace {

constexpr int32_t kBoxIconId = 100;
constexpr int32_t kBoxTextId = 101;

// A message box as a dialog model without places, so it gets the stacked layout with the icon
// beside the text. The kind chooses the buttons and the answers given for Enter and Escape, and
// the model's result is the answer.
class BoxModel : public DialogModel {
public:
    BoxModel(UiBoxKind kind, std::u16string_view boxCaption, std::u16string_view text) {
        caption = boxCaption.empty() ? std::u16string(u"Message from Zelt") : std::u16string(boxCaption);
        // Kinds other than Information all ask something and carry the question mark.
        addControl(kBoxIconId, DialogControlKind::Icon, u"").icon =
            kind == UiBoxKind::Information ? kBoxIconInformation : kBoxIconQuestion;
        addControl(kBoxTextId, DialogControlKind::Static, std::u16string(text));
        const auto button = [this](int32_t id, const char16_t* label) -> DialogControl& {
            return addControl(id, DialogControlKind::Button, label);
        };
        switch (kind) {
            case UiBoxKind::Information:
                button(kAnswerOk, u"OK").isDefault = true;
                mEscape = kAnswerOk;
                break;
            case UiBoxKind::Question:
                button(kAnswerYes, u"&Yes").isDefault = true;
                button(kAnswerNo, u"&No").isCancel = true;
                mEscape = kAnswerNo;
                break;
            case UiBoxKind::OkCancel:
                button(kAnswerOk, u"OK").isDefault = true;
                button(kAnswerCancel, u"Cancel").isCancel = true;
                mEscape = kAnswerCancel;
                break;
            case UiBoxKind::YesNoCancel:
                button(kAnswerYes, u"&Yes").isDefault = true;
                button(kAnswerNo, u"&No");
                button(kAnswerCancel, u"Cancel").isCancel = true;
                mEscape = kAnswerCancel;
                break;
        }
        // The answers' ids 1 and 2 are IDOK and IDCANCEL too: Enter and Escape.
        mDefault = kind == UiBoxKind::Question || kind == UiBoxKind::YesNoCancel ? kAnswerYes : kAnswerOk;
    }

    // Turns Enter and Escape into the answers chosen for this kind, and passes Yes and No through
    // as they are. The OK and Cancel buttons come in through the first two tests, as they share
    // their numbers with Enter and Escape. Other ids, such as the text's, are ignored.
    void command(int32_t id) override {
        if (id == kDialogCancel) {
            end(mEscape);
        } else if (id == kDialogOk) {
            end(mDefault);
        } else if (id == kAnswerYes || id == kAnswerNo) {
            end(id);
        }
    }

    void close() override { end(mEscape); }

private:
    // What Escape and closing the window answer. It is No for a question, Cancel where there is
    // such a button, and OK for plain information, which has nothing to refuse. escapeAnswer()
    // gives the same answers without a model and has to agree with this.
    int32_t mEscape = kAnswerOk;
    int32_t mDefault = kAnswerOk;
};

constexpr int32_t kPromptLabel = 1339;
constexpr int32_t kPromptEdit = 1336;
constexpr int32_t kPromptCancel = 1337;
constexpr int32_t kPromptOk = 1338;
constexpr int32_t kPromptLimit = 255;

// A line of text asked for with OK and Cancel. It ends with kDialogOk or 0, and the text is
// written through the caller's pointer on OK alone, so a cancelled prompt leaves the caller's
// string as it was. That string has to outlive the model.
class PromptModel : public DialogModel {
public:
    PromptModel(std::u16string_view prompt, std::u16string_view defaultText, std::u16string* text) : mText(text) {
        caption = u"Zelt";
        addControl(kPromptLabel, DialogControlKind::Static, std::u16string(prompt));
        // The default text is cut to the same limit that typing obeys, so the edit does not start
        // out overfull.
        addControl(kPromptEdit, DialogControlKind::Edit, std::u16string(defaultText.substr(0, kPromptLimit)))
            .textLimit = kPromptLimit;
        addControl(kPromptCancel, DialogControlKind::Button, u"&Cancel").isCancel = true;
        addControl(kPromptOk, DialogControlKind::Button, u"&OK").isDefault = true;
    }

    void command(int32_t id) override {
        if (id == kDialogOk || id == kPromptOk) {
            // The pointer may be null for a caller that needs just the answer. The text is stored
            // before end(), so it is in place as soon as the model counts as ended.
            if (mText != nullptr) {
                *mText = control(kPromptEdit)->text.substr(0, kPromptLimit);
            }
            end(kDialogOk);
        } else if (id == kDialogCancel || id == kPromptCancel) {
            // Anything but kDialogOk counts as cancelled in promptForText().
            end(0);
        }
    }

private:
    std::u16string* mText;
};

// The answer for a box that nobody can see. It has to match what BoxModel sets for Escape, so that
// a box gives the same result with or without a display.
int32_t escapeAnswer(UiBoxKind kind) {
    switch (kind) {
        case UiBoxKind::Information: return kAnswerOk;
        case UiBoxKind::Question: return kAnswerNo;
        default: return kAnswerCancel;
    }
}

// The ending of the line written for a box that is not shown; an OK adds nothing.
const char* answerName(int32_t answer) {
    switch (answer) {
        case kAnswerYes: return " -> Yes";
        case kAnswerNo: return " -> No";
        case kAnswerCancel: return " -> Cancel";
        default: return "";
    }
}

}  // namespace

// Lets callers have the model without its class, which is local to this file's unnamed namespace,
// and run or inspect it without showBox().
std::unique_ptr<DialogModel> makeBoxModel(UiBoxKind kind, std::u16string_view caption, std::u16string_view text) {
    return std::make_unique<BoxModel>(kind, caption, text);
}

// The model keeps the text pointer and writes through it when OK is chosen, so the string has to
// stay alive until then.
std::unique_ptr<DialogModel> makePromptModel(std::u16string_view prompt, std::u16string_view defaultText,
                                             std::u16string* text) {
    return std::make_unique<PromptModel>(prompt, defaultText, text);
}

// ---------------------------------------------------------------------------
// The program's UiHost
// ---------------------------------------------------------------------------

DrawnUiHost& drawnUiHost() {
    // Made on the first call and kept until the program ends; each caller gets the same object.
    static DrawnUiHost host;
    return host;
}

// Has three ways to answer: without a display or while quitting, the text goes to stderr and
// Escape's answer is returned; where the program cannot draw its own window, the base class shows
// the box; otherwise a ModalWindow runs.
int32_t DrawnUiHost::showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                             WindowHandle owner) {
    const bool noDisplay = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (gTerminationRequested || noDisplay) {
        // Nobody is there to answer: the box goes to stderr and answers as Escape.
        const int32_t answer = escapeAnswer(kind);
        std::fprintf(stderr, "[%s] %s%s\n", utf16ToUtf8(caption).c_str(), utf16ToUtf8(text).c_str(),
                     answerName(kind == UiBoxKind::Information ? kAnswerOk : answer));
        return answer;
    }
    // Windows and their loop belong to the main thread; a box asked for on
    // another thread, or before the renderer exists or after it failed, is
    // the window system's own.
    if (!isMainThread() || !gRendererReady || gDeviceRecreateFailed || gPopupRecreateFailed) {
        return SdlUiHost::showBox(kind, caption, text, owner);
    }
    std::unique_ptr<DialogModel> model = makeBoxModel(kind, caption, text);
    ModalWindow window(*model);
    // Opened here and not in run(), so that a failure can still fall back on the base class's box.
    // run() alone would cancel the question without showing it. After a success run() finds the
    // window open and goes straight on.
    if (!window.open()) {
        return SdlUiHost::showBox(kind, caption, text, owner);
    }
    return window.run();
}

// Gives no value when the prompt was cancelled. An empty string is a real answer, given by OK on
// an empty field, so callers have to keep the two apart.
std::optional<std::u16string> DrawnUiHost::promptForText(std::u16string_view prompt, std::u16string_view defaultText) {
    // Declared before the model, which holds a pointer to it, and so destroyed after it.
    std::u16string text;
    std::unique_ptr<DialogModel> model = makePromptModel(prompt, defaultText, &text);
    if (runDialog(*model) != kDialogOk) {
        return std::nullopt;
    }
    return text;
}

// Runs a dialog model and returns its result. The model fills itself in initialise() first,
// because the layout is computed from its texts and controls when the window opens.
int32_t DrawnUiHost::runDialog(DialogModel& model) {
    model.initialise();
    // A model may already end while it is being set up; then no window is shown.
    if (model.ended()) {
        return model.result();
    }
    ModalWindow window(model);
    // Opening comes last among the tests, so no window is tried without a display, while quitting
    // or on another thread. Whichever of them applies, the model ends as by Escape and the caller
    // gets a normal result.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || gTerminationRequested || !isMainThread() || !window.open()) {
        // While the program is quitting the cancelled dialog is expected and is not reported.
        if (!gTerminationRequested) {
            std::fprintf(stderr, "zelt: the dialog \"%s\" cannot be shown; it was cancelled\n",
                         utf16ToUtf8(model.caption).c_str());
        }
        endAsEscape(model);
        return model.result();
    }
    return window.run();
}

// ---------------------------------------------------------------------------
// Files and folders: the desktop's chooser
// ---------------------------------------------------------------------------

namespace {

unsigned long x11WindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own, so it has to be filled in before the window is asked
    // about.
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        return static_cast<unsigned long>(info.info.x11.window);
    }
    // 0 stands for no parent window, which is also the answer on a window system other than X11.
    return 0;
}

// Common to the three choosers below. An empty list means that nothing was chosen, whether the
// user cancelled or the program is quitting.
std::vector<std::u16string> runChooser(FileChooserRequest& request, bool save) {
    if (gTerminationRequested) {
        return {};
    }
    ChooserWait wait;
    wait.parentWindow = x11WindowOf(mainSdlWindow());
    // The chooser calls this while it waits, so the timer, the capture events and the main
    // window's repainting go on. There is no own window to pass and the handler is therefore
    // empty. A false result passes on that the program is quitting.
    wait.serve = [](int32_t milliseconds) {
        return waitInModal(nullptr, [](const SDL_Event&) {}, milliseconds);
    };
    return runFileChooser(request, save, wait);
}

}  // namespace

std::vector<std::u16string> DrawnUiHost::chooseOpenFiles(FileChooserRequest& request) {
    return runChooser(request, false);
}

std::optional<std::u16string> DrawnUiHost::chooseSaveFile(FileChooserRequest& request) {
    std::vector<std::u16string> paths = runChooser(request, true);
    // The first path is the answer; an empty list becomes no value, so callers do not have to test
    // for an empty name.
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths.front();
}

// Uses the open chooser with the directory flag set, so the path that comes back names a folder. A
// cancelled choice gives no value.
std::optional<std::u16string> DrawnUiHost::chooseFolder(std::u16string_view title, std::u16string_view startFolder) {
    FileChooserRequest request;
    request.title = title;
    request.folder = startFolder;
    request.directory = true;
    std::vector<std::u16string> paths = runChooser(request, false);
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths.front();
}
