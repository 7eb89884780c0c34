// Creating and copying effect instances: values given, catalogue defaults
// and neutral values, the step from the neutral setting, refused values and
// full lists, handle positions, and copies that keep a sounding instrument.
#include <cmath>

#include "document/document_file.h"
#include "editing_fixture.h"

namespace {

// Instances are made in local lists and then judged either by their stored fields or by evaluating
// their envelope over time. The effect catalogue is empty unless a test declares a TestCatalogue,
// and some results depend on that.
class EffectCreation : public EditingTest {
protected:
    // The instance's first value at seconds after its start.
    float firstAt(const EffectInstance& instance, float seconds) {
        float out[2];
        // The evaluator expects track time, so the seconds are added to the instance's own start.
        evaluateEffectEnvelope(instance.start + seconds, instance, out, kAllEffectParameters, true,
                               1.0f, track);
        return out[0];
    }
};

// Harmony is neutral at 2 and Level at 0. Testing both shows that the wait before the step uses
// the neutral value of the type and not simply zero.
TEST_F(EffectCreation, AStepHoldsTheNeutralSettingUntilItsTime) {
    TestCatalogue catalogue;
    struct Case {
        uint16_t type;
        float value;
        float neutral;
    };
    for (const Case& c : {Case{kEffectTypeHarmony, 4.0f, 2.0f}, Case{kEffectTypeLevel, -6.0f, 0.0f}}) {
        SCOPED_TRACE(c.type);
        EffectList list;
        const float values[3] = {c.value, kUnsetParameterValue, kUnsetParameterValue};
        // The step is at 3 s and the instance runs from 2 s to 6 s, so the change comes 1 s after
        // the start.
        const int32_t index = createEffectInstance(EffectKey{c.type, 0, 0}, &list.list, nullptr,
                                                   &list.count, &list.capacity, values, 3.0f, 2.0f,
                                                   6.0f, true);
        ASSERT_EQ(index, 0);
        const EffectInstance& instance = list.list[0];
        EXPECT_NEAR(firstAt(instance, 0.5f), c.neutral, 1e-5);
        EXPECT_NEAR(firstAt(instance, 1.0f), c.neutral, 1e-5);
        // One millisecond past the step the old value still holds; by 10 ms past it the new value
        // must have been reached.
        EXPECT_NEAR(firstAt(instance, 1.001f), c.neutral, 1e-5);
        EXPECT_NEAR(firstAt(instance, 1.01f), c.value, 1e-5);
        EXPECT_NEAR(firstAt(instance, 3.0f), c.value, 1e-5);
    }
}

// The same call is made twice, before and after a catalogue exists, to show the order of fallback:
// a value given, then the catalogue default, then the neutral value of the type.
TEST_F(EffectCreation, ValuesNotGivenTakeTheCatalogueDefaultOrTheNeutralValue) {
    EffectList list;
    const float none[3] = {kUnsetParameterValue, kUnsetParameterValue, kUnsetParameterValue};
    // Without a catalogue entry the stored value is the neutral one, never 2^31.
    ASSERT_EQ(createEffectInstance(EffectKey{kEffectTypeHarmony, 0, 0}, &list.list, nullptr,
                                   &list.count, &list.capacity, none, -1.0f, -1.0f, -1.0f, false),
              0);
    EXPECT_EQ(list.list[0].parameters[0].value, 2.0f);
    EXPECT_EQ(list.list[0].parameters[1].value, 0.0f);
    EXPECT_FALSE(effectInstanceIsActive(list.list[0]));
    // From here to the end of the test the lookup finds Harmony's entry, whose defaults are 3 and
    // -3 in place of the neutral 2 and 0.
    TestCatalogue catalogue;
    ASSERT_EQ(createEffectInstance(EffectKey{kEffectTypeHarmony, 0, 0}, &list.list, nullptr,
                                   &list.count, &list.capacity, none, -1.0f, -1.0f, -1.0f, false),
              1);
    EXPECT_EQ(list.list[1].parameters[0].value, 3.0f);
    EXPECT_EQ(list.list[1].parameters[1].value, -3.0f);
    // The saved copy is filled from the same default, so both sets of parameters agree from the
    // start.
    EXPECT_EQ(list.list[1].savedParameters[1].value, -3.0f);
}

// The same negative value has three outcomes by type: Level stores it, Gate refuses the whole
// instance, and Harmony raises its interval to 0 while accepting a negative second value.
TEST_F(EffectCreation, NegativeValuesAreRefusedWhereTheRangeStartsAtZero) {
    EffectList list;
    const float negative[3] = {-6.0f, 0.2f, kUnsetParameterValue};
    EXPECT_EQ(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &list.list, nullptr, &list.count,
                                   &list.capacity, negative, -1.0f, -1.0f, -1.0f, true),
              0);
    EXPECT_EQ(createEffectInstance(EffectKey{kEffectTypeGate, 0, 0}, &list.list, nullptr, &list.count,
                                   &list.capacity, negative, -1.0f, -1.0f, -1.0f, true),
              -1);
    const float harmony[3] = {-1.0f, -3.0f, kUnsetParameterValue};
    // The returned index is 1, not 2, because the refused Gate took no place in the list.
    EXPECT_EQ(createEffectInstance(EffectKey{kEffectTypeHarmony, 0, 0}, &list.list, nullptr,
                                   &list.count, &list.capacity, harmony, -1.0f, -1.0f, -1.0f, true),
              1);
    EXPECT_EQ(list.list[1].parameters[0].value, 0.0f);   // clamped
    EXPECT_EQ(list.count, 2);
}

TEST_F(EffectCreation, TheListRefusesThe256thInstance) {
    EffectList list;
    // Fills the list to its limit of 255, so the creation after the loop is the first one over it.
    for (int32_t i = 0; i < kMaxEffectInstances; ++i) {
        list.add(kEffectTypeLevel, 1.0f);
    }
    const float values[3] = {1.0f, kUnsetParameterValue, kUnsetParameterValue};
    EXPECT_EQ(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &list.list, nullptr,
                                   &list.count, &list.capacity, values, -1.0f, -1.0f, -1.0f, true),
              -1);
    // The refusal leaves the count as it was, and the instances already there remain.
    EXPECT_EQ(list.count, 255);
}

TEST_F(EffectCreation, ShiftPitchSemitonesAreWholeAndHandlesComeFromTheView) {
    // Stands in for the view that supplies handle positions. The hook is global, so it is cleared
    // straight after the one creation that should use it.
    gDocumentFileHooks.effectHandlePositions = [](float* a, float* b) {
        *a = 2.0f;
        *b = 3.5f;
    };
    EffectList list;
    list.add(kEffectTypeShiftPitch, 2.4f, 30.0f);
    gDocumentFileHooks.effectHandlePositions = nullptr;
    const EffectInstance& shift = list.list[0];
    // 2.4 semitones become 2 in both the current and the saved value. The second parameter is not
    // rounded to whole steps by this rule.
    EXPECT_EQ(shift.parameters[0].value, 2.0f);
    EXPECT_EQ(shift.savedParameters[0].value, 2.0f);
    EXPECT_EQ(shift.parameters[1].value, 30.0f);
    // Positions are stored as fixed-point numbers in units of 1/512: 2.0 * 512 = 1024 and 3.5 *
    // 512 = 1792.
    EXPECT_EQ(shift.handlePosition1, 1024);
    EXPECT_EQ(shift.handlePosition2, 1792);
    // This add may move the array when it grows, so the reference to the first instance is not
    // used after it.
    list.add(kEffectTypeLevel, 1.0f);
    // Without the hook the default position 17.72 applies: 17.72 * 512 + 0.5 is about 9073.1,
    // stored as 9073.
    EXPECT_EQ(list.list[1].handlePosition1, static_cast<uint16_t>(17.72f * 512.0f + 0.5f));
}

// The destination starts with a sound, a Level and a Reverb. The last two are dropped, the sound
// stays at index 0, and the source's Delay follows it.
TEST_F(EffectCreation, CopyingInModeTwoKeepsOnlyTheSoundingInstrument) {
    EffectList source;
    source.add(kEffectTypeDelay, 1.0f, 3.0f);
    EffectList destination;
    destination.add(kEffectTypeSound, 100.0f);
    destination.add(kEffectTypeLevel, 3.0f);
    destination.add(kEffectTypeReverb, 0.1f, 3.0f);
    ASSERT_TRUE(addEffectInstances(source.list, source.count, &destination.list, nullptr,
                                   &destination.count, &destination.capacity,
                                   kAddEffectsKeepInstrument, false, 1.0f, -1.0f));
    ASSERT_EQ(destination.count, 2);
    EXPECT_EQ(destination.list[0].key.type, kEffectTypeSound);
    EXPECT_EQ(destination.list[1].key.type, kEffectTypeDelay);
    // The start comes from the call's time argument, not from the source instance.
    EXPECT_EQ(destination.list[1].start, 1.0f);
    // The copy owns its parameters.
    EXPECT_NE(destination.list[1].parameters, source.list[0].parameters);
}

// An instance owns parameters, an envelope, its points and an item array, each behind a pointer. A
// copy that shared one of them would change along with the source and leave two owners for the
// same memory.
TEST_F(EffectCreation, CopiesAreDeepAndReplaceModeStartsOver) {
    EffectList source;
    EffectInstance& level = source.add(kEffectTypeLevel, 3.0f);
    EffectList::envelope(level, 0, {{0.5f, 1.0f}, {1.0f, 2.0f}});
    // Four bytes hold exactly two 16-bit items, so itemCount below must be 2.
    level.parameters[0].envelope->items = static_cast<uint16_t*>(std::malloc(4));
    level.parameters[0].envelope->items[0] = 7;
    level.parameters[0].envelope->items[1] = 8;
    level.parameters[0].envelope->itemCount = 2;
    EffectList destination;
    destination.add(kEffectTypeGate, 20.0f, 0.1f);
    ASSERT_TRUE(addEffectInstances(source.list, source.count, &destination.list, nullptr,
                                   &destination.count, &destination.capacity, kAddEffectsReplace,
                                   false, -1.0f, -1.0f));
    // The destination's Gate is gone; only the copied Level remains.
    ASSERT_EQ(destination.count, 1);
    const ParameterEnvelope* copied = destination.list[0].parameters[0].envelope;
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, level.parameters[0].envelope);
    EXPECT_EQ(copied->pointCount, 2u);
    EXPECT_EQ(copied->points[1].value, 2.0f);
    ASSERT_EQ(copied->itemCount, 2);
    EXPECT_EQ(copied->items[1], 8);
    // Instrument-only copies take only sounds.
    EffectList sounds;
    // The source has no sound, so nothing is copied, yet the call succeeds: an empty result is not
    // a failure.
    ASSERT_TRUE(addEffectInstances(source.list, source.count, &sounds.list, nullptr, &sounds.count,
                                   &sounds.capacity, kAddEffectsAppend, true, -1.0f, -1.0f));
    EXPECT_EQ(sounds.count, 0);
}

// Checks the path from the document: duplicating a note has to copy its effects as deeply as
// addEffectInstances does, or editing one note would alter the other.
TEST_F(EffectCreation, TheDocumentCopiesNoteEffectsThroughTheEngine) {
    const uint32_t n = tone(1.0f, 2.0f);
    NoteBody& body = bodyOf(n);
    const float values[3] = {4.0f, kUnsetParameterValue, kUnsetParameterValue};
    // Any index from 0 up means success, since a refusal returns -1.
    ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &body.effects, nullptr,
                                   &body.effectCount, &body.effectCapacity, values, -1.0f, -1.0f,
                                   -1.0f, true),
              0);
    NoteRecord* copy = duplicateNote(static_cast<int32_t>(n), track, true, true);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->body->effectCount, 1);
    // The value is equal while the parameter array is a different one, which together show a real
    // copy.
    EXPECT_EQ(copy->body->effects[0].parameters[0].value, 4.0f);
    EXPECT_NE(copy->body->effects[0].parameters, bodyOf(n).effects[0].parameters);
}

}  // namespace
