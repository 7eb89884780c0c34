// What the files of the scripting area share: the interpreter's headers, the
// owning reference, the texts and suffixes, the object records of the 21
// types, the reference upkeep of live objects, the shared argument parsers,
// Event building and the calls by name. Everything here needs the
// interpreter lock unless it says otherwise.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scripting/scripting.h"

// ===========================================================================
// Owning references
// ===========================================================================

// One strong reference, released when the holder goes (lock held then).
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* object) : mObject(object) {}
    ~PyRef() { Py_XDECREF(mObject); }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : mObject(other.mObject) { other.mObject = nullptr; }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(mObject);
            mObject = other.mObject;
            other.mObject = nullptr;
        }
        return *this;
    }
    // A new reference to a borrowed object.
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }
    PyObject* get() const { return mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() {
        PyObject* object = mObject;
        mObject = nullptr;
        return object;
    }
    void reset(PyObject* object = nullptr) {
        PyObject* old = mObject;
        mObject = object;
        Py_XDECREF(old);
    }

private:
    PyObject* mObject = nullptr;
};

// pyGilEnsure for the life of the holder. Declare it before every PyRef it
// guards, so the references go while the lock is still held.
class InterpreterLock {
public:
    InterpreterLock() : mState(pyGilEnsure()) {}
    ~InterpreterLock() { pyGilRelease(mState); }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    int32_t mState;
};

// Keeps an exception that was pending on entry aside while program code calls
// into the interpreter, and puts it back afterwards. When the calls left an
// exception of their own, that one stays and the kept one becomes its context.
class PendingErrorStash {
public:
    PendingErrorStash();
    ~PendingErrorStash();
    PendingErrorStash(const PendingErrorStash&) = delete;
    PendingErrorStash& operator=(const PendingErrorStash&) = delete;

private:
    PyObject* mType = nullptr;
    PyObject* mValue = nullptr;
    PyObject* mTraceback = nullptr;
};

// ===========================================================================
// Texts
// ===========================================================================

// " (please email ZelScript to <address>)"
std::string reportSuffix();
// " (email <address> if this error continues to appear)"
std::string persistSuffix();
// Sets an exception of the given type with the text and suffix.
void setErrorWithSuffix(PyObject* type, const char* text, const std::string& suffix);
// Sets the RuntimeError of an edit that would make a Zel longer than it may
// be; returns false.
bool refuseTooLong();
// Sets it only when no exception is pending.
void setErrorUnlessPending(PyObject* type, const char* text, const std::string& suffix);

// The numbered start and stop failures. A message box text has a blank line
// before the reinstall paragraph, a RuntimeError text a single blank.
constexpr int32_t kFailureTextCount = 11;
std::u16string failureBoxText(int32_t number);
std::string failureErrorText(int32_t number);
// Shows failure text number in a message box and sets gScriptErrorReported.
void showFailureBox(int32_t number);

// ===========================================================================
// Process-wide references (main thread, lock held)
// ===========================================================================

extern PyObject* gScriptingModule;     // the module vantrel; nullptr when not loaded
extern PyObject* gApplicationObject;   // the one vantrel.Vantrel
extern PyObject* gJediEnvironment;     // from _create_jedi_environment
// requestAutocompletions without waiting for the engine (the warm-up itself).
bool autocompletionsNow(const char* text, uint32_t line, uint32_t column, AutocompletionAnswer* answer);
// Waits for the completion engine's start (main thread; the interpreter lock
// is given up meanwhile when held), making it here when it was not started;
// a failure of its start is reported once.
void waitForCompletionEngine();
extern PyObject* gTkinterModule;       // from importTkinter

// Tests: stands in for PyImport_ImportModule where the start sequence imports
// vantrel_additions; nullptr restores the real import.
extern PyObject* (*gStartImportHook)(const char* name);

const ScriptManagerHooks& scriptManagerHooks();
const ScriptingDisplayHooks& scriptingDisplayHooks();
// The hooks with their defaults filled in.
int32_t managerCurrentScriptId();
bool managerScriptNameById(int32_t id, std::u16string* name);
int32_t managerFindScriptByName(const char16_t* name);
void managerMarkScriptEnded(const char16_t* name);
void managerStopScript(int32_t id, bool flag);
WindowHandle managerScriptEditorWindow();

// ===========================================================================
// Text conversion
// ===========================================================================

// Python text to wide text: a buffer per calling thread and slot (0 or 1),
// valid until the same thread converts into the same slot again. Anything
// but a str, or a str that cannot be encoded, gives the empty text. Any
// thread holding the lock.
const char16_t* pyStrToWide(PyObject* object, int32_t slot);
// A new str from wide text (nullptr: empty); nullptr with an exception on failure.
PyObject* wideToPyStr(const char16_t* text);

// The folder with a '/' at its end; an empty folder stays empty.
std::u16string withFolderSeparator(std::u16string folder);
// A relative path taken in the running script's folder.
std::u16string inScriptFolder(const std::u16string& path);
struct SplitPath;
// Splits a script's file argument; false, with a RuntimeError, when it names
// no file.
bool splitFileName(const std::u16string& text, SplitPath* parts);

// ===========================================================================
// The 21 types
// ===========================================================================

enum ScriptTypeKind : int32_t {
    kTypeVantrel,
    kTypeZel,
    kTypeNote,
    kTypeIterator,
    kTypeSlice,
    kTypeNoteGroup,
    kTypeTimeRange,
    kTypeBar,
    kTypeIndexedRange,
    kTypeBarRange,
    kTypeView,
    kTypeZellist,
    kTypeZelGroup,
    kTypeZelcutGroup,
    kTypeHarmonic,
    kTypeLayer,
    kTypeLayerSlice,
    kTypeSliceRange,
    kTypeHarmonicGroup,
    kTypeLayerGroup,
    kTypeLayerSliceGroup,
    kScriptTypeCount
};

// The type objects in table order (filled by registerScriptingTypes).
extern PyTypeObject gScriptTypes[kScriptTypeCount];
// Module attribute names in table order ("Vantrel", "Zel", ...).
const char* scriptTypeName(int32_t kind);
// Fills the type objects and registers "vantrel" as a built-in module; once
// per process (later calls do nothing). Before the interpreter starts.
void registerScriptingTypes();
bool areScriptingTypesRegistered();
// Live instances of a type of ours (subclass instances count with their base).
int64_t scriptObjectLiveCount(int32_t kind);

inline bool isScriptObject(PyObject* object, int32_t kind) {
    return object != nullptr && PyObject_TypeCheck(object, &gScriptTypes[kind]);
}
// A new instance through the type's allocator, fields at their unset values;
// nullptr with MemoryError on failure. No __init__ runs.
PyObject* newScriptObject(int32_t kind);

// Ordered map from an index to weak references of live children (9.150).
// Several entries may share a key; a new one goes after its equals. The map
// owns one reference to each weak-reference object.
using ChildObjectMap = std::multimap<int32_t, PyObject*>;
// Weak references to live range-like objects or iterators, unsorted.
using RangeObjectList = std::vector<PyObject*>;

// The deleted marker in an index field, and the unset optional number.
constexpr int32_t kDeletedIndex = INT_MAX;
constexpr double kUnsetNumber = 2147483647.0;
// The empty index range.
constexpr int32_t kEmptyRangeFirst = -1;
constexpr int32_t kEmptyRangeLast = -2;

// Records of the objects: their identifiers, owned references, child maps
// and range lists, field for field.
struct VantrelObject {
    PyObject_HEAD
    PyObject* zellist;                           // cached vantrel.Zellist or nullptr
    std::map<int32_t, PyObject*>* zelRegistry;   // Zel or cut id -> weak reference
    PyObject* dictionary;                        // attributes scripts set
};

struct ZelObject {
    PyObject_HEAD
    uint32_t id;                  // Zel or cut id; kDeletedIndex once removed; 0 unset
    int32_t slot;                 // cached document slot; INT_MAX unresolved
    PyObject* level;              // Volume object handed out, or nullptr
    PyObject* selectedNotes;      // NoteGroup handed out, or nullptr
    PyObject* bars;               // BarRange handed out, or nullptr
    ChildObjectMap* noteMap;      // live Note objects by note index
    ChildObjectMap* barMap;       // live Bar objects by bar index
    RangeObjectList* noteGroups;  // live NoteGroup objects
    RangeObjectList* ranges;      // live BarRange, SliceRange, LayerSliceGroup objects
    RangeObjectList* zelcutGroups;
    double progress;              // fraction through a loop; kUnsetNumber none
    PyObject* weakList;
};

struct NoteObject {
    PyObject_HEAD
    PyObject* zel;                // owned vantrel.Zel, nullptr unset or deleted
    int32_t index;                // note index in list 0; kDeletedIndex unset or deleted
    PyObject* pitch;
    PyObject* formantPitch;
    PyObject* volume;
    PyObject* panning;
    PyObject* slices;             // cached SliceRange of the whole note
    ChildObjectMap* sliceMap;     // live Slice objects by slice index
    RangeObjectList* rangeList;   // live SliceRange objects
    double progress;
    PyObject* weakList;
};

struct IteratorObject;
// Advances *position to the next valid item when needed; true at the end.
// May set an exception.
using IteratorAtEnd = bool (*)(PyObject* container, int32_t* position);
// The item at the position (new reference), nullptr with an exception.
using IteratorItem = PyObject* (*)(PyObject* container, int32_t position);

struct IteratorObject {
    PyObject_HEAD
    PyObject* container;          // owned; the group iterated
    int32_t position;             // item last returned; INT_MAX none yet
    IteratorAtEnd atEnd;
    IteratorItem item;
    PyObject* weakList;
};

struct SliceObject {
    PyObject_HEAD
    PyObject* note;               // owned vantrel.Note
    PyObject* range;              // owned vantrel.SliceRange or nullptr
    int32_t index;                // frame index; kDeletedIndex deleted
    PyObject* pitch;
    PyObject* formantPitch;
    PyObject* volume;
    PyObject* panning;
    double progress;
    PyObject* weakList;
};

struct NoteGroupObject {
    PyObject_HEAD
    PyObject* zel;
    int32_t key;                  // NoteGroupNode key; kDeletedIndex unset
    RangeObjectList* iterators;
    PyObject* weakList;
};

struct TimeRangeObject {
    PyObject_HEAD
    PyObject* zel;
    int32_t key;                  // INT_MAX until initialised
};

struct BarObject {
    PyObject_HEAD
    PyObject* zel;
    uint32_t index;               // 0-based bar; kDeletedIndex unset or deleted
    double progress;
    PyObject* weakList;
};

struct IndexedRangeObject;
// A subclass's check of a range: false with an exception when it does not resolve.
using IndexedRangeResolver = bool (*)(PyObject* range);

struct IndexedRangeObject {
    PyObject_HEAD
    int32_t first;                // 0-based; INT_MAX unset; -1 empty
    int32_t last;                 // 0-based; INT_MAX unset; -2 empty
    uint8_t whole;                // 1: stands for all things of its owner
    RangeObjectList* iterators;
    char typeWord[32];            // the subclass's name in messages
    IndexedRangeResolver resolver;   // nullptr for the base type alone
    PyObject* weakList;
};

struct BarRangeObject {
    IndexedRangeObject base;
    PyObject* zel;
};

struct ViewObject {
    PyObject_HEAD
    int32_t number;               // 0 the editor view; INT_MAX not initialised
};

struct ZellistObject {
    PyObject_HEAD
    char16_t path[kMaxPath];      // list file; empty = replaced
    RangeObjectList* groups;      // live ZelGroup objects
    PyObject* selected;           // cached selected_zels group
};

struct ZelGroupObject {
    PyObject_HEAD
    PyObject* zellist;
    uint8_t selectedOnly;
    RangeObjectList* iterators;
    PyObject* weakList;
};

struct ZelcutGroupObject {
    PyObject_HEAD
    PyObject* zel;                // nullptr for a group made without one
    RangeObjectList* iterators;
    PyObject* weakList;
};

struct HarmonicObject {
    PyObject_HEAD
    PyObject* range;              // owned vantrel.SliceRange
    uint32_t multipleIndex;       // multiple - 1 (0..47); INT_MAX unset
    ChildObjectMap* layerMap;     // live Layer objects by layer number
    RangeObjectList* groups;      // live LayerGroup objects
    PyObject* pitch;
    PyObject* volume;
    double progress;
    PyObject* weakList;
};

struct LayerObject {
    PyObject_HEAD
    PyObject* harmonic;           // owned vantrel.Harmonic
    uint32_t layerIndex;          // layer - 1 (0..253); INT_MAX unset
    ChildObjectMap* sliceMap;     // live LayerSlice objects by frame position
    RangeObjectList* groups;      // live LayerSliceGroup objects
    PyObject* pitch;
    PyObject* volume;
    double progress;
    PyObject* weakList;
};

struct LayerSliceObject {
    PyObject_HEAD
    PyObject* layer;              // owned vantrel.Layer
    int32_t position;             // frame index in the note; kDeletedIndex deleted
    PyObject* pitch;
    PyObject* volume;
    PyObject* phase;
    double progress;
    PyObject* weakList;
};

constexpr int32_t kMaxScriptHarmonics = 48;

struct SliceRangeObject {
    IndexedRangeObject base;
    PyObject* note;
    uint8_t harmonicMask[kMaxScriptHarmonics];   // 1: multiple m + 1 included
    ChildObjectMap* harmonicMap;                 // live Harmonic objects
    RangeObjectList* groups;                     // live HarmonicGroup objects
    PyObject* pitch;
    PyObject* formantPitch;
    PyObject* volume;
    PyObject* panning;
};

struct HarmonicGroupObject {
    PyObject_HEAD
    PyObject* range;
    RangeObjectList* iterators;
    PyObject* weakList;
};

struct LayerGroupObject {
    PyObject_HEAD
    PyObject* harmonic;
    RangeObjectList* iterators;
    PyObject* weakList;
};

struct LayerSliceGroupObject {
    PyObject_HEAD
    PyObject* layer;
    RangeObjectList* iterators;
    PyObject* weakList;
};

// The module's initialiser, exported by name.
extern "C" PyObject* VTPyVanTrelModule_init();

// ===========================================================================
// Object references (9.150)
// ===========================================================================

// Enters a weak reference to child under index (the map is made when *map is
// nullptr); false with an exception when no weak reference can be made.
bool registerChildObject(ChildObjectMap** map, int32_t index, PyObject* child);
void setChildObjectIndex(PyObject* weakReference, int32_t index);
// The index field of a child of the four kinds (Note, Bar, LayerSlice, Slice);
// nullptr for any other object.
int32_t* childIndexField(PyObject* child);
void removeChildObjects(ChildObjectMap* map, int32_t at, int32_t count);
void insertChildObjects(ChildObjectMap* map, int32_t at, int32_t count);
// Moves the entry to key + delta and writes the new index into its child;
// *entry steps on in the walk's direction. True when the walk must stop.
bool rekeyChildObject(ChildObjectMap* map, ChildObjectMap::iterator* entry, int32_t delta);
void shiftChildObjects(ChildObjectMap* map, RangeObjectList* list, int32_t at, int32_t count);
void moveChildObjects(ChildObjectMap* map, RangeObjectList* list, int32_t from, int32_t to,
                      int32_t count);
void shiftRangeObjects(RangeObjectList* list, int32_t at, int32_t count);
void shiftIndexedRange(PyObject* range, int32_t at, int32_t count);
void moveIndexedRange(PyObject* range, int32_t from, int32_t to, int32_t count);
void moveIteratorPositions(RangeObjectList* list, int32_t from, int32_t to, int32_t count,
                           bool follow);
// Adds a weak reference to object to the list (created when *list is nullptr);
// false with an exception when none can be made.
bool appendRangeObject(RangeObjectList** list, PyObject* object);
// Releases every weak reference and the container.
void freeChildObjectMap(ChildObjectMap* map);
void freeRangeObjectList(RangeObjectList* list);

PyObject* getAttributeWithDict(PyObject* object, PyObject* name, PyObject* dictionary,
                               const char* typeWord);
int setAttributeWithDict(PyObject* object, PyObject* name, PyObject* value, PyObject* dictionary,
                         const char* typeWord);

// ===========================================================================
// Iterators (9.122)
// ===========================================================================

// A new Iterator on container (entered into *list), with the two functions.
PyObject* makeScriptIterator(PyObject* container, RangeObjectList** list, IteratorAtEnd atEnd,
                             IteratorItem item);
void stepIteratorPositions(RangeObjectList* list, int32_t at, bool removed);
// The Iterator type's __init__ ("O|I": container, begin) and step.
int initIterator(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* nextIteratorItem(PyObject* self);
void shiftIteratorPositions(RangeObjectList* list, int32_t at, int32_t count);

// ===========================================================================
// Resolvers the scripting types install
// ===========================================================================

// Until the types' own issue fills this table: no note for pointer events,
// and every object is accepted.
struct ScriptTypeResolvers {
    // The vantrel.Note at the index of the Zel or cut's document (new
    // reference), Py_None for none, nullptr with an exception.
    PyObject* (*makeEventNote)(int32_t zelId, int32_t slot, int32_t noteIndex) = nullptr;
    // Each: true when the object resolves, false with an exception.
    bool (*resolveZelObject)(PyObject* zel, bool load) = nullptr;
    bool (*resolveNote)(PyObject* note) = nullptr;
    bool (*resolveNoteGroup)(PyObject* group) = nullptr;
    bool (*resolveSliceRange)(PyObject* range) = nullptr;
};
extern ScriptTypeResolvers gScriptTypeResolvers;
PyObject* makeEventNote(int32_t zelId, int32_t slot, int32_t noteIndex);
bool resolveZelObject(PyObject* zel, bool load);
bool resolveNote(PyObject* note);
bool resolveNoteGroup(PyObject* group);
bool resolveSliceRange(PyObject* range);

// ===========================================================================
// Shared argument parsers (9.154): true, or false with an exception
// ===========================================================================

PyObject* parseNumberArgument(PyObject* args, PyObject* kwargs, PyObject* type, PyObject* owner);
// receiverZel: the Zel of the receiver (a vantrel.Zel or nullptr).
bool parseBarDestination(PyObject* args, PyObject* kwargs, PyObject* receiverZel,
                         int32_t* barIndex, PyObject** zelOut);
bool parseTimeDestination(PyObject* args, PyObject* kwargs, PyObject* receiver, bool append,
                          double* time, PyObject** zelOut);
// The slot of zel, else of the receiver's own Zel; INT_MAX with RuntimeError.
int32_t destinationTrackSlot(PyObject* zel, PyObject* receiver);
bool parseSlicePosition(PyObject* args, PyObject* kwargs, PyObject* receiver, PyObject** noteOut,
                        int64_t* frame);
bool parseSliceDestination(PyObject* args, PyObject* kwargs, PyObject* receiver,
                           PyObject** noteOut, int64_t* frame, PyObject** effectOut);
bool parseStretchArguments(PyObject* args, PyObject* kwargs, double* start, double* end,
                           double* duration);
bool parseNotesArgument(PyObject* args, PyObject* kwargs, PyObject** notesOut);
bool parseByArgument(PyObject* args, PyObject* kwargs, double* by);
bool parseToArgument(PyObject* args, PyObject* kwargs, double* to);

struct SliceMixInArguments {
    PyObject* sliceRange = nullptr;   // borrowed
    double fadeIn = kUnsetNumber;
    double fadeOut = kUnsetNumber;
    double thisVolume = kUnsetNumber;
    double volume = kUnsetNumber;
    double transposeBy = kUnsetNumber;
    uint32_t mix = INT_MAX;
    PyObject* effect = nullptr;       // borrowed
    PyObject* removeTo = nullptr;     // borrowed
};
bool parseSliceMixIn(PyObject* args, PyObject* kwargs, SliceMixInArguments* record);

struct RemoveTimbreArguments {
    PyObject* sliceRange = nullptr;   // borrowed
    double fadeIn = kUnsetNumber;
    double fadeOut = kUnsetNumber;
    double volume = kUnsetNumber;
    int32_t removeOther = 0;
    PyObject* removeTo = nullptr;     // borrowed
};
bool parseRemoveTimbre(PyObject* args, PyObject* kwargs, RemoveTimbreArguments* record);

// ===========================================================================
// Calls by name and events
// ===========================================================================

// gScriptingModule.name() and gScriptingModule.name(*arguments), arguments a
// tuple that is stolen (nullptr: its build failed, with an exception, and so
// does the call). A new reference, or nullptr with an exception; without the
// module a RuntimeError says so.
PyObject* callModuleFunction(const char* name);
PyObject* callModuleFunctionWith(const char* name, PyObject* arguments);
// gScriptingModule.name: a new reference, or nullptr with an exception
// (without the module a RuntimeError).
PyObject* moduleMember(const char* name);
// Beats and beat unit of a TimeSignature object, checked; false with the
// error (typeText the TypeError's text for anything but a TimeSignature).
bool readTimeSignature(PyObject* value, const char* typeText, int* beats, int* unit);
// A new TimeSignature; nullptr with the error.
PyObject* newTimeSignature(int beats, int unit);
// A new tuple of the items (each stolen); nullptr, with every item released,
// when one of them is nullptr or the tuple cannot be made.
PyObject* packArguments(std::initializer_list<PyObject*> items);

// The members of an Event; an absent member is not set on the Event.
struct EventDescription {
    std::optional<int32_t> serial;     // default: the event counter
    std::optional<int32_t> state;
    std::optional<int32_t> time;       // default: clockMilliseconds
    std::optional<int32_t> x, y;       // default: the pointer in the main window
    std::optional<int32_t> rootX, rootY;   // default: the pointer on the screen
    std::optional<int32_t> type;
    PyObject* view = nullptr;          // borrowed
    PyObject* note = nullptr;          // borrowed; Py_None for "no note"
    std::optional<double> pointerTime;
    std::optional<double> pointerPitch;
    std::optional<int32_t> num;
    std::optional<bool> hasControl;
    const char* character = nullptr;
    std::optional<int32_t> keycode;
    const char* keysym = nullptr;
    std::optional<int32_t> keysymNumber;
};
// Event type codes.
constexpr int32_t kEventKeyPress = 2;
constexpr int32_t kEventKeyRelease = 3;
constexpr int32_t kEventButtonPress = 4;
constexpr int32_t kEventButtonRelease = 5;
constexpr int32_t kEventMotion = 6;
constexpr int32_t kEventUndo = 253;
constexpr int32_t kEventControlEnded = 254;
constexpr int32_t kEventTimer = 255;

// A new tkinter.Event, or nullptr with an exception (a failed attribute fails
// the whole Event).
PyObject* buildEventObject(const EventDescription& event);
// The counter of Events built (tests).
int32_t eventSerialCounter();
int32_t handlerResultCode(PyObject* answer);
void reportHandlerError(PyObject* handler);

// Releases one reference of a note's script dictionary (document hook).
void releaseScriptObject(void* object);

// The module's function table (11 entries and the end mark).
extern PyMethodDef kVantrelModuleFunctions[];

// ===========================================================================
// Zels for scripts (zel_objects.cpp) and lists of Zels (zel_lists.cpp)
// ===========================================================================

// The live vantrel.Zel registered under the id (new reference), or nullptr
// (no exception) when there is none or it is gone.
PyObject* findZelObject(int32_t id);
// The registered live object, else a new vantrel.Zel(id, slot, progress);
// nullptr with an exception.
PyObject* makeZelObject(int32_t id, int32_t slot, double progress);
// Resolution of a Zel object: true, or false with RuntimeError. kind: the
// caller's type name in the texts ("NoteGroup"), nullptr for the Zel itself.
bool resolveZelObjectAs(PyObject* zel, bool load, const char* kind);
// Children of a Zel: entered into its note or bar map under their index, or
// into its NoteGroup, range or ZelcutGroup list.
bool registerZelNoteObject(PyObject* zel, PyObject* child);
bool registerZelBarObject(PyObject* zel, PyObject* child);
// Before a script first extends the bar map of the Zel or cut in slot: its
// bar count, so the bars it adds are trimmed again when the script ends.
void markScriptBarCount(int32_t slot);
bool addZelNoteGroupRef(PyObject* zel, PyObject* group);
bool addZelRangeRef(PyObject* zel, PyObject* range);
bool addZelcutGroupRef(PyObject* zel, PyObject* group);
void removeZelNoteGroupRef(PyObject* zel, PyObject* group);
void removeZelRangeRef(PyObject* zel, PyObject* range);

// The objects a Zel makes. Each entry, when set, makes the object with the
// constructor's arguments; unset, the maker keeps the Zel and the key or
// index in the record and registers it with the Zel. New reference, or
// nullptr with an exception.
struct ZelChildMakers {
    PyObject* (*noteGroup)(PyObject* zel, int32_t key) = nullptr;
    PyObject* (*timeRange)(PyObject* zel, int32_t key) = nullptr;
    PyObject* (*bar)(PyObject* zel, int32_t index) = nullptr;
    PyObject* (*barRange)(PyObject* zel, int32_t first, int32_t last, bool whole) = nullptr;
    PyObject* (*note)(PyObject* zel, int32_t index) = nullptr;
};
extern ZelChildMakers gZelChildMakers;
PyObject* makeZelNoteGroup(PyObject* zel, int32_t key);
PyObject* makeZelTimeRange(PyObject* zel, int32_t key);
PyObject* makeZelBar(PyObject* zel, int32_t index);
PyObject* makeZelBarRange(PyObject* zel, int32_t first, int32_t last, bool whole);
PyObject* makeZelNote(PyObject* zel, int32_t index);

// The constructors and protocols of the types (module_types.cpp calls them).
int initZelObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initZellistObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initZelGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initZelcutGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initViewObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installZelProtocols(PyTypeObject* type);
void installZelListProtocols(int32_t kind, PyTypeObject* type);
void installVantrelProtocols(PyTypeObject* type);
void installViewProtocols(PyTypeObject* type);

bool resolveZellist(PyObject* zellist, const char* kind);
bool resolveZelGroup(PyObject* group);
bool resolveZelcutGroup(PyObject* group);
// Adds the group to the application's current Zellist's group list.
bool registerZelGroup(PyObject* group);
// The ZelGroups of the Zellist keep their loops on their rows.
void notifyZelGroups(PyObject* zellist, int32_t row, bool removed);
// A new Zellist object for the path (new reference).
PyObject* makeZellistObject(const char16_t* path);
// The application's Zellist: the cached one while it resolves, else a new
// one for the current list file (new reference).
PyObject* currentZellistObject();

// The hooks set by setScriptingZelHooks.
const ScriptingZelHooks& scriptingZelHooks();
const ScriptingViewHooks& scriptingViewHooks();
// vantrel.IndexedRange (indexed_range_object.cpp): the valid pair check, the
// base's setters and __init__.
bool checkIndexedRange(PyObject* range);
int setIndexedRangeFirst(PyObject* self, PyObject* value, void*);
int setIndexedRangeLast(PyObject* self, PyObject* value, void*);
int initIndexedRangeObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installIndexedRangeProtocols(PyTypeObject* type);
// vantrel.BarRange (bar_range_object.cpp).
int initBarRangeObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installBarRangeProtocols(PyTypeObject* type);
// vantrel.TimeRange (time_range_object.cpp); the dying object's step deletes
// the group it owns.
int initTimeRangeObject(PyObject* self, PyObject* args, PyObject* kwargs);
void releaseTimeRangeObject(PyObject* self);
void installTimeRangeProtocols(PyTypeObject* type);
struct ResolvedNote;
// vantrel.SliceRange (slice_range_object.cpp); the resolution with a caller's
// name in the texts (nullptr: the range's own), out may be nullptr.
int initSliceRangeObject(PyObject* self, PyObject* args, PyObject* kwargs);
bool resolveSliceRangeAs(PyObject* range, const char* caller, ResolvedNote* out);
void installSliceRangeProtocols(PyTypeObject* type);
// vantrel.Harmonic and vantrel.Layer (harmonic_object.cpp, layer_object.cpp).
bool resolveHarmonicObject(PyObject* harmonic, const char* caller, ResolvedNote* out);
int initHarmonicObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installHarmonicProtocols(PyTypeObject* type);
int initLayerObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initSliceObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installSliceProtocols(PyTypeObject* type);
int initHarmonicGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initLayerGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
// vantrel.Layer's resolution (caller: the type named in the texts, may be
// nullptr) and vantrel.LayerSlice / LayerSliceGroup (layer_slice_object.cpp).
bool resolveLayerObject(PyObject* layer, const char* caller, ResolvedNote* out);
int initLayerSliceObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initLayerSliceGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installLayerSliceProtocols(PyTypeObject* type);
void installLayerSliceGroupProtocols(PyTypeObject* type);
void installHarmonicGroupProtocols(PyTypeObject* type);
void installLayerGroupProtocols(PyTypeObject* type);
void installLayerProtocols(PyTypeObject* type);
// vantrel.Bar (bar_object.cpp).
int initBarObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installBarProtocols(PyTypeObject* type);
// Zel.export (zel_export.cpp).
PyObject* exportZel(PyObject* self, PyObject* args, PyObject* kwargs);

// Document-model notifications (zel_notifications.cpp).
void insertScriptZelEntry(int32_t row, int32_t cutIndex);
void removeScriptZelEntry(int32_t row, int32_t cutIndex);
void forgetScriptZelSlot(int32_t id);
void invalidateScriptZelObjects();
// Applies the note changes put off while an analysis or a recording ran.
// Every resolution of a Zel object calls it first.
void applyQueuedScriptNoteChanges();

// ===========================================================================
// Notes and note groups for scripts (note_object.cpp, note_group_object.cpp)
// ===========================================================================

struct NoteRecord;
struct TrackRecord;

// A resolved Note: its document slot, Zel id, index and record.
struct ResolvedNote {
    int32_t slot = -1;
    int32_t zelId = 0;
    int32_t index = -1;
    NoteRecord* note = nullptr;
    TrackRecord* track = nullptr;
};
// Resolution of a Note object (caller: another type's name in the texts,
// nullptr for the Note itself); false with the error. out may be nullptr.
bool resolveNoteAs(PyObject* note, const char* caller, ResolvedNote* out);
bool resolveNoteObject(PyObject* note, const char* caller);
// The script manager's edit gate; refused (RuntimeError) without a manager.
bool passScriptEdit(int32_t zelId, int32_t noteIndex, bool releaseSnapshots, bool noteSet,
                    int32_t count, bool checkLockedLayer);
void takeScriptDocumentLockNow();
// ValueError "'name' must be a finite number" for NaN and infinities (the
// unset number passes).
bool checkFiniteArgument(double value, const char* name);
// Signed 16-bit pan of an angle in degrees (-45 left .. 45 right).
int32_t panFromAngle(double angle);
// vantrel.Note(zel, index[, progress]): a new reference or nullptr.
PyObject* newNoteObject(PyObject* zel, int32_t index, double progress);
int initNoteObject(PyObject* self, PyObject* args, PyObject* kwargs);
int initNoteGroupObject(PyObject* self, PyObject* args, PyObject* kwargs);
void installNoteProtocols(PyTypeObject* type);
void installNoteGroupProtocols(PyTypeObject* type);
// The document model's note callbacks (installed with the Zel notifications).
void installNoteScripting();

// A note's Slice and SliceRange objects: made through the makers when set,
// else kept with their note and indexes and registered with it.
struct NoteChildMakers {
    PyObject* (*slice)(PyObject* note, int32_t index) = nullptr;
    PyObject* (*sliceRange)(PyObject* note, int32_t first, int32_t last, bool whole) = nullptr;
};
extern NoteChildMakers gNoteChildMakers;
PyObject* makeNoteSlice(PyObject* note, int32_t index);
PyObject* makeNoteSliceRange(PyObject* note, int32_t first, int32_t last, bool whole);
bool registerNoteSlice(PyObject* note, PyObject* slice);
bool addNoteSliceRange(PyObject* note, PyObject* range);
void removeNoteSliceRange(PyObject* note, PyObject* range);
// Marks the note's Slices deleted, empties its SliceRanges, drops `slices`.
void clearNoteScriptChildren(PyObject* note);
void moveScriptSlices(int32_t zelId, int32_t noteIndex, int32_t from, int32_t to, int32_t count);

// The value attributes of a Note (note_values.cpp): their getters and
// setters, and the _internal_ methods of the value objects, each table with
// its end mark after count entries.
extern PyGetSetDef kNoteValueAttributes[];
extern const int32_t kNoteValueAttributeCount;
extern PyMethodDef kNoteValueMethods[];
extern const int32_t kNoteValueMethodCount;
// The cached value objects of a Note: pitch, formant pitch, volume, panning.
constexpr int32_t kNoteValueKinds = 4;
PyObject*& noteValueField(PyObject* note, int32_t kind);
// Sets the value object's _owner to None (nothing for nullptr); false with the error.
bool releaseNoteValueObject(PyObject* value);
bool hasScriptSnapshot(int32_t zelId, const NoteRecord* note);
// Edits of every layer of every harmonic in every frame of a body.
struct NoteBody;
void scaleNoteAmplitudes(NoteBody* body, float factor);
void setNoteAmplitudes(NoteBody* body, uint16_t level);
void turnNotePans(NoteBody* body, double byDegrees);
// The formant track times ratio, kept inside the pitch range.
void scaleNoteFormants(NoteBody* body, float ratio);

// Loops over a group while its members change.
void adjustGroupIterators(PyObject* group, int32_t note, bool excluded);
void endGroupIterators(PyObject* group);
void rewindGroupIterators(PyObject* group);
// Notes [first, first + count) of the Zel's document are being removed.
void removeNotesUnderGroupIterators(PyObject* zel, int32_t first, int32_t count);
// The dying object's step: a group the module made goes with it.
void releaseNoteGroupObject(PyObject* group);
// Groups the module made that are still alive (tests).
int64_t scriptMadeGroupCount();
