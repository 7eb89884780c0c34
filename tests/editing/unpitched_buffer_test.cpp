// The unpitched buffer on small synthetic notes: a pitched tone handed to
// the unpitched notes of its span (a note per band made where none was), a
// note reaching past the buffer, and Escape in the note loop.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/analysis.h"
#include "analysis/unpitched_estimators.h"
#include "editing/unpitched_buffer.h"
#include "note_edits_fixture.h"

namespace {

class UnpitchedBufferTest : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        resetUnpitchedBuffer();
        t = zel();
        gTracks[t].samplesPerFrame = 441;   // 44.1 kHz at 0.01 s frames
    }
    void TearDown() override {
        resetUnpitchedBuffer();
        static_cast<HeadlessUiHost&>(uiHost()).keysDown.clear();
        NoteEditsTest::TearDown();
    }
    int32_t unpitchedNotes() {
        int32_t n = 0;
        for (uint32_t i = 0; i < count(t); ++i) {
            n += note(t, i).body != nullptr && (note(t, i).body->flags & kBodyFlagSingleValue) != 0;
        }
        return n;
    }
    // Summed amplitude of the unpitched notes at a track frame.
    double unpitchedEnergy(int32_t frame) {
        double sum = 0.0;
        for (uint32_t i = 0; i < count(t); ++i) {
            const NoteBody* b = note(t, i).body;
            if (b == nullptr || (b->flags & kBodyFlagSingleValue) == 0) {
                continue;
            }
            const int32_t start = static_cast<int32_t>((note(t, i).effectiveStart + 0.0005) / 0.01);
            const int32_t q = frame - start;
            if (q < 0 || q >= b->frameCount()) {
                continue;
            }
            for (int32_t m = 0; m < b->harmonicCount; ++m) {
                for (int32_t k = 0; k < b->layerCounts[m]; ++k) {
                    sum += b->harmonics[m]->amplitudes[static_cast<size_t>(k) * b->frameCount() + q];
                }
            }
        }
        return sum;
    }
    int32_t t = -1;
};

TEST_F(UnpitchedBufferTest, ASpanWithoutUnpitchedNotesGetsANotePerBand) {
    const uint32_t n = tone(t, 1.0f, 1.3f, 440.0f);
    select({n});
    ASSERT_TRUE(transferSelectionToUnpitched(255, nullptr));
    ASSERT_GT(gBandTableCount, 0);
    EXPECT_EQ(unpitchedNotes(), gBandTableCount);
    // The tone's harmonics went over: the pitched note is silent, the bands sound.
    for (uint32_t i = 0; i < count(t); ++i) {
        const NoteBody* b = note(t, i).body;
        if (b != nullptr && (b->flags & kBodyFlagSingleValue) == 0) {
            int32_t layers = 0;
            for (int32_t m = 0; m < b->harmonicCount; ++m) {
                layers += b->layerCounts[m];
            }
            EXPECT_EQ(layers, 0);
        }
    }
    EXPECT_GT(unpitchedEnergy(115), 1000.0);
}

TEST_F(UnpitchedBufferTest, ANotePastTheBufferKeepsItsFramesOutside) {
    const uint32_t n = tone(t, 1.0f, 1.5f, 440.0f);
    selectRange(1.1f, 1.2f);
    ASSERT_TRUE(selectNote(n, nullptr, nullptr, false, false, true, false, true));
    gCurrentSelection->startTime = 1.1f;
    gCurrentSelection->endTime = 1.2f;
    ASSERT_TRUE(setUpUnpitchedBuffer(1.1f, 1.2f, false));
    ASSERT_TRUE(transferNoteToUnpitchedBuffer(static_cast<int32_t>(n), 255));
    const NoteBody* b = note(t, n).body;
    ASSERT_GE(b->layerCounts[0], 1);
    EXPECT_EQ(b->harmonics[0]->amplitudes[15], 0) << "inside the buffer";
    EXPECT_EQ(b->harmonics[0]->amplitudes[40], 3000) << "outside it";
}

TEST_F(UnpitchedBufferTest, EscapeInTheNoteLoopStillUpdatesTheSpan) {
    const uint32_t n = tone(t, 1.0f, 1.3f, 440.0f);
    select({n});
    static_cast<HeadlessUiHost&>(uiHost()).keysDown = {0x1B};
    EXPECT_FALSE(transferSelectionToUnpitched(255, nullptr));
    EXPECT_GT(unpitchedNotes(), 0);
}

// A band note starting inside the span: the frames before it get a new note
// of the band that ends where it starts; from there it is used.
TEST_F(UnpitchedBufferTest, ABandNoteStartingInsideTheSpanIsJoinedByANewOne) {
    ASSERT_TRUE(startAnalysisPool(false, true));
    ASSERT_GT(gBandTableCount, 0);
    const float P = unpitchedBandFrequency(static_cast<uint8_t>(gBandTable[0].code), 1);
    const uint32_t n = tone(t, 1.0f, 1.3f, 440.0f);
    const uint32_t band = tone(t, 1.15f, 1.4f, P, 0);
    NoteBody* body = note(t, band).body;
    ASSERT_TRUE(body->resize(-1, 255, nullptr, kPeriod, 1));   // one value for all frames: unpitched
    body->pitchTrack[0] = P;
    select({n});
    ASSERT_TRUE(transferSelectionToUnpitched(255, nullptr));
    std::vector<const NoteRecord*> notes;
    for (uint32_t i = 0; i < count(t); ++i) {
        const NoteBody* b = note(t, i).body;
        if (b != nullptr && (b->flags & kBodyFlagSingleValue) != 0 && b->pitchTrack[0] == P) {
            notes.push_back(&note(t, i));
        }
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(notes[0]->start, 1.0f, 0.006f);
    EXPECT_NEAR(notes[0]->end, 1.15f, 0.006f);
    EXPECT_NEAR(notes[1]->start, 1.15f, 0.006f);
}

// Two notes of one band over the same frames: the first in note order takes
// the band's energy, the second keeps what it had.
TEST_F(UnpitchedBufferTest, OfTwoNotesOfABandTheFirstIsUsed) {
    ASSERT_TRUE(startAnalysisPool(false, true));
    const float P = unpitchedBandFrequency(static_cast<uint8_t>(gBandTable[0].code), 1);
    const uint32_t n = tone(t, 1.0f, 1.3f, 440.0f);
    for (int32_t k = 0; k < 2; ++k) {
        const uint32_t band = tone(t, 1.0f + 0.05f * k, 1.3f, P, 0);
        NoteBody* body = note(t, band).body;
        ASSERT_TRUE(body->resize(-1, 255, nullptr, kPeriod, 1));
        body->pitchTrack[0] = P;
    }
    select({n});
    ASSERT_TRUE(transferSelectionToUnpitched(255, nullptr));
    const auto energy = [&](uint32_t index) {
        const NoteBody* b = note(t, index).body;
        double sum = 0.0;
        for (int32_t m = 0; m < b->harmonicCount; ++m) {
            for (int32_t k = 0; k < b->layerCounts[m] * b->frameCount(); ++k) {
                sum += b->harmonics[m]->amplitudes[k];
            }
        }
        return sum;
    };
    // New notes of the other bands moved the indices: the two are found again.
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < count(t); ++i) {
        const NoteBody* b = note(t, i).body;
        if (b != nullptr && (b->flags & kBodyFlagSingleValue) != 0 && b->pitchTrack[0] == P) {
            found.push_back(i);
        }
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(note(t, found[1]).start, 1.05f, 1e-4f);
    EXPECT_GT(energy(found[0]), 0.0);
    EXPECT_EQ(energy(found[1]), 0.0);
}

TEST(UnpitchedEstimators, ASinusoidFrameIsMeasuredBack) {
    std::vector<float> samples(441 * 20, 0.0f);
    for (int32_t f = 0; f < 20; ++f) {
        addSinusoidFrame(samples.data(), f * 441, static_cast<int64_t>(samples.size()), 441, 44100.0f, 1000.0f,
                         500.0f, 0.7f + static_cast<float>(6.283185307179586 * 500.0 * f * 441 / 44100.0));
    }
    float amplitude = 0.0f;
    float phase = 0.0f;
    estimatePartialAt(samples.data(), static_cast<int64_t>(samples.size()), 10 * 441 + 220 - 2205, 4410, 10 * 441,
                      44100.0f, 500.0f, false, &amplitude, &phase);
    EXPECT_NEAR(amplitude, 1000.0f, 10.0f);
    const double expected = std::fmod(0.7 + 6.283185307179586 * 500.0 * 10 * 441 / 44100.0, 6.283185307179586);
    EXPECT_NEAR(std::remainder(phase - expected, 6.283185307179586), 0.0, 0.02);
}

}  // namespace
