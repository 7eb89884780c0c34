// Each dialog's edge cases replayed twice: as the headless host's script and
// as keys and typed text in the drawn window (SDL offscreen). Both runs must
// leave the same state behind; the drawn dialogs keep their texts inside
// their controls at scales 1 and 2.
#include <cstring>
#include <string>

#include "app/modal_windows.h"
#include "app_test_support.h"
#include "audio/audio.h"
#include "document/bars.h"
#include "platform/audio_out/audio_out.h"
#include "separation/separation.h"

namespace {

// One user step in the drawn window: a key (with modifiers) or typed text.
struct Step {
    SDL_Keycode key = SDLK_UNKNOWN;
    uint16_t modifiers = KMOD_NONE;
    // When set, the step is typed text, and key and modifiers are ignored.
    const char* text = nullptr;
};
Step key(SDL_Keycode code, uint16_t modifiers = KMOD_NONE) { return Step{code, modifiers, nullptr}; }
Step typed(const char* text) { return Step{SDLK_UNKNOWN, KMOD_NONE, text}; }

// Queues all steps in order, as key presses without releases. They are pushed before the dialog
// opens, because the call that runs it returns only after it has closed. A typed text has to fit
// the event's fixed array, or SDL_strlcpy cuts it short.
void pushSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SDL_Event event{};
        if (step.text != nullptr) {
            event.type = SDL_TEXTINPUT;
            SDL_strlcpy(event.text.text, step.text, sizeof event.text.text);
        } else {
            event.type = SDL_KEYDOWN;
            event.key.state = SDL_PRESSED;
            event.key.keysym.sym = step.key;
            event.key.keysym.mod = step.modifiers;
        }
        // SDL_PushEvent answers 1 when the event was queued, 0 when a filter dropped it and a
        // negative value on an error. A failure leaves this helper only, not the test that called
        // it.
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
}

// Script actions address a control directly by its id, while the key steps have to reach the same
// control through focus and accelerators.
DialogAction click(int32_t id) { return DialogAction{DialogAction::Click, id, u"", -1}; }
DialogAction select(int32_t id, int32_t index) { return DialogAction{DialogAction::SelectItem, id, u"", index}; }
DialogAction setText(int32_t id, const char16_t* text) { return DialogAction{DialogAction::SetText, id, text, -1}; }

// One case, with the same user input written twice: script for the headless host and keys for the
// drawn window. prepare runs before each of the two, so it has to set everything that state()
// reports. expected is the whole text replay builds, such as "result 1; 9/8 ".
struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<DialogAction> script;
    std::vector<Step> keys;
    std::string expected;   // the state both runs leave
};

// The dialogs write to program-wide settings, so SetUp keeps the values it finds and TearDown puts
// them back, which keeps the order of the tests from mattering.
class DialogCases : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        setModalWindowScale(1.0f);
        mOptions = gSeparationOptions;
        mMeter[0] = gDefaultTimeSignature[0];
        mMeter[1] = gDefaultTimeSignature[1];
        mRate = gAudioSettings.playbackSampleRateChoice;
        mGpu = gGpuMemoryMB;
    }
    // The hosts are cleared first: a failed ASSERT can leave a test while the drawn host is still
    // set, and the driver host points at a local of a test body that has already ended.
    void TearDown() override {
        setUiHost(nullptr);
        setDriverHost(nullptr);
        gSeparationOptions = mOptions;
        resetSeparationOptionsState();
        gDefaultTimeSignature[0] = mMeter[0];
        gDefaultTimeSignature[1] = mMeter[1];
        gAudioSettings.playbackSampleRateChoice = mRate;
        gAsioDriverName[0] = 0;
        gGpuMemoryMB = mGpu;
        gAppEditingHooks.setDocumentTimeSignature = nullptr;
        setModalWindowScale(0.0f);
        ShellTest::TearDown();
    }

    // Runs every case headless, then drawn; run() opens the dialog and gives
    // its result, state() describes what it left.
    static void replay(const std::vector<Case>& cases, const std::function<int32_t()>& run,
                       const std::function<std::string()>& state) {
        // The headless run is compared with the expected text and the drawn run with what the
        // headless run really gave. A changed dialog thus fails the first check, and a difference
        // between the two hosts fails the second.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.prepare();
            headlessUiHost().queueDialog(c.script);
            const int32_t headlessResult = run();
            const std::string headless = "result " + std::to_string(headlessResult) + "; " + state();
            EXPECT_EQ(headless, c.expected);

            // Starts again from the same state. Without this the drawn run would begin with what
            // the headless run left; the meters, for instance, would read "2/4 2/4 " instead of
            // "2/4 ".
            c.prepare();
            pushSteps(c.keys);
            setUiHost(&drawnUiHost());
            const int32_t drawnResult = run();
            // Ends the drawn host's turn, so the next case's headless run does not open a window.
            setUiHost(nullptr);
            EXPECT_EQ("result " + std::to_string(drawnResult) + "; " + state(), headless);
            // Nothing the drawn run did not take is left for the next case.
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        }
    }

    // As a member it starts SDL when the fixture is constructed, before SetUp, and stops it after
    // TearDown has finished.
    SdlSession mSdl;
    SeparationOptionsRecord mOptions{};
    uint8_t mMeter[2] = {4, 4};
    int32_t mRate = 0;
    uint64_t mGpu = 0;
};

// Every meter handed to the hook is appended, so a dialog that set it twice would show both. The
// case's prepare step empties it.
std::string gMeters;

// Puts the settings the cases compare into one line. The GPU is mentioned only when it is on, and
// the times are cut to whole seconds; a range nobody entered reads -1..-1.
std::string separationState() {
    const SeparationOptionsRecord& s = gSeparationOptions;
    std::string text = "mode " + std::to_string(*gEngineChoice) + ", kind " +
                       std::to_string(s.singleInstrumentChoice) + ", quality " +
                       std::to_string(s.speedQualityChoice) + (s.useGpu ? ", gpu" : "") + ", range " +
                       std::to_string(static_cast<int32_t>(gSeparationStart)) + ".." +
                       std::to_string(static_cast<int32_t>(gSeparationEnd));
    return text;
}

// The separation settings a case starts from: one instrument (Voice), the
// quality tip already shown.
void separationStart(int32_t mode) {
    // Mode 0 opens the dialog on the single instrument page, mode 1 on the multiple page. Cases
    // that need other values change them after this call, since it overwrites them.
    resetSeparationOptionsState();
    SeparationOptionsRecord& s = gSeparationOptions;
    s.engineChoice = mode;
    s.singleInstrumentChoice = kChoiceVoice;
    s.voice = s.bass = s.drums = s.other = true;
    s.guitarPiano = false;
    s.useGpu = false;
    s.speedQualityChoice = 0;
    s.mlEngineVersion = 4;
    s.shownHqMessage = true;
    // With no GPU memory the dialog has no reason to force the quality or the GPU; the 9 GB case
    // raises this afterwards.
    gGpuMemoryMB = 0;
}

// Builds a new dialog for each run, so only the global settings carry over from one to the next.
// uiHost() is asked at the time of the call, which lets replay switch hosts in between.
int32_t runSeparationDialog() {
    SeparationOptionsDialog dialog;
    return uiHost().runDialog(dialog);
}

}  // namespace

TEST_F(DialogCases, TheTimeSignatureDialogAndThePromptAnswerAlikeDrawnAndHeadless) {
    // The denominator arrives as a power of two: for 9/8 the power is 3, and 1 << 3 gives the 8
    // that is recorded.
    gAppEditingHooks.setDocumentTimeSignature = [](int32_t numerator, int32_t power, bool symbol) {
        gMeters += std::to_string(numerator) + "/" + std::to_string(1 << power) + (symbol ? " sign" : "") + " ";
    };
    // The returned function runs later, inside replay, so it captures the two numbers by value.
    const auto meter = [](uint8_t numerator, uint8_t denominator) {
        return [numerator, denominator] {
            gMeters.clear();
            gDefaultTimeSignature[0] = numerator;
            gDefaultTimeSignature[1] = denominator;
        };
    };
    // Script indexes are absolute, while the Down key moves from the current selection. In the 9/8
    // case the lists open on 4/4: two Downs take the numerator to index 4, the 9, and one Down
    // takes the denominator to index 2, the 8.
    const std::vector<Case> cases = {
        // A 5/4 meter opens on Other showing 5: OK beeps and the dialog stays
        // open, so a numerator from the list can still be chosen.
        {"5/4 is refused and the dialog stays", meter(5, 4),
         {click(kTimeSignatureOk), select(kTimeSignatureNumerator, 0), click(kTimeSignatureOk)},
         {key(SDLK_RETURN), key(SDLK_TAB), key(SDLK_DOWN), key(SDLK_RETURN)},
         "result 1; 2/4 "},
        {"9/8 through Other", meter(4, 4),
         {click(kTimeSignatureOther), select(kTimeSignatureNumerator, 4), select(kTimeSignatureDenominator, 2),
          click(kTimeSignatureOk)},
         {key(SDLK_o, KMOD_ALT), key(SDLK_TAB), key(SDLK_DOWN), key(SDLK_DOWN), key(SDLK_TAB), key(SDLK_DOWN),
          key(SDLK_RETURN)},
         "result 1; 9/8 "},
        {"Escape changes nothing", meter(4, 4), {click(kDialogCancel)}, {key(SDLK_ESCAPE)}, "result 1; "},
    };
    // The result is fixed at 1 here, so even the Escape case reads "result 1"; whether a meter was
    // set shows only in the text after it.
    replay(cases, [] { return showTimeSignatureDialog(), 1; }, [] { return gMeters; });

    // A second prompt asked for while one is open gives nothing at once.
    static const char16_t* nested = u"not asked";
    // nested starts as a real text, so finding it null afterwards proves both that the third
    // button's handler ran and that the inner prompt was turned down.
    const auto again = [](DialogModel&, int32_t) { nested = promptForText(u"Again:", u"", nullptr, nullptr, 0); };
    // Alt+T is the accelerator of "&Third" and calls again; Alt+O then accepts the outer prompt,
    // which must still hold "Take" after the refused one.
    pushSteps({typed("Take"), key(SDLK_t, KMOD_ALT), key(SDLK_o, KMOD_ALT)});
    setUiHost(&drawnUiHost());
    const char16_t* text = promptForText(u"Name:", u"", u"&Third", again, 0);
    setUiHost(nullptr);
    EXPECT_EQ(nested, nullptr);
    // Has to stop the test on null, because the string below is built from this pointer.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Take");
}

TEST_F(DialogCases, TheSeparationDialogAnswersAlikeDrawnAndHeadless) {
    // The single page opens with the focus in the first time field; the
    // multiple page on its checked mode radio.
    const std::vector<Case> cases = {
        {"SFX chosen and accepted", [] { separationStart(0); },
         {click(kOptionsSfxRadio), click(kOptionsZel)},
         {key(SDLK_TAB, KMOD_SHIFT), key(SDLK_DOWN), key(SDLK_RETURN)},
         "result 1; mode 0, kind 0, quality 0, range -1..-1"},
        {"a kind without a radio becomes Voice",
         [] {
             // The index of kind 0xFF01 matches none of the page's radios. The dialog then falls
             // back to Voice, which the expected text shows as kind 1.
             separationStart(0);
             gSeparationOptions.singleInstrumentChoice = static_cast<uint8_t>(instrumentKindIndex(0xFF01));
         },
         {click(kDialogOk)}, {key(SDLK_RETURN)}, "result 1; mode 0, kind 1, quality 0, range -1..-1"},
        {"0 m 10 s to 0 m 10 s is refused, then cancelled", [] { separationStart(0); },
         {setText(kOptionsStartSeconds, u"10"), setText(kOptionsEndSeconds, u"10"), click(kOptionsZel),
          click(kOptionsCancel)},
         {key(SDLK_TAB), typed("10"), key(SDLK_TAB), key(SDLK_TAB), typed("10"), key(SDLK_RETURN),
          key(SDLK_RETURN), key(SDLK_ESCAPE)},
         "result 0; mode 0, kind 1, quality 0, range 10..10"},
        {"an end without a start is taken", [] { separationStart(0); },
         {setText(kOptionsEndMinutes, u"1"), click(kOptionsZel)},
         {key(SDLK_TAB), key(SDLK_TAB), typed("1"), key(SDLK_RETURN)},
         "result 1; mode 0, kind 1, quality 0, range -1..60"},
        {"9 GB of GPU memory forces quality 0 and the GPU",
         [] {
             // 9 * 1024 gives 9216 MB. The quality starts at -1 and the GPU is off, so the
             // "quality 0, gpu" expected below can only come from the dialog.
             separationStart(1);
             gSeparationOptions.speedQualityChoice = -1;
             gGpuMemoryMB = 9 * 1024;
         },
         {click(kOptionsZel)}, {key(SDLK_RETURN)}, "result 1; mode 1, kind 1, quality 0, gpu, range -1..-1"},
        {"guitar and piano without other is four stems",
         [] {
             // Voice, bass and drums stay on from separationStart, and guitar and piano makes the
             // fourth. The expected result 1 says that the dialog accepts this choice.
             separationStart(1);
             gSeparationOptions.other = false;
             gSeparationOptions.guitarPiano = true;
         },
         {click(kOptionsZel)}, {key(SDLK_RETURN)}, "result 1; mode 1, kind 1, quality 0, range -1..-1"},
        {"nothing to extract keeps the dialog open",
         [] {
             // guitarPiano is already off after separationStart, so clearing these four leaves no
             // stem at all. OK is refused, and the result 0 comes from the Cancel that follows.
             separationStart(1);
             SeparationOptionsRecord& s = gSeparationOptions;
             s.voice = s.bass = s.drums = s.other = false;
         },
         {click(kOptionsZel), click(kOptionsCancel)}, {key(SDLK_RETURN), key(SDLK_RETURN), key(SDLK_ESCAPE)},
         "result 0; mode 1, kind 1, quality 0, range -1..-1"},
        {"one instrument chosen by keys from the multiple page", [] { separationStart(1); },
         {click(kOptionsSingleRadio), click(kOptionsZel)}, {key(SDLK_UP), key(SDLK_RETURN)},
         "result 1; mode 0, kind 1, quality 0, range -1..-1"},
    };
    replay(cases, runSeparationDialog, separationState);
    // Reopened after SFX was accepted, the dialog shows SFX checked.
    separationStart(0);
    gSeparationOptions.singleInstrumentChoice = kChoiceSfx;
    // initialise() alone sets the controls from the stored options, so the radios can be checked
    // without a host or a window.
    SeparationOptionsDialog reopened;
    reopened.initialise();
    EXPECT_TRUE(reopened.control(kOptionsSfxRadio)->checked);
    EXPECT_FALSE(reopened.control(kOptionsVoiceRadio)->checked);
}

TEST_F(DialogCases, ThePlaybackOptionsDialogAnswersAlikeDrawnAndHeadless) {
    // setDriverHost gets a pointer to this local, so it has to outlive every dialog run below;
    // TearDown clears the pointer.
    FakeDriverHost driver;
    setDriverHost(&driver);
    const auto start = [&driver](std::vector<std::string> names, const char16_t* stored, int32_t rate) {
        // The names and the rate are copied into the returned function, but stored stays a
        // pointer, so it must be given a string literal or other text that lives through the
        // replay.
        return [&driver, names, stored, rate] {
            driver.names = names;
            // The + 1 takes the terminating zero along, so a shorter name does not keep the tail
            // of a longer one from the case before.
            std::memcpy(gAsioDriverName, stored, (std::char_traits<char16_t>::length(stored) + 1) * sizeof(char16_t));
            gAudioSettings.playbackSampleRateChoice = rate;
        };
    };
    // Entry 0 of the device list is the default output, so index 1, or one Down, is the first
    // driver. Opening its panel stores that driver at once, which is why 'Fake Driver' remains
    // although Cancel gives result 0.
    const std::vector<Case> cases = {
        {"without drivers only the default output, no panel", start({}, u"", 44100),
         {click(kPanelButtonId), click(kOkButtonId)}, {key(SDLK_j, KMOD_ALT), key(SDLK_RETURN)},
         "result 1; device '', rate 44100"},
        {"a vanished device falls back to the default output", start({"Studio"}, u"Gone Card", 0),
         {click(kOkButtonId)}, {key(SDLK_RETURN)}, "result 1; device '', rate 0"},
        {"the panel then Cancel keeps the panel's driver", start({"Fake Driver", "Studio"}, u"", 0),
         {select(kDeviceListId, 1), click(kPanelButtonId), click(kCancelButtonId)},
         {key(SDLK_DOWN), key(SDLK_j, KMOD_ALT), key(SDLK_RETURN), key(SDLK_ESCAPE)},
         "result 0; device 'Fake Driver', rate 0"},
        {"an unknown rate shows Same as Source and OK stores 0", start({}, u"", 22050), {click(kOkButtonId)},
         {key(SDLK_RETURN)}, "result 1; device '', rate 0"},
    };
    replay(cases, showPlaybackOptionsDialog, [] {
        return "device '" + utf16ToUtf8(gAsioDriverName) + "', rate " +
               std::to_string(gAudioSettings.playbackSampleRateChoice);
    });
}

TEST_F(DialogCases, TheLaidOutDialogsKeepTheirTextsInsideTheirControls) {
    FakeDriverHost driver;
    driver.names = {"Fake Driver"};
    setDriverHost(&driver);
    for (const float scale : {1.0f, 2.0f}) {
        for (const int32_t mode : {0, 1}) {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(mode);
            setModalWindowScale(scale);
            // Sets the options anew for each pass, so each scale lays out the same two pages.
            separationStart(mode);
            SeparationOptionsDialog dialog;
            dialog.initialise();
            ModalWindow window(dialog);
            ASSERT_TRUE(window.open());
            // readPixels is called for the size it writes into these two; its own result is not
            // used.
            int32_t width = 0;
            int32_t height = 0;
            (void)window.readPixels(&width, &height);
            // The client area as laid out: 308 units wide, the buttons inside it.
            const SDL_Rect zel = window.controlRect(kOptionsZel);
            EXPECT_LE(zel.x + zel.w, width);
            EXPECT_LE(zel.y + zel.h, height);
            const std::vector<ModalWindow::DrawnText> texts = window.drawnTexts();
            // Every shown label, radio, check box, group box and button.
            EXPECT_EQ(texts.size(), mode == 0 ? 19u : 15u);
            // Each text is held against its own control and against the client area, so a control
            // that itself sticks out of the window is caught even when its text fits inside it.
            for (const ModalWindow::DrawnText& drawn : texts) {
                SCOPED_TRACE(drawn.id);
                EXPECT_GE(drawn.text.x, drawn.control.x);
                EXPECT_GE(drawn.text.y, drawn.control.y);
                EXPECT_LE(drawn.text.x + drawn.text.w, drawn.control.x + drawn.control.w);
                // The bottom edge allows one pixel more than the control at both scales; the other
                // three edges have no such margin.
                EXPECT_LE(drawn.text.y + drawn.text.h, drawn.control.y + drawn.control.h + 1);
                EXPECT_LE(drawn.text.x + drawn.text.w, width);
                EXPECT_LE(drawn.text.y + drawn.text.h, height);
            }
            window.close();
        }
    }
}
