// vantrel.Layer: one partial (layer) of a harmonic multiple of a note over
// the frames of its Harmonic's SliceRange. It reads and sets the layer's
// volume. A layer past the multiple's last is added only through the
// script's edit gate; making one to read changes no note.
#include "scripting/frame_values.h"
#include "scripting/scripting_internal.h"
#include "scripting/volume_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document/note_edit_sessions.h"

namespace {

// Stored amplitudes are 16-bit integers in which 32767 stands for a script volume of 1.0, so a
// volume of 0.5 corresponds to 16383.5 before it is converted to an integer.
constexpr double kFullScale = 32767.0;
// Valid layer indices run from 0 to 253. The limit also keeps index + 1 small enough for the
// uint8_t layer counts.
constexpr uint32_t kMaxLayers = 254;

// An unchecked cast: the object's type has to be established first, as resolveLayer does with
// isScriptObject.
LayerObject* asLayer(PyObject* object) { return reinterpret_cast<LayerObject*>(object); }
// Follows the layer's harmonic pointer without a null test, so it may be called only once
// resolveLayer has accepted the object.
HarmonicObject* harmonicOf(PyObject* self) { return reinterpret_cast<HarmonicObject*>(asLayer(self)->harmonic); }
const IndexedRangeObject& rangeOf(PyObject* self) {
    return reinterpret_cast<SliceRangeObject*>(harmonicOf(self)->range)->base;
}

// Every script entry point of a Layer runs this first. It checks the object again on each call,
// because the note may have changed since the Layer was made. On failure it returns false with a
// Python error set, and out, which may be null, is written only on success.
bool resolveLayer(PyObject* object, ResolvedNote* out) {
    if (!isScriptObject(object, kTypeLayer) || asLayer(object)->harmonic == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Layer not found (1)", reportSuffix());
        return false;
    }
    ResolvedNote note;
    if (!resolveHarmonicObject(asLayer(object)->harmonic, "Layer", &note)) {
        return false;
    }
    const uint32_t index = asLayer(object)->layerIndex;
    // The index is compared with the multiple's current layer count, so a multiple with 2 layers
    // accepts indices 0 and 1 and refuses 2.
    if (index >= kMaxLayers || index >= note.note->body->layerCounts[harmonicOf(object)->multipleIndex]) {
        setErrorWithSuffix(PyExc_RuntimeError, "Layer not found (2)", reportSuffix());
        return false;
    }
    if (out != nullptr) {
        *out = note;
    }
    return true;
}

// Selects the layer's own multiple and no other for the note-wide measuring functions. The caller
// must supply a buffer of kMaxScriptHarmonics bytes.
void onlyMask(PyObject* self, uint8_t* mask) {
    std::fill(mask, mask + kMaxScriptHarmonics, 0);
    mask[harmonicOf(self)->multipleIndex] = 1;
}

// Measures the layer over its slice range in stored amplitude units, not as a 0 to 1 volume:
// internalVolume divides the result by kFullScale, while setVolume compares it directly with a
// scaled target. An empty range is passed as -1 for both ends instead of its own bounds.
double currentLevel(PyObject* self, const ResolvedNote& r) {
    uint8_t mask[kMaxScriptHarmonics];
    onlyMask(self, mask);
    const IndexedRangeObject& range = rangeOf(self);
    const bool empty = range.last == kEmptyRangeLast;
    return noteVolumeOverRange(*r.note, empty ? -1 : range.first, empty ? -1 : range.last, mask,
                               static_cast<int32_t>(asLayer(self)->layerIndex), true);
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolveLayer(self, nullptr)) {
        return nullptr;
    }
    // The constructor leaves this value in place when no progress argument is given, so reading
    // progress on such a layer raises an error instead of returning a made-up number.
    if (asLayer(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Layer through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asLayer(self)->progress);
}

PyObject* getVolume(PyObject* self, void*) {
    if (!resolveLayer(self, nullptr)) {
        return nullptr;
    }
    return ownedVolume(self, asLayer(self)->volume);
}

PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveLayer(self, &r) ? PyFloat_FromDouble(currentLevel(self, r) / kFullScale) : nullptr;
}

// Changes the layer's level by one common factor, which keeps the shape of its amplitude curve.
// With a current level of 8000 and a target of 16000 the factor is 2, so a frame at 1000 becomes
// 2000, while a frame at 20000 stops at 32767.
int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolveLayer(self, &r)) {
        return -1;
    }
    double amplitude = 0;
    if (!readVolumeAmplitude(value, "Layer", &amplitude)) {
        return -1;
    }
    // A negative amplitude is treated as silence. There is no upper limit here because the cap is
    // applied to each frame in the loop.
    const double target = std::max(0.0, amplitude * kFullScale);
    // The value has already been parsed, so a bad argument fails before the edit gate is asked.
    // Nothing in the note is written until the gate agrees.
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const double current = currentLevel(self, r);
    // A silent layer has no curve to scale. The 0.0 only avoids the division; the loop tests
    // current again and then writes the target itself to each frame.
    const double scale = current != 0 ? target / current : 0.0;
    const IndexedRangeObject& range = rangeOf(self);
    if (scale == 1.0 || range.last == kEmptyRangeLast) {
        return 0;
    }
    NoteBody* body = r.note->body;
    HarmonicArrays* arrays = body->harmonics[harmonicOf(self)->multipleIndex];
    const int32_t frames = body->frameCount();
    // A multiple's layers lie one after another with one amplitude per frame, so with 100 frames
    // layer 2 starts at element 200. The product is widened to 64 bits before multiplying.
    uint16_t* row = arrays->amplitudes + static_cast<int64_t>(asLayer(self)->layerIndex) * frames;
    // The slice range may reach outside the frames the note has now, so both ends are limited to
    // the array.
    for (int32_t f = std::max(range.first, 0); f <= range.last && f < frames; ++f) {
        // Adding 0.5 before the cast rounds to the nearest integer: 1001 scaled by 1.5 gives
        // 1501.5, then 1502. The cap is applied before the cast so that the value fits the 16-bit
        // cell.
        row[f] = static_cast<uint16_t>(current != 0 ? std::min(row[f] * scale + 0.5, kFullScale)
                                                    : std::min(target, kFullScale));
    }
    return 0;
}

// Frequency counterpart of currentLevel, with the same mask and the same -1 bounds for an empty
// range. Callers must be ready for a result of 0.0, which they may not divide by.
double currentFrequency(PyObject* self, const ResolvedNote& r) {
    uint8_t mask[kMaxScriptHarmonics];
    onlyMask(self, mask);
    const IndexedRangeObject& range = rangeOf(self);
    const bool empty = range.last == kEmptyRangeLast;
    return noteWeightedFrequency(*r.note, false, empty ? -1 : range.first, empty ? -1 : range.last, mask,
                                 static_cast<int32_t>(asLayer(self)->layerIndex), true);
}

PyObject* internalPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveLayer(self, &r) ? Py_BuildValue("(dO)", currentFrequency(self, r), Py_True) : nullptr;
}

PyObject* getPitch(PyObject* self, void*) {
    return resolveLayer(self, nullptr) ? ownedFrameValue(self, asLayer(self)->pitch, FrameValue::Pitch) : nullptr;
}

// Gives both pitch edits the same bounds that currentFrequency measures over, so the ratio they
// compute applies to the frames it was taken from.
void spanOf(PyObject* self, int32_t* first, int32_t* last) {
    const IndexedRangeObject& range = rangeOf(self);
    *first = range.last == kEmptyRangeLast ? -1 : range.first;
    *last = range.last == kEmptyRangeLast ? -1 : range.last;
}

// Moves the measured frequency to the requested one by a ratio, so differences between frames
// survive. From 440 Hz to 660 Hz the ratio is 1.5. When the current frequency is 0 the ratio is
// passed as 0.0, and hz goes along as the absolute value.
int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveLayer(self, &r)) {
        return -1;
    }
    // NoFrames counts as success: the assignment raises nothing, but it returns before any
    // frequency is changed or the pitch object is kept.
    switch (beginPartialPitchSet(r, value, "A Layer's pitch must be set to a pitch object",
                                 "A Layer's pitch cannot be deleted", &hz)) {
        case PitchChange::Failed: return -1;
        case PitchChange::NoFrames: return 0;
        case PitchChange::Proceed: break;
    }
    hz = clampPartialFrequency(hz);
    const double current = currentFrequency(self, r);
    int32_t first = 0;
    int32_t last = 0;
    spanOf(self, &first, &last);
    scaleMultipleFrequencies(*r.note, first, last, static_cast<int32_t>(harmonicOf(self)->multipleIndex),
                             static_cast<int32_t>(asLayer(self)->layerIndex), current != 0.0 ? hz / current : 0.0,
                             hz);
    return keepPitchValue(self, asLayer(self)->pitch, value);
}

// Transposes the layer by a number of semitones and returns the resulting frequency. Twelve
// semitones give a factor of 2, so 220 Hz becomes 440 Hz. The result is narrowed to float
// precision before it is used and returned.
PyObject* adjustMidiNumberMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    double semitones = 0;
    if (!resolveLayer(self, &r)) {
        return nullptr;
    }
    switch (beginPartialPitchAdjust(r, args, &semitones)) {
        case PitchChange::Failed: return nullptr;
        case PitchChange::NoFrames: return PyFloat_FromDouble(0.0);
        case PitchChange::Proceed: break;
    }
    const double current = currentFrequency(self, r);
    const auto y = static_cast<double>(static_cast<float>(std::exp2(semitones / 12.0) * current));
    int32_t first = 0;
    int32_t last = 0;
    spanOf(self, &first, &last);
    const int32_t multiple = static_cast<int32_t>(harmonicOf(self)->multipleIndex);
    // multipleIndex counts from 0, so multiple + 1 passes 1 for the first multiple.
    scaleMultipleFrequencies(*r.note, first, last, multiple, static_cast<int32_t>(asLayer(self)->layerIndex),
                             current != 0.0 ? y / current : 0.0,
                             fallbackFrequency(multiple + 1, y, r.note->body->inharmonicity));
    return PyFloat_FromDouble(y);
}

// Builds a new LayerSliceGroup on each access by calling its type with this layer as the only
// argument.
PyObject* getSlices(PyObject* self, void*) {
    if (!resolveLayer(self, nullptr)) {
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(O)", self));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayerSliceGroup]),
                                     arguments.get(), nullptr)
                     : nullptr;
}

// Script positions start at 1 and count from the start of the note, not of the layer's range.
// Position 1 becomes frame 0; position 0 becomes -1, which the LayerSlice constructor raises to 0.
// A position past the last frame makes that constructor add frames, so this call can edit the
// note.
PyObject* sliceMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char positionName[] = "position";
    static char* keywords[] = {positionName, nullptr};
    unsigned int position = 0;
    if (!resolveLayer(self, nullptr) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "I:slice", keywords, &position)) {
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(Oi)", self, static_cast<int>(position) - 1));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayerSlice]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

// sliceMethod takes a third argument for keywords, which the table's function type lacks, hence
// the double cast. METH_KEYWORDS makes Python call it with all three, so flag and signature must
// change together.
PyMethodDef kLayerMethods[] = {
    {"slice", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sliceMethod)), METH_VARARGS | METH_KEYWORDS,
     ":param int position:\n:rtype: vantrel.LayerSlice"},
    {"_adjust_midi_number", adjustMidiNumberMethod, METH_VARARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kLayerAttributes[] = {
    {"progress", getProgress, nullptr, const_cast<char*>(":rtype: float"), nullptr},
    {"volume", getVolume, setVolume, const_cast<char*>(":rtype: vantrel.Volume"), nullptr},
    {"pitch", getPitch, setPitch, const_cast<char*>(":rtype: vantrel.Pitch"), nullptr},
    {"slices", getSlices, nullptr, const_cast<char*>(":rtype: vantrel.LayerSliceGroup"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The name argument is ignored: errors raised by resolveLayer itself speak of a Layer whichever
// object asked.
bool resolveLayerObject(PyObject* layer, const char*, ResolvedNote* out) { return resolveLayer(layer, out); }

// Attaches the object to a harmonic and, when the index lies past the multiple's last layer, grows
// the note to hold it. The index here counts from 0.
int initLayerObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char harmonicName[] = "harmonic";
    static char indexName[] = "index";
    static char progressName[] = "progress";
    static char* keywords[] = {harmonicName, indexName, progressName, nullptr};
    PyObject* harmonic = nullptr;
    unsigned int index = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!I|d:Layer", keywords, &gScriptTypes[kTypeHarmonic], &harmonic,
                                     &index, &progress)) {
        return -1;
    }
    if (index >= kMaxLayers) {
        PyErr_Format(PyExc_RuntimeError, "Harmonic layer must not be greater than %d", static_cast<int>(kMaxLayers));
        return -1;
    }
    ResolvedNote r;
    if (!resolveHarmonicObject(harmonic, nullptr, &r)) {
        return -1;
    }
    LayerObject* layer = asLayer(self);
    // Argument parsing lends the harmonic without giving a reference, so the layer takes one of
    // its own to keep it alive.
    layer->harmonic = PyRef::borrow(harmonic).release();
    layer->progress = progress;
    NoteBody* body = r.note->body;
    const uint32_t multiple = reinterpret_cast<HarmonicObject*>(harmonic)->multipleIndex;
    // Only a missing layer is an edit; reading an existing one changes nothing.
    if (index >= body->layerCounts[multiple]) {
        if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
            return -1;
        }
        // resize takes the counts of all multiples, so they are copied and one is raised. Asking
        // for index 3 on a multiple with 1 layer sets its count to 4, which brings layers 1 and 2
        // into being as well.
        uint8_t counts[kMaxHarmonics];
        std::memcpy(counts, body->layerCounts, sizeof counts);
        counts[multiple] = static_cast<uint8_t>(index + 1);
        if (!body->resize(body->frameCount(), body->harmonicCount, counts, body->framePeriod, -1)) {
            PyErr_NoMemory();
            return -1;
        }
    }
    layer->layerIndex = index;
    return 0;
}

// Has to run before the type is readied, because PyType_Ready builds the type's dictionary from
// these tables.
void installLayerProtocols(PyTypeObject* type) {
    type->tp_methods = kLayerMethods;
    type->tp_getset = kLayerAttributes;
}
