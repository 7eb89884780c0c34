// The progress line seam: installed hooks receive the calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/utils.h"

namespace {

// Kept at file level so that the recording lambdas can reach it without capturing anything.
std::vector<std::string> gEvents;

class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override { gEvents.clear(); }
    // An empty hook set takes the recorders out again; otherwise they would stay installed for the
    // test that expects no events.
    void TearDown() override { setProgressLineHooks({}); }
};

void installRecordingHooks() {
    ProgressLineHooks hooks;
    hooks.begin = [](const char16_t* text) { gEvents.push_back("begin " + utf16ToUtf8(text)); };
    hooks.set = [](int32_t percent, const char16_t* text) {
        // A null text adds nothing after the number, so "set 70" can be told from "set 30 half".
        gEvents.push_back("set " + std::to_string(percent) + (text != nullptr ? " " + utf16ToUtf8(text) : ""));
    };
    hooks.end = [] { gEvents.push_back("end"); };
    setProgressLineHooks(hooks);
}

}  // namespace

TEST_F(ProgressLine, WithoutHooksNothingHappens) {
    beginProgress(u"Loading");
    setProgress(50, nullptr);
    endProgress();
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(ProgressLine, InstalledHooksReceiveTheCalls) {
    installRecordingHooks();
    beginProgress(u"Saving");
    setProgress(30, u"half");
    setProgress(70, nullptr);
    endProgress();
    const std::vector<std::string> expected = {"begin Saving", "set 30 half", "set 70", "end"};
    EXPECT_EQ(gEvents, expected);
}

TEST_F(ProgressLine, PercentAboveHundredIsTakenModuloHundred) {
    installRecordingHooks();
    struct Case {
        int32_t percent;
        int32_t shown;
    };
    // 100 itself passes unchanged; above it the remainder is shown, so 250 becomes 50 and 300
    // becomes 0.
    const Case kCases[] = {{0, 0}, {100, 100}, {101, 1}, {250, 50}, {300, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.percent);
        gEvents.clear();
        setProgress(c.percent, nullptr);
        // Exactly one event must exist before its text is read by index.
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0], "set " + std::to_string(c.shown));
    }
}
