// A held low note's quiet upper partials (a piano's strings, an organ's
// ranks), found as notes, are told from notes struck over it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis_lines.h"
#include "analysis_test_support.h"

namespace {

using analysis_test::caseName;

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
        // The strings' beat swings the harmonic up to twice its level; a
        // soft note struck there raises it beyond that.
        PartialCase{"the harmonic beating", {7, 118, 160, 62.0f, 300.0f}, 2.1f, true},
        PartialCase{"a soft note struck on the harmonic", {7, 118, 160, 62.0f, 300.0f}, 3.0f, false},
        PartialCase{"struck with the held note", {7, 102, 160, 62.0f, 300.0f}, 0.9f, false},
        PartialCase{"no more than 10 dB below", {7, 118, 160, 62.0f, 1000.0f}, 0.9f, false},
        PartialCase{"outlasting the held note", {7, 118, 320, 62.0f, 300.0f}, 0.9f, false},
        PartialCase{"less than an octave above", {7, 118, 160, 50.0f, 300.0f}, 0.9f, false}),
    caseName<PartialCase>);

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

// An organ's rank (onRank) may be up to 3 dB louder than its held note;
// without an attack of its own it is still a partial, with one it is a note.
TEST(HeldPartialsRanks, ARankAsLoudAsItsNoteIsAPartialUnlessStruck) {
    const PitchedPiece octave{7, 118, 160, 55.0f, 2800.0f};
    const auto rank = [](size_t, size_t) { return true; };
    const auto flat = [](size_t n, size_t) { return n == 0 ? 1.1f : 9.0f; };
    const auto struck = [](size_t n, size_t) { return n == 0 ? 3.5f : 9.0f; };
    EXPECT_EQ(findHeldPartials({octave, kHeld}, kLead, kSlack, flat, rank), std::vector<uint32_t>{7});
    EXPECT_TRUE(findHeldPartials({octave, kHeld}, kLead, kSlack, flat).empty());
    EXPECT_TRUE(findHeldPartials({octave, kHeld}, kLead, kSlack, struck, rank).empty());
    const PitchedPiece louder{7, 118, 160, 55.0f, 4500.0f};
    EXPECT_TRUE(findHeldPartials({louder, kHeld}, kLead, kSlack, flat, rank).empty());
}

// A rank found three frames after its note, after the notes struck with
// it, is the note's; a quiet partial found as soon is a chord tone, and so
// is a rank found with the note.
TEST(HeldPartialsRanks, ARankMayBeFoundJustAfterItsNote) {
    const auto rank = [](size_t, size_t) { return true; };
    const auto flat = [](size_t n, size_t) { return n == 0 ? 1.1f : 9.0f; };
    const PitchedPiece soon{7, 103, 160, 55.0f, 2800.0f};
    EXPECT_EQ(findHeldPartials({soon, kHeld}, kLead, kSlack, flat, rank), std::vector<uint32_t>{7});
    const PitchedPiece quiet{7, 103, 160, 62.0f, 300.0f};
    EXPECT_TRUE(findHeldPartials({quiet, kHeld}, kLead, kSlack, flat).empty());
    const PitchedPiece together{7, 102, 160, 55.0f, 2800.0f};
    EXPECT_TRUE(findHeldPartials({together, kHeld}, kLead, kSlack, flat, rank).empty());
}

// A rank dies away with its note and may be followed up to
// rankSlackFrames past the note's end; a quiet partial may not.
TEST(HeldPartialsRanks, ARankMayEndInItsNotesRelease) {
    const auto flat = [](size_t n, size_t) { return n == 0 ? 1.1f : 9.0f; };
    const auto rank = [](size_t, size_t) { return true; };
    const PitchedPiece octave{7, 150, 308, 55.0f, 2800.0f};
    EXPECT_EQ(findHeldPartials({octave, kHeld}, kLead, kSlack, flat, rank, 0, 9), std::vector<uint32_t>{7});
    EXPECT_TRUE(findHeldPartials({octave, kHeld}, kLead, kSlack, flat, rank, 0, 0).empty());
    const PitchedPiece quiet{7, 150, 308, 62.0f, 300.0f};
    EXPECT_TRUE(findHeldPartials({quiet, kHeld}, kLead, kSlack, flat, nullptr, 0, 9).empty());
    const PitchedPiece longer{7, 150, 312, 55.0f, 2800.0f};
    EXPECT_TRUE(findHeldPartials({longer, kHeld}, kLead, kSlack, flat, rank, 0, 9).empty());
}

// The lines lost the held note for a moment: its pieces either side of a
// gap of up to gapFrames are one held note, which a rank sounding across
// the gap does not outlast. Table: the second piece's start, the gap
// allowed, whether the rank is dropped.
TEST(HeldPartialsRanks, ARankSoundsOnWhereTheLinesLostItsNote) {
    struct Case {
        int32_t secondStart;
        int32_t gapFrames;
        bool dropped;
    };
    const Case cases[] = {{212, 13, true}, {212, 0, false}, {230, 13, false}};
    const auto rank = [](size_t, size_t) { return true; };
    const auto flat = [](size_t n, size_t) { return n == 0 ? 1.1f : 9.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.secondStart << " gap " << c.gapFrames);
        const PitchedPiece first{1, 100, 199, 43.0f, 3000.0f};
        const PitchedPiece second{2, c.secondStart, 300, 43.2f, 2900.0f};
        const PitchedPiece octave{7, 150, 290, 55.0f, 2800.0f};
        const std::vector<uint32_t> partials =
            findHeldPartials({octave, second, first}, kLead, kSlack, flat, rank, c.gapFrames);
        EXPECT_EQ(partials, c.dropped ? std::vector<uint32_t>{7} : std::vector<uint32_t>{});
    }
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
    caseName<LowCase>);

// A3 struck at frame 100, held to 200, level 3000.
constexpr PitchedPiece kString{1, 100, 200, 57.0f, 3000.0f};

struct StruckCase {
    const char* what;
    PitchedPiece note;
    bool onHarmonic;
    float share;   // the note's fundamental at its strongest over the string's partials summed
    bool dropped;
};
void PrintTo(const StruckCase& c, std::ostream* os) { *os << c.what; }

class StruckPartials : public ::testing::TestWithParam<StruckCase> {};

TEST_P(StruckPartials, ANoteFoundWithAStringOnItsPartialAndFarUnderItIsThatPartial) {
    const StruckCase& c = GetParam();
    const std::vector<uint32_t> partials = findStruckPartials(
        {c.note, kString}, kLead, kSlack, [&](size_t n, size_t) { return n == 0 && c.onHarmonic; },
        [&](size_t n, size_t) { return n == 0 ? c.share : 1.0f; });
    if (c.dropped) {
        EXPECT_EQ(partials, std::vector<uint32_t>{c.note.index});
    } else {
        EXPECT_TRUE(partials.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StruckPartials,
    ::testing::Values(
        // E5 on A3's third harmonic, some 30 dB under its partials.
        StruckCase{"the third harmonic", {7, 101, 180, 76.0f, 900.0f}, true, 0.03f, true},
        StruckCase{"found up to the held lead late", {7, 109, 150, 88.0f, 1500.0f}, true, 0.03f, true},
        StruckCase{"begun after the lead", {7, 110, 150, 88.0f, 1500.0f}, true, 0.03f, false},
        StruckCase{"struck there, as loud as the partials", {7, 101, 180, 76.0f, 900.0f}, true, 1.0f, false},
        StruckCase{"just over a tenth", {7, 101, 180, 76.0f, 900.0f}, true, 0.11f, false},
        StruckCase{"between two harmonics", {7, 101, 180, 76.5f, 900.0f}, false, 0.03f, false},
        StruckCase{"outlasting the string", {7, 101, 240, 76.0f, 900.0f}, true, 0.03f, false},
        StruckCase{"less than an octave up", {7, 101, 180, 64.0f, 900.0f}, true, 0.03f, false}),
    caseName<StruckCase>);

}  // namespace

namespace {

using analysis_test::AnalysisFixture;

// Analysis kinds by their mode values.
constexpr uint16_t kPianoKind = 0xFF03;
constexpr uint16_t kOtherKind = 0xFF05;
constexpr uint16_t kVoiceKind = 0xFF00;
constexpr uint16_t kBassKind = 0xFF02;
constexpr uint16_t kFullPolyphony = 12;

enum class Rule { Held, LowString, Struck };

struct KindCase {
    const char* what;
    uint16_t kind;
    Rule rule;
    bool dropped;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

// A run's notes dropped by the kind of the run: the held rule in the piano
// and "Other" kinds (an organ's octave and twelfth ranks beat against the
// note's harmonics as a piano's strings do), the low-string rule and the
// rule for partials found with their string's note in the piano kind only.
class HeldPartialKinds : public AnalysisFixture, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override {
        AnalysisFixture::SetUp();
        gTracks[track].waveFormat = WaveFormatRecord{1, 1, 44100, 88200, 2, 16, 0};
        setupTrackTimeBase(track, true, 0);
    }
    void TearDown() override {
        resetAnalysisModes();
        AnalysisFixture::TearDown();
    }
    // A note whose harmonics lie at whole multiples of hz, each at its
    // amplitude over all its frames.
    void addNote(float start, float end, float pitch, std::initializer_list<uint16_t> amplitudes,
                 int32_t riseFrames = 0) {
        ASSERT_TRUE(reserveNotes(static_cast<uint32_t>(track), 0, 1));
        NoteList& list = gTracks[track].noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = end;
        note.pitch = pitch;
        ASSERT_TRUE(note.createBody(0, nullptr, track, nullptr, 0.0f));
        NoteBody* body = note.body;
        const float hz = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
        for (int32_t f = 0; f < body->frameCount(); ++f) {
            body->pitchTrack[f] = hz;
            int32_t k = 0;
            // Over its first riseFrames frames the note rises from a tenth of
            // its level.
            const float share = f < riseFrames ? 0.1f + 0.9f * static_cast<float>(f) / static_cast<float>(riseFrames) : 1.0f;
            for (const uint16_t amplitude : amplitudes) {
                body->harmonics[k++]->amplitudes[f] = static_cast<uint16_t>(std::lround(share * amplitude));
            }
        }
        ++list.count;
    }
    std::vector<float> pitches() const {
        std::vector<float> out;
        const NoteList& list = gTracks[track].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            out.push_back(list.notes[i].pitch);
        }
        return out;
    }
};

TEST_P(HeldPartialKinds, EachRuleDropsItsPartialOnlyInItsKinds) {
    const KindCase& c = GetParam();
    setAnalysisMode(c.kind, false);
    float low = 0.0f;
    float partial = 0.0f;
    if (c.rule == Rule::Held) {
        // C3 held; its octave found 0.4 s in, 12 dB under its second
        // harmonic's ring and adding nothing at its pitch.
        low = 48.0f;
        partial = 60.0f;
        addNote(0.2f, 2.0f, low, {3000, 1000, 600, 300});
        addNote(0.6f, 1.5f, partial, {250, 100});
    } else if (c.rule == Rule::Struck) {
        // A3 and its third harmonic E5, found with it, its fundamental 37 dB
        // under A3's partials summed.
        low = 57.0f;
        partial = 76.02f;
        addNote(0.2f, 2.0f, low, {3000, 1000, 2500, 800, 600, 400});
        addNote(0.21f, 1.5f, partial, {120, 60});
    } else {
        // A1 and its third harmonic E3, found with it, 21 dB under the
        // note.
        low = 33.0f;
        partial = 52.02f;
        addNote(0.2f, 2.0f, low, {1000, 2000, 3000, 2000, 1000});
        addNote(0.22f, 1.5f, partial, {800});
    }
    dropHeldPartials(track, 0);
    const std::vector<float> expected = c.dropped ? std::vector<float>{low} : std::vector<float>{low, partial};
    EXPECT_EQ(pitches(), expected);
}

// An organ's octave found 0.06 s after its note, which began after a rest:
// what sounded at its pitch before it began is measured on the held note,
// not in the rest before it, where nothing sounded.
TEST_F(HeldPartialKinds, ARankFoundJustAfterItsNoteAfterARestIsDropped) {
    setAnalysisMode(kOtherKind, false);
    addNote(0.2f, 2.0f, 48.0f, {3000, 1000, 600, 300});
    addNote(0.26f, 2.0f, 60.0f, {250, 100});
    dropHeldPartials(track, 0);
    EXPECT_EQ(pitches(), std::vector<float>{48.0f});
}

// An organ note still rising when its octave is found: the octave rose
// with it, which is no attack of its own.
TEST_F(HeldPartialKinds, ARankFoundWhileItsNoteRisesRoseWithIt) {
    setAnalysisMode(kOtherKind, false);
    addNote(0.2f, 2.0f, 48.0f, {3000, 1000, 600, 300}, 20);
    addNote(0.35f, 2.0f, 60.0f, {250, 100}, 8);
    dropHeldPartials(track, 0);
    EXPECT_EQ(pitches(), std::vector<float>{48.0f});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldPartialKinds,
    ::testing::Values(KindCase{"piano held", kPianoKind, Rule::Held, true},
                      KindCase{"piano low string", kPianoKind, Rule::LowString, true},
                      KindCase{"piano struck partial", kPianoKind, Rule::Struck, true},
                      KindCase{"other struck partial", kOtherKind, Rule::Struck, false},
                      KindCase{"voice struck partial", kVoiceKind, Rule::Struck, false},
                      KindCase{"other held", kOtherKind, Rule::Held, true},
                      KindCase{"other low string", kOtherKind, Rule::LowString, false},
                      KindCase{"voice held", kVoiceKind, Rule::Held, false},
                      KindCase{"voice low string", kVoiceKind, Rule::LowString, false},
                      KindCase{"bass held", kBassKind, Rule::Held, false},
                      KindCase{"bass low string", kBassKind, Rule::LowString, false},
                      KindCase{"full polyphony held", kFullPolyphony, Rule::Held, false},
                      KindCase{"full polyphony low string", kFullPolyphony, Rule::LowString, false}),
    caseName<KindCase>);

}  // namespace

// A tone an octave below a note, made of that note's even harmonics, is told
// from a low tone of its own and from a chord's octave.
namespace {

// A5 from frame 100 to 200, its fundamental at 2000.
constexpr PitchedPiece kUpper{0, 100, 200, 81.0f, 0.0f};

struct SubOctaveCase {
    const char* what;
    PitchedPiece low;
    float fundamental;   // the low tone's levels of harmonics 1, 3 and 5
    float third;
    float fifth;
    bool thirdHeld;      // another note holds the low tone's third harmonic
    bool dropped;
};

class SubOctavePhantoms : public ::testing::TestWithParam<SubOctaveCase> {};

TEST_P(SubOctavePhantoms, ALowToneWithoutFundamentalOrOddHarmonicsIsTheNotesEvenHarmonics) {
    const SubOctaveCase& c = GetParam();
    const std::vector<PitchedPiece> notes = {kUpper, c.low};
    const auto levelOver = [&](size_t n, int32_t k, int32_t, int32_t) {
        if (n == 0) {
            return k == 0 ? 2000.0f : 300.0f;
        }
        return k == 0 ? c.fundamental : k == 2 ? c.third : k == 4 ? c.fifth : 300.0f;
    };
    const auto holdsPitch = [&](size_t, float pitch, int32_t, int32_t) {
        return c.thirdHeld && std::fabs(pitch - (c.low.pitch + 19.02f)) < 0.1f;
    };
    const std::vector<size_t> phantoms = findSubOctavePhantoms(notes, levelOver, holdsPitch);
    EXPECT_EQ(phantoms, c.dropped ? std::vector<size_t>{1} : std::vector<size_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubOctavePhantoms,
    ::testing::Values(
        // A4 found at A5's attack, 30 dB under it at 440 Hz, 20 dB at 1,320.
        SubOctaveCase{"found at the notes attack", {1, 102, 190, 69.0f, 0.0f}, 60.0f, 200.0f, 150.0f, false, true},
        SubOctaveCase{"found inside the note", {1, 140, 170, 69.0f, 0.0f}, 30.0f, 100.0f, 100.0f, false, true},
        // In a chord the third harmonic may be another tone's partial.
        SubOctaveCase{"third on a chord tone", {1, 140, 170, 69.0f, 0.0f}, 30.0f, 900.0f, 100.0f, true, true},
        // A low string: weak fundamental, odd harmonics as strong as even.
        SubOctaveCase{"a low tones own third", {1, 102, 190, 69.0f, 0.0f}, 60.0f, 900.0f, 150.0f, false, false},
        SubOctaveCase{"a low tones own fifth", {1, 102, 190, 69.0f, 0.0f}, 60.0f, 150.0f, 600.0f, false, false},
        SubOctaveCase{"an octave struck softly", {1, 102, 190, 69.0f, 0.0f}, 500.0f, 200.0f, 150.0f, false, false},
        SubOctaveCase{"mostly outside the note", {1, 160, 300, 69.0f, 0.0f}, 30.0f, 100.0f, 100.0f, false, false},
        SubOctaveCase{"a fifth below", {1, 102, 190, 74.0f, 0.0f}, 30.0f, 100.0f, 100.0f, false, false}),
    caseName<SubOctaveCase>);

// A chord's lower octave struck with its other tones, under a loud melody
// note, is a tone of its own however faint its fundamental.
TEST(SubOctavePhantomsTogether, ALowToneBegunWithAChordIsKept) {
    const std::vector<PitchedPiece> notes = {kUpper, {1, 101, 190, 69.0f, 0.0f}, {2, 100, 190, 64.0f, 0.0f}};
    const auto levelOver = [](size_t n, int32_t k, int32_t, int32_t) { return n == 1 ? 30.0f : k == 0 ? 2000.0f : 300.0f; };
    const auto holdsNothing = [](size_t, float, int32_t, int32_t) { return false; };
    EXPECT_TRUE(findSubOctavePhantoms(notes, levelOver, holdsNothing).empty());
    // Without the chord tone it goes.
    const std::vector<PitchedPiece> alone(notes.begin(), notes.begin() + 2);
    EXPECT_EQ(findSubOctavePhantoms(alone, levelOver, holdsNothing), std::vector<size_t>{1});
}

// A low pipe's fundamental speaks after its octave: the octave found a
// little before the note and lost while the note holds is the note's own.
constexpr int32_t kEarly = 17;   // about 0.2 s of frames
constexpr int32_t kLost = 17;
constexpr int32_t kGap = 13;

struct EarlyCase {
    const char* what;
    std::vector<PitchedPiece> notes;   // the candidate first, index 7
    bool onRank;
    bool dropped;
};

// C4 held from frame 110 to 300 at level 3000.
constexpr PitchedPiece kPipe{1, 110, 300, 60.0f, 3000.0f};

class HeldPartialsEarlyRanks : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(HeldPartialsEarlyRanks, AnOctaveFoundBeforeItsNoteAndLostUnderItIsTheNotes) {
    const EarlyCase& c = GetParam();
    const std::vector<uint32_t> ranks =
        findEarlyRanks(c.notes, kEarly, kLost, kGap, [&](size_t, size_t) { return c.onRank; });
    if (c.dropped) {
        EXPECT_EQ(ranks, std::vector<uint32_t>{7});
    } else {
        EXPECT_TRUE(ranks.empty());
    }
}

// C5 found from frame 100 to 160 at level 2800 unless a case says otherwise.
constexpr PitchedPiece kOctave{7, 100, 160, 72.0f, 2800.0f};

const EarlyCase kEarlyCases[] = {
    {"the octave found 0.12 s early", {kOctave, kPipe}, true, true},
    {"the note found in two pieces",
     {kOctave, {1, 110, 170, 60.0f, 3000.0f}, {2, 180, 300, 60.0f, 3000.0f}},
     true,
     true},
    {"found too long before", {{7, 80, 160, 72.0f, 2800.0f}, kPipe}, true, false},
    {"a note going on to the low note's end", {{7, 100, 295, 72.0f, 2800.0f}, kPipe}, true, false},
    {"more than 3 dB louder", {{7, 100, 160, 72.0f, 4500.0f}, kPipe}, true, false},
    {"on no rank of the note", {kOctave, kPipe}, false, false},
    {"begun after the note", {{7, 112, 160, 72.0f, 2800.0f}, kPipe}, true, false},
    {"struck with another note", {kOctave, kPipe, {2, 101, 200, 64.0f, 2000.0f}}, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeldPartialsEarlyRanks, ::testing::ValuesIn(kEarlyCases), caseName<EarlyCase>);

}  // namespace
