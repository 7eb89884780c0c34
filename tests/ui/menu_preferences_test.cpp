// The File menu's "Preferences..." item opens the playback device and options
// dialog.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "test_support.h"
#include "ui/menu.h"

TEST(FileMenuPreferences, TheItemOpensThePlaybackDeviceDialog) {
    HeadlessUiHost& host = freshUiHost();
    host.queueDialog({});   // the user closes it
    runFileMenuCommand(406);
    int32_t shown = 0;
    for (const HeadlessUiHost::Call& call : host.calls()) {
        shown += call.kind == HeadlessUiHost::Call::Dialog && call.resourceId == kPlaybackOptionsDialogId ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
}
