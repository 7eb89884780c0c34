// Sound palettes: the installed palettes made available and listed as
// sounds, user copies, content ids, icons, the order of sample groups and
// the sounds a document uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/document_file.h"
#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "instrument_sounds_fixture.h"
#include "test_support.h"

namespace {

class SoundPalettes : public SoundsTest {};

TEST_F(SoundPalettes, IconsFollowTheWordsOfTheName) {
    struct Case {
        const char16_t* name;
        uint16_t icon;
    };
    // Rows that share a word guard the more specific match: Guitar with Electric or Acoustic gives
    // another icon than Guitars alone, and Double Bass must not fall to the icon of Bass.
    for (const Case& c : {Case{u"Electric Guitar", 0xF8BE}, Case{u"Acoustic Guitar", 0xF7A6},
                          Case{u"Guitars", 0xF8BF}, Case{u"Steel Drum", 0xF569},
                          Case{u"Double Bass", 0xF8ED}, Case{u"Lead Vocal", 0xF8EB},
                          Case{u"Tubular Bells", 0xF8E2}, Case{u"Bass", 0xF8BE},
                          Case{u"Piano", 0xF8D4}, Case{u"Oboe", 0xF8AD}, Case{u"Alto Sax", 0xF8DC},
                          Case{u"Mandolin", 0xF6F9}, Case{u"Whistle", 0xF8D5}}) {
        EXPECT_EQ(soundIconForName(c.name), c.icon) << std::string(c.name, c.name + wideLength(c.name));
    }
}

TEST_F(SoundPalettes, ASoundKeyNamesItsCutBySoundIdOnly) {
    const uint64_t id = 0x0000ABCD12345678ull;
    // The id has 48 bits: 0xABCD, the upper 16, goes into soundIdHigh, and soundIdOfKey must put
    // it back above the lower 32 bits, 0x12345678.
    const EffectKey key = soundKeyOfId(id);
    EXPECT_EQ(key.type, kEffectTypeSound);
    EXPECT_EQ(key.soundIdHigh, 0xABCD);
    EXPECT_EQ(soundIdOfKey(key), id);
    // A low id (the 16 bits after the type 0) matches its cut too.
    const int32_t slot = cut(u"Low");
    sample(slot, 0.0f, 0.5f, 440.0f);
    // The cut is given the id by hand so that the key built next has something to match. The id
    // fits in 32 bits, which leaves the key's high part 0.
    gZelList[palette].cuts[cuts[0]].cutValue = 0x12345678ull;
    const EffectKey low = catalogue->sound(0x12345678ull, gZelList[palette].id, u"Low");
    EXPECT_EQ(low.soundIdHigh, 0);
    EffectParameter amount{};
    amount.value = 100.0f;
    EffectInstance instance{};
    instance.key = low;
    instance.parameters = &amount;
    instance.parameterCount = 1;
    EXPECT_EQ(resolveSoundTrack(instance, false, 0, nullptr), slot);
    // A key of another type is no sound.
    EXPECT_EQ(soundIdOfKey(EffectKey{kEffectTypeLevel, 0, 0x12345678}), 0u);
    // The id still equals the cut's; the type alone has changed, so the -1 shows that the type is
    // checked as well.
    instance.key.type = kEffectTypeLevel;
    EXPECT_EQ(resolveSoundTrack(instance, false, 0, nullptr), -1);
}

TEST_F(SoundPalettes, TheContentIdFollowsTheNotesAndIsNeverZero) {
    const int32_t a = cut(u"A");
    const int32_t b = cut(u"B");
    // An empty cut gives an id with all 48 bits set, which keeps 0 apart for a slot that does not
    // exist.
    EXPECT_EQ(soundContentId(a), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(soundContentId(-1), 0u);
    sample(a, 0.0f, 0.5f, 440.0f);
    sample(b, 0.0f, 0.5f, 440.0f);
    const uint64_t id = soundContentId(a);
    EXPECT_NE(id, 0u);
    EXPECT_LE(id, 0xFFFFFFFFFFFFull);
    // Two cuts with equal notes share an id, so the cut's name has no part in it; one changed
    // amplitude then parts them.
    EXPECT_EQ(soundContentId(b), id);
    amplitudeRef(*note(b, 0).body, 1, 3) = 999;
    EXPECT_NE(soundContentId(b), id);
    // Start times do not count, lengths do.
    note(a, 0).effectiveStart += 1.0f;
    note(a, 0).effectiveEnd += 1.0f;
    EXPECT_EQ(soundContentId(a), id);
    note(a, 0).effectiveEnd += 1.0f;
    EXPECT_NE(soundContentId(a), id);
}

TEST_F(SoundPalettes, EachGroupLeadsWithItsPitchedNoteThenFallingLevels) {
    const int32_t slot = cut(u"Kit");
    // The fifth argument is the level and the closing true marks the note as unpitched. p5 lacks
    // that mark and has level 5, the lowest in its group, so a sort by level alone would put it
    // last instead of first.
    const uint32_t u10 = sample(slot, 0.0f, 0.5f, 100.0f, 10, 1, 1, true);
    const uint32_t u30 = sample(slot, 0.0f, 0.5f, 100.0f, 30, 1, 1, true);
    const uint32_t u20 = sample(slot, 0.0f, 0.5f, 100.0f, 20, 1, 1, true);
    const uint32_t p5 = sample(slot, 1.0f, 1.5f, 440.0f, 5);
    const uint32_t u7 = sample(slot, 1.0f, 1.5f, 100.0f, 7, 1, 1, true);
    const uint32_t u9 = sample(slot, 1.0f, 1.5f, 100.0f, 9, 1, 1, true);
    AudioGroup* unpitched = makeAudioGroup(slot, 1, {u10, u30, u20});
    // Group 3 is made before the group that nests it. It is empty and takes no place among the
    // members expected below.
    makeAudioGroup(slot, 3, {});
    AudioGroup* mixed = makeAudioGroup(slot, 2, {u7, p5, nested(3), u9});
    // The result tells whether the order changed: true now, false on the second run, when the
    // members already stand in order.
    EXPECT_TRUE(orderSoundGroups(palette, cuts[0]));
    // All unpitched: no fixed lead, all by level.
    EXPECT_EQ(membersOf(unpitched), (std::vector<uint32_t>{u30, u20, u10}));
    EXPECT_EQ(membersOf(mixed), (std::vector<uint32_t>{p5, u9, u7}));
    EXPECT_FALSE(orderSoundGroups(palette, cuts[0]));
}

TEST_F(SoundPalettes, UsedSoundsAreCollectedOnceFromNotesRegionsAndGroups) {
    const int32_t slot = cut(u"Used");
    sample(slot, 0.0f, 0.5f, 440.0f);
    const EffectKey key = sound(slot, u"Used");
    const EffectKey other = catalogue->sound(0x777, gZelList[palette].id, u"Gone");
    const uint32_t a = tone(1.0f, 1.5f);
    const uint32_t b = tone(2.0f, 2.5f);
    addSound(a, key, 100.0f);
    addSound(b, key, 40.0f);
    region(kEffectTypeSound, 100.0f, 0.0f, 5.0f);
    // The region gets a key for which no cut was made. It must be listed as well, next to the key
    // that two notes share and that appears once.
    gTracks[track].effectRegions[0].key = other;
    ASSERT_TRUE(loadUsedSounds());
    ASSERT_EQ(gUsedSoundKeyCount, 2);
    EXPECT_EQ(soundIdOfKey(gUsedSoundKeys[0]), 0x777u);
    EXPECT_EQ(soundIdOfKey(gUsedSoundKeys[1]), soundIdOfKey(key));
    gCurrentTrack = -1;
    EXPECT_FALSE(loadUsedSounds());
}

// The installed palettes in a program folder of the test's own, written
// with our document writer: one cut ("<palette> 1") with a note each.
class InstalledPalettes : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        // The program folder is global state that outlives this test, so it is put aside here and
        // restored in TearDown.
        std::memcpy(mProgramFolder, gProgramFolder, sizeof mProgramFolder);
        // The closing slash is needed because the palette paths are built by appending Resources
        // directly to the folder.
        const std::u16string folder = utf8ToUtf16(mFolder.path() + "/");
        wideCopy(gProgramFolder, std::size(gProgramFolder), folder.c_str());
        std::filesystem::create_directories(mFolder.path() + "/Resources/Sound Palettes");
        std::filesystem::create_directories(mFolder.path() + "/Resources/Loops");
        resetCatalogue();
        for (const char16_t* name : kSoundPaletteNames) {
            writePalette(name, false);
        }
        for (const char16_t* name : kLoopPaletteNames) {
            writePalette(name, true);
        }
        // Only the document of the test stays in the list.
        while (gZelCount > 1) {
            removeZel(gZelCount - 1, false, false, false, false);
        }
        freshUiHost();
    }
    void TearDown() override {
        resetCatalogue();
        std::memcpy(gProgramFolder, mProgramFolder, sizeof mProgramFolder);
        EditingTest::TearDown();
    }

    void writePalette(const char16_t* name, bool loop) {
        const int32_t zel = newZel();
        wideCopy(gZelList[zel].name, kNameLength, name);
        // Two cuts are written for a palette, at 220 and 440 Hz, so that the order of cuts can be
        // checked and their contents differ.
        for (int32_t i = 1; i <= 2; ++i) {
            int32_t index = -1;
            // The first and last characters are cut off: "]Hip Hop[" has 9, so 7 remain and the
            // cuts become "Hip Hop 1" and "Hip Hop 2".
            const std::u16string cutName = std::u16string(name + 1, wideLength(name) - 2) +
                                           (i == 1 ? u" 1" : u" 2");
            addZelCut(zel, cutName.c_str(), false, &index, false, false);
            const int32_t slot = gZelList[zel].cuts[index].slot;
            const uint32_t n = appendNote(slot, 0.0f, 0.5f, 220.0f * static_cast<float>(i));
            ASSERT_TRUE(note(slot, n).createBody(0, nullptr, slot, nullptr, 0.01f));
        }
        char16_t path[kMaxPath];
        formatWide(path, kMaxPath, u"%sResources/%s/%s.zel", gProgramFolder,
                   loop ? u"Loops" : u"Sound Palettes", name);
        ASSERT_TRUE(saveDocumentFile(path, zel, true, false, false, gZelList[zel].slot, false));
    }

    static std::u16string paletteName(const CatalogueEntry& entry) {
        int32_t row = -1;
        int32_t cut = -1;
        // If the id is not in the list, row stays -1 and the name comes back empty, which the test
        // below takes as an entry without a palette.
        findZelById(static_cast<int32_t>(entry.paletteId), &row, &cut);
        return row >= 0 ? std::u16string(gZelList[row].name) : u"";
    }

    TempDir mFolder;
    char16_t mProgramFolder[256] = {};
};

TEST_F(InstalledPalettes, TwentyPalettesListEverySoundInPanelAndCutOrder) {
    ASSERT_TRUE(loadSoundPalettes());
    int32_t palettes = 0;
    for (int32_t r = 0; r < gZelCount; ++r) {
        palettes += isBuiltInPaletteName(gZelList[r].name) ? 1 : 0;
    }
    EXPECT_EQ(palettes, 20);
    // Loop palettes are palettes, never shown as Zels.
    for (int32_t r = 0; r < gZelCount; ++r) {
        if (gZelList[r].name[0] == u']') {
            EXPECT_TRUE(isLoopPalette(r));
        }
    }
    std::vector<std::u16string> names;
    std::vector<uint32_t> panels;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        const CatalogueEntry& entry = gCatalogue[i];
        if (entry.key.type != kEffectTypeSound) {
            continue;
        }
        names.emplace_back(entry.name);
        panels.push_back(entry.panel);
        // Comparing the two conditions checks both directions: a loop sound off panel 8 fails, and
        // so does a sound on panel 8 without the flag.
        EXPECT_EQ((entry.flags & kCatalogueFlagLoopSound) != 0, entry.panel == 8);
        EXPECT_TRUE(isBuiltInPaletteSound(entry.key));
        EXPECT_FALSE(paletteName(entry).empty());
    }
    // Sounds of the sound palettes first, then the loops', each in the
    // order of the list of Zels and of the cuts.
    std::vector<std::u16string> expected;
    // The expected list is built from the Zels alone: one pass for palette names without the
    // leading ], one for those with it. The test's own document is no built-in palette and is
    // skipped.
    for (bool loops : {false, true}) {
        for (int32_t r = 0; r < gZelCount; ++r) {
            const std::u16string name = gZelList[r].name;
            if (!isBuiltInPaletteName(name.c_str()) || (name[0] == u']') != loops) {
                continue;
            }
            for (int32_t c = 0; c < gZelList[r].cutCount; ++c) {
                expected.emplace_back(gZelList[r].cuts[c].name);
            }
        }
    }
    // Twenty palettes of two cuts make 40 sounds: 12 sound palettes give the 24 on panel 7, and 8
    // loop palettes give the 16 on panel 8.
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(names, expected);
    EXPECT_NE(std::find(names.begin(), names.end(), u"Hip Hop 2"), names.end());
    EXPECT_EQ(std::count(panels.begin(), panels.end(), 7u), 24);
    EXPECT_EQ(std::count(panels.begin(), panels.end(), 8u), 16);
    // Run again, nothing is doubled.
    ASSERT_TRUE(loadSoundPalettes());
    int32_t sounds = 0;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        sounds += gCatalogue[i].key.type == kEffectTypeSound ? 1 : 0;
    }
    EXPECT_EQ(sounds, 40);
}

// A later start leaves reading the two palettes of the default instruments
// until after its first frame: their sounds are listed at once, and a sound
// used before that deferred read still finds its palette, loaded on its use.
TEST_F(InstalledPalettes, DeferredPalettesAreListedAtOnceAndLoadedOnFirstUseOrAfterTheFirstFrame) {
    const char16_t* const kept[] = {u"#Classic#", u"#Classic Drum Kit#"};
    const auto rowOf = [](const char16_t* name) {
        for (int32_t r = 0; r < gZelCount; ++r) {
            if (compareNoCase(gZelList[r].name, name) == 0) {
                return r;
            }
        }
        return -1;
    };
    const auto soundOf = [](int32_t row) {
        EffectInstance instance{};
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            if (gCatalogue[i].key.type == kEffectTypeSound &&
                gCatalogue[i].paletteId == static_cast<uint32_t>(gZelList[row].id)) {
                // Without a break the palette's last listed sound wins. When none matches, the key
                // stays zeroed, and the caller asserts its type before using it.
                instance.key = gCatalogue[i].key;
            }
        }
        return instance;
    };
    enum class Use { BeforeTheDeferredRead, AfterIt };
    for (const Use use : {Use::BeforeTheDeferredRead, Use::AfterIt}) {
        SCOPED_TRACE(use == Use::AfterIt ? "after the deferred read" : "before it");
        ASSERT_TRUE(loadSoundPalettes());
        // As a later start finds them: listed, not loaded.
        for (const char16_t* name : kept) {
            ASSERT_GE(rowOf(name), 0);
            // Closing keeps the row in the list but takes its slot below 0, which is how a palette
            // looks that is known but not read.
            closeZel(rowOf(name), true, false);
            ASSERT_LT(gZelList[rowOf(name)].slot, 0);
        }
        deferSoundPaletteLoads(true);
        ASSERT_TRUE(loadSoundPalettes());
        int32_t sounds = 0;
        for (int32_t i = 0; i < gCatalogueCount; ++i) {
            sounds += gCatalogue[i].key.type == kEffectTypeSound ? 1 : 0;
        }
        EXPECT_EQ(sounds, 40);
        const int32_t classic = rowOf(u"#Classic#");
        const EffectInstance sound = soundOf(classic);
        ASSERT_EQ(sound.key.type, kEffectTypeSound);
        EXPECT_LT(gZelList[classic].slot, 0);
        if (use == Use::BeforeTheDeferredRead) {
            // True lets the lookup load the palette, whose slot is still below 0. The lookup after
            // the deferred read passes false and so relies on the palette being loaded already.
            EXPECT_GE(resolveSoundTrack(sound, true, kSoundModeOrdinary, nullptr), 0);
        }
        // This runs in both rounds, so it also has to cope with a palette that a lookup has loaded
        // in the meantime.
        loadDeferredSoundPalettes();
        for (const char16_t* name : kept) {
            EXPECT_GE(gZelList[rowOf(name)].slot, 0);
        }
        EXPECT_GE(resolveSoundTrack(sound, false, kSoundModeOrdinary, nullptr), 0);
        // The deferral has ended: a later reload reads them at once.
        closeZel(rowOf(u"#Classic Drum Kit#"), true, false);
        ASSERT_TRUE(loadSoundPalettes());
        EXPECT_GE(gZelList[rowOf(u"#Classic Drum Kit#")].slot, 0);
    }
}

TEST_F(InstalledPalettes, AUserCopyGoesOnlyWhenItsBytesEqualTheInstalledOnes) {
    char16_t installed[kMaxPath];
    resourcePath(installed, u"Sound Palettes/#Guitars#.zel");
    const std::string source = utf16ToUtf8(installed);
    struct Case {
        const char16_t* name;
        bool changeAByte;
        bool kept;
    };
    for (const Case& c : {Case{u"#Guitars#.zel", false, false}, Case{u"#Guitars#.zel", true, true}}) {
        SCOPED_TRACE(c.changeAByte);
        char16_t user[kMaxPath];
        soundPalettesPath(user, c.name);
        std::filesystem::copy_file(source, utf16ToUtf8(user),
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.changeAByte) {
            // The read moves the file position, so it is set back to 40 before the write; a file
            // stream also needs a seek between reading and writing. XOR with a non-zero value is
            // sure to change the byte. Leaving the block closes the file, which puts the change on
            // disk before the palette is loaded.
            std::fstream file(utf16ToUtf8(user), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(40);
            char byte = 0;
            file.read(&byte, 1);
            file.seekp(40);
            byte = static_cast<char>(byte ^ 0x5A);
            file.write(&byte, 1);
        }
        // The sizes are equal in both cases, so the fate of the copy must hang on the bytes
        // themselves.
        EXPECT_EQ(std::filesystem::file_size(utf16ToUtf8(user)), std::filesystem::file_size(source));
        ASSERT_TRUE(loadPaletteZel(u"#Guitars#", false));
        EXPECT_EQ(std::filesystem::exists(utf16ToUtf8(user)), c.kept);
    }
}

TEST_F(InstalledPalettes, AMissingInstallationCopyIsReportedAndSkipped) {
    char16_t installed[kMaxPath];
    resourcePath(installed, u"Loops/]Hip Hop[.zel");
    std::filesystem::remove(utf16ToUtf8(installed));
    HeadlessUiHost& host = freshUiHost();
    // SetUp took the palettes off the list, so with the file gone there is nothing left to load
    // this one from, and the call fails.
    EXPECT_FALSE(loadPaletteZel(u"]Hip Hop[", true));
    ASSERT_TRUE(loadSoundPalettes());
    int32_t palettes = 0;
    for (int32_t r = 0; r < gZelCount; ++r) {
        palettes += isBuiltInPaletteName(gZelList[r].name) ? 1 : 0;
    }
    // One missing file costs one palette, 20 - 1 = 19, while the load as a whole still succeeds.
    EXPECT_EQ(palettes, 19);
    // Asserted, not just expected, because the next line reads the first box and would index an
    // empty list.
    ASSERT_FALSE(host.boxes().empty());
    EXPECT_NE(host.boxes()[0].text.find(u"An important Zelt file is missing"), std::u16string::npos);
}

}  // namespace
