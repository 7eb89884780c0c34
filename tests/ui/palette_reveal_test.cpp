// A sound palette shown from the list of Zels (a script's show_in_panel, an
// imported instrument): the palette's own panel opens at its row, expanded
// when a cut's sound is to be shown; the Zels panel is left as it was.
#include <string>

#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "panel_fixture.h"
#include "ui/catalogue_panel.h"

namespace {

using PaletteReveal = PanelTest;

constexpr uint64_t kSampleId = (uint64_t{3} << 32) | 7;

TEST_F(PaletteReveal, APaletteOpensItsOwnPanelAndACutExpandsIt) {
    struct Case {
        int32_t panelType;
        bool withCut;
        bool expanded;
    };
    for (const Case c : {Case{kPanelSound, true, true}, Case{kPanelLoops, true, true}, Case{kPanelSound, false, false}}) {
        SCOPED_TRACE(c.panelType * 10 + (c.withCut ? 1 : 0));
        resetCatalogue();
        const int32_t row = newZel();
        int32_t cut = -1;
        ASSERT_GE(addZelCut(row, u"Bell", false, &cut, false, false), 0);
        gZelList[row].cuts[cut].cutValue = kSampleId;
        CatalogueEntry* entry = addCatalogueEntry(u"Bell", 0, 0, soundKeyOfId(kSampleId), 0, 0,
                                                  static_cast<uint32_t>(c.panelType),
                                                  EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
        ASSERT_NE(entry, nullptr);
        entry->paletteId = static_cast<uint32_t>(gZelList[row].id);
        entry->flags |= kCatalogueFlagCollapsed;
        SidePanel& own = panelOf(c.panelType);
        if (own.state == 2) {
            togglePanelCollapsed(&own);
            advance(200);
        }
        ASSERT_EQ(own.state, 1);
        const int32_t zelsState = panelOf(kPanelZels).state;

        showInPanel(row, c.withCut ? cut : -1);

        EXPECT_EQ(own.state, 2);
        EXPECT_EQ(panelOf(kPanelZels).state, zelsState);
        EXPECT_EQ((findSoundEntryOfPalette(entry->paletteId)->flags & kCatalogueFlagCollapsed) == 0, c.expanded);
        removeZel(row, false, false, false, true);
    }
}

TEST_F(PaletteReveal, AZelThatIsNoPaletteStillGoesToTheZelsPanel) {
    resetCatalogue();
    const int32_t row = newZel();
    EXPECT_FALSE(showPaletteInPanel(row, -1));
    EXPECT_FALSE(showPaletteInPanel(-1, -1));
    EXPECT_FALSE(showPaletteInPanel(row + 5, -1));
}

}  // namespace
