// The Zels panel's rows, clicks and drags.
#include <string>
#include <vector>

#include "document/zel_list.h"
#include "document/zel_panel_hooks.h"
#include "document/zel_panel_rows.h"
#include "zel_list_fixture.h"

namespace {

// Checks how list entries and their cuts become panel rows, and how clicks and drags change the
// selection, anchor, current row and order in gZelList. Rows, click targets and drag ends are
// named by the ids of entries and cuts, not by position, so the tests take ids from gZelList and
// compare those. The row table belongs to the fixture and is freed before the base class tears
// down its own state.
class ZelPanelRows : public ZelListTest {
protected:
    void TearDown() override {
        freeZelPanelRows(&table);
        ZelListTest::TearDown();
    }
    // Zero-initialised because TearDown frees it after every test, including those that never
    // build rows.
    ZelPanelRowTable table{};

    // Returns the keys in display order, so one comparison checks both which rows exist and how
    // they are sorted.
    std::vector<uint64_t> rowKeys() {
        std::vector<uint64_t> keys;
        for (int32_t i = 0; i < table.count; ++i) {
            keys.push_back(table.rows[i].key);
        }
        return keys;
    }
};

TEST_F(ZelPanelRows, PalettesAndBracketedCutsHaveNoRow) {
    const int32_t song = newZel();
    addCuts(song, {u"Verse", u"[hidden]", u"Take"});
    // This makes the third cut a take. The second is left out for its bracketed name, so the song
    // gives three rows: itself, cut 0 and cut 2.
    gZelList[song].cuts[2].flags = kCutFlagTake;
    unloadedZel(u"#Pal#", u"");
    const int32_t queued = unloadedZel(u"Queued", u"", 40);
    // 80 s is 1.33 minutes and is shown rounded up, as "2 mins left".
    gZelPanelRowHooks.remainingSeparationSeconds = [](int32_t) { return 80.0; };
    // A request to scroll to this entry. Building the rows hands its id back through scrollKey and
    // clears the flag, so a later build does not scroll again.
    gZelList[song].flags |= kZelFlagReveal;
    uint64_t scrollKey = 0;
    ASSERT_TRUE(buildZelPanelRows(&table, &scrollKey));
    const ZelEntry& entry = gZelList[song];
    EXPECT_EQ(rowKeys(), (std::vector<uint64_t>{static_cast<uint64_t>(entry.id),
                                                static_cast<uint64_t>(entry.cuts[0].id),
                                                static_cast<uint64_t>(entry.cuts[2].id),
                                                static_cast<uint64_t>(gZelList[queued].id)}));
    EXPECT_EQ(scrollKey, static_cast<uint64_t>(entry.id));
    EXPECT_EQ(entry.flags & kZelFlagReveal, 0);   // revealed once
    EXPECT_NE(table.rows[0].flags & kZelRowFlagCutsHidden, 0u);
    // An unkept take shows its take glyph before the name.
    ASSERT_EQ(table.rows[2].controlCount, 2);
    EXPECT_EQ(table.rows[2].controls[0].kind, kZelControlTakeGlyph);
    // A separating entry shows the time separation reports for it.
    const ZelPanelRow& separating = table.rows[3];
    ASSERT_EQ(separating.controlCount, 3);
    EXPECT_EQ(std::u16string(separating.controls[2].text), u"2 mins left");
    // The row carries the state value 40 that the entry was created with.
    EXPECT_EQ(separating.state, 40);
}

TEST_F(ZelPanelRows, AShiftClickSelectsTheRangeButNotBuiltInPalettes) {
    const int32_t a = unloadedZel(u"A", u"/x/A.zel");
    unloadedZel(u"#Classic#", u"");
    unloadedZel(u"C", u"/x/C.zel");
    const int32_t d = unloadedZel(u"D", u"/x/D.zel");
    // The range runs from the anchor to the clicked row, so the anchor must be set before the
    // click.
    gZelAnchorRow = a;
    gZelList[a].flags |= kZelFlagSelected;
    HeadlessUiHost& host = freshUiHost();
    host.keysDown = {0x10};
    ZelPanelControlRef control{kZelControlName, static_cast<uint64_t>(gZelList[d].id), 0, 0};
    zelPanelClick(0, 0, true, false, false, 0, control);
    std::vector<bool> selected;
    for (int32_t r = 0; r < gZelCount; ++r) {
        selected.push_back((gZelList[r].flags & kZelFlagSelected) != 0);
    }
    // Row 1 lies inside the range but is a built-in palette, so it stays unselected while its
    // neighbours on both sides are taken.
    EXPECT_EQ(selected, (std::vector<bool>{true, false, true, true}));
}

TEST_F(ZelPanelRows, APlainClickSelectsOnlyTheClickedZel) {
    const int32_t a = unloadedZel(u"A", u"/x/A.zel");
    const int32_t b = unloadedZel(u"B", u"/x/B.zel");
    gZelList[a].flags |= kZelFlagSelected;
    freshUiHost();
    // A click without the first flag on the current Zel is a selection click
    // (on another Zel it opens that one, loaded or not).
    gCurrentZelRow = b;
    ZelPanelControlRef control{kZelControlName, static_cast<uint64_t>(gZelList[b].id), 0, 0};
    zelPanelClick(0, 0, false, false, true, 0, control);
    EXPECT_EQ(gZelList[a].flags & kZelFlagSelected, 0);
    EXPECT_NE(gZelList[b].flags & kZelFlagSelected, 0);
    // The clicked row also becomes the anchor, the start of a later range selection.
    EXPECT_EQ(gZelAnchorRow, b);
}

TEST_F(ZelPanelRows, ADraggedRowLandsBeforeOrAfterItsTarget) {
    struct Case {
        int32_t source;
        int32_t target;
        int32_t position;   // 2 before, 3 after
        std::u16string order;
    };
    // Positions are relative to the target after the source is taken out: dragging A (0) before C
    // (2) gives BACD, after it BCAD. Both directions are covered, since removing a source above
    // the target shifts the target up by one.
    const Case cases[] = {
        {0, 2, 2, u"BACD"}, {0, 2, 3, u"BCAD"}, {3, 1, 2, u"ADBC"}, {3, 1, 3, u"ABDC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source * 10 + c.target + c.position * 100);
        // Every case starts again from ABCD, not from the order the last drag left.
        resetZelListState();
        for (const char16_t* name : {u"A", u"B", u"C", u"D"}) {
            unloadedZel(name, u"");
        }
        // The dragged row is made current so that the checks below can tell whether gCurrentZelRow
        // follows it to its new index.
        gCurrentZelRow = c.source;
        moveZelByDrag(static_cast<uint64_t>(gZelList[c.source].id),
                      static_cast<uint64_t>(gZelList[c.target].id), c.position);
        std::u16string order;
        for (int32_t r = 0; r < gZelCount; ++r) {
            order += gZelList[r].name;
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(std::u16string(gZelList[gCurrentZelRow].name), c.order.substr(
            static_cast<size_t>(gCurrentZelRow), 1));
        // The check above compares the current row with the expected order at that index; this one
        // ties it to the dragged Zel by its letter.
        EXPECT_EQ(gZelList[gCurrentZelRow].name[0], u"ABCD"[c.source]);
    }
}

}  // namespace
