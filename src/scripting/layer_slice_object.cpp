// vantrel.LayerSlice: one layer of one harmonic multiple in one frame of its
// note (amplitude, frequency and the two phases there), and
// vantrel.LayerSliceGroup, a layer's slices over its slice range. The note
// object keeps each slice in its slice map, so its position follows
// inserted, removed and moved frames; removing its frame marks it deleted.
#include "scripting/frame_values.h"
#include "scripting/scripting_internal.h"
#include "scripting/volume_objects.h"

#include <algorithm>
#include <cmath>

#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/track_store.h"
#include "scripting/scripting.h"

namespace {

constexpr double kFullScale = 32767.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Upper limit, in seconds, on how far the constructor may extend a note to reach a requested
// position.
constexpr double kMaxNoteSeconds = 30.0;

LayerSliceObject* asLayerSlice(PyObject* object) { return reinterpret_cast<LayerSliceObject*>(object); }
// This and the helpers below walk from slice to layer to harmonic without null tests, so they rely
// on resolveLayerSlice having succeeded first.
LayerObject* layerOf(PyObject* self) { return reinterpret_cast<LayerObject*>(asLayerSlice(self)->layer); }
HarmonicObject* harmonicOf(PyObject* self) { return reinterpret_cast<HarmonicObject*>(layerOf(self)->harmonic); }
int32_t multipleOf(PyObject* self) { return static_cast<int32_t>(harmonicOf(self)->multipleIndex); }
int32_t layerIndexOf(PyObject* self) { return static_cast<int32_t>(layerOf(self)->layerIndex); }

// Validates from the outside in: object type, deletion mark, the layer with its note, then the
// frame. Every script entry point of a LayerSlice starts here, and a false result comes with a
// Python error set.
bool resolveLayerSlice(PyObject* object, ResolvedNote* out) {
    if (!isScriptObject(object, kTypeLayerSlice) || asLayerSlice(object)->layer == nullptr) {
        if (isScriptObject(object, kTypeLayerSlice) && asLayerSlice(object)->position == kDeletedIndex) {
            PyErr_SetString(PyExc_RuntimeError, "LayerSlice not found - has it been deleted?");
            return false;
        }
        setErrorWithSuffix(PyExc_RuntimeError, "LayerSlice not found (1)", reportSuffix());
        return false;
    }
    // Tested before position is used as a frame number, since the deletion mark is not a frame.
    if (asLayerSlice(object)->position == kDeletedIndex) {
        PyErr_SetString(PyExc_RuntimeError, "LayerSlice not found - has it been deleted?");
        return false;
    }
    ResolvedNote note;
    if (!resolveLayerObject(asLayerSlice(object)->layer, "LayerSlice", &note)) {
        return false;
    }
    // The note may have fewer frames now than when the slice was made, so the position is compared
    // with the present count.
    if (asLayerSlice(object)->position >= note.note->body->frameCount()) {
        setErrorWithSuffix(PyExc_RuntimeError, "LayerSlice not found (2)", reportSuffix());
        return false;
    }
    if (out != nullptr) {
        *out = note;
    }
    return true;
}

// The layer's row of an array of the body at the slice's frame: layer k of
// multiple m at k x frame count + i. nullptr when the body lacks it.
template <typename T>
T* cellOf(const NoteBody* body, T* HarmonicArrays::*array, int32_t multiple, int32_t layer, int32_t frame,
          bool perValue) {
    // The body may be the one noteEditSource returns and not the note's own, so the bounds that
    // resolveLayerSlice checked are checked again against the body actually used.
    if (body == nullptr || multiple >= body->harmonicCount || body->harmonics[multiple] == nullptr ||
        layer >= body->layerCounts[multiple] || frame < 0) {
        return nullptr;
    }
    // The pointer to member lets one template serve the amplitude, frequency and phase arrays,
    // whose element types differ.
    T* base = body->harmonics[multiple]->*array;
    if (base == nullptr) {
        return nullptr;
    }
    if (perValue) {
        // Arrays addressed this way hold valueCount entries per layer, which need not equal the
        // frame count. Frames past the last entry use that last entry: with one value per layer,
        // frame 7 of layer 2 lands on element 2. A write then affects every frame that shares the
        // entry.
        const int32_t values = body->valueCount();
        return values > 0 ? base + static_cast<int64_t>(layer) * values + std::min(frame, values - 1) : nullptr;
    }
    // One entry per frame: with 100 frames, frame 5 of layer 2 is element 205.
    return frame < body->frameCount() ? base + static_cast<int64_t>(layer) * body->frameCount() + frame : nullptr;
}

// Reads from the body that noteEditSource supplies, while the own... helpers write to the note's
// body. Where the two differ, an adjustment starts from the source value and not from the result
// of an earlier adjustment. A missing cell reads as 0.
double sourceAmplitude(PyObject* self, const ResolvedNote& r) {
    const uint16_t* a = cellOf(noteEditSource(*r.note), &HarmonicArrays::amplitudes, multipleOf(self),
                               layerIndexOf(self), asLayerSlice(self)->position, false);
    return a != nullptr ? *a : 0.0;
}

double sourceFrequency(PyObject* self, const ResolvedNote& r) {
    const float* f = cellOf(noteEditSource(*r.note), &HarmonicArrays::frequencies, multipleOf(self),
                            layerIndexOf(self), asLayerSlice(self)->position, true);
    return f != nullptr ? *f : 0.0;
}

// The writable cell in the note's own body, or nullptr. Setters ask for it after the edit gate, so
// the body pointer is looked up at the moment of writing.
uint16_t* ownAmplitude(PyObject* self, const ResolvedNote& r) {
    return cellOf(r.note->body, &HarmonicArrays::amplitudes, multipleOf(self), layerIndexOf(self),
                  asLayerSlice(self)->position, false);
}

float* ownFrequency(PyObject* self, const ResolvedNote& r) {
    return cellOf(r.note->body, &HarmonicArrays::frequencies, multipleOf(self), layerIndexOf(self),
                  asLayerSlice(self)->position, true);
}

// Frames are numbered from 0 inside and from 1 in scripts, so frame 0 reports position 1.
PyObject* getPosition(PyObject* self, void*) {
    return resolveLayerSlice(self, nullptr) ? PyLong_FromLong(asLayerSlice(self)->position + 1) : nullptr;
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolveLayerSlice(self, nullptr)) {
        return nullptr;
    }
    // Iterating a LayerSliceGroup supplies a progress value; Layer.slice does not, so slices
    // obtained that way raise this error.
    if (asLayerSlice(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of LayerSlice through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asLayerSlice(self)->progress);
}

PyObject* getVolume(PyObject* self, void*) {
    return resolveLayerSlice(self, nullptr) ? ownedVolume(self, asLayerSlice(self)->volume) : nullptr;
}

PyObject* getPitch(PyObject* self, void*) {
    return resolveLayerSlice(self, nullptr) ? ownedFrameValue(self, asLayerSlice(self)->pitch, FrameValue::Pitch)
                                            : nullptr;
}

// The Phase object is created on first access and then kept in the slice, so later reads return
// the same object. The slice retains one reference and the caller receives another.
PyObject* getPhase(PyObject* self, void*) {
    if (!resolveLayerSlice(self, nullptr)) {
        return nullptr;
    }
    PyObject*& field = asLayerSlice(self)->phase;
    if (field == nullptr) {
        PyRef phaseClass(moduleMember("Phase"));
        if (!phaseClass) {
            return nullptr;
        }
        field = PyObject_CallFunctionObjArgs(phaseClass.get(), self, nullptr);
        if (field == nullptr) {
            return nullptr;
        }
    }
    return PyRef::borrow(field).release();
}

PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveLayerSlice(self, &r) ? PyFloat_FromDouble(sourceAmplitude(self, r) / kFullScale) : nullptr;
}

PyObject* internalPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    return resolveLayerSlice(self, &r) ? Py_BuildValue("(dO)", sourceFrequency(self, r), Py_True) : nullptr;
}

// Writes one frame directly, so unlike the Layer setter it needs no measured level or ratio. The
// conditions run in order: a bad value is refused before the edit gate is asked.
int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double amplitude = 0;
    if (!resolveLayerSlice(self, &r) || !readVolumeAmplitude(value, "LayerSlice", &amplitude) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    // The amplitude is limited to 0 through 32767 before the cast, because converting an
    // out-of-range double to uint16_t is undefined. The fraction is dropped here, so a volume of
    // 0.5 is stored as 16383.
    if (uint16_t* cell = ownAmplitude(self, r)) {
        *cell = static_cast<uint16_t>(std::min(std::max(0.0, amplitude * kFullScale), kFullScale));
    }
    PyObject*& field = asLayerSlice(self)->volume;
    // Assigning the object already held needs no new owner or reference. Otherwise the owner is
    // set first, so if that fails the slice still holds its previous volume object, although the
    // amplitude has been written by then.
    if (field != value) {
        if (PyObject_SetAttrString(value, "_owner", self) < 0) {
            return -1;
        }
        // Py_XSETREF stores the new pointer before releasing the old one, so code run by that
        // release does not find a dead object in the field.
        Py_XSETREF(field, PyRef::borrow(value).release());
    }
    return 0;
}

int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveLayerSlice(self, &r)) {
        return -1;
    }
    switch (beginPartialPitchSet(r, value, "A LayerSlice's pitch must be set to a pitch object",
                                 "A LayerSlice's pitch cannot be deleted", &hz)) {
        case PitchChange::Failed: return -1;
        case PitchChange::NoFrames: return 0;
        case PitchChange::Proceed: break;
    }
    // Frequencies are addressed by value and not strictly by frame, so frames that share the entry
    // change together.
    if (float* cell = ownFrequency(self, r)) {
        *cell = static_cast<float>(clampPartialFrequency(hz));
    }
    return keepPitchValue(self, asLayerSlice(self)->pitch, value);
}

// Transposes the slice relative to its source frequency: 12 semitones turn 220 Hz into 440 Hz. The
// new frequency is returned even when the note's body has no cell to write.
PyObject* adjustMidiNumberMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    double semitones = 0;
    if (!resolveLayerSlice(self, &r)) {
        return nullptr;
    }
    switch (beginPartialPitchAdjust(r, args, &semitones)) {
        case PitchChange::Failed: return nullptr;
        case PitchChange::NoFrames: return PyFloat_FromDouble(0.0);
        case PitchChange::Proceed: break;
    }
    const double u = sourceFrequency(self, r);
    const auto y = static_cast<double>(static_cast<float>(std::exp2(semitones / 12.0) * u));
    if (float* cell = ownFrequency(self, r)) {
        // The division is made only for a nonzero source. With a source of 0, y is 0 as well, and
        // it is written as it stands.
        const double ratio = u != 0.0 ? y / u : 0.0;
        *cell = static_cast<float>(ratio != 0.0 && u != 0.0 ? u * ratio : y);
    }
    return PyFloat_FromDouble(y);
}

// Multiplies the source amplitude by the factor for the given decibels and returns the stored
// result as a volume, so the return value reflects rounding and the cap. With a factor of 2, a
// source of 1000 is stored as 2000.
PyObject* adjustDbMethod(PyObject* self, PyObject* arg) {
    ResolvedNote r;
    if (!resolveLayerSlice(self, &r)) {
        return nullptr;
    }
    if (!PyFloat_Check(arg) && !PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Volume can only be adjusted by a number of decibels");
        return nullptr;
    }
    const double db = PyFloat_AsDouble(arg);
    // PyFloat_AsDouble returns -1.0 on failure, but -1 dB is also a valid request, so only a
    // pending Python error tells the two apart.
    if ((db == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(db, "db") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    const double factor = dbToFactor(static_cast<float>(db));
    const uint16_t* source = cellOf(noteEditSource(*r.note), &HarmonicArrays::amplitudes, multipleOf(self),
                                    layerIndexOf(self), asLayerSlice(self)->position, false);
    uint16_t* cell = ownAmplitude(self, r);
    // With no cell to write, the method reports a volume of 0.0 and raises nothing.
    if (cell == nullptr) {
        return PyFloat_FromDouble(0.0);
    }
    *cell = source != nullptr ? static_cast<uint16_t>(std::min(*source * factor + 0.5, kFullScale)) : uint16_t{0};
    return PyFloat_FromDouble(*cell / kFullScale);
}

// The channel index of a Channel object, -1 with the error.
int32_t channelOf(PyObject* value) {
    PyRef channelClass(moduleMember("Channel"));
    // Three outcomes: negative when the class lookup or the test itself failed, which keeps that
    // error; 0 for an object of another class; 1 for a Channel.
    const int instance = channelClass ? PyObject_IsInstance(value, channelClass.get()) : -1;
    if (instance < 0) {
        return -1;
    }
    const long index = instance > 0 ? PyNumber_AsSsize_t(value, nullptr) : -1;
    if (instance == 0 || (index != 0 && index != 1)) {
        // Drops an error left by a failed integer conversion, so the caller sees just the
        // TypeError about the channel.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'channel' must be CHANNEL_LEFT or CHANNEL_RIGHT");
        return -1;
    }
    return static_cast<int32_t>(index);
}

PyObject* getPhaseMethod(PyObject* self, PyObject* channelObject) {
    ResolvedNote r;
    if (!resolveLayerSlice(self, &r)) {
        return nullptr;
    }
    const int32_t channel = channelOf(channelObject);
    if (channel < 0) {
        return nullptr;
    }
    // The hook is optional. When present it runs before noteEditSource is asked for the body to
    // read.
    if (gNoteScriptingHooks.releaseHarmonicSnapshots != nullptr) {
        gNoteScriptingHooks.releaseHarmonicSnapshots(r.zelId, r.index);
    }
    const uint32_t* pair = cellOf(noteEditSource(*r.note), &HarmonicArrays::phasePairs, multipleOf(self),
                                  layerIndexOf(self), asLayerSlice(self)->position, false);
    const uint32_t half = pair == nullptr ? 0 : channel == 0 ? (*pair & 0xFFFFu) : (*pair >> 16);
    return PyFloat_FromDouble(half / 10000.0 * 180.0 / kPi);
}

// Brings an angle in radians into the range 0 to 2π. For -7, trunc(-7 / 2π) is -1, so two turns
// are added, giving about 5.566. An exact negative multiple of a turn comes out as 2π and not 0.
double wrapTurns(double p) {
    if (p >= kTwoPi) {
        return p - std::trunc(p / kTwoPi) * kTwoPi;
    }
    if (p < 0.0) {
        return p + (1.0 - std::trunc(p / kTwoPi)) * kTwoPi;
    }
    return p;
}

// Takes a channel and an angle in degrees. All arguments are checked before the edit gate is
// asked, and a missing cell leaves the note's phases untouched without an error.
PyObject* setPhaseMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    PyObject* channelObject = nullptr;
    double degrees = 0;
    if (!resolveLayerSlice(self, &r) || !PyArg_ParseTuple(args, "Od:_set_phase", &channelObject, &degrees)) {
        return nullptr;
    }
    const int32_t channel = channelOf(channelObject);
    if (channel < 0 || !checkFiniteArgument(degrees, "degrees") ||
        !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    uint32_t* pair = cellOf(r.note->body, &HarmonicArrays::phasePairs, multipleOf(self), layerIndexOf(self),
                            asLayerSlice(self)->position, false);
    if (pair != nullptr) {
        // Both phases live in one word, so both are unpacked, one is replaced and the word is
        // rebuilt. The other channel's stored value comes back unchanged as long as it is below a
        // full turn.
        double left = (*pair & 0xFFFFu) / 10000.0;
        double right = (*pair >> 16) / 10000.0;
        (channel == 0 ? left : right) = degrees * kPi / 180.0;
        // Wrapping first keeps the scaled value at 62832 or less, which fits 16 bits. For 90
        // degrees, 1.570796 radians becomes 15707.96, and adding about 0.5 before truncating gives
        // 15708.
        const auto pack = [](double p) {
            return static_cast<uint32_t>(std::trunc(wrapTurns(p) * 10000.0 + 0.5001000165939331)) & 0xFFFFu;
        };
        *pair = pack(left) | (pack(right) << 16);
    }
    Py_RETURN_NONE;
}

PyMethodDef kLayerSliceMethods[] = {
    {"_adjust_midi_number", adjustMidiNumberMethod, METH_VARARGS, nullptr},
    {"_adjust_db", adjustDbMethod, METH_O, nullptr},
    {"_get_phase", getPhaseMethod, METH_O, nullptr},
    {"_set_phase", setPhaseMethod, METH_VARARGS, nullptr},
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Phase has no setter here, so assigning to the attribute raises an AttributeError; the stored
// phases change through _set_phase.
PyGetSetDef kLayerSliceAttributes[] = {
    {"volume", getVolume, setVolume, const_cast<char*>(":rtype: vantrel.Volume"), nullptr},
    {"phase", getPhase, nullptr, const_cast<char*>(":rtype: vantrel.Phase"), nullptr},
    {"pitch", getPitch, setPitch, const_cast<char*>(":rtype: vantrel.Pitch"), nullptr},
    {"position", getPosition, nullptr, const_cast<char*>(":rtype: int"), nullptr},
    {"progress", getProgress, nullptr, const_cast<char*>(":rtype: float"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// LayerSliceGroup
// ---------------------------------------------------------------------------

LayerSliceGroupObject* asGroup(PyObject* object) { return reinterpret_cast<LayerSliceGroupObject*>(object); }

// Reads the bounds from the harmonic's range on each call, so the group's length follows changes
// to that range. An empty range becomes 0 and -1, which makes last - first + 1 come out as 0. The
// layer is resolved before its harmonic is followed.
bool resolveGroup(PyObject* self, int32_t* first, int32_t* last) {
    if (!isScriptObject(self, kTypeLayerSliceGroup) || asGroup(self)->layer == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "LayerSliceGroup not found", reportSuffix());
        return false;
    }
    if (!resolveLayerObject(asGroup(self)->layer, "LayerSliceGroup", nullptr)) {
        return false;
    }
    const LayerObject* layer = reinterpret_cast<LayerObject*>(asGroup(self)->layer);
    const IndexedRangeObject& range =
        reinterpret_cast<SliceRangeObject*>(reinterpret_cast<HarmonicObject*>(layer->harmonic)->range)->base;
    *first = range.last == kEmptyRangeLast ? 0 : range.first;
    *last = range.last == kEmptyRangeLast ? -1 : range.last;
    return true;
}

Py_ssize_t groupLength(PyObject* self) {
    int32_t first = 0;
    int32_t last = 0;
    // Python's length slot takes -1 as a sign that an error has been set, which keeps a failed
    // group distinct from an empty one.
    return resolveGroup(self, &first, &last) ? std::max(last - first + 1, 0) : -1;
}

// The position counts from the start of the range, not of the note. A group that can no longer be
// resolved counts as finished, with the error from resolveGroup already set.
bool slicesAtEnd(PyObject* container, int32_t* position) {
    int32_t first = 0;
    int32_t last = 0;
    return *position < 0 || !resolveGroup(container, &first, &last) || first + *position > last;
}

PyObject* sliceItem(PyObject* container, int32_t position) {
    int32_t first = 0;
    int32_t last = 0;
    if (!resolveGroup(container, &first, &last)) {
        return nullptr;
    }
    if (position < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Invalid iterator", reportSuffix());
        return nullptr;
    }
    // Progress is the share of the range that lies before the slice. For frames 10 to 13, position
    // 1 is frame 11 with progress 0.25, and the last slice has 0.75, so 1.0 is not reached. The
    // lower limit of 1 prevents division by zero on an empty range.
    const double progress = static_cast<double>(position) / std::max(last - first + 1, 1);
    PyRef arguments(Py_BuildValue("(Oid)", asGroup(container)->layer, first + position, progress));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeLayerSlice]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

PyObject* iterateSlices(PyObject* self) {
    int32_t first = 0;
    int32_t last = 0;
    // The bounds are not used; resolving here makes a dead group fail when iteration begins.
    if (!resolveGroup(self, &first, &last)) {
        return nullptr;
    }
    return makeScriptIterator(self, &asGroup(self)->iterators, slicesAtEnd, sliceItem);
}

// Has static lifetime because the type keeps a pointer to it instead of a copy.
PySequenceMethods gLayerSliceGroupSequence{};

}  // namespace

// Binds the object to one frame of a layer and lengthens the note when that frame does not exist
// yet. The order matters: the length limit is checked first, then the edit gate, then frames are
// added, and only then is the position stored and registered.
int initLayerSliceObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char layerName[] = "layer";
    static char positionName[] = "position";
    static char progressName[] = "progress";
    static char* keywords[] = {layerName, positionName, progressName, nullptr};
    PyObject* layer = nullptr;
    int position = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!i|d:LayerSlice", keywords, &gScriptTypes[kTypeLayer], &layer,
                                     &position, &progress)) {
        return -1;
    }
    // A negative frame number means the first frame, which is how script position 0 ends up there.
    position = std::max(position, 0);
    ResolvedNote r;
    if (!resolveLayerObject(layer, nullptr, &r)) {
        return -1;
    }
    NoteBody* body = r.note->body;
    const int32_t frames = body->frameCount();
    // No note grows past 30 s: checked before anything changes.
    if (position >= frames) {
        // The track's frame period stands in when the body has none of its own. The limit applies
        // to the end of the requested frame: with a period of 0.0625 s, frame 479 ends at exactly
        // 30 s and is allowed, while frame 480 is refused.
        const double period = body->framePeriod > 0 ? body->framePeriod : r.track->framePeriod;
        if ((static_cast<double>(position) + 1.0) * period > kMaxNoteSeconds) {
            PyErr_Format(PyExc_RuntimeError, "LayerSlice 'position' must not be more than %d seconds into the note",
                         30);
            return -1;
        }
    }
    LayerSliceObject* slice = asLayerSlice(self);
    slice->layer = PyRef::borrow(layer).release();
    slice->progress = progress;
    if (position >= frames) {
        if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
            return -1;
        }
        (void)rememberNoteLayout(r.zelId, *r.note, kRememberedFrameCount, false);
        // Frames are appended up to and including the requested one: frame 12 in a note of 10
        // frames needs 3 more, numbered 10, 11 and 12.
        const int32_t wanted = position - frames + 1;
        // insertFrameCount may add fewer frames than requested. The position would then still lie
        // past the end, so construction fails.
        if (insertFrameCount(*r.note, frames, wanted, false, r.slot, r.zelId, r.index) < wanted) {
            setErrorWithSuffix(PyExc_RuntimeError, "Could not create LayerSlice", persistSuffix());
            return -1;
        }
    }
    slice->position = position;
    // The note object's slice map keeps the position with the frames.
    PyObject* note = reinterpret_cast<SliceRangeObject*>(
                         reinterpret_cast<HarmonicObject*>(reinterpret_cast<LayerObject*>(layer)->harmonic)->range)
                         ->note;
    return registerChildObject(&reinterpret_cast<NoteObject*>(note)->sliceMap, position, self) ? 0 : -1;
}

// Ties the group to a layer and adds it to that layer's list of groups. The layer is resolved
// before anything is stored, so a dead layer leaves the object unbound.
int initLayerSliceGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char layerName[] = "layer";
    static char* keywords[] = {layerName, nullptr};
    PyObject* layer = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:LayerSliceGroup", keywords, &gScriptTypes[kTypeLayer],
                                     &layer) ||
        !resolveLayerObject(layer, nullptr, nullptr)) {
        return -1;
    }
    LayerSliceGroupObject* group = asGroup(self);
    group->layer = PyRef::borrow(layer).release();
    // The nothrow form returns null when the list's memory cannot be allocated, which becomes a
    // Python MemoryError instead of a C++ exception passing through the interpreter's C code.
    group->iterators = new (std::nothrow) RangeObjectList();
    if (group->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return appendRangeObject(&reinterpret_cast<LayerObject*>(layer)->groups, self) ? 0 : -1;
}

void installLayerSliceProtocols(PyTypeObject* type) {
    type->tp_methods = kLayerSliceMethods;
    type->tp_getset = kLayerSliceAttributes;
}

// Fills in only the length of the sequence table, so len() works and iteration goes through
// tp_iter; no item slot is set for indexing.
void installLayerSliceGroupProtocols(PyTypeObject* type) {
    gLayerSliceGroupSequence.sq_length = groupLength;
    type->tp_as_sequence = &gLayerSliceGroupSequence;
    type->tp_iter = iterateSlices;
}
