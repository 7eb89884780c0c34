// Piano: a held low note's quiet upper partials, found as notes, are told
// from notes struck over it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

constexpr int32_t kLead = 9;    // about 0.1 s of frames
constexpr int32_t kSlack = 3;

// G2 held from frame 100 to 300 at level 3000.
constexpr PitchedPiece kHeld{1, 100, 300, 43.0f, 3000.0f};

struct PartialCase {
    const char* what;
    PitchedPiece note;
    float rise;    // summed amplitude at the note's pitch, after against before
    bool dropped;
};

class HeldPartials : public ::testing::TestWithParam<PartialCase> {};

TEST_P(HeldPartials, AQuietLaterNoteAddingNothingAtItsPitchIsThePartial) {
    const PartialCase& c = GetParam();
    // The note given first: the rule must not depend on the order.
    const std::vector<PitchedPiece> notes = {c.note, kHeld};
    const std::vector<uint32_t> partials =
        findHeldPartials(notes, kLead, kSlack, [&](size_t n, size_t) { return n == 0 ? c.rise : 9.0f; });
    if (c.dropped) {
        EXPECT_EQ(partials, std::vector<uint32_t>{c.note.index});
    } else {
        EXPECT_TRUE(partials.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldPartials,
    ::testing::Values(
        // D4 on G2's third harmonic, found 0.2 s in, 30 dB below.
        PartialCase{"the third harmonic swelling", {7, 118, 160, 62.0f, 300.0f}, 0.9f, true},
        PartialCase{"a stretched partial ending with the note", {7, 200, 302, 78.0f, 250.0f}, 1.0f, true},
        // A soft note struck there at least doubles the energy there.
        PartialCase{"a soft note struck on the harmonic", {7, 118, 160, 62.0f, 300.0f}, 2.5f, false},
        PartialCase{"struck with the held note", {7, 102, 160, 62.0f, 300.0f}, 0.9f, false},
        PartialCase{"no more than 10 dB below", {7, 118, 160, 62.0f, 1000.0f}, 0.9f, false},
        PartialCase{"outlasting the held note", {7, 118, 320, 62.0f, 300.0f}, 0.9f, false},
        PartialCase{"less than an octave above", {7, 118, 160, 50.0f, 300.0f}, 0.9f, false}),
    [](const ::testing::TestParamInfo<PartialCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// A chord's quieter tone begins with its louder one: struck, kept. Two
// partials found at one frame do not keep each other.
TEST(HeldPartialsTogether, ANoteBegunWithAStruckNoteIsKept) {
    const PitchedPiece quiet{7, 150, 200, 60.0f, 300.0f};
    const PitchedPiece struck{8, 151, 200, 65.0f, 1500.0f};
    const auto rise = [](size_t n, size_t) { return n == 0 ? 1.2f : 3.5f; };
    EXPECT_TRUE(findHeldPartials({quiet, kHeld, struck}, kLead, kSlack, rise).empty());

    const PitchedPiece other{8, 151, 200, 74.0f, 200.0f};
    const auto none = [](size_t, size_t) { return 1.0f; };
    EXPECT_EQ(findHeldPartials({quiet, kHeld, other}, kLead, kSlack, none), (std::vector<uint32_t>{7, 8}));
}

}  // namespace

namespace {

// A1 struck at frame 100, held to 200, level 3600.
constexpr PitchedPiece kLow{1, 100, 200, 33.0f, 3600.0f};

struct LowCase {
    const char* what;
    PitchedPiece low;
    PitchedPiece note;
    bool onHarmonic;
    bool dropped;
};

class LowStringPartials : public ::testing::TestWithParam<LowCase> {};

TEST_P(LowStringPartials, AQuietNoteStruckOnALowNotesUpperHarmonicIsItsPartial) {
    const LowCase& c = GetParam();
    const std::vector<uint32_t> partials =
        findLowStringPartials({c.note, c.low}, kSlack, [&](size_t n, size_t) { return n == 0 && c.onHarmonic; });
    if (c.dropped) {
        EXPECT_EQ(partials, std::vector<uint32_t>{c.note.index});
    } else {
        EXPECT_TRUE(partials.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowStringPartials,
    ::testing::Values(
        // E3 on A1's third harmonic, found with it, 20 dB below.
        LowCase{"the third harmonic", kLow, {7, 101, 160, 52.0f, 700.0f}, true, true},
        LowCase{"found a few frames late", kLow, {7, 104, 200, 76.0f, 500.0f}, true, true},
        LowCase{"between two harmonics", kLow, {7, 101, 160, 52.5f, 700.0f}, false, false},
        LowCase{"struck later", kLow, {7, 130, 160, 52.0f, 700.0f}, true, false},
        LowCase{"about as loud", kLow, {7, 101, 160, 52.0f, 2000.0f}, true, false},
        LowCase{"outlasting the low note", kLow, {7, 101, 240, 52.0f, 700.0f}, true, false},
        // From C2 up the fundamental carries the note: a chord tone struck
        // with it stays, however quiet.
        LowCase{"over C2", {1, 100, 200, 36.0f, 3600.0f}, {7, 101, 160, 55.0f, 700.0f}, true, false}),
    [](const ::testing::TestParamInfo<LowCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
