// The pitch, formant pitch and panning attributes of the per-frame types.
#include "scripting/frame_values.h"

#include <algorithm>
#include <cmath>

#include "document/time_base.h"
#include "scripting/scripting.h"

namespace {

// Moves pitch, formant and panning values between Python objects and the arrays of a note. The
// reading functions turn a Python object into plain doubles and report failure through false or an
// enum with a Python error set; the writing functions then work on the note body without touching
// Python. Old values come from noteEditSource and results go to note.body, so changes are computed
// relative to the source. Partial pitch changes run in a fixed order: value read, single-value
// test, edit gate, harmonics snapshot, and then the caller's write.
constexpr double kFullScale = 32767.0;

// 1: an instance of the module's class; 0 not; -1 error.
int isInstanceOfClass(PyObject* value, const char* className) {
    PyRef type(moduleMember(className));
    return type ? PyObject_IsInstance(value, type.get()) : -1;
}

bool readAttribute(PyObject* value, const char* name, double* out) {
    PyRef attribute(PyObject_GetAttrString(value, name));
    if (!attribute) {
        return false;
    }
    *out = PyFloat_AsDouble(attribute.get());
    // PyFloat_AsDouble returns -1.0 for a failure as well as for a real -1.0, so the error
    // indicator decides. An angle of -1 degrees therefore reads correctly.
    return !(*out == -1.0 && PyErr_Occurred());
}

}  // namespace

PyObject* ownedFrameValue(PyObject* owner, PyObject*& field, FrameValue kind) {
    if (field == nullptr) {
        // The parentheses in the format make Py_BuildValue return a tuple even for the single
        // frequency argument.
        PyObject* made = kind == FrameValue::Panning
                             ? callModuleFunctionWith("Panning", Py_BuildValue("(dd)", 0.0, 1.0))
                             : callModuleFunctionWith("frequency", Py_BuildValue("(d)", 0.0));
        if (made == nullptr) {
            return nullptr;
        }
        field = made;
        // A panning learns its owner through an attribute, the two pitch kinds through a method
        // call. Both routes end in one PyRef, with None standing for a successful attribute set,
        // so a single null test covers them.
        PyRef done(kind == FrameValue::Panning ? (PyObject_SetAttrString(made, "_owner", owner) == 0
                                                      ? PyRef::borrow(Py_None).release()
                                                      : nullptr)
                                                : PyObject_CallMethod(made,
                                                                      kind == FrameValue::Formant
                                                                          ? "_add_formant_owner"
                                                                          : "_add_owner",
                                                                      "O", owner));
        if (!done) {
            return nullptr;
        }
    }
    // The field keeps its own reference and the caller receives a second one to release.
    return PyRef::borrow(field).release();
}

bool readPitchValue(PyObject* value, const char* typeText, const char* deleteText, double* hz) {
    // Python calls an attribute setter with a null value for a del statement, so this must be
    // handled before the value is used as an object.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, deleteText);
        return false;
    }
    const int instance = isInstanceOfClass(value, "Pitch");
    if (instance <= 0) {
        // With -1 an error from the check itself is being reported, and setting typeText here
        // would hide it.
        if (instance == 0) {
            PyErr_SetString(PyExc_TypeError, typeText);
        }
        return false;
    }
    // hz is written before the finite check, so callers may use it only when the result is true.
    return readAttribute(value, "frequency", hz) && checkFiniteArgument(*hz, "frequency");
}

bool readPanningValue(PyObject* value, const char* typeName, double* angle) {
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A %s's panning cannot be deleted", typeName);
        return false;
    }
    const int instance = isInstanceOfClass(value, "Panning");
    if (instance <= 0) {
        if (instance == 0) {
            PyErr_Format(PyExc_TypeError, "A %s's panning must be set to a panning object", typeName);
        }
        return false;
    }
    double distance = 0;
    // The chain stops at the first failure, so no further attribute is read while a Python error
    // is pending. The finite checks must precede the range test below: NaN compares false against
    // both bounds and would pass it.
    if (!readAttribute(value, "angle", angle) || !readAttribute(value, "distance", &distance) ||
        !checkFiniteArgument(*angle, "angle") || !checkFiniteArgument(distance, "distance")) {
        return false;
    }
    if (*angle < -45.0 || *angle > 45.0) {
        PyErr_SetString(PyExc_TypeError, "Panning angle must currently be between -45 (left) and 45 degrees (right)");
        return false;
    }
    // An exact comparison is enough because 1.0 has an exact double form; a Python int 1 passes
    // too, while 0.999 is refused.
    if (distance != 1.0) {
        PyErr_SetString(PyExc_TypeError, "Panning distance must currently be set to 1");
        return false;
    }
    return true;
}

void snapshotForPitchChange(const ResolvedNote& r) {
    // The hook is optional; without one no copy is taken and the pitch change goes ahead.
    if (gNoteScriptingHooks.snapshotNoteHarmonics != nullptr) {
        gNoteScriptingHooks.snapshotNoteHarmonics(r.zelId, r.note);
    }
}

int keepPitchValue(PyObject* owner, PyObject*& field, PyObject* value) {
    // Setting the value that is already cached does nothing, so the owner is not added to it a
    // second time.
    if (field != value) {
        // The owner is added before the field changes, so a failure leaves the old cached value in
        // place.
        PyRef made(PyObject_CallMethod(value, "_add_owner", "O", owner));
        if (!made) {
            return -1;
        }
        // Py_XSETREF stores the new pointer before it releases the old object, so code run by that
        // object's destruction finds a valid field.
        Py_XSETREF(field, PyRef::borrow(value).release());
    }
    return 0;
}

void shiftFramePannings(NoteRecord& note, int32_t first, int32_t last, const uint8_t* mask, int32_t delta) {
    NoteBody* body = note.body;
    const NoteBody* source = noteEditSource(note);
    if (body == nullptr || source == nullptr) {
        return;
    }
    const int32_t frames = body->frameCount();
    last = std::min(last, frames - 1);
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxHarmonics; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if ((mask != nullptr && mask[h] == 0) || arrays == nullptr || arrays->pannings == nullptr) {
            continue;
        }
        const HarmonicArrays* from = h < source->harmonicCount ? source->harmonics[h] : nullptr;
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            for (int32_t f = std::max(first, 0); f <= last; ++f) {
                // The source may have fewer harmonics, layers or frames than the body. Each bound
                // is tested before the array is read, and a missing entry counts as 0, which
                // leaves delta alone as the result.
                const bool has = from != nullptr && from->pannings != nullptr && k < source->layerCounts[h] &&
                                 f < source->frameCount();
                // Layers lie one after another, and the stride is the source's own frame count,
                // which can differ from the body's. With 100 source frames, layer 2 at frame 5 is
                // entry 205.
                const double old = has ? from->pannings[static_cast<int64_t>(k) * source->frameCount() + f] : 0.0;
                // The sum is made in double and limited before it is narrowed to 16 bits: 32000
                // moved by 1000 gives 33000 and is stored as 32767 instead of wrapping to a
                // negative panning.
                const double moved = std::clamp(old + delta, -kFullScale, kFullScale);
                arrays->pannings[static_cast<int64_t>(k) * frames + f] = static_cast<int16_t>(std::lround(moved));
            }
        }
    }
}

double fallbackFrequency(int32_t multiple, double fundamental, double inharmonicity) {
    const double n = multiple;
    // The stretch factor is 1 for the first multiple, so the fundamental itself is never shifted.
    // For multiple 2 over 100 Hz with an inharmonicity of 0.001 the factor is 3 * 0.001 + 1,
    // giving 200.6 Hz.
    return inharmonicity > 0.0 ? n * fundamental * ((n * n - 1.0) * inharmonicity + 1.0) : n * fundamental;
}

void scaleMultipleFrequencies(NoteRecord& note, int32_t first, int32_t last, int32_t multipleIndex, int32_t layer,
                              double ratio, double otherwise) {
    NoteBody* body = note.body;
    const NoteBody* source = noteEditSource(note);
    // A negative first frame is refused here, whereas shiftFramePannings raises it to 0.
    if (body == nullptr || source == nullptr || first < 0 || multipleIndex < 0 ||
        multipleIndex >= body->harmonicCount || body->harmonics[multipleIndex] == nullptr ||
        body->harmonics[multipleIndex]->frequencies == nullptr) {
        return;
    }
    HarmonicArrays& arrays = *body->harmonics[multipleIndex];
    const HarmonicArrays* from = multipleIndex < source->harmonicCount ? source->harmonics[multipleIndex] : nullptr;
    const int32_t values = body->valueCount();
    const int32_t sourceValues = source->valueCount();
    last = std::min(last, body->frameCount() - 1);
    // The layer argument becomes a half-open range. Layer -1 in a multiple of 3 layers gives 0 to
    // 3, layer 1 gives 1 to 2, and layer 3 gives 3 to 3, so a layer past the end writes nothing.
    const int32_t fromLayer = layer < 0 ? 0 : layer;
    const int32_t toLayer = layer < 0 ? body->layerCounts[multipleIndex] : std::min<int32_t>(layer + 1, body->layerCounts[multipleIndex]);
    for (int32_t k = fromLayer; k < toLayer; ++k) {
        for (int32_t f = first; f <= last; ++f) {
            const bool has = from != nullptr && from->frequencies != nullptr && k < source->layerCounts[multipleIndex] &&
                             f < source->frameCount();
            // Frequencies are stored per value, not per frame, so the frame is limited to the last
            // value. When there is just one value, each frame reads entry 0 of its layer.
            const double old =
                has ? from->frequencies[static_cast<int64_t>(k) * sourceValues + std::min(f, sourceValues - 1)] : 0.0;
            // A source frequency of 0 would stay 0 under any ratio, so it takes the otherwise
            // value, as does a ratio of 0.
            arrays.frequencies[static_cast<int64_t>(k) * values + std::min(f, values - 1)] =
                static_cast<float>(ratio != 0.0 && old != 0.0 ? old * ratio : otherwise);
        }
    }
}

double clampPartialFrequency(double hz) {
    // The lower limit is applied last and wins if 48 times gDocHighFreq falls below 5, a case in
    // which std::clamp would be undefined.
    return std::max(std::min(hz, 48.0 * static_cast<double>(gDocHighFreq)), 5.0);
}

bool parseAdjustMidiNumber(PyObject* args, const char* typeText, double* semitones, bool* formant) {
    PyObject* value = nullptr;
    int flag = 0;
    // The p format stores the truth value of its argument into an int, so flag cannot be a bool.
    // The value reference is borrowed from args and is not released here.
    if (!PyArg_ParseTuple(args, "Op:_adjust_midi_number", &value, &flag)) {
        return false;
    }
    // PyFloat_AsDouble would also accept objects that merely convert to a float; this test limits
    // the argument to floats and ints, including their subclasses such as bool.
    if (!PyFloat_Check(value) && !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, typeText);
        return false;
    }
    *semitones = PyFloat_AsDouble(value);
    *formant = flag != 0;
    // An adjustment of -1 semitone is valid, so the error indicator is checked as well. An int too
    // large for a double raises OverflowError and ends here as false.
    return !(*semitones == -1.0 && PyErr_Occurred()) && checkFiniteArgument(*semitones, "semitones");
}

namespace {

// The part of a partial's pitch change after its value was read.
PitchChange passPitchGate(const ResolvedNote& r) {
    // Tested ahead of the gate, so a single-value note causes neither an edit nor a snapshot. The
    // caller must have resolved r, since note and body are used unchecked.
    if (r.note->body->isSingleValue()) {
        return PitchChange::NoFrames;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return PitchChange::Failed;
    }
    // Taken after the gate, so a refused edit copies nothing, and before Proceed, because the
    // caller changes the frequencies next.
    snapshotForPitchChange(r);
    return PitchChange::Proceed;
}

}  // namespace

PitchChange beginPartialPitchSet(const ResolvedNote& r, PyObject* value, const char* typeText,
                                 const char* deleteText, double* hz) {
    // The value is read first, so a wrong type raises its error even for a single-value note,
    // where the gate function would report NoFrames.
    if (!readPitchValue(value, typeText, deleteText, hz)) {
        return PitchChange::Failed;
    }
    return passPitchGate(r);
}

PitchChange beginPartialPitchAdjust(const ResolvedNote& r, PyObject* args, double* semitones) {
    bool formant = false;
    if (!parseAdjustMidiNumber(args, "pitch can only be adjusted by a number of semitones", semitones,
                               &formant)) {
        return PitchChange::Failed;
    }
    // The flag is examined after parsing, so malformed arguments give their own error before this
    // refusal.
    if (formant) {
        PyErr_SetString(PyExc_RuntimeError, "pitch could not be adjusted");
        return PitchChange::Failed;
    }
    return passPitchGate(r);
}
