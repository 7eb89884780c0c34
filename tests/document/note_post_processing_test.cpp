// The measures of a note, the decibel helpers, the quiet-tail trim, the
// post-processing pass over new notes and the sort of an index list.
#include <algorithm>
#include <random>

#include "document/note_body.h"
#include "document/note_cleanup.h"
#include "document/track_store.h"
#include "note_cleanup_fixture.h"

namespace {

using NotePostProcessing = NoteCleanupTest;

// Measures notes in decibels, frequency and panning, then lets the trim and the post-processing
// pass change them. Analysed notes are built from one function for frequency and one for amplitude
// per frame, so the expected result follows from those curves. The last test sorts a plain list of
// indices without any note.
TEST_F(NotePostProcessing, DecibelStepsComeFromTheTableOrTheFormula) {
    const struct {
        int32_t db;
        float factor;
    } cases[] = {{-40, 0.01f}, {0, 1.0f}, {20, 10.0f}, {-15, 0.17782794f}, {3, 1.4125376f}, {-41, 0.0089125f}};
    // The factor is 10 to the power db / 20, so -15 gives about 0.178. The tolerance scales with
    // the factor, or the small ones would pass too easily.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_NEAR(dbStepFactor(c.db), c.factor, c.factor * 1e-5f);
    }
    EXPECT_EQ(amplitudeToDb(32767.0f), 0.0f);
    // Zero and negative amplitudes have no logarithm and get the floor value instead.
    EXPECT_EQ(amplitudeToDb(0.0f), -193.0f);
    EXPECT_EQ(amplitudeToDb(-5.0f), -193.0f);
}

TEST_F(NotePostProcessing, MeasuresFallBackToTheNotesOwnFieldsWithoutABody) {
    const uint32_t bare = appendNote(track, 0.0f, 1.0f, 330.0f);
    EXPECT_EQ(noteAttackPeak(at(bare), -1, -1, nullptr), 255.0f);
    EXPECT_EQ(noteFrequencyOverRange(at(bare), 1, -1, -1, false, track), 330.0f);
    EXPECT_EQ(noteMeanPanningOverRange(at(bare), -1, -1), 0);
}

TEST_F(NotePostProcessing, TheQuietTailIsCutWhereTheLevelStaysWithin5dBOfTheStart) {
    struct Case {
        const char* name;
        int32_t frames;
        int32_t quietFrom;   // frames from here are 20 dB down
        int32_t kept;
    };
    const Case cases[] = {
        {"steady to the end", 100, 100, 100},
        {"a quiet tail", 100, 60, 60},
        {"three frames are never cut", 3, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTracks[track].noteLists[0].count = 0;
        // 400 against 4,000 is 20 dB down, well past the 5 dB allowed.
        addAnalysedNote(0.5f, c.frames, [](int32_t) { return 300.0f; },
                        [&](int32_t i) { return i < c.quietFrom ? 4000.0f : 400.0f; });
        trimQuietTail(at(0));
        EXPECT_EQ(at(0).body->frameCount(), c.kept);
        // The note's end must follow the shortened body: with 60 frames kept it lies 60 periods
        // after 0.5.
        EXPECT_NEAR(at(0).end, 0.5f + c.kept * period, 1e-4f);
        deleteNote(0, track, -1, false, true);
    }
}

TEST_F(NotePostProcessing, NewNotesLeaveTheNewlyAnalysedStateWithTheirPitchFields) {
    addAnalysedNote(0.5f, 40, [](int32_t) { return 440.0f; }, [](int32_t) { return 4000.0f; });
    const uint32_t old = addAnalysedNote(2.0f, 40, [](int32_t) { return 220.0f; }, [](int32_t) { return 4000.0f; });
    at(old).body->flags &= static_cast<uint16_t>(~kBodyFlagNew);
    // A marker value: 220 Hz would give pitch 57, so a 1 that survives shows the note was skipped.
    at(old).pitch = 1.0f;
    EXPECT_FALSE(postProcessNotes(0, 5));
    ASSERT_TRUE(postProcessNotes(0, track));
    EXPECT_EQ(at(0).body->flags & kBodyFlagNew, 0);
    // 440 Hz is MIDI note 69.
    EXPECT_NEAR(at(0).pitch, 69.0f, 0.01f);
    EXPECT_EQ(at(1).pitch, 1.0f);   // not new: untouched
    EXPECT_GE(gTracks[track].barCount, 1);
}

TEST_F(NotePostProcessing, IndexListsSortAscending) {
    std::mt19937 random(5);
    std::vector<uint32_t> values(500);
    for (uint32_t& v : values) {
        v = random() % 1000;
    }
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    // Sorts through a pointer into the vector, so the values change in place.
    ASSERT_TRUE(sortIndexList({values.data(), static_cast<int32_t>(values.size())}));
    EXPECT_EQ(values, expected);
}

}  // namespace
