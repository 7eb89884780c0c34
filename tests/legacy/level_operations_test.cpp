// Perceptual levels, multiple frequencies, the echo fit table and the decay
// limit on bodies of notes in a track.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "document/document_fixture.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "legacy/level_operations.h"

namespace {

// Checks the level functions on bodies whose amplitudes the tests write by hand. The fixture adds
// one track, and noteBody appends a note to it with all amplitudes cleared, so that what a test
// sets with setRun is the whole signal. The function under test then either changes the body in
// place, which run reads back, or returns figures that are compared with the formula. The decay
// limit finds its notes through the document, so those tests depend on the note being in the track
// and not just on the body.
class LevelOperations : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
    }

    // A note whose body has at least `frames` frames, every amplitude 0.
    NoteBody& noteBody(uint32_t* index, int32_t frames = 8) {
        // The surplus of 0.001 keeps float rounding from leaving the body a frame short; the check
        // below would report it.
        const float period = static_cast<float>(gTracks[track].framePeriod);
        *index = appendNoteWithBody(track, 0.0f, period * static_cast<float>(frames) + 0.001f);
        NoteBody& body = *note(track, *index).body;
        EXPECT_GE(body.frameCount(), frames);
        for (int32_t m = 0; m < body.harmonicCount; ++m) {
            for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                for (int32_t f = 0; f < body.frameCount(); ++f) {
                    // The layers of a harmonic lie one after another in one array, frameCount
                    // values each, so layer l starts at l * frameCount.
                    body.harmonics[m]->amplitudes[l * body.frameCount() + f] = 0;
                }
            }
        }
        return body;
    }

    // Fills the first layer from frame 0 and leaves later frames as they were. There is no bounds
    // check, so the list must not be longer than the body.
    static void setRun(NoteBody& body, int32_t m, std::initializer_list<uint16_t> values) {
        int32_t f = 0;
        for (uint16_t v : values) {
            body.harmonics[m]->amplitudes[f++] = v;
        }
    }

    static std::vector<uint16_t> run(const NoteBody& body, int32_t m, int32_t count) {
        return std::vector<uint16_t>(body.harmonics[m]->amplitudes, body.harmonics[m]->amplitudes + count);
    }

    int32_t track = -1;
};

}  // namespace

TEST_F(LevelOperations, DecayLimitFallsTenDecibelsAFrame) {
    struct Case {
        std::vector<uint16_t> before;
        std::vector<uint16_t> after;
    };
    // Ten decibels are a factor of 0.316 in amplitude. The next limit starts from the value
    // already lowered: 1000 allows 316, and 316 allows 100, though the input had 900 and 800. The
    // rise from 800 to 900 in the input ends the fall, so 900 stays.
    const Case cases[] = {
        {{1000, 900, 800, 900}, {1000, 316, 100, 900}},
        {{100, 200, 300, 400}, {100, 200, 300, 400}},        // rising runs stay
        {{500, 500, 400, 0}, {500, 500, 158, 0}},
        {{65535, 1, 1, 1}, {65535, 1, 1, 1}},                // already lower than the limit
        {{0, 3000, 2999, 2998}, {0, 3000, 949, 300}},
    };
    for (const Case& c : cases) {
        uint32_t index = 0;
        // A new note for each case; those of earlier cases stay in the track and are limited
        // again, which this case doesn't look at.
        NoteBody& body = noteBody(&index);
        int32_t f = 0;
        for (uint16_t v : c.before) {
            body.harmonics[2]->amplitudes[f++] = v;
        }
        ASSERT_TRUE(limitHarmonicDecay(nullptr));
        EXPECT_EQ(run(body, 2, 4), c.after);
    }
}

TEST_F(LevelOperations, DecayLimitTakesGroupMembersActivePitchedNotesOnly) {
    uint32_t member = 0, outsider = 0, unpitched = 0;
    NoteBody& memberBody = noteBody(&member);
    NoteBody& outsiderBody = noteBody(&outsider);
    NoteBody& unpitchedBody = noteBody(&unpitched);
    setRun(memberBody, 0, {1000, 900});
    setRun(outsiderBody, 0, {1000, 900});
    setRun(unpitchedBody, 0, {1000, 900});
    // The flag takes this body out of the limit although its note is listed in the group below.
    unpitchedBody.flags |= kBodyFlagSingleValue;
    uint32_t members[2] = {member, unpitched};
    NoteGroupNode group{};
    // The group borrows the local array, which has to outlive the call.
    group.noteIndices = members;
    group.noteCount = 2;
    group.noteCapacity = 2;
    group.trackIndex = static_cast<int16_t>(track);
    ASSERT_TRUE(limitHarmonicDecay(&group));
    EXPECT_EQ(run(memberBody, 0, 2), (std::vector<uint16_t>{1000, 316}));
    EXPECT_EQ(run(outsiderBody, 0, 2), (std::vector<uint16_t>{1000, 900}));
    EXPECT_EQ(run(unpitchedBody, 0, 2), (std::vector<uint16_t>{1000, 900}));
}

TEST_F(LevelOperations, DecayLimitRefusesAnInvalidTrack) {
    uint32_t index = 0;
    NoteBody& body = noteBody(&index);
    setRun(body, 0, {1000, 900});
    NoteGroupNode group{};
    // An index five past the fixture's track. The call must fail before it touches the body, which
    // the last check confirms.
    group.trackIndex = static_cast<int16_t>(track + 5);
    EXPECT_FALSE(limitHarmonicDecay(&group));
    EXPECT_EQ(run(body, 0, 2), (std::vector<uint16_t>{1000, 900}));
}

TEST_F(LevelOperations, PerceptualLevelsAndTheirInverse) {
    uint32_t index = 0;
    NoteBody& body = noteBody(&index, 4);
    ASSERT_TRUE(body.resize(-1, 255, nullptr, 0.0f, -1));
    // Multiple 1 gets a second sub-partial: levels come from the sum.
    ASSERT_NE(body.addHarmonicLayer(1, 0.0f), 255);
    // The frame count is read after the resize, because it is both the offset of the second layer
    // and the row length of the levels.
    const int32_t n = body.frameCount();
    setRun(body, 0, {32767, 8000, 0, 1});
    body.harmonics[1]->amplitudes[0] = 3000;
    // Offset n is frame 0 of the second layer. 3000 + 5000 make 8000, so this level must equal
    // that of the single 8000 in multiple 0.
    body.harmonics[1]->amplitudes[n + 0] = 5000;
    const std::vector<float> levels = perceptualLevels(body);
    ASSERT_EQ(levels.size(), static_cast<size_t>(body.harmonicCount) * n);
    EXPECT_FLOAT_EQ(levels[0], 32767.0f);
    // The exponent is log10(4): ten times the amplitude gives four times the level. Full scale,
    // 32767, maps to itself, and 8000 comes to about 14021.
    EXPECT_NEAR(levels[1], std::pow(8000.0 / 32767.0, 0.6020599913) * 32767.0, 0.01);
    EXPECT_EQ(levels[2], 0.0f);
    EXPECT_NEAR(levels[n], std::pow(8000.0 / 32767.0, 0.6020599913) * 32767.0, 0.01);
    // Each value is raised to a level by the formula and must come back through the inverse,
    // within a millionth of itself.
    for (float level : {1.0f, 181.0f, levels[1], 32767.0f}) {
        EXPECT_NEAR(amplitudeOfLevel(std::pow(level / 32767.0, 0.6020599913) * 32767.0), level,
                    level * 1e-6);
    }
    // Zero and negative levels give 0, where a fractional power of a negative number would give
    // NaN.
    EXPECT_EQ(amplitudeOfLevel(0.0), 0.0);
    EXPECT_EQ(amplitudeOfLevel(-3.0), 0.0);
}

TEST_F(LevelOperations, MaxHarmonicFrequency) {
    uint32_t index = 0;
    NoteBody& body = noteBody(&index, 4);
    const int32_t v = body.valueCount();
    for (int32_t i = 0; i < v; ++i) {
        body.harmonics[3]->frequencies[i] = 100.0f + static_cast<float>(i);
    }
    // The peak is put in the last value, so a scan that stops one short would miss it.
    body.harmonics[3]->frequencies[v - 1] = 5000.0f;
    EXPECT_EQ(maxHarmonicFrequency(body, 3), 5000.0f);
    for (int32_t i = 0; i < v; ++i) {
        body.harmonics[4]->frequencies[i] = 0.0f;
    }
    EXPECT_EQ(maxHarmonicFrequency(body, 4), 0.0f);
    // Indices just outside either end give 0 instead of reading a harmonic that isn't there.
    EXPECT_EQ(maxHarmonicFrequency(body, -1), 0.0f);
    EXPECT_EQ(maxHarmonicFrequency(body, body.harmonicCount), 0.0f);
}

TEST_F(LevelOperations, EchoFitAccumulatesWithinTheTable) {
    uint32_t index = 0;
    NoteBody& body = noteBody(&index, 12);
    // A burst at frame 1 and its echo at half the amplitude 4 frames later.
    setRun(body, 0, {0, 20000, 0, 0, 0, 10000, 0, 0, 0, 5000, 0, 0});
    const int32_t delays = 6, steps = 4;
    // Each pair of delay and gain step has two floats, with the gain steps running fastest. The
    // two extra floats at the end are guards against writing too far.
    std::vector<float> table(2 * delays * steps + 2, -1.0f);
    for (float& value : table) {
        value = 0.0f;
    }
    table[2 * delays * steps] = -7.0f;   // past the given size
    table[2 * delays * steps + 1] = -7.0f;
    ASSERT_TRUE(measureEchoFit(table.data(), delays * steps, delays, steps, body));
    EXPECT_EQ(table[2 * delays * steps], -7.0f);
    EXPECT_EQ(table[2 * delays * steps + 1], -7.0f);
    // Delay 0 copies its first pair to every gain step.
    for (int32_t j = 1; j < steps; ++j) {
        EXPECT_EQ(table[2 * j], table[0]);
        EXPECT_EQ(table[2 * j + 1], table[1]);
    }
    // The second float of a pair counts the frames compared, over all harmonics, and is the same
    // for every delay.
    const float frames = static_cast<float>(body.harmonicCount * body.frameCount());
    for (int32_t p = 0; p < delays * steps; ++p) {
        EXPECT_EQ(table[2 * p + 1], frames) << p;
    }
    // Among the delays, removing the echo at its own delay leaves the least.
    int32_t best = -1;
    // The search starts at pair 4, past the delay 0 row, which has no echo to remove.
    for (int32_t p = steps; p < delays * steps; ++p) {
        if (best < 0 || table[2 * p] < table[2 * best]) {
            best = p;
        }
    }
    // Dividing by the number of steps gives the delay: pairs 16 to 19 belong to delay 4. The gain
    // step that won is left open.
    EXPECT_EQ(best / steps, 4);
    // A second call adds to the same table; a table of one pair takes one.
    const std::vector<float> once(table.begin(), table.begin() + 2 * delays * steps);
    ASSERT_TRUE(measureEchoFit(table.data(), delays * steps, delays, steps, body));
    for (int32_t p = 0; p < delays * steps; ++p) {
        EXPECT_FLOAT_EQ(table[2 * p + 1], 2.0f * once[2 * p + 1]);
    }
    // With room for one pair the call still succeeds, gives the same first value as the full table
    // and leaves the guards alone.
    float single[4] = {0, 0, -7, -7};
    ASSERT_TRUE(measureEchoFit(single, 1, delays, steps, body));
    EXPECT_EQ(single[2], -7.0f);
    EXPECT_EQ(single[0], once[0]);
}
