// Fragments too brief for the analysis window are told from notes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"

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
    [](const ::testing::TestParamInfo<LeadCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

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
    [](const ::testing::TestParamInfo<TailCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
