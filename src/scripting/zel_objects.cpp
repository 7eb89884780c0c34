// vantrel.Zel: a script's handle on one entry of the list of Zels (a Zel or
// one of its cuts). It keeps the id and a cached document slot and resolves
// both on every use; the application object's registry of live Zel objects;
// the objects a Zel makes; the attributes and methods of the type.
#include "scripting/scripting_internal.h"

#include <cmath>
#include <cstring>
#include <new>

#include "document/bars.h"
#include "document/document_file.h"
#include "document/frame_edits.h"
#include "document/group_edits.h"
#include "document/note_body.h"
#include "document/track_locks.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/zel_hooks.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"

// Optional replacements for the way child objects are built. Each makeZel function below uses its
// entry when one is set and otherwise builds the plain record itself, so either path must return a
// new reference or nullptr with the error set.
ZelChildMakers gZelChildMakers;

namespace {

// Replaced as a whole by setScriptingZelHooks. Entries may be null, so each use tests its own
// entry first and falls back to the document's functions, does nothing or returns None.
ScriptingZelHooks gZelHooks;

ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }

// The latest time scripts may ask for, in seconds: 360000 is 100 hours. The error texts repeat it
// as an int, because PyErr_Format has no float conversion, so a new limit has to be changed there
// as well.
constexpr double kMaxScriptTime = 360000.0;

// ---------------------------------------------------------------------------
// Resolution
// ---------------------------------------------------------------------------

void setResolutionError(const char* kind, const char* zelText, const char* kindText,
                        bool withSuffix) {
    // Without a kind the error speaks of the Zel itself. With one, kindText must hold exactly one
    // %s: the kind "Note" gives "Note is from a missing Zel". A text longer than the buffer is
    // cut, not overrun.
    std::string text;
    if (kind == nullptr) {
        text = zelText;
    } else {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, kindText, kind);
        text = buffer;
    }
    setErrorWithSuffix(PyExc_RuntimeError, text.c_str(), withSuffix ? reportSuffix() : "");
}

// The entry's own slot for the id (-1 not loaded); false when not listed
// (with the error set).
bool lookUpEntry(uint32_t id, const char* kind, int32_t* row, int32_t* cut, int32_t* entrySlot) {
    // A cut of -1 stands for the Zel itself, so the test against cutCount concerns cuts only. The
    // row test comes first, since gZelList may not be indexed with a negative row. Neither check
    // touches a document, so a Zel that isn't loaded passes.
    findZelById(static_cast<int32_t>(id), row, cut);
    if (*row < 0) {
        setResolutionError(kind, "Zel not found", "%s is from a missing Zel", false);
        return false;
    }
    const ZelEntry& entry = gZelList[*row];
    if (*cut >= entry.cutCount) {
        setResolutionError(kind, "ZelCut not found", "%s is from a missing ZelCut", false);
        return false;
    }
    *entrySlot = *cut >= 0 ? entry.cuts[*cut].slot : entry.slot;
    return true;
}

}  // namespace

// Every attribute and method goes through here before using the object. With load true, success
// guarantees a slot inside gTracks. With load false, the slot may be INT_MAX for a document that
// isn't open, and only the id and list data may be used. On failure the Python error is set and
// false returned.
bool resolveZelObjectAs(PyObject* object, bool load, const char* kind) {
    // Applied before anything else so that the script sees note objects whose indexes match the
    // document as it is now.
    applyQueuedScriptNoteChanges();
    if (!isScriptObject(object, kTypeZel)) {
        setResolutionError(kind, "Zel not found (1)", "%s is from a missing Zel (1)", true);
        return false;
    }
    ZelObject* zel = asZel(object);
    // kDeletedIndex is what the removal notifications write into an object whose entry is gone. 0
    // is never a valid id; initZelObject refuses it too.
    if (zel->id == static_cast<uint32_t>(kDeletedIndex) || zel->id == 0) {
        setResolutionError(kind, "Zel not found", "%s is from a missing Zel", false);
        return false;
    }
    int32_t row = -1;
    int32_t cut = -1;
    int32_t entrySlot = -1;
    if (!lookUpEntry(zel->id, kind, &row, &cut, &entrySlot)) {
        return false;
    }
    // The cached slot follows the entry: a document closed or moved to
    // another slot never leaves the object on someone else's document.
    zel->slot = entrySlot >= 0 ? entrySlot : INT_MAX;
    if (load) {
        if (zel->slot == INT_MAX) {
            int32_t slot = INT_MAX;
            resolveZelTrack(static_cast<int32_t>(zel->id), &slot, true);
            // A load that fails leaves a negative slot or INT_MAX. Both become INT_MAX, the one
            // value that means not loaded in the object.
            zel->slot = slot >= 0 ? slot : INT_MAX;
        }
        // The unsigned comparison covers both ends at once: INT_MAX after a failed load and any
        // negative value are refused along with slots past gTrackCount.
        if (static_cast<uint32_t>(zel->slot) >= static_cast<uint32_t>(gTrackCount)) {
            setResolutionError(kind, "Zel not found (2)", "%s is from a missing Zel (2)", true);
            return false;
        }
        return true;
    }
    // INT_MAX is accepted here because the caller didn't ask for a loaded document. Only a slot
    // that claims to be real but lies past the tracks is an error.
    if (zel->slot != INT_MAX && zel->slot >= gTrackCount) {
        setResolutionError(kind, "Zel not found (3)", "%s is from a missing Zel (3)", true);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

namespace {

std::map<int32_t, PyObject*>* zelRegistry() {
    // The registry belongs to the application object, so it is missing before that object exists.
    // Callers treat a null registry as having no live objects.
    if (gApplicationObject == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<VantrelObject*>(gApplicationObject)->zelRegistry;
}

}  // namespace

// Returns a new reference, or nullptr without setting an error. Callers must release what they get
// and must raise their own error if a missing object matters to them.
PyObject* findZelObject(int32_t id) {
    std::map<int32_t, PyObject*>* registry = zelRegistry();
    if (registry == nullptr) {
        return nullptr;
    }
    auto entry = registry->lower_bound(id);
    if (entry == registry->end() || entry->first != id) {
        return nullptr;
    }
    // The registry holds weak references, so an entry can remain after its Zel has died and then
    // yields None. The object returned here is borrowed, so its count is raised before it is
    // handed out.
    PyObject* object = PyWeakref_GetObject(entry->second);
    if (object == nullptr || object == Py_None) {
        return nullptr;
    }
    Py_INCREF(object);
    return object;
}

PyObject* makeZelObject(int32_t id, int32_t slot, double progress) {
    // While a script holds a Zel, asking for the same id gives back that same object, so its
    // cached children are shared. The slot and progress passed in are then not applied; they
    // matter only for a new object.
    if (PyObject* live = findZelObject(id)) {
        return live;
    }
    return PyObject_CallFunction(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeZel]), "Iid",
                                 static_cast<unsigned int>(id), slot, progress);
}

// Checks the id against the list before storing anything, then makes the child containers and
// enters a weak reference in the registry. The containers must exist before the object is
// registered, since notifications find it there and use its maps.
int initZelObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Empty keyword names make the parameters positional only, so a script can't pass them by
    // name. The progress may be left out and then stays kUnsetNumber, which getProgress reports as
    // unavailable.
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, emptyName, emptyName, nullptr};
    unsigned int id = 0;
    int slot = 0;
    double progress = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ii|d:Zel", keywords, &id, &slot, &progress)) {
        return -1;
    }
    // The document lists use a negative slot for not loaded, while the object uses INT_MAX. They
    // are brought to one form here, so that the test against gTrackCount below can skip it.
    if (slot < 0) {
        slot = INT_MAX;
    }
    if (id == static_cast<unsigned int>(INT_MAX) || id == 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel not found");
        return -1;
    }
    int32_t row = -1;
    int32_t cut = -1;
    findZelById(static_cast<int32_t>(id), &row, &cut);
    if (row < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel not found");
        return -1;
    }
    if (cut >= gZelList[row].cutCount) {
        PyErr_SetString(PyExc_RuntimeError, "ZelCut not found");
        return -1;
    }
    if (slot != INT_MAX && slot >= gTrackCount) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found (3)", reportSuffix());
        return -1;
    }
    ZelObject* zel = asZel(self);
    zel->noteMap = new (std::nothrow) ChildObjectMap();
    zel->barMap = new (std::nothrow) ChildObjectMap();
    zel->noteGroups = new (std::nothrow) RangeObjectList();
    zel->ranges = new (std::nothrow) RangeObjectList();
    zel->zelcutGroups = new (std::nothrow) RangeObjectList();
    if (zel->noteMap == nullptr || zel->barMap == nullptr || zel->noteGroups == nullptr ||
        zel->ranges == nullptr || zel->zelcutGroups == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    zel->id = id;
    zel->slot = slot;
    zel->progress = progress;
    std::map<int32_t, PyObject*>* registry = zelRegistry();
    if (registry != nullptr) {
        PyObject* reference = PyWeakref_NewRef(self, nullptr);
        if (reference == nullptr) {
            return -1;
        }
        // An entry for this id can still hold the weak reference of an earlier, dead object. That
        // one is released before the new one takes its place, and the registry then owns the new
        // reference.
        PyObject*& entry = (*registry)[static_cast<int32_t>(id)];
        Py_XDECREF(entry);
        entry = reference;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------

bool registerZelNoteObject(PyObject* zel, PyObject* child) {
    // The child is filed under the index it carries now, so that index must be set before this
    // call. An object without an index field is refused.
    int32_t* index = childIndexField(child);
    return index != nullptr && registerChildObject(&asZel(zel)->noteMap, *index, child);
}

bool registerZelBarObject(PyObject* zel, PyObject* child) {
    int32_t* index = childIndexField(child);
    return index != nullptr && registerChildObject(&asZel(zel)->barMap, *index, child);
}

bool addZelNoteGroupRef(PyObject* zel, PyObject* group) {
    // The lists are handed over by address with the new member. The document notifications later
    // walk them to end or step the loops over note groups and cuts, so a group missing from its
    // list would not follow changes.
    return appendRangeObject(&asZel(zel)->noteGroups, group);
}
bool addZelRangeRef(PyObject* zel, PyObject* range) {
    return appendRangeObject(&asZel(zel)->ranges, range);
}
bool addZelcutGroupRef(PyObject* zel, PyObject* group) {
    return appendRangeObject(&asZel(zel)->zelcutGroups, group);
}

namespace {

void removeRangeRef(RangeObjectList* list, PyObject* object) {
    if (list == nullptr) {
        return;
    }
    // Matches by object identity. The weak reference is released before its entry is erased, and
    // the loop ends at once because erasing makes the iterator unusable.
    for (auto entry = list->begin(); entry != list->end(); ++entry) {
        if (PyWeakref_GetObject(*entry) == object) {
            Py_DECREF(*entry);
            list->erase(entry);
            return;
        }
    }
}

}  // namespace

void removeZelNoteGroupRef(PyObject* zel, PyObject* group) {
    removeRangeRef(asZel(zel)->noteGroups, group);
}
void removeZelRangeRef(PyObject* zel, PyObject* range) { removeRangeRef(asZel(zel)->ranges, range); }

namespace {

// A new child object of the Zel: `fill` sets its own fields and `keep`, when
// given, records it on the Zel. A new reference, or nullptr with the error set.
template <typename Record, typename Fill>
PyObject* newZelChild(int32_t kind, PyObject* zel, Fill fill,
                      bool (*keep)(PyObject*, PyObject*) = nullptr) {
    PyRef child(newScriptObject(kind));
    if (!child) {
        return nullptr;
    }
    auto* record = reinterpret_cast<Record*>(child.get());
    // The child holds a strong reference to its Zel, so the Zel outlives every child made from it.
    // The Zel's maps and lists hold only weak references back, so recording a child doesn't keep
    // it alive.
    record->zel = PyRef::borrow(zel).release();
    // fill runs before keep because keep files notes and bars under the index fill has just
    // written. If keep fails, the child PyRef releases the unfinished object.
    fill(record);
    if (keep != nullptr && !keep(zel, child.get())) {
        return nullptr;
    }
    return child.release();
}

}  // namespace

// The key names a stored note group of the document, so the script object holds no notes itself.
// The new object is recorded on the Zel so that an undo can end the loops running over it.
PyObject* makeZelNoteGroup(PyObject* zel, int32_t key) {
    if (gZelChildMakers.noteGroup != nullptr) {
        return gZelChildMakers.noteGroup(zel, key);
    }
    return newZelChild<NoteGroupObject>(
        kTypeNoteGroup, zel, [key](NoteGroupObject* record) { record->key = key; },
        addZelNoteGroupRef);
}

PyObject* makeZelTimeRange(PyObject* zel, int32_t key) {
    if (gZelChildMakers.timeRange != nullptr) {
        return gZelChildMakers.timeRange(zel, key);
    }
    // No keep function is given: a time range made here is tied to its stored key and is not
    // entered in any list of the Zel.
    return newZelChild<TimeRangeObject>(kTypeTimeRange, zel,
                                        [key](TimeRangeObject* record) { record->key = key; });
}

// The index counts from 0, while scripts number bars from 1. The object is entered in the bar map,
// where inserted, removed or moved bars change its index.
PyObject* makeZelBar(PyObject* zel, int32_t index) {
    if (gZelChildMakers.bar != nullptr) {
        return gZelChildMakers.bar(zel, index);
    }
    return newZelChild<BarObject>(
        kTypeBar, zel,
        [index](BarObject* record) { record->index = static_cast<uint32_t>(index); },
        registerZelBarObject);
}

// first and last are both included and count from 0, so bars 3 to 5 of a script arrive as 2 and 4.
// whole marks the range that getBars makes for the entire Zel.
PyObject* makeZelBarRange(PyObject* zel, int32_t first, int32_t last, bool whole) {
    if (gZelChildMakers.barRange != nullptr) {
        return gZelChildMakers.barRange(zel, first, last, whole);
    }
    return newZelChild<BarRangeObject>(
        kTypeBarRange, zel,
        [first, last, whole](BarRangeObject* record) {
            record->base.first = first;
            record->base.last = last;
            record->base.whole = whole ? 1 : 0;
            std::snprintf(record->base.typeWord, sizeof record->base.typeWord, "%s", "BarRange");
        },
        addZelRangeRef);
}

// The index is the note's position in the document's list. Entering the object in noteMap is what
// lets shifts, swaps and remaps keep it on the same note.
PyObject* makeZelNote(PyObject* zel, int32_t index) {
    if (gZelChildMakers.note != nullptr) {
        return gZelChildMakers.note(zel, index);
    }
    return newZelChild<NoteObject>(
        kTypeNote, zel, [index](NoteObject* record) { record->index = index; },
        registerZelNoteObject);
}

void setScriptingZelHooks(const ScriptingZelHooks& hooks) { gZelHooks = hooks; }
const ScriptingZelHooks& scriptingZelHooks() { return gZelHooks; }

namespace {

// ---------------------------------------------------------------------------
// Helpers of the attributes and methods
// ---------------------------------------------------------------------------

bool resolve(PyObject* self, bool load) { return resolveZelObjectAs(self, load, nullptr); }

// Valid only after resolve with load true has succeeded. After a resolve without loading the slot
// may be INT_MAX, which would index far outside gTracks.
TrackRecord& trackOf(PyObject* self) { return gTracks[asZel(self)->slot]; }

int32_t zelId(PyObject* self) { return static_cast<int32_t>(asZel(self)->id); }

// Row and cut index of a resolved object.
void rowOf(PyObject* self, int32_t* row, int32_t* cut) { findZelById(zelId(self), row, cut); }

// The list row of the Zel whose document a resolved object holds; -1 with
// the error when none is listed.
int32_t rowOfDocument(PyObject* self) {
    int32_t row = -1;
    int32_t cut = -1;
    // The lookup goes by document slot, not by id, so the object must have been resolved with
    // loading first. The cut it reports isn't needed here.
    findZelOfTrack(&row, &cut, asZel(self)->slot);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
    }
    return row;
}

// The list entry of a resolved object (for a cut, its Zel's).
ZelEntry& listEntryOf(PyObject* self) {
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    // The row isn't checked, so the object must have been resolved just before, with nothing in
    // between that could change the list. The reference should not be kept across calls that add
    // or remove entries.
    return gZelList[row];
}

// Called before a document is changed, so that the manager can prepare the undo. Without a hook
// the edit simply goes ahead. On false, callers return at once with no error of their own, so the
// hook must have set one.
bool beginEdit(PyObject* self, int32_t noteIndex, bool undoWithSelection, int32_t noteCount) {
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    if (hooks.beginScriptEdit == nullptr) {
        return true;
    }
    return hooks.beginScriptEdit(zelId(self), noteIndex, false, undoWithSelection, noteCount, true);
}

float lastBarEnd(const TrackRecord& track) {
    // With no bars the end equals the start, so such a Zel has a length of 0 and barEnds isn't
    // read at index -1.
    return track.barCount > 0 ? track.barEnds[track.barCount - 1] : track.firstBarStart;
}

PyObject* pyText(const char16_t* text) { return wideToPyStr(text); }

PyObject* pathAttribute(const char16_t* path) {
    // A null path means the entry could not be found and raises an error. An empty path is
    // different and comes back to the script as an empty string.
    if (path == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found (2)", reportSuffix());
        return nullptr;
    }
    return pyText(path);
}

// A time argument must be a finite number; the argument's name in the text.
bool checkFinite(double value, const char* name) {
    // The marker for an argument left out is let through first, so optional times can be checked
    // with the same call. Infinities and NaN are refused because later range checks and swaps rely
    // on ordinary comparisons.
    if (value != kUnsetNumber && !std::isfinite(value)) {
        PyErr_Format(PyExc_ValueError, "'%s' must be a finite number", name);
        return false;
    }
    return true;
}

// An int attribute of the object; false with the error.
bool readLongAttribute(PyObject* object, const char* name, long* value) {
    PyRef attribute(PyObject_GetAttrString(object, name));
    if (!attribute) {
        return false;
    }
    *value = PyLong_AsLong(attribute.get());
    // PyLong_AsLong returns -1 both for the number -1 and for a failure, so only a pending error
    // tells them apart. A value too large for a long also ends up here as an error.
    return *value != -1 || PyErr_Occurred() == nullptr;
}

}  // namespace

// typeText is the message for a value of the wrong class, so each caller can name its own
// attribute. beats and unit are written only after both numbers have passed, so a refused value
// leaves them untouched.
bool readTimeSignature(PyObject* value, const char* typeText, int* beats, int* unit) {
    PyRef signatureClass(moduleMember("TimeSignature"));
    if (!signatureClass) {
        return false;
    }
    const int isInstance = PyObject_IsInstance(value, signatureClass.get());
    // PyObject_IsInstance has three results: a negative one means the test itself raised, and that
    // error is kept instead of being replaced by the type error below.
    if (isInstance < 0) {
        return false;
    }
    if (isInstance == 0) {
        PyErr_SetString(PyExc_TypeError, typeText);
        return false;
    }
    long b = 0;
    long u = 0;
    if (!readLongAttribute(value, "beats", &b) || !readLongAttribute(value, "beat_unit", &u)) {
        return false;
    }
    // Only the listed numbers are accepted: 6/8 passes both tests, 5/4 stops here and 3/16 stops
    // at the beat unit. Since the accepted values are small, the narrowing casts here and in
    // setTimeSignature lose nothing.
    if (b != 2 && b != 3 && b != 4 && b != 6 && b != 9) {
        PyErr_SetString(PyExc_TypeError, "'beats' must be 2, 3, 4, 6 or 9");
        return false;
    }
    if (u != 2 && u != 4 && u != 8) {
        PyErr_SetString(PyExc_TypeError, "'beat_unit' must be 2, 4 or 8");
        return false;
    }
    *beats = static_cast<int>(b);
    *unit = static_cast<int>(u);
    return true;
}

PyObject* newTimeSignature(int beats, int unit) {
    PyRef signatureClass(moduleMember("TimeSignature"));
    if (!signatureClass) {
        return nullptr;
    }
    return PyObject_CallFunction(signatureClass.get(), "II", static_cast<unsigned>(beats),
                                 static_cast<unsigned>(unit));
}

namespace {

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* getName(PyObject* self, void*) {
    // The name is kept in the list entry, so reading it doesn't open a document that isn't loaded.
    // The file name attributes work the same way.
    if (!resolve(self, false)) {
        return nullptr;
    }
    const char16_t* name = zelNameById(zelId(self));
    if (name == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found (1)", reportSuffix());
        return nullptr;
    }
    return pyText(name);
}

int setName(PyObject* self, PyObject* value, void*) {
    // Python passes a null value when a script writes del zel.name. Every setter here has to test
    // for it before using the value.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Zel's name cannot be deleted");
        return -1;
    }
    if (!resolve(self, false)) {
        return -1;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A Zel's name must be a string");
        return -1;
    }
    Py_ssize_t size = 0;
    // The named byte order keeps the encoder from putting a byte order mark in front. Strict mode
    // fails on a lone surrogate, and that encoding error is swapped for the module's own message.
    PyRef encoded(PyUnicode_AsEncodedString(value, "utf-16-le", "strict"));
    if (!encoded) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Zel name could not be set", reportSuffix());
        return -1;
    }
    // Two bytes make one UTF-16 unit, so the size counts units, not characters. A name that
    // encodes to nothing is refused before the old name is touched.
    size = PyBytes_Size(encoded.get()) / 2;
    if (size == 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel name cannot be empty");
        return -1;
    }
    // The name field has a fixed length, and the last unit is kept for the terminator. Longer
    // names are cut to kNameLength - 1 units without an error.
    const size_t units = static_cast<size_t>(std::min<Py_ssize_t>(size, kNameLength - 1));
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    char16_t* target = cut >= 0 ? gZelList[row].cuts[cut].name : gZelList[row].name;
    std::memcpy(target, PyBytes_AsString(encoded.get()), units * sizeof(char16_t));
    target[units] = 0;
    return 0;
}

PyObject* getFileName(PyObject* self, void*) {
    return resolve(self, false) ? pathAttribute(zelFilePathById(zelId(self))) : nullptr;
}

PyObject* getSourceFileName(PyObject* self, void*) {
    return resolve(self, false) ? pathAttribute(zelSourceFileById(zelId(self))) : nullptr;
}

PyObject* getVideoFileName(PyObject* self, void*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    const char16_t* path = zelVideoFilePathById(zelId(self));
    if (path == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found (2)", reportSuffix());
        return nullptr;
    }
    // A video that was never set and one whose file is no longer on disk both read as None. Only a
    // null path, meaning the entry wasn't found, raises an error.
    if (path[0] == 0 || !fileExists(path)) {
        Py_RETURN_NONE;
    }
    return pyText(path);
}

PyObject* getStart(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    return PyFloat_FromDouble(trackOf(self).firstBarStart);
}

PyObject* getEnd(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    return PyFloat_FromDouble(lastBarEnd(trackOf(self)));
}

PyObject* getNumberOfBars(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    return PyLong_FromLong(trackOf(self).barCount);
}

PyObject* getZelcuts(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    PyObject* type = reinterpret_cast<PyObject*>(&gScriptTypes[kTypeZelcutGroup]);
    // A cut has no cuts of its own, so it gets a group built without a Zel. Scripts can loop over
    // zelcuts without first asking what kind of entry they hold.
    if (cut >= 0) {
        return PyObject_CallNoArgs(type);
    }
    return PyObject_CallOneArg(type, self);
}

PyObject* getProgress(PyObject* self, void*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    // The progress is set only when the object was made with one. A Zel obtained by other means,
    // such as new_zelcut, carries kUnsetNumber and raises an error here.
    if (asZel(self)->progress == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "Progress of Zel through a loop not available");
        return nullptr;
    }
    return PyFloat_FromDouble(asZel(self)->progress);
}

PyObject* getShowZelcuts(PyObject* self, void*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    // For a cut this is the flag of the Zel that contains it, because listEntryOf returns the
    // row's entry in both cases.
    return PyBool_FromLong((listEntryOf(self).flags & kZelFlagCutsShown) != 0);
}

int setShowZelcuts(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Zel's show_zelcuts status cannot be deleted");
        return -1;
    }
    if (!resolve(self, false)) {
        return -1;
    }
    // Any object with a truth value is accepted, not just True and False. The type error appears
    // only when the object's own truth test raises, and it replaces that error.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        PyErr_SetString(PyExc_TypeError, "'show_zelcuts' must be set to True or False");
        return -1;
    }
    ZelEntry& entry = listEntryOf(self);
    // The bit is cleared and then set if wanted, so the other flags of the entry keep their
    // values.
    entry.flags = static_cast<uint16_t>(entry.flags & ~kZelFlagCutsShown);
    if (truth != 0) {
        entry.flags = static_cast<uint16_t>(entry.flags | kZelFlagCutsShown);
    }
    return 0;
}

PyObject* getSourceChannels(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    // The number comes from the list entry, so a cut reports the channels of its Zel. The sample
    // rate below is read in the same way.
    return PyLong_FromLong(listEntryOf(self).sourceChannels);
}

PyObject* getSourceSampleRate(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    return PyLong_FromLong(listEntryOf(self).sourceRate);
}

PyObject* getTimeSignature(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    const TrackRecord& track = trackOf(self);
    return newTimeSignature(track.timeSigNumerator, track.timeSigDenominator);
}

int setTimeSignature(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Zel's time_signature cannot be deleted");
        return -1;
    }
    if (!resolve(self, true)) {
        return -1;
    }
    int beats = 0;
    int unit = 0;
    // The value is checked before beginEdit, so a refused one never starts an edit. The object is
    // resolved again after beginEdit because the hook may have changed which slot the document is
    // in, and trackOf relies on the slot.
    if (!readTimeSignature(value, "A Zel's time_signature must be set to a TimeSignature object",
                           &beats, &unit) ||
        !beginEdit(self, -1, false, 0) || !resolve(self, true)) {
        return -1;
    }
    trackOf(self).timeSigNumerator = static_cast<uint16_t>(beats);
    trackOf(self).timeSigDenominator = static_cast<uint16_t>(unit);
    return 0;
}

PyObject* getLevel(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    ZelObject* zel = asZel(self);
    // The Volume is made once and then returned every time, so changes a script makes to it refer
    // to the same object. The caller gets its own reference and the Zel keeps the stored one.
    if (zel->level != nullptr) {
        return PyRef::borrow(zel->level).release();
    }
    PyRef db(moduleMember("db"));
    if (!db) {
        return nullptr;
    }
    // The master level is stored in steps of 1/128 dB: a stored -768 gives -6.0. setLevel
    // multiplies by the same 128, so the two must stay in step.
    PyRef volume(PyObject_CallFunction(db.get(), "d", trackOf(self).masterLevel / 128.0));
    if (!volume || PyObject_SetAttrString(volume.get(), "_owner", self) < 0) {
        return nullptr;
    }
    // Stored only after the _owner attribute has been set, so a failure leaves no ownerless Volume
    // behind. From here the Zel and its Volume can refer to each other, a cycle that
    // removeOrDelete breaks when the Zel is removed.
    zel->level = PyRef::borrow(volume.get()).release();
    return volume.release();
}

int setLevel(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Zel's level cannot be deleted");
        return -1;
    }
    if (!resolve(self, true)) {
        return -1;
    }
    PyRef volumeClass(moduleMember("Volume"));
    if (!volumeClass) {
        return -1;
    }
    const int isVolume = PyObject_IsInstance(value, volumeClass.get());
    if (isVolume < 0) {
        return -1;
    }
    if (isVolume == 0) {
        PyErr_SetString(PyExc_TypeError, "A Zel's level must be set to a Volume object");
        return -1;
    }
    PyRef dbValue(PyObject_GetAttrString(value, "db"));
    if (!dbValue) {
        return -1;
    }
    double db = PyFloat_AsDouble(dbValue.get());
    // -1.0 is an ordinary level as well as the failure value, so the pending error decides. The
    // number is read before beginEdit, so a Volume with an unreadable db starts no edit.
    if (db == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    if (!beginEdit(self, -1, false, 0) || !resolve(self, true)) {
        return -1;
    }
    if (!(db >= -30.0)) {
        db = std::isnan(db) ? 30.0 : -30.0;
    }
    db = std::min(db, 30.0);
    // With the level kept between -30 and 30 dB, the product stays within -3840 and 3840 and fits
    // the 16-bit field. A level of 45 is stored as 3840, one of -6 as -768.
    trackOf(self).masterLevel = static_cast<int16_t>(std::round(db * 128.0));
    ZelObject* zel = asZel(self);
    // Assigning the Volume the Zel already owns, as an in-place change on zel.level may do, leaves
    // the ownership alone. For another one, the old Volume loses its owner before it is replaced,
    // so two Volumes never name this Zel at once through this path.
    if (zel->level != value) {
        if (zel->level != nullptr && PyObject_SetAttrString(zel->level, "_owner", Py_None) < 0) {
            return -1;
        }
        // Py_XSETREF stores the new pointer before it releases the old Volume. Cleanup code run by
        // that release therefore never finds a freed object in zel->level.
        Py_XSETREF(zel->level, PyRef::borrow(value).release());
        if (PyObject_SetAttrString(value, "_owner", self) < 0) {
            return -1;
        }
    }
    return 0;
}

PyObject* getPlaybackTime(PyObject* self, void*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    double seconds = 0;
    // A Zel that isn't loaded can't be playing, so it gives None without being loaded. None also
    // results when no hook is set or the hook reports no time for this slot.
    if (asZel(self)->slot != INT_MAX && gZelHooks.playbackTime != nullptr &&
        gZelHooks.playbackTime(asZel(self)->slot, &seconds)) {
        return PyFloat_FromDouble(seconds);
    }
    Py_RETURN_NONE;
}

PyObject* getSelectedNotes(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    ZelObject* zel = asZel(self);
    // The group is made once and reused, so zel.selected_notes is the same object at every
    // reading. It names the stored selection by its key and is not a snapshot taken at the first
    // reading.
    if (zel->selectedNotes != nullptr) {
        return PyRef::borrow(zel->selectedNotes).release();
    }
    const int32_t key = storedSelectionKey(zel->slot, true);
    if (key <= 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Notes could not be accessed", reportSuffix());
        return nullptr;
    }
    PyObject* made = makeZelNoteGroup(self, key);
    if (made != nullptr) {
        // This is a strong reference, while a group built by newZelChild holds one to the Zel. The
        // two keep each other alive until this field is cleared.
        zel->selectedNotes = PyRef::borrow(made).release();
    }
    return made;
}

// A TimeRange of a stored range's key (0 or below: none could be stored).
PyObject* storedTimeRange(PyObject* self, int32_t key) {
    if (key <= 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange could not be created", reportSuffix());
        return nullptr;
    }
    return makeZelTimeRange(self, key);
}

PyObject* getLoopTimeRange(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    // The loop has its own stored key, apart from that of the selection. A new TimeRange object is
    // made at each reading.
    return storedTimeRange(self, storedLoopKey(asZel(self)->slot, true));
}

PyObject* getBars(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    ZelObject* zel = asZel(self);
    if (zel->bars != nullptr) {
        return PyRef::borrow(zel->bars).release();
    }
    const int32_t count = trackOf(self).barCount;
    if (count <= 0) {
        // A Zel without bars gives None and nothing is stored, so a later reading can still find
        // bars. With 12 bars the range made below runs from 0 to 11.
        Py_RETURN_NONE;
    }
    PyObject* made = makeZelBarRange(self, 0, count - 1, true);
    if (made != nullptr) {
        zel->bars = PyRef::borrow(made).release();
    }
    return made;
}

PyObject* getNotes(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    const TrackRecord& track = trackOf(self);
    // Unlike selected_notes, this collects a new group at every reading, from the start of the
    // first bar to the end of the last. Notes added afterwards call for a new reading.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(asZel(self)->slot),
                                            track.firstBarStart, lastBarEnd(track), false, false,
                                            0, false, false, false);
    // Here only a negative key is a failure, whereas the stored selection and loop keys also treat
    // 0 as one. The two tests aren't interchangeable.
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Notes could not be accessed", reportSuffix());
        return nullptr;
    }
    return makeZelNoteGroup(self, key);
}

PyObject* getSelectedTimeRange(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    // Uses the same stored key as selected_notes, so both describe one selection: one as notes,
    // the other as a span of time.
    return storedTimeRange(self, storedSelectionKey(asZel(self)->slot, true));
}

PyObject* getSelectedBarRange(PyObject* self, void*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    const NoteGroupNode* group = selectionGroupOfTrack(asZel(self)->slot);
    if (group == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "Selected BarRange could not be accessed", reportSuffix());
        return nullptr;
    }
    // A negative end time marks a group without a time selection. That is a normal state and gives
    // None, as does a selection that meets no bars; only a missing group is an error.
    if (group->endTime < 0) {
        Py_RETURN_NONE;
    }
    uint32_t first = 0;
    uint32_t last = 0;
    if (!barRangeForTimes(asZel(self)->slot, group->startTime, group->endTime, &first, &last)) {
        Py_RETURN_NONE;
    }
    return makeZelBarRange(self, static_cast<int32_t>(first), static_cast<int32_t>(last), false);
}

char kDocName[] = ":rtype: str";
char kDocFloat[] = ":rtype: float";
char kDocInt[] = ":rtype: int";
char kDocBool[] = ":rtype: bool";

// An entry without a setter is read-only, and Python itself raises the error when a script assigns
// to it. The row of null pointers ends the table and must stay last.
PyGetSetDef kZelAttributes[] = {
    {"selected_notes", getSelectedNotes, nullptr, ":rtype: vantrel.NoteGroup", nullptr},
    {"selected_time_range", getSelectedTimeRange, nullptr, ":rtype: vantrel.TimeRange", nullptr},
    {"selected_bar_range", getSelectedBarRange, nullptr, ":rtype: vantrel.BarRange", nullptr},
    {"bars", getBars, nullptr, ":rtype: vantrel.BarRange", nullptr},
    {"notes", getNotes, nullptr, ":rtype: vantrel.NoteGroup", nullptr},
    {"start", getStart, nullptr, kDocFloat, nullptr},
    {"end", getEnd, nullptr, kDocFloat, nullptr},
    {"name", getName, setName, kDocName, nullptr},
    {"file_name", getFileName, nullptr, kDocName, nullptr},
    {"source_file_name", getSourceFileName, nullptr, kDocName, nullptr},
    {"video_file_name", getVideoFileName, nullptr, kDocName, nullptr},
    {"number_of_bars", getNumberOfBars, nullptr, kDocInt, nullptr},
    {"zelcuts", getZelcuts, nullptr, ":rtype: vantrel.ZelcutGroup", nullptr},
    {"progress", getProgress, nullptr, kDocFloat, nullptr},
    {"show_zelcuts", getShowZelcuts, setShowZelcuts, kDocBool, nullptr},
    {"source_channels", getSourceChannels, nullptr, kDocInt, nullptr},
    {"source_sample_rate", getSourceSampleRate, nullptr, kDocInt, nullptr},
    {"time_signature", getTimeSignature, setTimeSignature, ":rtype: vantrel.TimeSignature", nullptr},
    {"loop_time_range", getLoopTimeRange, nullptr, ":rtype: vantrel.TimeRange", nullptr},
    {"level", getLevel, setLevel, ":rtype: vantrel.Volume", nullptr},
    {"playback_time", getPlaybackTime, nullptr, kDocFloat, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

PyObject* testFunction(PyObject* self, PyObject*) {
    // Lets a script check that the Zel exists and its document can be loaded: it returns None or
    // raises the resolution error.
    if (!resolve(self, true)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* noteGroupMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char startName[] = "start";
    static char endName[] = "end";
    static char* keywords[] = {startName, endName, nullptr};
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|dd:note_group", keywords, &start, &end) ||
        !checkFinite(start, "start") || !checkFinite(end, "end")) {
        return nullptr;
    }
    const int32_t slot = asZel(self)->slot;
    // Without times nothing is collected: a new stored group is appended to the document and its
    // key wrapped. Such a group is for the script to fill.
    if (start == kUnsetNumber && end == kUnsetNumber) {
        NoteGroupNode* group = appendNoteGroup(static_cast<int16_t>(slot), 1024, false);
        if (group == nullptr) {
            setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup could not be created (1)", reportSuffix());
            return nullptr;
        }
        return makeZelNoteGroup(self, static_cast<int32_t>(group->groupKey));
    }
    // The case with both times missing has already returned, so at most one is missing here and
    // else if is enough. A missing start means 0, a missing end the end of the last bar.
    if (start == kUnsetNumber) {
        start = 0;
    } else if (end == kUnsetNumber) {
        end = trackOf(self).barCount > 0 ? lastBarEnd(trackOf(self)) : 0;
    }
    // Negative times become 0 before the two are put in order: -3 and 4 give 0 to 4, and 5 and 2
    // give 2 to 5. The limit is tested after the swap, when end is the larger one.
    start = std::max(start, 0.0);
    end = std::max(end, 0.0);
    if (start > end) {
        std::swap(start, end);
    }
    if (end > kMaxScriptTime) {
        PyErr_Format(PyExc_RuntimeError, "NoteGroup 'end' time must not be greater than %d seconds",
                     360000);
        return nullptr;
    }
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(slot), static_cast<float>(start),
                                            static_cast<float>(end), false, false, 0, false, false,
                                            false);
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "NoteGroup could not be created (2)", reportSuffix());
        return nullptr;
    }
    return makeZelNoteGroup(self, key);
}

PyObject* timeRangeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char startName[] = "start";
    static char endName[] = "end";
    static char* keywords[] = {startName, endName, nullptr};
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|dd:time_range", keywords, &start, &end) ||
        !checkFinite(start, "start") || !checkFinite(end, "end")) {
        return nullptr;
    }
    // A time range needs at least one bound, unlike note_group, where leaving out both asks for an
    // empty group.
    if (start == kUnsetNumber && end == kUnsetNumber) {
        PyErr_SetString(PyExc_RuntimeError, "At least one of 'start' or 'end' must be supplied");
        return nullptr;
    }
    if (start == kUnsetNumber) {
        start = 0;
    }
    if (end == kUnsetNumber) {
        // The last bar may end before the given start. With a start of 50 and bars ending at 40,
        // the swap below turns this into the range 40 to 50 instead of an error.
        end = trackOf(self).barCount > 0 ? lastBarEnd(trackOf(self)) : 0;
    }
    start = std::max(start, 0.0);
    end = std::max(end, 0.0);
    if (start > end) {
        std::swap(start, end);
    }
    if (end > kMaxScriptTime) {
        PyErr_Format(PyExc_RuntimeError, "TimeRange 'end' time must not be greater than %d seconds",
                     360000);
        return nullptr;
    }
    // The first flag after the times is true here and false in note_group: the same function
    // stores the group either for a span of time or for notes.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(asZel(self)->slot),
                                            static_cast<float>(start), static_cast<float>(end),
                                            true, false, 0, false, false, false);
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange could not be created", reportSuffix());
        return nullptr;
    }
    return makeZelTimeRange(self, key);
}

PyObject* barMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char numberName[] = "number";
    static char* keywords[] = {numberName, nullptr};
    int number = 0;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "i:bar", keywords, &number)) {
        return nullptr;
    }
    if (number < 1) {
        PyErr_SetString(PyExc_ValueError, "'number' must be at least 1");
        return nullptr;
    }
    // Scripts count bars from 1 and the document from 0, so number 1 becomes index 0. The number
    // isn't compared with barCount here, only with the lower limit.
    return makeZelBar(self, number - 1);
}

PyObject* barAtMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char timeName[] = "time";
    static char* keywords[] = {timeName, nullptr};
    double time = 0;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "d:bar_at", keywords, &time) ||
        !checkFinite(time, "time")) {
        return nullptr;
    }
    const TrackRecord& track = trackOf(self);
    if (time < track.firstBarStart) {
        Py_RETURN_NONE;
    }
    for (int32_t bar = 0; bar < track.barCount; ++bar) {
        // A bar includes its start but not its end. With bars ending at 2.0 and 4.0, the time 2.0
        // belongs to the second bar, index 1, and 4.0 lies past the last one and gives None. Times
        // before the first bar have returned above.
        if (track.barEnds[bar] > time) {
            return makeZelBar(self, bar);
        }
    }
    Py_RETURN_NONE;
}

PyObject* barRangeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char firstName[] = "first";
    static char lastName[] = "last";
    static char* keywords[] = {firstName, lastName, nullptr};
    // INT_MAX marks an argument left out, since no bar number can be that large. This lets 0 and
    // negative numbers arrive as real values and be handled below.
    int first = INT_MAX;
    int last = INT_MAX;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "|ii:bar_range", keywords, &first, &last)) {
        return nullptr;
    }
    if (first == INT_MAX && last == INT_MAX) {
        PyErr_SetString(PyExc_RuntimeError, "At least one of 'first' or 'last' must be supplied");
        return nullptr;
    }
    if (first == INT_MAX) {
        first = 1;
    }
    if (last == INT_MAX) {
        last = trackOf(self).barCount;
    }
    // A number below 1 gives an empty range and no error. That also covers a Zel without bars when
    // last is left out, because last is then 0.
    if (first < 1 || last < 1) {
        return makeZelBarRange(self, kEmptyRangeFirst, kEmptyRangeLast, false);
    }
    if (last < first) {
        std::swap(first, last);
    }
    if (last > kMaxBarsPerTrack) {
        PyErr_Format(PyExc_RuntimeError, "BarRange 'last' bar number must not be greater than %d",
                     kMaxBarsPerTrack);
        return nullptr;
    }
    // Both ends move from counting from 1 to counting from 0. In a Zel of 12 bars,
    // bar_range(first=3) becomes 2 to 11.
    return makeZelBarRange(self, first - 1, last - 1, false);
}

PyObject* newZelcutMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char nameName[] = "name";
    static char* keywords[] = {nameName, nullptr};
    PyObject* name = nullptr;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "U:new_zelcut", keywords, &name)) {
        return nullptr;
    }
    const int32_t row = rowOfDocument(self);
    if (row < 0) {
        return nullptr;
    }
    int32_t index = -1;
    // Returns the slot of the new cut's document and writes the cut's position to index. Both are
    // tested, because the entry below is reached through index and the object is made with slot.
    const int32_t slot = addZelCut(row, pyStrToWide(name, 0), false, &index, false, true);
    if (slot < 0 || index < 0) {
        Py_RETURN_NONE;
    }
    // The reference is taken only after addZelCut, since adding a cut may move the array of cuts.
    ZelCutEntry& entry = gZelList[row].cuts[index];
    entry.flags = static_cast<uint16_t>(entry.flags | kCutFlagQuietRemoval);
    setZelModified(row, true, index);
    requestZelPanelRedraw();
    return makeZelObject(entry.id, slot, kUnsetNumber);
}

PyObject* addZelcutMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char* keywords[] = {fileName, nullptr};
    PyObject* file = nullptr;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "U:add_zelcut", keywords, &file)) {
        return nullptr;
    }
    const int32_t row = rowOfDocument(self);
    if (row < 0) {
        return nullptr;
    }
    std::u16string text = pyStrToWide(file, 0);
    SplitPath parts;
    if (!splitFileName(text, &parts)) {
        return nullptr;
    }
    // A path without a drive is taken relative to the script's folder. The existence test follows,
    // so it looks at the same path that is opened later.
    if (!pathHasDrive(text.c_str())) {
        text = inScriptFolder(text);
    }
    if (!fileExists(text.c_str())) {
        PyErr_SetString(PyExc_FileNotFoundError, "Zelcut could not be added - file does not exist");
        return nullptr;
    }
    // The slot is copied now because later calls may resolve this object again and change its
    // cached slot. It is recorded on the cut's track once the file has been loaded.
    const int32_t documentSlot = asZel(self)->slot;
    int32_t index = -1;
    const int32_t slot = addZelCut(row, parts.name, false, &index, false, true);
    if (slot < 0 || index < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zelcut could not be created", reportSuffix());
        return nullptr;
    }
    ZelCutEntry& entry = gZelList[row].cuts[index];
    entry.flags = static_cast<uint16_t>(entry.flags | kCutFlagQuietRemoval);
    // The id is copied before the file is opened, so making the Zel object at the end doesn't
    // depend on the entry still being in the same place.
    const int32_t cutId = entry.id;
    if (openDocumentFile(text.c_str(), -1, false, false, false, false, -1, slot, false, false,
                         false, false) < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel could not be loaded");
        return nullptr;
    }
    gTracks[slot].sideFileSlot = static_cast<uint16_t>(documentSlot);
    setZelModified(row, true, index);
    requestZelPanelRedraw();
    return makeZelObject(cutId, slot, kUnsetNumber);
}

PyObject* removeOrDelete(PyObject* self, bool deleteFiles) {
    ZelObject* zel = asZel(self);
    int32_t row = -1;
    int32_t cut = -1;
    // A removed object carries the deleted marker, which must not be looked up as an id. It keeps
    // row and cut at -1 and fails in the resolve below with the usual error.
    if (zel->id != static_cast<uint32_t>(kDeletedIndex)) {
        findZelById(zelId(self), &row, &cut);
    }
    const bool isCut = cut >= 0;
    // Only a cut is loaded before its removal; a whole Zel can be removed without opening its
    // document. This is why the kind of entry is found before the object is resolved.
    if (!resolve(self, isCut)) {
        return nullptr;
    }
    // While this document plays, the hook may take over the removal and carry it out later. The
    // object then stays valid for now, so neither its id nor its slot is cleared.
    if (zel->slot != INT_MAX && gZelHooks.deferRemovalIfPlaying != nullptr &&
        gZelHooks.deferRemovalIfPlaying(zel->slot, deleteFiles)) {
        if (!resolve(self, isCut)) {
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    // The id is copied first because the removal notifies the live objects, and that writes the
    // deleted marker into this very object. The two assignments after the call give the same
    // result when no notification reaches it.
    const int32_t id = zelId(self);
    removeZelById(id, deleteFiles, true);
    zel->id = static_cast<uint32_t>(kDeletedIndex);
    zel->slot = INT_MAX;
    if (!deleteFiles) {
        requestZelPanelRedraw();
    }
    if (zel->level != nullptr) {
        // The Volume may still be held by a script, so it is told that it has no owner any more.
        // Dropping the reference also ends the cycle between the Zel and its Volume; Py_CLEAR
        // empties the field before it releases the object.
        if (PyObject_SetAttrString(zel->level, "_owner", Py_None) < 0) {
            return nullptr;
        }
        Py_CLEAR(zel->level);
    }
    Py_RETURN_NONE;
}

PyObject* removeMethod(PyObject* self, PyObject*) { return removeOrDelete(self, false); }
PyObject* deleteMethod(PyObject* self, PyObject*) { return removeOrDelete(self, true); }

PyObject* playMethod(PyObject* self, PyObject*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    const int32_t count = trackOf(self).barCount;
    // A Zel without bars plays nothing and still returns itself, so calls can be chained. The test
    // also keeps count - 1 from becoming a huge unsigned number in the fallback.
    if (count > 0) {
        if (gZelHooks.playBars != nullptr) {
            gZelHooks.playBars(asZel(self)->slot, 0, count - 1);
        } else {
            playBars(static_cast<uint16_t>(asZel(self)->slot), 0, static_cast<uint32_t>(count - 1));
        }
    }
    return returnSelf(self);
}

PyObject* stopMethod(PyObject* self, PyObject*, PyObject*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    // The scripting hook is asked first, then the document's audio hook, and -1 stands for nothing
    // playing when neither is set.
    const int32_t playing = gZelHooks.playingDocumentSlot != nullptr
                                ? gZelHooks.playingDocumentSlot()
                                : (gZelAudioHooks.playingDocumentSlot != nullptr
                                       ? gZelAudioHooks.playingDocumentSlot()
                                       : -1);
    // Stops playback only when it is this Zel's document that plays, so a script can't silence
    // another one by mistake. A Zel that isn't loaded holds INT_MAX and matches no playing slot.
    if (playing >= 0 && playing == asZel(self)->slot) {
        if (gZelHooks.stopPlayback != nullptr) {
            gZelHooks.stopPlayback();
        } else if (gZelAudioHooks.stopPlayback != nullptr) {
            gZelAudioHooks.stopPlayback();
        }
    }
    Py_RETURN_NONE;
}

PyObject* saveMethod(PyObject* self, PyObject*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    // For a cut this is the path of the Zel that contains it, so saving a cut saves the whole Zel.
    // Without a path nothing is written and no error is raised.
    if (row < 0 || gZelList[row].path[0] == 0) {
        return returnSelf(self);
    }
    // The path is copied so that the save doesn't read it from a list entry that might change
    // during the save.
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, gZelList[row].path);
    // A Zel that is not loaded has nothing newer than its file.
    if (gZelList[row].slot < 0) {
        return returnSelf(self);
    }
    if (!saveDocumentFile(path, row, false, false, false, gZelList[row].slot, false)) {
        // The writer has told the user; the script learns it too.
        PyErr_SetString(PyExc_RuntimeError, "Zel could not be saved");
        return nullptr;
    }
    requestZelPanelRedraw();
    // Cleared only after a successful save; a failed one has returned above and leaves the Zel
    // marked as modified.
    setZelModified(row, false, -1);
    return returnSelf(self);
}

PyObject* showInPanelMethod(PyObject* self, PyObject*) {
    if (!resolve(self, false)) {
        return nullptr;
    }
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    // Without a hook there is no panel to address and the call does nothing. For a whole Zel, cut
    // is passed as -1.
    if (gZelHooks.showInPanel != nullptr) {
        gZelHooks.showInPanel(row, cut);
    }
    return returnSelf(self);
}

PyObject* moveMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char byName[] = "by";
    static char* keywords[] = {byName, nullptr};
    int by = 0;
    if (!resolve(self, false) || !PyArg_ParseTupleAndKeywords(args, kwargs, "i:move", keywords, &by)) {
        return nullptr;
    }
    int32_t row = -1;
    int32_t cut = -1;
    rowOf(self, &row, &cut);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
        return nullptr;
    }
    // In 64 bits: a large step never wraps round.
    if (cut < 0) {
        // The target is held within the list: in a list of 5, row 2 moved by 10 goes to row 4 and
        // moved by -9 to row 0. If the target is the present row, nothing is moved.
        const int64_t target = std::max<int64_t>(0, std::min<int64_t>(int64_t{row} + by, gZelCount - 1));
        if (target != row) {
            moveZel(0, row, static_cast<int32_t>(target), false);
        }
    } else {
        const int32_t cutCount = gZelList[row].cutCount;
        if (cut >= cutCount) {
            setErrorWithSuffix(PyExc_RuntimeError, "ZelCut not found", reportSuffix());
            return nullptr;
        }
        // A cut moves only among the cuts of its own Zel and is held at the first or last of them;
        // it never passes into a neighbouring Zel.
        const int64_t target = std::max<int64_t>(0, std::min<int64_t>(int64_t{cut} + by, cutCount - 1));
        if (target != cut) {
            moveZelCut(0, row, static_cast<int32_t>(target), cut, false);
        }
    }
    return returnSelf(self);
}

PyObject* undoBeginMethod(PyObject* self, PyObject*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    const ScriptManagerHooks& hooks = scriptManagerHooks();
    // With a group hook, the edits up to undo_end can be undone together. Without one, a single
    // edit that records the selection is begun instead. In both cases a refusal returns without
    // setting an error here, so the hook must have set it.
    if (hooks.beginUndoGroup != nullptr) {
        if (!hooks.beginUndoGroup(zelId(self))) {
            return nullptr;
        }
    } else if (!beginEdit(self, -1, true, 0)) {
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* undoEndMethod(PyObject* self, PyObject*) {
    // Ending the group doesn't load the document. If no hook is set there is no group to end and
    // the call just returns the Zel.
    if (!resolve(self, false)) {
        return nullptr;
    }
    if (scriptManagerHooks().endUndoGroup != nullptr) {
        scriptManagerHooks().endUndoGroup(zelId(self));
    }
    return returnSelf(self);
}

PyObject* insertTimeMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char atName[] = "at";
    static char durationName[] = "duration";
    static char* keywords[] = {atName, durationName, nullptr};
    double at = 0;
    double duration = 0;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "dd:insert_time", keywords, &at, &duration) ||
        !checkFinite(at, "at") || !checkFinite(duration, "duration")) {
        return nullptr;
    }
    if (at < 0) {
        PyErr_SetString(PyExc_ValueError, "'at' must be at least 0");
        return nullptr;
    }
    if (!(duration > 0)) {
        PyErr_SetString(PyExc_ValueError, "'duration' must be greater than 0");
        return nullptr;
    }
    // Tested as a sum, because each value may be within the limit while the end isn't: at 359999
    // with a duration of 2 is refused.
    if (at + duration > kMaxScriptTime) {
        PyErr_Format(PyExc_ValueError, "'at' and 'duration' must end within %d seconds", 360000);
        return nullptr;
    }
    // All arguments have been checked by now, so a refused call leaves no edit begun. Resolving
    // again refreshes the slot that the next call uses.
    if (!beginEdit(self, -1, false, 0) || !resolve(self, true)) {
        return nullptr;
    }
    // The insertion works on a stored group, so a temporary one is made that spans the new time:
    // at 10 with a duration of 5 gives 10 to 15.
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(asZel(self)->slot),
                                            static_cast<float>(at), static_cast<float>(at + duration),
                                            true, false, 0, false, false, false);
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange could not be created", reportSuffix());
        return nullptr;
    }
    const int32_t inserted = insertTimeAtNoteGroup(key, false);
    // The temporary group is deleted before the result is tested, so it goes away on failure too.
    // The returned range uses the key in inserted, which belongs to the insertion and not to this
    // group.
    deleteNoteGroup(key);
    if (inserted < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange could not be inserted", persistSuffix());
        return nullptr;
    }
    return makeZelTimeRange(self, inserted);
}

PyObject* insertBarsMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char atName[] = "at";
    static char numberName[] = "number";
    static char* keywords[] = {atName, numberName, nullptr};
    int at = 0;
    int number = 0;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "ii:insert_bars", keywords, &at, &number)) {
        return nullptr;
    }
    if (at < 1) {
        PyErr_SetString(PyExc_ValueError, "'at' must be at least 1");
        return nullptr;
    }
    if (number < 1) {
        PyErr_SetString(PyExc_ValueError, "'number' must be at least 1");
        return nullptr;
    }
    // Computed in 64 bits so that two large arguments can't overflow. The sum less 1 is the number
    // of the last new bar: at 5 with 3 bars ends at bar 7.
    if (int64_t{at} + number - 1 > kMaxBarsPerTrack) {
        PyErr_Format(PyExc_ValueError, "'at' and 'number' must not go past bar %d", kMaxBarsPerTrack);
        return nullptr;
    }
    if (!beginEdit(self, -1, false, 0) || !resolve(self, true)) {
        return nullptr;
    }
    // Both ends are included and count from 0: at 5 with 3 bars gives 4 to 6. The returned range
    // covers the same new bars.
    if (!insertBars(static_cast<uint16_t>(asZel(self)->slot), static_cast<uint32_t>(at - 1),
                    static_cast<uint32_t>(at + number - 2))) {
        setErrorWithSuffix(PyExc_RuntimeError, "BarRange could not be inserted", persistSuffix());
        return nullptr;
    }
    return makeZelBarRange(self, at - 1, at + number - 2, false);
}

PyObject* addNoteMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char atName[] = "at";
    static char durationName[] = "duration";
    static char percussionName[] = "percussion";
    static char* keywords[] = {atName, durationName, percussionName, nullptr};
    double at = 0;
    double duration = kUnsetNumber;
    int percussion = 0;
    if (!resolve(self, true) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "d|dp:add_note", keywords, &at, &duration, &percussion) ||
        !checkFinite(at, "at") || !checkFinite(duration, "duration")) {
        return nullptr;
    }
    // Without a duration the note is made with no frames inserted, which is the same as passing 0.
    if (duration == kUnsetNumber) {
        duration = 0;
    }
    if (at < 0) {
        PyErr_SetString(PyExc_ValueError, "'at' must not be less than 0");
        return nullptr;
    }
    if (duration < 0) {
        PyErr_SetString(PyExc_ValueError, "'duration' must not be less than 0");
        return nullptr;
    }
    if (at + duration > kMaxScriptTime) {
        PyErr_Format(PyExc_ValueError, "'at' and 'duration' must end within %d seconds", 360000);
        return nullptr;
    }
    // Checked before beginEdit, so a full list is refused without an edit having been begun.
    if (trackOf(self).noteLists[0].count >= kMaxNotesPerList) {
        PyErr_Format(PyExc_ValueError, "It is not possible to have more than %d notes in a Zel",
                     static_cast<int>(kMaxNotesPerList));
        return nullptr;
    }
    // The last argument announces that one note is about to be added. The slot is read only after
    // the second resolve, because the hook may have changed it.
    if (!beginEdit(self, -1, false, 1) || !resolve(self, true)) {
        return nullptr;
    }
    const int32_t slot = asZel(self)->slot;
    uint32_t index = 0;
    {
        // Held from the reservation until the frames are in, so no other holder of the lock sees
        // the list half changed. The block ends before the bars are extended and the Python object
        // is made.
        TrackDataLock lock;
        if (!reserveNotes(static_cast<uint32_t>(slot), 0, 1)) {
            setErrorWithSuffix(PyExc_RuntimeError, "Could not create note (1)", reportSuffix());
            return nullptr;
        }
        // The list and note references are taken after reserveNotes, which may move the notes to
        // larger storage and leave earlier references dangling.
        NoteList& list = gTracks[slot].noteLists[0];
        index = list.count;
        NoteRecord& note = list.notes[index];
        std::memset(static_cast<void*>(&note), 0, sizeof(NoteRecord));
        note.reset(1);
        const auto time = static_cast<float>(at);
        // Every start and end is set to the same time, so the note begins with no length.
        // insertFrames below adds the duration.
        note.baseStart = note.start = note.effectiveStart = note.sortedStart = time;
        note.baseEnd = note.end = note.effectiveEnd = note.sortedEnd = time;
        // Pitch and frequency have to agree, with 440 Hz at pitch 69 and 12 steps to the octave:
        // 60 gives about 261.63 Hz and 28 about 41.20 Hz. Changing one means computing the other
        // again.
        note.pitch = percussion != 0 ? 28.0f : 60.0f;
        note.frequency = percussion != 0 ? 41.20344543457031f : 261.6255798339844f;
        note.level = 0;
        // The template: 48 harmonics for a percussion note, one otherwise,
        // each present with one layer.
        NoteBody shape{};
        shape.harmonicCount = static_cast<uint8_t>(percussion != 0 ? 48 : 1);
        shape.flags = percussion != 0 ? kBodyFlagUnpitchedMark : 0;
        for (int32_t h = 0; h < shape.harmonicCount; ++h) {
            shape.layerCounts[h] = 1;
        }
        // The note isn't counted yet, so on failure it is enough to free its bodies and reset the
        // record; the list still ends where it did.
        if (!note.createBody(0, &shape, slot, nullptr, 0.0f)) {
            note.freeBodies(-1);
            note.reset(1);
            setErrorWithSuffix(PyExc_RuntimeError, "Could not create note (2)", reportSuffix());
            return nullptr;
        }
        // The count goes up only once the body exists, which makes the record part of the list.
        // Until then nothing that goes by the count can reach the unfinished note.
        list.count = index + 1;
        if (duration > 0 &&
            insertFrames(note, 0.0f, static_cast<float>(duration), true, slot, note.frequency) < 0) {
            setErrorWithSuffix(PyExc_RuntimeError, "Could not create note (3)", reportSuffix());
            return nullptr;
        }
    }
    // The note is read from gTracks again, so that its end includes the inserted frames. The bars
    // are extended to that time, so a note added past the last bar still lies within bars.
    extendBarsToTime(gTracks[slot].noteLists[0].notes[index].end, static_cast<uint16_t>(slot));
    return makeZelNote(self, static_cast<int32_t>(index));
}

// The master level as a linear amplitude, for the Volume the Zel owns.
PyObject* internalVolume(PyObject* self, PyObject*) {
    if (!resolve(self, true)) {
        return nullptr;
    }
    // Dividing by 128 gives decibels, and dividing by 20 in the exponent turns them into
    // amplitude: a stored -768 is -6 dB, or about 0.501, and 0 gives 1.0.
    return PyFloat_FromDouble(std::pow(10.0, trackOf(self).masterLevel / 128.0 / 20.0));
}

// Functions that take keywords have three parameters, so they are cast to the table's type and
// must carry METH_KEYWORDS; without the flag Python would call them with two. The null row ends
// the table.
PyMethodDef kZelMethods[] = {
    {"_test_function", testFunction, METH_NOARGS, ""},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"note_group", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(noteGroupMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type: float or None\n:param end:\n:type: float or None\n:rtype: vantrel.NoteGroup"},
    {"time_range", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(timeRangeMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type: float or None\n:param end:\n:type: float or None\n:rtype: vantrel.TimeRange"},
    {"bar", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(barMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param int number:\n:rtype: vantrel.Bar"},
    {"bar_at", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(barAtMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param float time:\n:rtype: vantrel.Bar"},
    {"bar_range", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(barRangeMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param first:\n:type: int or None\n:param last:\n:type: int or None\n:rtype: vantrel.BarRange"},
    {"new_zelcut", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(newZelcutMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param str name:\n:rtype: vantrel.Zel"},
    {"add_zelcut", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(addZelcutMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param str file:\n:rtype: vantrel.Zel"},
    {"remove", removeMethod, METH_NOARGS, ":rtype: None"},
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.Zel"},
    {"save", saveMethod, METH_NOARGS, ":rtype: vantrel.Zel"},
    {"show_in_panel", showInPanelMethod, METH_NOARGS, ":rtype: vantrel.Zel"},
    {"move", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(moveMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param int by:\n:rtype: vantrel.Zel"},
    {"add_note", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(addNoteMethod)),
     METH_VARARGS | METH_KEYWORDS,
     ":param float at:\n:param duration:\n:type: float or None\n:param percussion:\n"
     ":type: bool or None\n:rtype: vantrel.Note"},
    {"undo_begin", undoBeginMethod, METH_NOARGS, ":rtype: vantrel.Zel"},
    {"undo_end", undoEndMethod, METH_NOARGS, ":rtype: vantrel.Zel"},
    {"insert_bars", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(insertBarsMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param int at:\n:param int number:\n:rtype: vantrel.BarRange"},
    {"insert_time", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(insertTimeMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param float at:\n:param float duration:\n:rtype: vantrel.TimeRange"},
    {"stop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(stopMethod)),
     METH_VARARGS | METH_KEYWORDS, ":rtype: None"},
    {"export", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(exportZel)),
     METH_VARARGS | METH_KEYWORDS,
     ":param file:\n:type: str or None\n:param type:\n:type: int or None\n:param sample_rate:\n"
     ":type: int or None\n:param channels:\n:type: int or None\n:rtype: int"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Truth and comparison
// ---------------------------------------------------------------------------

int zelTruth(PyObject* self) {
    // Lets a script write if zel: to learn whether the entry still exists. The document isn't
    // loaded for this, and the resolution error is cleared because a removed Zel is a plain false
    // here.
    if (resolve(self, false)) {
        return 1;
    }
    PyErr_Clear();
    return 0;
}

PyObject* compareZels(PyObject* left, PyObject* right, int operation) {
    if (!isScriptObject(right, kTypeZel) || !isScriptObject(left, kTypeZel)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Both sides are resolved with loading, so comparing with a removed Zel raises an error
    // instead of giving False. Other types have already been handed back to Python above.
    if (!resolve(left, true) || !resolve(right, true)) {
        return nullptr;
    }
    // The id decides, not the object, so two handles on the same entry are equal and a cut never
    // equals its Zel. Ordering comparisons aren't supported.
    const bool same = asZel(left)->id == asZel(right)->id;
    if (operation == Py_EQ) {
        return PyBool_FromLong(same);
    }
    if (operation == Py_NE) {
        return PyBool_FromLong(!same);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// Static storage is needed because the type keeps a pointer to this table for as long as it
// exists.
PyNumberMethods gZelNumberMethods = {};

}  // namespace

// Has to run before PyType_Ready is called for the type, since that is when Python turns the
// attribute, method and number tables into the type's members.
void installZelProtocols(PyTypeObject* type) {
    type->tp_getset = kZelAttributes;
    type->tp_methods = kZelMethods;
    type->tp_richcompare = compareZels;
    gZelNumberMethods.nb_bool = zelTruth;
    type->tp_as_number = &gZelNumberMethods;
}
