// The note rebuild: when the pitch counts as moved, the Nyquist cut, the
// rendered frame range, voice time shifts, mode 4 and the inharmonicity that
// follows the pitch.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "document/effect_instances.h"
#include "document/note_body.h"
#include "document/note_rebuild.h"
#include "document/track_store.h"
#include "zel_list_fixture.h"

namespace {

// Rebuilds the sounding body of a note from its analysed body and checks which steps ran and what
// they left. Hooks replace the synthesis and the note effects: one counts calls in this variable,
// the other collects the frame ranges it is given. The fixture starts with pitch curve and
// snapshot equal, so nothing counts as moved until a test changes one of them. Between rebuilds
// the helper discards the sounding body, except where a test calls the rebuild directly to keep
// it.
int32_t gResyntheses = 0;
std::vector<std::pair<int32_t, int32_t>> gRanges;

class NoteRebuild : public ZelListTest {
protected:
    void SetUp() override {
        ZelListTest::SetUp();
        gResyntheses = 0;
        gRanges.clear();
        // The hooks capture nothing, so they report through file-level variables, which are reset
        // for every test.
        gNoteEffectHooks.resynthesise = [](NoteBody*, int32_t) { ++gResyntheses; };
        gNoteEffectHooks.applyNoteEffects = [](NoteBody*, const NoteRecord*, int32_t, bool region,
                                               int32_t first, int32_t end, int32_t, void*) {
            // Calls for the whole body without a region are not recorded.
            if (region) {
                gRanges.emplace_back(first, end);
            }
        };
        track = addTrack();
        const uint32_t n = appendNoteWithBody(track, 1.0f, 1.5f, 440.0f);
        index = n;
        NoteBody& b = body();
        // The body may come without this array, which holds the pitch the sound was last made for.
        if (b.formantTrack == nullptr) {
            b.formantTrack = static_cast<float*>(std::calloc(static_cast<size_t>(b.frameCount()), sizeof(float)));
        }
        for (int32_t i = 0; i < b.frameCount(); ++i) {
            b.pitchTrack[i] = 440.0f;
            b.formantTrack[i] = 440.0f;
        }
    }
    void TearDown() override {
        // Freed before the base class tears down the document; the test owns this body, not the
        // note.
        if (sounding != nullptr) {
            deleteNoteBody(sounding);
            sounding = nullptr;
        }
        ZelListTest::TearDown();
    }

    NoteBody& body() { return *note(track, index).body; }
    NoteRecord* noteRecord() { return &note(track, index); }
    bool rebuild(int32_t mode, float rangeStart = 0.0f, float rangeEnd = -1.0f,
                 const EffectInstance* voice = nullptr, uint8_t voiceIndex = 0) {
        // Starting without a sounding body makes each case independent: a body left from the last
        // case would carry its rendered frames along.
        if (sounding != nullptr) {
            deleteNoteBody(sounding);
            sounding = nullptr;
        }
        return rebuildNoteAfterEdit(&body(), &sounding, noteRecord(), track, mode, false, voice, 1.0f,
                                    voiceIndex, rangeStart, rangeEnd);
    }

    int32_t track = -1;
    uint32_t index = 0;
    NoteBody* sounding = nullptr;
};

TEST_F(NoteRebuild, APitchMovedByMoreThanHalfAHertzIsResynthesised) {
    struct Case {
        float snapshot;
        int32_t mode;
        int32_t resyntheses;
    };
    // The pitch curve stays at 440. A snapshot of 440.5 is exactly half a hertz off and does not
    // count; 440.51 and 439.49 are 0.51 off, one on each side. The mode without synthesis ignores
    // even a moved pitch.
    const Case cases[] = {
        {440.5f, kRebuildFull, 0}, {440.51f, kRebuildFull, 1}, {439.49f, kRebuildRender, 1},
        {440.51f, kRebuildNoSynthesis, 0}, {440.51f, kRebuildJoin, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snapshot * 10 + static_cast<float>(c.mode));
        gResyntheses = 0;
        body().formantTrack[0] = c.snapshot;
        ASSERT_TRUE(rebuild(c.mode));
        EXPECT_EQ(gResyntheses, c.resyntheses);
        // The analysed body keeps its snapshot; the sounding one follows the curve.
        EXPECT_EQ(body().formantTrack[0], c.snapshot);
        if (c.resyntheses > 0) {
            EXPECT_EQ(sounding->formantTrack[0], 440.0f);
        }
    }
}

TEST_F(NoteRebuild, HarmonicsAtHalfTheOutputRateAreSilencedWhenRendering) {
    // Half of 44,100 is 22,050: the harmonic exactly there is silenced, the one at 22,049 stays.
    gOutputSampleRate = 44100;
    HarmonicArrays* high = body().harmonics[3];
    ASSERT_NE(high, nullptr);
    high->frequencies[0] = 22050.0f;
    high->amplitudes[0] = 1000;
    body().harmonics[2]->frequencies[0] = 22049.0f;
    body().harmonics[2]->amplitudes[0] = 1000;
    struct Case {
        int32_t mode;
        uint16_t amplitude;
    };
    // Without synthesis the cut is skipped, so the amplitude of 1,000 comes through unchanged.
    const Case cases[] = {{kRebuildFull, 0}, {kRebuildRender, 0}, {kRebuildNoSynthesis, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(rebuild(c.mode));
        EXPECT_EQ(sounding->harmonics[3]->amplitudes[0], c.amplitude);
        EXPECT_EQ(sounding->harmonics[2]->amplitudes[0], 1000);
    }
    EXPECT_EQ(body().harmonics[3]->amplitudes[0], 1000);   // the analysed body is untouched
}

TEST_F(NoteRebuild, ATimeRangeRendersTwoFramesAroundIt) {
    const int32_t frames = body().frameCount();
    ASSERT_GT(frames, 10);
    const float period = body().framePeriod;
    struct Case {
        const char* name;
        float start;
        float end;
        int32_t first;
        int32_t last;
    };
    // The note starts at 1.0, so the third range runs from frame 5 to frame 7. Two frames either
    // side give 3 up to 9, with the end not included. A range starting after the note renders all
    // of it, while one ending before it still renders the first three frames. The half periods
    // keep rounding from picking a neighbouring frame.
    const Case cases[] = {
        {"a range that ends before the note", 0.0f, 0.5f, 0, 3},
        {"a range starting after the note", 5.0f, 6.0f, 0, frames},
        {"a range inside the note", 1.0f + 5.5f * period, 1.0f + 7.5f * period, 3, 9},
        {"no range: the whole note", 0.0f, -1.0f, 0, frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gRanges.clear();
        ASSERT_TRUE(rebuild(kRebuildFull, c.start, c.end));
        ASSERT_EQ(gRanges.size(), 1u);
        EXPECT_EQ(gRanges[0].first, c.first);
        EXPECT_EQ(gRanges[0].second, c.last);
        EXPECT_EQ(sounding->renderedUntilFrame, c.last);
    }
    // A body rendered to its end renders nothing more.
    gRanges.clear();
    // Called directly because the helper would delete the sounding body. The last case rendered
    // that body to its final frame, so no range is left to do.
    ASSERT_TRUE(rebuildNoteAfterEdit(&body(), &sounding, noteRecord(), track, kRebuildRender, false,
                                     nullptr, 1.0f, 0, 0.0f, -1.0f));
    EXPECT_TRUE(gRanges.empty());
}

TEST_F(NoteRebuild, AChordVoiceIsShiftedByAFractionOfTheBar) {
    TrackRecord& t = gTracks[track];
    t.firstBarStart = 0.0f;
    // One bar of two seconds with four beats, the figures the expected shift is worked out from.
    t.barEnds[0] = 2.0f;
    t.barCount = 1;
    t.timeSigNumerator = 4;
    EffectInstance chord{};
    chord.key.type = 19;
    ASSERT_TRUE(allocEffectParameters(&chord, 2));
    chord.parameterCount = 2;
    chord.parameters[1].value = 2.4f;   // Y = 2: a sixteenth of a bar per voice
    ASSERT_TRUE(rebuild(kRebuildNoSynthesis, 0.0f, -1.0f, &chord, 1));
    // 2 s / (4 * 16) is 0.03125 s, and Y = 2 doubles it to 0.0625 s for voice 1.
    EXPECT_FLOAT_EQ(sounding->renderFactor, 2.0f / (4.0f * 16.0f) * 2.0f);
    chord.parameters[1].value = 0.4f;   // Y = 0: no shift
    ASSERT_TRUE(rebuild(kRebuildNoSynthesis, 0.0f, -1.0f, &chord, 1));
    EXPECT_EQ(sounding->renderFactor, 0.0f);
    // The effect is a local that owns its parameter array, so the test has to free it.
    freeEffectInstance(&chord);
}

TEST_F(NoteRebuild, Mode4DropsTheFirstType14EffectAndKeepsTheOthersValues) {
    NoteBody& b = body();
    ASSERT_TRUE(growEffectInstanceList(&b.effects, nullptr, b.effectCount, &b.effectCapacity, 3));
    const uint16_t types[] = {6, 14, 14};
    for (uint16_t i = 0; i < 3; ++i) {
        EffectInstance& e = b.effects[i];
        e.key.type = types[i];
        ASSERT_TRUE(allocEffectParameters(&e, 1));
        e.parameterCount = 1;
        // The values 0.5, 1.5 and 2.5 tell the two effects of type 14 apart.
        e.parameters[0].value = 0.5f + static_cast<float>(i);
    }
    b.effectCount = 3;
    // With swap the analysed body itself is processed.
    ASSERT_TRUE(rebuildNoteAfterEdit(&b, &sounding, noteRecord(), track, kRebuildCopyDropType14,
                                     true, nullptr, 1.0f, 0, 0.0f, -1.0f));
    ASSERT_EQ(b.effectCount, 2);
    EXPECT_EQ(b.effects[0].key.type, 6);
    EXPECT_EQ(b.effects[1].key.type, 14);
    // The effect with 1.5 is gone and the last one has moved into its slot. Finding 2.5 shows that
    // its values moved with it, the saved ones included.
    EXPECT_EQ(b.effects[1].parameters[0].value, 2.5f);
    EXPECT_EQ(b.effects[1].savedParameters[0].value, 2.5f);
}

TEST_F(NoteRebuild, InharmonicityFollowsThePitchOfStrings) {
    struct Case {
        const char* name;
        uint16_t type;
        float to;
        double factor;
    };
    // Each factor is 10 to the power of a slope times the semitones moved. Up an octave for the
    // piano is 0.038 * 12 = 0.456, about 2.86 times; down an octave is about -0.602, a quarter, so
    // 0.001 becomes 0.00025. The voice type changes only on the way down.
    const Case cases[] = {
        {"piano an octave up", 3, 880.0f, std::pow(10.0, 0.038 * 12.0)},
        {"bass an octave down", 7, 220.0f, std::pow(10.0, -0.050171665943996864 * 12.0)},
        {"voice up: unchanged", 30, 880.0f, 1.0},
        {"voice down", 30, 220.0f, std::pow(10.0, -0.050171665943996864 * 12.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBody& b = body();
        b.layerTypeSlots[0].type = c.type;
        b.inharmonicity = 0.001f;
        for (int32_t i = 0; i < b.frameCount(); ++i) {
            b.pitchTrack[i] = c.to;
            // The snapshot stays at the old pitch, so the distance from it to the curve is the
            // octave the rebuild sees.
            b.formantTrack[i] = 440.0f;
        }
        b.harmonics[0]->amplitudes[0] = 500;
        ASSERT_TRUE(rebuild(kRebuildFull));
        EXPECT_NEAR(sounding->inharmonicity, 0.001 * c.factor, 1e-6);
        // The sounding body's snapshot moves to the new pitch, so the same move is not counted
        // again from that body.
        EXPECT_EQ(sounding->formantTrack[0], c.to);
    }
}

}  // namespace
