// Live effect changes during an input recording: into a region of the input's
// layer (created, stretched back), into the sounding input notes (on whole
// frames, only a device's own notes when it asks), and the last-change table
// that a new recording starts without.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "editing/effect_application.h"
#include "editing/live_effects.h"
#include "effect_edit_fixture.h"

namespace {

const EffectKey kLevel{kEffectTypeLevel, 0, 0};
constexpr uint16_t kLayer = 5;

std::vector<LiveNoteView> gLive;
std::vector<uint8_t> gFresh;
bool gOwnOnly = false;
float gNow = 0.0f;

// The inputs' live-note array: present (maybe empty) while they record.
LiveNoteView* liveNotes(int32_t* count) {
    static LiveNoteView array[8];
    *count = static_cast<int32_t>(gLive.size());
    std::copy(gLive.begin(), gLive.end(), array);
    return array;
}

class LiveEffects : public EffectEditTest {
protected:
    void SetUp() override {
        EffectEditTest::SetUp();
        resetLiveEffects();
        addNamedLayer(track, kLayer, u"Strings");
        gInputRecordingTrack = track;
        gLive.clear();
        gFresh.assign(8, 0);
        gOwnOnly = false;
        gNow = 0.0f;
        gLiveEffectHooks.liveNotes = liveNotes;
        gLiveEffectHooks.deviceOwnNotesOnly = [](uint64_t device) { return gOwnOnly && device == 0x40; };
        gLiveEffectHooks.liveTime = [] { return gNow; };
    }
    void TearDown() override {
        gInputRecordingTrack = -1;
        resetLiveEffects();
        EffectEditTest::TearDown();
    }
    TrackRecord& record() { return gTracks[track]; }
    bool change(float time, float value, const uint64_t* device = nullptr) {
        const float values[3] = {value, kUnsetParameterValue, kUnsetParameterValue};
        return applyLiveEffectValue(device, kLevel, true, values, kLayer, -1, time, true, false);
    }
    // The first instance of the key on note n, nullptr none.
    const EffectInstance* own(uint32_t n) {
        NoteBody* body = note(track, n).body;
        for (int32_t e = 0; body != nullptr && e < body->effectCount; ++e) {
            if (effectKeysEqual(body->effects[e].key, kLevel)) {
                return &body->effects[e];
            }
        }
        return nullptr;
    }
};

TEST_F(LiveEffects, AChangeWithoutSoundingNotesMakesARegionOfTheLayerToTheEnd) {
    ASSERT_TRUE(change(12.3f, -6.0f));
    ASSERT_EQ(record().effectRegionCount, 1);
    const EffectInstance& region = record().effectRegions[0];
    EXPECT_FLOAT_EQ(region.start, 12.3f);
    EXPECT_GE(region.end, 20.0f - 1e-4f);
    const LayerIdList& layers = static_cast<LayerIdList*>(record().effectRegionStore)[0];
    ASSERT_EQ(layers.count, 1);
    EXPECT_EQ(layers.ids[0], kLayer);
    EXPECT_EQ(region.parameters[0].value, -6.0f);
    EXPECT_EQ(region.parameters[0].envelope, nullptr);   // the step is at its own start
    EXPECT_NE(layerSlotById(kLayer, track)->flags & kLayerFlagMidiMark, 0);
    EXPECT_FLOAT_EQ(gLastLiveChangeTime, 12.3f);
    EXPECT_EQ(liveChangeCount(), 1);
}

TEST_F(LiveEffects, AnEarlierChangeStretchesTheRegionBackKeepingItsPoints) {
    ASSERT_TRUE(change(12.3f, -6.0f));
    ASSERT_TRUE(change(15.0f, -3.0f));
    ASSERT_EQ(record().effectRegionCount, 1);
    const ParameterEnvelope* before = record().effectRegions[0].parameters[0].envelope;
    ASSERT_NE(before, nullptr);
    std::vector<float> absolute;
    for (uint32_t p = 0; p < before->pointCount; ++p) {
        if (before->points[p].time != kEnvelopeOpenEnd) {
            absolute.push_back(12.3f + before->points[p].time);
        }
    }
    ASSERT_TRUE(change(10.0f, -1.0f));
    ASSERT_EQ(record().effectRegionCount, 1);
    const EffectInstance& region = record().effectRegions[0];
    EXPECT_FLOAT_EQ(region.start, 10.0f);
    const ParameterEnvelope* after = region.parameters[0].envelope;
    ASSERT_NE(after, nullptr);
    for (float t : absolute) {
        bool kept = false;
        for (uint32_t p = 0; p < after->pointCount; ++p) {
            kept = kept || std::fabs(10.0f + after->points[p].time - t) < 1e-3f;
        }
        EXPECT_TRUE(kept) << "the point at " << t << " moved";
    }
}

TEST_F(LiveEffects, RefusalsAndTheDevicesThatAskForTheirOwnNotes) {
    gLiveEffectHooks.playbackStartTime = [] { return 4.0f; };
    EXPECT_FALSE(change(3.0f, -6.0f));                     // before the play start
    const float values[3] = {-6.0f, kUnsetParameterValue, kUnsetParameterValue};
    EXPECT_FALSE(applyLiveEffectValue(nullptr, kLevel, true, values, 77, -1, 5.0f, true, false));   // no layer
    const uint64_t own = 0x40;
    gOwnOnly = true;
    EXPECT_TRUE(change(5.0f, -6.0f, &own));                // a 0x40 device records no region
    EXPECT_EQ(record().effectRegionCount, 0);
    gInputRecordingTrack = -1;
    EXPECT_FALSE(change(5.0f, -6.0f));
    EXPECT_FALSE(cancelLiveEffect(kLevel, true));
}

TEST_F(LiveEffects, SoundingNotesTakeAStepOnWholeFramesAndA0x40DeviceReachesOnlyItsOwn) {
    const uint32_t a = tone(1.0f, 3.0f, 440.0f, 2, 1, 1000, 0.01f);
    const uint32_t b = tone(1.0f, 3.0f, 660.0f, 2, 1, 1000, 0.01f);
    note(track, a).body->layerTypeSlots[0].type = kLayer;
    note(track, b).body->layerTypeSlots[0].type = kLayer;
    gLive.push_back({static_cast<int32_t>(a), track, 0x40, &gFresh[0]});
    gLive.push_back({static_cast<int32_t>(b), track, 0x77, &gFresh[1]});
    gOwnOnly = true;
    const uint64_t device = 0x40;
    ASSERT_TRUE(change(1.237f, -6.0f, &device));
    ASSERT_NE(own(a), nullptr);
    EXPECT_EQ(own(b), nullptr);
    EXPECT_EQ(gFresh[0], 1);
    EXPECT_EQ(gFresh[1], 0);
    EXPECT_TRUE(gLiveChangesFlag);
    // 0.237 s after the start on frames of 0.01 s: the step lies at +0.24 s.
    const EffectInstance* step = own(a);
    ASSERT_NE(step->parameters[0].envelope, nullptr);
    bool at024 = false;
    for (uint32_t p = 0; p < step->parameters[0].envelope->pointCount; ++p) {
        const float t = step->parameters[0].envelope->points[p].time + step->start;
        at024 = at024 || std::fabs(t - 1.24f) < 1e-4f;
    }
    EXPECT_TRUE(at024);
    EXPECT_EQ(record().effectRegionCount, 0);
}

// The table is keyed by document too and a recording starts without it: an
// old recording's last change would otherwise fill the new one from its time.
TEST_F(LiveEffects, ANewRecordingStartsWithoutTheLastChangesOfAnEarlierOne) {
    ASSERT_TRUE(change(12.0f, -6.0f));
    EXPECT_EQ(liveChangeCount(), 1);
    clearLiveChangeTable();
    EXPECT_EQ(liveChangeCount(), 0);
    ASSERT_TRUE(change(14.0f, -3.0f));
    EXPECT_EQ(liveChangeCount(), 1);
}

}  // namespace
