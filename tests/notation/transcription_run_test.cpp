// The whole transcription run on small tracks (4/4 at 120 beats per minute
// unless said): note values, staves, tuplets, bad input, the order of list 0
// afterwards, undo and storage.
#include <atomic>
#include <random>
#include <thread>

#include "transcription_fixture.h"

namespace {

using TranscriptionRunTest = TranscriptionTest;

TEST_F(TranscriptionRunTest, JitteredQuartersBecomeQuarters) {
    const int32_t t = trackOfBars(2);
    const float kJitter[] = {0.02f, -0.015f, 0.0f, 0.018f, -0.02f, 0.01f, -0.005f, 0.02f};
    for (int32_t k = 0; k < 8; ++k) {
        const float start = std::max(0.0f, 0.5f * static_cast<float>(k) + kJitter[k]);
        pitched(t, start, std::min(start + 0.53f, 4.0f), 72.0f);
    }
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    EXPECT_EQ(gTracks[t].noteListCount, 1);
    EXPECT_EQ(storedText(t, 0, 0), "q q q q | q q q q");
}

TEST_F(TranscriptionRunTest, MelodyAndBassGoOnTwoStaves) {
    const int32_t t = trackOfBars(1);
    for (int32_t k = 0; k < 4; ++k) {
        pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k + 1), 76.0f);
    }
    pitched(t, 0.0f, 1.0f, 43.0f);
    pitched(t, 1.0f, 2.0f, 43.0f);
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    EXPECT_EQ(gTracks[t].noteListCount, 2);
    EXPECT_EQ(storedText(t, 0, 0), "q q q q");
    EXPECT_EQ(storedText(t, 1, 0), "h h");
}

TEST_F(TranscriptionRunTest, ATripletThenAQuarter) {
    const int32_t t = trackOfBars(1);
    const float third = kQuarterSeconds / 3;
    for (int32_t k = 0; k < 3; ++k) {
        pitched(t, third * static_cast<float>(k) + 0.004f, third * static_cast<float>(k + 1), 72.0f);
    }
    pitched(t, 0.5f, 1.0f, 74.0f);
    pitched(t, 1.0f, 2.0f, 76.0f);
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    EXPECT_EQ(storedText(t, 0, 0), "e/3 e/3 e/3 q h");
}

TEST_F(TranscriptionRunTest, ADupletInSixEight) {
    // 6/8 with a dotted quarter of 0.75 s: a bar of 1.5 s.
    const int32_t t = trackOfBars(1, 6, 8, 1.5f);
    pitched(t, 0.0f, 0.375f, 72.0f);
    pitched(t, 0.375f, 0.75f, 74.0f);
    pitched(t, 0.75f, 1.5f, 76.0f);
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    EXPECT_EQ(storedText(t, 0, 0), "e/2 e/2 q.");
}

TEST_F(TranscriptionRunTest, SignaturesTheBuilderRefusesGetNoRun) {
    struct Case {
        uint16_t numerator;
        uint16_t denominator;
        bool runs;
    };
    const Case kCases[] = {{0, 4, true}, {4, 0, true}, {33, 4, false}, {4, 64, false}, {32, 32, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        restart();
        const int32_t t = trackOfBars(1, c.numerator, c.denominator);
        pitched(t, 0.1f, 0.6f, 72.0f);
        EXPECT_EQ(transcribeCurrentTrack(TranscriptionSettings{}), c.runs);
        if (!c.runs) {
            EXPECT_EQ(note(t, 0).sortedStart, 0.1f);
            EXPECT_EQ(note(t, 0).setMarks[kVoiceMark], kVoiceUnassigned);
            EXPECT_EQ(note(t, 0).notation, nullptr);
        }
    }
}

TEST_F(TranscriptionRunTest, ABarOfNoLengthOrATimeNotFiniteGivesNoOnset) {
    const int32_t t = trackOfBars(3);
    // Bar 0 has no length: it starts and ends at 1 s.
    gTracks[t].firstBarStart = 1.0f;
    gTracks[t].barEnds[0] = 1.0f;
    const uint32_t early = pitched(t, 0.5f, 1.5f, 72.0f);
    pitched(t, 2.0f, 2.5f, 72.0f);
    const uint32_t endless = pitched(t, 3.0f, 3.5f, 72.0f);
    note(t, endless).effectiveEnd = note(t, endless).sortedEnd = std::numeric_limits<float>::infinity();
    TranscriptionRun run;
    quantiseOnsets(run);
    EXPECT_EQ(run.onsetTick[early], -1);
    EXPECT_EQ(note(t, early).setMarks[kVoiceMark], kVoiceBeyondBars);
    EXPECT_EQ(run.onsetTick[endless], -1);
    EXPECT_EQ(note(t, endless).setMarks[kVoiceMark], kVoiceBeyondBars);
    EXPECT_EQ(run.onsetTick[1], 32 + 11);   // bar 1 runs from 1 s to 4 s
    // The whole run ends with every notation time finite but the endless note's.
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    for (uint32_t i = 0; i < gTracks[t].noteLists[0].count; ++i) {
        const NoteRecord& n = note(t, i);
        EXPECT_TRUE(std::isfinite(n.sortedStart)) << i;
        EXPECT_EQ(std::isfinite(n.sortedEnd), std::isfinite(n.effectiveEnd)) << i;
    }
}

TEST_F(TranscriptionRunTest, ListZeroStaysInEffectiveStartOrderWithChordHeadsFollowing) {
    const int32_t t = trackOfBars(2);
    // A chord whose notes start 10 ms apart, the later one lower: the
    // quantised starts are equal, so the passes order them by index.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
    for (int32_t k = 0; k < 8; ++k) {
        const float start = std::max(0.0f, 0.5f * static_cast<float>(k) + jitter(random));
        pitched(t, start, start + 0.45f, 72.0f + static_cast<float>(k % 3));
        pitched(t, start + 0.01f, start + 0.45f, 60.0f);
    }
    note(t, 1).notationValue = 0.0f;   // a chord link of the document
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 1; i < list.count; ++i) {
        EXPECT_LE(list.notes[i - 1].effectiveStart, list.notes[i].effectiveStart) << i;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        const int32_t head = chordHeadOf(list.notes[i]);
        ASSERT_GE(head, 0);
        ASSERT_LT(head, static_cast<int32_t>(list.count));
        // A head heads itself; a member lies beside its head.
        EXPECT_EQ(chordHeadOf(list.notes[head]), head) << i;
        EXPECT_LT(std::fabs(list.notes[head].sortedStart - list.notes[i].sortedStart), 0.1f) << i;
    }
    // The builder's bars name the notes at their new places: storing them
    // again, as a later renotation does, gives the same notation.
    const std::string upper = storedText(t, 0, 0);
    const std::string lower = storedText(t, 1, 0);
    NotationBuilder& builder = *getNotationBuilder();
    builder.renotateFrom(BarRange{0, 1}, true);
    EXPECT_EQ(storedText(t, 0, 0), upper);
    EXPECT_EQ(storedText(t, 1, 0), lower);
    ASSERT_EQ(builder.barCount(), 2);
    for (int32_t b = 0; b < 2; ++b) {
        for (const auto& entry : builder.bar(b)->entries()) {
            int32_t index = -1;
            entry->noteIndex(&index);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, static_cast<int32_t>(list.count));
        }
    }
}

TEST_F(TranscriptionRunTest, ANoteMovedOverTheBarLineLeavesTheNextOneInItsBar) {
    const int32_t t = trackOfBars(2);
    pitched(t, 0.0f, 0.5f, 72.0f);
    pitched(t, 1.0f, 1.5f, 72.0f);
    // A short last 32nd goes on to the bar line; the held one on the lower
    // staff just after it stays a syncopation in bar 0.
    const uint32_t moved = pitched(t, 1.94f, 1.99f, 74.0f);
    const uint32_t held = pitched(t, 1.945f, 2.9f, 43.0f);
    ASSERT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    ASSERT_LT(moved, held);   // list 0 keeps them in effective-start order
    EXPECT_FLOAT_EQ(note(t, moved).sortedStart, 2.0f);
    EXPECT_FLOAT_EQ(note(t, held).sortedStart, 1.9375f);
    EXPECT_EQ(storedText(t, 1, 0), "hr qr er sr tr t~ | h");
    // The builder's bar 0 holds the held note: renotating keeps it.
    getNotationBuilder()->renotateFrom(BarRange{0, 1}, true);
    EXPECT_EQ(storedText(t, 1, 0), "hr qr er sr tr t~ | h");
}

TEST_F(TranscriptionRunTest, ARunWhileTheWaveDataThreadRebuildsBars) {
    const int32_t t = trackOfBars(20);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    for (int32_t k = 0; k < 80; ++k) {
        const float start = std::max(0.0f, 0.5f * static_cast<float>(k) + jitter(random));
        pitched(t, start, start + 0.45f, 72.0f + static_cast<float>(k % 5));
        if (k % 2 == 0) {
            pitched(t, 0.5f * static_cast<float>(k), 0.5f * static_cast<float>(k) + 0.95f, 43.0f);
        }
    }
    std::atomic<bool> done{false};
    std::thread waveData([&] {
        while (!done) {
            gDocumentNotationHooks.rebuildBars();
        }
    });
    for (int32_t round = 0; round < 10; ++round) {
        EXPECT_TRUE(transcribeCurrentTrack(TranscriptionSettings{}));
    }
    done = true;
    waveData.join();
    EXPECT_EQ(gTracks[t].noteListCount, 2);
    EXPECT_EQ(storedText(t, 0, 0).substr(0, 17), "q q q q | q q q q");
    EXPECT_EQ(storedText(t, 1, 0).substr(0, 11), "h h | h h |");
}

}  // namespace
