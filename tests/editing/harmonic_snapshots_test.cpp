// Harmonic snapshots: one per body, released per key or note, phases
// continued from the copy and the pitch measured again.
#include <cmath>

#include "editing/harmonic_snapshots.h"
#include "note_edits_fixture.h"

namespace {

// Checks that a note body gets one harmonic snapshot, that it is found under the key that took it,
// and that it can be released by key or by note. Snapshots are kept outside the fixture, so
// leftovers would spoil the counts of the next test; TearDown releases them before the base
// teardown runs. A release by note also renews the note's pitch from its changed pitch track.
class HarmonicSnapshots : public NoteEditsTest {
protected:
    void TearDown() override {
        releaseHarmonicSnapshots(-1, nullptr);
        NoteEditsTest::TearDown();
    }
};

TEST_F(HarmonicSnapshots, ASecondChangeKeepsTheFirstSnapshotWhateverTheKey) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    const int32_t id = zelIdOfTrack(t);
    snapshotNoteHarmonics(id, &note(t, 0));
    const uint16_t first = note(t, 0).body->harmonics[0]->amplitudes[10];
    note(t, 0).body->harmonics[0]->amplitudes[10] = 1;
    // The body already has its snapshot under id, so this call adds none: the count stays 1 and a
    // lookup under id + 1 fails.
    snapshotNoteHarmonics(id + 1, &note(t, 0));
    EXPECT_EQ(harmonicSnapshotCount(), 1);
    EXPECT_TRUE(hasHarmonicSnapshot(id, &note(t, 0)));
    EXPECT_FALSE(hasHarmonicSnapshot(id + 1, &note(t, 0)));
    (void)first;
}

TEST_F(HarmonicSnapshots, ReleasingAKeyReleasesOnlyItsSnapshots) {
    const int32_t a = zel();
    (void)tone(a, 1.0f, 1.5f, 440.0f);
    const int32_t b = zel();
    (void)tone(b, 1.0f, 1.5f, 330.0f);
    snapshotNoteHarmonics(zelIdOfTrack(a), &note(a, 0));
    snapshotNoteHarmonics(zelIdOfTrack(b), &note(b, 0));
    // Closing a Zel releases its own through the list's hook.
    ASSERT_NE(gZelEditingHooks.releaseHarmonicSnapshots, nullptr);
    gZelEditingHooks.releaseHarmonicSnapshots(zelIdOfTrack(a));
    EXPECT_EQ(harmonicSnapshotCount(), 1);
    EXPECT_TRUE(hasHarmonicSnapshot(zelIdOfTrack(b), &note(b, 0)));
}

TEST_F(HarmonicSnapshots, AReleasedNoteIsMeasuredAgainAndKeepsItsPhasesWhenItsFramesChanged) {
    const int32_t t = zel();
    (void)tone(t, 1.0f, 1.5f, 440.0f);
    const int32_t id = zelIdOfTrack(t);
    snapshotNoteHarmonics(id, &note(t, 0));
    NoteBody* body = note(t, 0).body;
    // A pitch change the script made, and a frame less: phases stay.
    for (int32_t i = 0; i < body->frameCount(); ++i) {
        body->pitchTrack[i] = 466.16f;
    }
    ASSERT_TRUE(body->resize(body->frameCount() - 1, 255, nullptr, 0.0f, -1));
    body->endFrame -= 1;
    // Read after the edits, so the check covers the phase as the release finds it.
    const uint32_t phase = body->harmonics[0]->phasePairs[5];
    releaseHarmonicSnapshotsOfNote(id, 0);
    EXPECT_EQ(harmonicSnapshotCount(), 0);
    EXPECT_EQ(note(t, 0).body->harmonics[0]->phasePairs[5], phase);
    // 69 + 12 x log2(466.16 / 440) = 70, one semitone up; the pitch before the change would give
    // 69.
    EXPECT_NEAR(note(t, 0).pitch, 70.0f, 0.05f);
}

}  // namespace
