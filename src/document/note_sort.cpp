// Note sorting: keeps note list 0 of a track in order of effectiveStart. The
// sort works on a permutation of indices over the narrowed disordered stretch,
// moves each displaced record once and hands the permutation to
// remapNoteIndices so that every index holder follows. Owns gNotesReordering.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/track_locks.h"
#include "document/track_store.h"

uint8_t gNotesReordering = 0;

namespace {

// Below this many notes the narrowing exchange sort is quicker than the quicksort.
constexpr int32_t kQuicksortMinimum = 1024;
// Running values of narrowSortRange: below and above every start.
constexpr float kNoDisorderHigh = 0.0f;
constexpr float kNoDisorderLow = 999999.0f;

// The narrowing exchange sort: passes of neighbour exchanges over a window
// that shrinks to the stretch of the last pass's exchanges. Stable.
void exchangeSort(const NoteRecord* notes, int32_t* order, int32_t n) {
    int32_t lo = 0;
    int32_t hi = n;
    while (true) {
        int32_t firstExchange = -1;
        int32_t lastExchange = -1;
        for (int32_t p = lo; p < hi - 1; ++p) {
            if (notes[order[p]].effectiveStart > notes[order[p + 1]].effectiveStart) {
                std::swap(order[p], order[p + 1]);
                if (firstExchange < 0) {
                    firstExchange = p;
                }
                lastExchange = p;
            }
        }
        if (firstExchange < 0) {
            return;
        }
        lo = std::max(0, firstExchange - 1);
        hi = std::min(n, lastExchange + 1);
    }
}

// The non-recursive quicksort of the family: key(k) gives the start of entry
// k and exchange moves entries; the stacks hold pending [begin, end) ranges.
template <typename Key, typename Move>
bool quicksortRanges(int32_t n, Key& key, Move& move) {
    if (n < 2) {
        return true;
    }
    // A range of two or more entries at depth d leaves at least d pivots
    // placed, so n entries never need more than n stack slots.
    std::vector<int32_t> begins(static_cast<size_t>(n));
    std::vector<int32_t> ends(static_cast<size_t>(n));
    int32_t top = 0;
    begins[0] = 0;
    ends[0] = n;
    while (top >= 0) {
        const int32_t b = begins[top];
        const int32_t e = ends[top];
        if (e - b < 2) {
            --top;
            continue;
        }
        // The pivot leaves a hole at b; entries that do not stay fill the
        // hole on the other side, moving inwards alternately.
        move.takePivot(b);
        const float pivot = key.pivot();
        int32_t left = b;
        int32_t right = e - 1;
        while (left < right) {
            while (left < right && key(right) > pivot) {
                --right;
            }
            if (left < right) {
                move(right, left);
                ++left;
            }
            while (left < right && key(left) < pivot) {
                ++left;
            }
            if (left < right) {
                move(left, right);
                --right;
            }
        }
        move.placePivot(left);
        // [b, m) stays below; [m + 1, e) is done first.
        ends[top] = left;
        ++top;
        begins[top] = left + 1;
        ends[top] = e;
    }
    return true;
}

// An index array sorted by the starts of the notes it names.
struct IndexKey {
    const NoteRecord* notes;
    const int32_t* order;
    float pivotStart;
    float operator()(int32_t k) const { return notes[order[k]].effectiveStart; }
    float pivot() const { return pivotStart; }
};

struct IndexMove {
    int32_t* order;
    IndexKey* key;
    int32_t pivotEntry = 0;
    void takePivot(int32_t b) {
        pivotEntry = order[b];
        key->pivotStart = key->notes[pivotEntry].effectiveStart;
    }
    void operator()(int32_t from, int32_t to) { order[to] = order[from]; }
    void placePivot(int32_t m) { order[m] = pivotEntry; }
};

bool quicksortIndexArray(const NoteRecord* notes, int32_t* order, int32_t n) {
    if (notes == nullptr || order == nullptr) {
        return true;
    }
    IndexKey key{notes, order, 0.0f};
    IndexMove move{order, &key};
    return quicksortRanges(n, key, move);
}

// Records sorted in place, with a parallel index array moved the same way.
struct RecordKey {
    const NoteRecord* notes;
    float pivotStart;
    float operator()(int32_t k) const { return notes[k].effectiveStart; }
    float pivot() const { return pivotStart; }
};

struct RecordMove {
    NoteRecord* notes;
    int32_t* order;
    RecordKey* key;
    NoteRecord pivotRecord{};
    int32_t pivotIndex = 0;
    void takePivot(int32_t b) {
        std::memcpy(static_cast<void*>(&pivotRecord), &notes[b], sizeof(NoteRecord));
        pivotIndex = order[b];
        key->pivotStart = pivotRecord.effectiveStart;
    }
    void operator()(int32_t from, int32_t to) {
        std::memcpy(static_cast<void*>(&notes[to]), &notes[from], sizeof(NoteRecord));
        order[to] = order[from];
    }
    void placePivot(int32_t m) {
        std::memcpy(static_cast<void*>(&notes[m]), &pivotRecord, sizeof(NoteRecord));
        order[m] = pivotIndex;
    }
};

void refreshSortedCopies(NoteList& list) {
    for (uint32_t i = 0; i < list.count; ++i) {
        list.notes[i].sortedStart = list.notes[i].effectiveStart;
        list.notes[i].sortedEnd = list.notes[i].effectiveEnd;
    }
}

void sortSelectionGroupOf(int32_t track) {
    NoteGroupNode* group = selectionGroupOfTrack(track);
    if (group == nullptr) {
        return;
    }
    // Ascending, as passes of neighbour exchanges would leave it, without
    // their quadratic cost on a large selection.
    std::sort(group->noteIndices, group->noteIndices + group->noteCount);
}

// Applies the permutation of [first, first + n) to the records, copying only
// the stretch whose entries moved. False when short of memory (nothing moves).
bool applyOrder(NoteList& list, int32_t first, const int32_t* order, int32_t n) {
    int32_t i = 0;
    while (i < n && order[i] == i) {
        ++i;
    }
    int32_t j = n - 1;
    while (j > i && order[j] == j) {
        --j;
    }
    if (i >= n) {
        return true;
    }
    const size_t moved = static_cast<size_t>(j - i + 1);
    auto* temp = allocateArray<NoteRecord>(moved);
    if (temp == nullptr) {
        return false;
    }
    std::memcpy(static_cast<void*>(temp), &list.notes[first + i], moved * sizeof(NoteRecord));
    for (int32_t k = i; k <= j; ++k) {
        std::memcpy(static_cast<void*>(&list.notes[first + k]), &temp[order[k] - i],
                    sizeof(NoteRecord));
    }
    std::free(temp);
    return true;
}

}  // namespace

bool narrowSortRange(int32_t* first, int32_t* end, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        *first = *end = 0;
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    const int32_t count = static_cast<int32_t>(list.count);
    int32_t f = std::clamp(*first, 0, count);
    int32_t e = std::clamp(*end, f, count);
    const auto s = [&](int32_t k) { return list.notes[k].effectiveStart; };
    // Forward: the latest start that something later undercuts.
    float running = kNoDisorderHigh;
    float hi = kNoDisorderHigh;
    for (int32_t k = f; k < e - 1; ++k) {
        if (s(k + 1) < std::max(running, s(k))) {
            hi = std::max(hi, s(k));
        } else {
            running = s(k);
        }
    }
    if (!(hi > 0.0f)) {
        *first = *end = 0;
        return false;
    }
    int32_t newEnd = f;
    for (int32_t j = e - 1; j >= f; --j) {
        if (s(j) <= hi) {
            newEnd = j + 1;
            break;
        }
    }
    if (newEnd == f) {
        *first = *end = f;
        return false;
    }
    e = newEnd;
    // Backward: the earliest start that something earlier overtakes.
    running = kNoDisorderLow;
    float lo = kNoDisorderLow;
    for (int32_t k = e - 1; k > f; --k) {
        if (s(k - 1) > std::min(running, s(k))) {
            lo = std::min(lo, s(k));
        } else {
            running = s(k);
        }
    }
    int32_t d = f;
    while (d < e && s(d) < lo) {
        ++d;
    }
    *first = d;
    *end = e;
    return e - d > 1;
}

bool quicksortNoteIndices(const NoteRecord* notes, int32_t* order, int32_t n) {
    return quicksortIndexArray(notes, order, n);
}

bool quicksortNoteIndexWindow(const NoteRecord* notes, int32_t* order, int32_t offset, int32_t n) {
    if (order == nullptr || offset < 0) {
        return true;
    }
    return quicksortIndexArray(notes, order + offset, n);
}

bool quicksortNoteRecords(NoteRecord* notes, int32_t n, int32_t track) {
    if (notes == nullptr || n < 2) {
        return true;
    }
    // The index table comes first: no table, no sort.
    int32_t* table = track >= 0 ? allocateNoteRemapTable(track) : nullptr;
    if (track >= 0 && table == nullptr) {
        return false;
    }
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    RecordKey key{notes, 0.0f};
    RecordMove move{notes, order.data(), &key};
    quicksortRanges(n, key, move);
    if (track >= 0) {
        remapNoteIndices(track, order.data(), -1, -1, table);
    }
    return true;
}

bool sortTrackNotes(int32_t track, int32_t first, bool useQuicksort) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].noteLists[0].count == 0 || gInputRecordingTrack.load() >= 0) {
        return false;
    }
    const uint8_t wasReordering = gNotesReordering;
    gNotesReordering = 1;
    TrackDataLock lock;
    NoteList& list = gTracks[t].noteLists[0];
    // Compared unsigned: a first beyond the list counts as a long remainder.
    const uint32_t remainder = list.count - static_cast<uint32_t>(first);
    if (remainder <= 1) {
        gNotesReordering = wasReordering;
        return false;
    }
    int32_t from = std::max(first, 0);
    int32_t end = static_cast<int32_t>(list.count);
    if (narrowSortRange(&from, &end, t)) {
        const int32_t n = end - from;
        bool inOrder = false;
        if (n >= kQuicksortMinimum && useQuicksort) {
            inOrder = true;
            for (int32_t k = from; k < end - 1 && inOrder; ++k) {
                inOrder = !(list.notes[k].effectiveStart > list.notes[k + 1].effectiveStart);
            }
        }
        if (!inOrder) {
            auto* order = allocateArray<int32_t>(static_cast<size_t>(n));
            // The index table comes before any record moves: no table, no sort.
            int32_t* table = order != nullptr ? allocateNoteRemapTable(t) : nullptr;
            if (order != nullptr && table != nullptr) {
                std::iota(order, order + n, 0);
                if (n >= kQuicksortMinimum && useQuicksort) {
                    quicksortNoteIndices(list.notes + from, order, n);
                } else {
                    exchangeSort(list.notes + from, order, n);
                }
                if (applyOrder(list, from, order, n)) {
                    remapNoteIndices(t, order, from, end, table);
                    table = nullptr;
                }
            }
            std::free(table);
            std::free(order);
        }
        sortSelectionGroupOf(t);
    }
    refreshSortedCopies(list);
    gNotesReordering = wasReordering;
    return false;
}
