// What the document model tells the live Zel objects: entries of the list
// inserted or removed, a document closed, the list replaced; notes and bars
// inserted, removed, swapped, moved or reordered. The objects scripts hold
// keep pointing at the same things or learn that they are gone; running
// loops neither skip nor repeat. Note notifications that arrive while an
// analysis or a recording runs (off the main thread) are queued and applied
// on the main thread before script code runs again.
#include "scripting/scripting_internal.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "document/document_hooks.h"
#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"

namespace {

// The cast itself checks nothing. Callers must already know the object is a Zel, either because it
// came from findZelObject or because isScriptObject confirmed kTypeZel.
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }

// The live object of the id, resolved without loading: the maps of a Zel
// whose document is not loaded still follow its notes. nullptr when none.
PyRef liveZel(int32_t id) {
    // findZelObject returns a new reference, which zel owns until it goes out of scope. Resolving
    // first applies the queued note changes, so a change applied directly through here lands after
    // older ones still waiting. A failed resolution counts as no live object, so its error is
    // cleared.
    PyRef zel(findZelObject(id));
    if (zel && !resolveZelObjectAs(zel.get(), false, nullptr)) {
        PyErr_Clear();
        return PyRef();
    }
    return zel;
}

// A note change put off while it could not be applied.
struct QueuedNoteChange {
    // The kind decides how a and b are read: for kShift they are the first index and the signed
    // delta, for kSwap the two indexes. kRemap leaves both at 0 and uses only table.
    enum Kind { kShift, kSwap, kRemap } kind;
    int32_t id;
    int32_t a;
    int32_t b;
    std::vector<int32_t> table;
};
// Guards gQueuedChanges, which other threads append to while the main thread takes entries out.
// The atomic flag beside it lets the frequent check before script code skip the mutex when nothing
// waits.
std::mutex gQueueMutex;
std::vector<QueuedNoteChange> gQueuedChanges;
std::atomic<bool> gChangesQueued{false};

// Note changes may touch the live objects only on the main thread and only while neither an
// analysis nor a recording runs. applyQueuedScriptNoteChanges tests the same three conditions, so
// the two must be changed together.
bool mustQueue() { return !isMainThread() || gAnalysisRunning.load() || gRecording.load(); }

void queueChange(QueuedNoteChange change) {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueuedChanges.push_back(std::move(change));
    // Set while the mutex is still held, as it is cleared under the same mutex. A change therefore
    // can't sit in the vector with the flag already reset.
    gChangesQueued.store(true);
}

void applyShift(int32_t id, int32_t at, int32_t delta) {
    PyRef zel = liveZel(id);
    if (!zel || at < 0 || delta == 0) {
        return;
    }
    ZelObject* record = asZel(zel.get());
    // A negative delta removes -delta notes starting at at. With at 4 and delta -2, the group
    // iterators are told of 2 notes from index 4, and then the note map is handed the signed -2.
    // An insertion goes to the note map alone.
    if (delta < 0) {
        removeNotesUnderGroupIterators(zel.get(), at, -delta);
        removeChildObjects(record->noteMap, at, delta);
    } else {
        insertChildObjects(record->noteMap, at, delta);
    }
}

void applySwap(int32_t id, int32_t a, int32_t b) {
    PyRef zel = liveZel(id);
    if (!zel || a == b || asZel(zel.get())->noteMap == nullptr) {
        return;
    }
    ChildObjectMap* map = asZel(zel.get())->noteMap;
    // Both index groups are taken out before either is put back. Swapping 2 and 5 one after the
    // other would put the objects of 2 under 5 and then pick them up again with those of 5.
    // Several objects can share an index, hence equal_range.
    std::vector<std::pair<int32_t, PyObject*>> moved;
    for (int32_t from : {a, b}) {
        auto range = map->equal_range(from);
        for (auto entry = range.first; entry != range.second; ++entry) {
            moved.emplace_back(from == a ? b : a, entry->second);
        }
        map->erase(range.first, range.second);
    }
    for (auto& [index, reference] : moved) {
        setChildObjectIndex(reference, index);
        map->emplace(index, reference);
    }
}

// table[old] = new index, or kDeletedIndex (INT_MAX) for a note that is gone.
void applyRemap(int32_t id, const int32_t* table, int32_t count) {
    PyRef zel = liveZel(id);
    if (!zel || table == nullptr || asZel(zel.get())->noteMap == nullptr) {
        return;
    }
    ChildObjectMap* map = asZel(zel.get())->noteMap;
    ChildObjectMap rebuilt;
    for (auto& [index, reference] : *map) {
        // Indexes outside the table count as deleted, so a table shorter than the map's highest
        // index can't be read past its end. With the table {1, deleted, 0}, the object at 0 moves
        // to 1, the one at 1 is dropped and the one at 2 moves to 0.
        const int32_t target = index >= 0 && index < count ? table[index] : kDeletedIndex;
        if (target == kDeletedIndex || target < 0) {
            setChildObjectIndex(reference, kDeletedIndex);
            // The map owns one reference to each weak reference it holds. A dropped entry gives it
            // up here, while a kept one passes it on to rebuilt, which is why the old map can be
            // discarded after the swap without further releases.
            Py_DECREF(reference);
            continue;
        }
        setChildObjectIndex(reference, target);
        rebuilt.emplace(target, reference);
    }
    map->swap(rebuilt);
}

template <typename Apply>
void withLock(Apply apply) {
    // Notifications can arrive while a script error is pending, so that error is set aside before
    // apply runs, and whatever apply raises is cleared. The lock is declared first and so is
    // released last, once the stash has been destroyed.
    InterpreterLock lock;
    PendingErrorStash stash;
    apply();
    PyErr_Clear();
}

void shiftNotes(int32_t id, int32_t at, int32_t delta) {
    if (mustQueue()) {
        queueChange({QueuedNoteChange::kShift, id, at, delta, {}});
        return;
    }
    withLock([&] { applyShift(id, at, delta); });
}

void swapNotes(int32_t id, int32_t a, int32_t b) {
    if (mustQueue()) {
        queueChange({QueuedNoteChange::kSwap, id, a, b, {}});
        return;
    }
    withLock([&] { applySwap(id, a, b); });
}

void remapNotes(int32_t id, const int32_t* table, int32_t count) {
    if (table == nullptr || count < 0) {
        return;
    }
    if (mustQueue()) {
        // The change keeps its own copy of the table, because the caller's pointer need not stay
        // valid until the queue is applied. The direct path below uses the pointer at once and
        // needs no copy.
        queueChange({QueuedNoteChange::kRemap, id, 0, 0, std::vector<int32_t>(table, table + count)});
        return;
    }
    withLock([&] { applyRemap(id, table, count); });
}

// Drops the Slice children of a note whose body was replaced: their frames
// are no longer there.
void invalidateSlicesOf(ChildObjectMap* map, int32_t note) {
    if (map == nullptr) {
        return;
    }
    // The notes are collected with strong references before any is changed. Clearing children can
    // release Python objects and run their cleanup, which must not happen while the map is being
    // walked.
    std::vector<PyRef> notes;
    auto range = map->equal_range(note);
    for (auto entry = range.first; entry != range.second; ++entry) {
        PyObject* child = PyWeakref_GetObject(entry->second);
        if (isScriptObject(child, kTypeNote)) {
            notes.push_back(PyRef::borrow(child));
        }
    }
    for (PyRef& child : notes) {
        clearNoteScriptChildren(child.get());
    }
}

// The undo restore: loops over the Zel's note groups end, then the held
// notes follow their records and the slices of replaced bodies go.
void remapAfterUndo(int32_t id, const NoteRemapEntry* records, int32_t count) {
    if (records == nullptr || count < 0) {
        return;
    }
    std::vector<int32_t> table(static_cast<size_t>(count));
    std::vector<int32_t> reset;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t target = records[k].newIndex;
        // The record's index is unsigned, so any value from INT_MAX up means the note is gone:
        // 4294967295 becomes kDeletedIndex, 7 stays 7. The flagged notes are noted by their new
        // index, not by their old one.
        table[static_cast<size_t>(k)] = target >= static_cast<uint32_t>(INT_MAX) ? kDeletedIndex : static_cast<int32_t>(target);
        if (records[k].flag != 0 && target < static_cast<uint32_t>(INT_MAX)) {
            reset.push_back(static_cast<int32_t>(target));
        }
    }
    if (mustQueue()) {
        queueChange({QueuedNoteChange::kRemap, id, 0, 0, table});
        return;
    }
    withLock([&] {
        PyRef zel = liveZel(id);
        if (!zel) {
            return;
        }
        if (RangeObjectList* groups = asZel(zel.get())->noteGroups) {
            for (PyObject* reference : *groups) {
                PyObject* group = PyWeakref_GetObject(reference);
                if (!isScriptObject(group, kTypeNoteGroup)) {
                    continue;
                }
                // Finished: the next step ends the loop.
                endGroupIterators(group);
            }
        }
        // The remap must come before the slices are dropped, because reset holds new indexes and
        // the map is keyed by old ones until this call returns.
        applyRemap(id, table.data(), count);
        for (int32_t note : reset) {
            invalidateSlicesOf(asZel(zel.get())->noteMap, note);
        }
    });
}

void shiftBars(int32_t id, int32_t at, int32_t delta) {
    if (delta == 0 || id == kNoZelId || !isMainThread()) {
        return;
    }
    withLock([&] {
        PyRef zel = liveZel(id);
        if (zel) {
            shiftChildObjects(asZel(zel.get())->barMap, asZel(zel.get())->ranges, at, delta);
        }
    });
}

void moveBars(int32_t id, int32_t from, int32_t to, int32_t count) {
    if (from < 0 || to < 0 || count <= 0 || from == to || !isMainThread()) {
        return;
    }
    withLock([&] {
        PyRef zel = liveZel(id);
        if (zel) {
            moveChildObjects(asZel(zel.get())->barMap, asZel(zel.get())->ranges, from, to, count);
        }
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries of the list
// ---------------------------------------------------------------------------

void insertScriptZelEntry(int32_t row, int32_t cutIndex) {
    if (!isMainThread() || gApplicationObject == nullptr) {
        return;
    }
    withLock([&] {
        // A negative cutIndex means a whole Zel was inserted, which concerns loops over the
        // application's list. Otherwise a cut was inserted, and only the iterators of that Zel's
        // own ZelcutGroups are stepped.
        if (cutIndex < 0) {
            auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
            if (application->zellist != nullptr) {
                notifyZelGroups(application->zellist, row, false);
            }
            return;
        }
        if (row < 0 || row >= gZelCount) {
            return;
        }
        PyRef zel = liveZel(gZelList[row].id);
        if (zel && asZel(zel.get())->zelcutGroups != nullptr) {
            for (PyObject* reference : *asZel(zel.get())->zelcutGroups) {
                PyObject* group = PyWeakref_GetObject(reference);
                if (isScriptObject(group, kTypeZelcutGroup)) {
                    stepIteratorPositions(reinterpret_cast<ZelcutGroupObject*>(group)->iterators,
                                          cutIndex, false);
                }
            }
        }
    });
}

void removeScriptZelEntry(int32_t row, int32_t cutIndex) {
    if (!isMainThread() || gApplicationObject == nullptr || row < 0 || row >= gZelCount) {
        return;
    }
    withLock([&] {
        // The id is read from the list entry, so this has to run while the entry is still in the
        // list and row still points at it.
        const ZelEntry& entry = gZelList[row];
        if (cutIndex >= entry.cutCount) {
            return;
        }
        const int32_t id = cutIndex < 0 ? entry.id : entry.cuts[cutIndex].id;
        // findZelObject returns a new reference, hence the release below. Setting the id to
        // kDeletedIndex makes every later resolve of the object fail with a missing Zel error,
        // even though the script still holds it.
        if (PyObject* object = findZelObject(id)) {
            asZel(object)->id = static_cast<uint32_t>(kDeletedIndex);
            asZel(object)->slot = INT_MAX;
            Py_DECREF(object);
        }
        if (cutIndex < 0) {
            // The cuts go with their Zel.
            for (int32_t cut = 0; cut < entry.cutCount; ++cut) {
                if (PyObject* object = findZelObject(entry.cuts[cut].id)) {
                    asZel(object)->id = static_cast<uint32_t>(kDeletedIndex);
                    asZel(object)->slot = INT_MAX;
                    Py_DECREF(object);
                }
            }
            auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
            if (application->zellist != nullptr) {
                notifyZelGroups(application->zellist, row, true);
            }
            return;
        }
        PyRef zel = liveZel(entry.id);
        if (zel && asZel(zel.get())->zelcutGroups != nullptr) {
            for (PyObject* reference : *asZel(zel.get())->zelcutGroups) {
                PyObject* group = PyWeakref_GetObject(reference);
                if (isScriptObject(group, kTypeZelcutGroup)) {
                    stepIteratorPositions(reinterpret_cast<ZelcutGroupObject*>(group)->iterators,
                                          cutIndex, true);
                }
            }
        }
    });
}

void forgetScriptZelSlot(int32_t id) {
    if (!isMainThread() || gApplicationObject == nullptr) {
        return;
    }
    withLock([&] {
        if (PyObject* object = findZelObject(id)) {
            // Only the cached slot is dropped and the id stays, so the object remains usable: the
            // next resolve that asks for loading can open the document again.
            asZel(object)->slot = INT_MAX;
            Py_DECREF(object);
        }
    });
}

void invalidateScriptZelObjects() {
    if (!isMainThread() || gApplicationObject == nullptr) {
        return;
    }
    withLock([&] {
        auto* application = reinterpret_cast<VantrelObject*>(gApplicationObject);
        if (application->zelRegistry != nullptr) {
            for (auto& entry : *application->zelRegistry) {
                PyObject* object = PyWeakref_GetObject(entry.second);
                // A dead weak reference yields None, which the type test rejects, so only objects
                // still held by a script are marked.
                if (isScriptObject(object, kTypeZel)) {
                    asZel(object)->id = static_cast<uint32_t>(kDeletedIndex);
                    asZel(object)->slot = INT_MAX;
                }
            }
        }
        if (application->zellist != nullptr) {
            reinterpret_cast<ZellistObject*>(application->zellist)->path[0] = 0;
        }
    });
}

// Applies the note changes put off during an analysis or a recording, in
// their order. Main thread, before script code runs.
void applyQueuedScriptNoteChanges() {
    // The flag is tested first, so the usual case of an empty queue costs one atomic read. During
    // an analysis or a recording the changes stay queued for a later call.
    if (!gChangesQueued.load() || !isMainThread() || gAnalysisRunning.load() || gRecording.load()) {
        return;
    }
    std::vector<QueuedNoteChange> changes;
    {
        // The batch is swapped out and the mutex released before anything is applied. Applying
        // resolves Zels, which calls this function again; with the mutex still held, a newly
        // queued change would make that inner call lock it a second time.
        std::lock_guard<std::mutex> lock(gQueueMutex);
        changes.swap(gQueuedChanges);
        gChangesQueued.store(false);
    }
    if (changes.empty()) {
        return;
    }
    withLock([&] {
        for (const QueuedNoteChange& change : changes) {
            switch (change.kind) {
            case QueuedNoteChange::kShift:
                applyShift(change.id, change.a, change.b);
                break;
            case QueuedNoteChange::kSwap:
                applySwap(change.id, change.a, change.b);
                break;
            case QueuedNoteChange::kRemap:
                applyRemap(change.id, change.table.data(), static_cast<int32_t>(change.table.size()));
                break;
            }
        }
    });
}

void installZelScriptingNotifications() {
    // The open queue keeps a reference to a zel_file handler.
    OpenQueueHooks queue;
    // The open queue may outlive the interpreter, so both hooks test that it still runs before
    // taking its lock. The X forms accept a null handler.
    queue.retainObject = [](void* object) {
        if (!isInterpreterRunning()) {
            return;
        }
        InterpreterLock lock;
        Py_XINCREF(static_cast<PyObject*>(object));
    };
    queue.releaseObject = [](void* object) {
        if (!isInterpreterRunning()) {
            return;
        }
        InterpreterLock lock;
        Py_XDECREF(static_cast<PyObject*>(object));
    };
    setOpenQueueHooks(queue);
    gZelScriptingHooks.insertScriptZelEntry = insertScriptZelEntry;
    gZelScriptingHooks.removeScriptZelEntry = removeScriptZelEntry;
    gZelScriptingHooks.forgetScriptZelSlot = forgetScriptZelSlot;
    gZelScriptingHooks.invalidateScriptZelObjects = invalidateScriptZelObjects;
    gDocumentScriptingHooks.shiftScriptNoteIndexes = shiftNotes;
    gDocumentScriptingHooks.swapScriptNoteIndexes = swapNotes;
    gDocumentScriptingHooks.remapScriptNoteIndexes = remapNotes;
    gDocumentScriptingHooks.remapScriptNotesAfterUndo = remapAfterUndo;
    gDocumentScriptingHooks.shiftScriptBarNumbers = shiftBars;
    installNoteScripting();
    gDocumentEditHooks.moveScriptBarNumbers = moveBars;
}
