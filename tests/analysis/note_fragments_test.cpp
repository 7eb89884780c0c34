// Fragments too brief for the analysis window are told from notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis_test_support.h"

namespace {

// A four-frame analysis window (a 2,048-sample FFT over 512-sample frames).
constexpr int32_t kWindow = 4;

struct LeadCase {
    const char* what;
    UnpitchedHit early;
    UnpitchedHit later;
    bool dropped;
};

class UnpitchedLeads : public ::testing::TestWithParam<LeadCase> {};

TEST_P(UnpitchedLeads, TheEarlierNoteIsDroppedOnlyWhenItIsTheLaterHitsLead) {
    const LeadCase& c = GetParam();
    // Given later first: the rule must not depend on the notes' order.
    const std::vector<uint32_t> leads = findUnpitchedLeads({c.later, c.early}, kWindow);
    if (c.dropped) {
        EXPECT_EQ(leads, std::vector<uint32_t>{c.early.index});
    } else {
        EXPECT_TRUE(leads.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpitchedLeads,
    ::testing::Values(
        // The hat of a groove: three faint frames 35 ms ahead of the hit.
        LeadCase{"faint frames ending at the hit", {7, 100, 103, 15.0f}, {8, 103, 128, 453.0f}, true},
        LeadCase{"one faint frame two frames ahead", {7, 100, 101, 4.0f}, {8, 102, 125, 86.0f}, true},
        LeadCase{"overlapping the hit by one frame", {7, 100, 105, 38.0f}, {8, 104, 130, 1974.0f}, true},
        // A soft hat a window or more before the next hit is a hit.
        LeadCase{"a window and a frame ahead", {7, 100, 103, 15.0f}, {8, 105, 128, 453.0f}, false},
        // Only 15 dB below: a note of its own (a flam), not a window's edge.
        LeadCase{"not faint enough", {7, 100, 103, 80.0f}, {8, 103, 128, 453.0f}, false},
        // A tail that runs on into the hit is not an edge of its window.
        LeadCase{"running on into the hit", {7, 100, 106, 15.0f}, {8, 103, 128, 453.0f}, false},
        // Two notes of one hit start together: neither is the other's lead.
        LeadCase{"starting with the hit", {7, 103, 104, 5.0f}, {8, 103, 128, 453.0f}, false}),
    analysis_test::caseName<LeadCase>);

// A note of one window or less was never seen whole by a window; a note a
// frame longer was, and stays.
TEST(NoteFragments, PitchedNotesNoLongerThanOneWindowAreDropped) {
    const std::vector<PitchedSpan> notes = {
        {0, 10, 11},   // one frame
        {1, 20, 24},   // exactly one window
        {2, 30, 35},   // one frame more than a window
        {3, 40, 80},   // a held note
    };
    EXPECT_EQ(findUnmeasuredPitchedNotes(notes, kWindow), (std::vector<uint32_t>{0, 1}));
}

}  // namespace

namespace {

// A tone of two harmonics (587 and 1,174 Hz, 3,000 and 1,000) falling from
// frame 110 by fallDb a frame, and a faint tone beside one of them; frames of
// 11.6 ms (512 samples), a resolution of 21.5 Hz (a 2,048-sample FFT).
constexpr int32_t kSkirtHarmonics = 2;
constexpr double kSkirtFramePeriod = 512.0 / 44100.0;
constexpr float kSkirtResolution = 44100.0f / 2048.0f;

struct SkirtCase {
    const char* what;
    float fallDb;          // per frame, from frame 110
    float frequency;       // of the faint tone (Hz)
    int32_t start;         // its frames
    int32_t end;
    float amplitude;
    bool dropped;
};

class FallSkirts : public ::testing::TestWithParam<SkirtCase> {};

TEST_P(FallSkirts, AFaintToneBesideAFastFallIsItsSkirt) {
    const SkirtCase& c = GetParam();
    SoundingTone falling{4, 60, 587.0f, {}};
    for (int32_t f = 60; f < 130; ++f) {
        const float gain = f < 110 ? 1.0f : std::pow(10.0f, -c.fallDb * static_cast<float>(f - 109) / 20.0f);
        falling.harmonics.push_back(3000.0f * gain);
        falling.harmonics.push_back(1000.0f * gain);
    }
    SoundingTone faint{9, c.start, c.frequency, {}};
    for (int32_t f = c.start; f < c.end; ++f) {
        faint.harmonics.push_back(c.amplitude);
        faint.harmonics.push_back(0.0f);
    }
    const std::vector<uint32_t> skirts =
        findFallSkirts({faint, falling}, kSkirtHarmonics, kSkirtFramePeriod, kSkirtResolution, kWindow);
    EXPECT_EQ(skirts, c.dropped ? std::vector<uint32_t>{9} : std::vector<uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallSkirts,
    ::testing::Values(
        // An electric piano's key let go: 9 dB a frame, a skirt 60 Hz above
        // at -19 dB while the window sees the fall (it allows -9.8 dB).
        SkirtCase{"beside a released key", 9.0f, 647.0f, 107, 113, 340.0f, true},
        SkirtCase{"beside the second harmonic", 9.0f, 1234.0f, 107, 113, 113.0f, true},
        // A fade of 1 dB a frame leaves nothing 60 Hz away (-28.6 dB allowed).
        SkirtCase{"beside a slow fade", 1.0f, 647.0f, 107, 113, 340.0f, false},
        // Louder than the skirt the fall can leave: a note of its own.
        SkirtCase{"louder than the skirt", 9.0f, 647.0f, 107, 113, 1500.0f, false},
        // A tone that goes on after the window has left the fall.
        SkirtCase{"going on after the fall", 9.0f, 647.0f, 107, 130, 340.0f, false},
        SkirtCase{"begun well before the fall", 9.0f, 647.0f, 90, 113, 340.0f, false},
        // Within a resolution width of the partial the peak is the tone itself.
        SkirtCase{"on the partial", 9.0f, 597.0f, 107, 113, 340.0f, false}),
    analysis_test::caseName<SkirtCase>);

}  // namespace

namespace {

struct TailCase {
    const char* what;
    std::vector<PitchedPiece> pieces;
    std::vector<std::pair<uint32_t, uint32_t>> joins;
};

class PitchedTails : public ::testing::TestWithParam<TailCase> {};

TEST_P(PitchedTails, AQuietContinuationOfANoteOfItsPitchIsItsTail) {
    const TailCase& c = GetParam();
    EXPECT_EQ(findPitchedTails(c.pieces), c.joins);
}

// Notes: index, start, end (frames), pitch, level.
INSTANTIATE_TEST_SUITE_P(
    Cases, PitchedTails,
    ::testing::Values(
        // A glockenspiel's ring, lost for a moment, comes back 9 dB down.
        TailCase{"ring going on where the note ended", {{3, 40, 80, 84.0f, 900.0f}, {4, 80, 120, 84.1f, 300.0f}}, {{3, 4}}},
        TailCase{"ring after one empty frame", {{3, 40, 80, 84.0f, 900.0f}, {4, 81, 120, 83.9f, 300.0f}}, {{3, 4}}},
        TailCase{"ring overlapping by a frame", {{3, 40, 80, 84.0f, 900.0f}, {4, 79, 120, 84.0f, 300.0f}}, {{3, 4}}},
        // A note struck again is about as loud as the one it interrupts.
        TailCase{"the same pitch struck again", {{3, 40, 80, 84.0f, 900.0f}, {4, 80, 120, 84.0f, 700.0f}}, {}},
        TailCase{"a rest of two frames", {{3, 40, 80, 84.0f, 900.0f}, {4, 82, 120, 84.0f, 300.0f}}, {}},
        TailCase{"a semitone away", {{3, 40, 80, 84.0f, 900.0f}, {4, 80, 120, 85.0f, 300.0f}}, {}},
        TailCase{"starting with the note", {{3, 40, 41, 84.0f, 900.0f}, {4, 40, 120, 84.0f, 300.0f}}, {}},
        // Two pieces of one ring both go on the note, the second after the
        // first has lengthened it; given in any order.
        TailCase{"a ring in two pieces",
                 {{5, 120, 160, 84.0f, 200.0f}, {3, 40, 80, 84.0f, 900.0f}, {4, 80, 120, 84.0f, 400.0f}},
                 {{3, 4}, {3, 5}}},
        // Of two notes ending there the one nearest in pitch takes the tail.
        TailCase{"the nearest pitch",
                 {{3, 40, 80, 84.4f, 900.0f}, {6, 20, 80, 83.9f, 900.0f}, {4, 80, 120, 84.0f, 300.0f}},
                 {{6, 4}}}),
    analysis_test::caseName<TailCase>);

}  // namespace

namespace {

// A harpsichord's D4 let go as C4 is plucked: the line of D4 goes on onto a
// partial of C4's pluck near 320 Hz, off C4's harmonics, and the pitch split
// cuts it off as a faint note (frames of 11.6 ms, a four-frame window).
struct CarriedCase {
    const char* what;
    PitchedPiece carried;          // index 2
    PitchedPiece struck;           // index 3
    std::vector<PitchedSpan> built;
    bool dropped;
};

class CarriedAttackPartials : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(CarriedAttackPartials, ALineOfALetGoToneRunOntoAnAttacksPartialIsNoNote) {
    const CarriedCase& c = GetParam();
    const PitchedPiece ending{1, 746, 773, 62.0f, 4143.0f};
    const std::vector<uint32_t> carried = findCarriedAttackPartials({c.struck, ending, c.carried}, c.built, kWindow);
    EXPECT_EQ(carried, c.dropped ? std::vector<uint32_t>{2} : std::vector<uint32_t>{});
}

// Notes: index, start, end (frames), pitch, level; built spans: index, start, end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedAttackPartials,
    ::testing::Values(
        CarriedCase{"the pluck's partial", {2, 773, 781, 63.45f, 1923.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 781}, {3, 774, 802}}, true},
        // A line of its own, begun where the other ended, is a note.
        CarriedCase{"a line of its own", {2, 773, 781, 63.45f, 1923.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 773}, {2, 773, 781}, {3, 774, 802}}, false},
        // A voice stepping to a chord tone held with the new chord.
        CarriedCase{"held with the louder note", {2, 773, 801, 63.45f, 1923.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 801}, {3, 774, 802}}, false},
        CarriedCase{"on the louder note's harmonic", {2, 773, 781, 72.0f, 1923.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 781}, {3, 774, 802}}, false},
        CarriedCase{"below the louder note", {2, 773, 781, 63.45f, 1923.0f}, {3, 774, 802, 66.0f, 6687.0f},
                    {{1, 746, 781}, {3, 774, 802}}, false},
        CarriedCase{"not far below", {2, 773, 781, 63.45f, 4000.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 781}, {3, 774, 802}}, false},
        CarriedCase{"no attack within a window", {2, 773, 781, 63.45f, 1923.0f}, {3, 778, 802, 60.0f, 6687.0f},
                    {{1, 746, 781}, {3, 778, 802}}, false},
        // Within half a semitone the line holds its note's pitch.
        CarriedCase{"the ending note's pitch", {2, 773, 781, 62.4f, 1923.0f}, {3, 774, 802, 60.0f, 6687.0f},
                    {{1, 746, 781}, {3, 774, 802}}, false}),
    analysis_test::caseName<CarriedCase>);

}  // namespace

namespace {

// Three harmonics a frame (1,000, 500 and 300 when held), 100 frames; a
// restrike must fall 6 dB within 10 frames on either side after 20 steady.
constexpr int32_t kHarmonics = 3;
constexpr int32_t kFrames = 100;
constexpr int32_t kReach = 10;
constexpr int32_t kSteady = 20;
constexpr float kHeld[kHarmonics] = {1000.0f, 500.0f, 300.0f};

// The gain of each harmonic at a frame.
using Envelope = float (*)(int32_t frame, int32_t harmonic);

std::vector<float> levelsOf(Envelope envelope) {
    std::vector<float> levels;
    for (int32_t f = 0; f < kFrames; ++f) {
        for (int32_t h = 0; h < kHarmonics; ++h) {
            levels.push_back(kHeld[h] * envelope(f, h));
        }
    }
    return levels;
}

// Down to -20 dB over frames 50..55 and back over 55..60.
float restruckGain(int32_t f) {
    const int32_t away = f < 55 ? 55 - f : f - 55;
    return away >= 5 ? 1.0f : 0.1f + 0.9f * static_cast<float>(away) / 5.0f;
}

struct RestrikeCase {
    const char* what;
    Envelope envelope;
    bool struck;
};

class RestrikeTroughs : public ::testing::TestWithParam<RestrikeCase> {};

TEST_P(RestrikeTroughs, AToneFallingAwayAndBackTogetherIsStruckAgainWhereItFalls) {
    const RestrikeCase& c = GetParam();
    const std::vector<int32_t> troughs = findRestrikeTroughs(levelsOf(c.envelope), kHarmonics, kReach, kSteady);
    if (!c.struck) {
        EXPECT_TRUE(troughs.empty()) << troughs.front();
        return;
    }
    ASSERT_EQ(troughs.size(), 1u);
    // Where the fall begins, not at its bottom (frame 55).
    EXPECT_GE(troughs[0], 49);
    EXPECT_LE(troughs[0], 52);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestrikeTroughs,
    ::testing::Values(
        RestrikeCase{"a held tone struck again", [](int32_t f, int32_t) { return restruckGain(f); }, true},
        // Its partials beat with the chord's: +-2 dB from frame to frame.
        RestrikeCase{"struck again while beating",
                     [](int32_t f, int32_t h) { return restruckGain(f) * ((f + h) % 2 == 0 ? 1.25f : 0.8f); }, true},
        // A tremolo of 12 dB every 16 frames never holds steady.
        RestrikeCase{"a tremolo",
                     [](int32_t f, int32_t) { return 0.625f + 0.375f * std::cos(6.2831853f * static_cast<float>(f) / 16.0f); },
                     false},
        // A vibrato moves the fundamental out of a formant while the second
        // harmonic moves in: the tone as a whole holds.
        RestrikeCase{"one harmonic dipping while another rises",
                     [](int32_t f, int32_t h) {
                         const float g = restruckGain(f);
                         return h == 0 ? g : h == 1 ? 1.0f + 2.0f * (1.0f - g) : 1.0f;
                     },
                     false},
        // Only the upper harmonics dip: the fundamental holds its level.
        RestrikeCase{"upper harmonics dipping alone",
                     [](int32_t f, int32_t h) { return h == 0 ? 1.0f : restruckGain(f); }, false},
        // A struck string fading away does not come back.
        RestrikeCase{"a fading tail",
                     [](int32_t f, int32_t) { return std::pow(0.9f, static_cast<float>(std::max(0, f - 50))); }, false}),
    analysis_test::caseName<RestrikeCase>);

// The second harmonic at a quarter of its held level until frame 52, then
// twice it: a new stroke's attack.
float liftedGain(int32_t f) { return f <= 52 ? 0.25f : 2.0f; }

class ToneChangeRestrikes : public ::testing::TestWithParam<RestrikeCase> {};

TEST_P(ToneChangeRestrikes, AStrongestHarmonicCancellingWhileAnotherRisesIsStruckAgainWhereThatRises) {
    const RestrikeCase& c = GetParam();
    const std::vector<int32_t> strikes = findToneChangeRestrikes(levelsOf(c.envelope), kHarmonics, kReach, kSteady);
    if (!c.struck) {
        EXPECT_TRUE(strikes.empty()) << strikes.front();
        return;
    }
    // The last frame before the second harmonic rises, not the fundamental's
    // bottom (frame 55).
    EXPECT_EQ(strikes, std::vector<int32_t>{52});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToneChangeRestrikes,
    ::testing::Values(
        RestrikeCase{"struck again over the old ring",
                     [](int32_t f, int32_t h) { return h == 0 ? restruckGain(f) : h == 1 ? liftedGain(f) : 1.0f; }, true},
        // A vibrato trades the fundamental for the second harmonic gradually.
        RestrikeCase{"one harmonic dipping while another swells",
                     [](int32_t f, int32_t h) {
                         const float g = restruckGain(f);
                         return h == 0 ? g : h == 1 ? 1.0f + 2.0f * (1.0f - g) : 1.0f;
                     },
                     false},
        // The fundamental dips with no harmonic rising: a beat.
        RestrikeCase{"a beat of the fundamental alone",
                     [](int32_t f, int32_t h) { return h == 0 ? restruckGain(f) : 1.0f; }, false},
        // A struck tone fading before the same change.
        RestrikeCase{"a fading struck tone",
                     [](int32_t f, int32_t h) {
                         const float fade = std::pow(0.95f, static_cast<float>(f));
                         return fade * (h == 0 ? restruckGain(f) : h == 1 ? liftedGain(f) : 1.0f);
                     },
                     false}),
    analysis_test::caseName<RestrikeCase>);

// A quarter second of 512-sample frames: the old stroke lies within it.
constexpr int32_t kQuickReach = 22;

// Struck at frame 0 (two frames of attack), fading 0.63 dB a frame, and
// struck again at frame 19, 7.7 dB down.
float fadingStrokes(int32_t f) {
    if (f < 2) {
        return 0.3f * static_cast<float>(f + 1);
    }
    return std::pow(0.93f, static_cast<float>(f < 19 ? f - 2 : f - 19));
}

// Held, then tongued off 2.5 dB a frame down to -20 dB from frame 8 and
// tongued on again at frame 20.
float tonguedAgain(int32_t f) {
    if (f < 8 || f >= 20) {
        return 1.0f;
    }
    return std::pow(10.0f, -0.125f * static_cast<float>(std::min(f, 15) - 7));
}

struct QuickRestrikeCase {
    const char* what;
    Envelope envelope;
    float vibratoCents;
    std::vector<int32_t> strikes;
    // The pitch from frame 16 on, in cents over the old stroke's.
    float riseCents = 0.0f;
};

class QuickRestrikes : public ::testing::TestWithParam<QuickRestrikeCase> {};

TEST_P(QuickRestrikes, AToneRisingAgainWithItsOwnFundamentalSoonAfterItsStrokeIsStruckAgain) {
    const QuickRestrikeCase& c = GetParam();
    std::vector<float> pitches;
    for (int32_t f = 0; f < kFrames; ++f) {
        const float cents = c.vibratoCents * std::sin(6.2831853f * static_cast<float>(f) / 12.0f) + (f >= 16 ? c.riseCents : 0.0f);
        pitches.push_back(440.0f * std::exp2(cents / 1200.0f));
    }
    // The frame before the attack's steepest step.
    EXPECT_EQ(findQuickRestrikes(levelsOf(c.envelope), kHarmonics, pitches, kQuickReach), c.strikes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickRestrikes,
    ::testing::Values(
        QuickRestrikeCase{"a fading tone struck again", [](int32_t f, int32_t) { return fadingStrokes(f); }, 0.0f, {18}},
        QuickRestrikeCase{"a held tone tongued again", [](int32_t f, int32_t) { return tonguedAgain(f); }, 0.0f, {19}},
        // Another note's attack lifts the upper harmonics alone.
        QuickRestrikeCase{"upper harmonics lifted under a fading tone",
                          [](int32_t f, int32_t h) {
                              return h == 0 ? std::pow(0.93f, static_cast<float>(f)) : 5.0f * fadingStrokes(f);
                          },
                          0.0f,
                          {}},
        // The fundamental rises alone: another note's partial changes the
        // tone's spectrum.
        QuickRestrikeCase{"a lower note's partial on the fundamental",
                          [](int32_t f, int32_t h) {
                              const float fade = std::pow(0.93f, static_cast<float>(f));
                              return h == 0 && f >= 19 ? fade + 3.0f * fadingStrokes(f) : fade;
                          },
                          0.0f,
                          {}},
        // A tremolo of 12 dB every 16 frames climbs slower than an attack.
        QuickRestrikeCase{"a tremolo",
                          [](int32_t f, int32_t) { return 0.625f + 0.375f * std::cos(6.2831853f * static_cast<float>(f) / 16.0f); },
                          0.0f,
                          {}},
        // A vibrato of +-30 cents swings the partials through the formants.
        QuickRestrikeCase{"a vibrato", [](int32_t f, int32_t) { return tonguedAgain(f); }, 30.0f, {}},
        // A sung release's short stroke holds too little of its vibrato to
        // show the swing; the level comes back 45 cents higher.
        QuickRestrikeCase{"a vibrato swinging up through the dip", [](int32_t f, int32_t) { return tonguedAgain(f); }, 0.0f,
                          {}, 45.0f},
        QuickRestrikeCase{"a tone tongued again a little sharp", [](int32_t f, int32_t) { return tonguedAgain(f); }, 0.0f,
                          {19}, 15.0f},
        // 20 dB down within a frame: the line lost the tone for a while.
        QuickRestrikeCase{"a tone lost for a moment", [](int32_t f, int32_t) { return f < 11 || f >= 19 ? 1.0f : 0.1f; }, 0.0f,
                          {}}),
    analysis_test::caseName<QuickRestrikeCase>);

}  // namespace

namespace {

// A tone of 200 frames of 0.01 s at level 1,000; the chord changes at frame
// 100.
constexpr int32_t kToneFrames = 200;
constexpr double kTenMilliseconds = 0.01;
constexpr int32_t kChange = 100;

// The tone's gain at a frame.
using ToneGain = float (*)(int32_t frame);

// Down to -8 dB at the change and back within 5 frames either side.
float struckAgainGain(int32_t f) {
    const int32_t away = std::abs(f - kChange);
    return away >= 5 ? 1.0f : 0.4f + 0.6f * static_cast<float>(away) / 5.0f;
}

// The other notes (start and end frame) of a chord change: one of the old
// chord ends just before it, two new ones begin and hold.
const std::vector<std::pair<int32_t, int32_t>> kChordChange = {{-20, 98}, {100, 200}, {102, 200}};

struct ChordRestrikeCase {
    const char* what;
    ToneGain gain;
    std::vector<std::pair<int32_t, int32_t>> others;
    std::vector<int32_t> strikes;
};

class ChordRestrikes : public ::testing::TestWithParam<ChordRestrikeCase> {};

TEST_P(ChordRestrikes, AHeldToneDippingAtAChordChangeIsStruckAgainWhereTheChordBegins) {
    const ChordRestrikeCase& c = GetParam();
    std::vector<float> levels;
    for (int32_t f = 0; f < kToneFrames; ++f) {
        levels.push_back(1000.0f * c.gain(f));
    }
    EXPECT_EQ(findChordRestrikes(levels, 1, c.others, kTenMilliseconds), c.strikes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChordRestrikes,
    ::testing::Values(
        // Where the first new note begins.
        ChordRestrikeCase{"a common tone struck again", struckAgainGain, kChordChange, {100}},
        ChordRestrikeCase{"a tone held through the change", [](int32_t) { return 1.0f; }, kChordChange, {}},
        // A moving voice: one note ends and one begins.
        ChordRestrikeCase{"one new note", struckAgainGain, {{-20, 98}, {100, 200}}, {}},
        ChordRestrikeCase{"nothing ending", struckAgainGain, {{100, 200}, {102, 200}}, {}},
        // Flickers of 0.1 s are no chord.
        ChordRestrikeCase{"brief notes beginning", struckAgainGain, {{-20, 98}, {100, 110}, {102, 112}}, {}},
        // Down 30 dB for a tenth of a second: the tone ended.
        ChordRestrikeCase{"a tone that ends",
                          [](int32_t f) { return std::abs(f - kChange) <= 5 ? 0.03f : 1.0f; }, kChordChange, {}},
        // Back 6 dB louder: another note's partial in the tone's place.
        ChordRestrikeCase{"a louder sound after the dip",
                          [](int32_t f) { return f > kChange ? 2.0f * struckAgainGain(f) : struckAgainGain(f); },
                          kChordChange, {}},
        // A tremolo of 12 dB every 16 frames never holds steady.
        ChordRestrikeCase{"a tremolo",
                          [](int32_t f) {
                              return 0.625f + 0.375f * std::cos(6.2831853f * static_cast<float>(f) / 16.0f);
                          },
                          kChordChange, {}}),
    analysis_test::caseName<ChordRestrikeCase>);

// A partial swinging 12 dB every 37 frames (another pipe or another note's
// partial beating with it), three times the fundamental's level at its peak.
float beatingGain(int32_t f) { return 3.0f * (0.625f + 0.375f * std::cos(6.2831853f * static_cast<float>(f) / 37.0f)); }

// The tone's fundamental and second harmonic at a frame.
using PartialGain = float (*)(int32_t frame, int32_t harmonic);

struct BeatingRestrikeCase {
    const char* what;
    PartialGain gain;
    std::vector<int32_t> strikes;
};

class BeatingChordRestrikes : public ::testing::TestWithParam<BeatingRestrikeCase> {};

TEST_P(BeatingChordRestrikes, TheTonesSteadyPartialsTellARestrikeUnderABeatingOne) {
    const BeatingRestrikeCase& c = GetParam();
    std::vector<float> harmonics;
    for (int32_t f = 0; f < kToneFrames; ++f) {
        for (int32_t h = 0; h < 2; ++h) {
            harmonics.push_back(1000.0f * c.gain(f, h));
        }
    }
    EXPECT_EQ(findChordRestrikes(harmonics, 2, kChordChange, kTenMilliseconds), c.strikes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeatingChordRestrikes,
    ::testing::Values(
        // The whole tone never holds within 6 dB; its fundamental does.
        BeatingRestrikeCase{"a fundamental struck again under a beating harmonic",
                            [](int32_t f, int32_t h) { return h == 0 ? struckAgainGain(f) : beatingGain(f); }, {100}},
        // The beating harmonic is shared with a note of the old chord and
        // goes with it.
        BeatingRestrikeCase{"a fundamental struck again as a shared harmonic leaves",
                            [](int32_t f, int32_t h) {
                                return h == 0 ? struckAgainGain(f) : f < kChange ? beatingGain(f) : 0.1f;
                            },
                            {100}},
        BeatingRestrikeCase{"a fundamental held through the change",
                            [](int32_t f, int32_t h) { return h == 0 ? 1.0f : beatingGain(f); }, {}},
        // Back 6 dB louder: another note's partial in the fundamental's place.
        BeatingRestrikeCase{"a fundamental coming back louder",
                            [](int32_t f, int32_t h) {
                                return h == 0 ? (f > kChange ? 2.0f : 1.0f) * struckAgainGain(f) : beatingGain(f);
                            },
                            {}},
        // A partial under a quarter of the strongest tells nothing.
        BeatingRestrikeCase{"a faint partial dipping",
                            [](int32_t f, int32_t h) { return h == 0 ? 0.2f * struckAgainGain(f) : beatingGain(f); },
                            {}}),
    analysis_test::caseName<BeatingRestrikeCase>);

}  // namespace

namespace {

// Levels of a note's first 0.4 s in frames of 0.01 s.
constexpr int32_t kSwellFrames = 40;
constexpr double kSwellFrame = 0.01;

using LevelAt = float (*)(int32_t frame);

struct SwellCase {
    const char* what;
    LevelAt level;
    int32_t frames;
    bool swells;
};

class Swells : public ::testing::TestWithParam<SwellCase> {};

TEST_P(Swells, ANoteSwellsInWhenItClimbsFromItsFirstFrameForAFifthOfASecond) {
    const SwellCase& c = GetParam();
    std::vector<float> levels;
    for (int32_t f = 0; f < c.frames; ++f) {
        levels.push_back(c.level(f));
    }
    EXPECT_EQ(swellsIn(levels, kSwellFrame), c.swells);
}

// A pad's attack: a straight climb over 0.4 s, with a beat of 1 dB.
float padAttack(int32_t f) {
    return (200.0f + 100.0f * static_cast<float>(f)) * (1.0f + 0.1f * std::sin(static_cast<float>(f)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Swells,
    ::testing::Values(
        SwellCase{"a slow attack", padAttack, kSwellFrames, true},
        // Struck: loudest at once, then it rings down.
        SwellCase{"a struck note", [](int32_t f) { return 4000.0f * std::exp(-0.05f * static_cast<float>(f)); },
                  kSwellFrames, false},
        // Full within 0.05 s and held: no longer climbing from 0.1 s on.
        SwellCase{"a quick attack held",
                  [](int32_t f) { return f < 5 ? 200.0f + 800.0f * static_cast<float>(f) : 4000.0f; }, kSwellFrames,
                  false},
        // A head louder than what follows is another tone's release.
        SwellCase{"a dip after the head",
                  [](int32_t f) { return f < 3 ? 2000.0f : f < 10 ? 1000.0f : 200.0f * static_cast<float>(f); },
                  kSwellFrames, false},
        // Climbing 3 dB only.
        SwellCase{"a shallow climb", [](int32_t f) { return 1000.0f + 15.0f * static_cast<float>(f); }, kSwellFrames,
                  false},
        // Its climb is not seen whole.
        SwellCase{"a note shorter than the climb", padAttack, 25, false}),
    analysis_test::caseName<SwellCase>);

// A chord change at frame 100 (0.01 s frames): the old chord's C4 ends at
// 110, its D4 is struck again at 100 and held, and an F4 swelling in is
// found at 120.
const std::vector<PitchedPiece> kLateSwell = {
    {0, 0, 110, 60.0f, 1000.0f}, {1, 100, 300, 62.0f, 1000.0f}, {2, 120, 300, 65.0f, 1000.0f}};

struct ChordSwellCase {
    const char* what;
    std::vector<PitchedPiece> pieces;
    std::vector<bool> swells;
    std::vector<std::pair<uint32_t, int32_t>> starts;
};

class ChordSwells : public ::testing::TestWithParam<ChordSwellCase> {};

TEST_P(ChordSwells, ASwellFoundLateAtAChordChangeStartsWithTheChord) {
    const ChordSwellCase& c = GetParam();
    EXPECT_EQ(findChordSwellStarts(c.pieces, c.swells, kTenMilliseconds), c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChordSwells,
    ::testing::Values(
        ChordSwellCase{"a swell found late", kLateSwell, {false, false, true}, {{2, 100}}},
        ChordSwellCase{"a note that does not swell", kLateSwell, {false, false, false}, {}},
        // Two swells found late: both go to the earliest start, not to each other.
        ChordSwellCase{"two swells",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 120, 300, 65.0f, 1.0f},
                        {3, 125, 300, 69.0f, 1.0f}},
                       {false, false, true, true},
                       {{2, 100}, {3, 100}}},
        // Within 0.05 s of the other start: found with it.
        ChordSwellCase{"a swell found with the chord",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 103, 300, 65.0f, 1.0f}},
                       {false, false, true},
                       {}},
        // Up to 0.25 s after it, and no later: a note of its own.
        ChordSwellCase{"a swell a quarter second after",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 125, 300, 65.0f, 1.0f}},
                       {false, false, true},
                       {{2, 100}}},
        ChordSwellCase{"a swell too long after",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 126, 300, 65.0f, 1.0f}},
                       {false, false, true},
                       {}},
        // The note before ends as the swell begins: a line of one voice.
        ChordSwellCase{"a legato step",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 125, 62.0f, 1.0f}, {2, 120, 300, 65.0f, 1.0f}},
                       {false, false, true},
                       {}},
        // Nothing of the old chord ends there.
        ChordSwellCase{"a note added to a held chord",
                       {{0, 0, 300, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 120, 300, 65.0f, 1.0f}},
                       {false, false, true},
                       {}},
        // Its own pitch sounds from before the change into it.
        ChordSwellCase{"its pitch held before",
                       {{0, 0, 110, 60.0f, 1.0f}, {1, 100, 300, 62.0f, 1.0f}, {2, 120, 300, 65.0f, 1.0f},
                        {3, 0, 115, 65.2f, 1.0f}},
                       {false, false, true, false},
                       {}}),
    analysis_test::caseName<ChordSwellCase>);

}  // namespace
