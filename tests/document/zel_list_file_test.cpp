// The .zellist file: round trip, older versions built from the layout table,
// dropped takes and entries, refused files that must survive, failed saves.
#include <cstring>
#include <string>
#include <vector>

#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

// Little-endian bytes of a list file, written field by field.
struct ListBytes {
    // Grows only at the end: no length or offset is patched in later, so callers must write the
    // fields in exact file order.
    std::vector<uint8_t> bytes;
    void u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    // Writes the low byte first. u8 keeps only the lowest 8 bits of its argument, so the shifted
    // value needs no mask: 0x4567 becomes 67 45.
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    // The low half goes first, as in u32, so all eight bytes run from lowest to highest.
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    // Copies the bit pattern, since passing v to u32 directly would convert its value. 1.5f has
    // the bits 0x3FC00000 and is stored as 00 00 C0 3F, while a conversion would store 1.
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    // Stores no length: the text is its UTF-16 units followed by 13 and 10, two bytes each. An
    // empty text therefore still takes four bytes.
    void text(const std::u16string& t) {
        for (char16_t c : t) {
            u16(c);
        }
        u16(13);
        u16(10);
    }
};

// The values differ from what a load gives when the version lacks the field, such as 6 against 0
// for tags and 3 against 0 for take. A field read from a version without it, or missed in one that
// has it, then shows up.
struct FixtureCut {
    std::u16string name = u"Cut";
    float scroll = 1.5f;
    float length = 9.0f;
    uint32_t key = 0x10020;
    int32_t tags = 6;
    int32_t viewLow = 50;
    int32_t viewHigh = 900;
    float zoom = 2.0f;
    float loopStart = 1.0f;
    float loopEnd = 3.0f;
    float tempo = 99.0f;
    int32_t unpitchedLow = 70;
    int32_t unpitchedHigh = 7000;
    uint16_t take = 3;
    uint16_t flags = 0;
    uint64_t cutValue = 0x1122334455667788ull;
};

// As with the cuts, the values stand apart from the load defaults: zoom is 6 here but 4 when the
// file has none, and loopStart is 2 against -1.
struct FixtureEntry {
    std::u16string name = u"Song";
    float scroll = 4.0f;
    std::u16string path;
    uint16_t flags = 0x0C;
    uint8_t listByte = 1;
    uint8_t currentCut = 0;
    float length = 0.0f;
    uint32_t keyStart = 0x40;
    uint32_t keyEnd = 0x400000;
    // The default path is empty, and a finished entry without a path is dropped on load. Queued
    // entries are kept, so tests that are not about dropping can use the defaults.
    uint8_t state = kZelStateQueued;
    std::u16string source = u"/music/song.wav";
    int32_t rate = 48000;
    uint16_t channels = 2;
    uint16_t bits = 24;
    int32_t viewLow = 40;
    int32_t viewHigh = 5000;
    float zoom = 6.0f;
    float loopStart = 2.0f;
    float loopEnd = 8.0f;
    std::u16string video = u"clip.mp4";
    float tempo = 120.0f;
    float tempo2 = 121.0f;
    std::u16string unedited = u"/music/song.zel.unedited";
    int32_t unpitchedLow = 30;
    int32_t unpitchedHigh = 12000;
    uint16_t options = 0x55;
    std::u16string stems = u"/stems";
    std::u16string linkName = u"link";
    uint64_t linkId = 0xABCDEF0123ull;
    std::vector<FixtureCut> cuts;
};

// A list file of any version, with the fields that version holds.
std::vector<uint8_t> buildList(uint16_t version, int32_t currentRow,
                               const std::vector<FixtureEntry>& entries, uint32_t marker = 0x01234567) {
    // Writes a 12-byte header (marker 4, version 2, entry count 2, current row 4), then each entry
    // with its cuts directly behind it. Each version test adds its bytes at a fixed place among
    // the older fields, so the order of the blocks is the layout itself and moving one would shift
    // everything after it.
    ListBytes b;
    b.u32(marker);
    b.u16(version);
    b.u16(static_cast<uint32_t>(entries.size()));
    // A row of -1, meaning no current row, goes out as FF FF FF FF.
    b.u32(static_cast<uint32_t>(currentRow));
    for (const FixtureEntry& e : entries) {
        b.text(e.name);
        b.f32(e.scroll);
        b.text(e.path);
        b.u16(e.flags);
        b.u8(e.listByte);
        // The cut count is one byte and comes before the version-dependent fields, though the cuts
        // themselves follow at the end of the entry. A fixture can hold at most 255 cuts.
        b.u8(static_cast<uint32_t>(e.cuts.size()));
        b.u8(e.currentCut);
        b.f32(e.length);
        b.u32(e.keyStart);
        b.u32(e.keyEnd);
        b.u8(e.state);
        // These values match no fixture member. The loader has to step over them, or the source
        // text of version 4 and all later fields would be read from the wrong place.
        if (version >= 3) {
            b.text(u"reserved");
            b.u32(77);
        }
        if (version >= 4) b.text(e.source);
        if (version >= 5) {
            b.u32(static_cast<uint32_t>(e.rate));
            b.u16(e.channels);
            b.u16(e.bits);
        }
        if (version >= 6) {
            b.u32(static_cast<uint32_t>(e.viewLow));
            b.u32(static_cast<uint32_t>(e.viewHigh));
        }
        if (version >= 7) b.f32(e.zoom);
        if (version >= 8) {
            b.f32(e.loopStart);
            b.f32(e.loopEnd);
        }
        if (version >= 9) b.text(e.video);
        if (version >= 10) {
            b.f32(e.tempo);
            b.f32(e.tempo2);
        }
        if (version >= 11) b.text(e.unedited);
        if (version >= 12) {
            b.u32(static_cast<uint32_t>(e.unpitchedLow));
            b.u32(static_cast<uint32_t>(e.unpitchedHigh));
        }
        if (version >= 13) b.u16(e.options);
        if (version >= 16) b.text(e.stems);
        if (version >= 17) {
            b.text(e.linkName);
            b.u64(e.linkId);
        }
        if (version >= 18) {
            b.u16(15);   // one more switch than the program keeps
            // A switch is one byte and a float, so this table takes 2 + 15 * 5 = 77 bytes. The
            // loader must move past the fifteenth switch as well, or the cuts that follow would be
            // misread.
            for (int32_t i = 0; i < 15; ++i) {
                b.u8(i % 2);
                b.f32(0.25f * static_cast<float>(i));
            }
        }
        // The version steps of a cut are not those of an entry: 2, 14, 15 and 19 change only cuts,
        // while 3 to 5, 9, 11, 13, 16 and 17 change only entries.
        for (const FixtureCut& c : e.cuts) {
            b.text(c.name);
            b.f32(c.scroll);
            b.f32(c.length);
            b.u32(c.key);
            if (version >= 2) b.u32(static_cast<uint32_t>(c.tags));
            if (version >= 6) {
                b.u32(static_cast<uint32_t>(c.viewLow));
                b.u32(static_cast<uint32_t>(c.viewHigh));
            }
            if (version >= 7) b.f32(c.zoom);
            if (version >= 8) {
                b.f32(c.loopStart);
                b.f32(c.loopEnd);
            }
            if (version >= 10) b.f32(c.tempo);
            if (version >= 12) {
                b.u32(static_cast<uint32_t>(c.unpitchedLow));
                b.u32(static_cast<uint32_t>(c.unpitchedHigh));
            }
            if (version >= 14) b.u16(c.take);
            if (version >= 15) b.u16(c.flags);
            if (version >= 18) {
                // The count is written out here too, but with 14 switches and no surplus one,
                // unlike the table of the entry.
                b.u16(14);
                for (int32_t i = 0; i < 14; ++i) {
                    b.u8(1);
                    b.f32(0.5f);
                }
            }
            if (version >= 19) b.u64(c.cutValue);
        }
    }
    return b.bytes;
}

class ZelListFile : public ZelListTest {
protected:
    // The local buffer is copied into the returned string, so the result stays valid after the
    // call.
    std::u16string listPath(const char16_t* name = u"Fixture.zellist") {
        char16_t path[kMaxPath];
        zelListsPath(path, name);
        return path;
    }
    // Uses the same default file name on each call, so looping tests work on one path and have to
    // reset the list state between cases.
    std::u16string writeList(const std::vector<uint8_t>& bytes) {
        const std::u16string path = listPath();
        writeFileBytes(utf16ToUtf8(path), bytes);
        return path;
    }
};

TEST_F(ZelListFile, ARoundTripKeepsWhatTheListStores) {
    const int32_t first = newZel();
    const int32_t second = newZel();
    addCuts(second, {u"Verse", u"Chorus", u"Take"});
    // The references are taken only after both Zels and the cuts exist, because adding an entry
    // resizes the list and could move it.
    ZelEntry& a = gZelList[first];
    a.scrollTime = 3.25f;
    a.zoom = 7.5f;
    a.loopStart = 1.0f;
    a.loopEnd = 2.0f;
    a.viewLowHz = 60;
    a.unpitchedHighHz = 9000;
    a.flags = kZelFlagCutsShown | kZelFlagSelected | 0x100;
    // Not zero on purpose: options is expected back as 0, and that check would prove nothing if it
    // started at 0.
    a.options = 0x12345;
    a.keyAtEnd = 0x7FFF0001;
    a.tempo = 88.0f;
    // Eight different bytes, so a swapped half or a wrong byte order changes the value.
    a.linkId = 0x0102030405060708ull;
    wideCopy(a.videoFile, kMaxPath, u"v.mp4");
    wideCopy(a.linkName, kMaxPath, u"Daw link");
    // 0.125, like the other floats here, has an exact binary form, so the loaded value can be
    // compared with plain equality.
    a.effectSwitches[3] = EffectSwitch{0.125f, 0};
    ZelEntry& b = gZelList[second];
    b.state = kZelStateQueued;   // a queued entry needs no document
    b.currentCut = 2;
    b.cuts[1].tags = 0x30;
    b.cuts[1].takeNumber = 4;
    b.cuts[1].cutValue = 0xFEDCBA9876543210ull;
    b.cuts[1].loopEnd = 12.0f;
    b.cuts[2].flags = kCutFlagTake;   // a take that was not kept
    a.state = kZelStateQueued;
    // The saved row is 1, so after loading the Selected flag belongs to b, and a loses the one set
    // above.
    gCurrentZelRow = second;
    const std::u16string path = listPath();
    ASSERT_EQ(saveZelList(path.c_str(), 0, false), 1);
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(path));
    // 12 is the size of the header, and stopping here keeps the byte checks below from reading
    // past the end of a shorter file.
    ASSERT_GE(bytes.size(), 12u);
    // The marker is stored low byte first, as 67 45 23 01, with the low byte of the version right
    // behind it at offset 4.
    EXPECT_EQ(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24), 0x01234567);
    EXPECT_EQ(bytes[4], 19);

    // Loading replaces the contents of the list, so a and b must not be used after it. The name,
    // path and currentCut to compare with are taken from these copies.
    const ZelEntry savedA = a;
    const ZelEntry savedB = b;
    // Ids are not restored from the file: loaded entries draw new ones, so each must be at or
    // above the counter as it stood before the load.
    const int32_t firstIds = gNextZelId;
    loadZellist(path.c_str());
    ASSERT_EQ(gZelCount, 2);
    const ZelEntry& ra = gZelList[0];
    const ZelEntry& rb = gZelList[1];
    EXPECT_EQ(std::u16string(ra.name), std::u16string(savedA.name));
    EXPECT_EQ(std::u16string(ra.path), std::u16string(savedA.path));
    EXPECT_EQ(ra.scrollTime, 3.25f);
    EXPECT_EQ(ra.zoom, 7.5f);
    EXPECT_EQ(ra.loopEnd, 2.0f);
    EXPECT_EQ(ra.viewLowHz, 60);
    EXPECT_EQ(ra.unpitchedHighHz, 9000);
    EXPECT_EQ(ra.flags, kZelFlagCutsShown | 0x100);   // selected only for the saved current row
    EXPECT_EQ(ra.options, 0);
    EXPECT_EQ(ra.keyAtEnd, 0x7FFF0001);
    EXPECT_EQ(ra.tempo, 88.0f);
    EXPECT_EQ(ra.linkId, 0x0102030405060708ull);
    EXPECT_EQ(std::u16string(ra.videoFile), u"v.mp4");
    EXPECT_EQ(std::u16string(ra.linkName), u"Daw link");
    EXPECT_EQ(ra.effectSwitches[3].value, 0.125f);
    EXPECT_EQ(ra.effectSwitches[3].on, 0);
    // Loading the list opens no document, so the entry has no slot yet, though its undo history
    // already exists.
    EXPECT_EQ(ra.slot, -1);
    EXPECT_GE(ra.id, firstIds);
    EXPECT_NE(ra.undoHistory, nullptr);
    ASSERT_EQ(rb.cutCount, 2);   // the unkept take is dropped
    EXPECT_EQ(std::u16string(rb.cuts[1].name), u"Chorus");
    EXPECT_EQ(rb.cuts[1].tags, 0x30);
    EXPECT_EQ(rb.cuts[1].takeNumber, 4);
    EXPECT_EQ(rb.cuts[1].cutValue, 0xFEDCBA9876543210ull);
    EXPECT_EQ(rb.cuts[1].loopEnd, 12.0f);
    EXPECT_EQ(rb.currentCut, savedB.currentCut);
    EXPECT_EQ(rb.flags & (kZelFlagSelected | kZelFlagReveal), kZelFlagSelected | kZelFlagReveal);
    // The saved row comes back only as the Selected and Reveal flags on its entry. The load does
    // not make it current itself.
    EXPECT_EQ(gCurrentZelRow.load(), -1);
    EXPECT_EQ(std::u16string(gZelListPath), path);
}

TEST_F(ZelListFile, OlderVersionsReadOnlyTheFieldsTheyHold) {
    FixtureEntry entry;
    entry.cuts = {FixtureCut{}, FixtureCut{}};
    // Both cuts are the same but for this flag. In version 14 the flag is not in the file, so both
    // stay; from 15 on it is read and the second cut goes as an unkept take.
    entry.cuts[1].flags = kCutFlagTake;   // written only from version 15
    // Expected results per version. The chosen versions lie on both sides of a step: 1 and 2 for
    // tags, 14 and 15 for cut flags.
    struct Case {
        uint16_t version;
        int32_t tags;         // cut tags read
        int32_t viewLow;      // entry's vertical range read
        uint16_t take;        // cut take number read
        int32_t cuts;         // takes dropped only from version 15
    };
    const Case cases[] = {
        {1, 0, 0, 0, 2},
        {2, 6, 0, 0, 2},
        {14, 6, 40, 3, 2},
        {15, 6, 40, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        resetZelListState();
        loadZellist(writeList(buildList(c.version, -1, {entry})).c_str());
        ASSERT_EQ(gZelCount, 1);
        const ZelEntry& read = gZelList[0];
        EXPECT_EQ(std::u16string(read.name), u"Song");
        EXPECT_EQ(read.keyAtEnd, 0x400000);
        EXPECT_EQ(read.viewLowHz, c.viewLow);
        EXPECT_EQ(std::u16string(read.sourceFile), c.version >= 4 ? u"/music/song.wav" : u"");
        // A version without zoom or loop fields leaves 4 and -1 in the entry, not 0.
        EXPECT_EQ(read.zoom, c.version >= 7 ? 6.0f : 4.0f);
        EXPECT_EQ(read.loopStart, c.version >= 8 ? 2.0f : -1.0f);
        ASSERT_EQ(read.cutCount, c.cuts);
        EXPECT_EQ(read.cuts[0].tags, c.tags);
        EXPECT_EQ(read.cuts[0].takeNumber, c.take);
        // cutValue is stored from version 19, above all four cases, so the fixture's value must
        // not turn up in any of them.
        EXPECT_EQ(read.cuts[0].cutValue, 0u);
        EXPECT_TRUE(freshUiHost().boxes().empty());
    }
}

TEST_F(ZelListFile, FinishedEntriesWithoutAPathAreDroppedAndTheSavedRowFollows) {
    const std::u16string kept = zelsFile(u"Kept.zel");
    touch(kept);
    // The entries are named E0 to E4 after their row in the file, so the checks can tell which
    // ones moved up. Each starts as finished with an existing document, and the lines below change
    // one condition at a time.
    std::vector<FixtureEntry> entries(5);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = u"E" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        entries[i].state = kZelStateDone;
        entries[i].path = kept;
        entries[i].length = 5.0f;
    }
    entries[1].path = u"";                            // nothing can bring it back: dropped
    entries[2].path = zelsFile(u"Unplugged.zel");      // missing file: kept, shown missing
    entries[4].state = kZelStateQueued;
    entries[4].path = zelsFile(u"missing.wav");        // queued: kept
    // The file says row 3, which is E3. Dropping E1 leaves E0, E2, E3 and E4, so the selection has
    // to move to row 2 with its entry.
    loadZellist(writeList(buildList(19, 3, entries)).c_str());
    ASSERT_EQ(gZelCount, 4);
    EXPECT_EQ(std::u16string(gZelList[1].name), u"E2");
    EXPECT_TRUE(isZelDocumentMissing(1));
    EXPECT_EQ(std::u16string(gZelList[2].name), u"E3");
    EXPECT_NE(gZelList[2].flags & kZelFlagSelected, 0);   // saved row 3 is now row 2
    EXPECT_EQ(gZelList[0].flags & kZelFlagSelected, 0);
}

TEST_F(ZelListFile, AListThatCannotBeReadIsKeptAndNeverOverwritten) {
    FixtureEntry entry;
    const std::vector<uint8_t> good = buildList(19, 0, {entry});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char16_t* message;
    };
    std::vector<uint8_t> cut = good;
    // This entry has no cuts, so the file ends with the switch table at 5 bytes per switch. Taking
    // off 7 bytes removes the last switch and two bytes of the value before it.
    cut.resize(good.size() - 7);
    // The first two files are complete and differ from a good one only in a zero marker or a
    // version one above 19, so those header fields alone must cause the refusal.
    const Case cases[] = {
        {"unfinished write", buildList(19, 0, {entry}, 0),
         u"Sorry, the ZelList was not saved properly and cannot be opened."},
        {"newer version", buildList(20, 0, {entry}),
         u"This ZelList is a newer version than this version of Zelt can open."},
        {"cut short", cut, u"Sorry, the ZelList was not saved properly and cannot be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetZelListState();
        HeadlessUiHost& host = freshUiHost();
        const std::u16string path = writeList(c.bytes);
        loadZellist(path.c_str());
        EXPECT_EQ(gZelCount, 0);
        ASSERT_EQ(host.boxes().size(), 1u);
        EXPECT_EQ(host.boxes()[0].text, c.message);
        EXPECT_TRUE(zelListSaveBlocked());
        // The list is changed and saved the way the program does.
        newZel();
        // With no path given, the save would go to the current list. It must return 0 even though
        // the list now holds a new Zel, or that one entry would replace the unread file.
        EXPECT_EQ(saveZelList(nullptr, 0, true), 0);
        clearZelList();
        // Compared only after the clear, so a write by any of the steps above would show.
        EXPECT_EQ(readFileBytes(utf16ToUtf8(path)), c.bytes);
    }
}

TEST_F(ZelListFile, AListCutAtAnyOffsetIsRefusedWithoutHarm) {
    FixtureEntry entry;
    entry.cuts = {FixtureCut{}};
    // Two entries with a cut each let the cut-off point fall in the header, in entry fields, in
    // texts, in switch tables and in cuts, and also right after a complete first entry.
    const std::vector<uint8_t> good = buildList(19, 0, {entry, entry});
    for (size_t size = 1; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        resetZelListState();
        HeadlessUiHost& host = freshUiHost();
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        loadZellist(writeList(bytes).c_str());
        // The count must be 0 even when the first entry was whole: a list is taken completely or
        // not at all.
        EXPECT_EQ(gZelCount, 0);
        EXPECT_EQ(host.boxes().size(), 1u);
        EXPECT_TRUE(zelListSaveBlocked());
    }
}

TEST_F(ZelListFile, ASaveThatCannotUseItsTemporaryFileLeavesTheOldList) {
    newZel();
    const std::u16string path = listPath();
    ASSERT_EQ(saveZelList(path.c_str(), 0, false), 1);
    const std::vector<uint8_t> before = readFileBytes(utf16ToUtf8(path));
    // A folder with a file inside sits where the temporary file belongs. It cannot be opened for
    // writing as a file, nor removed as an empty folder.
    const std::u16string temporary = path + u".tmp";
    ASSERT_EQ(createFolder(temporary.c_str()), 0);
    touch(temporary + u"/inside");
    // Makes the list differ from the saved one, so a save that got through would change the bytes
    // compared below.
    newZel();
    EXPECT_EQ(saveZelList(path.c_str(), 0, false), 0);
    EXPECT_EQ(readFileBytes(utf16ToUtf8(path)), before);
}

TEST_F(ZelListFile, ANewListAsksForAUsableNameAndStartsEmpty) {
    newZel();
    HeadlessUiHost& host = freshUiHost();
    // The empty name, the name with a slash and the one of 64 characters are each refused with a
    // message and asked again. That makes three boxes before Gig is taken.
    host.queuePrompt(u"");
    host.queuePrompt(u"a/b");
    host.queuePrompt(std::u16string(64, u'x'));
    host.queuePrompt(u"Gig");
    ASSERT_TRUE(newZelList(nullptr));
    EXPECT_EQ(host.boxes().size(), 3u);
    EXPECT_EQ(gZelCount, 0);
    EXPECT_EQ(std::u16string(gZelListPath), listPath(u"Gig.zellist"));
    EXPECT_TRUE(fileExists(gZelListPath));
    // A given path that exists is refused and emptied.
    char16_t taken[kMaxPath];
    // A copy is passed because newZelList empties the buffer it refuses, and that should not be
    // the path of the open list.
    wideCopy(taken, kMaxPath, gZelListPath);
    EXPECT_FALSE(newZelList(taken));
    EXPECT_EQ(taken[0], 0);
}

TEST_F(ZelListFile, RenamingTheListMovesItsFile) {
    const std::u16string path = listPath(u"Old.zellist");
    // Setting the current path by hand lets the save without a path create the file that is to be
    // renamed.
    wideCopy(gZelListPath, kMaxPath, path.c_str());
    ASSERT_EQ(saveZelList(nullptr, 0, false), 1);
    // The prompt gives the bare name; the folder and the .zellist ending are added by the rename.
    freshUiHost().queuePrompt(u"New");
    ASSERT_TRUE(renameZelList());
    EXPECT_EQ(std::u16string(gZelListPath), listPath(u"New.zellist"));
    EXPECT_FALSE(fileExists(path.c_str()));
    EXPECT_TRUE(fileExists(gZelListPath));
}

}  // namespace
