// The per-frame script effect of a harmonic mix (installed into the editing
// area's hooks) and the SliceRange methods built on the harmonic mixer.
// Main thread, with the interpreter lock held.
// Uses: editing (harmonic_mixing.h), scripting internals.
#pragma once

#include <Python.h>

#include <cstdint>

struct HarmonicFrameRecord;

// Wraps one frame in the module's value objects, calls effect(object, slice,
// time) and reads back what the script changed; false with the script error set.
bool callScriptFrameEffect(HarmonicFrameRecord* record, double time, void* effect, void* scriptObject,
                           uint8_t mix);
// Gives the editing area the callback above.
void installHarmonicMixScripting();
// Raises the error of a mixer result (removingTimbre: -3 means a bad source);
// true for results that count as success.
bool reportHarmonicMixResult(int32_t result, bool removingTimbre);

// SliceRange.mix_in, remove_timbre, copy_to and move_to.
PyObject* sliceRangeMixIn(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* sliceRangeRemoveTimbre(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* sliceRangeCopyTo(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* sliceRangeMoveTo(PyObject* self, PyObject* args, PyObject* kwargs);
// Slice.copy_to, Slice.move_to and Harmonic.copy_to.
PyObject* sliceCopyTo(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* sliceMoveTo(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* harmonicCopyTo(PyObject* self, PyObject* args, PyObject* kwargs);
