// The older frame's drop handler queues only the kinds it opens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/older_frame.h"
#include "utils/utils.h"

namespace {

int gRuns = 0;

TEST(OlderFrame, ADropQueuesTheKindsItOpensAndRunsTheQueue) {
    clearOpenQueue();
    gOpeningSeveralFiles = false;
    gRuns = 0;
    gOlderFrameHooks.processOpenQueue = [] { ++gRuns; };
    // Three files of which only the second is of a kind the frame opens.
    const std::vector<std::u16string> drop{u"/tmp/notes.txt", u"/tmp/Song.ZEL", u"/tmp/noextension"};
    EXPECT_TRUE(handleDroppedFilesInFrame(&drop));
    ASSERT_EQ(gOpenQueueCount, 1);
    EXPECT_EQ(std::u16string(gOpenQueue[0].path), u"/tmp/Song.ZEL");
    EXPECT_EQ(gOpenQueue[0].kind, -1);
    EXPECT_TRUE(gOpeningSeveralFiles);
    EXPECT_EQ(gRuns, 1);

    // One file of another kind: nothing taken, the queue still runs.
    clearOpenQueue();
    gOpeningSeveralFiles = false;
    const std::vector<std::u16string> other{u"/tmp/a.folder/readme"};
    EXPECT_FALSE(handleDroppedFilesInFrame(&other));
    EXPECT_EQ(gOpenQueueCount, 0);
    EXPECT_FALSE(gOpeningSeveralFiles);
    EXPECT_EQ(gRuns, 2);
    EXPECT_EQ(olderFrameWindow(), WindowHandle{0});
    gOlderFrameHooks = OlderFrameHooks{};
    clearOpenQueue();
}

}  // namespace
