// The loop-building strip's texts: bar numbers, the chosen Zel's name, the
// copies of a drag, and the hint when nothing is chosen.
#include <string>
#include <vector>

#include "note_view_fixture.h"
#include "render/render.h"
#include "view/loop_strip.h"

namespace {

class LoopStripTexts : public NoteViewTest {
protected:
    void SetUp() override {
        NoteViewTest::SetUp();
        resetLoopStrip();
        setDrawRecording(true);
    }
    void TearDown() override {
        setDrawRecording(false);
        resetLoopStrip();
        NoteViewTest::TearDown();
    }
    static std::vector<std::u16string> drawnTexts() {
        clearRecordedDraws();
        drawLoopStripTexts();
        std::vector<std::u16string> texts;
        for (const RecordedDraw& d : recordedDraws()) {
            if (d.kind == RecordedDraw::Text) {
                texts.push_back(d.text);
            }
        }
        return texts;
    }
    static bool has(const std::vector<std::u16string>& texts, const std::u16string& text) {
        for (const std::u16string& t : texts) {
            if (t == text) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(LoopStripTexts, TheyNameTheBarsTheZelAndTheCopies) {
    TrackRecord& t = gTracks[track];
    t.barCount = 3;
    t.barEnds[0] = 2.0f;
    t.barEnds[1] = 4.0f;
    t.barEnds[2] = 6.0f;
    gZelList[row].slot = track;
    wideCopy(gZelList[row].name, kNameLength, u"Groove");
    gLoopStripZelRow = row;
    gLoopStripShown = true;
    gFrameLayout.client = RenderRect{0, 0, gViewRect.right, gViewRect.bottom + 30};
    ASSERT_TRUE(layoutLoopStrip());
    std::vector<std::u16string> texts = drawnTexts();
    EXPECT_TRUE(has(texts, u"1"));
    EXPECT_TRUE(has(texts, u"3"));
    EXPECT_FALSE(has(texts, u"4"));
    EXPECT_TRUE(has(texts, u"Groove"));
    // A drag over bar 0 carrying two bars a copy.
    const int32_t y = (gLoopStripRect.top + gLoopStripRect.bottom) / 2;
    int32_t x = gLoopStripRect.left;
    for (int32_t bar = -1, gap = -1; x < gLoopStripRect.right; ++x) {
        loopStripHitTest(x, y, &bar, &gap);
        if (bar == 0) {
            break;
        }
    }
    beginLoopDrag(0.0f, 0.0f, 3.5f, 2, 4, 4);
    ASSERT_TRUE(loopDragOver(x, y));
    EXPECT_TRUE(has(drawnTexts(), u"Copy to multiple bars by going right"));
    ASSERT_TRUE(loopDragOver(x + 32 + 16 * 2, y));
    EXPECT_TRUE(has(drawnTexts(), u"Copy to 6 bars"));   // three copies of two bars
    // Nothing chosen, no drag: the hint around the list's icon.
    gLoopStripZelRow = -1;
    gLoopDragOver = false;
    gLoopDropBar = -1;
    gLoopDropGap = -1;
    texts = drawnTexts();
    EXPECT_TRUE(has(texts, u"Drag notes here to build loops for a new Zel, or another by first clicking"));
    EXPECT_TRUE(has(texts, u" in ZelList"));
    // A hidden strip draws nothing.
    gLoopStripShown = false;
    EXPECT_TRUE(drawnTexts().empty());
}

}  // namespace
