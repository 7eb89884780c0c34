// The editor's keys while audio is captured: the keys that stop a recording
// (Space, S and Escape on its release) still act; every other command is
// refused until the capture ends.
#include <gtest/gtest.h>

#include "document/track_store.h"
#include "test_support.h"
#include "view/editor_input.h"

namespace {

int gStops = 0;
int gExports = 0;

class CaptureKeys : public ::testing::Test {
protected:
    void SetUp() override {
        resetEditorInputHooks();
        resetEditorInput();
        (void)freshUiHost();
        gStops = 0;
        gExports = 0;
        gEditorInputHooks.isRecording = [] { return true; };
        gEditorInputHooks.stopRecording = [] {
            ++gStops;
            return true;
        };
        gEditorInputHooks.exportSynthVProject = [] {
            ++gExports;
            return true;
        };
        gRecording = true;
    }
    void TearDown() override {
        gRecording = false;
        resetEditorInput();
        resetEditorInputHooks();
    }
};

TEST_F(CaptureKeys, TheStopKeysStopTheRecordingWhileOtherCommandsAreRefused) {
    struct Case {
        int32_t code;
        bool taken;
        int32_t stopsAtOnce;
        int32_t stopsAfterRelease;
    };
    const Case cases[] = {
        {32, true, 1, 1},    // Space
        {83, true, 1, 1},    // S
        {27, true, 0, 1},    // Escape: the stop follows the key's release
        {588, false, 0, 0},  // Ctrl+L, an export: refused
        {76, false, 0, 0},   // L, the loop from the selection: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        gStops = 0;
        EXPECT_EQ(runEditCommand(c.code, true), c.taken);
        EXPECT_EQ(gStops, c.stopsAtOnce);
        onEditorKeyRelease();
        EXPECT_EQ(gStops, c.stopsAfterRelease);
    }
    EXPECT_EQ(gExports, 0);

    // Once the capture has ended the other commands act again.
    gRecording = false;
    EXPECT_TRUE(runEditCommand(588, true));
    EXPECT_EQ(gExports, 1);
}

}  // namespace
