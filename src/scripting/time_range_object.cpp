// vantrel.TimeRange: a span of time of one Zel, held as a note group of the
// document whose range gives the times. It owns its group (deleted with the
// object) unless the group is the document's stored selection or loop range;
// it reads and sets the times and edits the music inside the span.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cmath>

#include "document/group_edits.h"
#include "document/group_moves.h"
#include "document/note_groups.h"
#include "document/time_edits.h"
#include "document/track_store.h"

namespace {

// Gives Python scripts an object over one note group, whose start and end times mark a span of a
// document. Methods first turn the object into a ResolvedSpan, then ask passScriptEdit before they
// change music, and finally hand the group's key to the document's range functions. Negative keys
// or false from those functions become Python errors. The group's times are shared state: setters
// write them directly, while deleting and stretching put them back afterwards through SpanTimes.
// New objects are made by calling the Python type, which runs initTimeRangeObject, and
// releaseTimeRangeObject disposes of the group at the end.
constexpr double kMaxZelSeconds = 360000.0;
constexpr int32_t kSpanEditCount = 0x10000;

TimeRangeObject* asTimeRange(PyObject* object) { return reinterpret_cast<TimeRangeObject*>(object); }
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }
int32_t zelIdOf(PyObject* zel) { return static_cast<int32_t>(asZel(zel)->id); }
int32_t slotOf(PyObject* zel) { return asZel(zel)->slot; }

bool validSlot(int32_t slot) { return slot >= 0 && slot < gTrackCount; }

// The document's own selection and loop groups are never the object's to delete.
bool isStoredKey(int32_t slot, int32_t key) {
    // A slot outside 0 to gTrackCount - 1 gives false before either stored key is looked up.
    return validSlot(slot) && (key == storedSelectionKey(slot, false) || key == storedLoopKey(slot, false));
}

// What resolveTimeRange found, for use within one method call. The group pointer is borrowed from
// findNoteGroup, so it must not be kept after the group may have been deleted; key is what can be
// looked up again.
struct ResolvedSpan {
    int32_t slot = -1;
    int32_t zelId = 0;
    int32_t key = -1;
    NoteGroupNode* group = nullptr;
};

// Checks the Python type before the cast, then the group, then the Zel, which is loaded if need
// be. On false the Python error is set, so callers just return their failure value. out is written
// only when all three checks pass.
bool resolveTimeRange(PyObject* object, ResolvedSpan* out) {
    if (!isScriptObject(object, kTypeTimeRange)) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange not found (1)", reportSuffix());
        return false;
    }
    TimeRangeObject* range = asTimeRange(object);
    // Keys of -1 and INT_MAX stand for no group and are never looked up. A range without a zel is
    // refused here too, before slotOf could follow a null pointer.
    NoteGroupNode* group =
        range->key == -1 || range->key == INT_MAX || range->zel == nullptr ? nullptr : findNoteGroup(range->key);
    if (group == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "TimeRange not found (2)", reportSuffix());
        return false;
    }
    if (!resolveZelObjectAs(range->zel, true, "TimeRange")) {
        return false;
    }
    if (out != nullptr) {
        out->slot = slotOf(range->zel);
        out->zelId = zelIdOf(range->zel);
        out->key = range->key;
        out->group = group;
    }
    return true;
}

void setPersistError(const char* text) { setErrorWithSuffix(PyExc_RuntimeError, text, persistSuffix()); }
// Python expects a new reference from a method, so one is taken on self and handed over. Returning
// self lets scripts chain calls.
PyObject* returnSelf(PyObject* self) { return PyRef::borrow(self).release(); }

// With 4 bars this reads barEnds[3]; with none it gives 0 and does not touch the array. The length
// checks in copyToMethod and stretchMethod build on it.
double lastBarEnd(int32_t slot) {
    const TrackRecord& track = gTracks[slot];
    return track.barCount > 0 ? track.barEnds[track.barCount - 1] : 0.0;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

PyObject* getStart(PyObject* self, void*) {
    ResolvedSpan r;
    return resolveTimeRange(self, &r) ? PyFloat_FromDouble(r.group->startTime) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
    ResolvedSpan r;
    return resolveTimeRange(self, &r) ? PyFloat_FromDouble(r.group->endTime) : nullptr;
}

PyObject* getDuration(PyObject* self, void*) {
    ResolvedSpan r;
    return resolveTimeRange(self, &r) ? PyFloat_FromDouble(r.group->endTime - r.group->startTime) : nullptr;
}

// The number a time setter was given; false with the setter's error.
bool setterTime(PyObject* value, const char* which, ResolvedSpan* r, double* out) {
    // Python calls a setter with a null value for a del statement.
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A TimeRange's %s time cannot be deleted", which);
        return false;
    }
    // Objects that merely offer __float__ are refused, while True and False pass because bool is a
    // kind of int.
    if (!PyLong_Check(value) && !PyFloat_Check(value)) {
        PyErr_Format(PyExc_TypeError, "A TimeRange's %s time must be set to a number", which);
        return false;
    }
    *out = PyFloat_AsDouble(value);
    // -1.0 is both a legal number and the failure mark, so the error state decides. Setting -1.0
    // goes on and is later clamped to 0, whereas an int too big for a double stops here with
    // OverflowError.
    if (*out == -1.0 && PyErr_Occurred()) {
        return false;
    }
    // Without this test infinity would get through setEnd's clamp as the end time, and NaN would
    // quietly turn into 0.
    if (!std::isfinite(*out)) {
        PyErr_Format(PyExc_ValueError, "'%s' must be a finite number", which);
        return false;
    }
    // The document's selection and loop are edits of the document.
    return !isStoredKey(r->slot, r->key) || passScriptEdit(r->zelId, -1, false, false, 0, true);
}

int setStart(PyObject* self, PyObject* value, void*) {
    ResolvedSpan r;
    double time = 0;
    if (!resolveTimeRange(self, &r) || !setterTime(value, "start", &r, &time)) {
        return -1;
    }
    // Keeps 0 <= start <= end. With a span of 2 to 5, setting start to 7 gives 5 and setting it to
    // -3 gives 0. To shift a span later by hand, a script must therefore set end first.
    r.group->startTime = std::min(r.group->endTime, static_cast<float>(std::max(0.0, time)));
    return 0;
}

int setEnd(PyObject* self, PyObject* value, void*) {
    ResolvedSpan r;
    double time = 0;
    if (!resolveTimeRange(self, &r) || !setterTime(value, "end", &r, &time)) {
        return -1;
    }
    // The end never drops below the start: with a span of 2 to 5, setting end to 1 gives 2. To
    // shift a span earlier, start has to be set first.
    r.group->endTime = std::max(r.group->startTime, static_cast<float>(std::max(0.0, time)));
    return 0;
}

PyObject* getNotes(PyObject* self, void*) {
    ResolvedSpan r;
    if (!resolveTimeRange(self, &r)) {
        return nullptr;
    }
    // A group whose zelId is 0 is read from whichever track is current, not from the slot of the
    // object's Zel.
    const int32_t track = r.group->zelId == 0 ? gCurrentTrack.load() : r.slot;
    const int32_t key = collectNotesInRange(static_cast<uint16_t>(track), r.group->startTime, r.group->endTime,
                                            false, false, 0, false, false, false);
    if (key < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Could not access the TimeRange's notes", reportSuffix());
        return nullptr;
    }
    return makeZelNoteGroup(asTimeRange(self)->zel, key);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

// Puts the group's times back when it goes: edits of the span's music leave
// the range where it was.
class SpanTimes {
public:
    // Call this before the edit, as the times are copied here. A missing group leaves -1 in both,
    // which is never written back unless a group with that key exists later.
    explicit SpanTimes(int32_t key) : mKey(key) {
        const NoteGroupNode* group = findNoteGroup(key);
        mStart = group != nullptr ? group->startTime : -1.0f;
        mEnd = group != nullptr ? group->endTime : -1.0f;
    }
    // Looks the group up by key again because the edit may have removed it, in which case there is
    // nothing to restore. As a destructor it also covers the error returns.
    ~SpanTimes() {
        NoteGroupNode* group = findNoteGroup(mKey);
        if (group != nullptr) {
            group->startTime = mStart;
            group->endTime = mEnd;
        }
    }
    // A copy would write the old times back a second time, at the end of its own life.
    SpanTimes(const SpanTimes&) = delete;
    SpanTimes& operator=(const SpanTimes&) = delete;

private:
    int32_t mKey;
    float mStart;
    float mEnd;
};

// Deletes the notes inside the span; the Python object and its group are not deleted here.
PyObject* deleteMethod(PyObject* self, PyObject*) {
    ResolvedSpan r;
    if (!resolveTimeRange(self, &r) || !passScriptEdit(r.zelId, -1, false, false, 0, true)) {
        return nullptr;
    }
    const SpanTimes kept(r.key);
    if (!deleteNotesInGroupRange(r.key, false)) {
        setPersistError("TimeRange could not be deleted");
        return nullptr;
    }
    Py_RETURN_NONE;
}

bool parseDestination(PyObject* self, PyObject* args, PyObject* kwargs, double* time, PyObject** zel) {
    return parseTimeDestination(args, kwargs, self, true, time, zel) && checkFiniteArgument(*time, "time");
}

PyObject* moveToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedSpan r;
    double time = kUnsetNumber;
    PyObject* zel = nullptr;
    if (!resolveTimeRange(self, &r) || !parseDestination(self, args, kwargs, &time, &zel)) {
        return nullptr;
    }
    // The sum is where the moved span would end: 10 to 14 moved to 100 gives 14 + 100 - 10 = 104
    // seconds.
    if (r.group->endTime + time - r.group->startTime > kMaxZelSeconds) {
        refuseTooLong();
        return nullptr;
    }
    // A Zel argument that shares this span's slot counts as a move within the document, which
    // moveTimeRangeTo is told by -1.
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    // A move changes both documents, so both are asked before anything happens; a refusal by the
    // destination leaves the source untouched.
    if (!passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true) ||
        (otherDocument && !passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true))) {
        return nullptr;
    }
    // This reference is the one range->zel takes over below. If the move fails or the Zel is
    // unchanged, PyRef drops it.
    PyRef destinationZel = PyRef::borrow(zel);
    if (moveTimeRangeTo(r.key, static_cast<float>(time), otherDocument ? slotOf(zel) : -1, false) < 0) {
        setPersistError("TimeRange could not be moved");
        return nullptr;
    }
    TimeRangeObject* range = asTimeRange(self);
    // The object must follow its span to the new Zel, or later calls would resolve the old
    // document. The new pointer is stored before the old one is released, since releasing can run
    // other code that sees this object.
    if (zel != nullptr && zel != range->zel) {
        PyObject* old = range->zel;
        range->zel = destinationZel.release();
        Py_XDECREF(old);
    }
    return returnSelf(self);
}

PyObject* copyToMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedSpan r;
    double time = kUnsetNumber;
    PyObject* zel = nullptr;
    if (!resolveTimeRange(self, &r) || !parseDestination(self, args, kwargs, &time, &zel)) {
        return nullptr;
    }
    // A copy adds the span's length to the last bar's end or to the target time, whichever is
    // later. With a last bar ending at 200 and a span of 10 to 14, time 50 gives 204 and time 300
    // gives 304.
    if (r.group->endTime + std::max(lastBarEnd(r.slot), time) - r.group->startTime > kMaxZelSeconds) {
        refuseTooLong();
        return nullptr;
    }
    // Only the receiving document is asked, because a copy leaves the source's music alone.
    const bool ok = zel != nullptr ? passScriptEdit(zelIdOf(zel), -1, false, false, kSpanEditCount, true)
                                   : passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true);
    if (!ok) {
        return nullptr;
    }
    PyRef destinationZel = PyRef::borrow(zel != nullptr ? zel : asTimeRange(self)->zel);
    const bool otherDocument = zel != nullptr && slotOf(zel) != r.slot;
    const int32_t key = moveTimeRangeTo(r.key, static_cast<float>(time), otherDocument ? slotOf(zel) : -1, true);
    if (key < 0) {
        setPersistError("TimeRange could not be copied");
        return nullptr;
    }
    PyRef arguments(Py_BuildValue("(OI)", destinationZel.get(), static_cast<unsigned int>(key)));
    PyObject* made = arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeTimeRange]),
                                               arguments.get(), nullptr)
                               : nullptr;
    // No object took over the new group, so it is deleted here or it would stay behind. The Python
    // error from the failed call is what the script sees.
    if (made == nullptr) {
        deleteNoteGroup(key);
    }
    return made;
}

PyObject* stretchMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedSpan r;
    double start = kUnsetNumber;
    double end = kUnsetNumber;
    double duration = kUnsetNumber;
    if (!resolveTimeRange(self, &r) || !parseStretchArguments(args, kwargs, &start, &end, &duration) ||
        !checkFiniteArgument(start, "start") || !checkFiniteArgument(end, "end") ||
        !checkFiniteArgument(duration, "duration")) {
        return nullptr;
    }
    const double s = r.group->startTime;
    const double e = r.group->endTime;
    // Estimates the document's new length by swapping the old span length for the new one. For a
    // span of 10 to 14 with end 20 and a last bar ending at 200, that is 200 + 10 - 4 = 206. If
    // both values are given, end decides.
    if (end != kUnsetNumber || duration != kUnsetNumber) {
        const double newDuration = end != kUnsetNumber ? end - s : duration;
        if (lastBarEnd(r.slot) + newDuration - (e - s) > kMaxZelSeconds) {
            refuseTooLong();
            return nullptr;
        }
    }
    if (!passScriptEdit(r.zelId, -1, true, false, 0, true)) {
        return nullptr;
    }
    // Has to be a named local: it lives until the method returns, so the stretches below work on
    // the group's current times and the old ones come back after the last of them.
    const SpanTimes kept(r.key);
    if (start != kUnsetNumber && !stretchTimeRangeStart(r.key, static_cast<float>(start))) {
        setPersistError("TimeRange start could not be stretched");
        return nullptr;
    }
    if (end != kUnsetNumber && !stretchTimeRangeEnd(r.key, static_cast<float>(end))) {
        setPersistError("TimeRange end could not be stretched");
        return nullptr;
    }
    if (duration != kUnsetNumber && !stretchTimeRangeDuration(r.key, static_cast<float>(duration))) {
        setPersistError("TimeRange duration could not be stretched");
        return nullptr;
    }
    return returnSelf(self);
}

PyObject* reverseMethod(PyObject* self, PyObject*) {
    ResolvedSpan r;
    if (!resolveTimeRange(self, &r) || !passScriptEdit(r.zelId, -1, true, false, kSpanEditCount, true)) {
        return nullptr;
    }
    if (!reverseTimeRange(r.key)) {
        setPersistError("TimeRange could not be reversed");
        return nullptr;
    }
    return returnSelf(self);
}

// Playing changes no music, so passScriptEdit is not asked. The result of playTimeRange is
// dropped, and the script gets self whether or not playback began.
PyObject* playMethod(PyObject* self, PyObject*) {
    ResolvedSpan r;
    if (!resolveTimeRange(self, &r)) {
        return nullptr;
    }
    (void)playTimeRange(r.key);
    return returnSelf(self);
}

PyObject* mixInMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    ResolvedSpan r;
    PyObject* notes = nullptr;
    if (!resolveTimeRange(self, &r) || !parseNotesArgument(args, kwargs, &notes) ||
        !passScriptEdit(r.zelId, -1, false, false, kSpanEditCount, true)) {
        return nullptr;
    }
    PyObject* zel = asTimeRange(self)->zel;
    // The kind of argument decides the kind of result: a NoteGroup gives back a NoteGroup, and
    // anything else must resolve as a Note and gives back a Note. Both belong to this range's Zel.
    if (isScriptObject(notes, kTypeNoteGroup)) {
        const int32_t key = mixInToTimeRange(reinterpret_cast<NoteGroupObject*>(notes)->key, r.key);
        if (key < 0) {
            setPersistError("NoteGroup could not be added to TimeRange");
            return nullptr;
        }
        return makeZelNoteGroup(zel, key);
    }
    ResolvedNote note;
    if (!resolveNoteAs(notes, nullptr, &note)) {
        return nullptr;
    }
    const int32_t index = mixInNoteToTimeRange(static_cast<uint16_t>(note.slot), static_cast<uint32_t>(note.index), r.key);
    if (index < 0) {
        setPersistError("Note could not be added to TimeRange");
        return nullptr;
    }
    return makeZelNote(zel, index);
}

// Methods with keywords take three parameters where PyCFunction has two. Going through void (*)()
// keeps compilers from warning about the mismatch, and METH_KEYWORDS makes Python call with all
// three, so the flag and the signature must agree.
#define KEYWORDS(function) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function))

constexpr const char kDestinationTip[] =
    ":param time:\n:type: float or None\n:param zel:\n:type: vantrel.Zel or None\n:rtype: vantrel.TimeRange";

// The type keeps a pointer to this table, so it must live as long as the type; the null entry
// marks its end.
PyMethodDef kTimeRangeMethods[] = {
    {"delete", deleteMethod, METH_NOARGS, ":rtype: None"},
    {"move_to", KEYWORDS(moveToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"copy_to", KEYWORDS(copyToMethod), METH_VARARGS | METH_KEYWORDS, kDestinationTip},
    {"stretch", KEYWORDS(stretchMethod), METH_VARARGS | METH_KEYWORDS,
     ":param start:\n:type: float or None\n:param end:\n:type: float or None\n:param duration:\n"
     ":type: float or None\n:rtype: vantrel.TimeRange"},
    {"reverse", reverseMethod, METH_NOARGS, ":rtype: vantrel.TimeRange"},
    {"play", playMethod, METH_NOARGS, ":rtype: vantrel.TimeRange"},
    {"mix_in", KEYWORDS(mixInMethod), METH_VARARGS | METH_KEYWORDS,
     ":param notes:\n:type: vantrel.Note or vantrel.NoteGroup\n:rtype: vantrel.Note or vantrel.NoteGroup"},
    {nullptr, nullptr, 0, nullptr},
};

#undef KEYWORDS

char kDocFloat[] = ":rtype: float";

// A null setter makes an attribute read-only, as for duration and notes. A span's length is
// changed through start and end.
PyGetSetDef kTimeRangeAttributes[] = {
    {"start", getStart, setStart, kDocFloat, nullptr},
    {"end", getEnd, setEnd, kDocFloat, nullptr},
    {"duration", getDuration, nullptr, kDocFloat, nullptr},
    {"notes", getNotes, nullptr, ":rtype: vantrel.NoteGroup", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The Zel's maker: a range the object cannot be made for loses its group
// unless the document keeps it.
PyObject* makeTimeRange(PyObject* zel, int32_t key) {
    PyRef arguments(Py_BuildValue("(OI)", zel, static_cast<unsigned int>(key)));
    PyObject* made = arguments ? PyObject_Call(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeTimeRange]),
                                               arguments.get(), nullptr)
                               : nullptr;
    // When initTimeRangeObject refused the key because no such group exists, there is nothing to
    // delete. Keys 0 and 1 are left alone, as in releaseTimeRangeObject.
    if (made == nullptr && key > 1 && !isStoredKey(slotOf(zel), key) && findNoteGroup(key) != nullptr) {
        deleteNoteGroup(key);
    }
    return made;
}

}  // namespace

int initTimeRangeObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char zelName[] = "zel";
    static char keyName[] = "key";
    static char* keywords[] = {zelName, keyName, nullptr};
    PyObject* zel = nullptr;
    unsigned int key = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!I:TimeRange", keywords, &gScriptTypes[kTypeZel], &zel, &key)) {
        return -1;
    }
    if (key >= static_cast<unsigned int>(INT_MAX) || findNoteGroup(static_cast<int32_t>(key)) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "NoteGroup not found");
        return -1;
    }
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    // Both fields are written only after every check has passed, so a failed call does not make
    // the object an owner of the group.
    TimeRangeObject* range = asTimeRange(self);
    range->zel = PyRef::borrow(zel).release();
    range->key = static_cast<int32_t>(key);
    return 0;
}

void releaseTimeRangeObject(PyObject* self) {
    TimeRangeObject* range = asTimeRange(self);
    // An object whose init failed owns nothing. Its group is left to the code that asked for the
    // object, so copyToMethod and makeTimeRange do not delete it twice.
    if (range->zel == nullptr || range->key == INT_MAX) {
        return;
    }
    // Reads the slot as it stands, without resolveZelObjectAs, so that destroying an object
    // neither loads a document nor raises an error.
    const int32_t slot = slotOf(range->zel);
    if (validSlot(slot) && isStoredKey(slot, range->key)) {
        return;
    }
    // The group may already be gone by now, so it is looked up before it is deleted.
    if (range->key > 1 && findNoteGroup(range->key) != nullptr) {
        deleteNoteGroup(range->key);
    }
}

// Must run before PyType_Ready, which builds the type's attributes from these tables.
// makeTimeRange is local to this file, so the pointer stored here is how Zel code reaches it.
void installTimeRangeProtocols(PyTypeObject* type) {
    type->tp_methods = kTimeRangeMethods;
    type->tp_getset = kTimeRangeAttributes;
    gZelChildMakers.timeRange = makeTimeRange;
}
