// Splitting and clean-up of newly analysed notes: pitch changes, onsets,
// supplied start times, silent tails, the join of two bodies, masking.
#include <algorithm>
#include <cmath>

#include "document/note_body.h"
#include "document/note_cleanup.h"
#include "document/track_store.h"
#include "note_cleanup_fixture.h"

namespace {

using NoteCleanup = NoteCleanupTest;

// Checks how analysed notes are split, trimmed, joined and masked. Each test writes a curve of
// pitch and level into a fresh note, runs one pass over the track, and then reads back the note
// count, times and frames. Expected times are start plus frame number times the frame period, so a
// split is pinned to one frame by a tolerance of half a period. Tests that loop over cases empty
// the track in between, because the notes are addressed by their index.
constexpr float kSemitone = 1.0594631f;

TEST_F(NoteCleanup, ANoteOfConstantPitchAndLevelIsNeverSplit) {
    addAnalysedNote(0.5f, 150, [](int32_t) { return 220.0f; }, [](int32_t) { return 8000.0f; });
    splitNotesAtChanges(0, track);
    EXPECT_EQ(noteCount(), 1u);
}

TEST_F(NoteCleanup, APitchStepSplitsWhereTheLevelRisesMostNotWhereThePitchMoves) {
    // The pitch steps up at frame 60; the level jumps at frame 62.
    addAnalysedNote(
        0.5f, 150, [](int32_t i) { return i < 60 ? 220.0f : 220.0f * kSemitone; },
        [](int32_t i) { return i < 62 ? 4000.0f : 9000.0f; });
    splitNotesAtChanges(0, track);
    // Further pieces would be tolerated, but the second one must reach the original end. The first
    // piece keeps two frames of the new pitch, 60 and 61, because the cut waits for the level.
    ASSERT_GE(noteCount(), 2u);
    EXPECT_NEAR(at(0).end, 0.5f + 62 * period, period * 0.5);
    EXPECT_NEAR(at(1).start, 0.5f + 62 * period, period * 0.5);
    EXPECT_NEAR(at(1).end, 0.5f + 150 * period, period * 0.5);
}

TEST_F(NoteCleanup, APitchStepIsSplitAtTheStepNotAtALevelWobbleBeforeIt) {
    // A note steps up three semitones at frame 60 with a loud attack; at
    // frame 45 its level wobbles up a little. The long pitch window after
    // frame 45 already holds the loud new pitch, but the old one sounds on.
    const float third = std::pow(2.0f, 3.0f / 12.0f);
    addAnalysedNote(
        0.5f, 150, [&](int32_t i) { return i < 60 ? 220.0f : 220.0f * third; },
        [](int32_t i) { return i < 45 ? 4000.0f : i < 60 ? 4300.0f : 9000.0f; });
    splitNotesAtChanges(0, track);
    ASSERT_EQ(noteCount(), 2u);
    EXPECT_NEAR(at(0).end, 0.5f + 60 * period, period * 0.5);
    EXPECT_NEAR(at(1).start, 0.5f + 60 * period, period * 0.5);
}

TEST_F(NoteCleanup, LowNotesNeedALargerPitchStepToSplit) {
    struct Case {
        const char* name;
        float hz;
        float semitones;
        bool split;
    };
    // The same 0.9 semitone splits at 120 Hz but not at 60 Hz, so the limit depends on the pitch:
    // between 0.9 and 1.0 semitone for the low note, between 0.75 and 0.9 for the higher one.
    const Case cases[] = {
        {"0.9 semitone at 60 Hz", 60.0f, 0.9f, false},
        {"1.0 semitone at 60 Hz", 60.0f, 1.0f, true},
        {"0.9 semitone at 120 Hz", 120.0f, 0.9f, true},
        {"0.75 semitone at 120 Hz", 120.0f, 0.75f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        const float step = std::pow(2.0f, c.semitones / 12.0f);
        addAnalysedNote(
            0.5f, 150, [&](int32_t i) { return i < 60 ? c.hz : c.hz * step; },
            [](int32_t i) { return i < 61 ? 4000.0f : 6000.0f; });
        splitNotesAtChanges(0, track);
        EXPECT_EQ(noteCount() >= 2, c.split);
        // The number of pieces varies, so index 0 is deleted until none is left. The next case
        // then finds its note at index 0 again.
        while (noteCount() > 0) {
            deleteNote(0, track, -1, false, true);
        }
    }
}

TEST_F(NoteCleanup, OnlyAnOnsetOfMoreThan7dBSplits) {
    struct Case {
        const char* name;
        float riseDb;
        bool split;
    };
    const Case cases[] = {{"6.9 dB", 6.9f, false}, {"7.5 dB", 7.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        // 7.5 dB turns 2000 into about 4743 and 6.9 dB into about 4426. The pitch is constant, so
        // nothing but the level can cause the split.
        const float after = 2000.0f * std::pow(10.0f, c.riseDb / 20.0f);
        addAnalysedNote(0.5f, 200, [](int32_t) { return 300.0f; },
                        [&](int32_t i) { return i < 100 ? 2000.0f : after; });
        splitNotesAtChanges(0, track);
        EXPECT_EQ(noteCount(), c.split ? 2u : 1u);
        if (noteCount() == 2) {
            EXPECT_NEAR(at(1).start, 0.5f + 100 * period, period * 0.5);
        }
        while (noteCount() > 0) {
            deleteNote(0, track, -1, false, true);
        }
    }
}

TEST_F(NoteCleanup, UpperHarmonicsSplitANoteOnlyWhenTheNoteItselfRises) {
    // Harmonics 1-3 ring with `low` (decaying or steady); harmonics 4-6 are
    // silent until frame 100, then hold `high`. A faint rise there under a
    // decaying tail is another strike's energy; a loud one is a re-attack,
    // unless another note begins at that frame: then it is that note's
    // attack in the tail's harmonic slots (a bar struck while another rings).
    struct Case {
        const char* name;
        float decayFrames;
        float high;
        bool otherNoteBegins;
        bool split;
    };
    // At frame 100 the decaying tail has fallen to 8000 * exp(-100 / 150), about 4107, close to
    // the steady 4000. An upper level of 40 is then some 40 dB below the fundamental and 1500
    // about 9 dB below.
    const Case cases[] = {
        {"faint upper energy under a decaying tail", 150.0f, 40.0f, false, false},
        {"upper harmonics struck again over a ringing fundamental", 0.0f, 1500.0f, false, true},
        {"loud upper energy under a decaying tail", 150.0f, 1500.0f, false, true},
        {"loud upper energy under a decaying tail as another note begins", 150.0f, 1500.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        const uint32_t index = addAnalysedNote(
            0.5f, 200, [](int32_t) { return 700.0f; },
            [&](int32_t i) {
                return c.decayFrames > 0.0f ? 8000.0f * std::exp(-static_cast<float>(i) / c.decayFrames) : 4000.0f;
            },
            3);
        NoteBody* body = at(index).body;
        // The loop below writes into slots 3 to 5, so the body must hold at least six harmonics.
        ASSERT_GE(body->harmonicCount, 6);
        for (int32_t i = 100; i < body->frameCount(); ++i) {
            for (int32_t k = 3; k < 6; ++k) {
                // Only the amplitudes need setting. The fixture has already given every slot its
                // multiple of 700 Hz, the silent ones included.
                body->harmonics[k]->amplitudes[i] = static_cast<uint16_t>(c.high);
            }
        }
        const float strike = static_cast<float>(0.5 + 100 * period);
        // The other note has to be in the track before the split runs, since its start at the same
        // frame is what suppresses the cut.
        if (c.otherNoteBegins) {
            (void)addAnalysedNote(
                strike, 100, [](int32_t) { return 1100.0f; }, [](int32_t) { return 3000.0f; }, 3);
        }
        splitNotesAtChanges(0, track);
        uint32_t pieces = 0;
        bool pieceAtStrike = false;
        for (uint32_t n = 0; n < noteCount(); ++n) {
            // The other note is at 1100 Hz, so the pitch of the first frame tells the pieces of
            // the tested note from it. Exact comparison works because the curve was filled with
            // this very constant.
            if (at(n).body->pitchTrack[0] == 700.0f) {
                ++pieces;
                pieceAtStrike = pieceAtStrike || std::fabs(at(n).start - strike) < period * 0.5;
            }
        }
        EXPECT_EQ(pieces, c.split ? 2u : 1u);
        EXPECT_EQ(pieceAtStrike, c.split);
        while (noteCount() > 0) {
            deleteNote(0, track, -1, false, true);
        }
    }
}

TEST_F(NoteCleanup, SuppliedStartTimesSplitOnlyWellInsideANote) {
    // The note runs from 0.5 to about 1.5 s. The first and last times lie 0.02 s from its ends and
    // must be ignored; only 1.0 s cuts it.
    float times[] = {0.52f, 1.0f, 1.48f};
    gNoteStartTimes = times;
    gNoteStartTimeCount = 3;
    addAnalysedNote(0.5f, static_cast<int32_t>(1.0 / period), [](int32_t) { return 300.0f; },
                    [](int32_t) { return 3000.0f; });
    splitNotesAtOnsets(track);
    // The global points at an array on this function's stack. It is cleared before the assertion,
    // which returns from the test on failure and would otherwise leave the pointer dangling for
    // later tests.
    gNoteStartTimes = nullptr;
    gNoteStartTimeCount = 0;
    ASSERT_EQ(noteCount(), 2u);
    EXPECT_NEAR(at(1).start, 1.0f, period);
}

TEST_F(NoteCleanup, SilentTrailingFramesAreTrimmedAndTheEndsScaled) {
    addAnalysedNote(0.5f, 100, [](int32_t) { return 300.0f; },
                    [](int32_t i) { return i < 90 ? 3000.0f : 0.0f; });
    NoteRecord& n = at(0);
    const float end = n.end;
    trimNoteTails(0, track);
    EXPECT_EQ(n.body->frameCount(), 90);
    // 90 of 100 frames remain, so the length shrinks to 0.9 of what it was while the start stays:
    // a note from 0.5 to 1.5 s would end at 1.4 s.
    EXPECT_NEAR(n.end, 0.5f + (end - 0.5f) * 0.9f, 1e-4f);
    EXPECT_EQ(n.body->harmonicCount, 4);   // the silent harmonics above went
}

TEST_F(NoteCleanup, LeadingFramesOfSilenceOrLeakageAreTrimmedAndTheStartsMoved) {
    struct Case {
        const char* name;
        float leading;   // amplitude of the first two frames; the rest are 3000
        int32_t kept;
    };
    // 30 against 3000 is -40 dB and counts as leakage, 300 is -20 dB and belongs to the note.
    // Either both leading frames go or neither does.
    const Case cases[] = {{"silent", 0.0f, 98}, {"-40 dB", 30.0f, 98}, {"-20 dB", 300.0f, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addAnalysedNote(0.5f, 100, [](int32_t) { return 300.0f; },
                        [&](int32_t i) { return i < 2 ? c.leading : 3000.0f; });
        NoteRecord& n = at(0);
        const float end = n.end;
        const float baseEnd = n.baseEnd;
        trimNoteTails(0, track);
        EXPECT_EQ(n.body->frameCount(), c.kept);
        // The frames that remain are numbered from 0 again, so the first amplitude read below is
        // that of the old frame 2. The time removed shows up in the note's start instead, 2 / 100
        // of its length later.
        EXPECT_EQ(n.body->firstFrame, 0);
        EXPECT_NEAR(n.start, 0.5f + (end - 0.5f) * static_cast<float>(100 - c.kept) / 100.0f, 1e-4f);
        EXPECT_EQ(n.effectiveStart, n.start);
        EXPECT_EQ(n.end, end);
        EXPECT_EQ(n.baseEnd, baseEnd);
        EXPECT_EQ(n.body->harmonics[0]->amplitudes[0], c.kept == 100 ? 300 : 3000);
        deleteNote(0, track, -1, false, true);
    }
}

TEST_F(NoteCleanup, AToneSwellingInKeepsItsFaintFirstFramesAndAnAttacksLeakageGoes) {
    // The first frame at -40 dB of the note's 3000, rising by a number of dB
    // per frame until it reaches 3000: a struck or blown tone's attack comes
    // within one analysis window, a pad's or a bowed note's swell does not.
    struct Case {
        const char* name;
        float risePerFrameDb;
        int32_t kept;
    };
    // The attack runs -40, -20, 0 dB and loses one frame. The fast rise runs -40, -32, -24 dB and
    // loses two, so the limit lies between -32 and -24. The swell needs 40 frames to reach full
    // level and loses none, though its first frames are just as faint.
    const Case cases[] = {{"attack", 20.0f, 99}, {"fast rise", 8.0f, 98}, {"swell", 1.0f, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addAnalysedNote(0.5f, 100, [](int32_t) { return 300.0f; }, [&](int32_t i) {
            return std::min(3000.0f, 30.0f * std::pow(10.0f, static_cast<float>(i) * c.risePerFrameDb / 20.0f));
        });
        NoteRecord& n = at(0);
        const float end = n.end;
        trimNoteTails(0, track);
        EXPECT_EQ(n.body->frameCount(), c.kept);
        EXPECT_NEAR(n.start, 0.5f + (end - 0.5f) * static_cast<float>(100 - c.kept) / 100.0f, 1e-4f);
        deleteNote(0, track, -1, false, true);
    }
}

TEST_F(NoteCleanup, ANoteSilentThroughoutKeepsItsStart) {
    addAnalysedNote(0.5f, 10, [](int32_t) { return 300.0f; }, [](int32_t) { return 0.0f; });
    trimNoteTails(0, track);
    EXPECT_EQ(at(0).start, 0.5f);
    // One frame is kept so that the body is never empty, and the start does not move although
    // every frame is silent.
    EXPECT_EQ(at(0).body->frameCount(), 1);
}

TEST_F(NoteCleanup, ABodyInsideTheOtherIsNotMergedButStillEmptied) {
    const uint32_t a = addAnalysedNote(0.5f, 50, [](int32_t) { return 300.0f; }, [](int32_t) { return 3000.0f; });
    const uint32_t b = addAnalysedNote(0.6f, 10, [](int32_t) { return 600.0f; }, [](int32_t) { return 1000.0f; });
    NoteBody* outer = at(a).body;
    NoteBody* inner = at(b).body;
    // The join goes by these frame numbers, not by the notes' start times. Frames 10 to 19 lie
    // wholly within the outer body's 0 to 49.
    inner->firstFrame = 10;
    inner->endFrame = 20;
    ASSERT_TRUE(mergeNoteBodies(outer, inner));
    EXPECT_EQ(outer->frameCount(), 50);
    EXPECT_EQ(outer->pitchTrack[15], 300.0f);
    // The call reports success and empties the inner body even though none of its frames were
    // taken, so its contents cannot be used afterwards.
    EXPECT_EQ(inner->harmonicCount, 0);
}

TEST_F(NoteCleanup, AJoinTakesTheLaterBodysFrames) {
    const uint32_t a = addAnalysedNote(0.5f, 50, [](int32_t) { return 300.0f; }, [](int32_t) { return 3000.0f; });
    const uint32_t b = addAnalysedNote(0.6f, 30, [](int32_t) { return 600.0f; }, [](int32_t) { return 1000.0f; });
    NoteBody* earlier = at(a).body;
    NoteBody* later = at(b).body;
    // The later body begins at the frame where the earlier one ends, since the end frame is
    // exclusive. Joined frame 60 is therefore its own frame 10.
    later->firstFrame = 50;
    later->endFrame = 80;
    ASSERT_TRUE(mergeNoteBodies(earlier, later));
    EXPECT_EQ(earlier->frameCount(), 80);
    EXPECT_EQ(earlier->pitchTrack[49], 300.0f);
    EXPECT_EQ(earlier->pitchTrack[60], 600.0f);
    EXPECT_EQ(earlier->harmonics[0]->amplitudes[60], 1000);
}

TEST_F(NoteCleanup, ANoteWithoutOverlappingNeighboursIsNotMasked) {
    addAnalysedNote(0.5f, 50, [](int32_t) { return 300.0f; }, [](int32_t) { return 3000.0f; });
    // This note has the same pitch and ten times the level, which leaves the missing overlap in
    // time as the reason for a level of 0.
    addAnalysedNote(2.5f, 50, [](int32_t) { return 300.0f; }, [](int32_t) { return 30000.0f; });
    EXPECT_EQ(neighbourMaskingLevel(track, 0), 0.0f);
    // The distant note goes first, so the masking measured next can only come from the overlapping
    // one. Note 0 keeps its index.
    deleteNote(1, track, -1, false, true);
    addAnalysedNote(0.55f, 50, [](int32_t) { return 500.0f; }, [](int32_t) { return 30000.0f; });
    EXPECT_GT(neighbourMaskingLevel(track, 0), 0.0f);
}

}  // namespace
