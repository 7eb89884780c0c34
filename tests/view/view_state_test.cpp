// The view's hooks as the lower areas call them, and the pointer tests of
// the time selection.
#include "analysis/analysis.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "view_axes_fixture.h"

namespace {

// The fixture copies three global hook tables before each test and writes them back afterwards, so
// what one test installs does not reach the next. The base class is set up first and torn down
// last, so the copies are taken and restored while its own setup still stands.
class ViewState : public ViewAxesTest {
protected:
    void SetUp() override {
        ViewAxesTest::SetUp();
        savedAnalysis = gAnalysisHooks;
        savedFrame = gRenderFrameHooks;
        savedRenderView = gRenderViewHooks;
    }
    void TearDown() override {
        gAnalysisHooks = savedAnalysis;
        gRenderFrameHooks = savedFrame;
        gRenderViewHooks = savedRenderView;
        ViewAxesTest::TearDown();
    }
    AnalysisHooks savedAnalysis;
    RenderFrameHooks savedFrame;
    RenderViewHooks savedRenderView;
};

TEST_F(ViewState, InstalledHooksReachTheViewsValues) {
    installViewHooks();
    const int32_t t = addTrack();
    gMainWindow = 0;
    gDocumentViewHooks.setViewMode(1);
    EXPECT_EQ(gPlaybackMode, 1);
    gTimeZoom = 3.0f;
    gScrollX = 77.0f;
    float scroll = 0.0f;
    float zoom = 0.0f;
    gDocumentViewHooks.horizontalView(&scroll, &zoom);
    EXPECT_EQ(scroll, 77.0f);
    EXPECT_EQ(zoom, 3.0f);
    const PitchAxis a = axis();
    // The hook is compared with a direct call on the same axis, so this checks that the hook is
    // wired to the view, not the pitch formula itself.
    EXPECT_FLOAT_EQ(gDocumentViewHooks.pitchAtY(500, 0), pitchAtY(500, a));
    EXPECT_FLOAT_EQ(gRenderFrameHooks.frequencyToY(440.0f), static_cast<float>(frequencyToY(440.0f, a)));
    char16_t name[16];
    gRenderFrameHooks.noteName(61, name, 16);
    EXPECT_EQ(std::u16string(name), u"C#4");
    // The room counts the terminator: 3 characters hold "C#" and the closing zero, while the full
    // "C#4" needs 4.
    gRenderFrameHooks.noteName(61, name, 3);   // cut to the room given
    EXPECT_EQ(std::u16string(name), u"C#");
    // ViewState does not save the processor counts, so the test keeps them itself. EXPECT_EQ does
    // not end the test on a mismatch, so they are put back either way.
    const int32_t logical = gLogicalProcessorCount;
    const int32_t physical = gProcessorCoreCount;
    gLogicalProcessorCount = 16;
    gProcessorCoreCount = 8;
    EXPECT_EQ(analysisThreadCount(false, true, false), 6);   // the analysis' own rule gives 7
    gLogicalProcessorCount = logical;
    gProcessorCoreCount = physical;
    float low = 0.0f;
    float high = 0.0f;
    gZelViewHooks.unpitchedViewRange(&low, &high);
    EXPECT_EQ(high, 20000.0f);
    (void)t;
}

TEST_F(ViewState, ViewLeftEdgeIsThePanelsOrTheEditorsLeftPlusTheAxis) {
    EXPECT_EQ(viewLeftEdge(), kLeftEdge);
    gDocumentPanelHooks.viewLeftEdge = [] { return 300; };
    EXPECT_EQ(viewLeftEdge(), 300);
    // One second lies 128 pixels right of the left edge, so moving the edge to 300 moves every
    // time position with it.
    EXPECT_DOUBLE_EQ(timeToX(1.0), 300.0 + 128.0);
}

TEST_F(ViewState, SelectedAtTimeAndHoverOutsideTheTimeSelection) {
    const int32_t t = addTrack();
    appendNote(t, 1.0f, 2.0f);
    appendNote(t, 5.0f, 6.0f);
    GroupSet groups;
    NoteGroupNode* selection = groups.make({0});
    groups.link({selection});
    selection->startTime = 0.5f;
    selection->endTime = 1.5f;
    EXPECT_TRUE(isSelectedAtTime(0, 1.0f));
    EXPECT_FALSE(isSelectedAtTime(0, 1.8f));   // outside the range
    EXPECT_FALSE(isSelectedAtTime(1, 5.5f));   // not selected
    // Equal ends make the range empty. It then no longer limits anything, and note 0 counts as
    // selected at 1.8 as well.
    selection->endTime = selection->startTime;  // no proper range
    EXPECT_TRUE(isSelectedAtTime(0, 1.8f));

    // A range without notes, the pointer inside it over a note that overlaps it.
    selection->noteCount = 0;
    selection->startTime = 0.5f;
    selection->endTime = 1.5f;
    gHoverNote = 0;
    // The cast drops a fraction of a pixel. Times 1.2 and 1.7 lie far enough from the range's end
    // at 1.5 for that not to matter.
    AxesTestPointer::x = static_cast<int32_t>(timeToX(1.2));
    EXPECT_FALSE(hoverNoteOutsideTimeSelection());
    AxesTestPointer::x = static_cast<int32_t>(timeToX(1.7));
    EXPECT_TRUE(hoverNoteOutsideTimeSelection());
    // Note 1 starts at 5.0, after the range has ended, so even a pointer inside the range counts
    // as outside.
    gHoverNote = 1;   // a note that does not overlap
    AxesTestPointer::x = static_cast<int32_t>(timeToX(1.2));
    EXPECT_TRUE(hoverNoteOutsideTimeSelection());
    // With no note under the pointer the answer is also true, although the pointer is still at
    // 1.2.
    gHoverNote = -1;
    EXPECT_TRUE(hoverNoteOutsideTimeSelection());
}

}  // namespace
