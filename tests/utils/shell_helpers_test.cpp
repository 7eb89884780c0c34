// Shell, menu and file helpers.

#include <gtest/gtest.h>

#include <cstring>

#include "utils/shell_helpers.h"

namespace {

// The function works in place on a zero-terminated buffer, so each literal is first copied into a
// string that may be changed. The result is read through c_str() up to its new terminator, because
// the size of the std::u16string still counts the old text.
TEST(ShellHelpers, StripAmpersandsRemovesEveryMarkAndKeepsBlanks) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {{u"&File && Edit", u"File  Edit"}, {u"&", u""}, {u"", u""}, {u"Plain", u"Plain"},
                          {u"a&&&b&", u"ab"}};
    for (const Case& c : cases) {
        std::u16string text = c.in;
        stripAmpersands(text.data());
        EXPECT_EQ(std::u16string(text.c_str()), c.out);
    }
    // Null is accepted and must come back without a write.
    stripAmpersands(nullptr);
}

TEST(ShellHelpers, MeasureMenuItemByIdRange) {
    struct Case {
        uint32_t id;
        bool known;
        uint32_t width;
        uint32_t height;
    };
    // The id alone decides the size: 52000 to 52099 gives 25 by 27, while 52100 already belongs to
    // no range. For an unknown id the call returns false and leaves the sizes at the 0 they came
    // in with.
    const Case cases[] = {
        {52000, true, 25, 27}, {52099, true, 25, 27}, {52100, false, 0, 0}, {52999, false, 0, 0},
        {53050, true, 23, 58}, {54099, true, 25, 35}, {51999, false, 0, 0},
        {0x70000u + 53000, true, 23, 58},   // the upper 16 bits are cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        MeasureItemRecord item{c.id, 0, 0};
        EXPECT_EQ(measureMenuItem(&item), c.known);
        EXPECT_EQ(item.width, c.width);
        EXPECT_EQ(item.height, c.height);
        EXPECT_EQ(item.itemId, c.id & 0xFFFFu);
    }
}

TEST(ShellHelpers, TypeHooksRenameTheFile) {
    struct Case {
        int32_t index;
        const char16_t* name;
        bool options;
    };
    const Case cases[] = {{2, u"song.mid", true}, {3, u"song.xml", false}, {4, u"song.nif", false},
                          {5, u"song.pdf", false}, {6, u"song.wav", false}, {7, u"song.opt", false},
                          {1, u"song.opt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The flag starts as the opposite of the expected value, so a hook that forgot to write it
        // would fail in each row.
        bool options = !c.options;
        // The folder is dropped and the extension replaced. The dot in "My.Songs" checks that the
        // search for the extension does not stop at a dot of the folder.
        EXPECT_EQ(notationExportTypeHook(u"/home/u/My.Songs/song.zel", c.index, &options), c.name);
        EXPECT_EQ(options, c.options);
    }
    EXPECT_EQ(imageTypeHook(u"/a/page.bmp", 1), u"page.tif");
    EXPECT_EQ(imageTypeHook(u"page", 2), u"page.bmp");
    // Index 3 here, like index 2 of nmeTypeHook, takes the extension away and adds none.
    EXPECT_EQ(imageTypeHook(u"/a/page.bmp", 3), u"page");
    EXPECT_EQ(nmeTypeHook(u"/a.b/score", 1), u"score.nme");
    EXPECT_EQ(nmeTypeHook(u"score.x", 2), u"score");
}

TEST(ShellHelpers, RiffContainerIdsAndFileVersion) {
    const auto id = [](const char* text) {
        uint32_t value = 0;
        // The four characters are copied in memory order, so the test gets the same number as code
        // that reads the id straight from a file into an integer.
        std::memcpy(&value, text, 4);
        return value;
    };
    EXPECT_TRUE(isRiffContainerId(id("RIFF")));
    EXPECT_TRUE(isRiffContainerId(id("LIST")));
    EXPECT_TRUE(isRiffContainerId(id("RIFX")));
    EXPECT_FALSE(isRiffContainerId(id("FFIR")));
    EXPECT_FALSE(isRiffContainerId(id("riff")));
    EXPECT_FALSE(isRiffContainerId(id("WAVE")));
    int32_t v[4] = {1, 2, 3, 4};
    getFileVersion(u"/bin/sh", &v[0], &v[1], &v[2], &v[3]);
    // The values start as 1 to 4, a sum of 10, so a sum of 0 shows that the outputs were
    // overwritten.
    EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0);
}

}  // namespace
