// Track store: slots added, inserted, moved and removed with their side files.
#include <string>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// The path comes from the store's own sideFileName, so a test reads and writes the very names the
// store uses. It is turned into UTF-8 for the byte-level file helpers. A failed sharedDataPath is
// reported without ending the calling test.
std::string sideFilePathOf(uint32_t number, const char16_t* extension, uint8_t variant) {
    char16_t path[kMaxPath];
    EXPECT_TRUE(sharedDataPath(path, sideFileName(number, extension, variant).c_str()));
    return utf16ToUtf8(path);
}

void writeSideFile(uint32_t number, const char16_t* extension, uint8_t variant,
                   const std::string& text) {
    writeFileBytes(sideFilePathOf(number, extension, variant),
                   std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readSideFile(uint32_t number, const char16_t* extension, uint8_t variant) {
    const std::vector<uint8_t> bytes = readFileBytes(sideFilePathOf(number, extension, variant));
    return std::string(bytes.begin(), bytes.end());
}

// The fixture gives each test empty data folders and no side files under slots 0 to 7. The files
// lie on disk, outside the track table, so one left by an earlier test could pass for a renamed
// file. The tests that write side files stay within slots 0 to 4.
class TrackStore : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        createDataFolders(false);
        for (uint32_t n = 0; n < 8; ++n) {
            deleteSideFiles(n);
        }
        deleteSideFiles(kMovingSideFileNumber);
    }
};

// The number is written in hexadecimal with at least four digits, the variant in decimal: 10 with
// variant 2 gives 000a.fw2, while variant 255 gives sk255. Variant 0 adds no digit at all.
TEST_F(TrackStore, SideFileNamesHaveFourHexDigitsExtensionAndVariant) {
    struct Case {
        uint32_t number;
        const char16_t* extension;
        uint8_t variant;
        const char16_t* expected;
    };
    const Case kCases[] = {
        {0x12345, u"fw", 0, u"ffff.fw"},   // numbers above 0xffff are written as ffff
        {10, u"fw", 2, u"000a.fw2"},
        {3, u"ssk", 0, u"0003.ssk"},
        {0, u"sk", 255, u"0000.sk255"},
        {0xFEEE, u"fw", 1, u"feee.fw1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(utf16ToUtf8(c.expected));
        EXPECT_EQ(sideFileName(c.number, c.extension, c.variant), std::u16string(c.expected));
    }
    // Each call gives its own text: an earlier name is not overwritten.
    const std::u16string first = sideFileName(1, u"fw", 0);
    const std::u16string second = sideFileName(2, u"fw", 0);
    EXPECT_EQ(first, u"0001.fw");
    EXPECT_EQ(second, u"0002.fw");
}

TEST_F(TrackStore, AddingAtTheEndAppendsAnEmptyDocument) {
    // Position 0 equals the count of an empty store, so this call appends. The second argument
    // comes back as noteListCount, and the new slot's side-file link is its own number.
    const int32_t slot = TLAddTrack(0, 2, false, true, false, false, false);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(gTrackCount, 1);
    const TrackRecord& track = gTracks[0];
    EXPECT_EQ(track.noteListCount, 2);
    EXPECT_EQ(track.trackFlags, kTrackFlagAdded | kTrackFlagHoldsDocument);
    EXPECT_EQ(track.sideFileSlot, 0);
    EXPECT_EQ(std::u16string(track.instrumentName), u"Piano");
    EXPECT_EQ(track.metronomeLayer.id, kMetronomeLayerId);
    EXPECT_EQ(std::u16string(track.metronomeLayer.name), u"Metronome");
    EXPECT_EQ(track.layerCount, 0);
    EXPECT_EQ(track.barCount, 0);
}

// The order of the renames matters because the target names are in use. Files go 2 to 3, then 1 to
// 2, then 0 to 1, so each target is free by then; starting with 0 to 1 would hit the file of slot
// 1 before it had moved. The text in each file tells which slot it came from.
TEST_F(TrackStore, InsertingAtSlotZeroMovesRecordsAndRenamesHighestFirst) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
        // The marks start at 1, and the slot bytes at 10, so that the zeros expected in the
        // inserted slot can't be mistaken for a record that failed to move.
        gTracks[i].firstBarStart = static_cast<float>(i + 1);
        gTrackSlotByte[i] = static_cast<uint8_t>(10 + i);
        writeSideFile(static_cast<uint32_t>(i), u"fw", 0, "wave of " + std::to_string(i));
        writeSideFile(static_cast<uint32_t>(i), u"ssk", 0, "ssk of " + std::to_string(i));
    }
    writeSideFile(1, u"fw", 2, "variant of 1");

    // The fifth argument asks for an insertion. With false, a position below the count
    // re-initialises that slot in place and leaves the count alone.
    ASSERT_EQ(TLAddTrack(0, 1, false, true, true, false, false), 0);

    EXPECT_EQ(gTrackCount, 4);
    EXPECT_EQ(gTracks[0].firstBarStart, 0.0f);
    EXPECT_EQ(gTrackSlotByte[0], 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gTracks[i + 1].firstBarStart, static_cast<float>(i + 1));
        EXPECT_EQ(gTrackSlotByte[i + 1], 10 + i);
        EXPECT_EQ(gTracks[i + 1].sideFileSlot, i + 1);
        EXPECT_EQ(readSideFile(static_cast<uint32_t>(i + 1), u"fw", 0), "wave of " + std::to_string(i));
        EXPECT_EQ(readSideFile(static_cast<uint32_t>(i + 1), u"ssk", 0), "ssk of " + std::to_string(i));
    }
    EXPECT_EQ(readSideFile(2, u"fw", 2), "variant of 1");
    EXPECT_FALSE(fileExists(utf8ToUtf16(sideFilePathOf(0, u"fw", 0)).c_str()));
}

// Links at or above the insertion point go up by one, wherever their record stands. Inserting at 1
// moves the records of slots 1 and 2 to 2 and 3; both were linked to 1 and now read 2. The record
// in slot 0 is linked below the insertion and keeps 0.
TEST_F(TrackStore, InsertMovesTheSideFileLinksOfLaterDocuments) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
    }
    gTracks[2].sideFileSlot = 1;   // a cut of the document in slot 1
    ASSERT_EQ(TLAddTrack(1, 1, false, true, true, false, false), 1);
    EXPECT_EQ(gTracks[3].sideFileSlot, 2);
    EXPECT_EQ(gTracks[2].sideFileSlot, 2);
    EXPECT_EQ(gTracks[0].sideFileSlot, 0);
    EXPECT_EQ(gTracks[1].sideFileSlot, 1);
}

// Links and files are handled apart. The record of slot 2 moves to slot 1 and loses its link, as
// that pointed to the removed slot, yet the file of slot 2 is still renamed to number 1. Slot 3
// moves to 2, its link drops from 2 to 1, and number 3 is left without a file.
TEST_F(TrackStore, RemovingWithClosedGapRelinksAndRenames) {
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
        gTracks[i].firstBarStart = static_cast<float>(i);
        writeSideFile(static_cast<uint32_t>(i), u"fw", 0, "wave of " + std::to_string(i));
    }
    gTracks[2].sideFileSlot = 1;   // cut of slot 1
    gTracks[3].sideFileSlot = 2;   // cut of slot 2

    TLRemoveTrack(1, true);

    EXPECT_EQ(gTrackCount, 3);
    EXPECT_EQ(gTracks[1].firstBarStart, 2.0f);
    EXPECT_EQ(gTracks[2].firstBarStart, 3.0f);
    EXPECT_EQ(gTracks[1].sideFileSlot, kNoSideFileSlot);   // linked to the removed slot
    EXPECT_EQ(gTracks[2].sideFileSlot, 1);                 // linked above it: one lower
    EXPECT_EQ(readSideFile(1, u"fw", 0), "wave of 2");
    EXPECT_EQ(readSideFile(2, u"fw", 0), "wave of 3");
    EXPECT_FALSE(fileExists(utf8ToUtf16(sideFilePathOf(3, u"fw", 0)).c_str()));
}

// With the gap left open, later slots would keep their numbers, so the count stays at 1 and the
// cleared kTrackFlagHoldsDocument is what marks the slot as empty. Its numbered variants on disk
// go as well, here 0000.fw1.
TEST_F(TrackStore, RemovingWithoutClosingTheGapKeepsAnEmptySlot) {
    ASSERT_EQ(TLAddTrack(0, 1, false, true, false, false, false), 0);
    writeSideFile(0, u"fw", 1, "work");
    TLRemoveTrack(0, false);
    EXPECT_EQ(gTrackCount, 1);
    EXPECT_EQ(gTracks[0].trackFlags & kTrackFlagHoldsDocument, 0);
    EXPECT_EQ(gTracks[0].sideFileSlot, kNoSideFileSlot);
    EXPECT_FALSE(fileExists(utf8ToUtf16(sideFilePathOf(0, u"fw", 1)).c_str()));
}

TEST_F(TrackStore, RemovingTheCurrentSlotClearsItsSliceRange) {
    ASSERT_EQ(TLAddTrack(0, 1, false, true, false, false, false), 0);
    // The removed slot has to be the current one for this case. Its record stays in the table, so
    // a slice range of 10 to 50 would otherwise outlive the frames it refers to.
    gCurrentTrack = 0;
    gTracks[0].sliceFirstFrame = 10;
    gTracks[0].sliceEndFrame = 50;
    TLRemoveTrack(0, false);
    EXPECT_EQ(gTracks[0].sliceFirstFrame, 0);
    EXPECT_EQ(gTracks[0].sliceEndFrame, 0);
}

TEST_F(TrackStore, RefusedRequestsShowTheirMessageAndChangeNothing) {
    struct Case {
        const char* name;
        int32_t slotsBefore;
        int32_t position;
        bool insert;
        const char16_t* message;
    };
    // With two slots, position 2 would still append and 3 is the first one refused. Both
    // full-table cases give the same message, whether the position is past the last slot or inside
    // the table.
    const Case kCases[] = {
        {"position past the end", 2, 3, false, u"TLAddTrack() - Track position past end"},
        {"full table, append", kMaxTracks, kMaxTracks, false, u"TLAddTrack() - Too many tracks"},
        // A full table refuses even a re-initialisation in place.
        {"full table, in place", kMaxTracks, 5, false, u"TLAddTrack() - Too many tracks"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        resetDocumentState();
        // A fresh host for each case keeps the box count at one per refusal; boxes of the case
        // before would add to it.
        HeadlessUiHost& host = freshUiHost();
        for (int32_t i = 0; i < c.slotsBefore; ++i) {
            ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
        }
        EXPECT_EQ(TLAddTrack(c.position, 1, false, true, c.insert, false, false), -1);
        EXPECT_EQ(gTrackCount, c.slotsBefore);
        ASSERT_EQ(host.boxes().size(), 1u);
        EXPECT_EQ(host.boxes()[0].text, std::u16string(c.message));
    }
    resetDocumentState();
    HeadlessUiHost& host = freshUiHost();
    TLRemoveTrack(0, true);
    ASSERT_EQ(host.boxes().size(), 1u);
    EXPECT_EQ(host.boxes()[0].text, u"TLRemoveTrack() - Track does not exist");
}

// The link needs more than one byte: 299 cut to eight bits would be 43, and the slot would share
// the side files of another document. Slot 255 must also stay distinct from the marker for no
// link.
TEST_F(TrackStore, SlotsBeyond255KeepTheirOwnSideFileNumber) {
    for (int32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
    }
    EXPECT_EQ(gTracks[299].sideFileSlot, 299);
    EXPECT_EQ(gTracks[255].sideFileSlot, 255);
    EXPECT_NE(gTracks[255].sideFileSlot, kNoSideFileSlot);
}

// Moving 1 to 3 shifts slots 2 and 3 down by one and gives the order 0, 2, 3, 1, 4. The current
// slot follows its document, either because it is the one moved (1 to 3) or because it is pushed
// aside: moving 3 to 0 takes current slot 2 to 3. A slot outside the moved range, or a move onto
// itself, changes nothing.
TEST_F(TrackStore, MovingASlotShiftsTheOthersAndTheCurrentFollows) {
    struct Case {
        int32_t from;
        int32_t to;
        int32_t current;
        std::vector<float> order;   // firstBarStart of slots 0..4 afterwards
        int32_t currentAfter;
    };
    const Case kCases[] = {
        {1, 3, 1, {0, 2, 3, 1, 4}, 3},
        {3, 0, 2, {3, 0, 1, 2, 4}, 3},
        {4, 2, 0, {0, 1, 4, 2, 3}, 0},
        {2, 2, 2, {0, 1, 2, 3, 4}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        resetDocumentState();
        for (int32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(TLAddTrack(i, 1, false, true, false, false, false), i);
            gTracks[i].firstBarStart = static_cast<float>(i);
            gTrackSlotByte[i] = static_cast<uint8_t>(i);
            // The case before left its files under these numbers in its own final order, so they
            // are deleted and written again before the next move.
            deleteSideFiles(static_cast<uint32_t>(i));
            writeSideFile(static_cast<uint32_t>(i), u"fw", 0, std::to_string(i));
        }
        gCurrentTrack = c.current;
        moveTrack(c.from, c.to);
        for (int32_t i = 0; i < 5; ++i) {
            // One number marks the record, the slot byte and the side file of a document, so the
            // three checks together show that all of them moved as one.
            EXPECT_EQ(gTracks[i].firstBarStart, c.order[i]) << "slot " << i;
            EXPECT_EQ(gTrackSlotByte[i], static_cast<uint8_t>(c.order[i])) << "slot " << i;
            EXPECT_EQ(readSideFile(static_cast<uint32_t>(i), u"fw", 0),
                      std::to_string(static_cast<int>(c.order[i])))
                << "slot " << i;
        }
        EXPECT_EQ(gCurrentTrack, c.currentAfter);
    }
}

TEST_F(TrackStore, ReleasingNotesWithKeptArraysKeepsArrayAndBodies) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.5f);
    appendNoteWithBody(t, 0.5f, 1.0f);
    // The pointers are taken after both notes are appended, since an append may have to move the
    // array to grow it.
    NoteRecord* array = gTracks[t].noteLists[0].notes;
    NoteBody* body = array[1].body;

    releaseTrackNotes(gTracks[t], true);

    EXPECT_EQ(gTracks[t].noteLists[0].count, 0u);
    EXPECT_EQ(gTracks[t].noteLists[0].notes, array);
    EXPECT_GT(gTracks[t].noteLists[0].capacity, 0u);
    // The count is already 0, so this reads beyond the used part of the list on purpose: the kept
    // array still holds the pointer to the old body.
    EXPECT_EQ(array[1].body, body);
    EXPECT_GT(body->frameCount(), 0);   // still allocated and readable

    releaseTrackNotes(gTracks[t], false);
    EXPECT_EQ(gTracks[t].noteLists[0].notes, nullptr);
    EXPECT_EQ(gTracks[t].noteLists[0].capacity, 0u);
}

TEST_F(TrackStore, ReinitialisingInPlaceKeepsOnlyTheArraysAskedFor) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.5f);
    addNamedLayer(t, 3, u"Piano");
    NoteRecord* array = gTracks[t].noteLists[0].notes;
    const uint32_t capacity = gTracks[t].noteLists[0].capacity;

    // The position is below the count and nothing is inserted, so the slot is set up again in
    // place. The last argument keeps the note array with its capacity; the note count and the
    // layers are cleared regardless.
    ASSERT_EQ(TLAddTrack(t, 1, false, true, false, false, true), t);
    EXPECT_EQ(gTrackCount, 1);
    EXPECT_EQ(gTracks[t].noteLists[0].notes, array);
    EXPECT_EQ(gTracks[t].noteLists[0].capacity, capacity);
    EXPECT_EQ(gTracks[t].noteLists[0].count, 0u);
    EXPECT_EQ(gTracks[t].layerCount, 0);

    ASSERT_EQ(TLAddTrack(t, 1, false, true, false, false, false), t);
    EXPECT_EQ(gTracks[t].noteLists[0].notes, nullptr);
    EXPECT_EQ(gTracks[t].noteLists[0].capacity, 0u);
}

TEST_F(TrackStore, ArraysKeptByAReleaseOfAllSlotsAreFreedWhenTheSlotIsAddedAgain) {
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.5f);
    // The second argument keeps the note arrays although the slots are given up. The following
    // TLAddTrack also asks to keep arrays, but it makes a new slot rather than re-initialising
    // one, so the request has no effect there.
    releaseAllTracks(true, true);
    EXPECT_NE(gTracks[t].noteLists[0].notes, nullptr);   // kept
    ASSERT_EQ(TLAddTrack(0, 1, false, true, false, false, true), 0);
    EXPECT_EQ(gTracks[0].noteLists[0].notes, nullptr);   // a new slot starts empty
}

TEST_F(TrackStore, ReleasingAllTracksEmptiesTheStore) {
    for (int32_t i = 0; i < 3; ++i) {
        addTrack();
        appendNoteWithBody(i, 0.0f, 0.2f);
        // A nonzero byte in each slot makes the reset visible in the check below.
        gTrackSlotByte[i] = 1;
    }
    releaseAllTracks(true, false);
    EXPECT_EQ(gTrackCount, 0);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gTrackSlotByte[i], 0);
        EXPECT_EQ(gTracks[i].noteLists[0].notes, nullptr);
    }
}

TEST_F(TrackStore, ReleasingAllTracksFreesTheNotationBuilder) {
    // Without a builder the bar completion check goes.
    ASSERT_NE(barCompletionCheck(), nullptr);
    barCompletionCheck()->complete = 1;
    releaseAllTracks(true, false);
    EXPECT_EQ(barCompletionCheck()->complete, 0);   // made afresh
    // The counter is static so that the hook's lambda can reach it without a capture. With the
    // hook set, one release must call it exactly once.
    static int32_t freed = 0;
    gDocumentNotationHooks.freeBuilder = [] { ++freed; };
    releaseAllTracks(true, false);
    EXPECT_EQ(freed, 1);
}

}  // namespace
