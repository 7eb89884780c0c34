// vantrel.IndexedRange: the base of the module's ranges of numbered things
// (bars of a Zel, slices of a note). It keeps a 0-based first and last index,
// the flag of a range that stands for all its owner's things and its live
// iterators; it offers the 1-based first and last and a length.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <new>

namespace {

// Gives Python attribute access and len() to index ranges held 0-based inside and shown 1-based
// outside. Reads, writes and length first go through runResolver, which lets the object's own
// resolver or the plain check decide whether the indexes still stand. The setters then move one
// end and drag the other along when the two would cross. A type gets the attributes and the length
// from installIndexedRangeProtocols, and each object gets its starting indexes and its iterator
// list from initIndexedRangeObject.
IndexedRangeObject* asRange(PyObject* object) { return reinterpret_cast<IndexedRangeObject*>(object); }

bool runResolver(PyObject* self) {
    IndexedRangeObject* range = asRange(self);
    // A resolver replaces the check below entirely. When it answers false it must have set a
    // Python exception, because the callers return their error value at once.
    if (range->resolver != nullptr) {
        return range->resolver(self);
    }
    if (!checkIndexedRange(self)) {
        setErrorWithSuffix(PyExc_RuntimeError, "Range not found", reportSuffix());
        return false;
    }
    return true;
}

PyObject* getFirst(PyObject* self, void*) {
    return runResolver(self) ? PyLong_FromLong(asRange(self)->first + 1) : nullptr;
}

PyObject* getLast(PyObject* self, void*) {
    return runResolver(self) ? PyLong_FromLong(asRange(self)->last + 1) : nullptr;
}

// The int of a setter's value; false with the setter's error.
bool setterInt(PyObject* self, PyObject* value, const char* which, long* out) {
    const char* word = asRange(self)->typeWord;
    // Python calls a setter with a null value for del.
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A %s's %s attribute cannot be deleted", word, which);
        return false;
    }
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "A %s's %s attribute must be set to an integer number", word, which);
        return false;
    }
    *out = PyLong_AsLong(value);
    // -1 is also a legal value, so only a pending exception, such as the overflow of a huge int,
    // marks failure.
    if (*out == -1 && PyErr_Occurred()) {
        return false;
    }
    // The indexes are 32-bit: a value beyond them counts as the nearest end.
    *out = std::clamp(*out, static_cast<long>(INT_MIN) + 1, static_cast<long>(INT_MAX) - 1);
    return true;
}

Py_ssize_t rangeLength(PyObject* self) {
    if (!runResolver(self)) {
        return -1;
    }
    const IndexedRangeObject* range = asRange(self);
    // Widening before the subtraction keeps the sum out of 32-bit overflow; first 2 and last 4
    // give 3.
    return range->last == kEmptyRangeLast ? 0 : static_cast<Py_ssize_t>(range->last) - range->first + 1;
}

char kDocInt[] = ":rtype: int";

PyGetSetDef kRangeAttributes[] = {
    {"first", getFirst, setIndexedRangeFirst, kDocInt, nullptr},
    {"last", getLast, setIndexedRangeLast, kDocInt, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods gRangeSequence{};

}  // namespace

bool checkIndexedRange(PyObject* self) {
    const IndexedRangeObject* range = asRange(self);
    const int32_t first = range->first;
    const int32_t last = range->last;
    // INT_MAX in either index marks an invalid range; setterInt's upper clamp keeps the setters
    // from storing it.
    if (first == INT_MAX || last == INT_MAX) {
        return false;
    }
    if (first == kEmptyRangeFirst && last == kEmptyRangeLast) {
        return true;
    }
    // A range flagged as whole must also start at index 0.
    return first >= 0 && last >= first && (range->whole == 0 || first == 0);
}

int setIndexedRangeFirst(PyObject* self, PyObject* value, void*) {
    long v = 0;
    if (!runResolver(self) || !setterInt(self, value, "first", &v)) {
        return -1;
    }
    IndexedRangeObject* range = asRange(self);
    // Values below 1 land on the first item. On indexes 2 to 5, setting first to 9 stores 8 and
    // pulls last up to 8, leaving one item.
    range->first = v >= 1 ? static_cast<int32_t>(v - 1) : 0;
    range->last = std::max(range->last, range->first);
    return 0;
}

int setIndexedRangeLast(PyObject* self, PyObject* value, void*) {
    long v = 0;
    if (!runResolver(self) || !setterInt(self, value, "last", &v)) {
        return -1;
    }
    IndexedRangeObject* range = asRange(self);
    range->last = static_cast<int32_t>(v - 1);
    // On indexes 2 to 5, setting last to 2 stores 1 and pulls first down to 1.
    range->first = std::min(range->first, range->last);
    return 0;
}

int initIndexedRangeObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char ownerName[] = "owner";
    static char firstName[] = "first";
    static char lastName[] = "last";
    static char wholeName[] = "whole";
    static char* keywords[] = {ownerName, firstName, lastName, wholeName, nullptr};
    PyObject* owner = nullptr;
    int first = 0;
    int last = 0;
    PyObject* whole = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oii|O", keywords, &owner, &first, &last, &whole)) {
        return -1;
    }
    IndexedRangeObject* range = asRange(self);
    // Filled before the validity test, whose error text uses it; a word already present stays.
    if (range->typeWord[0] == 0) {
        std::snprintf(range->typeWord, sizeof range->typeWord, "%s", "Range");
    }
    // The empty first index is accepted only together with the empty last index.
    const bool valid = first == kEmptyRangeFirst ? last == kEmptyRangeLast : first >= 0 && last >= 0;
    if (!valid) {
        char text[64];
        std::snprintf(text, sizeof text, "%s could not be created", range->typeWord);
        setErrorWithSuffix(PyExc_RuntimeError, text, reportSuffix());
        return -1;
    }
    // Reversed ends are put in order, so 5 and 2 become 2 and 5; the empty pair is exempt and
    // keeps its markers.
    if (first != kEmptyRangeFirst && last < first) {
        std::swap(first, last);
    }
    range->first = first;
    range->last = last;
    range->whole = whole != nullptr ? 1 : 0;
    // The nothrow form turns a failed allocation into a MemoryError instead of a C++ exception
    // crossing Python's C frames.
    range->iterators = new (std::nothrow) RangeObjectList();
    if (range->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

void installIndexedRangeProtocols(PyTypeObject* type) {
    // One static table serves every type passed in. Call this before PyType_Ready, which builds
    // the attribute descriptors and the len() slot from these fields.
    gRangeSequence.sq_length = rangeLength;
    type->tp_as_sequence = &gRangeSequence;
    type->tp_getset = kRangeAttributes;
}
