// vantrel.View: a script's handle on the editor view (number 0): the Zel it
// shows, its time span, the drawing contrast, fine drag selections, the
// edit mode, the pointer shape of a controlling script, the spotlight and
// snapping. The view state lives here; the view and the drawing read it
// through the hooks the app wires.
#include "scripting/scripting_internal.h"

#include <cmath>

#include "document/zel_list.h"

ScriptViewState gScriptViewState;

namespace {

ScriptingViewHooks gViewHooks;

ViewObject* asView(PyObject* object) { return reinterpret_cast<ViewObject*>(object); }

bool resolveView(PyObject* object) {
    if (!isScriptObject(object, kTypeView)) {
        setErrorWithSuffix(PyExc_RuntimeError, "View not found (1)", reportSuffix());
        return false;
    }
    const int32_t number = asView(object)->number;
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

void requestRefresh() {
    if (scriptManagerHooks().requestRefresh != nullptr) {
        scriptManagerHooks().requestRefresh();
    }
}

void noteUserActivity() {
    if (gViewHooks.redraw != nullptr) {
        gViewHooks.redraw();
    }
}

PyObject* getZel(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    const int32_t id = currentZelId();
    if (id == kNoZelId || id == 0) {
        Py_RETURN_NONE;
    }
    const int32_t track = gCurrentTrack.load();
    return makeZelObject(id, track >= 0 ? track : INT_MAX, kUnsetNumber);
}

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
    if (!resolveZelObjectAs(value, true, nullptr)) {
        return -1;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(reinterpret_cast<ZelObject*>(value)->id), &row, &cut);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
        return -1;
    }
    if (cut >= gZelList[row].cutCount) {
        setErrorWithSuffix(PyExc_RuntimeError, "ZelCut not found", reportSuffix());
        return -1;
    }
    activateZel(row, cut + 1, true);
    requestRefresh();
    return 0;
}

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

PyObject* getHasControl(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
    const int32_t controller = gViewHooks.controllingScriptId != nullptr ? gViewHooks.controllingScriptId() : -1;
    return PyBool_FromLong(controller >= 0 && controller == managerCurrentScriptId());
}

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
    if (!PyLong_Check(value) && !PyFloat_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A View's contrast must be set to a number");
        return -1;
    }
    const double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    float contrast = static_cast<float>(number);
    if (std::isnan(contrast) || contrast >= 1024.0f) {
        contrast = 1024.0f;
    } else if (contrast <= 0.0f) {
        contrast = 0.0f;
    } else if (contrast <= 1.0f) {
        contrast = 1.0f;
    }
    gScriptViewState.contrast = contrast;
    noteUserActivity();
    return 0;
}

PyObject* getFineDrag(PyObject* self, void*) {
    if (!resolveView(self)) {
        return nullptr;
    }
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
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        PyErr_SetString(PyExc_TypeError, "'fine_drag_selections' must be set to True or False");
        return -1;
    }
    gScriptViewState.fineDragOff = truth == 0;
    return 0;
}

PyObject* setEditModeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char modeName[] = "mode";
    static char* keywords[] = {modeName, nullptr};
    int mode = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:set_edit_mode", keywords, &mode)) {
        return nullptr;
    }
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

// The cursor pairs of the pointer shapes: normal, then large.
constexpr int32_t kPointerCursors[15][2] = {
    {571, 583}, {580, 586}, {581, 587}, {582, 588}, {589, 590}, {662, 661}, {664, 663}, {666, 665},
    {668, 667}, {670, 669}, {672, 671}, {674, 673}, {676, 675}, {678, 677}, {680, 679},
};

PyObject* setPointerMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char pointerName[] = "pointer";
    static char* keywords[] = {pointerName, nullptr};
    int pointer = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:set_pointer", keywords, &pointer)) {
        return nullptr;
    }
    const int32_t controller = gViewHooks.controllingScriptId != nullptr ? gViewHooks.controllingScriptId() : -1;
    if (controller < 0 || controller != managerCurrentScriptId()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "The ZelScript must first take control of Zelt's UI using 'View.take_control()' "
                        "before setting the pointer shape");
        return nullptr;
    }
    if (pointer < 0 || pointer > 14) {
        PyErr_SetString(PyExc_RuntimeError, "pointer must be one of the valid POINTER_ constants");
        return nullptr;
    }
    const ScriptingDisplayHooks& display = scriptingDisplayHooks();
    const float scale = display.displayScale != nullptr ? display.displayScale() : 1.0f;
    gScriptViewState.pointerCursor = kPointerCursors[pointer][scale >= 1.5f ? 1 : 0];
    if (gViewHooks.pointerChanged != nullptr) {
        gViewHooks.pointerChanged();
    }
    requestRefresh();
    Py_RETURN_NONE;
}

PyObject* snapTimeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char timeName[] = "time";
    static char* keywords[] = {timeName, nullptr};
    double time = 0;
    if (!resolveView(self) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "d:snap_time", keywords, &time)) {
        return nullptr;
    }
    if (std::isfinite(time) && gViewHooks.snapTime != nullptr) {
        time = gViewHooks.snapTime(time);
    }
    return PyFloat_FromDouble(time);
}

PyGetSetDef kViewAttributes[] = {
    {"zel", getZel, setZel, ":rtype: vantrel.Zel", nullptr},
    {"start", getStart, nullptr, ":rtype: float", nullptr},
    {"end", getEnd, nullptr, ":rtype: float", nullptr},
    {"has_control", getHasControl, nullptr, ":rtype: bool", nullptr},
    {"contrast", getContrast, setContrast, ":rtype: float", nullptr},
    {"fine_drag_selections", getFineDrag, setFineDrag, ":rtype: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kViewMethods[] = {
    {"set_edit_mode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setEditModeMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param mode:\n:type: int\n:rtype: None"},
    {"set_pointer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setPointerMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param pointer:\n:type: int\n:rtype: None"},
    {"snap_time", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(snapTimeMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param time:\n:type: float\n:rtype: float"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* compareViews(PyObject* left, PyObject* right, int operation) {
    if (!isScriptObject(left, kTypeView) || !isScriptObject(right, kTypeView) ||
        (operation != Py_EQ && operation != Py_NE)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool same = asView(left)->number == asView(right)->number;
    return PyBool_FromLong(operation == Py_EQ ? same : !same);
}

}  // namespace

void setScriptingViewHooks(const ScriptingViewHooks& hooks) { gViewHooks = hooks; }

void resetScriptViewState() { gScriptViewState = ScriptViewState{}; }

int initViewObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, nullptr};
    unsigned int number = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "I:View", keywords, &number)) {
        return -1;
    }
    asView(self)->number = static_cast<int32_t>(std::min<unsigned int>(number, INT_MAX - 1));
    return resolveView(self) ? 0 : -1;
}

void installViewProtocols(PyTypeObject* type) {
    type->tp_getset = kViewAttributes;
    type->tp_methods = kViewMethods;
    type->tp_richcompare = compareViews;
}
