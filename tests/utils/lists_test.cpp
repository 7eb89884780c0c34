/*
 * Exercises three list types that differ in how they hold and delete their contents: TAList keeps
 * pointers in storage with a capacity, IList links objects derived from IListElement, and DList
 * keeps untyped data pointers and orders them through a virtual compare(). Test objects count
 * their destructions in an int belonging to the test, which shows whether a call deletes an
 * element or only takes it out. Elements that were merely unlinked remain the test's to delete.
 */
#include "utils/lists.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
};

// A null counter means the destruction is not counted, as for elements living on the stack. The
// destructor is virtual, so a deletion through the base class reaches it.
struct Element : IListElement {
    explicit Element(int v, int* deaths = nullptr) : value(v), deaths(deaths) {}
    ~Element() override {
        if (deaths != nullptr) {
            ++*deaths;
        }
    }
    int value;
    int* deaths;
};

// Data pointers are untyped, so each one put into this list has to point to an int. Subtracting
// gives the sign that sorting needs as long as the values stay small.
struct IntList : DList {
    int compare(const void* a, const void* b) const override {
        return *static_cast<const int*>(a) - *static_cast<const int*>(b);
    }
};

std::vector<int> values(const DList& list) {
    std::vector<int> out;
    for (int32_t i = 0; i < list.count(); ++i) {
        out.push_back(*static_cast<const int*>(list.at(i)));
    }
    return out;
}

}  // namespace

TEST(SharedLists, AListGrowthSteps) {
    struct Case {
        uint32_t step;
        std::vector<uint32_t> capacities;
    };
    // Step 0 doubles a full list, so the fifth element takes the capacity from 4 to 8. Step 10
    // reserves ten places at a time.
    const Case cases[] = {{0, {1, 2, 4, 4, 8}}, {10, {10, 10, 10, 10, 10}}};
    for (const Case& c : cases) {
        int deaths = 0;
        TAList<Counted> list(c.step);
        EXPECT_EQ(list.capacity(), 0u);
        for (uint32_t capacity : c.capacities) {
            list.insertAt(new Counted(&deaths), list.count());
            EXPECT_EQ(list.capacity(), capacity);
        }
    }
    TAList<Counted> stepped(10);
    int deaths = 0;
    for (int i = 0; i < 21; ++i) {
        stepped.insertFirst(new Counted(&deaths));
    }
    // 21 elements need a third block of ten.
    EXPECT_EQ(stepped.capacity(), 30u);
}

TEST(SharedLists, AListInsertRemoveAndDelete) {
    int deaths = 0;
    TAList<Counted> list;
    auto* a = new Counted(&deaths);
    auto* b = new Counted(&deaths);
    auto* c = new Counted(&deaths);
    list.insertAt(a, 0);
    list.insertAt(c, 1);
    // Inserting at 1 pushes c to index 2; the null inserted at the front then moves all three up
    // by one.
    list.insertAt(b, 1);
    list.insertFirst(nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[1], a);
    EXPECT_EQ(list[2], b);
    EXPECT_EQ(list[3], c);
    // A null entry counts as an element and can be removed like any other, leaving three.
    list.remove(nullptr);
    EXPECT_EQ(list.count(), 3u);
    Counted outsider(&deaths);
    // An object that is not in the list must be neither removed nor deleted; this one lives on the
    // stack. The returned number is the count that remains.
    list.remove(&outsider);
    EXPECT_EQ(list.removeAndDelete(&outsider), 3u);
    EXPECT_EQ(deaths, 0);
    // Removing by index deletes the element as well, here a.
    EXPECT_EQ(list.removeAt(0), 2u);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.removeAndDelete(c), 1u);
    EXPECT_EQ(deaths, 2);
    TAList<Counted> other;
    // The remaining element moves without being deleted, and the source gives up its storage too.
    // Only deleteAll() brings the deaths to 3.
    other.takeOver(list);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.capacity(), 0u);
    EXPECT_EQ(other.count(), 1u);
    EXPECT_EQ(other.capacity(), 1u);
    other.deleteAll();
    EXPECT_EQ(deaths, 3);
    TAList<Counted> never;
    never.deleteAll();
    EXPECT_EQ(never.count(), 0u);
}

TEST(SharedLists, IListLinksAndTail) {
    int deaths = 0;
    IList list;
    auto* a = new Element(1, &deaths);
    auto* b = new Element(2, &deaths);
    auto* c = new Element(3, &deaths);
    list.insertAt(a, 5);   // clamped: the end
    list.append(b);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.at(0), a);
    EXPECT_EQ(list.at(1), b);
    // Appending null is ignored, so the list holds c, a and b after the next call.
    list.append(nullptr);
    list.prepend(c);
    EXPECT_EQ(list.indexOf(c), 0);
    EXPECT_EQ(list.countElements(), 3);
    // Unlinking the last moves the tail back; appending then follows the predecessor.
    EXPECT_EQ(list.unlink(b), a);
    auto* d = new Element(4, &deaths);
    list.append(d);
    EXPECT_EQ(list.at(2), d);
    Element foreign(9);
    // For an element that is not in the list, indexOf() returns the number of elements, here 3,
    // and not -1 as DList does. Membership has to be asked with contains().
    EXPECT_EQ(list.indexOf(&foreign), 3);
    EXPECT_EQ(list.contains(&foreign), 0);
    EXPECT_EQ(list.unlink(&foreign), nullptr);
    // remove() deletes the element, whereas unlink() only detaches it and returns its predecessor,
    // or null if it was not found.
    list.remove(c);
    EXPECT_EQ(deaths, 1);
    IList other;
    other.takeOver(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(other.count(), 2);
    IListIterator it(other);
    EXPECT_EQ(it.first(), a);
    EXPECT_EQ(it.next(), d);
    EXPECT_EQ(it.next(), nullptr);
    other.unlink(a);
    other.unlink(d);
    // The only element gone: the tail is the anchor again.
    other.append(b);
    EXPECT_EQ(other.first(), b);
    // Deletes b only; a and d were unlinked and are deleted by hand, which with c makes four.
    other.deleteAll();
    delete a;
    delete d;
    EXPECT_EQ(deaths, 4);
}

TEST(SharedLists, DListPositionsAndAbsentData) {
    IntList list;
    int v[4] = {10, 20, 30, 40};
    EXPECT_EQ(list.indexOf(&v[0]), -1);
    list.append(&v[1]);
    list.prepend(&v[0]);
    list.insertAt(&v[3], 2);
    list.insertAt(&v[2], 2);
    EXPECT_EQ(values(list), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(list.indexOf(&v[0]), 0);
    // No stored int equals 0, so this one is absent both by address and by value.
    int absent = 0;
    EXPECT_EQ(list.indexOf(&absent), -1);
    EXPECT_EQ(list.contains(&absent), 0);
    // Positions past the end are ignored when removing and give null when reading.
    list.removeAt(9);
    EXPECT_EQ(list.count(), 4);
    list.removeData(&absent);
    EXPECT_EQ(list.count(), 4);
    list.removeAt(1);
    EXPECT_EQ(values(list), (std::vector<int>{10, 30, 40}));
    EXPECT_EQ(list.at(3), nullptr);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.firstNode(), nullptr);
}

TEST(SharedLists, DListSort) {
    const std::vector<std::vector<int>> cases = {
        {}, {7}, {5, 3, 8, 1}, {1, 1, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {2, 9, 2, 9, 2, 9, 1}};
    for (std::vector<int> data : cases) {
        IntList list;
        // The list keeps addresses, so the loop variable has to be a reference to the element in
        // the vector and not a copy.
        for (int& x : data) {
            list.append(&x);
        }
        list.sort();
        std::vector<int> expected = data;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(values(list), expected);
    }
    // A long sorted run does not recurse deeply.
    std::vector<int> many(200000);
    IntList big;
    for (size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<int>(i % 3);
        big.append(&many[i]);
    }
    big.sort();
    EXPECT_EQ(*static_cast<int*>(big.at(0)), 0);
    EXPECT_EQ(*static_cast<int*>(big.at(big.count() - 1)), 2);
}

TEST(SharedLists, DListDeleteAllDestroysData) {
    struct Owning : DList {
        // deleteAll() leaves the destruction to this override, because only the derived class
        // knows the real type behind the void pointer.
        void deleteElement(void* data) override { delete static_cast<int*>(data); ++deaths; }
        int deaths = 0;
    } list;
    list.append(new int(1));
    list.append(new int(2));
    list.deleteAll();
    EXPECT_EQ(list.deaths, 2);
    EXPECT_EQ(list.count(), 0);
}
