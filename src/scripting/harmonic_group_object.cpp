// vantrel.HarmonicGroup and vantrel.LayerGroup: the harmonics a SliceRange
// includes and the layers of a Harmonic, as sequences that loops walk; each
// reads its owner's mask and layout at every call.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <new>

#include "document/note_body.h"
#include "document/track_store.h"

namespace {

// Gives Python loops and len() access to the harmonics of a range and the layers of a harmonic
// without storing a list of either. Init ties a group to its owner; after that, length, end test
// and item creation each resolve the owner again, so they work on the note's present state.
// makeScriptIterator receives an end test and an item function, which share a position: a harmonic
// index or a layer index. The end test for harmonics also moves that position past excluded ones,
// so it has to run before the item function.
HarmonicGroupObject* asHarmonicGroup(PyObject* object) { return reinterpret_cast<HarmonicGroupObject*>(object); }
LayerGroupObject* asLayerGroup(PyObject* object) { return reinterpret_cast<LayerGroupObject*>(object); }

// The included multiples below the note's harmonic count; -1 with the error.
bool resolveHarmonicGroup(PyObject* self, ResolvedNote* r) {
    if (!isScriptObject(self, kTypeHarmonicGroup) || asHarmonicGroup(self)->range == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "HarmonicGroup not found", reportSuffix());
        return false;
    }
    return resolveSliceRangeAs(asHarmonicGroup(self)->range, "HarmonicGroup", r);
}

// The cast is unchecked, so resolveHarmonicGroup must have accepted self first.
const uint8_t* maskOf(PyObject* self) {
    return reinterpret_cast<SliceRangeObject*>(asHarmonicGroup(self)->range)->harmonicMask;
}

// Counts set mask entries below end, limited by the note's harmonic count and the mask size. For a
// mask of 1, 0, 1, 1 and end 3 the result is 2.
int32_t includedBelow(PyObject* self, int32_t count, int32_t end) {
    int32_t included = 0;
    for (int32_t m = 0; m < end && m < count && m < kMaxScriptHarmonics; ++m) {
        included += maskOf(self)[m] != 0 ? 1 : 0;
    }
    return included;
}

Py_ssize_t harmonicGroupLength(PyObject* self) {
    ResolvedNote r;
    if (!resolveHarmonicGroup(self, &r)) {
        // A negative length tells Python that an error was raised.
        return -1;
    }
    return includedBelow(self, r.note->body->harmonicCount, kMaxScriptHarmonics);
}

bool harmonicsAtEnd(PyObject* container, int32_t* position) {
    ResolvedNote r;
    // A group that no longer resolves counts as finished, so the loop stops instead of asking for
    // an item.
    if (*position < 0 || !resolveHarmonicGroup(container, &r)) {
        return true;
    }
    const int32_t count = std::min<int32_t>(r.note->body->harmonicCount, kMaxScriptHarmonics);
    // This advances the caller's position: with a mask of 0, 0, 1 and position 0 it becomes 2. The
    // position is thus a harmonic index, not the number of items delivered.
    while (*position < count && maskOf(container)[*position] == 0) {
        ++*position;
    }
    return *position >= count;
}

PyObject* harmonicItem(PyObject* container, int32_t position) {
    ResolvedNote r;
    if (!resolveHarmonicGroup(container, &r)) {
        return nullptr;
    }
    const int32_t count = r.note->body->harmonicCount;
    const int32_t total = includedBelow(container, count, kMaxScriptHarmonics);
    // Progress is the share of included harmonics that come before this one. With harmonics 0, 2
    // and 3 included, position 2 gives 1/3; the first gives 0 and the last stays below 1.
    const double progress = total > 0 ? static_cast<double>(includedBelow(container, count, position)) / total : 0.0;
    PyRef arguments(Py_BuildValue("(OId)", asHarmonicGroup(container)->range, static_cast<unsigned int>(position),
                                  progress));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeHarmonic]), arguments.get(), nullptr)
                     : nullptr;
}

PyObject* iterateHarmonics(PyObject* self) {
    // Resolving here raises the error when the loop starts; in harmonicsAtEnd the same failure
    // would just look like the end.
    if (!resolveHarmonicGroup(self, nullptr)) {
        return nullptr;
    }
    return makeScriptIterator(self, &asHarmonicGroup(self)->iterators, harmonicsAtEnd, harmonicItem);
}

bool resolveLayerGroup(PyObject* self, ResolvedNote* r) {
    if (!isScriptObject(self, kTypeLayerGroup) || asLayerGroup(self)->harmonic == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "LayerGroup not found", reportSuffix());
        return false;
    }
    // The note is resolved into a local and copied out on success, so r stays untouched on failure
    // and may be null when only the check matters.
    ResolvedNote note;
    if (!resolveHarmonicObject(asLayerGroup(self)->harmonic, "LayerGroup", &note)) {
        return false;
    }
    if (r != nullptr) {
        *r = note;
    }
    return true;
}

// multipleIndex is used unchecked as an index, so r must come from a successful resolveLayerGroup
// on the same group.
int32_t layerCountOf(PyObject* self, const ResolvedNote& r) {
    return r.note->body->layerCounts[reinterpret_cast<HarmonicObject*>(asLayerGroup(self)->harmonic)->multipleIndex];
}

Py_ssize_t layerGroupLength(PyObject* self) {
    ResolvedNote r;
    return resolveLayerGroup(self, &r) ? layerCountOf(self, r) : -1;
}

bool layersAtEnd(PyObject* container, int32_t* position) {
    ResolvedNote r;
    // The order matters: layerCountOf may run only once resolveLayerGroup has filled r. Layers
    // have no mask, so the position is left unchanged.
    return *position < 0 || !resolveLayerGroup(container, &r) || *position >= layerCountOf(container, r);
}

PyObject* layerItem(PyObject* container, int32_t position) {
    ResolvedNote r;
    if (!resolveLayerGroup(container, &r)) {
        return nullptr;
    }
    // The divisor is at least 1, which avoids dividing by zero if the harmonic has no layers.
    // Layer 1 of 4 gives 0.25.
    const double progress = static_cast<double>(position) / std::max(layerCountOf(container, r), 1);
    PyRef arguments(Py_BuildValue("(OId)", asLayerGroup(container)->harmonic, static_cast<unsigned int>(position),
                                  progress));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayer]), arguments.get(), nullptr)
                     : nullptr;
}

PyObject* iterateLayers(PyObject* self) {
    if (!resolveLayerGroup(self, nullptr)) {
        return nullptr;
    }
    return makeScriptIterator(self, &asLayerGroup(self)->iterators, layersAtEnd, layerItem);
}

// The type objects keep pointers to these tables, so they need static storage that lasts as long
// as the types.
PySequenceMethods gHarmonicGroupSequence{};
PySequenceMethods gLayerGroupSequence{};

}  // namespace

int initHarmonicGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char rangeName[] = "slice_range";
    static char* keywords[] = {rangeName, nullptr};
    PyObject* range = nullptr;
    // The O! format rejects anything but a SliceRange, which makes the later casts of range valid.
    // The range must also resolve before the group stores it.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:HarmonicGroup", keywords, &gScriptTypes[kTypeSliceRange],
                                     &range) ||
        !resolveSliceRangeAs(range, "HarmonicGroup", nullptr)) {
        return -1;
    }
    HarmonicGroupObject* group = asHarmonicGroup(self);
    // The group holds its own reference, so the range lives at least as long as the group uses it.
    group->range = PyRef::borrow(range).release();
    // Allocation failure is turned into a Python MemoryError, because a C++ exception must not
    // pass through the interpreter's C frames.
    group->iterators = new (std::nothrow) RangeObjectList();
    if (group->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The group is entered in the range's list last, when its owner and iterator list are both
    // set.
    return appendRangeObject(&reinterpret_cast<SliceRangeObject*>(range)->groups, self) ? 0 : -1;
}

int initLayerGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char harmonicName[] = "harmonic";
    static char* keywords[] = {harmonicName, nullptr};
    PyObject* harmonic = nullptr;
    // As with HarmonicGroup, both the exact kind of owner and its current state are checked before
    // anything is stored.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:LayerGroup", keywords, &gScriptTypes[kTypeHarmonic],
                                     &harmonic) ||
        !resolveHarmonicObject(harmonic, "LayerGroup", nullptr)) {
        return -1;
    }
    LayerGroupObject* group = asLayerGroup(self);
    // This reference keeps the harmonic alive, whose multipleIndex is read at each length and end
    // test.
    group->harmonic = PyRef::borrow(harmonic).release();
    group->iterators = new (std::nothrow) RangeObjectList();
    if (group->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The list belongs to the harmonic, not to its range, so layer groups are tracked apart from
    // harmonic groups.
    return appendRangeObject(&reinterpret_cast<HarmonicObject*>(harmonic)->groups, self) ? 0 : -1;
}

void installHarmonicGroupProtocols(PyTypeObject* type) {
    // Only the length is filled in here, so len() works through this table while loops go through
    // tp_iter. The slots must be set before PyType_Ready, which derives __len__ and __iter__ from
    // them.
    gHarmonicGroupSequence.sq_length = harmonicGroupLength;
    type->tp_as_sequence = &gHarmonicGroupSequence;
    type->tp_iter = iterateHarmonics;
}

void installLayerGroupProtocols(PyTypeObject* type) {
    // Layer groups need a table of their own, since sharing one would make both types use the same
    // length function.
    gLayerGroupSequence.sq_length = layerGroupLength;
    type->tp_as_sequence = &gLayerGroupSequence;
    type->tp_iter = iterateLayers;
}
