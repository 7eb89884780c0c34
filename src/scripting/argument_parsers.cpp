// The shared argument parsers of the edit methods (a destination bar or
// time, a slice position, a stretch, the notes to mix in, relative amounts,
// the slice mix-in and timbre records) and the table of type resolvers they
// and the view events go through, which the scripting types fill.
#include "scripting/scripting_internal.h"

#include <utility>

#include "document/document.h"

ScriptTypeResolvers gScriptTypeResolvers;

namespace {

// A positional value counts as a number when it is an int or a float (or a
// subclass of either), so True counts as 1.
bool isNumber(PyObject* value) { return PyLong_Check(value) || PyFloat_Check(value); }

// An int as the interpreter's "i" format takes it.
bool intOfLong(PyObject* value, int* out) {
    const long number = PyLong_AsLong(value);
    if (number == -1 && PyErr_Occurred()) {
        return false;
    }
    if (number > INT_MAX || number < INT_MIN) {
        PyErr_SetString(PyExc_OverflowError, number > INT_MAX ? "signed integer is greater than maximum"
                                                              : "signed integer is less than minimum");
        return false;
    }
    *out = static_cast<int>(number);
    return true;
}

bool setTypeError(const char* text) {
    PyErr_SetString(PyExc_TypeError, text);
    return false;
}

// The Zel object a receiver belongs to (borrowed), nullptr when it has none.
PyObject* zelOfReceiver(PyObject* receiver) {
    if (isScriptObject(receiver, kTypeZel)) {
        return receiver;
    }
    if (isScriptObject(receiver, kTypeNote)) {
        return reinterpret_cast<NoteObject*>(receiver)->zel;
    }
    if (isScriptObject(receiver, kTypeNoteGroup)) {
        return reinterpret_cast<NoteGroupObject*>(receiver)->zel;
    }
    if (isScriptObject(receiver, kTypeTimeRange)) {
        return reinterpret_cast<TimeRangeObject*>(receiver)->zel;
    }
    if (isScriptObject(receiver, kTypeBar)) {
        return reinterpret_cast<BarObject*>(receiver)->zel;
    }
    if (isScriptObject(receiver, kTypeBarRange)) {
        return reinterpret_cast<BarRangeObject*>(receiver)->zel;
    }
    return nullptr;
}

// The document slot a Zel object has cached; -1 when it is not a usable one.
int32_t knownSlot(PyObject* zel) {
    if (!isScriptObject(zel, kTypeZel)) {
        return -1;
    }
    const int32_t slot = reinterpret_cast<ZelObject*>(zel)->slot;
    return slot >= 0 && slot < gTrackCount ? slot : -1;
}

// The note record of a resolved Note object; nullptr with RuntimeError when
// its identifiers do not lead to one.
NoteRecord* noteRecordOf(PyObject* note, int32_t* slotOut) {
    auto* object = reinterpret_cast<NoteObject*>(note);
    const int32_t slot = knownSlot(object->zel);
    if (slot < 0 || object->index < 0 ||
        static_cast<uint32_t>(object->index) >= gTracks[slot].noteLists[0].count) {
        setErrorWithSuffix(PyExc_RuntimeError, "Note not found", reportSuffix());
        return nullptr;
    }
    *slotOut = slot;
    return &gTracks[slot].noteLists[0].notes[object->index];
}

// The frame of a time counted from the note's first slice, or, without a
// time, the position after its last slice.
bool frameOfNote(PyObject* note, double time, int64_t* frame) {
    int32_t slot = 0;
    NoteRecord* record = noteRecordOf(note, &slot);
    if (record == nullptr) {
        return false;
    }
    if (time != kUnsetNumber) {
        *frame = record->timeToFrames(time, slot);
    } else {
        *frame = record->body != nullptr ? record->body->endFrame : 0;
    }
    return true;
}

// Takes a positional value as the one Zel of the destination.
bool takeZel(PyObject* value, PyObject** zel) {
    if (*zel != nullptr) {
        return setTypeError("Only one 'zel' can be supplied");
    }
    *zel = value;
    return true;
}

bool takeTime(PyObject* value, double* time) {
    if (*time != kUnsetNumber) {
        return setTypeError("Only one 'time' can be supplied");
    }
    *time = PyFloat_AsDouble(value);
    return !PyErr_Occurred();
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolvers
// ---------------------------------------------------------------------------

PyObject* makeEventNote(int32_t zelId, int32_t slot, int32_t noteIndex) {
    if (gScriptTypeResolvers.makeEventNote != nullptr) {
        return gScriptTypeResolvers.makeEventNote(zelId, slot, noteIndex);
    }
    Py_RETURN_NONE;
}

bool resolveZelObject(PyObject* zel, bool load) {
    return gScriptTypeResolvers.resolveZelObject == nullptr ||
           gScriptTypeResolvers.resolveZelObject(zel, load);
}

bool resolveNote(PyObject* note) {
    return gScriptTypeResolvers.resolveNote == nullptr || gScriptTypeResolvers.resolveNote(note);
}

bool resolveNoteGroup(PyObject* group) {
    return gScriptTypeResolvers.resolveNoteGroup == nullptr ||
           gScriptTypeResolvers.resolveNoteGroup(group);
}

bool resolveSliceRange(PyObject* range) {
    return gScriptTypeResolvers.resolveSliceRange == nullptr ||
           gScriptTypeResolvers.resolveSliceRange(range);
}

// ---------------------------------------------------------------------------
// Parsers
// ---------------------------------------------------------------------------

PyObject* parseNumberArgument(PyObject* args, PyObject* kwargs, PyObject* type, PyObject* owner) {
    static char numberName[] = "number";
    static char* keywords[] = {numberName, nullptr};
    int number = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i", keywords, &number)) {
        return nullptr;
    }
    if (number < 1) {
        PyErr_Format(PyExc_ValueError, "'%s' must be at least 1", numberName);
        return nullptr;
    }
    return PyObject_CallFunction(type, "OI", owner, static_cast<unsigned int>(number - 1));
}

bool parseBarDestination(PyObject* args, PyObject* kwargs, PyObject* receiverZel, int32_t* barIndex,
                         PyObject** zelOut) {
    static char emptyName[] = "";
    static char barName[] = "bar";
    static char zelName[] = "zel";
    static char* keywords[] = {emptyName, emptyName, barName, zelName, nullptr};
    PyObject* slots[2] = {nullptr, nullptr};
    int bar = INT_MAX;
    PyObject* zel = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$iO!", keywords, &slots[0], &slots[1], &bar,
                                     &gScriptTypes[kTypeZel], &zel)) {
        return false;
    }
    for (PyObject* value : slots) {
        if (value == nullptr) {
            continue;
        }
        if (PyLong_Check(value)) {
            if (bar != INT_MAX) {
                return setTypeError("Only one 'bar' can be supplied");
            }
            if (!intOfLong(value, &bar)) {
                return false;
            }
        } else if (isScriptObject(value, kTypeZel)) {
            if (!takeZel(value, &zel)) {
                return false;
            }
        } else {
            return setTypeError("Argument must be a Zel or a number");
        }
    }
    if (zel != nullptr && !resolveZelObject(zel, true)) {
        return false;
    }
    *zelOut = zel;
    if (bar == INT_MAX) {
        const int32_t slot = knownSlot(zel != nullptr ? zel : receiverZel);
        if (slot < 0) {
            setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
            return false;
        }
        *barIndex = gTracks[slot].barCount;
        return true;
    }
    if (bar < 1) {
        PyErr_SetString(PyExc_ValueError, "'bar' must be at least 1");
        return false;
    }
    *barIndex = bar - 1;
    return true;
}

int32_t destinationTrackSlot(PyObject* zel, PyObject* receiver) {
    const int32_t slot = knownSlot(zel != nullptr ? zel : zelOfReceiver(receiver));
    if (slot < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Zel not found", reportSuffix());
        return INT_MAX;
    }
    return slot;
}

bool parseTimeDestination(PyObject* args, PyObject* kwargs, PyObject* receiver, bool append,
                          double* time, PyObject** zelOut) {
    static char emptyName[] = "";
    static char timeName[] = "time";
    static char zelName[] = "zel";
    static char* keywords[] = {emptyName, emptyName, timeName, zelName, nullptr};
    PyObject* slots[2] = {nullptr, nullptr};
    double value = kUnsetNumber;
    PyObject* zel = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$dO!", keywords, &slots[0], &slots[1], &value,
                                     &gScriptTypes[kTypeZel], &zel)) {
        return false;
    }
    for (PyObject* slotValue : slots) {
        if (slotValue == nullptr) {
            continue;
        }
        if (isNumber(slotValue)) {
            if (!takeTime(slotValue, &value)) {
                return false;
            }
        } else if (isScriptObject(slotValue, kTypeZel)) {
            if (!takeZel(slotValue, &zel)) {
                return false;
            }
        } else {
            return setTypeError("Argument must be a Zel or a number");
        }
    }
    if (zel != nullptr && !resolveZelObject(zel, true)) {
        return false;
    }
    *zelOut = zel;
    if (value != kUnsetNumber && value < 0) {
        const int32_t slot = destinationTrackSlot(zel, receiver);
        if (slot == INT_MAX) {
            return false;
        }
        value = gTracks[slot].firstBarStart;
    } else if (value == kUnsetNumber && append) {
        const int32_t slot = destinationTrackSlot(zel, receiver);
        if (slot == INT_MAX) {
            return false;
        }
        const TrackRecord& track = gTracks[slot];
        value = track.barCount > 0 ? track.barEnds[track.barCount - 1] : track.firstBarStart;
    }
    *time = value;
    return true;
}

bool parseSlicePosition(PyObject* args, PyObject* kwargs, PyObject* receiver, PyObject** noteOut,
                        int64_t* frame) {
    static char emptyName[] = "";
    static char noteName[] = "note";
    static char timeName[] = "time";
    static char* keywords[] = {emptyName, emptyName, noteName, timeName, nullptr};
    PyObject* slots[2] = {nullptr, nullptr};
    PyObject* note = nullptr;
    double time = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$O!d", keywords, &slots[0], &slots[1],
                                     &gScriptTypes[kTypeNote], &note, &time)) {
        return false;
    }
    for (PyObject* value : slots) {
        if (value == nullptr) {
            continue;
        }
        if (isNumber(value)) {
            if (!takeTime(value, &time)) {
                return false;
            }
        } else if (isScriptObject(value, kTypeNote)) {
            if (note != nullptr) {
                return setTypeError("Only one 'note' can be supplied");
            }
            note = value;
        } else {
            return setTypeError("Argument must be a note or a time");
        }
    }
    if (note != nullptr) {
        if (!resolveNote(note)) {
            return false;
        }
    } else if (isScriptObject(receiver, kTypeSlice)) {
        note = reinterpret_cast<SliceObject*>(receiver)->note;
    } else if (isScriptObject(receiver, kTypeHarmonic)) {
        PyObject* range = reinterpret_cast<HarmonicObject*>(receiver)->range;
        note = isScriptObject(range, kTypeSliceRange) ? reinterpret_cast<SliceRangeObject*>(range)->note
                                                      : nullptr;
    } else {
        setErrorWithSuffix(PyExc_TypeError, "Could not parse arguments", reportSuffix());
        return false;
    }
    if (!isScriptObject(note, kTypeNote)) {
        setErrorWithSuffix(PyExc_RuntimeError, "Note not found", reportSuffix());
        return false;
    }
    *noteOut = note;
    return frameOfNote(note, time, frame);
}

bool parseSliceDestination(PyObject* args, PyObject* kwargs, PyObject* receiver,
                           PyObject** noteOut, int64_t* frame, PyObject** effectOut) {
    static char emptyName[] = "";
    static char noteName[] = "note";
    static char timeName[] = "time";
    static char effectName[] = "effect";
    static char* keywords[] = {emptyName, emptyName, emptyName, noteName, timeName, effectName, nullptr};
    PyObject* slots[3] = {nullptr, nullptr, nullptr};
    PyObject* note = nullptr;
    double time = kUnsetNumber;
    PyObject* effect = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO$O!dO", keywords, &slots[0], &slots[1],
                                     &slots[2], &gScriptTypes[kTypeNote], &note, &time, &effect)) {
        return false;
    }
    if (effect == Py_None) {
        effect = nullptr;
    }
    for (PyObject* value : slots) {
        if (value == nullptr) {
            continue;
        }
        if (isNumber(value)) {
            if (!takeTime(value, &time)) {
                return false;
            }
        } else if (isScriptObject(value, kTypeNote)) {
            if (note != nullptr) {
                return setTypeError("Only one 'note' can be supplied");
            }
            note = value;
        } else if (PyCallable_Check(value)) {
            if (effect != nullptr) {
                return setTypeError("Only one 'effect' can be supplied");
            }
            effect = value;
        } else {
            return setTypeError("Argument must be a note, an effect function, or a time");
        }
    }
    if (note != nullptr) {
        if (!resolveNote(note)) {
            return false;
        }
    } else if (isScriptObject(receiver, kTypeSliceRange)) {
        note = reinterpret_cast<SliceRangeObject*>(receiver)->note;
    }
    if (!isScriptObject(note, kTypeNote)) {
        setErrorWithSuffix(PyExc_RuntimeError, "Note not found", reportSuffix());
        return false;
    }
    *noteOut = note;
    *effectOut = effect;
    return frameOfNote(note, time, frame);
}

bool parseStretchArguments(PyObject* args, PyObject* kwargs, double* start, double* end,
                           double* duration) {
    static char startName[] = "start";
    static char endName[] = "end";
    static char durationName[] = "duration";
    static char* keywords[] = {startName, endName, durationName, nullptr};
    *start = kUnsetNumber;
    *end = kUnsetNumber;
    *duration = kUnsetNumber;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ddd", keywords, start, end, duration)) {
        return false;
    }
    const bool hasStart = *start != kUnsetNumber;
    const bool hasEnd = *end != kUnsetNumber;
    const bool hasDuration = *duration != kUnsetNumber;
    if (!hasStart && !hasEnd && !hasDuration) {
        return setTypeError("Either 'start', 'end' or 'duration' must be supplied");
    }
    if (hasEnd && hasDuration) {
        return setTypeError("Only one of 'end' or 'duration' may be supplied");
    }
    for (double* value : {start, end, duration}) {
        if (*value != kUnsetNumber && *value < 0) {
            *value = 0;
        }
    }
    if (hasStart && hasEnd && *start > *end) {
        std::swap(*start, *end);
    }
    return true;
}

bool parseNotesArgument(PyObject* args, PyObject* kwargs, PyObject** notesOut) {
    static char notesName[] = "notes";
    static char* keywords[] = {notesName, nullptr};
    PyObject* notes = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O", keywords, &notes)) {
        return false;
    }
    if (isScriptObject(notes, kTypeNoteGroup)) {
        if (!resolveNoteGroup(notes)) {
            return false;
        }
    } else if (isScriptObject(notes, kTypeNote)) {
        if (!resolveNote(notes)) {
            return false;
        }
    } else {
        return setTypeError("'notes' must be a Note or a NoteGroup");
    }
    *notesOut = notes;
    return true;
}

namespace {

bool parseRequiredNumber(PyObject* args, PyObject* kwargs, char* name, const char* missingText,
                         double* value) {
    char* keywords[] = {name, nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d", keywords, value)) {
        return false;
    }
    if (*value == kUnsetNumber) {
        return setTypeError(missingText);
    }
    return true;
}

// Unset amounts mean none.
void zeroIfUnset(double* value) {
    if (*value == kUnsetNumber) {
        *value = 0;
    }
}

}  // namespace

bool parseByArgument(PyObject* args, PyObject* kwargs, double* by) {
    static char byName[] = "by";
    return parseRequiredNumber(args, kwargs, byName, "'by' must be supplied", by);
}

bool parseToArgument(PyObject* args, PyObject* kwargs, double* to) {
    static char toName[] = "to";
    return parseRequiredNumber(args, kwargs, toName, "'to' must be supplied", to);
}

bool parseSliceMixIn(PyObject* args, PyObject* kwargs, SliceMixInArguments* record) {
    static char emptyName[] = "";
    static char sliceRangeName[] = "slice_range";
    static char thisVolumeName[] = "this_volume";
    static char volumeName[] = "volume";
    static char fadeInName[] = "fade_in";
    static char fadeOutName[] = "fade_out";
    static char transposeName[] = "transpose_by";
    static char mixName[] = "mix";
    static char effectName[] = "effect";
    static char removeToName[] = "remove_to";
    static char* keywords[] = {emptyName,     emptyName,   emptyName,  sliceRangeName,
                               thisVolumeName, volumeName, fadeInName, fadeOutName,
                               transposeName, mixName,     effectName, removeToName,
                               nullptr};
    PyObject* slots[3] = {nullptr, nullptr, nullptr};
    unsigned int mix = record->mix;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO$O!dddddIOO", keywords, &slots[0], &slots[1],
                                     &slots[2], &gScriptTypes[kTypeSliceRange], &record->sliceRange,
                                     &record->thisVolume, &record->volume, &record->fadeIn,
                                     &record->fadeOut, &record->transposeBy, &mix, &record->effect,
                                     &record->removeTo)) {
        return false;
    }
    record->mix = mix;
    if (record->effect == Py_None) {
        record->effect = nullptr;
    }
    for (PyObject* value : slots) {
        if (value == nullptr) {
            continue;
        }
        if (isScriptObject(value, kTypeSliceRange)) {
            if (record->sliceRange != nullptr) {
                return setTypeError("Only one 'slice_range' can be supplied");
            }
            record->sliceRange = value;
        } else if (PyCallable_Check(value)) {
            if (record->effect != nullptr) {
                return setTypeError("Only one 'effect' can be supplied");
            }
            record->effect = value;
        }
    }
    if (record->sliceRange != nullptr && !resolveSliceRange(record->sliceRange)) {
        return false;
    }
    if (record->removeTo == Py_None) {
        record->removeTo = nullptr;
    }
    if (record->removeTo != nullptr && !resolveSliceRange(record->removeTo)) {
        return false;
    }
    for (double* value : {&record->thisVolume, &record->volume, &record->fadeIn, &record->fadeOut,
                          &record->transposeBy}) {
        zeroIfUnset(value);
    }
    // All five mix components of the slice mix-in.
    constexpr uint32_t kAllMixParts = 31;
    if (record->mix == INT_MAX) {
        record->mix = kAllMixParts;
    }
    return true;
}

bool parseRemoveTimbre(PyObject* args, PyObject* kwargs, RemoveTimbreArguments* record) {
    static char sliceRangeName[] = "slice_range";
    static char volumeName[] = "volume";
    static char fadeInName[] = "fade_in";
    static char fadeOutName[] = "fade_out";
    static char removeOtherName[] = "remove_other";
    static char removeToName[] = "remove_to";
    static char* keywords[] = {sliceRangeName, volumeName,      fadeInName,
                               fadeOutName,    removeOtherName, removeToName,
                               nullptr};
    int removeOther = record->removeOther;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|dddpO", keywords,
                                     &gScriptTypes[kTypeSliceRange], &record->sliceRange,
                                     &record->volume, &record->fadeIn, &record->fadeOut, &removeOther,
                                     &record->removeTo)) {
        return false;
    }
    record->removeOther = removeOther;
    if (!resolveSliceRange(record->sliceRange)) {
        return false;
    }
    if (record->removeTo == Py_None) {
        record->removeTo = nullptr;
    }
    if (record->removeTo != nullptr && !resolveSliceRange(record->removeTo)) {
        return false;
    }
    for (double* value : {&record->volume, &record->fadeIn, &record->fadeOut}) {
        zeroIfUnset(value);
    }
    return true;
}
