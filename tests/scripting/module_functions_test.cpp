// Tests of the module's own functions: the interface scale, the keys typed in
// script windows, registering and closing windows, interactive help, the
// mouse button, Tk callback errors and the pre-separation's progress.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

const std::string kReportSuffix = std::string(" (please email ZelScript to ") + kSupportAddress + ")";

// Stand-ins for Tk widgets and key events: what the key handlers read.
constexpr const char* kFakeTk =
    "class Widget:\n"
    "    def __init__(self, cls, state='normal'):\n"
    "        self.cls, self.state = cls, state\n"
    "    def winfo_class(self):\n"
    "        return self.cls\n"
    "    def cget(self, name):\n"
    "        return self.state if name == 'state' else None\n"
    "class Event:\n"
    "    def __init__(self, widget, keysym_num, state):\n"
    "        self.widget, self.keysym_num, self.state = widget, keysym_num, state\n";

class ModuleFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        freshUiHost();
        manager.install();
        gDeferredKeyPresses = DeferredKeyQueue{};
        gDeferredKeyReleases = DeferredKeyQueue{};
        // Kept behind a pointer so that it outlives SetUp and a test can drop it and take it
        // again.
        lock = std::make_unique<InterpreterLock>();
        names = runPython(kFakeTk);
    }
    void TearDown() override {
        // Must come before the lock is dropped, because it releases Python objects.
        names.reset();
        lock.reset();
        manager.uninstall();
        setScriptingDisplayHooks(ScriptingDisplayHooks{});
        gDeferredKeyPresses = DeferredKeyQueue{};
        gDeferredKeyReleases = DeferredKeyQueue{};
    }

    // Runs a statement; the error it raised as "Type: message", "" when none.
    std::string run(const std::string& statement) {
        // Running statements yields None on success, so a null result means that an exception is
        // pending.
        PyRef result(PyRun_String(statement.c_str(), Py_file_input, names.get(), names.get()));
        return result ? "" : takePendingError();
    }

    std::vector<int32_t> presses() const {
        // Copies just the filled part of the array, the first `count` codes.
        return {gDeferredKeyPresses.codes, gDeferredKeyPresses.codes + gDeferredKeyPresses.count};
    }

    RecordingScriptManager manager;
    std::unique_ptr<InterpreterLock> lock;
    PyRef names;
};

TEST_F(ModuleFunctions, InterfaceScaleFollowsTheFontSizeAndDisplayScale) {
    struct Case {
        float fontSize;
        float scale;
        double pixelScale;
        double fontSizeForScripts;
    };
    // The pixel scale is the font size over 12, and scripts get the font size divided by the
    // display scale: 18 / 12 = 1.5 and 18 / 1.5 = 12 in the second case.
    const Case kCases[] = {{18.0f, 1.0f, 1.5, 18.0}, {18.0f, 1.5f, 1.5, 12.0}, {12.0f, 2.0f, 1.0, 6.0}};
    // The hook lambdas capture nothing and so cannot see the loop variable; static storage gives
    // them something to read.
    static Case current;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fontSize);
        current = c;
        ScriptingDisplayHooks hooks;
        hooks.interfaceFontSize = [] { return current.fontSize; };
        hooks.displayScale = [] { return current.scale; };
        setScriptingDisplayHooks(hooks);
        EXPECT_DOUBLE_EQ(PyFloat_AsDouble(evaluatePython("vantrel.pixel_scale()", names.get()).get()), c.pixelScale);
        EXPECT_DOUBLE_EQ(PyFloat_AsDouble(evaluatePython("vantrel.font_size()", names.get()).get()),
                         c.fontSizeForScripts);
    }
    // With the default hooks the results equal those of a font size of 12 at a display scale of 1.
    setScriptingDisplayHooks(ScriptingDisplayHooks{});
    EXPECT_DOUBLE_EQ(PyFloat_AsDouble(evaluatePython("vantrel.pixel_scale()", names.get()).get()), 1.0);
    EXPECT_DOUBLE_EQ(PyFloat_AsDouble(evaluatePython("vantrel.font_size()", names.get()).get()), 12.0);
}

TEST_F(ModuleFunctions, KeysTypedInScriptWindowsBecomeKeyCommands) {
    // X11 state bits: Shift 0x1, Lock 0x2, Control 0x4, Alt (Mod1) 0x8,
    // Num Lock (Mod2) 0x10, first button 0x100.
    struct Case {
        const char* name;
        const char* widget;
        int32_t keysym;
        int32_t state;
        // Empty when the key must not reach the queue.
        std::vector<int32_t> queued;
    };
    // The widget decides first: an enabled entry keeps Ctrl+S for itself, a disabled one lets it
    // through, and a tree view keeps it even when disabled. The Caps Lock and Num Lock bits make
    // no difference to the result. With Alt, Escape is queued while the first mouse button is held
    // and dropped otherwise, whereas Alt+Space is dropped even with the button held.
    const Case kCases[] = {
        {"Ctrl+S in a button", "Widget('TButton')", 's', 0x4, {0x253}},
        {"Ctrl+S in an enabled entry", "Widget('TEntry')", 's', 0x4, {}},
        {"Ctrl+S in a disabled entry", "Widget('TEntry', 'disabled')", 's', 0x4, {0x253}},
        {"Ctrl+S in a tree view", "Widget('Treeview', 'disabled')", 's', 0x4, {}},
        {"Ctrl+S with Caps Lock and Num Lock on", "Widget('TButton')", 's', 0x4 | 0x2 | 0x10, {0x253}},
        {"Shift+1 is a digit with Shift: no code", "Widget('TButton')", '!', 0x1, {}},
        {"Escape", "Widget('TFrame')", 0xFF1B, 0, {27}},
        {"Space", "Widget('TFrame')", 0x20, 0, {32}},
        {"Shift+Space", "Widget('TFrame')", 0x20, 0x1, {}},
        {"F1", "Widget('TFrame')", 0xFFBE, 0, {0x181}},
        {"Shift+F1", "Widget('TFrame')", 0xFFBE, 0x1, {0x191}},
        {"Ctrl+Tab", "Widget('TFrame')", 0xFF09, 0x4, {0x1AA}},
        {"Ctrl+Alt+A", "Widget('TFrame')", 'a', 0x4 | 0x8, {0xA41}},
        {"Ctrl+Shift+A", "Widget('TFrame')", 'A', 0x4 | 0x1, {0x641}},
        {"the left Control key", "Widget('TFrame')", 0xFFE3, 0x4, {17}},
        {"Alt+Escape with the button held", "Widget('TFrame')", 0xFF1B, 0x8 | 0x100, {27}},
        {"Alt+Escape", "Widget('TFrame')", 0xFF1B, 0x8, {}},
        {"Alt+Space with the button held", "Widget('TFrame')", 0x20, 0x8 | 0x100, {}},
        {"a plain letter", "Widget('TFrame')", 'q', 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without this, codes would pile up from case to case and the comparison would see more
        // than the one key.
        gDeferredKeyPresses = DeferredKeyQueue{};
        EXPECT_EQ(run("vantrel._key_handler(Event(" + std::string(c.widget) + ", " + std::to_string(c.keysym) + ", " +
                      std::to_string(c.state) + "))"),
                  "");
        // Letter codes are the capital's character code plus 0x200 for Control, 0x400 for Shift
        // and 0x800 for Alt: Ctrl+Shift+A is 0x41 + 0x200 + 0x400 = 0x641, and Ctrl+Alt+A is 0x41
        // + 0x200 + 0x800 = 0xA41.
        EXPECT_EQ(presses(), c.queued);
    }
    // The shift of Shift+1 reached the script shortcuts with the digit.
    bool sawDigit = false;
    // The manager has recorded the shortcuts of all the cases above, so the pair is searched for.
    // The event carried '!', which arrives here as the digit 1 with Shift.
    for (auto [keysym, modifiers] : manager.shortcuts) {
        sawDigit = sawDigit || (keysym == '1' && modifiers == kScriptModifierShift);
    }
    EXPECT_TRUE(sawDigit);
}

TEST_F(ModuleFunctions, AShortcutTakesTheKeyAndTheNinthKeyIsDropped) {
    // The manager now claims whatever shortcut it is offered, so the key must not be queued as
    // well.
    manager.shortcutTaken = true;
    EXPECT_EQ(run("vantrel._key_handler(Event(Widget('TButton'), ord('s'), 4))"), "");
    EXPECT_TRUE(presses().empty());
    ASSERT_EQ(manager.shortcuts.size(), 1u);
    EXPECT_EQ(manager.shortcuts[0], std::make_pair(int32_t{'s'}, kScriptModifierControl));
    manager.shortcutTaken = false;
    for (int press = 0; press < 9; ++press) {
        EXPECT_EQ(run("vantrel._key_handler(Event(Widget('TFrame'), 0xFF1B, 0))"), "");
    }
    // Nine presses leave eight codes, the most the queue holds; the extra one raises no error.
    EXPECT_EQ(presses(), std::vector<int32_t>(8, 27));
}

TEST_F(ModuleFunctions, ReleasingTheLeftControlKey) {
    struct Case {
        const char* widget;
        int32_t queued;
    };
    // An enabled check button keeps the release and a disabled one lets it through. Keysym 65507
    // is 0xFFE3, the left Control key, and is queued as 17, the same code as for its press.
    const Case kCases[] = {
        {"Widget('TCheckbutton')", 0},
        {"Widget('TCheckbutton', 'disabled')", 1},
        {"Widget('TFrame')", 1},
        {"Widget('TEntry')", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.widget);
        gDeferredKeyReleases = DeferredKeyQueue{};
        EXPECT_EQ(run(std::string("vantrel._release_key_handler(Event(") + c.widget + ", 65507, 4))"), "");
        EXPECT_EQ(gDeferredKeyReleases.count, c.queued);
        if (c.queued != 0) {
            EXPECT_EQ(gDeferredKeyReleases.codes[0], 17);
        }
    }
}

TEST_F(ModuleFunctions, KeyHandlersReportBadEvents) {
    const std::string longClass(300, 'W');
    struct Case {
        const char* name;
        std::string statement;
        std::string error;
    };
    // The first error is Python's own and passes through unchanged. The others carry a code for
    // the step that failed: 2a for a class that is not text, 2b for one that is too long, 3c for a
    // state that is too long.
    const Case kCases[] = {
        {"no widget", "vantrel._key_handler(object())", "AttributeError: 'object' object has no attribute 'widget'"},
        {"a class that is not text", "vantrel._key_handler(Event(Widget(5), 27, 0))",
         "RuntimeError: Error handling key event (2a)" + kReportSuffix},
        {"a class that is too long", "vantrel._key_handler(Event(Widget('" + longClass + "'), 27, 0))",
         "RuntimeError: Error handling key event (2b)" + kReportSuffix},
        {"a state that is too long",
         "vantrel._release_key_handler(Event(Widget('TEntry', '" + longClass + "'), 27, 0))",
         "RuntimeError: Error handling key event (3c)" + kReportSuffix},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.statement), c.error);
    }
    PyObject* tkinter = gTkinterModule;
    // Takes the module away for one call. The pointer is put back before the result is checked,
    // and no reference count changes, as the object is merely set aside.
    gTkinterModule = nullptr;
    const std::string error = run("vantrel._key_handler(Event(Widget('TFrame'), 27, 0))");
    gTkinterModule = tkinter;
    EXPECT_EQ(error, "RuntimeError: tkinter is not initialized" + kReportSuffix);
}

TEST_F(ModuleFunctions, WindowsRegisterWithTheirHandleAndClose) {
    // Making the object with __new__ skips __init__, so no real Tk window is opened.
    run("window = vantrel.Window.__new__(vantrel.Window)\n");
    PyObject* window = nameIn(names.get(), "window");
    ASSERT_NE(window, nullptr);
    // Counted before registering, so the difference afterwards is what _add_window added.
    const Py_ssize_t references = Py_REFCNT(window);
    EXPECT_EQ(run("vantrel._add_window('1f', 'NE', True, window)"), "");
    ASSERT_EQ(manager.tkWindows.size(), 1u);
    // The handle is read as hexadecimal text: '1f' is 1 * 16 + 15 = 31. A leading 0x is accepted
    // too, as '0x20' shows further down.
    EXPECT_EQ(manager.tkWindows[0].handle, 31u);
    EXPECT_EQ(manager.tkWindows[0].placement, "NE");
    EXPECT_TRUE(manager.tkWindows[0].flag);
    EXPECT_EQ(manager.tkWindows[0].window, window);
    EXPECT_EQ(Py_REFCNT(window), references + 1) << "the script manager holds one reference";

    struct Case {
        const char* statement;
        const char* error;
    };
    // The handle must be text, so the number 31 is refused although '1f' means the same window;
    // 'zz' is text but has no hexadecimal value.
    const Case kCases[] = {
        {"vantrel._add_window(31, 'N', False, window)", "TypeError: _add_window parameter 1 must be a string"},
        {"vantrel._add_window('1f', 'N', False, object())", "TypeError: _add_window parameter 2 must be a Window"},
        {"vantrel._add_window('zz', 'N', False, window)",
         "ValueError: _add_window parameter 1 must be a hexadecimal window handle"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(run(c.statement), c.error);
    }
    EXPECT_EQ(run("vantrel._add_window('0x20', '', False, window)"), "");
    EXPECT_EQ(manager.tkWindows.back().handle, 32u);

    // Closing: the Window leaves its script; other widgets do not count.
    EXPECT_EQ(run("vantrel._close_handler(Event(window, 0, 0))"), "");
    EXPECT_EQ(run("vantrel._close_handler(Event(Widget('TFrame'), 0, 0))"), "");
    // Two close events leave one removal, because the second widget is not a Window.
    EXPECT_EQ(manager.removedTkWindows, std::vector<PyObject*>{window});

    // Without a script manager the reference is not kept.
    manager.uninstall();
    // Counted again after the uninstall, so what uninstalling did to the count cannot disturb the
    // comparison.
    const Py_ssize_t alone = Py_REFCNT(window);
    EXPECT_EQ(run("vantrel._add_window('1f', 'N', False, window)"), "");
    EXPECT_EQ(Py_REFCNT(window), alone);
    manager.install();
}

TEST_F(ModuleFunctions, InteractiveHelpTheScriptsFolderAndTheMouse) {
    // Static so that the hook, a lambda without captures, can write to it.
    static std::u16string helpText;
    ScriptingDisplayHooks hooks;
    hooks.setWidgetHelpText = [](const char16_t* text) { helpText = text; };
    hooks.interactiveHelpOn = [] { return true; };
    setScriptingDisplayHooks(hooks);
    PyRef on = evaluatePython("vantrel._set_interactive_help('x' * 2000)", names.get());
    EXPECT_EQ(on.get(), Py_True);
    // Of the 2000 characters 1023 are passed on; the rest is cut off without an error.
    EXPECT_EQ(helpText, std::u16string(1023, u'x'));
    EXPECT_EQ(run("vantrel._set_interactive_help(5)"),
              "TypeError: _set_interactive_help parameter 1 must be a string");

    PyRef folder = evaluatePython("vantrel._zelscripts_folder()", names.get());
    EXPECT_STREQ(PyUnicode_AsUTF8(folder.get()), scriptsFolder().c_str());

    EXPECT_EQ(evaluatePython("vantrel._mouse_is_down()", names.get()).get(), Py_False);
    // The headless host reports this key number as down, and _mouse_is_down takes it for the mouse
    // button. It is cleared below because the host is shared with other tests.
    headlessUiHost().keysDown = {1};
    EXPECT_EQ(evaluatePython("vantrel._mouse_is_down()", names.get()).get(), Py_True);
    headlessUiHost().keysDown.clear();
}

TEST_F(ModuleFunctions, TkCallbackErrorsAreReportedForTheirScript) {
    // The probe is listed second, so the index 1 expected in `stopped` shows that the script was
    // really looked up.
    manager.scripts = {"other", "tk_probe"};
    writeScript("tk_probe",
                "def callback():\n"
                "    raise KeyError('gone')\n"
                "def zelscript():\n"
                "    pass\n");
    // The error is raised inside the probe's own file, so the traceback passed on leads back to
    // that script and not to the code calling the handler.
    EXPECT_EQ(run("import sys, importlib\n"
                  "probe = importlib.import_module('tk_probe.run')\n"
                  "try:\n"
                  "    probe.callback()\n"
                  "except KeyError:\n"
                  "    vantrel._report_callback_exception(*sys.exc_info())\n"),
              "");
    ASSERT_EQ(manager.editorOpens.size(), 1u);
    // The text of a KeyError is the quoted form of its key, hence the quotes around gone.
    EXPECT_EQ(manager.editorOpens[0].message, "ZelScript 'tk_probe' has terminated.\n\n'gone'. (KeyError)");
    EXPECT_EQ(manager.stopped, std::vector<int32_t>{1});
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(ModuleFunctions, PreSeparationProgress) {
    gPreseparationProgress = 0;
    gPreseparationDone = false;
    gPreseparationFailed = false;
    // A float is refused even though 2.5 lies within the range that the message names.
    EXPECT_EQ(run("vantrel._update_separate_progress(2.5)"),
              "TypeError: Progress should be a number between 1 and 100");
    EXPECT_EQ(run("vantrel._update_separate_progress(37)"), "");
    EXPECT_EQ(gPreseparationProgress, 37);
    EXPECT_FALSE(gPreseparationDone);
    // 10**30 fits no native integer type, yet it counts as finished and does not raise an overflow
    // error.
    EXPECT_EQ(run("vantrel._update_separate_progress(10**30)"), "");
    EXPECT_TRUE(gPreseparationDone);
    EXPECT_FALSE(gPreseparationFailed);
    // Cleared so that the next call has to set it again: -1 reports both done and failed.
    gPreseparationDone = false;
    EXPECT_EQ(run("vantrel._update_separate_progress(-1)"), "");
    EXPECT_TRUE(gPreseparationDone);
    EXPECT_TRUE(gPreseparationFailed);
    // Neither the finishing value nor the failing one replaced the last real percentage.
    EXPECT_EQ(gPreseparationProgress, 37);
}

TEST_F(ModuleFunctions, ProgressWaitsForItsMutexWithoutTheInterpreterLock) {
    // The main thread must not hold the interpreter lock here, or the helper threads below could
    // not enter Python at all.
    lock.reset();
    gPreseparationProgress = 0;
    // The separation side holds the mutex while a Python thread reports.
    // Everything that needs the interpreter runs off the main thread, so a
    // reporting thread that kept the lock while it waited fails the test
    // instead of hanging it.
    gSeparationProgressMutex->lock();
    auto started = std::async(std::launch::async, [] {
        InterpreterLock pythonLock;
        runPython(
            "import threading\n"
            "threading.Thread(target=lambda: vantrel._update_separate_progress(64), daemon=True).start()\n");
    });
    // Gives the Python thread time to reach the mutex and start waiting there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Gets the interpreter lock only if the waiting thread has released it, which is the condition
    // under test.
    auto entered = std::async(std::launch::async, [] { InterpreterLock pythonLock; });
    constexpr auto kPatience = std::chrono::seconds(10);
    const bool inTime = started.wait_for(kPatience) == std::future_status::ready &&
                        entered.wait_for(kPatience) == std::future_status::ready;
    // Unlocked before the result is checked, by the thread that locked it. This lets the reporting
    // thread finish even when the test has failed; otherwise the waits on the two futures might
    // not end.
    gSeparationProgressMutex->unlock();
    EXPECT_TRUE(inTime) << "the reporting thread kept the interpreter lock while it waited";
    started.wait();
    entered.wait();
    for (int wait = 0; wait < 5000 && gPreseparationProgress != 64; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gPreseparationProgress, 64);
    // TearDown releases `names` and expects the lock to be held for that.
    lock = std::make_unique<InterpreterLock>();
}

}  // namespace
