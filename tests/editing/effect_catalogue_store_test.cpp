// The catalogue's store: anchors and modes of insertion, growth, combo
// members and their slots, combo ids, names, the default descriptors, the
// removal that steps the caller's index back, and the inverse conversion.
#include <gtest/gtest.h>

#include <string>

#include "editing/effect_catalogue.h"
#include "editing/effect_types.h"

namespace {

// Anchors are passed as keys whose type field holds a sentinel. catalogueIndexInPanel resolves
// this one to the last index and kFront to -1, and a new entry goes in after the resolved index,
// so -1 leads to index 0.
constexpr EffectKey kEnd{kCatalogueAnchorEnd, 0, 0};
constexpr EffectKey kFront{kCatalogueAnchorFront, 0, 0};

// The catalogue and its id counters are globals. They are reset before a test, so that counts and
// ids start from a known state, and again after it, so that entries do not leak into tests of
// other fixtures in the same process.
class CatalogueStore : public ::testing::Test {
protected:
    void SetUp() override { resetCatalogue(); }
    void TearDown() override { resetCatalogue(); }

    // With panel left at 0 the entry takes the default panel of its type: Reverb added this way
    // reports panel 4. The anchor is then looked up in that panel, so the default decides the
    // position as well.
    static CatalogueEntry* add(const char16_t* name, EffectKey key, EffectKey anchor, int32_t mode = 0,
                               uint32_t panel = 0) {
        return addCatalogueEntry(name, 0, 0, key, 0, 0, panel, anchor, mode);
    }
    // Draws a new id on each call, so two combos made here do not collide. After a reset the first
    // one gets id 1. The entry is appended, which lets tests reach it as the last one.
    static CatalogueEntry* combo(const char16_t* name) {
        return addCatalogueEntry(name, 0, 0, EffectKey{kEffectTypeCombo, 0, nextComboId()}, 0, 1, 0, kEnd, 0);
    }
    static std::u16string nameAt(int32_t i) { return gCatalogue[i].name; }
};

// With nothing to anchor at, insertion after the anchor still works at index 0, while insertion
// before it has no position to use and is refused with null.
TEST_F(CatalogueStore, AnchorsAndModesOfAnEmptyCatalogue) {
    struct Case {
        EffectKey anchor;
        int32_t mode;
        bool added;
    };
    const Case cases[] = {
        {kEnd, 0, true},
        {kFront, 0, true},
        {kFront, kInsertBeforeAnchor, false},
        {EffectKey{kEffectTypeLevel, 0, 0}, 0, true},                     // not found: the front
        {EffectKey{kEffectTypeLevel, 0, 0}, kInsertBeforeAnchor, false},
    };
    for (const Case& c : cases) {
        // Each case needs an empty catalogue again; an entry left by the case before would change
        // both the index and the count checked below.
        resetCatalogue();
        CatalogueEntry* entry = add(u"Reverb", EffectKey{kEffectTypeReverb, 0, 0}, c.anchor, c.mode);
        EXPECT_EQ(entry != nullptr, c.added) << c.anchor.type << " mode " << c.mode;
        // A refused entry must not be counted, so the count stays 0.
        EXPECT_EQ(gCatalogueCount, c.added ? 1 : 0);
        if (entry != nullptr) {
            EXPECT_EQ(entry, &gCatalogue[0]);
            EXPECT_EQ(entry->flags, kCatalogueFlagCollapsed);
            EXPECT_EQ(entry->panel, 4u);   // Time, the type's default
        }
    }
}

// The anchor is searched only in the new entry's own panel. The order grows as Level, Reverb; then
// Delay, Level, Reverb; then Reverse after Reverb; then Warp before Reverb.
TEST_F(CatalogueStore, AnAnchorOfAnotherPanelIsNotFound) {
    ASSERT_NE(add(u"Level", EffectKey{kEffectTypeLevel, 0, 0}, kEnd), nullptr);        // panel 2
    ASSERT_NE(add(u"Reverb", EffectKey{kEffectTypeReverb, 0, 0}, kEnd), nullptr);      // panel 4
    // Delay (panel 4) anchored at Level (panel 2): not found, so at the front.
    ASSERT_NE(add(u"Delay", EffectKey{kEffectTypeDelay, 0, 0}, EffectKey{kEffectTypeLevel, 0, 0}), nullptr);
    EXPECT_EQ(nameAt(0), u"Delay");
    // Anchored at Reverb of its own panel: after it, or before it with mode 2.
    ASSERT_NE(add(u"Reverse", EffectKey{kEffectTypeReverse, 0, 0}, EffectKey{kEffectTypeReverb, 0, 0}), nullptr);
    ASSERT_NE(add(u"Warp", EffectKey{kEffectTypeWarpTime, 0, 0}, EffectKey{kEffectTypeReverb, 0, 0},
                  kInsertBeforeAnchor),
              nullptr);
    EXPECT_EQ(nameAt(1), u"Level");
    EXPECT_EQ(nameAt(2), u"Warp");
    EXPECT_EQ(nameAt(3), u"Reverb");
    EXPECT_EQ(nameAt(4), u"Reverse");
    // The same failed lookup as for the first Delay, but with the before mode: there is no
    // fallback to the front, and nothing is added.
    EXPECT_EQ(add(u"X", EffectKey{kEffectTypeDelay, 0, 0}, EffectKey{kEffectTypeLevel, 0, 0}, kInsertBeforeAnchor),
              nullptr);
}

// Registers the built-ins first and then fills an emptied catalogue by hand, so growth is seen
// both over several steps and exactly at the boundary.
TEST_F(CatalogueStore, TheBuiltinsInOrderAndTheSeventeenthEntryGrowsTheArray) {
    ASSERT_TRUE(registerBuiltinEffects());
    ASSERT_EQ(gCatalogueCount, 34);
    // Capacity grows in steps of 16: 34 entries do not fit in 32, so the third step gives 48.
    EXPECT_EQ(gCatalogueCapacity, 48);
    EXPECT_EQ(nameAt(0), u"Level");
    EXPECT_EQ(nameAt(16), u"Reverb");
    EXPECT_EQ(nameAt(33), u"Fundamental Level");
    EXPECT_EQ(gCatalogue[9].glyph, 0xE0A4);
    EXPECT_EQ(gCatalogue[22].panel, 2u);   // Filter Notes in Level
    EXPECT_EQ(gCatalogue[30].panel, 5u);   // Tones & Hum in Repair
    resetCatalogue();
    for (int32_t i = 0; i < 16; ++i) {
        ASSERT_NE(combo(u"c"), nullptr);
    }
    // Sixteen entries fill the first step exactly without growing it. Only the next one moves the
    // capacity to 32.
    EXPECT_EQ(gCatalogueCapacity, 16);
    ASSERT_NE(combo(u"17th"), nullptr);
    EXPECT_EQ(gCatalogueCapacity, 32);
    // The ids still run from 1 to 17 in order, so growing kept the entries already stored, and the
    // reset had restarted the numbering at 1.
    for (int32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(gCatalogue[i].key.id, i + 1);
    }
}

// Members of one combo must be told apart by key. Repeated effects are numbered through
// soundIdHigh, but a sound already uses that field for its own id, so a second copy of the same
// sound is refused instead.
TEST_F(CatalogueStore, MembersSoundsTwiceRefusedOthersTakeTheirSlots) {
    ASSERT_TRUE(registerBuiltinEffects());
    CatalogueEntry* c = combo(u"Combo");
    ASSERT_NE(c, nullptr);
    const EffectKey level{kEffectTypeLevel, 0, 0};
    ComboMember* first = addComboMember(c, u"Level", 1, 0, level, 0, -1);
    ASSERT_NE(first, nullptr);
    ComboMember* second = addComboMember(nullptr, u"Level", 1, 0, level, 0, -1);   // the last entry
    ASSERT_NE(second, nullptr);
    // Fetched by index to check that the null combo above really meant the last catalogue entry:
    // both members must be in this one.
    c = &gCatalogue[gCatalogueCount - 1];
    ASSERT_EQ(c->memberCount, 2);
    // Both were added with the same key, so these numbers come from the store: 0 for the first
    // Level and 1 for the second.
    EXPECT_EQ(c->members[0].key.soundIdHigh, 0);
    EXPECT_EQ(c->members[1].key.soundIdHigh, 1);
    const EffectKey sound{kEffectTypeSound, 7, 1234};
    // The last argument is the position: 0 inserts ahead of the two Levels, -1 appends.
    EXPECT_NE(addComboMember(c, u"Piano", 0, 0, sound, 0, 0), nullptr);
    EXPECT_EQ(addComboMember(c, u"Piano", 0, 0, sound, 0, -1), nullptr);
    ASSERT_EQ(c->memberCount, 3);
    EXPECT_EQ(c->members[0].key.type, kEffectTypeSound);   // inserted at 0
    EXPECT_EQ(c->members[0].key.soundIdHigh, 7);           // a sound keeps its id
    // The Levels were at 0 and 1 until the sound was inserted in front of them, so the one in slot
    // 1 is now at index 2.
    EXPECT_EQ(comboMemberIndex(c->key, EffectKey{kEffectTypeLevel, 1, 0}), 2);
    // Not a combo: refused.
    EXPECT_EQ(addComboMember(&gCatalogue[0], u"x", 0, 0, level, 0, -1), nullptr);
}

// An id must not come back once it has named a combo, because a document could still refer to it.
// Ids in the catalogue, reserved ids and deleted ids are therefore all skipped.
TEST_F(CatalogueStore, ComboIdsSkipIdsReadOrDeleted) {
    ASSERT_NE(combo(u"a"), nullptr);   // id 1
    // A combo read from a file with id 3 (appended as the reader does).
    CatalogueEntry* read = addCatalogueEntry(u"read", 0, 0, EffectKey{kEffectTypeCombo, 0, 3}, 0, 1, 0, kEnd, 0);
    ASSERT_NE(read, nullptr);
    reserveComboId(5);   // an id a block named that merged away
    // 1 and 3 are in the catalogue and 5 is reserved, which leaves 2, 4 and 6. The counter
    // advances on each call even though no entry is made with the id.
    EXPECT_EQ(nextComboId(), 2);
    EXPECT_EQ(nextComboId(), 4);
    EXPECT_EQ(nextComboId(), 6);
    int32_t index = 0;
    removeCatalogueEntry(&index, true);   // combo 1 goes
    // The entry at 0 is gone and the next has moved into its place, so the index steps back to -1
    // for a loop's increment to land on 0 again.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(nameAt(0), u"read");
    // Setting the counter back makes the search start over at 1. Id 2 may be returned again
    // because it was handed out above but never given to an entry.
    gLastComboId = 0;
    EXPECT_EQ(nextComboId(), 2);   // 1 was deleted: never handed out again
}

TEST_F(CatalogueStore, NamesAreCutAt127UnitsAndKeepPercentSigns) {
    const std::u16string longName(200, u'x');
    CatalogueEntry* entry = add(longName.c_str(), EffectKey{kEffectTypeLevel, 0, 0}, kEnd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::u16string(entry->name), std::u16string(127, u'x'));
    // The name has to be copied as plain text. Used as a format string, %s and %d would read
    // arguments that were never passed.
    entry = add(u"50% %s %d", EffectKey{kEffectTypeReverb, 0, 0}, kEnd);
    EXPECT_EQ(std::u16string(entry->name), u"50% %s %d");
}

// The return value is the number of descriptors filled in; elements of d beyond it must not be
// read. The same array is reused, so each block of checks follows its own call.
TEST_F(CatalogueStore, DefaultDescriptorsOfChordHarmonyAndTonesAndHum) {
    ParamDescriptor d[kMaxCatalogueParameters];
    ASSERT_EQ(defaultParamDescriptors(kEffectTypeChord, d), 2);
    EXPECT_EQ(d[0].neutralPosition, 0.5f);
    EXPECT_EQ(d[1].neutralPosition, 0.0f);
    EXPECT_EQ(d[1].step, 0.1f);
    ASSERT_EQ(defaultParamDescriptors(kEffectTypeHarmony, d), 2);
    // The neutral interval of Harmony is 2 and a value of 5 is the full slider, which gives 2 / 5
    // = 0.4.
    EXPECT_FLOAT_EQ(d[0].neutralPosition, 0.4f);
    EXPECT_EQ(d[1].neutralPosition, 0.5f);
    ASSERT_EQ(defaultParamDescriptors(kEffectTypeTonesAndHum, d), 1);
    EXPECT_EQ(d[0].defaultValue, 1000.0f);
    EXPECT_EQ(d[0].range, 500.0f);
    // A type without descriptors gives 0, so a caller looping up to the count does nothing.
    EXPECT_EQ(defaultParamDescriptors(200, d), 0);
}

// Removal inside a counting loop would otherwise skip an entry: the one at 4 slides into 3 while
// the loop goes on to 4. Stepping the index back to 2 makes the loop visit 3 again.
TEST_F(CatalogueStore, RemovingWithTheGapClosedStepsTheIndexBack) {
    ASSERT_TRUE(registerBuiltinEffects());
    int32_t i = 3;
    // Copied into a string before the removal, because closing the gap changes what the slots
    // hold.
    const std::u16string next = nameAt(4);
    removeCatalogueEntry(&i, true);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(nameAt(3), next);
    EXPECT_EQ(gCatalogueCount, 33);
    EXPECT_EQ(findEntryOfType(kEffectTypeLowPass), nullptr);   // the fourth built-in
}

TEST_F(CatalogueStore, SetMemberValuesAndTheInverseConversionClamp) {
    ASSERT_TRUE(registerBuiltinEffects());
    CatalogueEntry* c = combo(u"c");
    ComboMember* harmony = addComboMember(c, u"Harmony", 0, 0, EffectKey{kEffectTypeHarmony, 0, 0}, 0, -1);
    ASSERT_TRUE(setMemberValues(harmony, 1.0f, 3.0f, 0.0f));
    // The values become slider positions: 1 of 5 is 0.2. The second value is centred at 0.5 and
    // spans 60, so 3 gives 0.5 + 3 / 60 = 0.55.
    EXPECT_FLOAT_EQ(harmony->descriptors[0].position, 0.2f);
    EXPECT_FLOAT_EQ(harmony->descriptors[1].position, 0.55f);
    ComboMember* pan = addComboMember(c, u"Pan", 0, 0, EffectKey{kEffectTypeStereoPanning, 0, 0}, 0, -1);
    ASSERT_TRUE(setMemberValues(pan, -32767.0f, 0.0f, 0.0f));
    EXPECT_NEAR(pan->descriptors[0].position, 0.25f, 1e-5f);
    const CatalogueEntry& level = *findCatalogueEntry(EffectKey{kEffectTypeLevel, 0, 0});
    const float beyond[3] = {80.0f, 0.0f, 0.0f};
    const float below[3] = {-80.0f, 0.0f, 0.0f};
    // Level values outside the slider's range stop at its ends, 1 above and 0 below.
    EXPECT_EQ(effectParamToSlider(nullptr, level, 0, false, beyond), 1.0f);
    EXPECT_EQ(effectParamToSlider(nullptr, level, 0, false, below), 0.0f);
    const CatalogueEntry& harmonyEntry = *findCatalogueEntry(EffectKey{kEffectTypeHarmony, 0, 0});
    const float octaves[3] = {10.0f, 0.0f, 0.0f};
    // Harmony may pass the end of the slider: 10 / 5 = 2.
    EXPECT_FLOAT_EQ(effectParamToSlider(nullptr, harmonyEntry, 0, false, octaves), 2.0f);   // not clamped
    // With this flag set the given value is ignored and the neutral position 0.4 comes back.
    EXPECT_FLOAT_EQ(effectParamToSlider(nullptr, harmonyEntry, 0, true, octaves), 0.4f);
    // The member's set value back as a parameter value.
    EffectParameter out[2] = {};
    ASSERT_EQ(effectParamValues(pan, out, 2, false), 1);
    EXPECT_NEAR(out[0].value, -32767.0f, 1.0f);
}

TEST_F(CatalogueStore, LookupsOfTypesRangesAndColours) {
    ASSERT_TRUE(registerBuiltinEffects());
    CatalogueEntry* c = combo(u"c");
    ASSERT_NE(addComboMember(c, u"Reverb", 0, 0, EffectKey{kEffectTypeReverb, 0, 0}, 0, -1), nullptr);
    // Both ends of the type range are included, so 8 to 8 finds exactly one type.
    const ComboMember* found = findMemberOfTypeRange(c, 8, 8);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key.type, kEffectTypeReverb);
    EXPECT_EQ(findMemberOfTypeRange(c, 50, 60), nullptr);
    EXPECT_EQ(catalogueIndexInPanel(2, kEnd), gCatalogueCount - 1);
    EXPECT_EQ(catalogueIndexInPanel(2, kFront), -1);
    EXPECT_EQ(catalogueIndexInPanel(2, EffectKey{kEffectTypeLevel, 0, 0}), 0);
    // Level exists, but not in panel 3. The answer is -1, the same as for the front anchor, which
    // is why an anchor that is not found leads to the front.
    EXPECT_EQ(catalogueIndexInPanel(3, EffectKey{kEffectTypeLevel, 0, 0}), -1);
    // The result is a float used as a switch: 0 while the descriptor has no colour, 1 once a
    // colour is set.
    EXPECT_EQ(entryHasColour(gCatalogue[0]), 0.0f);
    gCatalogue[0].descriptors[0].colour = 0x102030;
    EXPECT_EQ(entryHasColour(gCatalogue[0]), 1.0f);
}

}  // namespace
