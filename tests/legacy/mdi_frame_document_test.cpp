// The older frame's note commands reach the editing services on a real Zel.

#include <gtest/gtest.h>

#include "editing/effect_edit_fixture.h"
#include "legacy/mdi_frame.h"

namespace {

// Sends menu commands through the older frame's message procedure and looks for their effect on
// notes in a real document. The document and the selection come from the editing fixture, while
// ViewOnlyHost stands in for the window system and decides which child is active. The frame
// compares that child with gViewFrame before it passes a view command on, so the same command is
// sent with another child active and then with the view active.
class MdiFrameDocument : public EffectEditTest {};

// Just the active child matters here. The other answers are inert: questions are cancelled or
// declined, and no file is chosen.
class ViewOnlyHost : public FrameHost {
public:
    WindowHandle active = 300;
    WindowHandle createClient() override { return 200; }
    void sizeClientToFrame() override {}
    WindowHandle activeChild() override { return active; }
    void activateChild(WindowHandle) override {}
    void tileChildren(bool) override {}
    void cascadeChildren() override {}
    std::vector<WindowHandle> ownerlessChildren() override { return {}; }
    void restoreChild(WindowHandle) override {}
    bool childAgreesToEnd(WindowHandle) override { return false; }
    void destroyChild(WindowHandle) override {}
    void sendClose(WindowHandle) override {}
    void postQuit() override {}
    bool programShown() override { return true; }
    WindowHandle parentOf(WindowHandle) override { return 0; }
    int32_t askYesNoCancel(int32_t, int32_t) override { return kFrameAnswerCancel; }
    bool askYesNo(int32_t) override { return false; }
    void showMessage(int32_t) override {}
    void storePlacement() override {}
    void acceptDrops(bool) override {}
    int32_t viewNoteAreaWidth() override { return 1000; }
    void repaint(WindowHandle) override {}
    void shellOpen(const std::u16string&) override {}
    FrameOpenChoice chooseFiles(const std::vector<std::u16string>&, int32_t, const std::u16string&) override {
        return {};
    }
    void timeSignatureDialog() override {}
    void windowHover(WindowHandle, bool) override {}
    intptr_t defaultProc(uint32_t, uintptr_t, intptr_t) override { return 0; }
};

}  // namespace

TEST_F(MdiFrameDocument, LevelAndSplitCommandsActOnTheSelectedNoteOnlyInTheView) {
    // The frame's state is global, so it is cleared before the view is set and again at the end.
    resetMdiFrame();
    gViewFrame = 300;
    ViewOnlyHost host;
    const uint32_t first = tone(1.0f, 2.0f);
    select(first);

    host.active = 400;   // another child: the view's commands do nothing
    (void)mdiFrameProc(host, kFrameCommand, 42141, 0);
    EXPECT_EQ(note(track, first).body->effectCount, 0);

    host.active = 300;
    (void)mdiFrameProc(host, kFrameCommand, 42141, 0);
    // One effect, not two, shows that the earlier command was dropped and not kept for later. The
    // count is asserted first because the next line indexes the array.
    ASSERT_EQ(note(track, first).body->effectCount, 1);
    EXPECT_FLOAT_EQ(note(track, first).body->effects[0].parameters[0].value, 10.0f);

    // The count is taken just before the split, so the check is on its growth by two.
    const uint32_t before = gTracks[track].noteLists[0].count;
    (void)mdiFrameProc(host, kFrameCommand, 42248, 0);
    EXPECT_EQ(gTracks[track].noteLists[0].count, before + 2);
    resetMdiFrame();
}
