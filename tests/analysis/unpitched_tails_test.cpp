// Unpitched notes are cut at the strokes that land in their decay, and the
// later pieces of a band that are its ring go onto the notes they ring on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis_test_support.h"

namespace {

using analysis_test::caseName;

struct ReattackCase {
    const char* what;
    std::vector<float> levels;
    std::vector<int32_t> cuts;
    // The loudest level of any band per frame (none: the note's own).
    std::vector<float> loudest = {};
    // Frames of the note's own stroke, where no cut falls.
    int32_t attackFrames = 0;
};

class UnpitchedReattacks : public ::testing::TestWithParam<ReattackCase> {};

TEST_P(UnpitchedReattacks, ANoteIsCutWhereAStrokeRisesOutOfItsDecay) {
    const ReattackCase& c = GetParam();
    EXPECT_EQ(findUnpitchedReattacks(c.levels, c.loudest, c.attackFrames), c.cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpitchedReattacks,
    ::testing::Values(
        // A soft hi-hat a sixteenth after a snare, in the bands the snare's
        // decay still holds: the segment walked on through it.
        ReattackCase{"a stroke in the decay", {3000, 2000, 1200, 700, 2400, 2000}, {4}},
        ReattackCase{"a stroke rising over two frames", {3000, 2000, 1200, 700, 1200, 2000, 1800}, {5}},
        ReattackCase{"two strokes", {3000, 1500, 700, 2500, 1500, 600, 2200, 1000}, {3, 6}},
        // The beating of a decay: a 7 dB bump far below the note's peak.
        ReattackCase{"a bump below ten dB under the peak", {3000, 2000, 1200, 300, 800, 600}, {}},
        ReattackCase{"a rise of less than seven dB", {3000, 2000, 1200, 700, 1400, 1200}, {}},
        // A tom's ring beating: it swells over three frames out of its decay.
        ReattackCase{"a swell over three frames", {3000, 2000, 1200, 700, 900, 1300, 3000, 2000}, {}},
        // The rounding noise of a silent tail, a step or two of the source.
        ReattackCase{"rounding noise", {2, 1, 1, 0, 2, 1, 0, 1}, {}},
        // A stroke 30 dB under the low band of a tom struck at that moment.
        ReattackCase{"a stroke under a far louder band",
                     {3000, 2000, 1200, 700, 2400, 2000},
                     {},
                     {100000, 100000, 90000, 90000, 90000, 80000}},
        ReattackCase{"a stroke beside a band not so loud",
                     {3000, 2000, 1200, 700, 2400, 2000},
                     {4},
                     {30000, 30000, 30000, 30000, 30000, 30000}},
        // The note's own attack, even one that takes three frames.
        ReattackCase{"the note's own attack", {100, 800, 3000, 2000, 1000}, {}},
        // A tom's upper band: the low hit's share of it hands over to the
        // band's own segment within the stroke's first frames.
        ReattackCase{"a dip in the stroke's own frames", {874, 864, 85, 183, 314, 299, 366, 381, 270}, {}, {}, 4},
        ReattackCase{"a stroke after the stroke's own frames", {3000, 2000, 1200, 900, 700, 2400, 2000}, {5}, {}, 4},
        // Two modes of a ring beating: the band falls 10 dB in a frame and
        // comes back no louder than before the fall; a stroke rises above it.
        ReattackCase{"a ring's beat", {3000, 2000, 1600, 1500, 150, 500, 1400, 1000}, {}},
        ReattackCase{"a stroke out of a beat's notch", {3000, 2000, 1600, 1500, 150, 500, 2400, 1000}, {6}},
        ReattackCase{"a stroke out of a slower fall", {3000, 2000, 1600, 1500, 600, 500, 1400, 1000}, {6}},
        ReattackCase{"one frame", {3000}, {}}),
    caseName<ReattackCase>);

// A half-second ring at 11.6 ms frames, and a four-frame analysis window.
constexpr int32_t kWindow = 4;
constexpr int32_t kRing = 43;

struct TailCase {
    const char* what;
    std::vector<BandPiece> pieces;
    std::vector<std::pair<uint32_t, uint32_t>> joins;
};

class UnpitchedTails : public ::testing::TestWithParam<TailCase> {};

TEST_P(UnpitchedTails, ABandsRingGoesOntoTheNoteItRingsOn) {
    const TailCase& c = GetParam();
    EXPECT_EQ(findUnpitchedTails(c.pieces, kWindow, kRing), c.joins);
}

// Pieces: index, band, start, end (frames), level per frame.
const BandPiece kStroke{1, 100.0f, 10, 14, {3000, 2000, 1000, 500}};
const BandPiece kSlowDecay{1, 100.0f, 10, 30, {1000, 900, 800, 700, 650, 600, 560, 520, 500, 480,
                                               460, 440, 420, 400, 380, 360, 340, 320, 300, 280}};

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpitchedTails,
    ::testing::Values(
        // The band dipped below its background for two frames and came back
        // no louder than it was: the same sound.
        TailCase{"back after a dip", {kStroke, {2, 100.0f, 16, 19, {400, 800, 300}}}, {{1, 2}}},
        TailCase{"a stroke after a dip", {kStroke, {2, 100.0f, 16, 19, {2500, 2000, 1000}}}, {}},
        // A note cut at an attack rising over two frames ends on its first.
        TailCase{"cut at a rise over two frames", {{1, 100.0f, 10, 14, {3000, 1200, 340, 757}}, {2, 100.0f, 14, 17, {1079, 1076, 900}}}, {}},
        // Far below what the band held a few hundred ms before: its ring.
        TailCase{"far below the band's ring", {kStroke, {2, 100.0f, 40, 44, {300, 200, 100, 50}}}, {{1, 2}}},
        TailCase{"a soft stroke after the ring", {kStroke, {2, 100.0f, 60, 64, {300, 200, 100, 50}}}, {}},
        TailCase{"a piece of another band", {kStroke, {2, 103.4f, 16, 19, {400, 800, 300}}}, {}},
        // Beside a piece that sounds on, the band's whole level must rise.
        TailCase{"beside a sounding piece, no rise", {kSlowDecay, {2, 100.0f, 16, 20, {400, 350, 300, 250}}}, {{1, 2}}},
        TailCase{"beside a sounding piece, an attack", {kSlowDecay, {2, 100.0f, 16, 20, {1800, 1500, 900, 600}}}, {}},
        // A tom struck in the low band that a snare's decay still holds: it
        // rises far over the decay, though it stays 14 dB under the snare.
        TailCase{"a stroke out of a long decay, below its ring",
                 {{1, 100.0f, 10, 40, {20000, 16000, 12000, 9000, 7000, 5000, 4000, 3000, 2400, 2000,
                                       1600, 1300, 1000, 800, 650, 500, 400, 320, 260, 200,
                                       160, 130, 100, 80, 70, 60, 50, 45, 40, 300}},
                  {2, 100.0f, 38, 42, {2500, 3000, 2000, 1500}}},
                 {}},
        // A stroke of one band 30 dB under a band struck at that moment.
        TailCase{"a stroke under a far louder band",
                 {kStroke, {2, 100.0f, 16, 19, {2500, 2000, 1000}}, {3, 16.8f, 16, 19, {100000, 90000, 80000}}},
                 {{1, 2}}},
        // A piece that begins where the band comes back from a beat's notch.
        TailCase{"back from a beat's notch",
                 {{1, 100.0f, 10, 16, {3000, 2000, 1500, 1400, 1300, 120}}, {2, 100.0f, 16, 19, {600, 1200, 900}}},
                 {{1, 2}}},
        TailCase{"a stroke out of a beat's notch",
                 {{1, 100.0f, 10, 16, {3000, 2000, 1500, 1400, 1300, 120}}, {2, 100.0f, 16, 19, {600, 2500, 900}}},
                 {}},
        // A ring that falls into a notch over two frames and swells back
        // 10 dB or more under its ring; a stroke out of that notch reaches
        // nearer the ring, and a soft stroke under the ring's reach rises
        // out of a band that fell into no notch.
        TailCase{"a ring's swell out of a notch",
                 {{1, 100.0f, 10, 20, {1016, 1320, 1024, 683, 552, 611, 365, 210, 70, 39}},
                  {2, 100.0f, 20, 24, {231, 330, 338, 43}}},
                 {{1, 2}}},
        TailCase{"a stroke out of a notch",
                 {{1, 100.0f, 10, 20, {1016, 1320, 1024, 683, 552, 611, 365, 210, 70, 39}},
                  {2, 100.0f, 20, 24, {700, 900, 600, 400}}},
                 {}},
        TailCase{"a soft stroke under the ring's reach",
                 {{1, 100.0f, 10, 20, {2400, 2800, 1800, 900, 300, 100, 60, 40, 33, 24}},
                  {2, 100.0f, 20, 24, {497, 811, 872, 826}}},
                 {}},
        // Given out of order; the ring of a ring goes onto the latest piece.
        TailCase{"a chain of pieces",
                 {{3, 100.0f, 21, 24, {300, 250, 200}}, kStroke, {2, 100.0f, 16, 19, {400, 800, 300}}},
                 {{1, 2}, {2, 3}}}),
    caseName<TailCase>);

}  // namespace
