// The dispatcher: combos expanded along one budget of seven members, nested
// combos sharing it, the voices of voice-adding members, combo amounts, the
// gates of the passes with an instrument, the work buffers shared by render
// threads, and the effects of nested audio groups.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "document/audio_groups.h"
#include "document/track_locks.h"
#include "editing/editing_internal.h"
#include "editing_fixture.h"

namespace {

// Steady amplitude of the test tones.
constexpr double kAmplitude = 1000.0;

// Turns a gain in decibels into the expected amplitude, for example 6 dB into about 1995.
double gained(double db) { return kAmplitude * std::pow(10.0, db / 20.0); }

// Each test puts combos in the catalogue, applies one to a steady tone and reads the gain from a
// single amplitude. Level members make the count visible: the decibels add up, so the total tells
// which members acted.
class EffectDispatchTest : public EditingTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before a note can be made on its track.
        EditingTest::SetUp();
        n = tone(1.0f, 2.0f, 440.0f, 2);
    }
    // Applies a combo of the catalogue at value 100 (or the value given).
    void applyCombo(EffectKey combo, float value = 100.0f, const EffectKey* voice = nullptr,
                    float voiceLevel = 1.0f, uint8_t voiceIndex = 0) {
        // The list owns the instance, so it has to live until applyEffectToNote has returned.
        EffectList list;
        const EffectInstance& instance =
            list.add(kEffectTypeCombo, value, kUnsetParameterValue, 1.0f, 2.0f, combo.id);
        EffectResultFlags flags;
        EffectDispatch d = dispatchFor(n, &flags);
        d.voiceKey = voice;
        d.voiceLevel = voiceLevel;
        d.voiceIndex = voiceIndex;
        // The last argument is how much of the member budget is already used; a combo applied
        // directly to a note starts at 0.
        applyEffectToNote(&bodyOf(n), instance, d, 0);
    }
    double amplitude() { return amplitudeAt(bodyOf(n), 0, 5); }

    TestCatalogue catalogue;
    uint32_t n = 0;
};

// The limit is what ends the expansion of long or nested combos. Sharing one budget across levels
// also bounds a chain of combos that contain one another.
TEST_F(EffectDispatchTest, NineLevelsApplySevenAndNestedCombosShareTheBudget) {
    const TestCatalogue::Member level{kEffectTypeLevel, 1.0f};
    const EffectKey nine =
        catalogue.combo(1, {level, level, level, level, level, level, level, level, level});
    // Seven Levels would fit the budget alone, but inside the outer combo one Level and the nested
    // combo itself have already used two places, so only five of them act: 1 + 5 = 6 dB.
    catalogue.combo(2, {level, level, level, level, level, level, level});
    // The nested combo is the second member dispatched: 2 + 5 = 7.
    const EffectKey nested = catalogue.combo(3, {level, {kEffectTypeCombo, 100.0f, 0.0f, 2}});
    struct Case {
        const char* name;
        EffectKey combo;
        double db;
    };
    for (const Case& c : {Case{"nine", nine, 7.0}, Case{"nested", nested, 6.0}}) {
        SCOPED_TRACE(c.name);
        // The effect is applied in place, so the tone has to be restored or the second case would
        // start from the first one's gain.
        fillTone(bodyOf(n), 440.0f, static_cast<uint16_t>(kAmplitude));
        applyCombo(c.combo);
        // Each step rounds to a whole amplitude: within a few units.
        EXPECT_NEAR(amplitude(), gained(c.db), 4.0);
    }
}

// A member that adds a voice divides the combo: what stands before it changes the note itself,
// what stands after it belongs to the added voice. Without a voice only the first Level acts,
// giving 2 dB.
TEST_F(EffectDispatchTest, MembersAfterAVoiceActOnlyInThatVoiceScaledByItsLevel) {
    const EffectKey combo = catalogue.combo(
        4, {{kEffectTypeLevel, 2.0f}, {kEffectTypeReverb, 0.1f, 3.0f}, {kEffectTypeLevel, 4.0f}});
    applyCombo(combo);
    EXPECT_NEAR(amplitude(), gained(2.0), 2.0);
    fillTone(bodyOf(n), 440.0f, static_cast<uint16_t>(kAmplitude));
    const EffectKey reverb{kEffectTypeReverb, 0, 0};
    // In the voice the first Level gives 2 dB and the second 4 * 0.5 = 2 dB, so the total is 4 dB.
    applyCombo(combo, 100.0f, &reverb, 0.5f, 1);
    // The second Level at half the combo's amount: +2 dB more.
    EXPECT_NEAR(amplitude(), gained(4.0), 2.0);
}

// The three Levels after the Chord are alternatives, not a chain; applied together they would give
// 6 dB.
TEST_F(EffectDispatchTest, EachVoiceTakesOneOfTheMembersOfOneTypeInTurn) {
    const EffectKey combo = catalogue.combo(5, {{kEffectTypeChord, 1.0f, 0.0f},
                                                {kEffectTypeLevel, 1.0f},
                                                {kEffectTypeLevel, 2.0f},
                                                {kEffectTypeLevel, 3.0f}});
    const EffectKey chord{kEffectTypeChord, 0, 0};
    // Voice 4 takes member 4 mod 3 = 1 counting from 0, which is the Level of 2 dB.
    applyCombo(combo, 100.0f, &chord, 1.0f, 4);
    EXPECT_NEAR(amplitude(), gained(2.0), 1.0);
}

TEST_F(EffectDispatchTest, AComboAtHalfAmountAppliesItsMembersAtHalfStrength) {
    const EffectKey combo = catalogue.combo(6, {{kEffectTypeLevel, 6.0f}});
    // The amount scales the member's value: 6 dB at 50 percent is 3 dB.
    applyCombo(combo, 50.0f);
    EXPECT_NEAR(amplitude(), gained(3.0), 1.0);
    // A Harmony member taken for its voice keeps its full interval.
    const EffectKey harmony = catalogue.combo(7, {{kEffectTypeHarmony, 4.0f, 0.0f}});
    EffectList list;
    const EffectInstance& instance =
        list.add(kEffectTypeCombo, 50.0f, kUnsetParameterValue, 1.0f, 2.0f, harmony.id);
    EffectInstance member;
    // Builds a temporary instance with parameters of its own, which is why it has to be freed at
    // the end of the test.
    instantiateComboMember(&member, instance, *findCatalogueEntry(harmony), 0, -1.0f, true, track);
    EXPECT_NEAR(effectValue(member, 0), 4.0f, 1e-4);
    freeEffectInstance(&member);
}

TEST_F(EffectDispatchTest, AComboMissingFromTheCatalogueAndAnExhaustedBudgetDoNothing) {
    applyCombo(EffectKey{kEffectTypeCombo, 0, 77});
    // Compared exactly, since a note that was not processed has no rounding error.
    EXPECT_EQ(amplitude(), kAmplitude);
    EffectList list;
    EffectResultFlags flags;
    // Level would normally add 6 dB here. Starting one past the limit must stop it before it
    // touches the note.
    applyEffectToNote(&bodyOf(n), list.add(kEffectTypeLevel, 6.0f), dispatchFor(n, &flags),
                      kComboDepthLimit + 1);
    EXPECT_EQ(amplitude(), kAmplitude);
}

// With an instrument present the effects run in two passes, and each effect must act in exactly
// one of them. Acting in both would apply the 6 dB twice.
TEST_F(EffectDispatchTest, WithAnInstrumentLevelShapesTheFirstPassAndGateTheSecond) {
    EffectList list;
    list.add(kEffectTypeLevel, 6.0f);
    // Threshold -20 dB: the tone (2 x 1000) never reaches 3,277.
    list.add(kEffectTypeGate, 20.0f, 0.1f);
    // Both references are taken after the last add, because adding may move the instances.
    const EffectInstance& level = list.list[0];
    const EffectInstance& gate = list.list[1];
    struct Case {
        bool after;
        double levelResult;
        double gateResult;
    };
    for (const Case& c : {Case{false, gained(6.0), kAmplitude}, Case{true, kAmplitude, 0.0}}) {
        SCOPED_TRACE(c.after);
        EffectResultFlags flags;
        EffectDispatch d = dispatchFor(n, &flags);
        d.instrumentPresent = true;
        d.afterInstrumentPass = c.after;
        fillTone(bodyOf(n), 440.0f, static_cast<uint16_t>(kAmplitude));
        applyEffectToNote(&bodyOf(n), level, d, 0);
        EXPECT_NEAR(amplitude(), c.levelResult, 1.0);
        // Restored again so that the Gate is measured on the plain tone and not on the result of
        // Level.
        fillTone(bodyOf(n), 440.0f, static_cast<uint16_t>(kAmplitude));
        applyEffectToNote(&bodyOf(n), gate, d, 0);
        EXPECT_NEAR(amplitude(), c.gateResult, 1.0);
    }
}

// Buffers come from a fixed pool shared between threads. Two threads must not get the same one,
// and an empty pool answers with null instead of waiting.
TEST_F(EffectDispatchTest, RenderThreadsTakeDifferentWorkBuffersUntilAllAreTaken) {
    const NoteBody& body = bodyOf(n);
    // Sized in advance, so each thread writes only its own element and the vector is never resized
    // while they run.
    std::vector<float*> taken(2, nullptr);
    std::atomic<int32_t> ready{0};
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Both threads wait here until the other has started, so that their requests fall as
            // close together as possible.
            while (ready < 2) {
            }
            float* before = nullptr;
            taken[i] = acquireEffectWorkBuffer(&body, &before);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(taken[0], nullptr);
    ASSERT_NE(taken[1], nullptr);
    EXPECT_NE(taken[0], taken[1]);
    std::vector<float*> more;
    // Starts at 2 because the threads already hold two buffers; after the loop the pool is used
    // up.
    for (int32_t i = 2; i < kMaxEffectWorkBuffers; ++i) {
        float* before = nullptr;
        more.push_back(acquireEffectWorkBuffer(&body, &before));
        ASSERT_NE(more.back(), nullptr);
    }
    float* before = nullptr;
    EXPECT_EQ(acquireEffectWorkBuffer(&body, &before), nullptr);
    releaseEffectWorkBuffer(taken[0]);
    // Only one buffer is free at this point, so the pool has to return that same one.
    EXPECT_EQ(acquireEffectWorkBuffer(&body, &before), taken[0]);
    // The pool outlives the test, so all buffers are given back; otherwise a later test asking for
    // one would get null.
    releaseEffectWorkBuffer(taken[0]);
    releaseEffectWorkBuffer(taken[1]);
    for (float* buffer : more) {
        releaseEffectWorkBuffer(buffer);
    }
}

TEST_F(EffectDispatchTest, CommittingAnUnchangedProfileGivesTheAmplitudesBack) {
    NoteBody& body = bodyOf(n);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        // A different amplitude in each frame exposes a shift in time: being one frame off would
        // miss by 37, far beyond the tolerance of 1.
        amplitudeRef(body, 0, i) = static_cast<uint16_t>(100 + 37 * i);
    }
    float* before = nullptr;
    float* profile = acquireEffectWorkBuffer(&body, &before);
    ASSERT_NE(profile, nullptr);
    // Fills the profile from the note's own amplitudes. Committing it unchanged must then amount
    // to a gain of 1 in every frame.
    fillEffectWorkBuffer(body, profile, before);
    commitEffectWorkBuffer(&body, profile);
    for (int32_t i = 0; i < body.frameCount(); ++i) {
        EXPECT_NEAR(amplitudeAt(body, 0, i), 100 + 37 * i, 1.0) << i;
    }
}

// Effects are collected from the inner group outwards by following parent ids. Each copy takes the
// time range of its own group, so the Level gets the inner range and the panning the outer one.
TEST_F(EffectDispatchTest, ANestedGroupGivesItsOwnEffectsFirstEachTimedToItsGroup) {
    // Zeroed memory matters: the outer group's parent stays 0, which ends the walk, and its next
    // pointer stays null, which ends the list.
    AudioGroup* outer = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    AudioGroup* inner = static_cast<AudioGroup*>(std::calloc(1, sizeof(AudioGroup)));
    outer->id = 1;
    outer->start = 0.0f;
    outer->end = 5.0f;
    inner->id = 2;
    inner->parent = 1;
    inner->start = 1.0f;
    inner->end = 2.0f;
    // The list link and the parent id are independent: next only makes a group findable on the
    // track, while parent says which group contains it.
    inner->next = outer;
    gTracks[track].audioGroups = inner;
    const float values[3] = {3.0f, kUnsetParameterValue, kUnsetParameterValue};
    ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeLevel, 0, 0}, &inner->effects, nullptr,
                                   &inner->effectCount, &inner->effectCapacity, values, -1.0f,
                                   -1.0f, -1.0f, true),
              0);
    ASSERT_GE(createEffectInstance(EffectKey{kEffectTypeStereoPanning, 0, 0}, &outer->effects,
                                   nullptr, &outer->effectCount, &outer->effectCapacity, values,
                                   -1.0f, -1.0f, -1.0f, true),
              0);
    EffectInstance copies[4];
    int32_t count = 0;
    collectGroupEffects(gTracks[track], 2, copies, &count, true, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(copies[0].key.type, kEffectTypeLevel);
    // The stored instance has no times of its own, only -1, so this 1.0 comes from the inner
    // group.
    EXPECT_EQ(copies[0].start, 1.0f);
    EXPECT_EQ(copies[1].key.type, kEffectTypeStereoPanning);
    EXPECT_EQ(copies[1].end, 5.0f);
    // The groups' own instances are not written.
    EXPECT_EQ(inner->effects[0].start, -1.0f);

    // A parent id naming no group ends the walk; only the main thread
    // holding the lock clears it.
    outer->id = 9;
    count = 0;
    collectGroupEffects(gTracks[track], 2, copies, &count, true, nullptr);
    // Only the inner Level is found, since the parent id 1 no longer matches a group. Without the
    // lock the walk must leave that id as it is.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(inner->parent, 1);
    {
        // Held only for this block. The result is the same as before, but now the walk may also
        // write to the track's groups and sets the dangling parent id to 0.
        TrackDataLock lock;
        count = 0;
        collectGroupEffects(gTracks[track], 2, copies, &count, true, nullptr);
    }
    EXPECT_EQ(inner->parent, 0);
}

}  // namespace
