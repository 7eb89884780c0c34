// The General MIDI table: name lookups with properties, program names, the
// drum maps, the small MIDI helpers, and our GeneralMIDI.txt for every
// built-in layer type.
#include <gtest/gtest.h>

#include "analysis/layer_types.h"
#include "midi_file_fixture.h"

using namespace midi_test;

namespace {

// The tests write a small table as a file, point the lookup at it and check what comes back. A
// line holds a program number and quoted names, each of which may carry properties after colons.
// The lookup returns the number and fills whichever of the transposition, drum map, clefs and
// polyphony outputs are not null.
class GeneralMidiTest : public MidiFileTest {
protected:
    // The text is written byte for byte, so a test decides the line endings itself. A later call
    // replaces the file of an earlier one.
    void useTable(const std::string& text) {
        writeFileBytes(mDir.file("GeneralMIDI.txt"), std::vector<uint8_t>(text.begin(), text.end()));
        setGeneralMidiFile(mDir.wideFile("GeneralMIDI.txt"));
    }
};

TEST_F(GeneralMidiTest, LongestNameAtAWordStartWinsWithItsProperties) {
    // The table mixes both kinds of line ending, ends a line in a stray comma and quotes a name
    // inside a comment, and the entries around these must still be read.
    useTable("// comment \"Upright Bass\"\r\n"
             "1 \"Acoustic Grand Piano\" \"Piano\":TREBLE&BASS:POLY_MANY,\r\n"
             "33 \"Acoustic Bass\" \"Upright Bass\":-12:8BASS15:POLY_NONE, \"Bass\"\n"
             "34 \"Electric Bass\"\n");
    // Starting values that differ from the expected results, so the lookup has to write both
    // outputs.
    int32_t transposition = 5;
    int32_t polyphony = 7;
    GeneralMidiClefs clefs{};
    // Case is ignored. "Upright Bass" and "Bass" both start at a word here, and the longer one
    // wins with the properties written after it: -12, 8BASS15 and POLY_NONE.
    EXPECT_EQ(findGeneralMidiProgram(u"my upright bass", &transposition, nullptr, &clefs, &polyphony), 33);
    EXPECT_EQ(transposition, -12);
    EXPECT_EQ(polyphony, 0);
    ASSERT_EQ(clefs.count, 1);
    EXPECT_EQ(clefs.clef[0], 8);
    EXPECT_EQ(clefs.octave[0], 3);   // "15" after the word: two octaves up

    // Only "Piano" is found whole in this text, as "Acoustic Grand Piano" needs its first word
    // too. It has no transposition, so the -12 left by the previous lookup must become 0.
    EXPECT_EQ(findGeneralMidiProgram(u"Grand piano", &transposition, nullptr, &clefs, &polyphony), 1);
    EXPECT_EQ(transposition, 0);
    EXPECT_EQ(polyphony, 2);
    EXPECT_EQ(clefs.clef[0], 12);
    // A name inside a word is no match; none gives program 1.
    EXPECT_EQ(findGeneralMidiProgram(u"Subass", nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(findGeneralMidiProgram(u"Kazoo", &transposition, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(transposition, 0);
    // Acoustic Bass 2: the longer "Acoustic Bass" beats "Bass".
    EXPECT_EQ(findGeneralMidiProgram(u"Acoustic Bass 2", nullptr, nullptr, nullptr, nullptr), 33);
}

TEST_F(GeneralMidiTest, ProgramNamesAndUnknown) {
    useTable("1 \"Acoustic Grand Piano\" \"Piano\"\n33 \"Acoustic Bass\"\n");
    EXPECT_EQ(std::u16string(generalMidiProgramName(33)), u"Acoustic Bass");
    // The first name on the line is the program's name; "Piano" after it serves for lookups only.
    EXPECT_EQ(std::u16string(generalMidiProgramName(1)), u"Acoustic Grand Piano");
    // 0, 129 and -1 lie outside the programs 1 to 128, while 2 is a valid program that this table
    // leaves out.
    for (int32_t program : {0, 2, 129, -1}) {
        EXPECT_EQ(std::u16string(generalMidiProgramName(program)), u"Unknown") << program;
    }
}

TEST_F(GeneralMidiTest, MissingFileGivesProgramOneUnknownAndNoDrumKeys) {
    setGeneralMidiFile(mDir.wideFile("absent.txt"));
    // Made before the lookups, so a message box raised by any of them would show in the last
    // check.
    HeadlessUiHost& host = freshUiHost();
    // Left without initial values: the unset key found below must have been written by the lookup,
    // even with no file to read.
    uint8_t map[kDrumMapSize];
    EXPECT_EQ(findGeneralMidiProgram(u"Piano", nullptr, map, nullptr, nullptr), 1);
    EXPECT_EQ(map[64 - kDrumMapFirstPosition], kDrumMapUnsetKey);
    EXPECT_EQ(std::u16string(generalMidiProgramName(1)), u"Unknown");
    const uint16_t kit = layer(u"Rock Kit", kLayerFlagPercussion);
    EXPECT_EQ(midiDrumKey(kit, track, 0.0f), 0);
    EXPECT_TRUE(host.boxes().empty());
}

TEST_F(GeneralMidiTest, DrumKitPairsSetTheMapAndTheExportKey) {
    // The numbers after a kit name are pairs of position and key: 64 takes 38, 50 takes 200 and 48
    // takes 40. Key 200 is out of range, so position 50 keeps its default.
    useTable("1001 \"Rock Kit\":64:38:50:200:48:40 \"Jazz Kit\"\n1002 \"Toy Kit\"\n");
    uint8_t map[kDrumMapSize];
    GeneralMidiClefs clefs{};
    EXPECT_EQ(findGeneralMidiProgram(u"Rock Kit", nullptr, map, &clefs, nullptr), 1001);
    // The map holds one less than the key in the file, and midiDrumKey() below gives one less
    // again: 38, 37, 36.
    EXPECT_EQ(map[64 - kDrumMapFirstPosition], 37);
    EXPECT_EQ(map[50 - kDrumMapFirstPosition], 47);   // out-of-range pairs are skipped
    EXPECT_EQ(map[0], 45);
    ASSERT_EQ(clefs.count, 1);
    // The kit line names no clef, yet the lookup still reports one.
    EXPECT_EQ(clefs.clef[0], 11);

    const uint16_t rock = layer(u"Rock Kit", kLayerFlagPercussion);
    EXPECT_EQ(midiDrumKey(rock, track, 0.0f), 36);
    // A kit line without a key at 64 falls back on the words of the name.
    const uint16_t toy = layer(u"Toy Kit closed hi", kLayerFlagPercussion);
    EXPECT_EQ(midiDrumKey(toy, track, 0.0f), 42);
    // The same name without the percussion flag gets no key, so the flag decides before the table
    // does.
    const uint16_t notDrums = layer(u"Rock Kit");
    EXPECT_EQ(midiDrumKey(notDrums, track, 0.0f), 0);
}

TEST_F(GeneralMidiTest, OverLongLineIsCutWithItsMessageAndTheRestRead) {
    // The first line is far longer than the reader's buffer. What is left of it must not be taken
    // for a new line, and "Cello" on the next line must still be found.
    std::string text = "5 \"" + std::string(5000, 'x') + "\"\n42 \"Cello\"\n";
    useTable(text);
    HeadlessUiHost& host = freshUiHost();
    EXPECT_EQ(findGeneralMidiProgram(u"Cello", nullptr, nullptr, nullptr, nullptr), 42);
    const auto boxes = host.boxes();
    // The message comes once for the long line, and it comes after the fresh host was made, so the
    // file is read during the lookup.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"getLine() - Could not fit whole line into buffer.");
}

TEST_F(GeneralMidiTest, SmallHelpers) {
    struct Vlq {
        uint32_t value;
        std::vector<uint8_t> bytes;
    };
    // Each byte carries seven bits, and its top bit says that another follows. 128 is 1 * 128 + 0,
    // hence 0x81 0x00; 0x0FFFFFFF is the largest value that fits in four bytes.
    for (const Vlq& c : {Vlq{0, {0x00}}, Vlq{127, {0x7F}}, Vlq{128, {0x81, 0x00}},
                         Vlq{0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
        std::vector<uint8_t> out;
        EXPECT_EQ(writeMidiVlq(out, c.value), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(out, c.bytes) << c.value;
        size_t position = 0;
        // Starts at 1 so that the case of value 0 fails if the reader leaves it untouched.
        uint32_t back = 1;
        ASSERT_TRUE(readMidiVlq(out.data(), out.size(), &position, &back));
        EXPECT_EQ(back, c.value);
    }
    // The fourth byte still announces another, and a MIDI variable-length value may take four at
    // most, so the reader refuses it.
    const uint8_t tooLong[] = {0x81, 0x81, 0x81, 0x81, 0x00};
    size_t position = 0;
    uint32_t value = 0;
    EXPECT_FALSE(readMidiVlq(tooLong, sizeof tooLong, &position, &value));
    // The lower limit is 1, not 0, so zero and negative values both rise to 1.
    EXPECT_EQ(clampMidiValue(0), 1);
    EXPECT_EQ(clampMidiValue(-5), 1);
    EXPECT_EQ(clampMidiValue(64), 64);
    EXPECT_EQ(clampMidiValue(200), 127);
    // The second argument is the power of two of the note value, and a quarter note has 24 clocks.
    // 4/4 clicks on quarters, 6/8 on dotted quarters with 36, 5/8 on quarters again and 2/2 on
    // half notes with 48.
    EXPECT_EQ(midiClocksPerClick(4, 2), 24);
    EXPECT_EQ(midiClocksPerClick(6, 3), 36);
    EXPECT_EQ(midiClocksPerClick(5, 3), 24);
    EXPECT_EQ(midiClocksPerClick(2, 1), 48);
}

// Every built-in layer type gets a program or, as a drum layer, a key from our file.
TEST_F(GeneralMidiTest, OurTableNamesEveryBuiltInLayerType) {
    struct Expected {
        const char16_t* name;
        int32_t program;   // 1-based; 0: a drum layer
        int32_t key;
    };
    const Expected cases[] = {
        {u"Other", 1, 0},        {u"Voice", 53, 0},         {u"F. Voice", 54, 0},
        {u"Piano", 1, 0},         {u"Guitar", 25, 0},        {u"E. Guitar", 28, 0},
        {u"Dist. Guitar", 31, 0}, {u"Bass guitar", 34, 0},   {u"Dbl Bass", 33, 0},
        {u"Flute", 74, 0},        {u"Trumpet", 57, 0},       {u"Clarinet", 72, 0},
        {u"Sax", 67, 0},          {u"Violin", 41, 0},        {u"Cello", 43, 0},
        {u"Bass (Synth)", 39, 0}, {u"Violin (Synth)", 41, 0}, {u"Cello (Synth)", 43, 0},
        {u"Beep", 81, 0},         {u"Piccolo", 73, 0},       {u"Oboe", 69, 0},
        {u"Bassoon", 71, 0},      {u"French Horn", 61, 0},   {u"Trombone", 58, 0},
        {u"Tuba", 59, 0},         {u"Violin I", 41, 0},      {u"Violin II", 41, 0},
        {u"Viola", 42, 0},        {u"SFX", 98, 0},           {u"Harmonics", 122, 0},
        {u"Samples", 122, 0},     {u"Backing Vocal", 53, 0}, {u"Synth", 81, 0},
        {u"Keyboard", 1, 0},      {u"Strings", 49, 0},
        {u"Snare", 0, 38},        {u"Toms", 0, 45},          {u"Hihat", 0, 42},
        {u"Cymbal", 0, 49},       {u"Unpitched (Low)", 0, 35}, {u"Unpitched (High)", 0, 42},
    };
    for (const Expected& c : cases) {
        if (c.program > 0) {
            EXPECT_EQ(findGeneralMidiProgram(c.name, nullptr, nullptr, nullptr, nullptr), c.program)
                << utf16ToUtf8(c.name);
        } else {
            // A drum key is asked for by layer, so the name needs a real layer with the percussion
            // flag; a program needs the name alone.
            const uint16_t id = layer(c.name, kLayerFlagPercussion);
            EXPECT_EQ(midiDrumKey(id, track, 0.0f), c.key) << utf16ToUtf8(c.name);
        }
    }
    // The three drum types of their own, and "Loops" by its words (none).
    addNamedLayer(track, 31, u"Kick Drum");
    addNamedLayer(track, 32, u"Drums");
    addNamedLayer(track, 33, u"Percussion");
    for (uint16_t id : {31, 32, 33}) {
        // The layers were added without flags, and midiDrumKey() gives 0 for a layer that is not
        // percussion.
        layerSlotById(id, track)->flags |= kLayerFlagPercussion;
    }
    EXPECT_EQ(midiDrumKey(31, track, 0.0f), 35);
    EXPECT_EQ(midiDrumKey(32, track, 0.0f), 38);
    // For "Percussion" the key changes with the third argument: 0.05 gives 42, 0.2 gives 46 and
    // 1.0 gives 49. Zero is not treated as the shortest value but gives 46.
    EXPECT_EQ(midiDrumKey(33, track, 0.0f), 46);
    EXPECT_EQ(midiDrumKey(33, track, 0.05f), 42);
    EXPECT_EQ(midiDrumKey(33, track, 0.2f), 46);
    EXPECT_EQ(midiDrumKey(33, track, 1.0f), 49);
}

}  // namespace
