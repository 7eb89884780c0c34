// The Zels panel: the list's rows as panel rows, and clicks, right clicks,
// modified clicks and drags on them reaching the list.
#include <vector>

#include "document/zel_hooks.h"
#include "document/zel_panel_hooks.h"
#include "editing/pointer_drags.h"
#include "panel_fixture.h"
#include "test_support.h"
#include "ui/panel_install.h"

namespace {

class ZelsPanel : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        installPanelHooks(nullptr, nullptr);
        gMenus.clear();
        gZelPanelHooks.buildContextMenu = [](int32_t kind, int32_t, int32_t, int32_t row, int32_t) {
            gMenus.push_back(kind * 100 + row);
        };
    }
    void TearDown() override {
        endPanelDrag();
        gInteractionState = 0;
        gZelPanelRowHooks = ZelPanelRowHooks{};
        PanelTest::TearDown();
    }
    static inline std::vector<int32_t> gMenus;

    SidePanel& rebuilt() {
        requestZelPanelRebuild();
        EXPECT_TRUE(updateSidePanels(1));
        return panelOf(kPanelZels);
    }
    // Press and release on the name of the row with the Zel's id.
    void click(int32_t zelRow, bool doubleClick = false, bool right = false) {
        SidePanel& zels = rebuilt();
        PanelRow* row = findPanelItem(&zels, static_cast<uint64_t>(gZelList[zelRow].id), kNoRowKey);
        ASSERT_NE(row, nullptr);
        const PanelControl* name = findRowControl(row, kZelControlName);
        ASSERT_NE(name, nullptr);
        const int32_t x = (name->rect.left + name->rect.right) / 2;
        const int32_t y = (name->rect.top + name->rect.bottom) / 2;
        ASSERT_TRUE(panelPointerMove(x, y));
        ASSERT_TRUE(panelButtonEvent(x, y, doubleClick, right, false));
        if (!right) {
            ASSERT_TRUE(panelButtonEvent(x, y, false, false, true));
        }
        gInteractionState = 0;
    }
};

TEST_F(ZelsPanel, ZelsWithTheirCutsButNoPaletteOrBracketedCut) {
    const int32_t song = newZel();
    activateZel(song, 0, false);
    addCuts(song, {u"Verse", u"[hidden]", u"Chorus"});
    gZelList[song].flags |= kZelFlagCutsShown;
    unloadedZel(u"#Pal#", u"");
    unloadedZel(u"Other", u"/x/Other.zel");
    unloadedZel(u"Queued", u"", 40);
    gZelPanelRowHooks.remainingSeparationSeconds = [](int32_t) { return 60.0; };
    SidePanel& zels = rebuilt();
    ASSERT_EQ(zels.rowCount, 3u);
    // A Zel still separating shows its progress and the time left.
    EXPECT_EQ(zels.rows[2].progress, 40);
    EXPECT_NE(findRowControl(&zels.rows[2], kZelControlText), nullptr);
    const PanelRow& row = zels.rows[0];
    EXPECT_EQ(row.kind, kRowZel);
    EXPECT_EQ(row.key, static_cast<uint64_t>(gZelList[song].id));
    ASSERT_EQ(row.subRowCount, 2u);
    EXPECT_EQ(row.subRows[1].kind, kRowZelCut);
    EXPECT_EQ(std::u16string(rowFirstText(&row.subRows[1], nullptr)), u"Chorus");
    EXPECT_EQ(row.flags & kRowCollapsed, 0);
    EXPECT_NE(row.flags & kRowCurrent, 0);
    // The control kind of the list's row is the control's id.
    EXPECT_NE(findRowControl(&zels.rows[1], kZelControlName), nullptr);
    // Cuts hidden: a collapsed group whose sub-rows take no room.
    gZelList[song].flags &= static_cast<uint16_t>(~kZelFlagCutsShown);
    SidePanel& again = rebuilt();
    EXPECT_NE(again.rows[0].flags & kRowCollapsed, 0);
    EXPECT_EQ(again.rows[1].rect.top, again.rows[0].rect.top + 23);
}

TEST_F(ZelsPanel, AClickOpensAnotherZelAndADoubleClickClosesOnlyAfterTheGuard) {
    const int32_t a = newZel();
    const int32_t b = newZel();
    activateZel(b, 0, false);
    ASSERT_EQ(gCurrentZelRow.load(), b);
    click(a);
    EXPECT_EQ(gCurrentZelRow.load(), a);
    ASSERT_GE(gZelList[a].slot, 0);
    // The click that opened a loaded Zel guards it from the next double click.
    click(a, true);
    EXPECT_GE(gZelList[a].slot, 0);
    click(a, true);
    EXPECT_LT(gZelList[a].slot, 0);
}

TEST_F(ZelsPanel, ARestartShowsTheLastZelSelectedAndOneClickOpensIt) {
    const int32_t a = unloadedZel(u"A", u"");
    const int32_t b = newZel();
    (void)b;
    gCurrentZelRow = -1;
    gZelList[a].flags |= kZelFlagSelected | kZelFlagReveal;
    SidePanel& zels = rebuilt();
    EXPECT_NE(zels.rows[0].flags & kRowSelected, 0);
    // An unloaded Zel's click asks to load it (no document here, so it stays
    // unloaded), not to select it again.
    click(a);
    EXPECT_EQ(gZelList[a].flags & kZelFlagSelected, 0);
}

TEST_F(ZelsPanel, ARightClickOpensTheMenuOfTheZel) {
    const int32_t a = newZel();
    newZel();
    click(a, false, true);
    ASSERT_EQ(gMenus.size(), 1u);
    EXPECT_EQ(gMenus[0], 300 + a);
}

TEST_F(ZelsPanel, ShiftAndCtrlSelectRanges) {
    const int32_t rows[] = {newZel(), unloadedZel(u"B", u""), unloadedZel(u"C", u""), unloadedZel(u"D", u"")};
    activateZel(rows[0], 0, false);
    ASSERT_EQ(gCurrentZelRow.load(), rows[0]);
    HeadlessUiHost& host = freshUiHost();
    host.keysDown = {0x11};   // Ctrl
    click(rows[2]);
    EXPECT_NE(gZelList[rows[2]].flags & kZelFlagSelected, 0);
    EXPECT_NE(gZelList[rows[0]].flags & kZelFlagSelected, 0);   // the current row joins
    host.keysDown = {0x10};   // Shift
    click(rows[3]);
    for (int32_t r : rows) {
        EXPECT_NE(gZelList[r].flags & kZelFlagSelected, 0) << r;
    }
    host.keysDown.clear();
    EXPECT_EQ(gCurrentZelRow.load(), rows[0]);
}

TEST_F(ZelsPanel, ADraggedZelLandsWhereItIsDropped) {
    const int32_t a = newZel();
    newZel();
    newZel();
    const uint64_t moved = static_cast<uint64_t>(gZelList[a].id);
    SidePanel& zels = rebuilt();
    const PanelControl* name = findRowControl(&zels.rows[0], kZelControlName);
    const int32_t x = (name->rect.left + name->rect.right) / 2;
    ASSERT_TRUE(panelPointerMove(x, name->rect.top + 5));
    ASSERT_TRUE(panelButtonEvent(x, name->rect.top + 5, false, false, false));
    ASSERT_NE(gPanelDrag, nullptr);
    const RenderRect last = zels.rows[2].rect;
    panelDragMove(x, last.top + 5);
    panelDragMove(x, last.bottom - 3);
    EXPECT_EQ(gPanelDrag->target.dropPosition, 3);
    panelDragEnd(false);
    EXPECT_EQ(static_cast<uint64_t>(gZelList[2].id), moved);
}

}  // namespace
