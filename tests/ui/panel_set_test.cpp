// The panel set: the twelve panels at start-up, titles, the Panels menu's
// toggles, and the layout's round trip through the status file.
#include <cmath>
#include <cstring>
#include <limits>

#include "document/status_file.h"
#include "panel_fixture.h"

namespace {

using PanelSet = PanelTest;

// Each test begins with the panels the fixture has just built from an empty home, so the start-up
// defaults are the known baseline. A layout is saved by copying the panels into the status records
// and columns, and comes back through restorePanelLayout, which accepts or refuses each record.
// sortSidePanels must follow a change of position, as it orders the panels and renumbers their
// places from 0 in each column. Tests either go through the real file or edit the records in
// between to imitate a damaged or older one.
TEST_F(PanelSet, TwelvePanelsStandInTheirColumnsInOrder) {
    ASSERT_EQ(gSidePanelCount, 12);
    struct Place {
        // Edge 1 is the left side and 2 the right. State 0 is hidden, 1 collapsed and 2 open.
        int32_t type, edge, column, place, state;
    };
    const Place places[] = {
        {kPanelZels, 1, 0, 0, 2},   {kPanelLayers, 1, 0, 1, 2},  {kPanelInput, 1, 0, 2, 1},
        {kPanelHelp, 1, 0, 3, 2},   {kPanelPitch, 2, 0, 0, 1},   {kPanelTime, 2, 0, 1, 1},
        {kPanelLevel, 2, 0, 2, 1},  {kPanelSound, 2, 0, 3, 1},   {kPanelLoops, 2, 0, 4, 1},
        {kPanelPresets, 2, 0, 5, 1}, {kPanelRepair, 2, 0, 6, 1}, {kPanelZelScripts, 2, 1, 0, 0},
    };
    // Comparing by index also fixes the order of the array itself: by edge, then column, then
    // place.
    for (uint16_t p = 0; p < gSidePanelCount; ++p) {
        SCOPED_TRACE(p);
        const SidePanel& panel = gSidePanels[p];
        EXPECT_EQ(panel.type, places[p].type);
        EXPECT_EQ(panel.edge, places[p].edge);
        EXPECT_EQ(panel.column, places[p].column);
        EXPECT_EQ(panel.place, places[p].place);
        EXPECT_EQ(panel.state, places[p].state);
        EXPECT_EQ(panel.titleRow.controls[0].id, kIdPanelIcon);
        EXPECT_EQ(panel.titleRow.controls[1].id, kIdTitleLabel);
    }
    EXPECT_EQ(gPanelDockColumns[1][0].baseWidth, 240);
    EXPECT_EQ(gPanelDockColumns[2][1].baseWidth, 240);
    // The Sound panel's three title buttons show only over the panel.
    const SidePanel& sound = panelOf(kPanelSound);
    // Five controls: the icon, the label and the three buttons, the last of which is checked
    // below.
    ASSERT_EQ(sound.titleRow.controlCount, 5);
    EXPECT_EQ(sound.titleRow.controls[4].id, 33u);
    EXPECT_NE(sound.titleRow.controls[4].flags & kControlPanelHoverOnly, 0);
}

TEST_F(PanelSet, TheZelsTitleNamesTheListFileUnlessItIsTheDefault) {
    struct Case {
        const char16_t* path;
        const char16_t* title;
    };
    const Case cases[] = {
        {u"", u"Zels"},
        {u"/home/u/ZelLists/ZelList.zellist", u"Zels"},
        {u"/home/u/ZelLists/zellist.zellist", u"Zels"},
        {u"/home/u/ZelLists/Gigs 2026.zellist", u"Zels - Gigs 2026"},
    };
    for (const Case& c : cases) {
        // The folder and extension are dropped for the title, and the default name is recognised
        // whatever its case, so zellist.zellist also gives the bare title.
        wideCopy(gZelListPath, kMaxPath, c.path);
        SidePanel& zels = panelOf(kPanelZels);
        panelTitleText(&zels);
        // The payload is fetched after the title is rebuilt, because setting the text may replace
        // it.
        const auto* label = static_cast<const PanelTextPayload*>(findRowControl(&zels.titleRow, kIdTitleLabel)->payload);
        EXPECT_EQ(std::u16string(label->text), c.title);
    }
    // The path is a global, so it is emptied here to keep the last case from reaching later code.
    gZelListPath[0] = 0;
}

TEST_F(PanelSet, MenuCommandsTogglePanelsAtOnce) {
    EXPECT_EQ(panelTypeForCommand(350), kPanelZels);
    EXPECT_EQ(panelTypeForCommand(364), kPanelLoops);
    // The command numbers have gaps; 0 means that no panel belongs to the command.
    EXPECT_EQ(panelTypeForCommand(363), 0);
    // Types 6 and 9 have no panel: nothing changes.
    togglePanelByType(kPanelNuances);
    EXPECT_FALSE(isPanelOpen(kPanelNuances));
    SidePanel& pitch = panelOf(kPanelPitch);
    ASSERT_EQ(pitch.state, 1);
    // A collapsed panel counts as shown, so the first toggle hides it (1 to 0) and the second
    // brings it back open (0 to 2).
    togglePanelByType(kPanelPitch);
    EXPECT_EQ(pitch.state, 0);
    EXPECT_FALSE(isPanelOpen(kPanelPitch));
    togglePanelByType(kPanelPitch);
    EXPECT_EQ(pitch.state, 2);   // opens, not collapsed
    EXPECT_EQ(pitch.stateTime, 0);   // no animation from the menu
}

TEST_F(PanelSet, AChangedLayoutRoundTripsTheStatusFile) {
    SidePanel& layers = panelOf(kPanelLayers);
    layers.edge = kEdgeRightSide;
    layers.column = 0;
    // 255 lies beyond the places in use, so sorting puts the panel at the end of the column. Pitch
    // to Repair hold 0 to 6, which makes it 7.
    layers.place = 255;
    layers.size = 333.0f;
    sortSidePanels();
    gPanelDockColumns[kEdgeRightSide][0].baseWidth = 300;
    panelOf(kPanelHelp).state = 1;
    // The test does not store the layout itself: the write gets it through the storePanelLayout
    // hook set by the fixture.
    ASSERT_EQ(writeStatusFile(), 1);

    // Drops the changed panels, so the values checked below can only have come from what was
    // saved.
    resetSidePanels();
    ASSERT_TRUE(buildSidePanels());
    const SidePanel& restored = panelOf(kPanelLayers);
    EXPECT_EQ(restored.edge, kEdgeRightSide);
    EXPECT_EQ(restored.column, 0);
    EXPECT_EQ(restored.place, 7);   // after Repair
    EXPECT_FLOAT_EQ(restored.size, 333.0f);
    EXPECT_NE(restored.flags & kPanelFromStatus, 0);
    EXPECT_EQ(panelOf(kPanelHelp).state, 1);
    EXPECT_EQ(gPanelDockColumns[kEdgeRightSide][0].baseWidth, 300);
    // With Layers gone, Zels is 0, Input 1 and Help moves from 3 to 2.
    EXPECT_EQ(panelOf(kPanelHelp).place, 2);   // the left column closed up
}

TEST_F(PanelSet, BadStoredRecordsLeaveThePanelAtItsDefaults) {
    struct Case {
        const char* name;
        int32_t edge;
        uint8_t column;
        int32_t state;
        float size;
        uint32_t width;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"top edge", 3, 0, 2, 100.0f, 240},  {"edge 9", 9, 0, 2, 100.0f, 240},
        {"column 8", 2, 8, 2, 100.0f, 240},  {"state 3", 2, 0, 3, 100.0f, 240},
        {"size NaN", 2, 0, 2, nan, 240},     {"size 0", 2, 0, 2, 0.0f, 240},
        {"width 29", 2, 0, 2, 100.0f, 29},   {"width 4097", 2, 0, 2, 100.0f, 4097},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the records from the running panels, so that only the Zels record or its column is
        // spoiled afterwards.
        storePanelLayout();
        for (int32_t r = 0; r < gStatusPanelCount; ++r) {
            SidePanelRecord& record = gStatusPanels[r];
            // Marks the records as read from a file, since these were filled in memory.
            record.flags = kSidePanelFromStatus;
            if (record.typeId == kPanelZels) {
                // The record's names differ from the panel's: column holds the edge, slot the
                // column, mode the state and height the size.
                record.column = c.edge;
                record.slot = c.column;
                record.mode = c.state;
                record.height = c.size;
            }
        }
        // The widths lie in one table with eight columns to an edge, edges counted from 1: edge 2,
        // column 0 is entry 8. Bad values are clamped only to keep this write inside the table, so
        // edge 9 gives 24 and column 8 on edge 2 gives 15.
        const int32_t slot = (std::min(std::max(c.edge, 1), 4) - 1) * 8 + std::min<int32_t>(c.column, 7);
        gStatusPanelColumns[slot].width = c.width;
        restorePanelLayout();
        sortSidePanels();
        const SidePanel& zels = panelOf(kPanelZels);
        // One bad field refuses the whole record: with state 3 the edge 2 stored beside it is
        // valid, yet the panel stays on the left.
        EXPECT_EQ(zels.edge, kEdgeLeftSide);
        EXPECT_EQ(zels.column, 0);
        EXPECT_EQ(zels.state, 2);
        EXPECT_FLOAT_EQ(zels.size, 210.0f);
        EXPECT_EQ(zels.flags & kPanelFromStatus, 0);
        // Stored, valid neighbours keep their places; the default one goes last.
        EXPECT_EQ(zels.place, 3);
        // The next case needs freshly built panels, as this one has moved Zels to the end of its
        // column.
        resetSidePanels();
        ASSERT_TRUE(buildSidePanels());
    }
}

TEST_F(PanelSet, APanelMissingFromAnOlderFileGoesLastInItsColumn) {
    storePanelLayout();
    int32_t kept = 0;
    for (int32_t r = 0; r < gStatusPanelCount; ++r) {
        if (gStatusPanels[r].typeId != kPanelLayers) {
            // Closing the gap in place is sound because kept never passes r, so no record is
            // overwritten before it is read.
            gStatusPanels[kept] = gStatusPanels[r];
            gStatusPanels[kept].flags = kSidePanelFromStatus;
            ++kept;
        }
    }
    gStatusPanelCount = kept;
    restorePanelLayout();
    sortSidePanels();
    const SidePanel& layers = panelOf(kPanelLayers);
    EXPECT_EQ(layers.edge, kEdgeLeftSide);
    // Its start-up place is 1, but the stored panels of the column come first and take 0 to 2.
    EXPECT_EQ(layers.place, 3);
    EXPECT_EQ(layers.flags & kPanelFromStatus, 0);
    EXPECT_GE(gPanelDockColumns[kEdgeLeftSide][0].baseWidth, 240);
}

}  // namespace
