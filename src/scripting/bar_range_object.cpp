// vantrel.BarRange: a range of bars of one Zel. It keeps the Zel and the
// 0-based first and last bar, follows the bar map's changes through its
// Zel's range list, yields vantrel.Bar objects when iterated and edits the
// music of its bars as a block.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cstdio>

#include "document/bars.h"
#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/track_store.h"

namespace {

// In seconds, so 360000 / 3600 gives 100 hours. stretchMethod holds the end of the zel's last bar,
// as it would be after the edit, against it.
constexpr double kMaxZelSeconds = 360000.0;
// Handed to passScriptEdit by the methods that move, copy, stretch, reverse or mix in;
// deleteMethod and extendBarsForRange pass 0 in its place.
constexpr int32_t kSpanEditCount = 0x10000;

BarRangeObject* asBarRange(PyObject* object) { return reinterpret_cast<BarRangeObject*>(object); }
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }
int32_t zelIdOf(PyObject* zel) { return static_cast<int32_t>(asZel(zel)->id); }
int32_t slotOf(PyObject* zel) { return asZel(zel)->slot; }

// Emptiness is a mark stored in last, not a last that lies before first. Code that does arithmetic
// on last or looks up a bar with it has to rule the mark out first.
bool isEmpty(PyObject* self) { return asBarRange(self)->base.last == kEmptyRangeLast; }

// Decides whether the object can still be used, and sets a Python exception whenever it returns
// false. The order matters: the type is checked before the fields are read, and the Zel is
// resolved before its slot is used to index gTracks. The number in the message tells which check
// failed.
bool resolveBarRange(PyObject* object) {
    if (object == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "BarRange not found (1)", reportSuffix());
        return false;
    }
    if (!isScriptObject(object, kTypeBarRange) || asBarRange(object)->zel == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "BarRange not found (3)", reportSuffix());
        return false;
    }
    BarRangeObject* range = asBarRange(object);
    if (!resolveZelObjectAs(range->zel, true, "BarRange")) {
        return false;
    }
    // The bar map may have shrunk since the range was made, so last is held against the current
    // count: with 8 bars the highest last that passes is 7. The empty mark is exempt because it is
    // not a bar index.
    if (!checkIndexedRange(object) ||
        (range->base.last != kEmptyRangeLast && range->base.last >= gTracks[slotOf(range->zel)].barCount)) {
        setErrorWithSuffix(PyExc_RuntimeError, "BarRange not found (2)", reportSuffix());
        return false;
    }
    return true;
}

// The resolved range's slot, Zel id and span.
struct ResolvedBars {
    int32_t slot = -1;
    int32_t zelId = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    double start = 0;
    // An end of -1 is what getEnd hands to Python for an empty range, as resolve leaves this
    // default in place.
    double end = -1;
};

// Gives the methods one consistent reading of the range. It returns true for an empty range too,
// with slot and zelId filled in but the span left at its defaults. Since first and last are then
// both 0, which would otherwise mean the first bar, callers test isEmpty before they use the span.
bool resolve(PyObject* self, ResolvedBars* out) {
    if (!resolveBarRange(self)) {
        return false;
    }
    const BarRangeObject* range = asBarRange(self);
    out->slot = slotOf(range->zel);
    out->zelId = zelIdOf(range->zel);
    if (range->base.last == kEmptyRangeLast) {
        return true;
    }
    const TrackRecord& track = gTracks[out->slot];
    out->first = static_cast<uint32_t>(range->base.first);
    out->last = static_cast<uint32_t>(range->base.last);
    // The bar map stores bar ends, so a bar starts where the one before it ends: for first = 4 the
    // start is barEnds[3]. The first bar has no predecessor and takes firstBarStart.
    out->start = range->base.first < 1 ? track.firstBarStart : track.barEnds[range->base.first - 1];
    out->end = track.barEnds[range->base.last];
    return true;
}

void setPersistError(const char* text) { setErrorWithSuffix(PyExc_RuntimeError, text, persistSuffix()); }

// A method must hand Python a reference the caller owns, so the object is returned with its count
// raised. Without that, each chained call would drop a reference nobody added.
PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

PyObject* refuseTooManyBars() {
    PyErr_Format(PyExc_RuntimeError, "The number of bars cannot be greater than %d", kMaxBarsPerTrack);
    return nullptr;
}

// Makes the range's last bar exist.
bool extendBarsForRange(PyObject* self) {
    BarRangeObject* range = asBarRange(self);
    // Widened to 64 bits so that last + 1 cannot overflow, even for the largest 32-bit index. As
    // last is 0-based, last + 1 is the number of bars needed: last = 11 needs 12 bars, and nothing
    // is edited when the zel has them already.
    const int64_t last = range->base.last;
    if (last + 1 > kMaxBarsPerTrack) {
        PyErr_Format(PyExc_RuntimeError, "BarRange 'last' bar number must not be greater than %d",
                     kMaxBarsPerTrack);
        return false;
    }
    const int32_t slot = slotOf(range->zel);
    if (last < gTracks[slot].barCount) {
        return true;
    }
    if (!passScriptEdit(zelIdOf(range->zel), -1, false, false, 0, true)) {
        return false;
    }
    // Both indices are kept across setBarCount and written back afterwards, whether or not it
    // succeeded, so the range ends up with the values the caller asked for.
    const int32_t first = range->base.first;
    markScriptBarCount(slot);
    const bool done = setBarCount(static_cast<uint32_t>(slot), static_cast<uint32_t>(last + 1), 0.0f);
    // The bar map's upkeep may have moved a whole range on.
    range->base.first = first;
    range->base.last = static_cast<int32_t>(last);
    if (!done) {
        setPersistError("Could not set BarRange. There may be too many bars in the zel");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

int setFirst(PyObject* self, PyObject* value, void* closure) {
    if (!resolveBarRange(self)) {
        return -1;
    }
    // A range made with the whole flag stands for all the bars of its Zel, so it must keep
    // beginning at the first one. The flag is set through the fourth constructor argument, see
    // makeBarRange.
    if (asBarRange(self)->base.whole != 0) {
        PyErr_SetString(PyExc_AttributeError, "The 'first' attribute of Zel.bars cannot be changed");
        return -1;
    }
    return setIndexedRangeFirst(self, value, closure);
}

// Setting last can lengthen the zel: an index past the final bar makes extendBarsForRange add the
// bars up to it. Both old indices are saved before anything is changed, as the refusal may come
// only after the new value has been stored.
int setLast(PyObject* self, PyObject* value, void* closure) {
    IndexedRangeObject& range = asBarRange(self)->base;
    const int32_t first = range.first;
    const int32_t last = range.last;
    if (setIndexedRangeLast(self, value, closure) < 0) {
        return -1;
    }
    // A refused value leaves the range as it was.
    if (!extendBarsForRange(self)) {
        range.first = first;
        range.last = last;
        return -1;
    }
    // Keeps first from lying behind last. A first of 6 with a new last of 3 becomes the one-bar
    // range 3..3.
    range.first = std::min(range.first, range.last);
    return 0;
}

PyObject* getFirst(PyObject* self, void*) {
    return resolveBarRange(self) ? PyLong_FromLong(asBarRange(self)->base.first + 1) : nullptr;
}

PyObject* getLast(PyObject* self, void*) {
    return resolveBarRange(self) ? PyLong_FromLong(asBarRange(self)->base.last + 1) : nullptr;
}

PyObject* getStart(PyObject* self, void*) {
    ResolvedBars r;
    return resolve(self, &r) ? PyFloat_FromDouble(isEmpty(self) ? 0.0 : r.start) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
    ResolvedBars r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.end) : nullptr;
}

// For an empty range the result is -1.0, stated outright, because subtracting the defaults would
// hide the special case. Otherwise it is the distance between two bar borders: bars from 2.0 to
// 10.0 seconds give 8.0.
PyObject* getDuration(PyObject* self, void*) {
    ResolvedBars r;
    return resolve(self, &r) ? PyFloat_FromDouble(isEmpty(self) ? -1.0 : r.end - r.start) : nullptr;
}

PyObject* getNotes(PyObject* self, void*) {
    ResolvedBars r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    PyObject* zel = asBarRange(self)->zel;
    // An empty range still answers with a group and not with None: the Zel's own note_group method
    // is called without arguments to make it.
    if (isEmpty(self)) {
        return PyObject_CallMethod(zel, "note_group", nullptr);
    }
    // Notes are gathered by time, not by bar index, which is why the borders from resolve are
    // passed. The result is the key of a note group, and a negative key means failure.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(r.slot), static_cast<float>(r.start),
                                            static_cast<float>(r.end), false, false, 0, false, false, false);
    if (key < 0) {
        setPersistError("Could not access the BarRange's notes");
        return nullptr;
    }
    return makeZelNoteGroup(zel, key);
}

PyObject* getKey(PyObject* self, void*) {
    ResolvedBars r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // An empty range has no span, so no key.
    if (isEmpty(self)) {
        Py_RETURN_NONE;
    }
    bool major = true;
    int32_t key = 0;
    const ScriptingZelHooks& hooks = scriptingZelHooks();
    if (hooks.keySignature != nullptr) {
        // The start is raised to 0 because the first bar's start may lie before zero. Without a
        // hook, major and 0 stay in force and a Key is still built.
        key = hooks.keySignature(r.slot, static_cast<float>(std::max(r.start, 0.0)), static_cast<float>(r.end), &major);
    }
    PyRef keyClass(moduleMember("Key"));
    if (!keyClass) {
        return nullptr;
    }
    // The signed number is split into a sign flag and a magnitude, since the format takes unsigned
    // values. A major key of -3 is passed as (1, 0, 3) and a minor key of 2 as (0, 1, 2).
    return PyObject_CallFunction(keyClass.get(), "III", major ? 1u : 0u, key >= 0 ? 1u : 0u,
                                 static_cast<unsigned int>(key < 0 ? -key : key));
}

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------

bool iteratorAtEnd(PyObject* container, int32_t* position) {
    if (*position < 0) {
        return true;
    }
    // A range that no longer resolves, for example because its Zel is gone, ends the loop quietly.
    // The exception has to be cleared, as Python must not see one pending beside a normal end.
    if (!resolveBarRange(container)) {
        PyErr_Clear();
        return true;
    }
    const IndexedRangeObject& range = asBarRange(container)->base;
    // The range is read anew at each check, so a change to last during a loop moves the point
    // where it stops. INT_MAX is tested by itself because no 32-bit position can be greater than
    // it.
    return range.last == INT_MAX || *position > range.last;
}

PyObject* iteratorItem(PyObject* container, int32_t position) {
    if (position < 0 || !resolveBarRange(container)) {
        return nullptr;
    }
    const IndexedRangeObject& range = asBarRange(container)->base;
    // The share of the range that lies before this bar, from 0 up to but not including 1. In the
    // range 4..7, position 5 gives (5 - 4) / 4 = 0.25. The added 1 also keeps a one-bar range from
    // dividing by zero.
    const double progress = static_cast<double>(position - range.first) / (range.last - range.first + 1);
    PyRef arguments(Py_BuildValue("(Oid)", asBarRange(container)->zel, position, progress));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeBar]), arguments.get(), nullptr)
                     : nullptr;
}

PyObject* iterate(PyObject* self) {
    if (!resolveBarRange(self)) {
        return nullptr;
    }
    IndexedRangeObject& range = asBarRange(self)->base;
    PyObject* iterator = makeScriptIterator(self, &range.iterators, iteratorAtEnd, iteratorItem);
    // The iterator is placed one before the first bar, so that stepping forward lands on it: a
    // range from index 4 starts at position 3. For a range from index 0 the position set by
    // makeScriptIterator is kept.
    if (iterator != nullptr && range.first > 0) {
        reinterpret_cast<IteratorObject*>(iterator)->position = range.first - 1;
    }
    return iterator;
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedBars r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // Deleting nothing counts as success, and passScriptEdit is not even asked.
    if (isEmpty(self)) {
        Py_RETURN_NONE;
    }
    if (!passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    if (!deleteBarNotes(static_cast<uint16_t>(r.slot), r.first, r.last)) {
        setPersistError("BarRange could not be deleted");
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Moves the bars within the zel or into another one. The limit is tested on the index of the last
// bar after landing: bars 4..7 moved to 10 land on 10..13, so 13 must be below kMaxBarsPerTrack.
// The sum is 64 bits wide so that a large destination cannot wrap around it.
PyObject* moveToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBars r;
    int32_t destination = 0;
    PyObject* zel = nullptr;
    if (!resolve(self, &r) || !parseBarDestination(args, kwargs, asBarRange(self)->zel, &destination, &zel)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    // The moved block must fit below the bar limit where it lands, as for a copy.
    if (r.last >= static_cast<uint32_t>(kMaxBarsPerTrack) ||
        static_cast<int64_t>(destination) + (r.last - r.first) >= kMaxBarsPerTrack) {
        return refuseTooManyBars();
    }
    // Slots are compared, not object pointers, so a second Zel object for the same slot counts as
    // a move within one document. moveBarsTo is told of that case with -1.
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true) ||
        (otherDocument && !passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true))) {
        return nullptr;
    }
    PyRef destinationZel = PyRef::borrow(zel);
    if (!moveBarsTo(static_cast<uint16_t>(r.slot), r.first, r.last, static_cast<uint32_t>(destination),
                    otherDocument ? slotOf(zel) : -1, false)) {
        setPersistError("BarRange could not be moved");
        return nullptr;
    }
    BarRangeObject* range = asBarRange(self);
    // Here the objects are compared, because the range has to hold the very Zel it was given, even
    // when both stand for one slot.
    if (zel != nullptr && zel != range->zel) {
        // The range leaves the old Zel's list while range->zel still points there, and joins the
        // new list once the pointer has changed. The old reference is dropped after the new one is
        // stored, so code run by that release never meets a dangling zel.
        removeZelRangeRef(range->zel, self);
        PyObject* old = range->zel;
        range->zel = destinationZel.release();
        Py_XDECREF(old);
        range->base.first = static_cast<int32_t>(r.first);
        range->base.last = static_cast<int32_t>(r.last);
        if (!addZelRangeRef(range->zel, self)) {
            return nullptr;
        }
    }
    return returnSelf(self);
}

PyObject* copyToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBars r;
    int32_t destination = 0;
    PyObject* zel = nullptr;
    if (!resolve(self, &r) || !parseBarDestination(args, kwargs, asBarRange(self)->zel, &destination, &zel)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    // A copy adds bars to those that exist, and a destination beyond the last bar also needs the
    // gap filled, hence the larger of the two. With 10 bars, copying 4 of them to index 20 gives 3
    // + 20 = 23 as the highest index.
    const int64_t largest = std::max<int64_t>(gTracks[r.slot].barCount, destination);
    if (static_cast<int64_t>(r.last - r.first) + largest >= kMaxBarsPerTrack) {
        return refuseTooManyBars();
    }
    const bool ok = zel != nullptr ? passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true)
                                   : passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true);
    if (!ok) {
        return nullptr;
    }
    PyRef destinationZel = PyRef::borrow(zel != nullptr ? zel : asBarRange(self)->zel);
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    if (!moveBarsTo(static_cast<uint16_t>(r.slot), r.first, r.last, static_cast<uint32_t>(destination),
                    otherDocument ? slotOf(zel) : -1, true)) {
        setPersistError("BarRange could not be copied");
        return nullptr;
    }
    // The copy is returned as a new BarRange, while this one stays on its source bars. Copying
    // 4..7 to 20 yields 20..23. Calling the type runs initBarRangeObject, which also enters the
    // new range in its Zel's list.
    PyRef arguments(Py_BuildValue("(OII)", destinationZel.get(), static_cast<unsigned int>(destination),
                                  static_cast<unsigned int>(destination + r.last - r.first)));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeBarRange]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

PyObject* stretchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBars r;
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    double duration = kUnsetNumber;
    if (!resolve(self, &r) || !parseStretchArguments(args, kwargs, &start, &end, &duration) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end") ||
        !checkFiniteArgument(duration, "duration")) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    // A new start alone skips the length test. It is made before passScriptEdit, so a stretch that
    // is too long is refused before the zel is touched.
    if (end != kUnsetNumber || duration != kUnsetNumber) {
        const TrackRecord& track = gTracks[r.slot];
        const double lastEnd = track.barCount > 0 ? track.barEnds[track.barCount - 1] : 0.0;
        // The bars behind the range shift by the change in its length. If the zel ends at 100 and
        // the range runs from 10 to 20, an end of 25 gives a new duration of 15 and a total of 100
        // + 15 - 10 = 105. When end and duration are both set, end decides.
        const double newDuration = end != kUnsetNumber ? end - r.start : duration;
        if (lastEnd + newDuration - (r.end - r.start) > kMaxZelSeconds) {
            (void)refuseTooLong();
            return nullptr;
        }
    }
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    const auto slot = static_cast<uint16_t>(r.slot);
    // The order is start, end, duration. Each step finds the bars by index, so it does not depend
    // on the times read by resolve, which an earlier step may have changed.
    if (start != kUnsetNumber && !stretchBarsStart(slot, r.first, r.last, static_cast<float>(start))) {
        setPersistError("BarRange start could not be stretched");
        return nullptr;
    }
    if (end != kUnsetNumber && !stretchBarsEnd(slot, r.first, r.last, static_cast<float>(end))) {
        setPersistError("BarRange end could not be stretched");
        return nullptr;
    }
    if (duration != kUnsetNumber &&
        !stretchBarsDuration(slot, r.first, r.last, static_cast<float>(duration), true)) {
        setPersistError("BarRange duration could not be stretched");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedBars r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    if (!reverseBars(static_cast<uint16_t>(r.slot), r.first, r.last)) {
        setPersistError("BarRange could not be reversed");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* playMethod(PyObject* self, PyObject*) {
    ResolvedBars r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    if (!isEmpty(self)) {
        const ScriptingZelHooks& hooks = scriptingZelHooks();
        // An installed hook takes over playback entirely; the document's own playBars is the
        // fallback. An empty range plays nothing and still returns itself.
        if (hooks.playBars != nullptr) {
            hooks.playBars(r.slot, static_cast<int32_t>(r.first), static_cast<int32_t>(r.last));
        } else {
            playBars(static_cast<uint16_t>(r.slot), r.first, r.last);
        }
    }
    return returnSelf(self);
}

PyObject* mixInMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedBars r;
    PyObject* notes = nullptr;
    if (!resolve(self, &r) || !parseNotesArgument(args, kwargs, &notes)) {
        return nullptr;
    }
    if (isEmpty(self)) {
        return returnSelf(self);
    }
    if (!passScriptEdit(r.zelId, -1, false, false, kSpanEditCount, true)) {
        return nullptr;
    }
    // Both branches leave the key of a group here, negative on failure. A NoteGroup passes its own
    // key. Anything else must resolve as a note, whose slot is passed apart from the range's, as
    // it may belong to another zel.
    int32_t key = -1;
    if (isScriptObject(notes, kTypeNoteGroup)) {
        key = mixInToBars(reinterpret_cast<NoteGroupObject*>(notes)->key, static_cast<uint16_t>(r.slot), r.first,
                          r.last);
        if (key < 0) {
            setPersistError("NoteGroup could not be added to BarRange");
            return nullptr;
        }
    } else {
        ResolvedNote note;
        if (!resolveNoteAs(notes, nullptr, &note)) {
            return nullptr;
        }
        key = mixInNoteToBars(static_cast<uint16_t>(note.slot), static_cast<uint32_t>(note.index),
                              static_cast<uint16_t>(r.slot), r.first, r.last);
        if (key < 0) {
            setPersistError("Note could not be added to BarRange");
            return nullptr;
        }
    }
    return makeZelNoteGroup(asBarRange(self)->zel, key);
}

// Functions that take keyword arguments have three parameters, but the method table stores the
// two-parameter PyCFunction. Going through void (*)() avoids the compiler's warning about
// mismatched function types, and METH_KEYWORDS makes Python call them with three.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

constexpr const char kDestinationTip[] =
    ":param bar:\n:type: int or None\n:param zel:\n:type: vantrel.Zel or None\n:rtype: vantrel.BarRange";

PyMethodDef kBarRangeMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"move_to", KEYWORDS(moveToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"copy_to", KEYWORDS(copyToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"stretch", KEYWORDS(stretchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type: float or None\n:param end:\n:type: float or None\n:param duration:\n"
     ":type: float or None\n:rtype: vantrel.BarRange"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.BarRange"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.BarRange"},
    {"mix_in", KEYWORDS(mixInMethod), METH_VARARGS | METH_KEYWORDS,
     ":param notes:\n:type: vantrel.Note or vantrel.NoteGroup\n:rtype: vantrel.Note or vantrel.NoteGroup"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";
char kDocInt[] = ":rtype: int";

PyGetSetDef kBarRangeAttributes[] = {
    {"first", getFirst, setFirst, kDocInt, nullptr},
    {"last", getLast, setLast, kDocInt, nullptr},
    {"start", getStart, nullptr, kDocFloat, nullptr},
    {"end", getEnd, nullptr, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"notes", getNotes, nullptr, ":rtype: vantrel.NoteGroup", nullptr},
    {"key", getKey, nullptr, ":rtype: vantrel.Key", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type keeps a pointer to this table, so it must live as long as the type does. Slots left
// null are not provided by it.
PySequenceMethods gBarRangeSequence{};

// Serves len(), where -1 tells Python that an exception is set. The range 4..7 has 7 - 4 + 1 = 4
// bars, and the empty mark is turned into 0 before it can enter that sum.
Py_ssize_t barRangeLength(PyObject* self) {
    if (!resolveBarRange(self)) {
        return -1;
    }
    const IndexedRangeObject& range = asBarRange(self)->base;
    return range.last == kEmptyRangeLast ? 0 : static_cast<Py_ssize_t>(range.last) - range.first + 1;
}

// Lets a Zel create its ranges through gZelChildMakers. It calls the type as a script would, so
// such ranges pass the same checks and registration. The fourth argument is passed just for a
// whole range.
PyObject* makeBarRange(PyObject* zel, int32_t first, int32_t last, bool whole) {
    PyRef arguments(whole ? Py_BuildValue("(OiiO)", zel, first, last, Py_True)
                          : Py_BuildValue("(Oii)", zel, first, last));
    return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeBarRange]), arguments.get(),
                                     nullptr)
                     : nullptr;
}

}  // namespace

int initBarRangeObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    BarRangeObject* range = asBarRange(self);
    // The word and the resolver go in before the shared initialisation, so it already finds them
    // there.
    std::snprintf(range->base.typeWord, sizeof range->base.typeWord, "%s", "BarRange");
    range->base.resolver = resolveBarRange;
    if (initIndexedRangeObject(self, args, kwargs) < 0) {
        return -1;
    }
    static char zelName[] = "zel";
    static char firstName[] = "first";
    static char lastName[] = "last";
    static char wholeName[] = "whole";
    static char* keywords[] = {zelName, firstName, lastName, wholeName, nullptr};
    PyObject* zel = nullptr;
    int first = 0;
    int last = 0;
    PyObject* whole = nullptr;
    // The shared initialisation has been given the same arguments. They are parsed again for the
    // Zel, which must be of the Zel type and still resolve. The indices used from here on are
    // those in range->base; first, last and whole are parsed to match the signature.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!ii|O:BarRange", keywords, &gScriptTypes[kTypeZel], &zel, &first,
                                     &last, &whole) ||
        !resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    // The range owns a reference to its Zel. It is stored before extendBarsForRange, which reads
    // the slot and the id through it.
    range->zel = PyRef::borrow(zel).release();
    if (range->base.last != kEmptyRangeLast && !extendBarsForRange(self)) {
        return -1;
    }
    // Joining the list comes last, when the indices are final. From then on changes to the bar map
    // reach this range.
    return addZelRangeRef(zel, self) ? 0 : -1;
}

// Has to run before PyType_Ready, which reads these tables to build the type's attributes.
void installBarRangeProtocols(PyTypeObject* type) {
    gBarRangeSequence.sq_length = barRangeLength;
    type->tp_as_sequence = &gBarRangeSequence;
    type->tp_iter = iterate;
    type->tp_methods = kBarRangeMethods;
    type->tp_getset = kBarRangeAttributes;
    gZelChildMakers.barRange = makeBarRange;
}
