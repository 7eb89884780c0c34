// The per-frame script effect of a harmonic mix, and the SliceRange methods
// that mix harmonics in and take a timbre out (mix_in, remove_timbre).
#include "scripting/harmonic_mix_methods.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdint>

#include "document/bars.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/harmonic_mixing.h"
#include "scripting/scripting_internal.h"

namespace {

// Record amplitudes and panning run up to 32767 while the script sees amplitudes from 0 to 1, so
// values are divided by this on the way out and multiplied by it on the way back. An amplitude of
// 16383.5 reaches the script as 0.5.
constexpr double kFullScale = 32767.0;
constexpr double kPi = 3.14159265358979323846;

// Always returns false, so a caller can set the error and fail in a single return statement.
bool effectError(const char* text) {
    PyErr_SetString(PyExc_RuntimeError, text);
    return false;
}

// A value object made by the module's function name, or nullptr.
PyObject* makeValue(const char* name, PyObject* arguments) { return callModuleFunctionWith(name, arguments); }

// obj.name.inner as a double; false with the error. *none: obj.name was None.
bool readInner(PyObject* object, const char* name, const char* inner, bool* none, double* out) {
    PyRef value(PyObject_GetAttrString(object, name));
    if (!value) {
        return false;
    }
    *none = value.get() == Py_None;
    // A None attribute counts as success and leaves *out untouched, so callers must test the none
    // flag before they use the number; otherwise they would store the value of an earlier read.
    if (*none) {
        return true;
    }
    PyRef number(PyObject_GetAttrString(value.get(), inner));
    if (!number) {
        return false;
    }
    const double x = PyFloat_AsDouble(number.get());
    // PyFloat_AsDouble returns -1.0 both for a failure and for a real -1.0, and only a pending
    // Python error tells the two apart.
    if (x == -1.0 && PyErr_Occurred()) {
        return false;
    }
    *out = x;
    return true;
}

}  // namespace

// Values travel from the record into script objects, through the effect call, and back into the
// record field by field. The write-back isn't atomic: if reading a later attribute fails, the
// fields already stored keep their new values although the result is false.
bool callScriptFrameEffect(HarmonicFrameRecord* record, double time, void* effectObject, void* scriptObject,
                           uint8_t mix) {
    PyObject* effect = static_cast<PyObject*>(effectObject);
    PyObject* object = static_cast<PyObject*>(scriptObject);
    const auto build = [](const char* name, PyObject* arguments) -> PyObject* {
        return makeValue(name, arguments);
    };
    // 1. The values, each only when its flag is set.
    PyRef pitch = (mix & kMixPitch) != 0 ? PyRef(build("frequency", Py_BuildValue("(d)", record->frequency)))
                                          : PyRef::borrow(Py_None);
    PyRef formant = (mix & kMixFormant) != 0 ? PyRef(build("frequency", Py_BuildValue("(d)", record->formant)))
                                              : PyRef::borrow(Py_None);
    PyRef volume = (mix & kMixVolume) != 0
                       ? PyRef(build("amplitude", Py_BuildValue("(d)", record->amplitude / kFullScale)))
                       : PyRef::borrow(Py_None);
    PyRef panning = PyRef::borrow(Py_None);
    if ((mix & kMixPanning) != 0) {
        // The clamp comes before the cast because converting an out-of-range float to int16_t is
        // undefined in C++. The cast drops any fraction toward zero.
        const int16_t p = static_cast<int16_t>(std::clamp(record->panning, -32768.0f, 32767.0f));
        // Panning is stored as the sine of twice the angle. A stored 32767 gives asin(1) = 90
        // degrees, halved to 45; 0 gives 0. The inner clamp matters for -32768, whose quotient is
        // just below -1 and would make asin return NaN.
        const double angle = std::asin(std::clamp(p / kFullScale, -1.0, 1.0)) * 0.5 * 180.0 / kPi;
        panning = PyRef(build("panning", Py_BuildValue("(dd)", angle, 1.0)));
    }
    // An empty reference here means a value object could not be made. A value whose flag is off
    // holds None, which is not empty, so it passes this test.
    if (!pitch || !formant || !volume || !panning) {
        return false;
    }
    const int32_t n = record->multipleCount;
    PyRef harmonics = PyRef::borrow(Py_None);
    std::vector<PyRef> made;
    if ((mix & kMixHarmonics) != 0) {
        harmonics = PyRef(PyList_New(n));
        if (!harmonics) {
            return false;
        }
        for (int32_t i = 0; i < n; ++i) {
            // Without the pitch flag each harmonic carries None as its frequency, and the
            // read-back below then leaves the pair's frequency alone unless the script puts a
            // pitch there.
            PyRef frequency = (mix & kMixPitch) != 0
                                  ? PyRef(build("frequency", Py_BuildValue("(d)", record->pairs[i].frequency)))
                                  : PyRef::borrow(Py_None);
            PyRef level(build("amplitude", Py_BuildValue("(d)", record->pairs[i].amplitude / kFullScale)));
            PyRef item = frequency && level ? PyRef(callModuleFunctionWith(
                                                  "SimpleHarmonic", Py_BuildValue("(OO)", frequency.get(), level.get())))
                                            : PyRef();
            // Whatever error building the harmonic raised is dropped here and replaced by one
            // general RuntimeError.
            if (!item) {
                PyErr_Clear();
                return effectError("effect function could not be called (1)");
            }
            // PyList_SET_ITEM takes over a reference, so the list is given an extra one and the
            // item keeps its own. That second reference goes into made, which keeps the harmonic
            // alive even if the script removes it from the list.
            PyList_SET_ITEM(harmonics.get(), i, PyRef::borrow(item.get()).release());
            made.push_back(std::move(item));
        }
    }
    // 2. The slice.
    PyRef slice(callModuleFunctionWith("SimpleSlice", Py_BuildValue("(OOOOO)", pitch.get(), formant.get(), volume.get(),
                                                                     panning.get(), harmonics.get())));
    if (!slice) {
        PyErr_Clear();
        return effectError("effect function could not be called (2)");
    }
    // 3. The call; its value is ignored.
    PyRef result(PyObject_CallFunction(effect, "OOd", object, slice.get(), time));
    if (!result) {
        // An exception raised by the script stays as it is; the general message is set only if the
        // call failed without one.
        if (!PyErr_Occurred()) {
            effectError("effect function could not be called (3)");
        }
        return false;
    }
    // 4. What the script changed.
    bool none = false;
    double x = 0.0;
    if ((mix & kMixHarmonics) != 0) {
        const Py_ssize_t length = PyList_Check(harmonics.get()) ? PyList_GET_SIZE(harmonics.get()) : 0;
        // The script may have shortened or lengthened the list, so the count is held between 0 and
        // n. With n = 5 and three items left, pairs 0 to 2 are updated and pairs 3 and 4 keep
        // their values. The objects read are those in made, by their original position.
        const int32_t k = std::max<int32_t>(0, std::min<int32_t>(static_cast<int32_t>(length), n));
        for (int32_t i = 0; i < k; ++i) {
            if (!readInner(made[static_cast<size_t>(i)].get(), "pitch", "frequency", &none, &x)) {
                return false;
            }
            if (!none) {
                record->pairs[i].frequency = static_cast<float>(x);
            }
            if (!readInner(made[static_cast<size_t>(i)].get(), "volume", "amplitude", &none, &x)) {
                return false;
            }
            if (!none) {
                record->pairs[i].amplitude = static_cast<float>(x * kFullScale);
            }
        }
    }
    // The slice's own values are read back whatever the mix flags say. A value that was passed as
    // None and is still None changes nothing, while one the script filled in is stored.
    if (!readInner(slice.get(), "pitch", "frequency", &none, &x)) {
        return false;
    }
    if (!none) {
        record->frequency = static_cast<float>(x);
    }
    if (!readInner(slice.get(), "formant_pitch", "frequency", &none, &x)) {
        return false;
    }
    if (!none) {
        record->formant = static_cast<float>(x);
    }
    if (!readInner(slice.get(), "volume", "amplitude", &none, &x)) {
        return false;
    }
    if (!none) {
        record->amplitude = static_cast<float>(x * kFullScale);
    }
    if (!readInner(slice.get(), "panning", "angle", &none, &x)) {
        return false;
    }
    // No panning means nothing is left to store, so the record's panning stays as it was and the
    // effect has succeeded.
    if (none) {
        return true;
    }
    // This reverses the asin step above: the angle is doubled, turned into radians and its sine
    // scaled. 45 degrees gives 32767, and 30 degrees gives sin(60) * 32767, about 28377. Because
    // of the sine, angles beyond 45 degrees fold back toward the centre.
    const double p = std::sin(x * 2.0 * kPi / 180.0) * kFullScale;
    // Halves are rounded away from zero on both sides, so left and right stay symmetric: 2.5
    // becomes 3 and -2.5 becomes -3. A plain floor(p + 0.5) would turn -2.5 into -2.
    const double rounded = p < 0 ? -std::floor(-p + 0.5) : std::floor(p + 0.5);
    record->panning = static_cast<int16_t>(std::clamp(rounded, -32768.0, 32767.0));
    PyRef panningValue(PyObject_GetAttrString(slice.get(), "panning"));
    if (!panningValue) {
        return false;
    }
    PyRef distance(PyObject_GetAttrString(panningValue.get(), "distance"));
    return static_cast<bool>(distance);
}

// Until this has run, the editing hook does not point at the callback above.
void installHarmonicMixScripting() { gEditingHooks.callScriptFrameEffect = callScriptFrameEffect; }

// Turns the mixer's result code into a Python exception, so a caller only has to return nullptr
// when this is false. A code not listed in the switch counts as success, so a new failure code
// needs its own case here.
bool reportHarmonicMixResult(int32_t result, bool removingTimbre) {
    switch (result) {
        case kMixEffectFailed:
            // The effect callback normally leaves the script's own exception pending, and that one
            // is kept because it tells the user more than the general text.
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_RuntimeError, "effect function could not be called (3)");
            }
            return false;
        case kMixNoMemory:
            PyErr_SetString(PyExc_RuntimeError, "Could not mix audio due to a memory allocation problem");
            return false;
        case kMixKindsDiffer:
            PyErr_SetString(PyExc_ValueError, "Both note types must be either harmonic or percussion");
            return false;
        // One code serves both operations with different meanings, which is why the caller has to
        // say whether a timbre was being removed.
        case kMixStretchAsked:
            PyErr_SetString(PyExc_RuntimeError, removingTimbre ? "Supplied slice_range invalid"
                                                               : "stretch parameter not currently supported");
            return false;
        case kMixNoDestination:
            PyErr_SetString(PyExc_RuntimeError, "slices could not be found");
            return false;
        case kMixReceiverFailed:
            PyErr_SetString(PyExc_ValueError, "Failed to set up 'remove_to' SliceRange");
            return false;
        case kMixTooManyHarmonics:
            PyErr_SetString(PyExc_ValueError,
                            "Could not mix: a harmonic would hold more than 254 layers");
            return false;
        default:
            return true;
    }
}

namespace {

// The cast checks nothing, so the object must already be known to be a SliceRange.
SliceRangeObject* asRange(PyObject* object) { return reinterpret_cast<SliceRangeObject*>(object); }

// Emptiness is marked by a special value in last, so it has to be tested before first and last are
// used as frame numbers.
bool emptyRange(PyObject* object) { return asRange(object)->base.last == kEmptyRangeLast; }

// A resolved range's note, frames [first, last + 1) and mask.
struct RangeTarget {
    ResolvedNote note;
    int32_t start = 0;
    int32_t end = 0;
    // Borrowed from the range object rather than copied, so the range must stay alive as long as
    // this target or a request built from it is in use.
    const uint8_t* mask = nullptr;
};

// Script ranges include their last frame while the mixer's spans exclude their end. A range with
// first 3 and last 5 becomes start 3, end 6, which is three frames. An empty range becomes 0 to 0.
// On false the Python error comes from the resolver.
bool resolveTarget(PyObject* object, RangeTarget* out) {
    if (!resolveSliceRangeAs(object, nullptr, &out->note)) {
        return false;
    }
    const IndexedRangeObject& range = asRange(object)->base;
    if (range.last == kEmptyRangeLast) {
        out->start = 0;
        out->end = 0;
    } else {
        out->start = range.first;
        out->end = range.last + 1;
    }
    out->mask = asRange(object)->harmonicMask;
    return true;
}

// The caller receives its own reference, as Python requires of a method that returns self.
PyObject* returnRange(PyObject* self) { return PyRef::borrow(self).release(); }

}  // namespace

namespace {

// The destination and the source of a mix or timbre request, from resolved ranges.
template <typename Request>
void aimAt(Request& request, const RangeTarget& destination) {
    request.track = destination.note.slot;
    request.note = destination.note.note;
    request.start = destination.start;
    request.end = destination.end;
    request.mask = destination.mask;
}
template <typename Request>
void takeFrom(Request& request, const RangeTarget& source) {
    request.sourceTrack = source.note.slot;
    request.sourceNote = source.note.note;
    request.sourceStart = source.start;
    request.sourceEnd = source.end;
    request.sourceMask = source.mask;
}

}  // namespace

PyObject* sliceRangeMixIn(PyObject* self, PyObject* args, PyObject* kwargs) {
    RangeTarget destination;
    SliceMixInArguments parsed;
    // The range is resolved before the arguments are parsed, so a range that no longer resolves is
    // reported ahead of any argument error.
    if (!resolveTarget(self, &destination) || !parseSliceMixIn(args, kwargs, &parsed)) {
        return nullptr;
    }
    // An empty destination is a successful no-op: it returns before the other ranges are resolved
    // and before the edit gate.
    if (emptyRange(self)) {
        return returnRange(self);
    }
    RangeTarget source;
    RangeTarget receiver;
    // Both ranges are optional. They are resolved before the edit gate, so a bad one is reported
    // without the gate having been asked.
    if ((parsed.sliceRange != nullptr && !resolveTarget(parsed.sliceRange, &source)) ||
        (parsed.removeTo != nullptr && !resolveTarget(parsed.removeTo, &receiver))) {
        return nullptr;
    }
    if (!passScriptEdit(destination.note.zelId, destination.note.index, true, false, 0, true)) {
        return nullptr;
    }
    HarmonicCopyRequest request;
    aimAt(request, destination);
    // Without a slice_range the source fields of the request keep their default values.
    if (parsed.sliceRange != nullptr) {
        takeFrom(request, source);
    }
    request.thisVolume = static_cast<float>(parsed.thisVolume);
    request.volume = static_cast<float>(parsed.volume);
    request.fadeIn = static_cast<float>(parsed.fadeIn);
    request.fadeOut = static_cast<float>(parsed.fadeOut);
    request.transposeBy = static_cast<float>(parsed.transposeBy);
    request.mix = static_cast<uint8_t>(parsed.mix);
    request.effect = parsed.effect;
    // The effect callback passes this on to Python as the first argument, so it has to be a real
    // object; None stands for a mix without a source range.
    request.scriptObject = parsed.sliceRange != nullptr ? parsed.sliceRange : Py_None;
    if (parsed.removeTo != nullptr) {
        request.removeToTrack = receiver.note.slot;
        request.removeToNote = receiver.note.note;
        request.removeToStart = receiver.start;
        request.removeToEnd = receiver.end;
        request.removeToMask = receiver.mask;
    }
    if (!reportHarmonicMixResult(copyHarmonicsToNote(request), false)) {
        return nullptr;
    }
    return returnRange(self);
}

PyObject* sliceRangeRemoveTimbre(PyObject* self, PyObject* args, PyObject* kwargs) {
    RangeTarget destination;
    RemoveTimbreArguments parsed;
    if (!resolveTarget(self, &destination) || !parseRemoveTimbre(args, kwargs, &parsed)) {
        return nullptr;
    }
    if (emptyRange(self)) {
        return returnRange(self);
    }
    RangeTarget source;
    RangeTarget receiver;
    // Unlike in mix_in, the source is used without a null test, so parseRemoveTimbre must deliver
    // a slice_range whenever it returns true. Only remove_to may be absent.
    if (!resolveTarget(parsed.sliceRange, &source) ||
        (parsed.removeTo != nullptr && !resolveTarget(parsed.removeTo, &receiver))) {
        return nullptr;
    }
    if (!passScriptEdit(destination.note.zelId, destination.note.index, true, false, 0, true)) {
        return nullptr;
    }
    TimbreRemovalRequest request;
    aimAt(request, destination);
    takeFrom(request, source);
    request.volume = static_cast<float>(parsed.volume);
    request.fadeIn = static_cast<float>(parsed.fadeIn);
    request.fadeOut = static_cast<float>(parsed.fadeOut);
    request.removeOther = parsed.removeOther != 0;
    // Just the receiver's note and mask are handed over here, whereas mix_in also passes its track
    // and its frame span.
    if (parsed.removeTo != nullptr) {
        request.removeToNote = receiver.note.note;
        request.removeToMask = receiver.mask;
    }
    if (!reportHarmonicMixResult(removeTimbreFromNote(request), true)) {
        return nullptr;
    }
    return returnRange(self);
}

namespace {

// Copies frames [sourceStart, sourceStart + n) of the source note into
// [start, start + n) of the target with the range's mask (mix 31, the
// effect); false with the error raised.
bool copyFramesInto(const ResolvedNote& target, int32_t start, const ResolvedNote& source, int32_t sourceStart,
                    int32_t n, const uint8_t* mask, PyObject* effect, PyObject* object, const char* notFound) {
    // Both spans get the same length n and the same mask. The effect may be null, as it is when
    // single slices and harmonics are copied.
    HarmonicCopyRequest request;
    request.track = target.slot;
    request.note = target.note;
    request.start = start;
    request.end = start + n;
    request.mask = mask;
    request.sourceTrack = source.slot;
    request.sourceNote = source.note;
    request.sourceStart = sourceStart;
    request.sourceEnd = sourceStart + n;
    request.sourceMask = mask;
    request.mix = kMixDefault;
    request.effect = effect;
    request.scriptObject = object;
    const int32_t result = copyHarmonicsToNote(request);
    // The missing-destination code is caught here so that each caller can supply its own wording;
    // other codes go through the shared reporter.
    if (result == kMixNoDestination) {
        PyErr_SetString(PyExc_RuntimeError, notFound);
        return false;
    }
    return reportHarmonicMixResult(result, false);
}

// Two resolved notes are the same when they point to the same note object. The copy and move
// methods need this because inserting frames into the source's own note shifts the source.
bool sameNote(const ResolvedNote& a, const ResolvedNote& b) { return a.note == b.note; }

}  // namespace

// Makes room in the target by inserting n frames and then fills them from the source. The result
// is a new range over the copy, except for an empty range, which returns itself.
PyObject* sliceRangeCopyTo(PyObject* self, PyObject* args, PyObject* kwargs) {
    RangeTarget own;
    PyObject* targetNote = nullptr;
    int64_t frame = 0;
    PyObject* effect = nullptr;
    if (!resolveTarget(self, &own) || !parseSliceDestination(args, kwargs, self, &targetNote, &frame, &effect)) {
        return nullptr;
    }
    if (emptyRange(self)) {
        return returnRange(self);
    }
    ResolvedNote target;
    if (!resolveNoteAs(targetNote, "SliceRange", &target) ||
        !passScriptEdit(target.zelId, target.index, true, false, 0, true)) {
        return nullptr;
    }
    const int32_t first = own.start;
    const int32_t n = own.end - own.start;
    const int32_t d = static_cast<int32_t>(frame);
    const bool within = sameNote(target, own.note);
    // Inserting strictly inside the range would split the source in two. For frames 10 to 13,
    // destinations 11, 12 and 13 are refused, while 10 and 14 are allowed because the source stays
    // in one piece.
    if (within && first < d && d <= own.end - 1) {
        PyErr_SetString(PyExc_ValueError, "Cannot copy a SliceRange within itself");
        return nullptr;
    }
    // The call returns how many frames it inserted, and anything short of n is a failure since the
    // copy needs the full gap.
    if (insertFrameCount(*target.note, d, n, d == 0, target.slot, target.zelId, target.index) < n) {
        PyErr_SetString(PyExc_RuntimeError, "Could not insert slices to copy SliceRange to");
        return nullptr;
    }
    // Done after the insertion because the note's effective end may have moved, and the bars must
    // reach the new end.
    extendBarsToTime(target.note->effectiveEnd, static_cast<uint16_t>(target.slot));
    // An insertion at or before the source pushes the source back by n. With first 10, n 4 and d
    // 2, the original frames now start at 14; with d 20 they still start at 10.
    const int32_t sourceStart = within && d <= first ? first + n : first;
    if (!copyFramesInto(target, d, own.note, sourceStart, n, own.mask, effect, self, "slices could not be found")) {
        return nullptr;
    }
    // The range's last frame is inclusive, hence the minus one: d 2 and n 4 give frames 2 to 5.
    return makeNoteSliceRange(targetNote, d, d + n - 1, false);
}

// A move is an insertion, a copy and then a removal. The source can't go first because the copy
// still reads it. Afterwards the same range object is returned, attached to the target note if
// that is a different one.
PyObject* sliceRangeMoveTo(PyObject* self, PyObject* args, PyObject* kwargs) {
    RangeTarget own;
    PyObject* targetNote = nullptr;
    int64_t frame = 0;
    PyObject* effect = nullptr;
    if (!resolveTarget(self, &own) || !parseSliceDestination(args, kwargs, self, &targetNote, &frame, &effect)) {
        return nullptr;
    }
    if (emptyRange(self)) {
        return returnRange(self);
    }
    ResolvedNote target;
    if (!resolveNoteAs(targetNote, "SliceRange", &target)) {
        return nullptr;
    }
    const bool within = sameNote(target, own.note);
    // Both notes change in a move between notes, so both must pass the gate; within a single note
    // it is asked once.
    if ((!within && !passScriptEdit(target.zelId, target.index, true, false, 0, true)) ||
        !passScriptEdit(own.note.zelId, own.note.index, true, false, 0, true)) {
        return nullptr;
    }
    SliceRangeObject* range = asRange(self);
    const int32_t first = own.start;
    const int32_t n = own.end - own.start;
    const int32_t t = static_cast<int32_t>(frame);
    int32_t insertAt = t;
    int32_t sourceStart = first;
    if (within) {
        moveScriptSlices(own.note.zelId, own.note.index, first, t, n);
        // Here t counts frames as they stand once the source has been taken out. Moving frames 2
        // to 4 to t 6 inserts at 9, and removing the three source frames brings the copy down to
        // 6. Moving frames 6 to 8 to t 2 inserts at 2 and pushes the source to 9, where it is read
        // and removed.
        if (first < t) {
            insertAt = t + n;
        } else {
            sourceStart = first + n;
        }
    }
    // Within one note moveScriptSlices has already dealt with the script's slices, so -1 is passed
    // in place of the note's id, here and in the removal below.
    const int32_t notifyZel = within ? -1 : target.zelId;
    if (insertFrameCount(*target.note, insertAt, n, insertAt == 0, target.slot, notifyZel, target.index) < n) {
        PyErr_SetString(PyExc_RuntimeError, "Could not insert slices to move SliceRange to");
        return nullptr;
    }
    extendBarsToTime(target.note->effectiveEnd, static_cast<uint16_t>(target.slot));
    if (!copyFramesInto(target, insertAt, own.note, sourceStart, n, own.mask, effect, self,
                        "slices could not be found")) {
        return nullptr;
    }
    // The source goes: whole frames, or only the included multiples silenced.
    if (allHarmonicsSelected(*own.note.note, own.mask, own.note.slot)) {
        const int32_t zel = within ? -1 : own.note.zelId;
        if (removeFrameCount(*own.note.note, sourceStart, n, false, own.note.slot, zel, own.note.index) != n) {
            PyErr_SetString(PyExc_RuntimeError, "Could not remove slices for original SliceRange position");
            return nullptr;
        }
    } else {
        clearHarmonicFrames(*own.note.note, sourceStart, n, own.mask, own.note.slot);
    }
    if (!within) {
        PyObject* oldNote = range->note;
        // The range leaves the old note's list while it still refers to that note. The new
        // reference is stored before the old one is released, so the field never holds a dead
        // pointer, and the new frame numbers are in place before the range is added to the target.
        removeNoteSliceRange(oldNote, self);
        range->note = PyRef::borrow(targetNote).release();
        Py_XDECREF(oldNote);
        range->base.first = t;
        range->base.last = t + n - 1;
        if (!addNoteSliceRange(targetNote, self)) {
            return nullptr;
        }
    }
    return returnRange(self);
}

// ---------------------------------------------------------------------------
// Slice.move_to, Slice.copy_to and Harmonic.copy_to
// ---------------------------------------------------------------------------

namespace {

SliceObject* asSliceObject(PyObject* object) { return reinterpret_cast<SliceObject*>(object); }

// The multiples a slice works on: its range's, else all.
const uint8_t* sliceMask(PyObject* self) {
    PyObject* range = asSliceObject(self)->range;
    return range != nullptr ? asRange(range)->harmonicMask : nullptr;
}

// Three things can have gone wrong since the script got its slice: it was deleted, its note no
// longer resolves, or its index lies outside the note's current frames. After true, the index is a
// valid frame of the note in out.
bool resolveSliceObject(PyObject* self, ResolvedNote* out) {
    SliceObject* slice = asSliceObject(self);
    if (slice->index == kDeletedIndex || slice->note == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Slice not found - has it been deleted?");
        return false;
    }
    if (!resolveNoteAs(slice->note, "Slice", out)) {
        return false;
    }
    if (slice->index < 0 || slice->index >= out->note->body->frameCount()) {
        setErrorWithSuffix(PyExc_RuntimeError, "Slice not found (2)", reportSuffix());
        return false;
    }
    return true;
}

}  // namespace

PyObject* sliceCopyTo(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote own;
    PyObject* targetNote = nullptr;
    int64_t frame = 0;
    if (!resolveSliceObject(self, &own) || !parseSlicePosition(args, kwargs, self, &targetNote, &frame)) {
        return nullptr;
    }
    ResolvedNote target;
    if (!resolveNoteAs(targetNote, "Slice", &target) ||
        !passScriptEdit(target.zelId, target.index, true, false, 0, true)) {
        return nullptr;
    }
    const int32_t b = static_cast<int32_t>(frame);
    if (insertFrameCount(*target.note, b, 1, b == 0, target.slot, target.zelId, target.index) < 1) {
        PyErr_SetString(PyExc_RuntimeError, "Could not copy Slice");
        return nullptr;
    }
    extendBarsToTime(target.note->effectiveEnd, static_cast<uint16_t>(target.slot));
    const int32_t index = asSliceObject(self)->index;
    const int32_t source = sameNote(target, own) && b <= index ? index + 1 : index;
    if (!copyFramesInto(target, b, own, source, 1, sliceMask(self), nullptr, self, "Slices could not be found")) {
        return nullptr;
    }
    // Gives the script a new Slice for the inserted frame; the original object keeps its own
    // place.
    return makeNoteSlice(targetNote, b);
}

// The one-frame form of the range move, with the same order of inserting, copying and then
// removing or clearing the source.
PyObject* sliceMoveTo(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote own;
    PyObject* targetNote = nullptr;
    int64_t frame = 0;
    if (!resolveSliceObject(self, &own) || !parseSlicePosition(args, kwargs, self, &targetNote, &frame)) {
        return nullptr;
    }
    ResolvedNote target;
    if (!resolveNoteAs(targetNote, "Slice", &target)) {
        return nullptr;
    }
    const bool within = sameNote(target, own);
    if ((!within && !passScriptEdit(target.zelId, target.index, true, false, 0, true)) ||
        !passScriptEdit(own.zelId, own.index, true, false, 0, true)) {
        return nullptr;
    }
    SliceObject* slice = asSliceObject(self);
    const int32_t index = slice->index;
    const int32_t o = static_cast<int32_t>(frame);
    int32_t insertAt = o;
    int32_t source = index;
    if (within) {
        moveScriptSlices(own.zelId, own.index, index, o, 1);
        // Moving frame 2 to position 5 inserts at 6, and taking out frame 2 then brings the copy
        // to 5. Moving frame 5 to position 2 inserts at 2, which pushes the original to 6.
        if (o > index) {
            insertAt = o + 1;
        } else {
            source = index + 1;
        }
    }
    const int32_t notifyZel = within ? -1 : target.zelId;
    if (insertFrameCount(*target.note, insertAt, 1, insertAt == 0, target.slot, notifyZel, target.index) < 1) {
        PyErr_SetString(PyExc_RuntimeError, "Could not insert slices to move SliceRange/Harmonic_Group to");
        return nullptr;
    }
    extendBarsToTime(target.note->effectiveEnd, static_cast<uint16_t>(target.slot));
    if (!copyFramesInto(target, insertAt, own, source, 1, sliceMask(self), nullptr, self, "slices could not be found")) {
        return nullptr;
    }
    // A null mask stands for all multiples, so the whole frame is removed without a further check.
    if (sliceMask(self) == nullptr || allHarmonicsSelected(*own.note, sliceMask(self), own.slot)) {
        if (removeFrameCount(*own.note, source, 1, false, own.slot, within ? -1 : own.zelId, own.index) != 1) {
            PyErr_SetString(PyExc_RuntimeError, "Could not remove slices for original SliceRange/HarmonicGroup position");
            return nullptr;
        }
    } else {
        clearHarmonicFrames(*own.note, source, 1, sliceMask(self), own.slot);
    }
    if (!within) {
        PyObject* oldNote = slice->note;
        slice->note = PyRef::borrow(targetNote).release();
        Py_XDECREF(oldNote);
        // The range belongs to the old note, so the slice lets go of it. This has to follow the
        // last use of sliceMask, because from here on the slice has no mask and works on all
        // multiples.
        Py_CLEAR(slice->range);
        slice->index = o;
        if (!registerNoteSlice(targetNote, self)) {
            return nullptr;
        }
    }
    return returnRange(self);
}

// Copies a single multiple over the frames of its range into newly inserted frames, and returns
// the Harmonic with the same number on the copy.
PyObject* harmonicCopyTo(PyObject* self, PyObject* args, PyObject* kwargs) {
    HarmonicObject* harmonic = reinterpret_cast<HarmonicObject*>(self);
    ResolvedNote own;
    PyObject* targetNote = nullptr;
    int64_t frame = 0;
    if (!resolveHarmonicObject(self, nullptr, &own) || !parseSlicePosition(args, kwargs, self, &targetNote, &frame)) {
        return nullptr;
    }
    PyObject* range = harmonic->range;
    if (emptyRange(range)) {
        return returnRange(self);
    }
    ResolvedNote target;
    if (!resolveNoteAs(targetNote, "Harmonic", &target) ||
        !passScriptEdit(target.zelId, target.index, true, false, 0, true)) {
        return nullptr;
    }
    const IndexedRangeObject& base = asRange(range)->base;
    const int32_t first = base.first;
    const int32_t n = base.last - first + 1;
    const int32_t e = static_cast<int32_t>(frame);
    const bool within = sameNote(target, own);
    // The same rule as for copying a range: a destination after the first frame and up to the last
    // would split the frames being read.
    if (within && first < e && e <= base.last) {
        PyErr_SetString(PyExc_ValueError, "Cannot copy a Harmonic within itself");
        return nullptr;
    }
    if (insertFrameCount(*target.note, e, n, e == 0, target.slot, target.zelId, target.index) < n) {
        PyErr_SetString(PyExc_RuntimeError, "Could not insert slices to copy Harmonic to");
        return nullptr;
    }
    extendBarsToTime(target.note->effectiveEnd, static_cast<uint16_t>(target.slot));
    uint8_t mask[kMaxScriptHarmonics] = {};
    // resolveHarmonicObject has already checked that the index is below kMaxScriptHarmonics, so
    // this write stays inside the array.
    mask[harmonic->multipleIndex] = 1;
    const int32_t source = within && e <= first ? first + n : first;
    if (!copyFramesInto(target, e, own, source, n, mask, nullptr, self, "slices could not be found")) {
        return nullptr;
    }
    PyRef copyRange(makeNoteSliceRange(targetNote, e, e + n - 1, false));
    if (!copyRange) {
        return nullptr;
    }
    // The script method counts multiples from 1 while the index counts from 0, so index 0 asks for
    // harmonic 1.
    return PyObject_CallMethod(copyRange.get(), "harmonic", "i", static_cast<int>(harmonic->multipleIndex + 1));
}
