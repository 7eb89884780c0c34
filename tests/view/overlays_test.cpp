// Selection, loop and scroll-bar overlays: a time cursor of three lines, a
// loop strip clipped at the view's left keeping its right corners round,
// and no scroll-bar marks without bars.
#include <algorithm>

#include "note_view_fixture.h"

namespace {

class Overlays : public NoteViewTest {};

TEST_F(Overlays, ASelectionThatStartsWhereItEndsIsACursorOfThreeLines) {
    GroupSet groups;
    NoteGroupNode* selection = groups.make({});
    selection->startTime = 2.0f;
    selection->endTime = 2.0f;
    groups.link({selection});
    uint32_t count = 0;
    drawSelectionOverlay(currentNotesFrame(&count));
    const std::vector<DrawnQuad> drawn = quads(count);
    ASSERT_EQ(drawn.size(), 3u);
    for (const DrawnQuad& q : drawn) {
        EXPECT_LE(q.right - q.left, 1.01f);   // lines only, no shaded span
    }
    const auto opaque = std::count_if(drawn.begin(), drawn.end(), [](const DrawnQuad& q) { return q.alpha() == 255; });
    EXPECT_EQ(opaque, 1);
}

TEST_F(Overlays, ATimeSpanIsShadedBetweenTwoLines) {
    GroupSet groups;
    NoteGroupNode* selection = groups.make({});
    selection->startTime = 2.0f;
    selection->endTime = 3.0f;
    groups.link({selection});
    uint32_t count = 0;
    drawSelectionOverlay(currentNotesFrame(&count));
    const std::vector<DrawnQuad> drawn = quads(count);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].alpha(), 0x20u);
    EXPECT_NEAR(drawn[0].left, xOfTime(2.0f), 1.0f);
    EXPECT_NEAR(drawn[0].right, xOfTime(3.0f), 1.0f);
}

TEST_F(Overlays, ALoopStartingLeftOfTheViewIsRoundedAtItsRightEndOnly) {
    gZelList[row].loopStart = 1.0f;
    gZelList[row].loopEnd = 4.0f;
    gScrollX = 2.0f * 128.0f;   // the view starts at 2 s
    uint32_t count = 0;
    const NotesFrame frame = currentNotesFrame(&count);
    drawLoopRegion(frame, false);
    const std::vector<DrawnQuad> drawn = quads(count);
    ASSERT_GT(drawn.size(), 2u);
    // The strip's background, then the span: full height at the clipped left
    // edge, cut by the corner at the right.
    float leftHeight = 0.0f;
    float rightHeight = 1000.0f;
    const float xEnd = std::round(xOfTime(4.0f));
    for (size_t i = 1; i < drawn.size(); ++i) {
        const DrawnQuad& q = drawn[i];
        if (q.left <= static_cast<float>(frame.area.left) + 0.5f) {
            leftHeight = std::max(leftHeight, q.bottom - q.top);
        }
        if (q.right >= xEnd - 0.5f) {
            rightHeight = std::min(rightHeight, q.bottom - q.top);
        }
    }
    EXPECT_FLOAT_EQ(leftHeight, 18.0f);
    EXPECT_LT(rightHeight, 18.0f);
}

TEST_F(Overlays, WithoutBarsTheScrollBarShowsNoMarks) {
    gTracks[track].barCount = 0;
    ASSERT_TRUE(addMarker(1.0f, u"Verse", 0x00FF00, track));
    uint32_t count = 0;
    drawScrollBarMarks(&count, RenderRect{100, 600, 900, 618});
    EXPECT_EQ(count, 0u);
    gTracks[track].barCount = 4;
    drawScrollBarMarks(&count, RenderRect{100, 600, 900, 618});
    EXPECT_EQ(count, 8u);   // the shadow and the mark
}

}  // namespace
