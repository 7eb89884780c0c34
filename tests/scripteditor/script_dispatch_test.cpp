// The view's events at the running scripts' bindings: keys translated as Tk
// names them, clicks only consumable with the view control, releases, timers
// on the 10 ms tick, handlers that unbind themselves, Escape's cancel and
// undo, and the control passing from one script to another.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/undo.h"
#include "scripteditor_test_support.h"

namespace {

// Milliseconds that fakeClock reports. The timer test advances it by hand, so its results do not
// depend on how fast the machine runs.
int32_t gNow = 0;
int32_t fakeClock() { return gNow; }
// Raised by the cancelPointerDrag hook. It outlives a single test, which is why SetUp sets it back
// to 0.
int32_t gCancelledDrags = 0;

// A stand-in tk window (it keeps its script running); focused ones have the
// keyboard focus.
constexpr const char* kWindowClass =
    "class FakeWindow:\n"
    "    def __init__(self, focused):\n"
    "        self.focused = focused\n"
    "    def focus_get(self):\n"
    "        return self if self.focused else None\n"
    "    def destroy(self):\n"
    "        pass\n";

// Runs scripts in a real Python interpreter with fake windows. Their handlers append to the shared
// list builtins.trail, and the tests read it back through trail(), so both the number and the
// order of handler calls can be compared as text.
class ScriptDispatch : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        // A fatal failure here ends SetUp and makes GoogleTest skip the test body, but TearDown
        // still runs.
        ASSERT_TRUE(startTestInterpreter());
        runPython(kTrailSetUp);
        installScriptInteraction();
        gScriptWindowHooks = ScriptWindowHooks{};   // no display: no Tk root
        gNow = 1000;
        setScriptClockForTests(fakeClock);
        gCancelledDrags = 0;
        // The lambda captures nothing because the counter lives at namespace scope.
        gScriptShellHooks.cancelPointerDrag = [] { ++gCancelledDrags; };
    }
    void TearDown() override {
        setScriptClockForTests(nullptr);
        ScriptManagerTest::TearDown();
    }

    // A script that keeps running with one window (focused or not) and runs
    // body (lines indented by four) at its start.
    static void writeWindowScript(const std::string& name, bool focused, const std::string& body) {
        // body lands inside zelscript(), after the window has been added, which is why its lines
        // need four spaces of indent. An empty body is valid, since the function already holds a
        // statement.
        writeScript(name, std::string("import builtins\nimport vantrel as module\n") + kWindowClass +
                              "\ndef zelscript():\n    module._test_add_window(FakeWindow(" +
                              (focused ? "True" : "False") + "), 'N')\n" + body);
    }
    // Reloads the store first, because a script that was just written is not known to it yet. The
    // record is looked up by name after the reload rather than held across it. A failed ASSERT
    // leaves this helper but not the calling test.
    static void start(const char* name) {
        loadScriptStore(true, nullptr, nullptr);
        ASSERT_NE(script(name), nullptr) << name;
        runScript(script(name));
        ASSERT_EQ(script(name)->state, kScriptRunning) << name;
    }
    // Gives the list as Python prints it, for example "[1, 1]" or "['j']", so quotes and spacing
    // count in the comparisons.
    static std::string trail() { return pythonRepr("builtins.trail"); }
};

}  // namespace

// Needs no interpreter: translateKeyEvent is called directly. In these rows modifier 2 is Ctrl and
// 4 is Shift.
TEST(KeyTranslation, VirtualKeysBecomeTkKeycodesAndKeysyms) {
    // The first three fields are the input, the other four the expected translation.
    struct Case {
        int32_t virtualKey, modifiers, character;
        int32_t keycode, keysym;
        const char* name;
        const char* text;
    };
    // X11 gives F11 and L1 the same keysym, 0xFFC8, so the name expected for virtual key 122 is
    // "L1". Shift affects keysym and text differently: 'A' with Shift keeps the text "A" but has
    // the keysym 'a', while '!' stays '!' in both.
    const Case kCases[] = {
        {122, 0, 0, 77, 0xFFC8, "L1", ""},           // F11 shares Num Lock's keycode
        {123, 0, 0, 96, 0xFFC9, "L2", ""},
        {144, 0, 0, 77, 0xFF7F, "Num_Lock", ""},
        {96, 0, 0, 90, 0xFFB0, "KP_0", ""},           // numpad
        {105, 0, 0, 81, 0xFFB9, "KP_9", ""},
        {111, 0, 0, 112, 0xFFAF, "KP_Divide", ""},
        {27, 0, 0, 9, 0xFF1B, "Escape", ""},
        {65, 0, 'a', 65, 'a', "a", "a"},              // a letter: its character
        {65, 2, 'a', 65, 'a', "a", "a"},              // Ctrl+letter: the virtual key, lowered
        {65, 2, 1, 65, 0, "", ""},                    // a control character counts as none
        {65, 4, 'A', 65, 'a', "a", "A"},              // Shift lowers the keysym
        {49, 4, '!', 49, '!', "exclam", "!"},
    };
    for (const Case& c : kCases) {
        const TranslatedKey key = translateKeyEvent(c.virtualKey, c.modifiers, c.character);
        EXPECT_EQ(key.keycode, c.keycode) << c.virtualKey;
        EXPECT_EQ(key.keysym, c.keysym) << c.virtualKey;
        // Compares the characters, not the pointers. A null name would not match "", so a key
        // without a name has to give an empty string.
        EXPECT_STREQ(key.keysymName, c.name) << c.virtualKey;
        EXPECT_STREQ(key.character, c.text) << c.virtualKey;
    }
}

// The result of the dispatch says whether the click was consumed, which is separate from whether a
// handler ran.
TEST_F(ScriptDispatch, OnlyTheControlHolderCanConsumeAClick) {
    // The tuple runs append first and [1] then picks 'break' as the return value, which lets one
    // lambda both record the call and ask to consume the event.
    writeWindowScript("Clicker", false,
                      "    module._test_bind('<ButtonPress-1>', lambda e: (builtins.trail.append(e.num), 'break')[1])\n");
    start("Clicker");
    // The handler runs and returns 'break' here too, as the trail shows, but without the control
    // its answer does not consume the click.
    EXPECT_FALSE(dispatchMouseToScripts(true, 1, 0, 0)) << "without the control";
    EXPECT_EQ(trail(), "[1]");
    // Written directly, so this test does not depend on how control is taken.
    gScriptViewController = static_cast<int32_t>(script("Clicker")->id);
    EXPECT_TRUE(dispatchMouseToScripts(true, 1, 0, 0)) << "with the control";
    EXPECT_FALSE(dispatchMouseToScripts(true, 3, 0, 0)) << "another button";
    EXPECT_FALSE(dispatchMouseToScripts(true, 1, 1, 0)) << "a double click";
    EXPECT_FALSE(dispatchMouseToScripts(true, 1, 0, 2)) << "with Ctrl";
    // Two entries for five clicks: one before the control was given and one after. The other
    // button, the double click and the Ctrl click did not reach the handler at all.
    EXPECT_EQ(trail(), "[1, 1]");
}

TEST_F(ScriptDispatch, KeysReachOnlyScriptsWithTheFocusAndBareReleasesNeverFire) {
    writeWindowScript("Focused", true,
                      "    module._test_bind('<KeyPress-a>', lambda e: builtins.trail.append(('press', e.keysym)))\n"
                      "    module._test_bind('<KeyRelease>', lambda e: builtins.trail.append('bare release'))\n"
                      "    module._test_bind('<KeyRelease-a>', lambda e: builtins.trail.append('release a'))\n");
    // The same pattern as in Focused, but focus_get returns None here. The missing 'unfocused'
    // entry therefore comes from the focus and not from the binding.
    writeWindowScript("Unfocused", false,
                      "    module._test_bind('<KeyPress-a>', lambda e: builtins.trail.append('unfocused'))\n");
    start("Focused");
    start("Unfocused");
    // The handler returns None, as list.append does, and the dispatch still reports true, so a key
    // needs no 'break' for that.
    EXPECT_TRUE(dispatchKeyToScripts(true, 'A', 0, 'a'));
    // Both release bindings could match this event, yet just the one that names the key records an
    // entry.
    EXPECT_TRUE(dispatchKeyToScripts(false, 'A', 0, 'a'));
    EXPECT_FALSE(dispatchKeyToScripts(true, 'B', 0, 'b'));
    EXPECT_EQ(trail(), "[('press', 'a'), 'release a']");
}

TEST_F(ScriptDispatch, AKeyTypedInAScriptWindowReachesItsBinding) {
    writeWindowScript("Typed", true,
                      "    module._test_bind('<KeyPress-j>', lambda e: (builtins.trail.append(e.char), 'break')[1])\n");
    start("Typed");
    // This path takes the typed character itself, with no virtual key or press flag, and the
    // handler finds it in e.char. 'k' has no binding, so the next call returns false.
    EXPECT_TRUE(dispatchTkKeyToScripts('j', 0));
    EXPECT_FALSE(dispatchTkKeyToScripts('k', 0));
    EXPECT_EQ(trail(), "['j']");
}

// once removes the bindings for Escape while the dispatcher is still working through them. The
// second handler is gone at that moment, so 'first again' is missing even from the first dispatch,
// and the dispatcher must not step on through a removed binding. It still has to reach the other
// script.
TEST_F(ScriptDispatch, AHandlerThatUnbindsItselfLetsTheDispatchMoveOn) {
    writeWindowScript("First", false,
                      "    def once(event):\n"
                      "        builtins.trail.append('first')\n"
                      "        module._test_unbind('<KeyPress-Escape>', 0)\n"
                      "    module._test_bind('<KeyPress-Escape>', once)\n"
                      "    module._test_bind('<KeyPress-Escape>', lambda e: builtins.trail.append('first again'))\n");
    writeWindowScript("Second", false,
                      "    module._test_bind('<KeyPress-Escape>', lambda e: builtins.trail.append('second'))\n");
    start("First");
    start("Second");
    // Escape without modifiers reaches scripts without the focus too.
    EXPECT_TRUE(dispatchKeyToScripts(true, 27, 0, 0));
    // Sorted, because the order in which the two scripts are served is not part of this check.
    EXPECT_EQ(pythonRepr("sorted(builtins.trail)"), "['first', 'second']");
    runPython("builtins.trail.clear()");
    EXPECT_TRUE(dispatchKeyToScripts(true, 27, 0, 0));
    EXPECT_EQ(trail(), "['second']") << "both of First's bindings went";
}

TEST_F(ScriptDispatch, TimersFireAtTheirIntervalsOnTheTenMillisecondTick) {
    writeWindowScript("Ticks", false,
                      "    module._test_bind('<Timer-100>', lambda e: builtins.trail.append(100))\n"
                      "    module._test_bind('<Timer-1000>', lambda e: builtins.trail.append(1000))\n");
    start("Ticks");
    int32_t fast = 0;
    int32_t slow = 0;
    // 300 ticks of 10 ms make 3000 ms, which holds 30 intervals of 100 ms and 3 of 1000 ms.
    for (int32_t tick = 1; tick <= 300; ++tick) {
        // The clock moves before the dispatch. The other way round, the last dispatch would see
        // just 2990 ms gone by and could miss the final firings.
        gNow += 10;
        dispatchTimersToScripts();
    }
    const std::string calls = trail();
    // "100" is also the start of "1000", so each hit is compared again over four characters.
    // Moving on by three lands on the last 0 of a "1000", which cannot begin another match.
    for (size_t at = calls.find("100"); at != std::string::npos; at = calls.find("100", at + 3)) {
        (calls.compare(at, 4, "1000") == 0 ? slow : fast) += 1;
    }
    EXPECT_EQ(fast, 30);
    EXPECT_EQ(slow, 3);
}

TEST_F(ScriptDispatch, EscapeBreakCancelsTheDragAndUndoesTheSessionsEdit) {
    currentZelWithNotes(2);
    writeScript("Raise", "def zelscript():\n    Note(zelt.current_view.zel, 0).adjust_pitch(12)\n");
    writeWindowScript("Guard", false, "    module._test_bind('<KeyPress-Escape>', lambda e: 'break')\n");
    // start() also reloads the store, which makes Raise known. Raise itself goes through
    // runScript, because start() would demand that it is still running afterwards, and it opens no
    // window and binds nothing.
    start("Guard");
    runScript(script("Raise"));
    const std::vector<float> raised = pitchMarks();
    // The two preconditions give the later check its meaning: the pitch has really moved away from
    // 1000 and there is a step to undo.
    ASSERT_NE(raised.front(), 1000.0f);
    ASSERT_TRUE(canUndo());
    // Both hooks matter for the undo: the session belongs to the current zel and reports that its
    // undo step was saved.
    gScriptSessionHooks.sessionZelId = [] { return currentZelId(); };
    gScriptSessionHooks.sessionUndoSaved = [] { return true; };

    EXPECT_TRUE(dispatchKeyToScripts(true, 27, 0, 0));
    EXPECT_EQ(gCancelledDrags, 1);
    EXPECT_EQ(pitchMarks().front(), 1000.0f) << "the edit was undone";

    // Without an open session the edit stays.
    runScript(script("Raise"));
    // An id of -1 means that no session is open. Escape still cancels the drag, but leaves the
    // document alone.
    gScriptSessionHooks.sessionZelId = [] { return -1; };
    EXPECT_TRUE(dispatchKeyToScripts(true, 27, 0, 0));
    EXPECT_EQ(gCancelledDrags, 2);
    // The second run can reach the same marks because the undo had put the first note back to
    // 1000.
    EXPECT_EQ(pitchMarks(), raised);
}

// Control passes in two steps: taking it marks the old holder as having lost it, and leaving the
// script context runs that script's handlers. Running them at once would put Holder's code in the
// middle of Taker's call.
TEST_F(ScriptDispatch, ControlTakenByAnotherScriptIsLostAndItsEndRunsTheHandlers) {
    writeWindowScript("Holder", false,
                      "    module._test_take_control()\n"
                      "    module._test_bind('<ControlEnded>', lambda e: builtins.trail.append('ended'))\n");
    writeWindowScript("Taker", false, "");
    start("Holder");
    start("Taker");
    ASSERT_EQ(gScriptViewController, static_cast<int32_t>(script("Holder")->id));

    // Enters Taker's context by hand, as if its own code were making the call. The returned lock
    // state has to go back to leaveScriptContext.
    const int32_t lockState = enterScriptContext(script("Taker"), nullptr, true);
    EXPECT_TRUE(takeScriptViewControl());
    EXPECT_FALSE(takeScriptViewControl()) << "already held";
    EXPECT_EQ(script("Holder")->state, kScriptControlLost);
    // Still empty: the loss is recorded in Holder's state, but its handler has not run yet.
    EXPECT_EQ(trail(), "[]");
    // The close of the call hands the loser its <ControlEnded> handlers.
    leaveScriptContext(script("Taker"), lockState, true, false, false, true);
    EXPECT_EQ(gScriptViewController, static_cast<int32_t>(script("Taker")->id));
    // kScriptControlLost is a passing state. Once the handlers have run, Holder goes on as a
    // normal running script.
    EXPECT_EQ(script("Holder")->state, kScriptRunning);
    EXPECT_EQ(trail(), "['ended']");

    // The holder giving it back runs them too and frees the control.
    runPython("builtins.trail.clear()");
    // Puts Holder back in control without a takeover, so the single 'ended' below comes from
    // giving it back.
    gScriptViewController = static_cast<int32_t>(script("Holder")->id);
    EXPECT_TRUE(endScriptViewControl(false, -1));
    // -1 stands for no holder, and with it a second call has nothing to end and returns false.
    EXPECT_EQ(gScriptViewController, -1);
    EXPECT_EQ(trail(), "['ended']");
    EXPECT_FALSE(endScriptViewControl(false, -1)) << "no holder";
}

// The event is dispatched directly, with no edit behind it, and reaches a script whose window does
// not have the focus.
TEST_F(ScriptDispatch, UndoReachesTheUndoBindings) {
    writeWindowScript("Watcher", false, "    module._test_bind('<Undo>', lambda e: builtins.trail.append('undo'))\n");
    start("Watcher");
    dispatchUndoToScripts();
    EXPECT_EQ(trail(), "['undo']");
}

TEST_F(ScriptDispatch, TheMainLoopKeepsItsTenMillisecondTickForTimersAndVisibleWindows) {
    EXPECT_FALSE(scriptsNeedTimer());
    writeScript("Ticker", "import vantrel as module\n"
                          "def zelscript():\n"
                          "    module._test_bind('<Timer-1000>', lambda e: None)\n");
    writeWindowScript("Shown", false, "");
    // Ticker has no window, yet start() expects it to be running: its timer binding is enough.
    start("Ticker");
    EXPECT_TRUE(scriptsNeedTimer());
    (void)stopScript(script("Ticker"), false);
    EXPECT_FALSE(scriptsNeedTimer());
    // A visible window is pumped on the tick; a hidden one is not.
    start("Shown");
    // Shown binds no timer, so the answer can come just from its visible window.
    EXPECT_TRUE(scriptsNeedTimer());
    for (ScriptWindow* w = script("Shown")->windows; w != nullptr; w = w->next) {
        w->flags |= kScriptWindowHidden;
    }
    EXPECT_FALSE(scriptsNeedTimer());
}
