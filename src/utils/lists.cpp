// AList, IList and DList.
#include "utils/lists.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Implements three pointer containers that differ in what they own. AList keeps its pointers in
// one array that insertAt grows on demand, and its destroying calls go through the virtual
// deleteElement. IList threads elements through their own next field behind an anchor, with mTail
// on the last link, or on the anchor when empty. DList allocates a node per entry between two
// sentinels, so linking and unlinking need no end cases. The base destructors leave the elements
// alone; a class that owns them calls deleteAll in its own destructor, as TAList does.
AList::~AList() { delete[] mItems; }

// capacity must be at least mCount, since every counted pointer is copied. The new array is
// allocated before the old one is freed, so a throwing new leaves the list as it was.
void AList::resize(uint32_t capacity) {
    auto** items = new void*[capacity];
    if (mCount > 0) {
        std::memcpy(items, mItems, mCount * sizeof(void*));
    }
    delete[] mItems;
    mItems = items;
    mCapacity = capacity;
}

void AList::grow() {
    // Without a step the capacity doubles from 1: 0, 1, 2, 4, 8. With a step of 5 it goes 0, 5,
    // 10. The 64-bit sum keeps a large capacity from wrapping to a small one before the limit
    // check.
    uint64_t capacity = mGrowStep != 0 ? uint64_t{mCapacity} + mGrowStep : (mCapacity != 0 ? uint64_t{mCapacity} * 2 : 1);
    if (capacity > UINT32_MAX / sizeof(void*)) {
        throw std::bad_alloc();
    }
    resize(static_cast<uint32_t>(capacity));
}

void AList::reserve(uint32_t n) {
    if (mCapacity < n) {
        resize(n);
    }
}

void AList::insertAt(void* element, uint32_t position) {
    if (position > mCount) {
        position = mCount;
    }
    if (mCount == mCapacity) {
        grow();
    }
    // Shifts the tail up one slot; memmove is needed because the ranges overlap. With 3 elements
    // and position 1, two pointers move from slots 1-2 to 2-3. An append moves zero bytes.
    std::memmove(mItems + position + 1, mItems + position, (mCount - position) * sizeof(void*));
    mItems[position] = element;
    ++mCount;
}

// Takes out the first match only; a pointer stored twice keeps its later entry.
void AList::remove(void* element) {
    for (uint32_t i = 0; i < mCount; ++i) {
        if (mItems[i] == element) {
            std::memmove(mItems + i, mItems + i + 1, (mCount - i - 1) * sizeof(void*));
            --mCount;
            return;
        }
    }
}

uint32_t AList::removeAt(uint32_t position) {
    if (position >= mCount) {
        return mCount;
    }
    void* element = mItems[position];
    // The pointer is still in its slot and still counted during this call, so a deleteElement
    // override must not change this list.
    deleteElement(element);
    std::memmove(mItems + position, mItems + position + 1, (mCount - position - 1) * sizeof(void*));
    --mCount;
    return mCount;
}

uint32_t AList::removeAndDelete(void* element) {
    for (uint32_t i = 0; i < mCount; ++i) {
        if (mItems[i] == element) {
            return removeAt(i);
        }
    }
    return mCount;
}

void AList::deleteAll() {
    for (uint32_t i = 0; i < mCount; ++i) {
        void* element = mItems[i];
        // The slot is cleared first, so at(i) gives null, not a dying element, if deleteElement
        // looks at the list.
        mItems[i] = nullptr;
        deleteElement(element);
    }
    if (mCapacity != 0) {
        delete[] mItems;
        mItems = nullptr;
        mCapacity = 0;
    }
    mCount = 0;
}

void AList::takeOver(AList& other) {
    // Without this check, deleteAll would destroy the very elements that are to be taken.
    if (&other == this) {
        return;
    }
    deleteAll();
    if (other.mCount > 0) {
        // The new array is exactly as long as the other list's count, so the next insertion grows
        // it. From here on this list's deleteElement, not the other's, is responsible for the
        // elements.
        mItems = new void*[other.mCount];
        std::memcpy(mItems, other.mItems, other.mCount * sizeof(void*));
        mCapacity = mCount = other.mCount;
    }
    delete[] other.mItems;
    other.mItems = nullptr;
    other.mCapacity = other.mCount = 0;
}

// ---------------------------------------------------------------------------

IList::~IList() = default;

// The element's next must already be null, because it is not cleared here; a new element and one
// released by unlink or unlinkAll meet this.
void IList::append(IListElement* element) {
    if (element == nullptr) {
        return;
    }
    mTail->next = element;
    mTail = element;
    ++mCount;
}

void IList::prepend(IListElement* element) {
    if (element == nullptr) {
        return;
    }
    element->next = mAnchor.next;
    mAnchor.next = element;
    // In an empty list the new first element is also the last, so the tail has to leave the
    // anchor.
    if (mTail == &mAnchor) {
        mTail = element;
    }
    ++mCount;
}

void IList::insertAt(IListElement* element, int32_t position) {
    if (element == nullptr) {
        return;
    }
    // Starting at the anchor makes position 0 an ordinary "insert after" case. A negative position
    // skips the loop and also inserts at the front; one past the end stops at the last element.
    IListLink* before = &mAnchor;
    for (int32_t i = 0; i < position && before->next != nullptr; ++i) {
        before = before->next;
    }
    element->next = before->next;
    before->next = element;
    if (before == mTail) {
        mTail = element;
    }
    ++mCount;
}

IListLink* IList::unlink(IListElement* element) {
    IListLink* before = &mAnchor;
    while (before->next != nullptr && before->next != element) {
        before = before->next;
    }
    // For a null element the walk ends at the last link, whose next is null as well, so the
    // comparison alone would take it for a match.
    if (element == nullptr || before->next != element) {
        return nullptr;
    }
    before->next = element->next;
    element->next = nullptr;
    if (mTail == element) {
        // When the last element goes, its predecessor becomes the tail; for a sole element that is
        // the anchor, which restores the empty state.
        mTail = before;
    }
    --mCount;
    return before;
}

void IList::remove(IListElement* element) {
    if (unlink(element) != nullptr) {
        delete element;
    }
}

// Gives the elements up without destroying them. Each next is cleared so that the element can be
// appended elsewhere.
void IList::unlinkAll() {
    for (IListElement* e = mAnchor.next; e != nullptr;) {
        IListElement* next = e->next;
        e->next = nullptr;
        e = next;
    }
    mAnchor.next = nullptr;
    mTail = &mAnchor;
    mCount = 0;
}

void IList::deleteAll() {
    // The chain is detached and the list reset before the first delete, so an element's destructor
    // that looks at the list finds it empty.
    IListElement* e = mAnchor.next;
    mAnchor.next = nullptr;
    mTail = &mAnchor;
    mCount = 0;
    while (e != nullptr) {
        IListElement* next = e->next;
        delete e;
        e = next;
    }
}

void IList::takeOver(IList& other) {
    if (&other == this) {
        return;
    }
    deleteAll();
    // An empty source has its tail on its own anchor; copying that pointer would leave this list
    // appending into the other one. deleteAll has already set the right empty state.
    if (other.mAnchor.next != nullptr) {
        mAnchor.next = other.mAnchor.next;
        mTail = other.mTail;
        mCount = other.mCount;
    }
    other.mAnchor.next = nullptr;
    other.mTail = &other.mAnchor;
    other.mCount = 0;
}

// Counts by walking the chain, independently of mCount.
int32_t IList::countElements() const {
    int32_t n = 0;
    for (const IListElement* e = mAnchor.next; e != nullptr; e = e->next) {
        ++n;
    }
    return n;
}

IListElement* IList::at(int32_t position) const {
    if (position < 0) {
        return nullptr;
    }
    IListElement* e = mAnchor.next;
    for (int32_t i = 0; i < position && e != nullptr; ++i) {
        e = e->next;
    }
    return e;
}

int32_t IList::indexOf(const IListElement* element) const {
    int32_t i = 0;
    for (const IListElement* e = mAnchor.next; e != nullptr; e = e->next, ++i) {
        if (e == element) {
            return i;
        }
    }
    return i;
}

int32_t IList::contains(const IListElement* element) const {
    for (const IListElement* e = mAnchor.next; e != nullptr; e = e->next) {
        if (e == element) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------

namespace {
// The mark a freed node's data field carries.
void* const kFreedMark = reinterpret_cast<void*>(uintptr_t{0xDDDD});
}  // namespace

// The sentinels point at each other by address, so a list object must stay where it was built.
DList::DList() : mHead{nullptr, &mTail, nullptr}, mTail{nullptr, nullptr, &mHead} {}

DList::~DList() { clear(); }

void DList::deleteElement(void*) {}

// The pointers are compared as integers because < on pointers to unrelated objects has no
// specified order. An override must order consistently for sort to give a sorted result.
int DList::compare(const void* a, const void* b) const {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// before may be the head sentinel or a data node, but not the tail sentinel, whose next is null.
// The old successor's prev is set first, while before->next still leads to it.
void DList::linkAfter(Node* before, void* data) {
    Node* node = new Node{data, before->next, before};
    before->next->prev = node;
    before->next = node;
    ++mCount;
}

void DList::append(void* data) { linkAfter(mTail.prev, data); }
void DList::prepend(void* data) { linkAfter(&mHead, data); }

void DList::insertAt(void* data, int32_t position) {
    Node* before = &mHead;
    for (int32_t i = 0; i < position && before->next != &mTail; ++i) {
        before = before->next;
    }
    linkAfter(before, data);
}

// node must be a data node, not a sentinel. Its data is saved before the node is freed, and
// deleteElement runs last, when the list is consistent again.
void DList::unlinkNode(Node* node, bool destroy) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --mCount;
    void* data = node->data;
    node->data = kFreedMark;
    delete node;
    if (destroy) {
        deleteElement(data);
    }
}

void DList::removeAt(int32_t position) {
    if (position < 0) {
        return;
    }
    Node* node = mHead.next;
    for (int32_t i = 0; i < position && node != &mTail; ++i) {
        node = node->next;
    }
    if (node != &mTail) {
        unlinkNode(node, true);
    }
}

void DList::removeData(void* data) {
    for (Node* node = mHead.next; node != &mTail; node = node->next) {
        if (node->data == data) {
            unlinkNode(node, true);
            // The loop must end here, since its step would read the freed node. Later entries with
            // the same pointer stay.
            return;
        }
    }
}

void DList::deleteAll() {
    Node* node = mHead.next;
    mHead.next = &mTail;
    mTail.prev = &mHead;
    mCount = 0;
    // The detached chain still ends at the tail sentinel, because the last node's next was not
    // touched.
    while (node != &mTail) {
        Node* next = node->next;
        void* data = node->data;
        node->data = kFreedMark;
        delete node;
        deleteElement(data);
        node = next;
    }
}

void DList::clear() {
    Node* node = mHead.next;
    mHead.next = &mTail;
    mTail.prev = &mHead;
    mCount = 0;
    while (node != &mTail) {
        Node* next = node->next;
        node->data = kFreedMark;
        delete node;
        node = next;
    }
}

// A null result means either a position outside the list or a stored null pointer; count() tells
// them apart.
void* DList::at(int32_t position) const {
    if (position < 0) {
        return nullptr;
    }
    const Node* node = mHead.next;
    for (int32_t i = 0; i < position && node != &mTail; ++i) {
        node = node->next;
    }
    return node != &mTail ? node->data : nullptr;
}

int32_t DList::indexOf(const void* data) const {
    int32_t i = 0;
    for (const Node* node = mHead.next; node != &mTail; node = node->next, ++i) {
        if (node->data == data) {
            return i;
        }
    }
    return -1;
}

int32_t DList::contains(const void* data) const { return indexOf(data) >= 0 ? 1 : 0; }

void DList::sort() {
    if (mCount < 2) {
        return;
    }
    // The array gives quickSort access by index. Nodes keep their places and links, so a node
    // pointer held across a sort may show different data. Entries that compare equal can change
    // their relative order.
    std::vector<Node*> nodes;
    nodes.reserve(static_cast<size_t>(mCount));
    for (Node* node = mHead.next; node != &mTail; node = node->next) {
        nodes.push_back(node);
    }
    quickSort(nodes.data(), 0, mCount - 1);
}

// Swaps only data pointers; recurses on the smaller side so the depth stays logarithmic.
void DList::quickSort(Node** nodes, int32_t lo, int32_t hi) {
    while (lo < hi) {
        // The pivot is kept as a data pointer, not an index, because the swaps below may move it
        // to another node.
        const void* pivot = nodes[lo + (hi - lo) / 2]->data;
        int32_t i = lo;
        int32_t j = hi;
        // Both scans stop on entries equal to the pivot. With an order by value, 3, 1, 2 has pivot
        // 1: i stops at 3, j at 1, and the swap gives 1, 3, 2 with i = 1 and j = 0. The right part
        // 3, 2 is then sorted by the next pass.
        do {
            while (i < hi && compare(nodes[i]->data, pivot) < 0) {
                ++i;
            }
            while (j > lo && compare(nodes[j]->data, pivot) > 0) {
                --j;
            }
            if (i > j) {
                break;
            }
            void* swap = nodes[i]->data;
            nodes[i]->data = nodes[j]->data;
            nodes[j]->data = swap;
            ++i;
            --j;
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j) {
                quickSort(nodes, lo, j);
            }
            lo = i;
        } else {
            if (i < hi) {
                quickSort(nodes, i, hi);
            }
            hi = j;
        }
    }
}
