// vantrel.Bar: a script's handle on one bar of a Zel's bar map. It keeps the
// Zel and the 0-based bar index, resolves both on every use, and edits the
// music of the bar: delete, mix in, play, move, copy, stretch, beat warps,
// reverse and the beat grid. Scripts see 1-based bar numbers.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/bars.h"
#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/note_cuts.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"

namespace {

// 360,000 seconds is 100 hours. stretchMethod checks the Zel's projected end against this before
// it edits anything.
constexpr double kMaxZelSeconds = 360000.0;
// Comes to 1025, the size of both stack arrays in beatMarkersMethod and the capacity handed to the
// beatGrid hook.
constexpr int32_t kMaxBeatMarkers = 64 * 16 + 1;
// The edit gate's count for edits of a whole span.
constexpr int32_t kSpanEditCount = 0x10000;

// These casts check nothing, so the object's type must be established first: by isScriptObject, by
// the type's own method table or by the typed parse in initBarObject.
BarObject* asBar(PyObject* object) { return reinterpret_cast<BarObject*>(object); }
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }
int32_t zelIdOf(PyObject* zel) { return static_cast<int32_t>(asZel(zel)->id); }
int32_t slotOf(PyObject* zel) { return asZel(zel)->slot; }

// A resolved Bar: its document slot, Zel id, index and the bar's times.
struct ResolvedBar {
    int32_t slot = -1;
    int32_t zelId = 0;
    int32_t index = -1;
    // Both times are copied when the bar is resolved, so after an edit they still describe the bar
    // as it was before.
    double start = 0;
    double end = 0;
};

// Returns false with a Python exception set, so a caller can return its own failure value at once.
// `out` may be null when only the check is wanted, and it is filled only after every check has
// passed.
bool resolveBar(PyObject* object, ResolvedBar* out) {
    if (!isScriptObject(object, kTypeBar) || asBar(object)->zel == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Bar not found (1)", reportSuffix());
        return false;
    }
    BarObject* bar = asBar(object);
    if (!resolveZelObjectAs(bar->zel, true, "Bar")) {
        return false;
    }
    // Tested before the range check so that a deleted bar gets its own message and not the general
    // "not found" one.
    if (bar->index == static_cast<uint32_t>(kDeletedIndex)) {
        PyErr_SetString(PyExc_RuntimeError, "Bar not found - has it been deleted?");
        return false;
    }
    const int32_t slot = slotOf(bar->zel);
    const TrackRecord& track = gTracks[slot];
    // The sign of barCount is tested first because a negative count cast to unsigned would become
    // a huge bound and let a bad index through.
    if (track.barCount <= 0 || bar->index >= static_cast<uint32_t>(track.barCount)) {
        setErrorWithSuffix(PyExc_RuntimeError, "Bar not found (2)", reportSuffix());
        return false;
    }
    if (out != nullptr) {
        out->slot = slot;
        out->zelId = zelIdOf(bar->zel);
        out->index = static_cast<int32_t>(bar->index);
        // barEnds stores only where bars end, so a bar starts where the one before it ends and bar
        // 0 takes firstBarStart. Index 3, which scripts call bar 4, runs from barEnds[2] to
        // barEnds[3].
        out->start = bar->index == 0 ? track.firstBarStart : track.barEnds[bar->index - 1];
        out->end = track.barEnds[bar->index];
    }
    return true;
}

// Gives the caller a new reference to the same Bar, which lets scripts chain calls.
PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

void setPersistError(const char* text) { setErrorWithSuffix(PyExc_RuntimeError, text, persistSuffix()); }

PyObject* refuseTooManyBars() {
    PyErr_Format(PyExc_RuntimeError, "The number of bars cannot be greater than %d", kMaxBarsPerTrack);
    return nullptr;
}

// Takes the Bar out of its Zel's bar map, so that the Zel's bar edits no
// longer reach it.
void leaveBarMap(PyObject* self) {
    // The map is found through the Bar's current zel field, so this must run before that field is
    // switched to another Zel.
    ChildObjectMap* map = asZel(asBar(self)->zel)->barMap;
    if (map == nullptr) {
        return;
    }
    for (auto entry = map->begin(); entry != map->end(); ++entry) {
        // The map holds weak references and owns one count on each. The match goes by object
        // identity, not by key, and the count is dropped before the entry is erased.
        if (PyWeakref_GetObject(entry->second) == self) {
            Py_DECREF(entry->second);
            map->erase(entry);
            return;
        }
    }
}

// Two Bars are equal when index and Zel id match, so separate handles on the same Zel still
// compare equal. Both sides are resolved first, which means that comparing a deleted Bar raises an
// error instead of giving False.
PyObject* barCompare(PyObject* self, PyObject* other, int operation) {
    // For other types and for ordering, NotImplemented hands the decision back to Python: == then
    // falls back to identity and < raises TypeError.
    if (!isScriptObject(other, kTypeBar) || (operation != Py_EQ && operation != Py_NE)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (!resolveBar(self, nullptr) || !resolveBar(other, nullptr)) {
        return nullptr;
    }
    const bool equal = asBar(self)->index == asBar(other)->index &&
                       zelIdOf(asBar(self)->zel) == zelIdOf(asBar(other)->zel);
    // One expression serves both operators: for != on different bars, both sides are false, they
    // match, and the result is True.
    return PyBool_FromLong((operation == Py_EQ) == equal ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* getStart(PyObject* self, void*) {
    ResolvedBar r;
    return resolveBar(self, &r) ? PyFloat_FromDouble(r.start) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
    ResolvedBar r;
    return resolveBar(self, &r) ? PyFloat_FromDouble(r.end) : nullptr;
}

PyObject* getDuration(PyObject* self, void*) {
    ResolvedBar r;
    return resolveBar(self, &r) ? PyFloat_FromDouble(r.end - r.start) : nullptr;
}

PyObject* getNotes(PyObject* self, void*) {
    ResolvedBar r;
    if (!resolveBar(self, &r)) {
        return nullptr;
    }
    // The bar's start and end, narrowed to float, bound the search. The result is the key of a
    // note group, negative on failure, and the returned NoteGroup is built on that key.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(r.slot), static_cast<float>(r.start),
                                            static_cast<float>(r.end), false, false, 0, false, false, false);
    if (key < 0) {
        setPersistError("Could not access the Bar's notes");
        return nullptr;
    }
    return makeZelNoteGroup(asBar(self)->zel, key);
}

PyObject* getNumber(PyObject* self, void*) {
    ResolvedBar r;
    return resolveBar(self, &r) ? PyLong_FromLong(r.index + 1) : nullptr;
}

// Points the handle at another bar; the music stays where it is. Python passes a null value for
// `del bar.number`, which is refused.
int setNumber(PyObject* self, PyObject* value, void*) {
    ResolvedBar r;
    if (!resolveBar(self, &r)) {
        return -1;
    }
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Bar's number cannot be deleted");
        return -1;
    }
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A Bar's number must be set to an integer number");
        return -1;
    }
    const long number = PyLong_AsLong(value);
    // -1 is also a legal input, so only a pending exception marks a failed conversion, such as an
    // integer too large for a long. A plain -1 goes on and is clamped to bar 1.
    if (number == -1 && PyErr_Occurred()) {
        return -1;
    }
    const long count = gTracks[r.slot].barCount;
    // Out-of-range numbers are pulled to the nearest bar: with 8 bars, 0 gives index 0 and 99
    // gives index 7. resolveBar has already ensured that count is at least 1, which std::clamp
    // needs for its bounds to be in order.
    asBar(self)->index = static_cast<uint32_t>(std::clamp(number, 1L, count) - 1);
    return 0;
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolveBar(self, nullptr)) {
        return nullptr;
    }
    const double progress = asBar(self)->progress;
    // kUnsetNumber is what initBarObject stores when no progress was passed.
    if (progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Bar through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(progress);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedBar r;
    // The order matters here as in the other edits: r.zelId holds the real id only once resolveBar
    // has succeeded, and the gate must agree before the document is touched.
    if (!resolveBar(self, &r) || !passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    // The bar functions take a first and a last index, so passing the same index twice addresses
    // this one bar.
    if (!deleteBarNotes(static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index),
                        static_cast<uint32_t>(r.index))) {
        setPersistError("Bar could not be deleted");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Accepts a NoteGroup or a single note and returns the same kind of object, built on this Bar's
// Zel from the key or index that the mix-in reports.
PyObject* mixInMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBar r;
    PyObject* notes = nullptr;
    if (!resolveBar(self, &r) || !parseNotesArgument(args, kwargs, &notes) ||
        !passScriptEdit(r.zelId, -1, false, false, kSpanEditCount, true)) {
        return nullptr;
    }
    PyObject* zel = asBar(self)->zel;
    if (isScriptObject(notes, kTypeNoteGroup)) {
        const int32_t key = mixInToBars(reinterpret_cast<NoteGroupObject*>(notes)->key, static_cast<uint16_t>(r.slot),
                                        static_cast<uint32_t>(r.index), static_cast<uint32_t>(r.index));
        if (key < 0) {
            setPersistError("NoteGroup could not be added to Bar");
            return nullptr;
        }
        return makeZelNoteGroup(zel, key);
    }
    ResolvedNote note;
    if (!resolveNoteAs(notes, nullptr, &note)) {
        return nullptr;
    }
    // The source note has its own slot and index because it may belong to a different document
    // than the bar.
    const int32_t index = mixInNoteToBar(static_cast<uint16_t>(note.slot), static_cast<uint32_t>(note.index),
                                         static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index));
    if (index < 0) {
        setPersistError("Note could not be added to Bar");
        return nullptr;
    }
    return makeZelNote(zel, index);
}

PyObject* playMethod(PyObject* self, PyObject*) {
    ResolvedBar r;
    if (!resolveBar(self, &r)) {
        return nullptr;
    }
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    // An installed hook takes over playback completely; playBars is called directly only when
    // there is none.
    if (hooks.playBars != nullptr) {
        hooks.playBars(r.slot, r.index, r.index);
    } else {
        playBars(static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index), static_cast<uint32_t>(r.index));
    }
    return returnSelf(self);
}

PyObject* moveToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBar r;
    int32_t destination = 0;
    PyObject* zel = nullptr;
    if (!resolveBar(self, &r) || !parseBarDestination(args, kwargs, asBar(self)->zel, &destination, &zel)) {
        return nullptr;
    }
    if (destination >= kMaxBarsPerTrack) {
        return refuseTooManyBars();
    }
    // Documents are compared by slot, not by Zel object, since two Zel objects can refer to one
    // slot. When the slots match, moveBarsTo gets -1 as its destination slot.
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    // A move between documents changes both, so each Zel has to pass the edit gate before anything
    // moves.
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true) ||
        (otherDocument && !passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true))) {
        return nullptr;
    }
    // Keeps the destination Zel alive through the move. If the Bar changes Zel, this same
    // reference is handed over to bar->zel below.
    PyRef destinationZel = PyRef::borrow(zel);
    if (!moveBarsTo(static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index), static_cast<uint32_t>(r.index),
                    static_cast<uint32_t>(destination), otherDocument ? slotOf(zel) : -1, false)) {
        setPersistError("Bar could not be moved");
        return nullptr;
    }
    BarObject* bar = asBar(self);
    if (zel != nullptr && zel != bar->zel) {
        // The Bar now stands in the other Zel: the source's bar edits must no
        // longer re-key it.
        leaveBarMap(self);
        // The old Zel is released only after the new one is stored, because dropping the last
        // reference can run other code that must not find a dangling pointer in the Bar.
        PyObject* old = bar->zel;
        bar->zel = destinationZel.release();
        bar->index = static_cast<uint32_t>(r.index);
        Py_XDECREF(old);
        if (!registerZelBarObject(bar->zel, self)) {
            return nullptr;
        }
    }
    return returnSelf(self);
}

// Shares moveBarsTo with moveToMethod, the final true making it a copy. The Bar it is called on
// keeps its Zel and index, and the script receives a new Bar for the destination.
PyObject* copyToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBar r;
    int32_t destination = 0;
    PyObject* zel = nullptr;
    if (!resolveBar(self, &r) || !parseBarDestination(args, kwargs, asBar(self)->zel, &destination, &zel)) {
        return nullptr;
    }
    if (std::max(gTracks[r.slot].barCount, destination) >= kMaxBarsPerTrack) {
        return refuseTooManyBars();
    }
    // Only the Zel that receives the copy passes the edit gate, as the source is merely read.
    const bool ok = zel != nullptr ? passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true)
                                   : passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true);
    if (!ok) {
        return nullptr;
    }
    PyRef destinationZel = PyRef::borrow(zel != nullptr ? zel : asBar(self)->zel);
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    if (!moveBarsTo(static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index), static_cast<uint32_t>(r.index),
                    static_cast<uint32_t>(destination), otherDocument ? slotOf(zel) : -1, true)) {
        setPersistError("Bar could not be copied");
        return nullptr;
    }
    return makeZelBar(destinationZel.get(), destination);
}

// Start, end and duration may be given in any combination and are applied in that order, each as a
// separate edit. A failure stops the sequence, and this method does not undo the steps before it.
PyObject* stretchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBar r;
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    double duration = kUnsetNumber;
    if (!resolveBar(self, &r) || !parseStretchArguments(args, kwargs, &start, &end, &duration) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end") ||
        !checkFiniteArgument(duration, "duration")) {
        return nullptr;
    }
    // Projects where the Zel would end by swapping the bar's old duration for the new one. For a
    // bar from 10 to 12 in a Zel ending at 100, end=15 gives 100 + 5 - 2 = 103. If both are given,
    // end decides the projection.
    if (end != kUnsetNumber || duration != kUnsetNumber) {
        const TrackRecord& track = gTracks[r.slot];
        const double last = track.barCount > 0 ? track.barEnds[track.barCount - 1] : 0.0;
        const double newDuration = end != kUnsetNumber ? end - r.start : duration;
        if (last + newDuration - (r.end - r.start) > kMaxZelSeconds) {
            (void)refuseTooLong();
            return nullptr;
        }
    }
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    const auto slot = static_cast<uint16_t>(r.slot);
    const auto index = static_cast<uint32_t>(r.index);
    if (start != kUnsetNumber && !stretchBarsStart(slot, index, index, static_cast<float>(start))) {
        setPersistError("Bar start could not be stretched");
        return nullptr;
    }
    if (end != kUnsetNumber && !stretchBarsEnd(slot, index, index, static_cast<float>(end))) {
        setPersistError("Bar end could not be stretched");
        return nullptr;
    }
    if (duration != kUnsetNumber && !stretchBarsDuration(slot, index, index, static_cast<float>(duration), false)) {
        setPersistError("Bar duration could not be stretched");
        return nullptr;
    }
    return returnSelf(self);
}

constexpr const char* kBeatsSequenceText = "'to' must be a sequence containing at least one value between 0.0 and 1.0";
constexpr const char* kBeatsIncreasingText = "'to' must be a sequence containing increasing values between 0.0 and 1.0";

// The fractions of `to`: floats, increasing, strictly inside 0..1.
bool parseBeatTargets(PyObject* args, PyObject* kwargs, std::vector<double>* targets) {
    // The keyword names are writable arrays because the parser takes an array of char*, to which a
    // string literal does not convert in C++.
    static char toName[] = "to";
    static char* keywords[] = {toName, nullptr};
    PyObject* to = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:map_beats", keywords, &to)) {
        return false;
    }
    // Holds the list or tuple that the item macros read from; the items are borrowed, so it must
    // outlive the loop. Non-sequences give null, and any error from the conversion is replaced by
    // the one message below.
    PyRef sequence(PySequence_Check(to) ? PySequence_Fast(to, kBeatsSequenceText) : nullptr);
    if (!sequence) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, kBeatsSequenceText);
        return false;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    if (count == 0) {
        PyErr_SetString(PyExc_ValueError, kBeatsSequenceText);
        return false;
    }
    double previous = 0.0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // Integers are refused outright. Nothing is lost by it, as the only ones between 0 and 1
        // are the two ends, which are excluded anyway.
        if (!PyFloat_Check(item)) {
            PyErr_SetString(PyExc_TypeError, kBeatsIncreasingText);
            return false;
        }
        const double value = PyFloat_AS_DOUBLE(item);
        // NaN has to be caught here, since each comparison in the range test below is false for it
        // and it would be accepted.
        if (!std::isfinite(value)) {
            PyErr_SetString(PyExc_ValueError, "'to' must be a finite number");
            return false;
        }
        // Because previous starts at 0.0 and then follows the last value, [0.25, 0.5] passes while
        // [0.5, 0.5] fails on its second item.
        if (value <= 0.0 || value <= previous || value >= 1.0) {
            PyErr_SetString(PyExc_ValueError, kBeatsIncreasingText);
            return false;
        }
        targets->push_back(value);
        previous = value;
    }
    return true;
}

// The part groups of a beat warp; every one still held goes with it.
struct PartGroups {
    // -1 marks a part that was not collected yet or whose group is already deleted. The destructor
    // skips those, so each early return frees just what is left.
    std::vector<int32_t> keys;
    ~PartGroups() {
        for (int32_t key : keys) {
            if (key >= 0) {
                deleteNoteGroup(key);
            }
        }
    }
};

// Cuts the bar into n + 1 equal parts for n targets, then stretches each part between neighbouring
// targets. For a bar from 10 to 14 and to=[0.25, 0.5, 0.8], the cuts fall at 11, 12 and 13, and
// those points end up at 11, 12 and 13.2.
PyObject* mapBeatsMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBar r;
    std::vector<double> to;
    if (!resolveBar(self, &r) || !parseBeatTargets(args, kwargs, &to) ||
        !passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    const double s = r.start;
    const double e = r.end;
    const double length = e - s;
    const size_t n = to.size();
    const size_t parts = n + 1;
    PartGroups groups;
    groups.keys.assign(parts, -1);
    double previous = s;
    // All parts are collected before any is stretched; otherwise notes moved by one stretch could
    // fall into the time range of a later part.
    for (size_t j = 0; j < parts; ++j) {
        // The last part takes e itself rather than a computed point, so rounding cannot shift the
        // bar's end. No cut is made there.
        const double point = j < n ? s + static_cast<double>(j + 1) / static_cast<double>(parts) * length : e;
        if (j < n) {
            splitNotesAtTime(static_cast<float>(point), r.slot, nullptr, 0, nullptr, nullptr);
        }
        groups.keys[j] = collectNotesInRange(static_cast<uint16_t>(r.slot), static_cast<float>(previous),
                                             static_cast<float>(point), false, false, 0, false, false, false);
        if (groups.keys[j] < 0) {
            setErrorWithSuffix(PyExc_RuntimeError, "The was a problem mapping beats (2)", reportSuffix());
            return nullptr;
        }
        previous = point;
    }
    double target = s;
    for (size_t j = 0; j < parts; ++j) {
        const double next = j < n ? s + to[j] * length : e;
        const int32_t key = groups.keys[j];
        const bool ok = stretchNoteGroupStart(key, static_cast<float>(target), false, false) &&
                        stretchNoteGroupEnd(key, static_cast<float>(next), false, false, false, true);
        // The group is deleted and its key reset before the result is checked, so the destructor
        // cannot delete it a second time on the error path.
        deleteNoteGroup(key);
        groups.keys[j] = -1;
        if (!ok) {
            setErrorWithSuffix(PyExc_RuntimeError, "The was a problem mapping beats (3)", reportSuffix());
            return nullptr;
        }
        target = next;
    }
    return returnSelf(self);
}

PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedBar r;
    if (!resolveBar(self, &r) || !passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    if (!reverseBars(static_cast<uint16_t>(r.slot), static_cast<uint32_t>(r.index), static_cast<uint32_t>(r.index))) {
        setPersistError("Bar could not be reversed");
        return nullptr;
    }
    return returnSelf(self);
}

// The positions are fractions from the beatGrid hook and do not depend on which bar is asked; the
// Bar is resolved only to reject a stale handle.
PyObject* beatMarkersMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char zoomName[] = "at_zoom";
    static char* keywords[] = {zoomName, nullptr};
    double zoom = kUnsetNumber;
    if (!resolveBar(self, nullptr) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|d:beat_markers", keywords, &zoom) ||
        !checkFiniteArgument(zoom, "at_zoom")) {
        return nullptr;
    }
    if (zoom == kUnsetNumber) {
        zoom = 0;
    }
    PyRef result(PyList_New(0));
    if (!result) {
        return nullptr;
    }
    const ScriptingViewHooks& hooks = scriptingViewHooks();
    bool show = false;
    bool snap = false;
    // Without this hook both options stay false and the script gets an empty list.
    if (hooks.beatMarkerOptions != nullptr) {
        hooks.beatMarkerOptions(&show, &snap);
    }
    if (!show && !snap) {
        return result.release();
    }
    // Only the first element is 1.0, the rest are zero. Without a beatGrid hook, count is 1 and
    // this single level 0 marker at 1.0 is the whole grid.
    double fractions[kMaxBeatMarkers] = {1.0};
    uint8_t levels[kMaxBeatMarkers] = {0};
    const int32_t count = hooks.beatGrid != nullptr
                              ? hooks.beatGrid(static_cast<float>(zoom), fractions, levels, kMaxBeatMarkers)
                              : 1;
    for (int32_t i = 0; i < count; ++i) {
        // With snapping off, only level 0 markers are listed.
        if (!snap && levels[i] != 0) {
            continue;
        }
        // Level 0 is reported only while markers are shown. For levels 0 and 2, show alone lists
        // 0, snap alone lists 1 and 2, and both together list 0 and 2.
        const unsigned int level = levels[i] == 0 && !show ? 1 : levels[i];
        PyRef entry(Py_BuildValue("(dI)", fractions[i], level));
        if (!entry || PyList_Append(result.get(), entry.get()) < 0) {
            return nullptr;
        }
    }
    return result.release();
}

// Casting through void (*)() avoids the compiler's warning about incompatible function types. The
// call stays correct because METH_KEYWORDS makes Python pass the third argument.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

constexpr const char kDestinationTip[] =
    ":param bar:\n:type: int or None\n:param zel:\n:type: vantrel.Zel or None\n:rtype: vantrel.Bar";

// The flags must match each function's real signature: METH_NOARGS for two parameters,
// METH_VARARGS with METH_KEYWORDS for three. The empty last entry ends the table.
PyMethodDef kBarMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"mix_in", KEYWORDS(mixInMethod), METH_VARARGS | METH_KEYWORDS,
     ":param notes:\n:type: vantrel.Note or vantrel.NoteGroup\n:rtype: vantrel.Note or vantrel.NoteGroup"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.Bar"},
    {"move_to", KEYWORDS(moveToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"copy_to", KEYWORDS(copyToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"stretch", KEYWORDS(stretchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type: float or None\n:param end:\n:type: float or None\n:param duration:\n"
     ":type: float or None\n:rtype: vantrel.Bar"},
    {"map_beats", KEYWORDS(mapBeatsMethod), METH_VARARGS | METH_KEYWORDS, ":param list to:\n:rtype: vantrel.Bar"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.Bar"},
    {"beat_markers", KEYWORDS(beatMarkersMethod), METH_VARARGS | METH_KEYWORDS,
     ":param at_zoom:\n:type: float or None\n:rtype: list"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";

// A null setter makes an attribute read-only, so number is the one that scripts can assign.
PyGetSetDef kBarAttributes[] = {
    {"start", getStart, nullptr, kDocFloat, nullptr},
    {"end", getEnd, nullptr, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"notes", getNotes, nullptr, ":rtype: vantrel.NoteGroup", nullptr},
    {"number", getNumber, setNumber, ":rtype: int", nullptr},
    {"progress", getProgress, nullptr, kDocFloat, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Calls the Bar type like a script would, so initBarObject does the checks, the extension and the
// registration. An index of -1 becomes a huge unsigned value and is refused there.
PyObject* makeBar(PyObject* zel, int32_t index) {
    PyRef arguments(Py_BuildValue("(OI)", zel, static_cast<unsigned int>(index)));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeBar]), arguments.get(), nullptr)
                     : nullptr;
}

}  // namespace

// Creating a Bar past the end of the Zel extends the Zel up to that bar, so a mere lookup can be
// an edit.
int initBarObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char zelName[] = "zel";
    static char indexName[] = "index";
    static char progressName[] = "progress";
    static char* keywords[] = {zelName, indexName, progressName, nullptr};
    PyObject* zel = nullptr;
    unsigned int index = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!I|d:Bar", keywords, &gScriptTypes[kTypeZel], &zel, &index,
                                     &progress)) {
        return -1;
    }
    // Past the bar limit (-1 included, which reads as 4,294,967,295) nothing
    // is extended: index + 1 would wrap to a bar count of 0.
    if (index >= static_cast<unsigned int>(kMaxBarsPerTrack)) {
        setPersistError("Could not access Bar. There may be too many bars in the zel");
        return -1;
    }
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    BarObject* bar = asBar(self);
    bar->zel = PyRef::borrow(zel).release();
    bar->progress = progress;
    const int32_t slot = slotOf(zel);
    // With 4 bars and index 6, the count is set to 7. The edit gate is passed only in this case; a
    // Bar for an existing index changes nothing.
    if (index >= static_cast<unsigned int>(gTracks[slot].barCount)) {
        if (!passScriptEdit(zelIdOf(zel), -1, false, false, 0, true)) {
            return -1;
        }
        // Has to come before setBarCount, because it records the count as it was before the
        // extension.
        markScriptBarCount(slot);
        if (!setBarCount(static_cast<uint32_t>(slot), index + 1, 0.0f)) {
            setPersistError("Could not access Bar. There may be too many bars in the zel");
            return -1;
        }
    }
    // The count is read again, since the extension may have changed it; bar->index is set only
    // once it is known to be in range.
    if (index >= static_cast<unsigned int>(gTracks[slot].barCount)) {
        setPersistError("Could not access Bar");
        return -1;
    }
    bar->index = index;
    // Registration comes last, when the Bar's Zel and index are both in place.
    return registerZelBarObject(zel, self) ? 0 : -1;
}

void markScriptBarCount(int32_t slot) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, slot);
    if (row < 0) {
        return;
    }
    // A cut has its own mark, separate from its row's. The reference makes the write below land in
    // the list entry itself.
    int32_t& mark = cut >= 0 ? gZelList[row].cuts[cut].scriptBarMark : gZelList[row].scriptBarMark;
    // Only the first extension is recorded while the mark is unset: going from 4 bars to 7 and
    // then to 9 leaves it at 4.
    if (mark == -1) {
        mark = gTracks[slot].barCount;
    }
}

// These slots must be filled before PyType_Ready runs on the type, as that is when Python turns
// the method and attribute tables into the type's dictionary.
void installBarProtocols(PyTypeObject* type) {
    type->tp_richcompare = barCompare;
    // Equality depends on the index, which scripts can change through number, so a hash could not
    // stay stable. Bars are therefore unhashable and cannot be dictionary keys or set members.
    type->tp_hash = PyObject_HashNotImplemented;
    type->tp_methods = kBarMethods;
    type->tp_getset = kBarAttributes;
    gZelChildMakers.bar = makeBar;
}
