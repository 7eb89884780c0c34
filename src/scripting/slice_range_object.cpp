// vantrel.SliceRange: a run of consecutive frames of one note with a mask of
// the harmonic multiples it works on. It follows the note's frame edits
// through the IndexedRange base, reads the volume, pitch and panning of the
// run, sets and adjusts its volume, deletes and reverses it, reports its
// volume table and hands out its harmonics.
#include "scripting/scripting_internal.h"
#include "scripting/volume_objects.h"
#include "scripting/frame_values.h"
#include "scripting/harmonic_mix_methods.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "document/bars.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_rebuild.h"
#include "document/track_locks.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

// Stored amplitudes and pan values are 16-bit integers scaled to this. Reads divide by it to give
// fractions, and the volume edits cap their results at it before casting to uint16_t, so a raised
// amplitude cannot wrap round.
constexpr double kFullScale = 32767.0;
constexpr double kMaxNoteSeconds = 30.0;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kFormatAmplitude = 0;
constexpr uint32_t kFormatDb = 1;
constexpr uint32_t kFormatLoudness = 2;
// A flag added to one of the three formats above rather than a fourth format, so 257 means dB with
// adjustments. volumeTableMethod masks it off before it compares the format.
constexpr uint32_t kFormatAdjusted = 256;

SliceRangeObject* asSliceRange(PyObject* object) { return reinterpret_cast<SliceRangeObject*>(object); }

// Compares only the stored bound and does not check that the range still exists, so callers
// resolve the range first.
bool isEmpty(PyObject* self) { return asSliceRange(self)->base.last == kEmptyRangeLast; }

// The tests run in an order that makes each one possible: null, then the type and note pointer,
// then the note itself, then the bounds against its body. On failure the result is false with a
// Python exception for the caller to pass on. A null caller is reported as "SliceRange", and a
// null out asks for the check alone.
bool resolveRangeAs(PyObject* object, const char* caller, ResolvedNote* out) {
    if (object == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "SliceRange not found (1)", reportSuffix());
        return false;
    }
    if (!isScriptObject(object, kTypeSliceRange) || asSliceRange(object)->note == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "SliceRange not found (2)", reportSuffix());
        return false;
    }
    ResolvedNote note;
    if (!resolveNoteAs(asSliceRange(object)->note, caller != nullptr ? caller : "SliceRange", &note)) {
        return false;
    }
    const IndexedRangeObject& range = asSliceRange(object)->base;
    // With 10 frames a last of 9 passes and 10 fails. A negative last skips the comparison with
    // the frame count, since it names no frame.
    if (!checkIndexedRange(object) || (range.last >= 0 && range.last >= note.note->body->frameCount())) {
        setErrorWithSuffix(PyExc_RuntimeError, "SliceRange not found (2)", reportSuffix());
        return false;
    }
    if (out != nullptr) {
        *out = note;
    }
    return true;
}

// Has the plain one-argument form that the base's resolver field and the type resolver table need,
// for callers that want no note details back.
bool resolveForBase(PyObject* object) { return resolveRangeAs(object, nullptr, nullptr); }

// The frames a read covers: the empty range reads the whole note.
void readSpan(PyObject* self, int32_t* first, int32_t* last) {
    // Both bounds become -1 together. The read functions receive that pair as it is, while the
    // setters test first >= 0 so that an empty range, although it can be read, writes nothing.
    const IndexedRangeObject& range = asSliceRange(self)->base;
    *first = range.last == kEmptyRangeLast ? -1 : range.first;
    *last = range.last == kEmptyRangeLast ? -1 : range.last;
}

void setPersistError(const char* text) { setErrorWithSuffix(PyExc_RuntimeError, text, persistSuffix()); }
// Returns a new reference to the object, as Python expects from a method, so that calls on the
// range can be chained.
PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

// Lengthens the note so that the range's last frame exists.
bool extendNoteToRangeEnd(PyObject* self) {
    ResolvedNote r;
    // Resolves the note and not the range: resolveRangeAs refuses a last frame beyond the note's
    // end, which is just the state this function is called to mend.
    if (!resolveNoteAs(asSliceRange(self)->note, "SliceRange", &r)) {
        return false;
    }
    IndexedRangeObject& range = asSliceRange(self)->base;
    NoteBody* body = r.note->body;
    const int32_t frames = body->frameCount();
    if (range.last < frames) {
        return true;
    }
    // The body's own frame period wins when it is positive, otherwise the track's applies. The
    // limit is on the end of the last frame: at 0.5 seconds per frame, last = 59 gives exactly 30
    // seconds and passes, while 60 gives 30.5 and is refused before the note is touched.
    const double period = body->framePeriod > 0 ? body->framePeriod : r.track->framePeriod;
    if ((static_cast<double>(range.last) + 1.0) * period > kMaxNoteSeconds) {
        PyErr_Format(PyExc_RuntimeError, "SliceRange 'end' time must not be greater than %d seconds", 30);
        return false;
    }
    // The third argument is true here and in delete and reverse, which change the number or order
    // of frames. The methods that change only volume, pitch, formant or panning values pass false.
    if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return false;
    }
    (void)rememberNoteLayout(r.zelId, *r.note, kRememberedFrameCount, false);
    // The range follows the note's frame edits, so the insertion below may move its bounds. They
    // are kept here and put back afterwards, even when the insertion falls short.
    const int32_t first = range.first;
    const int32_t last = range.last;
    // New frames go in at the old end. With 10 frames and last = 14, five are wanted at position
    // 10, which makes frame 14 the final one.
    const int32_t wanted = last - frames + 1;
    const int32_t inserted = insertFrameCount(*r.note, frames, wanted, false, r.slot, r.zelId, r.index);
    range.first = first;
    range.last = last;
    if (inserted < wanted) {
        setPersistError("Could not create SliceRange");
        return false;
    }
    extendBarsToTime(r.note->effectiveEnd, static_cast<uint16_t>(r.slot));
    return true;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

double framePeriodOf(const ResolvedNote& r) {
    return r.note->body != nullptr && r.note->body->framePeriod > 0 ? r.note->body->framePeriod
                                                                    : r.track->framePeriod;
}

// The time is on the track, as the note's start is added to the frame offset. An empty range gives
// 0.0 and not the note's start.
PyObject* getStart(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return PyFloat_FromDouble(0.0);
    }
    return PyFloat_FromDouble(r.note->start + asSliceRange(self)->base.first * framePeriodOf(r));
}

// The end is where the last frame stops, hence last + 1. For a note at 2.0 with a period of 0.01,
// frames 10 to 19 start at 2.1 and end at 2.2. An empty range gives -1.0, which tells it from a
// real end time.
PyObject* getEnd(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return PyFloat_FromDouble(-1.0);
    }
    return PyFloat_FromDouble(r.note->start + (asSliceRange(self)->base.last + 1) * framePeriodOf(r));
}

PyObject* getDuration(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return PyFloat_FromDouble(-1.0);
    }
    // Both bounds are inclusive, so frames 10 to 19 count as ten periods. Working from the frame
    // count keeps the note's start out of the arithmetic.
    const IndexedRangeObject& range = asSliceRange(self)->base;
    return PyFloat_FromDouble((range.last + 1 - range.first) * framePeriodOf(r));
}

// Scripts count frames from 1 while the stored bounds count from 0, so stored frame 0 is reported
// as 1. getLast shifts in the same way.
PyObject* getFirst(PyObject* self, void*) {
    return resolveForBase(self) ? PyLong_FromLong(asSliceRange(self)->base.first + 1) : nullptr;
}

PyObject* getLast(PyObject* self, void*) {
    return resolveForBase(self) ? PyLong_FromLong(asSliceRange(self)->base.last + 1) : nullptr;
}

int setFirst(PyObject* self, PyObject* value, void* closure) {
    if (!resolveForBase(self)) {
        return -1;
    }
    // The range that stands for all of a note's slices has a fixed start. Other ranges leave the
    // conversion and checking of the value to the base setter.
    if (asSliceRange(self)->base.whole != 0) {
        PyErr_SetString(PyExc_AttributeError, "The 'first' attribute of Note.slices cannot be changed");
        return -1;
    }
    return setIndexedRangeFirst(self, value, closure);
}

int setLast(PyObject* self, PyObject* value, void* closure) {
    // The old bounds are read before the base setter runs, because that setter changes them in
    // place and a later failure to lengthen the note must be able to restore them.
    IndexedRangeObject& range = asSliceRange(self)->base;
    const int32_t first = range.first;
    const int32_t last = range.last;
    if (setIndexedRangeLast(self, value, closure) < 0) {
        return -1;
    }
    // A last frame beyond the note's end is allowed here and makes the note longer. A negative
    // last has no frame to create, so it skips this step.
    if (range.last >= 0 && !extendNoteToRangeEnd(self)) {
        // A refused value leaves the range as it was.
        range.first = first;
        range.last = last;
        return -1;
    }
    // Keeps first from passing last. If the range was 5 to 9 and last becomes 3, first drops to 3
    // and one frame remains.
    range.first = std::min(range.first, range.last);
    return 0;
}

// The cached Volume object, made on first use.
PyObject* getVolume(PyObject* self, void*) {
    if (!resolveForBase(self)) {
        return nullptr;
    }
    return ownedVolume(self, asSliceRange(self)->volume);
}

// Gives the volume as a fraction of full scale, counting only the multiples in the mask. For an
// empty range it is the volume of the whole note, through readSpan.
PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    return PyFloat_FromDouble(
        noteVolumeOverRange(*r.note, first, last, asSliceRange(self)->harmonicMask, -1, true) / kFullScale);
}

// The weighted pitch (or formant pitch) of the included multiples over the
// range's frames.
PyObject* weightedPitch(PyObject* self, bool formant) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    const float hz = noteWeightedFrequency(*r.note, formant, first, last, asSliceRange(self)->harmonicMask, -1, true);
    // The result is a pair of the frequency in hertz and a flag, which is True for all ranges,
    // including the empty one.
    return Py_BuildValue("(dO)", static_cast<double>(hz), Py_True);
}

PyObject* internalPitch(PyObject* self, PyObject*) { return weightedPitch(self, false); }

PyObject* internalFormantPitch(PyObject* self, PyObject*) { return weightedPitch(self, true); }

PyObject* internalPanning(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    const int32_t pan = notePanningOverRange(*r.note, first, last, asSliceRange(self)->harmonicMask, -1, true);
    // The stored pan is the sine of twice the angle, so the arcsine is halved and turned into
    // degrees: 32767 gives 90 / 2 = 45, and -32767 gives -45. The clamp keeps the argument inside
    // the domain of asin. setPanning applies the inverse formula.
    const double angle = std::asin(std::clamp(pan / kFullScale, -1.0, 1.0)) * 0.5 * 180.0 / kPi;
    return Py_BuildValue("(dd)", angle, 1.0);
}

// Every layer amplitude of the included multiples over the range's frames.
template <typename Change>
void forEachRangeAmplitude(PyObject* self, NoteBody* body, Change change) {
    // The callback gets the old amplitude and the number of layers of its multiple, and what it
    // returns is stored in place. The array is changed directly, so callers must have passed
    // passScriptEdit first.
    const IndexedRangeObject& range = asSliceRange(self)->base;
    const uint8_t* mask = asSliceRange(self)->harmonicMask;
    const int32_t frames = body->frameCount();
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxScriptHarmonics; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        // Multiples outside the mask, and those without stored amplitudes, are left alone.
        if (mask[h] == 0 || arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            // Both ends are guarded, so a negative first starts at frame 0 and a last beyond the
            // body stops at its end. A negative last changes nothing.
            for (int32_t f = std::max(range.first, 0); f <= range.last && f < frames; ++f) {
                // Layers lie one after another, each as long as the whole note: with 100 frames,
                // frame 7 of layer 2 is element 207. The widening cast comes before the
                // multiplication so that a long note with many layers cannot overflow 32 bits.
                uint16_t& amplitude = arrays->amplitudes[static_cast<int64_t>(k) * frames + f];
                amplitude = change(amplitude, body->layerCounts[h]);
            }
        }
    }
}

// Counts the layers of the multiples in the mask. setVolume divides by this when a silent range
// has to be given a level from nothing.
int32_t includedLayerCount(PyObject* self, const NoteBody* body) {
    int32_t layers = 0;
    for (int32_t h = 0; h < body->harmonicCount && h < kMaxScriptHarmonics; ++h) {
        layers += asSliceRange(self)->harmonicMask[h] != 0 ? body->layerCounts[h] : 0;
    }
    return layers;
}

int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return -1;
    }
    double amplitude = 0;
    if (!readVolumeAmplitude(value, "SliceRange", &amplitude)) {
        return -1;
    }
    // An empty range is a successful no-op, but only after the value has been read, so a wrong
    // type still raises. The edit check is not reached for an empty range, and the second isEmpty
    // call tells the two reasons for leaving apart.
    if (isEmpty(self) || !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return isEmpty(self) ? 0 : -1;
    }
    const IndexedRangeObject& range = asSliceRange(self)->base;
    const double target = std::max(0.0, amplitude * kFullScale);
    const double current = noteVolumeOverRange(*r.note, range.first, range.last, asSliceRange(self)->harmonicMask, -1, true);
    // A silent range has no ratio to scale by, so -1.0 only marks that case and avoids a division
    // by zero. The callback then tests current again and does not use the scale.
    const double scale = current != 0 ? target / current : -1.0;
    if (scale == 1.0) {
        return 0;
    }
    NoteBody* body = r.note->body;
    // At least 1, so that the division below is defined when the mask includes no layers.
    const int32_t layers = std::max(includedLayerCount(self, body), 1);
    forEachRangeAmplitude(self, body, [&](uint16_t amplitudeValue16, int32_t) {
        // Scaling keeps the balance between layers and frames, and the added 0.5 makes the cast
        // round to nearest: 1001 at a scale of 0.5 becomes 501. From silence, each layer gets the
        // same part of the target: 16000 over 4 layers writes 4000 to each.
        const double v = current != 0 ? std::min(amplitudeValue16 * scale + 0.5, kFullScale)
                                      : std::min(target / layers, kFullScale);
        return static_cast<uint16_t>(v);
    });
    return 0;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

double dbFactor(double db) { return db == 0 ? 1.0 : std::pow(10.0, db / 20.0); }

PyObject* adjustVolumeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    // The argument is parsed and checked for being finite before passScriptEdit, so a bad call
    // raises without starting an edit.
    if (!resolveRangeAs(self, nullptr, &r) || !parseByArgument(args, kwargs, &by) || !checkFiniteArgument(by, "by") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    const double factor = dbFactor(by);
    forEachRangeAmplitude(self, r.note->body, [&](uint16_t amplitude, int32_t) {
        // A zero amplitude stays zero, because 0.5 truncates to 0. Loud ones stop at full scale:
        // 20000 raised by 20 dB would be 200000 and is stored as 32767.
        return static_cast<uint16_t>(std::min(amplitude * factor + 0.5, kFullScale));
    });
    return returnSelf(self);
}

// Works like adjustVolumeMethod but takes one bare number and returns the resulting volume, so the
// caller need not read it back.
PyObject* adjustDbMethod(PyObject* self, PyObject* arg) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (!PyFloat_Check(arg) && !PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Volume can only be adjusted by a number of decibels");
        return nullptr;
    }
    const double db = PyFloat_AsDouble(arg);
    // PyFloat_AsDouble returns -1.0 both for a failed conversion, such as an int too large for a
    // double, and for a real -1 dB. Only the pending exception tells them apart.
    if ((db == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(db, "db") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    const double factor = dbFactor(db);
    forEachRangeAmplitude(self, r.note->body, [&](uint16_t amplitude, int32_t) {
        return static_cast<uint16_t>(std::min(amplitude * factor + 0.5, kFullScale));
    });
    // An empty range reports 0.0 here, unlike internalVolume, which reads the whole note for it.
    if (isEmpty(self)) {
        return PyFloat_FromDouble(0.0);
    }
    const IndexedRangeObject& range = asSliceRange(self)->base;
    // The volume is measured again after the change, so it includes the effect of rounding and of
    // the cap at full scale.
    return PyFloat_FromDouble(
        noteVolumeOverRange(*r.note, range.first, range.last, asSliceRange(self)->harmonicMask, -1, true) / kFullScale);
}

// Only this object's mask changes, not the note, so there is no passScriptEdit call. The setting
// is 1 to include and 0 to exclude. Multiples that are not listed keep their state, and repeating
// one has no further effect.
PyObject* changeHarmonics(PyObject* self, PyObject* args, PyObject* kwargs, uint8_t setting) {
    static char multiplesName[] = "multiples";
    static char* keywords[] = {multiplesName, nullptr};
    PyObject* multiples = nullptr;
    if (!resolveForBase(self) || !PyArg_ParseTupleAndKeywords(args, kwargs, "O", keywords, &multiples)) {
        return nullptr;
    }
    constexpr const char* kText = "'multiples' must be a sequence containing int values";
    // PySequence_Fast would also accept plain iterables such as sets and generators, so
    // PySequence_Check comes first to refuse them. Whichever test fails, any error already raised
    // is replaced by the one TypeError below.
    PyRef sequence(PySequence_Check(multiples) ? PySequence_Fast(multiples, kText) : nullptr);
    if (!sequence) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, kText);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyLong_Check(item)) {
            PyErr_SetString(PyExc_TypeError, kText);
            return nullptr;
        }
        const long multiple = PyLong_AsLong(item);
        if (multiple == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (multiple < 1) {
            PyErr_SetString(PyExc_ValueError, "'multiple' must be at least 1");
            return nullptr;
        }
        if (multiple > kMaxScriptHarmonics) {
            PyErr_Format(PyExc_ValueError, "'multiple' must not be greater than %d", kMaxScriptHarmonics);
            return nullptr;
        }
        // Multiples count from 1 and the mask from 0, so multiple 1 is element 0. The two range
        // checks above keep this index inside the mask.
        asSliceRange(self)->harmonicMask[multiple - 1] = setting;
    }
    return returnSelf(self);
}

PyObject* includeHarmonicsMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    return changeHarmonics(self, args, kwargs, 1);
}

PyObject* excludeHarmonicsMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    return changeHarmonics(self, args, kwargs, 0);
}

// A multiple that the mask excludes is refused, so the Harmonic objects made here belong to the
// range as it is at the time of the call.
PyObject* harmonicMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char multipleName[] = "multiple";
    static char* keywords[] = {multipleName, nullptr};
    int multiple = 0;
    if (!resolveForBase(self) || !PyArg_ParseTupleAndKeywords(args, kwargs, "i:harmonic", keywords, &multiple)) {
        return nullptr;
    }
    if (multiple < 1 || multiple > kMaxScriptHarmonics) {
        PyErr_Format(PyExc_ValueError, "Harmonic multiple must be between 1 and %d", kMaxScriptHarmonics);
        return nullptr;
    }
    if (asSliceRange(self)->harmonicMask[multiple - 1] == 0) {
        PyErr_SetString(PyExc_ValueError, "Harmonic multiple is not part of SliceRange");
        return nullptr;
    }
    // The Harmonic type takes a zero-based index, so multiple 3 is passed as 2, along with this
    // range as the first argument.
    PyRef arguments(Py_BuildValue("(OI)", self, static_cast<unsigned int>(multiple - 1)));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeHarmonic]), arguments.get(), nullptr)
                     : nullptr;
}

// Returns one row for each multiple up to kMaxScriptHarmonics, each with one number per frame of
// the range. The harmonic mask is not applied, and an empty range gives rows of length zero.
PyObject* volumeTableMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char formatName[] = "format";
    static char* keywords[] = {formatName, nullptr};
    unsigned int format = 0;
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "I:volume_table", keywords, &format)) {
        return nullptr;
    }
    // Removing the flag leaves the format proper: 257 becomes 1. Unknown extra bits survive the
    // mask and so are refused by the test below.
    const uint32_t kind = format & ~kFormatAdjusted;
    if (kind != kFormatAmplitude && kind != kFormatDb && kind != kFormatLoudness) {
        PyErr_SetString(PyExc_ValueError, "'format' must be AMPLITUDE, DB or LOUDNESS with optional ADJUSTED");
        return nullptr;
    }
    const NoteBody* body = noteEditSource(*r.note);
    // With ADJUSTED the table reads a sounding copy: the note with its
    // effects, sounds and transfers applied, released afterwards.
    struct Adjusted {
        // The destructor releases the rebuilt body on each way out of the method, including the
        // early returns when a list or number cannot be created.
        NoteBody* body = nullptr;
        ~Adjusted() {
            if (body != nullptr) {
                deleteNoteBody(body);
            }
        }
    } adjusted;
    if ((format & kFormatAdjusted) != 0) {
        // The rebuild works with a local copy of the record and delivers its body through
        // adjusted.body. The track data lock is held for the rebuild alone, as the table is then
        // read from a body that this call owns.
        NoteRecord copy = *r.note;
        bool built = false;
        {
            TrackDataLock lock;
            built = rebuildNoteAfterEdit(const_cast<NoteBody*>(body), &adjusted.body, &copy, r.slot, kRebuildFull,
                                         false, nullptr, 0.0f, 0, -1.0f, -1.0f);
        }
        if (!built || adjusted.body == nullptr) {
            setPersistError("Could not apply adjustments for SliceRange");
            return nullptr;
        }
        body = adjusted.body;
    }
    const IndexedRangeObject& range = asSliceRange(self)->base;
    // Taken from the body that is actually read. An adjusted body may have a different length from
    // the note's own, and this count is both the layer stride and the bound for the frame test
    // below.
    const int32_t frames = body->frameCount();
    PyRef table(PyList_New(kMaxScriptHarmonics));
    if (!table) {
        return nullptr;
    }
    // The base-10 logarithm of 4 and its reciprocal. Amplitudes raised to the first become
    // loudness, which can be added across layers, and the second turns the sum back into an
    // amplitude. A layer at a tenth of full scale has loudness 0.25, so four of them add up to
    // 1.0, which is amplitude 1.0 and 0 dB.
    constexpr double kLog4 = 0.6020599913;
    constexpr double kInverse = 1.6609640475208238;
    const int32_t count = range.last == kEmptyRangeLast ? 0 : range.last - range.first + 1;
    for (int32_t m = 0; m < kMaxScriptHarmonics; ++m) {
        PyObject* row = PyList_New(count);
        if (row == nullptr) {
            return nullptr;
        }
        // The table takes over the row at once, before it is filled, so an early return frees both
        // through the table's reference.
        PyList_SET_ITEM(table.get(), m, row);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t f = range.first + i;
            double s = 0;
            // Multiples the note does not have and frames beyond the body keep a loudness of 0,
            // which keeps the table's shape the same for all notes.
            if (m < body->harmonicCount && f < frames && body->harmonics[m] != nullptr) {
                for (int32_t k = 0; k < body->layerCounts[m]; ++k) {
                    const uint16_t a = body->harmonics[m]->amplitudes[static_cast<int64_t>(k) * frames + f];
                    s += a == 0 ? 0.0 : std::pow(a / kFullScale, kLog4);
                }
            }
            double v = s;
            if (kind == kFormatAmplitude) {
                v = s > 0 ? std::pow(s, kInverse) : 0.0;
            } else if (kind == kFormatDb) {
                // The logarithm of 0 is minus infinity, so silence gets a fixed floor value
                // instead.
                v = s > 0 ? 20.0 * std::log10(std::pow(s, kInverse)) : -193.0;
            }
            PyObject* number = PyFloat_FromDouble(v);
            if (number == nullptr) {
                return nullptr;
            }
            PyList_SET_ITEM(row, i, number);
        }
    }
    return table.release();
}

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        Py_RETURN_NONE;
    }
    if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    SliceRangeObject* range = asSliceRange(self);
    // Copied to locals before the edit, because removing frames can move the bounds of a range
    // that follows the note.
    const int32_t first = range->base.first;
    const int32_t count = range->base.last - first + 1;
    // With all of the note's harmonics selected the frames themselves are removed. With only some
    // selected, the frames stay and the chosen harmonics are cleared in them, so the other
    // harmonics keep their timing.
    if (allHarmonicsSelected(*r.note, range->harmonicMask, r.slot)) {
        if (removeFrameCount(*r.note, first, count, false, r.slot, r.zelId, r.index) != count) {
            setPersistError("Could not delete SliceRange");
            return nullptr;
        }
    } else {
        clearHarmonicFrames(*r.note, first, count, range->harmonicMask, r.slot);
    }
    // Scripts may still hold these value objects. Their owner is set to None before the range
    // drops its reference, so that they no longer point at the deleted range.
    for (PyObject** field : {&range->pitch, &range->formantPitch, &range->volume, &range->panning}) {
        if (*field != nullptr && PyObject_SetAttrString(*field, "_owner", Py_None) < 0) {
            return nullptr;
        }
        Py_CLEAR(*field);
    }
    Py_RETURN_NONE;
}

// Only the multiples in the mask are passed on to be reversed. An empty range returns itself
// without asking for an edit.
PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolveRangeAs(self, nullptr, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    const IndexedRangeObject& range = asSliceRange(self)->base;
    reverseNoteFrames(static_cast<uint32_t>(r.index), range.first, range.last - range.first + 1,
                      asSliceRange(self)->harmonicMask, r.slot, true);
    return returnSelf(self);
}

// Python's method table has one function pointer type with two parameters, while keyword methods
// take three. Casting through a plain function pointer avoids the compiler's warning about
// mismatched types, and the flags in the table tell Python how to call them.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

// Passes the range's own field to ownedFrameValue, as the formant and panning getters do with
// theirs. deleteMethod later detaches and clears the same fields.
PyObject* getPitch(PyObject* self, void*) {
    return resolveRangeAs(self, nullptr, nullptr)
               ? ownedFrameValue(self, asSliceRange(self)->pitch, FrameValue::Pitch)
               : nullptr;
}

PyObject* getFormantPitch(PyObject* self, void*) {
    return resolveRangeAs(self, nullptr, nullptr)
               ? ownedFrameValue(self, asSliceRange(self)->formantPitch, FrameValue::Formant)
               : nullptr;
}

PyObject* getPanning(PyObject* self, void*) {
    return resolveRangeAs(self, nullptr, nullptr)
               ? ownedFrameValue(self, asSliceRange(self)->panning, FrameValue::Panning)
               : nullptr;
}

double clampToPitchLimits(double hz) {
    return std::clamp(hz, static_cast<double>(gDocLowFreq), static_cast<double>(gDocHighFreq));
}

// The range's pitch becomes hz: every frame by the ratio to the current
// pitch (hz itself where the ratio or the source value is 0).
int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveRangeAs(self, nullptr, &r) ||
        !readPitchValue(value, "A SliceRange's pitch must be set to a pitch object",
                        "A SliceRange's pitch cannot be deleted", &hz)) {
        return -1;
    }
    // Notes stored as a single value have no pitch to write per frame. The assignment succeeds
    // without effect, and before any edit is started.
    if (r.note->body->isSingleValue()) {
        return 0;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    // Comes before writeFramePitches so that the snapshot holds the state from before the change.
    snapshotForPitchChange(r);
    hz = clampToPitchLimits(hz);
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    const uint8_t* mask = asSliceRange(self)->harmonicMask;
    const double current = noteWeightedFrequency(*r.note, false, first, last, mask, -1, true);
    // A common ratio keeps the pitch movement inside the range. If the range averages 220 Hz and
    // is set to 440, the ratio is 2 and a frame at 225 goes to 450. A range without a measurable
    // pitch has ratio 0 and is set flat to hz.
    const double ratio = current != 0.0 ? hz / current : 0.0;
    // For an empty range the pitch above was measured over the whole note, but nothing is written.
    if (first >= 0) {
        writeFramePitches(*r.note, first, last, mask, ratio, [&](int32_t, double old) {
            return ratio != 0.0 && old != 0.0 ? old * ratio : hz;
        });
    }
    return 0;
}

int setFormantPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double hz = 0;
    if (!resolveRangeAs(self, nullptr, &r) ||
        !readPitchValue(value, "A SliceRange's formant_pitch must be set to a pitch object",
                        "A SliceRange's formant_pitch cannot be deleted", &hz)) {
        return -1;
    }
    if (r.note->body->isSingleValue()) {
        return 0;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    hz = clampToPitchLimits(hz);
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    // Same scheme as setPitch, but the mask counts only in this measurement. writeFrameFormants
    // takes no mask, so the formant changes for the frames as a whole, and no pitch snapshot is
    // taken.
    const double current =
        noteWeightedFrequency(*r.note, true, first, last, asSliceRange(self)->harmonicMask, -1, true);
    const double ratio = current != 0.0 ? hz / current : 0.0;
    if (first >= 0) {
        writeFrameFormants(*r.note, first, last,
                           [&](double old) { return ratio != 0.0 && old != 0.0 ? old * ratio : hz; });
    }
    return 0;
}

int setPanning(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    double angle = 0;
    if (!resolveRangeAs(self, nullptr, &r) || !readPanningValue(value, "SliceRange", &angle) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    const uint8_t* mask = asSliceRange(self)->harmonicMask;
    // The inverse of the formula in internalPanning: 45 degrees becomes sin(90 degrees) x 32767 =
    // 32767, and 0 stays 0.
    const auto target = static_cast<int32_t>(std::lround(std::sin(2.0 * angle * kPi / 180.0) * kFullScale));
    const int32_t current = notePanningOverRange(*r.note, first, last, mask, -1, true);
    if (first >= 0 && target != current) {
        // The frames are moved by the difference and not set to the target, which keeps the
        // panning movement inside the range. From 1000 to a target of 5000, the shift is 4000.
        shiftFramePannings(*r.note, first, last, mask, target - current);
    }
    return 0;
}

// Every frame's pitch (or formant) becomes g x its source value, clamped;
// the harmonics follow the pitch. The range's value before, times g, clamped.
double shiftRangePitch(PyObject* self, const ResolvedNote& r, double g, bool formant) {
    int32_t first = 0;
    int32_t last = 0;
    readSpan(self, &first, &last);
    const uint8_t* mask = asSliceRange(self)->harmonicMask;
    // Measured before anything is written, since the writes below change what this call would
    // return.
    const double before = noteWeightedFrequency(*r.note, formant, first, last, mask, -1, true);
    if (first >= 0) {
        if (formant) {
            // Each frame is clamped by itself, so frames near a pitch limit can flatten against it
            // while the others still move by the full ratio.
            writeFrameFormants(*r.note, first, last, [&](double old) { return clampToPitchLimits(old * g); });
        } else {
            snapshotForPitchChange(r);
            writeFramePitches(*r.note, first, last, mask, g,
                              [&](int32_t, double old) { return clampToPitchLimits(old * g); });
        }
    }
    // Computed from the earlier reading and not measured again: 440 Hz with g = 2 gives 880,
    // unless a pitch limit is lower. An empty range returns the whole note's value times g
    // although no frame was changed.
    return clampToPitchLimits(before * g);
}

// The amount is in semitones, and 12 of them double the frequency: by = 12 gives a factor of 2,
// -12 gives 0.5. A single-value note returns itself unchanged, but only after the argument has
// been checked.
PyObject* adjustPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    if (!resolveRangeAs(self, nullptr, &r) || !parseByArgument(args, kwargs, &by) || !checkFiniteArgument(by, "by")) {
        return nullptr;
    }
    if (r.note->body->isSingleValue()) {
        return returnSelf(self);
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    (void)shiftRangePitch(self, r, by == 0 ? 1.0 : std::exp2(by / 12.0), false);
    return returnSelf(self);
}

// Follows adjustPitchMethod step by step with the formant flag set, so the played pitch and its
// snapshot are not involved.
PyObject* adjustFormantPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    if (!resolveRangeAs(self, nullptr, &r) || !parseByArgument(args, kwargs, &by) || !checkFiniteArgument(by, "by")) {
        return nullptr;
    }
    if (r.note->body->isSingleValue()) {
        return returnSelf(self);
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    (void)shiftRangePitch(self, r, by == 0 ? 1.0 : std::exp2(by / 12.0), true);
    return returnSelf(self);
}

// The second argument is read for its truth value and chooses formant over pitch. The result is
// the new frequency in hertz, not a note number, and a single-value note gives 0.0 without an
// edit.
PyObject* adjustMidiNumberMethod(PyObject* self, PyObject* args) {
    ResolvedNote r;
    PyObject* semitonesObject = nullptr;
    int formant = 0;
    if (!resolveRangeAs(self, nullptr, &r) ||
        !PyArg_ParseTuple(args, "Op:_adjust_midi_number", &semitonesObject, &formant)) {
        return nullptr;
    }
    if (!PyFloat_Check(semitonesObject) && !PyLong_Check(semitonesObject)) {
        PyErr_SetString(PyExc_TypeError, "pitch can only be adjusted by a number of semitones");
        return nullptr;
    }
    const double semitones = PyFloat_AsDouble(semitonesObject);
    if ((semitones == -1.0 && PyErr_Occurred()) || !checkFiniteArgument(semitones, "semitones")) {
        return nullptr;
    }
    if (r.note->body->isSingleValue()) {
        return PyFloat_FromDouble(0.0);
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    return PyFloat_FromDouble(shiftRangePitch(self, r, semitones == 0 ? 1.0 : std::exp2(semitones / 12.0),
                                              formant != 0));
}

// The flags must match each function's parameters, as Python picks the call form from them alone.
// Functions with three parameters need METH_KEYWORDS, and the entry of nulls marks the end of the
// table.
PyMethodDef kSliceRangeMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.SliceRange"},
    {"adjust_volume", KEYWORDS(adjustVolumeMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type: float\n:rtype: vantrel.SliceRange"},
    {"adjust_pitch", KEYWORDS(adjustPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type: float\n:rtype: vantrel.SliceRange"},
    {"adjust_formant_pitch", KEYWORDS(adjustFormantPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type: float\n:rtype: vantrel.SliceRange"},
    {"include_harmonics", KEYWORDS(includeHarmonicsMethod), METH_VARARGS | METH_KEYWORDS,
     ":param multiples:\n:type: sequence\n:rtype: vantrel.SliceRange"},
    {"exclude_harmonics", KEYWORDS(excludeHarmonicsMethod), METH_VARARGS | METH_KEYWORDS,
     ":param multiples:\n:type: sequence\n:rtype: vantrel.SliceRange"},
    {"harmonic", KEYWORDS(harmonicMethod), METH_VARARGS | METH_KEYWORDS,
     ":param multiple:\n:type: int\n:rtype: vantrel.Harmonic"},
    {"volume_table", KEYWORDS(volumeTableMethod), METH_VARARGS | METH_KEYWORDS,
     ":param format:\n:type: int\n:rtype: list"},
    {"mix_in", KEYWORDS(sliceRangeMixIn), METH_VARARGS | METH_KEYWORDS,
     ":param slice_range:\n:type: vantrel.SliceRange\n:param this_volume:\n:type: float\n:param volume:\n"
     ":type: float\n:param fade_in:\n:type: float\n:param fade_out:\n:type: float\n:param transpose_by:\n"
     ":type: float\n:param mix:\n:type: int\n:param effect:\n:type: callable\n:param remove_to:\n"
     ":type: vantrel.SliceRange\n:rtype: vantrel.SliceRange"},
    {"copy_to", KEYWORDS(sliceRangeCopyTo), METH_VARARGS | METH_KEYWORDS,
     ":param note:\n:type: vantrel.Note\n:param time:\n:type: float\n:param effect:\n:type: callable\n"
     ":rtype: vantrel.SliceRange"},
    {"move_to", KEYWORDS(sliceRangeMoveTo), METH_VARARGS | METH_KEYWORDS,
     ":param note:\n:type: vantrel.Note\n:param time:\n:type: float\n:param effect:\n:type: callable\n"
     ":rtype: vantrel.SliceRange"},
    {"remove_timbre", KEYWORDS(sliceRangeRemoveTimbre), METH_VARARGS | METH_KEYWORDS,
     ":param slice_range:\n:type: vantrel.SliceRange\n:param volume:\n:type: float\n:param fade_in:\n"
     ":type: float\n:param fade_out:\n:type: float\n:param remove_other:\n:type: bool\n:param remove_to:\n"
     ":type: vantrel.SliceRange\n:rtype: vantrel.SliceRange"},
    {"_adjust_db", adjustDbMethod, METH_O, nullptr},
    {"_adjust_midi_number", adjustMidiNumberMethod, METH_VARARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {"_internal_formant_pitch", internalFormantPitch, METH_NOARGS, nullptr},
    {"_internal_panning", internalPanning, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";
char kDocInt[] = ":rtype: int";

// Builds a new HarmonicGroup on each access, while the volume, pitch and panning objects are kept
// in fields of the range.
PyObject* getHarmonics(PyObject* self, void*) {
    if (!resolveForBase(self)) {
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(O)", self));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeHarmonicGroup]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

// Entries with a null setter are read-only, and Python raises AttributeError when a script assigns
// to them. The bounds can be changed only through first and last, so the time attributes follow
// from those.
PyGetSetDef kSliceRangeAttributes[] = {
    {"harmonics", getHarmonics, nullptr, const_cast<char*>(":rtype: vantrel.HarmonicGroup"), nullptr},
    {"start", getStart, nullptr, kDocFloat, nullptr},
    {"end", getEnd, nullptr, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"first", getFirst, setFirst, kDocInt, nullptr},
    {"last", getLast, setLast, kDocInt, nullptr},
    {"volume", getVolume, setVolume, ":rtype: vantrel.Volume", nullptr},
    {"pitch", getPitch, setPitch, ":rtype: vantrel.Pitch", nullptr},
    {"formant_pitch", getFormantPitch, setFormantPitch, ":rtype: vantrel.Pitch", nullptr},
    {"panning", getPanning, setPanning, ":rtype: vantrel.Panning", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The position is a frame index in the note, not an offset into the range. The range is resolved
// and its last frame read again at each step, so a loop that edits the note sees the current
// bounds.
bool slicesAtEnd(PyObject* container, int32_t* position) {
    if (*position < 0 || !resolveForBase(container)) {
        return true;
    }
    const IndexedRangeObject& range = asSliceRange(container)->base;
    return range.last == kEmptyRangeLast || *position > range.last;
}

PyObject* sliceItem(PyObject* container, int32_t position) {
    if (position < 0 || !resolveForBase(container)) {
        return nullptr;
    }
    const IndexedRangeObject& range = asSliceRange(container)->base;
    // Progress runs from 0 towards 1 without reaching it: in frames 10 to 19, frame 15 has 0.5 and
    // frame 19 has 0.9. slicesAtEnd stops an empty range before this division.
    const double progress = static_cast<double>(position - range.first) / (range.last - range.first + 1);
    PyRef arguments(Py_BuildValue("(OiOd)", asSliceRange(container)->note, position, container, progress));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeSlice]), arguments.get(), nullptr)
                     : nullptr;
}

PyObject* iterateSlices(PyObject* self) {
    if (!resolveForBase(self)) {
        return nullptr;
    }
    IndexedRangeObject& range = asSliceRange(self)->base;
    PyObject* iterator = makeScriptIterator(self, &range.iterators, slicesAtEnd, sliceItem);
    // The position is stored as one before the first frame, so a range from frame 10 stores 9. A
    // range that starts at frame 0 keeps the position makeScriptIterator gave it.
    if (iterator != nullptr && range.first > 0) {
        reinterpret_cast<IteratorObject*>(iterator)->position = range.first - 1;
    }
    return iterator;
}

PySequenceMethods gSliceRangeSequence{};

// A result of -1 is how a length function tells Python that an exception is set. Zero is kept for
// a range that is valid but empty.
Py_ssize_t sliceRangeLength(PyObject* self) {
    if (!resolveForBase(self)) {
        return -1;
    }
    const IndexedRangeObject& range = asSliceRange(self)->base;
    return range.last == kEmptyRangeLast ? 0 : static_cast<Py_ssize_t>(range.last) - range.first + 1;
}

// Calls the type, so the object goes through initSliceRangeObject like one made by a script. The
// fourth argument is passed only for the range that stands for a whole note.
PyObject* makeSliceRange(PyObject* note, int32_t first, int32_t last, bool whole) {
    PyRef arguments(whole ? Py_BuildValue("(OiiO)", note, first, last, Py_True)
                          : Py_BuildValue("(Oii)", note, first, last));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeSliceRange]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

}  // namespace

int initSliceRangeObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    SliceRangeObject* range = asSliceRange(self);
    // The type word and resolver are in place before the base initialiser runs, so it can already
    // use them.
    std::snprintf(range->base.typeWord, sizeof range->base.typeWord, "%s", "slice_range");
    range->base.resolver = resolveForBase;
    if (initIndexedRangeObject(self, args, kwargs) < 0) {
        return -1;
    }
    PyObject* note = nullptr;
    int first = 0;
    int last = 0;
    PyObject* whole = nullptr;
    // The base has read the same arguments and stored the bounds. This second pass is for the
    // note, with its type checked, and the other values only fill the format.
    if (!PyArg_ParseTuple(args, "O!ii|O:SliceRange", &gScriptTypes[kTypeNote], &note, &first, &last, &whole) ||
        !resolveNoteObject(note, "SliceRange")) {
        return -1;
    }
    // The range holds its own reference to the note. It must be set before extendNoteToRangeEnd,
    // which finds the note through this field.
    range->note = PyRef::borrow(note).release();
    if (range->base.last != kEmptyRangeLast && !extendNoteToRangeEnd(self)) {
        return -1;
    }
    // Registered last, once the bounds are set and the note is long enough, so the note is not
    // given a range whose setup failed earlier.
    return addNoteSliceRange(note, self) ? 0 : -1;
}

// Gives code outside the anonymous namespace the full check, with its own name for error messages
// and the resolved note in return.
bool resolveSliceRangeAs(PyObject* range, const char* caller, ResolvedNote* out) {
    return resolveRangeAs(range, caller, out);
}

// Must run before PyType_Ready on this type, which reads the method and attribute tables. With
// only sq_length set in the sequence table, len() works and an empty range is false in a
// condition. The last two lines let other modules create and check ranges through shared tables.
void installSliceRangeProtocols(PyTypeObject* type) {
    gSliceRangeSequence.sq_length = sliceRangeLength;
    type->tp_as_sequence = &gSliceRangeSequence;
    type->tp_iter = iterateSlices;
    type->tp_methods = kSliceRangeMethods;
    type->tp_getset = kSliceRangeAttributes;
    gNoteChildMakers.sliceRange = makeSliceRange;
    gScriptTypeResolvers.resolveSliceRange = resolveForBase;
}
