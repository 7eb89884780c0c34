// Running and stopping scripts in the interpreter: what keeps a script
// running after its call, windows, queued and linked starts, stopping all,
// failing scripts, toolbar menus and the bindings a script makes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripteditor_test_support.h"
#include "scripting/scripting_internal.h"

namespace {

// Calls of the editor's start notice: the script's name and the open calls then.
std::vector<std::pair<std::string, int32_t>> gStarts;

class ScriptRunner : public ScriptManagerTest {
protected:
    void SetUp() override {
        ScriptManagerTest::SetUp();
        ASSERT_TRUE(startTestInterpreter());
        runPython(kTrailSetUp);
        gStarts.clear();
        gScriptEditorHooks.saveScriptFiles = [](ScriptRecord* record) {
            gStarts.emplace_back(utf16ToUtf8(record->name), gScriptCall.depth);
            return true;
        };
        freshUiHost();
    }

    // A script whose zelscript() runs body (lines indented by four).
    static void writeBody(const std::string& name, const std::string& body) {
        // The module vantrel as `module`: a script's own name vantrel is the
        // application object.
        writeScript(name, "import builtins\nimport vantrel as module\n\ndef zelscript():\n" + body);
    }

    static void run(const char* name) {
        ScriptRecord* record = script(name);
        ASSERT_NE(record, nullptr) << name;
        runScript(record);
    }

    static void load() { loadScriptStore(true, nullptr, nullptr); }
};

}  // namespace

TEST_F(ScriptRunner, WhatAScriptLeavesBehindDecidesWhetherItKeepsRunning) {
    struct Case {
        const char* name;
        const char* body;
        bool keepsRunning;
    };
    const Case kCases[] = {
        {"OnlyReturns", "    builtins.trail.append('ran')\n", false},
        {"OnlyKeys", "    module._test_bind('<KeyPress-a>', print)\n    module._test_bind('<KeyRelease>', print)\n",
         false},
        {"OnlyButtons", "    module._test_bind('<Button-1>', print)\n    module._test_bind('<ButtonRelease-3>', print)\n",
         false},
        {"Motion", "    module._test_bind('<Motion>', print)\n", true},
        {"Timer", "    module._test_bind('<Timer-100>', print)\n", true},
        {"Undo", "    module._test_bind('<Undo>', print)\n", true},
        {"ControlEnded", "    module._test_bind('<ControlEnded>', print)\n", true},
        {"KeysWithControl", "    module._test_bind('<KeyPress-a>', print)\n    module._test_take_control()\n", true},
        {"ControlWithoutBindings", "    module._test_take_control()\n", false},
        {"Window", "    class W:\n        def destroy(self): pass\n    module._test_add_window(W(), 'NE')\n", true},
    };
    for (const Case& c : kCases) {
        writeBody(c.name, c.body);
    }
    load();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        run(c.name);
        EXPECT_FALSE(gScriptErrorReported);
        EXPECT_EQ(script(c.name)->state, c.keepsRunning ? kScriptRunning : kScriptIdle);
        (void)stopScript(script(c.name), false);
        EXPECT_EQ(script(c.name)->state, kScriptIdle);
        EXPECT_EQ(script(c.name)->bindings, nullptr);
        EXPECT_EQ(gScriptViewController, -1);
    }
    for (const std::string& box : boxTexts()) {
        ADD_FAILURE() << box;
    }
}

TEST_F(ScriptRunner, StoppingDestroysLiveWindowsAndClosingTheLastOneStopsTheScript) {
    const std::string windowClass =
        "    class W:\n"
        "        def __init__(self, name): self.name = name\n"
        "        def destroy(self): builtins.trail.append('destroy ' + self.name)\n";
    writeBody("Stopped", windowClass + "    module._test_add_window(W('one'), 'T')\n"
                                       "    module._test_add_window(W('two'), '')\n");
    writeBody("Closed", windowClass + "    builtins.closed = W('only')\n"
                                      "    module._test_add_window(builtins.closed, 'NE')\n");
    writeBody("Broken", "    class W:\n"
                        "        def destroy(self): raise RuntimeError('cannot destroy')\n"
                        "    module._test_add_window(W(), 'S')\n");
    load();

    run("Stopped");
    ASSERT_EQ(script("Stopped")->state, kScriptRunning);
    const ScriptWindow* first = script("Stopped")->windows;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->flags, kScriptWindowToolbar | kScriptWindowTop | kScriptWindowLeft);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->flags,   // no letters: centred
              kScriptWindowTop | kScriptWindowBottom | kScriptWindowLeft | kScriptWindowRight);
    EXPECT_LT(first->order, first->next->order);
    static int32_t layouts = 0;
    layouts = 0;
    gScriptWindowHooks.layoutToolbarWindows = [] { ++layouts; };
    (void)stopScript(script("Stopped"), false);
    EXPECT_EQ(pythonRepr("builtins.trail"), "['destroy one', 'destroy two']");
    EXPECT_EQ(script("Stopped")->windows, nullptr);
    EXPECT_EQ(layouts, 1);   // a toolbar window went

    runPython("builtins.trail.clear()");
    run("Closed");
    ASSERT_EQ(script("Closed")->state, kScriptRunning);
    runPython("vantrel._test_close_window(builtins.closed)");
    EXPECT_EQ(script("Closed")->state, kScriptIdle);
    EXPECT_EQ(pythonRepr("builtins.trail"), "[]");   // closed by the user, not destroyed
    // The entry let its reference go: builtins and the call's argument remain.
    EXPECT_EQ(pythonRepr("__import__('sys').getrefcount(builtins.closed)"), "2");

    // A window that fails to go is reported; the script stops all the same.
    run("Broken");
    ASSERT_EQ(script("Broken")->state, kScriptRunning);
    freshUiHost();
    (void)stopScript(script("Broken"), false);
    EXPECT_EQ(script("Broken")->state, kScriptIdle);
    EXPECT_EQ(script("Broken")->windows, nullptr);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_NE(boxTexts()[0].find("cannot destroy"), std::string::npos) << boxTexts()[0];
}

TEST_F(ScriptRunner, AScriptQueuedInsideACallStartsWhenThatCallHasReturned) {
    writeBody("Starter", "    module._test_run_zelscript('Queued', True, False)\n"
                         "    builtins.trail.append('starter done')\n");
    writeBody("Queued", "    builtins.trail.append('queued ran')\n");
    load();
    run("Starter");
    EXPECT_EQ(pythonRepr("builtins.trail"), "['starter done', 'queued ran']");
    ASSERT_EQ(gStarts.size(), 2u);
    EXPECT_EQ(gStarts[1], (std::pair<std::string, int32_t>{"Queued", 0}));   // after the call closed
    EXPECT_EQ(script("Queued")->state, kScriptIdle);
}

TEST_F(ScriptRunner, AScriptWhoseSaveFailedDoesNotRunTheStaleFile) {
    writeBody("Unsaved", "    builtins.trail.append('stale ran')\n");
    load();
    gScriptEditorHooks.saveScriptFiles = [](ScriptRecord*) { return false; };
    run("Unsaved");
    EXPECT_EQ(pythonRepr("builtins.trail"), "[]");
    EXPECT_EQ(script("Unsaved")->state, kScriptIdle);
}

TEST_F(ScriptRunner, OfTwoQueuedScriptsOneStartsPerCallThatChangedState) {
    writeBody("Starter", "    module._test_run_zelscript('First', True, False)\n"
                         "    module._test_run_zelscript('Second', True, False)\n");
    writeBody("First", "    builtins.trail.append('first')\n");
    writeBody("Second", "    builtins.trail.append('second')\n");
    writeBody("Unchanged", "    builtins.trail.append('unchanged')\n");
    writeBody("Changer", "    module._test_changed()\n    builtins.trail.append('changer')\n");
    // Store order decides which queued script starts first.
    char16_t names[][kScriptNameLength] = {u"Starter", u"First", u"Second", u"Unchanged", u"Changer"};
    syncScriptList(names, 5, true, nullptr, nullptr);
    run("Starter");
    EXPECT_EQ(pythonRepr("builtins.trail"), "['first']");
    EXPECT_EQ(script("Second")->state, kScriptQueued);
    run("Unchanged");
    EXPECT_EQ(script("Second")->state, kScriptQueued);
    run("Changer");
    EXPECT_EQ(pythonRepr("builtins.trail"), "['first', 'unchanged', 'changer', 'second']");
    EXPECT_EQ(script("Second")->state, kScriptIdle);
}

TEST_F(ScriptRunner, StoppingALinkedScriptStopsTheScriptThatStartedIt) {
    writeBody("Launcher", "    module._test_bind('<Motion>', print)\n"
                          "    module._test_run_zelscript('Tool', False, True)\n");
    writeBody("Tool", "    module._test_bind('<Timer-50>', print)\n");
    load();
    run("Launcher");
    ASSERT_EQ(script("Launcher")->state, kScriptRunning);
    ASSERT_EQ(script("Tool")->state, kScriptRunning);
    ASSERT_EQ(script("Tool")->launcherCount, 1);
    (void)stopScript(script("Tool"), false);
    EXPECT_EQ(script("Tool")->state, kScriptIdle);
    EXPECT_EQ(script("Launcher")->state, kScriptIdle);
    EXPECT_EQ(script("Tool")->launcherCount, 0);

    // Two scripts that launched each other stop once each.
    run("Launcher");
    run("Tool");
    script("Launcher")->launchers[script("Launcher")->launcherCount++] = script("Tool")->id;
    script("Tool")->launchers[script("Tool")->launcherCount++] = script("Launcher")->id;
    (void)stopScript(script("Launcher"), false);
    EXPECT_EQ(script("Launcher")->state, kScriptIdle);
    EXPECT_EQ(script("Tool")->state, kScriptIdle);
}

TEST_F(ScriptRunner, StopAllStopsTheRunningAndLeavesTheQueued) {
    writeBody("Running", "    module._test_bind('<Motion>', print)\n");
    writeBody("Waiting", "    pass\n");
    load();
    EXPECT_FALSE(stopAllScripts());
    run("Running");
    script("Waiting")->state = kScriptQueued;
    EXPECT_TRUE(stopAllScripts());
    EXPECT_EQ(script("Running")->state, kScriptIdle);
    EXPECT_EQ(script("Waiting")->state, kScriptQueued);

    // The keep-alive rule for every record leaves a queued script queued too.
    script("Running")->state = kScriptRunning;   // nothing keeps it
    stopScriptIfIdle(nullptr);
    EXPECT_EQ(script("Running")->state, kScriptIdle);
    EXPECT_EQ(script("Waiting")->state, kScriptQueued);
}

TEST_F(ScriptRunner, ARaisingScriptEndsStoppedAndIsReportedOnce) {
    writeBody("Raiser", "    module._test_bind('<Motion>', print)\n    raise ValueError('broken')\n");
    writeBody("Sound Palette", "    raise ValueError('tool broken')\n");
    load();
    run("Raiser");
    EXPECT_TRUE(gScriptErrorReported);
    EXPECT_EQ(script("Raiser")->state, kScriptIdle);
    EXPECT_EQ(script("Raiser")->bindings, nullptr);
    std::vector<std::string> boxes = boxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("ZelScript 'Raiser' has terminated."), std::string::npos) << boxes[0];

    // The program's own tools also say that they closed.
    freshUiHost();
    EXPECT_FALSE(gSonoforgeListed);
    run("Sound Palette");
    boxes = boxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Sound Palette has closed.\n\nTo reopen it, please select it from the ZelScripts menu");
    EXPECT_TRUE(gSonoforgeListed);
}

TEST_F(ScriptRunner, RunByNameTogglesQueuesAndRecordsEachLauncherOnce) {
    writeBody("Target", "    module._test_bind('<Motion>', print)\n");
    load();
    ScriptRecord* target = script("Target");
    EXPECT_FALSE(runScriptByName(u"Nobody", false, -1, false));
    EXPECT_TRUE(runScriptByName(u"target", false, 7, false));
    EXPECT_EQ(target->state, kScriptRunning);
    EXPECT_TRUE(runScriptByName(u"Target", false, 7, false));   // running: nothing more
    EXPECT_TRUE(runScriptByName(u"Target", false, 9, false));
    EXPECT_EQ(std::vector<uint32_t>(target->launchers, target->launchers + target->launcherCount),
              (std::vector<uint32_t>{7, 9}));
    EXPECT_TRUE(runScriptByName(u"Target", false, -1, true));   // toggled off
    EXPECT_EQ(target->state, kScriptIdle);
    EXPECT_TRUE(runScriptByName(u"Target", true, -1, false));
    EXPECT_EQ(target->state, kScriptQueued);
}

TEST_F(ScriptRunner, AToolbarMenuKeepsItsScriptAndGoesWithTheStop) {
    writeBody("Menu", "    pass\n");
    load();
    ScriptRecord* record = script("Menu");
    static std::vector<void*> released;
    released.clear();
    gScriptShellHooks.releaseTexture = [](void* texture) { released.push_back(texture); };
    static int32_t iconA = 0;
    static int32_t iconB = 0;
    for (bool notifyClosed : {false, true}) {
        SCOPED_TRACE(notifyClosed);
        released.clear();
        record->state = kScriptRunning;
        record->toolbarMenu.items = static_cast<ToolbarMenuItem*>(std::calloc(1, sizeof(ToolbarMenuItem)));
        record->toolbarMenu.itemCount = 1;
        record->toolbarMenu.items[0].icons[0] = &iconA;
        record->toolbarMenu.items[0].icons[1] = &iconB;
        stopScriptIfIdle(record);
        EXPECT_EQ(record->state, kScriptRunning);
        (void)stopScript(record, notifyClosed);
        EXPECT_EQ(record->toolbarMenu.items, nullptr);
        EXPECT_EQ(record->toolbarMenu.itemCount, 0);
        EXPECT_EQ(record->toolbarMenu.changed, 1);
        // A stop with the closed notice keeps the icon textures.
        EXPECT_EQ(released.size(), notifyClosed ? 0u : 2u);
    }
}

TEST_F(ScriptRunner, BindingsAreAddedReplacedAndRemovedForTheCurrentScript) {
    writeBody("Binder", "    pass\n");
    load();
    ScriptRecord* record = script("Binder");
    InterpreterLock lock;
    PyRef view(PyList_New(0));
    PyRef otherView(PyList_New(0));
    PyRef handler(PyList_New(0));
    int32_t id = 0;
    EXPECT_EQ(bindScriptEvent(view.get(), "<Motion>", handler.get(), true, &id), kBindNoScript);

    record->state = kScriptRunning;
    const int32_t lockState = enterScriptContext(record, nullptr, true);
    const Py_ssize_t references = Py_REFCNT(handler.get());
    struct Step {
        const char* what;
        PyObject* view;
        const char* sequence;
        bool withHandler;
        bool add;
        int32_t id;
        int32_t code;
        size_t bindingsAfter;
    };
    const Step kSteps[] = {
        {"unknown event", view.get(), "<Foo>", true, true, 0, kBindUnknownEvent, 0},
        {"All with a handler", view.get(), "<All>", true, true, 0, kBindAllWithHandler, 0},
        {"unbind with nothing bound", view.get(), "<Motion>", false, false, 0, kBindNothingMatched, 0},
        {"first motion", view.get(), "<Motion>", true, true, 0, kBindDone, 1},
        {"second motion added", view.get(), "<Motion>", true, true, 0, kBindDone, 2},
        {"replacing bind", view.get(), "<Motion>", true, false, 0, kBindDone, 1},
        {"other view", otherView.get(), "<Motion>", true, true, 0, kBindDone, 2},
        {"timer", view.get(), "<Timer-250>", true, true, 0, kBindDone, 3},
        {"other interval stays", view.get(), "<Timer-100>", false, false, 0, kBindNothingMatched, 3},
        {"timer unbound by interval", view.get(), "<Timer-250>", false, false, 0, kBindDone, 2},
        {"key a", view.get(), "<Control-a>", true, true, 0, kBindDone, 3},
        {"key a with shift differs", view.get(), "<Control-Shift-a>", false, false, 0, kBindNothingMatched, 3},
        {"unbind by a wrong id", view.get(), "<Control-a>", false, false, 999, kBindNothingMatched, 3},
        {"All removes the view's", view.get(), "<All>", false, false, 0, kBindDone, 1},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        int32_t inOut = step.id;
        EXPECT_EQ(bindScriptEvent(step.view, step.sequence, step.withHandler ? handler.get() : nullptr, step.add,
                                  &inOut),
                  step.code);
        size_t count = 0;
        for (const ScriptBinding* b = record->bindings; b != nullptr; b = b->next) {
            ++count;
        }
        EXPECT_EQ(count, step.bindingsAfter);
        EXPECT_EQ(Py_REFCNT(handler.get()), references + static_cast<Py_ssize_t>(count));
    }
    // Ids count up; unbinding by id removes that binding alone.
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(bindScriptEvent(view.get(), "<Undo>", handler.get(), true, &first), kBindDone);
    ASSERT_EQ(bindScriptEvent(view.get(), "<Undo>", handler.get(), true, &second), kBindDone);
    EXPECT_EQ(second, first + 1);
    int32_t which = first;
    EXPECT_EQ(bindScriptEvent(view.get(), "<Undo>", nullptr, false, &which), kBindDone);
    EXPECT_EQ(record->bindings->next->bindingId, second);
    (void)stopScript(record, false);
    EXPECT_EQ(Py_REFCNT(handler.get()), references);
    leaveScriptContext(record, lockState, true, false, false, true);
}
