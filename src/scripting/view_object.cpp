// vantrel.View: a script's handle on the editor view (number 0): the Zel it
// shows, its time span, the drawing contrast, fine drag selections, the
// edit mode, the pointer shape of a controlling script, the spotlight and
// snapping. The view state lives here; the view and the drawing read it
// through the hooks the app wires.
#include "scripting/scripting_internal.h"

#include <cmath>
#include <mutex>

#include "document/note_body.h"
#include "document/zel_list.h"

// Working copy that the View's methods change. Fields used for drawing reach readers of
// scriptViewDrawing() when publishScriptViewDrawing() copies them, so a change to one of them must
// be followed by that call.
ScriptViewState gScriptViewState;

namespace {

// Any member may be null until the app wires it, so each use below tests the member first and
// falls back to a default.
ScriptingViewHooks gViewHooks;

// Casts without a check, so the object's type must have been tested before the result is used.
ViewObject* asView(PyObject* object) { return reinterpret_cast<ViewObject*>(object); }

// The gate at the start of each getter, setter and method. The number in the message tells the
// failures apart: 1 is an object that is not a View, 2 is the number INT_MAX, 3 is any other
// number than 0.
bool resolveView(PyObject* object) {
    if (!isScriptObject(object, kTypeView)) {
        setErrorWithSuffix(PyExc_RuntimeError, "View not found (1)", reportSuffix());
        return false;
    }
    const int32_t number = asView(object)->number;
    // initViewObject caps its argument at INT_MAX - 1, so this value does not come from a number
    // that a script passed in.
    if (number == INT_MAX) {
        setErrorWithSuffix(PyExc_RuntimeError, "View not found (2)", reportSuffix());
        return false;
    }
    if (number != 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "View not found (3)", reportSuffix());
        return false;
    }
    return true;
}

// Goes through the script manager's hooks, while noteUserActivity below uses the view's own redraw
// hook. Without a wired hook nothing happens.
void requestRefresh() {
    if (scriptManagerHooks().requestRefresh != nullptr) {
        scriptManagerHooks().requestRefresh();
    }
}

// The id of a note's body, 0 without one.
int32_t noteBodyIdOf(int32_t slot, uint32_t index) {
    // Neither index is checked here. The caller must have compared slot with gTrackCount and index
    // with the note list's count.
    const NoteBody* body = gTracks[slot].noteLists[0].notes[index].body;
    return body != nullptr ? body->bodyId : 0;
}

void noteUserActivity() {
    if (gViewHooks.redraw != nullptr) {
        gViewHooks.redraw();
    }
}

// The cursor pairs of the pointer shapes: normal, then large.
constexpr int32_t kPointerCursors[15][2] = {
    {571, 583}, {580, 586}, {581, 587}, {582, 588}, {589, 590}, {662, 661}, {664, 663}, {666, 665},
    {668, 667}, {670, 669}, {672, 671}, {674, 673}, {676, 675}, {678, 677}, {680, 679},
};

// Gives the script a new Zel object for the active zel, or None when none is active. Both kNoZelId
// and 0 count as none.
PyObject* getZel(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    const int32_t id = currentZelId();
    if (id == kNoZelId || id == 0) {
        Py_RETURN_NONE;
    }
    // Loaded once, so the test and the value passed on agree even if another thread changes the
    // track in between. A negative track becomes INT_MAX.
    const int32_t track = gCurrentTrack.load();
    return makeZelObject(id, track >= 0 ? track : INT_MAX, kUnsetNumber);
}

// Python calls a setter with a null value for "del view.zel", so that case comes first. As with
// the other setters, 0 means success and -1 means that an exception is set.
int setZel(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A View's zel cannot be deleted");
        return -1;
    }
    if (!resolveView(self)) {
        return -1;
    }
    if (!isScriptObject(value, kTypeZel)) {
        PyErr_SetString(PyExc_TypeError, "A View's zel must be set to a zel");
        return -1;
    }
    // The id is read from the object below only after this has succeeded, since a script may hold
    // on to a Zel object for a long time.
    if (!resolveZelObjectAs(value, true, nullptr)) {
        return -1;
    }
    // Both start at -1, so a row that stays negative after the search means that the id is no
    // longer in the list.
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(reinterpret_cast<ZelObject*>(value)->id), &row, &cut);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
        return -1;
    }
    // A cut must lie below the row's cutCount: with cutCount 3, cuts 0 to 2 pass and 3 is refused.
    // The value -1 passes as well and means no cut.
    if (cut >= gZelList[row].cutCount) {
        setErrorWithSuffix(PyExc_RuntimeError, "ZelCut not found", reportSuffix());
        return -1;
    }
    // The cut is shifted by one, so -1 is passed on as 0 and cut 2 as 3.
    activateZel(row, cut + 1, true);
    requestRefresh();
    return 0;
}

// The span may begin before zero, and a script then reads 0.0: a start of -0.5 gives 0.0. Without
// a hook the result is 0.0 as well.
PyObject* getStart(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    float start = 0;
    float end = 0;
    if (gViewHooks.timeSpan != nullptr) {
        gViewHooks.timeSpan(&start, &end);
    }
    return PyFloat_FromDouble(start < 0 ? 0.0 : start);
}

// Returned as the hook gives it, without the lower limit that getStart applies, or 0.0 without a
// hook.
PyObject* getEnd(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    float start = 0;
    float end = 0;
    if (gViewHooks.timeSpan != nullptr) {
        gViewHooks.timeSpan(&start, &end);
    }
    return PyFloat_FromDouble(end);
}

// Whether the running script has taken control of the view.
bool runningScriptHasControl() {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    // A missing hook reads as -1, meaning that nobody is in control. The test for a negative
    // controller below keeps this from matching a script id that is negative too.
    const int32_t controller = hooks.viewControllerId != nullptr ? hooks.viewControllerId() : -1;
    return controller >= 0 && controller == managerCurrentScriptId();
}

PyObject* getHasControl(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    return PyBool_FromLong(runningScriptHasControl());
}

// Reads the stored value after limiting, so it can differ from what was assigned: 0.5 reads back
// as 1.0.
PyObject* getContrast(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    return PyFloat_FromDouble(gScriptViewState.contrast);
}

int setContrast(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A View's contrast cannot be deleted");
        return -1;
    }
    if (!resolveView(self)) {
        return -1;
    }
    // Strings and other objects are refused before conversion. Python's bool is a kind of int, so
    // True passes and gives 1.0.
    if (!PyLong_Check(value) && !PyFloat_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A View's contrast must be set to a number");
        return -1;
    }
    const double number = PyFloat_AsDouble(value);
    // -1.0 is also a legal input, so only a pending exception shows a failed conversion, such as
    // an int too large for a double.
    if (number == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    // Limits the value to 0 or the range 1 to 1024. Zero and below give 0, 0.3 gives 1, 5 stays 5
    // and 2000 gives 1024. NaN is tested by name because it fails every comparison and would
    // otherwise be stored unchanged.
    float contrast = static_cast<float>(number);
    if (std::isnan(contrast) || contrast >= 1024.0f) {
        contrast = 1024.0f;
    } else if (contrast <= 0.0f) {
        contrast = 0.0f;
    } else if (contrast <= 1.0f) {
        contrast = 1.0f;
    }
    gScriptViewState.contrast = contrast;
    // Published before the redraw is requested, so that the redraw finds the new contrast.
    publishScriptViewDrawing();
    noteUserActivity();
    return 0;
}

PyObject* getFineDrag(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    // The state keeps the opposite flag, so it is negated here and in the setter.
    return PyBool_FromLong(!gScriptViewState.fineDragOff);
}

int setFineDrag(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A View's fine_drag_selections cannot be deleted");
        return -1;
    }
    if (!resolveView(self)) {
        return -1;
    }
    // Accepts any object that has a truth value, so 1, 0 and None work too. A negative result
    // means that the object's own truth test raised, and the TypeError below replaces that
    // exception.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        PyErr_SetString(PyExc_TypeError, "'fine_drag_selections' must be set to True or False");
        return -1;
    }
    gScriptViewState.fineDragOff = truth == 0;
    return 0;
}

// Tells the app about the new mode, then records it in the view state. The keyword names are
// writable static arrays because the parser takes non-const char pointers.
PyObject* setEditModeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char modeName[] = "mode";
    static char* keywords[] = {modeName, nullptr};
    int mode = 0;
    // The view is checked first, and arguments are parsed only if that succeeds. Either failure
    // leaves its own exception.
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:set_edit_mode", keywords, &mode)) {
        return nullptr;
    }
    // The six modes are 0 to 5. A refused value changes neither the app nor the stored mode.
    if (mode < 0 || mode > 5) {
        PyErr_SetString(PyExc_RuntimeError,
                        "mode must be one of MODE_MOVE_RESIZE, MODE_DRAW_PITCH, MODE_SPLIT, MODE_JOIN, "
                        "MODE_EDIT_UNPITCHED or MODE_DRAW_SOUND");
        return nullptr;
    }
    if (gViewHooks.setEditMode != nullptr) {
        gViewHooks.setEditMode(mode);
    }
    gScriptViewState.editMode = mode;
    requestRefresh();
    Py_RETURN_NONE;
}

PyObject* setPointerMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char pointerName[] = "pointer";
    static char* keywords[] = {pointerName, nullptr};
    int pointer = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:set_pointer", keywords, &pointer)) {
        return nullptr;
    }
    // Tested before the range, so a script without control gets this error even when its pointer
    // number is wrong too.
    if (!runningScriptHasControl()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "The ZelScript must first take control of Zelt's UI using 'View.take_control()' "
                        "before setting the pointer shape");
        return nullptr;
    }
    // The limit matches the 15 rows of kPointerCursors, which is indexed without another check
    // below. A new shape needs a new row and a higher limit.
    if (pointer < 0 || pointer > 14) {
        PyErr_SetString(PyExc_RuntimeError, "pointer must be one of the valid POINTER_ constants");
        return nullptr;
    }
    const ScriptingDisplayHooks& display = scriptingDisplayHooks();
    // A scale of 1.5 or more selects the large cursor, and without a hook 1.0 is assumed. Pointer
    // 4 gives cursor 589 at scale 1.25 and 590 at 1.5.
    const float scale = display.displayScale != nullptr ? display.displayScale() : 1.0f;
    gScriptViewState.pointerCursor = kPointerCursors[pointer][scale >= 1.5f ? 1 : 0];
    gScriptViewState.pointerShape = pointer;
    // Called after both fields are stored, so the hook can already read the new cursor.
    if (gViewHooks.pointerChanged != nullptr) {
        gViewHooks.pointerChanged();
    }
    requestRefresh();
    Py_RETURN_NONE;
}

// Hands the time to the app's snapping and returns the result. The view and its state are not
// changed.
PyObject* snapTimeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char timeName[] = "time";
    static char* keywords[] = {timeName, nullptr};
    double time = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "d:snap_time", keywords, &time)) {
        return nullptr;
    }
    // Infinite and NaN times are never passed to the hook. They come back unchanged, as does any
    // time when no hook is wired.
    if (std::isfinite(time) && gViewHooks.snapTime != nullptr) {
        time = gViewHooks.snapTime(time);
    }
    return PyFloat_FromDouble(time);
}

// Returns a new reference to the same object, which lets scripts chain calls, as in
// view.take_control().spotlight().
PyObject* returnView(PyObject* self) { return PyRef::borrow(self).release(); }

PyObject* takeControlMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char pointerName[] = "pointer";
    static char* keywords[] = {pointerName, nullptr};
    PyObject* pointer = nullptr;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|O:take_control", keywords, &pointer)) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    // A script that already holds control skips this block, so calling take_control() again keeps
    // the shape it chose with set_pointer().
    if (!runningScriptHasControl()) {
        if (hooks.takeViewControl != nullptr) {
            hooks.takeViewControl();
        }
        gScriptViewState.pointerCursor = kPointerCursors[0][0];
        gScriptViewState.pointerShape = 0;
    }
    // Must come after the hook, because publishing asks the manager who is in control to fill
    // controlHeld.
    publishScriptViewDrawing();
    requestRefresh();
    return returnView(self);
}

// True while endControlMethod is inside the endViewControl hook.
bool gEndingControl = false;

PyObject* endControlMethod(PyObject* self, PyObject*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    // Ending control can run more code, and if that code calls end_control() again, the flag keeps
    // the hook from being entered a second time. The nested call still publishes and returns the
    // view. A script that is not in control ends nothing and gets no error.
    if (!gEndingControl && runningScriptHasControl() && hooks.endViewControl != nullptr) {
        gEndingControl = true;
        hooks.endViewControl();
        gEndingControl = false;
    }
    publishScriptViewDrawing();
    requestRefresh();
    return returnView(self);
}

// 10^(dB / 20), exactly 0 for -200 dB.
double levelFactor(double db) {
    if (db <= -200.0) {
        return 0.0;
    }
    return std::pow(10.0, db / 20.0);
}

// Changes just the spotlight settings that are passed and keeps the others. All arguments are
// keyword-only. Every check runs on local variables before the first write to the state, so a call
// that fails leaves the spotlight as it was.
PyObject* spotlightMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char durationName[] = "duration";
    static char fadeInName[] = "fade_in";
    static char fadeOutName[] = "fade_out";
    static char volumeName[] = "volume";
    static char selectedName[] = "selected_only";
    static char typeName[] = "note_type";
    static char sourceName[] = "source_note";
    static char sourceTimeName[] = "source_time";
    static char* keywords[] = {durationName, fadeInName, fadeOutName, volumeName, selectedName,
                               typeName, sourceName, sourceTimeName, nullptr};
    // kUnsetNumber marks an argument that was not passed. A script that passes this very number is
    // treated as if it had left the argument out.
    double duration = kUnsetNumber;
    double fadeIn = kUnsetNumber;
    double fadeOut = kUnsetNumber;
    double volume = kUnsetNumber;
    // The parser stores 0 or 1 for a truth value, so -1 can only mean that the argument was left
    // out.
    int selectedOnly = -1;
    const char* noteType = nullptr;
    PyObject* sourceNote = nullptr;
    double sourceTime = kUnsetNumber;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|$ddddpsOd:spotlight", keywords, &duration, &fadeIn,
                                     &fadeOut, &volume, &selectedOnly, &noteType, &sourceNote,
                                     &sourceTime)) {
        return nullptr;
    }
    // Starts from the current kind, so leaving out note_type writes the same value back.
    int32_t kind = gScriptViewState.spotlightNoteKind;
    if (noteType != nullptr) {
        // Compared without regard to case, so "All" works like "all". Any other word is an error
        // and not a silent default.
        const std::u16string wide = utf8ToUtf16(noteType);
        if (compareNoCase(wide.c_str(), u"harmonic") == 0) {
            kind = 0;
        } else if (compareNoCase(wide.c_str(), u"percussion") == 0) {
            kind = 1;
        } else if (compareNoCase(wide.c_str(), u"all") == 0) {
            kind = 2;
        } else {
            PyErr_SetString(PyExc_RuntimeError,
                            "note_type must be either \"harmonic\", \"percussion\" or \"all\"");
            return nullptr;
        }
    }
    // Three cases: left out keeps the current source, None clears it to 0, and a Note replaces it
    // with the id of its body.
    int32_t sourceBodyId = gScriptViewState.spotlightSourceBodyId;
    if (sourceNote != nullptr) {
        if (sourceNote == Py_None) {
            sourceBodyId = 0;
        } else if (isScriptObject(sourceNote, kTypeNote)) {
            if (!resolveNote(sourceNote)) {
                return nullptr;
            }
            auto* note = reinterpret_cast<NoteObject*>(sourceNote);
            auto* zel = reinterpret_cast<ZelObject*>(note->zel);
            sourceBodyId = 0;
            // noteBodyIdOf indexes the track arrays directly, so the slot and index are checked
            // here. The index is tested for being negative before the cast, which would turn -1
            // into a huge unsigned number. A note out of range gives 0, the same as no source.
            if (zel != nullptr && zel->slot >= 0 && zel->slot < gTrackCount && note->index >= 0 &&
                static_cast<uint32_t>(note->index) < gTracks[zel->slot].noteLists[0].count) {
                sourceBodyId = noteBodyIdOf(zel->slot, static_cast<uint32_t>(note->index));
            }
        } else {
            PyErr_SetString(PyExc_TypeError, "'source_note' must be a Note or None");
            return nullptr;
        }
    }
    // NaN and infinity are refused before anything is stored. The marker is skipped first, so an
    // argument left out is not judged as a value.
    for (double* value : {&duration, &fadeIn, &fadeOut, &volume, &sourceTime}) {
        if (*value != kUnsetNumber && !std::isfinite(*value)) {
            PyErr_SetString(PyExc_ValueError, "spotlight values must be finite numbers");
            return nullptr;
        }
    }
    ScriptViewState& state = gScriptViewState;
    state.spotlightNoteKind = kind;
    state.spotlightSourceBodyId = sourceBodyId;
    if (duration != kUnsetNumber) {
        state.spotlightDuration = static_cast<float>(duration);
    }
    if (fadeIn != kUnsetNumber) {
        state.spotlightFadeIn = static_cast<float>(fadeIn);
    }
    if (fadeOut != kUnsetNumber) {
        state.spotlightFadeOut = static_cast<float>(fadeOut);
    }
    if (volume != kUnsetNumber) {
        // The level is half the amplitude factor and at most 1. 0 dB gives 0.5, -20 dB gives 0.05,
        // and from about 6 dB upward the result stays at 1.0.
        state.spotlightLevel = static_cast<float>(std::min(levelFactor(volume) * 0.5, 1.0));
    }
    if (selectedOnly >= 0) {
        state.spotlightSelectedOnly = selectedOnly != 0;
    }
    if (sourceTime != kUnsetNumber) {
        state.spotlightSourceTime = static_cast<float>(sourceTime);
        // Separate flag, because 0 is a valid source time and could not also mean "not set". Later
        // calls without source_time leave it set, and resetScriptViewState() restores the default.
        state.spotlightSourceTimeSet = true;
    }
    // One publish after all the writes, so the drawing never gets a half-changed spotlight.
    publishScriptViewDrawing();
    noteUserActivity();
    return returnView(self);
}

// Turns the result code of the bind hook into a Python result or exception. On code 0, bind()
// returns the id and unbind() returns None. Codes not listed end in the general "Could not bind"
// error.
PyObject* bindingAnswer(int32_t code, int32_t id, bool giveId) {
    switch (code) {
    case 0:
        if (giveId) {
            return PyLong_FromLong(id);
        }
        Py_RETURN_NONE;
    case 1:
        setErrorWithSuffix(PyExc_RuntimeError, "ZelScript not found", reportSuffix());
        return nullptr;
    case 2:
        PyErr_SetString(PyExc_RuntimeError, "Event type not recognized");
        return nullptr;
    case 3:
        PyErr_SetString(PyExc_RuntimeError, "<All> event can only be used with unbind()");
        return nullptr;
    case 4:
        PyErr_SetString(PyExc_RuntimeError, "Bind id not recognized for event type");
        return nullptr;
    default:
        setErrorWithSuffix(PyExc_RuntimeError, "Could not bind", reportSuffix());
        return nullptr;
    }
}

// Shared by bind and unbind. A missing hook answers 1, which bindingAnswer reports as "ZelScript
// not found".
int32_t callBind(PyObject* view, const char* sequence, PyObject* handler, bool add, int32_t* id) {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    return hooks.bindScriptEvent != nullptr ? hooks.bindScriptEvent(view, sequence, handler, add, id) : 1;
}

PyObject* bindMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char sequenceName[] = "sequence";
    static char funcName[] = "func";
    static char addName[] = "add";
    static char* keywords[] = {sequenceName, funcName, addName, nullptr};
    const char* sequence = nullptr;
    PyObject* function = nullptr;
    PyObject* add = nullptr;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|sOO:bind", keywords, &sequence, &function, &add)) {
        return nullptr;
    }
    // Only the exact string "+" adds to the existing bindings. True, "add" or any other value
    // counts as not adding and raises no error.
    const bool adding = add != nullptr && PyUnicode_Check(add) && PyUnicode_CompareWithASCIIString(add, "+") == 0;
    // Without a sequence the call returns None before func is looked at, so even a func that
    // cannot be called passes here.
    if (sequence == nullptr) {
        Py_RETURN_NONE;
    }
    // None and a missing func are treated alike, and both reach the hook as a null handler.
    if (function == Py_None) {
        function = nullptr;
    }
    if (function != nullptr && !PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "It is necessary to bind to a valid function");
        return nullptr;
    }
    // The hook writes the new binding's id here, and it becomes the return value of bind().
    int32_t id = 0;
    const int32_t code = callBind(self, sequence, function, adding, &id);
    return bindingAnswer(code, id, true);
}

PyObject* unbindMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char sequenceName[] = "sequence";
    static char idName[] = "funcid";
    static char* keywords[] = {sequenceName, idName, nullptr};
    const char* sequence = nullptr;
    unsigned int id = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "s|I:unbind", keywords, &sequence, &id)) {
        return nullptr;
    }
    // The parser reads the id as unsigned without an overflow check. Limiting it before the cast
    // keeps it from turning negative: 4294967295 becomes 2147483647. An id that was left out is
    // passed as 0.
    int32_t which = static_cast<int32_t>(std::min<unsigned int>(id, INT_MAX));
    // Uses the same hook as bind(), with a null handler, and the id variable carries a value in
    // this time.
    return bindingAnswer(callBind(self, sequence, nullptr, false, &which), 0, false);
}

// Takes the number out of the script's Pitch, lets the app snap it for the given time, and builds
// the result by calling the module's midi_number function.
PyObject* snapPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char pitchName[] = "pitch";
    static char timeName[] = "time";
    static char* keywords[] = {pitchName, timeName, nullptr};
    PyObject* pitch = nullptr;
    double time = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "Od:snap_pitch", keywords, &pitch, &time)) {
        return nullptr;
    }
    if (gScriptingModule == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "The vantrel module is not loaded");
        return nullptr;
    }
    // Looked up on the module at each call, because Pitch is reached as a Python attribute and not
    // as a C type here.
    PyRef pitchClass(PyObject_GetAttrString(gScriptingModule, "Pitch"));
    if (!pitchClass) {
        return nullptr;
    }
    // None skips the instance test and goes straight to the TypeError below. A negative result
    // means that the test itself raised, and that exception is passed on.
    const int isPitch = pitch == Py_None ? 0 : PyObject_IsInstance(pitch, pitchClass.get());
    if (isPitch < 0) {
        return nullptr;
    }
    if (isPitch == 0) {
        PyErr_SetString(PyExc_TypeError, "'pitch' must be set to a Pitch object");
        return nullptr;
    }
    PyRef number(PyObject_GetAttrString(pitch, "midi_number"));
    const double midi = number ? PyFloat_AsDouble(number.get()) : -1.0;
    // -1.0 is also a possible pitch number, so it counts as a failure only with an exception
    // pending. The original exception is cleared, and the script sees the clearer message instead.
    if (!number || (midi == -1.0 && PyErr_Occurred())) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_TypeError, "The midi_number could not be obtained from the 'pitch' object",
                           persistSuffix());
        return nullptr;
    }
    // Stays at the input value when no hook is wired or when the pitch or time is not finite, so
    // the caller still gets a pitch back.
    double snapped = midi;
    if (std::isfinite(midi) && std::isfinite(time) && gViewHooks.snapPitch != nullptr) {
        snapped = gViewHooks.snapPitch(midi, time);
    }
    PyRef midiNumber(PyObject_GetAttrString(gScriptingModule, "midi_number"));
    if (!midiNumber) {
        return nullptr;
    }
    // Passes on the new reference, or null with the exception that the call raised.
    return PyObject_CallFunction(midiNumber.get(), "d", snapped);
}

// A null setter makes an attribute read-only, so assigning to start, end or has_control raises
// AttributeError. The type keeps pointers into this table, so it must outlive the type. The empty
// last row ends it.
PyGetSetDef kViewAttributes[] = {
    {"zel", getZel, setZel, ":rtype: vantrel.Zel", nullptr},
    {"start", getStart, nullptr, ":rtype: float", nullptr},
    {"end", getEnd, nullptr, ":rtype: float", nullptr},
    {"has_control", getHasControl, nullptr, ":rtype: bool", nullptr},
    {"contrast", getContrast, setContrast, ":rtype: float", nullptr},
    {"fine_drag_selections", getFineDrag, setFineDrag, ":rtype: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must match each function's signature: those with METH_KEYWORDS take three arguments,
// while end_control takes two. The double cast through void (*)() avoids a compiler warning about
// the differing function types.
PyMethodDef kViewMethods[] = {
    {"take_control", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(takeControlMethod)),
     METH_VARARGS | METH_KEYWORDS, ":rtype: vantrel.View"},
    {"end_control", endControlMethod, METH_NOARGS, ":rtype: vantrel.View"},
    {"spotlight", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spotlightMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param duration:\n:type: float or None\n:param fade_in:\n:type: float or None\n"
     ":param fade_out:\n:type: float or None\n:param volume:\n:type: float or None\n"
     ":param selected_only:\n:type: bool or None\n:param note_type:\n:type: str or None\n"
     ":param source_note:\n:type: vantrel.Note or None\n:param source_time:\n:type: float or None\n"
     ":rtype: vantrel.View"},
    {"bind", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bindMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param sequence:\n:type: str or None\n:param func:\n:type: callable or None\n:param add:\n"
     ":type: str or None\n:rtype: int"},
    {"unbind", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unbindMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param str event:\n:param id:\n:type: int or None\n:rtype: None"},
    {"set_edit_mode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setEditModeMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param mode:\n:type: int\n:rtype: None"},
    {"set_pointer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setPointerMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param pointer:\n:type: int\n:rtype: None"},
    {"snap_time", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(snapTimeMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param time:\n:type: float\n:rtype: float"},
    {"snap_pitch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(snapPitchMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param pitch:\n:type: vantrel.Pitch\n:param time:\n:type: float\n"
     ":rtype: vantrel.Pitch"},
    {nullptr, nullptr, 0, nullptr},
};

// Ordering operators and objects that are not Views give NotImplemented, so Python can try the
// other operand or raise its usual TypeError.
PyObject* compareViews(PyObject* left, PyObject* right, int operation) {
    if (!isScriptObject(left, kTypeView) || !isScriptObject(right, kTypeView) ||
        (operation != Py_EQ && operation != Py_NE)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Compares numbers and not object addresses, so two separately created handles on view 0 are
    // equal.
    const bool same = asView(left)->number == asView(right)->number;
    return PyBool_FromLong(operation == Py_EQ ? same : !same);
}

}  // namespace

// Copies the whole struct, so the caller's object need not live on, and a member left null
// switches that feature off.
void setScriptingViewHooks(const ScriptingViewHooks& hooks) { gViewHooks = hooks; }
const ScriptingViewHooks& scriptingViewHooks() { return gViewHooks; }

// Sets every field back to its default and publishes at once, so the drawing does not keep the
// contrast or spotlight of an earlier script.
void resetScriptViewState() {
    gScriptViewState = ScriptViewState{};
    publishScriptViewDrawing();
}

namespace {
// Protects gViewDrawing alone. gScriptViewState is not covered by it.
std::mutex gViewDrawingMutex;
ScriptViewDrawing gViewDrawing;
}  // namespace

// Copies the drawing fields of the state into the snapshot that scriptViewDrawing() returns. A new
// drawing field needs a line here, or readers will keep seeing its default.
void publishScriptViewDrawing() {
    const ScriptViewState& s = gScriptViewState;
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    ScriptViewDrawing d;
    d.contrast = s.contrast;
    // True when any script is in control, not just the running one, unlike the View's has_control.
    d.controlHeld = hooks.viewControllerId != nullptr && hooks.viewControllerId() >= 0;
    d.spotlightDuration = s.spotlightDuration;
    d.spotlightFadeIn = s.spotlightFadeIn;
    d.spotlightFadeOut = s.spotlightFadeOut;
    d.spotlightLevel = s.spotlightLevel;
    d.spotlightSelectedOnly = s.spotlightSelectedOnly;
    d.spotlightNoteKind = s.spotlightNoteKind;
    d.spotlightSourceBodyId = s.spotlightSourceBodyId;
    d.spotlightSourceTimeSet = s.spotlightSourceTimeSet;
    d.spotlightSourceTime = s.spotlightSourceTime;
    // Locked only for the final assignment. The controller hook has already run by then, so it is
    // never called with the mutex held and cannot deadlock on it.
    std::lock_guard<std::mutex> lock(gViewDrawingMutex);
    gViewDrawing = d;
}

// Returns a copy made under the lock, so a reader on another thread gets one consistent set of
// values and holds no lock while drawing.
ScriptViewDrawing scriptViewDrawing() {
    std::lock_guard<std::mutex> lock(gViewDrawingMutex);
    return gViewDrawing;
}

// The constructor of View. It stores the number first, since resolveView reads it from the object,
// and construction then fails for every number but 0.
int initViewObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, nullptr};
    unsigned int number = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "I:View", keywords, &number)) {
        return -1;
    }
    // Limited so that the cast cannot give a negative number and INT_MAX stays unused: 3000000000
    // becomes 2147483646 and is then refused as "View not found (3)".
    asView(self)->number = static_cast<int32_t>(std::min<unsigned int>(number, INT_MAX - 1));
    return resolveView(self) ? 0 : -1;
}

// Must run before PyType_Ready, which reads these tables to fill the type's dictionary. Tables set
// later would not show up as attributes.
void installViewProtocols(PyTypeObject* type) {
    type->tp_getset = kViewAttributes;
    type->tp_methods = kViewMethods;
    type->tp_richcompare = compareViews;
}
