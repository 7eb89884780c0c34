// The tick grid, bar look-ups and note end tidying of the transcription
// (4/4 at 120 beats per minute, 2 s bars, unless said).
#include "transcription_fixture.h"

namespace {

using TranscriptionGrid = TranscriptionTest;

TEST_F(TranscriptionGrid, TicksPerBarAndCountedBeats) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
        int32_t ticks;
        int32_t beats;
    };
    // Ticks are 32 to a whole note here whatever the signature: 7/8 gives 32 * 7 / 8 = 28. Eighths
    // count in threes for 6/8, 9/8 and 12/8, so 9/8 has 3 beats, while 7/8 counts all 7.
    const Case kCases[] = {{4, 4, 32, 4}, {3, 4, 24, 3}, {6, 8, 24, 2}, {5, 4, 40, 5},
                           {7, 8, 28, 7}, {9, 8, 36, 3}, {12, 8, 48, 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        const TimeSignature signature{c.numerator, c.denominator};
        EXPECT_EQ(ticksPerBarOf(signature), c.ticks);
        EXPECT_EQ(countedBeatsOf(signature), c.beats);
    }
}

TEST_F(TranscriptionGrid, GridLevelCounts) {
    struct Case {
        uint16_t numerator;
        uint16_t denominator;
        int32_t ticks;
        int32_t levels;
    };
    // In 4/4 the rows go from 4 ticks with 1 level to 8 with 2 and 32 with 4. Lengths such as 3 or
    // 5 have no level.
    const Case kCases[] = {{4, 4, 8, 2}, {6, 8, 12, 2}, {4, 4, 3, 0}, {4, 4, 4, 1}, {4, 4, 32, 4}, {6, 8, 5, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks in " << c.numerator << "/" << c.denominator);
        restart();
        // gridLevelCount is given no signature and takes it from the track in place, so each row
        // restarts and builds a track of its own meter first.
        trackOfBars(1, c.numerator, c.denominator);
        EXPECT_EQ(gridLevelCount(c.ticks), c.levels);
    }
}

TEST_F(TranscriptionGrid, BarAtTime) {
    trackOfBars(3);
    struct Case {
        float time;
        int32_t bar;
    };
    // Times outside the bars go to the nearest one: -1 to bar 0, and 6 or 100 to the last bar, 2.
    // A time just before a bar line already belongs to the next bar: 0.05 ms before is within the
    // tolerance, 0.5 ms is not.
    const Case kCases[] = {{-1.0f, 0}, {0.0f, 0}, {1.9f, 0}, {2.0f - 0.00005f, 1}, {2.0f - 0.0005f, 0},
                           {3.0f, 1}, {5.9f, 2}, {6.0f, 2}, {100.0f, 2}};
    for (const Case& c : kCases) {
        EXPECT_EQ(barAtTime(c.time), c.bar) << c.time;
    }
    restart();
    trackOfBars(1);
    // With a single bar both ends clamp to the same index.
    EXPECT_EQ(barAtTime(5.0f), 0);
    EXPECT_EQ(barAtTime(-5.0f), 0);
}

TEST_F(TranscriptionGrid, LengthsOfTheBeatGridAndTheThresholds) {
    trackOfBars(1);
    // A 2 s bar of four beats gives 0.5 s a beat; the short gap is a sixth of it, and a 32nd is 2
    // / 32 = 0.0625 s.
    const BeatGridLengths simple = beatGridLengths(2.0f, TimeSignature{4, 4});
    EXPECT_FLOAT_EQ(simple.beat, 0.5f);
    EXPECT_FLOAT_EQ(simple.shortGap, 0.5f / 6.0f);
    EXPECT_FLOAT_EQ(simple.sevenEighths, 0.4375f);
    EXPECT_FLOAT_EQ(simple.thirtySecond, 0.0625f);
    // Two beats share the 1.5 s bar, so a beat is 0.75 s, and here the short gap is a quarter of
    // the beat, not a sixth. The bar has 24 ticks, and 1.5 / 24 again gives 0.0625 s.
    const BeatGridLengths compound = beatGridLengths(1.5f, TimeSignature{6, 8});
    EXPECT_FLOAT_EQ(compound.beat, 0.75f);
    EXPECT_FLOAT_EQ(compound.shortGap, 0.1875f);
    EXPECT_FLOAT_EQ(compound.thirtySecond, 0.0625f);
    // The first three double, from 1/64 to 1/16 of the bar; the last is two thirds of an eighth of
    // 0.25 s.
    const QuantiserThresholds thresholds = quantiserThresholds(2.0f);
    EXPECT_FLOAT_EQ(thresholds.values[0], 0.03125f);
    EXPECT_FLOAT_EQ(thresholds.values[1], 0.0625f);
    EXPECT_FLOAT_EQ(thresholds.values[2], 0.125f);
    EXPECT_FLOAT_EQ(thresholds.values[3], 0.25f * 0.6666667f);
    EXPECT_FLOAT_EQ(thirtySecondLength(2.0f), 0.0625f);
}

TEST_F(TranscriptionGrid, FirstNotesOfBarsAndPatternMatches) {
    const int32_t t = trackOfBars(3);
    // The third note starts 0.05 ms before the bar line at 2 s, to test the tolerance. The starts
    // rise, so a note's index is also its position in the sorted order.
    for (float start : {0.0f, 1.0f, 2.0f - 0.00005f, 2.5f, 4.0f, 5.0f}) {
        pitched(t, start, start + 0.5f, 60.0f);
    }
    NoteOrder order;
    for (int32_t i = 0; i < 6; ++i) {
        order.add(i);
    }
    order.sort();
    EXPECT_EQ(firstNoteFrom(order, 2.0f), 2u);   // within the tolerance of the bar line
    // The pair is a half-open range of positions: bar 1 holds positions 2 and 3, and the note at 4
    // s opens the next bar.
    EXPECT_EQ(notesOfBars(order, 1, 1), (std::pair<size_t, size_t>{2, 4}));
    const std::vector<int32_t> assignment{0, 2, 1};
    // A pattern ends at -1 and matches if the assignment begins with it. kOther differs at the
    // second voice, and kLonger asks for a fourth voice that the assignment does not have. No
    // assignment at all matches nothing.
    const int32_t kPrefix[] = {0, 2, -1};
    const int32_t kOther[] = {0, 1, -1};
    const int32_t kLonger[] = {0, 2, 1, 3, -1};
    EXPECT_TRUE(matchesPattern(&assignment, kPrefix));
    EXPECT_FALSE(matchesPattern(&assignment, kOther));
    EXPECT_FALSE(matchesPattern(&assignment, kLonger));
    EXPECT_FALSE(matchesPattern(nullptr, kPrefix));
}

// ---------------------------------------------------------------------------
// End tidying
// ---------------------------------------------------------------------------

struct TidyNote {
    // Start and end are in seconds, the pitch is a MIDI number.
    float start;
    float end;
    float pitch;
};
struct TidyCase {
    const char* name;
    std::vector<TidyNote> notes;
    // One for each note, in the order of the notes.
    std::vector<float> ends;   // notation ends after trimLegatoEnds
};

TEST_F(TranscriptionGrid, LegatoEndsAreTrimmedOnlyWhereALineMovesOn) {
    // A note is cut at the start of the next one if the line moves on: 0.7 overlaps the note at
    // 0.5 by 0.2 s, 40 % of its 0.5 s, and becomes 0.5. The 2 s note under the melody keeps its
    // end, as do chord partners. In the last row the two bars end at 4 s, so all its notes lie
    // behind them, and 5.2 is still cut to 5.0.
    const TidyCase kCases[] = {
        {"chord partners 20 ms apart", {{0.0f, 1.0f, 60}, {0.02f, 1.0f, 64}}, {1.0f, 1.0f}},
        {"ringing 40 % into the next melody note",
         {{0.0f, 0.7f, 60}, {0.5f, 1.0f, 62}, {1.5f, 2.0f, 64}},
         {0.5f, 1.0f, 2.0f}},
        {"a long note under a moving melody",
         {{0.0f, 2.0f, 48}, {0.5f, 1.0f, 72}, {1.0f, 1.5f, 74}, {1.5f, 2.0f, 76}},
         {2.0f, 1.0f, 1.5f, 2.0f}},
        {"a note that ends within the overlapping one", {{0.0f, 1.0f, 60}, {0.5f, 0.9f, 67}}, {1.0f, 0.9f}},
        {"after the last bar line the last bar serves",
         {{4.5f, 5.2f, 60}, {5.0f, 5.5f, 62}, {6.0f, 6.5f, 64}},
         {5.0f, 5.5f, 6.5f}},
    };
    for (const TidyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const int32_t t = trackOfBars(2);
        for (const TidyNote& n : c.notes) {
            pitched(t, n.start, n.end, n.pitch);
        }
        trimLegatoEnds();
        for (size_t i = 0; i < c.ends.size(); ++i) {
            EXPECT_FLOAT_EQ(note(t, static_cast<uint32_t>(i)).sortedEnd, c.ends[i]) << i;
        }
    }
}

TEST_F(TranscriptionGrid, NotesAreBoundToTheBarsWithAMinimalLength) {
    const int32_t t = trackOfBars(2);
    // Moves the bars to 0.25 until 4.25 s, so that binding to the first bar's start can be told
    // from binding to 0.
    gTracks[t].firstBarStart = 0.25f;
    gTracks[t].barEnds[0] = 2.25f;
    gTracks[t].barEnds[1] = 4.25f;
    const uint32_t early = pitched(t, 0.1f, 0.9f, 60.0f);
    const uint32_t tiny = pitched(t, 1.0f, 1.01f, 60.0f);
    const uint32_t late = pitched(t, 4.5f, 4.51f, 60.0f);
    boundNotesToBars();
    // Only the start moves up to the first bar; the end is kept, which makes the note shorter.
    EXPECT_FLOAT_EQ(note(t, early).sortedStart, 0.25f);
    EXPECT_FLOAT_EQ(note(t, early).sortedEnd, 0.9f);
    EXPECT_FLOAT_EQ(note(t, tiny).sortedEnd, 1.0625f);   // a 32nd of a 2 s bar
    // A note that starts after the last bar line is left as it is, even though its 10 ms are below
    // the minimal length.
    EXPECT_FLOAT_EQ(note(t, late).sortedStart, 4.5f);
    EXPECT_FLOAT_EQ(note(t, late).sortedEnd, 4.51f);
    // Without bars nothing is bound, and the legato walk leaves the notes too.
    restart();
    const int32_t bare = trackOfBars(0);
    // Before 0, only 10 ms long and overlapped by the next note: both passes would have something
    // to change here if there were a bar.
    const uint32_t lone = pitched(bare, -1.0f, -0.99f, 60.0f);
    pitched(bare, -0.995f, 0.5f, 62.0f);
    boundNotesToBars();
    trimLegatoEnds();
    EXPECT_FLOAT_EQ(note(bare, lone).sortedStart, -1.0f);
    EXPECT_FLOAT_EQ(note(bare, lone).sortedEnd, -0.99f);
}

TEST_F(TranscriptionGrid, ShortNeighboursOfAChord) {
    const int32_t t = trackOfBars(1);
    // A short note that starts just before the chord's first note and ends
    // after it, shorter than 1.5 times the spread of the chord's starts.
    const uint32_t grace = pitched(t, 0.49f, 0.515f, 70.0f);
    const uint32_t a = pitched(t, 0.5f, 1.0f, 60.0f);
    const uint32_t b = pitched(t, 0.52f, 1.0f, 64.0f);
    const uint32_t lone = pitched(t, 1.5f, 2.0f, 64.0f);
    ChordCollection chords;
    Chord* chord = chords.make();
    addToOrderedNoteSet(*chord, a);
    addToOrderedNoteSet(*chord, b);
    // The short note lasts 0.025 s, under 1.5 * 0.02 = 0.03 s, and leads the chord by 0.01 s. A
    // first limit of 0.1 s admits that lead, the 0.005 s of the next call does not.
    EXPECT_TRUE(hasShortNeighbour(0.1f, 0.1f, *chord, static_cast<int32_t>(a)));
    EXPECT_FALSE(hasShortNeighbour(0.005f, 0.1f, *chord, static_cast<int32_t>(a)));
    Chord* alone = chords.make();
    addToOrderedNoteSet(*alone, lone);
    // A chord of one note has a spread of 0, and no other note starts near 1.5 s.
    EXPECT_FALSE(hasShortNeighbour(0.1f, 0.1f, *alone, static_cast<int32_t>(lone)));
    EXPECT_LT(grace, a);
}

}  // namespace
