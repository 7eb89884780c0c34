// A double click on a note makes one of its effects the current handle: the
// current effect's when the note carries it, else the note's first.
#include <gtest/gtest.h>

#include "catalogue_panel_fixture.h"
#include "view/effect_handles.h"

namespace {

class NoteEffectCurrent : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gEffectHandleUiHooks.selectEffectForRange = selectEffectForRange;
        gEffectHandleUiHooks.deselectCurrentEffect = deselectCurrentEffect;
    }
    void TearDown() override {
        gEffectHandleUiHooks = EffectHandleUiHooks{};
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        CatalogueTest::TearDown();
    }
};

TEST_F(NoteEffectCurrent, DoubleClickedNoteGivesItsEffectAsTheCurrentHandle) {
    const EffectKey level{kEffectTypeLevel, 0, 0};
    const EffectKey shift{kEffectTypeShiftPitch, 0, 0};
    struct Case {
        const char* name;
        EffectKey currentBefore;   // type 0xFFFD: none
        int32_t index;             // the listed handle's effect, -1 none
        uint16_t currentAfter;
    };
    const Case cases[] = {
        {"no current effect: the first", kNoCurrentEffect.effect, 0, kEffectTypeLevel},
        {"the current effect's own", shift, 1, kEffectTypeShiftPitch},
        {"another current effect: the first", EffectKey{kEffectTypeVibrato, 0, 0}, 0, kEffectTypeLevel},
    };
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, level.type, -6.0f);
    addOwn(n, shift.type, 2.0f);
    select(n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetEffectHandles();
        gCurrentEffect = kNoCurrentEffect;
        gCurrentEffect.effect = c.currentBefore;
        ASSERT_TRUE(setCurrentNoteEffect(static_cast<int32_t>(n)));
        EXPECT_EQ(gCurrentEffect.effect.type, c.currentAfter);
        ASSERT_EQ(gEffectHandleCount, 1u);
        EXPECT_EQ(gEffectHandles[0].noteIndex, static_cast<int32_t>(n));
        EXPECT_EQ(gEffectHandles[0].effectIndex, static_cast<uint32_t>(c.index));
        // The handle spans the note's own times.
        EXPECT_FLOAT_EQ(gEffectHandles[0].anchorTime, 1.0f);
    }
    // A note without effects deselects the current effect.
    const uint32_t plain = tone(3.0f, 4.0f);
    select(plain);
    EXPECT_FALSE(setCurrentNoteEffect(static_cast<int32_t>(plain)));
    EXPECT_FALSE(hasCurrentEffect());
    EXPECT_EQ(gEffectHandleCount, 0u);
    gCurrentEffect.effect = shift;
    EXPECT_FALSE(setCurrentNoteEffect(-1));
    EXPECT_EQ(gCurrentEffect.effect.type, kEffectTypeShiftPitch);
}

}  // namespace
