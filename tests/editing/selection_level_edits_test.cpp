// Effect values and levels set on the selection, on the notes of the time
// range when none is selected, or on every note; one undo point each.
#include <gtest/gtest.h>

#include <cmath>

#include "document/undo.h"
#include "editing/effect_types.h"
#include "editing/selection_level_edits.h"
#include "note_edits_fixture.h"

namespace {

using SelectionLevelEdits = NoteEditsTest;

// The parameters of the note's instance of type; nullptr when it has none.
const EffectInstance* instanceOf(const NoteRecord& note, uint16_t type) {
    const NoteBody* body = note.body;
    // A note without a body skips the loop, because the null test comes before effectCount is
    // read, and so counts as having no effects. The first instance of the type wins. The pointer
    // leads into the body's own array, so fetch it again after an edit.
    for (uint16_t e = 0; body != nullptr && e < body->effectCount; ++e) {
        if (body->effects[e].key.type == type) {
            return &body->effects[e];
        }
    }
    return nullptr;
}

TEST_F(SelectionLevelEdits, EachEffectTakesTheValueOnItsParameter) {
    struct Case {
        uint16_t type;
        int32_t vibratoMode;
        int32_t parameter;
    };
    // Vibrato appears twice because its mode picks the parameter that is written: the second mode
    // expects parameter 1, where the other rows expect 0.
    const Case cases[] = {
        {kEffectTypeQuantizePitch, 0, 0},
        {kEffectTypePitchToScale, 0, 0},
        {kEffectTypeFlattenPitch, 0, 0},
        {kEffectTypeSlidePitch, 0, 0},
        {kEffectTypeVibrato, kVibratoFirstParameter, 0},
        {kEffectTypeVibrato, kVibratoSecondParameter, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.vibratoMode);
        const int32_t t = zel();
        const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
        const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
        select({a});
        const int32_t points = undoHistoryOf(t)->count;
        ASSERT_TRUE(setSelectionEffectValue(c.type, 0.5f, c.vibratoMode, false));
        EXPECT_EQ(undoHistoryOf(t)->count, points + 1);
        const EffectInstance* set = instanceOf(note(t, a), c.type);
        ASSERT_NE(set, nullptr);
        EXPECT_FLOAT_EQ(set->parameters[c.parameter].value, 0.5f);
        EXPECT_EQ(instanceOf(note(t, b), c.type), nullptr);   // not selected
    }
    // The last case's selection has not been cleared, so these refusals come from the arguments:
    // the level type is set through setSelectionLevelEffect instead, and NaN is no value to store.
    EXPECT_FALSE(setSelectionEffectValue(kEffectTypeLevel, 1.0f, 0, false));
    EXPECT_FALSE(setSelectionEffectValue(kEffectTypeSlidePitch, NAN, 0, false));
}

TEST_F(SelectionLevelEdits, ATimeRangeOrEveryNoteStandsForTheSelection) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
    const uint32_t c = tone(t, 4.0f, 4.5f, 220.0f);
    // The range 1.8 to 3.0 s holds b (2.0 to 2.5 s); a ends at 1.5 s and c starts at 4.0 s, so
    // both must stay without the effect.
    selectRange(1.8f, 3.0f);
    ASSERT_TRUE(setSelectionLevelEffect(-6.0f, false));
    EXPECT_EQ(instanceOf(note(t, a), kEffectTypeLevel), nullptr);
    ASSERT_NE(instanceOf(note(t, b), kEffectTypeLevel), nullptr);
    EXPECT_FLOAT_EQ(instanceOf(note(t, b), kEffectTypeLevel)->parameters[0].value, -6.0f);
    EXPECT_EQ(instanceOf(note(t, c), kEffectTypeLevel), nullptr);
    // The temporary group is gone and the selection holds no note.
    EXPECT_EQ(gCurrentSelection->noteCount, 0u);
    clearSelection(true, false, false);
    // With the selection cleared, the last argument true widens the edit to all notes, including a
    // and c, which the range had left out.
    ASSERT_TRUE(setSelectionEffectValue(kEffectTypeFlattenPitch, 1.0f, 0, true));
    for (uint32_t n : {a, b, c}) {
        EXPECT_NE(instanceOf(note(t, n), kEffectTypeFlattenPitch), nullptr) << n;
    }
    // Nothing selected and no range: nothing to do.
    clearSelection(true, false, false);
    gCurrentSelection->startTime = gCurrentSelection->endTime = -1.0f;
    EXPECT_FALSE(setSelectionLevelEffect(3.0f, false));
}

TEST_F(SelectionLevelEdits, SettingLevelsScalesTheAmplitudesAndUndoesInOneStep) {
    const int32_t t = zel();
    const uint32_t a = tone(t, 1.0f, 1.5f, 440.0f, 3000);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f, 20000);
    // The stored levels are set by hand to agree with the tones' amplitudes, so that the factor is
    // 6000 / 3000 = 2 for a and 6000 / 20000 = 0.3 for b. Harmonic 1 of a then ends at 3000, not
    // at the new level: harmonics are scaled, not set.
    note(t, a).level = 3000;
    note(t, b).level = 20000;
    select({a, b});
    const std::vector<uint8_t> before = savedBytes(t, "before.zel");
    ASSERT_TRUE(setSelectedNoteLevels(6000.0f));
    EXPECT_EQ(note(t, a).level, 6000);
    EXPECT_EQ(note(t, b).level, 6000);
    EXPECT_EQ(note(t, a).body->harmonics[0]->amplitudes[3], 6000);
    EXPECT_EQ(note(t, a).body->harmonics[1]->amplitudes[3], 3000);
    EXPECT_EQ(note(t, b).body->harmonics[0]->amplitudes[3], 6000);
    // A level above the largest amplitude stops there.
    ASSERT_TRUE(setSelectedNoteLevels(1e9f));
    EXPECT_EQ(note(t, a).level, 32767);
    EXPECT_EQ(note(t, a).body->harmonics[0]->amplitudes[3], 32767);
    // Two level changes succeeded, so two undo calls lead back to the bytes saved after the levels
    // were set by hand.
    undoLastEdit(false);
    undoLastEdit(false);
    EXPECT_EQ(savedBytes(t, "after.zel"), before);
    clearSelection(true, false, false);
    EXPECT_FALSE(setSelectedNoteLevels(100.0f));
}

}  // namespace
