// The script manager's few touches of Python objects: keeping and dropping
// references of windows, bindings and menus, calling a window's method, and
// setting or reporting an exception. Owns no globals.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "scripteditor/scripteditor_internal.h"

namespace {

// pyGilEnsure for the life of the holder.
class Lock {
public:
    Lock() : mState(pyGilEnsure()) {}
    ~Lock() { pyGilRelease(mState); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int32_t mState;
};

}  // namespace

void keepPythonReference(PyObject* object) {
    if (object == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    Py_INCREF(object);
}

void dropPythonReference(PyObject* object) {
    // After the interpreter stopped every object went with it.
    if (object == nullptr || !isInterpreterRunning()) {
        return;
    }
    Lock lock;
    Py_DECREF(object);
}

bool callPythonMethod(PyObject* object, const char* name) {
    if (object == nullptr || !isInterpreterRunning()) {
        return true;
    }
    Lock lock;
    PyObject* answer = PyObject_CallMethod(object, name, nullptr);
    if (answer == nullptr) {
        return false;
    }
    Py_DECREF(answer);
    return true;
}

void setScriptRuntimeError(const char* text) {
    if (!isInterpreterRunning()) {
        return;
    }
    Lock lock;
    PyErr_SetString(PyExc_RuntimeError, text);
}

bool reportPendingScriptError(const char16_t* scriptName) {
    if (!isInterpreterRunning()) {
        return false;
    }
    Lock lock;
    if (PyErr_Occurred() == nullptr) {
        return false;
    }
    reportPythonError(scriptName, 0);
    return true;
}
