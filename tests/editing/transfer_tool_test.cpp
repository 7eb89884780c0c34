// The Transfer Harmonics tool: its source, the strip scale, choosing
// harmonics with the modifier keys, painting a layer's level and what a
// selection change keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "document/zel_view_state.h"
#include "editing/transfer_tool.h"
#include "note_edits_fixture.h"
#include "utils/utils.h"

namespace {

constexpr int32_t kShift = 0x10;
constexpr int32_t kCtrl = 0x11;
constexpr int32_t kAlt = 0x12;

class TransferTool : public NoteEditsTest {
public:
    void SetUp() override {
        NoteEditsTest::SetUp();
        resetTransferTool();
        gTransferToolHooks.panelEdges = [](int32_t* top, int32_t* bottom) {
            *top = 100;
            *bottom = 580;   // 48 strips of 10 pixels
        };
        t = zel();
        gTimeZoom = 10.0f;   // 3.2 pixels a frame
        gScrollX = 0.0f;
    }
    void TearDown() override {
        resetTransferTool();
        gToolMode = 4;
        host().keysDown.clear();
        NoteEditsTest::TearDown();
    }
    static HeadlessUiHost& host() { return static_cast<HeadlessUiHost&>(uiHost()); }

    // Hovers multiple m and presses with the keys held.
    void press(int32_t m, std::vector<int32_t> keys, int32_t x = 0, int32_t y = -1) {
        host().keysDown = std::move(keys);
        const int32_t at = y >= 0 ? y : 580 - 10 * m - 5;
        ASSERT_TRUE(hoverTransferPanel(x, at));
        ASSERT_EQ(gTransferTool.hoveredMultiple, m);
        pressTransferPanel(x, at);
        host().keysDown.clear();
    }
    std::vector<int32_t> chosen() const {
        std::vector<int32_t> out;
        for (int32_t m = 0; m < kTransferMultiples; ++m) {
            if (gTransferTool.multipleChosen[m] != 0) {
                out.push_back(m);
            }
        }
        return out;
    }
    static uint16_t layerAmp(const NoteBody* b, int32_t m, int32_t frame) {
        return b->harmonics[m]->amplitudes[frame];
    }
    int32_t xOfFrame(int32_t frame) const { return gTransferTool.panelLeft + static_cast<int32_t>(frame * 3.2 + 1.0); }

    int32_t t = -1;
};

TEST_F(TransferTool, EnteringTakesTheSelectedNoteInChoiceMode) {
    const uint32_t n = tone(t, 1.0f, 1.5f, 220.0f);
    select({n});
    enterTransferMode();
    EXPECT_TRUE(transferModeActive());
    ASSERT_TRUE(transferHasSource());
    EXPECT_EQ(gTransferTool.choiceMode, 1);
    EXPECT_EQ(gTransferTool.sourceNote, &note(t, n));
    EXPECT_EQ(chosen().size(), 48u);
    // 3000 alone in multiple 0 at most: 3000 x 1.2 on every strip.
    EXPECT_FLOAT_EQ(gTransferTool.stripScale[0], 3600.0f);
    EXPECT_FLOAT_EQ(gTransferTool.stripScale[47], 3600.0f);
    leaveTransferMode();
    EXPECT_FALSE(transferModeActive());
    EXPECT_EQ(gToolMode.load(), 4);
    EXPECT_EQ(gTransferTool.sourceCopy, nullptr);
}

TEST_F(TransferTool, ASilentSourceGetsTheSmallestScale) {
    const uint32_t n = tone(t, 1.0f, 1.5f, 220.0f, 0);
    select({n});
    enterTransferMode();
    ASSERT_TRUE(transferHasSource());
    for (float scale : gTransferTool.stripScale) {
        ASSERT_FLOAT_EQ(scale, 38.4f);
    }
}

TEST_F(TransferTool, ModifierKeysChooseMultiples) {
    select({tone(t, 1.0f, 1.5f, 220.0f)});
    enterTransferMode();
    press(2, {kCtrl, kShift});
    std::vector<int32_t> thirds;
    for (int32_t m = 2; m < 48; m += 3) {
        thirds.push_back(m);
    }
    EXPECT_EQ(chosen(), thirds);
    press(4, {});
    EXPECT_EQ(chosen(), std::vector<int32_t>({4}));
    press(7, {kCtrl});
    EXPECT_EQ(chosen(), std::vector<int32_t>({4, 7}));
    press(9, {kShift});
    EXPECT_EQ(chosen(), std::vector<int32_t>({4, 7, 8, 9}));
    press(1, {kShift});   // back down from the anchor at 9
    EXPECT_EQ(chosen(), std::vector<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(TransferTool, ShiftWithoutAnAnchorOnlySetsIt) {
    select({tone(t, 1.0f, 1.5f, 220.0f)});
    enterTransferMode();
    const std::vector<int32_t> all = chosen();
    press(3, {kShift});
    EXPECT_EQ(chosen(), all);
    EXPECT_EQ(gTransferTool.choiceAnchor, 3);
    press(0, {});
    press(3, {kShift});
    EXPECT_EQ(chosen(), std::vector<int32_t>({0, 1, 2, 3}));
}

TEST_F(TransferTool, HoverOutsideTheStripsIsNone) {
    select({tone(t, 1.0f, 1.5f, 220.0f)});
    enterTransferMode();
    EXPECT_TRUE(hoverTransferPanel(0, 99));   // above the top strip: index 48
    EXPECT_EQ(gTransferTool.hoveredMultiple, -1);
    EXPECT_TRUE(hoverTransferPanel(0, 579));
    EXPECT_EQ(gTransferTool.hoveredMultiple, 0);
    EXPECT_TRUE(hoverTransferPanel(0, 600));  // two strips below the baseline
    EXPECT_EQ(gTransferTool.hoveredMultiple, -1);
}

// Alt paints: a straight line over skipped frames, both ways; the value is
// capped at full scale above the strip and 0 below its baseline; Ctrl+Z
// brings the old levels back.
TEST_F(TransferTool, PaintingDrawsLinesAndIsUndone) {
    const uint32_t n = tone(t, 1.0f, 1.5f, 220.0f);
    select({n});
    enterTransferMode();
    const std::vector<uint16_t> before(note(t, n).body->harmonics[1]->amplitudes,
                                       note(t, n).body->harmonics[1]->amplitudes + 50);
    const float scale = gTransferTool.stripScale[1];
    ASSERT_FLOAT_EQ(scale, 3600.0f);
    // Strip 1's baseline is at 570; 5 pixels up is 5 / 10 of the scale.
    press(1, {kAlt}, xOfFrame(10), 565);
    const uint16_t half = static_cast<uint16_t>(0.5f * scale + 0.5f);
    const NoteBody* body = note(t, n).body;
    EXPECT_EQ(layerAmp(body, 1, 10), half);
    EXPECT_EQ(layerAmp(gTransferTool.sourceCopy->body, 1, 10), half);
    // A drag step to frame 14 at the baseline: 3/4, 1/2, 1/4 of the way down.
    paintTransferPanel(xOfFrame(14), 570, true);
    for (int32_t i = 11; i <= 14; ++i) {
        EXPECT_EQ(layerAmp(body, 1, i), static_cast<uint16_t>((14 - i) * half / 4.0 + 0.5)) << i;
    }
    // Back to frame 12, far above the strip: capped.
    paintTransferPanel(xOfFrame(12), 0, true);
    EXPECT_EQ(layerAmp(body, 1, 12), 32767);
    EXPECT_EQ(layerAmp(body, 1, 13), static_cast<uint16_t>(32767 / 2.0 + 0.5));
    EXPECT_EQ(layerAmp(body, 1, 11), static_cast<uint16_t>(3 * half / 4.0 + 0.5));   // left as painted
    // Below the baseline writes 0.
    paintTransferPanel(xOfFrame(12), 700, true);
    EXPECT_EQ(layerAmp(body, 1, 12), 0);
    finishPointerDrag();
    undoLastEdit(false);
    const NoteBody* restored = note(t, n).body;
    for (int32_t i = 0; i < 50; ++i) {
        ASSERT_EQ(layerAmp(restored, 1, i), before[static_cast<size_t>(i)]) << i;
    }
}

// Two notes selected clear the source; one again is the source in choice
// mode with the earlier choices kept.
TEST_F(TransferTool, ASelectionChangeKeepsTheChoices) {
    const uint32_t a = tone(t, 1.0f, 1.5f, 220.0f);
    const uint32_t b = tone(t, 2.0f, 2.5f, 330.0f);
    select({a});
    enterTransferMode();
    press(5, {});
    select({a, b});
    EXPECT_FALSE(transferHasSource());
    select({b});
    ASSERT_TRUE(transferHasSource());
    EXPECT_EQ(gTransferTool.sourceNote, &note(t, b));
    EXPECT_EQ(chosen(), std::vector<int32_t>({5}));
}

TEST_F(TransferTool, TheFilterSilencesWhatIsNotChosenUnlessSkipped) {
    const uint32_t n = tone(t, 1.0f, 1.5f, 220.0f);
    select({n});
    enterTransferMode();
    press(1, {});
    NoteBody* body = note(t, n).body;
    filterTransferBody(body, 7);
    EXPECT_NE(layerAmp(body, 0, 5), 0);
    filterTransferBody(body, 0);
    EXPECT_EQ(layerAmp(body, 0, 5), 0);
    EXPECT_NE(layerAmp(body, 1, 5), 0);
}

}  // namespace
