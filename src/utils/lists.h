// The shared code base's containers: AList (a growable array of element
// pointers that can destroy its elements), IList (an intrusive singly linked
// list) and DList (a doubly linked list of data pointers between two
// sentinels, with a quicksort). One thread at a time.
#pragma once

#include <cstdint>

class AList {
public:
    explicit AList(uint32_t growStep = 0) : mGrowStep(growStep) {}
    AList(const AList&) = delete;
    AList& operator=(const AList&) = delete;
    virtual ~AList();
    // Destroys one element.
    virtual void deleteElement(void* element) = 0;

    void grow();
    void reserve(uint32_t n);
    void insertAt(void* element, uint32_t position);   // position at most count
    void insertFirst(void* element) { insertAt(element, 0); }
    void append(void* element) { insertAt(element, mCount); }
    void remove(void* element);                         // not destroyed
    uint32_t removeAt(uint32_t position);               // destroyed; the new count
    uint32_t removeAndDelete(void* element);            // destroyed; the new count
    // Destroys every element and frees the array (count 0 when there is none).
    void deleteAll();
    // Destroys its own elements, then takes other's pointers; other ends empty.
    void takeOver(AList& other);
    uint32_t count() const { return mCount; }
    uint32_t capacity() const { return mCapacity; }
    void* at(uint32_t position) const { return position < mCount ? mItems[position] : nullptr; }

private:
    void resize(uint32_t capacity);
    void** mItems = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mCount = 0;
    uint32_t mGrowStep = 0;
};

// An AList of T that deletes its elements with the list.
template <typename T> class TAList : public AList {
public:
    explicit TAList(uint32_t growStep = 0) : AList(growStep) {}
    ~TAList() override { deleteAll(); }
    void deleteElement(void* element) override { delete static_cast<T*>(element); }
    T* operator[](uint32_t position) const { return static_cast<T*>(at(position)); }
};

struct IListLink {
    class IListElement* next = nullptr;
};

class IListElement : public IListLink {
public:
    IListElement() = default;
    IListElement(const IListElement&) = delete;
    IListElement& operator=(const IListElement&) = delete;
    virtual ~IListElement() = default;
};

class IList {
public:
    IList() : mTail(&mAnchor) {}
    IList(const IList&) = delete;
    IList& operator=(const IList&) = delete;
    virtual ~IList();

    void append(IListElement* element);
    void prepend(IListElement* element);
    void insertAt(IListElement* element, int32_t position);   // clamped to the count
    // The predecessor (the anchor for the first), null when not linked here.
    IListLink* unlink(IListElement* element);
    void remove(IListElement* element);   // unlink, then destroy
    void unlinkAll();
    void deleteAll();
    void takeOver(IList& other);
    int32_t countElements() const;
    int32_t count() const { return mCount; }
    IListElement* first() const { return mAnchor.next; }
    IListElement* at(int32_t position) const;
    // Its position, or the number of elements when it is not linked here.
    int32_t indexOf(const IListElement* element) const;
    int32_t contains(const IListElement* element) const;

private:
    IListLink mAnchor;
    IListLink* mTail;
    int32_t mCount = 0;
};

class IListIterator {
public:
    explicit IListIterator(const IList& list) : mList(&list) {}
    virtual ~IListIterator() = default;
    IListElement* first() { return mCurrent = mList->first(); }
    IListElement* next() { return mCurrent = mCurrent != nullptr ? mCurrent->next : nullptr; }
    IListElement* current() const { return mCurrent; }

private:
    IListElement* mCurrent = nullptr;
    const IList* mList;
};

class DList {
public:
    struct Node {
        void* data;
        Node* next;
        Node* prev;
    };

    DList();
    DList(const DList&) = delete;
    DList& operator=(const DList&) = delete;
    virtual ~DList();
    // Destroys one data pointer (nothing by default).
    virtual void deleteElement(void* data);
    // Orders two data pointers: negative, zero or positive (by address by default).
    virtual int compare(const void* a, const void* b) const;

    void append(void* data);
    void prepend(void* data);
    void insertAt(void* data, int32_t position);   // clamped to 0..count
    void removeAt(int32_t position);               // beyond the end: nothing
    void removeData(void* data);
    void deleteAll();
    void clear();   // as deleteAll without destroying the data
    void* at(int32_t position) const;
    int32_t indexOf(const void* data) const;   // -1 when not stored
    int32_t contains(const void* data) const;
    int32_t count() const { return mCount; }
    void sort();
    const Node* firstNode() const { return mHead.next != &mTail ? mHead.next : nullptr; }
    const Node* nextNode(const Node* node) const { return node->next != &mTail ? node->next : nullptr; }

private:
    void linkAfter(Node* before, void* data);
    void unlinkNode(Node* node, bool destroy);
    void quickSort(Node** nodes, int32_t lo, int32_t hi);
    Node mHead;
    Node mTail;
    int32_t mCount = 0;
};
