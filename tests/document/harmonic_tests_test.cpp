// Harmonic sound tests: which harmonics of a body sound, and silencing one.
#include <memory>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// A body has to be freed by deleteNoteBody and not by plain delete; with this deleter a unique_ptr
// does so however the test ends.
struct BodyDeleter {
    void operator()(NoteBody* body) const { deleteNoteBody(body); }
};

class HarmonicTests : public DocumentTest {
protected:
    // A silent body of 6 harmonics of 2 layers and 5 frames.
    std::unique_ptr<NoteBody, BodyDeleter> silentBody() {
        // The body is built through a local note record that is never stored in the track, so the
        // returned pointer is its only owner.
        const int32_t t = addTrack();
        NoteRecord note{};
        note.reset(1);
        // The frame count follows from the note's length, so an end of five frame periods gives
        // five frames.
        note.end = static_cast<float>(5 * gTracks[t].framePeriod);
        note.frequency = 200.0f;
        note.level = 0;
        EXPECT_TRUE(note.createBody(0, nullptr, t, nullptr, 0.0f));
        // Entries beyond the six listed are zero, and resize is told to use just six harmonics.
        uint8_t counts[kMaxHarmonics] = {2, 2, 2, 2, 2, 2};
        EXPECT_TRUE(note.body->resize(-1, 6, counts, 0.0f, -1));
        return std::unique_ptr<NoteBody, BodyDeleter>(note.body);
    }
};

TEST_F(HarmonicTests, OnlyHarmonicThreeSounds) {
    auto body = silentBody();
    // Amplitudes are stored layer after layer with five frames each, so layer 1, frame 4 is index
    // 9, the last of the ten values.
    body->harmonics[2]->amplitudes[1 * 5 + 4] = 7;   // layer 1, last frame of harmonic 3
    for (uint8_t h = 0; h <= 6; ++h) {
        SCOPED_TRACE(static_cast<int>(h));
        // The first test includes harmonic index h and the second excludes it. With sound only at
        // index 2, "from 2" is true and "below 2" false; at 3 both turn round.
        EXPECT_EQ(body->hasSoundFromHarmonic(h), h <= 2);
        EXPECT_EQ(body->hasSoundBelowHarmonic(h), h >= 3);
    }
    // A start beyond the harmonic count must answer false and not read past the harmonics.
    EXPECT_FALSE(body->hasSoundFromHarmonic(200));
}

// The layer count decides what is heard, not the stored values. Starting from 0 and stopping below
// 6 both cover all six harmonics, so neither may count the leftover 9.
TEST_F(HarmonicTests, AHarmonicWithoutLayersIsSilent) {
    auto body = silentBody();
    body->harmonics[4]->amplitudes[0] = 9;
    body->layerCounts[4] = 0;   // the stored amplitude is outside every layer
    EXPECT_FALSE(body->hasSoundFromHarmonic(0));
    EXPECT_FALSE(body->hasSoundBelowHarmonic(6));
}

TEST_F(HarmonicTests, SilencingTouchesOnlyTheAmplitudesOfOneHarmonic) {
    auto body = silentBody();
    for (int32_t h = 0; h < 6; ++h) {
        // Ten values are the two layers of five frames. Every harmonic is filled, so a change to a
        // neighbour would show.
        std::fill(body->harmonics[h]->amplitudes, body->harmonics[h]->amplitudes + 10, uint16_t{5});
        std::fill(body->harmonics[h]->pannings, body->harmonics[h]->pannings + 10, int16_t{-3});
    }
    body->silenceHarmonic(3);
    EXPECT_TRUE(std::all_of(body->harmonics[3]->amplitudes, body->harmonics[3]->amplitudes + 10,
                            [](uint16_t a) { return a == 0; }));
    EXPECT_EQ(body->harmonics[3]->pannings[9], -3);
    // Index 3 is the fourth harmonic of a 200 Hz note, hence 4 * 200 = 800; silencing leaves it
    // alone.
    EXPECT_EQ(body->harmonics[3]->frequencies[0], 800.0f);
    EXPECT_EQ(body->layerCounts[3], 2);
    EXPECT_EQ(body->harmonics[2]->amplitudes[9], 5);
    EXPECT_EQ(body->harmonics[4]->amplitudes[0], 5);
    body->silenceHarmonic(6);    // at the harmonic count: nothing
    body->silenceHarmonic(60);
    EXPECT_EQ(body->harmonics[5]->amplitudes[0], 5);
}

}  // namespace
