// Tests of the application object, Zel handles, lists of Zels and the view
// object, through Python run by the embedded interpreter on lists of Zels
// built by the document model.
#include <cmath>
#include <initializer_list>

#include <gtest/gtest.h>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// The tests drive the scripting layer as a script would: run executes statements and value
// evaluates an expression, both in one namespace where app is the application object, and both
// turn a Python exception into text that can be compared. Beside that, the tests read and change
// the model's globals, such as gZelList and gTracks, to see what a script's call did or to give it
// something to follow. Hooks are replaced by lambdas without captures, which is why their records
// sit in globals or static locals. SetUp resets the shared state and counts live script objects;
// TearDown releases the namespace, compares the counts and resets again.
class ZelObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no script is run without
        // an interpreter.
        ASSERT_TRUE(startTestInterpreter());
        resetTrackStore();
        resetDocumentHooks();
        initNoteGroups();
        resetZelListState();
        resetZelListHooks();
        // The hooks go in after the resets, so nothing installed here is cleared again and nothing
        // set by an earlier test stays underneath.
        installZelListHooks();
        installZelScriptingNotifications();
        resetScriptViewState();
        gDefaultTempo = 120.0f;
        // The time signature test relies on this start: after a refused change it expects to read
        // TimeSignature(4, 4).
        gDefaultTimeSignature[0] = 4;
        gDefaultTimeSignature[1] = 4;
        gAnalysisRunning = false;
        InterpreterLock lock;
        // Garbage goes before the counting. An object left in a reference cycle by an earlier test
        // would otherwise enter the baseline, be freed during this test, and make the comparison
        // in TearDown fail without a fault of this test.
        collectGarbage();
        for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
            mLiveBefore[kind] = scriptObjectLiveCount(kind);
        }
        // PyRef takes over the new reference. The dictionary serves as both globals and locals of
        // the code run in it, so functions defined by one run call see names set by another.
        mNames = PyRef(PyDict_New());
        // PyEval_GetBuiltins lends its reference and PyDict_SetItemString takes one of its own, so
        // there is nothing to release here.
        PyDict_SetItemString(mNames.get(), "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(mNames.get(), "app", gApplicationObject);
        // run takes the interpreter lock again while SetUp still holds it, so InterpreterLock has
        // to allow nesting on one thread.
        ASSERT_EQ(run("import vantrel"), "");
    }

    void TearDown() override {
        {
            // Dropping references and collecting need the interpreter lock. The inner block gives
            // it back before the resets below.
            InterpreterLock lock;
            mNames.reset();
            auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
            // The application object outlives the test and keeps the list object it handed out.
            // Without this release that object would still be alive at the count below.
            Py_CLEAR(application->zellist);
            // Resetting the namespace is not enough when a script defined a function: the function
            // refers to its globals dictionary and the dictionary holds the function. Only the
            // collector breaks that cycle and frees the objects the dictionary holds.
            collectGarbage();
            // Every scenario gives back what it made.
            for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
                // A non-fatal check, so that each kind that leaks is reported by name and the
                // resets below still run.
                EXPECT_EQ(scriptObjectLiveCount(kind), mLiveBefore[kind]) << scriptTypeName(kind);
            }
        }
        gAnalysisRunning = false;
        // Hooks are process-wide. One left in place would go on recording into the statics of a
        // finished test.
        resetScriptManagerHooks();
        setScriptingZelHooks(ScriptingZelHooks{});
        resetZelListState();
        resetZelListHooks();
        resetNoteGroups();
        resetTrackStore();
        resetDocumentHooks();
    }

    // The caller must hold the interpreter lock, as SetUp and TearDown do.
    static void collectGarbage() { PyGC_Collect(); }

    // Runs statements in the test's namespace; "" or "Type: message".
    std::string run(const std::string& code) {
        InterpreterLock lock;
        // Py_file_input accepts a sequence of statements and gives None on success, or null with
        // an exception pending. The result is declared after the lock, so it is destroyed first
        // and its reference is dropped while the lock is still held.
        PyRef result(PyRun_String(code.c_str(), Py_file_input, mNames.get(), mNames.get()));
        // The pending exception is taken off the interpreter here, so that the next call does not
        // start with it set.
        return result ? "" : takePendingError();
    }

    // Each statement run in turn answers its error ("" none).
    struct StatementError {
        const char* statement;
        const char* error;
    };
    // The statements share the namespace and the model, so an earlier case's effects are there for
    // the later ones. A mismatch does not stop the loop, and the trace names the statement.
    void expectErrors(std::initializer_list<StatementError> cases) {
        for (const StatementError& c : cases) {
            SCOPED_TRACE(c.statement);
            EXPECT_EQ(run(c.statement), c.error);
        }
    }

    // The value of an expression as its repr ("!" and the error on failure).
    std::string value(const std::string& expression) {
        // Strings come back with their quotes, since the answer is a repr: a name reads as
        // 'Saved', not Saved. The leading "!" of a failure keeps an error apart from a value with
        // the same text.
        InterpreterLock lock;
        // Py_eval_input accepts one expression only. An assignment or a def passed here would come
        // back as a SyntaxError, so those belong in run.
        PyRef result(PyRun_String(expression.c_str(), Py_eval_input, mNames.get(), mNames.get()));
        if (!result) {
            return "!" + takePendingError();
        }
        PyRef text(PyObject_Repr(result.get()));
        // The UTF-8 buffer belongs to the string object. It is copied into the returned
        // std::string before text is released.
        return PyUnicode_AsUTF8(text.get());
    }

    // A loaded Zel with a blank document, named; returns its row.
    int32_t newZel(const char16_t* name) {
        const int32_t row = createZel(nullptr, false, false, false);
        // A fatal assertion cannot be used here, because it returns without a value and this
        // function returns a row.
        EXPECT_GE(row, 0);
        // The name is written straight into the entry, bypassing the checks a script's assignment
        // to name goes through.
        wideCopy(gZelList[row].name, kNameLength, name);
        return row;
    }

    // The reference is borrowed: it stays good while the namespace holds the variable and must not
    // be released or kept past a rebinding. A missing variable gives null. Callers cast the result
    // to read a script object's fields, or compare it with another pointer.
    PyObject* name(const char* variable) {
        InterpreterLock lock;
        return PyDict_GetItemString(mNames.get(), variable);
    }

    PyRef mNames;
    // Live objects of each script type at the start, indexed by kind.
    int64_t mLiveBefore[kScriptTypeCount] = {};
};

// The ending of errors that ask the user to report them, appended to the expected message where
// one is checked in full.
const std::string kSuffix = std::string(" (please email ZelScript to ") + kSupportAddress + ")";

// ---------------------------------------------------------------------------
// The application object
// ---------------------------------------------------------------------------

TEST_F(ZelObjects, DefaultTempoAndTimeSignature) {
    struct Case {
        const char* statement;
        const char* error;      // "" none
        // The tempo is compared as a repr, so a float must read "96.0" and not "96".
        const char* tempo;      // app.tempo afterwards
    };
    // The order matters, as the cases share one tempo. Numbers out of range are brought to the
    // limits, 0.5 to 1.0 and 5000 to 1000.0, while the three refused statements must leave the
    // 96.0 set before them. NaN counts as not a number, though its Python type is float.
    const Case kCases[] = {
        {"app.tempo = 0.5", "", "1.0"},
        {"app.tempo = 5000", "", "1000.0"},
        {"app.tempo = 96", "", "96.0"},
        {"app.tempo = 'x'", "TypeError: Zelt's default tempo must be set to a number", "96.0"},
        {"app.tempo = float('nan')", "TypeError: Zelt's default tempo must be set to a number", "96.0"},
        {"del app.tempo", "AttributeError: Zelt's default tempo cannot be deleted", "96.0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(run(c.statement), c.error);
        EXPECT_EQ(value("app.tempo"), c.tempo);
    }
    EXPECT_EQ(run("app.time_signature = vantrel.TimeSignature(5, 4)"),
              "TypeError: 'beats' must be 2, 3, 4, 6 or 9");
    EXPECT_EQ(value("app.time_signature"), "TimeSignature(4, 4)");
    EXPECT_EQ(run("app.time_signature = vantrel.TimeSignature(6, 8)"), "");
    EXPECT_EQ(value("app.time_signature"), "TimeSignature(6, 8)");
    EXPECT_EQ(run("app.time_signature = (3, 4)"),
              "TypeError: Zelt's default time_signature must be set to a TimeSignature object");
    // A name the application object does not define itself is accepted and kept like an ordinary
    // Python attribute.
    EXPECT_EQ(run("app.my_value = 3"), "");
    EXPECT_EQ(value("app.my_value"), "3");
}

std::vector<std::string> gProgressCalls;

TEST_F(ZelObjects, InteractAndPopUpTakeTheirValuesByType) {
    gProgressCalls.clear();
    ProgressLineHooks progress;
    // Progress runs from 0 to 1 in the script and arrives at the hook as a percentage, so 0.5 is
    // recorded as 50.
    progress.begin = [](const char16_t* text) { gProgressCalls.push_back("begin " + utf16ToUtf8(text)); };
    progress.set = [](int32_t percent, const char16_t* text) {
        gProgressCalls.push_back("set " + std::to_string(percent) + " " + utf16ToUtf8(text));
    };
    progress.end = [] { gProgressCalls.push_back("end"); };
    setProgressLineHooks(progress);
    EXPECT_EQ(value("app.interact(0.5, 'Working')"), "True");
    EXPECT_EQ(value("app.interact(progress=1.0)"), "True");
    // This call and the one with 1.0 add a single "end" between them, not one each, as the
    // expected record below shows.
    EXPECT_EQ(value("app.interact(-1)"), "True");
    // TearDown does not touch the progress hooks, so the test puts empty ones back itself.
    setProgressLineHooks(ProgressLineHooks{});
    EXPECT_EQ(gProgressCalls, (std::vector<std::string>{"begin Working", "set 50 Working", "end"}));
    // pop_up hands the application object, the duration and the message over.
    ASSERT_EQ(run("calls = []\nkept = vantrel._pop_up\n"
                  "vantrel._pop_up = lambda owner, duration, message: calls.append((owner is app, duration, message))\n"
                  "app.pop_up('Hello')\napp.pop_up(message=5, duration=0.5)\nvantrel._pop_up = kept"),
              "");
    // Replacing the module's _pop_up diverts the call because app.pop_up looks the function up
    // when it is called. Without a duration the call gets 2.0, and a message given by keyword is
    // passed on unconverted, here the int 5.
    EXPECT_EQ(value("calls"), "[(True, 2.0, 'Hello'), (True, 0.5, 5)]");
    // Positional arguments are sorted by type, so two strings compete for the message and two
    // numbers for the progress. The position itself decides nothing.
    EXPECT_EQ(run("app.interact('a', 'b')"), "TypeError: Only one 'message' can be supplied");
    EXPECT_EQ(run("app.interact(0.1, 0.2)"), "TypeError: Only one 'progress' can be supplied");
    EXPECT_EQ(run("app.interact([])"), "TypeError: Argument must be a string or a number");
    EXPECT_EQ(run("app.pop_up()"), "TypeError: 'message' must be supplied");
    EXPECT_EQ(run("app.pop_up(1.0, 2.0)"), "TypeError: Only one 'duration' can be supplied");
}

TEST_F(ZelObjects, ZelFileChecksTheFileBeforeQueueing) {
    const std::string folder = testHome();
    // Three bytes that are no audio are enough, because queueing looks at the name and at whether
    // the file exists, not at its contents. Both files exist, so the refusal of the .aiff can only
    // come from its extension.
    writeFileBytes(folder + "/take.aiff", {1, 2, 3});
    writeFileBytes(folder + "/take.wav", {1, 2, 3});
    EXPECT_EQ(run("app.zel_file('" + folder + "/take.aiff')"),
              "RuntimeError: Only files with the following extensions can be zelled - wav, mp3, flac, ogg, oga, cda");
    EXPECT_EQ(run("app.zel_file('" + folder + "/missing.wav')"),
              "FileNotFoundError: File could not be zelled - it does not exist");
    EXPECT_EQ(run("app.zel_file('" + folder + "/take.wav', zel_handler='x')"),
              "TypeError: It is necessary for zel_handler to be a valid function");
    // The count checked below must start from an empty queue.
    clearOpenQueue();
    // Queued as the running script's, with its setting.
    ScriptManagerHooks hooks = scriptManagerHooks();
    // The rest of the hooks are kept from the copy; only the running script's id is replaced. That
    // id, 7, is expected back in the queue entry's kind.
    hooks.currentScriptId = [] { return int32_t{7}; };
    setScriptManagerHooks(hooks);
    ASSERT_EQ(run("app.zel_file('" + folder + "/take.wav', lambda zel: None, 0xFF06)"), "");
    ASSERT_EQ(gOpenQueueCount, 1);
    EXPECT_EQ(gOpenQueue[0].kind, 7);
    // The cast compares the 16-bit pattern whatever the field's sign: 0xFF06 is 65286, and the
    // same bits in a signed 16-bit field read -250.
    EXPECT_EQ(static_cast<uint16_t>(gOpenQueue[0].flags), 0xFF06);
    clearOpenQueue();
    std::string failure;
    // One more call than fits: i from 0 to 399 must succeed and the 401st call, i equal to 400,
    // must fail. The check inside catches a queue that fills early, and the one after the loop
    // catches a queue that never refuses.
    for (int i = 0; i < 401 && failure.empty(); ++i) {
        failure = run("app.zel_file('" + folder + "/take.wav', lambda zel: None)");
        if (!failure.empty()) {
            EXPECT_EQ(i, 400);
        }
    }
    EXPECT_EQ(failure, "RuntimeError: Zelt opens a maximum of 400 files at a time");
    // TearDown does not empty the open queue, so the 400 entries are cleared here.
    clearOpenQueue();
}

TEST_F(ZelObjects, VstMethodsAnswerFalseUntilThereIsAHost) {
    EXPECT_EQ(value("app.init_vst_instrument('/x.vst3')"), "False");
    EXPECT_EQ(value("app.import_vst_instrument('/x.vst3', 40, 60, 2, 65285)"), "False");
    // 65285 was accepted just above. Adding 65536 leaves the low 16 bits the same, so this shows
    // that the setting is checked at full width and not cut to 16 bits first.
    EXPECT_EQ(run("app.import_vst_instrument('/x.vst3', 40, 60, 2, 65285 + 65536)"),
              "TypeError: 'zeller_setting' is not a valid setting");
    EXPECT_EQ(run("app.import_vst_instrument('/x.vst3', 20, 60, 2, 1)"),
              "TypeError: 'pitch_from' must be between 24 and 97");
    // Unlike the two calls before it, the reset answers True with no instrument loaded.
    EXPECT_EQ(value("app.reset_vst_instrument()"), "True");
}

// A toolbar menu kept by a fake script manager.
struct FakeMenu {
    bool scriptRunning = true;
    std::vector<std::u16string> texts;
    std::vector<int32_t> ids;
    // Held without a reference of its own, so it is only good while the script's namespace keeps
    // the function.
    PyObject* handler = nullptr;
    int32_t selected = -1;
};
FakeMenu gMenu;

void installFakeMenu() {
    gMenu = FakeMenu{};
    ScriptManagerHooks hooks;
    // Script id 0 is a real script; -1 stands for no script running.
    hooks.currentScriptId = [] { return gMenu.scriptRunning ? 0 : -1; };
    // Starting a menu empties the previous one, so the lists describe the latest call only. The
    // answer false, together with the id -1, plays the case of no running script.
    hooks.resetToolbarMenu = [](int32_t) {
        gMenu.texts.clear();
        gMenu.ids.clear();
        return gMenu.scriptRunning;
    };
    hooks.storeToolbarMenuItem = [](int32_t id, const char16_t* text, const char16_t*, const char16_t*,
                                    const char16_t*) {
        gMenu.ids.push_back(id);
        gMenu.texts.push_back(text);
    };
    hooks.finishToolbarMenu = [](PyObject* handler, int32_t) { gMenu.handler = handler; };
    // Nonzero answers are failures. The item is looked up by position and recorded by its stored
    // id, and a failed lookup leaves selected as it was.
    hooks.selectToolbarMenuItem = [](int32_t index) {
        if (index < 0 || index >= static_cast<int32_t>(gMenu.ids.size())) {
            return 2;
        }
        gMenu.selected = gMenu.ids[static_cast<size_t>(index)];
        return 0;
    };
    hooks.runScriptByName = [](const char16_t* name, int32_t launcher, bool toggle) {
        // Only a call with the toggle set is answered with true, so the result seen by the script
        // shows whether its second argument reached the hook.
        return std::u16string(name) == u"Other" && launcher == 0 && toggle;
    };
    hooks.isScriptRunningByName = [](const char16_t* name) { return std::u16string(name) == u"Other"; };
    setScriptManagerHooks(hooks);
}

TEST_F(ZelObjects, ToolbarMenusReachTheScriptsRecord) {
    installFakeMenu();
    ASSERT_EQ(run("def handler(item):\n    pass\n"
                  "items = [(i, 'Item %d' % i, '', '', '') for i in range(200)]"),
              "");
    EXPECT_EQ(value("app.add_toolbar_menu(0, items, handler)"), "1");
    // Of the 200 items the first 128 are stored and the rest are dropped without an error; items 0
    // to 127 remain, the last being "Item 127".
    EXPECT_EQ(gMenu.ids.size(), 128u);
    // The stored id is not the script's own number. The sixth item has both position and number 5
    // and is stored as 10005.
    EXPECT_EQ(gMenu.ids[5], 10005);
    EXPECT_EQ(gMenu.texts[127], u"Item 127");
    EXPECT_EQ(gMenu.handler, name("handler"));
    EXPECT_EQ(run("app.add_toolbar_menu(0, [(1, 'a', '', '')], handler)"),
              "ValueError: Each item in 'items' must be a sequence containing and int (identifier) and 4 "
              "string (text, image file, shortcut & help) values");
    // Both arguments are wrong here, 5 for the items and a string for the handler. The message
    // shows that the handler is checked first.
    EXPECT_EQ(run("app.add_toolbar_menu(0, 5, 'handler')"), "TypeError: 'handler' must be a valid function");
    EXPECT_EQ(run("app.add_toolbar_menu(2, items, handler)"),
              "TypeError: 'type' must be MENU_SELECT_MODE or MENU_RUN_COMMAND");
    EXPECT_EQ(run("app.add_toolbar_menu(0, [(1, '', '', '', '')], handler)"),
              "RuntimeError: The 2nd value in an item sequence cannot be an empty string (item text)");
    EXPECT_EQ(run("app.add_toolbar_menu(0, [('1', 'a', '', '', '')], handler)"),
              "TypeError: The 1st value in an item sequence  must be an int (item identifier)");
    // This replaces the fake's list with three items, so position 2 is the last one it can select,
    // with the id 10002, and position 9 is refused by the fake itself.
    ASSERT_EQ(run("app.add_toolbar_menu(1, items[:3], handler)"), "");
    EXPECT_EQ(run("app.select_toolbar_menu_item(1, 2)"), "");
    EXPECT_EQ(gMenu.selected, 10002);
    // Position 0 exists in the fake and would be selected, so this error comes from the check of
    // the menu id, before the hook has a say.
    EXPECT_EQ(run("app.select_toolbar_menu_item(2, 0)"),
              "TypeError: 'id' must be a valid menu id returned from Zelt.add_toolbar_menu()");
    EXPECT_EQ(run("app.select_toolbar_menu_item(1, 9)"),
              "TypeError: Menu item could not be selected because menu or item not found");
    EXPECT_EQ(value("(app.run_zelscript('Other', True), app.run_zelscript('Other'))"), "(True, False)");
    EXPECT_EQ(value("(app.zelscript_running('Other'), app.zelscript_running('None'))"), "(True, False)");
    gMenu.scriptRunning = false;
    EXPECT_EQ(run("app.add_toolbar_menu(0, items, handler)"),
              std::string("ValueError: No ZelScript running.\n\nPlease contact ") + kSupportAddress +
                  " if this continues to occur.");
    // The fake holds no reference to the handler, and the namespace that owns it goes away in
    // TearDown. The pointer is dropped first, so that gMenu does not outlast the function.
    InterpreterLock lock;
    gMenu.handler = nullptr;
}

TEST_F(ZelObjects, AZelFileHandlerGetsTheFinishedZel) {
    const int32_t row = newZel(u"Finished");
    ASSERT_EQ(run("got = []\ndef handler(zel):\n    got.append(zel.name)\n"), "");
    {
        // callZelHandler runs Python directly and not through run, so the lock has to be taken
        // here. The Zel is named by its id, not its row, and the handler gets an object it can
        // read the name from.
        InterpreterLock lock;
        callZelHandler(name("handler"), gZelList[row].id);
    }
    EXPECT_EQ(value("got"), "['Finished']");
}

// ---------------------------------------------------------------------------
// Zels
// ---------------------------------------------------------------------------

TEST_F(ZelObjects, AZelReadsItsEntryAndFollowsItsRemoval) {
    newZel(u"First");
    const int32_t second = newZel(u"Second");
    // The list keeps both objects alive through the test, so what changes later is the state of
    // the same objects and not of new ones.
    ASSERT_EQ(run("zels = list(app.zellist.zels)\nfirst, second = zels"), "");
    EXPECT_EQ(value("[z.name for z in zels]"), "['First', 'Second']");
    // Progress is the row divided by the number of entries: 0/2 and 1/2.
    EXPECT_EQ(value("[z.progress for z in zels]"), "[0.0, 0.5]");
    EXPECT_EQ(value("first == list(app.zellist.zels)[0]"), "True");
    EXPECT_EQ(value("first != second"), "True");
    // Comparing with something that is not a Zel answers False and raises nothing.
    EXPECT_EQ(value("first == 5"), "False");
    EXPECT_EQ(value("first.number_of_bars"), "1");
    // With no bars left the document has no length, so its end equals its start, and bars is None
    // rather than an empty range.
    ASSERT_TRUE(setBarCount(static_cast<uint32_t>(gZelList[0].slot), 0, 0.0f));
    EXPECT_EQ(value("first.number_of_bars"), "0");
    EXPECT_EQ(value("first.end == first.start"), "True");
    EXPECT_EQ(value("first.bars"), "None");
    EXPECT_EQ(run("first.name = 'n' * 200"), "");
    // A long name is cut to 127 characters without an error, whereas an empty one is refused.
    EXPECT_EQ(value("len(first.name)"), "127");
    EXPECT_EQ(run("first.name = ''"), "RuntimeError: Zel name cannot be empty");
    EXPECT_EQ(run("first.name = 5"), "TypeError: A Zel's name must be a string");
    EXPECT_EQ(run("del first.name"), "AttributeError: A Zel's name cannot be deleted");
    EXPECT_EQ(run("first.show_zelcuts = True"), "");
    EXPECT_EQ(value("first.show_zelcuts"), "True");
    EXPECT_EQ(run("first.__init__(1, 0)"), "TypeError: Calling __init__() manually on a Zel is not supported");
    // The level: 45 dB is stored as 30 dB, half a step below 0 away from zero.
    EXPECT_EQ(run("first.level = vantrel.db(45)"), "");
    // The level is stored in steps of 1/128 dB, so 30 dB is 30 * 128 = 3840.
    EXPECT_EQ(gTracks[gZelList[0].slot].masterLevel, 3840);
    EXPECT_EQ(value("round(first.level.db, 3)"), "30.0");
    EXPECT_EQ(run("first.level = vantrel.db(-0.5 / 128)"), "");
    // -0.5 / 128 dB is exactly minus half a step. Truncating, or rounding halves to even, would
    // store 0 here.
    EXPECT_EQ(gTracks[gZelList[0].slot].masterLevel, -1);
    EXPECT_EQ(run("first.level = 3"), "TypeError: A Zel's level must be set to a Volume object");
    EXPECT_EQ(run("first.time_signature = vantrel.TimeSignature(4, 6)"), "TypeError: 'beat_unit' must be 2, 4 or 8");
    EXPECT_EQ(run("first.time_signature = vantrel.TimeSignature(3, 8)"), "");
    EXPECT_EQ(value("first.time_signature"), "TimeSignature(3, 8)");
    // The document model removes the second entry: the object learns it.
    removeZel(second, false, false, false, false);
    // The Python object is still alive, held by zels and second, but has lost its entry. bool
    // answers that without raising, while reading an attribute raises. The first Zel must stay
    // usable.
    EXPECT_EQ(value("bool(second)"), "False");
    EXPECT_EQ(run("second.name"), "RuntimeError: Zel not found");
    EXPECT_EQ(value("bool(first)"), "True");
}

TEST_F(ZelObjects, ACutReadsItsZelsEntryAndHasNoCuts) {
    const int32_t row = newZel(u"Song");
    int32_t cutIndex = -1;
    ASSERT_GE(addZelCut(row, u"Verse", false, &cutIndex, false, false), 0);
    // Rate and channels are set on the Zel's entry alone, so the values read through the cut below
    // have to come from there.
    gZelList[row].sourceRate = 44100;
    gZelList[row].sourceChannels = 2;
    ASSERT_EQ(run("song = list(app.zellist.zels)[0]\ncuts = list(song.zelcuts)\nverse = cuts[0]"), "");
    EXPECT_EQ(value("(verse.name, len(song.zelcuts), len(verse.zelcuts), list(verse.zelcuts))"),
              "('Verse', 1, 0, [])");
    EXPECT_EQ(value("(verse.source_sample_rate, verse.source_channels)"), "(44100, 2)");
    EXPECT_EQ(value("verse.file_name == song.file_name"), "True");
    // A cut shares its Zel's entry but does not compare equal to the Zel.
    EXPECT_EQ(value("verse == song"), "False");
}

TEST_F(ZelObjects, NameDoesNotLoadAndStartDoes) {
    // A saved Zel, then closed: its entry stays with the path.
    const int32_t row = newZel(u"Saved");
    const std::string folder = testHome();
    const std::u16string path = utf8ToUtf16(folder + "/Saved.zel");
    // The path is set by hand so that save() writes to a known place and the closed entry can be
    // loaded from it again.
    wideCopy(gZelList[row].path, kMaxPath, path.c_str());
    setBarCount(static_cast<uint32_t>(gZelList[row].slot), 2, 2.0f);
    ASSERT_EQ(run("saved = list(app.zellist.zels)[0]\nsaved.save()"), "");
    ASSERT_TRUE(fileExists(path.c_str()));
    const int32_t idBefore = gZelList[row].id;
    EXPECT_EQ(value("saved.name"), "'Saved'");
    // Closing drops the loaded document but not the entry: the count stays 1, the id is unchanged
    // and the slot goes below 0. The script's object holds the id, which is how it still finds its
    // Zel.
    closeZel(row, false, false);
    ASSERT_EQ(gZelCount, 1);
    EXPECT_EQ(gZelList[row].id, idBefore);
    EXPECT_EQ(reinterpret_cast<ZelObject*>(name("saved"))->id, static_cast<uint32_t>(idBefore));
    ASSERT_LT(gZelList[row].slot, 0);
    EXPECT_EQ(value("saved.name"), "'Saved'");
    EXPECT_LT(gZelList[row].slot, 0) << "reading the name loads nothing";
    EXPECT_EQ(value("saved.number_of_bars"), "2");
    EXPECT_GE(gZelList[row].slot, 0) << "the bars are read from the loaded document";
    // Two bars of 2 seconds each give 4.0, so the length was read back from the saved file.
    EXPECT_EQ(value("saved.end - saved.start"), "4.0");
}

TEST_F(ZelObjects, AFailedSaveRaises) {
    const int32_t row = newZel(u"Lost");
    // The folder does not exist, so the write must fail, and the script has to hear of it as an
    // exception.
    wideCopy(gZelList[row].path, kMaxPath, u"/nonexistent-folder/deeper/Lost.zel");
    EXPECT_EQ(run("list(app.zellist.zels)[0].save()"), "RuntimeError: Zel could not be saved");
}

TEST_F(ZelObjects, MoveKeepsWithinTheList) {
    newZel(u"A");
    newZel(u"B");
    newZel(u"C");
    ASSERT_EQ(run("c = list(app.zellist.zels)[2]"), "");
    // move takes an offset from the current row and holds the result within the list. With three
    // entries, C goes from row 2 to 0, and the largest 32-bit offset then brings it back to row 2.
    // Neither call raises.
    EXPECT_EQ(run("c.move(-100)"), "");
    EXPECT_EQ(value("[z.name for z in app.zellist.zels]"), "['C', 'A', 'B']");
    EXPECT_EQ(run("c.move(2**31 - 1)"), "");
    EXPECT_EQ(value("[z.name for z in app.zellist.zels]"), "['A', 'B', 'C']");
    EXPECT_EQ(run("c.move(0)"), "");
    EXPECT_EQ(value("c.name"), "'C'");
}

TEST_F(ZelObjects, RangesAndTimesAreChecked) {
    const int32_t row = newZel(u"Bars");
    // Four bars of 2 seconds, ending at 2, 4, 6 and 8; the times and bar numbers below rest on
    // this layout.
    setBarCount(static_cast<uint32_t>(gZelList[row].slot), 4, 2.0f);
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]"), "");
    // None of these statements may change the document: the checks after them still count on four
    // bars ending at 8 seconds.
    expectErrors({
        {"z.time_range()", "RuntimeError: At least one of 'start' or 'end' must be supplied"},
        {"z.bar_range()", "RuntimeError: At least one of 'first' or 'last' must be supplied"},
        {"z.bar_range(last=4000)", "RuntimeError: BarRange 'last' bar number must not be greater than 3072"},
        {"z.bar(0)", "ValueError: 'number' must be at least 1"},
        {"z.note_group(end=float('nan'))", "ValueError: 'end' must be a finite number"},
        {"z.time_range(float('inf'))", "ValueError: 'start' must be a finite number"},
        {"z.bar_at(float('nan'))", "ValueError: 'time' must be a finite number"},
        {"z.insert_time(float('nan'), 1)", "ValueError: 'at' must be a finite number"},
        {"z.insert_time(1, 0)", "ValueError: 'duration' must be greater than 0"},
        {"z.insert_bars(0, 1)", "ValueError: 'at' must be at least 1"},
        {"z.note_group(0, 400000)", "RuntimeError: NoteGroup 'end' time must not be greater than 360000 seconds"},
    });
    // The stored selection and loop groups of the document.
    EXPECT_EQ(value("(z.selected_notes is z.selected_notes, type(z.selected_time_range).__name__, "
                    "type(z.loop_time_range).__name__, type(z.notes).__name__, z.bars is z.bars)"),
              "(True, 'TimeRange', 'TimeRange', 'NoteGroup', True)");
    // bar_at: a time at the end of bar 3 is in bar 4; past the last bar none.
    ASSERT_EQ(run("b = z.bar_at(6.0)\nlast = z.bar_at(8.0)\nempty = z.bar_range(0)\nback = z.bar_range(4, 2)"), "");
    EXPECT_EQ(reinterpret_cast<BarObject*>(name("b"))->index, 3u);
    EXPECT_EQ(name("last"), Py_None);
    // An empty range has its last index one below its first. Bar number 0 is index -1 here, so the
    // range reads -1 to -2.
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("empty"))->first, -1);
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("empty"))->last, -2);
    // Bars given in reverse are put in order: numbers 4 and 2 become 2 to 4, which are the indices
    // 1 to 3.
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("back"))->first, 1);
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("back"))->last, 3);
    // Reaching past the last bar extends the bar map: an edit, refused
    // outside a script run.
    EXPECT_EQ(run("z.bar_range(5, 2)"), "RuntimeError: Zels can only be edited while a ZelScript runs");
}

TEST_F(ZelObjects, UndoGroupsGoThroughTheScriptManager) {
    static std::vector<std::pair<char, int32_t>> calls;
    calls.clear();
    ScriptManagerHooks hooks;
    // Answering true lets the group begin. A hook that answers false must leave a Python exception
    // set, because that exception is what the script sees, as the second hook below shows.
    hooks.beginUndoGroup = [](int32_t id) {
        calls.emplace_back('b', id);
        return true;
    };
    hooks.endUndoGroup = [](int32_t id) { calls.emplace_back('e', id); };
    setScriptManagerHooks(hooks);
    const int32_t row = newZel(u"Undo");
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]\nz.undo_begin().undo_end()"), "");
    const int32_t id = gZelList[row].id;
    // undo_begin returns the Zel, which allows the chained call, and both hooks get the entry's id
    // rather than its row or slot.
    EXPECT_EQ(calls, (std::vector<std::pair<char, int32_t>>{{'b', id}, {'e', id}}));
    // A refused edit gate stands as the script's error.
    hooks.beginUndoGroup = [](int32_t) {
        PyErr_SetString(PyExc_RuntimeError, "Track not found (1)");
        return false;
    };
    setScriptManagerHooks(hooks);
    EXPECT_EQ(run("z.undo_begin()"), "RuntimeError: Track not found (1)");
}

TEST_F(ZelObjects, RemovalWhilePlayingWaitsForTheEnd) {
    static int32_t deferredSlot = -1;
    deferredSlot = -1;
    ScriptingZelHooks hooks;
    // Answering true means the hook has taken the removal over, so remove() must leave the entry
    // in place and return normally.
    hooks.deferRemovalIfPlaying = [](int32_t slot, bool) {
        deferredSlot = slot;
        return true;
    };
    setScriptingZelHooks(hooks);
    const int32_t row = newZel(u"Playing");
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]\nanswer = z.remove()"), "");
    // The deferring hook is taken out before the removal below, which plays the end of playback.
    setScriptingZelHooks(ScriptingZelHooks{});
    EXPECT_EQ(deferredSlot, gZelList[row].slot);
    EXPECT_EQ(gZelCount, 1);
    EXPECT_EQ(value("(answer, bool(z))"), "(None, True)");
    // Once playback stops the entry goes, and the object with it.
    removeZel(row, false, false, false, false);
    EXPECT_EQ(value("bool(z)"), "False");
    EXPECT_EQ(run("z.remove()"), "RuntimeError: Zel not found");
}

// What the fake writers were asked to write.
struct ExportCall {
    std::string path;
    int32_t type;
    int32_t rate;
    int32_t channels;
    int32_t groupKey;
    std::vector<int32_t> soloed;   // layers soloed while the file was written
};
std::vector<ExportCall> gExports;

// Called from inside the fake writers, so it reads the layer flags as they stand during the
// export, before they are put back. It relies on the exported document being the current track at
// that moment.
std::vector<int32_t> soloedLayers() {
    std::vector<int32_t> soloed;
    const int32_t slot = gCurrentTrack.load();
    for (int32_t i = 0; i < gTracks[slot].layerCount; ++i) {
        if ((gTracks[slot].layers[i].flags & kLayerFlagSolo) != 0) {
            soloed.push_back(i);
        }
    }
    return soloed;
}

void installFakeWriters() {
    gExports.clear();
    ScriptingZelHooks hooks;
    // The wave writer is told a bit depth and no type, so the record rebuilds a type number from
    // it: 16 bits gives 100, 24 bits 101 and any other depth 102.
    hooks.renderToWaveFile = [](const char16_t* path, int32_t rate, int32_t channels, int32_t bits, int32_t,
                                int32_t key) {
        gExports.push_back({utf16ToUtf8(path), 100 + (bits == 16 ? 0 : bits == 24 ? 1 : 2), rate, channels, key,
                            soloedLayers()});
        // One byte on disk makes the file exist as a real export would. The other fake records its
        // call and writes nothing.
        writeFileBytes(utf16ToUtf8(path), {1});
        return true;
    };
    hooks.exportAudioFile = [](int32_t type, const char16_t* path, int32_t rate, int32_t channels, int32_t,
                               int32_t, int32_t key) {
        gExports.push_back({utf16ToUtf8(path), type, rate, channels, key, soloedLayers()});
        return true;
    };
    setScriptingZelHooks(hooks);
}

TEST_F(ZelObjects, ExportNamesChecksAndRestores) {
    installFakeWriters();
    const int32_t row = newZel(u"Song");
    const int32_t slot = gZelList[row].slot;
    const std::string folder = testHome() + "/Music";
    // createFolder answers 0 for success.
    ASSERT_EQ(createFolder(utf8ToUtf16(folder).c_str()), 0);
    // The Zel's path decides where exports go: a name without a folder, such as 'take.txt', lands
    // beside the Zel in Music.
    wideCopy(gZelList[row].path, kMaxPath, utf8ToUtf16(folder + "/Song.zel").c_str());
    int32_t cutIndex = -1;
    ASSERT_GE(addZelCut(row, u"Verse", false, &cutIndex, false, false), 0);
    ASSERT_EQ(run("song = list(app.zellist.zels)[0]\nverse = list(song.zelcuts)[0]"), "");
    // A copy of the document, never over an existing file.
    EXPECT_EQ(value("song.export()"), "0");
    // The first export answers 0 and creates the file. The same export again finds it and answers
    // 1, leaving it alone. A cut exported as a document answers 4 and writes nothing.
    EXPECT_TRUE(fileExists(utf8ToUtf16(folder + "/Song.zel").c_str()));
    EXPECT_EQ(value("song.export()"), "1");
    EXPECT_EQ(value("verse.export('" + folder + "/verse')"), "4");
    EXPECT_FALSE(fileExists(utf8ToUtf16(folder + "/verse.zel").c_str()));
    // A foreign extension is kept in the name.
    EXPECT_EQ(value("song.export('take.txt', 100)"), "0");
    ASSERT_EQ(gExports.size(), 1u);
    // The extension of the chosen type is added after the foreign one, so take.txt becomes
    // take.txt.wav. Without a sample_rate the writer is asked for 48000.
    EXPECT_EQ(gExports[0].path, folder + "/take.txt.wav");
    EXPECT_EQ(gExports[0].rate, 48000);
    EXPECT_EQ(gExports[0].groupKey, 0) << "no selection: the whole document";
    EXPECT_EQ(value("song.export('a.mp3', 400, sample_rate=96000)"), "0");
    EXPECT_EQ(value("song.export('b.mp3', 400, sample_rate=22050, selection=song.note_group())"), "0");
    ASSERT_EQ(gExports.size(), 3u);
    // For the .mp3 exports a rate that is accepted in general is brought to one the format takes:
    // 96000 comes down to 48000 and 22050 goes up to 44100.
    EXPECT_EQ(gExports[1].rate, 48000);
    EXPECT_EQ(gExports[2].rate, 44100);
    EXPECT_EQ(gExports[2].groupKey, 0) << "a group without a range exports everything";
    EXPECT_EQ(value("song.export('c', 100, sample_rate=5000)"),
              "!RuntimeError: 'sample_rate' must be a value between 6000 and 192000");
    EXPECT_EQ(run("song.export('d', 100, options=3)"),
              "RuntimeError: 'options' must be unspecified, or ONE of EXPORT_OPTION_SEPARATE_LAYERS or "
              "EXPORT_OPTION_SEPARATE_STEMS");
    EXPECT_EQ(run("song.export('d', 100, options=4)"),
              "RuntimeError: 'options' currently must be unspecified, EXPORT_OPTION_SEPARATE_LAYERS or "
              "EXPORT_OPTION_SEPARATE_STEMS");
    EXPECT_EQ(run("song.export('d', 600, options=1)"),
              "RuntimeError: 'options' cannot be set to EXPORT_OPTION_SEPARATE_LAYERS or "
              "EXPORT_OPTION_SEPARATE_STEMS for STEM, ZEL, MP4 or MOV file types");
    // rfind with position 0 can only match at the very start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(run("song.export('d', 701)").rfind("RuntimeError: The supplied 'type' is only supported on macOS", 0), 0u);
    // Three layers, the second switched off: two files, and the flags come back.
    TrackRecord& track = gTracks[slot];
    // The layers are written straight into the record, each starting from a fresh entry so that
    // only the second one carries a flag.
    track.layerCount = 3;
    const char16_t* layerNames[] = {u"Voice", u"Bass", u"Piano"};
    for (int32_t i = 0; i < 3; ++i) {
        track.layers[i] = LayerEntry{};
        track.layers[i].id = static_cast<uint16_t>(i + 1);
        wideCopy(track.layers[i].name, kNameLength, layerNames[i]);
    }
    track.layers[1].flags = kLayerFlagOff;
    gExports.clear();
    // Each layer gets its own file in a folder named after the export. Indices 0 and 2 are
    // exported and index 1, being switched off, is passed over.
    EXPECT_EQ(value("song.export('parts', 100, options=1)"), "0");
    ASSERT_EQ(gExports.size(), 2u);
    EXPECT_EQ(gExports[0].path, folder + "/parts/parts_Voice.wav");
    EXPECT_EQ(gExports[1].path, folder + "/parts/parts_Piano.wav");
    // While a layer's file is written, that layer alone is soloed. Afterwards the flags must be
    // exactly as before, including the off flag of the layer that was skipped.
    EXPECT_EQ(gExports[0].soloed, (std::vector<int32_t>{0}));
    EXPECT_EQ(gExports[1].soloed, (std::vector<int32_t>{2}));
    EXPECT_EQ(track.layers[1].flags, kLayerFlagOff);
    EXPECT_EQ(track.layers[0].flags, 0);
    EXPECT_EQ(track.layers[2].flags, 0);
    // Without writers a MIDI export reports a failed writer.
    setScriptingZelHooks(ScriptingZelHooks{});
    EXPECT_EQ(value("song.export('notes', 500)"), "3");
    // The layers were made up by the test, so the count goes back to 0 before the document is torn
    // down.
    track.layerCount = 0;
}

TEST_F(ZelObjects, AZelExportIsACopyWrittenByTheProgramsZelSave) {
    static std::vector<std::pair<std::string, bool>> saves;
    // The fake's answer, changed between the two exports so that one hook plays both a working and
    // a failing save.
    static bool succeeds = true;
    saves.clear();
    ScriptingZelHooks hooks;
    hooks.saveZelToFile = [](const char16_t* path, int32_t, bool copy) {
        saves.emplace_back(utf16ToUtf8(path), copy);
        return succeeds;
    };
    setScriptingZelHooks(hooks);
    const int32_t row = newZel(u"Song");
    wideCopy(gZelList[row].path, kMaxPath, utf8ToUtf16(testHome() + "/Song.zel").c_str());
    ASSERT_EQ(run("song = list(app.zellist.zels)[0]"), "");
    EXPECT_EQ(value("song.export('" + testHome() + "/copy')"), "0");
    succeeds = false;
    // The failing save is still called, which makes the second record, and its false becomes the
    // answer 3 rather than an exception.
    EXPECT_EQ(value("song.export('" + testHome() + "/again')"), "3");   // the writer failed
    setScriptingZelHooks(ScriptingZelHooks{});
    ASSERT_EQ(saves.size(), 2u);
    // The .zel extension is added to the name, and the flag marks the write as a copy.
    EXPECT_EQ(saves[0], std::make_pair(testHome() + "/copy.zel", true));
}

// ---------------------------------------------------------------------------
// Lists of Zels
// ---------------------------------------------------------------------------

TEST_F(ZelObjects, WalkingZelsWhileEntriesComeAndGo) {
    for (const char16_t* zelName : {u"A", u"B", u"C", u"D"}) {
        newZel(zelName);
    }
    EXPECT_EQ(value("[z.progress for z in app.zellist.zels]"), "[0.0, 0.25, 0.5, 0.75]");
    // Removing the entry just returned goes on with the one after it.
    EXPECT_EQ(run("seen = []\n"
                  "for z in app.zellist.zels:\n"
                  "    seen.append(z.name)\n"
                  "    if z.name == 'B':\n"
                  "        z.remove()\n"),
              "");
    // B leaves the list while the loop stands on it and C moves into its row. Going on from the
    // next row number would skip C, so seeing all four names shows that the iterator was told of
    // the removal.
    EXPECT_EQ(value("seen"), "['A', 'B', 'C', 'D']");
    // An entry inserted before the current one repeats nothing.
    ASSERT_EQ(run("it = iter(app.zellist.zels)\nfirst = next(it).name"), "");
    EXPECT_EQ(value("first"), "'A'");
    const int32_t inserted = newZel(u"New");
    // After the move the list is New, A, C, D. The iterator had returned A at row 0, and A now
    // sits at row 1, so going on without hearing of the insertion would return A a second time.
    moveZel(0, inserted, 0, false);
    insertScriptZelEntry(0, -1);
    EXPECT_EQ(value("[z.name for z in it]"), "['C', 'D']");
    // An iterator not yet advanced still starts at row 0.
    ASSERT_EQ(run("fresh = iter(app.zellist.zels)"), "");
    // New, at row 0, is removed before the first next(), so the iterator starts with whatever is
    // at row 0 then, which is A.
    removeZel(0, false, false, false, false);
    EXPECT_EQ(value("next(fresh).name"), "'A'");
}

TEST_F(ZelObjects, SelectedZelsCarryTheirShareOfTheLoop) {
    for (const char16_t* zelName : {u"1", u"2", u"3", u"4", u"5"}) {
        newZel(zelName);
    }
    // Rows 1 and 4 hold the Zels named 2 and 5. Their progress counts the selected ones only and
    // includes the current one, 1/2 and 2/2, whereas a walk over all Zels starts at 0.
    gZelList[1].flags |= kZelFlagSelected;
    gZelList[4].flags |= kZelFlagSelected;
    EXPECT_EQ(value("[(z.name, z.progress) for z in app.zellist.selected_zels]"),
              "[('2', 0.5), ('5', 1.0)]");
    EXPECT_EQ(value("len(app.zellist.selected_zels)"), "2");
    EXPECT_EQ(value("app.zellist.selected_zels is app.zellist.selected_zels"), "True");
    // With False the group covers the selected Zels, so its length is 2 and not 5.
    EXPECT_EQ(value("len(vantrel.ZelGroup(app.zellist, False))"), "2");
}

TEST_F(ZelObjects, ANewListRetiresTheOldObjects) {
    newZel(u"Old");
    const std::string folder = testHome();
    // A list, a Zel and a group are held from before the change, because each of them finds out in
    // its own way: the Zel turns false, and the list and the group raise their own messages.
    ASSERT_EQ(run("old_list = app.zellist\nold_zel = list(old_list.zels)[0]\ngroup = old_list.zels"), "");
    ASSERT_EQ(run("new_list = app.new_zellist('" + folder + "/Other.zellist')"), "");
    EXPECT_EQ(value("bool(old_zel)"), "False");
    EXPECT_EQ(run("old_list.zels"),
              "RuntimeError: Zellist not found - a new zellist may have been created or loaded");
    EXPECT_EQ(run("len(group)"),
              "RuntimeError: ZelGroup is from a missing Zellist - has another Zellist been loaded?");
    EXPECT_EQ(value("app.zellist is new_list"), "True");
    EXPECT_EQ(value("len(new_list.zels)"), "0");
}

TEST_F(ZelObjects, NewZelNeverDeletesAFile) {
    char16_t folder[kMaxPath];
    ASSERT_TRUE(zelsFolderPath(folder, nullptr));
    std::u16string existing = std::u16string(folder) + u"/Take.zel";
    // The folder has to exist before a file can be put into it. Take.zel is then a file with no
    // entry in the list, so only a look at the disk can reveal the clash of names.
    createDataFolders(false);
    writeFileBytes(utf16ToUtf8(existing), {7, 7, 7});
    ASSERT_EQ(run("take = app.zellist.new_zel('Take')"), "");
    EXPECT_EQ(readFileBytes(utf16ToUtf8(existing)), (std::vector<uint8_t>{7, 7, 7}));
    // The new Zel must have been given another file name, and the bytes of the old file must be as
    // they were.
    EXPECT_NE(value("take.file_name"), "'" + utf16ToUtf8(existing) + "'");
}

TEST_F(ZelObjects, AddZelCopiesAScriptFileUnderAFreeName) {
    // A saved document in the folder of the script that ran last.
    RecordingScriptManager manager;
    manager.scripts = {"adder"};
    // The script that ran last is the first in the list, and its folder is where a plain name such
    // as 'song.zel' is looked up.
    manager.lastId = 0;
    manager.install();
    writeScript("adder", "def zelscript():\n    pass\n");
    const int32_t row = newZel(u"song");
    const std::string scripts = scriptsFolder() + "adder/";
    const std::u16string source = utf8ToUtf16(scripts + "song.zel");
    ASSERT_TRUE(saveDocumentFile(source.c_str(), row, true, false, false, gZelList[row].slot, false));
    // Saving and then removing the entry leaves song.zel as a file only, so add_zel has to read it
    // from disk.
    removeZel(row, false, false, false, false);
    char16_t folder[kMaxPath];
    ASSERT_TRUE(zelsFolderPath(folder, nullptr));
    createDataFolders(false);
    const std::string occupied = utf16ToUtf8(folder) + "/song.zel";
    writeFileBytes(occupied, {9});
    ASSERT_EQ(run("added = app.zellist.add_zel('song.zel')"), "") << "scripts folder: " << scripts;
    EXPECT_EQ(readFileBytes(occupied), (std::vector<uint8_t>{9})) << "a file of that name stays";
    // song.zel is taken in the folder of Zels, so the copy goes to "song 2.zel". The file in the
    // script's folder is copied, not moved.
    EXPECT_EQ(value("added.file_name.endswith('song 2.zel')"), "True");
    EXPECT_TRUE(fileExists(source.c_str()));
    manager.uninstall();
}

TEST_F(ZelObjects, CutsMadeAndAddedFromTheScriptsFolder) {
    RecordingScriptManager manager;
    manager.scripts = {"cutter"};
    manager.lastId = 0;
    manager.install();
    writeScript("cutter", "def zelscript():\n    pass\n");
    // x.zel in the script's folder: a saved document of two bars.
    const int32_t source = newZel(u"x");
    setBarCount(static_cast<uint32_t>(gZelList[source].slot), 2, 2.0f);
    const std::u16string path = utf8ToUtf16(scriptsFolder() + "cutter/x.zel");
    ASSERT_TRUE(saveDocumentFile(path.c_str(), source, true, false, false, gZelList[source].slot, false));
    // With the source gone, Song is the first entry, and the cut can only get its two bars from
    // the file.
    removeZel(source, false, false, false, false);
    const int32_t row = newZel(u"Song");
    ASSERT_EQ(run("song = list(app.zellist.zels)[0]\nadded = song.add_zelcut('x.zel')\nmade = song.new_zelcut('Chorus')"),
              "");
    EXPECT_EQ(value("[cut.name for cut in song.zelcuts]"), "['x', 'Chorus']");
    EXPECT_EQ(value("(added.number_of_bars, made.name)"), "(2, 'Chorus')");
    EXPECT_EQ(gZelList[row].cutCount, 2);
    EXPECT_EQ(run("song.add_zelcut('missing.zel')"),
              "FileNotFoundError: Zelcut could not be added - file does not exist");
    manager.uninstall();
}

// ---------------------------------------------------------------------------
// Notes and bars held across changes
// ---------------------------------------------------------------------------

TEST_F(ZelObjects, HeldNotesFollowRemovalsSwapsAndAnalyses) {
    const int32_t row = newZel(u"Notes");
    const int32_t slot = gZelList[row].slot;
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]"), "");
    PyObject* zel = name("z");
    std::vector<PyRef> notes;
    {
        InterpreterLock lock;
        // The objects are made from bare indices on a blank document. Most of this test follows
        // the index in each object and needs no notes behind them.
        for (int32_t index : {3, 4, 5}) {
            notes.emplace_back(makeZelNote(zel, index));
        }
    }
    const auto indexOf = [&](size_t i) { return reinterpret_cast<NoteObject*>(notes[i].get())->index; };
    // Notes 3 and 4 are removed (they occupied 3..4, the shift names the end 5).
    shiftNoteIndices(slot, 5, -2);
    // The shift of -2 names 5, the end of the removed span, so indices 3 and 4 are marked deleted
    // and those from 5 on move down: 5 becomes 3.
    EXPECT_EQ(indexOf(0), kDeletedIndex);
    EXPECT_EQ(indexOf(1), kDeletedIndex);
    EXPECT_EQ(indexOf(2), 3);
    // A swap: the Note follows its note.
    swapNoteIndices(slot, 3, 7);
    EXPECT_EQ(indexOf(2), 7);
    // During an analysis the change waits, and is applied before the script
    // touches the Zel again.
    gAnalysisRunning = true;
    shiftNoteIndices(slot, 0, 2);
    // The object still reads 7 because its change is only queued. Reading z.name afterwards
    // applies it, and 7 + 2 gives 9.
    EXPECT_EQ(indexOf(2), 7);
    gAnalysisRunning = false;
    EXPECT_EQ(value("z.name"), "'Notes'");
    EXPECT_EQ(indexOf(2), 9);
    // An analysis that sorts ten notes: the order arrives as a table and waits too.
    ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(slot), 0, 10));
    gTracks[slot].noteLists[0].count = 10;
    std::vector<int32_t> order(10);
    for (int32_t i = 0; i < 10; ++i) {
        // The table reverses ten notes, so 9 goes to 0. A reversal is its own inverse, so the
        // result is the same whether the table is read from old to new or from new to old.
        order[static_cast<size_t>(i)] = 9 - i;
    }
    gAnalysisRunning = true;
    remapNoteIndices(slot, order.data(), -1, -1);
    gAnalysisRunning = false;
    EXPECT_EQ(value("z.name"), "'Notes'");
    EXPECT_EQ(indexOf(2), 0);
    // The undo restore hands over its records: note 0 goes to 4 with a new body.
    const int32_t id = gZelList[row].id;
    // INT_MAX as the target marks a note that no longer exists. Only record 0 names a new place,
    // so the object now at 0 moves to 4; with the second set, where no record names one, it
    // becomes deleted.
    std::vector<NoteRemapEntry> records(10, NoteRemapEntry{static_cast<uint32_t>(INT_MAX), 0, 0});
    records[0] = NoteRemapEntry{4, 0, 1};
    gDocumentScriptingHooks.remapScriptNotesAfterUndo(id, records.data(), 10);
    EXPECT_EQ(indexOf(2), 4);
    std::vector<NoteRemapEntry> gone(10, NoteRemapEntry{static_cast<uint32_t>(INT_MAX), 0, 0});
    gDocumentScriptingHooks.remapScriptNotesAfterUndo(id, gone.data(), 10);
    EXPECT_EQ(indexOf(2), kDeletedIndex);
    // The count was raised without filling in any notes, so it goes back to 0 before other code
    // walks the list.
    gTracks[slot].noteLists[0].count = 0;
    // The references must be dropped here, under the lock. The vector was declared before this
    // lock and would otherwise be destroyed after the lock is released.
    InterpreterLock lock;
    notes.clear();
}

TEST_F(ZelObjects, AddNoteInBothForms) {
    const int32_t row = newZel(u"Notes");
    const int32_t slot = gZelList[row].slot;
    // The frame period of 0.01 s explains the tolerance of 0.011 on the drum note's length below:
    // one frame and a little rounding.
    gTracks[slot].framePeriod = 0.01;
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]\npitched = z.add_note(1.5)\ndrum = z.add_note(0, 2, True)"), "");
    // A reference, so the counts read after later calls are the current ones.
    const NoteList& list = gTracks[slot].noteLists[0];
    ASSERT_EQ(list.count, 2u);
    EXPECT_FLOAT_EQ(list.notes[0].start, 1.5f);
    EXPECT_FLOAT_EQ(list.notes[0].end, 1.5f);
    // Without a duration or a percussion flag the note starts and ends at the same time and gets
    // pitch 60 and one harmonic. The percussion form gets pitch 28 and 48 harmonics.
    EXPECT_FLOAT_EQ(list.notes[0].pitch, 60.0f);
    ASSERT_NE(list.notes[0].body, nullptr);
    EXPECT_EQ(list.notes[0].body->harmonicCount, 1);
    EXPECT_FLOAT_EQ(list.notes[1].pitch, 28.0f);
    EXPECT_NEAR(list.notes[1].end - list.notes[1].start, 2.0f, 0.011f);
    ASSERT_NE(list.notes[1].body, nullptr);
    EXPECT_EQ(list.notes[1].body->harmonicCount, 48);
    EXPECT_GE(gTracks[slot].barEnds[gTracks[slot].barCount - 1], list.notes[1].end) << "bars reach the note";
    // The drum note starts at 0, before the other one at 1.5, and still has index 1: new notes go
    // to the end of the list and are not sorted in by time.
    EXPECT_EQ(reinterpret_cast<NoteObject*>(name("drum"))->index, 1);
    EXPECT_EQ(run("z.add_note(-1)"), "ValueError: 'at' must not be less than 0");
    EXPECT_EQ(run("z.add_note(1, -2)"), "ValueError: 'duration' must not be less than 0");
    EXPECT_EQ(run("z.add_note(float('nan'))"), "ValueError: 'at' must be a finite number");
    // The three refused calls must not have left a note behind.
    EXPECT_EQ(list.count, 2u);
}

TEST_F(ZelObjects, AHeldBarFollowsABarInsertedBeforeIt) {
    const int32_t row = newZel(u"Bars");
    setBarCount(static_cast<uint32_t>(gZelList[row].slot), 3, 2.0f);
    ASSERT_EQ(run("z = list(app.zellist.zels)[0]\nbar2 = z.bar(2)"), "");
    ASSERT_EQ(run("inserted = z.insert_bars(1, 1)"), "");
    // Bar 2 had index 1. One bar inserted at bar 1 pushes it to 2, and the document grows from 3
    // to 4 bars.
    EXPECT_EQ(reinterpret_cast<BarObject*>(name("bar2"))->index, 2u);
    EXPECT_EQ(value("z.number_of_bars"), "4");
    // On a document of one bar, two bars at 1: a bar is added for the span
    // and taken away again.
    const int32_t single = newZel(u"One bar");
    setBarCount(static_cast<uint32_t>(gZelList[single].slot), 1, 2.0f);
    ASSERT_EQ(run("one = list(app.zellist.zels)[-1]\nspan = one.insert_bars(1, 2)"), "");
    EXPECT_EQ(value("one.number_of_bars"), "3");
    // The answer is the span of the inserted bars, numbers 1 and 2, held as the indices 0 and 1.
    // The count of 3, the one old bar plus two, shows that the helping bar is gone.
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("span"))->first, 0);
    EXPECT_EQ(reinterpret_cast<IndexedRangeObject*>(name("span"))->last, 1);
}

// ---------------------------------------------------------------------------
// The view
// ---------------------------------------------------------------------------

TEST_F(ZelObjects, ViewContrastAndZel) {
    EXPECT_EQ(value("vantrel.View(0) == app.current_view"), "True");
    EXPECT_EQ(value("vantrel.View(0) == 0"), "False");
    EXPECT_EQ(run("vantrel.View(1)"), "RuntimeError: View not found (3)" + kSuffix);
    struct Case {
        const char* set;
        const char* read;
    };
    // Contrast is either 0 or between 1 and 1024: negative values become 0.0, 0.5 is raised to 1.0
    // and 2000 is held at 1024.0. NaN follows 7.25 in the list and reads 1024.0, so it is stored
    // as the upper limit and not ignored.
    const Case kCases[] = {{"-3", "0.0"}, {"0.5", "1.0"}, {"2000", "1024.0"}, {"7.25", "7.25"},
                           {"float('nan')", "1024.0"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(run(std::string("app.current_view.contrast = ") + c.set), "");
        EXPECT_EQ(value("app.current_view.contrast"), c.read);
    }
    EXPECT_EQ(run("app.current_view.contrast = 'high'"), "TypeError: A View's contrast must be set to a number");
    EXPECT_EQ(value("app.current_view.fine_drag_selections"), "False");
    EXPECT_EQ(run("app.current_view.fine_drag_selections = 1"), "");
    EXPECT_EQ(value("app.current_view.fine_drag_selections"), "True");
    EXPECT_EQ(run("app.current_view.set_edit_mode(6)").rfind("RuntimeError: mode must be one of", 0), 0u);
    EXPECT_EQ(run("app.current_view.set_edit_mode(-1)").rfind("RuntimeError: mode must be one of", 0), 0u);
    // The pointer can only be set by a script that has taken control of the view, and none has
    // here.
    EXPECT_EQ(run("app.current_view.set_pointer(3)").rfind("RuntimeError: The ZelScript must first take control", 0), 0u);
    EXPECT_EQ(value("app.current_view.zel"), "None");
    // A current Zel, and a cut that goes away before the view is moved to it.
    const int32_t row = newZel(u"Shown");
    newZel(u"Other");
    int32_t cutIndex = -1;
    ASSERT_GE(addZelCut(row, u"Part", false, &cutIndex, false, false), 0);
    ASSERT_EQ(run("shown, other = list(app.zellist.zels)\npart = list(shown.zelcuts)[0]"), "");
    EXPECT_EQ(run("app.current_view.zel = other"), "");
    EXPECT_EQ(value("app.current_view.zel.name"), "'Other'");
    // The cut is removed while the script still holds an object for it. Assigning that object must
    // raise and leave the view on the Zel it was showing.
    removeZelCut(row, cutIndex, true);
    EXPECT_EQ(run("app.current_view.zel = part"), "RuntimeError: Zel not found");
    EXPECT_EQ(value("app.current_view.zel.name"), "'Other'");
    EXPECT_EQ(run("app.current_view.zel = 3"), "TypeError: A View's zel must be set to a zel");
}

TEST_F(ZelObjects, ViewSpotlightBindingsAndPointer) {
    static std::vector<std::string> binds;
    static int32_t controller = -1;
    binds.clear();
    controller = -1;
    ScriptManagerHooks hooks;
    hooks.currentScriptId = [] { return 4; };
    // The call is recorded before the sequence is judged, so a refused binding leaves a record
    // too. The id handed out is the number of records so far.
    hooks.bindScriptEvent = [](PyObject*, const char* sequence, PyObject* handler, bool add, int32_t* id) {
        binds.push_back(std::string(sequence) + (handler != nullptr ? " func" : " none") + (add ? " +" : ""));
        if (std::string(sequence) == "<Nothing>") {
            return 2;
        }
        *id = static_cast<int32_t>(binds.size());
        return 0;
    };
    // Taking control stores 4, the id that currentScriptId answers, so has_control is true for the
    // running script and false again once the controller is -1.
    hooks.takeViewControl = [] { controller = 4; };
    hooks.endViewControl = [] { controller = -1; };
    hooks.viewControllerId = [] { return controller; };
    setScriptManagerHooks(hooks);
    ScriptingDisplayHooks display;
    display.displayScale = [] { return 2.0f; };
    setScriptingDisplayHooks(display);
    ASSERT_EQ(run("view = app.current_view\ndef handler(event):\n    pass\n"), "");
    expectErrors({
        {"view.spotlight(volume=0)", ""},
        {"view.spotlight(note_type='PERCUSSION')", ""},
        {"view.spotlight(note_type='loud')", "RuntimeError: note_type must be either \"harmonic\", \"percussion\" or \"all\""},
        {"view.spotlight(source_note=5)", "TypeError: 'source_note' must be a Note or None"},
        {"view.bind('<Button-1>', 5)", "TypeError: It is necessary to bind to a valid function"},
        {"view.bind('<Nothing>', handler)", "RuntimeError: Event type not recognized"},
    });
    // Volume 0 is stored as level 0.5 and -200 as 0.0. The refused calls in between have not
    // disturbed what was stored.
    EXPECT_FLOAT_EQ(gScriptViewState.spotlightLevel, 0.5f);
    // The note type was given in capitals, so case does not matter; the refused 'loud' has not
    // replaced it.
    EXPECT_EQ(gScriptViewState.spotlightNoteKind, 1);
    EXPECT_EQ(run("view.spotlight(volume=-200)"), "");
    EXPECT_FLOAT_EQ(gScriptViewState.spotlightLevel, 0.0f);
    EXPECT_EQ(value("view.bind()"), "None");
    // The ids are the record count, so the records of the refused and empty calls must go for the
    // next two bindings to get 1 and 2.
    binds.clear();
    EXPECT_EQ(value("view.bind('<Button-1>', handler)"), "1");
    EXPECT_EQ(value("view.bind('<Button-1>', handler, '+')"), "2");
    EXPECT_EQ(binds, (std::vector<std::string>{"<Button-1> func", "<Button-1> func +"}));
    EXPECT_EQ(value("view.has_control"), "False");
    EXPECT_EQ(run("view.take_control()"), "");
    EXPECT_EQ(value("view.has_control"), "True");
    EXPECT_EQ(run("view.set_pointer(3)"), "");
    EXPECT_EQ(gScriptViewState.pointerCursor, 588);
    EXPECT_EQ(gScriptViewState.pointerShape, 3);
    EXPECT_EQ(run("view.set_pointer(15)"), "RuntimeError: pointer must be one of the valid POINTER_ constants");
    EXPECT_EQ(run("view.end_control()"), "");
    EXPECT_EQ(value("view.has_control"), "False");
    // With no snapping in force the pitch comes back as it was given, not rounded to a whole
    // number.
    EXPECT_EQ(value("view.snap_pitch(vantrel.midi_number(61.4), 1.0).midi_number"), "61.4");
    EXPECT_EQ(run("view.snap_pitch(61.4, 1.0)"), "TypeError: 'pitch' must be set to a Pitch object");
    // TearDown does not touch the display hooks, so empty ones are put back here.
    setScriptingDisplayHooks(ScriptingDisplayHooks{});
}

// Snapping on, over a scale of the pitch classes of 60 and 62: the number
// the view's snapping gives comes back as a Pitch.
TEST_F(ZelObjects, ViewSnapPitchToAScaleWithoutItsPitch) {
    ScriptingViewHooks view;
    // The program's snapping to the scale in force (the editing area's
    // nearest scale pitch, tested there), here over 60 and 62.
    view.snapPitch = [](double pitch, double) { return 62.0 - pitch < pitch - 60.0 ? 62.0 : 60.0; };
    setScriptingViewHooks(view);
    ASSERT_EQ(run("view = app.current_view"), "");
    // 61.4 is 0.6 from 62 and 1.4 from 60, so it goes to 62. 61.0 is as far from both, and the
    // strict comparison in the hook sends the tie to 60. Neither result could come from leaving
    // the pitch alone.
    const struct {
        const char* pitch;
        const char* snapped;
    } kCases[] = {{"61.4", "62.0"}, {"61.0", "60.0"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pitch);
        EXPECT_EQ(value(std::string("float(view.snap_pitch(vantrel.midi_number(") + c.pitch +
                        "), 2.0).midi_number)"),
                  c.snapped);
    }
    // The view hooks are not among those TearDown resets.
    setScriptingViewHooks(ScriptingViewHooks{});
}

// The copy the drawing reads follows what scripts set, and whether a script
// holds the view.
TEST_F(ZelObjects, ViewStateReachesTheDrawingsCopy) {
    static int32_t controller = -1;
    controller = -1;
    ScriptManagerHooks hooks;
    hooks.currentScriptId = [] { return 4; };
    hooks.takeViewControl = [] { controller = 4; };
    hooks.endViewControl = [] { controller = -1; };
    hooks.viewControllerId = [] { return controller; };
    setScriptManagerHooks(hooks);
    ASSERT_EQ(run("view = app.current_view"), "");
    EXPECT_EQ(run("view.contrast = 8\n"
                  "view.spotlight(duration=0.5, fade_in=0.1, fade_out=0.2, volume=0, note_type='harmonic', "
                  "source_time=3.5)"),
              "");
    // A copy taken at this moment. Later changes do not show in it, so the checks after taking and
    // ending control ask for a new one.
    ScriptViewDrawing d = scriptViewDrawing();
    EXPECT_FLOAT_EQ(d.contrast, 8.0f);
    EXPECT_FLOAT_EQ(d.spotlightDuration, 0.5f);
    EXPECT_FLOAT_EQ(d.spotlightFadeIn, 0.1f);
    EXPECT_FLOAT_EQ(d.spotlightFadeOut, 0.2f);
    EXPECT_FLOAT_EQ(d.spotlightLevel, 0.5f);
    EXPECT_EQ(d.spotlightNoteKind, 0);
    // Whether a source time was given is kept apart from the time itself, and the reset must clear
    // that flag too.
    EXPECT_TRUE(d.spotlightSourceTimeSet);
    EXPECT_FLOAT_EQ(d.spotlightSourceTime, 3.5f);
    EXPECT_FALSE(d.controlHeld);
    EXPECT_EQ(run("view.take_control()"), "");
    EXPECT_TRUE(scriptViewDrawing().controlHeld);
    EXPECT_EQ(run("view.end_control()"), "");
    EXPECT_FALSE(scriptViewDrawing().controlHeld);
    // The reset has to reach the drawing's copy as well, where the contrast and the spotlight
    // level go back to 0.
    resetScriptViewState();
    d = scriptViewDrawing();
    EXPECT_FLOAT_EQ(d.contrast, 0.0f);
    EXPECT_FLOAT_EQ(d.spotlightLevel, 0.0f);
    EXPECT_FALSE(d.spotlightSourceTimeSet);
}

}  // namespace
