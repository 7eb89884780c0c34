// vantrel.Slice: one analysis frame of one note, reading and writing the
// harmonics its SliceRange (when it came from one) includes. The note keeps
// it in its slice map, so its index follows inserted, removed and moved
// frames; removing its frame marks it deleted.
#include "scripting/frame_values.h"
#include "scripting/harmonic_mix_methods.h"
#include "scripting/scripting_internal.h"
#include "scripting/volume_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/bars.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

// Script volume 1.0 stands for 32767 in the note. Amplitudes are uint16_t, but the writes here
// stop at this value; pan values use the same scale with a sign.
constexpr double kFullScale = 32767.0;
constexpr double kMaxNoteSeconds = 30.0;
constexpr double kPi = 3.14159265358979323846;

SliceObject* asSlice(PyObject* object) { return reinterpret_cast<SliceObject*>(object); }

// The gate that the getters, setters and methods here pass before touching the note. It must run
// on each call, because the note, the range or the frame may have gone since the last one. The out
// parameter may be null and is written only on success.
bool resolveSlice(PyObject* object, ResolvedNote* out) {
    if (!isScriptObject(object, kTypeSlice)) {
        setErrorWithSuffix(PyExc_RuntimeError, "Slice not found (1)", reportSuffix());
        return false;
    }
    SliceObject* slice = asSlice(object);
    // deleteMethod leaves both marks behind, so a script variable that still holds the slice gets
    // this message.
    if (slice->index == kDeletedIndex || slice->note == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Slice not found - has it been deleted?");
        return false;
    }
    ResolvedNote note;
    if (!resolveNoteAs(slice->note, "Slice", &note) ||
        (slice->range != nullptr && !resolveSliceRangeAs(slice->range, "Slice", nullptr))) {
        return false;
    }
    // The body's current frame count is asked, as the note may have become shorter.
    if (slice->index < 0 || slice->index >= note.note->body->frameCount()) {
        setErrorWithSuffix(PyExc_RuntimeError, "Slice not found (2)", reportSuffix());
        return false;
    }
    if (out != nullptr) {
        *out = note;
    }
    return true;
}

// The multiples the slice works on: its range's, else all.
const uint8_t* maskOf(PyObject* self) {
    // The result points into the range object and is good only while the slice holds that range.
    // Null means no restriction, not an empty selection.
    PyObject* range = asSlice(self)->range;
    return range != nullptr ? reinterpret_cast<SliceRangeObject*>(range)->harmonicMask : nullptr;
}

// The mask is read without a bounds check, so h has to stay below the mask's size; the loops here
// stop at kMaxScriptHarmonics.
bool included(PyObject* self, int32_t h) { return maskOf(self) == nullptr || maskOf(self)[h] != 0; }

// Measures the single frame index to index in the note's integer scale; callers divide by
// kFullScale to get the script's value.
double currentLevel(PyObject* self, const ResolvedNote& r) {
    const int32_t index = asSlice(self)->index;
    return noteVolumeOverRange(*r.note, index, index, maskOf(self), -1, true);
}

PyObject* getPosition(PyObject* self, void*) {
    // Frames count from 0 inside and from 1 for scripts: index 0 is position 1.
    return resolveSlice(self, nullptr) ? PyLong_FromLong(asSlice(self)->index + 1) : nullptr;
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolveSlice(self, nullptr)) {
        return nullptr;
    }
    // Progress is known only if it was given as the constructor's fourth argument.
    if (asSlice(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Slice through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asSlice(self)->progress);
}

PyObject* getVolume(PyObject* self, void*) {
    if (!resolveSlice(self, nullptr)) {
        return nullptr;
    }
    return ownedVolume(self, asSlice(self)->volume);
}

PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveSlice(self, &r) ? PyFloat_FromDouble(currentLevel(self, r) / kFullScale) : nullptr;
}

PyObject* internalPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveSlice(self, &r)) {
        return nullptr;
    }
    const int32_t index = asSlice(self)->index;
    // The "O" format takes its own reference to Py_True, so none is added here.
    return Py_BuildValue("(dO)", static_cast<double>(noteWeightedFrequency(*r.note, false, index, index, maskOf(self), -1, true)),
                         Py_True);
}

PyObject* internalFormantPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveSlice(self, &r)) {
        return nullptr;
    }
    const int32_t index = asSlice(self)->index;
    return Py_BuildValue("(dO)", static_cast<double>(noteWeightedFrequency(*r.note, true, index, index, maskOf(self), -1, true)),
                         Py_True);
}

PyObject* internalPanning(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveSlice(self, &r)) {
        return nullptr;
    }
    const int32_t index = asSlice(self)->index;
    const int32_t pan = notePanningOverRange(*r.note, index, index, maskOf(self), -1, true);
    // The stored pan is the sine of twice the angle. 32767 gives asin(1) = 90 degrees, halved to
    // 45; half of full scale gives 15. The clamp keeps asin within its domain, and setPanning does
    // the reverse.
    return Py_BuildValue("(dd)", std::asin(std::clamp(pan / kFullScale, -1.0, 1.0)) * 0.5 * 180.0 / kPi, 1.0);
}

// Every layer amplitude of the selected multiples in the slice's frame.
template <typename Change>
void forEachAmplitude(PyObject* self, NoteBody* body, Change change) {
    // The frame count is also the row length of the amplitude arrays.
    const int32_t frames = body->frameCount();
    const int32_t f = asSlice(self)->index;
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxScriptHarmonics; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (!included(self, h) || arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            // Layers lie one after another, each as long as the note has frames: with 100 frames,
            // layer 2 of frame 5 is entry 205. Widening before the product avoids 32-bit overflow
            // in long notes.
            uint16_t& amplitude = arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
            amplitude = change(amplitude);
        }
    }
}

// Scales the selected amplitudes so that the frame's measured level meets the target. A silent
// frame has nothing to scale, so there the target is shared out evenly among the layers.
int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolveSlice(self, &r)) {
        return -1;
    }
    double amplitude = 0;
    // The value is read first, so a bad one fails before the edit is put to passScriptEdit. Its
    // third argument is true where frames are inserted or deleted and false for changes of value.
    if (!readVolumeAmplitude(value, "Slice", &amplitude) || !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const double target = std::max(0.0, amplitude * kFullScale);
    const double current = currentLevel(self, r);
    // At level 8000 a target of 16000 gives scale 2, and an amplitude of 3000 becomes 6000. The -1
    // marks a silent frame and keeps the next test from returning early.
    const double scale = current != 0 ? target / current : -1.0;
    if (scale == 1.0) {
        return 0;
    }
    NoteBody* body = r.note->body;
    int32_t layers = 0;
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxScriptHarmonics; ++h) {
        layers += included(self, h) ? body->layerCounts[h] : 0;
    }
    // With no multiple selected the count is 0, which must not become a divisor.
    layers = std::max(layers, 1);
    forEachAmplitude(self, body, [&](uint16_t a) {
        // Adding 0.5 makes the truncating cast round to nearest, and the cap is applied before the
        // cast so the result fits. In a silent frame, target 12000 over 4 layers writes 3000 into
        // each.
        return static_cast<uint16_t>(current != 0 ? std::min(a * scale + 0.5, kFullScale)
                                                  : std::min(target / layers, kFullScale));
    });
    return 0;
}

PyObject* adjustDbMethod(PyObject* self, PyObject* arg) {
    ResolvedNote r;
    if (!resolveSlice(self, &r)) {
        return nullptr;
    }
    if (!PyFloat_Check(arg) && !PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Volume can only be adjusted by a number of decibels");
        return nullptr;
    }
    const double db = PyFloat_AsDouble(arg);
    // PyFloat_AsDouble returns -1.0 on error, but -1 dB is also a valid request; only a pending
    // exception tells them apart.
    if ((db == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(db, "db") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    // 20 dB multiplies by 10 and -20 dB by 0.1. From -200 dB down the factor is exactly 0, which
    // silences the frame.
    const double factor = db <= -200.0 ? 0.0 : std::pow(10.0, db / 20.0);
    forEachAmplitude(self, r.note->body,
                     [&](uint16_t a) { return static_cast<uint16_t>(std::min(a * factor + 0.5, kFullScale)); });
    // Measured anew after the write, so rounding and the cap at full scale show in the returned
    // value.
    return PyFloat_FromDouble(currentLevel(self, r) / kFullScale);
}

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveSlice(self, &r) || !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    SliceObject* slice = asSlice(self);
    // The frame itself goes only if every multiple is selected. Otherwise the selected ones are
    // cleared and the frame stays, so later frames keep their places.
    if (maskOf(self) == nullptr || allHarmonicsSelected(*r.note, maskOf(self), r.slot)) {
        // A count other than 1 is a failure; the slice then keeps its note and index.
        if (removeFrameCount(*r.note, slice->index, 1, false, r.slot, r.zelId, r.index) != 1) {
            setErrorWithSuffix(PyExc_RuntimeError, "Could not delete Slice", persistSuffix());
            return nullptr;
        }
    } else {
        clearHarmonicFrames(*r.note, slice->index, 1, maskOf(self), r.slot);
    }
    // Needed in both branches: even where the frame remains in the note, this object must no
    // longer reach it.
    slice->index = kDeletedIndex;
    // This may drop the last reference to the note object, so r must not be used from here on.
    Py_CLEAR(slice->note);
    // A script may still hold these value objects. Setting their owner to None cuts them off from
    // the deleted slice before the slice lets go of them.
    for (PyObject** field : {&slice->pitch, &slice->formantPitch, &slice->volume, &slice->panning}) {
        if (*field != nullptr && PyObject_SetAttrString(*field, "_owner", Py_None) < 0) {
            return nullptr;
        }
        Py_CLEAR(*field);
    }
    Py_RETURN_NONE;
}

PyObject* getPitch(PyObject* self, void*) {
    // The slice is resolved first, so a deleted one raises instead of handing out a value object.
    return resolveSlice(self, nullptr) ? ownedFrameValue(self, asSlice(self)->pitch, FrameValue::Pitch) : nullptr;
}

PyObject* getFormantPitch(PyObject* self, void*) {
    return resolveSlice(self, nullptr) ? ownedFrameValue(self, asSlice(self)->formantPitch, FrameValue::Formant)
                                       : nullptr;
}

PyObject* getPanning(PyObject* self, void*) {
    return resolveSlice(self, nullptr) ? ownedFrameValue(self, asSlice(self)->panning, FrameValue::Panning)
                                       : nullptr;
}

bool isSingleValueNote(const ResolvedNote& r) { return r.note->body->isSingleValue(); }

// The pitch of the slice's frame becomes hz; the selected multiples follow
// by the ratio to its current pitch.
void moveSlicePitch(PyObject* self, const ResolvedNote& r, double hz, double current) {
    const int32_t f = asSlice(self)->index;
    // Going from 220 to 440 Hz gives ratio 2. Without a current pitch the ratio is 0, which avoids
    // a division by zero.
    const double ratio = current != 0.0 ? hz / current : 0.0;
    writeFramePitches(*r.note, f, f, maskOf(self), ratio, [&](int32_t, double) { return hz; });
}

int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveSlice(self, &r) ||
        !readPitchValue(value, "A Slice's pitch must be set to a pitch object", "A Slice's pitch cannot be deleted",
                        &hz)) {
        return -1;
    }
    // Such a note has no pitch per frame to set. The assignment succeeds without effect, and
    // passScriptEdit is not called.
    if (isSingleValueNote(r)) {
        return 0;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    // Has to come before the pitches are rewritten; the current pitch is measured after it, so the
    // ratio fits the state being changed.
    snapshotForPitchChange(r);
    // A pitch outside the document's range is pulled to the nearest limit without an exception.
    hz = std::clamp(hz, static_cast<double>(gDocLowFreq), static_cast<double>(gDocHighFreq));
    const int32_t f = asSlice(self)->index;
    const double current = noteWeightedFrequency(*r.note, false, f, f, maskOf(self), -1, true);
    moveSlicePitch(self, r, hz, current);
    return 0;
}

int setFormantPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveSlice(self, &r) || !readPitchValue(value, "A Slice's formant_pitch must be set to a pitch object",
                                                   "A Slice's format_pitch cannot be deleted", &hz)) {
        return -1;
    }
    if (isSingleValueNote(r)) {
        return 0;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const double formant = std::clamp(hz, static_cast<double>(gDocLowFreq), static_cast<double>(gDocHighFreq));
    const int32_t f = asSlice(self)->index;
    // No mask is passed: the formant is written for the frame, whatever multiples the range
    // selects.
    writeFrameFormants(*r.note, f, f, [&](double) { return formant; });
    return 0;
}

int setPanning(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double angle = 0;
    if (!resolveSlice(self, &r) || !readPanningValue(value, "Slice", &angle) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const int32_t f = asSlice(self)->index;
    // The angle is in degrees: 45 gives sin(90) = 1 and so 32767, -45 gives -32767. Beyond 45 the
    // sine falls again.
    const auto target = static_cast<int32_t>(std::lround(std::sin(2.0 * angle * kPi / 180.0) * kFullScale));
    const int32_t current = notePanningOverRange(*r.note, f, f, maskOf(self), -1, true);
    if (target != current) {
        // Takes a difference, not the target: from 5000 to 8000 it passes 3000.
        shiftFramePannings(*r.note, f, f, maskOf(self), target - current);
    }
    return 0;
}

// Multiplies the frame's pitch, or its formant if the second argument is true, by the interval and
// returns the new frequency, not a number of semitones. A single-value note returns 0.0 unchanged.
PyObject* adjustMidiNumberMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    PyObject* semitonesObject = nullptr;
    int formant = 0;
    if (!resolveSlice(self, &r) || !PyArg_ParseTuple(args, "Op:_adjust_midi_number", &semitonesObject, &formant)) {
        return nullptr;
    }
    if (!PyFloat_Check(semitonesObject) && !PyLong_Check(semitonesObject)) {
        PyErr_SetString(PyExc_TypeError, "Pitch can only be adjusted by a number of semitones");
        return nullptr;
    }
    const double semitones = PyFloat_AsDouble(semitonesObject);
    if ((semitones == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(semitones, "semitones")) {
        return nullptr;
    }
    if (isSingleValueNote(r)) {
        return PyFloat_FromDouble(0.0);
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    // 12 semitones give factor 2, -12 give 0.5.
    const double g = std::exp2(semitones / 12.0);
    const int32_t f = asSlice(self)->index;
    const NoteBody* source = noteEditSource(*r.note);
    if (formant != 0) {
        double written = 0.0;
        // The callback also keeps what it returns, so the method can report it; if it is never
        // called, the result stays 0.0.
        writeFrameFormants(*r.note, f, f, [&](double old) { return written = g * old; });
        (void)source;
        return PyFloat_FromDouble(written);
    }
    snapshotForPitchChange(r);
    // Asked again after the snapshot, so the pitch below is read from the source as it then
    // stands.
    source = noteEditSource(*r.note);
    // A track with fewer values than frames answers later frames with its last value. No source,
    // no track or a frame past the source's end counts as pitch 0.
    const double w = source != nullptr && source->pitchTrack != nullptr && f < source->frameCount()
                         ? source->pitchTrack[std::min(f, source->valueCount() - 1)]
                         : 0.0;
    const double y = w * g;
    // 440 Hz raised by 12 semitones gives y = 880 and ratio 2. With pitch 0 the ratio is 0 as
    // well, instead of 0 divided by 0.
    writeFramePitches(*r.note, f, f, maskOf(self), w != 0.0 ? y / w : 0.0, [&](int32_t, double) { return y; });
    return PyFloat_FromDouble(y);
}

// The type keeps a pointer to this table, so it needs static lifetime. Functions flagged
// METH_KEYWORDS take a third argument, hence their casts to PyCFunction.
PyMethodDef kSliceMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"move_to", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sliceMoveTo)), METH_VARARGS | METH_KEYWORDS,
     ":param note:\n:type: vantrel.Note or None\n:param time:\n:type: float or None\n:rtype: vantrel.Slice"},
    {"copy_to", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sliceCopyTo)), METH_VARARGS | METH_KEYWORDS,
     ":param note:\n:type: vantrel.Note or None\n:param time:\n:type: float or None\n:rtype: vantrel.Slice"},
    {"_adjust_db", adjustDbMethod, METH_O, nullptr},
    {"_adjust_midi_number", adjustMidiNumberMethod, METH_VARARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {"_internal_formant_pitch", internalFormantPitch, METH_NOARGS, nullptr},
    {"_internal_panning", internalPanning, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes an attribute read-only: assigning to position or progress raises
// AttributeError.
PyGetSetDef kSliceAttributes[] = {
    {"position", getPosition, nullptr, const_cast<char*>(":rtype: int"), nullptr},
    {"progress", getProgress, nullptr, const_cast<char*>(":rtype: float"), nullptr},
    {"volume", getVolume, setVolume, const_cast<char*>(":rtype: vantrel.Volume"), nullptr},
    {"pitch", getPitch, setPitch, const_cast<char*>(":rtype: vantrel.Pitch"), nullptr},
    {"formant_pitch", getFormantPitch, setFormantPitch, const_cast<char*>(":rtype: vantrel.Pitch"), nullptr},
    {"panning", getPanning, setPanning, const_cast<char*>(":rtype: vantrel.Panning"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Calls the type itself, so these slices go through initSliceObject too, including its lengthening
// of the note when the index lies past the end. Returns a new reference or null.
PyObject* makeSlice(PyObject* note, int32_t index) {
    PyRef arguments(Py_BuildValue("(Oi)", note, index));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeSlice]), arguments.get(), nullptr)
                     : nullptr;
}

}  // namespace

// Binds the slice to a frame of the note and lengthens the note first if that frame does not exist
// yet. The index is set and the slice registered only after the frame is there.
int initSliceObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* note = nullptr;
    int at = 0;
    PyObject* range = nullptr;
    double progress = kUnsetNumber;
    if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
        PyErr_SetString(PyExc_TypeError, "Slice takes positional arguments only");
        return -1;
    }
    // The "O!" format checks the exact kind of object, so None is refused as a range; to go
    // without one, the argument is left out. The parsed pointers are borrowed.
    if (!PyArg_ParseTuple(args, "O!i|O!d:Slice", &gScriptTypes[kTypeNote], &note, &at, &gScriptTypes[kTypeSliceRange],
                          &range, &progress)) {
        return -1;
    }
    ResolvedNote r;
    if (!resolveNoteAs(note, "Slice", &r) || (range != nullptr && !resolveSliceRangeAs(range, "Slice", nullptr))) {
        return -1;
    }
    // A negative frame number means the first frame.
    at = std::max(at, 0);
    SliceObject* slice = asSlice(self);
    // The argument is only borrowed, while deleteMethod releases this field, so the slice needs a
    // reference of its own.
    slice->note = PyRef::borrow(note).release();
    slice->range = range != nullptr ? PyRef::borrow(range).release() : nullptr;
    slice->progress = progress;
    NoteBody* body = r.note->body;
    const int32_t frames = body->frameCount();
    if (at >= frames) {
        // The note's own frame period counts; the track's stands in where the note has none.
        const double period = body->framePeriod > 0 ? body->framePeriod : r.track->framePeriod;
        // The frame's end is tested, not its start: with a period of 0.5 s, frame 59 ends at 30 s
        // and passes, frame 60 ends at 30.5 s and is refused. This comes before any edit, so a
        // refusal leaves the note as it was.
        if ((static_cast<double>(at) + 1.0) * period > kMaxNoteSeconds) {
            PyErr_Format(PyExc_RuntimeError, "Slice 'at' time must not be greater than %d seconds", 30);
            return -1;
        }
        if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
            return -1;
        }
        (void)rememberNoteLayout(r.zelId, *r.note, kRememberedFrameCount, false);
        // With 10 frames and at = 12, three are added: 10, 11 and 12.
        const int32_t wanted = at - frames + 1;
        if (insertFrameCount(*r.note, frames, wanted, false, r.slot, r.zelId, r.index) < wanted) {
            setErrorWithSuffix(PyExc_RuntimeError, "Could not create Slice", persistSuffix());
            return -1;
        }
        // The longer note may run past the last bar, so the bars are extended to its end as it
        // stands after the insertion.
        extendBarsToTime(r.note->effectiveEnd, static_cast<uint16_t>(r.slot));
    }
    // Set before registering, so the note's slice map never takes in a slice without a valid
    // frame.
    slice->index = at;
    return registerNoteSlice(note, self) ? 0 : -1;
}

// Has to run before PyType_Ready, which builds the type's attributes from these tables. It also
// installs makeSlice as the way other code creates slices for a note.
void installSliceProtocols(PyTypeObject* type) {
    type->tp_methods = kSliceMethods;
    type->tp_getset = kSliceAttributes;
    gNoteChildMakers.slice = makeSlice;
}
