// The small dialogs: where a dialog goes (over the main window or near the
// pointer), the text-entry dialog 1300 and the time-signature dialog 240 as
// dialog models that the UiHost runs.
// Owns the text-entry dialog's busy mark and result buffer.
#include "app/app_internal.h"

#include <algorithm>
#include <iterator>

namespace {

// A dialog's frame around its client area on each axis (pixels).
constexpr int32_t kDialogFrame = 6;
// Height of a small caption (SM_CYSMCAPTION at 96 DPI).
constexpr int32_t kSmallCaptionHeight = 17;
// Margins kept from the work area's edges when placing near the pointer.
constexpr int32_t kNearPointerLeftTop = 2;
constexpr int32_t kNearPointerRight = 8;
constexpr int32_t kNearPointerBottom = 16;
// The numerator list reads at most this many characters.
constexpr size_t kNumeratorTextMax = 4;

// Where the controls of the two dialogs sit, in dialog units: the client
// area first (id 0), then each control.
struct ControlPlace {
    int32_t id;
    DialogRect place;
};

constexpr ControlPlace kTextEntryLayout[] = {
    {0, {0, 0, 232, 62}},
    {kTextEntryPrompt, {7, 7, 218, 10}},
    {kTextEntryText, {7, 20, 218, 14}},
    {kTextEntryThirdButton, {7, 41, 70, 14}},
    {kTextEntryCancel, {121, 41, 50, 14}},
    {kTextEntryOk, {175, 41, 50, 14}},
};

// The icons beside the time signature's radio buttons (ids of their own).
struct MeterIcon {
    int32_t id;
    int32_t resource;
};
// placeControls finds a control by its id, so the icon ids, 2001 to 2007, must stay apart from the
// ids of the dialog's other controls.
constexpr int32_t kFirstMeterIconId = 2001;
// The order matches the radio buttons: the layout puts the first icon beside the 2/2 button and
// the last beside the cut sign. The resource numbers do not follow that order.
constexpr MeterIcon kMeterIcons[] = {
    {kFirstMeterIconId, 238},     {kFirstMeterIconId + 1, 233}, {kFirstMeterIconId + 2, 234},
    {kFirstMeterIconId + 3, 235}, {kFirstMeterIconId + 4, 236}, {kFirstMeterIconId + 5, 237},
    {kFirstMeterIconId + 6, 232},
};

// Rows are 18 units apart. A button starts 3 units below its icon, which centres its 10 units on
// the icon's 16: 6 + 8 and 9 + 5 both give 14.
constexpr ControlPlace kTimeSignatureLayout[] = {
    {0, {0, 0, 178, 150}},
    {kFirstMeterIconId, {7, 6, 16, 16}},      {kTimeSignature22, {26, 9, 50, 10}},
    {kFirstMeterIconId + 1, {7, 24, 16, 16}}, {kTimeSignature24, {26, 27, 50, 10}},
    {kFirstMeterIconId + 2, {7, 42, 16, 16}}, {kTimeSignature34, {26, 45, 50, 10}},
    {kFirstMeterIconId + 3, {7, 60, 16, 16}}, {kTimeSignature44, {26, 63, 50, 10}},
    {kFirstMeterIconId + 4, {92, 6, 16, 16}}, {kTimeSignature68, {111, 9, 50, 10}},
    {kFirstMeterIconId + 5, {92, 24, 16, 16}}, {kTimeSignatureCommon, {111, 27, 50, 10}},
    {kFirstMeterIconId + 6, {92, 42, 16, 16}}, {kTimeSignatureCut, {111, 45, 50, 10}},
    {kTimeSignatureOther, {92, 63, 40, 10}},
    {kTimeSignatureNumerator, {134, 61, 36, 14}},
    {kTimeSignatureDenominator, {134, 78, 36, 14}},
    {kTimeSignatureHide, {7, 99, 164, 10}},
    {kTimeSignatureCancel, {66, 128, 50, 14}},
    {kTimeSignatureOk, {121, 128, 50, 14}},
};

// Copies a layout table into the model. The entry with id 0 sets the dialog's own area, and an
// entry whose control is not found is skipped, so the constructors must add their controls before
// calling this.
template <size_t N>
void placeControls(DialogModel& model, const ControlPlace (&layout)[N]) {
    for (const ControlPlace& entry : layout) {
        if (entry.id == 0) {
            model.place = entry.place;
        } else if (DialogControl* control = model.control(entry.id)) {
            control->place = entry.place;
        }
    }
}

// Set while promptForText runs its dialog. A nested call finds it set and returns null without
// touching the outer prompt.
bool gPromptOpen = false;
// Holds the last accepted text, shared by all calls of promptForText. The next accepted prompt
// overwrites it, so a caller that needs the text for longer must copy it.
char16_t gPromptResult[kPromptTextCount];

// The model behind promptForText. It keeps its own copies of the strings it is given, initialise
// moves them into the controls, and OK brings the edited text back into mText for text() to hand
// out.
class TextEntryDialog : public DialogModel {
public:
    TextEntryDialog(const char16_t* prompt, const char16_t* text, const char16_t* thirdCaption,
                    ThirdButtonCallback callback)
        : mPrompt(prompt), mText(text), mThirdCaption(thirdCaption), mCallback(callback) {
        resourceId = kTextEntryDialog;
        caption = u"Zelt";
        addControl(kTextEntryPrompt, DialogControlKind::Static, u"Please enter:");
        // One less than the buffer size, which leaves room for the terminating zero in
        // gPromptResult.
        addControl(kTextEntryText, DialogControlKind::Edit, u"").textLimit = kPromptTextCount - 1;
        addControl(kTextEntryCancel, DialogControlKind::Button, u"&Cancel").isCancel = true;
        addControl(kTextEntryOk, DialogControlKind::Button, u"&OK").isDefault = true;
        addControl(kTextEntryThirdButton, DialogControlKind::Button, u"Third Button");
        placeControls(*this, kTextEntryLayout);
    }

    void initialise() override {
        // When the main window cannot be restored, the dialog ends with the same result as Cancel,
        // so promptForText returns null.
        if (!restoreMainWindow()) {
            end(0);
            return;
        }
        control(kTextEntryPrompt)->text = mPrompt;
        control(kTextEntryText)->text = mText;
        DialogControl* third = control(kTextEntryThirdButton);
        if (mCallback != nullptr) {
            third->text = mThirdCaption;
        } else {
            // The constructor adds the third button in every case; without a callback it is
            // dropped here, and its placeholder caption with it.
            third->destroyed = true;
        }
    }

    // Takes the general OK and Cancel ids as well as the dialog's own buttons. The third button
    // does not end the dialog here: the callback receives the dialog and may work on it.
    void command(int32_t id) override {
        if (id == kDialogOk || id == kTextEntryOk) {
            // The text is taken over before the dialog ends, because promptForText reads it from
            // mText afterwards. The cut keeps it within the result buffer even if the control
            // holds more.
            mText = control(kTextEntryText)->text.substr(0, kPromptTextCount - 1);
            end(kDialogOk);
        } else if (id == kDialogCancel || id == kTextEntryCancel) {
            end(0);
        } else if (id == kTextEntryThirdButton && mCallback != nullptr) {
            mCallback(*this, 2);
        }
    }

    // Until OK is chosen this is still the default text, so it counts as an answer only after a
    // result of kDialogOk.
    const std::u16string& text() const { return mText; }

private:
    std::u16string mPrompt;
    std::u16string mText;
    std::u16string mThirdCaption;
    ThirdButtonCallback mCallback;
};

struct MeterButton {
    int32_t id;
    int32_t numerator;
    int32_t denominator;
};
// 4/4 and 2/2 appear twice, first as plain meters and then as the signs. The five plain ones must
// stay in front, since initialise searches just the first kOpeningButtonCount entries.
constexpr MeterButton kMeterButtons[] = {
    {kTimeSignature22, 2, 2}, {kTimeSignature24, 2, 4},     {kTimeSignature34, 3, 4},
    {kTimeSignature44, 4, 4}, {kTimeSignature68, 6, 8},     {kTimeSignatureCommon, 4, 4},
    {kTimeSignatureCut, 2, 2}};
// The meters of the radio buttons the dialog opens with (the two signs are
// chosen only by the user).
constexpr int32_t kOpeningButtonCount = 5;
constexpr int32_t kNumerators[] = {2, 3, 4, 6, 9};
constexpr int32_t kDenominators[] = {2, 4, 8};

std::u16string numberText(int32_t value) { return utf8ToUtf16(std::to_string(value)); }

// A list's text as a number; 0 when it is none.
int32_t listNumber(const DialogControl& list, size_t maxCharacters) {
    // A result of 0 is in neither kNumerators nor kDenominators, so apply refuses unreadable text
    // by the same test as an unlisted number.
    const std::u16string text = list.text.substr(0, maxCharacters);
    int32_t value = 0;
    return parseIntegers(text.c_str(), &value, 1) == 1 ? value : 0;
}

// Shows the meter in force and applies the chosen one itself: initialise selects the button or
// fills in the lists, command keeps the lists enabled to suit the choice, and apply changes the
// document before the dialog ends.
class TimeSignatureDialog : public DialogModel {
public:
    TimeSignatureDialog() {
        resourceId = kTimeSignatureDialog;
        caption = u"Time Signature";
        for (const MeterButton& button : kMeterButtons) {
            addControl(button.id, DialogControlKind::RadioButton,
                       numberText(button.numerator) + u"/" + numberText(button.denominator));
        }
        addControl(kTimeSignatureOther, DialogControlKind::RadioButton, u"&Other:");
        addControl(kTimeSignatureNumerator, DialogControlKind::DropDownList, u"");
        addControl(kTimeSignatureDenominator, DialogControlKind::DropDownList, u"");
        addControl(kTimeSignatureHide, DialogControlKind::CheckBox,
                   u"&Hide  (for pick-up and irregular bars)");
        addControl(kTimeSignatureCancel, DialogControlKind::Button, u"Ca&ncel").isCancel = true;
        addControl(kTimeSignatureOk, DialogControlKind::Button, u"&OK").isDefault = true;
        for (const MeterIcon& icon : kMeterIcons) {
            addControl(icon.id, DialogControlKind::Icon, u"").icon = icon.resource;
        }
        placeControls(*this, kTimeSignatureLayout);
        nearPointer = true;
    }

    void initialise() override {
        // The default meter stands unless a current track resolves, in which case that track's own
        // meter replaces it.
        int32_t numerator = gDefaultTimeSignature[0];
        int32_t denominator = gDefaultTimeSignature[1];
        if (resolveTrack(-1) >= 0) {
            const TimeSignature meter = trackTimeSignature(-1);
            numerator = meter.numerator;
            denominator = meter.denominator;
        }
        // Other stays selected when no plain button matches: 3/4 selects its button, while 9/8
        // leaves Other chosen with 9 and 8 in the enabled lists.
        int32_t selected = kTimeSignatureOther;
        for (int32_t i = 0; i < kOpeningButtonCount; ++i) {
            if (kMeterButtons[i].numerator == numerator && kMeterButtons[i].denominator == denominator) {
                selected = kMeterButtons[i].id;
            }
        }
        control(selected)->checked = true;
        // Both lists are filled even when a button matches, so a switch to Other starts from the
        // current meter.
        fillList(kTimeSignatureNumerator, kNumerators, numerator);
        fillList(kTimeSignatureDenominator, kDenominators, denominator);
        enableLists(selected == kTimeSignatureOther);
        // Applying to the document has no hidden bars: the box goes.
        control(kTimeSignatureHide)->destroyed = true;
    }

    void command(int32_t id) override {
        if (id == kTimeSignatureOther) {
            enableLists(true);
        } else if (id >= kTimeSignature22 && id <= kTimeSignatureCommon) {
            enableLists(false);
        } else if (id == kDialogCancel || id == kTimeSignatureCancel) {
            // The result carries no meaning: applying also ends with 1, and
            // showTimeSignatureDialog drops it.
            end(1);
        } else if (id == kDialogOk || id == kTimeSignatureOk) {
            apply();
        }
    }

    void close() override { end(1); }

private:
    // Items are appended, so this must run once per list. A current value that is not among the
    // values, such as a numerator of 5, selects no item here but is still shown as the text.
    template <size_t N>
    void fillList(int32_t id, const int32_t (&values)[N], int32_t current) {
        DialogControl* list = control(id);
        for (size_t i = 0; i < N; ++i) {
            list->items.push_back(numberText(values[i]));
            if (values[i] == current) {
                list->selectedItem = static_cast<int32_t>(i);
            }
        }
        // listNumber reads the list's text and not its selected item, so the text must be set too.
        list->text = numberText(current);
    }

    void enableLists(bool enabled) {
        control(kTimeSignatureNumerator)->enabled = enabled;
        control(kTimeSignatureDenominator)->enabled = enabled;
    }

    // Turns the checked button, or the two lists under Other, into a meter. An unlisted number
    // beeps and returns without ending the dialog, so the user can correct it.
    void apply() {
        int32_t chosen = 0;
        for (const DialogControl& candidate : controls) {
            if (candidate.kind == DialogControlKind::RadioButton && candidate.checked) {
                chosen = candidate.id;
            }
        }
        int32_t numerator = 0;
        int32_t denominator = 0;
        // Other has no entry in this table, so both numbers stay 0 for it and are read from the
        // lists below.
        for (const MeterButton& button : kMeterButtons) {
            if (button.id == chosen) {
                numerator = button.numerator;
                denominator = button.denominator;
            }
        }
        if (chosen == kTimeSignatureOther) {
            numerator = listNumber(*control(kTimeSignatureNumerator), kNumeratorTextMax);
            if (std::find(std::begin(kNumerators), std::end(kNumerators), numerator) == std::end(kNumerators)) {
                messageBeep();
                return;
            }
            denominator = listNumber(*control(kTimeSignatureDenominator), kNumeratorTextMax);
            if (std::find(std::begin(kDenominators), std::end(kDenominators), denominator) ==
                std::end(kDenominators)) {
                messageBeep();
                return;
            }
        }
        // The numerator is still 0 here just when no radio button was checked; the document is
        // then left alone and the dialog closes.
        if (numerator != 0) {
            // The exponent of two that gives the denominator: 2 becomes 1, 4 becomes 2 and 8
            // becomes 3. No other denominator gets this far, so the last branch means 8.
            const int32_t power = denominator == 2 ? 1 : denominator == 4 ? 2 : 3;
            // The signs share their numbers with the plain 4/4 and 2/2 buttons, so this flag alone
            // tells them apart.
            const bool symbol = chosen == kTimeSignatureCommon || chosen == kTimeSignatureCut;
            if (gAppEditingHooks.setDocumentTimeSignature != nullptr) {
                gAppEditingHooks.setDocumentTimeSignature(numerator, power, symbol);
            } else {
                // Without the hook the denominator itself is passed, so the power is turned back:
                // 1 << 3 gives 8. The sign flag is not passed on this path.
                setTimeSignature(static_cast<int16_t>(numerator), static_cast<int16_t>(1 << power));
            }
            callHook(gDocumentViewHooks.markDocumentModified, false, -1);
        }
        end(1);
    }
};

// The work area of the display holding a point (the primary one when none does).
SDL_Rect workAreaAt(int32_t x, int32_t y) {
    SDL_Rect area{0, 0, 0, 0};
    const int displays = SDL_GetNumVideoDisplays();
    int chosen = 0;
    for (int i = 0; i < displays; ++i) {
        SDL_Rect bounds;
        const SDL_Point point{x, y};
        // The full bounds are tested, not the usable ones, so a pointer over a taskbar still finds
        // its display. The usable area is asked for once the display is known.
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && SDL_PointInRect(&point, &bounds)) {
            chosen = i;
        }
    }
    (void)SDL_GetDisplayUsableBounds(chosen, &area);
    return area;
}

}  // namespace

// Centres across, but puts a third of the spare height above the dialog. For a window at 100,50 of
// 800 by 600 and a dialog of 300 by 200, x is 100 + 494 / 2 = 347 and y is 50 + 394 / 3 = 181.
void centreOnMainWindow(int32_t width, int32_t height, int32_t* x, int32_t* y) {
    int left = 0;
    int top = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    if (SDL_Window* window = mainSdlWindow()) {
        SDL_GetWindowPosition(window, &left, &top);
        SDL_GetWindowSize(window, &windowWidth, &windowHeight);
    }
    *x = left + (windowWidth - width - kDialogFrame) / 2;
    *y = top + (windowHeight - height - kDialogFrame) / 3;
}

// Centres the dialog on the pointer, then moves it into the work area. With an area 1920 wide
// starting at 0, the pointer at 1900 and a width of 200, left starts at 1800 and is pulled back to
// 1920 - 200 - 8 = 1712.
void placeNearPointer(int32_t width, int32_t height, int32_t* x, int32_t* y) {
    int pointerX = 0;
    int pointerY = 0;
    (void)SDL_GetGlobalMouseState(&pointerX, &pointerY);
    const SDL_Rect area = workAreaAt(pointerX, pointerY);
    int32_t left = pointerX - width / 2;
    int32_t top = pointerY - kSmallCaptionHeight - height / 2;
    left = std::max(left, area.x + kNearPointerLeftTop);
    // The right limit is applied after the left one, and the bottom after the top, so these win
    // when a dialog is too large to meet both.
    left = std::min(left, area.x + area.w - width - kNearPointerRight);
    top = std::max(top, area.y + kNearPointerLeftTop);
    top = std::min(top, area.y + area.h - height - kSmallCaptionHeight - kNearPointerBottom);
    *x = left;
    *y = top;
}

bool restoreMainWindow() { return uiHost().restoreMainWindow(); }

// Runs the text-entry dialog and returns the entered text, or null when a prompt is already open
// or the dialog ends without OK. An accepted empty entry gives an empty string, not null. The
// window handle is not used.
const char16_t* promptForText(const char16_t* prompt, const char16_t* defaultText,
                              const char16_t* thirdButtonCaption, ThirdButtonCallback callback,
                              WindowHandle) {
    if (gPromptOpen) {
        return nullptr;
    }
    gPromptOpen = true;
    // The prompt is shown as it is: formatting it without arguments could
    // read past them when it holds a '%'.
    char16_t promptText[kPromptTextCount];
    wideCopy(promptText, kPromptTextCount, prompt != nullptr ? prompt : u"");
    char16_t text[kPromptTextCount];
    wideCopy(text, kPromptTextCount, defaultText != nullptr ? defaultText : u"");
    // The third button needs both a caption and a callback; if either is missing, neither is
    // passed on and initialise removes the button.
    const bool third = thirdButtonCaption != nullptr && callback != nullptr;
    TextEntryDialog dialog(promptText, text, third ? thirdButtonCaption : u"", third ? callback : nullptr);
    const int32_t result = uiHost().runDialog(dialog);
    // Cleared before the result is looked at, so a cancelled prompt also leaves the way free for
    // the next one.
    gPromptOpen = false;
    if (result != kDialogOk) {
        return nullptr;
    }
    // The dialog and its string end with this function, so the text is copied to the static buffer
    // before a pointer is returned.
    wideCopy(gPromptResult, kPromptTextCount, dialog.text().c_str());
    return gPromptResult;
}

void showTimeSignatureDialog() {
    TimeSignatureDialog dialog;
    (void)uiHost().runDialog(dialog);
}
