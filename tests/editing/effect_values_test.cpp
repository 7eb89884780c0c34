// Setting effect values: plain and relative changes, envelope steps at a
// time with the one-frame rule, neutral values, the layer-id lists of
// regions and the removal of a key from a document.
#include <gtest/gtest.h>

#include <vector>

#include "document/layers.h"
#include "document/undo.h"
#include "editing/effect_retiming.h"
#include "editing/effect_values.h"
#include "editing_fixture.h"

namespace {

// Marks a parameter that has no value; set() fills the places a test leaves out with it.
const float kNone = kUnsetParameterValue;

// Runs the value setter on a free-standing effect list, mList, while tests of regions and notes
// use the fixture's document instead.
class EffectValues : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        // A frame of 10 ms fixes what counts as the same time: 2.005 is half a frame from a point
        // at 2.0.
        gTracks[track].framePeriod = 0.01;
        // The flag is global and is cleared here, so a test that finds it raised knows that its
        // own edit did it.
        gTimeEffectsChanged = false;
        // Reports 2^40 bytes free, so undo doesn't depend on the disk of the machine running the
        // tests.
        setUndoFreeSpaceSource([](uint64_t* bytes) {
            *bytes = uint64_t{1} << 40;
            return true;
        });
    }
    void TearDown() override {
        // The source is a global hook and would otherwise stay in place for tests of other
        // fixtures.
        setUndoFreeSpaceSource(nullptr);
        EditingTest::TearDown();
    }
    // A pointTime of -1 changes the value of the whole effect; a time from 0 up puts a step into
    // its envelope. With absolute false the values are added to the present ones.
    void set(int32_t index, std::vector<float> values, float pointTime, bool absolute,
             bool removeNeutral = false, bool fill = false, float fillFrom = -1.0f) {
        // The setter gets a bare pointer without a length, so the vector is padded to the three
        // values an effect can have.
        values.resize(3, kNone);
        setEffectParameterValues(mList.list, nullptr, &mList.count, index, removeNeutral,
                                 values.data(), pointTime, absolute, fill, true, fillFrom);
    }
    // Returns a copy, empty when the parameter has no envelope, so a missing envelope fails a size
    // check and isn't read through a null pointer.
    static std::vector<EnvelopePoint> points(const EffectInstance& instance, int32_t p) {
        const ParameterEnvelope* e = instance.parameters[p].envelope;
        return e == nullptr ? std::vector<EnvelopePoint>{}
                            : std::vector<EnvelopePoint>(e->points, e->points + e->pointCount);
    }

    EffectList mList;
};

TEST_F(EffectValues, RelativeChangesAddUpInWorkingAndSavedValues) {
    mList.add(kEffectTypeLevel, 1.0f);
    set(0, {3.0f}, -1.0f, false);
    set(0, {3.0f}, -1.0f, false);
    // 1 + 3 + 3 = 7. The saved value must follow the working one through both changes.
    EXPECT_FLOAT_EQ(mList.list[0].parameters[0].value, 7.0f);
    EXPECT_FLOAT_EQ(mList.list[0].savedParameters[0].value, 7.0f);
}

TEST_F(EffectValues, NeutralLevelIsRemovedUnlessItHasAnEnvelope) {
    mList.add(kEffectTypeLevel, 4.0f);
    set(0, {0.0f}, -1.0f, true, true);
    EXPECT_EQ(mList.count, 0);
    EffectInstance& level = mList.add(kEffectTypeLevel, 4.0f);
    // This envelope still raises the level by up to 2, so the effect isn't neutral even with its
    // value at 0 and has to stay in the list.
    EffectList::envelope(level, 0, {{0.0f, 0.0f}, {1.0f, 2.0f}});
    set(0, {0.0f}, -1.0f, true, true);
    ASSERT_EQ(mList.count, 1);
    EXPECT_EQ(mList.list[0].parameters[0].value, 0.0f);
}

TEST_F(EffectValues, AStepAtATimeMakesFourPoints) {
    mList.add(kEffectTypeLevel, 2.0f, kNone, 1.0f, 10.0f);
    set(0, {5.0f}, 2.0f, true);
    const std::vector<EnvelopePoint> got = points(mList.list[0], 0);
    ASSERT_EQ(got.size(), 4u);
    // Times count from the effect's start and values from its working value: a change to 5 at 2.0
    // becomes 5 - 2 = 3 at 2.0 - 1.0 = 1.0. The two points at 1.0 make the jump, and the last one
    // holds the new value to the end.
    const EnvelopePoint want[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 3.0f}, {999999.0f, 3.0f}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(got[k].time, want[k].time) << k;
        EXPECT_FLOAT_EQ(got[k].value, want[k].value) << k;
    }
    // The working value itself stays.
    EXPECT_FLOAT_EQ(mList.list[0].parameters[0].value, 2.0f);
}

TEST_F(EffectValues, BothParametersStepAtTheSameTime) {
    mList.add(kEffectTypeHarmony, 3.0f, -2.0f, 1.0f, 10.0f);
    set(0, {4.0f, -6.0f}, 3.0f, true);
    const std::vector<EnvelopePoint> first = points(mList.list[0], 0);
    const std::vector<EnvelopePoint> second = points(mList.list[0], 1);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    // The effect starts at 1.0, so the change at 3.0 lies at 2.0 in both envelopes.
    EXPECT_FLOAT_EQ(first[1].time, 2.0f);
    EXPECT_FLOAT_EQ(second[1].time, 2.0f);
}

TEST_F(EffectValues, ShiftPitchKeepsWholeSemitones) {
    mList.add(kEffectTypeShiftPitch, 1.0f, 0.0f);
    set(0, {3.4f}, -1.0f, true);
    // The fraction of 3.4 is dropped from the saved value too, so the two can't drift apart.
    EXPECT_FLOAT_EQ(mList.list[0].parameters[0].value, 3.0f);
    EXPECT_FLOAT_EQ(mList.list[0].savedParameters[0].value, 3.0f);
}

TEST_F(EffectValues, AChangeWithinAFrameOfAPointUpdatesItOnlyWhenFilling) {
    struct Case {
        bool fill;
        float value;
    };
    // Both rounds change the level half a frame after the point at 2.0. Neither may add a point;
    // only the filling one moves the old point's value from 3 to 7.
    for (const Case c : {Case{false, 3.0f}, Case{true, 7.0f}}) {
        SCOPED_TRACE(c.fill);
        EffectInstance& level = mList.add(kEffectTypeLevel, 0.0f, kNone, 0.0f, 10.0f);
        EffectList::envelope(level, 0, {{0.0f, 0.0f}, {2.0f, 3.0f}, {999999.0f, 3.0f}});
        // Each round adds another effect to the same list, so the new one is always the last.
        const int32_t index = mList.count - 1;
        set(index, {7.0f}, 2.005f, true, false, c.fill);
        const std::vector<EnvelopePoint> got = points(mList.list[index], 0);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_FLOAT_EQ(got[1].time, 2.0f);
        EXPECT_FLOAT_EQ(got[1].value, c.value);
    }
}

TEST_F(EffectValues, NonFiniteValuesAndTimesChangeNothing) {
    mList.add(kEffectTypeLevel, 2.0f, kNone, 1.0f, 10.0f);
    set(0, {std::nanf("")}, -1.0f, true);
    set(0, {INFINITY}, -1.0f, false);
    set(0, {1.0f}, std::nanf(""), true);
    EXPECT_FLOAT_EQ(mList.list[0].parameters[0].value, 2.0f);
    // The NaN time must be turned down before an envelope is made, or an empty change would leave
    // one behind.
    EXPECT_EQ(mList.list[0].parameters[0].envelope, nullptr);
}

TEST_F(EffectValues, LayerIdsAreTakenFromAnAllLayerList) {
    addNamedLayer(track, 5, u"Five");
    addNamedLayer(track, 7, u"Seven");
    gTracks[track].layers[0].id = 1;
    // An empty list means all layers, so taking one out first has to write out the others: 1, 5
    // and 7 without 5 leaves 1 and 7.
    LayerIdList list{};
    const uint16_t five = 5;
    ASSERT_TRUE(removeLayerIdsFromList(&list, &five, 1, track));
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.ids[0], 1);
    EXPECT_EQ(list.ids[1], 7);
    const uint16_t seven = 7;
    ASSERT_TRUE(removeLayerIdsFromList(&list, &seven, 1, track));
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.ids[0], 1);
    // The list itself is on the stack, but its ids were allocated by the removal and belong to the
    // test.
    std::free(list.ids);
}

TEST_F(EffectValues, RemovingATimeEffectKeyRaisesTheFlag) {
    const uint32_t n = tone(1.0f, 2.0f);
    addOwn(n, kEffectTypeShiftTime, 1.0f);
    addOwn(n, kEffectTypeLevel, 3.0f);
    removeEffectKeyEverywhere(EffectKey{kEffectTypeLevel, 0, 0}, -1);
    // Removing a Level doesn't touch timing, so the flag must stay down until the ShiftTime key
    // goes.
    EXPECT_FALSE(gTimeEffectsChanged);
    EXPECT_EQ(bodyOf(n).effectCount, 1);
    removeEffectKeyEverywhere(EffectKey{kEffectTypeShiftTime, 0, 0}, -1);
    EXPECT_TRUE(gTimeEffectsChanged);
    EXPECT_EQ(note(track, 0).body->effectCount, 0);
}

TEST_F(EffectValues, RegionsSortByStartWithTheirLayers) {
    region(kEffectTypeLevel, 1.0f, 5.0f, 6.0f, {3});
    region(kEffectTypeLevel, 2.0f, 1.0f, 2.0f, {4});
    // The sort also follows one region by index: the one at 0 starts at 5.0, ends up behind the
    // one at 1.0, and its index becomes 1.
    int32_t tracked = 0;
    sortEffectRegionsByStart(track, &tracked);
    EXPECT_EQ(tracked, 1);
    // The layer lists form an array parallel to the regions, matched by index alone. If the sort
    // moved only the regions, each would act on the other's layers.
    const auto* layers = static_cast<LayerIdList*>(gTracks[track].effectRegionStore);
    EXPECT_FLOAT_EQ(gTracks[track].effectRegions[0].start, 1.0f);
    EXPECT_EQ(layers[0].ids[0], 4);
    EXPECT_EQ(layers[1].ids[0], 3);
}

}  // namespace
