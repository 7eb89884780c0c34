// Lists of Zels for scripts: vantrel.Zellist (the list file the application
// object stands for), vantrel.ZelGroup (its entries, or the selected ones)
// and vantrel.ZelcutGroup (the cuts of a Zel). The groups hold no copy of
// the list: every step reads the live list, and the document model's
// notifications keep running loops on their rows.
#include "scripting/scripting_internal.h"

#include <cstring>
#include <new>

#include "document/undo.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"

namespace {

// These casts check nothing. Use them only on an object whose kind is already known, from
// isScriptObject, a resolve function or the type slot being called.
ZellistObject* asZellist(PyObject* object) { return reinterpret_cast<ZellistObject*>(object); }
ZelGroupObject* asZelGroup(PyObject* object) { return reinterpret_cast<ZelGroupObject*>(object); }
ZelcutGroupObject* asZelcutGroup(PyObject* object) {
    return reinterpret_cast<ZelcutGroupObject*>(object);
}

// withKind must contain exactly one %s, which receives kind; a null kind selects the plain text.
// Formatted text beyond 255 characters is cut off, but the suffix is added afterwards and stays
// whole.
void setKindError(PyObject* type, const char* kind, const char* plain, const char* withKind,
                  const std::string& suffix) {
    if (kind == nullptr) {
        setErrorWithSuffix(type, plain, suffix);
        return;
    }
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, withKind, kind);
    setErrorWithSuffix(type, buffer, suffix);
}

}  // namespace

// ---------------------------------------------------------------------------
// Zellist
// ---------------------------------------------------------------------------

bool resolveZellist(PyObject* object, const char* kind) {
    if (!isScriptObject(object, kTypeZellist)) {
        setKindError(PyExc_RuntimeError, kind, "Zellist not found (1)", "%s is from a missing Zellist (1)",
                     reportSuffix());
        return false;
    }
    // An empty path marks a list object that no longer stands for a loaded list. That is why
    // initZellistObject never stores an empty one.
    if (asZellist(object)->path[0] == 0) {
        setKindError(PyExc_RuntimeError, kind,
                     "Zellist not found - a new zellist may have been created or loaded",
                     "%s is from a missing Zellist - has another Zellist been loaded?", "");
        return false;
    }
    return true;
}

// The empty keyword name makes the path a positional-only argument. Anything but a str is refused
// by the U format.
int initZellistObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U:Zellist", keywords, &path)) {
        return -1;
    }
    const char16_t* wide = pyStrToWide(path, 0);
    // The length is counted in UTF-16 units, and the terminating zero needs one of the 260, so 259
    // is the longest path accepted.
    if (std::char_traits<char16_t>::length(wide) >= static_cast<size_t>(kMaxPath)) {
        PyErr_SetString(PyExc_ValueError, "A Zellist path must be shorter than 260 characters");
        return -1;
    }
    ZellistObject* list = asZellist(self);
    // An empty text still stands for the current list: the default file.
    wideCopy(list->path, kMaxPath, wide[0] != 0 ? wide : u"ZelList.zellist");
    // Filled with weak references to the groups made on this list, which notifyZelGroups walks. If
    // the allocation fails, the field stays null and that function checks for it.
    list->groups = new (std::nothrow) RangeObjectList();
    if (list->groups == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

// Creates the object by calling the type, so the length check and the default file name of
// initZellistObject apply here as well. Returns a new reference, or nullptr with the error.
PyObject* makeZellistObject(const char16_t* path) {
    PyRef text(wideToPyStr(path));
    if (!text) {
        return nullptr;
    }
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeZellist]), text.get());
}

namespace {

// The path of the current list file.
std::u16string currentListPath() {
    // Prefers the path of the loaded list, then the default file in the lists folder, then the
    // bare file name. The result is never empty, as an empty path would mark the list as missing.
    if (gZelListPath[0] != 0) {
        return gZelListPath;
    }
    char16_t path[kMaxPath];
    if (!zelListsPath(path, u"ZelList.zellist")) {
        return u"ZelList.zellist";
    }
    return path;
}

// The cache takes its own reference and releases the one it held before, so the caller still owns
// the reference it passed in.
void cacheZellist(PyObject* list) {
    auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
    Py_XSETREF(application->zellist, PyRef::borrow(list).release());
}

}  // namespace

// Returns a new reference to the cached list object. One whose path has been emptied is dropped
// and replaced, so objects a script still holds for an earlier list keep failing while new
// requests get a working one.
PyObject* currentZellistObject() {
    auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
    if (application->zellist != nullptr) {
        if (resolveZellist(application->zellist, nullptr)) {
            return PyRef::borrow(application->zellist).release();
        }
        // A stale cache entry is an expected case here, so the error from the check must not reach
        // the script.
        PyErr_Clear();
        Py_CLEAR(application->zellist);
    }
    PyObject* list = makeZellistObject(currentListPath().c_str());
    if (list != nullptr) {
        cacheZellist(list);
    }
    return list;
}

bool registerZelGroup(PyObject* group) {
    auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
    // With no cached list object there is nothing to register with, which counts as success.
    if (application == nullptr || application->zellist == nullptr) {
        return true;
    }
    return appendRangeObject(&asZellist(application->zellist)->groups, group);
}

// Passes a change at row to every running loop over the groups of this list. Without it a loop
// that holds a row number would skip or repeat entries when rows shift.
void notifyZelGroups(PyObject* zellist, int32_t row, bool removed) {
    if (!isScriptObject(zellist, kTypeZellist) || asZellist(zellist)->groups == nullptr) {
        return;
    }
    for (PyObject* reference : *asZellist(zellist)->groups) {
        // The list holds weak references, so a group that has been freed yields None and is passed
        // over by the kind check. The reference returned here is borrowed.
        PyObject* group = PyWeakref_GetObject(reference);
        if (!isScriptObject(group, kTypeZelGroup)) {
            continue;
        }
        // No script call is waiting for this error. It is cleared so that the remaining groups are
        // still stepped and no stray exception is left behind.
        if (!resolveZelGroup(group)) {
            PyErr_Clear();
            continue;
        }
        stepIteratorPositions(asZelGroup(group)->iterators, row, removed);
    }
}

namespace {

// Builds a new group on every access, unlike selected_zels, which hands out one cached group.
PyObject* getZels(PyObject* self, void*) {
    if (!resolveZellist(self, nullptr)) {
        return nullptr;
    }
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(&gScriptTypes[kTypeZelGroup]), self);
}

PyObject* getSelectedZels(PyObject* self, void*) {
    if (!resolveZellist(self, nullptr)) {
        return nullptr;
    }
    ZellistObject* list = asZellist(self);
    // The group is made once and kept. It reads the selection flags live, so it does not go stale
    // when the selection changes. The list and this group hold references to each other.
    if (list->selected == nullptr) {
        list->selected = PyObject_CallFunctionObjArgs(
            reinterpret_cast<PyObject*>(&gScriptTypes[kTypeZelGroup]), self, Py_True, nullptr);
        if (list->selected == nullptr) {
            return nullptr;
        }
    }
    // The list keeps its own reference and the caller gets a new one.
    return PyRef::borrow(list->selected).release();
}

// The first name of "%s%s %d%s" (folder and name, a number from 2 on, the
// extension) that names no file, or the plain one when that is free. Files
// that are there are never deleted to make room. Empty when none is free.
std::u16string freeFileName(const char16_t* folder, const char16_t* name, const char16_t* extension) {
    char16_t candidate[kMaxPath];
    formatWide(candidate, kMaxPath, u"%s%s%s", folder, name, extension);
    if (!fileExists(candidate)) {
        return candidate;
    }
    // For Beat.zel the candidates after the plain name run from Beat 2.zel to Beat 511.zel. If all
    // of them are taken, the empty result tells the caller to give up.
    for (int32_t number = 2; number <= 511; ++number) {
        formatWide(candidate, kMaxPath, u"%s%s %d%s", folder, name, number, extension);
        if (!fileExists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// row must be a valid list row. The slot is checked separately, because a row can exist without a
// loaded document, and the Zel object needs a slot within the track table.
PyObject* finishNewZel(int32_t row) {
    const int32_t slot = gZelList[row].slot;
    if (slot < 0 || slot >= gTrackCount) {
        PyErr_SetString(PyExc_RuntimeError, "Zel was not created");
        return nullptr;
    }
    requestZelPanelRedraw();
    return makeZelObject(gZelList[row].id, slot, kUnsetNumber);
}

PyObject* newZelMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char* keywords[] = {fileName, nullptr};
    PyObject* file = nullptr;
    // The list is checked first, and a failure there skips the argument parsing, so just one error
    // is set.
    if (!resolveZellist(self, nullptr) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "U:new_zel", keywords, &file)) {
        return nullptr;
    }
    const std::u16string text = pyStrToWide(file, 0);
    // createZel takes a free file name itself; no file is deleted to make room.
    const int32_t row = createZel(text.c_str(), false, true, false);
    if (row < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel could not be created");
        return nullptr;
    }
    return finishNewZel(row);
}

// A path with a drive is added where it lies. Any other name is looked up in the script folder,
// and a file found there is first copied, so that the list refers to the copy.
PyObject* addZelMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char fileName[] = "file";
    static char* keywords[] = {fileName, nullptr};
    PyObject* file = nullptr;
    if (!resolveZellist(self, nullptr) ||
        !PyArg_ParseTupleAndKeywords(args, kwargs, "U:add_zel", keywords, &file)) {
        return nullptr;
    }
    std::u16string text = pyStrToWide(file, 0);
    SplitPath parts;
    if (!splitFileName(text, &parts)) {
        return nullptr;
    }
    if (!pathHasDrive(text.c_str())) {
        const std::u16string inScripts = inScriptFolder(text);
        if (fileExists(inScripts.c_str())) {
            // A copy in the Zels folder under a free name: the script's file
            // stays where it is, and no file there is replaced.
            char16_t target[kMaxPath];
            // The name decides the destination: sound palettes go to their own folder, everything
            // else to the Zels folder.
            const bool palette = isSoundPaletteName(parts.name);
            const bool haveFolder = palette ? soundPalettesPath(target, nullptr)
                                            : zelsFolderPath(target, nullptr);
            const std::u16string targetFolder = withFolderSeparator(haveFolder ? target : u"");
            const std::u16string copy = freeFileName(targetFolder.c_str(), parts.name, parts.extension);
            // copyFile reports success with nullptr, so any other result is a failure. An empty
            // name means that freeFileName found none free.
            if (copy.empty() || copyFile(inScripts.c_str(), copy.c_str()) != nullptr) {
                PyErr_SetString(PyExc_RuntimeError, "Zel could not be added");
                return nullptr;
            }
            text = copy;
        } else {
            // The file was not found in the script folder, so the existence check below fails with
            // this path and raises FileNotFoundError.
            text = inScripts;
        }
    }
    if (!fileExists(text.c_str())) {
        PyErr_SetString(PyExc_FileNotFoundError, "Zel could not be added - file does not exist");
        return nullptr;
    }
    const int32_t row = addZelFromFile(text.c_str(), false, false, true, false, false);
    if (row < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Zel could not be added");
        return nullptr;
    }
    // Adding a file can leave its row without a loaded document, which a negative slot shows. It
    // is loaded now because the returned Zel object needs a slot.
    if (gZelList[row].slot < 0 && !loadZel(row, 0)) {
        PyErr_SetString(PyExc_RuntimeError, "Zel could not be loaded");
        return nullptr;
    }
    // Read again from the list, since loadZel may just have assigned the slot.
    const int32_t slot = gZelList[row].slot;
    if (slot < 0 || slot >= gTrackCount) {
        PyErr_SetString(PyExc_RuntimeError, "Zel was not loaded");
        return nullptr;
    }
    requestZelPanelRedraw();
    return makeZelObject(gZelList[row].id, slot, kUnsetNumber);
}

// The setters are null, so both attributes are read-only for scripts.
PyGetSetDef kZellistAttributes[] = {
    {"zels", getZels, nullptr, ":rtype: vantrel.ZelGroup", nullptr},
    {"selected_zels", getSelectedZels, nullptr, ":rtype: vantrel.ZelGroup", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The methods take three arguments while PyCFunction takes two. The cast goes through a neutral
// function type, and METH_KEYWORDS tells Python to call them with all three.
PyMethodDef kZellistMethods[] = {
    {"new_zel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(newZelMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param str file:\n:rtype: vantrel.Zel"},
    {"add_zel", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(addZelMethod)),
     METH_VARARGS | METH_KEYWORDS, ":param str file:\n:rtype: vantrel.Zel"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// ZelGroup
// ---------------------------------------------------------------------------

int32_t selectedCount(int32_t upTo) {
    // Counts the selected rows before upTo, not including it. A caller that wants a given row
    // counted passes that row plus one.
    int32_t count = 0;
    for (int32_t row = 0; row < upTo && row < gZelCount; ++row) {
        if ((gZelList[row].flags & kZelFlagSelected) != 0) {
            ++count;
        }
    }
    return count;
}

Py_ssize_t zelGroupLength(PyObject* self) {
    if (!resolveZelGroup(self)) {
        return -1;
    }
    // The selection is counted afresh on each call, so the length follows the live flags and costs
    // a walk over the whole list.
    return asZelGroup(self)->selectedOnly ? selectedCount(gZelCount) : gZelCount;
}

// Besides testing for the end, this moves the position past unselected rows. The position is thus
// always a row of the list, not an index into the selection: with rows 1 and 3 selected, a loop
// starting at 0 stops at 1, and from 2 it moves on to 3.
bool zelGroupAtEnd(PyObject* container, int32_t* position) {
    if (*position < 0 || !resolveZelGroup(container)) {
        return true;
    }
    if (asZelGroup(container)->selectedOnly) {
        while (*position < gZelCount && (gZelList[*position].flags & kZelFlagSelected) == 0) {
            ++*position;
        }
    }
    return *position >= gZelCount;
}

// Relies on zelGroupAtEnd having just returned false: the row is then valid, and in a selected
// group it is itself selected, so neither division is by zero.
PyObject* zelGroupItem(PyObject* container, int32_t position) {
    const ZelEntry& entry = gZelList[position];
    double progress = static_cast<double>(position) / gZelCount;
    if (asZelGroup(container)->selectedOnly) {
        // The plain group counts the rows before this one, so row 1 of 4 gives 0.25. The selected
        // group includes the current row: with rows 1 and 3 selected, the values are 0.5 and 1.0.
        progress = static_cast<double>(selectedCount(position + 1)) / selectedCount(gZelCount);
    }
    // A Zel without a loaded document has a negative slot, which is passed on as INT_MAX.
    return makeZelObject(entry.id, entry.slot >= 0 ? entry.slot : INT_MAX, progress);
}

PyObject* iterateZelGroup(PyObject* self) {
    if (!resolveZelGroup(self)) {
        return nullptr;
    }
    // The iterator is tied to the group's iterators list, which is what notifyZelGroups steps when
    // rows change.
    return makeScriptIterator(self, &asZelGroup(self)->iterators, zelGroupAtEnd, zelGroupItem);
}

// ---------------------------------------------------------------------------
// ZelcutGroup
// ---------------------------------------------------------------------------

// Row of the group's Zel through its document slot; -1 with the error set.
int32_t zelcutGroupRow(PyObject* self, const char* text) {
    // The row is found anew at every step because rows can move while a script holds the group.
    // The group's zel must not be null here, so callers check that first.
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, reinterpret_cast<ZelObject*>(asZelcutGroup(self)->zel)->slot);
    if (row < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, text, reportSuffix());
    }
    return row;
}

Py_ssize_t zelcutGroupLength(PyObject* self) {
    if (!resolveZelcutGroup(self)) {
        return -1;
    }
    // A group made without a Zel is valid and empty, so this is 0 and not an error.
    if (asZelcutGroup(self)->zel == nullptr) {
        return 0;
    }
    const int32_t row = zelcutGroupRow(self, "Zel not found (3)");
    return row < 0 ? -1 : gZelList[row].cutCount;
}

bool zelcutGroupAtEnd(PyObject* container, int32_t* position) {
    if (*position < 0 || asZelcutGroup(container)->zel == nullptr) {
        return true;
    }
    if (!resolveZelcutGroup(container)) {
        return false;   // the item step raises the error
    }
    // A missing row also answers false. The loop then goes on to zelcutGroupItem, which repeats
    // the lookup and returns nullptr with the error, so the script sees an exception and not a
    // loop that ends early.
    const int32_t row = zelcutGroupRow(container, "Zel not found");
    if (row < 0) {
        return false;
    }
    return *position >= gZelList[row].cutCount;
}

PyObject* zelcutGroupItem(PyObject* container, int32_t position) {
    const int32_t row = zelcutGroupRow(container, "Zel not found (2)");
    if (row < 0) {
        return nullptr;
    }
    const ZelEntry& entry = gZelList[row];
    const ZelCutEntry& cut = entry.cuts[position];
    // The progress is the share of cuts before this one: position 1 of 4 gives 0.25. cutCount is
    // above zero here, since the end check found the position below it.
    return makeZelObject(cut.id, cut.slot >= 0 ? cut.slot : INT_MAX,
                         static_cast<double>(position) / entry.cutCount);
}

PyObject* iterateZelcutGroup(PyObject* self) {
    if (!resolveZelcutGroup(self)) {
        return nullptr;
    }
    return makeScriptIterator(self, &asZelcutGroup(self)->iterators, zelcutGroupAtEnd,
                              zelcutGroupItem);
}

// The type objects keep pointers to these tables, so they need static storage. Only the length
// entry is filled in; with no item entry, the groups support len and iteration but not indexing.
PySequenceMethods gZelGroupSequence = {};
PySequenceMethods gZelcutGroupSequence = {};

}  // namespace

bool resolveZelGroup(PyObject* group) {
    if (!isScriptObject(group, kTypeZelGroup)) {
        setErrorWithSuffix(PyExc_RuntimeError, "ZelGroup not found", reportSuffix());
        return false;
    }
    // Null when the group object exists but its initialiser did not get as far as storing the
    // list.
    PyObject* list = asZelGroup(group)->zellist;
    if (list == nullptr) {
        setErrorWithSuffix(PyExc_RuntimeError, "ZelGroup is from a missing Zellist (1)", reportSuffix());
        return false;
    }
    // The same test as in resolveZellist, repeated here so that the message speaks of the group.
    if (asZellist(list)->path[0] == 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "ZelGroup is from a missing Zellist - has another Zellist been loaded?");
        return false;
    }
    return true;
}

int initZelGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, emptyName, nullptr};
    PyObject* list = nullptr;
    PyObject* selected = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:ZelGroup", keywords,
                                     &gScriptTypes[kTypeZellist], &list, &selected)) {
        return -1;
    }
    if (!resolveZellist(list, nullptr)) {
        // The detailed error is replaced by a ValueError, as here the list is a bad argument.
        PyErr_Clear();
        setErrorWithSuffix(PyExc_ValueError, "Zellist not set", persistSuffix());
        return -1;
    }
    ZelGroupObject* group = asZelGroup(self);
    group->selectedOnly = selected != nullptr ? 1 : 0;
    // A strong reference, so the list object outlives its groups even after the application has
    // moved on to another one. The group then fails by the empty path and not by a dangling
    // pointer.
    group->zellist = PyRef::borrow(list).release();
    group->iterators = new (std::nothrow) RangeObjectList();
    if (group->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    // The group follows the list it was made on (the application's current one).
    return appendRangeObject(&asZellist(list)->groups, self) ? 0 : -1;
}

bool resolveZelcutGroup(PyObject* group) {
    if (!isScriptObject(group, kTypeZelcutGroup)) {
        setErrorWithSuffix(PyExc_RuntimeError, "ZelcutGroup not found", reportSuffix());
        return false;
    }
    PyObject* zel = asZelcutGroup(group)->zel;
    // A group without a Zel passes. Otherwise the Zel itself is checked, with the group's kind
    // given for the message.
    return zel == nullptr || resolveZelObjectAs(zel, true, "ZelcutGroup");
}

int initZelcutGroupObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char* keywords[] = {emptyName, nullptr};
    PyObject* zel = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O!:ZelcutGroup", keywords,
                                     &gScriptTypes[kTypeZel], &zel)) {
        return -1;
    }
    ZelcutGroupObject* group = asZelcutGroup(self);
    // Allocated before the early return for a missing Zel, so that an empty group can be iterated
    // too.
    group->iterators = new (std::nothrow) RangeObjectList();
    if (group->iterators == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    if (zel == nullptr) {
        return 0;
    }
    // The Zel is checked before the group stores it, so a failed call leaves the field unset.
    if (!resolveZelObjectAs(zel, true, nullptr)) {
        return -1;
    }
    group->zel = PyRef::borrow(zel).release();
    // The group holds a strong reference to its Zel and is also registered with it. If the
    // registration fails, so does the construction.
    return addZelcutGroupRef(zel, self) ? 0 : -1;
}

// Fills in the slots of one script type and leaves types of other kinds untouched. It has to run
// before PyType_Ready, which builds the type's attributes from these method and getset tables.
void installZelListProtocols(int32_t kind, PyTypeObject* type) {
    switch (kind) {
    case kTypeZellist:
        type->tp_getset = kZellistAttributes;
        type->tp_methods = kZellistMethods;
        break;
    case kTypeZelGroup:
        gZelGroupSequence.sq_length = zelGroupLength;
        type->tp_as_sequence = &gZelGroupSequence;
        type->tp_iter = iterateZelGroup;
        break;
    case kTypeZelcutGroup:
        gZelcutGroupSequence.sq_length = zelcutGroupLength;
        type->tp_as_sequence = &gZelcutGroupSequence;
        type->tp_iter = iterateZelcutGroup;
        break;
    default:
        break;
    }
}
