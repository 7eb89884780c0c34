// vantrel.Harmonic: one harmonic multiple of a note over the frames of a
// SliceRange. It reads and sets the multiple's volume over those frames and
// hands out its layers. Making one to read changes no note: a missing
// multiple is added only through the script's edit gate.
#include "scripting/frame_values.h"
#include "scripting/harmonic_mix_methods.h"
#include "scripting/scripting_internal.h"
#include "scripting/volume_objects.h"

#include <algorithm>
#include <cmath>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document/note_edit_sessions.h"

namespace {

// Layer amplitudes are 16-bit numbers that are kept at or below this value, and scripts see them
// divided by it.
constexpr double kFullScale = 32767.0;

HarmonicObject* asHarmonic(PyObject* object) { return reinterpret_cast<HarmonicObject*>(object); }

// The common check that runs before anything in a Harmonic is used. Callers with a null name are
// the harmonic's own members; a name means another object depends on the harmonic, and the message
// then names that object. The (1) and (2) tell which check failed.
bool resolveHarmonicAs(PyObject* object, const char* caller, ResolvedNote* out) {
    if (!isScriptObject(object, kTypeHarmonic) || asHarmonic(object)->range == nullptr) {
        if (caller == nullptr) {
            setErrorWithSuffix(PyExc_RuntimeError, "Harmonic not found (1)", reportSuffix());
        } else {
            char text[128];
            std::snprintf(text, sizeof text, "%s is from a missing Harmonic (1)", caller);
            setErrorWithSuffix(PyExc_RuntimeError, text, reportSuffix());
        }
        return false;
    }
    ResolvedNote note;
    // The harmonic holds no note of its own and reaches it through its range, so an error from
    // resolving the range is passed on as it is.
    if (!resolveSliceRangeAs(asHarmonic(object)->range, caller != nullptr ? caller : "Harmonic", &note)) {
        return false;
    }
    const uint32_t index = asHarmonic(object)->multipleIndex;
    // The index is compared with the note's present number of multiples on every use, so later
    // code may index layerCounts and harmonics directly.
    if (index >= static_cast<uint32_t>(kMaxScriptHarmonics) ||
        index >= static_cast<uint32_t>(note.note->body->harmonicCount)) {
        if (caller == nullptr) {
            setErrorWithSuffix(PyExc_RuntimeError, "Harmonic not found (2)", reportSuffix());
        } else {
            char text[128];
            std::snprintf(text, sizeof text, "%s is from a missing Harmonic (2)", caller);
            setErrorWithSuffix(PyExc_RuntimeError, text, reportSuffix());
        }
        return false;
    }
    // Callers that only want the check pass a null pointer here.
    if (out != nullptr) {
        *out = note;
    }
    return true;
}

// Follows the range pointer without a null test, so it may be called only after the harmonic has
// been resolved.
const IndexedRangeObject& rangeOf(PyObject* self) {
    return reinterpret_cast<SliceRangeObject*>(asHarmonic(self)->range)->base;
}

// The mask of this multiple alone.
void onlyMask(PyObject* self, uint8_t* mask) {
    std::fill(mask, mask + kMaxScriptHarmonics, 0);
    mask[asHarmonic(self)->multipleIndex] = 1;
}

// An empty range becomes -1 and -1, so the marker value in last never reaches the measuring
// functions as a frame number.
void readSpan(PyObject* self, int32_t* first, int32_t* last) {
    const IndexedRangeObject& range = rangeOf(self);
    *first = range.last == kEmptyRangeLast ? -1 : range.first;
    *last = range.last == kEmptyRangeLast ? -1 : range.last;
}

PyObject* getMultiple(PyObject* self, void*) {
    // Scripts count multiples from 1, so index 0 is reported as 1.
    return resolveHarmonicAs(self, nullptr, nullptr) ? PyLong_FromLong(asHarmonic(self)->multipleIndex + 1) : nullptr;
}

PyObject* getNumberOfLayers(PyObject* self, void*) {
    ResolvedNote r;
    return resolveHarmonicAs(self, nullptr, &r)
               ? PyLong_FromLong(r.note->body->layerCounts[asHarmonic(self)->multipleIndex])
               : nullptr;
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolveHarmonicAs(self, nullptr, nullptr)) {
        return nullptr;
    }
    // Progress is known only if it was given when the object was made; the constructor otherwise
    // leaves the unset marker, which must not reach the script as a number.
    if (asHarmonic(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Harmonic through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asHarmonic(self)->progress);
}

PyObject* getVolume(PyObject* self, void*) {
    if (!resolveHarmonicAs(self, nullptr, nullptr)) {
        return nullptr;
    }
    return ownedVolume(self, asHarmonic(self)->volume);
}

// Measures just this multiple by passing a mask with a single entry set. The result is on the
// 32767 scale, so callers divide it before handing it to a script.
double currentLevel(PyObject* self, const ResolvedNote& r) {
    uint8_t mask[kMaxScriptHarmonics];
    onlyMask(self, mask);
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    return noteVolumeOverRange(*r.note, first, last, mask, -1, true);
}

PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveHarmonicAs(self, nullptr, &r) ? PyFloat_FromDouble(currentLevel(self, r) / kFullScale) : nullptr;
}

PyObject* internalPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveHarmonicAs(self, nullptr, &r)) {
        return nullptr;
    }
    uint8_t mask[kMaxScriptHarmonics];
    onlyMask(self, mask);
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    return Py_BuildValue("(dO)", static_cast<double>(noteWeightedFrequency(*r.note, false, first, last, mask, -1, true)),
                         Py_True);
}

// Every layer amplitude of the multiple over the range's frames.
template <typename Change>
void forEachAmplitude(PyObject* self, NoteBody* body, Change change) {
    const IndexedRangeObject& range = rangeOf(self);
    const int32_t h = static_cast<int32_t>(asHarmonic(self)->multipleIndex);
    HarmonicArrays* arrays = body->harmonics[h];
    if (arrays == nullptr || arrays->amplitudes == nullptr || range.last == kEmptyRangeLast) {
        return;
    }
    const int32_t frames = body->frameCount();
    for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
        for (int32_t f = std::max(range.first, 0); f <= range.last && f < frames; ++f) {
            // Layers lie one after another, each as long as the note. With 100 frames, layer 2 at
            // frame 7 is entry 207. The 64-bit product keeps long notes with many layers from
            // overflowing.
            uint16_t& amplitude = arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
            amplitude = change(amplitude);
        }
    }
}

// Sets the level by scaling what is there, which keeps the balance between layers and the shape
// over time. A silent multiple has nothing to scale, so it gets a flat level instead.
int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolveHarmonicAs(self, nullptr, &r)) {
        return -1;
    }
    double amplitude = 0;
    if (!readVolumeAmplitude(value, "Harmonic", &amplitude)) {
        return -1;
    }
    // Requests outside 0 to 1 are pulled to the nearest end, so 1.5 becomes 32767 and a negative
    // value becomes silence.
    const double target = std::clamp(amplitude * kFullScale, 0.0, kFullScale);
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const double current = currentLevel(self, r);
    // The -1.0 marks a silent multiple. It can't equal 1.0, so the early return below is taken
    // only when the level is already right.
    const double scale = current != 0 ? target / current : -1.0;
    if (scale == 1.0) {
        return 0;
    }
    NoteBody* body = r.note->body;
    // At least 1, because the silent case divides by this number.
    const int32_t layers = std::max<int32_t>(body->layerCounts[asHarmonic(self)->multipleIndex], 1);
    forEachAmplitude(self, body, [&](uint16_t a) {
        // With a level of 8000 and a target of 16000 the scale is 2, so an amplitude of 3001
        // becomes 6002; the 0.5 rounds the truncating cast. In the silent case a target of 16000
        // over two layers writes 8000 to each. The limit keeps loud layers at full scale.
        return static_cast<uint16_t>(current != 0 ? std::min(a * scale + 0.5, kFullScale)
                                                  : std::min(target / layers, kFullScale));
    });
    return 0;
}

PyObject* adjustDbMethod(PyObject* self, PyObject* arg) {
    ResolvedNote r;
    if (!resolveHarmonicAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (!PyFloat_Check(arg) && !PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Volume can only be adjusted by a number of decibels");
        return nullptr;
    }
    const double db = PyFloat_AsDouble(arg);
    // The number is checked completely before the edit gate is asked, so a bad argument cannot
    // count as an edit.
    if ((db == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(db, "db") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    // Decibels of amplitude: 20 dB multiplies by 10, so 1000 becomes 10000, while 5000 stops at
    // 32767. Zero stays zero, since 0.5 is cut to 0. Clipped amplitudes don't come back with an
    // opposite adjustment.
    const double factor = std::pow(10.0, db / 20.0);
    forEachAmplitude(self, r.note->body,
                     [&](uint16_t a) { return static_cast<uint16_t>(std::min(a * factor + 0.5, kFullScale)); });
    // The level is measured again rather than calculated, so the returned value includes the
    // effect of clipping and rounding.
    return PyFloat_FromDouble(currentLevel(self, r) / kFullScale);
}

PyObject* layerMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char numberName[] = "number";
    static char* keywords[] = {numberName, nullptr};
    int number = 0;
    if (!resolveHarmonicAs(self, nullptr, nullptr) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:layer", keywords, &number)) {
        return nullptr;
    }
    // Has to come before the subtraction below, because 0 - 1 as an unsigned number would turn
    // into a huge layer index.
    if (number < 1) {
        PyErr_Format(PyExc_ValueError, "'%s' must be at least 1", "number");
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(OI)", self, static_cast<unsigned int>(number - 1)));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayer]), arguments.get(), nullptr)
                     : nullptr;
}

// Functions taking keywords have three parameters, but the method table's type has two. The cast
// goes through a plain function pointer, and the METH_KEYWORDS flag makes Python call them with
// all three.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

double currentFrequency(PyObject* self, const ResolvedNote& r) {
    uint8_t mask[kMaxScriptHarmonics];
    onlyMask(self, mask);
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    return noteWeightedFrequency(*r.note, false, first, last, mask, -1, true);
}

PyObject* getPitch(PyObject* self, void*) {
    return resolveHarmonicAs(self, nullptr, nullptr) ? ownedFrameValue(self, asHarmonic(self)->pitch, FrameValue::Pitch)
                                                      : nullptr;
}

// Every layer of the multiple over the range moves to hz by the ratio to
// its current frequency (hz where that cannot scale).
void moveMultipleTo(PyObject* self, const ResolvedNote& r, double hz, double current) {
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    // Scaling by a ratio keeps the layers' distances in proportion: going from 220 to 440 gives a
    // ratio of 2, so a layer at 221 moves to 442. When the current frequency is 0 there is no
    // ratio, and 0.0 is passed along with hz as the fallback.
    scaleMultipleFrequencies(*r.note, first, last, static_cast<int32_t>(asHarmonic(self)->multipleIndex), -1,
                             current != 0.0 ? hz / current : 0.0, hz);
}

int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveHarmonicAs(self, nullptr, &r)) {
        return -1;
    }
    switch (beginPartialPitchSet(r, value, "A Harmonic's pitch must be set to a pitch object",
                                 "A Harmonic's pitch cannot be deleted", &hz)) {
        case PitchChange::Failed: return -1;
        // Having no frames is not an error: the assignment succeeds, nothing moves and the value
        // isn't kept.
        case PitchChange::NoFrames: return 0;
        case PitchChange::Proceed: break;
    }
    hz = clampPartialFrequency(hz);
    // The current frequency is measured before anything moves, since the ratio depends on the old
    // value. The pitch object is kept only after the layers have been moved.
    moveMultipleTo(self, r, hz, currentFrequency(self, r));
    return keepPitchValue(self, asHarmonic(self)->pitch, value);
}

PyObject* adjustMidiNumberMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    double semitones = 0;
    if (!resolveHarmonicAs(self, nullptr, &r)) {
        return nullptr;
    }
    switch (beginPartialPitchAdjust(r, args, &semitones)) {
        case PitchChange::Failed: return nullptr;
        case PitchChange::NoFrames: return PyFloat_FromDouble(0.0);
        case PitchChange::Proceed: break;
    }
    const double current = currentFrequency(self, r);
    // Twelve semitones double the frequency, so 12 at 220 Hz gives 440. The returned number is
    // this calculated target, not a new measurement.
    const double y = std::exp2(semitones / 12.0) * current;
    moveMultipleTo(self, r, y, current);
    return PyFloat_FromDouble(y);
}

// Python keeps pointers into this table instead of copying it, so it needs static lifetime and the
// closing null entry.
PyMethodDef kHarmonicMethods[] = {
    {"layer", KEYWORDS(layerMethod), METH_VARARGS | METH_KEYWORDS, ":param int number:\n:rtype: vantrel.Layer"},
    {"copy_to", KEYWORDS(harmonicCopyTo), METH_VARARGS | METH_KEYWORDS,
     ":param note:\n:type: vantrel.Note or None\n:param time:\n:type: float or None\n:rtype: vantrel.Harmonic"},
    {"_adjust_db", adjustDbMethod, METH_O, nullptr},
    {"_adjust_midi_number", adjustMidiNumberMethod, METH_VARARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

// Each read builds a new LayerGroup around this harmonic, so two reads give two different objects.
PyObject* getLayers(PyObject* self, void*) {
    if (!resolveHarmonicAs(self, nullptr, nullptr)) {
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(O)", self));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayerGroup]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

// Entries without a setter are read-only to scripts; only volume and pitch can be assigned.
PyGetSetDef kHarmonicAttributes[] = {
    {"layers", getLayers, nullptr, const_cast<char*>(":rtype: vantrel.LayerGroup"), nullptr},
    {"multiple", getMultiple, nullptr, const_cast<char*>(":rtype: int"), nullptr},
    {"number_of_layers", getNumberOfLayers, nullptr, const_cast<char*>(":rtype: int"), nullptr},
    {"progress", getProgress, nullptr, const_cast<char*>(":rtype: float"), nullptr},
    {"volume", getVolume, setVolume, const_cast<char*>(":rtype: vantrel.Volume"), nullptr},
    {"pitch", getPitch, setPitch, const_cast<char*>(":rtype: vantrel.Pitch"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Gives other source files access to the check, which is itself local to this one.
bool resolveHarmonicObject(PyObject* harmonic, const char* caller, ResolvedNote* out) {
    return resolveHarmonicAs(harmonic, caller, out);
}

// Takes a zero-based index, unlike the multiple attribute, which counts from 1. On failure it
// returns -1 with the Python error set.
int initHarmonicObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char rangeName[] = "slice_range";
    static char indexName[] = "index";
    static char progressName[] = "progress";
    static char* keywords[] = {rangeName, indexName, progressName, nullptr};
    PyObject* range = nullptr;
    unsigned int index = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!I|d:Harmonic", keywords, &gScriptTypes[kTypeSliceRange], &range,
                                     &index, &progress)) {
        return -1;
    }
    if (index >= static_cast<unsigned int>(kMaxScriptHarmonics)) {
        PyErr_Format(PyExc_RuntimeError, "Harmonic multiple must not be greater than %d", kMaxScriptHarmonics);
        return -1;
    }
    ResolvedNote r;
    if (!resolveSliceRangeAs(range, nullptr, &r)) {
        return -1;
    }
    HarmonicObject* harmonic = asHarmonic(self);
    // The argument parser only lends the range, so the harmonic takes a reference of its own to
    // keep it alive.
    harmonic->range = PyRef::borrow(range).release();
    harmonic->progress = progress;
    NoteBody* body = r.note->body;
    // Only a missing multiple is an edit; reading an existing one changes nothing.
    if (static_cast<int32_t>(index) >= body->harmonicCount || body->layerCounts[index] == 0) {
        if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
            return -1;
        }
        if (!body->ensureHarmonic(static_cast<int32_t>(index), body->framePeriod)) {
            PyErr_NoMemory();
            return -1;
        }
    }
    // Set only once the multiple is known to exist in the note, so a successful constructor leaves
    // an index that resolves.
    harmonic->multipleIndex = index;
    return 0;
}

// Must run before PyType_Ready is called on the type, because that is when Python turns the two
// tables into attributes.
void installHarmonicProtocols(PyTypeObject* type) {
    type->tp_methods = kHarmonicMethods;
    type->tp_getset = kHarmonicAttributes;
}
