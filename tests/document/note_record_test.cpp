// Note records: the active-note test and its walks, stretch factor, frame
// span, pitch fields and the body accessors at track frames.
#include <thread>

#include "document/layers.h"
#include "document/note_body.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document_fixture.h"

namespace {

// Checks how note records answer for themselves: whether a note is active under layer switches,
// solos and hiding, how far it is stretched, which track frames its body covers, and how its pitch
// fields are filled. The tests build a small track through the fixture, change fields or layer
// state directly, then compare the answers. Layer and analysis state is global, so a test that
// changes it and goes on sets it back first.
class NoteRecords : public DocumentTest {};

TEST_F(NoteRecords, AMissingLayerMovesToLayerZeroOnlyUnderTheLock) {
    const int32_t t = addTrack();
    addNamedLayer(t, 0, u"Other");
    appendNoteWithBody(t, 0.0f, 0.2f);
    note(t, 0).body->layerTypeSlots[0].type = 7;   // a layer the track does not have

    // Another thread asks without the lock: it gets the answer, nothing is written.
    bool answer = false;
    // Joining before the checks makes the plain bool readable here without an atomic.
    std::thread reader([&] { answer = note(t, 0).isNoteActive(t, false, false); });
    reader.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(note(t, 0).body->layerTypeSlots[0].type, 7);

    // While this flag is set, even a caller holding the lock gets false for the same note, and its
    // slot stays 7.
    gAnalysisRunning = true;
    {
        TrackDataLock lock;
        EXPECT_FALSE(note(t, 0).isNoteActive(t, false, false));
    }
    EXPECT_EQ(note(t, 0).body->layerTypeSlots[0].type, 7);
    gAnalysisRunning = false;

    {
        TrackDataLock lock;
        // Lock held and no analysis running: the stale type 7 is now replaced by kNoLayerType.
        EXPECT_TRUE(note(t, 0).isNoteActive(t, false, false));
    }
    EXPECT_EQ(note(t, 0).body->layerTypeSlots[0].type, kNoLayerType);
}

TEST_F(NoteRecords, ActiveNotesFollowSwitchesSolosAndHiding) {
    const int32_t t = addTrack();
    addNamedLayer(t, 3, u"Piano");
    addNamedLayer(t, 7, u"Bass");
    for (uint16_t type : {uint16_t{3}, uint16_t{7}, uint16_t{3}}) {
        const uint32_t i = appendNoteWithBody(t, 0.0f, 0.1f);
        note(t, i).body->layerTypeSlots[0].type = type;
    }
    updateAudibleLayerState();
    // The walk starts at the given index itself, so an active note 0 is its own answer.
    EXPECT_EQ(nextActiveNote(0), 0);

    switchLayerOff(3);
    EXPECT_FALSE(note(t, 0).isNoteActive(t, false, false));
    // Notes 0 and 2 are on layer 3, so only note 1 is left for both walks to find.
    EXPECT_EQ(nextActiveNote(0), 1);
    EXPECT_EQ(previousActiveNote(2), 1);
    switchLayerOn(3);

    soloLayer(7);
    EXPECT_FALSE(note(t, 2).isNoteActive(t, false, false));
    EXPECT_TRUE(note(t, 1).isNoteActive(t, false, false));
    EXPECT_EQ(nextActiveNote(2), 3);   // none: the count
    unsoloLayer(7);

    note(t, 0).flags |= kNoteFlagHidden;
    EXPECT_FALSE(note(t, 0).isNoteActive(t, false, false));
    EXPECT_TRUE(note(t, 0).isNoteActive(t, true, false));
    EXPECT_EQ(previousActiveNote(0), 0);   // the walks allow hidden notes
}

TEST_F(NoteRecords, StretchFactorNearOneIsExactlyOne) {
    const int32_t t = addTrack();
    const uint32_t i = appendNote(t, 1.0f, 2.0f);
    NoteRecord& n = note(t, i);
    struct Case {
        float baseEnd;
        float expected;
    };
    const Case kCases[] = {
        {1.0f / 1.00005f + 1.0f, 1.0f},   // 1.00005 is returned as 1
        {1.5f, 2.0f},
        {1.0f, 1.0f},                     // degenerate span
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.baseEnd);
        n.baseStart = 1.0f;
        n.baseEnd = c.baseEnd;
        // The note lasts 1 s, so a base span of 0.5 s gives 1 / 0.5 = 2, while an empty base span
        // gives 1 instead of a division by zero.
        EXPECT_FLOAT_EQ(noteStretchFactor(n, t), c.expected);
    }
}

TEST_F(NoteRecords, FrameSpanPlacesTheBodyOnTheTrack) {
    const int32_t t = addTrack();
    const uint32_t i = appendNoteWithBody(t, 1.0f, 1.5f);
    NoteRecord& n = note(t, i);
    const double period = gTracks[t].framePeriod;
    // The added half millisecond keeps a quotient just below a whole number from losing a frame
    // when the cast truncates.
    const int32_t offset = static_cast<int32_t>((1.0 + 0.0005) / period);
    int32_t first = 0;
    int32_t end = 0;
    n.frameSpan(0, &first, &end, false, t);
    EXPECT_EQ(first, offset);
    EXPECT_EQ(end, offset + n.body->endFrame);
    n.effectiveEnd = n.effectiveStart + 2.0f * (n.end - n.start);
    n.frameSpan(0, &first, &end, true, t);
    EXPECT_EQ(end, offset + 2 * n.body->endFrame);
    // Frames at track positions read the body's own frames.
    n.body->pitchTrack[3] = 523.25f;
    // The note is now stretched to double length, yet offset + 3 still reads body frame 3: this
    // lookup does not divide by the stretch.
    EXPECT_FLOAT_EQ(n.frequencyAtFrame(0, offset + 3, nullptr), 523.25f);
}

TEST_F(NoteRecords, PitchFieldsComeFromTheBody) {
    const int32_t t = addTrack();
    const uint32_t i = appendNoteWithBody(t, 0.0f, 0.5f, 220.0f, 2000);
    NoteRecord& n = note(t, i);
    n.frequency = 0.0f;
    n.updatePitchFields(0, t);
    EXPECT_NEAR(n.frequency, 220.0f, 0.01f);
    // The pitch is 69 + 12 * log2(f / 440): 220 Hz gives 57, and 880 Hz below gives 81.
    EXPECT_NEAR(n.pitch, 57.0f, 0.001f);
    EXPECT_EQ(n.level, 2000);
    n.freeBodies(-1);
    n.frequency = 880.0f;
    n.updatePitchFields(0, t);
    EXPECT_NEAR(n.pitch, 81.0f, 0.001f);
    // Without a body the pitch comes from the note's own frequency, and the level becomes 255
    // instead of keeping 2000.
    EXPECT_EQ(n.level, 255);
}

}  // namespace
