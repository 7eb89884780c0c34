// Where an effect value lands: the selected notes with the selected range,
// effect regions over the whole document or a step time, regions split by
// the layer selection, marked groups, and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "document/audio_groups.h"
#include "document/document_internal.h"
#include "document/note_groups.h"
#include "document/undo.h"
#include "editing/effect_application.h"
#include "editing/effect_retiming.h"
#include "effect_edit_fixture.h"

namespace {

// Applies effect values through applyEffectToSelection and checks which list receives them: the
// track's effect regions, the bodies of selected notes or a marked audio group. The target follows
// from global state set beforehand, namely the selected notes, the time range, the layer flags and
// the group flags. Other tests call the steps beneath it directly, such as selectedLayerIds, whose
// result is passed to findEffectRegion, and setRegionEffect for a step time. Lists may move when
// an effect is added or removed, so results are read again through record() after each call.
const EffectKey kLevel{kEffectTypeLevel, 0, 0};
const EffectKey kHarmony{kEffectTypeHarmony, 0, 0};
const EffectKey kShiftTime{kEffectTypeShiftTime, 0, 0};

class EffectApplication : public EffectEditTest {
protected:
    void SetUp() override {
        EffectEditTest::SetUp();
        // A global that would otherwise carry over from an earlier test.
        gTimeEffectsChanged = false;
    }
    TrackRecord& record() { return gTracks[track]; }
    // The store is an untyped pointer to an array parallel to effectRegions, so one index serves
    // both. An entry with count 0 stands for all layers.
    const LayerIdList& layersOf(int32_t region) {
        return static_cast<LayerIdList*>(record().effectRegionStore)[region];
    }
};

TEST_F(EffectApplication, HarmonyRoundingToZeroIsRefusedUnlessAbsolute) {
    // 0.4 rounds to 0, which is refused here; with the last argument true the call is accepted and
    // stores the rounded 0, not 0.4.
    EXPECT_FALSE(applyEffectToSelection(kHarmony, 0, 0.4f, false, false, false));
    EXPECT_EQ(record().effectRegionCount, 0);
    EXPECT_TRUE(applyEffectToSelection(kHarmony, 0, 0.4f, false, false, true));
    ASSERT_EQ(record().effectRegionCount, 1);
    EXPECT_EQ(record().effectRegions[0].parameters[0].value, 0.0f);
    // Not a number is refused even with the last argument true.
    EXPECT_FALSE(applyEffectToSelection(kLevel, 0, std::nanf(""), false, false, true));
    // A combo the catalogue does not hold changes nothing.
    EXPECT_FALSE(applyEffectToSelection(EffectKey{kEffectTypeCombo, 0, 999}, 0, 50.0f, false, false, true));
    // Still the single region made by the accepted harmony call.
    EXPECT_EQ(record().effectRegionCount, 1);
}

TEST_F(EffectApplication, NothingSelectedMakesAWholeDocumentRegion) {
    tone(1.0f, 2.0f);
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -6.0f, false, false, true));
    ASSERT_EQ(record().effectRegionCount, 1);
    EXPECT_FLOAT_EQ(record().effectRegions[0].start, 0.0f);
    // 999999 is the end given to a region that covers the whole document.
    EXPECT_FLOAT_EQ(record().effectRegions[0].end, 999999.0f);
    EXPECT_FLOAT_EQ(record().effectRegions[0].parameters[0].value, -6.0f);
    EXPECT_EQ(layersOf(0).count, 0);
    // The same again updates it.
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -3.0f, false, false, true));
    ASSERT_EQ(record().effectRegionCount, 1);
    // The new value replaces the old one: -3, not the sum of -9.
    EXPECT_FLOAT_EQ(record().effectRegions[0].parameters[0].value, -3.0f);
}

TEST_F(EffectApplication, LevelOnTwoNotesFollowsTheSelectedRange) {
    const uint32_t first = tone(1.0f, 2.0f);
    const uint32_t second = tone(2.5f, 3.0f);
    select(first);
    select(second);
    gCurrentSelection->startTime = 1.5f;
    gCurrentSelection->endTime = 4.0f;
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -6.0f, false, false, true));
    ASSERT_EQ(note(track, first).body->effectCount, 1);
    ASSERT_EQ(note(track, second).body->effectCount, 1);
    // Each effect spans the overlap of its note with the range 1.5 to 4: 1.5 to 2 for the first
    // note, 2.5 to 3 for the second.
    EXPECT_FLOAT_EQ(note(track, first).body->effects[0].start, 1.5f);
    EXPECT_FLOAT_EQ(note(track, first).body->effects[0].end, note(track, first).end);
    EXPECT_FLOAT_EQ(note(track, second).body->effects[0].start, 2.5f);
    EXPECT_FLOAT_EQ(note(track, second).body->effects[0].end, note(track, second).end);
    // The notes were not cut at the range edges.
    EXPECT_EQ(record().noteLists[0].count, 2u);
    EXPECT_FALSE(gTimeEffectsChanged);
}

TEST_F(EffectApplication, ATimeEffectOnNotesRetimesThemAndRaisesTheFlag) {
    const uint32_t n = tone(2.0f, 3.0f);
    select(n);
    ASSERT_TRUE(applyEffectToSelection(kShiftTime, 0, -1.0f, false, false, true));
    // Bars of 2 s in 4/4 make a beat 0.5 s long, and the value -1 brings the start from 2.0 to
    // 1.5. Removing the effect must return it to 2.0.
    EXPECT_FLOAT_EQ(note(track, 0).effectiveStart, 1.5f);
    EXPECT_TRUE(gTimeEffectsChanged);
    removeEffectFromSelection(kShiftTime, false);
    EXPECT_FLOAT_EQ(note(track, 0).effectiveStart, 2.0f);
}

TEST_F(EffectApplication, OneSelectedLayerSplitsAnAllLayerRegion) {
    addNamedLayer(track, 5, u"Five");
    tone(1.0f, 2.0f);
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -6.0f, false, false, true));
    ASSERT_EQ(record().effectRegionCount, 1);
    // Index 1 is the layer with id 5, since the fixture added layer 0 first.
    record().layers[1].flags |= kLayerFlagSelected;
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -12.0f, false, false, true));
    ASSERT_EQ(record().effectRegionCount, 2);
    // The old region keeps layer 0 at -6; the copy holds layer 5 at -12.
    for (int32_t k = 0; k < 2; ++k) {
        // The region that covered all layers through an empty list must now name layer 0
        // explicitly. The order of the two regions is left open, so the expected value is chosen
        // by layer id.
        ASSERT_EQ(layersOf(k).count, 1);
        const float want = layersOf(k).ids[0] == 5 ? -12.0f : -6.0f;
        EXPECT_FLOAT_EQ(record().effectRegions[k].parameters[0].value, want);
    }
}

TEST_F(EffectApplication, ASplitThatRunsOutOfMemoryLeavesOneRegion) {
    addNamedLayer(track, 5, u"Five");
    tone(1.0f, 2.0f);
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -6.0f, false, false, true));
    record().layers[1].flags |= kLayerFlagSelected;
    // Each round lets one more allocation succeed, so the failure moves through the steps of the
    // split. A failed round must leave the region as it was, which lets the next round start from
    // the same state; the first success ends the loop.
    for (int32_t allowed = 0; allowed < 8; ++allowed) {
        SCOPED_TRACE(allowed);
        failDocumentAllocationsAfter(allowed);
        uint16_t* ids = nullptr;
        int32_t count = 0;
        ASSERT_EQ(selectedLayerIds(track, &ids, &count), 0);
        const uint16_t found = findEffectRegion(kLevel, track, ids, count, false, 1);
        // Lifts the limit before the checks, so that it affects nothing after the split.
        failDocumentAllocationsAfter(-1);
        std::free(ids);
        if (found == kNoEffectRegion) {
            // Nothing doubled: the one region still covers every layer.
            ASSERT_EQ(record().effectRegionCount, 1);
            EXPECT_EQ(layersOf(0).count, 0);
            continue;
        }
        ASSERT_EQ(record().effectRegionCount, 2);
        // The index returned is that of the region holding just the selected layer.
        EXPECT_EQ(layersOf(found).count, 1);
        break;
    }
}

TEST_F(EffectApplication, AStepPastTheEndReachesWholeBarsBeyondIt) {
    tone(1.0f, 2.0f);
    const float values[3] = {-6.0f, kUnsetParameterValue, kUnsetParameterValue};
    const int32_t index = setRegionEffect(23.0f, kLevel, false, values, true, false,
                                          kNoEffectRegion, nullptr, 0, false, -1.0f);
    ASSERT_GE(index, 0);
    EXPECT_FLOAT_EQ(record().effectRegions[index].start, 23.0f);
    // The bars end at 20 s, and continuing them in steps of 2 s gives 20 to 22 and 22 to 24. The
    // step at 23 therefore runs to 24.
    EXPECT_FLOAT_EQ(record().effectRegions[index].end, 24.0f);
    // Far past the end: one computation, not a walk of bars.
    const int32_t far = setRegionEffect(100001.0f, kHarmony, false, values, true, false,
                                        kNoEffectRegion, nullptr, 0, false, -1.0f);
    ASSERT_GE(far, 0);
    // Bounds are used because floats of this size are about 0.008 apart. By the same 2 s bars the
    // end is expected near 100002.
    EXPECT_GT(record().effectRegions[far].end, 100001.0f);
    EXPECT_LE(record().effectRegions[far].end, 100003.0f);
}

TEST_F(EffectApplication, AnEffectsOnlyGroupEmptiedIsRemoved) {
    const uint32_t n = tone(1.0f, 2.0f);
    // calloc leaves the fields not set below at zero, including the effect count. Once linked into
    // the record the group is not freed here.
    auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    group->id = 3;
    group->flags = 0x100 | kAudioGroupFlagSelected;
    group->members = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    group->members[group->memberCount++] = n;
    group->start = 1.0f;
    group->end = 2.0f;
    // Membership is kept on both sides: the group lists the note's index and the note carries the
    // group's id.
    note(track, n).audioGroupId = 3;
    record().audioGroups = group;
    select(n);
    ASSERT_TRUE(applyEffectToSelection(kLevel, 0, -6.0f, false, false, true));
    ASSERT_NE(findAudioGroup(record(), 3), nullptr);
    // Looked up by id each time and not through the local pointer, since the removal below takes
    // the group out of the record.
    EXPECT_EQ(findAudioGroup(record(), 3)->effectCount, 1);
    // The note inside the marked group takes the effect through the group only.
    EXPECT_EQ(note(track, n).body->effectCount, 0);
    removeEffectFromSelection(kLevel, false);
    // Its one effect is gone, so the group goes with it.
    EXPECT_EQ(findAudioGroup(record(), 3), nullptr);
}

TEST_F(EffectApplication, RestoringSetValuesUndoesWorkingChanges) {
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeLevel, -6.0f);
    // Changes the working value alone. The -6 given at creation is kept apart as the set value,
    // and that is what the restore copies back.
    note(track, n).body->effects[0].parameters[0].value = 3.0f;   // a live change
    select(n);
    restoreSetEffectValues(kLevel, false);
    EXPECT_FLOAT_EQ(note(track, n).body->effects[0].parameters[0].value, -6.0f);
}

TEST_F(EffectApplication, TheLayerSelectionListsSomeLayersOnly) {
    addNamedLayer(track, 5, u"Five");
    uint16_t* ids = nullptr;
    int32_t count = 0;
    // Returns 1 with an empty list when no layer is selected, and 0 with the ids when some are.
    // The caller frees the ids, here before the second call overwrites the pointer.
    EXPECT_EQ(selectedLayerIds(track, &ids, &count), 1);   // none selected: all layers
    EXPECT_EQ(count, 0);
    std::free(ids);
    record().layers[1].flags |= kLayerFlagSelected;
    EXPECT_EQ(selectedLayerIds(track, &ids, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], 5);
    EXPECT_TRUE(layerListMatchesSelection(ids, count));
    const uint16_t other = 0;
    // Both lists have one entry, so the mismatch must come from the id, 0 against 5, and not from
    // the count.
    EXPECT_FALSE(layerListMatchesSelection(&other, 1));
    std::free(ids);
}

}  // namespace
