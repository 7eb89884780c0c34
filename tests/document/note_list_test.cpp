// Note lists: growth steps, limits, shrinking, failed growth, and single notes
// deleted, duplicated and reset; layouts remembered for scripts.
#include <algorithm>
#include <cmath>

#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Exercises the array behind a track's note list: how far it grows, when it shrinks, and what a
// refused or failed change leaves behind. Single notes are then deleted, duplicated and reset,
// with a check that group members and the hover index follow their notes. Several tests write the
// count directly after reserving room, because reserving changes the capacity but not the count.
// The last test remembers a note's layout and commits it.
class NoteLists : public DocumentTest {};

TEST_F(NoteLists, GrowthAddsItsStepBeyondTheRequest) {
    const int32_t t = addTrack();
    NoteList& list = gTracks[t].noteLists[0];
    ASSERT_TRUE(reserveNotes(t, 0, 1));
    // The new capacity is count plus request plus 8,192, here 0 + 1 + 8,192.
    EXPECT_EQ(list.capacity, 8193u);
    ASSERT_TRUE(TLSetNumNotes(t, 0, 8193));
    const uint32_t capacityAfterSet = list.capacity;
    // Setting the count leaves a smaller margin than reserving does: n + 4,096, so 12,289 here.
    EXPECT_EQ(capacityAfterSet, 8193u + 4096u);
    list.count = 8193;
    // Enough room: no reallocation.
    ASSERT_TRUE(reserveNotes(t, 0, 1));
    EXPECT_EQ(list.capacity, capacityAfterSet);
    // A fresh list grown one by one reaches 16,386 at count 8,193.
    resetDocumentState();
    const int32_t u = addTrack();
    NoteList& fresh = gTracks[u].noteLists[0];
    // The last pass asks for room at count 8,192 and needs 8,193 records, which just fits, so the
    // first reservation serves the whole loop.
    for (uint32_t i = 0; i < 8193; ++i) {
        ASSERT_TRUE(reserveNotes(u, 0, 1));
        ++fresh.count;
    }
    EXPECT_EQ(fresh.capacity, 8193u);
    // Now 8,194 records are needed, one more than there are: 8,194 + 8,192 = 16,386.
    ASSERT_TRUE(reserveNotes(u, 0, 1));
    EXPECT_EQ(fresh.capacity, 16386u);
}

TEST_F(NoteLists, ReservedRecordsAreZeroAndTheCountStays) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.1f);
    NoteList& list = gTracks[t].noteLists[0];
    ASSERT_TRUE(reserveNotes(t, 0, 3));
    EXPECT_EQ(list.count, 1u);
    // Records 1 to 3 are the reserved ones behind the single note. They are compared byte by byte,
    // so a stale pointer in any field would show.
    for (uint32_t i = 1; i < 4; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&list.notes[i]);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(NoteRecord), [](uint8_t b) { return b == 0; }))
            << "record " << i;
    }
}

TEST_F(NoteLists, TheFiveMillionLimitRefusesWithoutChange) {
    const int32_t t = addTrack();
    NoteList& list = gTracks[t].noteLists[0];
    ASSERT_TRUE(TLSetNumNotes(t, 0, kMaxNotesPerList - 1));
    const uint32_t capacity = list.capacity;
    NoteRecord* array = list.notes;
    // One more note reaches the limit exactly and is allowed; two would pass it. Neither call may
    // reallocate, which the unchanged capacity and array pointer show.
    EXPECT_TRUE(reserveNotes(t, 0, 1));
    EXPECT_FALSE(reserveNotes(t, 0, 2));
    EXPECT_EQ(list.count, kMaxNotesPerList - 1);
    EXPECT_EQ(list.capacity, capacity);
    EXPECT_EQ(list.notes, array);
    EXPECT_FALSE(TLSetNumNotes(t, 0, kMaxNotesPerList + 1));
}

TEST_F(NoteLists, RemovalFreesTheLastAndShrinksAtTwelveThousandSpare) {
    const int32_t t = addTrack();
    NoteList& list = gTracks[t].noteLists[0];
    // From an empty list: 0 + 20,000 + 8,192 = 28,192.
    ASSERT_TRUE(reserveNotes(t, 0, 20000));   // capacity 28,192
    list.count = 20000;
    ASSERT_EQ(list.capacity, 28192u);
    // Down to 12,287 spare: no shrink yet.
    while (list.count > 15905) {
        ASSERT_TRUE(TLRemoveNote(t, 0));
    }
    EXPECT_EQ(list.capacity, 28192u);
    // The count falls to 15,904, which leaves 28,192 - 15,904 = 12,288 spare records. That is the
    // first count at which the array gives back 8,192 of them.
    ASSERT_TRUE(TLRemoveNote(t, 0));   // spare 12,288
    EXPECT_EQ(list.capacity, 28192u - 8192u);
    // Set by hand to reach the last note without thousands of removals. Taking that one away must
    // release the array as well.
    list.count = 1;
    ASSERT_TRUE(TLRemoveNote(t, 0));
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 0u);
    EXPECT_EQ(list.notes, nullptr);

    // A fresh host starts without message boxes, so the two counted below come from the two
    // refused calls, in order.
    HeadlessUiHost& host = freshUiHost();
    EXPECT_FALSE(TLRemoveNote(t, 0));
    EXPECT_FALSE(TLRemoveNote(5, 0));
    ASSERT_EQ(host.boxes().size(), 2u);
    EXPECT_EQ(host.boxes()[0].text, u"TLRemoveNote() - Note does not exist");
    EXPECT_EQ(host.boxes()[1].text, u"TLRemoveNote() - Track does not exist");
}

TEST_F(NoteLists, SettingTheCurrentCountChangesNothing) {
    const int32_t t = addTrack();
    NoteList& list = gTracks[t].noteLists[0];
    ASSERT_TRUE(TLSetNumNotes(t, 0, 10));
    EXPECT_EQ(list.capacity, 4106u);
    // 10 + 5,000 exceeds the 4,106 available, so the capacity becomes 5,010 + 8,192 = 13,202.
    ASSERT_TRUE(reserveNotes(t, 0, 5000));   // capacity grows past n + 4,096
    const uint32_t capacity = list.capacity;
    // An unchanged count returns early with success. Without that, the array would be cut back to
    // 10 + 4,096 and the reserved room lost.
    EXPECT_TRUE(TLSetNumNotes(t, 0, 10));
    EXPECT_EQ(list.capacity, capacity);
    EXPECT_TRUE(TLSetNumNotes(t, 0, 0));
    EXPECT_EQ(list.notes, nullptr);
    EXPECT_EQ(list.capacity, 0u);
}

TEST_F(NoteLists, FailedGrowthKeepsTheNotes) {
    struct Case {
        const char* name;
        bool (*grow)(int32_t track, uint32_t count);
    };
    // With 9,000 notes in an array of 17,192, the cases ask for 18,000 more records, a count of
    // 36,000 and a count of 1. The last needs a new allocation too, so shrinking can fail just
    // like growing.
    const Case kCases[] = {
        {"reserveNotes", [](int32_t t, uint32_t count) { return reserveNotes(t, 0, count * 2); }},
        {"TLSetNumNotes up", [](int32_t t, uint32_t count) { return TLSetNumNotes(t, 0, count * 4); }},
        {"TLSetNumNotes down", [](int32_t t, uint32_t) { return TLSetNumNotes(t, 0, 1); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetDocumentState();
        const int32_t t = addTrack();
        NoteList& list = gTracks[t].noteLists[0];
        ASSERT_TRUE(reserveNotes(t, 0, 9000));
        for (uint32_t i = 0; i < 9000; ++i) {
            list.notes[i].start = static_cast<float>(i);
        }
        list.count = 9000;
        NoteRecord* array = list.notes;
        const uint32_t capacity = list.capacity;

        // From here the next document allocation fails; -1 switches the failure off again before
        // the checks.
        failDocumentAllocationsAfter(0);
        EXPECT_FALSE(c.grow(t, list.count));
        failDocumentAllocationsAfter(-1);

        // The same pointer, count, capacity and last record mean the old array was neither freed
        // nor partly replaced.
        EXPECT_EQ(list.notes, array);
        EXPECT_EQ(list.count, 9000u);
        EXPECT_EQ(list.capacity, capacity);
        EXPECT_EQ(list.notes[8999].start, 8999.0f);
    }
}

TEST_F(NoteLists, DeletingANoteFreesItsBodyAndShiftsHeldIndices) {
    const int32_t t = addTrack();
    for (int i = 0; i < 10; ++i) {
        appendNoteWithBody(t, 0.1f * i, 0.1f * i + 0.1f, 100.0f + i);
    }
    GroupSet groups;
    NoteGroupNode* selection = groups.make({2, 5, 7});
    groups.link({selection});
    // Index 7 lies behind the deleted note, so it has to move down with its note.
    gHoverNote = 7;

    deleteNote(5, -1, 0, false, true);

    const NoteList& list = gTracks[t].noteLists[0];
    ASSERT_EQ(list.count, 9u);
    // Note i was given frequency 100 + i, so 106 in slot 5 shows that the old note 6 moved down.
    EXPECT_EQ(list.notes[5].frequency, 106.0f);
    EXPECT_EQ(list.notes[8].frequency, 109.0f);
    // The deleted index 5 leaves the group, 7 becomes 6, and 2 stays because it lies before the
    // gap.
    EXPECT_EQ(indicesOf(selection), (std::vector<uint32_t>{2, 6}));
    EXPECT_EQ(gHoverNote, 6);
    // The record given up is clear, so a later growth cannot free a body twice.
    EXPECT_EQ(list.notes[9].body, nullptr);
}

TEST_F(NoteLists, DuplicatingANoteCopiesItBehindItself) {
    const int32_t t = addTrack();
    for (int i = 0; i < 4; ++i) {
        appendNoteWithBody(t, 0.1f * i, 0.1f * i + 0.1f, 200.0f + i);
    }
    // Only the selected flag may reach the copy; the other two belong to the original alone.
    note(t, 1).flags = kNoteFlagInUndoBase | kNoteFlagNoPhaseAlign | kNoteFlagSelected;
    note(t, 1).scriptObject = &gTrackCount;   // any non-null marker
    GroupSet groups;
    NoteGroupNode* group = groups.make({1, 2, 3});
    groups.link({group});

    NoteRecord* copy = duplicateNote(1, t, false, true);

    ASSERT_NE(copy, nullptr);
    const NoteList& list = gTracks[t].noteLists[0];
    ASSERT_EQ(list.count, 5u);
    // The copy takes slot 2, so the old notes 2 and 3 move to 3 and 4 and the group's indices
    // follow. Index 1 still names the original.
    EXPECT_EQ(copy, &list.notes[2]);
    EXPECT_EQ(copy->frequency, 201.0f);
    EXPECT_EQ(copy->flags, kNoteFlagSelected);
    EXPECT_EQ(copy->scriptObject, nullptr);
    // The copy gets a body of its own, but that body keeps the same body id.
    EXPECT_NE(copy->body, list.notes[1].body);
    EXPECT_EQ(copy->body->bodyId, list.notes[1].body->bodyId);
    EXPECT_EQ(list.notes[3].frequency, 202.0f);
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{1, 3, 4}));

    NoteRecord* shared = duplicateNote(0, t, true, false);
    ASSERT_NE(shared, nullptr);
    // In this form the copy goes to the end of the list, so no index has to shift, and it holds
    // the very same body pointer.
    EXPECT_EQ(shared, &gTracks[t].noteLists[0].notes[5]);
    EXPECT_EQ(shared->body, gTracks[t].noteLists[0].notes[0].body);
    // Deleting a note frees its body, so two records must not go on holding one.
    shared->body = nullptr;   // the caller replaces one of the two pointers
    EXPECT_EQ(indicesOf(group), (std::vector<uint32_t>{1, 3, 4}));
    note(t, 1).scriptObject = nullptr;
}

TEST_F(NoteLists, DuplicatingToTheEndCanSilenceTheCopy) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.2f, 440.0f, 3000);
    // The last argument zeroes the copy's amplitudes. The original must keep its 3,000, so the two
    // bodies cannot share their harmonics.
    NoteRecord* copy = duplicateNoteToEnd(0, t, true);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->body, nullptr);
    EXPECT_EQ(copy->body->amplitudeAtFrame(0, -1, 0, 0, nullptr), 0.0f);
    EXPECT_EQ(note(t, 0).body->amplitudeAtFrame(0, -1, 0, 0, nullptr), 3000.0f);
}

TEST_F(NoteLists, DuplicatesOwnTheirNotationLists) {
    const int32_t t = addTrack();
    appendNote(t, 0.0f, 1.0f);
    NoteRecord& source = note(t, 0);
    source.notation = static_cast<NoteNotationRecord*>(std::calloc(1, sizeof(NoteNotationRecord)));
    source.notationItemCount = 1;
    source.notationExtraCount = -1;
    source.notation->items[0].dataSize = 3;
    // Allocated on the heap because the note owns this data and releases it with its notation.
    source.notation->items[0].data = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(source.notation->items[0].data, "abc", 3);

    NoteRecord* copy = duplicateNote(0, t, true, false);
    ASSERT_NE(copy, nullptr);
    // Looked up again because adding the copy may have moved the array, which would leave the
    // earlier reference dangling.
    const NoteRecord& original = note(t, 0);
    ASSERT_NE(copy->notation, nullptr);
    EXPECT_NE(copy->notation, original.notation);
    EXPECT_NE(copy->notation->items[0].data, original.notation->items[0].data);
    EXPECT_EQ(std::memcmp(copy->notation->items[0].data, "abc", 3), 0);
    EXPECT_EQ(copy->notationExtraCount, -1);
    // Reset clears the lists for reuse and takes the note out of any chord;
    // its notation flags stay.
    copy->notationFlags = kNotationFlagTupletMember;
    copy->reset(1);
    EXPECT_EQ(copy->notation, nullptr);
    EXPECT_EQ(copy->notationItemCount, 0);
    EXPECT_EQ(copy->notationValue, -1.0f);
    EXPECT_EQ(copy->notationFlags, kNotationFlagTupletMember);
}

TEST_F(NoteLists, RememberedLayoutsKeepTheFirstValueOfEachKind) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.2f);
    NoteRecord& n = note(t, 0);
    RememberedLayout* record = rememberNoteLayout(5, n, kRememberedHarmonicCount, false);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->harmonicCount, 48);
    // A changed value shows whether the second call overwrites the record. It must return the same
    // record with 48 still in it, and only the merge bit is added.
    n.body->harmonicCount = 12;
    EXPECT_EQ(rememberNoteLayout(5, n, kRememberedHarmonicCount, true), record);
    EXPECT_EQ(record->harmonicCount, 48);
    EXPECT_EQ(record->merge & 1, 1);
    n.body->harmonicCount = 48;

    // The commit finds the note's track through this hook; here only id 5 leads to track 0.
    gDocumentStoreHooks.trackOfZelId = [](int32_t id, bool) { return id == 5 ? 0 : -1; };
    commitRememberedNoteLayouts(-1);
    EXPECT_EQ(gRememberedLayouts, nullptr);
    EXPECT_EQ(n.body->harmonicCount, 48);   // every harmonic has a layer: nothing to tidy
}

}  // namespace
