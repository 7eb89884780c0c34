// vantrel.NoteGroup: a script's handle on a note group of a Zel's document.
// It keeps the Zel and the group's key and resolves both on every use; its
// length, iteration (with the upkeep of running loops when members come and
// go), attributes and methods; the groups the module made, which go with
// their last object.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <map>
#include <vector>

#include "document/audio_groups.h"
#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/time_edits.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "editing/vst_import.h"

namespace {

// Upper limit, in seconds, for where a group may end after copy_to, move_to or stretch. 360000
// seconds are 100 hours.
constexpr double kMaxZelSeconds = 360000.0;

// The two casts check nothing, so the caller must already know the object's type, through
// isScriptObject or because Python called it for that type.
NoteGroupObject* asGroup(PyObject* object) { return reinterpret_cast<NoteGroupObject*>(object); }
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }

// Keys of the groups the module made for scripts, with their Zel's id: only
// these are deleted when an object of theirs goes.
std::map<int32_t, int32_t> gMadeGroupKeys;

// What resolve finds for one call. The pointers are never stored in the script object, which keeps
// only the Zel and the key. Code that may lose or move the group in between looks it up again by
// key.
struct ResolvedGroup {
    int32_t slot = -1;
    int32_t zelId = 0;
    int32_t key = -1;
    NoteGroupNode* group = nullptr;
    TrackRecord* track = nullptr;
};

// The group of the key when it belongs to the document of the Zel object.
NoteGroupNode* groupOfDocument(int32_t key, PyObject* zel) {
    // A negative key and the marker of a deleted group name no group, so they are turned away
    // before the lookup.
    if (key < 0 || key == kDeletedIndex) {
        return nullptr;
    }
    NoteGroupNode* group = findNoteGroup(key);
    if (group == nullptr) {
        return nullptr;
    }
    // The Zel's id is cut to 32 bits, the width in which gMadeGroupKeys keeps it too, so the
    // comparisons here and in releaseNoteGroupObject agree.
    const auto id = static_cast<int32_t>(asZel(zel)->id);
    // A group that carries a Zel id belongs to that Zel alone. An id of 0 means the group names no
    // Zel, and the track index below decides instead.
    if (group->zelId != 0 && group->zelId != id) {
        return nullptr;
    }
    const int32_t slot = asZel(zel)->slot;
    // Without a Zel id the group must sit on the Zel's own slot. If the group has no track index,
    // or the Zel's slot is INT_MAX, there is nothing to compare and the group is accepted.
    if (group->zelId == 0 && group->trackIndex >= 0 && slot != INT_MAX && group->trackIndex != slot) {
        return nullptr;
    }
    return group;
}

// Every method goes through here before it touches the group. On failure a Python error is set and
// false returned, so callers just return their error value. The number in the message tells a
// wrong object type (1) from a missing group or one of another document (2).
bool resolve(PyObject* self, ResolvedGroup* out) {
    if (!isScriptObject(self, kTypeNoteGroup)) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup not found (1)", reportSuffix());
        return false;
    }
    NoteGroupObject* object = asGroup(self);
    if (object->zel == nullptr || object->key < 0 || object->key == kDeletedIndex ||
        findNoteGroup(object->key) == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup not found (2)", reportSuffix());
        return false;
    }
    // Has to succeed before the Zel's slot is used below as an index into gTracks.
    if (!resolveZelObjectAs(object->zel, true, "NoteGroup")) {
        return false;
    }
    NoteGroupNode* group = groupOfDocument(object->key, object->zel);
    if (group == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup not found (2)", reportSuffix());
        return false;
    }
    // Callers that only want to know whether the group still stands pass null.
    if (out != nullptr) {
        out->slot = asZel(object->zel)->slot;
        out->zelId = static_cast<int32_t>(asZel(object->zel)->id);
        out->key = object->key;
        out->group = group;
        out->track = &gTracks[out->slot];
    }
    return true;
}

// Gives the caller a reference of its own, as Python expects of a return value. Methods that end
// with it can be chained in a script.
PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

// Calls change(position, member index) for every live iterator of the group
// standing on a valid member.
template <typename Change>
void forEachIteratorOnMember(PyObject* self, const NoteGroupNode* group, Change change) {
    RangeObjectList* list = asGroup(self)->iterators;
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        PyObject* object = PyWeakref_GetObject(reference);
        // The list holds weak references. One whose iterator has gone yields None, which fails
        // this type test and is skipped.
        if (!isScriptObject(object, kTypeIterator)) {
            continue;
        }
        // Taken by reference, so that change can move the loop itself.
        int32_t& position = reinterpret_cast<IteratorObject*>(object)->position;
        // Skips loops that are before the first member (INT_MAX) or past the last one. They stand
        // on no member, and noteIndices must not be read at their position.
        if (position >= 0 && position != INT_MAX && static_cast<uint32_t>(position) < group->noteCount) {
            change(position, group->noteIndices[position]);
        }
    }
}

// Unlike forEachIteratorOnMember this reaches every live iterator wherever it stands, including
// those already past the end.
void setIteratorPositions(PyObject* self, int32_t value) {
    RangeObjectList* list = asGroup(self)->iterators;
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        PyObject* object = PyWeakref_GetObject(reference);
        if (isScriptObject(object, kTypeIterator)) {
            reinterpret_cast<IteratorObject*>(object)->position = value;
        }
    }
}

}  // namespace

// Keeps loops on their place when one note leaves or enters the group. It must run while the group
// still has its old member list, because it reads the member under each loop. Note numbers are
// compared instead of positions, which relies on the members being in ascending order.
void adjustGroupIterators(PyObject* self, int32_t note, bool excluded) {
    NoteGroupNode* group = findNoteGroup(asGroup(self)->key);
    if (group == nullptr) {
        return;
    }
    forEachIteratorOnMember(self, group, [&](int32_t& position, uint32_t member) {
        // The equal case counts too: if the note under the loop leaves, the loop steps back, so
        // that its next step reaches the follower. With members 3, 5, 8 and a loop at position 1
        // (note 5), excluding 5 gives position 0, and the next one, position 1, is now note 8.
        if (excluded && member >= static_cast<uint32_t>(note)) {
            // Stepping back from position 0 would give -1, but iteratorAtEnd takes a negative
            // position as finished. INT_MAX stands for "before the first member" instead.
            position = position == 0 ? INT_MAX : position - 1;
        } else if (!excluded && static_cast<uint32_t>(note) < member) {
            // With members 3 and 8 and a loop at position 1 (note 8), note 5 coming in pushes 8 to
            // position 2. The loop follows it and does not return 8 twice.
            ++position;
        }
    });
}

void endGroupIterators(PyObject* self) {
    NoteGroupNode* group = findNoteGroup(asGroup(self)->key);
    // A position equal to noteCount is what iteratorAtEnd takes as the end. Without a group
    // INT_MAX - 1 is used, since INT_MAX itself means "before the first member".
    setIteratorPositions(self, group != nullptr ? static_cast<int32_t>(group->noteCount) : INT_MAX - 1);
}

// INT_MAX is the same "before the first member" position that adjustGroupIterators sets when the
// member at position 0 leaves.
void rewindGroupIterators(PyObject* self) { setIteratorPositions(self, INT_MAX); }

// Notes [first, first + count) of the Zel are about to leave every group: the
// loops over the Zel's groups go on with the first member not yet returned.
void removeNotesUnderGroupIterators(PyObject* zel, int32_t first, int32_t count) {
    // Must be called before the notes leave the groups, as the old member lists are counted below.
    // A Zel without a list of groups, or an empty range, needs no upkeep.
    RangeObjectList* groups = asZel(zel)->noteGroups;
    if (groups == nullptr || count <= 0) {
        return;
    }
    for (PyObject* reference : *groups) {
        PyObject* object = PyWeakref_GetObject(reference);
        if (!isScriptObject(object, kTypeNoteGroup)) {
            continue;
        }
        NoteGroupNode* group = findNoteGroup(asGroup(object)->key);
        if (group == nullptr) {
            continue;
        }
        // Counts the leaving members up to and including the one under the loop, and steps back by
        // that many. With members 2, 4, 5, 9, a loop at position 2 and notes 4 and 5 leaving, two
        // are counted: the loop goes to position 0 (note 2) and its next member is 9. Counting by
        // position needs no sorted list.
        forEachIteratorOnMember(object, group, [&](int32_t& position, uint32_t) {
            int32_t removed = 0;
            for (int32_t k = 0; k <= position; ++k) {
                const uint32_t member = group->noteIndices[k];
                if (member >= static_cast<uint32_t>(first) && member < static_cast<uint32_t>(first + count)) {
                    ++removed;
                }
            }
            // If everything returned so far is leaving, the result would be negative. The loop
            // then stands before the first member and starts with what remains.
            position = position - removed < 0 ? INT_MAX : position - removed;
        });
    }
}

// Takes the object out of its Zel's list and, when the module made the group, deletes the group as
// well. Groups that a script merely opened have no entry in gMadeGroupKeys and stay.
void releaseNoteGroupObject(PyObject* self) {
    NoteGroupObject* object = asGroup(self);
    if (object->zel != nullptr) {
        removeZelNoteGroupRef(object->zel, self);
    }
    if (object->key == kDeletedIndex) {
        return;
    }
    auto made = gMadeGroupKeys.find(object->key);
    if (made == gMadeGroupKeys.end()) {
        return;
    }
    // Copied out before the erase, which makes the iterator unusable.
    const int32_t zelId = made->second;
    gMadeGroupKeys.erase(made);
    // Only the group it was made for: a key freed with its Zel stays freed.
    const NoteGroupNode* group = findNoteGroup(object->key);
    if (object->key != 0 && group != nullptr && (group->zelId == 0 || group->zelId == zelId)) {
        deleteNoteGroup(object->key);
    }
}

// Runs for vantrel.NoteGroup(zel, key) in a script and for the objects the module makes itself,
// since newMadeGroup and makeGroup call the type. The range of the key and its existence are
// checked first, then the Zel, then whether the two belong together. The fields are filled only
// after all of that has passed.
int initNoteGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char zelName[] = "zel";
    static char keyName[] = "key";
    static char* keywords[] = {zelName, keyName, nullptr};
    PyObject* zel = nullptr;
    unsigned int key = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!I:NoteGroup", keywords, &gScriptTypes[kTypeZel], &zel,
                                     &key)) {
        return -1;
    }
    // Keys from INT_MAX upwards are refused before the cast, so that the signed key cannot turn
    // negative.
    if (key >= static_cast<unsigned int>(INT_MAX) || findNoteGroup(static_cast<int32_t>(key)) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "NoteGroup not found");
        return -1;
    }
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    if (groupOfDocument(static_cast<int32_t>(key), zel) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "NoteGroup not found");
        return -1;
    }
    NoteGroupObject* object = asGroup(self);
    // The object holds its own reference to the Zel, which therefore lives at least as long as the
    // group object needs it.
    object->zel = PyRef::borrow(zel).release();
    object->key = static_cast<int32_t>(key);
    // The list through which running loops are found again. It starts empty, and groupIterator
    // passes it on for each new iterator.
    object->iterators = new (std::nothrow) RangeObjectList();
    if (object->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // Entering the Zel's list comes last, when the object is complete.
    // removeNotesUnderGroupIterators finds the group objects through that list.
    return addZelNoteGroupRef(zel, self) ? 0 : -1;
}

namespace {

// A NoteGroup object of a group the module has just made; the group goes
// when the object cannot be made.
PyObject* newMadeGroup(PyObject* zel, int32_t key) {
    // The object is made by calling the type, so the key passes the same checks as one given by a
    // script.
    PyRef arguments(Py_BuildValue("(OI)", zel, static_cast<unsigned int>(key)));
    PyObject* object =
        arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeNoteGroup]), arguments.get(), nullptr)
                  : nullptr;
    if (object == nullptr) {
        // The key is not in gMadeGroupKeys yet, so releasing a half-made object does not delete
        // the group. It is deleted here, exactly once.
        deleteNoteGroup(key);
        return nullptr;
    }
    // Marked only now that an object exists whose release will remove the entry and the group.
    gMadeGroupKeys[key] = static_cast<int32_t>(asZel(zel)->id);
    return object;
}

// The Zel's maker: stored groups and the program's own are never marked.
PyObject* makeGroup(PyObject* zel, int32_t key) {
    const int32_t slot = asZel(zel)->slot;
    // The slot is checked against the track count before the stored selection and loop keys are
    // asked for it. Keys 0 and 1 count as stored whatever the slot is.
    const bool stored = key <= 1 || (slot >= 0 && slot < gTrackCount &&
                                     (key == storedSelectionKey(slot, false) || key == storedLoopKey(slot, false)));
    if (stored) {
        // Made without an entry in gMadeGroupKeys, so the group outlives the script object.
        PyRef arguments(Py_BuildValue("(OI)", zel, static_cast<unsigned int>(key)));
        return arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeNoteGroup]),
                                         arguments.get(), nullptr)
                         : nullptr;
    }
    return newMadeGroup(zel, key);
}

// ---------------------------------------------------------------------------
// Length and iteration
// ---------------------------------------------------------------------------

Py_ssize_t groupLength(PyObject* self) {
    // A length of -1 with an error set is how a sequence reports failure to Python.
    ResolvedGroup r;
    return resolve(self, &r) ? static_cast<Py_ssize_t>(r.group->noteCount) : -1;
}

// Tells a running loop whether it has finished. Members may have come or gone since the last step,
// so the count is read anew each time. A group that no longer resolves also ends the loop, with
// the error from resolve left set.
bool iteratorAtEnd(PyObject* container, int32_t* position) {
    if (*position < 0) {
        return true;
    }
    ResolvedGroup r;
    if (!resolve(container, &r)) {
        return true;
    }
    return static_cast<uint32_t>(*position) >= r.group->noteCount;
}

// Makes the Note for the member at a position. Only negative positions are refused here:
// iteratorAtEnd must have returned false first, or noteIndices would be read past the members.
PyObject* iteratorItem(PyObject* container, int32_t position) {
    if (position < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Invalid iterator", reportSuffix());
        return nullptr;
    }
    ResolvedGroup r;
    if (!resolve(container, &r)) {
        return nullptr;
    }
    // The share of the loop already done when this note is handed out: the second of four notes
    // gives 1 / 4 = 0.25. It stays below 1 even for the last one. The count cannot be 0 here, as a
    // valid position lies below it.
    const double progress = static_cast<double>(position) / r.group->noteCount;
    return newNoteObject(asGroup(container)->zel, static_cast<int32_t>(r.group->noteIndices[position]), progress);
}

PyObject* groupIterator(PyObject* self) {
    // Checked at once, so that a loop over a vanished group fails when it starts and not at its
    // first step.
    if (!resolve(self, nullptr)) {
        return nullptr;
    }
    // The address of the list goes along because the upkeep functions above can reach a loop only
    // through it.
    return makeScriptIterator(self, &asGroup(self)->iterators, iteratorAtEnd, iteratorItem);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* getStart(PyObject* self, void*) {
    ResolvedGroup r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.group->startTime) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
    ResolvedGroup r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.group->endTime) : nullptr;
}

PyObject* getDuration(PyObject* self, void*) {
    ResolvedGroup r;
    // Widened to double before subtracting, so the difference is not rounded to float. After clear
    // both times are -1 and the duration is 0.
    return resolve(self, &r) ? PyFloat_FromDouble(static_cast<double>(r.group->endTime) - r.group->startTime)
                             : nullptr;
}

PyObject* getNumberOfNotes(PyObject* self, void*) {
    ResolvedGroup r;
    return resolve(self, &r) ? PyLong_FromUnsignedLong(r.group->noteCount) : nullptr;
}

void requestRefresh() {
    // The hook is optional; without one the change is made and nothing is redrawn from here.
    if (scriptManagerHooks().requestRefresh != nullptr) {
        scriptManagerHooks().requestRefresh();
    }
}

// The number assigned to start or end; false with the error.
bool timeValue(PyObject* value, const char* which, double* out) {
    // Python calls a setter with a null value for "del group.start".
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A NoteGroup's %s time cannot be deleted", which);
        return false;
    }
    // Only floats and ints, with their subclasses, are taken. Strings and other objects that could
    // be converted are refused.
    if (!PyFloat_Check(value) && !PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "A NoteGroup's %s time must be set to a number", which);
        return false;
    }
    *out = PyFloat_AsDouble(value);
    // -1.0 is both a valid number and the error result, so only the pending error tells them
    // apart. An int too large for a double ends here.
    if (*out == -1.0 && PyErr_Occurred()) {
        return false;
    }
    return checkFiniteArgument(*out, which);
}

int setStart(PyObject* self, PyObject* value, void*) {
    ResolvedGroup r;
    double time = 0;
    if (!resolve(self, &r) || !timeValue(value, "start", &time)) {
        return -1;
    }
    // Negative times become 0, and the start cannot pass the end: with the end at 4, setting 6
    // gives 4 and setting -2 gives 0. On a cleared group the end is -1, so the start stays -1
    // until an end has been set. Only the range changes; the members are left as they are.
    r.group->startTime = std::min(static_cast<float>(std::max(time, 0.0)), r.group->endTime);
    requestRefresh();
    return 0;
}

int setEnd(PyObject* self, PyObject* value, void*) {
    ResolvedGroup r;
    double time = 0;
    if (!resolve(self, &r) || !timeValue(value, "end", &time)) {
        return -1;
    }
    // The mirror of setStart: with the start at 2, setting the end to 1 gives 2. A cleared group
    // takes the new end as it is, since its start is -1.
    r.group->endTime = std::max(static_cast<float>(std::max(time, 0.0)), r.group->startTime);
    requestRefresh();
    return 0;
}

PyObject* pitchBound(PyObject* self, bool upper) {
    ResolvedGroup r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // The bounds are kept as frequencies. The module's own "frequency" function turns one into a
    // Pitch, and setPitchBound reads the frequency attribute back.
    const double hz = upper ? r.group->highFrequency : r.group->lowFrequency;
    return callModuleFunctionWith("frequency", Py_BuildValue("(d)", hz));
}

int setPitchBound(PyObject* self, PyObject* value, bool upper) {
    const char* name = upper ? "pitch_upper" : "pitch_lower";
    ResolvedGroup r;
    if (!resolve(self, &r)) {
        return -1;
    }
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A NoteGroup's %s cannot be deleted", name);
        return -1;
    }
    PyRef pitchClass(moduleMember("Pitch"));
    // A missing Pitch class and a failed instance test both give -1 with the error already set, so
    // one check below covers them.
    const int instance = pitchClass ? PyObject_IsInstance(value, pitchClass.get()) : -1;
    if (instance < 0) {
        return -1;
    }
    if (instance == 0) {
        PyErr_Format(PyExc_TypeError, "A NoteGroup's %s must be set to a Pitch object", name);
        return -1;
    }
    PyRef frequency(PyObject_GetAttrString(value, "frequency"));
    const double hz = frequency ? PyFloat_AsDouble(frequency.get()) : -1.0;
    // Catches a failed attribute read as well as a failed conversion; hz is meaningless in both
    // cases.
    if (PyErr_Occurred() || !checkFiniteArgument(hz, "frequency")) {
        return -1;
    }
    (upper ? r.group->highFrequency : r.group->lowFrequency) = static_cast<float>(hz);
    return 0;
}

PyObject* getPitchLower(PyObject* self, void*) { return pitchBound(self, false); }
PyObject* getPitchUpper(PyObject* self, void*) { return pitchBound(self, true); }
int setPitchLower(PyObject* self, PyObject* value, void*) { return setPitchBound(self, value, false); }
int setPitchUpper(PyObject* self, PyObject* value, void*) { return setPitchBound(self, value, true); }

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* adjustPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedGroup r;
    double by = 0;
    // The order matters: the group, then the arguments, and the edit gate last, so that a bad
    // argument never reaches passScriptEdit. Whichever check fails has set the error. The other
    // editing methods follow the same pattern.
    if (!resolve(self, &r) || !parseByArgument(args, kwargs, &by) || !checkFiniteArgument(by, "by") ||
        !passScriptEdit(r.zelId, -1, true, false, 0, true)) {
        return nullptr;
    }
    adjustNoteGroupPitch(r.key, static_cast<float>(by));
    // The result is checked by looking the key up again, not through a return value.
    if (findNoteGroup(r.key) == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Could not adjust pitch as track or NoteGroup cannot be found");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* reduceLayersMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedGroup r;
    double to = 0;
    if (!resolve(self, &r) || !parseToArgument(args, kwargs, &to) || !checkFiniteArgument(to, "to") ||
        !passScriptEdit(r.zelId, -1, true, false, 0, true)) {
        return nullptr;
    }
    // The gate has run since r was filled, so the group, slot and Zel id are fetched again before
    // trimQuietLayers gets the raw pointer.
    if (!resolve(self, &r)) {
        // The general message from resolve is replaced by one that names the operation.
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Could not reduce layers as track or NoteGroup cannot be found");
        return nullptr;
    }
    // The editing's trimming, the one the VST import uses.
    trimQuietLayers(r.group, to, r.slot, r.zelId);
    return returnSelf(self);
}

bool groupHolds(const NoteGroupNode* group, uint32_t note) {
    // A plain search through all members, so it works for lists in any order.
    return std::find(group->noteIndices, group->noteIndices + group->noteCount, note) !=
           group->noteIndices + group->noteCount;
}

void excludeNoteFromGroup(PyObject* self, uint32_t note, int32_t slot) {
    NoteGroupNode* group = findNoteGroup(asGroup(self)->key);
    // If the note is not a member nothing may happen, or the loops would be shifted for a removal
    // that never takes place.
    if (group == nullptr || group->noteCount == 0 || !groupHolds(group, note)) {
        return;
    }
    // Before the removal, because the loops' places are worked out from the old member list.
    adjustGroupIterators(self, static_cast<int32_t>(note), true);
    removeNoteFromGroup(asGroup(self)->key, static_cast<uint16_t>(slot), note);
}

// Adds one note unless it is already a member, so no note comes in twice through here. The loops
// are moved only after the addition is known to have worked, which is why adjustGroupIterators is
// not used.
void includeNoteInGroup(PyObject* self, uint32_t note, int32_t slot, bool sortNow, const NoteGroupNode* clip) {
    NoteGroupNode* group = findNoteGroup(asGroup(self)->key);
    if (group == nullptr || groupHolds(group, note)) {
        return;
    }
    // The members under the loops before the note comes in.
    std::vector<std::pair<int32_t*, uint32_t>> standing;
    RangeObjectList* list = asGroup(self)->iterators;
    if (list != nullptr) {
        for (PyObject* reference : *list) {
            PyObject* object = PyWeakref_GetObject(reference);
            if (!isScriptObject(object, kTypeIterator)) {
                continue;
            }
            int32_t& position = reinterpret_cast<IteratorObject*>(object)->position;
            if (position >= 0 && position != INT_MAX && static_cast<uint32_t>(position) < group->noteCount) {
                // Keeps the address of the loop's position with the member it stands on, since the
                // list may look different after the addition.
                standing.emplace_back(&position, group->noteIndices[position]);
            }
        }
    }
    const uint32_t before = group->noteCount;
    addNoteToGroup(group, static_cast<uint16_t>(slot), note, sortNow, clip);
    // Looked up again by key, as the old pointer is not relied on after the addition.
    group = findNoteGroup(asGroup(self)->key);
    // If the count has not grown the note did not come in, and moving the loops would make them
    // skip a member.
    if (group != nullptr && group->noteCount > before) {
        for (auto& [position, member] : standing) {
            // A note with a lower number goes in front of the member under the loop, which moves
            // up by one. With a loop on note 8, adding 5 shifts it; adding 9 does not, and the
            // loop still gets to 9.
            if (note < member) {
                ++*position;
            }
        }
    }
}

PyObject* includeOrExclude(PyObject* self, PyObject* args, PyObject* kwargs, bool include) {
    ResolvedGroup r;
    PyObject* notes = nullptr;
    if (!resolve(self, &r) || !parseNotesArgument(args, kwargs, &notes)) {
        return nullptr;
    }
    // parseNotesArgument lets through a Note or a NoteGroup, so whatever is not a Note is cast to
    // a group.
    PyObject* otherZel = isScriptObject(notes, kTypeNote) ? reinterpret_cast<NoteObject*>(notes)->zel
                                                          : asGroup(notes)->zel;
    // Slots are compared, not Zel objects: two script objects for the same document are accepted
    // as the same Zel.
    if (otherZel == nullptr || asZel(otherZel)->slot != r.slot) {
        PyErr_SetString(PyExc_ValueError, "'notes' needs to be in the same Zel as the NoteGroup");
        return nullptr;
    }
    if (isScriptObject(notes, kTypeNote)) {
        const auto index = static_cast<uint32_t>(reinterpret_cast<NoteObject*>(notes)->index);
        if (include) {
            includeNoteInGroup(self, index, r.slot, true, nullptr);
        } else {
            excludeNoteFromGroup(self, index, r.slot);
        }
        return returnSelf(self);
    }
    // A group's members, copied first: the group may be this one.
    const NoteGroupNode* source = findNoteGroup(asGroup(notes)->key);
    std::vector<uint32_t> members(source->noteIndices, source->noteIndices + source->noteCount);
    const uint32_t count = r.track->noteLists[0].count;
    for (size_t k = 0; k < members.size(); ++k) {
        // A member beyond the track's note list stands for no note and is passed over.
        if (members[k] >= count) {
            continue;
        }
        if (include) {
            // The source group is looked up by key for each member, as the additions before it may
            // have changed where groups are stored.
            includeNoteInGroup(self, members[k], r.slot, k + 1 == members.size(), findNoteGroup(asGroup(notes)->key));
        } else {
            excludeNoteFromGroup(self, members[k], r.slot);
        }
    }
    return returnSelf(self);
}

PyObject* excludeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    return includeOrExclude(self, args, kwargs, false);
}

PyObject* includeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    return includeOrExclude(self, args, kwargs, true);
}

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    if (!deleteNoteGroupNotes(r.key, false, true)) {
        PyErr_SetString(PyExc_RuntimeError, "Could not delete as track or NoteGroup cannot be found");
        return nullptr;
    }
    // The group can still be there after its notes are gone. Its loops then go back before the
    // first member. If it has gone too, the deletion still succeeded, so the error from resolve is
    // dropped.
    if (resolve(self, nullptr)) {
        rewindGroupIterators(self);
    } else {
        PyErr_Clear();
    }
    Py_RETURN_NONE;
}

// Where copy_to and move_to put the notes, as worked out by parseDestination.
struct Destination {
    PyObject* zel = nullptr;   // borrowed: the given Zel or the group's own
    int32_t slot = -1;
    bool otherDocument = false;
};

bool parseDestination(PyObject* self, PyObject* args, PyObject* kwargs, const ResolvedGroup& r, double* time,
                      Destination* d) {
    PyObject* zel = nullptr;
    if (!parseTimeDestination(args, kwargs, self, false, time, &zel) || !checkFiniteArgument(*time, "time")) {
        return false;
    }
    d->zel = zel != nullptr ? zel : asGroup(self)->zel;
    d->slot = zel != nullptr ? asZel(zel)->slot : r.slot;
    // Decided by slot, so naming the group's own Zel, even through another script object, counts
    // as the same document.
    d->otherDocument = d->slot != r.slot;
    // Without a time the notes keep the group's own start, which is useful mainly with another
    // Zel.
    if (*time == kUnsetNumber) {
        *time = r.group->startTime;
    }
    // The new end is the new start plus the group's length: a group from 10 to 25 put at 100 ends
    // at 115.
    if (r.group->endTime + *time - r.group->startTime > kMaxZelSeconds) {
        return refuseTooLong();
    }
    return true;
}

PyObject* copyToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedGroup r;
    double time = kUnsetNumber;
    Destination d;
    if (!resolve(self, &r) || !parseDestination(self, args, kwargs, r, &time, &d)) {
        return nullptr;
    }
    const auto count = static_cast<int32_t>(r.group->noteCount);
    // A copy changes only the document that receives it, so just that one is asked. The number of
    // notes to be added goes along.
    const bool passed = d.otherDocument
                            ? passScriptEdit(static_cast<int32_t>(asZel(d.zel)->id), -1, false, false, count, true)
                            : passScriptEdit(r.zelId, -1, true, false, count, true);
    if (!passed) {
        return nullptr;
    }
    // A target slot of -1 means the group's own document. The fifth argument is what sets a copy
    // (true) apart from a move (false).
    const int32_t key = moveNoteGroupTo(r.key, static_cast<float>(time), d.otherDocument ? d.slot : -1, false,
                                        true, true);
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup could not be copied", persistSuffix());
        return nullptr;
    }
    // The new group is tied to the receiving Zel and marked as made by the module, so it goes with
    // its object.
    return newMadeGroup(d.zel, key);
}

PyObject* moveToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedGroup r;
    double time = kUnsetNumber;
    Destination d;
    if (!resolve(self, &r) || !parseDestination(self, args, kwargs, r, &time, &d)) {
        return nullptr;
    }
    const auto count = static_cast<int32_t>(r.group->noteCount);
    // A move to another document changes both of them. Both must agree before anything is moved.
    if (!passScriptEdit(r.zelId, -1, true, false, count, true) ||
        (d.otherDocument && !passScriptEdit(static_cast<int32_t>(asZel(d.zel)->id), -1, false, false, count, true))) {
        return nullptr;
    }
    // d.zel is only borrowed, so a reference is taken before the move and handed to the object
    // below. If the Zel stays the same, it is simply dropped at the end.
    PyRef destination = PyRef::borrow(d.zel);
    if (moveNoteGroupTo(r.key, static_cast<float>(time), d.otherDocument ? d.slot : -1, false, false, true) < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup could not be moved", persistSuffix());
        return nullptr;
    }
    NoteGroupObject* object = asGroup(self);
    // Compares the objects, not the slots: the group object takes over the Zel object it was given
    // even when both stand for one document.
    if (d.zel != object->zel) {
        // The object leaves the old Zel's list while it still holds that Zel. The old reference is
        // dropped only after object->zel points to the new one, because the release may run other
        // code that looks at the object.
        removeZelNoteGroupRef(object->zel, self);
        PyObject* old = object->zel;
        object->zel = destination.release();
        Py_XDECREF(old);
        if (!addZelNoteGroupRef(object->zel, self)) {
            return nullptr;
        }
    }
    return returnSelf(self);
}

PyObject* stretchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedGroup r;
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    double duration = kUnsetNumber;
    if (!resolve(self, &r) || !parseStretchArguments(args, kwargs, &start, &end, &duration) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end") ||
        !checkFiniteArgument(duration, "duration")) {
        return nullptr;
    }
    // The end is checked as given, the duration from the group's present start: with a start of
    // 359990, a duration of 20 would reach 360010 and is refused.
    if ((end != kUnsetNumber && end > kMaxZelSeconds) ||
        (duration != kUnsetNumber && r.group->startTime + duration > kMaxZelSeconds)) {
        (void)refuseTooLong();
        return nullptr;
    }
    if (!passScriptEdit(r.zelId, -1, true, false, static_cast<int32_t>(r.group->noteCount), true)) {
        return nullptr;
    }
    // The values given are applied in the order start, end, duration, each by key to what the step
    // before left.
    if (start != kUnsetNumber && !stretchNoteGroupStart(r.key, static_cast<float>(start), false, true)) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup start could not be stretched", persistSuffix());
        return nullptr;
    }
    if (end != kUnsetNumber && !stretchNoteGroupEnd(r.key, static_cast<float>(end), false, true, false, true)) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup end could not be stretched", persistSuffix());
        return nullptr;
    }
    if (duration != kUnsetNumber) {
        // A shorter duration is raised to just under one frame: with a frame period of 0.02, a
        // duration of 0 becomes 0.019.
        const double shortest = r.track->framePeriod - 0.001;
        if (!stretchNoteGroupDuration(r.key, static_cast<float>(std::max(duration, shortest)), false)) {
            setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup duration could not be stretched", persistSuffix());
            return nullptr;
        }
    }
    return returnSelf(self);
}

PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, -1, true, false, 0, true)) {
        return nullptr;
    }
    if (!reverseNoteGroup(r.key, false)) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup could not be reversed", persistSuffix());
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* playMethod(PyObject* self, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // Playing changes nothing in the document, so the edit gate is not asked.
    playNoteGroup(r.key);
    return returnSelf(self);
}

PyObject* clearMethod(PyObject* self, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // Only the membership is dropped; the notes stay in the document, which is why no edit gate is
    // asked. A running loop ends by itself, as no position is below a count of 0. A start and end
    // of -1 stand for "no range".
    r.group->noteCount = 0;
    r.group->startTime = -1;
    r.group->endTime = -1;
    requestRefresh();
    return returnSelf(self);
}

PyObject* groupMethod(PyObject* self, PyObject*, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    // With fewer than two members there is nothing to tie together, and the call succeeds without
    // a change.
    if (r.group->noteCount > 1) {
        groupNotes(r.group, 0, 0);
    }
    return returnSelf(self);
}

PyObject* ungroupMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char flattenName[] = "flatten";
    static char* keywords[] = {flattenName, nullptr};
    // An int and not a bool, because the "p" format writes an int.
    int flatten = 0;
    ResolvedGroup r;
    if (!resolve(self, &r) || !PyArg_ParseTupleAndKeywords(args, kwargs, "|p:ungroup", keywords, &flatten) ||
        !passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    r.group->ungroup(flatten != 0);
    return returnSelf(self);
}

// Sets the error and returns null, so a caller can return its result directly. The number points
// to the step that failed, but 2 and 3 are each used for two steps of filterMethod.
PyObject* filterFailure(int number) {
    char text[64];
    std::snprintf(text, sizeof text, "NoteGroup could not be filtered (%d)", number);
    setErrorWithSuffix(PyExc_RuntimeError, text, reportSuffix());
    return nullptr;
}

// Runs Python's own filter or itertools.filterfalse over the group and collects the notes that
// come out in a new group. Both are lazy, so the script's function is called during the
// PyIter_Next loop and not before.
PyObject* filterMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char addName[] = "add";
    static char omitName[] = "omit";
    static char* keywords[] = {addName, omitName, nullptr};
    PyObject* add = nullptr;
    PyObject* omit = nullptr;
    ResolvedGroup r;
    // Both arguments must be Python functions, which includes lambdas. "omit" can only be given by
    // name, because of the "$" in the format.
    if (!resolve(self, &r) || !PyArg_ParseTupleAndKeywords(args, kwargs, "|O!$O!:filter", keywords, &PyFunction_Type,
                                                          &add, &PyFunction_Type, &omit)) {
        return nullptr;
    }
    if (add != nullptr && omit != nullptr) {
        PyErr_SetString(PyExc_TypeError, "Only one of 'add' or 'omit' may be specified");
        return nullptr;
    }
    if (add == nullptr && omit == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Either 'add' or 'omit' must be specified");
        return nullptr;
    }
    PyRef selector;
    if (add != nullptr) {
        PyObject* builtin = PyDict_GetItemString(PyEval_GetBuiltins(), "filter");
        if (builtin == nullptr) {
            return filterFailure(1);
        }
        // The builtins dictionary only lends its entry, so a reference of its own is needed,
        // unlike the attribute fetched in the other branch.
        selector = PyRef::borrow(builtin);
    } else {
        PyRef itertools(PyImport_ImportModule("itertools"));
        if (!itertools) {
            PyErr_Clear();
            return filterFailure(2);
        }
        selector = PyRef(PyObject_GetAttrString(itertools.get(), "filterfalse"));
        if (!selector) {
            PyErr_Clear();
            return filterFailure(3);
        }
    }
    // Going through self means the function receives the same Note objects as a script's own loop
    // over the group.
    PyRef result(PyObject_CallFunctionObjArgs(selector.get(), add != nullptr ? add : omit, self, nullptr));
    if (!result) {
        PyErr_Clear();
        return filterFailure(2);
    }
    PyRef iterator(PyObject_GetIter(result.get()));
    if (!iterator) {
        PyErr_Clear();
        return filterFailure(3);
    }
    // Room for every member of the source, and for at least one note when the source is empty.
    NoteGroupNode* made = appendNoteGroup(static_cast<int16_t>(r.slot), std::max<uint32_t>(r.group->noteCount, 1),
                                          false);
    if (made == nullptr) {
        return filterFailure(4);
    }
    // The new group takes the time range of the source, not the range of the notes that pass.
    made->startTime = r.group->startTime;
    made->endTime = r.group->endTime;
    made->lowFrequency = 0;
    made->highFrequency = 0;
    // From here on the group is known by its key: the script's function runs inside the loop and
    // may add or delete groups, so a pointer kept across steps could go stale.
    const auto key = static_cast<int32_t>(made->groupKey);
    while (PyObject* item = PyIter_Next(iterator.get())) {
        // Takes over the item's reference, so that every way out of the loop body releases it.
        PyRef held(item);
        // Only Notes that still stand for a note of this document: a
        // function that deleted its note leaves the marker behind.
        if (!isScriptObject(item, kTypeNote) || !resolveNoteObject(item, nullptr)) {
            PyErr_Clear();
            continue;
        }
        const NoteObject* note = reinterpret_cast<NoteObject*>(item);
        NoteGroupNode* group = findNoteGroup(key);
        // Notes of another document are left out, and nothing is stored if the new group has
        // vanished meanwhile.
        if (group == nullptr || asZel(note->zel)->slot != r.slot) {
            continue;
        }
        // The function may also have enlarged the source group during the loop, so the first
        // capacity is not relied on.
        if (group->noteCount == group->noteCapacity && !growNoteGroup(group, group->noteCapacity + kNoteGroupGrowth)) {
            deleteNoteGroup(key);
            return PyErr_NoMemory();
        }
        group->noteIndices[group->noteCount++] = static_cast<uint32_t>(note->index);
    }
    // PyIter_Next returns null both at the end and on an exception. An exception from the script's
    // function is passed on as it is, and the unfinished group is deleted, as no object owns it
    // yet.
    if (PyErr_Occurred()) {
        deleteNoteGroup(key);
        return nullptr;
    }
    return newMadeGroup(asGroup(self)->zel, key);
}

PyObject* joinNotesMethod(PyObject* self, PyObject*) {
    ResolvedGroup r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, -1, true, false, 0, true)) {
        return nullptr;
    }
    // Zero or more is the index of the joined note, anything negative a reason for refusal.
    // Without a hook -1 leads to the general message below.
    const int32_t result =
        gNoteScriptingHooks.joinNotes != nullptr ? gNoteScriptingHooks.joinNotes(r.group) : -1;
    if (result >= 0) {
        // The note does not come from a loop, so it has no progress value.
        return newNoteObject(asGroup(self)->zel, result, kUnsetNumber);
    }
    const char* text = "NoteGroup could not be joined";
    switch (result) {
    case -105:
        text = "NoteGroup could not be joined, to join percussion notes, they all need to be of the same frequency "
               "range";
        break;
    case -104:
        text = "NoteGroup could not be joined, they either need to be all percussion or all harmonic";
        break;
    case -103:
        text = "NoteGroup could not be joined, they either need to be all unstretched, or all stretched by the same "
               "amount";
        break;
    case -4:
        text = "NoteGroup could not be joined as joined note could not be set up";
        break;
    case -3:
        text = "NoteGroup could not be joined as joined note could not be created";
        break;
    default:
        break;
    }
    setErrorWithSuffix(PyExc_RuntimeError, text, persistSuffix());
    return nullptr;
}

// Sets the stored pitch of the members; through the gate without its lock check.
PyObject* assignPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    double to = 0;
    // Checked ahead of resolve so that a missing group gets its own message; any later failure is
    // then reported as a missing track.
    if (!isScriptObject(self, kTypeNoteGroup) || findNoteGroup(asGroup(self)->key) == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Could not assign pitch as NoteGroup cannot be found");
        return nullptr;
    }
    ResolvedGroup r;
    if (!resolve(self, &r)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Could not assign pitch as track cannot be found");
        return nullptr;
    }
    if (!parseToArgument(args, kwargs, &to) || !checkFiniteArgument(to, "to") ||
        !passScriptEdit(r.zelId, -1, false, false, 0, false)) {
        return nullptr;
    }
    NoteList& notes = r.track->noteLists[0];
    // Pitch counts in semitones, twelve to a doubling of the frequency, with 13.75 Hz at 9. For 69
    // this gives 13.75 * 2^5 = 440 Hz.
    const auto frequency = static_cast<float>(13.75 * std::pow(2.0, (to - 9.0) / 12.0));
    for (uint32_t m = 0; m < r.group->noteCount; ++m) {
        const uint32_t index = r.group->noteIndices[m];
        // Members that lie beyond the note list are skipped. Pitch and frequency are always
        // written together, so that the two agree.
        if (index < notes.count) {
            notes.notes[index].pitch = static_cast<float>(to);
            notes.notes[index].frequency = frequency;
        }
    }
    return returnSelf(self);
}

// The cast goes through a plain function type to keep compilers from warning about the third
// parameter. Python passes the keywords only if the entry also has METH_KEYWORDS, so the two must
// be used together.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

// Python reads the table up to the null entry, so new methods go above it. The type keeps a
// pointer to the table, which must live as long as the type.
PyMethodDef kGroupMethods[] = {
    {"adjust_pitch", KEYWORDS(adjustPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type by: float\n:rtype: vantrel.NoteGroup"},
    {"reduce_layers", KEYWORDS(reduceLayersMethod), METH_VARARGS | METH_KEYWORDS,
     ":param to:\n:type to: float\n:rtype: vantrel.NoteGroup"},
    {"exclude", KEYWORDS(excludeMethod), METH_VARARGS | METH_KEYWORDS,
     ":param notes:\n:type notes: vantrel.Note or vantrel.NoteGroup\n:rtype: vantrel.NoteGroup"},
    {"include", KEYWORDS(includeMethod), METH_VARARGS | METH_KEYWORDS,
     ":param notes:\n:type notes: vantrel.Note or vantrel.NoteGroup\n:rtype: vantrel.NoteGroup"},
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"copy_to", KEYWORDS(copyToMethod), METH_VARARGS | METH_KEYWORDS,
     ":param time:\n:type time: float or None\n:param zel:\n:type zel: vantrel.Zel or None\n"
     ":rtype: vantrel.NoteGroup"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.NoteGroup"},
    {"move_to", KEYWORDS(moveToMethod), METH_VARARGS | METH_KEYWORDS,
     ":param time:\n:type time: float or None\n:param zel:\n:type zel: vantrel.Zel or None\n"
     ":rtype: vantrel.NoteGroup"},
    {"stretch", KEYWORDS(stretchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type start: float or None\n:param end:\n:type end: float or None\n"
     ":param duration:\n:type duration: float or None\n:rtype: vantrel.NoteGroup"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.NoteGroup"},
    {"filter", KEYWORDS(filterMethod), METH_VARARGS | METH_KEYWORDS,
     ":param add:\n:type add: callable or None\n:param omit:\n:type omit: callable or None\n"
     ":rtype: vantrel.NoteGroup"},
    {"group", KEYWORDS(groupMethod), METH_VARARGS | METH_KEYWORDS, ":rtype: vantrel.NoteGroup"},
    {"ungroup", KEYWORDS(ungroupMethod), METH_VARARGS | METH_KEYWORDS,
     ":param flatten:\n:type flatten: bool or None\n:rtype: vantrel.NoteGroup"},
    {"clear", clearMethod, METH_NOARGS, ":rtype: vantrel.NoteGroup"},
    {"join_notes", joinNotesMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"assign_pitch", KEYWORDS(assignPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param to:\n:type to: float\n:rtype: vantrel.NoteGroup"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";
char kDocPitch[] = ":rtype: vantrel.Pitch";

// An entry without a setter is read-only: assigning to duration or number_of_notes raises an
// AttributeError.
PyGetSetDef kGroupAttributes[] = {
    {"start", getStart, setStart, kDocFloat, nullptr},
    {"end", getEnd, setEnd, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"number_of_notes", getNumberOfNotes, nullptr, ":rtype: int", nullptr},
    {"pitch_lower", getPitchLower, setPitchLower, kDocPitch, nullptr},
    {"pitch_upper", getPitchUpper, setPitchUpper, kDocPitch, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Zeroed, so every sequence operation except the length set below stays unsupported. It is static
// because the type only points to it.
PySequenceMethods gGroupSequenceMethods{};

// Fits resolve to the resolver hook, which passes only the object. On failure the Python error
// stays set.
bool resolveGroupForOthers(PyObject* group) { return resolve(group, nullptr); }

}  // namespace

// Has to run before the type is readied, since PyType_Ready builds the methods and attributes from
// these fields.
void installNoteGroupProtocols(PyTypeObject* type) {
    // Besides len(), this makes an empty group count as false in a script's condition.
    gGroupSequenceMethods.sq_length = groupLength;
    type->tp_as_sequence = &gGroupSequenceMethods;
    type->tp_iter = groupIterator;
    type->tp_methods = kGroupMethods;
    type->tp_getset = kGroupAttributes;
    // Through these two hooks the rest of the module makes and checks groups without calling this
    // code by name.
    gZelChildMakers.noteGroup = makeGroup;
    gScriptTypeResolvers.resolveNoteGroup = resolveGroupForOthers;
}

// Goes up in newMadeGroup and down in releaseNoteGroupObject, so it tells how many made groups
// still wait for their object to go.
int64_t scriptMadeGroupCount() { return static_cast<int64_t>(gMadeGroupKeys.size()); }
