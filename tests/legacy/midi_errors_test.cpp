// Error classes, result names, the capture error log and ShortText.
#include <gtest/gtest.h>

#include <fstream>

#include "legacy/legacy.h"
#include "test_support.h"
#include "utils/utils.h"

// Checks how MIDI errors turn into text, without opening a port. The lookups map a code to a name
// in either table, and unknown codes get a fallback instead of a failure. M2WError then writes a
// code and two texts to a log file, which is read back from disk, and ShortText and MidiError are
// checked on what they return.
TEST(MidiErrors, ResultNamesOfTheTwoTables) {
    EXPECT_EQ(dmusResultCount(), 131);
    EXPECT_STREQ(dmusResultName(kDMUS_E_LOADER_FAILEDOPEN), "DMUS_E_LOADER_FAILEDOPEN");
    EXPECT_STREQ(dmusResultName(static_cast<int32_t>(0x88781101u)), "DMUS_E_DRIVER_FAILED");
    EXPECT_STREQ(dmusResultName(kS_FALSE), "S_FALSE");
    EXPECT_STREQ(dmusResultName(kDMUS_S_PARTIALDOWNLOAD), "DMUS_S_PARTIALDOWNLOAD");
    EXPECT_STREQ(dmusResultName(static_cast<int32_t>(0x88780096u)), "");   // DSERR_BUFFERLOST
    EXPECT_STREQ(dmusResultName(12345), "");
    // An unknown code yields an empty string, so joining it to a message leaves the message as it
    // was.
    EXPECT_EQ(std::string("Port::Activate Activate() failed.") + dmusResultName(12345),
              "Port::Activate Activate() failed.");
    struct Row { uint32_t code; const char* name; };
    for (const Row& row : {Row{0, "MMSYSERR_NOERROR"}, Row{3, "ERROR_UNDEFINED"}, Row{68, "MIDIERR_NODEVICE"},
                           Row{70, "MIDIERR_BADOPENMODE"}, Row{0xFFFFFFFFu, "ERROR_UNDEFINED"}}) {
        EXPECT_EQ(midiResultName(row.code), row.name) << row.code;
        std::string into = "old";
        // The old content shows that this overload replaces the string instead of appending to it.
        midiResultName(row.code, into);
        EXPECT_EQ(into, row.name);
    }
}

TEST(MidiErrors, TwoLoggedErrorsLeaveSixLinesOldestFirst) {
    char16_t path[kMaxPath];
    ASSERT_TRUE(sharedDataPath(path, u"CaptureMidiErrorLog.txt"));
    const std::string file = utf16ToUtf8(path);
    // The exact six-line comparison below fails if a log is left from an earlier run.
    std::remove(file.c_str());
    char16_t folder[kMaxPath];
    ASSERT_TRUE(sharedDataPath(folder, nullptr));
    createFolder(folder);
    M2WError(static_cast<int32_t>(0x88781101u), "First.", "A::b one").writeLog();
    M2WError(267, "Second.", "C::d two").writeLog();
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The code is logged as unsigned: 0x88781101 is negative as int32_t but reads 2289570049 here.
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: 2289570049", "First.", "A::b one", "Error: 267", "Second.",
                                               "C::d two"}));
    std::remove(file.c_str());
}

TEST(MidiErrors, ShortTextLimitsAndFormats) {
    EXPECT_EQ(ShortText(std::u16string(30, u'a')).str(), std::string(30, 'a'));
    // One character over the limit gives an empty text, not one cut to 30.
    EXPECT_EQ(ShortText(std::u16string(31, u'a')).str(), "");
    EXPECT_EQ(ShortText(std::u16string()).str(), "");
    // Unsigned values stay unsigned.
    EXPECT_EQ(ShortText(uint32_t{2147483648u}).str(), "2147483648");
    EXPECT_EQ(ShortText(1.5f).str(), "1.500000");
    const MidiError e("DMusPort::openPort Activate() failed", -5);
    EXPECT_EQ(e.text(), "DMusPort::openPort Activate() failed");
    EXPECT_EQ(e.code(), -5);
}
