// Notes dropped on the loop-building strip with the program's own note edits:
// with no Zel chosen they build a new one, copy after copy in its bars, and
// the dragged notes go back where they were.
#include <gtest/gtest.h>

#include "document/note_groups.h"
#include "document/zel_list.h"
#include "editing/editing_fixture.h"
#include "view/loop_strip.h"
#include "view/view.h"

namespace {

class LoopStripDrop : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        resetLoopStrip();
        installLoopStripHooks();
    }
    void TearDown() override {
        resetLoopStrip();
        EditingTest::TearDown();
    }
};

TEST_F(LoopStripDrop, NothingChosenBuildsANewZelFromTheDraggedNotes) {
    const uint32_t a = tone(1.0f, 1.5f);
    const uint32_t b = tone(1.5f, 2.0f, 660.0f);
    ASSERT_TRUE(selectNote(a, nullptr, nullptr, false, true, false, false, true));
    ASSERT_TRUE(selectNote(b, nullptr, nullptr, false, true, false, false, true));
    gLoopStripShown = true;
    beginLoopDragFromSelection();
    // The strip with nothing chosen takes the drag into the new Zel's first gap.
    gLoopDragOver = true;
    gLoopDropGap = 0;
    gLoopCopies = 3;
    const int32_t zels = gZelCount;
    ASSERT_TRUE(dropOnLoopStrip());
    ASSERT_EQ(gZelCount, zels + 1);
    const int32_t target = gZelList[gLoopStripZelRow].slot;
    ASSERT_GE(target, 0);
    ASSERT_NE(target, track);
    EXPECT_EQ(gCurrentTrack.load(), track);
    // Three copies of a one-bar loop: three bars, two notes in each.
    // Three copies, a bar each, stretched to fill it: two notes in each.
    const TrackRecord& made = gTracks[target];
    ASSERT_GE(made.barCount, 3);
    ASSERT_EQ(made.noteLists[0].count, 6u);
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const float start = k == 0 ? made.firstBarStart : made.barEnds[k - 1];
        EXPECT_NEAR(made.noteLists[0].notes[2 * k].start, start, 2e-3f);
        EXPECT_NEAR(made.noteLists[0].notes[2 * k + 1].end, made.barEnds[k], 2e-3f);
    }
    // The dragged notes are where they were.
    const NoteList& own = gTracks[track].noteLists[0];
    ASSERT_EQ(own.count, 2u);
    EXPECT_NEAR(own.notes[0].start, 1.0f, 1e-3f);
    EXPECT_NEAR(own.notes[1].start, 1.5f, 1e-3f);
}

}  // namespace
