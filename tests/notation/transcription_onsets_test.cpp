// Onset quantisation: ticks, tuplets, off-beats moved by where they lie,
// ticks back to times with bars appended, and the exchange sort that keeps
// chord heads (4/4 at 120 beats per minute, 2 s bars, unless said).
#include <random>

#include "transcription_fixture.h"

namespace {

using TranscriptionOnsets = TranscriptionTest;

// A bar is 32 ticks, so a tick lasts 2 s / 32 = 0.0625 s and a beat holds 8 of them.
constexpr float kTick = kBarSeconds / 32;

TEST_F(TranscriptionOnsets, StartsAndEndsBecomeTicks) {
    const int32_t t = trackOfBars(2);
    const uint32_t a = pitched(t, 0.26f, 0.74f, 60.0f);
    const uint32_t b = pitched(t, 1.97f, 2.5f, 60.0f);
    // The onset at 3.9 s still lies in bar 1, but the end at 4.2 s is past the last bar line at 4
    // s, so the note gets no onset tick.
    const uint32_t beyond = pitched(t, 3.9f, 4.2f, 60.0f);   // ends after the last bar
    TranscriptionRun run;
    quantiseOnsets(run);
    EXPECT_EQ(run.onsetTick[a], 4);   // 0.26 x 32 / 2 = 4.16
    EXPECT_EQ(run.endTick[a], 12);
    EXPECT_EQ(run.onsetTick[b], 32);   // 31.52 rounds to the next bar's line
    EXPECT_EQ(run.endTick[b], 40);
    EXPECT_EQ(run.onsetTick[beyond], -1);
}

struct TupletCase {
    const char* name;
    uint16_t numerator;
    uint16_t denominator;
    float barSeconds;
    std::vector<float> starts;   // one voice; the last note is on the next beat
    std::vector<uint8_t> flags;
    // False for the tuplet notes after the first: they get no tick, because a third of a beat is 8
    // / 3 = 2.67 ticks and falls on no grid line.
    std::vector<bool> ticked;
};

TEST_F(TranscriptionOnsets, TupletsWithinABeat) {
    const float third = kQuarterSeconds / 3;
    // In the tuplet cases 0x10 is expected on the notes of the tuplet and 0x08 on the notes on the
    // beats at its two ends, so the first note has both, 0x18. A start may be a few ms off, as
    // 0.377 s for half of 0.75 s. In the last case 0.4 s is near neither 0.333 s nor 0.667 s, and
    // the whole beat falls back to ticks.
    const TupletCase kCases[] = {
        {"a triplet in 4/4", 4, 4, 2.0f, {0.003f, third, 2 * third - 0.004f, 0.5f},
         {0x18, 0x10, 0x10, 0x08}, {true, false, false, true}},
        {"a duplet in 6/8", 6, 8, 1.5f, {0.0f, 0.377f, 0.75f}, {0x18, 0x10, 0x08}, {true, false, true}},
        {"evenly spaced eighths are no triplet", 4, 4, 2.0f, {0.0f, 0.25f, 0.5f}, {0, 0, 0}, {true, true, true}},
        {"a note off the thirds spoils the triplet", 4, 4, 2.0f, {0.0f, third, 0.4f, 0.5f},
         {0, 0, 0, 0}, {true, true, true, true}},
    };
    for (const TupletCase& c : kCases) {
        SCOPED_TRACE(c.name);
        restart();
        const int32_t t = trackOfBars(1, c.numerator, c.denominator, c.barSeconds);
        for (size_t k = 0; k < c.starts.size(); ++k) {
            const float end = k + 1 < c.starts.size() ? c.starts[k + 1] : c.starts[k] + 0.5f;
            const uint32_t i = pitched(t, c.starts[k], end, 60.0f);
            note(t, i).setMarks[kVoiceMark] = 0;
            note(t, i).notationFlags = kNotationFlagSpare;   // cleared first
        }
        TranscriptionRun run;
        quantiseOnsets(run);
        for (size_t k = 0; k < c.starts.size(); ++k) {
            EXPECT_EQ(note(t, static_cast<uint32_t>(k)).notationFlags, c.flags[k]) << k;
            EXPECT_EQ(run.onsetTick[k] >= 0, c.ticked[k]) << k;
        }
    }
}

TEST_F(TranscriptionOnsets, TupletNotesGetExactPositionsAndEnds) {
    const int32_t t = trackOfBars(1);
    const float third = kQuarterSeconds / 3;
    for (float start : {0.003f, third + 0.005f, 2 * third - 0.004f, 0.5f}) {
        // Each note sounds for 0.15 s and stops short of the next third, so the ends checked below
        // must come from the tuplet and not from the playing.
        const uint32_t i = pitched(t, start, start + 0.15f, 60.0f);
        note(t, i).setMarks[kVoiceMark] = 0;
    }
    TranscriptionRun run;
    quantiseOnsets(run);
    EXPECT_FLOAT_EQ(note(t, 0).sortedStart, 0.0f);
    EXPECT_NEAR(note(t, 1).sortedStart, third, 1e-6);
    EXPECT_NEAR(note(t, 2).sortedStart, 2 * third, 1e-6);
    EXPECT_NEAR(note(t, 0).sortedEnd, third, 1e-6);
    EXPECT_NEAR(note(t, 2).sortedEnd, 0.5f, 1e-6);
}

TEST_F(TranscriptionOnsets, ALoneOffbeatMovesByWhereItLies) {
    struct Case {
        int32_t tick;
        int32_t length;   // ticks
        // Expected tick. The beat spans ticks 8 to 16: 10 lies 2 after its line and goes to 8, 14
        // lies 2 before the next line and goes to 16, while 14 + 6 = 20 crosses 16 and stays.
        int32_t moved;
    };
    // Voice notes at ticks 0 and 24 around the off-beat.
    const Case kCases[] = {
        {10, 1, 8},    // early in the beat: back
        {14, 1, 16},   // late in the beat: on
        {14, 6, 14},   // held over the beat: a syncopation, kept
        {12, 1, 12},   // an eighth off-beat is not of level 2
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tick);
        restart();
        const int32_t t = trackOfBars(1);
        for (const auto& [tick, length] : {std::pair{0, 2}, std::pair{c.tick, c.length}, std::pair{24, 2}}) {
            const uint32_t i = pitched(t, kTick * static_cast<float>(tick),
                                       kTick * static_cast<float>(tick + length), 60.0f);
            note(t, i).setMarks[kVoiceMark] = 0;
        }
        TranscriptionRun run;
        quantiseOnsets(run);
        // Works on the ticks in the run, so quantiseOnsets has to fill them first. The two
        // neighbours lie on beats and must not move.
        regulariseOffbeats(run, 2, 0, 0);
        EXPECT_EQ(run.onsetTick[1], c.moved);
        EXPECT_EQ(run.onsetTick[0], 0);
        EXPECT_EQ(run.onsetTick[2], 24);
    }
}

TEST_F(TranscriptionOnsets, OffbeatLevelsOfTheMeter) {
    struct Case {
        uint16_t numerator;
        uint16_t denominator;
        int32_t levels;
    };
    // The count follows the beat: 2 for a quarter, 3 for a half. 3/8 has 1, while 6/8 with the
    // same denominator has 2.
    const Case kCases[] = {{4, 4, 2}, {3, 4, 2}, {6, 8, 2}, {2, 2, 3}, {3, 8, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        restart();
        trackOfBars(1, c.numerator, c.denominator);
        EXPECT_EQ(offbeatLevelCount(), c.levels);
    }
}

TEST_F(TranscriptionOnsets, TicksBackToTimesAppendBarsUpToTheLimit) {
    const int32_t t = trackOfBars(1);
    const uint32_t later = pitched(t, 0.5f, 1.0f, 60.0f);
    const uint32_t far = pitched(t, 1.0f, 1.5f, 60.0f);
    TranscriptionRun run;
    run.resize(currentNoteCount());
    // Tick 8 of bar 2 in a track with one bar: 4 s + 8 x 0.0625 s = 4.5 s, which makes the pass
    // append bars 1 and 2.
    run.onsetTick[later] = 2 * 32 + 8;
    run.endTick[later] = 2 * 32 + 8;   // not after the onset: one tick long
    // The first tick past the last bar a track may hold. The note keeps its old times and no bars
    // are appended for it, so barCount ends at 3.
    run.onsetTick[far] = kMaxBarsPerTrack * 32;
    run.endTick[far] = kMaxBarsPerTrack * 32 + 4;
    applyOnsetTicks(run);
    EXPECT_EQ(gTracks[t].barCount, 3);
    EXPECT_FLOAT_EQ(gTracks[t].barEnds[2], 6.0f);
    // The pass sorts the list again, so the old indices may name other notes. This lookup cannot
    // go by sortedStart, which is 4.5 by now for the note put at 0.5 s.
    const int32_t movedLater = noteNear(t, 0.5f, 60.0f);
    const int32_t movedFar = noteNear(t, 1.0f, 60.0f);
    EXPECT_FLOAT_EQ(note(t, movedLater).sortedStart, 4.5f);
    EXPECT_FLOAT_EQ(note(t, movedLater).sortedEnd, 4.5f + kTick);
    EXPECT_FLOAT_EQ(note(t, movedFar).sortedStart, 1.0f);   // bar 3,072 does not exist
    EXPECT_FLOAT_EQ(note(t, movedFar).sortedEnd, 1.5f);
    EXPECT_EQ(note(t, movedFar).setMarks[kVoiceMark], 4);
    // Sorted by start again.
    EXPECT_LT(note(t, 0).sortedStart, note(t, 1).sortedStart);
}

TEST_F(TranscriptionOnsets, TheExchangeSortKeepsChordHeadsWithTheirNotes) {
    std::mt19937 random(11);
    for (int32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        restart();
        const int32_t t = trackOfBars(4);
        std::uniform_real_distribution<float> time(0.0f, 7.5f);
        const int32_t count = 30;
        for (int32_t k = 0; k < count; ++k) {
            const float start = time(random);
            pitched(t, start, start + 0.3f, 60.0f + static_cast<float>(k % 12));
        }
        // Chords of neighbours in index order, heads named by index.
        for (int32_t k = 0; k + 1 < count; k += 3) {
            // notationValue holds the index of the head as a float, and a head names itself. Notes
            // k and k + 1 form a pair and k + 2 is left out, which makes ten pairs among the 30
            // notes.
            note(t, static_cast<uint32_t>(k)).notationValue = static_cast<float>(k);
            note(t, static_cast<uint32_t>(k + 1)).notationValue = static_cast<float>(k);
            note(t, static_cast<uint32_t>(k + 1)).sortedStart = note(t, static_cast<uint32_t>(k)).sortedStart + 0.01f;
        }
        // Which pitch heads the chord of each pitch, before.
        std::map<float, float> headPitch;
        // Indices change in the sort, so the heads are remembered by what moves with a note: its
        // sortedStart is the key, the pitch of its head the value.
        for (int32_t k = 0; k < count; ++k) {
            const int32_t head = chordHeadOf(note(t, static_cast<uint32_t>(k)));
            if (head >= 0) {
                headPitch[note(t, static_cast<uint32_t>(k)).sortedStart] = note(t, static_cast<uint32_t>(head)).pitch;
            }
        }
        TranscriptionRun run;
        run.resize(count);
        // Records trade places here, so each stored head index must be rewritten to the head's new
        // place; a stale one can show up below as a wrong pitch.
        sortByStart(run);
        for (int32_t k = 1; k < count; ++k) {
            EXPECT_LE(note(t, static_cast<uint32_t>(k - 1)).sortedStart, note(t, static_cast<uint32_t>(k)).sortedStart);
        }
        for (int32_t k = 0; k < count; ++k) {
            const NoteRecord& n = note(t, static_cast<uint32_t>(k));
            const int32_t head = chordHeadOf(n);
            if (head >= 0 && headPitch.count(n.sortedStart) != 0) {
                EXPECT_EQ(note(t, static_cast<uint32_t>(head)).pitch, headPitch[n.sortedStart]) << k;
            }
        }
    }
}

}  // namespace
