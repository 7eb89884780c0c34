// AList, IList and DList.
#include "utils/lists.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

AList::~AList() { delete[] items_; }

void AList::resize(uint32_t capacity) {
    auto** items = new void*[capacity];
    if (count_ > 0) {
        std::memcpy(items, items_, count_ * sizeof(void*));
    }
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
}

void AList::grow() {
    uint64_t capacity = growStep_ != 0 ? uint64_t{capacity_} + growStep_ : (capacity_ != 0 ? uint64_t{capacity_} * 2 : 1);
    if (capacity > UINT32_MAX / sizeof(void*)) {
        throw std::bad_alloc();
    }
    resize(static_cast<uint32_t>(capacity));
}

void AList::reserve(uint32_t n) {
    if (capacity_ < n) {
        resize(n);
    }
}

void AList::insertAt(void* element, uint32_t position) {
    if (position > count_) {
        position = count_;
    }
    if (count_ == capacity_) {
        grow();
    }
    std::memmove(items_ + position + 1, items_ + position, (count_ - position) * sizeof(void*));
    items_[position] = element;
    ++count_;
}

void AList::remove(void* element) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == element) {
            std::memmove(items_ + i, items_ + i + 1, (count_ - i - 1) * sizeof(void*));
            --count_;
            return;
        }
    }
}

uint32_t AList::removeAt(uint32_t position) {
    if (position >= count_) {
        return count_;
    }
    void* element = items_[position];
    deleteElement(element);
    std::memmove(items_ + position, items_ + position + 1, (count_ - position - 1) * sizeof(void*));
    --count_;
    return count_;
}

uint32_t AList::removeAndDelete(void* element) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (items_[i] == element) {
            return removeAt(i);
        }
    }
    return count_;
}

void AList::deleteAll() {
    for (uint32_t i = 0; i < count_; ++i) {
        void* element = items_[i];
        items_[i] = nullptr;
        deleteElement(element);
    }
    if (capacity_ != 0) {
        delete[] items_;
        items_ = nullptr;
        capacity_ = 0;
    }
    count_ = 0;
}

void AList::takeOver(AList& other) {
    if (&other == this) {
        return;
    }
    deleteAll();
    if (other.count_ > 0) {
        items_ = new void*[other.count_];
        std::memcpy(items_, other.items_, other.count_ * sizeof(void*));
        capacity_ = count_ = other.count_;
    }
    delete[] other.items_;
    other.items_ = nullptr;
    other.capacity_ = other.count_ = 0;
}

// ---------------------------------------------------------------------------

IList::~IList() = default;

void IList::append(IListElement* element) {
    if (element == nullptr) {
        return;
    }
    tail_->next = element;
    tail_ = element;
    ++count_;
}

void IList::prepend(IListElement* element) {
    if (element == nullptr) {
        return;
    }
    element->next = anchor_.next;
    anchor_.next = element;
    if (tail_ == &anchor_) {
        tail_ = element;
    }
    ++count_;
}

void IList::insertAt(IListElement* element, int32_t position) {
    if (element == nullptr) {
        return;
    }
    IListLink* before = &anchor_;
    for (int32_t i = 0; i < position && before->next != nullptr; ++i) {
        before = before->next;
    }
    element->next = before->next;
    before->next = element;
    if (before == tail_) {
        tail_ = element;
    }
    ++count_;
}

IListLink* IList::unlink(IListElement* element) {
    IListLink* before = &anchor_;
    while (before->next != nullptr && before->next != element) {
        before = before->next;
    }
    if (element == nullptr || before->next != element) {
        return nullptr;
    }
    before->next = element->next;
    element->next = nullptr;
    if (tail_ == element) {
        tail_ = before;
    }
    --count_;
    return before;
}

void IList::remove(IListElement* element) {
    if (unlink(element) != nullptr) {
        delete element;
    }
}

void IList::unlinkAll() {
    for (IListElement* e = anchor_.next; e != nullptr;) {
        IListElement* next = e->next;
        e->next = nullptr;
        e = next;
    }
    anchor_.next = nullptr;
    tail_ = &anchor_;
    count_ = 0;
}

void IList::deleteAll() {
    IListElement* e = anchor_.next;
    anchor_.next = nullptr;
    tail_ = &anchor_;
    count_ = 0;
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
    if (other.anchor_.next != nullptr) {
        anchor_.next = other.anchor_.next;
        tail_ = other.tail_;
        count_ = other.count_;
    }
    other.anchor_.next = nullptr;
    other.tail_ = &other.anchor_;
    other.count_ = 0;
}

int32_t IList::countElements() const {
    int32_t n = 0;
    for (const IListElement* e = anchor_.next; e != nullptr; e = e->next) {
        ++n;
    }
    return n;
}

IListElement* IList::at(int32_t position) const {
    if (position < 0) {
        return nullptr;
    }
    IListElement* e = anchor_.next;
    for (int32_t i = 0; i < position && e != nullptr; ++i) {
        e = e->next;
    }
    return e;
}

int32_t IList::indexOf(const IListElement* element) const {
    int32_t i = 0;
    for (const IListElement* e = anchor_.next; e != nullptr; e = e->next, ++i) {
        if (e == element) {
            return i;
        }
    }
    return i;
}

int32_t IList::contains(const IListElement* element) const {
    for (const IListElement* e = anchor_.next; e != nullptr; e = e->next) {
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

DList::DList() : head_{nullptr, &tail_, nullptr}, tail_{nullptr, nullptr, &head_} {}

DList::~DList() { clear(); }

void DList::deleteElement(void*) {}

int DList::compare(const void* a, const void* b) const {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void DList::linkAfter(Node* before, void* data) {
    Node* node = new Node{data, before->next, before};
    before->next->prev = node;
    before->next = node;
    ++count_;
}

void DList::append(void* data) { linkAfter(tail_.prev, data); }
void DList::prepend(void* data) { linkAfter(&head_, data); }

void DList::insertAt(void* data, int32_t position) {
    Node* before = &head_;
    for (int32_t i = 0; i < position && before->next != &tail_; ++i) {
        before = before->next;
    }
    linkAfter(before, data);
}

void DList::unlinkNode(Node* node, bool destroy) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --count_;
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
    Node* node = head_.next;
    for (int32_t i = 0; i < position && node != &tail_; ++i) {
        node = node->next;
    }
    if (node != &tail_) {
        unlinkNode(node, true);
    }
}

void DList::removeData(void* data) {
    for (Node* node = head_.next; node != &tail_; node = node->next) {
        if (node->data == data) {
            unlinkNode(node, true);
            return;
        }
    }
}

void DList::deleteAll() {
    Node* node = head_.next;
    head_.next = &tail_;
    tail_.prev = &head_;
    count_ = 0;
    while (node != &tail_) {
        Node* next = node->next;
        void* data = node->data;
        node->data = kFreedMark;
        delete node;
        deleteElement(data);
        node = next;
    }
}

void DList::clear() {
    Node* node = head_.next;
    head_.next = &tail_;
    tail_.prev = &head_;
    count_ = 0;
    while (node != &tail_) {
        Node* next = node->next;
        node->data = kFreedMark;
        delete node;
        node = next;
    }
}

void* DList::at(int32_t position) const {
    if (position < 0) {
        return nullptr;
    }
    const Node* node = head_.next;
    for (int32_t i = 0; i < position && node != &tail_; ++i) {
        node = node->next;
    }
    return node != &tail_ ? node->data : nullptr;
}

int32_t DList::indexOf(const void* data) const {
    int32_t i = 0;
    for (const Node* node = head_.next; node != &tail_; node = node->next, ++i) {
        if (node->data == data) {
            return i;
        }
    }
    return -1;
}

int32_t DList::contains(const void* data) const { return indexOf(data) >= 0 ? 1 : 0; }

void DList::sort() {
    if (count_ < 2) {
        return;
    }
    std::vector<Node*> nodes;
    nodes.reserve(static_cast<size_t>(count_));
    for (Node* node = head_.next; node != &tail_; node = node->next) {
        nodes.push_back(node);
    }
    quickSort(nodes.data(), 0, count_ - 1);
}

// Swaps only data pointers; recurses on the smaller side so the depth stays logarithmic.
void DList::quickSort(Node** nodes, int32_t lo, int32_t hi) {
    while (lo < hi) {
        const void* pivot = nodes[lo + (hi - lo) / 2]->data;
        int32_t i = lo;
        int32_t j = hi;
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
