// The debug output stream: what a flush sends, and that the buffer is always
// emptied.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/utils.h"

namespace {

std::vector<std::string> gSent;

void recordText(const char* text, size_t length) { gSent.emplace_back(text, length); }

// Records what the stream sends and restores the switch and sink afterwards.
class DebugStream : public testing::Test {
protected:
    void SetUp() override {
        gSent.clear();
        setDebugStreamSink(&recordText);
        gDebugStream.clear();
        gDebugStream.flush();   // drop whatever an earlier test left
        gSent.clear();
    }
    void TearDown() override {
        gDebugStreamEnabled = 0;
        setDebugStreamSink(nullptr);
    }

    static std::string pending() { return static_cast<std::stringbuf*>(gDebugStream.rdbuf())->str(); }
};

}  // namespace

TEST_F(DebugStream, SwitchedOffDropsTheTextAtEachFlush) {
    gDebugStreamEnabled = 0;
    gDebugStream << "a line\n";
    EXPECT_EQ(pending(), "a line\n");
    gDebugStream.flush();
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(pending(), "");

    // Dropped text does not come back once the switch is turned on.
    gDebugStreamEnabled = 1;
    gDebugStream << "x" << std::flush;
    EXPECT_EQ(gSent, std::vector<std::string>{"x"});
}

TEST_F(DebugStream, SwitchedOnSendsEachFlushInOneCall) {
    gDebugStreamEnabled = 1;
    gDebugStream << "abc";
    EXPECT_TRUE(gSent.empty());   // nothing leaves before the flush
    gDebugStream.flush();
    EXPECT_EQ(gSent, std::vector<std::string>{"abc"});
    EXPECT_EQ(pending(), "");

    gDebugStream.flush();
    EXPECT_EQ(gSent, (std::vector<std::string>{"abc", ""}));

    gDebugStream << "value " << 42 << std::endl;
    EXPECT_EQ(gSent.back(), "value 42\n");
    EXPECT_EQ(gSent.size(), 3u);
}

TEST_F(DebugStream, DestroyingAStreamFlushesItsTextOnce) {
    gDebugStreamEnabled = 1;
    {
        basic_dostream stream;
        stream << "bye";
    }
    EXPECT_EQ(gSent, std::vector<std::string>{"bye"});

    gDebugStreamEnabled = 0;
    {
        basic_dostream stream;
        stream << "unseen";
    }
    EXPECT_EQ(gSent.size(), 1u);
}

TEST_F(DebugStream, DefaultSinkWritesToStderr) {
    setDebugStreamSink(nullptr);
    gDebugStreamEnabled = 1;
    testing::internal::CaptureStderr();
    gDebugStream << "to stderr\n" << std::flush;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}
