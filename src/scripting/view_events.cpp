// View events for scripts: the Event objects (tkinter.Event) built for a
// binding's handler, the handler calls of the mouse, motion, timer, key,
// control-ended and undo events with their result codes, and the report of
// a failing handler. Owns the event counter.
#include "scripting/scripting_internal.h"

#include <cstring>

namespace {

// Increased for every Event built; the default serial.
int32_t gEventCounter = 0;

// The handler's answers that pass the event on to the program.
constexpr const char* kPassOnAnswers[] = {"to_vantrel", "to_ovindale", "to_zelt"};

// Longest script name a report takes from _function_scriptname.
constexpr size_t kMaxHandlerScriptName = 127;

// The program's modifier bits and the Tk mask bits they become.
struct ModifierBit {
    // Tested with a bitwise and, so the row applies whenever this bit is set, whatever other bits
    // come with it.
    int32_t program;
    int32_t tk;
};
// One row for each modifier that scripts can see. A program bit without a row here never reaches
// the Event's state.
constexpr ModifierBit kModifierBits[] = {
    {kScriptModifierShift, 0x1},
    {kScriptModifierControl, 0x4},
    {kScriptModifierAlt, 0x20000},
};

// Malformed UTF-8 becomes replacement characters instead of an exception, so odd key text cannot
// fail an Event. The text must not be null, because its length is measured first.
PyObject* narrowText(const char* text) {
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

// Sets one attribute of the Event (value stolen); false with an exception.
bool setEventAttribute(PyObject* event, const char* name, PyObject* value) {
    // The wrapper takes over the reference on every path, since PyObject_SetAttrString adds its
    // own and would otherwise leave one too many. A null value means that creating it failed, and
    // that counts as a failure here too.
    PyRef owned(value);
    return owned && PyObject_SetAttrString(event, name, owned.get()) == 0;
}

// An empty optional counts as success and leaves the attribute off the Event, which lets
// buildEventObject chain optional fields with &&.
bool setIntAttribute(PyObject* event, const char* name, const std::optional<int32_t>& value) {
    return !value || setEventAttribute(event, name, PyLong_FromLong(*value));
}

// Builds the Event and calls the handler with it; the result code.
int32_t callWithEvent(PyObject* handler, const EventDescription& description) {
    // Can be null without a Python exception, when tkinter is not loaded. finishHandlerCall then
    // supplies the text.
    PyRef event(buildEventObject(description));
    if (!event) {
        return kHandlerFailed;
    }
    // A handler that raises gives a null answer, which handlerResultCode turns into kHandlerFailed
    // while the exception stays pending for the report.
    PyRef answer(PyObject_CallOneArg(handler, event.get()));
    return handlerResultCode(answer.get());
}

// The end of every handler call: no call with an exception pending, the
// table's text when the call failed without one, and the report.
int32_t finishHandlerCall(PyObject* handler, const EventDescription& description,
                          const char* failureText) {
    // Starts as failed, so an exception left over from preparing the arguments skips the handler
    // and is itself reported under that handler's script.
    int32_t result = kHandlerFailed;
    if (!PyErr_Occurred()) {
        result = callWithEvent(handler, description);
    }
    if (result == kHandlerFailed && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, failureText);
    }
    // Runs after successful calls too, where it returns at once because no exception is pending.
    reportHandlerError(handler);
    return result;
}

// Shared path of the button, motion and timer events. The empty optionals decide which attributes
// the Event lacks: motion and timer pass no button, and timer passes no control flag either.
int32_t callPointerHandler(PyObject* handler, PyObject* view, int32_t type,
                           std::optional<int32_t> button, int32_t zelId, int32_t slot,
                           int32_t noteIndex, double time, double pitch,
                           std::optional<bool> hasControl, const char* failureText) {
    // The description holds a bare pointer to this note, so the reference must live until
    // finishHandlerCall has returned.
    PyRef note(makeEventNote(zelId, slot, noteIndex));
    EventDescription description;
    description.type = type;
    description.view = view;
    // A missing note reaches the script as None. If makeEventNote left an exception, the handler
    // is not called at all, because finishHandlerCall checks for one first.
    description.note = note ? note.get() : Py_None;
    description.pointerTime = time;
    description.pointerPitch = pitch;
    description.num = button;
    description.hasControl = hasControl;
    return finishHandlerCall(handler, description, failureText);
}

// Shared path of key press and release. The text pointers are stored without copying and are read
// while the Event is built, so they must stay valid for the whole call.
int32_t callKeyHandler(PyObject* handler, PyObject* view, int32_t type, const char* character,
                       int32_t keycode, const char* keysym, int32_t keysymNumber, int32_t modifiers,
                       bool hasControl, const char* failureText) {
    EventDescription description;
    description.type = type;
    description.view = view;
    // The program's modifier bits are translated first, because scripts compare state with Tk's
    // masks.
    description.state = scriptModifiersToTkState(modifiers);
    description.character = character;
    description.keycode = keycode;
    description.keysym = keysym;
    description.keysymNumber = keysymNumber;
    description.hasControl = hasControl;
    return finishHandlerCall(handler, description, failureText);
}

// For events that carry no note, button or key: the description gets just a type and a view, and
// buildEventObject fills in serial, time and position.
int32_t callPlainHandler(PyObject* handler, PyObject* view, int32_t type, const char* failureText) {
    EventDescription description;
    description.type = type;
    description.view = view;
    return finishHandlerCall(handler, description, failureText);
}

}  // namespace

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

PyObject* buildEventObject(const EventDescription& description) {
    // Returns null without setting an exception, so a caller must not take a pending exception for
    // granted.
    if (gTkinterModule == nullptr) {
        return nullptr;
    }
    PyRef event(PyObject_CallMethod(gTkinterModule, "Event", nullptr));
    if (!event) {
        return nullptr;
    }
    // The counter is read before it is increased, so the first Event built gets 0 and the next 1.
    // An Event with its own serial still uses up a number, and a failed Event() call above does
    // not.
    const int32_t serial = description.serial.value_or(gEventCounter);
    ++gEventCounter;

    // These stay 0 when no display hook is wired. They are fallbacks: a coordinate given in the
    // description wins over the pointer's position.
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    int32_t pointerRootX = 0;
    int32_t pointerRootY = 0;
    if (scriptingDisplayHooks().pointerPosition != nullptr) {
        scriptingDisplayHooks().pointerPosition(&pointerX, &pointerY, &pointerRootX, &pointerRootY);
    }
    // Borrowed from the wrapper, which keeps ownership during the chain below. View and note get
    // an extra reference because setEventAttribute steals one. The pitch is stored as the result
    // of the module's midi_number function, not as a float. A char whose first byte is 128 or more
    // becomes "~", so "é" (bytes C3 A9) gives "~", while "a" stays "a".
    PyObject* target = event.get();
    // The attributes in their fixed order; the first that cannot be set fails
    // the Event, so no handler sees an incomplete one.
    const bool built =
        (description.view == nullptr || setEventAttribute(target, "view", Py_NewRef(description.view))) &&
        setIntAttribute(target, "serial", serial) && setIntAttribute(target, "state", description.state) &&
        setIntAttribute(target, "time", description.time.value_or(clockMilliseconds())) &&
        setIntAttribute(target, "x", description.x.value_or(pointerX)) &&
        setIntAttribute(target, "y", description.y.value_or(pointerY)) &&
        setIntAttribute(target, "x_root", description.rootX.value_or(pointerRootX)) &&
        setIntAttribute(target, "y_root", description.rootY.value_or(pointerRootY)) &&
        setIntAttribute(target, "type", description.type) &&
        (description.note == nullptr || setEventAttribute(target, "note", Py_NewRef(description.note))) &&
        (!description.pointerPitch ||
         setEventAttribute(target, "pointer_pitch",
                           callModuleFunctionWith("midi_number",
                                                  packArguments({PyFloat_FromDouble(*description.pointerPitch)})))) &&
        (!description.pointerTime ||
         setEventAttribute(target, "pointer_time", PyFloat_FromDouble(*description.pointerTime))) &&
        setIntAttribute(target, "num", description.num) &&
        (!description.hasControl ||
         setEventAttribute(target, "has_control", PyBool_FromLong(*description.hasControl ? 1 : 0))) &&
        (description.character == nullptr ||
         setEventAttribute(target, "char",
                           static_cast<unsigned char>(description.character[0]) >= 128
                               ? PyUnicode_FromString("~")
                               : narrowText(description.character))) &&
        setIntAttribute(target, "keycode", description.keycode) &&
        (description.keysym == nullptr || setEventAttribute(target, "keysym", narrowText(description.keysym))) &&
        setIntAttribute(target, "keysym_num", description.keysymNumber);
    // Success hands the reference to the caller. On failure the wrapper drops the half-filled
    // Event.
    return built ? event.release() : nullptr;
}

// The serial that the next Event gets by default, not that of the last one built.
int32_t eventSerialCounter() { return gEventCounter; }

// Borrows the answer, so the caller still has to release it. Null means that the call failed.
// Anything that is not a string, such as None or True, counts as handled.
int32_t handlerResultCode(PyObject* answer) {
    if (answer == nullptr) {
        return kHandlerFailed;
    }
    if (!PyUnicode_Check(answer)) {
        return kHandlerHandled;
    }
    // The comparison is exact and case-sensitive and raises no exception, so a misspelt answer
    // falls through to handled.
    for (const char* passOn : kPassOnAnswers) {
        if (PyUnicode_CompareWithASCIIString(answer, passOn) == 0) {
            return kHandlerPassOn;
        }
    }
    // "break" has its own code, and every other string, even an empty one, counts as handled.
    return PyUnicode_CompareWithASCIIString(answer, "break") == 0 ? kHandlerBreak : kHandlerHandled;
}

// Builds the mask by OR-ing the Tk bit of each row that matches: Shift with Control gives 0x1 |
// 0x4 = 0x5, and Shift with Alt gives 0x20001. No modifiers give 0.
int32_t scriptModifiersToTkState(int32_t modifiers) {
    int32_t state = 0;
    for (const ModifierBit& bit : kModifierBits) {
        if ((modifiers & bit.program) != 0) {
            state |= bit.tk;
        }
    }
    return state;
}

// Finds the script that owns the handler, reports the pending exception under its name, then marks
// that script ended and stops it. The exception must still be pending on entry.
void reportHandlerError(PyObject* handler) {
    if (!PyErr_Occurred()) {
        return;
    }
    // Declared outside the block because the pointer taken from it further down is used by the
    // manager calls.
    std::u16string name;
    {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        // Takes the exception out of the interpreter so that the name lookup runs with a clean
        // error state. Ownership of the three objects moves here and goes back with PyErr_Restore,
        // so no path between the two may return early.
        PyErr_Fetch(&type, &value, &traceback);
        PyRef answer(callModuleFunctionWith("_function_scriptname", packArguments({Py_NewRef(handler)})));
        if (!answer) {
            // A failed lookup must not replace the handler's own error. It is dropped, and the
            // report goes on without a name.
            PyErr_Clear();
        } else if (answer.get() != Py_None) {
            name = pyStrToWide(answer.get(), 0);
            // Counted in UTF-16 units: a name of 130 units is cut to its first 127.
            if (name.size() > kMaxHandlerScriptName) {
                name.resize(kMaxHandlerScriptName);
            }
        }
        // Puts the handler's exception back, because reportPythonError below has to find it.
        PyErr_Restore(type, value, traceback);
    }
    // Points into name, so name must not change from here on. A null pointer stands for an unknown
    // script in the three calls that follow.
    const char16_t* scriptName = name.empty() ? nullptr : name.c_str();
    reportPythonError(scriptName, 0);
    managerMarkScriptEnded(scriptName);
    managerStopScript(managerFindScriptByName(scriptName), true);
    // Set for every reported failure and not cleared here.
    gScriptErrorReported = true;
}

// ---------------------------------------------------------------------------
// Handler calls
// ---------------------------------------------------------------------------

int32_t callButtonPressHandler(PyObject* handler, PyObject* view, int32_t button, int32_t zelId,
                               int32_t slot, int32_t noteIndex, double time, double pitch,
                               bool hasControl) {
    // The plain button and control flag become filled optionals, so the Event gets both num and
    // has_control.
    return callPointerHandler(handler, view, kEventButtonPress, button, zelId, slot, noteIndex, time,
                              pitch, hasControl, "Could not call <ButtonPress> bind function");
}

int32_t callButtonReleaseHandler(PyObject* handler, PyObject* view, int32_t button, int32_t zelId,
                                 int32_t slot, int32_t noteIndex, double time, double pitch,
                                 bool hasControl) {
    return callPointerHandler(handler, view, kEventButtonRelease, button, zelId, slot, noteIndex, time,
                              pitch, hasControl, "Could not call <ButtonRelease> bind function");
}

int32_t callMotionHandler(PyObject* handler, PyObject* view, int32_t zelId, int32_t slot,
                          int32_t noteIndex, double time, double pitch, bool hasControl) {
    // The empty button keeps num off the Event, as a motion belongs to no button.
    return callPointerHandler(handler, view, kEventMotion, std::nullopt, zelId, slot, noteIndex, time,
                              pitch, hasControl, "Could not call <Motion> bind function");
}

int32_t callTimerHandler(PyObject* handler, PyObject* view, int32_t zelId, int32_t slot,
                         int32_t noteIndex, double time, double pitch) {
    // Both optionals are empty, so a timer's Event has neither num nor has_control.
    return callPointerHandler(handler, view, kEventTimer, std::nullopt, zelId, slot, noteIndex, time,
                              pitch, std::nullopt, "Could not call <Timer> bind function");
}

int32_t callKeyPressHandler(PyObject* handler, PyObject* view, const char* character,
                            int32_t keycode, const char* keysym, int32_t keysymNumber,
                            int32_t modifiers, bool hasControl) {
    return callKeyHandler(handler, view, kEventKeyPress, character, keycode, keysym, keysymNumber,
                          modifiers, hasControl, "Could not call <KeyPress> bind function");
}

int32_t callKeyReleaseHandler(PyObject* handler, PyObject* view, const char* character,
                              int32_t keycode, const char* keysym, int32_t keysymNumber,
                              int32_t modifiers, bool hasControl) {
    return callKeyHandler(handler, view, kEventKeyRelease, character, keycode, keysym, keysymNumber,
                          modifiers, hasControl, "Could not call <KeyRelease> bind function");
}

int32_t callControlEndedHandler(PyObject* handler, PyObject* view) {
    return callPlainHandler(handler, view, kEventControlEnded, "Could not call <ControlEnded> bind function");
}

int32_t callUndoHandler(PyObject* handler, PyObject* view) {
    return callPlainHandler(handler, view, kEventUndo, "Could not call <Undo> bind function");
}
