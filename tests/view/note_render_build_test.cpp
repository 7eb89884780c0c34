// Building a note render: levels and pannings summed per frame, the echo
// tails of Delay and the hatch flags of voiceless Reverb and Delay, straight
// notes, the replacement of an older render that hands over its
// animations, a display thread that leaves the document alone, and a frame's
// build while playback holds the render lock.
#include <cmath>
#include <future>
#include <thread>

#include "document/track_locks.h"
#include "editing/effect_types.h"
#include "note_view_fixture.h"
#include "platform/platform.h"

namespace {

class NoteRenderBuild : public NoteViewTest {
protected:
    NoteRender* build(uint32_t n) {
        NoteRecord& record = note(track, n);
        return buildRenderEntry(&record, record.body, nullptr, false, -1, nullptr, track);
    }
};

TEST_F(NoteRenderBuild, ADelayOfThreeEchoesOfAQuarterSecondAddsSeventyFiveTailFrames) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    // Two quarter-beat units of a 2 s bar in 4/4: 0.25 s.
    addOwn(n, kEffectTypeDelay, 2.0f, 3.0f);
    NoteRender* r = build(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tailFrames, 75);
    const int32_t last = r->frameCount - r->tailFrames - 1;
    ASSERT_GT(last, 0);
    EXPECT_EQ(r->frameCount, bodyOf(n).frameCount() + 75);
    for (int32_t j = last + 1; j < r->frameCount; ++j) {
        EXPECT_EQ(r->level[j], r->level[last]);
        EXPECT_EQ(r->frequency[j], r->frequency[last]);
    }
    EXPECT_EQ(r->voiceCount, 3);
}

// While the effect engine adds no effects of its own for voices (its voice
// and structural hooks taken out here), a voice is read from the note's
// sounding body moved by its start shift rather than rebuilt; it must match
// the voice rebuilt one by one (a hook that adds nothing forces the rebuild)
// frame for frame.
TEST_F(NoteRenderBuild, VoicesReadFromTheSoundingBodyMatchVoicesRebuiltOneByOne) {
    struct Case {
        const char* name;
        uint16_t type;
        float v0;
        float v1;
    };
    const Case kCases[] = {{"Delay 3 x 0.25 s", kEffectTypeDelay, 2.0f, 3.0f},
                           {"Reverb 2 x 0.07 s", kEffectTypeReverb, 0.07f, 2.0f},
                           {"Harmony", kEffectTypeHarmony, 0.25f, 3.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = tone(1.0f, 1.6f, 330.0f, 6, 2, 2000, 0.01f);
        NoteBody& body = bodyOf(n);
        // A level and pitch that change from frame to frame show any shift.
        for (int32_t i = 0; i < body.frameCount(); ++i) {
            body.pitchTrack[i] = 330.0f + static_cast<float>(i % 9);
            for (int32_t h = 0; h < body.harmonicCount; ++h) {
                amplitudeRef(body, h, i, 1) = static_cast<uint16_t>(100 + 37 * i + h);
            }
        }
        addOwn(n, c.type, c.v0, c.v1);
        const NoteEffectHooks engine = gNoteEffectHooks;
        gNoteEffectHooks.addVoiceEffect = nullptr;
        gNoteEffectHooks.applyStructuralEffects = nullptr;
        ASSERT_TRUE(voicesAreShiftedCopies());
        NoteRender* read = build(n);
        ASSERT_NE(read, nullptr);
        ASSERT_GT(read->voiceCount, 0);
        gNoteEffectHooks.addVoiceEffect = [](NoteBody*, uint16_t, const EffectInstance*, float, uint8_t) {};
        NoteRecord& record = note(track, n);
        NoteRender* rebuilt = buildRenderEntry(&record, record.body, nullptr, true, -2, nullptr, track);
        gNoteEffectHooks = engine;
        ASSERT_NE(rebuilt, nullptr);
        ASSERT_EQ(rebuilt->voiceCount, read->voiceCount);
        ASSERT_EQ(rebuilt->frameCount, read->frameCount);
        bool shifted = false;
        for (int32_t v = 0; v < read->voiceCount; ++v) {
            for (int32_t m = 0; m < read->frameCount; ++m) {
                ASSERT_EQ(read->voiceLevel[v][m], rebuilt->voiceLevel[v][m]) << "voice " << v << " frame " << m;
                ASSERT_EQ(read->voiceLogFrequency[v][m], rebuilt->voiceLogFrequency[v][m])
                    << "voice " << v << " frame " << m;
            }
            shifted = shifted || read->voiceLevel[v][0] == 0.0f;
        }
        EXPECT_EQ(shifted, c.type == kEffectTypeDelay || c.type == kEffectTypeReverb);
    }
}

TEST_F(NoteRenderBuild, ReverbAndDelayWithoutEchoesOnlyMarkTheRender) {
    struct Case {
        const char* name;
        uint16_t type;
        uint8_t flag;
    };
    const Case kCases[] = {{"Reverb", kEffectTypeReverb, kRenderReverbHatch}, {"Delay", kEffectTypeDelay, kRenderDelayHatch}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
        addOwn(n, c.type, 0.25f, 0.0f);
        NoteRender* r = build(n);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->tailFrames, 0);
        EXPECT_EQ(r->flags & c.flag, c.flag);
    }
}

TEST_F(NoteRenderBuild, SilentFramesHaveNoLevelAndPanningIsClamped) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    NoteBody& body = bodyOf(n);
    for (int32_t h = 0; h < body.harmonicCount; ++h) {
        amplitudeRef(body, h, 0) = 0;
        for (int32_t i = 1; i < body.frameCount(); ++i) {
            panRef(body, h, i) = 32767;
        }
    }
    NoteRender* r = build(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->level[0], 0.0f);
    EXPECT_EQ(r->panning[0], 0);
    EXPECT_EQ(r->panning[1], 127);   // 32767 / 256 = 128 clamps to 127
    // Four harmonics of 2000: the display level of 8000.
    EXPECT_NEAR(r->level[1], 32767.0 * std::pow(8000.0 / 32767.0, 0.6020599913), 0.5);
}

TEST_F(NoteRenderBuild, StraightNotesTakeTheNotesFrequencyAndBuildNoVoices) {
    gStatusValues.straightNotes = 1;
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    // Two quarter-beat units of a 2 s bar in 4/4: 0.25 s.
    addOwn(n, kEffectTypeDelay, 2.0f, 3.0f);
    for (int32_t i = 0; i < bodyOf(n).frameCount(); ++i) {
        bodyOf(n).pitchTrack[i] = 450.0f;
    }
    NoteRender* r = build(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tailFrames, 0);
    EXPECT_EQ(r->voiceCount, 0);
    for (int32_t j = 0; j < r->frameCount; ++j) {
        EXPECT_EQ(r->frequency[j], note(track, n).frequency);
    }
}

TEST_F(NoteRenderBuild, ANewRenderReplacesTheOlderOneOfItsKeyAndKeepsItsAnimations) {
    const uint32_t n = tone(1.0f, 1.5f);
    NoteRender* old = build(n);
    ASSERT_NE(old, nullptr);
    NoteAnimation pulse{};
    pulse.kind = 4;
    pulse.duration = 100;
    ASSERT_TRUE(appendNoteAnimation(&old->animations, pulse));
    NoteRender* fresh = build(n);
    ASSERT_EQ(gNoteRenderCount, 1);
    EXPECT_EQ(gNoteRenders[0], fresh);
    ASSERT_EQ(fresh->animations.count, 1);
    EXPECT_EQ(fresh->animations.items[0]->kind, 4);
}

TEST_F(NoteRenderBuild, AZeroFramePeriodGivesNoTail) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    // Two quarter-beat units of a 2 s bar in 4/4: 0.25 s.
    addOwn(n, kEffectTypeDelay, 2.0f, 3.0f);
    bodyOf(n).framePeriod = 0.0f;
    gTracks[track].framePeriod = 0.0;
    NoteRender* r = build(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tailFrames, 0);
}

// The display thread may draw without the track-data lock: a render it
// builds then must not write the note's shown pitch into the document.
TEST_F(NoteRenderBuild, OnlyTheLockHolderRefreshesTheNotesPitchFromItsEffects) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    addOwn(n, kEffectTypeShiftPitch, 12.0f);
    note(track, n).pitch = 50.0f;
    ASSERT_FALSE(holdsTrackData());
    ASSERT_NE(build(n), nullptr);
    EXPECT_EQ(note(track, n).pitch, 50.0f);
    lockTrackData();
    ASSERT_NE(build(n), nullptr);
    unlockTrackData();
    EXPECT_NE(note(track, n).pitch, 50.0f);
}

// A frame builds holding the track data and the render cache; playback reads
// the note under gRenderMutex alone, which comes before the render cache.
// While playback holds it the frame's build makes nothing, and the next one
// writes the note.
TEST_F(NoteRenderBuild, WhilePlaybackHoldsTheRenderLockTheFramesBuildLeavesTheNoteToTheNextOne) {
    const uint32_t n = tone(1.0f, 1.5f, 440.0f, 4, 1, 2000, 0.01f);
    addOwn(n, kEffectTypeShiftPitch, 12.0f);
    note(track, n).pitch = 50.0f;
    std::promise<void> held;
    std::promise<void> release;
    std::thread playback([&held, done = release.get_future()] {
        gRenderMutex->lock();
        held.set_value();
        done.wait();
        gRenderMutex->unlock();
    });
    held.get_future().wait();
    gTrackDataMutex->lock();
    gRenderCacheMutex->lock();
    EXPECT_EQ(build(n), nullptr);
    EXPECT_EQ(note(track, n).pitch, 50.0f);
    release.set_value();
    playback.join();
    EXPECT_NE(build(n), nullptr);
    gRenderCacheMutex->unlock();
    gTrackDataMutex->unlock();
    EXPECT_NE(note(track, n).pitch, 50.0f);
}

}  // namespace
