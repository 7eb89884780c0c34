// The volume attribute the harmonic, layer, slice and slice range objects
// share: a cached Volume object owned by the script object, and the
// amplitude of a Volume object set as the volume.
#pragma once

#include "scripting/scripting_internal.h"

// The owner's cached Volume object in field (amplitude 0, its _owner the
// owner), made on first use: a new reference, or nullptr with the error.
PyObject* ownedVolume(PyObject* owner, PyObject*& field);
// The amplitude of value set as a typeName's volume, checked finite; false
// with the error (deleting, value nullptr, is an AttributeError, anything but
// a Volume object a TypeError).
bool readVolumeAmplitude(PyObject* value, const char* typeName, double* amplitude);
