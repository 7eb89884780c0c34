// Frame edits: splitting notes into pieces, inserting and removing frames,
// trimming silent ends and fitting bodies to lengths.
#include <cmath>

#include "document/effect_instances.h"
#include "document/frame_edits.h"
#include "edits_fixture.h"

namespace {

using FrameEdits = EditsTest;

TEST_F(FrameEdits, SplittingIntoPiecesGivesEqualPiecesAndAtMostEight) {
    struct Case {
        const char* name;
        int32_t pieces;
        int32_t expected;
    };
    const Case kCases[] = {{"five pieces of 0.2 s", 5, 5}, {"twelve asked, eight made", 12, 8}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = editTrack();
        addNote(t, 1.0f, 2.0f);
        // A time of -1 asks for equal pieces instead of one cut. Piece k of n starts at 1 + k / n;
        // eight pieces last 0.125 s, or 12.5 frames, so these times are not tied to the frame
        // grid.
        ASSERT_TRUE(splitNote(c.pieces, -1.0f, 0, false, t, false, false, 0));
        const auto pieces = spans(t);
        ASSERT_EQ(static_cast<int32_t>(pieces.size()), c.expected);
        for (int32_t k = 0; k < c.expected; ++k) {
            EXPECT_NEAR(pieces[k].first, 1.0f + static_cast<float>(k) / c.expected, kTimeSlack);
            EXPECT_NEAR(pieces[k].second - pieces[k].first, 1.0f / c.expected, kTimeSlack);
        }
        // Pieces stand in time order behind the note.
        for (uint32_t i = 1; i < gTracks[t].noteLists[0].count; ++i) {
            // spans() sorts its copy, so the stored order has to be checked on the list itself.
            EXPECT_LT(note(t, i - 1).start, note(t, i).start);
        }
        // Gives the next case a fresh document. Ending with SetUp leaves the fixture ready for the
        // framework's own final TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(FrameEdits, ASplitTooNearAnEdgeIsRefusedAndChangesNothing) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    // 1.005 lies half a frame of 0.01 s behind the start.
    EXPECT_FALSE(splitNote(2, 1.005f, 0, false, t, false, false, 0));
    ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
    EXPECT_EQ(note(t, 0).body->frameCount(), 100);
}

TEST_F(FrameEdits, RoundModesSnapTheSplitToTheFrameGrid) {
    struct Case {
        int32_t roundMode;
        float expected;
    };
    // 1.3361 lies 33.61 frames into the note. Mode -1 takes the grid line below, frame 33 at 1.33
    // s; modes 0 and 1 both take frame 34 at 1.34 s.
    const Case kCases[] = {{-1, 1.33f}, {0, 1.34f}, {1, 1.34f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.roundMode);
        const int32_t t = editTrack();
        addNote(t, 1.0f, 2.0f);
        ASSERT_TRUE(splitNote(2, 1.3361f, 0, false, t, false, true, c.roundMode));
        EXPECT_NEAR(note(t, 0).end, c.expected, kTimeSlack);
        EXPECT_NEAR(note(t, 1).start, c.expected, kTimeSlack);
        EXPECT_EQ(note(t, 0).body->frameCount() + note(t, 1).body->frameCount(), 100);
        TearDown();
        SetUp();
    }
}

TEST_F(FrameEdits, ANoteWithFitToBarsInsideAComboIsNotSplit) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    NoteBody* body = note(t, 0).body;
    body->effects = static_cast<EffectInstance*>(std::calloc(1, sizeof(EffectInstance)));
    body->effects[0].key.type = 240;
    body->effectCount = 1;
    body->effectCapacity = 1;
    // The hook ignores the list it gets and says yes for type 32 alone, which is what makes the
    // split refuse. TearDown resets the hooks, so this answer doesn't reach other tests.
    gDocumentEditingHooks.effectListContainsType = [](const EffectInstance*, uint16_t,
                                                      uint16_t type) { return type == 32; };
    EXPECT_FALSE(splitNote(2, 1.5f, 0, false, t, false, true, 0));
    EXPECT_EQ(gTracks[t].noteLists[0].count, 1u);
}

TEST_F(FrameEdits, ASplitFailingForMemoryLeavesTheNoteWholeAndAddsNothing) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 2.0f);
    // The first copy succeeds, a later one fails.
    failDocumentAllocationsAfter(40);
    const bool split = splitNote(8, -1.0f, 0, false, t, false, false, 0);
    // Failures are switched off before the checks, because an ASSERT that leaves early would
    // otherwise keep them on. Which branch runs depends on how many allocations a split takes;
    // either way it must be all or nothing.
    failDocumentAllocationsAfter(-1);
    if (!split) {
        ASSERT_EQ(gTracks[t].noteLists[0].count, 1u);
        EXPECT_NEAR(note(t, 0).end, 2.0f, kTimeSlack);
        EXPECT_EQ(note(t, 0).body->frameCount(), 100);
    } else {
        EXPECT_EQ(gTracks[t].noteLists[0].count, 8u);
    }
}

TEST_F(FrameEdits, RemovingPastTheEndChangesNothing) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f);
    NoteRecord& n = note(t, 0);
    // 0.05 + 0.08 = 0.13 s goes past the 0.1 s body, so not even the part that fits is removed.
    // The next two cuts are both at the front: with true the end moves to 1.07, with false the
    // start moves to 1.02.
    EXPECT_EQ(removeFrames(n, 0.05f, 0.08f, false, t), 0);
    EXPECT_EQ(n.body->frameCount(), 10);
    EXPECT_EQ(removeFrames(n, 0.0f, 0.03f, true, t), 3);
    EXPECT_NEAR(n.end, 1.07f, kTimeSlack);
    EXPECT_EQ(removeFrames(n, 0.0f, 0.02f, false, t), 2);
    EXPECT_NEAR(n.start, 1.02f, kTimeSlack);
    EXPECT_EQ(n.body->frameCount(), 5);
}

TEST_F(FrameEdits, InsertedFramesTakeTheLastPitchAndContinueThePhases) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f, 0.01f, 200.0f);
    NoteRecord& n = note(t, 0);
    n.body->pitchTrack[9] = 0.0f;   // the last frame has no pitch
    n.body->pitchTrack[8] = 180.0f;
    ASSERT_EQ(insertFrames(n, 0.1f, 0.05f, false, t, 0.0f), 5);
    EXPECT_EQ(n.body->frameCount(), 15);
    EXPECT_NEAR(n.end, 1.15f, kTimeSlack);
    for (int32_t i = 10; i < 15; ++i) {
        EXPECT_FLOAT_EQ(n.body->pitchTrack[i], 180.0f);
        EXPECT_FLOAT_EQ(n.body->harmonics[1]->frequencies[i], 360.0f);
    }
    // Frame 10 continues frame 9 by one frame of frame 9's frequency.
    const uint32_t before = n.body->harmonics[0]->phasePairs[9];
    // The low 16 bits hold the phase in ten-thousandths of a radian. Frame 9 keeps its harmonic
    // frequency of 200 Hz although its pitch was zeroed, and 200 * 0.01 is two whole turns, so
    // frame 10 repeats its phase. Advancing by 180 Hz would be off by a fifth of a turn.
    const double expected =
        wrapPhase((before & 0xFFFF) / 10000.0 + 200.0 * 2.0 * std::numbers::pi * 0.01);
    EXPECT_NEAR((n.body->harmonics[0]->phasePairs[10] & 0xFFFF) / 10000.0, expected, 2e-4);
}

TEST_F(FrameEdits, InsertedFramesWithoutAnyPitchBeforeGetMiddleC) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f);
    NoteRecord& n = note(t, 0);
    // Inserting at 0 with true moves the start back by 3 frames. No frame stands before the gap,
    // and the 200 Hz behind it is not borrowed.
    ASSERT_EQ(insertFrames(n, 0.0f, 0.03f, true, t, 0.0f), 3);
    EXPECT_NEAR(n.start, 0.97f, kTimeSlack);
    EXPECT_FLOAT_EQ(n.body->pitchTrack[0], 261.6255653006f);
    EXPECT_FLOAT_EQ(n.body->pitchTrack[3], 200.0f);
}

TEST_F(FrameEdits, AFailedInsertLeavesTheNoteAsItWas) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f);
    NoteRecord& n = note(t, 0);
    // The very first allocation fails, so the note's times must not change before the memory for
    // the new frames is there.
    failDocumentAllocationsAfter(0);
    EXPECT_EQ(insertFrames(n, 0.05f, 0.05f, false, t, 0.0f), -1);
    failDocumentAllocationsAfter(-1);
    EXPECT_NEAR(n.end, 1.1f, kTimeSlack);
    EXPECT_EQ(n.body->frameCount(), 10);
}

TEST_F(FrameEdits, SilentEndsAreTrimmed) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f);
    NoteRecord& n = note(t, 0);
    for (int32_t h = 0; h < n.body->harmonicCount; ++h) {
        for (int32_t i : {0, 1, 8, 9}) {
            n.body->harmonics[h]->amplitudes[i] = 0;
        }
    }
    // Two cleared frames at each end leave 10 - 4 = 6, and the note's times move in with them.
    trimSilentEnds(n, t);
    EXPECT_EQ(n.body->frameCount(), 6);
    EXPECT_NEAR(n.start, 1.02f, kTimeSlack);
    EXPECT_NEAR(n.end, 1.08f, kTimeSlack);
}

TEST_F(FrameEdits, ABodyIsFittedToItsNotesLength) {
    const int32_t t = editTrack();
    addNote(t, 1.0f, 1.1f);
    NoteRecord& n = note(t, 0);
    n.end = 1.2f;
    // The note now lasts 0.2 s, which at 0.01 s a frame makes 20 frames. A body whose endFrame is
    // 0 is refused.
    ASSERT_TRUE(fitBodyFramesToDuration(n, 0.01f, t));
    EXPECT_EQ(n.body->frameCount(), 20);
    n.body->endFrame = 0;
    EXPECT_FALSE(fitBodyFramesToDuration(n, 0.01f, t));
}

}  // namespace
