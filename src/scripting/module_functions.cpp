// The eleven functions of the module vantrel: the interface scale for
// scripts' Tk windows, and the calls of the Python-side package (closing
// script windows, their keys, registering them, the scripts folder, Tk
// callback errors, interactive help, the mouse button and the stem
// pre-separation's progress). Owns the deferred key queues and the
// pre-separation progress values.
//
// Tk on X11 reports modifiers as X11 state bits: Shift 0x1, Lock 0x2,
// Control 0x4, Mod1 (Alt) 0x8, Mod2 (Num Lock) 0x10, first button 0x100. The
// key handlers clear Lock and Num Lock and read Alt from Mod1.
#include "scripting/scripting_internal.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

// Answers the calls that Python code makes into the program and turns them into hook calls, queued
// key codes and shared progress values. A Tk key event passes through readKeyEvent, which decides
// whether the widget keeps the key; a press that is left goes to the script shortcut hook first
// and only then to keyCommandCode, whose code waits in a queue of limited size. Hooks are tested
// for null before use, so the calls still answer while none are installed. A failure returns null
// with a Python exception set. The table at the end binds the functions to their Python names.
DeferredKeyQueue gDeferredKeyPresses;
DeferredKeyQueue gDeferredKeyReleases;
// The progress values are atomics, so a reader can poll them without taking the progress mutex.
// The number holds the last value below 100; reaching 100 sets gPreseparationDone and does not
// store 100.
std::atomic<int32_t> gPreseparationProgress{0};
std::atomic<bool> gPreseparationDone{false};
std::atomic<bool> gPreseparationFailed{false};
std::atomic<bool> gPreseparationCancelled{false};

namespace {

// The interface's font size and display scale when the renderer says nothing.
constexpr float kDefaultInterfaceFontSize = 12.0f;
constexpr float kDefaultDisplayScale = 1.0f;

// Tk state bits on X11.
constexpr int32_t kTkShift = 0x1;
constexpr int32_t kTkLock = 0x2;
constexpr int32_t kTkControl = 0x4;
constexpr int32_t kTkAlt = 0x8;
constexpr int32_t kTkNumLock = 0x10;
constexpr int32_t kTkFirstButton = 0x100;

// Key symbols.
constexpr int32_t kKeySpace = 0x20;
constexpr int32_t kKeyTab = 0xFF09;
constexpr int32_t kKeyEscape = 0xFF1B;
constexpr int32_t kKeyF1 = 0xFFBE;
constexpr int32_t kKeyLeftShift = 0xFFE1;
constexpr int32_t kKeyLeftControl = 0xFFE3;

// Key command codes.
constexpr int32_t kCommandControlKey = 17;
constexpr int32_t kCommandEscape = 27;
constexpr int32_t kCommandSpace = 32;
constexpr int32_t kCommandF1 = 0x181;
constexpr int32_t kCommandShiftF1 = 0x191;
constexpr int32_t kCommandControlTab = 0x1AA;
// The three bases for letter commands, to which the upper-case letter is added: Control with A is
// 0x200 + 0x41 = 0x241, with Shift as well 0x641, with Alt as well 0xA41.
constexpr int32_t kCommandControl = 0x200;
constexpr int32_t kCommandControlShift = 0x600;
constexpr int32_t kCommandControlAlt = 0xA00;

// Widget classes that take keys themselves while they are enabled.
constexpr std::string_view kStatefulKeyClasses[] = {"TCombobox", "TEntry", "Text",
                                                    "TSpinbox",  "TMenubutton", "Listbox"};
// Key releases also leave these to the widget.
constexpr std::string_view kStatefulReleaseClasses[] = {"TRadiobutton", "TCheckbutton"};

// Longest widget class or state text taken from Tk.
constexpr size_t kMaxWidgetText = 255;
// Interactive help of a script widget, terminator excluded.
constexpr size_t kMaxWidgetHelpText = 1023;
// Longest script name taken from _traceback_scriptname.
constexpr size_t kMaxCallbackScriptName = 259;
// The left mouse button's virtual key.
constexpr int32_t kVirtualKeyLeftButton = 1;

// Shared by the steps of readKeyEvent. The number in brackets in the text tells which step failed,
// so a new step needs a number of its own.
void setKeyError(const char* text) { setErrorUnlessPending(PyExc_RuntimeError, text, reportSuffix()); }

bool requireTkinter() {
    if (!isTkinterImported()) {
        setErrorWithSuffix(PyExc_RuntimeError, "tkinter is not initialized", reportSuffix());
        return false;
    }
    return true;
}

// A widget text as UTF-8 within the limit; false with the given errors set.
bool widgetText(PyObject* value, const char* notTextError, const char* tooLongError, std::string* out) {
    // Null counts as not being text, so both cases end in notTextError.
    if (value == nullptr || !PyUnicode_Check(value)) {
        setKeyError(notTextError);
        return false;
    }
    // The limit counts UTF-16 units while the result is UTF-8, so out can hold more than 255
    // bytes: 255 letters of two bytes each pass and give 510 bytes.
    if (std::u16string_view(pyStrToWide(value, 0)).size() > kMaxWidgetText) {
        setKeyError(tooLongError);
        return false;
    }
    // The UTF-8 buffer belongs to the str object, so it is copied into out before the caller lets
    // go of that object. If the conversion fails, as with a lone surrogate, Python's own exception
    // stays set.
    const char* text = PyUnicode_AsUTF8(value);
    if (text == nullptr) {
        return false;
    }
    *out = text;
    return true;
}

bool intOfEvent(PyObject* event, const char* name, const char* error, int32_t* out) {
    PyRef value(PyObject_GetAttrString(event, name));
    if (!value) {
        setKeyError(error);
        return false;
    }
    // The value -1 is both a valid number and the error mark; only PyErr_Occurred tells them
    // apart. A value that is no integer keeps Python's own exception instead of the given text.
    const long number = PyLong_AsLong(value.get());
    if (number == -1 && PyErr_Occurred()) {
        return false;
    }
    *out = static_cast<int32_t>(number);
    return true;
}

struct KeyEventFacts {
    bool widgetTakesKeys = false;
    int32_t keysym = 0;
    int32_t state = 0;
};

// What both key handlers read of an event: whether the widget takes keys
// itself, the key symbol and the state; false with an exception.
bool readKeyEvent(PyObject* event, bool release, KeyEventFacts* facts) {
    if (!requireTkinter()) {
        return false;
    }
    PyRef widget(PyObject_GetAttrString(event, "widget"));
    if (!widget) {
        setKeyError("Error handling key event (1)");
        return false;
    }
    PyRef className(PyObject_CallMethod(widget.get(), "winfo_class", nullptr));
    if (!className) {
        setKeyError("Error handling key event (2)");
        return false;
    }
    std::string widgetClass;
    if (!widgetText(className.get(), "Error handling key event (2a)", "Error handling key event (2b)",
                    &widgetClass)) {
        return false;
    }
    // Only the listed classes are asked for their state, because cget raises an error on a widget
    // that has no such option.
    bool stateful = false;
    for (std::string_view name : kStatefulKeyClasses) {
        stateful = stateful || widgetClass == name;
    }
    // Radio and check buttons count on release only: a press on them can still become a shortcut
    // or command, while a release is left to the widget if it is enabled.
    for (std::string_view name : kStatefulReleaseClasses) {
        stateful = stateful || (release && widgetClass == name);
    }
    // A Treeview keeps its keys whatever its state, so the state is not asked for.
    if (widgetClass == "Treeview") {
        facts->widgetTakesKeys = true;
    } else if (stateful) {
        PyRef state(PyObject_CallMethod(widget.get(), "cget", "(s)", "state"));
        if (!state) {
            setKeyError("Error handling key event (3)");
            return false;
        }
        // Tk can hand back a Tcl object instead of a str, so the text form is taken before
        // comparing.
        PyRef stateText(PyObject_Str(state.get()));
        if (!stateText) {
            setKeyError("Error handling key event (3a)");
            return false;
        }
        std::string text;
        if (!widgetText(stateText.get(), "Error handling key event (3b)", "Error handling key event (3c)",
                        &text)) {
            return false;
        }
        // Any state but disabled keeps the keys. A readonly TCombobox therefore still takes them,
        // while a disabled one lets them through to the program.
        facts->widgetTakesKeys = text != "disabled";
    }
    if (!intOfEvent(event, "keysym_num", "Error handling key event (4)", &facts->keysym) ||
        !intOfEvent(event, "state", "Error handling key event (5)", &facts->state)) {
        return false;
    }
    // Control pressed with Num Lock on arrives as 0x14 and is kept as 0x4.
    facts->state &= ~(kTkLock | kTkNumLock);
    return true;
}

// The upper-case letter of a letter key symbol, 0 for any other.
int32_t upperLetter(int32_t keysym) {
    // Folding the case gives Control+a and Control+A the same command: 0x61 becomes 0x41. Digits
    // and all other symbols give 0, which keyCommandCode reads as not a letter.
    if (keysym >= 'a' && keysym <= 'z') {
        return keysym - 'a' + 'A';
    }
    return keysym >= 'A' && keysym <= 'Z' ? keysym : 0;
}

// The program's key command code of a key with the Tk state; 0 for none.
int32_t keyCommandCode(int32_t keysym, int32_t state) {
    const bool shift = (state & kTkShift) != 0;
    const bool control = (state & kTkControl) != 0;
    const bool alt = (state & kTkAlt) != 0;
    const int32_t letter = upperLetter(keysym);
    // Left Control is answered before the modifiers are looked at, so its code is 17 whatever else
    // is held.
    if (keysym == kKeyLeftControl) {
        return kCommandControlKey;
    }
    bool buttonTest = false;
    // Control alone ends in this branch whatever the key, so Control+Escape gives 0 and does not
    // reach the switch below, even with the first button held.
    if (control && !shift && !alt) {
        if (letter != 0) {
            return kCommandControl + letter;
        }
        return keysym == kKeyTab ? kCommandControlTab : 0;
    }
    if (control && alt && !shift) {
        return letter != 0 ? kCommandControlAlt + letter : 0;
    }
    // Letters are settled before the button test, so Control+Shift+S gives 0x600 + 0x53 = 0x653
    // with or without the button.
    if (control && shift && !alt) {
        if (letter != 0) {
            return kCommandControlShift + letter;
        }
        if (keysym != 0 && keysym != kKeyLeftShift) {
            return 0;
        }
        buttonTest = true;
    } else if (shift && !control && !alt) {
        if (keysym == kKeyF1) {
            return kCommandShiftF1;
        }
        if (keysym != 0 && keysym != kKeyLeftShift) {
            return 0;
        }
        buttonTest = true;
    } else if (shift || control || alt) {
        // Alt alone, Alt with Shift, and all three modifiers together come here. They have no
        // codes of their own: Alt+Escape gives 0, but 27 while the first button is held.
        buttonTest = true;
    }
    // With the first button held the key counts as unmodified.
    if (buttonTest && (state & kTkFirstButton) == 0) {
        return 0;
    }
    switch (keysym) {
    case kKeySpace:
        // Space insists on having no modifier at all, so unlike Escape and F1 it gets no code
        // through the button test.
        return !shift && !control && !alt ? kCommandSpace : 0;
    case kKeyEscape:
        return kCommandEscape;
    case kKeyF1:
        return kCommandF1;
    default:
        return 0;
    }
}

// When the queue is full the new key is dropped and the older ones stay, so nothing is written
// past kMaxDeferredKeys entries.
void appendDeferredKey(DeferredKeyQueue* queue, int32_t code) {
    if (queue->count < kMaxDeferredKeys) {
        queue->codes[queue->count++] = code;
    }
}

float interfaceFontSize() {
    const ScriptingDisplayHooks& hooks = scriptingDisplayHooks();
    return hooks.interfaceFontSize != nullptr ? hooks.interfaceFontSize() : kDefaultInterfaceFontSize;
}

float displayScale() {
    const ScriptingDisplayHooks& hooks = scriptingDisplayHooks();
    return hooks.displayScale != nullptr ? hooks.displayScale() : kDefaultDisplayScale;
}

// ---------------------------------------------------------------------------
// The functions
// ---------------------------------------------------------------------------

PyObject* pixelScale(PyObject*, PyObject*) {
    // A font size of 12 gives 1.0 and 18 gives 1.5.
    const float fontSize = interfaceFontSize();
    const float scale = displayScale();
    // In single precision, as the interface defines it: size x scale / scale / 12.
    const float value = fontSize * scale / scale / kDefaultInterfaceFontSize;
    return PyFloat_FromDouble(value);
}

PyObject* fontSize(PyObject*, PyObject*) {
    // The font size with the display scale taken out: 24 at a scale of 2 gives 12.
    const float value = interfaceFontSize() / displayScale();
    return PyFloat_FromDouble(value);
}

PyObject* closeHandler(PyObject*, PyObject* event) {
    InterpreterLock lock;
    if (!requireTkinter()) {
        return nullptr;
    }
    PyRef widget(PyObject_GetAttrString(event, "widget"));
    if (!widget) {
        setErrorUnlessPending(PyExc_RuntimeError, "Error closing window (1)", reportSuffix());
        return nullptr;
    }
    // Window is looked up by name at call time. It is not in the type table of the module, so the
    // attribute must have been set on the module beforehand; without a module the null result
    // leads to the same error.
    PyRef windowClass(gScriptingModule != nullptr ? PyObject_GetAttrString(gScriptingModule, "Window")
                                                  : nullptr);
    if (!windowClass) {
        setErrorUnlessPending(PyExc_RuntimeError, "Error closing window (2)", reportSuffix());
        return nullptr;
    }
    const int isWindow = PyObject_IsInstance(widget.get(), windowClass.get());
    if (isWindow < 0) {
        return nullptr;
    }
    // Tk also runs a window's bindings for the widgets inside it, so an event of some other widget
    // is normal here and is passed over without an error.
    if (isWindow > 0 && scriptManagerHooks().removeScriptTkWindow != nullptr) {
        scriptManagerHooks().removeScriptTkWindow(widget.get());
    }
    Py_RETURN_NONE;
}

PyObject* keyHandler(PyObject*, PyObject* event) {
    InterpreterLock lock;
    KeyEventFacts facts;
    if (!readKeyEvent(event, false, &facts)) {
        return nullptr;
    }
    // This comes before the shortcuts, so typing in an enabled TEntry starts neither a shortcut
    // nor a command.
    if (facts.widgetTakesKeys) {
        Py_RETURN_NONE;
    }
    // This must come before the modifiers are built, because a hit adds Shift to the state that
    // both the shortcut hook and keyCommandCode work from.
    if (unshiftDigitKey(&facts.keysym)) {
        facts.state |= kTkShift;
    }
    const int32_t modifiers = ((facts.state & kTkShift) != 0 ? kScriptModifierShift : 0) |
                              ((facts.state & kTkControl) != 0 ? kScriptModifierControl : 0);
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    // A key that the hook accepts ends here; otherwise one press could run a script shortcut and
    // also queue a program command.
    if (hooks.handleScriptShortcut != nullptr && hooks.handleScriptShortcut(facts.keysym, modifiers, true)) {
        Py_RETURN_NONE;
    }
    if (const int32_t code = keyCommandCode(facts.keysym, facts.state); code != 0) {
        appendDeferredKey(&gDeferredKeyPresses, code);
    }
    Py_RETURN_NONE;
}

PyObject* releaseKeyHandler(PyObject*, PyObject* event) {
    InterpreterLock lock;
    KeyEventFacts facts;
    if (!readKeyEvent(event, true, &facts)) {
        return nullptr;
    }
    // The release of left Control is the only one queued, with the same code 17 as its press, so
    // the two can be paired.
    if (!facts.widgetTakesKeys && facts.keysym == kKeyLeftControl) {
        appendDeferredKey(&gDeferredKeyReleases, kCommandControlKey);
    }
    Py_RETURN_NONE;
}

PyObject* addWindow(PyObject*, PyObject* args) {
    PyObject* handle = nullptr;
    const char* placement = nullptr;
    int flag = 0;
    PyObject* window = nullptr;
    // The parsed objects are borrowed from args, and placement points into the text of its
    // argument, so it is valid only during this call. The p format turns any object into 0 or 1 by
    // its truth value.
    if (!PyArg_ParseTuple(args, "OspO:_add_window", &handle, &placement, &flag, &window)) {
        return nullptr;
    }
    if (!PyUnicode_Check(handle)) {
        PyErr_SetString(PyExc_TypeError, "_add_window parameter 1 must be a string");
        return nullptr;
    }
    PyRef windowClass(gScriptingModule != nullptr ? PyObject_GetAttrString(gScriptingModule, "Window")
                                                  : nullptr);
    if (!windowClass) {
        setErrorUnlessPending(PyExc_RuntimeError, "Error adding window (1)", reportSuffix());
        return nullptr;
    }
    const int isWindow = PyObject_IsInstance(window, windowClass.get());
    if (isWindow < 0) {
        return nullptr;
    }
    if (isWindow == 0) {
        PyErr_SetString(PyExc_TypeError, "_add_window parameter 2 must be a Window");
        return nullptr;
    }
    // The native handle as hexadecimal text (an "0x" in front is allowed).
    const char* text = PyUnicode_AsUTF8(handle);
    if (text == nullptr) {
        return nullptr;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it, so an old value would make a good
    // handle look wrong.
    errno = 0;
    const unsigned long long native = std::strtoull(text, &end, 16);
    // Empty text leaves end at the terminator and would pass the end test, so it is tested
    // separately. A leading sign is refused because strtoull would wrap a negative number to a
    // huge one. "0x1F" gives 31; "1G" stops at the G and is refused.
    if (text[0] == 0 || *end != 0 || errno != 0 || text[0] == '-' || text[0] == '+') {
        PyErr_SetString(PyExc_ValueError, "_add_window parameter 1 must be a hexadecimal window handle");
        return nullptr;
    }
    // The hook is handed a reference of its own, taken before the call, since the one in args ends
    // with this call.
    Py_INCREF(window);
    if (scriptManagerHooks().addScriptTkWindow != nullptr) {
        scriptManagerHooks().addScriptTkWindow(native, placement, flag != 0, window);
    } else {
        Py_DECREF(window);   // no script manager keeps windows yet
    }
    Py_RETURN_NONE;
}

PyObject* zelscriptsFolder(PyObject*, PyObject*) {
    char16_t folder[kMaxPath];
    if (!zelScriptsPath(folder, u"")) {
        setErrorWithSuffix(PyExc_RuntimeError, "The ZelScripts folder path is too long", reportSuffix());
        return nullptr;
    }
    return wideToPyStr(folder);
}

PyObject* reportCallbackException(PyObject*, PyObject* args) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    if (!PyArg_ParseTuple(args, "OOO:_report_callback_exception", &type, &value, &traceback)) {
        return nullptr;
    }
    if (!PyExceptionClass_Check(type)) {
        PyErr_SetString(PyExc_TypeError, "_report_callback_exception needs an exception's type, value and traceback");
        return nullptr;
    }
    std::u16string name;
    {
        // The inner block releases the answer before the callback's exception is restored. A
        // failed lookup is cleared and only leaves the name empty, so the error is still reported.
        PyRef answer(callModuleFunctionWith("_traceback_scriptname", packArguments({Py_NewRef(traceback)})));
        if (!answer) {
            PyErr_Clear();
        } else if (PyUnicode_Check(answer.get())) {
            name = pyStrToWide(answer.get(), 0);
            if (name.size() > kMaxCallbackScriptName) {
                name.resize(kMaxCallbackScriptName);
            }
        }
    }
    // PyErr_Restore takes over the references it is given, while args only lends them, so new ones
    // are made. A traceback of None has to be passed as null.
    PyErr_Restore(Py_NewRef(type), Py_NewRef(value), traceback == Py_None ? nullptr : Py_NewRef(traceback));
    const char16_t* scriptName = name.empty() ? nullptr : name.c_str();
    reportPythonError(scriptName, 0);
    managerStopScript(managerFindScriptByName(scriptName), true);
    Py_RETURN_NONE;
}

PyObject* setInteractiveHelp(PyObject*, PyObject* text) {
    if (!PyUnicode_Check(text)) {
        PyErr_SetString(PyExc_TypeError, "_set_interactive_help parameter 1 must be a string");
        return nullptr;
    }
    std::u16string help = pyStrToWide(text, 0);
    // Longer help text is cut, not refused; the limit counts UTF-16 units.
    if (help.size() > kMaxWidgetHelpText) {
        help.resize(kMaxWidgetHelpText);
    }
    const ScriptingDisplayHooks& hooks = scriptingDisplayHooks();
    if (hooks.setWidgetHelpText != nullptr) {
        hooks.setWidgetHelpText(help.c_str());
    }
    // The text is handed over even while interactive help is off; the result tells the caller
    // whether it is on.
    return PyBool_FromLong(hooks.interactiveHelpOn != nullptr && hooks.interactiveHelpOn() ? 1 : 0);
}

PyObject* mouseIsDown(PyObject*, PyObject*) {
    return PyBool_FromLong(uiHost().isKeyDown(kVirtualKeyLeftButton) ? 1 : 0);
}

PyObject* updateSeparateProgress(PyObject*, PyObject* value) {
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Progress should be a number between 1 and 100");
        return nullptr;
    }
    int overflow = 0;
    // An integer too large for long raises nothing here: overflow gets its sign. So 10**30 ends up
    // as done and -10**30 as failed.
    long progress = PyLong_AsLongAndOverflow(value, &overflow);
    if (progress == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (overflow != 0) {
        progress = overflow > 0 ? LONG_MAX : -1;
    }
    // The mutex may be held by a thread that waits for the interpreter
    // lock: never wait for it while holding the lock.
    constexpr long kDonePercent = 100;
    // The number is a plain long by now, and no Python object may be touched until the lock is
    // taken back.
    Py_BEGIN_ALLOW_THREADS
    if (gSeparationProgressMutex != nullptr) {
        gSeparationProgressMutex->lock();
    }
    // The failure is set before done, so a reader that sees done also sees the failure. For
    // example, -5 sets both, 42 is stored as progress, and 100 or more sets done and leaves the
    // last stored number.
    if (progress < 0) {
        gPreseparationFailed = true;
        gPreseparationDone = true;
    } else if (progress < kDonePercent) {
        gPreseparationProgress = static_cast<int32_t>(progress);
    } else {
        gPreseparationDone = true;
    }
    if (gSeparationProgressMutex != nullptr) {
        gSeparationProgressMutex->unlock();
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

}  // namespace

// The flag must match how a function reads its second parameter: null for METH_NOARGS, the
// argument itself for METH_O, a tuple for METH_VARARGS. The row of nulls ends the table.
PyMethodDef kVantrelModuleFunctions[] = {
    {"pixel_scale", pixelScale, METH_NOARGS, ":rtype: float"},
    {"font_size", fontSize, METH_NOARGS, ":rtype: float"},
    {"_close_handler", closeHandler, METH_O, nullptr},
    {"_key_handler", keyHandler, METH_O, nullptr},
    {"_release_key_handler", releaseKeyHandler, METH_O, nullptr},
    {"_add_window", addWindow, METH_VARARGS, nullptr},
    {"_zelscripts_folder", zelscriptsFolder, METH_NOARGS, nullptr},
    {"_report_callback_exception", reportCallbackException, METH_VARARGS, nullptr},
    {"_set_interactive_help", setInteractiveHelp, METH_O, nullptr},
    {"_mouse_is_down", mouseIsDown, METH_NOARGS, nullptr},
    {"_update_separate_progress", updateSeparateProgress, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
