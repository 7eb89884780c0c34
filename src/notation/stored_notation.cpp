// The notation a note keeps: its stored note values and the rests leading up
// to it (the document's notation block), inserted into, copied and replaced
// without a block owned twice or lost, and the current track's notes as the
// notation reads them. Owns no globals; callers hold lockTrackData.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "notation/notation_internal.h"

namespace {

// The note's notation block, made zeroed when absent; nullptr when short of memory.
NoteNotationRecord* blockOf(NoteRecord& note) {
    // An existing block is returned as it is, so a caller that adds entries must already know how
    // many of them count.
    if (note.notation == nullptr) {
        note.notation = static_cast<NoteNotationRecord*>(std::calloc(1, sizeof(NoteNotationRecord)));
    }
    return note.notation;
}

// Returns how many of the n values went in, which is fewer when the list fills up. With capacity
// 4, count 3, p 1 and n 2, one value fits: entries 1 and 2 move to 2 and 3, values[0] lands at 1
// and the count becomes 4. The values must not lie in the list itself, because the move shifts it
// before they are read.
int32_t insertInto(NotationEntryRecord* list, int32_t capacity, int32_t* count, int32_t p,
                   const NoteValue* values, int32_t n) {
    const int32_t used = std::clamp(*count, 0, capacity);
    const int32_t at = std::clamp(p, 0, used);
    const int32_t fits = std::min(n, capacity - used);
    if (fits <= 0) {
        return 0;
    }
    // Records move with their blocks; the inserted ones get blocks of their own.
    std::memmove(static_cast<void*>(list + at + fits), list + at,
                 sizeof(NotationEntryRecord) * static_cast<size_t>(used - at));
    for (int32_t i = 0; i < fits; ++i) {
        list[at + i] = values[i];
        // The assignment copied the caller's block pointers; without this step the list and the
        // caller would own the same blocks.
        duplicateNoteValueBlocks(list[at + i]);
    }
    *count = used + fits;
    return fits;
}

}  // namespace

// The pointer leads straight into list 0, so it names another note once the list is reordered.
NoteRecord* currentNote(int64_t index) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || index < 0) {
        return nullptr;
    }
    NoteList& list = gTracks[t].noteLists[0];
    return index < static_cast<int64_t>(list.count) ? &list.notes[index] : nullptr;
}

int32_t currentNoteCount() {
    const int32_t t = resolveTrack(-1);
    return t < 0 ? 0 : static_cast<int32_t>(gTracks[t].noteLists[0].count);
}

bool isNotationNoteActive(NoteRecord& note) { return note.isNoteActive(-1, true, false); }

bool hasFiniteNotationTimes(const NoteRecord& note) {
    return std::isfinite(note.sortedStart) && std::isfinite(note.sortedEnd);
}

// Numbers the voices through both staves: staff 1, voice 2 gives kVoicesPerStaff + 2. Marker
// values such as kVoiceUnassigned lie beyond the range and give -1.
int32_t notationVoiceKey(const NoteRecord& note) {
    const int32_t staff = note.setMarks[kStaffMark];
    const int32_t voice = note.setMarks[kVoiceMark];
    if (staff >= kMaxStaves || voice >= kVoicesPerStaff) {
        return -1;
    }
    return staff * kVoicesPerStaff + voice;
}

// A head stores its own index. The index is kept as a float, which holds whole numbers exactly up
// to 2^24, so the plain comparison works.
bool headsOwnChord(const NoteRecord& note, int32_t index) {
    return note.notationValue == static_cast<float>(index);
}

// The field may hold -1 (note excluded) or a number left without a block; both read as 0 here, so
// the result can bound a loop over the items.
int32_t storedValueCount(const NoteRecord& note) {
    return note.notation == nullptr ? 0 : std::clamp(note.notationItemCount, 0, kMaxNoteValues);
}

int32_t storedRestCount(const NoteRecord& note) {
    return note.notation == nullptr ? 0 : std::clamp(note.notationExtraCount, 0, kMaxRestValues);
}

int32_t insertStoredValues(NoteRecord& note, int32_t p, const NoteValue* values, int32_t n) {
    // Read before blockOf: once a new zeroed block exists, a leftover count in the field would
    // pass for real values.
    const int32_t count = storedValueCount(note);
    NoteNotationRecord* block = blockOf(note);
    if (block == nullptr) {
        return 0;
    }
    // Stores the clamped count, so a -1 that excluded the note is gone from here on, even if
    // nothing fits.
    note.notationItemCount = count;
    return insertInto(block->items, kMaxNoteValues, &note.notationItemCount, p, values, n);
}

int32_t insertStoredRests(NoteRecord& note, int32_t p, const NoteValue* values, int32_t n) {
    const int32_t count = storedRestCount(note);
    NoteNotationRecord* block = blockOf(note);
    if (block == nullptr) {
        return 0;
    }
    // As with the values, the clamped count replaces the field: a chord member's -1 mark is lost
    // when a block is at hand.
    note.notationExtraCount = count;
    return insertInto(block->extras, kMaxRestValues, &note.notationExtraCount, p, values, n);
}

void removeStoredRest(NoteRecord& note, int32_t j) {
    const int32_t count = storedRestCount(note);
    // Passing this test also proves that the block exists, since the count is 0 without one.
    if (j < 0 || j >= count) {
        return;
    }
    NotationEntryRecord* rests = note.notation->extras;
    // Must come before the move, which overwrites the entry and with it the only pointers to its
    // blocks.
    releaseNoteValueBlocks(rests[j]);
    std::memmove(static_cast<void*>(rests + j), rests + j + 1,
                 sizeof(NotationEntryRecord) * static_cast<size_t>(count - j - 1));
    // After the move the last slot still repeats the entry before it, pointers included. With
    // count 3 and j 1, entry 2 now sits in slot 1 and slot 2 is zeroed, leaving one owner.
    std::memset(static_cast<void*>(rests + count - 1), 0, sizeof(NotationEntryRecord));
    note.notationExtraCount = count - 1;
}

// Replaces the values only; the target's rests stay. The two notes must be different ones, because
// the target's entries are freed before the source's are read. A source marked -1 counts as empty,
// so the target gets 0 and not the mark.
bool copyStoredValues(NoteRecord& target, const NoteRecord& source) {
    const int32_t count = storedValueCount(source);
    if (target.notation != nullptr) {
        freeNotationEntries(target.notation->items, storedValueCount(target));
    }
    if (count == 0) {
        if (target.notation != nullptr) {
            std::memset(static_cast<void*>(target.notation->items), 0,
                        sizeof target.notation->items);
        }
        target.notationItemCount = 0;
        return true;
    }
    NoteNotationRecord* block = blockOf(target);
    if (block == nullptr) {
        target.notationItemCount = 0;
        return false;
    }
    // From here until copyNotationEntries both lists hold the same block pointers, so nothing may
    // release either of them in between.
    std::memcpy(static_cast<void*>(block->items), source.notation->items,
                sizeof(NotationEntryRecord) * static_cast<size_t>(count));
    std::memset(static_cast<void*>(block->items + count), 0,
                sizeof(NotationEntryRecord) * static_cast<size_t>(kMaxNoteValues - count));
    target.notationItemCount = count;
    return copyNotationEntries(block->items, source.notation->items, count);
}

// The note takes over the blocks of the entries it stores: they are copied bitwise and not
// duplicated, so the caller must not release them afterwards. The arrays must not be the note's
// own, whose entries are freed first.
void replaceStoredNotation(NoteRecord& note, const NoteValue* values, int32_t valueCount,
                           const NoteValue* rests, int32_t restCount, bool keepBlock) {
    if (note.notation != nullptr) {
        freeNotationEntries(note.notation->items, storedValueCount(note));
        freeNotationEntries(note.notation->extras, storedRestCount(note));
    }
    const int32_t items = std::clamp(valueCount, 0, kMaxNoteValues);
    const int32_t extras = std::clamp(restCount, 0, kMaxRestValues);
    if (items == 0 && extras == 0) {
        // keepBlock leaves a zeroed block in place, so a pointer to it stays valid; otherwise an
        // empty note gives its block up.
        if (keepBlock && note.notation != nullptr) {
            *note.notation = NoteNotationRecord{};
        } else {
            std::free(note.notation);
            note.notation = nullptr;
        }
    } else {
        NoteNotationRecord* block = blockOf(note);
        if (block == nullptr) {
            // Short of memory: the values cannot be kept.
            for (int32_t i = 0; i < items; ++i) {
                // The release works on a local copy because the input is const; the caller's array
                // keeps pointers that no longer lead anywhere.
                NoteValue dropped = values[i];
                releaseNoteValueBlocks(dropped);
            }
            for (int32_t i = 0; i < extras; ++i) {
                NoteValue dropped = rests[i];
                releaseNoteValueBlocks(dropped);
            }
            note.notationItemCount = 0;
            note.notationExtraCount = restCount < 0 ? restCount : 0;
            return;
        }
        std::memset(static_cast<void*>(block), 0, sizeof(NoteNotationRecord));
        std::memcpy(static_cast<void*>(block->items), values,
                    sizeof(NotationEntryRecord) * static_cast<size_t>(items));
        std::memcpy(static_cast<void*>(block->extras), rests,
                    sizeof(NotationEntryRecord) * static_cast<size_t>(extras));
    }
    note.notationItemCount = items;
    // A negative rest count is a mark and is kept: restCount -1 stores no rests but leaves -1 in
    // the field. A negative value count becomes 0.
    note.notationExtraCount = restCount < 0 ? restCount : extras;
}

// Only the block goes; the count fields stay as they are, so a -1 mark outlives it.
void releaseEmptyNotationBlock(NoteRecord& note) {
    if (note.notation != nullptr && storedValueCount(note) == 0 && storedRestCount(note) == 0) {
        std::free(note.notation);
        note.notation = nullptr;
    }
}

// Rounds halves up: 7.5 gives 8, 7.49 gives 7.
uint32_t roundTicks(double ticks) {
    const double rounded = ticks + 0.5;
    // Written as a negated test so that NaN, which fails each comparison, also ends as 0.
    if (!(rounded > 0.0)) {
        return 0;
    }
    // Tested before the cast, since converting a double beyond the integer's range is undefined.
    if (rounded >= static_cast<double>(kMaxTicks)) {
        return kMaxTicks;
    }
    return static_cast<uint32_t>(rounded);
}
