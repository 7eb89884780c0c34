// Zel names: sound-palette names, source tags, keys, cut display names, the
// rename dialog and showing files in the file manager.
#include <string>
#include <vector>

#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "zel_list_fixture.h"

namespace {

// The tests either add list rows through the fixture and pass the returned row index to the
// function under test, or hand plain values to the text helpers. Results are read from the
// returned text, from the row's name, path and flags in gZelList, or from the disk. Returned texts
// are copied into std::u16string first, since comparing the raw pointers would compare addresses.
// Hooks and queued prompt answers have to be in place before the call that uses them.
class ZelNames : public ZelListTest {};

TEST_F(ZelNames, PaletteNamesAreWrappedInHashMarks) {
    struct Case {
        const char16_t* name;
        bool palette;
    };
    // Both marks must be there with something between them, so "##" and "#Pi" fail. An extension
    // may follow the closing mark, and a dot inside the marks does not end the name.
    const Case cases[] = {
        {u"#Piano#", true},         {u"#Piano#.wav", true}, {u"#Classic Drum Kit#", true},
        {u"#Pi", false},            {u"##", false},         {u"Piano#", false},
        {u"#a.#", true},            {u"", false},           {u"#.#", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.name));
        EXPECT_EQ(isSoundPaletteName(c.name), c.palette);
    }
}

TEST_F(ZelNames, BuiltInPalettesAreKnownWhateverTheirCase) {
    const int32_t classic = unloadedZel(u"#classic#", u"");
    const int32_t own = unloadedZel(u"#Mine#", u"");
    const int32_t plain = unloadedZel(u"Song", u"");
    bool builtIn = false;
    EXPECT_TRUE(isSoundPalette(classic, &builtIn));
    EXPECT_TRUE(builtIn);
    // builtIn is still true from the call before, so the false below proves that the function
    // writes it for a user's own palette too.
    EXPECT_TRUE(isSoundPalette(own, &builtIn));
    EXPECT_FALSE(builtIn);
    EXPECT_FALSE(isSoundPalette(plain, &builtIn));
    // Row 99 lies past the three rows added here and must simply answer false.
    EXPECT_FALSE(isSoundPalette(99, &builtIn));
    EXPECT_EQ(std::u16string(zelDisplayName(own)), u"Mine");
    EXPECT_EQ(std::u16string(zelDisplayName(plain)), u"Song");
}

TEST_F(ZelNames, SourceTagsAreReadIgnoringCase) {
    // The tag is matched with or without a space after its bracket.
    const int32_t traktor = unloadedZel(u"[FROM TRAKTOR]Loop", u"");
    const int32_t proTools = unloadedZel(u"[From Pro Tools] Mix", u"");
    const int32_t link = unloadedZel(u"[from zellink]x", u"");
    EXPECT_TRUE(isFromTraktor(traktor));
    EXPECT_FALSE(isFromTraktor(proTools));
    EXPECT_TRUE(isFromProTools(proTools));
    EXPECT_TRUE(isFromZelLink(link));
    EXPECT_FALSE(isFromZelLink(-1));
}

TEST_F(ZelNames, KeySetsReadAsKeyNames) {
    struct Case {
        int32_t set;
        std::u16string text;
    };
    // Bits 0 and up are major keys and bits 16 and up minor ones, both starting at six flats. Bit
    // 6 is therefore C with no accidentals, bit 11 is B with five sharps, and bit 22 (16 + 6) is
    // Am.
    const Case cases[] = {
        {1 << 6, u"C"},
        {(1 << 6) | (1 << 22), u"C/Am"},
        {1 | (1 << 11), u"Gb/B"},
        {0, u"?"},
        {(1 << 16) | (1 << 27), u"Ebm/G#m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(std::u16string(keySetText(c.set)), c.text);
    }
    EXPECT_EQ(std::u16string(keyName(6, false)), u"F#");
    // Accidentals run from -6 to 6, so 7 gives an empty text. The minor name below has no "m";
    // keySetText shows it with one.
    EXPECT_EQ(std::u16string(keyName(7, false)), u"");
    EXPECT_EQ(std::u16string(keyName(-6, true)), u"Eb");
    EXPECT_EQ(std::u16string(keyChangeText(1 << 6, 1 << 7)), u"C-G");
}

TEST_F(ZelNames, CutDisplayNamesListTheTagsWithinTheirBuffer) {
    ZelCutEntry cut{};
    wideCopy(cut.name, kNameLength, u"Verse");
    EXPECT_EQ(std::u16string(cutDisplayName(&cut)), u"Verse");
    // 0x5 sets bits 0 and 2, which are shown counting from 1 as Tag 1 and Tag 3.
    cut.tags = 0x5;
    EXPECT_EQ(std::u16string(cutDisplayName(&cut)), u"Verse [Tag 1,Tag 3]");
    // Static, because a lambda without captures can only reach static storage and the pointer it
    // returns must outlive the call.
    static const std::u16string longTag(60, u'x');
    gZelPanelHooks.cutTagText = [](int32_t) { return longTag.c_str(); };
    // All 32 bits are set, but only whole tags that fit are listed. "Verse [" and two tags with
    // comma and bracket take 7 + 60 + 1 + 60 + 1 = 129 characters; a third would add 61 and make
    // 190, one over the limit.
    cut.tags = -1;
    const std::u16string text = cutDisplayName(&cut);
    EXPECT_LE(text.size(), 189u);
    EXPECT_EQ(text.back(), u']');
    EXPECT_EQ(text, u"Verse [" + longTag + u"," + longTag + u"]");
}

TEST_F(ZelNames, RenamingAPaletteKeepsItsMarksAndMovesItsFile) {
    const std::u16string oldPath = zelsFile(u"#Piano#.zel");
    touch(oldPath);
    const int32_t row = unloadedZel(u"#Piano#", oldPath.c_str());
    HeadlessUiHost& host = freshUiHost();
    // The answer is typed without marks; the rename puts them back in both the name and the file
    // name.
    host.queuePrompt(u"Strings");
    ASSERT_TRUE(renameZel(row));
    EXPECT_EQ(std::u16string(gZelList[row].name), u"#Strings#");
    EXPECT_EQ(std::u16string(gZelList[row].path), zelsFile(u"#Strings#.zel"));
    EXPECT_TRUE(fileExists(gZelList[row].path));
    EXPECT_FALSE(fileExists(oldPath.c_str()));
}

TEST_F(ZelNames, TheRenameDialogRefusesBadNamesAndAsksAgain) {
    const std::u16string path = zelsFile(u"Song.zel");
    touch(path);
    const int32_t row = unloadedZel(u"Song", path.c_str());
    struct Case {
        const char* name;
        std::u16string answer;
        bool accepted;
    };
    // 125 characters is the longest name accepted. Separators are refused because the name also
    // becomes a file name, while percent signs must come through literally and not be read as a
    // format.
    const Case cases[] = {
        {"125 characters", std::u16string(125, u'a'), true},
        {"126 characters", std::u16string(126, u'b'), false},
        {"empty", u"", false},
        {"a path separator", u"../../evil", false},
        {"a backslash", u"a\\b", false},
        {"a format", u"100% %s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUiHost& host = freshUiHost();
        host.queuePrompt(c.answer);
        host.queuePrompt(std::nullopt);   // cancels when asked again
        EXPECT_EQ(renameZel(row), c.accepted);
        // A refusal shows one message box and then prompts again, which takes the queued cancel.
        // An accepted name shows none and leaves that second answer unused.
        EXPECT_EQ(host.boxes().size(), c.accepted ? 0u : 1u);
        if (c.accepted) {
            EXPECT_EQ(std::u16string(gZelList[row].name), c.answer);
        }
    }
}

TEST_F(ZelNames, TheFileManagerGetsTheFolderAndFileAsTheyAre) {
    // Static so that the hook, a lambda without captures, can record into it; cleared because it
    // outlives a single run of the test.
    static std::vector<std::u16string> calls;
    calls.clear();
    gZelAppHooks.openFileManager = [](const char16_t* folder, const char16_t* file) {
        calls.push_back(folder);
        calls.push_back(file != nullptr ? file : u"-");
        return true;
    };
    const std::u16string path = zelsFile(u"A \"quoted\"; rm -rf.zel");
    const int32_t row = unloadedZel(u"x", path.c_str());
    ASSERT_TRUE(showZelInExplorer(row));
    char16_t folder[kMaxPath];
    zelsFolderPath(folder, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], path);
    // The folder arrives with its trailing separator, so folder and file name join to the exact
    // path, with quotes and semicolon unescaped.
    EXPECT_EQ(calls[0] + u"A \"quoted\"; rm -rf.zel", path);
    calls.clear();
    // A row without a path still opens the folder; the hook then gets a null file, recorded as
    // "-".
    gZelList[row].path[0] = 0;
    ASSERT_TRUE(showZelInExplorer(row));
    EXPECT_EQ(calls[1], u"-");
}

TEST_F(ZelNames, SelectAllCanLeavePalettesOut) {
    unloadedZel(u"Song", u"");
    unloadedZel(u"#Pal#", u"");
    // True leaves palettes out and false takes them in. The second call adds to the selection made
    // by the first.
    selectAllZels(true);
    EXPECT_NE(gZelList[0].flags & kZelFlagSelected, 0);
    EXPECT_EQ(gZelList[1].flags & kZelFlagSelected, 0);
    selectAllZels(false);
    EXPECT_NE(gZelList[1].flags & kZelFlagSelected, 0);
    deselectAllZels();
    EXPECT_EQ(gZelList[0].flags & kZelFlagSelected, 0);
    EXPECT_TRUE(gZelPanelRedrawRequested);
}

TEST_F(ZelNames, APathForASourceIsAFreeZelInTheZelsFolder) {
    // Take.zel is taken, so the number 2 is appended. The source's own folder and extension are
    // dropped.
    touch(zelsFile(u"Take.zel"));
    char16_t out[kMaxPath];
    ASSERT_TRUE(zelPathForSource(u"/music/Take.flac", out));
    EXPECT_EQ(std::u16string(out), zelsFile(u"Take 2.zel"));
}

}  // namespace
