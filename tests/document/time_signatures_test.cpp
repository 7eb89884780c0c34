// Time signatures: validity and the metrical structure of each numerator,
// the grid note by tempo and the note-grid capacity of a bar.
#include "document/bars.h"
#include "document/track_store.h"
#include "groups_fixture.h"

namespace {

// Tests the time signature queries and the grid computations built on them with small tables of
// cases. The first four tests work on plain TimeSignature values or a bare tempo and need no
// track. The last two go through the document, where the default meter, the track slots and the
// current track decide which signature is read, so the order in which tracks are added matters.
class TimeSignatures : public GroupsTest {};

TEST_F(TimeSignatures, EachNumeratorHasItsStructure) {
    struct Case {
        int32_t numerator;
        bool valid;
        int32_t halfBar;
        int32_t beatGroup;
        int32_t meterKind;
        bool compound;
        // Compound meters count groups of three: 6 gives 2, 9 gives 3 and 12 gives 4. The invalid
        // numerators 1, 5 and 7 still report themselves.
        uint32_t counted;
        int32_t accents;
    };
    const Case kCases[] = {
        {1, false, 0, 0, 0, false, 1, 0},
        {2, true, 0, 2, 2, false, 2, 1},
        {3, true, 0, 3, 2, false, 3, 1},
        {4, true, 2, 2, 2, false, 4, 2},
        {5, false, 0, 0, 0, false, 5, 0},
        {6, true, 0, 2, 3, true, 2, 1},
        {7, false, 0, 0, 0, false, 7, 0},
        {9, true, 0, 3, 3, true, 3, 1},
        {12, true, 2, 2, 3, true, 4, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.numerator);
        TimeSignature ts{};
        makeTimeSignature(ts, c.numerator, 4);
        EXPECT_EQ(isValidNumerator(ts), c.valid);
        EXPECT_EQ(timeSignatureHalfBarSplit(ts), c.halfBar);
        EXPECT_EQ(timeSignatureBeatGroup(ts), c.beatGroup);
        EXPECT_EQ(timeSignatureMeterKind(ts), c.meterKind);
        EXPECT_EQ(isCompoundTimeSignature(ts), c.compound);
        EXPECT_EQ(countedBeatsPerBar(ts), c.counted);
        EXPECT_EQ(timeSignatureAccentCount(ts), c.accents);
    }
}

TEST_F(TimeSignatures, OnlyHalvesQuartersAndEighthsAreValidDenominators) {
    for (int32_t d : {1, 2, 3, 4, 6, 8, 16}) {
        TimeSignature ts{};
        // Numerator 4 is valid, so the validity of the whole signature hangs on the denominator
        // alone.
        makeTimeSignature(ts, 4, 1);
        setTimeSignatureDenominator(ts, d);
        EXPECT_EQ(isValidDenominator(ts), d == 2 || d == 4 || d == 8) << d;
        EXPECT_EQ(isValidTimeSignature(ts), isValidDenominator(ts)) << d;
    }
    TimeSignature ts{4, 4};
    setTimeSignatureNumerator(ts, 7);
    EXPECT_FALSE(isValidTimeSignature(ts));
}

TEST_F(TimeSignatures, SubdivisionsGoFromTheBarDownward) {
    struct Case {
        int32_t numerator;
        // Number of parts each level splits into, from the whole bar down. For 12 that is 2 * 2 *
        // 3 = 12 beats, then halves; 5 has no regular split, so its two upper levels are 0.
        int32_t levels[4];
    };
    const Case kCases[] = {
        {4, {2, 2, 2, 2}},
        {12, {2, 2, 3, 2}},
        {3, {3, 2, 2, 2}},
        {6, {2, 3, 2, 2}},
        {9, {3, 3, 2, 2}},
        {5, {0, 0, 2, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.numerator);
        const TimeSignature ts{c.numerator, 8};
        for (int32_t level = 0; level < 4; ++level) {
            EXPECT_EQ(subdivisionAtLevel(ts, level), c.levels[level]) << level;
        }
    }
}

TEST_F(TimeSignatures, TheGridNoteCoarsensWithTheTempo) {
    struct Case {
        double tempo;
        int32_t note;
    };
    // The limits 90 and 180 belong to the coarser note: 89.9 still gives 32, 90 gives 16.
    const Case kCases[] = {{60, 32}, {89.9, 32}, {90, 16}, {179, 16}, {180, 8}, {300, 8}};
    for (const Case& c : kCases) {
        EXPECT_EQ(smallestGridNote(c.tempo), c.note) << c.tempo;
    }
}

TEST_F(TimeSignatures, ATrackWithoutADocumentUsesTheDefaultMeter) {
    gDefaultTimeSignature[0] = 3;
    gDefaultTimeSignature[1] = 8;
    TimeSignature ts = trackTimeSignature(-1);
    EXPECT_EQ(ts.numerator, 3);
    EXPECT_EQ(ts.denominator, 8);
    const int32_t first = trackWithBars({2}, 6, 8);
    trackWithBars({2}, 2, 4);
    // The track added last is in 2/4, so a numerator of 6 can come from slot 0 but not from that
    // track.
    gCurrentTrack = -1;
    ts = trackTimeSignature(-1);   // no current track: slot 0
    EXPECT_EQ(first, 0);
    EXPECT_EQ(ts.numerator, 6);
}

TEST_F(TimeSignatures, GridSlotsAndCrowdedSpans) {
    const int32_t t = trackWithBars({2, 4}, 4, 4);
    // Tempo 120 in 4/4 makes a 2 s bar; the bar length read as a tempo is
    // below 90, so the grid note is a 32nd: (32 / 4) * 4 * 8 = 256 slots.
    EXPECT_EQ(gridSlotsPerBar(120.0), 256);
    // 4 beats * 60 / 1 = 240 read as a tempo: the 8th grid, 64 slots.
    EXPECT_EQ(gridSlotsPerBar(1.0), 64);

    // The starts run from 1.00 to 1.69, all inside the span from 1 to 2. Seventy lies between 64
    // and 256, so the tempo alone decides the result.
    for (int32_t i = 0; i < 70; ++i) {
        const float start = 1.0f + 0.01f * static_cast<float>(i);
        const uint32_t n = appendNote(t, start, start + 0.005f);
        note(t, n).sortedStart = start;
        note(t, n).sortedEnd = start + 0.005f;
    }
    EXPECT_TRUE(tooManyNotesForGrid(1.0f, 2.0f, 1.0f));     // 70 notes, 64 slots
    EXPECT_FALSE(tooManyNotesForGrid(1.0f, 2.0f, 120.0f));  // 256 slots
    EXPECT_FALSE(tooManyNotesForGrid(0.0f, 0.5f, 1.0f));    // the first note starts later
}

}  // namespace
