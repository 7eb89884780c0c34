// Vantrel.add_samples for the sample tools.
#include "scripting/sound_sample_methods.h"

#include <vector>

#include "editing/instrument_sounds.h"
#include "scripting/scripting_internal.h"

namespace {

// Turns a Python call into one request to add user samples. The zels argument, a single Zel or a
// sequence, is flattened into a list of document slots, with zelSlot loading the documents on the
// way. That list and the name then go to addUserSamples in one call, after the slots and the name
// have been checked.
bool isZel(PyObject* object) { return PyObject_TypeCheck(object, &gScriptTypes[kTypeZel]) != 0; }

// The document slot of a Zel object, loaded; -1 with the error set.
int32_t zelSlot(PyObject* zel) {
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    return reinterpret_cast<ZelObject*>(zel)->slot;
}

}  // namespace

PyObject* addSamplesMethod(PyObject*, PyObject* args, PyObject* kwargs) {
    static char zelsName[] = "zels";
    static char nameName[] = "name";
    static char* keywords[] = {zelsName, nameName, nullptr};
    PyObject* zels = nullptr;
    PyObject* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OU:add_samples", keywords, &zels, &name)) {
        return nullptr;
    }
    std::vector<int32_t> slots;
    if (isZel(zels)) {
        slots.push_back(zelSlot(zels));
    } else {
        // A list or tuple is used as it is and another iterable is copied into a new list; a
        // non-iterable raises TypeError with this text. The items are borrowed, so sequence must
        // outlive the loop.
        PyRef sequence(PySequence_Fast(zels, "'zels' must be a Zel or a list of Zels"));
        if (!sequence) {
            return nullptr;
        }
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
            if (!isZel(item)) {
                PyErr_SetString(PyExc_TypeError, "'zels' must be a Zel or a list of Zels");
                return nullptr;
            }
            slots.push_back(zelSlot(item));
        }
    }
    // A negative slot means zelSlot already set the Python error, so nothing is raised here.
    for (int32_t slot : slots) {
        if (slot < 0) {
            return nullptr;
        }
    }
    const std::u16string text = pyStrToWide(name, 0);
    if (text.empty()) {
        PyErr_SetString(PyExc_ValueError, "'name' must not be empty");
        return nullptr;
    }
    if (addUserSamples(slots.data(), static_cast<int32_t>(slots.size()), text.c_str()) == 0) {
        PyErr_SetString(PyExc_RuntimeError, "The samples could not be added - no notes were found");
        return nullptr;
    }
    Py_RETURN_TRUE;
}
