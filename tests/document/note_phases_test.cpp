// Phase alignment of note bodies: continuing a preceding body, following a
// reference copy with the frequency difference accumulated, and frames
// without frequency.
#include <cmath>
#include <numbers>

#include "document/note_body.h"
#include "document/note_phases.h"
#include "document_fixture.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double leftOf(uint32_t pair) { return static_cast<double>(pair & 0xFFFFu) / 10000.0; }

double wrapped(double phase) {
    phase = std::fmod(phase, kTwoPi);
    return phase < 0.0 ? phase + kTwoPi : phase;
}

// The circular distance of two phases.
double phaseDistance(double a, double b) {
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
    const double step = 200.0 * kTwoPi * before.framePeriod;
    const double expected = leftOf(before.harmonics[0]->phasePairs[last]) + step;
    const double spacing = leftOf(pairAt(second, 1)) - leftOf(pairAt(second, 0));
    after.alignPhases(false, nullptr, &before, track, -1, -1);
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
    const uint32_t silent = pairAt(second, 5);
    b.alignPhases(false, reference, nullptr, track, -1, -1);
    EXPECT_EQ(pairAt(second, 5), silent);
    // From frame 6 on the offset grows again from 0.
    EXPECT_NEAR(phaseDistance(leftOf(pairAt(second, 6)), leftOf(reference->harmonics[0]->phasePairs[6])), 0.0, 2e-4);
    deleteNoteBody(reference);
}

}  // namespace
