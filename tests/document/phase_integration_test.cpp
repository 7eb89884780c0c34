// Joined notes' phases, phase integration, stretch baking and the sine table.
#include <cmath>
#include <numbers>

#include "document/note_phases.h"
#include "document/phase_integration.h"
#include "document/time_edits.h"
#include "edits_fixture.h"

namespace {

using PhaseIntegration = EditsTest;

double leftPhase(const NoteBody* body, int32_t harmonic, int32_t frame) {
    return (body->harmonics[harmonic]->phasePairs[frame] & 0xFFFF) / 10000.0;
}

// Distance of two phases around the circle (stored phases round to 1e-4).
double circularGap(double a, double b) {
    return std::fabs(std::remainder(a - b, 2.0 * std::numbers::pi));
}

// Phase a frame of hz advances over seconds, wrapped.
double advanced(double phase, double hz, double seconds) {
    return wrapPhase(phase + 2.0 * std::numbers::pi * hz * seconds);
}

TEST_F(PhaseIntegration, TheSineTableIsSampledAtHalfSteps) {
    ASSERT_TRUE(buildSineTable());
    EXPECT_FLOAT_EQ(gSineTable[0], static_cast<float>(std::sin(0.5 * 2.0 * std::numbers::pi / 32768)));
    EXPECT_FLOAT_EQ(gSineTable[8191], static_cast<float>(std::sin(8191.5 * 2.0 * std::numbers::pi / 32768)));
    // The shutdown reset keeps the table readable for anything still running.
    const float first = gSineTable[0];
    freeSineTable();
    ASSERT_EQ(synthesisSineTable(), gSineTable);
    EXPECT_EQ(synthesisSineTable()[0], first);
}

TEST_F(PhaseIntegration, AJoinedNoteContinuesThePhasesOfTheOneBefore) {
    struct Case {
        const char* name;
        float gap;      // seconds between the end and the next start
        float jumpHz;   // fundamental step at the join
        bool joins;
    };
    const Case kCases[] = {{"touching, 5 Hz step", 0.0f, 5.0f, true},
                           {"7 Hz step is too far", 0.0f, 7.0f, false},
                           {"0.002 s gap", 0.002f, 0.0f, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int32_t t = editTrack();
        const uint32_t a = addNote(t, 1.0f, 1.1f, 0.01f, 100.0f);
        const uint32_t b = addNote(t, 1.1f + c.gap, 1.2f + c.gap, 0.01f, 100.0f + c.jumpHz);
        const NoteBody* first = note(t, a).body;
        const double expected = advanced(leftPhase(first, 0, 9), 100.0, 0.01);
        const double before = leftPhase(note(t, b).body, 0, 0);
        alignNotePhases(b, false, nullptr, false, t, false, nullptr, -1);
        const double after = leftPhase(note(t, b).body, 0, 0);
        if (c.joins) {
            EXPECT_LT(circularGap(after, expected), 2e-4);
        } else {
            EXPECT_NEAR(after, before, 2e-4);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(PhaseIntegration, APredecessorMoreThan30SecondsBackIsNeverTaken) {
    const int32_t t = editTrack();
    // A long note ending where the short one starts, but starting 31 s before.
    const uint32_t longNote = addNote(t, 0.0f, 31.0f, 0.1f, 100.0f);
    const uint32_t next = addNote(t, 31.0f, 31.5f, 0.1f, 100.0f);
    (void)longNote;
    const double before = leftPhase(note(t, next).body, 0, 0);
    alignNotePhases(next, false, nullptr, false, t, true, nullptr, -1);
    EXPECT_NEAR(leftPhase(note(t, next).body, 0, 0), before, 2e-4);
}

TEST_F(PhaseIntegration, RebuiltPhasesAdvanceByTheFrequencyAndTheEstimateKeepsThem) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 2.0f, 0.01f, 200.0f);
    NoteBody* body = note(t, n).body;
    for (int32_t i = 1; i < 5; ++i) {
        EXPECT_LT(circularGap(leftPhase(body, 0, i), advanced(leftPhase(body, 0, i - 1), 200.0, 0.01)),
                  2e-4);
        EXPECT_EQ(body->harmonics[0]->phasePairs[i] & 0xFFFF, body->harmonics[0]->phasePairs[i] >> 16);
    }
    // Start phases at 1.0: the estimate finds them again from later frames.
    gTracks[t].framePeriod = 0.01;
    const double start = 1.0;
    for (int32_t i = 0; i < body->frameCount(); ++i) {
        const double p = advanced(start, 200.0, 0.01 * i);
        body->harmonics[0]->phasePairs[i] = packPhasePair(p, p);
    }
    rebuildBodyPhases(body, 0.01f, t, true);
    EXPECT_LT(circularGap(leftPhase(body, 0, 0), start), 2e-3);
}

TEST_F(PhaseIntegration, AOneFrameBodyIsEstimatedWithoutReadingBeforeIt) {
    const int32_t t = editTrack();
    const uint32_t n = addNote(t, 1.0f, 1.01f, 0.01f, 200.0f);
    ASSERT_EQ(note(t, n).body->frameCount(), 1);
    rebuildNotePhases(note(t, n), t, true);
    EXPECT_EQ(note(t, n).body->harmonics[0]->phasePairs[0] & 0xFFFF, 0u);
}

TEST_F(PhaseIntegration, OnlyStrongStretchesAreBaked) {
    struct Case {
        float stretch;
        int32_t frames;
        float period;
    };
    const Case kCases[] = {{1.4f, 10, 0.01f}, {2.6f, 30, 0.01f / 3.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stretch);
        const int32_t t = editTrack();
        gTracks[t].framePeriod = 0.01;
        const uint32_t n = addNote(t, 1.0f, 1.1f, 0.01f, 200.0f);
        note(t, n).effectiveEnd = 1.0f + 0.1f * c.stretch;
        gCurrentSelection->noteIndices[gCurrentSelection->noteCount++] = n;
        bakeNoteStretch();
        const NoteBody* body = note(t, n).body;
        EXPECT_EQ(body->frameCount(), c.frames);
        EXPECT_NEAR(body->framePeriod, c.period, 1e-7);
        // The body lasts as long as before.
        EXPECT_NEAR(body->frameCount() * body->framePeriod, 0.1f, 1e-5);
        TearDown();
        SetUp();
    }
}

TEST_F(PhaseIntegration, AStretchedRunOfJoinedMembersStaysJoinedPhaseByPhase) {
    // Twenty joined notes (enough for the stretch to search through its index
    // of note times): each member, once moved, must be found as the
    // predecessor of the next at its new end. The factor 1.37 puts no new
    // start on the old end of a member not yet moved.
    const int32_t t = editTrack();
    constexpr double kHz = 210.0;   // 2.1 cycles per frame: phases do not repeat per frame
    NoteGroupNode* group = groupOf(t, {}, 1.0f, 3.0f);
    for (int32_t i = 0; i < 20; ++i) {
        const float start = 1.0f + 0.1f * static_cast<float>(i);
        group->noteIndices[group->noteCount++] =
            addNote(t, start, start + 0.1f, 0.01f, static_cast<float>(kHz));
    }
    ASSERT_TRUE(stretchNoteGroupEnd(keyOf(group), 1.0f + 2.0f * 1.37f, false, true, false, false));
    for (uint32_t i = 1; i < 20; ++i) {
        SCOPED_TRACE(i);
        const NoteBody* previous = note(t, i - 1).body;
        ASSERT_NEAR(previous->framePeriod, 0.0137f, 1e-6f);
        ASSERT_NEAR(note(t, i - 1).end, note(t, i).start, 1e-4f);
        const double expected =
            advanced(leftPhase(previous, 0, previous->frameCount() - 1), kHz, previous->framePeriod);
        EXPECT_LT(circularGap(leftPhase(note(t, i).body, 0, 0), expected), 2e-4);
    }
}

}  // namespace
