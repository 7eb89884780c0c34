// Text conversion: per-thread slots, shared converters and the undo file number.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "utils/utils.h"

// Checks conversions between UTF-16 and UTF-8 against fixed expected texts. The buffer functions
// return pointers rather than strings, so the tests hold on to earlier results and read them again
// after further conversions in another slot, on other threads or through another shared converter.
// A result overwritten too early then shows up as a wrong text.
TEST(TextConvert, UndoFileNumberIsFourHexDigitsAndFfffAbove) {
    struct Case {
        uint32_t number;
        const char* expected;
    };
    const Case kCases[] = {
        {0, "0000"}, {0x1A, "001a"}, {0xBEEF, "beef"}, {0xFFFF, "ffff"},
        {0x10000, "ffff"}, {0x12345, "ffff"}, {0xFFFFFFFF, "ffff"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.number);
        // Four digits plus the terminator, which marks the end for the comparison below.
        char16_t buffer[5];
        undoFileNumber(buffer, c.number);
        EXPECT_EQ(utf16ToUtf8(buffer), c.expected);
    }
}

TEST(TextConvert, JapaneseTextInCodePage65001GivesItsUtf8Bytes) {
    const char16_t* japanese = u"日本語のテキスト";
    const std::string expected = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                                 "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
    EXPECT_EQ(std::string(toNarrowBuffer(japanese, 0, kCodePageUtf8)), expected);
    // The ANSI code page must give the same UTF-8 bytes as the explicit one.
    EXPECT_EQ(std::string(toNarrowBuffer(japanese, 0, kCodePageAnsi)), expected);
    EXPECT_EQ(std::u16string(toWideBuffer(expected.c_str(), 0, 0)), japanese);
}

TEST(TextConvert, NullTextGivesAnEmptyText) {
    const char* narrow = toNarrowBuffer(nullptr, 0, kCodePageAnsi);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow[0], 0);
    const char16_t* wide = toWideBuffer(nullptr, 0, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
}

TEST(TextConvert, TwoSlotsOfOneThreadHoldTheirResultsApart) {
    const char* first = toNarrowBuffer(u"first", 0, kCodePageAnsi);
    const char* second = toNarrowBuffer(u"second", 1, kCodePageAnsi);
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(second, "second");
    // Slot 0 is used again, so `first` is not read from here on; only slot 1 must still hold its
    // text.
    const char* third = toNarrowBuffer(u"third", 0, kCodePageAnsi);
    EXPECT_STREQ(third, "third");
    EXPECT_STREQ(second, "second");
}

// More threads than the sixteen of a shared table: each converts at the same
// time and must still find its own text once all the others have converted.
TEST(TextConvert, EveryThreadKeepsItsOwnResults) {
    constexpr int kThreads = 20;
    std::barrier converted(kThreads);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads still run.
        threads.emplace_back([&, t] {
            const std::string mine = "thread " + std::to_string(t) + " \xC3\xA4";
            const std::u16string wideMine = utf8ToUtf16(mine);
            const char16_t* wide = toWideBuffer(mine.c_str(), 0, 0);
            const char* narrow = toNarrowBuffer(wideMine.c_str(), 0, kCodePageUtf8);
            // Holds all twenty threads until the last has converted, so a slot shared between
            // threads would already be overwritten when the texts are compared.
            converted.arrive_and_wait();
            if (std::u16string(wide) != wideMine || std::string(narrow) != mine) {
                ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(TextConvert, SharedConvertersKeepOneResultEach) {
    EXPECT_EQ(toWideShared(nullptr), nullptr);
    EXPECT_EQ(toNarrowShared(nullptr), nullptr);
    EXPECT_EQ(toNarrowShared2(nullptr), nullptr);
    const char* one = toNarrowShared(u"one \u00FC");
    const char* two = toNarrowShared2(u"two");
    // Read only after the second converter has run: with a common buffer this would already be
    // "two".
    EXPECT_STREQ(one, "one \xC3\xBC");
    EXPECT_STREQ(two, "two");
    EXPECT_EQ(std::u16string(toWideShared("wide \xC3\xBC")), u"wide \u00FC");
}
