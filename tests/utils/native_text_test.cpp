// Narrow texts, case mapping, numbers and the coordinate guards.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/native_text.h"
#include "utils/platform_detection.h"

namespace {

TEST(NativeText, NarrowTempConvertsTextsAndCarriesResourceNumbers) {
    NarrowTemp temp;
    // A small number in place of a pointer is passed through as it is: nothing is read from that
    // address, and nothing is owned.
    NarrowTemp::fromWide(&temp, reinterpret_cast<const char16_t*>(uintptr_t{0x7F00}), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(temp.text()), 0x7F00u);
    EXPECT_FALSE(temp.owned());
    // In UTF-8 é takes two bytes and the character beyond the 16-bit range, a surrogate pair in
    // UTF-16, takes four.
    temp.assign(u"Caf\u00e9 \U0001D11E");
    EXPECT_TRUE(temp.owned());
    EXPECT_STREQ(temp.text(), "Caf\xc3\xa9 \xf0\x9d\x84\x9e");
    NarrowTemp::fromWide(&temp, u"abcdef", 3);
    EXPECT_STREQ(temp.text(), "abc");
    // Null replaces the earlier "abc", so no old text stays behind.
    NarrowTemp::fromWide(&temp, nullptr, 0);
    EXPECT_EQ(temp.text(), nullptr);
}

TEST(NativeText, NarrowInOutWritesTheResultBack) {
    char16_t wide[16] = u"n\u00e4me";
    {
        // The result is written back when the object is destroyed, so the inner braces are needed
        // before the wide array can be checked. Text put into the buffer has to fit its capacity;
        // here 8 bytes and the terminator go into 16.
        NarrowInOut io(wide, 16);
        EXPECT_STREQ(io.buffer(), "n\xc3\xa4me");
        std::strcpy(io.buffer(), "r\xc3\xa9sum\xc3\xa9");
    }
    EXPECT_EQ(std::u16string(wide), u"r\u00e9sum\u00e9");
    {
        NarrowInOut whole(wide, 0);
        EXPECT_EQ(whole.capacity(), 9);   // 6 characters, two of two bytes, and the terminator
    }
    char16_t small[4] = u"\u00e9\u00e9\u00e9";
    {
        NarrowInOut cut(small, 4);   // 4 bytes: one whole two-byte character and the terminator
        EXPECT_STREQ(cut.buffer(), "\xc3\xa9");
    }
    // The shortened text is written back too, so the two characters that did not fit are lost from
    // the original.
    EXPECT_EQ(std::u16string(small), u"\u00e9");
    NarrowInOut none(nullptr, 8);
    EXPECT_EQ(none.buffer(), nullptr);
}

TEST(NativeText, CaseMappingAndNumbers) {
    char16_t text[] = u"stra\u00dfe \u00e9t\u00e9 \U00010428";
    // The argument is either the address of a text, changed in place and returned, or a single
    // character code, whose mapped code is returned as below. The text therefore has to be a
    // writable array.
    EXPECT_EQ(caseMapNarrow(reinterpret_cast<uintptr_t>(text), true), reinterpret_cast<uintptr_t>(text));
    EXPECT_EQ(std::u16string(text), u"STRA\u00dfE \u00c9T\u00c9 \U00010400");   // sharp s keeps its length
    (void)caseMapNarrow(reinterpret_cast<uintptr_t>(text), false);
    EXPECT_EQ(std::u16string(text), u"stra\u00dfe \u00e9t\u00e9 \U00010428");
    EXPECT_EQ(caseMapNarrow(u'a', true), uintptr_t{u'A'});
    EXPECT_EQ(caseMapNarrow(u'\u00c4', false), uintptr_t{u'\u00e4'});
    // Leading spaces are skipped and reading stops at the first character that does not belong to
    // the number: -12.5e1 gives -125. Without a number, or with null, the result is 0.
    EXPECT_DOUBLE_EQ(wideToDouble(u"  -12.5e1xyz"), -125.0);
    EXPECT_DOUBLE_EQ(wideToDouble(u"abc"), 0.0);
    EXPECT_DOUBLE_EQ(wideToDouble(nullptr), 0.0);
}

TEST(NativeText, GdiGuardsClipOnlyOnTheNarrowPlatform) {
    struct Case {
        int32_t x;
        int32_t w;
        bool kept;
        int32_t xAfter;
        int32_t wAfter;
    };
    // The kept range ends at 16383 on both sides. From -20000 with width 5000 the right edge is
    // -15000, so 1383 units remain from -16383 on; with width 3000 it ends at -17000, wholly
    // outside, and is refused. At 16000 only 383 of 1000 units fit.
    const Case cases[] = {
        {-20000, 3000, false, -20000, 3000},
        {-20000, 5000, true, -16383, 1383},
        {16000, 1000, true, 16000, 383},
        {17000, 10, false, 17000, 10},
        {0, 100, true, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        int32_t x = c.x;
        int32_t y = 0;
        int32_t w = c.w;
        int32_t h = 10;
        // The narrow variant clips whatever platform is detected, so the table needs no platform
        // switch.
        EXPECT_EQ(clipRectToGdiRangeNarrow(&x, &y, &w, &h), c.kept);
        if (c.kept) {
            EXPECT_EQ(x, c.xAfter);
            EXPECT_EQ(w, c.wAfter);
        }
    }
    (void)detectPlatformWith(String(u""));   // this system: the wide platform
    int32_t x = -20000;
    int32_t y = 0;
    int32_t w = 3000;
    int32_t h = 10;
    // On the wide platform the same rectangle that the table refuses passes with its coordinates
    // unchanged.
    EXPECT_TRUE(clipRectToGdiRange(&x, &y, &w, &h));
    EXPECT_EQ(x, -20000);
    EXPECT_TRUE(isPointInGdiRange(30000, 0));
    (void)detectPlatformWith(String(u"Win9x"));
    // The detected platform is shared state and now reads as the narrow one, so the last statement
    // of the test has to set it back for the tests that follow.
    EXPECT_FALSE(isPointInGdiRange(30000, 0));
    EXPECT_FALSE(clipRectToGdiRange(&x, &y, &w, &h));
    (void)detectPlatformWith(String(u""));
}

}  // namespace

namespace {

// The wide platform borrows or holds the wide text; the narrow one owns a
// UTF-8 copy; either way the String comes back unchanged.
TEST(NativeText, RecordsBorrowHoldOrCopyByPlatform) {
    const char16_t* text = u"Caf\u00e9";
    for (const bool narrowPlatform : {false, true}) {
        SCOPED_TRACE(narrowPlatform);
        (void)detectPlatformWith(String(narrowPlatform ? u"Win9x" : u""));
        NativeText borrowed;
        borrowed.fromWide(text, false);
        EXPECT_EQ(borrowed.narrow(), narrowPlatform);
        if (narrowPlatform) {
            EXPECT_TRUE(borrowed.owned());
            EXPECT_STREQ(static_cast<const char*>(borrowed.text()), "Caf\xc3\xa9");
        } else {
            // Compares addresses and not contents: on the wide platform the record points at the
            // caller's text, which has to outlive it.
            EXPECT_EQ(borrowed.text(), text);
            EXPECT_FALSE(borrowed.owned());
        }
        EXPECT_TRUE(borrowed.toString() == text);

        NativeText kept;
        kept.fromWide(text, true);   // keep-wide: borrowed on both
        EXPECT_EQ(kept.text(), text);
        // Asking for an owned copy turns a borrowed record into an owning one at a new address,
        // with the text unchanged.
        void* copy = kept.ownedCopy();
        EXPECT_NE(copy, static_cast<const void*>(text));
        EXPECT_TRUE(kept.owned());
        EXPECT_TRUE(kept.toString() == text);

        NativeText held;
        // The temporary String ends with this statement, yet the text is read afterwards, so the
        // record has to keep it alive by itself.
        held.fromString(String(u"held"), false);
        EXPECT_TRUE(held.toString() == u"held");
        (void)held.ownedCopy();
        EXPECT_TRUE(held.owned());
        EXPECT_TRUE(held.toString() == u"held");

        NativeText buffer;
        buffer.withCapacity(8, false);
        EXPECT_TRUE(buffer.owned());
        EXPECT_EQ(buffer.narrow(), narrowPlatform);
        // A new buffer starts as an empty text. Reading its first byte works for both widths,
        // since a wide terminator also begins with a zero byte.
        EXPECT_EQ(static_cast<const char*>(buffer.text())[0], 0);
    }
    (void)detectPlatformWith(String(u""));
}

}  // namespace
