// Note index sets: the (document id, note index) pairs an edit hands to its
// undo point. The pairs keep the order they came in; an open-addressed hash
// beside them answers whether a pair is present, so that adding n notes
// costs O(n) even for the 5,000,000 notes of the largest list.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "document/document_internal.h"
#include "document/undo.h"
#include "document/zel_list.h"

namespace {

// Slots start at this count and double while the set is more than half full.
constexpr uint32_t kFirstSlotCount = 64;

uint32_t slotOf(int32_t documentId, uint32_t note, uint32_t mask) {
    // 64-bit multiplicative hash (Fibonacci hashing) of the pair.
    const uint64_t key = (uint64_t{static_cast<uint32_t>(documentId)} << 32) | note;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The slot that holds the pair, or the empty slot where it would go.
uint32_t findSlot(const NoteIndexSet& set, int32_t documentId, uint32_t note) {
    const uint32_t mask = set.slotCount - 1;
    uint32_t slot = slotOf(documentId, note, mask);
    while (set.slots[slot] != 0) {
        const NoteIndexPair& pair = set.pairs[set.slots[slot] - 1];
        if (pair.documentId == documentId && pair.note == note) {
            break;
        }
        slot = (slot + 1) & mask;
    }
    return slot;
}

// Rebuilds the hash with slotCount slots; false (set unchanged) when short of memory.
bool rehash(NoteIndexSet& set, uint32_t slotCount) {
    auto* slots = static_cast<uint32_t*>(documentCalloc(slotCount, sizeof(uint32_t)));
    if (slots == nullptr) {
        return false;
    }
    std::free(set.slots);
    set.slots = slots;
    set.slotCount = slotCount;
    for (int32_t i = 0; i < set.count; ++i) {
        set.slots[findSlot(set, set.pairs[i].documentId, set.pairs[i].note)] =
            static_cast<uint32_t>(i) + 1;
    }
    return true;
}

bool reservePairs(NoteIndexSet& set, int32_t needed) {
    if (needed <= set.capacity) {
        return true;
    }
    int64_t capacity = set.capacity > 0 ? set.capacity : 16;
    while (capacity < needed) {
        capacity *= 2;
    }
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    auto* pairs = static_cast<NoteIndexPair*>(
        documentRealloc(set.pairs, sizeof(NoteIndexPair) * static_cast<size_t>(capacity)));
    if (pairs == nullptr) {
        return false;
    }
    set.pairs = pairs;
    set.capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

bool initNoteIndexSet(NoteIndexSet* set, int32_t capacity) {
    *set = NoteIndexSet{};
    return capacity <= 0 || reservePairs(*set, capacity);
}

bool noteIndexSetContains(const NoteIndexSet* set, int32_t documentId, uint32_t note) {
    return set != nullptr && set->slotCount != 0 &&
           set->slots[findSlot(*set, documentId, note)] != 0;
}

bool addToNoteIndexSet(NoteIndexSet* set, int32_t documentId, uint32_t note) {
    if (set == nullptr || documentId == kNoZelId || set->count == INT32_MAX) {
        return false;
    }
    if (noteIndexSetContains(set, documentId, note)) {
        return false;
    }
    if (uint64_t{static_cast<uint32_t>(set->count) + 1} * 2 > set->slotCount) {
        uint64_t slots = set->slotCount != 0 ? set->slotCount : kFirstSlotCount;
        while (uint64_t{static_cast<uint32_t>(set->count) + 1} * 2 > slots) {
            slots *= 2;
        }
        if (slots > UINT32_MAX / 2 + 1 || !rehash(*set, static_cast<uint32_t>(slots))) {
            return false;
        }
    }
    if (!reservePairs(*set, set->count + 1)) {
        return false;
    }
    set->pairs[set->count] = NoteIndexPair{documentId, note};
    ++set->count;
    set->slots[findSlot(*set, documentId, note)] = static_cast<uint32_t>(set->count);
    return true;
}

void freeNoteIndexSet(NoteIndexSet* set) {
    if (set == nullptr) {
        return;
    }
    std::free(set->pairs);
    std::free(set->slots);
    *set = NoteIndexSet{};
}
