// Vantrel.add_samples: the notes of zelled files become a sound of the
// user's own sample palette ("Add Sample", "Import Samples").
// Main thread, with the interpreter lock held.
// Uses: editing (instrument_sounds.h), scripting internals.
#pragma once

#include <Python.h>

// add_samples(zels, name): zels is a vantrel.Zel or a sequence of them; each
// one's notes become a sample group of a new cut named name of "#My
// Samples#". True, or RuntimeError when nothing could be added.
PyObject* addSamplesMethod(PyObject* self, PyObject* args, PyObject* kwargs);
