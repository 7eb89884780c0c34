// A right click on a sound row of the Sound panel: a palette of the user's
// offers its sound menu (rename, delete); a built-in palette's sound has none.
#include <gtest/gtest.h>

#include "catalogue_panel_fixture.h"
#include "editing/instrument_sounds.h"
#include "ui/catalogue_panel.h"
#include "ui/popup_menu.h"

namespace {

using PaletteSoundMenu = CatalogueTest;

TEST_F(PaletteSoundMenu, OnlyTheUsersPalettesOfferASoundMenu) {
    struct Case {
        const char16_t* palette;
        bool menu;
    };
    uint64_t id = 0x40;
    for (const Case c : {Case{u"My Drums", true}, Case{kSoundPaletteNames[4], false},
                         Case{kLoopPaletteNames[0], false}}) {
        SCOPED_TRACE(id);
        const int32_t row = newZel();
        wideCopy(gZelList[row].name, kNameLength, c.palette);
        const EffectKey key = soundKeyOfId(++id);
        CatalogueEntry* entry = addCatalogueEntry(u"Kick", 0, 0, key, 0, 0, static_cast<uint32_t>(kPanelSound),
                                                  EffectKey{kCatalogueAnchorEnd, 0, 0}, 0);
        ASSERT_NE(entry, nullptr);
        entry->paletteId = static_cast<uint32_t>(gZelList[row].id);

        PanelRow soundRow{};
        soundRow.key = catalogueRowKey(key);
        PanelControl control{};
        control.ownerRow = &soundRow;
        EXPECT_TRUE(onCatalogueControlEvent(120, 110, false, true, false, 0, soundRow.key, kNoRowKey, &control));
        EXPECT_EQ(isPopupMenuOpen(), c.menu);
        (void)closePopupMenu();
    }
}

}  // namespace
