// Phase alignment of note bodies: continuing a preceding body, following a
// reference copy with the frequency difference accumulated, and frames
// without frequency.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "document/note_body.h"
#include "document/note_phases.h"
#include "document_fixture.h"

namespace {

// Checks how a body's stored phases are moved so that sound runs on smoothly from a preceding body
// or from an earlier copy of itself. The fixture supplies two adjoining notes with known phases;
// the tests change frequencies, call the alignment and compare stored pairs with a sum worked out
// separately. A reference copy has to be made before the frequencies change, since the difference
// between the two is what adds up. Phases are compared on the circle, because stored values wrap
// at a full turn.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A pair packs the left phase into the low 16 bits and the right into the high 16, in steps of
// 1/10,000 radian: a low half of 31,416 reads as 3.1416.
double leftOf(uint32_t pair) { return static_cast<double>(pair & 0xFFFFu) / 10000.0; }

double wrapped(double phase) {
    phase = std::fmod(phase, kTwoPi);
    // The remainder keeps the sign of its input, so a negative phase needs one more turn: -1
    // becomes about 5.283.
    return phase < 0.0 ? phase + kTwoPi : phase;
}

// The circular distance of two phases.
double phaseDistance(double a, double b) {
    // Two phases on either side of the wrap are close although their numbers are not: 0.1 and 6.2
    // differ by 6.1 directly but by about 0.183 round the circle.
    const double d = std::fabs(wrapped(a) - wrapped(b));
    return std::min(d, kTwoPi - d);
}

class NotePhases : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = trackWithBars({10.0f});
        first = appendNoteWithBody(track, 0.0f, 0.5f, 200.0f);
        second = appendNoteWithBody(track, 0.5f, 1.0f, 200.0f);
        for (uint32_t n : {first, second}) {
            NoteBody& b = *note(track, n).body;
            for (int32_t i = 0; i < b.frameCount(); ++i) {
                // Adding the note index sets the second body apart from the first by a radian, so
                // the two do not already join by chance.
                b.harmonics[0]->phasePairs[i] = packPhasePair(0.3 * i + n, 0.3 * i + n);
            }
        }
    }
    NoteBody& body(uint32_t n) { return *note(track, n).body; }
    uint32_t pairAt(uint32_t n, int32_t frame) { return body(n).harmonics[0]->phasePairs[frame]; }

    int32_t track = -1;
    uint32_t first = 0;
    uint32_t second = 0;
};

TEST_F(NotePhases, TheFirstFrameContinuesThePrecedingBodysLastFrameByOneFrameOfItsFrequency) {
    NoteBody& before = body(first);
    NoteBody& after = body(second);
    const int32_t last = before.frameCount() - 1;
    // The angle a 200 Hz tone turns through during one frame.
    const double step = 200.0 * kTwoPi * before.framePeriod;
    const double expected = leftOf(before.harmonics[0]->phasePairs[last]) + step;
    // Taken before the alignment, which rewrites the pairs in place.
    const double spacing = leftOf(pairAt(second, 1)) - leftOf(pairAt(second, 0));
    after.alignPhases(false, nullptr, &before, track, -1, -1);
    // Each stored phase is rounded to 1/10,000 radian, so the tolerance leaves room for the
    // rounding of both values.
    EXPECT_NEAR(phaseDistance(leftOf(pairAt(second, 0)), expected), 0.0, 2e-4);
    // The rest of the layer is rotated by the same offset.
    EXPECT_NEAR(phaseDistance(leftOf(pairAt(second, 1)) - leftOf(pairAt(second, 0)), spacing), 0.0, 2e-4);
}

TEST_F(NotePhases, ABodyFollowsItsReferencePlusTheFrequencyItGained) {
    NoteBody& b = body(second);
    NoteBody* reference = nullptr;
    ASSERT_TRUE(duplicateNoteBody(&b, &reference, false, false, false, 0, nullptr, false, -1.0f, -1.0f, false));
    // The body now sounds 1 Hz higher from frame 0 on.
    for (int32_t i = 0; i < b.frameCount(); ++i) {
        b.harmonics[0]->frequencies[i] = 201.0f;
    }
    b.alignPhases(false, reference, nullptr, track, -1, -1);
    const int32_t k = 10;
    // Each frame adds 2 pi times the frequency difference times the frame period, so frame 10 has
    // gathered ten frames of 1 Hz.
    const double gained = kTwoPi * 1.0 * b.framePeriod * k;
    EXPECT_NEAR(phaseDistance(leftOf(pairAt(second, k)), leftOf(reference->harmonics[0]->phasePairs[k]) + gained),
                0.0, 5e-4);
    deleteNoteBody(reference);
}

TEST_F(NotePhases, AFrameWithoutFrequencyIsLeftAloneAndRestartsTheOffset) {
    NoteBody& b = body(second);
    NoteBody* reference = nullptr;
    ASSERT_TRUE(duplicateNoteBody(&b, &reference, false, false, false, 0, nullptr, false, -1.0f, -1.0f, false));
    for (int32_t i = 0; i < b.frameCount(); ++i) {
        b.harmonics[0]->frequencies[i] = 201.0f;
    }
    b.harmonics[0]->frequencies[5] = 0.0f;
    // Kept to show that the alignment does not write to a frame whose frequency is 0.
    const uint32_t silent = pairAt(second, 5);
    b.alignPhases(false, reference, nullptr, track, -1, -1);
    EXPECT_EQ(pairAt(second, 5), silent);
    // From frame 6 on the offset grows again from 0.
    EXPECT_NEAR(phaseDistance(leftOf(pairAt(second, 6)), leftOf(reference->harmonics[0]->phasePairs[6])), 0.0, 2e-4);
    deleteNoteBody(reference);
}

}  // namespace

namespace {

// A long body shifted by a whole ratio: the offsets grow to many turns up or
// down, so every stored phase goes through the wrap. Each frame must hold the
// reference's phase plus the frequency gained so far, and the walk over
// per-frame lengths (equal to the period here) must store the same pairs.
struct ShiftCase {
    const char* name;
    double ratio;
    int32_t silentFrame;   // -1: none
};

// Takes over the two-note fixture and adds a third, longer note for each ratio.
class NotePhaseShifts : public NotePhases, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(NotePhaseShifts, EveryFrameHoldsTheReferencePhasePlusTheGainAndBothWalksAgree) {
    const ShiftCase& c = GetParam();
    const uint32_t n = appendNoteWithBody(track, 2.0f, 6.0f, 200.0f);
    NoteBody& b = body(n);
    const int32_t frames = b.frameCount();
    // Long enough for the silent frame 150 to have many frames on both sides. An octave up gains
    // 200 Hz over about four seconds, near 800 turns.
    ASSERT_GT(frames, 300);
    for (int32_t i = 0; i < frames; ++i) {
        // Uneven phases and a slow vibrato, left and right apart.
        b.harmonics[0]->phasePairs[i] = packPhasePair(0.7 * i + 0.01 * i * i, 2.0 + 0.3 * i);
        b.harmonics[0]->frequencies[i] = static_cast<float>(200.0 + 5.0 * std::sin(0.05 * i));
    }
    NoteBody* reference = nullptr;
    ASSERT_TRUE(duplicateNoteBody(&b, &reference, false, false, false, 0, nullptr, false, -1.0f, -1.0f, false));
    for (int32_t i = 0; i < frames; ++i) {
        b.harmonics[0]->frequencies[i] = static_cast<float>(b.harmonics[0]->frequencies[i] * c.ratio);
    }
    if (c.silentFrame >= 0) {
        b.harmonics[0]->frequencies[c.silentFrame] = 0.0f;
    }
    // Both walks must start from the same pairs, and the first one overwrites them.
    const std::vector<uint32_t> before(b.harmonics[0]->phasePairs, b.harmonics[0]->phasePairs + frames);

    std::vector<float> durations(static_cast<size_t>(frames), b.framePeriod);
    // The body only borrows this array, so the pointer is cleared again right after the call. Its
    // presence selects the walk over per-frame lengths; without it the second call takes the fixed
    // period.
    b.frameDurations = durations.data();
    b.alignPhases(false, reference, nullptr, track, -1, -1);
    b.frameDurations = nullptr;
    const std::vector<uint32_t> general(b.harmonics[0]->phasePairs, b.harmonics[0]->phasePairs + frames);

    std::copy(before.begin(), before.end(), b.harmonics[0]->phasePairs);
    b.alignPhases(false, reference, nullptr, track, -1, -1);

    double gained = 0.0;
    // Starts at 1 because the gain at a frame comes from the frequencies of the frame before it.
    for (int32_t i = 1; i < frames; ++i) {
        SCOPED_TRACE(i);
        const uint32_t pair = pairAt(n, i);
        EXPECT_EQ(pair, general[static_cast<size_t>(i)]);
        if (i == c.silentFrame) {
            // Left alone; the offset starts again from 0 after it.
            EXPECT_EQ(pair, before[static_cast<size_t>(i)]);
            gained = 0.0;
            continue;
        }
        // The frame after the silent one gets no gain: at frame 151 the sum is still 0, and it
        // grows again from frame 152. With -1 for no silent frame the test holds throughout, since
        // i - 1 is at least 0.
        if (i - 1 != c.silentFrame) {
            gained += kTwoPi *
                      (static_cast<double>(b.harmonics[0]->frequencies[i - 1]) -
                       static_cast<double>(reference->harmonics[0]->frequencies[i - 1])) *
                      b.framePeriod;
        }
        const uint32_t source = reference->harmonics[0]->phasePairs[i];
        EXPECT_NEAR(phaseDistance(leftOf(pair), leftOf(source) + gained), 0.0, 2e-4);
        // The right channel has phases of its own but must turn by the same gain.
        EXPECT_NEAR(phaseDistance((pair >> 16) / 10000.0, (source >> 16) / 10000.0 + gained), 0.0, 2e-4);
        // A full turn is 62,831.85 steps, so a wrapped phase stays below 62,832; a larger value
        // would mean the wrap was missed.
        EXPECT_LT(pair & 0xFFFFu, 62832u);
        EXPECT_LT(pair >> 16, 62832u);
    }
    deleteNoteBody(reference);
}

INSTANTIATE_TEST_SUITE_P(Ratios, NotePhaseShifts,
                         ::testing::Values(ShiftCase{"OctaveUp", 2.0, -1}, ShiftCase{"OctaveDown", 0.5, -1},
                                           ShiftCase{"SemitoneUp", 1.0594630943592953, -1},
                                           ShiftCase{"FifthDownWithASilentFrame", 0.6674199270850172, 150}),
                         [](const ::testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

}  // namespace
