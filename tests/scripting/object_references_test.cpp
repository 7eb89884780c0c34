// Tests of the upkeep of live scripting objects: children that follow
// insertions, removals and moves of the things they stand for, ranges and
// iterators that keep their items, and attributes kept in a per-object
// dictionary.
#include <gtest/gtest.h>

#include "scripting_test_support.h"
#include "test_support.h"

namespace {

// Calls the upkeep functions directly on hand-built objects and checks the numbers they leave: the
// indexes and map keys of children, the first and last of ranges and the positions of iterators.
// One Zel per test owns the bar map and the range list that the fixture's helpers fill, and the
// tests pass these to the shift and move functions. A negative count means a removal, -1 and -2
// are the ends of an empty range, and INT_MAX is the position of an iterator that has not started.
// The interpreter lock is held from SetUp to TearDown. The last test checks attribute access
// instead.
BarObject* asBar(PyObject* object) { return reinterpret_cast<BarObject*>(object); }
ZelObject* asZel(PyObject* object) { return reinterpret_cast<ZelObject*>(object); }
IndexedRangeObject* asRange(PyObject* object) { return reinterpret_cast<IndexedRangeObject*>(object); }

// Reports success and changes nothing, which is enough for a range to be updated; one without a
// resolver, or whose resolver fails, is skipped.
bool alwaysResolves(PyObject*) { return true; }

class ObjectReferences : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestInterpreter());
        // The lock can be taken only once the interpreter runs, so it is made here and not as a
        // plain member.
        lock = std::make_unique<InterpreterLock>();
        zel.reset(newScriptObject(kTypeZel));
    }
    void TearDown() override {
        // Python references may be dropped only under the lock, so the lock goes last.
        bars.clear();
        zel.reset();
        lock.reset();
    }

    // A live Bar of the Zel at index, entered into its bar map.
    PyObject* addBar(int32_t index) {
        PyRef bar(newScriptObject(kTypeBar));
        // The Bar owns a reference to its Zel, so the Zel lives at least as long as its Bars.
        asBar(bar.get())->zel = Py_NewRef(zel.get());
        asBar(bar.get())->index = static_cast<uint32_t>(index);
        // The map is passed by address because it does not exist before the first child is
        // registered.
        EXPECT_TRUE(registerChildObject(&asZel(zel.get())->barMap, index, bar.get()));
        // The map does not keep a Bar alive; this vector does. Dropping an element is how a test
        // lets an object die.
        bars.push_back(std::move(bar));
        return bars.back().get();
    }

    // In the order of creation, not of index; a removed Bar shows up as kDeletedIndex.
    std::vector<int32_t> barIndexes() const {
        std::vector<int32_t> indexes;
        for (const PyRef& bar : bars) {
            indexes.push_back(static_cast<int32_t>(asBar(bar.get())->index));
        }
        return indexes;
    }

    // Ascending, with a key repeated when several objects stand for one thing. A map not yet made
    // counts as empty. Comparing this with barIndexes shows whether entries were re-keyed along
    // with their objects.
    std::vector<int32_t> mapKeys() const {
        std::vector<int32_t> keys;
        if (asZel(zel.get())->barMap != nullptr) {
            for (const auto& entry : *asZel(zel.get())->barMap) {
                keys.push_back(entry.first);
            }
        }
        return keys;
    }

    // A BarRange over first..last in the Zel's range list.
    PyObject* addRange(int32_t first, int32_t last, bool whole = false) {
        PyRef range(newScriptObject(kTypeBarRange));
        // Both ends are included: 2 and 3 mean two things.
        asRange(range.get())->first = first;
        asRange(range.get())->last = last;
        asRange(range.get())->whole = whole ? 1 : 0;
        asRange(range.get())->resolver = alwaysResolves;
        EXPECT_TRUE(appendRangeObject(&asZel(zel.get())->ranges, range.get()));
        bars.push_back(std::move(range));
        return bars.back().get();
    }

    // An Iterator of a range that has returned the item at position.
    PyObject* addIterator(PyObject* range, int32_t position) {
        // The step functions are null because these iterators are never advanced; only their
        // positions are tested.
        PyRef iterator(makeScriptIterator(range, &asRange(range)->iterators, nullptr, nullptr));
        reinterpret_cast<IteratorObject*>(iterator.get())->position = position;
        bars.push_back(std::move(iterator));
        return bars.back().get();
    }

    // Declared first and so destroyed last, after the references below it.
    std::unique_ptr<InterpreterLock> lock;
    PyRef zel;
    std::vector<PyRef> bars;   // every object made, kept alive
};

int32_t positionOf(PyObject* iterator) { return reinterpret_cast<IteratorObject*>(iterator)->position; }

TEST_F(ObjectReferences, TwoObjectsOfOneBarShareAKeyAndAreBothDeleted) {
    addBar(2);
    addBar(2);
    EXPECT_EQ(mapKeys(), (std::vector<int32_t>{2, 2}));
    // A count of -1 removes the one thing at 2, and both objects under that key must be marked,
    // not just the first found.
    removeChildObjects(asZel(zel.get())->barMap, 2, -1);
    EXPECT_EQ(barIndexes(), (std::vector<int32_t>{kDeletedIndex, kDeletedIndex}));
    EXPECT_TRUE(mapKeys().empty());
}

TEST_F(ObjectReferences, RemovedBarsAreDeletedAndLaterOnesMoveDown) {
    for (int32_t index : {2, 3, 4, 7}) {
        addBar(index);
    }
    // Removes 3 and 4: their Bars are marked and leave the map, 7 becomes 5, and 2 lies before the
    // place and stays.
    shiftChildObjects(asZel(zel.get())->barMap, asZel(zel.get())->ranges, 3, -2);
    EXPECT_EQ(barIndexes(), (std::vector<int32_t>{2, kDeletedIndex, kDeletedIndex, 5}));
    EXPECT_EQ(mapKeys(), (std::vector<int32_t>{2, 5}));
}

TEST_F(ObjectReferences, InsertionsMoveTheChildrenAtAndAfterThePlace) {
    insertChildObjects(asZel(zel.get())->barMap, 0, 3);   // no map yet: nothing
    EXPECT_TRUE(mapKeys().empty());
    addBar(4);
    addBar(5);
    addBar(0);
    // Two things enter at 5, so the child at 5 moves to 7, while 4 and 0 lie before the place.
    insertChildObjects(asZel(zel.get())->barMap, 5, 2);
    EXPECT_EQ(barIndexes(), (std::vector<int32_t>{4, 7, 0}));
    insertChildObjects(asZel(zel.get())->barMap, 0, 1);
    EXPECT_EQ(barIndexes(), (std::vector<int32_t>{5, 8, 1}));
    EXPECT_EQ(mapKeys(), (std::vector<int32_t>{1, 5, 8}));
}

TEST_F(ObjectReferences, MovedBlocksTakeTheirChildrenAlong) {
    struct Case {
        const char* name;
        int32_t from, to, count;
        std::vector<int32_t> after;   // of children at 0..9
    };
    // The target is the index of the block's first thing after the move. With 2..3 moved to 6,
    // children 2 and 3 become 6 and 7, those at 4..7 close the gap and become 2..5, and 8 and 9
    // stay.
    const Case kCases[] = {
        {"block 2..3 to 6", 2, 6, 2, {0, 1, 6, 7, 2, 3, 4, 5, 8, 9}},
        {"block 6..7 to 2", 6, 2, 2, {0, 1, 4, 5, 6, 7, 2, 3, 8, 9}},
        {"block 0 to 9", 0, 9, 1, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bars.clear();
        // Each case needs a new Zel, as entries of dead Bars would stay in the old one's map.
        zel.reset(newScriptObject(kTypeZel));
        for (int32_t index = 0; index < 10; ++index) {
            addBar(index);
        }
        moveChildObjects(asZel(zel.get())->barMap, asZel(zel.get())->ranges, c.from, c.to, c.count);
        EXPECT_EQ(barIndexes(), c.after);
        // A move only reorders, so the same ten keys must remain, with no entry lost or doubled.
        EXPECT_EQ(mapKeys(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
}

TEST_F(ObjectReferences, DeadChildrenLeaveTheMapWhenAShiftPassesThem) {
    // A baseline, so that Bars alive from elsewhere do not disturb the counts.
    const int64_t before = scriptObjectLiveCount(kTypeBar);
    addBar(1);
    addBar(2);
    bars.pop_back();   // the Bar at 2 dies; its entry stays
    EXPECT_EQ(scriptObjectLiveCount(kTypeBar), before + 1);
    EXPECT_EQ(mapKeys(), (std::vector<int32_t>{1, 2}));
    // Removing index 2 also clears the entry whose Bar has died, though there is no object left to
    // mark.
    removeChildObjects(asZel(zel.get())->barMap, 2, -1);
    EXPECT_EQ(mapKeys(), (std::vector<int32_t>{1}));
    bars.clear();
    EXPECT_EQ(scriptObjectLiveCount(kTypeBar), before);
    // The entry at 1 belongs to a dead Bar by now, so it is dropped and not re-keyed to 4. A null
    // range list is accepted.
    moveChildObjects(asZel(zel.get())->barMap, nullptr, 1, 4, 1);   // a dead entry in a moved block goes
    EXPECT_TRUE(mapKeys().empty());
}

TEST_F(ObjectReferences, RangesFollowInsertionsAndRemovals) {
    struct Case {
        const char* name;
        int32_t first, last;
        bool whole;
        int32_t at, count;
        int32_t firstAfter, lastAfter;
    };
    // A removal covers at up to at - count - 1, so 2 and -2 mean 2..3. For the range 3..8 this
    // leaves the old 4..8, which become 2..6. An insertion exactly at the first pushes an ordinary
    // range along, 2..5 to 4..7, but a whole range takes the new things in, 0..5 to 0..7.
    const Case kCases[] = {
        {"whole empty range grows with an insertion", -1, -2, true, 0, 3, 0, 2},
        {"empty range that is not whole stays empty", -1, -2, false, 0, 3, -1, -2},
        {"range after the removed span moves down", 5, 9, false, 2, -2, 3, 7},
        {"range that was the removed span becomes empty", 2, 3, false, 2, -2, -1, -2},
        {"range around the removed span shrinks", 1, 6, false, 2, -2, 1, 4},
        {"range starting inside the span keeps its rest", 3, 8, false, 2, -2, 2, 6},
        {"range ending inside the span ends before it", 0, 2, false, 2, -2, 0, 1},
        {"range before the removed span stays", 0, 1, false, 2, -2, 0, 1},
        {"insertion inside a range widens it", 2, 5, false, 3, 2, 2, 7},
        {"insertion at the start moves it", 2, 5, false, 2, 2, 4, 7},
        {"whole range keeps its first on an insertion at it", 0, 5, true, 0, 2, 0, 7},
        {"insertion after the range leaves it", 2, 5, false, 6, 2, 2, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PyObject* range = addRange(c.first, c.last, c.whole);
        shiftRangeObjects(asZel(zel.get())->ranges, c.at, c.count);
        EXPECT_EQ(asRange(range)->first, c.firstAfter);
        EXPECT_EQ(asRange(range)->last, c.lastAfter);
        bars.clear();
        freeRangeObjectList(asZel(zel.get())->ranges);
        // The next case's append would otherwise work on the freed list; null makes it start a new
        // one.
        asZel(zel.get())->ranges = nullptr;
    }
}

TEST_F(ObjectReferences, RangesFollowMovedBlocks) {
    struct Case {
        const char* name;
        int32_t first, last;
        bool whole;
        int32_t from, to, count;
        int32_t firstAfter, lastAfter;
    };
    // The target is again the block's first index after the move. For the range 2..5 with 3..4
    // moved to 0, the things left are the old 2, now 4, and the old 5, which stays: 4..5. For 4..7
    // with 0..1 moved to 3, the range first drops to 2..5, and the block lands inside it, which
    // gives 2..7.
    const Case kCases[] = {
        {"range inside the block follows it", 2, 3, false, 2, 6, 2, 6, 7},
        {"whole range inside the block keeps its first", 0, 1, true, 0, 4, 2, 0, 5},
        {"block moves before the range's start", 2, 5, false, 3, 0, 2, 4, 5},
        {"block moves after the range's end", 2, 5, false, 4, 8, 2, 2, 3},
        {"block moves into a range before it", 0, 3, false, 5, 2, 2, 0, 5},
        {"block moves into a range after it", 4, 7, false, 0, 3, 2, 2, 7},
        // The block jumps over the whole range: its things move by the
        // block's length.
        {"block jumps forward over the range", 3, 4, false, 0, 6, 2, 1, 2},
        {"block jumps back over the range", 3, 4, false, 6, 0, 2, 5, 6},
        {"range after a block that moves back stays", 8, 9, false, 6, 0, 2, 8, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PyObject* range = addRange(c.first, c.last, c.whole);
        // Without a bar map only the ranges are updated.
        moveChildObjects(nullptr, asZel(zel.get())->ranges, c.from, c.to, c.count);
        EXPECT_EQ(asRange(range)->first, c.firstAfter);
        EXPECT_EQ(asRange(range)->last, c.lastAfter);
        bars.clear();
        freeRangeObjectList(asZel(zel.get())->ranges);
        asZel(zel.get())->ranges = nullptr;
    }
}

TEST_F(ObjectReferences, AnUnresolvedRangeIsLeftAlone) {
    PyObject* range = addRange(2, 3);
    asRange(range)->resolver = nullptr;   // the base type alone has none
    // This is the move that takes a resolved range 2..3 to 6..7 in the test above, so an unchanged
    // 2 shows that the range was skipped.
    moveChildObjects(nullptr, asZel(zel.get())->ranges, 2, 6, 2);
    EXPECT_EQ(asRange(range)->first, 2);
    // A resolver that fails leaves a Python error pending as well as returning false, and the
    // upkeep has to deal with both.
    asRange(range)->resolver = [](PyObject*) {
        PyErr_SetString(PyExc_RuntimeError, "BarRange not found");
        return false;
    };
    moveChildObjects(nullptr, asZel(zel.get())->ranges, 2, 6, 2);
    EXPECT_EQ(asRange(range)->first, 2);
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "the resolution's error is cleared";
}

TEST_F(ObjectReferences, IteratorsKeepTheirItems) {
    struct Case {
        const char* name;
        int32_t position;
        int32_t from, to, count;   // a move, or count < 0 ... see shift below
        bool shift;                // true: shiftIteratorPositions(from, count)
        int32_t after;
    };
    // The position is that of the item last returned, so the next one is position + 1. With 2..3
    // moved to 6 and the iterator at 3, it goes to 1: the next item is at 2, which was at 4. With
    // the block at the start, the same sum would give -1, which marks an invalid iterator, so it
    // becomes INT_MAX and starts over.
    const Case kCases[] = {
        {"inside a block that moves earlier ends at its last old index", 6, 6, 2, 2, false, 7},
        {"inside a block that moves later ends before it", 3, 2, 6, 2, false, 1},
        {"inside a block at the start that moves later starts over", 1, 0, 6, 2, false, INT_MAX},
        {"before a block that moves to before it moves up", 4, 6, 2, 2, false, 6},
        {"after a block that moves past it moves down", 5, 2, 6, 2, false, 3},
        {"insertion before it moves it up", 4, 2, 0, 3, true, 7},
        {"removal of the block it stands in goes on after it", 3, 2, 0, -3, true, 1},
        {"removal before it moves it down", 7, 2, 0, -3, true, 4},
        {"removal at the start from inside starts over", 1, 0, 0, -3, true, INT_MAX},
        {"not started stays not started", INT_MAX, 0, 0, -3, true, INT_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PyObject* range = addRange(0, 9);
        PyObject* iterator = addIterator(range, c.position);
        if (c.shift) {
            shiftIteratorPositions(asRange(range)->iterators, c.from, c.count);
        } else {
            // With false as the last argument, an iterator inside the block stays behind and does
            // not travel with its item.
            moveIteratorPositions(asRange(range)->iterators, c.from, c.to, c.count, false);
        }
        EXPECT_EQ(positionOf(iterator), c.after);
        bars.clear();
        freeRangeObjectList(asZel(zel.get())->ranges);
        asZel(zel.get())->ranges = nullptr;
    }
}

TEST_F(ObjectReferences, IteratorsStepOverOneInsertedOrRemovedItem) {
    PyObject* range = addRange(0, 9);
    PyObject* started = addIterator(range, 3);
    PyObject* atStart = addIterator(range, 0);
    PyObject* fresh = addIterator(range, INT_MAX);
    // The item at 0 is removed: 3 becomes 2, and the iterator that stood on 0 starts over. INT_MAX
    // is a mark and not an index, so it must not be counted down.
    stepIteratorPositions(asRange(range)->iterators, 0, true);
    EXPECT_EQ(positionOf(started), 2);
    EXPECT_EQ(positionOf(atStart), INT_MAX) << "the removed first item: start over";
    EXPECT_EQ(positionOf(fresh), INT_MAX);
    // An insertion at the current position moves the iterator too: from 2 to 3, so the next item
    // is at 4. Left at 2, it would return the item it has already given, now at 3.
    stepIteratorPositions(asRange(range)->iterators, 2, false);
    EXPECT_EQ(positionOf(started), 3) << "an insertion before the current item is not repeated";
    EXPECT_EQ(positionOf(fresh), INT_MAX);
}

TEST_F(ObjectReferences, LayerSliceGroupIteratorsFollowABlockTheirRangeLiesIn) {
    // group -> layer -> harmonic -> slice range 2..3
    PyRef sliceRange(newScriptObject(kTypeSliceRange));
    asRange(sliceRange.get())->first = 2;
    asRange(sliceRange.get())->last = 3;
    PyRef harmonic(newScriptObject(kTypeHarmonic));
    // Each link owns a reference of its own, as the PyRefs here release theirs separately.
    reinterpret_cast<HarmonicObject*>(harmonic.get())->range = Py_NewRef(sliceRange.get());
    PyRef layer(newScriptObject(kTypeLayer));
    reinterpret_cast<LayerObject*>(layer.get())->harmonic = Py_NewRef(harmonic.get());
    PyRef group(newScriptObject(kTypeLayerSliceGroup));
    auto* groupObject = reinterpret_cast<LayerSliceGroupObject*>(group.get());
    groupObject->layer = Py_NewRef(layer.get());
    PyRef iterator(makeScriptIterator(group.get(), &groupObject->iterators, nullptr, nullptr));
    reinterpret_cast<IteratorObject*>(iterator.get())->position = 2;
    // The group itself goes into the range list although it is no IndexedRange; its range is
    // reached through its layer and harmonic.
    ASSERT_TRUE(appendRangeObject(&asZel(zel.get())->ranges, group.get()));
    // The block 2..3 is exactly the group's range, so position 2 goes along to 6. An ordinary
    // iterator in that place would have fallen back to 1.
    moveChildObjects(nullptr, asZel(zel.get())->ranges, 2, 6, 2);
    EXPECT_EQ(positionOf(iterator.get()), 6) << "the group's range lies in the block: it follows";
    // One insertion at 0 lies before the position, which goes from 6 to 7.
    shiftChildObjects(nullptr, asZel(zel.get())->ranges, 0, 1);
    EXPECT_EQ(positionOf(iterator.get()), 7);
}

// ---------------------------------------------------------------------------
// Attributes with a dictionary
// ---------------------------------------------------------------------------

TEST_F(ObjectReferences, AttributesFallBackToTheDictionary) {
    // The empty __slots__ leave the object without a dictionary of its own, so a new attribute can
    // be kept only in the one passed in. The property has no setter, which makes start read-only.
    PyRef names = runPython(
        "class Note:\n"
        "    __slots__ = ()\n"
        "    start = property(lambda self: 1.5)\n"
        "note = Note()\n");
    PyObject* note = nameIn(names.get(), "note");
    PyRef dictionary(PyDict_New());
    // The temporary PyRef lives to the end of the full expression, so the name stays valid during
    // the call it is passed to.
    const auto name = [](const char* text) { return PyRef(PyUnicode_FromString(text)); };
    PyRef value(PyLong_FromLong(9));

    EXPECT_EQ(setAttributeWithDict(note, name("colour").get(), value.get(), dictionary.get(), "note"), 0);
    PyRef read(getAttributeWithDict(note, name("colour").get(), dictionary.get(), "note"));
    // The same object must come back, not an equal one.
    EXPECT_EQ(read.get(), value.get());
    PyRef start(getAttributeWithDict(note, name("start").get(), dictionary.get(), "note"));
    EXPECT_EQ(PyFloat_AsDouble(start.get()), 1.5);

    struct Case {
        const char* attribute;
        bool remove;
        const char* error;
    };
    // The order matters: "nothing" is deleted while it does not exist yet, and the last case then
    // stores it.
    const Case kCases[] = {
        {"start", true, "AttributeError: A note's start cannot be deleted"},
        {"nothing", true, "AttributeError: 'note' object has no attribute 'nothing'"},
        {"nothing", false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.attribute);
        // A null value asks for deletion, as in Python's own attribute slots. The result is 0 on
        // success and -1 with an error pending.
        EXPECT_EQ(setAttributeWithDict(note, name(c.attribute).get(), c.remove ? nullptr : value.get(),
                                       dictionary.get(), "note"),
                  c.error[0] == 0 ? 0 : -1);
        EXPECT_EQ(takePendingError(), c.error);
    }
    // Assigning a read-only attribute gives the interpreter's own error.
    EXPECT_EQ(setAttributeWithDict(note, name("start").get(), value.get(), dictionary.get(), "note"), -1);
    const std::string error = takePendingError();
    // A search from the end limited to position 0 tests the beginning of the text. The rest is the
    // interpreter's wording, which differs between Python versions.
    EXPECT_EQ(error.rfind("AttributeError: ", 0), 0u) << error;
    // Tells this error from the message for a deletion, which the same attribute gives above.
    EXPECT_EQ(error.find("cannot be deleted"), std::string::npos);
    EXPECT_EQ(setAttributeWithDict(note, name("colour").get(), nullptr, dictionary.get(), "note"), 0);
    // The deletion must reach the dictionary, so the name that could be read earlier is now
    // unknown.
    EXPECT_FALSE(getAttributeWithDict(note, name("colour").get(), dictionary.get(), "note"));
    EXPECT_EQ(takePendingError(), "AttributeError: 'note' object has no attribute 'colour'");
    // A name that is not a string must be refused alike on reading and on writing, before it can
    // become a key of the dictionary.
    PyRef number(PyLong_FromLong(5));
    EXPECT_FALSE(getAttributeWithDict(note, number.get(), dictionary.get(), "note"));
    EXPECT_EQ(takePendingError(), "TypeError: attribute name must be a string");
    EXPECT_EQ(setAttributeWithDict(note, number.get(), value.get(), dictionary.get(), "note"), -1);
    EXPECT_EQ(takePendingError(), "TypeError: attribute name must be a string");
}

}  // namespace
