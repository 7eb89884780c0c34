// VST render names and the render of a key range through our test instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "editing/editing_hooks.h"
#include "editing/vst_import.h"
#include "editing/vsthost.h"
#include "separation/separation.h"
#include "test_support.h"
#include "utils/utils.h"

namespace {

// Hyphens and underscores are kept as well. Other signs are removed without a replacement, so
// "Pläne.v2/3" becomes "Plänev23". If nothing is left, a default name is used. The result has at
// most 127 characters: 130 + 3 are cut to that.
TEST(VstRenderNames, InstrumentNamesKeepLettersDigitsSpacesAndBrackets) {
    struct Case {
        std::u16string given;
        std::u16string cleaned;
    };
    const Case cases[] = {
        {u"Grand #1 Piano!", u"Grand 1 Piano"},
        {u"#!.,;", u"VST Instrument"},
        {u"", u"VST Instrument"},
        {u"Pad (soft) - dark_2", u"Pad (soft) - dark_2"},
        {u"Pl\u00e4ne.v2/3", u"Pl\u00e4nev23"},
        {std::u16string(130, u'a') + u"bcd", std::u16string(127, u'a')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanVstInstrumentName(c.given), c.cleaned) << utf16ToUtf8(c.given);
    }
}

TEST(VstRenderNames, SevenCheckedFieldsAndAHexadecimalSetting) {
    struct Case {
        const char16_t* path;
        // Info and setting are compared just when the name parses, so refused cases leave them
        // empty.
        bool parses;
        VstRenderInfo info;
        uint16_t setting;
    };
    // After the two names come first key, last key, key step, blocks per slot and the setting. The
    // setting is read as hexadecimal even if it looks decimal: "12" is 0x12, or 18. The limits are
    // tested on both sides: 127 and 65535 pass, 128 and 65536 do not.
    const Case cases[] = {
        {u"/d/#Synth#.Piano.36.48.4.12.ff06.wav", true, {36, 48, 4, 12}, 0xFF06},
        {u"/d/#Synth#.Piano.36.48.4.12.1f.wav", true, {36, 48, 4, 12}, 0x1F},
        {u"/d/#Synth#.Piano.36.48.4.12.12.wav", true, {36, 48, 4, 12}, 0x12},
        {u"/d/#Synth#.Piano.36.48.4.12.0.wav", true, {36, 48, 4, 12}, 0},
        {u"/d/#Synth#.Piano.1.127.127.65535.ffff.wav", true, {1, 127, 127, 65535}, 0xFFFF},
        {u"/d/#Synth#.Piano.36.48.4.0.ff06.wav", false, {}, 0},        // slot field 0
        {u"/d/#Synth#.Piano.36.48.4.65536.ff06.wav", false, {}, 0},
        {u"/d/#Synth#.Piano.0.48.4.12.ff06.wav", false, {}, 0},
        {u"/d/#Synth#.Piano.36.128.4.12.ff06.wav", false, {}, 0},
        {u"/d/#Synth#.Piano.36.48.x.12.ff06.wav", false, {}, 0},
        {u"/d/#Synth#.Piano.36.48.4.12.99999.wav", false, {}, 0},     // above 65535
        {u"/d/#Synth#.Piano.36.48.4.12.fg.wav", false, {}, 0},
        {u"/d/#Synth#.Piano.36.48.4.12.wav", false, {}, 0},           // six fields
        {u"/d/#Syn.th#.Piano.36.48.4.12.ff06.wav", false, {}, 0},     // a dot in the plug-in's name
        {u"/d/#Synth#..36.48.4.12.ff06.wav", false, {}, 0},
        {u"/d/.wav", false, {}, 0},
        {u"/d/song.wav", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.path));
        char16_t palette[kVstNameCapacity] = {};
        char16_t instrument[kVstNameCapacity] = {};
        VstRenderInfo info{};
        uint16_t setting = 0;
        ASSERT_EQ(parseVstRenderName(c.path, palette, instrument, &info, &setting), c.parses);
        // Has to agree with the parser in each case, or a file would be taken for a render whose
        // fields cannot be read.
        EXPECT_EQ(isVstRenderFile(c.path), c.parses);
        // The separation reads the same names through the same parser.
        EXPECT_EQ(hasSampleSeriesName(c.path), c.parses);
        if (c.parses) {
            EXPECT_EQ(std::u16string(palette), u"#Synth#");
            EXPECT_EQ(std::u16string(instrument), u"Piano");
            EXPECT_EQ(info.firstKey, c.info.firstKey);
            EXPECT_EQ(info.lastKey, c.info.lastKey);
            EXPECT_EQ(info.keyStep, c.info.keyStep);
            EXPECT_EQ(info.slotBlocks, c.info.slotBlocks);
            EXPECT_EQ(setting, c.setting);
        }
    }
}

TEST(VstRenderNames, FieldsAreCutToTheirBuffers) {
    const std::u16string longName(300, u'p');
    const std::u16string path = u"/d/#" + longName + u"#.Piano.36.48.4.12.ff06.wav";
    char16_t palette[kVstNameCapacity];
    // Outputs the caller does not need may be null.
    ASSERT_TRUE(parseVstRenderName(path.c_str(), palette, nullptr, nullptr, nullptr));
    // The leading # and the terminator take two places, which leaves capacity - 2 letters. The
    // closing # is cut off with the rest.
    EXPECT_EQ(std::u16string(palette), u"#" + std::u16string(kVstNameCapacity - 2, u'p'));
    // Index 3 is the # after "/d/". The field has 302 characters and comes back with 259.
    size_t position = 3;
    EXPECT_EQ(std::u16string(nextDottedField(path.c_str(), &position)).size(), 259u);
}

TEST(VstRenderNames, SlotsHoldWholeBlocksOfAboutThreeSeconds) {
    int32_t blocks = 0;
    const double slot = renderSlotLength(&blocks);
    EXPECT_GE(slot, 3.0);
    // slot / blocks is the length of one block, so the slot is 3 s rounded up to whole blocks with
    // less than one block to spare.
    EXPECT_LT(slot, 3.0 + slot / blocks);
    EXPECT_GT(blocks, 0);
}

// The hook records the path of the finished render in place of opening it, so these tests end
// where the separation would begin. The path is static because the hook cannot capture the
// fixture.
class VstImport : public ::testing::Test {
protected:
    void SetUp() override {
        freshUiHost();
        ::setenv("ZELT_TEST_VST_LOG", dir.file("events.log").c_str(), 1);
        gVstImportHooks.openRenderFile = [](const char16_t* path) {
            opened = path;
            return true;
        };
        opened.clear();
    }
    void TearDown() override {
        closeVstInstrument();
        gVstImportHooks = VstImportHooks{};
        ::unsetenv("ZELT_TEST_VST_LOG");
    }
    TempDir dir;
    static inline std::u16string opened;
};

TEST_F(VstImport, KeysThirtySixToFortyEightStepFourRenderFourNotesIntoANamedRenderFile) {
    // The closing slash must not end up in the instrument's file name.
    const std::string bundle = std::string(ZELT_TEST_VST_DIR) + "/Test_sine.vst3/";
    ASSERT_TRUE(initVstInstrument(utf8ToUtf16(bundle).c_str()));
    EXPECT_EQ(std::u16string(gVstInstrumentFileName), u"Test_sine");
    std::u16string name = u"Soft #Keys!";
    ASSERT_TRUE(importVstInstrument(&name, 36, 48, 4, 0xFF06));
    // The name is cleaned in place, and the caller gets the same text that goes into the file
    // name.
    EXPECT_EQ(name, u"Soft Keys");
    int32_t blocks = 0;
    const double slot = renderSlotLength(&blocks);
    char16_t expected[kMaxPath];
    // The block count comes from the same function the import uses, so the test does not depend on
    // its value. The setting 0xFF06 appears as lower-case "ff06".
    ASSERT_TRUE(sharedDataPath(
        expected, formatWideString(u"#Test_sine#.Soft Keys.36.48.4.%d.ff06.wav", blocks).c_str()));
    EXPECT_EQ(opened, expected);
    const std::vector<uint8_t> bytes = readFileBytes(utf16ToUtf8(expected));
    // Four slots (each rounded to whole samples), 16-bit stereo.
    EXPECT_NEAR(static_cast<double>(bytes.size() - 44) / 4.0, 4 * 44100 * slot, 4.0);
    std::ifstream log(dir.file("events.log"));
    std::string line;
    std::vector<std::string> ons;
    while (std::getline(log, line)) {
        if (line.rfind("on ", 0) == 0) {
            // Takes the two characters after "on ", which is enough because the keys here all have
            // two digits.
            ons.push_back(line.substr(3, 2));
        }
    }
    // The last key is included when the steps reach it: 36, 40, 44, 48.
    EXPECT_EQ(ons, (std::vector<std::string>{"36", "40", "44", "48"}));
    (void)deleteFile(expected);
}

TEST_F(VstImport, ALastKeyBelowTheFirstOrNoInstrumentRendersNothing) {
    std::u16string name = u"Piano";
    EXPECT_FALSE(importVstInstrument(&name, 48, 36, 1, 0));
    EXPECT_FALSE(importVstInstrument(&name, 36, 48, 1, 0));
    // The hook was not called, so no failed import passed a file on.
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(initVstInstrument(u"/nowhere/Missing.vst3"));
}

}  // namespace
