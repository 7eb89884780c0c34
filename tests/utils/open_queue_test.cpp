// The open queue's store: 400 entries at most, removal that closes the gap,
// the references of queued script objects, long paths cut to the buffer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/utils.h"

namespace {

// The hooks of the reference test append to this list in call order, so one comparison checks both
// how often each hook ran and when. It outlives a single test, which is why SetUp empties it.
std::vector<std::string> gObjectEvents;

class OpenQueue : public ::testing::Test {
protected:
    void SetUp() override {
        clearOpenQueue();
        gObjectEvents.clear();
    }
    void TearDown() override {
        // Clearing comes before the hooks are reset, so an entry that is still queued leaves under
        // the hooks it was queued with.
        clearOpenQueue();
        setOpenQueueHooks({});
    }
};

std::u16string numbered(int32_t i) { return u"/music/" + utf8ToUtf16(std::to_string(i)) + u".wav"; }

std::vector<std::u16string> queuedPaths() {
    std::vector<std::u16string> paths;
    for (int32_t i = 0; i < gOpenQueueCount; ++i) {
        paths.emplace_back(gOpenQueue[i].path);
    }
    return paths;
}

}  // namespace

TEST_F(OpenQueue, HoldsFourHundredEntriesAndRefusesTheNext) {
    for (int32_t i = 0; i < kOpenQueueSize; ++i) {
        ASSERT_TRUE(queueFileToOpen(numbered(i).c_str(), u".wav", -1, nullptr, 0, 0));
    }
    EXPECT_FALSE(queueFileToOpen(u"/music/extra.wav", nullptr, -1, nullptr, 0, 0));
    EXPECT_EQ(gOpenQueueCount, kOpenQueueSize);
    // The last slot, index 399, still holds "/music/399.wav", so the refused path has overwritten
    // nothing.
    EXPECT_EQ(std::u16string(gOpenQueue[kOpenQueueSize - 1].path), numbered(kOpenQueueSize - 1));
    EXPECT_FALSE(queueFileToOpen(u"", nullptr, -1, nullptr, 0, 0));
}

TEST_F(OpenQueue, EntriesKeepTheirFieldsAndRemovalClosesTheGap) {
    ASSERT_TRUE(queueFileToOpen(u"/a", u".wav", -1, nullptr, -1, 3));
    ASSERT_TRUE(queueFileToOpen(u"/c", nullptr, -1, nullptr, 7, 0));
    // The third argument is the position: -1 appends, while 1 puts "/b" in front of the entry at
    // index 1 and moves "/c" up to index 2.
    ASSERT_TRUE(queueFileToOpen(u"/b", nullptr, 1, nullptr, 0, 0));   // inserted
    EXPECT_EQ(queuedPaths(), (std::vector<std::u16string>{u"/a", u"/b", u"/c"}));
    EXPECT_EQ(std::u16string(gOpenQueue[0].extensionHint), u".wav");
    EXPECT_EQ(gOpenQueue[0].kind, -1);
    EXPECT_EQ(gOpenQueue[0].flags, 3);
    EXPECT_EQ(gOpenQueue[2].kind, 7);
    // A null hint is stored as an empty text.
    EXPECT_EQ(gOpenQueue[2].extensionHint[0], 0);
    removeOpenQueueEntry(1);
    EXPECT_EQ(queuedPaths(), (std::vector<std::u16string>{u"/a", u"/c"}));
    removeOpenQueueEntry(5);   // out of range: nothing
    EXPECT_EQ(gOpenQueueCount, 2);
}

TEST_F(OpenQueue, AQueuedObjectHoldsOneReferenceUntilItsEntryGoes) {
    OpenQueueHooks hooks;
    hooks.retainObject = [](void* object) { gObjectEvents.push_back("retain " + *static_cast<std::string*>(object)); };
    hooks.releaseObject = [](void* object) { gObjectEvents.push_back("release " + *static_cast<std::string*>(object)); };
    setOpenQueueHooks(hooks);
    std::string first = "first";
    std::string second = "second";
    ASSERT_TRUE(queueFileToOpen(u"/a", nullptr, -1, &first, 5, 0));
    ASSERT_TRUE(queueFileToOpen(u"/b", nullptr, -1, &second, 5, 0));
    removeOpenQueueEntry(0);
    // Removing entry 0 has moved "/b" down to index 0, and clearing then releases it. "first" must
    // not be released a second time.
    clearOpenQueue();
    EXPECT_EQ(gObjectEvents, (std::vector<std::string>{"retain first", "retain second", "release first",
                                                       "release second"}));
}

TEST_F(OpenQueue, ALongPathIsCutToTheBuffer) {
    // The path has 401 units, a slash and 400 letters. It has to stay longer than kMaxPath - 1 for
    // a cut to happen, and that limit leaves one unit for the terminator.
    const std::u16string longPath = u"/" + std::u16string(400, u'x');
    ASSERT_TRUE(queueFileToOpen(longPath.c_str(), nullptr, -1, nullptr, 0, 0));
    EXPECT_EQ(wideLength(gOpenQueue[0].path), static_cast<size_t>(kMaxPath - 1));
}
