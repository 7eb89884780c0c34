// The side-panel model: row and control lists, setters, the stretch layout of
// a row's controls, and the copies handlers work on.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "ui/panels.h"

namespace {

// Checks the model on plain rows and panels, with no window, clock or layout of the whole set. The
// usual path is that resizeControlList or growPanelRows makes empty slots, a setter fills a
// control and its payload, and layoutRowControls turns widths into rectangles from the row's own
// rectangle. Rows own their sub-rows, controls and payloads, so freeing a row must reach down the
// whole tree. RowHolder does that for a single row when it leaves scope, even when an ASSERT ends
// the test early; tests with a panel shrink it to zero rows instead.
struct RowHolder {
    PanelRow row{};
    RowHolder() { row.kind = kRowZel; }
    ~RowHolder() { freePanelRowTree(&row); }
};

TEST(PanelModel, StretchControlsShareTheFreeWidthByWeight) {
    struct Case {
        const char* name;
        std::vector<int16_t> widths;
        std::vector<int32_t> expected;   // laid-out widths
    };
    // Row 0..206 wide: margins min(3, 206/32) = 3 on both sides, 200 inside.
    const Case cases[] = {
        {"one stretch takes all", {kStretchWidth}, {200}},
        {"fixed and stretch", {20, kStretchWidth, 40}, {20, 140, 40}},
        {"weights 1:3", {-1, -3}, {50, 150}},
        {"width 0 takes the rest without stretch", {30, 0, 0}, {30, 170, 0}},
        {"width 0 gets nothing beside a stretch", {0, -1}, {0, 200}},
        {"no room", {150, 100, kStretchWidth}, {150, 50, 0}},
    };
    // Fixed widths are served first and the rest is shared by weight: with -1 and -3, 200 px split
    // into 50 and 150. When room runs out, 150 and 100 become 150 and 50, and the stretching
    // control gets 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowHolder holder;
        PanelRow& row = holder.row;
        ASSERT_TRUE(resizeControlList(&row, static_cast<uint32_t>(c.widths.size())));
        for (size_t i = 0; i < c.widths.size(); ++i) {
            // clearControl sets only the width and leaves no content, so nothing but the widths
            // can influence the result.
            ASSERT_TRUE(clearControl(&row.controls[i], c.widths[i], &row));
        }
        // The rectangle has to be set before the layout call, which takes the free width from it.
        row.rect = RenderRect{0, 0, 206, 23};
        layoutRowControls(&row, false);
        for (size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(row.controls[i].rect.right - row.controls[i].rect.left, c.expected[i]) << i;
            // 203 is the row's right edge, 206, less the margin of 3.
            EXPECT_LE(row.controls[i].rect.right, 203);
        }
    }
}

TEST(PanelModel, ResizingAControlListFreesEveryPayload) {
    RowHolder holder;
    PanelRow& row = holder.row;
    ASSERT_TRUE(resizeControlList(&row, 2));
    ASSERT_TRUE(setTextControl(&row.controls[0], 3, u"name", kStretchWidth, &row, 0, 0xFFFFFF, 0));
    // A mark that the later setter does not pass, so a payload kept by mistake would show.
    static_cast<PanelTextPayload*>(row.controls[0].payload)->colour = 0x123456;
    // The count stays at 2 on purpose: resizing to the same size must still empty the controls,
    // not return early.
    ASSERT_TRUE(resizeControlList(&row, 2));
    EXPECT_EQ(row.controls[0].payload, nullptr);
    EXPECT_EQ(row.controls[0].payloadSize, 0u);
    // An empty text still gets a payload, so drawing code can rely on one after a successful call.
    ASSERT_TRUE(setTextControl(&row.controls[0], 3, u"", kStretchWidth, &row, 0, 0, 0));
    const auto* payload = static_cast<const PanelTextPayload*>(row.controls[0].payload);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->colour, 0u);   // a fresh zeroed payload
    // This field starts at -1, so zeroing the payload is not enough to initialise it.
    EXPECT_EQ(payload->ellipsisCut, -1);
}

TEST(PanelModel, ButtonWidthsFollowTheirContent) {
    struct Case {
        char16_t glyph;
        int32_t image;
        int16_t width;
        int16_t expected;
        bool payload;
    };
    // A width of 0 lets the content decide: 14 when there is none, 20 with a glyph or an image. A
    // given width wins, as 24 does over 20. A button without content has no payload, so code
    // reading one must check for null.
    const Case cases[] = {{0, 0, 0, 14, false}, {u'+', 0, 0, 20, true}, {0, 7, 0, 20, true}, {u'+', 0, 24, 24, true}};
    for (const Case& c : cases) {
        RowHolder holder;
        ASSERT_TRUE(resizeControlList(&holder.row, 1));
        ASSERT_TRUE(setButtonControl(&holder.row.controls[0], 38, &holder.row, c.glyph, c.image, c.width, 0));
        EXPECT_EQ(holder.row.controls[0].width, c.expected);
        EXPECT_EQ(holder.row.controls[0].payload != nullptr, c.payload);
    }
}

TEST(PanelModel, SettersClearTheStateFlagsButKeepTheHover) {
    RowHolder holder;
    ASSERT_TRUE(resizeControlList(&holder.row, 1));
    PanelControl& control = holder.row.controls[0];
    control.flags = kControlHovered | kControlDisabled | kControlReadOnly | kControlActiveSlider;
    setControlHelpKey(&control, u"ZEL_NAME");
    ASSERT_TRUE(setTextControl(&control, 3, u"x", 10, &holder.row, 0, 0, 0));
    // Disabled, read-only and active-slider belong to the old content and go; hover belongs to the
    // pointer, which has not moved.
    EXPECT_EQ(control.flags, kControlHovered);
    // Callers must therefore set a help key after the setter, never before it.
    EXPECT_EQ(control.helpKey[0], 0);
    // The title label keeps its help key.
    setControlHelpKey(&control, u"PANEL_ZELS_TITLE");
    ASSERT_TRUE(setTitleLabelControl(&control, u"Zels", &holder.row));
    EXPECT_EQ(std::u16string(control.helpKey), u"PANEL_ZELS_TITLE");
    EXPECT_EQ(control.kind, kControlLabel);
    EXPECT_EQ(control.width, kStretchWidth);
}

TEST(PanelModel, ShrinkingRowsToNothingFreesTheArrayAndGrowingStartsZeroed) {
    SidePanel panel{};
    ASSERT_TRUE(growPanelRows(&panel, 3));
    panel.rows[1].key = 7;
    // Builds a chain of row, sub-row, control and text, which the single call with 0 below has to
    // free from the bottom up.
    ASSERT_TRUE(growSubRows(&panel.rows[1], 2));
    ASSERT_TRUE(resizeControlList(&panel.rows[1].subRows[0], 1));
    ASSERT_TRUE(setTextControl(&panel.rows[1].subRows[0].controls[0], 4, u"cut", 0, &panel.rows[1].subRows[0], 0, 0, 0));
    ASSERT_TRUE(growPanelRows(&panel, 0));
    EXPECT_EQ(panel.rows, nullptr);
    EXPECT_EQ(panel.rowCount, 0u);
    ASSERT_TRUE(growPanelRows(&panel, 2));
    // The 7 written before must not come back: new rows start from zero even if the memory is
    // reused.
    EXPECT_EQ(panel.rows[1].key, 0u);
    EXPECT_EQ(panel.rows[1].subRowCount, 0u);
    ASSERT_TRUE(growPanelRows(&panel, 0));
}

TEST(PanelModel, AFailedGrowthKeepsTheRowsItHad) {
    SidePanel panel{};
    ASSERT_TRUE(growPanelRows(&panel, 2));
    panel.rows[0].key = 11;
    panel.rows[1].key = 12;
    // Makes the coming growth fail. It is armed again before the second case and switched off with
    // 0 before the clean-up.
    failPanelAllocationAfter(1);
    EXPECT_FALSE(growPanelRows(&panel, 50));
    // The old array must stay in place until the new one exists, so a caller that gets false can
    // go on using the panel.
    ASSERT_EQ(panel.rowCount, 2u);
    EXPECT_EQ(panel.rows[1].key, 12u);
    failPanelAllocationAfter(1);
    RowHolder holder;
    EXPECT_FALSE(resizeControlList(&holder.row, 4));
    // The count must not run ahead of the array, or later loops would read controls that were
    // never made.
    EXPECT_EQ(holder.row.controlCount, 0u);
    failPanelAllocationAfter(0);
    ASSERT_TRUE(growPanelRows(&panel, 0));
}

TEST(PanelModel, AControlCopyCarriesItsRowChainAndOutlivesTheModel) {
    SidePanel panel{};
    ASSERT_TRUE(growPanelRows(&panel, 1));
    PanelRow& group = panel.rows[0];
    group.key = 5;
    ASSERT_TRUE(growSubRows(&group, 1));
    PanelRow& sub = group.subRows[0];
    // The link is set by hand; the copy follows it to bring the parent row along.
    sub.parent = &group;
    sub.key = 9;
    ASSERT_TRUE(resizeControlList(&sub, 2));
    ASSERT_TRUE(setTextControl(&sub.controls[1], 4, u"cut", 0, &sub, 0, 0, 0));
    PanelControl* copy = copyControl(&sub.controls[1]);
    ASSERT_NE(copy, nullptr);
    // From here on, group and sub refer to freed memory, and only the copy may be read.
    ASSERT_TRUE(growPanelRows(&panel, 0));   // a rebuild frees the model's rows
    ASSERT_NE(copy->ownerRow, nullptr);
    EXPECT_EQ(copy->ownerRow->key, 9u);
    ASSERT_NE(copy->ownerRow->parent, nullptr);
    EXPECT_EQ(copy->ownerRow->parent->key, 5u);
    EXPECT_EQ(std::u16string(static_cast<PanelTextPayload*>(copy->payload)->text), u"cut");
    // The copy belongs to the caller, and its row chain and payload are separate from the model's,
    // so it needs its own release.
    freeControlCopy(copy);
}

TEST(PanelModel, RowHeightsAndMainKinds) {
    EXPECT_EQ(rowHeightOfKind(kRowZel), 23);
    EXPECT_EQ(rowHeightOfKind(kRowLayerHeader), 18);
    EXPECT_EQ(rowHeightOfKind(0), 0);
    EXPECT_EQ(rowHeightOfKind(15), 0);
    // Indexed by panel type. Types 2 to 10 share kind 4, while 0 and 15 lie just outside the valid
    // types and give 0.
    const int32_t kinds[] = {0, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 11, 9, 12, 0};
    for (int32_t type = 0; type <= 15; ++type) {
        EXPECT_EQ(panelRowKindOfType(type), kinds[type]) << type;
    }
}

TEST(PanelModel, SlidersCountAsChangedFromATenthOfAPercent) {
    PanelSliderPayload slider{};
    slider.defaultValue = 0.5f;
    // Differences of 0.0005 and 0.0011 fall on either side of the 0.001 limit without touching it,
    // since floats cannot hold that value exactly.
    slider.value = 0.5005f;
    EXPECT_FALSE(isSliderChanged(slider));
    slider.value = 0.5011f;
    EXPECT_TRUE(isSliderChanged(slider));
    slider.value = 0.5f;
    // The mark counts on its own, even when the value equals the default.
    slider.changedMark = 1;
    EXPECT_TRUE(isSliderChanged(slider));
}

}  // namespace
