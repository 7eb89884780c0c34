// The rhythm grid: ticks of each signature, its levels and beats, the note
// and rest tables, the splitting and merging of spans, and its rebuilds.
#include <gtest/gtest.h>

#include "notation/notation.h"

namespace {

// Values of a list as "q. e" (r for rests is added by the caller).
template <typename List>
std::string valuesText(const List& list) {
    // Indexed by the value's code, so the order must follow the codes from 0, the shortest, to 7,
    // the whole note. A code above 7 would read past the array.
    static const char* kNames[] = {"128th", "64th", "t", "s", "e", "q", "h", "w"};
    std::string text;
    for (int32_t i = 0; i < list.count(); ++i) {
        text += (i > 0 ? " " : "") + std::string(kNames[list[i].code]) + std::string(list[i].dots, '.');
    }
    return text;
}

// Works on an empty string because appendSpanListText adds to what its target already holds.
std::string spansText(const GridSpanList& spans) {
    std::string text;
    appendSpanListText(spans, &text);
    return text;
}

// Frees the grid before and after each test, since getRhythmGrid hands out one shared grid that
// would otherwise carry its signature and depth from test to test.
class Grid : public ::testing::Test {
protected:
    void SetUp() override { freeRhythmGrid(); }
    void TearDown() override { freeRhythmGrid(); }

    // The reference points at the shared grid and dies with freeRhythmGrid, so loops that free the
    // grid have to fetch it anew for each row.
    RhythmGrid& gridOf(int32_t numerator, int32_t denominator, int32_t depth) {
        RhythmGrid* grid = getRhythmGrid();
        grid->ensure(TimeSignature{numerator, denominator}, depth);
        return *grid;
    }
};

TEST_F(Grid, TicksOfEverySignature) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
        int32_t depth;
        int32_t ticksPerWhole;
        int32_t ticksPerBar;
        int32_t beatLength;
    };
    // A bar has ticksPerWhole * numerator / denominator ticks: 3/4 gives 32 * 3 / 4 = 24. A simple
    // beat is one denominator unit, 32 / 4 = 8; in 6/8, 9/8 and 12/8 three units make a beat, so
    // 6/8 has 3 * 4 = 12. The same depth yields 16 or 32 ticks a whole note depending on the
    // signature, so tick lengths of two signatures cannot be compared directly.
    const Case kCases[] = {
        {4, 4, 4, 16, 16, 4},  {3, 4, 4, 32, 24, 8},  {6, 8, 4, 32, 24, 12},
        {9, 8, 4, 32, 36, 12}, {12, 8, 4, 16, 24, 6}, {2, 4, 4, 32, 16, 8},
        {2, 2, 4, 16, 16, 8},  {3, 8, 4, 32, 12, 4},  {4, 4, 5, 32, 32, 8},
        // Numerators without a beat group count simple beats.
        {5, 4, 4, 32, 40, 8},  {7, 8, 4, 32, 28, 4},  {1, 4, 4, 32, 8, 8},
        {32, 32, 4, 32, 32, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        const RhythmGrid& grid = gridOf(c.numerator, c.denominator, c.depth);
        EXPECT_EQ(grid.ticksPerWhole(), c.ticksPerWhole);
        EXPECT_EQ(grid.ticksPerBar(), c.ticksPerBar);
        EXPECT_EQ(grid.beatLength(), c.beatLength);
        // Without this a later row could meet a grid built before: ensure leaves a clean grid
        // alone when the same signature asks for less depth.
        freeRhythmGrid();
    }
}

TEST_F(Grid, LevelsOfABarAndTheirBounds) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
        std::vector<int32_t> units;   // coarsest first
    };
    // Below the bar the units divide as the meter does. Three beats do not halve, so 3/4 goes from
    // 24 straight to its beat of 8; 6/8 halves to 12, and that beat then falls into three units of
    // 4.
    const Case kCases[] = {
        {4, 4, {16, 8, 4, 2, 1}},
        {3, 4, {24, 8, 4, 2, 1}},
        {6, 8, {24, 12, 4, 2, 1}},
        {9, 8, {36, 12, 4, 2, 1}},
        {5, 4, {40, 8, 4, 2, 1}},
        {7, 8, {28, 4, 2, 1}},   // a fifth level would be finer than a tick
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        const RhythmGrid& grid = gridOf(c.numerator, c.denominator, kInitialGridDepth);
        // Stops here on a wrong count, because the loop indexes the levels by the expected units.
        ASSERT_EQ(grid.levels().size(), c.units.size());
        for (size_t i = 0; i < c.units.size(); ++i) {
            const BeatLevel& level = grid.levels()[i];
            EXPECT_EQ(level.unitLength, c.units[i]);
            // The spans of a level tile the bar: the beat level of 3/4 has 24 / 8 = 3.
            EXPECT_EQ(level.spans.size(), static_cast<size_t>(grid.ticksPerBar() / c.units[i]));
            // Neighbouring levels share their bounds: in 4/4 the level of unit 8 goes from 4 to 8,
            // and the finest ends at 0. The full bar equals the coarsest upper bound and belongs
            // to no level, hence the -1 after the loop.
            EXPECT_EQ(level.lower, i + 1 < c.units.size() ? c.units[i + 1] : 0);
            EXPECT_EQ(level.upper, c.units[i]);
        }
        EXPECT_EQ(levelForLength(grid.levels(), grid.ticksPerBar()), -1);   // a full bar
        freeRhythmGrid();
    }
}

TEST_F(Grid, NoteAndRestTables) {
    struct Case {
        int32_t numerator;
        int32_t denominator;
        uint32_t length;
        const char* notes;
        const char* rests;
    };
    // At 16 ticks a whole note a quarter has 4 ticks. Notes take dots where they fit: 6 = 4 + 2 is
    // one dotted quarter, 13 = 12 + 1 a dotted half and a sixteenth. Simple-meter rests spell the
    // same 13 as 8 + 4 + 1. In 9/8 a whole note has 32 ticks, so 36 leaves an eighth of 4.
    const Case kCases[] = {
        {4, 4, 4, "q", "q"},
        {4, 4, 6, "q.", "q e"},        // rests are never dotted in simple meters
        {4, 4, 5, "q s", "q s"},
        {4, 4, 9, "h s", "h s"},
        {4, 4, 13, "h. s", "h q s"},
        {4, 4, 3, "e.", "e s"},
        {4, 4, 7, "q..", "q e s"},
        {4, 4, 16, "w", "w"},
        {4, 4, 0, "", "w"},            // the bar rest entry
        {3, 4, 24, "h.", "w"},         // a full-bar rest is a whole rest
        {2, 4, 0, "", "h"},
        {6, 8, 12, "q.", "q."},        // compound rests may be dotted
        {6, 8, 24, "h.", "w"},
        {9, 8, 36, "w e", "w"},        // longer than a whole note
        {5, 4, 40, "w q", "w"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator) + " length " +
                     std::to_string(c.length));
        const RhythmGrid& grid = gridOf(c.numerator, c.denominator, kInitialGridDepth);
        EXPECT_EQ(valuesText(grid.noteTableEntry(c.length)), c.notes);
        EXPECT_EQ(valuesText(grid.restTableEntry(c.length)), c.rests);
        freeRhythmGrid();
    }
}

TEST_F(Grid, LengthsBeyondABarRepeatTheBar) {
    const RhythmGrid& grid = gridOf(4, 4, kInitialGridDepth);
    // 36 ticks are two bars of 16 and a rest of 4, which is looked up like any shorter length. An
    // exact multiple such as 32 must add nothing for its zero remainder.
    EXPECT_EQ(valuesText(grid.noteValuesFor(16 + 16 + 4)), "w w q");
    EXPECT_EQ(valuesText(grid.restValuesFor(16 + 16 + 4)), "w w q");
    EXPECT_EQ(valuesText(grid.noteValuesFor(32)), "w w");
    // A run of bars far longer than a list holds stops at its capacity.
    EXPECT_EQ(grid.noteValuesFor(16 * 1000).count(), kMaxNoteValues);
}

TEST_F(Grid, SplittingAtLevelsAndMergingThePieces) {
    const RhythmGrid& grid = gridOf(4, 4, kInitialGridDepth);
    GridSpanList pieces;
    // The span from 2 to 8 is cut at the beat line on 4. The result tells whether a cut was made;
    // an uncut span comes back whole as the only piece, and the pieces of the call before are
    // replaced, not added to.
    EXPECT_TRUE(splitAtLevels(grid.levels(), GridSpan{2, 6}, &pieces));
    EXPECT_EQ(spansText(pieces), "<2,2><4,4>");
    EXPECT_FALSE(splitAtLevels(grid.levels(), GridSpan{0, 16}, &pieces));
    EXPECT_EQ(spansText(pieces), "<0,16>");

    struct Case {
        GridSpanList pieces;
        bool equalNeighbours;   // else a length run
        bool halvingOnly;
        const char* merged;
    };
    // Equal neighbours join only within one unit: 4 to 8 is a beat, while 6 to 10 crosses the
    // middle of the bar at 8. A run joins lengths that double or halve into a dotted length: 2 + 4
    // = 6 is a dotted quarter, 8 + 4 = 12 a dotted half.
    const Case kCases[] = {
        {{{4, 2}, {6, 2}}, true, false, "<4,4>"},             // two eighths in a beat
        {{{6, 2}, {8, 2}}, true, false, "<6,2><8,2>"},        // across the half bar
        {{{2, 2}, {4, 4}}, false, false, "<2,6>"},            // a doubling run
        {{{2, 2}, {4, 4}}, false, true, "<2,2><4,4>"},        // rests only halve
        {{{0, 8}, {8, 4}}, false, true, "<0,12>"},            // a halving run
        {{{12, 2}, {14, 1}}, false, false, "<12,3>"},
    };
    for (const Case& c : kCases) {
        // Both merge functions change their list in place, so each row works on a copy.
        GridSpanList merged = c.pieces;
        SCOPED_TRACE(spansText(c.pieces));
        if (c.equalNeighbours) {
            mergeEqualNeighbours(grid.levels(), grid.beatSpans(), grid.beatLength(), &merged);
        } else {
            mergeLengthRun(grid.levels(), &merged, c.halvingOnly);
        }
        EXPECT_EQ(spansText(merged), c.merged);
    }
    std::pair<size_t, size_t> run;
    // The lengths 8, 4 and 2 halve and the second 2 breaks the run. The pair holds the first and
    // the last index of the run, not a count.
    ASSERT_TRUE(findLengthRun({{0, 8}, {8, 4}, {12, 2}, {14, 2}}, &run, true));
    EXPECT_EQ(run, (std::pair<size_t, size_t>{0, 2}));
}

TEST_F(Grid, EnsureRebuildsForADeeperGridOrAnotherSignature) {
    RhythmGrid& grid = gridOf(4, 4, kInitialGridDepth);
    EXPECT_FALSE(grid.dirty());
    grid.ensure(TimeSignature{4, 4}, 3);   // lower depth, clean: nothing
    EXPECT_EQ(grid.depth(), kInitialGridDepth);
    EXPECT_EQ(grid.ticksPerBar(), 16);
    // A deeper request rebuilds the grid in place: the ticks of a bar double from 16 to 32, and
    // the reference taken at the top stays usable.
    grid.ensure(TimeSignature{4, 4}, 5);
    EXPECT_EQ(grid.ticksPerBar(), 32);
    // A 3/4 document after a 4/4 one gets 3/4 values.
    grid.ensure(TimeSignature{3, 4}, 4);
    EXPECT_EQ(grid.ticksPerBar(), 24);
    EXPECT_EQ(valuesText(grid.noteTableEntry(24)), "h.");
    // Takes effect at once, with no ensure in between. 3/4 and 6/8 both have 24 ticks here, so
    // only the beat length shows the change.
    grid.setTimeSignature(TimeSignature{6, 8});
    EXPECT_EQ(grid.ticksPerBar(), 24);
    EXPECT_EQ(grid.beatLength(), 12);
}

TEST_F(Grid, BeamsStayInsideABeat) {
    // Depth 5 gives 32 ticks a bar and beats of 8. The spans from 0 to 8 share the first beat,
    // while the second pair meets on the beat line at 8.
    const RhythmGrid& grid = gridOf(4, 4, 5);
    EXPECT_TRUE(grid.spansMayBeam(GridSpan{0, 4}, GridSpan{4, 4}));
    EXPECT_FALSE(grid.spansMayBeam(GridSpan{4, 4}, GridSpan{8, 4}));
}

TEST_F(Grid, QueryHelpers) {
    const RhythmGrid& grid = gridOf(4, 4, kInitialGridDepth);
    EXPECT_EQ(RhythmGrid::largestPowerOfTwoBelow(2), 1u);
    EXPECT_EQ(RhythmGrid::largestPowerOfTwoBelow(7), 4u);
    // Strictly below: a power of two gives the next smaller one, not itself.
    EXPECT_EQ(RhythmGrid::largestPowerOfTwoBelow(8), 4u);
    int32_t dots = 0;
    // A length is dotted if it is a run of halving parts: 6 = 4 + 2, 14 = 8 + 4 + 2, 15 = 8 + 4 +
    // 2 + 1. In 5 = 4 + 1 the 2 is missing, so it is refused.
    EXPECT_TRUE(grid.dotCountOfLength(6, &dots));
    EXPECT_EQ(dots, 1);
    EXPECT_TRUE(grid.dotCountOfLength(14, &dots));
    EXPECT_EQ(dots, 2);
    EXPECT_TRUE(grid.dotCountOfLength(15, &dots));
    EXPECT_EQ(dots, 3);
    EXPECT_FALSE(grid.dotCountOfLength(5, &dots));
    EXPECT_TRUE(grid.dividesWhole(4));
    EXPECT_FALSE(grid.dividesWhole(6));
    EXPECT_TRUE(grid.exceedsWhole(17));
    // Rounds down: 33 = 2 * 16 + 1, and the odd tick is dropped.
    EXPECT_EQ(grid.wholeNotesIn(33), 2);
    EXPECT_TRUE(grid.noteListMatchesLength(grid.noteTableEntry(6), 6));
    EXPECT_TRUE(grid.restListMatchesLength(grid.restTableEntry(16), 16));
}

}  // namespace
