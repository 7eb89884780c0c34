// The document reader: its modes, the backup offer, layer ids, merges, the
// checks that refuse a damaged file, and what a failed read leaves behind.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document_file_fixture.h"

namespace {

// Tests here build a document as a FixtureDocument, turn it into bytes with buildZel, write those
// to a file, and read that back through the real reader. Damaged cases spoil either the fixture
// before building or the finished bytes. The checks then look straight at the global track store
// and at the boxes that the UI host recorded.
class DocumentFileReader : public DocumentFileTest {
protected:
    void TearDown() override {
        // The header-only test fills this list with calloc memory. The cuts go first because their
        // pointer lies inside the array freed next, and freeing entry 0 alone fits the one-entry
        // list that test makes.
        if (gZelList != nullptr) {
            std::free(gZelList[0].cuts);
            std::free(gZelList);
            // Pointer and count are cleared together, so the base teardown and the next test
            // cannot follow a dangling list.
            gZelList = nullptr;
            gZelCount = 0;
        }
        DocumentFileTest::TearDown();
    }

    // A fixture document of one track with n notes (bodies of the given layer type).
    static FixtureDocument oneTrack(int32_t notes, uint16_t layerType = 0xFFFF) {
        FixtureDocument d;
        d.tracks.emplace_back();
        for (int32_t n = 0; n < notes; ++n) {
            FixtureNote note;
            note.start = 0.5f * static_cast<float>(n);
            note.end = note.start + 0.25f;
            note.body.layerType = layerType;
            d.tracks[0].notes.push_back(note);
        }
        return d;
    }
    // Sets the name that this run gives to a layer type id. The reader matches a file's layers
    // against these names, so a test must call this before the read.
    static void nameType(uint16_t type, const char16_t* name) {
        wideCopy(gLayerTypes[type].name, kNameLength, name);
    }
    // Follows the note's body pointer without a check, so the read must have succeeded and note n
    // must exist with a body.
    static uint16_t layerTypeOf(int32_t track, uint32_t n) {
        return gTracks[track].noteLists[0].notes[n].body->layerTypeSlots[0].type;
    }
};

TEST_F(DocumentFileReader, ReadingIntoFreeSlotsTakesTheFirstSlotNotInUse) {
    addTrack();
    const int32_t hole = addTrack();
    addTrack();
    // Removing the middle track leaves a gap between two used slots. The read has to fill the gap
    // instead of appending, which brings the count back to 3.
    TLRemoveTrack(static_cast<uint32_t>(hole), false);
    writeBytesTo("doc.zel", buildZel(oneTrack(2)));
    EXPECT_EQ(readAsNew("doc.zel"), hole);
    EXPECT_EQ(gTrackCount, 3);
    EXPECT_EQ(gTracks[hole].noteLists[0].count, 2u);
    // A track read alone refers to the side files of its own slot, unlike the later tracks of a
    // whole-store read.
    EXPECT_EQ(gTracks[hole].sideFileSlot, hole);
    EXPECT_EQ(gTracks[hole].trackFlags & (kTrackFlagHoldsDocument | kTrackFlagAdded),
              kTrackFlagHoldsDocument | kTrackFlagAdded);
}

TEST_F(DocumentFileReader, WholeStoreReadFillsSlotsFromZeroAfterEverySlotWasReset) {
    // Both old slots hold a note. The file's second track has none, so a count of 0 in slot 1
    // afterwards proves that the old contents were cleared and not just written over.
    appendNote(addTrack(), 0.0f, 1.0f);
    appendNote(addTrack(), 0.0f, 1.0f);
    FixtureDocument d = oneTrack(1);
    d.backup = true;
    // Both copies are taken while track 0 still has its note. The edits below then change the
    // copies alone, which gives the three slots different contents to check.
    d.tracks.push_back(d.tracks[0]);
    d.tracks.push_back(d.tracks[0]);
    d.tracks[1].notes.clear();
    d.tracks[2].name = u"Third";
    writeBytesTo("Project.zel", buildZel(d));
    EXPECT_EQ(openDocumentFile(path("Project.zel").c_str(), -1, true, true, false, false, -1, -1,
                               false, false, false, false),
              0);
    ASSERT_EQ(gTrackCount, 3);
    EXPECT_EQ(gTracks[0].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[1].noteLists[0].count, 0u);
    EXPECT_EQ(std::u16string(gTracks[2].instrumentName), u"Third");
    // The cuts of a file share the first track's side files.
    EXPECT_EQ(gTracks[2].sideFileSlot, 0);
}

TEST_F(DocumentFileReader, TwoTrackFileIntoAGivenSlotFailsBeforeAnySlotIsTouched) {
    const int32_t t = addTrack();
    appendNote(t, 0.0f, 1.0f);
    // Three notes per track in the file against one in the slot: a count still at 1 afterwards
    // rules out both a cleared slot and a partly replaced one.
    FixtureDocument d = oneTrack(3);
    d.tracks.push_back(d.tracks[0]);
    writeBytesTo("two.zel", buildZel(d));
    EXPECT_EQ(readInto("two.zel", t), -1);
    EXPECT_TRUE(boxShown(11596));
    EXPECT_EQ(gTrackCount, 1);
    EXPECT_EQ(gTracks[t].noteLists[0].count, 1u);
}

TEST_F(DocumentFileReader, PlainReadMakesANewCurrentSlotAndAFailedOneTakesItAway) {
    addTrack();
    // The hook below is a lambda without captures, so it can reach this string only because it has
    // static storage.
    static std::u16string sPath;
    gDocumentFileHooks.setDocumentPath = [](const char16_t* p) { sPath = p; };
    writeBytesTo("doc.zel", buildZel(oneTrack(1)));
    const int32_t r = openDocumentFile(path("doc.zel").c_str(), -1, false, false, false, false, -1,
                                       -1, false, false, false, false);
    // Slot 0 is taken by the track added above, so the new slot is 1 and the read also makes it
    // current.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(gCurrentTrack, 1);
    EXPECT_EQ(gTrackCount, 2);
    EXPECT_EQ(sPath, path("doc.zel"));

    std::vector<uint8_t> bad = buildZel(oneTrack(1));
    bad.resize(bad.size() / 2);
    writeBytesTo("bad.zel", bad);
    EXPECT_EQ(openDocumentFile(path("bad.zel").c_str(), -1, false, false, false, false, -1, -1,
                               false, false, false, false),
              -1);
    // The failed read had no slot to reuse, so one made for it would show as a count of 3. Count
    // and current track must both be back where the successful read left them.
    EXPECT_EQ(gTrackCount, 2);
    EXPECT_EQ(gCurrentTrack, 1);
}

TEST_F(DocumentFileReader, LayerIdsAreMappedByNameAndNoNoteIsMappedTwice) {
    // In the file "Alpha" is id 10 and "Beta" id 11; in this run they are the other way round.
    nameType(11, u"Alpha");
    nameType(10, u"Beta");
    // Note 0 has file id 10 and note 1 has 11. Rewriting all notes layer by layer would turn note
    // 0 from 10 to 11 for Alpha and then back to 10 for Beta. Each note must be mapped once from
    // its file id, giving 11 and 10.
    FixtureDocument d = oneTrack(2, 10);
    d.tracks[0].notes[1].body.layerType = 11;
    d.tracks[0].layers = {FixtureLayer{u"Alpha", 10}, FixtureLayer{u"Beta", 11}, FixtureLayer{u"Gone", 9}};
    writeBytesTo("doc.zel", buildZel(d));
    const int32_t r = readAsNew("doc.zel");
    // A failed read returns -1, which would index before the start of gTracks, so the test has to
    // stop here.
    ASSERT_GE(r, 0);
    ASSERT_EQ(gTracks[r].layerCount, 2);   // "Gone" has no layer type here and is dropped
    EXPECT_EQ(gTracks[r].layers[0].id, 11);
    EXPECT_EQ(gTracks[r].layers[1].id, 10);
    EXPECT_EQ(layerTypeOf(r, 0), 11);
    EXPECT_EQ(layerTypeOf(r, 1), 10);
}

TEST_F(DocumentFileReader, NotesOfALayerWithoutATypeHereAndNotesWithoutALayerCarryNone) {
    nameType(11, u"Alpha");
    FixtureDocument d = oneTrack(3, 10);
    // Id 9 belongs to a layer whose name is unknown in this run. Keeping the number would tie the
    // note to whatever type has id 9 here, so the expected result is no layer at all.
    d.tracks[0].notes[1].body.layerType = 9;
    d.tracks[0].notes[2].body.layerType = kNoLayerType;
    d.tracks[0].layers = {FixtureLayer{u"Alpha", 10}, FixtureLayer{u"Gone", 9}};
    writeBytesTo("doc.zel", buildZel(d));
    const int32_t r = readAsNew("doc.zel");
    ASSERT_GE(r, 0);
    EXPECT_EQ(layerTypeOf(r, 0), 11);
    EXPECT_EQ(layerTypeOf(r, 1), kNoLayerType);
    EXPECT_EQ(layerTypeOf(r, 2), kNoLayerType);
}

TEST_F(DocumentFileReader, MergingALayerNamedBassJoinsTheSlotsOwnBassLayer) {
    nameType(7, u"Bass");
    nameType(8, u"Keys");
    const int32_t t = addTrack();
    // These two notes take indexes 0 and 1, so the file's three notes land at 2, 3 and 4, and
    // plain group members have to move up by 2.
    appendNoteWithBody(t, 0.0f, 0.5f);
    appendNoteWithBody(t, 1.0f, 1.5f);
    gTracks[t].layers[0] = LayerEntry{};
    wideCopy(gTracks[t].layers[0].name, kNameLength, u"Bass");
    // The type table gives Bass the id 7. A different id here shows which one wins: merged Bass
    // notes must take 300 from the slot's layer, while Keys, new to the slot, takes 8 from the
    // table.
    gTracks[t].layers[0].id = 300;   // the slot's own Bass layer
    gTracks[t].layerCount = 1;
    // Zeroed memory gives a group without members. Its id 4 is chosen to collide with a group in
    // the file, and once hung on the track the test no longer frees it.
    AudioGroup* own = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    own->id = 4;
    gTracks[t].audioGroups = own;

    FixtureDocument d = oneTrack(3, 15);
    d.tracks[0].notes[2].body.layerType = 16;
    d.tracks[0].layers = {FixtureLayer{u"Bass", 15}, FixtureLayer{u"Keys", 16}};
    d.tracks[0].notes[0].groupId = 3;
    d.tracks[0].notes[1].groupId = 4;
    // Members 0 and 2 of group 3 become 2 and 4, and member 1 of group 4 becomes 3. The value
    // 0x80000003 has its top bit set and must come through unshifted.
    d.tracks[0].groups = {FixtureGroup{3, {0, 2}, 0, 0x04}, FixtureGroup{4, {1, 0x80000003u}, 0, 0}};
    writeBytesTo("stem.zel", buildZel(d));
    ASSERT_EQ(readInto("stem.zel", t, true), t);

    ASSERT_EQ(gTracks[t].noteLists[0].count, 5u);
    ASSERT_EQ(gTracks[t].layerCount, 2);   // no second Bass
    EXPECT_EQ(std::u16string(gTracks[t].layers[1].name), u"Keys");
    EXPECT_EQ(gTracks[t].layers[1].id, 8);
    EXPECT_EQ(layerTypeOf(t, 2), 300);
    EXPECT_EQ(layerTypeOf(t, 3), 300);
    EXPECT_EQ(layerTypeOf(t, 4), 8);
    // Group 3 keeps its id with members moved by the two notes before; the
    // file's group 4 clashes with the slot's and gets a new id.
    const AudioGroup* g3 = findAudioGroup(gTracks[t], 3);
    ASSERT_NE(g3, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(g3->members, g3->members + g3->memberCount),
              (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(g3->flags, 0x04);
    // Ids 3 and 4 are both in use after the merge, so the clashing group turns up under 5.
    const AudioGroup* moved = findAudioGroup(gTracks[t], 5);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->members[0], 3u);
    EXPECT_EQ(moved->members[1], 0x80000003u);
    // The file's note 1 is now note 3 and said group 4. Its own group id has to follow the
    // renumbering, or it would point at the slot's older group.
    EXPECT_EQ(note(t, 3).audioGroupId, 5);
    EXPECT_EQ(note(t, 2).audioGroupId, 3);
}

TEST_F(DocumentFileReader, AFailedMergeTakesBackWhatItAppended) {
    nameType(7, u"Bass");
    const int32_t t = addTrack();
    appendNoteWithBody(t, 0.0f, 0.5f);
    FixtureDocument d = oneTrack(3, 7);
    d.tracks[0].layers = {FixtureLayer{u"Bass", 7}};
    d.tracks[0].groups = {FixtureGroup{1, {0}, 0, 0}};
    d.trackCheck = 1;   // refused at the trailer, after everything was appended
    writeBytesTo("bad.zel", buildZel(d));
    EXPECT_EQ(readInto("bad.zel", t, true), -1);
    // The rollback has to stop at the old note count: the three appended notes, the layer and the
    // group go, while the note that was there before keeps its body.
    EXPECT_EQ(gTracks[t].noteLists[0].count, 1u);
    EXPECT_EQ(gTracks[t].layerCount, 0);
    EXPECT_EQ(gTracks[t].audioGroups, nullptr);
    EXPECT_NE(note(t, 0).body, nullptr);
}

TEST_F(DocumentFileReader, AFileCutAtAnyByteIsRefusedAndLeavesNoSlotBehind) {
    nameType(7, u"Bass");
    FixtureDocument d = oneTrack(3, 7);
    // Bars, layers, groups, markers and stems are all filled so that some of the cuts below fall
    // inside each of these sections.
    d.tracks[0].bars = {1.0f, 2.0f};
    d.tracks[0].layers = {FixtureLayer{u"Bass", 7}};
    d.tracks[0].groups = {FixtureGroup{1, {0, 1}, 0, 0}};
    d.tracks[0].markers = {FixtureMarker{1.0f, u"Verse", 1}};
    d.tracks[0].stems = {u"Vocals", u"Bass"};
    const std::vector<uint8_t> bytes = buildZel(d);
    // This track holds slot 0 throughout. A count of 1 after each refusal means that the failed
    // read left nothing behind and did not take this track away either.
    addTrack();
    // Starts at an empty file and ends one byte short of the whole one.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        writeBytesTo("cut.zel", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        freshUiHost();
        ASSERT_EQ(readAsNew("cut.zel"), -1);
        ASSERT_EQ(gTrackCount, 1);
    }
    // The uncut bytes must load, which shows that the refusals came from the cuts and not from a
    // fixture the reader rejects anyway. Slot 0 is taken, so the result is 1.
    writeBytesTo("whole.zel", bytes);
    EXPECT_EQ(readAsNew("whole.zel"), 1);
}

TEST_F(DocumentFileReader, CountsBeyondTheirLimitsAreRefused) {
    const std::vector<uint8_t> good = buildZel(oneTrack(0));
    // The track body starts after the header (22), the block (2), N, flags and the track header.
    ZelBytes header;
    // Rebuilt here only for its size, which depends on the two texts. It must match what the
    // fixture writes for an unchanged track.
    header.f32(10.0f).u16(1).u16(2).u16(3).u16(4).u32(0).f32(100.0f).f32(100.0f).text(u"").text(u"Fixture");
    const size_t body = 22 + 2 + 8 + header.size();
    // Guards the computed offset. If the fixture's layout changed, the patches below would hit
    // other bytes and the refusals would prove nothing about the counts.
    ASSERT_EQ(good[body], 1);   // the list count of the fixture's track
    struct Case {
        const char* name;
        size_t at;
        int32_t bytes;
        uint32_t value;
    };
    // The list count is one byte at body and the note count is the four bytes after it. 100000
    // notes are fewer than in the case before, but the file has no bytes for them. Offset 24 is
    // the track count, after the 22-byte header and the 2-byte block.
    const Case cases[] = {
        {"three note lists", body, 1, 3},
        {"5,000,001 notes", body + 1, 4, 5000001},
        {"notes past the file", body + 1, 4, 100000},
        {"769 tracks", 24, 4, 769},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        for (int32_t k = 0; k < c.bytes; ++k) {
            // Writes the value low byte first, as the file stores it: 769 is 0x0301 and becomes 01
            // 03 00 00.
            bad[c.at + static_cast<size_t>(k)] = static_cast<uint8_t>(c.value >> (8 * k));
        }
        writeBytesTo("bad.zel", bad);
        freshUiHost();
        EXPECT_EQ(readAsNew("bad.zel"), -1);
        EXPECT_TRUE(boxShown(10484));
        EXPECT_EQ(gTrackCount, 0);
    }
}

TEST_F(DocumentFileReader, TimesThatAreNotFiniteAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(FixtureTrack&);
    };
    // One field is spoiled per case in an otherwise valid document. The negative period is finite
    // but refused with the same message, and the infinite bar end comes second, so checking the
    // first bar alone would not catch it.
    const Case cases[] = {
        {"frame period NaN", [](FixtureTrack& t) { t.framePeriod = std::nan(""); }},
        {"negative frame period", [](FixtureTrack& t) { t.framePeriod = -0.01; }},
        {"bar end infinite", [](FixtureTrack& t) { t.bars = {1.0f, INFINITY}; }},
        {"first bar start NaN", [](FixtureTrack& t) { t.firstBarStart = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDocument d = oneTrack(1);
        c.spoil(d.tracks[0]);
        writeBytesTo("bad.zel", buildZel(d));
        freshUiHost();
        EXPECT_EQ(readAsNew("bad.zel"), -1);
        EXPECT_TRUE(boxShown(10484));
        EXPECT_EQ(gTrackCount, 0);
    }
}

TEST_F(DocumentFileReader, ANameBufferWithACarriageReturnIsRefused) {
    // Saved again, such a name would end its header line early.
    FixtureDocument d = oneTrack(1);
    // The final X makes the end of the name easy to find in the bytes.
    d.tracks[0].name = u"FixtureX";
    std::vector<uint8_t> bytes = buildZel(d);
    const uint8_t last[] = {'X', 0, 0, 0};   // the body's buffer: the name, then its 0
    // In UTF-16 the pattern is the letter X followed by the terminating zero. The name also stands
    // in the track header, so the last match is wanted. Overwriting the low byte of X turns it
    // into U+000D without changing any length, so the character is the only thing wrong.
    const auto at = std::find_end(bytes.begin(), bytes.end(), std::begin(last), std::end(last));
    ASSERT_NE(at, bytes.end());
    *at = 0x0D;
    writeBytesTo("bad.zel", bytes);
    EXPECT_EQ(readAsNew("bad.zel"), -1);
    EXPECT_TRUE(boxShown(10484));
    EXPECT_EQ(gTrackCount, 0);
}

TEST_F(DocumentFileReader, HeadersThatAreNotOursAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char16_t* text;
    };
    // Byte 21, the last of the 22 header bytes, holds the version. Being too new has its own
    // message, while a version too old and a wrong magic share the general one.
    std::vector<uint8_t> tooNew = buildZel(oneTrack(0));
    tooNew[21] = 118;
    std::vector<uint8_t> tooOld = buildZel(oneTrack(0));
    tooOld[21] = 39;
    std::vector<uint8_t> otherMagic = buildZel(oneTrack(0));
    otherMagic[0] = 'X';
    const Case cases[] = {
        {"version 118", tooNew, u"This Zel is too new for this version of Zelt to open."},
        {"version 39", tooOld, u"There was an unexpected problem opening this file."},
        {"other magic", otherMagic, u"There was an unexpected problem opening this file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytesTo("bad.zel", c.bytes);
        freshUiHost();
        EXPECT_EQ(readAsNew("bad.zel"), -1);
        ASSERT_EQ(boxTexts().size(), 1u);
        EXPECT_EQ(boxTexts()[0], c.text);
        freshUiHost();   // a header-only read says nothing
        // The 0 after the four flags asks for the headers alone, where full reads pass -1. The
        // result is still -1, but no box may appear.
        EXPECT_EQ(openDocumentFile(path("bad.zel").c_str(), -1, false, false, false, false, 0, -1,
                                   false, false, false, false),
                  -1);
        EXPECT_TRUE(boxTexts().empty());
    }
}

TEST_F(DocumentFileReader, LowDiskSpaceRefusesTheReadWith10352) {
    writeBytesTo("doc.zel", buildZel(oneTrack(1)));
    static uint64_t sFree = 0;
    // One byte short of the file size plus 16384. A 1000-byte document is refused with 17383 bytes
    // free and read with 17384, which is the step made by the increment below.
    sFree = bytesOf("doc.zel").size() + 16383;
    gDocumentFileHooks.freeDiskBytes = [](const char16_t* folder, uint64_t* bytes) {
        EXPECT_EQ(folder, nullptr);   // the shared data folder
        *bytes = sFree;
        return true;
    };
    EXPECT_EQ(readAsNew("doc.zel"), -1);
    EXPECT_TRUE(boxShown(10352));
    sFree += 1;
    EXPECT_GE(readAsNew("doc.zel"), 0);
}

TEST_F(DocumentFileReader, HeaderOnlyReadHandsTheHeadersToTheZelAndItsCut) {
    gZelList = static_cast<ZelEntry*>(std::calloc(1, sizeof(ZelEntry)));
    gZelCount = 1;
    // calloc leaves 0 here, which is a real slot number, so entry and cut are both set to -1 to
    // stand for no slot.
    gZelList[0].slot = -1;
    gZelList[0].cuts = static_cast<ZelCutEntry*>(std::calloc(1, sizeof(ZelCutEntry)));
    gZelList[0].cutCount = 1;
    gZelList[0].cuts[0].slot = -1;
    FixtureDocument d = oneTrack(1);
    d.tracks.push_back(d.tracks[0]);
    d.tracks.push_back(d.tracks[0]);   // a track beyond the cuts is not reported
    // Track 0 describes the zel itself and track 1 its first cut, so cut k takes the header of
    // track k + 1. Different values in the two tracks would expose a mix-up.
    d.tracks[0].tempo = 90.0f;
    d.tracks[1].name = u"Chorus";
    d.tracks[1].length = 4.0f;
    writeBytesTo("zel.zel", buildZel(d));
    EXPECT_EQ(openDocumentFile(path("zel.zel").c_str(), 0, false, false, false, false, 0, -1, false,
                               false, false, false),
              0);
    EXPECT_EQ(gTrackCount, 0);
    EXPECT_EQ(gZelList[0].length, 10.0f);
    EXPECT_EQ(gZelList[0].tempo, 90.0f);
    // The two 16-bit values 1 and 2 of the track header, read as one number with the first in the
    // low half.
    EXPECT_EQ(gZelList[0].keyAtStart, 0x00020001);
    EXPECT_EQ(std::u16string(gZelList[0].name), u"Fixture");
    EXPECT_EQ(std::u16string(gZelList[0].cuts[0].name), u"Chorus");
    EXPECT_EQ(gZelList[0].cuts[0].length, 4.0f);
}

TEST_F(DocumentFileReader, TheBackupCopyIsOfferedAndNeverDeletedUnasked) {
    struct Case {
        const char* name;
        int32_t answer;
        bool brokenBackup;
        bool headerOnly;
        int32_t result;
        uint32_t notes;          // of the slot read
        bool backupLeft;         // "<path>.zel_backup"
        bool keptAside;          // "<path>.zel_backup_kept"
        size_t documentNotes;    // notes of the file at the path afterwards
    };
    // Declining keeps the document and renames the backup, even for a header-only read. Accepting
    // puts the backup in the document's place. If the accepted backup cannot be read, both files
    // must end up as they were: one note at the path and the backup under its old name.
    const Case cases[] = {
        {"declined", kAnswerNo, false, false, 0, 1, false, true, 1},
        {"declined, header only", kAnswerNo, false, true, 0, 0, false, true, 1},
        {"taken", kAnswerYes, false, false, 0, 2, false, false, 2},
        {"taken but broken", kAnswerYes, true, false, -1, 0, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTrackStore();
        // A declined case leaves this file behind, and the taken cases expect it to be absent.
        std::filesystem::remove(dir.file("doc.zel.zel_backup_kept"));
        writeBytesTo("doc.zel", buildZel(oneTrack(1)));
        std::vector<uint8_t> backup = buildZel(oneTrack(2));
        if (c.brokenBackup) {
            // Cutting the end leaves the header whole, so the damage shows only once the read is
            // under way.
            backup.resize(backup.size() - 40);
        }
        writeBytesTo("doc.zel.zel_backup", backup);
        // The question is asked inside the read call, so its answer has to be waiting beforehand.
        freshUiHost().queueAnswer(c.answer);
        const int32_t r = c.headerOnly ? openDocumentFile(path("doc.zel").c_str(), -1, false, false, false,
                                                          false, 0, -1, false, false, false, false)
                                       : readAsNew("doc.zel");
        EXPECT_EQ(r, c.result);
        ASSERT_FALSE(headlessUiHost().boxes().empty());
        EXPECT_EQ(headlessUiHost().boxes()[0].boxKind, UiBoxKind::Question);
        // A header-only read returns 0 on success without filling a slot, so that result must not
        // be used as an index here.
        if (r >= 0 && !c.headerOnly) {
            EXPECT_EQ(gTracks[r].noteLists[0].count, c.notes);
        }
        EXPECT_EQ(std::filesystem::exists(dir.file("doc.zel.zel_backup")), c.backupLeft);
        EXPECT_EQ(std::filesystem::exists(dir.file("doc.zel.zel_backup_kept")), c.keptAside);
        EXPECT_FALSE(std::filesystem::exists(dir.file("doc.zel.zel_replaced")));
        // The backup has two notes and the document one, so comparing bytes tells which of them
        // now stands at the path.
        EXPECT_EQ(bytesOf("doc.zel"), buildZel(oneTrack(static_cast<int32_t>(c.documentNotes))));
    }
}

TEST_F(DocumentFileReader, TrailerValuesAreRestoredOnlyWithTheCurrentTrack) {
    FixtureDocument d = oneTrack(0);
    d.tempo = 87.0f;
    d.analysisValue = 42.0f;
    writeBytesTo("doc.zel", buildZel(d));
    const int32_t t = addTrack();
    gCurrentTempo = 120.0f;
    // The read into another slot comes first, while the program values are still untouched. After
    // the second read it could no longer be seen whether this one had changed them.
    ASSERT_GE(readAsNew("doc.zel"), 0);   // another slot: the values stay
    EXPECT_EQ(gCurrentTempo, 120.0f);
    EXPECT_EQ(gPersistedFlag, 0u);
    ASSERT_EQ(readInto("doc.zel", t), t);   // the current slot
    EXPECT_EQ(gCurrentTempo, 87.0f);
    EXPECT_EQ(gPersistedFlag, 1u);
    EXPECT_EQ(gPersistedValues[3], 14u);
    ProgramValuesRecord values{};
    // Collects the values back from where the read put them, so the trailer is checked through its
    // effect.
    gatherProgramValues(&values);
    EXPECT_EQ(values.analysisStartValue, 42.0f);
    EXPECT_EQ(values.pitchAxisValue, 66.0f);
    EXPECT_EQ(values.inputWaveState[5], 6u);
    EXPECT_FALSE(values.inputFormatPresent);
}

TEST_F(DocumentFileReader, EmbeddedSideDataOfOlderFilesGoesToTheSlotsSideFiles) {
    FixtureDocument d = oneTrack(0);
    d.version = 90;
    d.formatFlags = 740 | 0x100;
    d.tracks[0].trackFlags = 0;   // the wave work file is not kept: "fw" is written
    d.tracks[0].sideByte = 0;     // the slot given below is slot 0
    d.tracks[0].fw = {1, 2, 3, 4, 5};
    d.tracks[0].embedded = true;
    d.tracks[0].sskHead = {0xAA, 0xBB};
    // Unsigned 8-bit samples around 128 come out as signed 16-bit ones. With scale 128 the factor
    // 128 x 256 / 32768 is 1, so 255 gives 127, stored as 7F 00, and 0 gives -128, which is 0xFF80
    // and stored as 80 FF. The two head bytes go in front unchanged.
    d.tracks[0].sskSamples = {128, 255, 0};
    d.tracks[0].sskScale = 128;
    writeBytesTo("old.zel", buildZel(d));
    const int32_t t = addTrack();
    // The side byte above and the file names below are both written for slot 0, so any other slot
    // would make the checks meaningless.
    ASSERT_EQ(t, 0);
    ASSERT_EQ(readInto("old.zel", t), t);
    char16_t fw[kMaxPath];
    char16_t ssk[kMaxPath];
    ASSERT_TRUE(sharedDataPath(fw, sideFileName(0, u"fw", 0).c_str()));
    ASSERT_TRUE(sharedDataPath(ssk, sideFileName(0, u"ssk", 0).c_str()));
    EXPECT_EQ(readFileBytes(utf16ToUtf8(fw)), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // (s - 128) x 128 x 256 / 32768: 0, 127, -128.
    EXPECT_EQ(readFileBytes(utf16ToUtf8(ssk)), (std::vector<uint8_t>{0xAA, 0xBB, 0, 0, 127, 0, 0x80, 0xFF}));
    // The side files lie in the shared data folder and would otherwise be there for a later test
    // that uses slot 0.
    deleteSideFiles(0);
}

}  // namespace
