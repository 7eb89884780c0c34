// Effect instances without the catalogue: the parameter table, envelopes
// evaluated over time (by search and by forward cursor), removal with the
// random-effect rule, the parameter pools, point-time rescaling, and
// instances from files that lack parameters or hold NaN.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document_fixture.h"

namespace {

// A list of instances built by hand (no catalogue), freed with the test.
class Instances {
public:
    ~Instances() { freeEffectInstanceList(&list, &layers, &count, &capacity); }
    // The reference points into the list, which growing may replace, so use it before the next
    // add. Value and saved value start equal, as in an instance that no random effect has moved.
    EffectInstance& add(uint16_t type, float v0, float v1 = 0.0f, float start = -1.0f,
                        float end = -1.0f) {
        EXPECT_TRUE(growEffectInstanceList(&list, &layers, count, &capacity, 1));
        EffectInstance& instance = list[count++];
        instance.key = EffectKey{type, 0, 0};
        EXPECT_TRUE(allocEffectParameters(&instance, effectParameterCount(type)));
        instance.parameters[0].value = instance.savedParameters[0].value = v0;
        if (instance.parameterCount > 1) {
            instance.parameters[1].value = instance.savedParameters[1].value = v1;
        }
        instance.start = start;
        instance.end = end;
        return instance;
    }
    // Appends the points in the order given, without sorting, so a test can build repeated or
    // backward times. It expects an envelope that is still empty. A failed ASSERT leaves this
    // helper alone, and the calling test runs on.
    static void envelope(EffectInstance& instance, int32_t p, std::vector<EnvelopePoint> points) {
        ASSERT_TRUE(reserveParameterEnvelope(&instance.parameters[p], static_cast<uint32_t>(points.size())));
        ParameterEnvelope& e = *instance.parameters[p].envelope;
        for (const EnvelopePoint& point : points) {
            e.points[e.pointCount++] = point;
        }
    }

    EffectInstance* list = nullptr;
    LayerIdList* layers = nullptr;
    uint16_t count = 0;
    uint16_t capacity = 0;
};

class EffectInstances : public DocumentTest {
protected:
    // A current track whose bars end at `end` seconds.
    int32_t trackLasting(float end) {
        return trackWithBars({end});
    }
    float valueAt(const EffectInstance& instance, float time, int32_t t, float scale = 1.0f) {
        float out[2] = {};
        evaluateEffectEnvelope(time, instance, out, kAllEffectParameters, true, scale, t);
        return out[0];
    }
};

// A signed parameter ranges from -limit to limit and an unsigned one from 0 to limit. Type 19
// therefore holds -5 to 5 in its first value and 0 to 6 in its second.
TEST_F(EffectInstances, TheParameterTableGivesLimitsRangesAndNeutralValues) {
    struct Case {
        uint16_t type;
        int32_t index;
        float limit;
        bool isSigned;
    };
    const Case cases[] = {
        {7, 0, 65534.0f, true},   {33, 0, 32767.0f, true}, {25, 0, 1.0f, true},
        {27, 1, 1.0f, false},     {6, 2, 1.0f, false},     {0, 0, 5.0f, false},
        {0, 1, 30.0f, true},      {19, 0, 5.0f, true},     {19, 1, 6.0f, false},
        {15, 1, 50.0f, true},     {34, 0, 6.2831855f, false}, {6, 1, 1.0f, false},
        {0xF000, 0, 100.0f, false}, {300, 0, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.index);
        EXPECT_FLOAT_EQ(effectParameterLimit(c.type, c.index), c.limit);
        EXPECT_EQ(effectParameterIsSigned(c.type, c.index), c.isSigned);
    }
    // Neutral need not be zero: type 0 is neutral at 2 in its first parameter, inside its range of
    // 0 to 5.
    EXPECT_EQ(effectNeutralValue(0, 0), 2.0f);
    EXPECT_EQ(effectNeutralValue(0, 1), 0.0f);
    EXPECT_EQ(effectNeutralTolerance(0xF000), 2.0f);
    EXPECT_EQ(effectNeutralTolerance(241), 0.75f);
    for (uint16_t type : {0, 1, 8, 12, 14, 15, 17, 19, 20, 24, 27, 28, 29, 30, 31}) {
        EXPECT_EQ(effectParameterCount(type), 2) << type;
    }
    EXPECT_EQ(effectParameterCount(224), 1);
}

// Values out of range land on the nearest limit: 7 becomes 5, -40 becomes -30, and -2 becomes 0
// where the parameter is unsigned. NaN has no nearest limit and must come out as the upper one,
// 50.
TEST_F(EffectInstances, ClampingBringsValuesIntoTheirRangesAlsoInTheSavedValues) {
    struct Case {
        uint16_t type;
        float in[2];
        float out[2];
    };
    const Case cases[] = {
        {0, {7.0f, -40.0f}, {5.0f, -30.0f}},
        {19, {-9.0f, -2.0f}, {-5.0f, 0.0f}},
        {6, {-70.0f, 0.0f}, {-50.0f, 0.0f}},
        {6, {NAN, 0.0f}, {50.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Instances list;
        EffectInstance& instance = list.add(c.type, c.in[0], c.in[1]);
        clampEffectInstanceParameters(&instance, true);
        for (int32_t p = 0; p < effectParameterCount(c.type); ++p) {
            EXPECT_FLOAT_EQ(instance.parameters[p].value, c.out[p]);
            EXPECT_FLOAT_EQ(instance.savedParameters[p].value, c.out[p]);
        }
    }
    // The unset marker must come through exactly, or it could no longer be told from a real value;
    // its neighbour 99 is still cut to 30.
    float values[2] = {kUnsetParameterValue, 99.0f};
    clampEffectParameterValues(0, values, true);
    EXPECT_EQ(values[0], kUnsetParameterValue);
    EXPECT_EQ(values[1], 30.0f);
}

TEST_F(EffectInstances, AnEnvelopeRunsFromZeroAtTheStartThroughItsPointsToZeroAtTheEnd) {
    const int32_t t = trackLasting(4.0f);
    Instances list;
    EffectInstance& instance = list.add(6, 3.0f, 0.0f, 0.0f, 2.0f);
    // Envelope values are offsets added to the base value 3. At 1.25 s the offset is 1 - (1.25 -
    // 0.5) / (2 - 0.5) = 0.5, giving 3.5. At 0.5005 s the fraction is 0.5005 / 0.5 = 1.001, giving
    // 4.001, which is why that case has the wider tolerance.
    Instances::envelope(instance, 0, {{0.5f, 1.0f}});
    struct Case {
        float time;
        float value;
        float tolerance;
    };
    // Halfway from 0 at the start to 1 at 0.5 s, halfway from 1 back to 0 at
    // the end, and the base value at the end; a point within 1 ms of the time
    // is the next anchor (the fraction then reaches just past 1).
    for (const Case& c : {Case{0.25f, 3.5f, 1e-5f}, Case{1.25f, 3.5f, 1e-5f}, Case{2.0f, 3.0f, 1e-5f},
                          Case{0.5f, 4.0f, 1e-5f}, Case{0.5005f, 4.0f, 2e-3f}}) {
        SCOPED_TRACE(c.time);
        EXPECT_NEAR(valueAt(instance, c.time, t), c.value, c.tolerance);
    }
}

TEST_F(EffectInstances, AnInstanceWithoutEndKeepsItsBaseValuePastTheLastPoint) {
    const int32_t t = trackLasting(4.0f);
    Instances list;
    // Start and end both 0 stand for an instance without end. Behind the point at 0.5 s the offset
    // is gone at once: holding it would give 4 at 1 s, and a ramp to the track's end at 4 s would
    // give about 3.86.
    EffectInstance& instance = list.add(6, 3.0f, 0.0f, 0.0f, 0.0f);
    Instances::envelope(instance, 0, {{0.5f, 1.0f}});
    EXPECT_NEAR(valueAt(instance, 1.0f, t), 3.0f, 1e-6);
}

TEST_F(EffectInstances, TheCursorGivesTheValuesOfTheSearchAtAscendingTimes) {
    const int32_t t = trackLasting(6.0f);
    seedRandom(11);
    for (int32_t round = 0; round < 20; ++round) {
        Instances list;
        EffectInstance& instance = list.add(15, 2.0f, 10.0f, 0.5f, 5.0f);
        std::vector<EnvelopePoint> points;
        float time = 0.0f;
        // Steps run from -0.02 s to 0.279 s, about 0.13 s on average, so forty points reach
        // roughly 5 s and cover the instance's span.
        for (int32_t k = 0; k < 40; ++k) {
            // Ascending mostly, with repeats and an occasional step back.
            time += static_cast<float>(nextRandom() % 300) / 1000.0f - 0.02f;
            points.push_back({time, static_cast<float>(nextRandom() % 2000) / 100.0f - 10.0f});
        }
        Instances::envelope(instance, 0, points);
        Instances::envelope(instance, 1, {{1.0f, 30.0f}, {kEnvelopeOpenEnd, 0.0f}});
        // The envelope's own time base stretched, as a handle draws it.
        for (const float scale : {1.0f, 0.5f, 2.5f}) {
            EffectEnvelopeCursor cursor(instance, t, scale);
            for (float at = 0.0f; at < 6.0f; at += 0.0137f) {
                float expected[2];
                float got[2];
                evaluateEffectEnvelope(at, instance, expected, kAllEffectParameters, true, scale, t);
                cursor.valuesAt(at, got);
                // Exact equality is meant: the cursor has to do the same float arithmetic as the
                // search, not merely come close.
                ASSERT_EQ(got[0], expected[0]) << at << " x" << scale;
                ASSERT_EQ(got[1], expected[1]) << at << " x" << scale;
            }
        }
        EffectEnvelopeCursor cursor(instance, t);
        // A time before the last one read starts over.
        float expected[2];
        float got[2];
        evaluateEffectEnvelope(1.0f, instance, expected, kAllEffectParameters, true, 1.0f, t);
        cursor.valuesAt(1.0f, got);
        EXPECT_EQ(got[0], expected[0]);
    }
}

TEST_F(EffectInstances, TheEnvelopeEndIsCappedByTheNotesOwnDocument) {
    // Two documents: the current one ends at 1 s, the note's at 10 s.
    const int32_t current = trackLasting(1.0f);
    const int32_t own = trackLasting(10.0f);
    // The note's track and the current track must differ here. An evaluation that read the current
    // one would give 1 instead of 4 in the first check.
    gCurrentTrack = current;
    Instances list;
    EffectInstance& instance = list.add(6, 0.0f, 0.0f, 0.0f, 8.0f);
    // The line rises by 1 per second. On the 10 s track, time 4 gives 4; on the 1 s track the time
    // is cut to 1 s and gives 1.
    Instances::envelope(instance, 0, {{0.0f, 0.0f}, {8.0f, 8.0f}});
    EXPECT_NEAR(valueAt(instance, 4.0f, own), 4.0f, 1e-5);
    EXPECT_NEAR(valueAt(instance, 4.0f, current), 1.0f, 1e-5);
}

// Type 6 turns active somewhere between 0.0005 and 0.002. Type 0 sits at its neutral 2, and its
// second value 10 is ignored. Types 15 and 1 get the same values, 0 and 5, but the second one
// counts for type 15 alone.
TEST_F(EffectInstances, ActivityLooksAtTheFirstValueOrBothForShiftPitch) {
    Instances list;
    EXPECT_FALSE(effectInstanceIsActive(list.add(6, 0.0005f)));
    EXPECT_TRUE(effectInstanceIsActive(list.add(6, 0.002f)));
    EXPECT_FALSE(effectInstanceIsActive(list.add(0, 2.0f, 10.0f)));
    EXPECT_TRUE(effectInstanceIsActive(list.add(15, 0.0f, 5.0f)));
    EXPECT_FALSE(effectInstanceIsActive(list.add(1, 0.0f, 5.0f)));
    // Having a point is enough: the base value and the one point are both zero, yet the instance
    // counts as active.
    EffectInstance& shaped = list.add(6, 0.0f);
    Instances::envelope(shaped, 0, {{0.1f, 0.0f}});
    EXPECT_TRUE(effectInstanceIsActive(shaped));
}

TEST_F(EffectInstances, InstancesFromFilesWithoutParametersOrWithNaNReadAsNeutral) {
    const int32_t t = trackLasting(4.0f);
    Instances list;
    EffectInstance& bare = list.add(15, 5.0f, 5.0f);
    freeEffectInstance(&bare);   // null arrays, count 0, as a failed allocation leaves it
    EXPECT_EQ(effectValue(bare, 0), 0.0f);
    EXPECT_FALSE(effectInstanceIsActive(bare));
    // The -1 marks show that both zeros are really written; the call reports two values although
    // the instance stores none.
    float out[2] = {-1.0f, -1.0f};
    EXPECT_EQ(evaluateEffectEnvelope(1.0f, bare, out, kAllEffectParameters, true, 1.0f, t), 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EffectInstance& harmony = list.add(0, 4.0f, 1.0f);
    // The array still holds the 1 behind the lowered count, so reading 0, the neutral value, shows
    // that the count is checked before the record is read.
    harmony.parameterCount = 1;   // a file that stored one value of two
    EXPECT_EQ(effectValue(harmony, 1), 0.0f);
    EXPECT_EQ(effectValue(harmony, 0), 4.0f);
    // Ordered comparisons with NaN are false, so a check for being farther than the tolerance
    // gives inactive, while a negated check for being within it would give active.
    EffectInstance& broken = list.add(6, NAN);
    EXPECT_FALSE(effectInstanceIsActive(broken));
}

TEST_F(EffectInstances, RemovingARandomEffectRestoresTheOthersAndDropsThoseLeftNeutral) {
    Instances list;
    EffectInstance& level = list.add(6, 4.0f);
    level.savedParameters[0].value = 0.0f;   // the random effect moved it from 0
    EffectInstance& pan = list.add(7, 3000.0f);
    pan.savedParameters[0].value = 2000.0f;
    list.add(14, 50.0f, 1.0f);
    // Index 2 is the type 14 instance. Its removal puts the saved values back: type 6 goes from 4
    // to 0, is neutral and is dropped too, while type 7 goes from 3000 to 2000 and stays. Indexes
    // held by a caller are stale afterwards.
    removeEffectInstance(list.list, list.layers, &list.count, 2);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.list[0].key.type, 7);
    EXPECT_EQ(list.list[0].parameters[0].value, 2000.0f);
}

TEST_F(EffectInstances, RemovalByKeyTakesEveryInstanceWithTheKeyAndIgnoresBadIndexes) {
    Instances list;
    list.add(6, 1.0f);
    list.add(7, 100.0f);
    list.add(6, 2.0f);
    removeEffectInstance(list.list, list.layers, &list.count, 7);
    removeEffectInstance(list.list, list.layers, &list.count, -1);
    EXPECT_EQ(list.count, 3);
    removeEffectByKey(list.list, list.layers, &list.count, EffectKey{6, 0, 0});
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.list[0].key.type, 7);
}

TEST_F(EffectInstances, ListsStopAt255InstancesBecauseTheFileCountsThemInOneByte) {
    Instances list;
    // The used count is an argument of its own, so the next call can claim 255 without one
    // instance being built; list.count stays 0 for the destructor.
    ASSERT_TRUE(growEffectInstanceList(&list.list, &list.layers, 0, &list.capacity, 255));
    EXPECT_EQ(list.capacity, 255);
    // 255 + 1 makes 256, which one byte can't hold. The 16-bit capacity could store it, so the
    // refusal has to come from an explicit check.
    EXPECT_FALSE(growEffectInstanceList(&list.list, &list.layers, 255, &list.capacity, 1));
    EXPECT_EQ(list.capacity, 255);
}

TEST_F(EffectInstances, PooledInstancesLeaveTheirRecordsToThePoolAndAResetReusesThem) {
    resetEffectParameterPool(1);
    EffectInstance first{};
    first.key = EffectKey{15, 0, 0};
    ASSERT_TRUE(allocEffectParameters(&first, 2, 1));
    EXPECT_TRUE(isPooledEffectParameterArray(first.parameters));
    EffectParameter* records = first.parameters;
    ASSERT_TRUE(reserveParameterEnvelope(&first.parameters[0], 3));
    // Freeing clears the instance's pointer but gives no record back: second, allocated below from
    // the same pool, must get a different address.
    freeEffectInstance(&first);
    EXPECT_EQ(first.parameters, nullptr);

    // The pool path frees the heap arrays an instance held before.
    EffectInstance second{};
    second.key = EffectKey{15, 0, 0};
    ASSERT_TRUE(allocEffectParameters(&second, 2, 0));
    EXPECT_FALSE(isPooledEffectParameterArray(second.parameters));
    ASSERT_TRUE(allocEffectParameters(&second, 2, 1));
    EXPECT_TRUE(isPooledEffectParameterArray(second.parameters));
    EXPECT_NE(second.parameters, records);
    freeEffectInstance(&second);

    // The reset hands the same records out again, so the instances that used them are freed first.
    // The envelope reserved for first must not turn up in third.
    resetEffectParameterPool(1);
    EffectInstance third{};
    ASSERT_TRUE(allocEffectParameters(&third, 2, 1));
    EXPECT_EQ(third.parameters, records);
    EXPECT_EQ(third.parameters[0].envelope, nullptr);
    freeEffectInstance(&third);
    resetEffectParameterPool(1);
}

TEST_F(EffectInstances, AFullPoolFallsBackToTheHeap) {
    resetEffectParameterPool(2);
    // An instance takes four records, two values and two saved ones. With 400 records, for
    // example, 101 instances would be made and 99 pooled: the pool is expected to stop one
    // instance short of full, and the last two go to the heap.
    std::vector<EffectInstance> instances(kEffectParameterPoolRecords / 4 + 1);
    int32_t pooled = 0;
    for (EffectInstance& instance : instances) {
        std::memset(static_cast<void*>(&instance), 0, sizeof(instance));
        ASSERT_TRUE(allocEffectParameters(&instance, 2, 2));
        pooled += isPooledEffectParameterArray(instance.parameters) ? 1 : 0;
    }
    EXPECT_EQ(pooled, kEffectParameterPoolRecords / 4 - 1);
    for (EffectInstance& instance : instances) {
        freeEffectInstance(&instance);
    }
    resetEffectParameterPool(2);
}

TEST_F(EffectInstances, ScalingPointTimesLeavesTheOpenEndAndCopyingTimesNeedsTheSameShape) {
    Instances a;
    EffectInstance& scaled = a.add(6, 1.0f);
    Instances::envelope(scaled, 0, {{0.5f, 1.0f}, {kEnvelopeOpenEnd, 0.0f}});
    // 0.5 becomes 1.0, but the open end is a marker rather than a time, and scaling it would turn
    // it into an ordinary point.
    scaleEnvelopeTimes(a.list, a.count, 2.0f);
    EXPECT_EQ(scaled.parameters[0].envelope->points[0].time, 1.0f);
    EXPECT_EQ(scaled.parameters[0].envelope->points[1].time, kEnvelopeOpenEnd);

    Instances b;
    EffectInstance& target = b.add(6, 1.0f);
    Instances::envelope(target, 0, {{0.25f, 3.0f}, {0.75f, 4.0f}});
    copyEnvelopeTimes(b.list, b.count, a.list, a.count);
    EXPECT_EQ(target.parameters[0].envelope->points[0].time, 1.0f);
    EXPECT_EQ(target.parameters[0].envelope->points[1].value, 4.0f);

    Instances c;
    EffectInstance& other = c.add(6, 1.0f);
    Instances::envelope(other, 0, {{0.25f, 3.0f}});
    // One point against two: the shapes differ, so nothing is copied, not even the time of the
    // point both have.
    copyEnvelopeTimes(c.list, c.count, a.list, a.count);
    EXPECT_EQ(other.parameters[0].envelope->points[0].time, 0.25f);
}

TEST_F(EffectInstances, ClearingAnEnvelopeKeepsItsRecordAtLevelOne) {
    Instances list;
    EffectInstance& instance = list.add(6, 1.0f);
    Instances::envelope(instance, 0, {{0.5f, 1.0f}});
    instance.parameters[0].envelope->level = 0.3f;
    // With false the record survives, empty and with its level back from 0.3 to 1; with true the
    // pointer becomes null, so an envelope pointer taken earlier must not be used after that.
    clearEnvelope(&instance.parameters[0], false);
    ASSERT_NE(instance.parameters[0].envelope, nullptr);
    EXPECT_EQ(instance.parameters[0].envelope->pointCount, 0u);
    EXPECT_EQ(instance.parameters[0].envelope->level, 1.0f);
    clearEnvelope(&instance.parameters[0], true);
    EXPECT_EQ(instance.parameters[0].envelope, nullptr);
}

}  // namespace
