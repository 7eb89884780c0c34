// Tests of the view events scripts bind: the Event each handler gets, the
// result codes of its answers, and the report of a handler that fails.
#include <cmath>

#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// A script whose handlers keep every Event they get.
constexpr const char* kHandlerScript =
    "events = []\n"
    "def keep(event):\n"
    "    events.append(event)\n"
    "def answer(event):\n"
    "    return events[-1]\n"
    "def divide(event):\n"
    "    return 1 / 0\n"
    "def zelscript():\n"
    "    pass\n";

// Calls the event functions with handlers of a small script, handler_probe, and checks the
// returned code, the Event the handler got and the box shown. The interpreter lock is held from
// SetUp to TearDown, so the tests can use the Python API directly. The recording manager stands in
// for the script manager and notes which scripts were ended or stopped.
class ViewEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        // Has to be on disk before the import below.
        writeScript("handler_probe", kHandlerScript);
        freshUiHost();
        manager.install();
        // Held through a pointer so that TearDown can release it at a chosen point, before the
        // fixture is destroyed.
        lock = std::make_unique<InterpreterLock>();
        names = runPython(
            "import importlib\n"
            "probe = importlib.import_module('handler_probe.run')\n"
            "view = vantrel.View(0)\n");
        // probe and view are borrowed from names and valid only until names is reset.
        probe = nameIn(names.get(), "probe");
        view = nameIn(names.get(), "view");
        // Python keeps an imported module for the life of the process, so events could still hold
        // those of an earlier test.
        PyRef(PyObject_CallMethod(PyRef(PyObject_GetAttrString(probe, "events")).get(), "clear", nullptr));
    }
    void TearDown() override {
        // Dropping the namespace needs the lock, so it comes first. uninstall() takes the lock for
        // itself when it has windows to release.
        names.reset();
        lock.reset();
        manager.uninstall();
        // Some tests replace the display hooks or the type resolvers; both go back to their
        // defaults here.
        setScriptingDisplayHooks(ScriptingDisplayHooks{});
        gScriptTypeResolvers = ScriptTypeResolvers{};
    }

    // The pointer is borrowed from the entry kept in handlers, so callers must not release it.
    PyObject* handler(const char* name) {
        handlers.emplace_back(PyObject_GetAttrString(probe, name));
        return handlers.back().get();
    }
    // The Event the handler "keep" got last.
    PyRef lastEvent() { return evaluatePython("probe.events[-1]", names.get()); }
    bool has(PyObject* event, const char* attribute) { return PyObject_HasAttrString(event, attribute) != 0; }
    long intOf(PyObject* event, const char* attribute) {
        return PyLong_AsLong(PyRef(PyObject_GetAttrString(event, attribute)).get());
    }

    RecordingScriptManager manager;
    std::unique_ptr<InterpreterLock> lock;
    PyRef names;
    PyObject* probe = nullptr;
    PyObject* view = nullptr;
    std::vector<PyRef> handlers;
};

TEST_F(ViewEvents, HandlerAnswersBecomeResultCodes) {
    struct Case {
        const char* answer;   // a Python expression the handler returns
        int32_t code;
    };
    // Just the exact strings count: 'break' stops, the three 'to_' names pass the event on, and
    // anything else is handled, including 'Break' with a capital and values that are no strings.
    const Case kCases[] = {
        {"'break'", kHandlerBreak},     {"'to_zelt'", kHandlerPassOn},  {"'to_vantrel'", kHandlerPassOn},
        {"'to_ovindale'", kHandlerPassOn}, {"5", kHandlerHandled},      {"None", kHandlerHandled},
        {"'other'", kHandlerHandled},   {"'Break'", kHandlerHandled},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        // The handler "answer" returns the last item of events, so the value to be returned is
        // appended before each call.
        runPython(std::string("import handler_probe.run as p\np.events.append(") + c.answer + ")\n");
        EXPECT_EQ(callButtonPressHandler(handler("answer"), view, 1, 5, 0, 0, 1.0, 60.0, true), c.code);
    }
    EXPECT_TRUE(boxTexts().empty());
    // Null is what a Python call returns when it raised.
    EXPECT_EQ(handlerResultCode(nullptr), kHandlerFailed);
}

TEST_F(ViewEvents, AFailingHandlerIsReportedAndItsScriptStopped) {
    EXPECT_EQ(callButtonPressHandler(handler("divide"), view, 1, 5, 0, 0, 1.0, 60.0, true), kHandlerFailed);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "ZelScript 'handler_probe' has terminated.\n\ndivision by zero. (ZeroDivisionError)"
                              "\n\nCheck line 7 of 'run.py':\n\nreturn 1 / 0"});
    EXPECT_EQ(manager.ended.front(), "handler_probe");
    // The manager was told of no scripts, so a lookup by name gives -1, which is also its default
    // current id.
    EXPECT_EQ(manager.stopped, std::vector<int32_t>{-1}) << "no record: the current script stops";
    EXPECT_TRUE(gScriptErrorReported);
    // Reporting used up the exception; one left pending would disturb the next Python call.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(ViewEvents, EventsCarryTheMembersOfTheirKind) {
    ScriptingDisplayHooks display;
    // Four different values, so that swapped coordinates would show.
    display.pointerPosition = [](int32_t* x, int32_t* y, int32_t* rootX, int32_t* rootY) {
        *x = 10;
        *y = 20;
        *rootX = 110;
        *rootY = 220;
    };
    setScriptingDisplayHooks(display);

    // 1.25 and 60.5 are exact in binary, so the checks below can compare for equality.
    ASSERT_EQ(callButtonReleaseHandler(handler("keep"), view, 3, 5, 0, 7, 1.25, 60.5, false), kHandlerHandled);
    PyRef button = lastEvent();
    EXPECT_EQ(intOf(button.get(), "type"), kEventButtonRelease);
    EXPECT_EQ(intOf(button.get(), "num"), 3);
    EXPECT_EQ(PyRef(PyObject_GetAttrString(button.get(), "note")).get(), Py_None) << "over no note";
    // Compares identity: the event carries the very view object passed in, not a copy.
    EXPECT_EQ(PyRef(PyObject_GetAttrString(button.get(), "view")).get(), view);
    EXPECT_EQ(PyRef(PyObject_GetAttrString(button.get(), "has_control")).get(), Py_False);
    EXPECT_EQ(PyFloat_AsDouble(PyRef(PyObject_GetAttrString(button.get(), "pointer_time")).get()), 1.25);
    PyRef pitch = evaluatePython("probe.events[-1].pointer_pitch.midi_number", names.get());
    EXPECT_EQ(PyFloat_AsDouble(pitch.get()), 60.5);
    EXPECT_EQ(intOf(button.get(), "x"), 10);
    EXPECT_EQ(intOf(button.get(), "y"), 20);
    EXPECT_EQ(intOf(button.get(), "x_root"), 110);
    EXPECT_EQ(intOf(button.get(), "y_root"), 220);
    // The event took its time a little before this clock reading, so a second of slack is allowed.
    EXPECT_LE(std::abs(intOf(button.get(), "time") - clockMilliseconds()), 1000);
    EXPECT_FALSE(has(button.get(), "state"));
    EXPECT_FALSE(has(button.get(), "keysym"));

    ASSERT_EQ(callTimerHandler(handler("keep"), view, 5, 0, 7, 2.0, 48.0), kHandlerHandled);
    PyRef timer = lastEvent();
    EXPECT_EQ(intOf(timer.get(), "type"), kEventTimer);
    // A timer event has the pointer's place but nothing about a button or the control key.
    EXPECT_FALSE(has(timer.get(), "num"));
    EXPECT_FALSE(has(timer.get(), "has_control"));
    EXPECT_TRUE(has(timer.get(), "pointer_time"));

    ASSERT_EQ(callKeyPressHandler(handler("keep"), view, "\xC3\xA9", 38, "eacute", 233,
                                  kScriptModifierShift | kScriptModifierControl, true),
              kHandlerHandled);
    PyRef key = lastEvent();
    EXPECT_EQ(intOf(key.get(), "type"), kEventKeyPress);
    // Shift and Control together arrive as 0x5; Alt alone, further down, as 0x20000.
    EXPECT_EQ(intOf(key.get(), "state"), 0x5);
    // The two bytes passed in are the UTF-8 form of é, which reaches the handler as "~", while
    // keysym and keysym_num still tell the key. The plain "a" below comes through unchanged.
    EXPECT_EQ(PyUnicode_CompareWithASCIIString(PyRef(PyObject_GetAttrString(key.get(), "char")).get(), "~"), 0);
    EXPECT_EQ(PyUnicode_CompareWithASCIIString(PyRef(PyObject_GetAttrString(key.get(), "keysym")).get(), "eacute"),
              0);
    EXPECT_EQ(intOf(key.get(), "keycode"), 38);
    EXPECT_EQ(intOf(key.get(), "keysym_num"), 233);
    for (const char* absent : {"note", "pointer_time", "pointer_pitch", "num"}) {
        EXPECT_FALSE(has(key.get(), absent)) << absent;
    }

    ASSERT_EQ(callKeyReleaseHandler(handler("keep"), view, "a", 38, "a", 97, kScriptModifierAlt, false),
              kHandlerHandled);
    PyRef release = lastEvent();
    EXPECT_EQ(intOf(release.get(), "state"), 0x20000);
    EXPECT_EQ(PyUnicode_CompareWithASCIIString(PyRef(PyObject_GetAttrString(release.get(), "char")).get(), "a"), 0);

    ASSERT_EQ(callUndoHandler(handler("keep"), view), kHandlerHandled);
    EXPECT_EQ(intOf(lastEvent().get(), "type"), kEventUndo);
    ASSERT_EQ(callControlEndedHandler(handler("keep"), view), kHandlerHandled);
    PyRef ended = lastEvent();
    EXPECT_EQ(intOf(ended.get(), "type"), kEventControlEnded);
    EXPECT_FALSE(has(ended.get(), "note"));
    ASSERT_EQ(callMotionHandler(handler("keep"), view, 5, 0, 7, 2.0, 48.0, true), kHandlerHandled);
    EXPECT_EQ(intOf(lastEvent().get(), "type"), kEventMotion);
}

TEST_F(ViewEvents, SerialsCountUpByOne) {
    callUndoHandler(handler("keep"), view);
    const long first = intOf(lastEvent().get(), "serial");
    callUndoHandler(handler("keep"), view);
    callUndoHandler(handler("keep"), view);
    // The event in between took a number too. If first is 10, the last event has 12 and the
    // counter already stands at 13, the next one to give out.
    EXPECT_EQ(intOf(lastEvent().get(), "serial"), first + 2);
    EXPECT_EQ(eventSerialCounter(), first + 3);
}

TEST_F(ViewEvents, TheNoteOfAPointerEventComesFromTheTypes) {
    // Static because the hook is a lambda without captures, which can only write to variables of
    // static storage.
    static int32_t asked[3];
    gScriptTypeResolvers.makeEventNote = [](int32_t zelId, int32_t slot, int32_t noteIndex) {
        asked[0] = zelId;
        asked[1] = slot;
        asked[2] = noteIndex;
        // Any object will do for a note here: 99 is easy to recognise when it comes back as the
        // event's note.
        return PyLong_FromLong(99);
    };
    ASSERT_EQ(callButtonPressHandler(handler("keep"), view, 1, 5, INT_MAX, 7, 1.0, 60.0, true), kHandlerHandled);
    // The three numbers must arrive unchanged and in this order, even a slot as large as INT_MAX.
    EXPECT_EQ(asked[0], 5);
    EXPECT_EQ(asked[1], INT_MAX);
    EXPECT_EQ(asked[2], 7);
    EXPECT_EQ(intOf(lastEvent().get(), "note"), 99);

    // A note that cannot be made: the handler is not called, the error is reported.
    gScriptTypeResolvers.makeEventNote = [](int32_t, int32_t, int32_t) -> PyObject* {
        // Setting an exception and returning null is how a Python C function reports failure.
        PyErr_SetString(PyExc_RuntimeError, "Note not found (3)");
        return nullptr;
    };
    PyRef countBefore = evaluatePython("len(probe.events)", names.get());
    EXPECT_EQ(callMotionHandler(handler("keep"), view, 5, 0, 7, 1.0, 60.0, true), kHandlerFailed);
    PyRef countAfter = evaluatePython("len(probe.events)", names.get());
    // The same number of events before and after shows that "keep" was never called.
    EXPECT_EQ(PyLong_AsLong(countAfter.get()), PyLong_AsLong(countBefore.get()));
    ASSERT_EQ(boxTexts().size(), 1u);
    // There is no "Check line" part, as the error arose before any line of the script ran.
    EXPECT_EQ(boxTexts()[0], "ZelScript 'handler_probe' has terminated.\n\nNote not found (3). (RuntimeError)");
}

TEST_F(ViewEvents, AnEventThatCannotBeMadeFailsTheCall) {
    // Without tkinter there is no Event class.
    PyObject* tkinter = gTkinterModule;
    gTkinterModule = nullptr;
    EXPECT_EQ(callTimerHandler(handler("keep"), view, 5, 0, 7, 1.0, 60.0), kHandlerFailed);
    // Put back right after the call, before a check can leave the test early.
    gTkinterModule = tkinter;
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0],
              "ZelScript 'handler_probe' has terminated.\n\nCould not call <Timer> bind function. (RuntimeError)");

    // An attribute that cannot be made fails the Event and is reported.
    freshUiHost();
    // vantrel is one module for the whole process, so the broken function stays in place for every
    // caller until it is replaced again below.
    runPython(
        "saved = vantrel.midi_number\n"
        "def broken(value):\n"
        "    raise ValueError('no pitch for ' + str(value))\n"
        "vantrel.midi_number = broken\n");
    const int32_t code = callButtonPressHandler(handler("keep"), view, 1, 5, 0, 0, 1.0, 61.0, true);
    // Restored before the checks, so that a failing one cannot leave later tests with the broken
    // function.
    runPython("import vantrel_additions\nvantrel.midi_number = vantrel_additions.values.midi_number\n");
    EXPECT_EQ(code, kHandlerFailed);
    ASSERT_EQ(boxTexts().size(), 1u);
    // Looks for this part only; 61.0 is the pitch passed to the call, so the error comes from
    // making the pointer's pitch.
    EXPECT_NE(boxTexts()[0].find("no pitch for 61.0. (ValueError)"), std::string::npos) << boxTexts()[0];
}

}  // namespace
