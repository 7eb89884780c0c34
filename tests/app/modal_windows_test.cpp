// The drawn modal windows on SDL's offscreen driver: boxes, prompts and
// dialogs answered by pushed key, text and pointer events, the end of a modal
// on SIGTERM, and where the texts are drawn at scales 1 and 2.
#include "app/modal_windows.h"
#include "audio/audio.h"
#include "app_test_support.h"

#include <thread>

namespace {

// Drives drawn dialogs with synthetic SDL events and checks answers, control states and drawn
// texts. Helpers push key, text and pointer events into SDL's queue; a test then either lets the
// window's run() consume them until the dialog ends, or drains the queue through handleEvent() to
// look at the state between steps. Events have to be queued before run(), since it returns only
// with an answer. A fixed scale and a cleared termination flag are set before each test, because a
// flag left over would make later boxes answer at once. The SDL session is a member, so it exists
// before SetUp and outlasts TearDown.
class ModalWindows : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        setModalWindowScale(1.0f);
        gTerminationRequested = false;
    }
    void TearDown() override {
        gTerminationRequested = false;
        setModalWindowScale(0.0f);
        ShellTest::TearDown();
    }
    SdlSession mSdl;
};

// Queues a key press without a release. The window's ID goes into the event, so the window has to
// be open by then.
void pushKey(SDL_Window* window, SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.keysym.sym = key;
    event.key.keysym.mod = modifiers;
    event.key.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

void pushText(SDL_Window* window, const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // ID 0 stands for no particular window. It is used when the dialog opens its window inside the
    // call under test and its ID can't be known beforehand.
    event.text.windowID = window != nullptr ? SDL_GetWindowID(window) : 0;
    // An SDL text event holds 32 bytes with the terminator and anything longer is cut off, so
    // longer input has to be sent in several events.
    SDL_strlcpy(event.text.text, utf8, sizeof event.text.text);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// Queues a press and a release at the rectangle's centre, as a button answers on release. Passing
// a narrower rectangle aims at a part of a control, such as a list row or a slider's end.
void pushClick(SDL_Window* window, const SDL_Rect& rect, uint8_t clicks = 1) {
    for (const uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.clicks = clicks;
        event.button.x = rect.x + rect.w / 2;
        event.button.y = rect.y + rect.h / 2;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
}

// Runs a box whose window gets the events that push() puts in.
int32_t runBox(UiBoxKind kind, const std::function<void(ModalWindow&)>& push) {
    std::unique_ptr<DialogModel> model = makeBoxModel(kind, u"", u"Is this a question?");
    ModalWindow window(*model);
    // The window is opened before push() runs, because the events need its ID; run() then works
    // through what was queued.
    EXPECT_TRUE(window.open());
    push(window);
    return window.run();
}

// A dialog with one or more controls of each kind, numbered in tens so that the radio buttons 11
// to 14 form a group. It records each command it gets and ends on OK or Cancel alone, so a test
// can operate the other controls without closing it.
class Choices : public DialogModel {
public:
    Choices() {
        caption = u"Choices";
        addControl(10, DialogControlKind::GroupBox, u"&Kind");
        // addControl() returns the control just added, so its state is set in the same statement.
        addControl(11, DialogControlKind::RadioButton, u"&Alpha").checked = true;
        addControl(12, DialogControlKind::RadioButton, u"&Beta");
        // Disabled and placed between two enabled buttons, to show that the arrow keys skip it.
        addControl(13, DialogControlKind::RadioButton, u"&Gamma").enabled = false;
        addControl(14, DialogControlKind::RadioButton, u"&Delta");
        addControl(20, DialogControlKind::CheckBox, u"&Loud && clear");
        addControl(30, DialogControlKind::Edit, u"");
        addControl(40, DialogControlKind::DropDownList, u"two").items = {u"one", u"two", u"three"};
        // Index 1 matches the text "two", so one press of Down leads to "three".
        control(40)->selectedItem = 1;
        addControl(50, DialogControlKind::ListBox, u"").items = {u"red", u"green", u"blue"};
        addControl(60, DialogControlKind::Slider, u"").maximum = 10;
        addControl(70, DialogControlKind::Button, u"Hidden").hidden = true;
        addControl(kDialogCancel, DialogControlKind::Button, u"Cancel").isCancel = true;
        addControl(kDialogOk, DialogControlKind::Button, u"OK").isDefault = true;
    }
    void command(int32_t id) override {
        // Recorded before the dialog may end, so the closing command is in the list too.
        commands.push_back(id);
        if (id == kDialogOk || id == kDialogCancel) {
            end(id);
        }
    }
    std::vector<int32_t> commands;
};

}  // namespace

TEST_F(ModalWindows, EnterAndEscapeAnswerEveryBox) {
    struct Case {
        UiBoxKind kind;
        SDL_Keycode key;
        int32_t answer;
    };
    // Escape gives the mildest answer a box has: OK where there is nothing else, No for a
    // question, and Cancel wherever there is a Cancel button.
    const Case kCases[] = {
        {UiBoxKind::Information, SDLK_RETURN, kAnswerOk},   {UiBoxKind::Information, SDLK_ESCAPE, kAnswerOk},
        {UiBoxKind::Question, SDLK_RETURN, kAnswerYes},     {UiBoxKind::Question, SDLK_ESCAPE, kAnswerNo},
        {UiBoxKind::OkCancel, SDLK_RETURN, kAnswerOk},      {UiBoxKind::OkCancel, SDLK_ESCAPE, kAnswerCancel},
        {UiBoxKind::YesNoCancel, SDLK_RETURN, kAnswerYes},  {UiBoxKind::YesNoCancel, SDLK_ESCAPE, kAnswerCancel},
        {UiBoxKind::YesNoCancel, SDLK_n, kAnswerNo},        // the mnemonic
    };
    for (const Case& c : kCases) {
        // Puts box and key into one number for the failure message: a kind with the value 2 and
        // Enter, whose key code is 13, shows as 2013.
        SCOPED_TRACE(static_cast<int>(c.kind) * 1000 + c.key);
        EXPECT_EQ(runBox(c.kind, [&](ModalWindow& window) { pushKey(window.window(), c.key); }), c.answer);
    }
    // Tab moves to No; Enter presses the focused button.
    EXPECT_EQ(runBox(UiBoxKind::YesNoCancel,
                     [](ModalWindow& window) {
                         pushKey(window.window(), SDLK_TAB);
                         // Enter follows the focus here and not the default: without the Tab the
                         // same key answers Yes, as in the table above.
                         pushKey(window.window(), SDLK_RETURN);
                     }),
              kAnswerNo);
}

TEST_F(ModalWindows, ThePointerPressesAButtonReleasedOverIt) {
    std::unique_ptr<DialogModel> model = makeBoxModel(UiBoxKind::YesNoCancel, u"Save Changes?", u"Save?");
    ModalWindow window(*model);
    ASSERT_TRUE(window.open());
    // The button's rectangle is known once the window is open and laid out, so the click is aimed
    // after open().
    pushClick(window.window(), window.controlRect(kAnswerNo));
    EXPECT_EQ(window.run(), kAnswerNo);
}

TEST_F(ModalWindows, EachKindOfControlAnswersKeysAndPointer) {
    Choices dialog;
    ModalWindow window(dialog);
    ASSERT_TRUE(window.open());
    SDL_Window* w = window.window();
    // The first control to take the focus is the edit.
    EXPECT_EQ(window.focusedControl(), 30);
    // Tab order from the start: the radio group at its checked button.
    pushKey(w, SDLK_TAB, KMOD_SHIFT);    // back to the check box
    SDL_Event event;
    // The queue is drained by hand instead of by run(), so the focus can be checked while the
    // dialog stays open.
    while (SDL_PollEvent(&event) != 0) {
        window.handleEvent(event);
    }
    EXPECT_EQ(window.focusedControl(), 20);
    // The radio group is a single stop for Tab, entered at its checked button, Alpha; the arrow
    // keys then move the check within the group.
    pushKey(w, SDLK_TAB, KMOD_SHIFT);    // the checked radio button
    pushKey(w, SDLK_DOWN);               // Beta
    pushKey(w, SDLK_DOWN);               // Gamma is disabled: Delta
    pushKey(w, SDLK_l, KMOD_ALT);        // the check box by its mnemonic
    pushKey(w, SDLK_TAB);                // ... the edit
    pushText(w, "42");
    pushKey(w, SDLK_TAB);                // the drop-down
    pushKey(w, SDLK_DOWN);               // "three"
    while (SDL_PollEvent(&event) != 0) {
        window.handleEvent(event);
    }
    EXPECT_FALSE(dialog.control(11)->checked);
    EXPECT_FALSE(dialog.control(12)->checked);
    // Checking Delta has unchecked Alpha and Beta, as one button of the group can be checked at a
    // time.
    EXPECT_TRUE(dialog.control(14)->checked);
    EXPECT_TRUE(dialog.control(20)->checked);
    EXPECT_EQ(dialog.control(30)->text, u"42");
    EXPECT_EQ(dialog.control(40)->text, u"three");
    // The pointer: a list row, a double click, the slider's end, a drop-down entry.
    const SDL_Rect list = window.controlRect(50);
    // The list has a border of 2 pixels at the top and the bottom, and the rest is shared by its
    // three rows.
    const int32_t row = (list.h - 4) / 3;
    pushClick(w, SDL_Rect{list.x, list.y + 2, list.w, row});
    // One row further down, which is "green" with index 1. The click count of 2 makes it a double
    // click, reported below as the control's ID combined with a flag.
    pushClick(w, SDL_Rect{list.x, list.y + 2 + row, list.w, row}, 2);
    const SDL_Rect slider = window.controlRect(60);
    // A rectangle one pixel wide near the right end, so its centre falls there and the slider goes
    // to its maximum of 10.
    pushClick(w, SDL_Rect{slider.x + slider.w - 2, slider.y, 1, slider.h});
    pushClick(w, window.controlRect(40));   // opens it
    while (SDL_PollEvent(&event) != 0) {
        window.handleEvent(event);
    }
    EXPECT_EQ(dialog.control(50)->selectedItem, 1);
    EXPECT_EQ(dialog.control(60)->value, 10);
    const SDL_Rect drop = window.controlRect(40);
    SDL_Event down{};
    // A press without a release, handed straight to the window: the opened list lies below the
    // control's own rectangle, and an entry is chosen as soon as it is pressed.
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.windowID = SDL_GetWindowID(w);
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = drop.x + 4;
    down.button.y = drop.y + drop.h + 3;   // the first entry
    window.handleEvent(down);
    EXPECT_EQ(dialog.control(40)->text, u"one");
    const std::vector<int32_t>& commands = dialog.commands;
    EXPECT_NE(std::find(commands.begin(), commands.end(), kDialogDoubleClick | 50), commands.end());
    // The slider reports its plain ID when its value changes.
    EXPECT_NE(std::find(commands.begin(), commands.end(), 60), commands.end());
    // A hidden button takes no click; Escape answers IDCANCEL.
    EXPECT_EQ(window.controlRect(70).w, 0);
    pushKey(w, SDLK_ESCAPE);
    EXPECT_EQ(window.run(), kDialogCancel);
}

TEST_F(ModalWindows, EditsKeepPairsWholeTakeAPastesFirstLineAndTheirLimit) {
    std::u16string text;
    std::unique_ptr<DialogModel> model = makePromptModel(u"Name:", u"", &text);
    // A limit of 0 does not mean unlimited: the field then stops at 256 UTF-16 units, as the end
    // of this test shows.
    model->control(1336)->textLimit = 0;   // the toolkit's own limit
    ModalWindow window(*model);
    ASSERT_TRUE(window.open());
    SDL_Window* w = window.window();
    SDL_Event event;
    // Hands the waiting events to the window, so that text and caret can be read after each step.
    const auto drain = [&] {
        while (SDL_PollEvent(&event) != 0) {
            window.handleEvent(event);
        }
    };
    // The literal is split before the b, because a hexadecimal escape takes in all hex digits that
    // follow and would swallow it.
    pushText(w, "a\xF0\x9D\x84\x9E" "b");   // a, U+1D11E (a surrogate pair), b
    pushKey(w, SDLK_LEFT);
    pushKey(w, SDLK_LEFT);
    drain();
    // Positions count UTF-16 units: the text has 4, with the pair at 1 and 2. The first Left goes
    // from 4 to 3, the second across the pair to 1.
    EXPECT_EQ(window.caret(), 1);          // over the pair in one step
    pushKey(w, SDLK_RIGHT, KMOD_SHIFT);
    pushKey(w, SDLK_c, KMOD_CTRL);
    drain();
    // Shift keeps the anchor at 1 while the caret goes to 3, so the selection holds the whole pair
    // and the copy is valid UTF-8.
    EXPECT_EQ(window.anchor(), 1);
    EXPECT_EQ(window.caret(), 3);
    char* copied = SDL_GetClipboardText();
    EXPECT_STREQ(copied, "\xF0\x9D\x84\x9E");
    // SDL hands out a copy of the clipboard text that the caller has to free.
    SDL_free(copied);
    // A two-line paste keeps its first line.
    SDL_SetClipboardText("first\nsecond");
    // Everything is selected first, so the paste replaces the old text instead of being inserted
    // into it.
    pushKey(w, SDLK_a, KMOD_CTRL);
    pushKey(w, SDLK_v, KMOD_CTRL);
    drain();
    EXPECT_EQ(model->control(1336)->text, u"first");
    // 256 units at most; a pair that would cross the limit is left out whole.
    pushKey(w, SDLK_a, KMOD_CTRL);
    // 30 characters fit into one text event. With the eight pushes of 28 below, this gives 30 +
    // 224 = 254 units, two short of the limit.
    pushText(w, std::string(255, 'x').substr(0, 30).c_str());
    drain();
    for (int i = 0; i < 8; ++i) {
        pushText(w, std::string(28, 'y').c_str());
        drain();
    }
    EXPECT_EQ(model->control(1336)->text.size(), 254u);
    // Two pairs need 4 units and 2 are left: the first pair fills the field to 256 and the second
    // is dropped.
    pushText(w, "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E");
    drain();
    EXPECT_EQ(model->control(1336)->text.size(), 256u);
    pushText(w, "z");
    drain();
    EXPECT_EQ(model->control(1336)->text.size(), 256u);
}

TEST_F(ModalWindows, DigitsOnlyFieldsRefuseOtherText) {
    Choices dialog;
    // Set before the window is made, so the rule holds from the first event.
    dialog.control(30)->digitsOnly = true;
    ModalWindow window(dialog);
    ASSERT_TRUE(window.open());
    // One letter makes the field refuse the whole text, including the digits 1 and 2; the next
    // push then leaves "34" alone.
    pushText(window.window(), "12a");
    pushText(window.window(), "34");
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        window.handleEvent(event);
    }
    EXPECT_EQ(dialog.control(30)->text, u"34");
}

TEST_F(ModalWindows, SigtermEndsAModalAsEscapeAndLeavesTheQuitToTheMainLoop) {
    std::unique_ptr<DialogModel> model = makeBoxModel(UiBoxKind::YesNoCancel, u"", u"Save?");
    ModalWindow window(*model);
    ASSERT_TRUE(window.open());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // SDL turns a SIGTERM into this quit event, so pushing it has the same effect without a real
    // signal.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // The box ends with the answer it gives to Escape, which is Cancel for this kind.
    EXPECT_EQ(window.run(), kAnswerCancel);
    EXPECT_TRUE(gTerminationRequested.load());
    // The quit is back in the queue for the main loop ...
    SDL_PumpEvents();
    // Taken out of the queue again by this call, so the calls below get their answers from the
    // termination flag and not from a waiting quit.
    EXPECT_EQ(SDL_PeepEvents(&quit, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    // ... and every later box answers at once, as Escape.
    EXPECT_EQ(drawnUiHost().showBox(UiBoxKind::Question, u"", u"Cancel all Zelling?", 0), kAnswerNo);
    std::u16string text;
    std::unique_ptr<DialogModel> prompt = makePromptModel(u"Name:", u"x", &text);
    // 0 is the result of a cancelled dialog; no event has been pushed for it, so a prompt that
    // waited for input would hang here.
    EXPECT_EQ(drawnUiHost().runDialog(*prompt), 0);
}

// A tick of another area (the MIDI input's drain) that arrives while a box is
// open reaches its service: one that waits for its answer before it is
// posted again would otherwise stop for good.
TEST_F(ModalWindows, AnAreasOwnEventIsServedWhileABoxIsOpen) {
    // Both are static, so that the hook's lambda can use them without a capture.
    static uint32_t tickType = 0;
    static int32_t served = 0;
    tickType = SDL_RegisterEvents(1);
    // SDL returns the highest 32-bit value when no event numbers are left.
    ASSERT_NE(tickType, static_cast<uint32_t>(-1));
    served = 0;
    const auto previous = gAppViewHooks.serviceEvent;
    // True tells the caller that the event was served; for other events it returns false, so that
    // the box still gets its Enter.
    gAppViewHooks.serviceEvent = [](const SDL_Event& event) {
        served += event.type == tickType ? 1 : 0;
        return event.type == tickType;
    };
    const int32_t answer = runBox(UiBoxKind::Information, [](ModalWindow& window) {
        SDL_Event tick{};
        tick.type = tickType;
        // Queued ahead of the Enter, so it arrives while the box is still open.
        ASSERT_EQ(SDL_PushEvent(&tick), 1);
        pushKey(window.window(), SDLK_RETURN);
    });
    gAppViewHooks.serviceEvent = previous;
    EXPECT_EQ(answer, kAnswerOk);
    EXPECT_EQ(served, 1);
}

TEST_F(ModalWindows, TextsAreDrawnInsideTheirControlsAtScalesOneAndTwo) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // Set before the window is opened, because layout and font size follow from it; the window
        // is closed again before the next scale.
        setModalWindowScale(scale);
        Choices dialog;
        dialog.control(30)->text = u"typed";
        ModalWindow window(dialog);
        ASSERT_TRUE(window.open());
        int32_t width = 0;
        int32_t height = 0;
        const std::vector<uint32_t> pixels = window.readPixels(&width, &height);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
        const std::vector<ModalWindow::DrawnText> texts = window.drawnTexts();
        EXPECT_GE(texts.size(), 9u);
        for (const ModalWindow::DrawnText& drawn : texts) {
            SCOPED_TRACE(drawn.id);
            EXPECT_GT(drawn.text.w, 0);
            EXPECT_GE(drawn.text.x, drawn.control.x);
            EXPECT_GE(drawn.text.y, drawn.control.y);
            EXPECT_LE(drawn.text.x + drawn.text.w, drawn.control.x + drawn.control.w);
            // One pixel below the control's edge is tolerated, but none at the other three sides.
            EXPECT_LE(drawn.text.y + drawn.text.h, drawn.control.y + drawn.control.h + 1);
        }
        // Something dark (text) is drawn inside the OK button.
        const SDL_Rect ok = window.controlRect(kDialogOk);
        int32_t dark = 0;
        for (int32_t y = ok.y; y < ok.y + ok.h; ++y) {
            for (int32_t x = ok.x; x < ok.x + ok.w; ++x) {
                // Looks at the lowest byte of each pixel and counts it as dark below 0x60. The
                // rows follow one another without gaps, hence y * width + x.
                dark += (pixels[static_cast<size_t>(y * width + x)] & 0xFF) < 0x60 ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 5);
        window.close();
    }
}

namespace {

// One call of the time signature hook. The denominator is kept as a power of two: 9/8 is numerator
// 9 with power 3, since 2 to the third is 8, and the cut-time sign is 2 with power 1 and symbol
// set.
struct MeterChange {
    int32_t numerator;
    int32_t power;
    bool symbol;
};
// At namespace scope, so that the hook's lambda can add to it without a capture.
std::vector<MeterChange> gMeterChanges;

// Needed to compare whole vectors of changes with EXPECT_EQ.
bool operator==(const MeterChange& a, const MeterChange& b) {
    return a.numerator == b.numerator && a.power == b.power && a.symbol == b.symbol;
}

// Leaves the window ID at 0: these keys are queued before the dialog under test has opened its
// window.
void pushKeys(const std::vector<std::pair<SDL_Keycode, uint16_t>>& keys) {
    for (const auto& [key, modifiers] : keys) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = modifiers;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
}

}  // namespace

TEST_F(ModalWindows, TheDialogsGiveTheSameResultsDrawnAndHeadless) {
    gAppEditingHooks.setDocumentTimeSignature = [](int32_t numerator, int32_t power, bool symbol) {
        gMeterChanges.push_back({numerator, power, symbol});
    };
    // The same dialog described twice: as actions on control IDs for the headless host and as keys
    // for the drawn one. Both have to lead to the listed changes, and an empty list means that the
    // hook must not be called.
    struct Case {
        const char* name;
        std::vector<DialogAction> headless;
        std::vector<std::pair<SDL_Keycode, uint16_t>> keys;
        std::vector<MeterChange> changes;
    };
    const Case kCases[] = {
        {"9/8 through Other",
         {{DialogAction::Click, kTimeSignatureOther, u"", -1},
          {DialogAction::SelectItem, kTimeSignatureNumerator, u"", 4},
          {DialogAction::SelectItem, kTimeSignatureDenominator, u"", 2},
          {DialogAction::Click, kTimeSignatureOk, u"", -1}},
         {{SDLK_o, KMOD_ALT}, {SDLK_TAB, 0}, {SDLK_DOWN, 0}, {SDLK_DOWN, 0}, {SDLK_TAB, 0}, {SDLK_DOWN, 0},
          {SDLK_RETURN, 0}},
         {{9, 3, false}}},
        {"the cut-time sign",
         {{DialogAction::Click, kTimeSignatureCut, u"", -1}, {DialogAction::Click, kDialogOk, u"", -1}},
         {{SDLK_DOWN, 0}, {SDLK_DOWN, 0}, {SDLK_DOWN, 0}, {SDLK_RETURN, 0}},
         {{2, 1, true}}},
        {"Escape changes nothing", {{DialogAction::Click, kDialogCancel, u"", -1}}, {{SDLK_ESCAPE, 0}}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gMeterChanges.clear();
        // The actions are queued first, because showTimeSignatureDialog() returns only when the
        // dialog has ended.
        headlessUiHost().queueDialog(c.headless);
        showTimeSignatureDialog();
        // Copied, as the shared list is cleared before the drawn run.
        const std::vector<MeterChange> headless = gMeterChanges;
        EXPECT_EQ(headless, c.changes);

        gMeterChanges.clear();
        pushKeys(c.keys);
        // The drawn host is installed just for this call; passing nullptr afterwards gives the
        // next case the headless host again.
        setUiHost(&drawnUiHost());
        showTimeSignatureDialog();
        setUiHost(nullptr);
        EXPECT_EQ(gMeterChanges, headless);
    }
    // The prompt: typed text replaces the selected default; Enter gives it.
    pushText(nullptr, "My cut");
    pushKeys({{SDLK_RETURN, 0}});
    setUiHost(&drawnUiHost());
    const char16_t* text = promptForText(u"Name the cut:", u"Cut 1", nullptr, nullptr, 0);
    setUiHost(nullptr);
    // Stops before the text is read, since a null result could not be turned into a string.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"My cut");
}

TEST_F(ModalWindows, ADialogAskedForOnAnotherThreadIsCancelledWithoutAWindow) {
    std::u16string text;
    std::unique_ptr<DialogModel> prompt = makePromptModel(u"Name:", u"x", &text);
    int32_t result = -1;
    // Joined at once, so the result is written before it is read and the locals captured by
    // reference outlive the thread.
    std::thread([&] { result = drawnUiHost().runDialog(*prompt); }).join();
    EXPECT_EQ(result, 0);
    // The model has to be marked as ended too, so that code looking at the model and not at the
    // result sees the cancellation.
    EXPECT_TRUE(prompt->ended());
}

// The main window and the program's own pointers are given to the host the
// program installs, so its boxes have an owner and its pointers are ours.
TEST_F(ModalWindows, TheMainWindowAndPointersGoToTheInstalledHost) {
    setUiHost(&drawnUiHost());
    EXPECT_EQ(&sdlUiHost(), static_cast<SdlUiHost*>(&drawnUiHost()));
    static int32_t made = 0;
    made = 0;
    // Counts its calls and returns no cursor: the test is about who asks the factory, not about a
    // real pointer shape.
    sdlUiHost().setCursorFactory([](UiCursor) -> SDL_Cursor* {
        ++made;
        return nullptr;
    });
    uiHost().setCursor(UiCursor::SplitTool);
    EXPECT_EQ(made, 1);
    // The factory is removed while this host is still the installed one, as sdlUiHost() refers to
    // another host after the next line.
    sdlUiHost().setCursorFactory(nullptr);
    setUiHost(nullptr);
    EXPECT_NE(&sdlUiHost(), static_cast<SdlUiHost*>(&drawnUiHost()));
}

// The Playback Device and Options dialog at scales 1 and 2: every text inside
// its control, and the labels before the sample rate and the two folders
// ending at their controls' right edges.
TEST_F(ModalWindows, ThePlaybackDialogsTextsSitInsideTheirControlsTheLabelsRightAligned) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        setModalWindowScale(scale);
        std::unique_ptr<DialogModel> dialog = makePlaybackOptionsDialog();
        // Fills in the model before the window is made from it, so that the texts measured are
        // those the dialog shows.
        dialog->initialise();
        ModalWindow window(*dialog);
        ASSERT_TRUE(window.open());
        int32_t rightAligned = 0;
        for (const ModalWindow::DrawnText& drawn : window.drawnTexts()) {
            SCOPED_TRACE(drawn.id);
            EXPECT_GT(drawn.text.w, 0);
            EXPECT_GE(drawn.text.x, drawn.control.x);
            EXPECT_LE(drawn.text.x + drawn.text.w, drawn.control.x + drawn.control.w);
            EXPECT_LE(drawn.text.y + drawn.text.h, drawn.control.y + drawn.control.h + 1);
            const DialogControl* control = dialog->control(drawn.id);
            if (control != nullptr && control->alignRight) {
                ++rightAligned;
                // The text may end up to 2 pixels before the control's right edge at scale 1, and
                // up to 4 at scale 2.
                EXPECT_GE(drawn.text.x + drawn.text.w, drawn.control.x + drawn.control.w - 2 * scale);
                // There has to be room left of the text; a label that fills its control would meet
                // the right edge without being aligned to it.
                EXPECT_GT(drawn.text.x, drawn.control.x);
            }
        }
        // Counted so that the alignment checks can't pass by finding no right-aligned label at
        // all.
        EXPECT_EQ(rightAligned, 3);
        window.close();
    }
}
