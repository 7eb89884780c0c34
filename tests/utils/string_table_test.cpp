// The string table: entries by id, unknown ids, cutting to the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "utils/utils.h"

namespace {

// Loads an entry and returns it as UTF-8. The count must not exceed the 512 units of the local
// buffer. The return value 1 is expected even for an unknown id, so it says nothing about whether
// the entry exists.
std::string loaded(int32_t id, int32_t count = 512) {
    char16_t buffer[512];
    EXPECT_EQ(loadResourceString(id, buffer, count), 1);
    return utf16ToUtf8(buffer);
}

}  // namespace

TEST(StringTable, FileLayerEntriesHaveTheirTexts) {
    struct Case {
        int32_t id;
        const char* text;
    };
    const Case kCases[] = {
        {25012, "File could not be deleted"},      {25013, "Cannot open "},
        {25014, "File could not be closed"},       {25015, "File could not be seeked"},
        {25016, "Bytes were not stored properly"}, {25017, "File could not be opened"},
        {25018, "File could not be loaded"},       {25019, "File was not loaded properly"},
        {25020, "File was not copied properly"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(loaded(c.id), c.text);
    }
}

TEST(StringTable, BoxCaptionsAndMessagesHaveTheirTexts) {
    EXPECT_EQ(loaded(25003), "Message from Zelt");
    EXPECT_EQ(loaded(10738), "Message from Zelt");
    EXPECT_EQ(loaded(10208), "Maximum number of claimed events has been reached!");
}

TEST(StringTable, UnknownIdGivesAnEmptyTextAndStillReturnsOne) {
    // The ids cover zero, a negative number and 25004, which lies between ids in use.
    for (const int32_t id : {0, -1, 1, 25004, 99999}) {
        SCOPED_TRACE(id);
        // The buffer starts with text, so a 0 in front shows that the call ended it there.
        char16_t buffer[8] = {u'x', u'y'};
        EXPECT_EQ(loadResourceString(id, buffer, 8), 1);
        EXPECT_EQ(buffer[0], 0);
        // A null pointer from resourceString is the way to tell a missing entry from an empty
        // text.
        EXPECT_EQ(resourceString(id), nullptr);
    }
}

TEST(StringTable, TextIsCutToCountMinusOne) {
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // A count of 5 leaves room for four units and the terminator, so "File could not be deleted"
    // becomes "File". The unit at index 5 must stay untouched.
    EXPECT_EQ(loadResourceString(25012, buffer, 5), 1);
    EXPECT_EQ(utf16ToUtf8(buffer), "File");
    EXPECT_EQ(buffer[5], u'#');
    // With a count of 0 there is no room even for a terminator, so the earlier text stays.
    EXPECT_EQ(loadResourceString(25012, buffer, 0), 1);
    EXPECT_EQ(buffer[0], u'F');
}

TEST(StringTable, JapaneseInterfaceReadsTheEnglishTexts) {
    const char* saved = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer is just compared with null, to tell an unset variable from an empty one.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    // The language is decided once and kept, so a changed variable has no effect without this
    // reset.
    resetUiLanguage();
    ASSERT_EQ(uiLanguage(), kLanguageJapanese);
    EXPECT_EQ(loaded(25003), "Message from Zelt");
    if (saved != nullptr) {
        ::setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
    // The decision for Japanese must be dropped too, or later tests would keep it.
    resetUiLanguage();
}

TEST(StringTable, EntriesOfOtherAreasKeepTheirTextsExactly) {
    struct Case {
        int32_t id;
        const char* text;
    };
    // Leading line breaks, leading blanks and the placeholder %s are part of the entries. They
    // must come through unchanged, because loading neither trims nor formats.
    const Case kCases[] = {
        {10484, "There was an unexpected problem opening this file."},
        {25008, "Sorry - this wave file cannot be opened.\n\nOnly WAVs in an uncompressed PCM format are supported."},
        {11970, "\n\nWould you like to visit NVIDIA's website to download it?"},
        {11913, "Saving '%s'"},
        {10184, "..."},
        {10421, " seconds"},
        {10713, "Zels"},
        {183, "Wave audio files"},
        {62012, "Decoding Ogg Vorbis"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(loaded(c.id), c.text);
    }
}

TEST(StringTable, ExceptionIdsHaveNoEntries) {
    // The lookup is made directly, since loading these ids would give an empty text and still
    // return 1.
    EXPECT_EQ(resourceString(3003), nullptr);
    EXPECT_EQ(resourceString(3004), nullptr);
}
