// The handle model: which effects match, the list and the hot handle, owners
// that vanished, region and note times.
#include <gtest/gtest.h>

#include "document/audio_groups.h"
#include "document/note_groups.h"
#include "editing/effect_edit_fixture.h"
#include "view/effect_handles.h"

namespace {

// Checks the model under the handles without drawing or pointer input: how an effect key finds its
// reference, how the list and the hot handle are kept, and how a handle is led back to the effect
// it stands for. A handle stores indices, so selecting its owner or resolving its effect looks
// them up at that moment and has to fail cleanly when the target is gone. The references, the list
// and the hot handle are globals shared by the tests, so they are reset before and after each one.
const EffectKey kLevel{kEffectTypeLevel, 0, 0};

class EffectHandles : public EffectEditTest {
protected:
    void SetUp() override {
        EffectEditTest::SetUp();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
    }
    void TearDown() override {
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gHoveredEffect = kNoCurrentEffect;
        EffectEditTest::TearDown();
    }
    static void makeCurrent(EffectKey key) {
        // The whole reference is reset first, so no member or parameter of an earlier effect stays
        // beside the new key.
        gCurrentEffect = kNoCurrentEffect;
        gCurrentEffect.effect = key;
    }
    TestCatalogue catalogue;
};

TEST_F(EffectHandles, HoveredEffectWithoutCurrentOneMatchesNothing) {
    gHoveredEffect.effect = kLevel;
    EXPECT_EQ(effectRefForKey(kLevel), nullptr);
    makeCurrent(kLevel);
    // When both references hold the key, the hovered one wins; the current one is returned once
    // nothing is hovered.
    EXPECT_EQ(effectRefForKey(kLevel), &gHoveredEffect);
    gHoveredEffect = kNoCurrentEffect;
    EXPECT_EQ(effectRefForKey(kLevel), &gCurrentEffect);
    // The keys differ just in their last field, and that is enough for no match.
    EXPECT_EQ(effectRefForKey(EffectKey{kEffectTypeLevel, 0, 1}), nullptr);
}

TEST_F(EffectHandles, ClearingAnEmptyListKeepsTheHotHandle) {
    gHotHandle.zelId = 7;
    // False says that there was nothing to clear, and in that case the hot handle is left alone
    // too.
    EXPECT_FALSE(clearEffectHandles(false));
    EXPECT_EQ(gHotHandle.zelId, 7);
    EffectHandle h{};
    ASSERT_NE(addEffectHandle(h, false, false), nullptr);
    EXPECT_TRUE(clearEffectHandles(true));
    EXPECT_EQ(gHotHandle.zelId, kNoHotHandle);
    EXPECT_EQ(gEffectHandleCount, 0u);
}

TEST_F(EffectHandles, ListGrowsAndRemovalOutOfRangeDropsNothing) {
    for (int32_t i = 0; i < 600; ++i) {
        EffectHandle h{};
        // The index serves as a tag here, so that the order can be checked after a removal.
        h.noteIndex = i;
        ASSERT_NE(addEffectHandle(h, false, false), nullptr);
    }
    EXPECT_EQ(gEffectHandleCount, 600u);
    EXPECT_EQ(gEffectHandleCapacity, 1024);
    // One past the last valid index, 599; this and -1 are ignored.
    removeEffectHandle(600);
    removeEffectHandle(-1);
    EXPECT_EQ(gEffectHandleCount, 600u);
    EXPECT_EQ(gEffectHandles[599].noteIndex, 599);
    removeEffectHandle(0);
    EXPECT_EQ(gEffectHandleCount, 599u);
    // The later entries move down by one and keep their order, so indices held from before a
    // removal no longer fit.
    EXPECT_EQ(gEffectHandles[0].noteIndex, 1);
}

TEST_F(EffectHandles, RemovedGroupFailsToSelectAndClearsTheHotHandle) {
    gHotHandle.zelId = currentZelId();
    gHotHandle.noteIndex = -1;
    // The document matches and the note index is -1, so the lookup goes by a group id that does
    // not exist.
    gHotHandle.groupId = 12345;
    AudioGroup* group = nullptr;
    EXPECT_FALSE(selectHandleOwner(&gHotHandle, &group, true));
    // The handle passed in is the global one itself, and the failed lookup resets it.
    EXPECT_EQ(gHotHandle.zelId, kNoHotHandle);
}

TEST_F(EffectHandles, WholeDocumentRegionKeepsTheSelectionRange) {
    region(kEffectTypeLevel, -6.0f, 0.0f, 999999.0f);
    region(kEffectTypeLevel, -3.0f, 2.0f, 4.0f);
    gCurrentSelection->startTime = 1.0f;
    gCurrentSelection->endTime = 1.5f;
    EffectHandle h{};
    h.noteIndex = -1;
    h.effectIndex = 0;
    ASSERT_TRUE(selectHandleOwner(&h, nullptr, false));
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 1.0f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 1.5f);
    h.effectIndex = 1;
    ASSERT_TRUE(selectHandleOwner(&h, nullptr, false));
    // A region with a real range sets the selection to that range, unlike the whole-document
    // region above.
    EXPECT_FLOAT_EQ(gCurrentSelection->startTime, 2.0f);
    EXPECT_FLOAT_EQ(gCurrentSelection->endTime, 4.0f);
}

TEST_F(EffectHandles, NoteHandleTakesTheNotesOwnTimes) {
    const uint32_t n = tone(1.0f, 3.0f);
    addOwn(n, kEffectTypeLevel, -6.0f);
    // Wrong on purpose: the times stored in a note's effect must give way to the note's own.
    bodyOf(n).effects[0].start = 7.0f;
    bodyOf(n).effects[0].end = 9.0f;
    makeCurrent(kLevel);
    select(n);
    setCurrentEffect(&bodyOf(n).effects[0], static_cast<int32_t>(n), 0, 0);
    ASSERT_EQ(gEffectHandleCount, 1u);
    // The box begins slightly before the note's start at 1.0 s, by its margin.
    EXPECT_LT(gEffectHandles[0].boxStart, 1.0f);
    EXPECT_GT(gEffectHandles[0].boxStart, 0.9f);
    EXPECT_EQ(gEffectHandles[0].reference, &gCurrentEffect);
    // Made wrong once more, so that the correct time below must come from resolveHandleEffect and
    // not from the earlier call.
    bodyOf(n).effects[0].start = 7.0f;
    EffectInstance* e = resolveHandleEffect(&gEffectHandles[0], 2);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->start, note(track, n).start);
    EXPECT_FLOAT_EQ(e->end, note(track, n).end);
    EXPECT_NEAR(e->end, 3.0f, 0.01f);
    // A handle whose effect is gone resolves to nothing.
    gEffectHandles[0].effectIndex = 5;
    EXPECT_EQ(resolveHandleEffect(&gEffectHandles[0], 2), nullptr);
}

TEST_F(EffectHandles, ComboMemberResolvesToAMemberCopy) {
    const EffectKey combo = catalogue.combo(3, {{kEffectTypeLevel, -6.0f}});
    region(kEffectTypeLevel, 0.0f, 2.0f, 4.0f);
    // The region is created as a Level and then given the combo's key, so it stands for the whole
    // combo.
    gTracks[track].effectRegions[0].key = combo;
    gCurrentEffect = kNoCurrentEffect;
    gCurrentEffect.effect = combo;
    // The combo just added is the last catalogue entry, and its first member is the Level to
    // resolve.
    gCurrentEffect.member = gCatalogue[gCatalogueCount - 1].members[0].key;
    EffectHandle h{};
    h.noteIndex = -1;
    h.reference = &gCurrentEffect;
    EffectInstance* e = resolveHandleEffect(&h, 2);
    // The result is a shared global copy of the member; the handle keeps the real region in
    // comboInstance.
    ASSERT_EQ(e, &gMemberEffectCopy);
    EXPECT_EQ(h.comboInstance, &gTracks[track].effectRegions[0]);
    EXPECT_EQ(e->key.type, kEffectTypeLevel);
    EXPECT_FLOAT_EQ(e->start, 2.0f);
}

}  // namespace
