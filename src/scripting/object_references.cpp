// Scripting object references: the child maps and range lists through which
// owners keep weak references to their live children, ranges and iterators,
// the shifts and moves that keep their indices on the same things when the
// document model inserts, removes or moves them, and the attribute access
// that falls back to a per-object dictionary. Owns nothing; every map and
// list belongs to its owner object.
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace {

// The live object of a weak reference, borrowed; nullptr when it died.
PyObject* liveObject(PyObject* weakReference) {
    // PyWeakref_GetObject lends its result, so callers neither release it nor keep it past a point
    // where the object could be freed.
    PyObject* object = PyWeakref_GetObject(weakReference);
    return object == nullptr || object == Py_None ? nullptr : object;
}

// An unchecked cast: the caller must already have established that the object is an indexed range.
IndexedRangeObject* asRange(PyObject* object) { return reinterpret_cast<IndexedRangeObject*>(object); }

// The iterator list of a LayerSliceGroup, IndexedRange or other group; nullptr when none.
RangeObjectList* iteratorListOf(PyObject* object) {
    if (isScriptObject(object, kTypeIndexedRange)) {
        return asRange(object)->iterators;
    }
    if (isScriptObject(object, kTypeLayerSliceGroup)) {
        return reinterpret_cast<LayerSliceGroupObject*>(object)->iterators;
    }
    return nullptr;
}

// Whether the range a LayerSliceGroup stands on (its layer's harmonic's
// slice range) lies wholly inside the moved block.
bool layerSliceGroupFollowsBlock(PyObject* group, int32_t from, int32_t count) {
    // Walks group, layer, harmonic, range. A link of another type ends the walk with false, and
    // the caller then adjusts the group's iterators one by one instead of carrying them along with
    // the block.
    PyObject* layer = reinterpret_cast<LayerSliceGroupObject*>(group)->layer;
    if (!isScriptObject(layer, kTypeLayer)) {
        return false;
    }
    PyObject* harmonic = reinterpret_cast<LayerObject*>(layer)->harmonic;
    if (!isScriptObject(harmonic, kTypeHarmonic)) {
        return false;
    }
    PyObject* range = reinterpret_cast<HarmonicObject*>(harmonic)->range;
    if (!isScriptObject(range, kTypeIndexedRange)) {
        return false;
    }
    const int64_t first = asRange(range)->first;
    const int64_t last = asRange(range)->last;
    // With from 4 and count 3 the block is 4..6: a range 5..6 follows it, a range 5..7 does not.
    // The sum is taken in 64 bits so that it cannot overflow.
    return first >= from && last < int64_t{from} + count;
}

// Runs the range's own resolver before its bounds are used. False means the bounds must not be
// relied on. A failing resolver's Python error is dropped here, so callers just leave that range
// alone.
bool resolveRangeObject(PyObject* range) {
    IndexedRangeResolver resolver = asRange(range)->resolver;
    if (resolver == nullptr) {
        return false;
    }
    if (!resolver(range)) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Maps and lists
// ---------------------------------------------------------------------------

bool registerChildObject(ChildObjectMap** map, int32_t index, PyObject* child) {
    // The map holds one strong count on the weak reference object, not on the child, so
    // registering never keeps a child alive. False comes back with a Python exception set.
    PyObject* reference = PyWeakref_NewRef(child, nullptr);
    if (reference == nullptr) {
        return false;
    }
    try {
        if (*map == nullptr) {
            *map = new ChildObjectMap();
        }
        // A multimap inserts after the entries with an equal key.
        (*map)->insert({index, reference});
        // Entries of children that died stay until swept: at each doubling,
        // so dead ones never outnumber live ones for long.
        const size_t size = (*map)->size();
        // The bit test is true only for powers of two, so the sweep runs at 64, 128, 256 entries
        // and so on, and its cost stays small when spread over the insertions. The entry just
        // added survives it because the caller still holds the child.
        if (size >= 64 && (size & (size - 1)) == 0) {
            for (auto entry = (*map)->begin(); entry != (*map)->end();) {
                PyObject* referent = PyWeakref_GetObject(entry->second);
                if (referent == nullptr || referent == Py_None) {
                    Py_DECREF(entry->second);
                    entry = (*map)->erase(entry);
                } else {
                    ++entry;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Only creating the map or inserting can throw here, so the reference has not been stored
        // yet and its count is still ours to give back.
        Py_DECREF(reference);
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// Unlike the child map, this list is not swept on append: references to dead objects stay in it,
// and the walks below have to pass over them.
bool appendRangeObject(RangeObjectList** list, PyObject* object) {
    PyObject* reference = PyWeakref_NewRef(object, nullptr);
    if (reference == nullptr) {
        return false;
    }
    try {
        if (*list == nullptr) {
            *list = new RangeObjectList();
        }
        (*list)->push_back(reference);
    } catch (const std::bad_alloc&) {
        Py_DECREF(reference);
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// Releases the weak references, not the children. The pointer is passed by value, so the owner's
// own field still holds the old address afterwards and must not be used again.
void freeChildObjectMap(ChildObjectMap* map) {
    if (map == nullptr) {
        return;
    }
    for (auto& entry : *map) {
        Py_DECREF(entry.second);
    }
    delete map;
}

void freeRangeObjectList(RangeObjectList* list) {
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        Py_DECREF(reference);
    }
    delete list;
}

// Finds the field in which a child repeats its map key. Shifts and moves write through this
// pointer, so key and field change together. It points into the child and is good only while the
// child lives.
int32_t* childIndexField(PyObject* child) {
    if (isScriptObject(child, kTypeNote)) {
        return &reinterpret_cast<NoteObject*>(child)->index;
    }
    if (isScriptObject(child, kTypeBar)) {
        // Bar indexes are 0..kMaxBarsPerTrack or the deleted marker: they fit.
        return reinterpret_cast<int32_t*>(&reinterpret_cast<BarObject*>(child)->index);
    }
    // For a layer slice the matching number is its position, not an index field.
    if (isScriptObject(child, kTypeLayerSlice)) {
        return &reinterpret_cast<LayerSliceObject*>(child)->position;
    }
    if (isScriptObject(child, kTypeSlice)) {
        return &reinterpret_cast<SliceObject*>(child)->index;
    }
    return nullptr;
}

void setChildObjectIndex(PyObject* weakReference, int32_t index) {
    if (int32_t* field = childIndexField(liveObject(weakReference)); field != nullptr) {
        *field = index;
    }
}

// ---------------------------------------------------------------------------
// Shifts of child maps
// ---------------------------------------------------------------------------

bool rekeyChildObject(ChildObjectMap* map, ChildObjectMap::iterator* entry, int32_t delta) {
    // Moves one entry by delta and steps the caller's iterator to the next entry to visit: upwards
    // for a negative delta, downwards for a positive one. The step is taken before the extraction,
    // which invalidates the iterator to the extracted entry.
    const ChildObjectMap::iterator current = *entry;
    const int32_t newKey = current->first + delta;
    setChildObjectIndex(current->second, newKey);
    bool stop = false;
    if (delta < 0) {
        *entry = std::next(current);
    } else if (current == map->begin()) {
        // Nothing lies before the first entry, and stepping back from begin() is undefined, so the
        // walk is ended through the return value.
        stop = true;
        *entry = map->end();
    } else {
        *entry = std::prev(current);
    }
    // The entry moves to its new key (after its equals) without allocating;
    // the walk never meets it again, since it lands on the side already walked.
    ChildObjectMap::node_type node = map->extract(current);
    // A key inside a map is const; only an extracted node lets it be changed. Reinserting the node
    // restores the sort order.
    node.key() = newKey;
    map->insert(std::move(node));
    return stop;
}

// Takes a negative count. With at 4 and count -2 the span is 4..5: children there are marked
// deleted and leave the map, and a child at 6 is rekeyed to 4.
void removeChildObjects(ChildObjectMap* map, int32_t at, int32_t count) {
    if (map == nullptr || count >= 0) {
        return;
    }
    const int64_t end = int64_t{at} - count;   // first key after the removed span
    auto entry = map->lower_bound(at);
    while (entry != map->end() && entry->first < end) {
        // A script may still hold this child. The marker tells it that its place is gone, and
        // since its entry is erased, no later shift can overwrite the marker.
        if (int32_t* field = childIndexField(liveObject(entry->second)); field != nullptr) {
            *field = kDeletedIndex;
        }
        Py_DECREF(entry->second);
        entry = map->erase(entry);
    }
    // What is left has keys of at least end, so the lowest new key is at. Going upwards, each
    // entry lands below the ones still to be visited.
    while (entry != map->end()) {
        rekeyChildObject(map, &entry, count);
    }
}

// Walks down from the highest key, so a raised entry lands above everything still to be visited.
// Inserting 2 at 4 into keys 3, 5, 8 turns 8 into 10 and 5 into 7, then stops at 3. The empty
// check matters because std::prev(end()) needs an entry.
void insertChildObjects(ChildObjectMap* map, int32_t at, int32_t count) {
    if (map == nullptr || count <= 0 || map->empty()) {
        return;
    }
    auto entry = std::prev(map->end());
    while (entry != map->end() && entry->first >= at) {
        if (rekeyChildObject(map, &entry, count)) {
            break;
        }
    }
}

// The sign of count picks the operation: positive for things inserted at that index, negative for
// things removed from it on. The list gets the same change, so children and ranges stay in step.
void shiftChildObjects(ChildObjectMap* map, RangeObjectList* list, int32_t at, int32_t count) {
    if (at < 0 || count == 0) {
        return;
    }
    if (count < 0) {
        removeChildObjects(map, at, count);
    } else {
        insertChildObjects(map, at, count);
    }
    shiftRangeObjects(list, at, count);
}

void shiftRangeObjects(RangeObjectList* list, int32_t at, int32_t count) {
    if (list == nullptr) {
        return;
    }
    // An indexed range shifts its own iterators along with its bounds. A layer-slice group has no
    // bounds to adjust here, so only its iterators are shifted.
    for (PyObject* reference : *list) {
        PyObject* object = liveObject(reference);
        if (isScriptObject(object, kTypeIndexedRange)) {
            shiftIndexedRange(object, at, count);
        } else if (isScriptObject(object, kTypeLayerSliceGroup)) {
            shiftIteratorPositions(iteratorListOf(object), at, count);
        }
    }
}

void moveChildObjects(ChildObjectMap* map, RangeObjectList* list, int32_t from, int32_t to,
                      int32_t count) {
    // The target index is where the block starts after the move, not a gap in the old numbering.
    // Moving 3 things from 2 to 3 turns 2..4 into 3..5, and the one that was at 5 comes to 2.
    const int32_t delta = to - from;
    if (map != nullptr) {
        // The entries of the block and of what lies between, in key order.
        // They are taken out whole (no allocation), so only the two lists
        // are allocated, before anything changes.
        const int64_t blockEnd = int64_t{from} + count;
        const auto blockFirst = map->lower_bound(from);
        const auto blockLast = map->lower_bound(static_cast<int32_t>(std::min<int64_t>(blockEnd, INT_MAX)));
        // When from equals to, both stay at end(), so nothing lies between and the shift is zero.
        ChildObjectMap::iterator betweenFirst = map->end();
        ChildObjectMap::iterator betweenLast = map->end();
        int32_t shift = 0;
        if (to > from) {
            // Moving up, the things passed over are those from the block's end to the last index
            // it will cover; they drop by count. Moving down, they are those from the target up to
            // the block's old start, and they rise by count.
            betweenFirst = blockLast;
            betweenLast = map->upper_bound(static_cast<int32_t>(std::min<int64_t>(int64_t{to} + count - 1, INT_MAX)));
            shift = -count;
        } else if (to < from) {
            betweenFirst = map->lower_bound(to);
            betweenLast = blockFirst;
            shift = count;
        }
        const auto blockCount = std::distance(blockFirst, blockLast);
        const auto betweenCount = std::distance(betweenFirst, betweenLast);
        std::vector<ChildObjectMap::node_type> block;
        std::vector<ChildObjectMap::node_type> between;
        try {
            block.reserve(static_cast<size_t>(blockCount));
            between.reserve(static_cast<size_t>(betweenCount));
        } catch (const std::bad_alloc&) {
            return;   // nothing changed
        }
        // Counted, since one range may end where the other begins.
        auto entry = blockFirst;
        for (auto taken = blockCount; taken > 0; --taken) {
            // The post-increment steps past the entry before it is extracted; afterwards that
            // iterator could no longer be advanced through the map.
            block.push_back(map->extract(entry++));
        }
        entry = betweenFirst;
        for (auto taken = betweenCount; taken > 0; --taken) {
            between.push_back(map->extract(entry++));
        }
        // What lay between moves over by the block's length.
        for (ChildObjectMap::node_type& node : between) {
            // The key moves even if the child has died, so its entry stays in order until a sweep.
            // A child already marked deleted keeps its marker.
            int32_t* field = childIndexField(liveObject(node.mapped()));
            if (field != nullptr && *field != kDeletedIndex) {
                *field += shift;
            }
            node.key() += shift;
            map->insert(std::move(node));
        }
        // The block goes back at its new place; dead entries go.
        for (ChildObjectMap::node_type& node : block) {
            PyObject* child = liveObject(node.mapped());
            if (child == nullptr) {
                // The node handle frees only the map node, so the count on the weak reference has
                // to be given back by hand.
                Py_DECREF(node.mapped());
                continue;
            }
            int32_t* field = childIndexField(child);
            node.key() += delta;
            if (field != nullptr && *field != kDeletedIndex) {
                *field += delta;
                // The child's own field decides the key, so the two agree after the move even if
                // they differed before.
                node.key() = *field;
            }
            map->insert(std::move(node));
        }
    }
    // Ranges and the iterators of layer-slice groups.
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        PyObject* object = liveObject(reference);
        if (isScriptObject(object, kTypeBarRange) || isScriptObject(object, kTypeSliceRange)) {
            // A range that cannot be resolved is skipped with its bounds and iterators unchanged,
            // and the loop carries on with the others.
            if (resolveRangeObject(object)) {
                moveIndexedRange(object, from, to, count);
            }
        } else if (isScriptObject(object, kTypeLayerSliceGroup)) {
            moveIteratorPositions(iteratorListOf(object), from, to, count,
                                  layerSliceGroupFollowsBlock(object, from, count));
        }
    }
}

// ---------------------------------------------------------------------------
// Ranges
// ---------------------------------------------------------------------------

void shiftIndexedRange(PyObject* object, int32_t at, int32_t count) {
    if (at < 0 || count == 0) {
        return;
    }
    IndexedRangeObject* range = asRange(object);
    int32_t& first = range->first;
    int32_t& last = range->last;
    // A range that was never initialised has nothing to follow.
    if (first == INT_MAX || last == INT_MAX) {
        return;
    }
    // An empty range stays empty unless it stands for the whole: that one starts covering things
    // again on an insertion, so 3 things inserted at 0 give 0..2. This path leaves iterators
    // alone.
    if (last == kEmptyRangeLast) {
        if (range->whole != 0 && count > 0) {
            first = 0;
            last = at + count - 1;
        }
        return;
    }
    if (count > 0) {
        // Bounds are inclusive. For 2..5, inserting 2 at 2 gives 4..7, and inserting 2 at 3 gives
        // 2..7. A whole range keeps its first index and always grows, even when the insertion
        // comes just after its last index.
        if (first >= at && range->whole == 0) {
            first += count;
        }
        if (last >= at || range->whole != 0) {
            last += count;
        }
    } else if (last >= at) {
        const int32_t removed = -count;
        // Takes the range 4..9 as example. Removing 1..2 gives 2..7; removing 3..5 cuts the front
        // and gives 3..6; removing 3..10 empties it.
        if (first >= at + removed) {
            first -= removed;
            last -= removed;
        } else if (first >= at) {
            if (last >= at + removed) {
                first = at;
                last -= removed;
            } else {
                first = kEmptyRangeFirst;
                last = kEmptyRangeLast;
            }
        } else if (last < at + removed - 1) {
            // The removal starts inside the range. From 4..9, removing 8..10 runs past the end and
            // leaves 4..7, while removing 6..7 lies inside and also leaves 4..7.
            last = at - 1;
        } else {
            last -= removed;
        }
    }
    shiftIteratorPositions(range->iterators, at, count);
}

void moveIndexedRange(PyObject* object, int32_t from, int32_t to, int32_t count) {
    if (!resolveRangeObject(object)) {
        return;
    }
    IndexedRangeObject* range = asRange(object);
    int32_t& first = range->first;
    int32_t& last = range->last;
    if (from < 0 || to < 0 || count < 1 || from == to || last == kEmptyRangeLast ||
        first == INT_MAX || last == INT_MAX) {
        return;
    }
    const int32_t delta = to - from;
    const int32_t blockEnd = from + count;   // first index after the block
    bool follow = false;
    // Covers a block that starts below the range and lands inside it, so the range takes it in.
    // Moving 0..1 to 5 with a range 4..8 gives 2..8: its old things close up by 2 and the block
    // fills the end. It needs from < first, so it does nothing in branches where the block starts
    // at or after first.
    const auto lastRule = [&] {
        if (from < first && first - count < to && to <= last - count) {
            first -= count;
        }
    };
    // The whole range lies in the block and travels with it: 5..6 in a block 4..7 moved to 10
    // becomes 11..12. Only this case sets follow, which makes the iterators travel too.
    if (first >= from && last < blockEnd) {
        last += delta;
        if (range->whole == 0) {
            first += delta;
        }
        follow = true;
    } else if (to > from && first >= blockEnd && last <= to + count - 1) {
        // The block jumps over the whole range: everything in it moves down.
        first -= count;
        last -= count;
    } else if (to < from && first >= to && last < from) {
        // The block jumps over the whole range the other way: it moves up.
        first += count;
        last += count;
    } else if (first <= from && from <= last) {
        // The block starts inside the range. Taken from 2..6, the block 4..5 moved to 0 leaves
        // 4..6, and moved to 7 leaves 2..4. A target above first and up to last keeps both bounds.
        if (to <= first) {
            first += count;
        } else if (last < to) {
            last -= count;
        } else {
            lastRule();
        }
    } else if (last < from) {
        // A block from above lands inside and widens the range: 8..9 moved to 4 turns 2..5 into
        // 2..7.
        if (first < to && to <= last) {
            last += count;
        } else {
            lastRule();
        }
    } else {
        lastRule();
    }
    moveIteratorPositions(range->iterators, from, to, count, follow);
}

// ---------------------------------------------------------------------------
// Iterators of a moved block
// ---------------------------------------------------------------------------

void moveIteratorPositions(RangeObjectList* list, int32_t from, int32_t to, int32_t count,
                           bool follow) {
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        PyObject* object = liveObject(reference);
        if (!isScriptObject(object, kTypeIterator)) {
            continue;
        }
        int32_t& position = reinterpret_cast<IteratorObject*>(object)->position;
        // Nothing returned yet, or an iterator already refused: nothing to keep.
        if (position == INT_MAX || position < 0) {
            continue;
        }
        // Each iterator should stay on the thing it stood on. If its whole range moved with the
        // block, the same offset applies to every position; otherwise the position is judged by
        // where it lay relative to the block.
        if (follow) {
            position += to - from;
        } else if (position < from) {
            if (position >= to) {
                position += count;
            }
        } else if (position >= from + count) {
            if (position < to + count) {
                position -= count;
            }
        } else if (to < from) {
            // The block left from under the iterator, which falls back to the thing that stood
            // just before the block. With 6..7 moved to 3, the thing at 5 is now at 7, so the
            // position becomes 7.
            position = from + count - 1;
        } else {
            // The block moved up, so the thing before it did not move: with 2..3 moved to 5,
            // position 3 becomes 1. If the block began at 0 there is none, and the iterator
            // returns to its unstarted state.
            position = from == 0 ? INT_MAX : from - 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Attribute access with a per-object dictionary
// ---------------------------------------------------------------------------

PyObject* getAttributeWithDict(PyObject* object, PyObject* name, PyObject* dictionary,
                               const char* typeWord) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    // Attributes of the type win over the dictionary. Only an AttributeError leads to the
    // fallback; any other error goes straight to the caller.
    PyObject* value = PyObject_GenericGetAttr(object, name);
    if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return value;
    }
    PyErr_Clear();
    if (dictionary != nullptr) {
        value = PyDict_GetItemWithError(dictionary, name);
        if (value != nullptr) {
            // The dictionary lends its value, while an attribute getter must return a reference
            // the caller owns.
            Py_INCREF(value);
            return value;
        }
        // A null result without an error means the key is absent; with an error set, the lookup
        // itself failed and that error is passed on.
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", typeWord, name);
    return nullptr;
}

int setAttributeWithDict(PyObject* object, PyObject* name, PyObject* value, PyObject* dictionary,
                         const char* typeWord) {
    // As in the C API's setters, a null value asks for deletion.
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return -1;
    }
    if (PyObject_GenericSetAttr(object, name, value) == 0) {
        return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return -1;
    }
    PyObject* heldType = nullptr;
    PyObject* heldValue = nullptr;
    PyObject* heldTraceback = nullptr;
    // The first error is set aside because the lookup below must not run with an exception
    // pending, and because a read-only attribute should report that original error.
    PyErr_Fetch(&heldType, &heldValue, &heldTraceback);
    PyObject* existing = PyObject_GenericGetAttr(object, name);
    if (existing != nullptr) {
        // A read-only attribute of the type.
        Py_DECREF(existing);
        // An attribute that can be read but not set is never shadowed by a dictionary entry.
        // PyErr_Restore takes over the three held references, so they are released by hand only on
        // the deletion path.
        if (value != nullptr) {
            PyErr_Restore(heldType, heldValue, heldTraceback);
            return -1;
        }
        Py_XDECREF(heldType);
        Py_XDECREF(heldValue);
        Py_XDECREF(heldTraceback);
        PyErr_Format(PyExc_AttributeError, "A %s's %U cannot be deleted", typeWord, name);
        return -1;
    }
    PyErr_Clear();
    Py_XDECREF(heldType);
    Py_XDECREF(heldValue);
    Py_XDECREF(heldTraceback);
    if (value != nullptr) {
        if (dictionary == nullptr || PyDict_SetItem(dictionary, name, value) < 0) {
            PyErr_Clear();
            setErrorWithSuffix(PyExc_RuntimeError, "attribute could not be set", reportSuffix());
            return -1;
        }
        return 0;
    }
    if (dictionary == nullptr || PyDict_DelItem(dictionary, name) < 0) {
        // A null dictionary is tested first because no exception is set then, and
        // PyErr_ExceptionMatches requires one. A KeyError becomes the usual AttributeError; other
        // errors pass through.
        if (dictionary == nullptr || PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", typeWord, name);
        }
        return -1;
    }
    return 0;
}
