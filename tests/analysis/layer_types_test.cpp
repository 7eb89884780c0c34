// The layer type table and Instruments.dat (the built-in fill, the reader of
// every well-formed file and the refusal of malformed ones, the safe writer,
// adding user types by name) and the stems and percussion classes of layers.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "timbre_test_support.h"

using namespace timbre_test;

namespace {

// The path comes back as UTF-16 and is converted to UTF-8, because the standard file functions
// used in these tests take a std::string.
std::string instrumentsPath() {
    char16_t path[kMaxPath];
    EXPECT_TRUE(sharedDataPath(path, u"Instruments.dat"));
    return utf16ToUtf8(path);
}

// An empty second iterator marks the end of the stream, so a file that cannot be opened gives an
// empty vector, not an error.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each test starts and ends without an Instruments.dat, since the file lives in a shared place and
// would otherwise carry one test's types into the next.
class LayerTypes : public TimbreFixture {
protected:
    void SetUp() override {
        // Removed before the base set-up runs, so that a file left by a broken-off run cannot
        // reach the table. Removing a file that does not exist is no error.
        std::filesystem::remove(instrumentsPath());
        TimbreFixture::SetUp();
    }
    void TearDown() override {
        // The flag is global: left set, it would stop the writes that later tests depend on.
        // Resetting it here also covers a test that ends early on a failed ASSERT.
        gInstrumentsFileReadOnly = false;
        std::filesystem::remove(instrumentsPath());
        std::filesystem::remove(instrumentsPath() + ".tmp");
        TimbreFixture::TearDown();
    }
    // Acts as a fresh start of the program. The reset comes first and drops all edits in memory,
    // so that a changed value seen afterwards can only have come from the file.
    void reread() {
        resetLayerTypes();
        readInstrumentsFile();
    }
};

TEST_F(LayerTypes, WithoutAFileTheBuiltInTypesFillTheTable) {
    EXPECT_EQ(std::u16string(gLayerTypes[0].name), u"Other");
    EXPECT_EQ(std::u16string(gLayerTypes[4].name), u"Guitar");
    EXPECT_EQ(std::u16string(gLayerTypes[45].name), u"Strings");
    EXPECT_EQ(gLayerTypes[0].colour, 0xC0C0C0);
    EXPECT_EQ(gLayerTypes[12].colour, 0x4040FF);
    EXPECT_EQ(gLayerTypes[40].colour, 0xC060C0);
    EXPECT_EQ(gLayerTypes[19].size, 10);
    EXPECT_EQ(gLayerTypes[20].size, 13);
    EXPECT_EQ(gLayerTypes[3].size, 6);
    EXPECT_EQ(gLayerTypes[33].flags, kPercussionOther);
    EXPECT_EQ(gLayerTypes[31].flags, kPercussionDrum);
    // Slot 35 and 46..127 have no built-in type: they stay free.
    EXPECT_EQ(gLayerTypes[35].name[0], 0);
    EXPECT_EQ(gLayerTypes[46].name[0], 0);
    // A slot number without a built-in type gets dark grey, while "no type" gets the light grey of
    // slot 0.
    EXPECT_EQ(defaultLayerTypeColour(99), 0x404040);
    EXPECT_EQ(defaultLayerTypeColour(kNoLayerType), 0xC0C0C0);
    // The colour lookup ignores case, unlike findOrAddLayerType, for which "piano" and "Piano" are
    // two types. An unknown name falls back to the colour of slot 0.
    EXPECT_EQ(defaultColourForName(u"piano"), 0x4040FF);
    EXPECT_EQ(defaultColourForName(u"Theremin"), 0xC0C0C0);
}

TEST_F(LayerTypes, TheTableSurvivesAWriteAndARead) {
    // The file must be absent here, or its existence further down would not prove that adding a
    // type wrote it.
    ASSERT_FALSE(std::filesystem::exists(instrumentsPath()));
    gLayerTypes[3].colour = 0x123456;
    gLayerTypes[3].size = 42;
    gLayerTypes[3].options = 1;
    gLayerTypes[3].input = 7;
    // The last three arguments are the document's track (-1 for none), the type to keep and the
    // flags. The write this call causes also carries the edits made to slot 3 above.
    const uint16_t theremin = findOrAddLayerType(u"Theremin", 0x00FF00, 0, 0, -1, kNoLayerType, 0x4);
    ASSERT_EQ(theremin, 128);   // written at once
    ASSERT_TRUE(std::filesystem::exists(instrumentsPath()));
    EXPECT_FALSE(std::filesystem::exists(instrumentsPath() + ".tmp"));
    reread();
    EXPECT_EQ(gLayerTypes[3].colour, 0x123456);
    EXPECT_EQ(gLayerTypes[3].size, 42);
    EXPECT_EQ(gLayerTypes[3].options, 1);
    EXPECT_EQ(gLayerTypes[3].input, 7);
    EXPECT_EQ(std::u16string(gLayerTypes[128].name), u"Theremin");
    // The call gave no size of its own, only zeros, so the default size is stored and survives the
    // file.
    EXPECT_EQ(gLayerTypes[128].size, kDefaultLayerTypeSize);
    EXPECT_EQ(gLayerTypes[128].flags, 0x4);
    // A second write replaces the file through its temporary one.
    gLayerTypes[128].colour = 0x0000FF;
    ASSERT_TRUE(writeInstrumentsFile(false));
    EXPECT_FALSE(std::filesystem::exists(instrumentsPath() + ".tmp"));
    reread();
    EXPECT_EQ(gLayerTypes[128].colour, 0x0000FF);
}

TEST_F(LayerTypes, WritingAtExitReleasesTheNames) {
    // With true the names are cleared from memory after the write, so the table is unusable until
    // it is filled again; with false it stays loaded.
    ASSERT_TRUE(writeInstrumentsFile(true));
    EXPECT_EQ(gLayerTypes[3].name[0], 0);
    reread();
    EXPECT_EQ(std::u16string(gLayerTypes[3].name), u"Piano");
}

TEST_F(LayerTypes, AFileOfAnotherFormatOrMalformedIsIgnoredWhole) {
    (void)findOrAddLayerType(u"Theremin", 0x00FF00, 0, 0, -1, kNoLayerType, 0);
    const std::vector<uint8_t> good = readBytes(instrumentsPath());
    // Patches one 16-bit word, low byte first, in a copy, so that each case differs from the good
    // file in one place. 1025 at byte 4 is stored as 01 04. Word 0 holds the format, word 2 the
    // data version and word 4 the entry count.
    auto withWord = [&good](size_t at, uint16_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = static_cast<uint8_t>(value);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        return bytes;
    };
    // The name of slot 0 starts at byte 6; one of 128 units leaves no room.
    std::vector<uint8_t> longName(good.begin(), good.begin() + 6);
    for (int32_t i = 0; i < 128; ++i) {
        longName.push_back('x');
        longName.push_back(0);
    }
    // Skips the five units of "Other" (10 bytes, so from byte 16) but keeps the CR LF after them,
    // which then ends the long name.
    longName.insert(longName.end(), good.begin() + 6 + 2 * 5, good.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"format 5", withWord(0, 5)},
        {"format 7", withWord(0, 7)},
        {"1,025 entries", withWord(4, 1025)},
        {"a data version of the future", withWord(2, kDocumentVersion + 1)},
        {"a name of 128 units", longName},
        {"cut in the extras", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"cut in the entries", std::vector<uint8_t>(good.begin(), good.begin() + 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(instrumentsPath(), c.bytes);
        // A wrong colour is planted so that the check below shows the table was really filled
        // anew.
        gLayerTypes[3].colour = 0x111111;
        reread();
        // In the file cut in its extras the entry of slot 128 is still intact, yet it must not
        // appear: nothing is taken over from a file that fails later on.
        EXPECT_EQ(gLayerTypes[128].name[0], 0);
        EXPECT_EQ(std::u16string(gLayerTypes[3].name), u"Piano");
        EXPECT_EQ(gLayerTypes[3].colour, 0x4040FF);
    }
}

TEST_F(LayerTypes, AFileWithFewerEntriesKeepsTheRestBuiltIn) {
    ASSERT_TRUE(writeInstrumentsFile(false));
    std::vector<uint8_t> bytes = readBytes(instrumentsPath());
    // Keep the header and the first entry (an empty name), then no extras
    // but the first: N = 1.
    bytes[4] = 1;
    bytes[5] = 0;
    // 6 header bytes, 7 units of 2 bytes and four 4-byte numbers: the first entry ends at byte 36.
    const size_t entry = 6 + 2 * 7 + 16;   // "Other" with CR LF, and four numbers
    std::vector<uint8_t> one(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(entry));
    one.insert(one.end(), {7, 0, 0, 0});   // input binding
    one.insert(one.end(), {0, 0});         // two empty effect lists
    writeFileBytes(instrumentsPath(), one);
    reread();
    EXPECT_EQ(std::u16string(gLayerTypes[0].name), u"Other");
    EXPECT_EQ(gLayerTypes[0].input, 7);
    EXPECT_EQ(std::u16string(gLayerTypes[4].name), u"Guitar");
}

TEST_F(LayerTypes, NamesAreFoundExactlyAndNewOnesTakeTheFirstUsableUserSlot) {
    // A name already in the table returns its slot, and the flags passed are set on that existing
    // type.
    EXPECT_EQ(findOrAddLayerType(u"Piano", 0, 0, 0, -1, kNoLayerType, 0x10), 3);
    EXPECT_EQ(gLayerTypes[3].flags & 0x10, 0x10);
    const uint16_t lower = findOrAddLayerType(u"piano", 0, 0, 0, -1, kNoLayerType, 0);
    EXPECT_EQ(lower, 128);   // a new type: the comparison keeps case
    // No flags are passed, so the drum class found below is derived from the name.
    EXPECT_EQ(findOrAddLayerType(u"Tom drum", 0, 0, 0, -1, kNoLayerType, 0), 129);
    EXPECT_EQ(gLayerTypes[129].flags, kPercussionDrum);
}

TEST_F(LayerTypes, AFreeSlotStillCarriedByTheDocumentsNotesIsPassedOverUnlessKept) {
    gLayerTypes[128].name[0] = 0;
    const uint32_t index = toneNote({});
    // Giving slot 128 to a new name would silently turn this note into the new type.
    body(index).layerTypeSlots[0].type = 128;   // a note of a type whose name is gone
    struct Case {
        const char* name;
        int32_t track;
        uint16_t keepType;
        uint16_t slot;
    };
    // Slot 128 is passed over only when a document is given together with a kept type other than
    // 128. With track -1 or no kept type, the note does not hold the slot back.
    const Case cases[] = {
        {"document given", track, 5, 129},
        {"kept type", track, 128, 128},
        {"no document", -1, 5, 128},
        {"no kept type", track, kNoLayerType, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has named one of the two slots, so both are freed again.
        gLayerTypes[128].name[0] = 0;
        gLayerTypes[129].name[0] = 0;
        EXPECT_EQ(findOrAddLayerType(u"Kalimba", 0, 0, 0, c.track, c.keepType, 0), c.slot);
    }
}

TEST_F(LayerTypes, AFullTableAddsNothing) {
    // Only the user slots are filled. Slots 35 and 46 to 127 remain nameless, and the result shows
    // that they are not used as a reserve.
    for (int32_t slot = 128; slot < kMaxLayerTypes; ++slot) {
        gLayerTypes[slot].name[0] = u'x';
    }
    EXPECT_EQ(findOrAddLayerType(u"One too many", 0, 0, 0, -1, kNoLayerType, 0), kNoLayerType);
}

TEST_F(LayerTypes, AReadOnlyTableNeverWritesTheSharedFile) {
    gInstrumentsFileReadOnly = true;
    // The type is still added in memory; only the file is left alone, and the writer reports this
    // by returning false.
    EXPECT_EQ(findOrAddLayerType(u"Theremin", 0, 0, 0, -1, kNoLayerType, 0), 128);
    EXPECT_FALSE(writeInstrumentsFile(false));
    EXPECT_FALSE(std::filesystem::exists(instrumentsPath()));
}

// ---------------------------------------------------------------------------
// Stems and percussion
// ---------------------------------------------------------------------------

TEST_F(LayerTypes, UserLayersGoToTheirStemByTheWordsOfTheirNames) {
    struct Case {
        const char16_t* name;
        uint16_t stem;
    };
    // Words match inside longer ones and in any case: "Bottom" holds "tom" and "What" holds "hat".
    // Vocals win over bass, and bass over drums, when a name has both.
    const Case cases[] = {
        {u"Lead Vocal", kStemVocals},  {u"vocal bass", kStemVocals}, {u"Bass and drums", kStemBass},
        {u"TUBA", kStemBass},          {u"Bottom", kStemDrums},      {u"What", kStemDrums},
        {u"Congas", kStemDrums},       {u"Glockenspiel", kStemOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.name));
        LayerEntry layer{};
        // An id from the user range, so that the name decides the stem.
        layer.id = 200;
        wideCopy(layer.name, kNameLength, c.name);
        assignStem(&layer);
        EXPECT_EQ(layer.stem, c.stem);
    }
}

TEST_F(LayerTypes, BuiltInLayersGoToTheirStemByTheirType) {
    struct Case {
        uint16_t type;
        uint16_t stem;
        int32_t percussion;
    };
    // Stem and percussion class are independent: types 37 and 43 have a percussion class but stay
    // in the Other stem.
    const Case cases[] = {
        {1, kStemVocals, 0},  {2, kStemVocals, 0},         {39, kStemOther, 0},
        {7, kStemBass, 0},    {26, kStemBass, 0},          {31, kStemDrums, kPercussionDrum},
        {32, kStemDrums, kPercussionDrum}, {33, kStemDrums, kPercussionOther}, {43, kStemOther, kPercussionOther},
        {37, kStemOther, kPercussionDrum}, {3, kStemOther, 0}, {kNoLayerType, kStemOther, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LayerEntry layer{};
        layer.id = c.type;
        wideCopy(layer.name, kNameLength, u"Vocal bass drum");   // built-in types ignore the name
        assignStem(&layer);
        EXPECT_EQ(layer.stem, c.stem);
        // kNoLayerType is not a slot number, so slot 0 is asked in its place.
        EXPECT_EQ(layerTypePercussionClass(c.type == kNoLayerType ? 0 : c.type), c.percussion);
    }
    EXPECT_EQ(layerTypePercussionClass(1024), 0);
    EXPECT_EQ(layerTypePercussionClass(100), 0);   // a slot without a name
}

TEST_F(LayerTypes, ADocumentGetsItsFourStemsAndEveryLayerItsStem) {
    // One type for each stem, added in the order that the expected stems below follow.
    for (uint16_t type : {1, 7, 3, 32}) {
        ASSERT_TRUE(addLayerOfType(type, false, track, -1, true));
    }
    assignLayerStems(track);
    const TrackRecord& record = gTracks[track];
    // The loops below index four stems, so the test must stop here if there are fewer.
    ASSERT_EQ(record.stemCount, 4);
    const char16_t* names[] = {u"Vocals", u"Bass", u"Other", u"Drums"};
    const int32_t colours[] = {0x9AFFFF, 0xFF5050, 0xFFE1BA, 0xFFE1BA};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::u16string(record.stemNames[i].name), names[i]);
        EXPECT_EQ(record.stemNames[i].colour, colours[i]);
        EXPECT_EQ(std::u16string(stemName(i)), names[i]);
        EXPECT_EQ(stemColour(i), colours[i]);
    }
    const uint16_t expected[] = {kStemVocals, kStemBass, kStemOther, kStemDrums};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.layers[i].stem, expected[i]);
    }
    // Stem numbers outside 0 to 3 give an empty name and colour 0.
    EXPECT_EQ(std::u16string(stemName(4)), u"");
    EXPECT_EQ(stemColour(4), 0);
    EXPECT_EQ(stemColour(-1), 0);
}

}  // namespace
