// vantrel.Note: a script's handle on one note of a Zel. It keeps the Zel and
// the note's index and resolves both on every use; the note dictionary in the
// note record; the attributes and the methods (the value attributes are in
// note_values.cpp); the callbacks through which the document model reaches
// the live Note objects; the makers of a note's Slice and SliceRange objects.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"

// Both tables start zeroed and are filled from elsewhere. The entries used below are tested for
// null before a call: applyDefaultsMethod skips a missing hook, while makeNoteSlice and
// makeNoteSliceRange fall back to building the object themselves.
NoteScriptingHooks gNoteScriptingHooks;
NoteChildMakers gNoteChildMakers;

namespace {

// 360000 seconds is 100 hours, the latest end time that copy_to, move_to and stretch accept for a
// note.
constexpr double kMaxZelSeconds = 360000.0;
// Applied by insert_slices to the length after insertion. The error text there carries its own
// literal 30, so the two must change together.
constexpr double kMaxNoteSeconds = 30.0;
constexpr uint32_t kMaxScriptNotes = 5000000;
// A mask of two flags; getPercussion reports True when either of them is set, not just when both
// are.
constexpr uint16_t kUnpitchedFlags = kBodyFlagSingleValue | kBodyFlagExpanded;
constexpr double kPi = 3.14159265358979323846;

NoteObject* asNote(PyObject* object) { return reinterpret_cast<NoteObject*>(object); }

int32_t zelIdOf(PyObject* zel) { return static_cast<int32_t>(reinterpret_cast<ZelObject*>(zel)->id); }
int32_t slotOf(PyObject* zel) { return reinterpret_cast<ZelObject*>(zel)->slot; }

std::string zelReportSuffix() {
    return std::string(" (please email Zel and ZelScript to ") + kSupportAddress + ")";
}

// Picks between two wordings of one error: own when there is no caller, otherwise withCaller,
// which must hold exactly one %s for the caller's name. The buffer holds 255 characters and a
// terminator, so a longer text is cut rather than overrun.
void setCallerError(PyObject* type, const char* caller, const char* own, const char* withCaller,
                    bool suffix) {
    std::string text;
    if (caller == nullptr) {
        text = own;
    } else {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, withCaller, caller);
        text = buffer;
    }
    setErrorWithSuffix(type, text.c_str(), suffix ? reportSuffix() : "");
}

}  // namespace

// Turns a Note object into its live record by checking, in order, the object type, the deleted
// mark, the Zel, the index and the body. Each failed step returns false with a Python error set
// and leaves out untouched, so later steps can rely on the earlier ones. A null caller gives the
// plain wording, a name gives the "%s is from..." wording, and a null out asks for the check
// alone.
bool resolveNoteAs(PyObject* object, const char* caller, ResolvedNote* out) {
    if (!isScriptObject(object, kTypeNote)) {
        setCallerError(PyExc_RuntimeError, caller, "Note not found (1)", "%s is from a missing Note (1)",
                       true);
        return false;
    }
    NoteObject* note = asNote(object);
    // deleteMethod leaves exactly this state behind, index kDeletedIndex and no Zel, so a deleted
    // Note gets this clearer message. The test must come before the Zel is resolved, because
    // note->zel may be null here.
    if (note->index == kDeletedIndex || note->zel == nullptr) {
        setCallerError(PyExc_RuntimeError, caller, "Note not found - has it been deleted?",
                       "%s is from a missing Note - has it been deleted?", false);
        return false;
    }
    if (!resolveZelObjectAs(note->zel, true, caller != nullptr ? caller : "Note")) {
        return false;
    }
    const int32_t slot = slotOf(note->zel);
    TrackRecord& track = gTracks[slot];
    // The sign is tested before the cast because a negative index would turn into a huge unsigned
    // number. The upper bound is checked on each use, since the list can shrink while the Note
    // object lives on.
    if (note->index < 0 || static_cast<uint32_t>(note->index) >= track.noteLists[0].count) {
        setCallerError(PyExc_RuntimeError, caller, "Note not found (2)", "%s is from a missing Note (2)",
                       true);
        return false;
    }
    NoteRecord& record = track.noteLists[0].notes[note->index];
    if (record.body == nullptr) {
        if (caller == nullptr) {
            setErrorWithSuffix(PyExc_TypeError, "Note contains invalid slice data", zelReportSuffix());
        } else {
            setCallerError(PyExc_RuntimeError, caller, "", "%s is from a Note that contains invalid slice data",
                           true);
        }
        return false;
    }
    if (out != nullptr) {
        // The pointers handed out lead straight into the track and its note array. They describe
        // this moment only: after a step that may add, remove or move notes, resolve again or
        // index the list afresh, as applyDefaultsMethod and copyToMethod do.
        out->slot = slot;
        out->zelId = zelIdOf(note->zel);
        out->index = note->index;
        out->note = &record;
        out->track = &track;
    }
    return true;
}

bool resolveNoteObject(PyObject* note, const char* caller) { return resolveNoteAs(note, caller, nullptr); }

// The gate that the editing methods pass before they touch a note. It returns false with a Python
// error set in both failing cases, so callers just return nullptr. Call it after the arguments
// have been checked, so that a bad argument is refused before an edit is begun.
bool passScriptEdit(int32_t zelId, int32_t noteIndex, bool releaseSnapshots, bool noteSet, int32_t count,
                    bool checkLockedLayer) {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.beginScriptEdit == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Zels can only be edited while a ZelScript runs");
        return false;
    }
    if (!hooks.beginScriptEdit(zelId, noteIndex, releaseSnapshots, noteSet, count, checkLockedLayer)) {
        // An error raised by the hook itself is more precise and is kept; the general text is used
        // only when the hook refused without setting one. Returning nullptr to Python with no
        // error set would raise a SystemError.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "The Zel could not be edited");
        }
        return false;
    }
    return true;
}

// Used by the edits_start, edits_pause and edits_end methods in place of passScriptEdit. With no
// hook installed it does nothing and reports nothing.
void takeScriptDocumentLockNow() {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.takeScriptDocumentLock != nullptr) {
        hooks.takeScriptDocumentLock();
    }
}

// kUnsetNumber passes, so optional arguments can be checked without first asking whether they were
// given. Infinity and NaN must be stopped here: a NaN makes the later range comparisons false and
// would slip through them.
bool checkFiniteArgument(double value, const char* name) {
    if (value != kUnsetNumber && !std::isfinite(value)) {
        PyErr_Format(PyExc_ValueError, "'%s' must be a finite number", name);
        return false;
    }
    return true;
}

// Maps an angle in degrees to a signed 16-bit pan through a sine of twice the angle: 0 gives 0, 45
// gives 32767 and -45 gives -32767. Past 45 degrees the value comes back down, so 90 gives 0
// again.
int32_t panFromAngle(double angle) {
    return static_cast<int32_t>(std::round(std::sin(2.0 * angle * kPi / 180.0) * 32767.0));
}

// ---------------------------------------------------------------------------
// Children: Slice and SliceRange objects of a note
// ---------------------------------------------------------------------------

bool registerNoteSlice(PyObject* note, PyObject* slice) {
    return registerChildObject(&asNote(note)->sliceMap, reinterpret_cast<SliceObject*>(slice)->index, slice);
}

bool addNoteSliceRange(PyObject* note, PyObject* range) { return appendRangeObject(&asNote(note)->rangeList, range); }

// The list owns weak references, so the search compares what each one points at with range, and
// the matching weak reference itself is released. A range that is not listed is ignored.
void removeNoteSliceRange(PyObject* note, PyObject* range) {
    RangeObjectList* list = asNote(note)->rangeList;
    if (list == nullptr) {
        return;
    }
    for (auto entry = list->begin(); entry != list->end(); ++entry) {
        if (PyWeakref_GetObject(*entry) == range) {
            Py_DECREF(*entry);
            // erase invalidates the loop's iterator, so the function has to return right after it.
            list->erase(entry);
            return;
        }
    }
}

// Returns a new reference, or nullptr with the error. The index is not compared with the note's
// frame count here. An installed maker takes over completely, registration included, as nothing
// else is done after its call.
PyObject* makeNoteSlice(PyObject* note, int32_t index) {
    if (gNoteChildMakers.slice != nullptr) {
        return gNoteChildMakers.slice(note, index);
    }
    PyRef slice(newScriptObject(kTypeSlice));
    if (!slice) {
        return nullptr;
    }
    auto* record = reinterpret_cast<SliceObject*>(slice.get());
    // The slice holds a counted reference on its note, so the Note object outlives the slices made
    // from it. The same holds for ranges below.
    record->note = PyRef::borrow(note).release();
    record->index = index;
    // On failure the PyRef still owns the half-made slice and drops it; release() is reached only
    // once the note knows the slice.
    if (!registerNoteSlice(note, slice.get())) {
        return nullptr;
    }
    return slice.release();
}

// first and last are 0-based and both included, so a note of 100 frames is covered by 0 and 99. An
// empty range is expressed by a last below first, not by a null object.
PyObject* makeNoteSliceRange(PyObject* note, int32_t first, int32_t last, bool whole) {
    if (gNoteChildMakers.sliceRange != nullptr) {
        return gNoteChildMakers.sliceRange(note, first, last, whole);
    }
    PyRef range(newScriptObject(kTypeSliceRange));
    if (!range) {
        return nullptr;
    }
    auto* record = reinterpret_cast<SliceRangeObject*>(range.get());
    record->note = PyRef::borrow(note).release();
    record->base.first = first;
    record->base.last = last;
    record->base.whole = whole ? 1 : 0;
    std::snprintf(record->base.typeWord, sizeof record->base.typeWord, "%s", "SliceRange");
    if (!addNoteSliceRange(note, range.get())) {
        return nullptr;
    }
    return range.release();
}

// Cuts the live children loose from the note: slices get the deleted mark and leave the map,
// ranges become empty but stay listed. Script variables that hold them remain valid Python
// objects. It leaves no error of its own set and serves invalidateNoteChildren as the visitor.
void clearNoteScriptChildren(PyObject* object) {
    NoteObject* note = asNote(object);
    if (!resolveNoteObject(object, nullptr)) {
        PyErr_Clear();
    }
    if (note->sliceMap != nullptr) {
        for (auto& entry : *note->sliceMap) {
            setChildObjectIndex(entry.second, kDeletedIndex);
            // The map owns one reference per entry, which must be given back before clear()
            // forgets the pointers.
            Py_DECREF(entry.second);
        }
        note->sliceMap->clear();
    }
    if (note->rangeList != nullptr) {
        for (PyObject* reference : *note->rangeList) {
            PyObject* range = PyWeakref_GetObject(reference);
            // A weak reference whose object has died yields None, so both null and None have to be
            // passed over before the cast.
            if (range != nullptr && range != Py_None) {
                auto* indexed = reinterpret_cast<IndexedRangeObject*>(range);
                indexed->first = kEmptyRangeFirst;
                indexed->last = kEmptyRangeLast;
            }
        }
    }
    // Without the cached range, the next read of the slices attribute builds one for the frame
    // count the note has then.
    Py_CLEAR(note->slices);
}

namespace {

// ---------------------------------------------------------------------------
// Callbacks from the document model
// ---------------------------------------------------------------------------

// Calls visit on every live Note object registered at the note of the Zel.
template <typename Visit>
void forEachNoteObject(int32_t zelId, int32_t noteIndex, Visit visit) {
    // Notes can be reached only through a live Zel object. When scripts hold none for this id,
    // there is nothing to update and the function ends quietly.
    PyRef zel(findZelObject(zelId));
    if (!zel) {
        return;
    }
    ChildObjectMap* map = reinterpret_cast<ZelObject*>(zel.get())->noteMap;
    if (map == nullptr) {
        return;
    }
    // Counted references are gathered first and visited afterwards. A visit can release Python
    // objects, and that could otherwise alter the map under the iterator or free a Note that is
    // still to be visited.
    std::vector<PyRef> notes;
    // Several Note objects may stand for the same note, because each newNoteObject call makes
    // another one; equal_range finds all those registered under the index.
    auto range = map->equal_range(noteIndex);
    for (auto entry = range.first; entry != range.second; ++entry) {
        PyObject* child = PyWeakref_GetObject(entry->second);
        if (isScriptObject(child, kTypeNote)) {
            notes.push_back(PyRef::borrow(child));
        }
    }
    for (PyRef& note : notes) {
        visit(note.get());
    }
}

// Every callback runs under the interpreter lock and leaves no error behind:
// one that was pending before stays, errors of its own are cleared.
void shiftSliceIndexes(int32_t zelId, int32_t noteIndex, int32_t position, int32_t count) {
    // These tests come before the lock because the interpreter lock can be taken only while an
    // interpreter runs. A count of 0 would shift nothing.
    if (count == 0 || zelId == kDeletedIndex || noteIndex == kDeletedIndex || !isInterpreterRunning()) {
        return;
    }
    // The order of these two matters: the stash needs the interpreter lock, and as locals are
    // destroyed in reverse order, the pending error is put back before the lock is let go.
    InterpreterLock lock;
    PendingErrorStash stash;
    forEachNoteObject(zelId, noteIndex, [&](PyObject* object) {
        NoteObject* note = asNote(object);
        if (!resolveNoteObject(object, nullptr)) {
            PyErr_Clear();
        }
        shiftChildObjects(note->sliceMap, note->rangeList, position, count);
    });
    PyErr_Clear();
}

// Acts on the main thread only; a call from another thread returns without touching the children.
void invalidateNoteChildren(int32_t zelId, int32_t noteIndex) {
    if (!isInterpreterRunning() || !isMainThread()) {
        return;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    forEachNoteObject(zelId, noteIndex, clearNoteScriptChildren);
    PyErr_Clear();
}

}  // namespace

// The counterpart of shiftSliceIndexes for frames that change place instead of being inserted or
// removed. It stands outside the unnamed namespace and is not put in a hook table by
// installNoteScripting, so document code calls it by name.
void moveScriptSlices(int32_t zelId, int32_t noteIndex, int32_t from, int32_t to, int32_t count) {
    if (count == 0 || from == to || zelId == kDeletedIndex || noteIndex == kDeletedIndex ||
        !isInterpreterRunning()) {
        return;
    }
    InterpreterLock lock;
    PendingErrorStash stash;
    forEachNoteObject(zelId, noteIndex, [&](PyObject* object) {
        NoteObject* note = asNote(object);
        if (!resolveNoteObject(object, nullptr)) {
            PyErr_Clear();
        }
        moveChildObjects(note->sliceMap, note->rangeList, from, to, count);
    });
    PyErr_Clear();
}

namespace {

// ---------------------------------------------------------------------------
// Construction, truth, comparison, the note dictionary
// ---------------------------------------------------------------------------

PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

bool resolve(PyObject* self, ResolvedNote* out) { return resolveNoteAs(self, nullptr, out); }

// Lets a script write "if note:" to ask whether the note still exists. A failed resolve counts as
// False, and its error is cleared because a truth test that returns 0 must not leave one pending.
int noteBool(PyObject* self) {
    if (!resolve(self, nullptr)) {
        PyErr_Clear();
        return 0;
    }
    return 1;
}

// Two Note objects are equal when they have the same index in the same Zel, even if they are
// separate Python objects. Ordering operators and other types get NotImplemented, which lets
// Python try the other operand. Comparing with a deleted note raises instead of answering False.
PyObject* noteCompare(PyObject* self, PyObject* other, int operation) {
    if (!isScriptObject(other, kTypeNote) || (operation != Py_EQ && operation != Py_NE)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (!resolve(self, nullptr) || !resolve(other, nullptr)) {
        return nullptr;
    }
    const bool equal = asNote(self)->index == asNote(other)->index &&
                       zelIdOf(asNote(self)->zel) == zelIdOf(asNote(other)->zel);
    // One test serves both operators: for two different notes equal is false, so == yields False,
    // while != compares false with false and yields True.
    return PyBool_FromLong((operation == Py_EQ) == equal ? 1 : 0);
}

// The note's dictionary, made when missing; nullptr with the error.
PyObject* noteDictionary(PyObject* self) {
    ResolvedNote resolved;
    if (!resolve(self, &resolved)) {
        return nullptr;
    }
    if (resolved.note->scriptObject == nullptr) {
        PyObject* dictionary = PyDict_New();
        if (dictionary == nullptr) {
            return nullptr;
        }
        resolved.note->scriptObject = dictionary;
    }
    return static_cast<PyObject*>(resolved.note->scriptObject);
}

// _PyType_Lookup searches the type and its bases without calling getters and without setting an
// error. A name found there takes precedence, so a script's own attribute cannot hide a method or
// a built-in attribute.
bool isOwnAttribute(PyObject* self, PyObject* name) {
    return PyUnicode_Check(name) && _PyType_Lookup(Py_TYPE(self), name) != nullptr;
}

PyObject* getNoteAttribute(PyObject* self, PyObject* name) {
    // Names of the type skip the dictionary, so no dictionary is made for a note merely because a
    // script reads start or calls a method.
    if (isOwnAttribute(self, name)) {
        return PyObject_GenericGetAttr(self, name);
    }
    PyObject* dictionary = noteDictionary(self);
    if (dictionary == nullptr) {
        return nullptr;
    }
    return getAttributeWithDict(self, name, dictionary, "note");
}

int setNoteAttribute(PyObject* self, PyObject* name, PyObject* value) {
    PyObject* dictionary = isOwnAttribute(self, name) ? nullptr : noteDictionary(self);
    // A null dictionary has two meanings here: the name belongs to the type, which is normal, or
    // noteDictionary failed. Only the pending error tells them apart.
    if (dictionary == nullptr && PyErr_Occurred()) {
        return -1;
    }
    return setAttributeWithDict(self, name, value, dictionary, "note");
}

}  // namespace

// Backs Note(zel, index, progress=...). The index is tested here just for being negative; whether
// the note exists is settled by resolveNoteAs at each use. The object is registered with its Zel
// last, once its fields are filled, because from then on the document callbacks can find it.
int initNoteObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char zelName[] = "zel";
    static char indexName[] = "index";
    static char progressName[] = "progress";
    static char* keywords[] = {zelName, indexName, progressName, nullptr};
    PyObject* zel = nullptr;
    int index = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!i|d:Note", keywords, &gScriptTypes[kTypeZel], &zel,
                                     &index, &progress)) {
        return -1;
    }
    if (index < 0) {
        setErrorWithSuffix(PyExc_ValueError, "Note index must be 0 or higher", reportSuffix());
        return -1;
    }
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    NoteObject* note = asNote(self);
    // Parsing gives a borrowed Zel, so a counted reference is taken to keep the Zel object alive
    // for as long as the Note refers to it.
    note->zel = PyRef::borrow(zel).release();
    note->index = index;
    note->progress = progress;
    note->rangeList = new (std::nothrow) RangeObjectList();
    if (note->rangeList == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return registerZelNoteObject(zel, self) ? 0 : -1;
}

// Goes through the Python type call so that initNoteObject does the checks and the registration
// for notes made in C++ as well. The progress argument is left out when unset, which keeps the
// field at kUnsetNumber. Returns a new reference or nullptr with the error.
PyObject* newNoteObject(PyObject* zel, int32_t index, double progress) {
    PyRef arguments(progress == kUnsetNumber ? Py_BuildValue("(Oi)", zel, index)
                                             : Py_BuildValue("(Oid)", zel, index, progress));
    if (!arguments) {
        return nullptr;
    }
    return PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeNote]), arguments.get(), nullptr);
}

namespace {

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

uint16_t bodyLayerId(const NoteBody* body) {
    const uint16_t id = body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

PyObject* getStart(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.note->start) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.note->end) : nullptr;
}

PyObject* getDuration(PyObject* self, void*) {
    ResolvedNote r;
    // One operand is widened first so that the subtraction is done in double and not rounded to
    // float.
    return resolve(self, &r) ? PyFloat_FromDouble(static_cast<double>(r.note->end) - r.note->start) : nullptr;
}

PyObject* getPercussion(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyBool_FromLong((r.note->body->flagsNow() & kUnpitchedFlags) != 0) : nullptr;
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolve(self, nullptr)) {
        return nullptr;
    }
    // Progress is stored in the Note object rather than in the note record, so it exists only on
    // objects made with a value; a Note built without one raises here.
    if (asNote(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Note through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asNote(self)->progress);
}

PyObject* getSliceDuration(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyFloat_FromDouble(r.note->body->framePeriod) : nullptr;
}

PyObject* getNumberOfSlices(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyLong_FromLong(r.note->body->frameCount()) : nullptr;
}

PyObject* getNumberOfHarmonics(PyObject* self, void*) {
    ResolvedNote r;
    return resolve(self, &r) ? PyLong_FromLong(r.note->body->harmonicCount) : nullptr;
}

// The range over the whole note is cached on the object and reused while it still resolves. A
// cached range that no longer does is dropped, its error is cleared, and a new one is made. The
// caller and the cache each hold their own reference.
PyObject* getSlices(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    NoteObject* note = asNote(self);
    if (note->slices != nullptr) {
        if (resolveSliceRange(note->slices)) {
            return PyRef::borrow(note->slices).release();
        }
        PyErr_Clear();
        Py_CLEAR(note->slices);
    }
    // A note without frames cannot be written as 0 to frames - 1, which would be 0 to -1, so the
    // constants for an empty range are passed instead.
    const int32_t frames = r.note->body->frameCount();
    PyObject* range = frames > 0 ? makeNoteSliceRange(self, 0, frames - 1, true)
                                 : makeNoteSliceRange(self, kEmptyRangeFirst, kEmptyRangeLast, true);
    if (range != nullptr) {
        note->slices = PyRef::borrow(range).release();
    }
    return range;
}

// Relates the note's effective length to the length its frames would have at the track's frame
// period. With 100 frames of 0.01 s, an effective span of 2 s gives 2 / 1 = 2.0. A note without
// frames, or a track without a period, reports 1.0 and avoids the division by zero.
PyObject* getScale(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const int32_t frames = r.note->body->frameCount();
    if (frames <= 0 || r.track->framePeriod <= 0) {
        return PyFloat_FromDouble(1.0);
    }
    const double s = (static_cast<double>(r.note->effectiveEnd) - r.note->effectiveStart) /
                     (frames * r.track->framePeriod);
    // Results within 0.0001 of 1 are reported as exactly 1.0, so that rounding in the stored times
    // does not make an unstretched note look stretched: 1.00005 becomes 1.0, 1.0002 stays.
    return PyFloat_FromDouble(std::fabs(s - 1.0) < 0.0001 ? 1.0 : static_cast<double>(static_cast<float>(s)));
}

PyObject* getLocked(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    return PyBool_FromLong(isLayerExcludedBySelection(bodyLayerId(r.note->body), r.slot) ? 1 : 0);
}

// A new group of the note's top-level audio group (or of the note alone);
// without itself when leaveOut. Its key, or -1 with the error.
int32_t audioGroupOf(const ResolvedNote& r, bool leaveOut) {
    NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(r.slot), 16, false);
    if (group == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    float start = -1;
    float end = -1;
    addGroupedNotes(static_cast<uint32_t>(r.index), &start, &end, r.slot, group, false, false);
    if (leaveOut) {
        // Compacts the index array in place. kept never runs ahead of k, so no unread entry is
        // overwritten: with indices 4, 7, 9 and note 7 left out, 9 moves into the second place and
        // the count becomes 2.
        uint32_t kept = 0;
        for (uint32_t k = 0; k < group->noteCount; ++k) {
            if (group->noteIndices[k] != static_cast<uint32_t>(r.index)) {
                group->noteIndices[kept++] = group->noteIndices[k];
            }
        }
        group->noteCount = kept;
    }
    std::sort(group->noteIndices, group->noteIndices + group->noteCount);
    // The times are worked out again from the members that remain, with -1 standing for "none
    // yet". Members at 2.0 to 3.0 and 1.5 to 2.5 give 1.5 and 3.0; a group left with no members
    // keeps -1 for both.
    group->startTime = -1;
    group->endTime = -1;
    const NoteList& notes = r.track->noteLists[0];
    for (uint32_t k = 0; k < group->noteCount; ++k) {
        const NoteRecord& member = notes.notes[group->noteIndices[k]];
        group->startTime = group->startTime < 0 ? member.start : std::min(group->startTime, member.start);
        group->endTime = std::max(group->endTime, member.end);
    }
    return static_cast<int32_t>(group->groupKey);
}

// The group is created in the document first and then wrapped in a Python object, so the paths
// that do not return an object must delete it again. For grouped_notes, a note with no companions
// gives None instead of an empty group.
PyObject* groupObject(PyObject* self, bool leaveOut) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const int32_t key = audioGroupOf(r, leaveOut);
    if (key < 0) {
        return nullptr;
    }
    if (leaveOut && findNoteGroup(key)->noteCount == 0) {
        deleteNoteGroup(key);
        Py_RETURN_NONE;
    }
    PyObject* made = makeZelNoteGroup(asNote(self)->zel, key);
    if (made == nullptr) {
        deleteNoteGroup(key);   // never left behind when the object fails
    }
    return made;
}

PyObject* getGroup(PyObject* self, void*) { return groupObject(self, false); }
PyObject* getGroupedNotes(PyObject* self, void*) { return groupObject(self, true); }

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    deleteNote(static_cast<uint32_t>(r.index), r.slot, r.zelId, false, true);
    NoteObject* note = asNote(self);
    note->index = kDeletedIndex;
    Py_CLEAR(note->zel);
    bool released = true;
    for (int32_t kind = 0; kind < kNoteValueKinds; ++kind) {
        PyObject*& field = noteValueField(self, kind);
        // The release call stands on the left of && on purpose: the other way round, one failure
        // would short-circuit the rest and leave later value objects unreleased. The error is
        // reported after the loop, when the fields have been cleared.
        released = releaseNoteValueObject(field) && released;
        Py_CLEAR(field);
    }
    if (!released) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The slot of a destination Zel (its own when none), and whether it is another document.
struct Destination {
    PyObject* zel = nullptr;   // borrowed: the given Zel or the note's own
    int32_t slot = -1;
    bool otherDocument = false;
};

// Fills in the defaults shared by copy_to and move_to: the note's own start when no time is given,
// its own Zel when none is named. It needs the note already resolved, and returns false with the
// error set.
bool parseDestination(PyObject* self, PyObject* args, PyObject* kwargs, const ResolvedNote& r, double* time,
                      Destination* destination) {
    PyObject* zel = nullptr;
    if (!parseTimeDestination(args, kwargs, self, false, time, &zel) || !checkFiniteArgument(*time, "time")) {
        return false;
    }
    destination->zel = zel != nullptr ? zel : asNote(self)->zel;
    destination->slot = zel != nullptr ? slotOf(zel) : r.slot;
    // Compared by slot, not by Python object, so naming the note's own Zel explicitly still counts
    // as the same document.
    destination->otherDocument = destination->slot != r.slot;
    if (*time == kUnsetNumber) {
        *time = r.note->start;
    }
    // Projects the end after the move: a note from 10 to 12 s placed at 5 would end at 12 + 5 - 10
    // = 7 s. This is refused before the gate is passed, so nothing has changed yet.
    if (r.note->end + *time - r.note->start > kMaxZelSeconds) {
        return refuseTooLong();
    }
    return true;
}

PyObject* copyToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double time = kUnsetNumber;
    Destination d;
    if (!resolve(self, &r) || !parseDestination(self, args, kwargs, r, &time, &d)) {
        return nullptr;
    }
    // The destination's list is the one that grows.
    if (gTracks[d.slot].noteLists[0].count >= kMaxScriptNotes) {
        PyErr_Format(PyExc_ValueError, "It is not possible to have more than %d notes in a Zel", 5000000);
        return nullptr;
    }
    // The source note is only read, so the gate gets -1 in place of a note index and a count of 1
    // for the note to be added. The Zel that passes the gate is the one that receives the copy.
    const bool ok = d.otherDocument ? passScriptEdit(zelIdOf(d.zel), -1, false, false, 1, true)
                                    : passScriptEdit(r.zelId, -1, true, false, 1, true);
    if (!ok) {
        return nullptr;
    }
    // The last argument separates the two uses of moveNoteTo: true here leaves the source in
    // place, false in moveToMethod does not. A destination of -1 means the note's own document.
    const int32_t index = moveNoteTo(static_cast<uint16_t>(r.slot), r.index, static_cast<float>(time),
                                     d.otherDocument ? d.slot : -1, true);
    if (index < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Note could not be copied");
        return nullptr;
    }
    // The new note is looked up afresh by the returned index in the destination's list, since
    // adding to a list can move its records and outdate r.note.
    extendBarsToTime(gTracks[d.slot].noteLists[0].notes[index].effectiveEnd, static_cast<uint16_t>(d.slot));
    return makeZelNote(d.zel, index);
}

PyObject* moveToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double time = kUnsetNumber;
    Destination d;
    // A move to another document changes two Zels, so both pass the gate before anything moves:
    // the source with the note's index, then the destination with -1. Short-circuiting keeps the
    // second gate from being asked once the first has refused.
    if (!resolve(self, &r) || !parseDestination(self, args, kwargs, r, &time, &d) ||
        !passScriptEdit(r.zelId, r.index, true, false, 1, true) ||
        (d.otherDocument && !passScriptEdit(zelIdOf(d.zel), -1, false, false, 1, true))) {
        return nullptr;
    }
    // d.zel is borrowed, possibly from this very Note, so a counted reference is held across the
    // move. It is handed to note->zel below, or dropped by PyRef on the other paths.
    PyRef destinationZel = PyRef::borrow(d.zel);
    const int32_t index = moveNoteTo(static_cast<uint16_t>(r.slot), r.index, static_cast<float>(time),
                                     d.otherDocument ? d.slot : -1, false);
    if (index < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Note could not be moved", reportSuffix());
        return nullptr;
    }
    extendBarsToTime(gTracks[d.slot].noteLists[0].notes[index].effectiveEnd, static_cast<uint16_t>(d.slot));
    NoteObject* note = asNote(self);
    if (d.zel != note->zel) {
        // The old Zel is released only after the new Zel and index are in place. Dropping a last
        // reference can run other code, which must not meet a Note that points at a freed Zel.
        PyObject* old = note->zel;
        note->zel = destinationZel.release();
        note->index = index;
        Py_XDECREF(old);
        if (!registerZelNoteObject(note->zel, self)) {
            return nullptr;
        }
    }
    return returnSelf(self);
}

// Playing changes nothing in the document, so this method does not pass the edit gate.
PyObject* playMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    playNote(static_cast<uint16_t>(r.slot), r.index);
    return returnSelf(self);
}

// Changes start, end or both, keeping at least one frame period between them. The steps depend on
// their order: start is limited by the end the note had before the call, end is then limited by
// the new start, and a given duration is measured from the new start and overrides end.
PyObject* stretchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    double duration = kUnsetNumber;
    if (!resolve(self, &r) || !parseStretchArguments(args, kwargs, &start, &end, &duration) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end") ||
        !checkFiniteArgument(duration, "duration")) {
        return nullptr;
    }
    if ((end != kUnsetNumber && end > kMaxZelSeconds) ||
        (duration != kUnsetNumber && r.note->start + duration > kMaxZelSeconds)) {
        (void)refuseTooLong();
        return nullptr;
    }
    if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    NoteRecord& note = *r.note;
    const double period = r.track->framePeriod;
    double s = note.start;
    double e = note.end;
    if (start != kUnsetNumber) {
        // Example with a note from 1.0 to 2.0 and a period of 0.01: start=1.5 and end=1.2 give s =
        // 1.5, then e = max(1.2, 1.51) = 1.51. With duration=0.5 as well, e becomes 2.0. The outer
        // max keeps start from going below 0.
        s = std::max(std::min(start, e - period), 0.0);
    }
    if (end != kUnsetNumber) {
        e = std::max(end, s + period);
    }
    if (duration != kUnsetNumber) {
        e = s + std::max(duration, period);
    }
    note.start = static_cast<float>(s);
    note.end = static_cast<float>(e);
    // The new times must be stored first, because the retiming works from the record. Phases are
    // aligned after that, and the bars are extended last, from the effectiveEnd as it stands after
    // both calls.
    callRetimeNote(note, r.slot, nullptr);
    alignNotePhases(static_cast<uint32_t>(r.index), false, nullptr, false, r.slot, true, nullptr, -1);
    extendBarsToTime(note.effectiveEnd, static_cast<uint16_t>(r.slot));
    return returnSelf(self);
}

PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    reverseNoteFrames(static_cast<uint32_t>(r.index), 0, r.note->body->frameCount(), nullptr, r.slot, true);
    return returnSelf(self);
}

PyObject* sliceMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char positionName[] = "position";
    static char* keywords[] = {positionName, nullptr};
    unsigned int position = 0;
    if (!resolve(self, nullptr) || !PyArg_ParseTupleAndKeywords(args, kwargs, "I:slice", keywords, &position)) {
        return nullptr;
    }
    // Slice numbers are 1-based for scripts and 0-based inside. Zero has to be caught before the
    // subtraction, where unsigned arithmetic would turn it into 4294967295.
    if (position == 0) {
        PyErr_SetString(PyExc_ValueError, "'position' must be at least 1");
        return nullptr;
    }
    // The "I" format converts without a range check, so -1 arrives as 4294967295 and is refused
    // here. The largest number accepted is 2147483647, stored as index 2147483646. Whether the
    // note has that many slices is not tested in this method.
    if (position - 1 >= static_cast<unsigned int>(INT_MAX)) {
        PyErr_SetString(PyExc_ValueError, "'position' is past the largest slice number");
        return nullptr;
    }
    return makeNoteSlice(self, static_cast<int32_t>(position - 1));
}

// Inserts frames at a time inside the note, or at its end when "at" is missing, and returns a
// range over just the new frames. Arguments and the length limit are checked before the gate: a
// 29.5 s note with duration=1 would reach 30.5 s and is refused.
PyObject* insertSlicesMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char durationName[] = "duration";
    static char atName[] = "at";
    static char* keywords[] = {durationName, atName, nullptr};
    double duration = 0;
    double at = kUnsetNumber;
    ResolvedNote r;
    if (!resolve(self, &r) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "d|d:insert_slices", keywords, &duration, &at) ||
        !checkFiniteArgument(duration, "duration") || !checkFiniteArgument(at, "at")) {
        return nullptr;
    }
    if (duration <= 0) {
        PyErr_SetString(PyExc_ValueError, "'duration' must be greater than zero");
        return nullptr;
    }
    if (at != kUnsetNumber && at < 0) {
        PyErr_SetString(PyExc_ValueError, "'at' must not be less than zero");
        return nullptr;
    }
    if (static_cast<double>(r.note->end) - r.note->start + duration > kMaxNoteSeconds) {
        PyErr_Format(PyExc_RuntimeError, "Notes cannot be longer than %d seconds", 30);
        return nullptr;
    }
    if (!passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    const int32_t frames = r.note->body->frameCount();
    // A time past the end is cut to the frame count, so it appends instead of leaving a gap. The
    // work is done in 64 bits and narrowed after the limit has been applied.
    const int64_t position = at != kUnsetNumber ? std::min<int64_t>(r.note->timeToFrames(at, r.slot), frames) : frames;
    // At least one frame is inserted, even when the duration is shorter than a frame.
    const int32_t count = static_cast<int32_t>(std::max<int64_t>(r.note->timeToFrames(duration, r.slot), 1));
    const int32_t added = insertFrameCount(*r.note, static_cast<int32_t>(position), count, position == 0, r.slot,
                                           r.zelId, r.index);
    if (added < count) {
        PyErr_SetString(PyExc_RuntimeError, "Could not insert slices into Note");
        return nullptr;
    }
    extendBarsToTime(r.note->effectiveEnd, static_cast<uint16_t>(r.slot));
    // last is included, hence the - 1: 10 frames appended to a note of 100 give the range 100 to
    // 109.
    return makeNoteSliceRange(self, static_cast<int32_t>(position), static_cast<int32_t>(position) + count - 1,
                              false);
}

PyObject* adjustPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char byName[] = "by";
    static char formantsName[] = "update_formants";
    static char* keywords[] = {byName, formantsName, nullptr};
    double by = kUnsetNumber;
    int updateFormants = 0;
    ResolvedNote r;
    if (!resolve(self, &r) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|dp:adjust_pitch", keywords, &by, &updateFormants)) {
        return nullptr;
    }
    // "by" is optional to the parser, which lets this method raise its own message when it is
    // missing.
    if (by == kUnsetNumber) {
        PyErr_SetString(PyExc_TypeError, "'by' must be supplied");
        return nullptr;
    }
    if (!checkFiniteArgument(by, "by") || !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    callShiftNotePitch(r.slot, static_cast<uint32_t>(r.index), static_cast<float>(by));
    if (updateFormants != 0) {
        // Semitones become a frequency factor of 2^(by / 12), so by=12 doubles the formant
        // frequencies and by=-12 halves them. Without update_formants they are not scaled here.
        scaleNoteFormants(r.note->body, static_cast<float>(std::pow(2.0, by / 12.0)));
    }
    return returnSelf(self);
}

bool byArgument(PyObject* args, PyObject* kwargs, double* by) {
    return parseByArgument(args, kwargs, by) && checkFiniteArgument(*by, "by");
}

PyObject* adjustFormantPitchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    if (!resolve(self, &r) || !byArgument(args, kwargs, &by) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    scaleNoteFormants(r.note->body, by == 0 ? 1.0f : static_cast<float>(std::pow(2.0, by / 12.0)));
    return returnSelf(self);
}

PyObject* adjustVolumeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    if (!resolve(self, &r) || !byArgument(args, kwargs, &by) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    // Decibels become an amplitude factor of 10^(by / 20): -20 gives 0.1 and 20 gives 10. At -200
    // or below the factor is exactly 0, which silences the note rather than leaving a tiny
    // remainder.
    const float factor = by == 0 ? 1.0f : by <= -200 ? 0.0f : static_cast<float>(std::pow(10.0, by / 20.0));
    // A factor of 1 would rewrite the amplitudes with the same values, so the pass over the note
    // is skipped.
    if (factor != 1.0f) {
        scaleNoteAmplitudes(r.note->body, factor);
    }
    return returnSelf(self);
}

PyObject* adjustPanningMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedNote r;
    double by = 0;
    if (!resolve(self, &r) || !byArgument(args, kwargs, &by) ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return nullptr;
    }
    turnNotePans(r.note->body, by);
    return returnSelf(self);
}

// Makes the note hold harmonic multiple index (0-based), passing the edit gate first.
bool ensureHarmonicMultiple(int32_t index, PyObject* self) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return false;
    }
    NoteBody* body = r.note->body;
    // A harmonic that already has data needs no change, so the gate is not passed and the Zel is
    // not edited. The index is tested first because layerCounts may be read only below
    // harmonicCount.
    if (index < body->harmonicCount && body->layerCounts[index] > 0) {
        return true;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return false;
    }
    if (!body->ensureHarmonic(index, body->framePeriod)) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// Builds a range from times in seconds, optionally limited to some harmonics. The bounds are
// computed as 1-based slice numbers and lowered by one when the range is made. They are not cut to
// the note's frame count, so a range may reach past the last slice.
PyObject* sliceRangeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char startName[] = "start";
    static char endName[] = "end";
    static char harmonicsName[] = "harmonics";
    static char* keywords[] = {startName, endName, harmonicsName, nullptr};
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    PyObject* harmonics = nullptr;
    ResolvedNote r;
    if (!resolve(self, &r) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|ddO:slice_range", keywords, &start, &end, &harmonics) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end")) {
        return nullptr;
    }
    const double period = r.note->body->framePeriod;
    const int32_t frames = r.note->body->frameCount();
    // Rounds a time to the nearest frame count. The value is held within 2.0e9 either way before
    // the cast, because converting a double that does not fit the integer type is undefined. A
    // period of 0 gives 0.
    const auto rounded = [period](double time) {
        const double value = period > 0 ? time / period + 0.5 : 0;
        return static_cast<int64_t>(std::max(std::min(value, 2.0e9), -2.0e9));
    };
    // With a period of 0.01, start=0.05 rounds to 5 and gives first = 6, and end=0.1 gives last =
    // 10. The range is made with 5 and 9, the five frames between the two times.
    int64_t first = start != kUnsetNumber ? rounded(start) + 1 : 1;
    int64_t last = end != kUnsetNumber ? rounded(end) : frames;
    // A start before the note is moved up to slice 1. If the end also lies at or before the note's
    // beginning, or falls below first, the range becomes 0 and -1, which is passed on as -1 and
    // -2.
    if (first <= 0) {
        first = 1;
        if (last <= 0) {
            first = 0;
            last = -1;
        }
    } else if (last <= 0 || last < first) {
        first = 0;
        last = -1;
    }
    PyRef range(makeNoteSliceRange(self, static_cast<int32_t>(first - 1), static_cast<int32_t>(last - 1), false));
    if (!range) {
        return nullptr;
    }
    if (harmonics != nullptr && harmonics != Py_None) {
        // PySequence_Fast gives a list or tuple whose items can be read by index, borrowed.
        // Something that is not a sequence takes the same path as a failed conversion, and its
        // error is replaced by the TypeError below.
        PyRef items(PySequence_Check(harmonics) ? PySequence_Fast(harmonics, "") : nullptr);
        if (!items) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "'harmonics' must be a sequence containing int values");
            return nullptr;
        }
        auto* record = reinterpret_cast<SliceRangeObject*>(range.get());
        // The mask is cleared once a harmonics argument is given, so the range covers just the
        // listed multiples; an empty sequence leaves none selected. None is treated as if the
        // argument were absent.
        std::memset(record->harmonicMask, 0, kMaxScriptHarmonics);
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
        for (Py_ssize_t k = 0; k < count; ++k) {
            PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
            if (!PyLong_Check(item)) {
                PyErr_SetString(PyExc_TypeError, "'harmonics' must be a sequence containing int values");
                return nullptr;
            }
            const long multiple = PyLong_AsLong(item);
            // -1 is also a legal return value, so the pending error decides: a number too large
            // for long raises OverflowError, while a real -1 goes on to the "at least 1" message.
            if (multiple == -1 && PyErr_Occurred()) {
                return nullptr;
            }
            if (multiple < 1) {
                PyErr_SetString(PyExc_ValueError, "harmonic multiple must be at least 1");
                return nullptr;
            }
            if (multiple > kMaxScriptHarmonics) {
                PyErr_Format(PyExc_ValueError, "harmonic multiple must not be greater than %d", kMaxScriptHarmonics);
                return nullptr;
            }
            record->harmonicMask[multiple - 1] = 1;
            // The note is given each listed harmonic at once, so asking for a range can edit the
            // note. Harmonics added before a later item fails are not taken back here.
            if (!ensureHarmonicMultiple(static_cast<int32_t>(multiple - 1), self)) {
                return nullptr;
            }
        }
    }
    return range.release();
}

// The three edits_ methods take the document lock and then call the session functions for this
// note, without passing passScriptEdit themselves. Starting and pausing raise when they are
// refused; ending tests no result.
PyObject* editsStartMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    takeScriptDocumentLockNow();
    if (!startNoteEdits(r.index, r.slot)) {
        PyErr_SetString(PyExc_RuntimeError, "Could not set up multiple Note edits");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* editsPauseMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    takeScriptDocumentLockNow();
    if (!pauseNoteEdits(r.index, r.slot)) {
        PyErr_SetString(PyExc_RuntimeError, "Note is not set up for multiple edits");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* editsEndMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    takeScriptDocumentLockNow();
    endNoteEdits(r.index, r.slot);
    return returnSelf(self);
}

// The phase switches change the note through the gate (undo point, Zel
// modified) but, as for notes on locked layers, without its lock check.
PyObject* autoPhaseOffMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r) ||
        !passScriptEdit(r.zelId, r.index, hasScriptSnapshot(r.zelId, r.note), false, 0, false)) {
        return nullptr;
    }
    // The flag is negative: set means that phases are not aligned. So "off" sets it and
    // auto_phase_on clears it.
    r.note->flags |= kNoteFlagNoPhaseAlign;
    return returnSelf(self);
}

PyObject* autoPhaseOnMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, r.index, false, false, 0, false)) {
        return nullptr;
    }
    r.note->flags &= ~kNoteFlagNoPhaseAlign;
    return returnSelf(self);
}

// Gives the 1-based number of the slice nearest to a time. With a period of 0.01, time=0.05 gives
// trunc(5 + 1.5) = 6, the same slice that slice_range takes as its first for that start. Negative
// times count as 0 and give 1; times past the note's end are not cut to its length.
PyObject* sliceAtMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char timeName[] = "time";
    static char* keywords[] = {timeName, nullptr};
    double time = 0;
    ResolvedNote r;
    if (!resolve(self, &r) || !PyArg_ParseTupleAndKeywords(args, kwargs, "d:slice_at", keywords, &time) ||
        !checkFiniteArgument(time, "time")) {
        return nullptr;
    }
    const double period = r.note->body->framePeriod;
    const double number = period > 0 ? std::trunc(std::max(time, 0.0) / period + 1.5) : 1.0;
    // Checked while the value is still a double, because the cast below could not represent a
    // larger number where long has 32 bits.
    if (number > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "'time' is past the largest slice number");
        return nullptr;
    }
    return PyLong_FromLong(static_cast<long>(number));
}

PyObject* timeAtMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char positionName[] = "position";
    static char* keywords[] = {positionName, nullptr};
    unsigned int position = 0;
    ResolvedNote r;
    if (!resolve(self, &r) || !PyArg_ParseTupleAndKeywords(args, kwargs, "I:time_at", keywords, &position)) {
        return nullptr;
    }
    // The reverse of slice_at: position 6 at a period of 0.01 gives 5 * 0.01 = 0.05. Position 0 is
    // accepted and treated like 1. The widening to double comes before the subtraction.
    const double index = position == 0 ? 0.0 : static_cast<double>(position) - 1.0;
    return PyFloat_FromDouble(index * r.note->body->framePeriod);
}

// Puts the note on the first selected layer, or on layer 0 when none is selected, and lets the
// hooks apply that layer's defaults. A track with no layers, or with no selection, first gets the
// chance to have a default layer added. If there is still no layer, the note is returned
// unchanged.
PyObject* applyDefaultsMethod(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r) || !passScriptEdit(r.zelId, r.index, false, false, 0, false)) {
        return nullptr;
    }
    if (r.track->layerCount == 0 || firstSelectedLayerIndex(r.slot) == -1) {
        if (gNoteScriptingHooks.addDefaultLayer != nullptr) {
            gNoteScriptingHooks.addDefaultLayer(r.slot);
        }
    }
    // The hook may have added notes or layers: find the note again.
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const int32_t selected = firstSelectedLayerIndex(r.slot);
    const int32_t layer = selected >= 0 ? selected : 0;
    if (r.track->layerCount > 0) {
        NoteBody* body = r.note->body;
        // The layer id is written before the hooks run, so applyLayerDefaults finds the note
        // already on its new layer.
        body->layerTypeSlots[0].type = r.track->layers[layer].id;
        // Only a note with a single harmonic holding a single layer gets the instrument flag and
        // the fixed amplitude; richer notes keep their amplitudes.
        if (body->harmonicCount == 1 && body->layerCounts[0] == 1) {
            body->flags |= kBodyFlagInstrument;
            setNoteAmplitudes(body, 4000);
        }
        if (gNoteScriptingHooks.layerHasInstrumentSound != nullptr) {
            gNoteScriptingHooks.layerHasInstrumentSound(r.slot, layer, true);
        }
        if (gNoteScriptingHooks.applyLayerDefaults != nullptr) {
            gNoteScriptingHooks.applyLayerDefaults(static_cast<uint32_t>(r.index), r.slot);
        }
    }
    return returnSelf(self);
}

// Functions that take keyword arguments have three parameters and do not match PyCFunction; the
// step through void (*)() makes the cast explicit to compilers that warn about it. Table entries
// using this macro need METH_KEYWORDS, or Python would call them with too few arguments.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

PyMethodDef kNoteOwnMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"copy_to", KEYWORDS(copyToMethod), METH_VARARGS | METH_KEYWORDS,
     ":param time:\n:type time: float or None\n:param zel:\n:type zel: vantrel.Zel or None\n:rtype: vantrel.Note"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"move_to", KEYWORDS(moveToMethod), METH_VARARGS | METH_KEYWORDS,
     ":param time:\n:type time: float or None\n:param zel:\n:type zel: vantrel.Zel or None\n:rtype: vantrel.Note"},
    {"stretch", KEYWORDS(stretchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type start: float or None\n:param end:\n:type end: float or None\n"
     ":param duration:\n:type duration: float or None\n:rtype: vantrel.Note"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"slice", KEYWORDS(sliceMethod), METH_VARARGS | METH_KEYWORDS,
     ":param position:\n:type position: int\n:rtype: vantrel.Slice"},
    {"insert_slices", KEYWORDS(insertSlicesMethod), METH_VARARGS | METH_KEYWORDS,
     ":param duration:\n:type duration: float\n:param at:\n:type at: float or None\n:rtype: vantrel.SliceRange"},
    {"adjust_pitch", KEYWORDS(adjustPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type by: float\n:param update_formants:\n:type update_formants: bool or None\n"
     ":rtype: vantrel.Note"},
    {"adjust_formant_pitch", KEYWORDS(adjustFormantPitchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type by: float\n:rtype: vantrel.Note"},
    {"adjust_volume", KEYWORDS(adjustVolumeMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type by: float\n:rtype: vantrel.Note"},
    {"adjust_panning", KEYWORDS(adjustPanningMethod), METH_VARARGS | METH_KEYWORDS,
     ":param by:\n:type by: float\n:rtype: vantrel.Note"},
    {"slice_range", KEYWORDS(sliceRangeMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type start: float or None\n:param end:\n:type end: float or None\n"
     ":param harmonics:\n:type harmonics: sequence or None\n:rtype: vantrel.SliceRange"},
    {"edits_start", editsStartMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"edits_pause", editsPauseMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"edits_end", editsEndMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"auto_phase_on", autoPhaseOnMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"auto_phase_off", autoPhaseOffMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {"slice_at", KEYWORDS(sliceAtMethod), METH_VARARGS | METH_KEYWORDS,
     ":param time:\n:type time: float\n:rtype: int"},
    {"time_at", KEYWORDS(timeAtMethod), METH_VARARGS | METH_KEYWORDS,
     ":param position:\n:type position: int\n:rtype: float"},
    {"apply_defaults", applyDefaultsMethod, METH_NOARGS, ":rtype: vantrel.Note"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";
char kDocInt[] = ":rtype: int";
char kDocBool[] = ":rtype: bool";
char kDocGroup[] = ":rtype: vantrel.NoteGroup";

// These attributes have no setter, so scripts change the times through methods such as stretch and
// move_to. The last, empty row ends the table and is cut off when installNoteProtocols joins it
// with the value attributes.
PyGetSetDef kNoteOwnAttributes[] = {
    {"start", getStart, nullptr, kDocFloat, nullptr},
    {"end", getEnd, nullptr, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"percussion", getPercussion, nullptr, kDocBool, nullptr},
    {"progress", getProgress, nullptr, kDocFloat, nullptr},
    {"slice_duration", getSliceDuration, nullptr, kDocFloat, nullptr},
    {"number_of_slices", getNumberOfSlices, nullptr, kDocInt, nullptr},
    {"number_of_harmonics", getNumberOfHarmonics, nullptr, kDocInt, nullptr},
    {"slices", getSlices, nullptr, ":rtype: vantrel.SliceRange", nullptr},
    {"scale", getScale, nullptr, kDocFloat, nullptr},
    {"group", getGroup, nullptr, kDocGroup, nullptr},
    {"grouped_notes", getGroupedNotes, nullptr, kDocGroup, nullptr},
    {"locked", getLocked, nullptr, kDocBool, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods gNoteNumberMethods{};

PyObject* makeNote(PyObject* zel, int32_t index) { return newNoteObject(zel, index, kUnsetNumber); }

// The Note under the pointer; None for no note or a Zel that is not listed.
PyObject* makeEventNoteObject(int32_t zelId, int32_t slot, int32_t noteIndex) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(zelId, &row, &cut);
    if (noteIndex < 0 || row < 0) {
        Py_RETURN_NONE;
    }
    PyRef zel(makeZelObject(zelId, slot, kUnsetNumber));
    PyObject* note = zel ? newNoteObject(zel.get(), noteIndex, kUnsetNumber) : nullptr;
    if (note == nullptr) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return note;
}

bool resolveNoteForOthers(PyObject* note) { return resolveNoteObject(note, nullptr); }

}  // namespace

// Fills in the type's slots and the hooks other script types use to make and check notes. It has
// to run before PyType_Ready, which reads the method and attribute tables to build the type's
// dictionary.
void installNoteProtocols(PyTypeObject* type) {
    gNoteNumberMethods.nb_bool = noteBool;
    type->tp_as_number = &gNoteNumberMethods;
    type->tp_richcompare = noteCompare;
    // Equality depends on the index and the Zel, and both can change while the object lives, so a
    // stored hash would go stale. Notes therefore cannot be dictionary keys or set members.
    type->tp_hash = PyObject_HashNotImplemented;
    type->tp_getattro = getNoteAttribute;
    type->tp_setattro = setNoteAttribute;
    // The value attributes and the methods the value objects read through
    // follow the type's own.
    static std::vector<PyMethodDef> methods;
    static std::vector<PyGetSetDef> attributes;
    // The - 1 drops the empty end row of the own table, and the + 1 in the insert brings along the
    // one that ends the value table, so the joined table has a single end row in last place. The
    // vectors are static because the type keeps pointers into them.
    methods.assign(std::begin(kNoteOwnMethods), std::end(kNoteOwnMethods) - 1);
    methods.insert(methods.end(), kNoteValueMethods, kNoteValueMethods + kNoteValueMethodCount + 1);
    attributes.assign(std::begin(kNoteOwnAttributes), std::end(kNoteOwnAttributes) - 1);
    attributes.insert(attributes.end(), kNoteValueAttributes, kNoteValueAttributes + kNoteValueAttributeCount + 1);
    // data() is taken only after the inserts, since growing a vector can move its storage.
    type->tp_methods = methods.data();
    type->tp_getset = attributes.data();
    gZelChildMakers.note = makeNote;
    gScriptTypeResolvers.makeEventNote = makeEventNoteObject;
    gScriptTypeResolvers.resolveNote = resolveNoteForOthers;
}

// Connects the document's edits to the live Note objects: frame insertions and removals renumber
// slices, and an invalidation cuts them loose. Without these hooks, slices held by scripts would
// keep their old indexes after an edit.
void installNoteScripting() {
    gDocumentEditHooks.shiftScriptSliceIndexes = shiftSliceIndexes;
    gDocumentScriptingHooks.invalidateScriptNoteChildren = invalidateNoteChildren;
}
