// Note lists: growth and shrinking of a track's note arrays, resetting,
// deleting and duplicating single notes, their notation blocks and scripting
// objects, and the layouts remembered while scripts change notes.
// Owns gRememberedLayouts. Callers hold lockTrackData.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Keeps each track's NoteRecord arrays packed and moves records as raw bytes, so ownership of
// bodies, notation blocks and script objects goes with the bytes. New slots are zeroed, and a zero
// record owns nothing, which lets spare slots be scanned and released later. Deleting archives a
// note and renumbers the indices held elsewhere before it frees the note's data and closes the
// gap; duplicating reserves a slot first. Separately, rememberNoteLayout stores sizes under a body
// id in the linked list that starts here, and commitRememberedNoteLayouts later works through that
// list.
RememberedLayout* gRememberedLayouts = nullptr;

namespace {

// Points at the list inside gTracks, not at a copy; nullptr for a bad track or a list other than 0
// and 1.
NoteList* listOf(int32_t track, uint32_t list) {
    if (validTrack(track) < 0 || list >= 2) {
        return nullptr;
    }
    return &gTracks[track].noteLists[list];
}

// Frees what records beyond the count still own. Records that own nothing
// are only read, so the untouched zero pages of a large array stay unmapped.
void releaseSpareRecords(NoteList& list, uint32_t from, uint32_t to) {
    // freeBodies and freeNoteNotation null the pointers they free, so a second pass over the same
    // records, for instance after a shrink that failed, finds nothing left to free.
    for (uint32_t i = from; i < to; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.body != nullptr) {
            note.freeBodies(-1);
        }
        if (note.notation != nullptr) {
            freeNoteNotation(note);
        }
    }
}

// An empty or reversed range does nothing. The test also keeps the unsigned difference from
// wrapping: from 10 to 8 would otherwise ask memset for a huge length.
void zeroRecords(NoteRecord* notes, uint32_t from, uint32_t to) {
    if (to > from) {
        std::memset(static_cast<void*>(notes + from), 0,
                    sizeof(NoteRecord) * static_cast<size_t>(to - from));
    }
}

}  // namespace

// Frees what the entries own but not the array itself, which is embedded in the notation block.
// Clearing the pointers makes a repeated call harmless.
void freeNotationEntries(NotationEntryRecord* entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        std::free(entries[i].data);
        std::free(entries[i].spans);
        entries[i].data = nullptr;
        entries[i].spans = nullptr;
    }
}

// Writes only the data and spans pointers; sizes and other fields must already be in target, as
// they are after the memcpy in copyNoteNotation. All pointers are cleared first, so after a false
// return freeNotationEntries can run over these same count entries and meets only null or fresh
// copies.
bool copyNotationEntries(NotationEntryRecord* target, const NotationEntryRecord* source,
                         int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        target[i].data = nullptr;
        target[i].spans = nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (source[i].data != nullptr && source[i].dataSize > 0) {
            target[i].data = static_cast<uint8_t*>(documentMalloc(source[i].dataSize));
            if (target[i].data == nullptr) {
                return false;
            }
            std::memcpy(target[i].data, source[i].data, source[i].dataSize);
        }
        if (source[i].spans != nullptr && source[i].spanCount > 0) {
            target[i].spans = allocateArray<NotationSpanRecord>(source[i].spanCount);
            if (target[i].spans == nullptr) {
                return false;
            }
            std::memcpy(target[i].spans, source[i].spans,
                        sizeof(NotationSpanRecord) * source[i].spanCount);
        }
    }
    return true;
}

namespace {

// Keeps loops inside the fixed arrays of the notation block: a count of -3 gives 0, and one above
// the limit gives the limit.
int32_t entriesInUse(int32_t count, int32_t limit) { return std::clamp(count, 0, limit); }

}  // namespace

// ---------------------------------------------------------------------------
// Growth and shrinking
// ---------------------------------------------------------------------------

bool reserveNotes(uint32_t track, uint8_t list, uint32_t n) {
    // Without the cap, 0xFFFFFFFF would turn into track -1 in the cast.
    NoteList* notes = listOf(static_cast<int32_t>(std::min<uint32_t>(track, INT32_MAX)), list);
    if (notes == nullptr) {
        return false;
    }
    // Added in 64 bits, because a 32-bit sum could wrap to a small number and pass the limit.
    if (static_cast<uint64_t>(notes->count) + n > kMaxNotesPerList) {
        return false;
    }
    // Only room is made here: count stays as it is, and the caller raises it once the new record
    // is filled, as duplicateNote does.
    const uint32_t needed = notes->count + n;
    if (notes->capacity == 0) {
        const uint32_t capacity = n + kNoteGrowth;
        // calloc: the zero pages of a large array are mapped on first touch.
        auto* array = static_cast<NoteRecord*>(documentCalloc(capacity, sizeof(NoteRecord)));
        if (array == nullptr) {
            return false;
        }
        std::free(notes->notes);
        notes->notes = array;
        notes->capacity = capacity;
    } else if (notes->capacity < needed) {
        // Moving to a larger array invalidates NoteRecord pointers and references taken before the
        // call; callers must fetch them again.
        const uint32_t capacity = notes->capacity + n + kNoteGrowth;
        auto* array = static_cast<NoteRecord*>(
            documentRealloc(notes->notes, sizeof(NoteRecord) * static_cast<size_t>(capacity)));
        if (array == nullptr) {
            return false;   // the old array and count stay
        }
        // realloc leaves the added tail uninitialised, and releaseSpareRecords below reads
        // pointers from it, so it has to be zeroed first.
        zeroRecords(array, notes->capacity, capacity);
        notes->notes = array;
        notes->capacity = capacity;
    }
    // Slots past the count may still own a body or notation. These are freed before the clearing
    // below wipes the last pointers to them.
    releaseSpareRecords(*notes, notes->count, needed);
    zeroRecords(notes->notes, notes->count, needed);
    return true;
}

// Gives up the last slot, whichever note was deleted. The caller must already have closed the gap,
// as deleteNote does with its memmove.
bool TLRemoveNote(uint32_t track, uint32_t list) {
    if (validTrack(track) < 0) {
        showMessageBox(0, u"TLRemoveNote() - Track does not exist");
        return false;
    }
    NoteList* notes = listOf(static_cast<int32_t>(track), list);
    if (notes == nullptr || notes->count == 0) {
        showMessageBox(0, u"TLRemoveNote() - Note does not exist");
        return false;
    }
    --notes->count;
    // The caller has moved the records: the one given up is a second copy of
    // a note (or already released) and must not be freed again.
    zeroRecords(notes->notes, notes->count, notes->count + 1);
    // With the last note gone the array goes too; capacity 0 sends the next reserveNotes to its
    // calloc branch.
    if (notes->count == 0) {
        releaseSpareRecords(*notes, 0, notes->capacity);
        std::free(notes->notes);
        notes->notes = nullptr;
        notes->capacity = 0;
        return true;
    }
    // Gives back one kNoteGrowth step at a time. The new end stays at or past the count only while
    // kNoteShrinkSpare is no smaller than kNoteGrowth.
    if (notes->capacity - notes->count >= kNoteShrinkSpare) {
        const uint32_t capacity = notes->capacity - kNoteGrowth;
        releaseSpareRecords(*notes, capacity, notes->capacity);
        auto* array = static_cast<NoteRecord*>(
            documentRealloc(notes->notes, sizeof(NoteRecord) * static_cast<size_t>(capacity)));
        // A failed shrink keeps the larger array; the note is removed either way.
        if (array != nullptr) {
            notes->notes = array;
            notes->capacity = capacity;
        }
    }
    return true;
}

// Sets the count without freeing any note it drops: their data must already be released or moved
// by the caller. A false return leaves the count and the notes below it unchanged.
bool TLSetNumNotes(uint32_t track, uint32_t list, uint32_t n) {
    if (validTrack(track) < 0) {
        showMessageBox(0, u"TLSetNumNotes() - Track does not exist");
        return false;
    }
    NoteList* notes = listOf(static_cast<int32_t>(track), list);
    if (notes == nullptr || n > kMaxNotesPerList) {
        return false;
    }
    if (n == notes->count) {
        return true;
    }
    if (notes->notes == nullptr) {
        if (n == 0) {
            return true;
        }
        const uint32_t capacity = n + kNoteSetSpare;
        auto* array = static_cast<NoteRecord*>(documentCalloc(capacity, sizeof(NoteRecord)));
        if (array == nullptr) {
            return false;
        }
        notes->notes = array;
        notes->capacity = capacity;
        notes->count = n;
        return true;
    }
    // The array is sized to the new count plus a fixed spare, so a call can enlarge the array even
    // while it lowers the count.
    const uint32_t capacity = n == 0 ? 0 : n + kNoteSetSpare;
    if (capacity == 0) {
        // Every note dropped: they belong to the caller; spare records are released.
        releaseSpareRecords(*notes, notes->count, notes->capacity);
        std::free(notes->notes);
        notes->notes = nullptr;
    } else if (capacity < notes->capacity) {
        // The records that were already spare are released with the space
        // they leave; the array then shrinks in place (no copy of the notes).
        // A failed shrink leaves every note where it was.
        releaseSpareRecords(*notes, std::max(notes->count, capacity), notes->capacity);
        auto* array = static_cast<NoteRecord*>(
            documentRealloc(notes->notes, sizeof(NoteRecord) * static_cast<size_t>(capacity)));
        if (array == nullptr) {
            return false;
        }
        notes->notes = array;
        notes->capacity = capacity;
    } else if (capacity > notes->capacity) {
        auto* array = static_cast<NoteRecord*>(
            documentRealloc(notes->notes, sizeof(NoteRecord) * static_cast<size_t>(capacity)));
        if (array == nullptr) {
            return false;
        }
        // Only the slots realloc added are cleared; they start at the old capacity, which is why
        // notes->capacity is updated last.
        zeroRecords(array, notes->capacity, capacity);
        notes->notes = array;
    }
    // Notes dropped from the count belong to the caller (they are usually
    // second copies of records it moved): they are cleared, not freed.
    if (n < notes->count && capacity > 0) {
        // The smaller bound matters after a shrink, when the array may end before the old count.
        // Going from 10 notes to 7 with room for at least 10 clears records 7, 8 and 9.
        zeroRecords(notes->notes, n, std::min(notes->count, capacity));
    }
    notes->capacity = capacity;
    notes->count = n;
    return true;
}

// ---------------------------------------------------------------------------
// Single notes
// ---------------------------------------------------------------------------

void NoteRecord::reset(int32_t newPartCount) {
    notationValue = -1.0f;   // in no chord
    passMarks[0] = 0;
    passMarks[1] = 0;
    // Reads the notation pointer, so reset needs a record that is zeroed or valid, not raw memory.
    freeNoteNotation(*this);
    flags = 0;
    setMarks[0] = 0;
    setMarks[1] = 0;
    audioGroupId = 0;
    audioGroup = nullptr;
    scriptObject = nullptr;
    // With a count of 0 or less the pitch fields and the body survive the reset. Any positive
    // count gives exactly one part.
    if (newPartCount > 0) {
        partCount = 1;
        frequency = 0.0f;
        pitch = 0.0f;
        level = 0;
        // The body is dropped, not freed; a caller that still owns it must call freeBodies first.
        // The same holds for scriptObject above.
        body = nullptr;
    }
}

// Both -1 and 0 release the body; a positive part does nothing.
void NoteRecord::freeBodies(int32_t part) {
    if (part > 0) {
        return;   // one pitch part only
    }
    if (body != nullptr) {
        deleteNoteBody(body);
        body = nullptr;
    }
}

void freeNoteNotation(NoteRecord& note) {
    // The clamped counts decide which entries are visited, so they must still be intact here and
    // are zeroed only afterwards.
    if (note.notation != nullptr) {
        freeNotationEntries(note.notation->items,
                            entriesInUse(note.notationItemCount, kMaxNotationItems));
        freeNotationEntries(note.notation->extras,
                            entriesInUse(note.notationExtraCount, kMaxNotationExtras));
        std::free(note.notation);
        note.notation = nullptr;
    }
    note.notationItemCount = 0;
    note.notationExtraCount = 0;
}

bool copyNoteNotation(NoteRecord& target, const NoteRecord& source) {
    // Overwritten without freeing, because target is often a byte copy of source and its pointer
    // is then the source's own block. A target with a block of its own must release it before the
    // call.
    target.notation = nullptr;
    target.notationItemCount = source.notationItemCount;
    target.notationExtraCount = source.notationExtraCount;
    if (source.notation == nullptr) {
        return true;
    }
    auto* block = static_cast<NoteNotationRecord*>(documentMalloc(sizeof(NoteNotationRecord)));
    if (block == nullptr) {
        // Zero counts keep the note consistent with having no block.
        target.notationItemCount = 0;
        target.notationExtraCount = 0;
        return false;
    }
    std::memcpy(static_cast<void*>(block), source.notation, sizeof(NoteNotationRecord));
    const int32_t items = entriesInUse(source.notationItemCount, kMaxNotationItems);
    const int32_t extras = entriesInUse(source.notationExtraCount, kMaxNotationExtras);
    // Entries beyond the counts hold no data of their own.
    for (int32_t i = items; i < kMaxNotationItems; ++i) {
        block->items[i].data = nullptr;
        block->items[i].spans = nullptr;
    }
    for (int32_t i = extras; i < kMaxNotationExtras; ++i) {
        block->extras[i].data = nullptr;
        block->extras[i].spans = nullptr;
    }
    const bool copied = copyNotationEntries(block->items, source.notation->items, items) &&
                        copyNotationEntries(block->extras, source.notation->extras, extras);
    target.notation = block;
    if (!copied) {
        freeNoteNotation(target);
        return false;
    }
    return true;
}

void releaseNoteScriptObject(TrackRecord& track, uint32_t list, uint32_t note) {
    if (list >= 2 || note >= track.noteLists[list].count) {
        return;
    }
    NoteRecord& record = track.noteLists[list].notes[note];
    if (record.scriptObject != nullptr) {
        void* object = record.scriptObject;
        // Cleared before the call, so anything the release runs that looks at this note no longer
        // finds the object.
        record.scriptObject = nullptr;
        callReleaseScriptObject(object);
    }
}

// With keepRecord the note's data is neither archived nor freed, and compact merely overwrites its
// slot, so the data must live on elsewhere. With neither flag the emptied record stays in place
// although indices have already shifted, and the caller has to close the gap.
void deleteNote(uint32_t note, int32_t track, int32_t undoId, bool keepRecord, bool compact) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    if (!keepRecord) {
        // Must come before anything is released, while the note is still whole and at its old
        // index.
        callArchiveNoteBeforeEdit(undoId, static_cast<int16_t>(t), note);
        releaseNoteScriptObject(gTracks[t], 0, note);
        // Notes behind the deleted one move down a place: after deleting note 4, index 5 has to
        // become 4.
        shiftNoteIndices(t, static_cast<int32_t>(note) + 1, -1);
        list.notes[note].freeBodies(-1);
        freeNoteNotation(list.notes[note]);
    }
    if (compact) {
        // Source and target overlap, hence memmove. Deleting note 1 of 5 moves 5 - 1 - 1 = 3
        // records; slot 4 is then a second copy, which TLRemoveNote clears.
        std::memmove(static_cast<void*>(list.notes + note), list.notes + note + 1,
                     sizeof(NoteRecord) * static_cast<size_t>(list.count - note - 1));
        (void)TLRemoveNote(static_cast<uint32_t>(t), 0);
    }
}

// Returns how many different notes were deleted. Duplicates and indices past the end are skipped.
uint32_t deleteNotes(int32_t track, const uint32_t* indices, uint32_t count, int32_t undoId) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || indices == nullptr || count == 0) {
        return 0;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const uint32_t total = list.count;
    auto* table = allocateArray<int32_t>(total);
    if (table == nullptr) {
        // No room for the table: one by one, highest index first.
        uint32_t deleted = 0;
        for (uint32_t i = count; i-- > 0;) {
            // This path relies on ascending indices: each is compared with its right neighbour to
            // skip repeats. For 3, 3, 7 it deletes 7, then one 3. Going downwards keeps the
            // remaining indices valid.
            if (indices[i] < list.count && (i + 1 == count || indices[i] < indices[i + 1])) {
                deleteNote(indices[i], t, undoId, false, true);
                ++deleted;
            }
        }
        return deleted;
    }
    for (uint32_t i = 0; i < total; ++i) {
        table[i] = 0;
    }
    uint32_t marked = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // At this stage 0 means keep and -1 delete. Testing for 0 counts a repeated index once.
        if (indices[i] < total && table[indices[i]] == 0) {
            table[indices[i]] = -1;
            ++marked;
        }
    }
    int32_t next = 0;
    for (uint32_t i = 0; i < total; ++i) {
        if (table[i] == 0) {
            // Kept notes are numbered in order. Of 5 notes with 1 and 3 marked, the table becomes
            // 0, -1, 1, -1, 2.
            table[i] = next++;
        } else {
            // No record moves until compactNoteList, so i is still the note's original index for
            // both calls.
            callArchiveNoteBeforeEdit(undoId, static_cast<int16_t>(t), i);
            releaseNoteScriptObject(gTracks[t], 0, i);
        }
    }
    compactNoteList(t, table, total, marked);
    std::free(table);
    return marked;
}

// The table needs one entry per note: negative for deleted ones, and for the rest new indices
// rising from 0 without gaps. deleted must equal the number of negative entries, since it sets the
// new count.
void compactNoteList(int32_t t, int32_t* table, uint32_t total, uint32_t deleted) {
    NoteList& list = gTracks[t].noteLists[0];
    removeNoteIndices(t, table, static_cast<int32_t>(total));
    for (uint32_t i = 0; i < total; ++i) {
        NoteRecord& note = list.notes[i];
        if (table[i] < 0) {
            note.freeBodies(-1);
            freeNoteNotation(note);
        } else if (static_cast<uint32_t>(table[i]) != i) {
            // Going upwards is essential: the new index is below i, so the slot written to has
            // already been freed or copied on. With the table 0, -1, 1, -1, 2, record 2 goes to
            // slot 1 and record 4 to slot 2.
            std::memcpy(static_cast<void*>(&list.notes[table[i]]), &note, sizeof(NoteRecord));
        }
    }
    // The slots past the new count hold stale bytes of moved or freed notes. TLSetNumNotes drops
    // them without freeing, which would otherwise destroy bodies that the moved records still use.
    if (!TLSetNumNotes(static_cast<uint32_t>(t), 0, total - deleted)) {
        // No room for the smaller array: the records after the count are
        // second copies and are cleared in place.
        std::memset(static_cast<void*>(list.notes + (total - deleted)), 0,
                    sizeof(NoteRecord) * deleted);
        list.count = total - deleted;
    }
}

// Returns the new record, or nullptr with the count unchanged. The pointer lasts only until the
// array is next resized.
NoteRecord* duplicateNote(int32_t note, int32_t track, bool atEnd, bool copyBody) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        return nullptr;
    }
    // The body copy is made first so that a failure leaves the list untouched.
    NoteBody* bodyCopy = nullptr;
    const NoteBody* sourceBody = gTracks[t].noteLists[0].notes[note].body;
    if (copyBody && sourceBody != nullptr &&
        !duplicateNoteBody(sourceBody, &bodyCopy, false, false, true, 0, nullptr, false, -1.0f,
                           -1.0f, false)) {
        return nullptr;
    }
    // May move the array, so references to records are taken only after this call.
    if (!reserveNotes(static_cast<uint32_t>(t), 0, 1)) {
        deleteNoteBody(bodyCopy);
        return nullptr;
    }
    NoteList& list = gTracks[t].noteLists[0];
    uint32_t target = list.count;
    if (atEnd) {
        std::memcpy(static_cast<void*>(&list.notes[target]), &list.notes[note], sizeof(NoteRecord));
    } else {
        // Shifts the source along with its followers, which leaves its bytes in both slots.
        // Duplicating note 2 of 5 moves records 2 to 4 into slots 3 to 5, and slot 3 becomes the
        // copy.
        std::memmove(static_cast<void*>(list.notes + note + 1), list.notes + note,
                     sizeof(NoteRecord) * static_cast<size_t>(list.count - note));
        target = static_cast<uint32_t>(note) + 1;
    }
    ++list.count;
    NoteRecord& copy = list.notes[target];
    const NoteRecord& source = list.notes[note];
    copy.flags &= ~(kNoteFlagInUndoBase | kNoteFlagNoPhaseAlign);
    // The object stays with the source; if both records held it, it would be released twice.
    copy.scriptObject = nullptr;
    (void)copyNoteNotation(copy, source);
    if (!atEnd) {
        // Indices after the source go up by one; the source keeps its own. A copy at the end
        // displaces nothing, so it needs no shift.
        shiftNoteIndices(t, note + 1, 1);
    }
    if (copyBody) {
        // Without copyBody the duplicate still points at the source's body, and the caller must
        // replace that pointer before either note is released.
        copy.body = bodyCopy;
    }
    if (source.audioGroup != nullptr) {
        // Comes after the shift, so target is the copy's final index.
        callAddNoteToAudioGroup(t, source.audioGroup, target);
    }
    return &list.notes[target];
}

NoteRecord* duplicateNoteToEnd(uint32_t note, int32_t track, bool silence) {
    // Larger values would turn negative in the cast to int32_t below.
    if (note > static_cast<uint32_t>(INT32_MAX)) {
        return nullptr;
    }
    // Asks for a body copy even when silencing, since the clearing below must not reach the
    // source's amplitudes.
    NoteRecord* copy = duplicateNote(static_cast<int32_t>(note), track, true, true);
    if (copy != nullptr && silence && copy->body != nullptr) {
        NoteBody& body = *copy->body;
        // A negative frame count would become an enormous size_t.
        const size_t frames = static_cast<size_t>(std::max(body.frameCount(), 0));
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            HarmonicArrays* arrays = body.harmonics[h];
            if (arrays != nullptr && arrays->amplitudes != nullptr) {
                // Covers one 16-bit value per frame and layer of this harmonic.
                std::memset(arrays->amplitudes, 0, sizeof(uint16_t) * frames * body.layerCounts[h]);
            }
        }
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Layouts remembered while scripts change notes
// ---------------------------------------------------------------------------

RememberedLayout* rememberNoteLayout(int32_t zelId, const NoteRecord& note, int32_t kind,
                                     bool merge) {
    if (note.body == nullptr) {
        return nullptr;
    }
    const NoteBody& body = *note.body;
    RememberedLayout* record = gRememberedLayouts;
    RememberedLayout* last = nullptr;
    for (; record != nullptr; last = record, record = record->next) {
        // One record per body, whichever note or caller asks, so repeated script edits of a note
        // share it.
        if (record->bodyId == body.bodyId) {
            break;
        }
    }
    if (record == nullptr) {
        record = static_cast<RememberedLayout*>(documentCalloc(1, sizeof(RememberedLayout)));
        if (record == nullptr) {
            return nullptr;
        }
        // Set by the first call only; later calls for the same body do not change it.
        record->zelId = zelId;
        record->bodyId = body.bodyId;
        record->merge = merge ? 1 : 0;
        if (last != nullptr) {
            last->next = record;
        } else {
            gRememberedLayouts = record;
        }
    } else if (merge) {
        // Once any caller has asked for merging, later calls without it do not take it back.
        record->merge |= 1;
    }
    const uint8_t kindBit = static_cast<uint8_t>(kind);
    // Each kind is stored once, so the value from before the first change survives. If a body has
    // 8 harmonics, is remembered, grows to 12 and is remembered again, the record still says 8.
    // Callers must therefore call this before they change the body.
    if ((record->kinds & kindBit) == 0) {
        if (kindBit == kRememberedHarmonicCount) {
            record->harmonicCount = body.harmonicCount;
        } else if (kindBit == kRememberedLayerCounts) {
            std::memcpy(record->layerCounts, body.layerCounts, sizeof(record->layerCounts));
        } else if (kindBit == kRememberedFrameCount) {
            record->frameCount = body.frameCount();
        } else {
            // An unknown kind sets no bit, but the record, perhaps newly made, stays in the list.
            return record;
        }
        record->kinds |= kindBit;
    }
    return record;
}

// Handles the records of one Zel, or of all for -1. A record whose track or note can no longer be
// found is freed without further work.
void commitRememberedNoteLayouts(int32_t id) {
    // link points at the pointer that leads to the current record, so removing the head needs no
    // special case.
    RememberedLayout** link = &gRememberedLayouts;
    while (*link != nullptr) {
        RememberedLayout* record = *link;
        if (id != -1 && record->zelId != id) {
            link = &record->next;
            continue;
        }
        const int32_t slot = validTrack(callTrackOfZelId(record->zelId, false));
        if (slot >= 0) {
            NoteList& list = gTracks[slot].noteLists[0];
            for (uint32_t n = 0; n < list.count; ++n) {
                NoteRecord& note = list.notes[n];
                if (note.body == nullptr || note.body->bodyId != record->bodyId) {
                    continue;
                }
                note.updatePitchFields(0, slot);
                if (note.body->bodyId == editSessionBodyId()) {
                    // Null serves as a marker here: the record itself is still linked through
                    // *link, and the test after the search steps over it instead of freeing it.
                    record = nullptr;   // stays for the open edit session
                } else if (tidyScriptEditedNote(note.body, record->kinds, record->merge & 1,
                                                    record, static_cast<int32_t>(n), slot)) {
                    callInvalidateScriptNoteChildren(record->zelId, static_cast<int32_t>(n));
                }
                // The search ends at the first note with this body id.
                break;
            }
        }
        if (record == nullptr) {
            link = &(*link)->next;
            continue;
        }
        *link = record->next;
        // Freed only now, because tidyScriptEditedNote is given the record and reads its sizes
        // from it.
        std::free(record);
    }
}

// Drops all records without tidying the notes they describe.
void forgetRememberedLayouts() {
    while (gRememberedLayouts != nullptr) {
        RememberedLayout* next = gRememberedLayouts->next;
        std::free(gRememberedLayouts);
        gRememberedLayouts = next;
    }
}
