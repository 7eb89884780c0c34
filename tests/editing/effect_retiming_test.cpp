// Retiming: frame durations of Warp Time and Fit To Bars, the moves of
// Reverse, Quantize Time, Warp Time, Shift Time and Fit To Bars, combos, and
// the walks over groups.
#include <gtest/gtest.h>

#include "document/audio_groups.h"
#include "document/edit_hooks.h"
#include "editing/effect_retiming.h"
#include "editing_fixture.h"

namespace {

// The tests reach retiming at three depths. `noteFrameDurations` and `fitToBarsDurations` give the
// length of each frame, `moveWith` applies one effect to a note's times, and `retime` runs the
// whole calculation with the note's own effects and the regions over it. Results are read from
// `effectiveStart` and `effectiveEnd`, while `start` and `end` stay as the source they are worked
// out from. The last tests walk audio groups, which call on the same retiming for their members.
// Bars are 2 s long unless a test sets others.
class RetimingTest : public EditingTest {
protected:
    // The retiming scratch outlives a single call, so it is reset here to keep one test's data
    // from reaching the next.
    void TearDown() override {
        resetRetimingScratch();
        EditingTest::TearDown();
    }
    // A note of frames of 0.01 s over [start, end).
    uint32_t timed(float start, float end) { return tone(start, end, 440.0f, 2, 1, 1000, 0.01f); }
    NoteRecord& at(uint32_t n) { return note(track, n); }
    void retime(uint32_t n) {
        // A fresh cursor for each call keeps the result independent of the note retimed before.
        int32_t cursor = -1;
        retimeNote(&at(n), track, &cursor);
    }
    // A plain instance with a span, on a list of its own.
    EffectInstance& instance(uint16_t type, float v0, float start, float end,
                             float v1 = kUnsetParameterValue) {
        // The instance lives in `mList`, so the returned reference can be used after this call.
        // The second value comes last in the parameters here, but goes before the span in `add`.
        return mList.add(type, v0, v1, start, end);
    }
    void moveWith(uint32_t n, const EffectInstance& effect) {
        NoteRecord& record = at(n);
        // The effective times are set back to the note's own first, so repeated calls on one note
        // do not add up.
        record.effectiveStart = record.start;
        record.effectiveEnd = record.end;
        int32_t cursor = -1;
        applyTimeEffectToNoteTimes(&record, effect, 0, &cursor, track);
    }
    void setBars(int32_t count, float length, uint16_t numerator = 4) {
        for (int32_t i = 0; i < count; ++i) {
            gTracks[track].barEnds[i] = length * static_cast<float>(i + 1);
        }
        // The bar count also sets where the document ends, which limits the effects: ten bars of 2
        // s end at 20 s.
        gTracks[track].barCount = count;
        gTracks[track].timeSigNumerator = numerator;
    }

    // An audio group of the notes, linked into the document.
    AudioGroup* makeGroup(int32_t id, std::initializer_list<uint32_t> notes) {
        // Zeroed memory gives the group no parent and a member count of 0, which the loop below
        // relies on as its index.
        auto* group = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
        group->id = id;
        // The extra element keeps the allocation above zero bytes for a group without members.
        group->members = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (notes.size() + 1)));
        for (uint32_t n : notes) {
            group->members[group->memberCount++] = n;
            // Membership is recorded on both sides, in the group's array and on the note.
            at(n).audioGroupId = id;
        }
        group->next = gTracks[track].audioGroups;
        gTracks[track].audioGroups = group;
        return group;
    }

    EffectList mList;
};

TEST_F(RetimingTest, HundredFramesOfTenMillisecondsLastOneSecond) {
    const uint32_t n = timed(3.0f, 4.0f);
    ASSERT_EQ(bodyOf(n).frameCount(), 100);
    // A wrong start is planted so that the check shows `retimeNote` writing the value and not
    // finding it there.
    at(n).effectiveStart = 0.0f;
    retime(n);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 3.0f);
    EXPECT_NEAR(at(n).effectiveEnd, 4.0f, 1e-5);
    // The stand-in is gone: the document's edits retime through the engine.
    EXPECT_EQ(gDocumentEditHooks.retimeNote, &retimeNote);
}

TEST_F(RetimingTest, WarpTimeScalesEveryFrameOfTheNote) {
    struct Case {
        float amount;
        float factor;
    };
    // The amount is a power of two: 1 doubles each frame to 0.02 s, and -1 halves it to 0.005 s.
    for (const Case c : {Case{1.0f, 2.0f}, Case{-1.0f, 0.5f}}) {
        SCOPED_TRACE(c.amount);
        const uint32_t n = timed(2.0f, 3.0f);
        addOwn(n, kEffectTypeWarpTime, c.amount);
        float* durations = noteFrameDurations(&at(n), track);
        ASSERT_NE(durations, nullptr);
        for (int32_t i = 0; i < 100; ++i) {
            ASSERT_FLOAT_EQ(durations[i], 0.01f * c.factor);
        }
        // The returned array belongs to the caller.
        std::free(durations);
        retime(n);
        EXPECT_NEAR(at(n).effectiveEnd - at(n).effectiveStart, c.factor, 1e-4);
    }
}

TEST_F(RetimingTest, FitToBarsScalesOnlyOutsideOnePercent) {
    struct Case {
        float span;
        float factor;
    };
    // Both spans are nearest to one bar of 2 s. 1.98 s needs a factor of about 1.0101, just over
    // one percent, and is stretched; 1.99 s needs about 1.005 and is left alone.
    for (const Case c : {Case{1.98f, 2.0f / 1.98f}, Case{1.99f, 1.0f}}) {
        SCOPED_TRACE(c.span);
        const uint32_t n = timed(2.0f, 3.0f);
        NoteBody& body = bodyOf(n);
        // The body's durations have to be filled with the plain frame lengths first, as the fit
        // scales what it finds there.
        ASSERT_TRUE(resetBodyFrameDurations(&body));
        fitToBarsDurations(&body, 2.0f, instance(kEffectTypeFitToBars, 1.0f, 2.0f, 2.0f + c.span),
                           track);
        EXPECT_NEAR(body.frameDurations[0], 0.01f * c.factor, 1e-7);
        EXPECT_NEAR(body.frameDurations[99], 0.01f * c.factor, 1e-7);
    }
}

TEST_F(RetimingTest, FitToBarsOverAnEmptySpanChangesNothing) {
    const uint32_t n = timed(2.0f, 3.0f);
    NoteBody& body = bodyOf(n);
    ASSERT_TRUE(resetBodyFrameDurations(&body));
    // Ending by its start, and starting past the document end (20 s).
    fitToBarsDurations(&body, 2.0f, instance(kEffectTypeFitToBars, 1.0f, 2.0f, 2.0f), track);
    fitToBarsDurations(&body, 2.0f, instance(kEffectTypeFitToBars, 1.0f, 25.0f, 30.0f), track);
    EXPECT_FLOAT_EQ(body.frameDurations[0], 0.01f);
    // The move obeys the same limit as the durations: a note behind the start of such an effect
    // keeps its place.
    const uint32_t later = timed(26.0f, 27.0f);
    moveWith(later, instance(kEffectTypeFitToBars, 2.0f, 25.0f, 30.0f));
    EXPECT_FLOAT_EQ(at(later).effectiveStart, 26.0f);
}

TEST_F(RetimingTest, ReverseMirrorsInsideItsSpan) {
    const uint32_t n = timed(11.0f, 12.0f);
    moveWith(n, instance(kEffectTypeReverse, 100.0f, 10.0f, 20.0f));
    // A mirrored note starts at span start + span end - its end, 10 + 20 - 12 = 18, and ends at 30
    // - 11 = 19, so its length is kept.
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 18.0f);
    EXPECT_FLOAT_EQ(at(n).effectiveEnd, 19.0f);
    // A strength of 40 does not move the note at all; there is no partial move to 40 percent of
    // the way.
    moveWith(n, instance(kEffectTypeReverse, 40.0f, 10.0f, 20.0f));
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 11.0f);
    // When the span is exactly the note, the mirror lands on the same place: 11 + 12 - 12 = 11.
    moveWith(n, instance(kEffectTypeReverse, 100.0f, 11.0f, 12.0f));
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 11.0f);
}

TEST_F(RetimingTest, ReverseOverMoreThanThreeHundredSecondsIsNotApplied) {
    // 200 bars make a document of 400 s, so the end of the document does not shorten either span.
    setBars(200, 2.0f);
    const uint32_t n = timed(11.0f, 12.0f);
    region(kEffectTypeReverse, 100.0f, 0.0f, 301.0f);
    retime(n);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 11.0f);
    region(kEffectTypeReverse, 100.0f, 0.0f, 300.0f);
    retime(n);
    // The longer region is still on the track and still ignored. The one of exactly 300 s acts and
    // gives 0 + 300 - 12 = 288.
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 288.0f);
}

TEST_F(RetimingTest, ShiftTimeMovesByBeats) {
    const uint32_t n = timed(2.0f, 3.0f);
    moveWith(n, instance(kEffectTypeShiftTime, -1.0f, 0.0f, 20.0f));
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 1.5f);
    EXPECT_FLOAT_EQ(at(n).effectiveEnd, 2.5f);
    // 6/8 in 3 s bars counts two dotted beats of 1.5 s.
    setBars(10, 3.0f, 6);
    moveWith(n, instance(kEffectTypeShiftTime, -1.0f, 0.0f, 20.0f));
    // One beat back is now 1.5 s, so 2.0 becomes 0.5.
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 0.5f);
    const uint32_t early = timed(0.2f, 0.5f);
    moveWith(early, instance(kEffectTypeShiftTime, -1.0f, 0.0f, 20.0f));
    // The shift would put the start at -1.3 s. It stops at 0, and the end follows at 0.3 s, so the
    // note keeps its length.
    EXPECT_FLOAT_EQ(at(early).effectiveStart, 0.0f);
    EXPECT_NEAR(at(early).effectiveEnd, 0.3f, 1e-6);
}

TEST_F(RetimingTest, QuantizeTimeAtHalfStrengthMovesHalfway) {
    const uint32_t n = timed(1.1f, 1.4f);
    // A quarter (6, one beat) at 50 %: the grid line at 1.0 s.
    moveWith(n, instance(kEffectTypeQuantizeTime, 6.0f, 0.0f, 20.0f, 50.0f));
    // The start is 0.1 s from the line and moves half of that. The end moves by the same 0.05 s
    // and is not quantized on its own.
    EXPECT_NEAR(at(n).effectiveStart, 1.05f, 1e-6);
    EXPECT_NEAR(at(n).effectiveEnd, 1.35f, 1e-6);
}

// The note value q gives 2^(6 - q) grid steps a beat (2 s bars of 4/4).
TEST_F(RetimingTest, QuantizeTimeNoteValuesHalveTheBeat) {
    // The steps are 0.5, 0.25 and 0.125 s, and a start of 1.16 s is nearest to a different line on
    // each grid. The value 5.6 counts as 6; used unrounded, its step of about 0.38 s would lead to
    // about 1.14.
    const struct {
        float value;
        float start;
    } cases[] = {{6.0f, 1.0f}, {5.0f, 1.25f}, {4.0f, 1.125f}, {5.6f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const uint32_t n = timed(1.16f, 1.3f);
        moveWith(n, instance(kEffectTypeQuantizeTime, c.value, 0.0f, 20.0f, 100.0f));
        EXPECT_NEAR(at(n).effectiveStart, c.start, 1e-5);
    }
}

TEST_F(RetimingTest, WarpTimeBeforeTheNoteMovesIt) {
    const uint32_t n = timed(4.0f, 5.0f);
    moveWith(n, instance(kEffectTypeWarpTime, 1.0f, 2.0f, 20.0f));
    // The note starts 2 s into the effect. Doubled, those make 4 s and the start 6.0; halved, they
    // make 1 s and the start 3.0.
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 6.0f);
    moveWith(n, instance(kEffectTypeWarpTime, -1.0f, 2.0f, 20.0f));
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 3.0f);
    // An envelope without points takes the value's factor, not a mean of 0.
    EffectInstance& empty = instance(kEffectTypeWarpTime, 1.0f, 2.0f, 20.0f);
    // This makes room for four points but adds none, so the envelope exists and is empty.
    ASSERT_TRUE(reserveParameterEnvelope(&empty.parameters[0], 4));
    moveWith(n, empty);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 6.0f);
}

TEST_F(RetimingTest, FitToBarsMovesTheNoteWithTheStretch) {
    const uint32_t n = timed(1.5f, 2.0f);
    moveWith(n, instance(kEffectTypeFitToBars, 2.0f, 0.0f, 3.0f));
    // Three seconds fitted to two bars become 4 s, a factor of 4/3, so the start goes from 1.5 to
    // 2.0. The end keeps the note's 0.5 s, because this step only moves the note.
    EXPECT_NEAR(at(n).effectiveStart, 2.0f, 1e-6);
    EXPECT_NEAR(at(n).effectiveEnd, 2.5f, 1e-6);
}

TEST_F(RetimingTest, CombosMoveTheNoteUpToTheirFirstVoice) {
    TestCatalogue catalogue;
    const EffectKey shiftFirst =
        catalogue.combo(900, {{kEffectTypeShiftTime, -1.0f}, {kEffectTypeHarmony, 3.0f}});
    const EffectKey harmonyFirst =
        catalogue.combo(901, {{kEffectTypeHarmony, 3.0f}, {kEffectTypeShiftTime, -1.0f}});
    const uint32_t n = timed(2.0f, 3.0f);
    // This is a copy, so its key can be switched from one combo to the other while value and span
    // stay the same.
    EffectInstance combo = instance(kEffectTypeCombo, 100.0f, 0.0f, 20.0f);
    combo.key = shiftFirst;
    moveWith(n, combo);
    // Members act in order. The shift comes before the Harmony and moves the note one beat; in the
    // second combo the Harmony comes first and ends the walk before the shift is reached.
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 1.5f);
    combo.key = harmonyFirst;
    moveWith(n, combo);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 2.0f);
}

TEST_F(RetimingTest, UnsetRegionsArePlacedOnEachNote) {
    const uint32_t first = timed(2.0f, 3.0f);
    const uint32_t second = timed(5.0f, 5.5f);
    // A start and an end of -1 mean that the span is unset.
    region(kEffectTypeWarpTime, 1.0f, -1.0f, -1.0f);
    retime(first);
    retime(second);
    // Placed on each note: the note's own frames double, its start stays.
    EXPECT_FLOAT_EQ(at(first).effectiveStart, 2.0f);
    EXPECT_NEAR(at(first).effectiveEnd, 4.0f, 1e-4);
    EXPECT_FLOAT_EQ(at(second).effectiveStart, 5.0f);
    EXPECT_NEAR(at(second).effectiveEnd, 6.0f, 1e-4);
}

TEST_F(RetimingTest, GroupWithADeletedParentAnswersFromItself) {
    AudioGroup* group = makeGroup(7, {});
    // No group has this id. The lookup has to give up, clear the stale link and answer from the
    // group's own effects, of which there are none.
    group->parent = 12345;
    const EffectKey level{kEffectTypeLevel, 0, 0};
    const EffectKey other{kEffectTypeShiftTime, 0, 0};
    EXPECT_FALSE(groupHasEffectKeys(track, group, level, other));
    EXPECT_EQ(group->parent, 0);
}

TEST_F(RetimingTest, GroupWalkWithoutRetimingOnlyMarks) {
    const uint32_t n = timed(2.0f, 3.0f);
    addOwn(n, kEffectTypeShiftTime, -1.0f);
    void* voices[1] = {nullptr};
    // The local array only makes the note look as if it had voices. It is taken off the body again
    // at the end of the test, before it goes out of scope.
    bodyOf(n).voices = voices;
    // The mark is cleared first, so that finding it set later is the work of the walk.
    bodyOf(n).flags = static_cast<uint16_t>(bodyOf(n).flags & ~kBodyFlagEdited);
    AudioGroup* group = makeGroup(8, {n});
    at(n).effectiveStart = 2.0f;
    // Without retiming the walk sets the edited mark but leaves the times alone. With it, the
    // note's own shift of one beat takes effect, 2.0 - 0.5 = 1.5.
    retimeGroupMembers(group, track, false);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 2.0f);
    EXPECT_NE(bodyOf(n).flags & kBodyFlagEdited, 0);
    retimeGroupMembers(group, track, true);
    EXPECT_FLOAT_EQ(at(n).effectiveStart, 1.5f);
    bodyOf(n).voices = nullptr;
}

}  // namespace
