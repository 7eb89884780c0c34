// A sound palette shown in its panel: the palette's row in the Sound or Loops
// panel, and a cut's sound under it, the palette expanded to show it.
#include <cstdint>

#include "document/zel_list.h"
#include "editing/effect_catalogue.h"
#include "editing/instrument_sounds.h"
#include "platform/platform.h"
#include "ui/catalogue_panel.h"
#include "ui/panels.h"

// Returns false only for a row outside the list or a palette without a sound entry. With no such
// panel open it still returns true, without scrolling.
bool showPaletteInPanel(int32_t zelRow, int32_t cutIndex) {
    if (zelRow < 0 || zelRow >= gZelCount) {
        return false;
    }
    const int32_t zelId = gZelList[zelRow].id;
    CatalogueEntry* head = findSoundEntryOfPalette(static_cast<uint32_t>(zelId));
    if (head == nullptr) {
        return false;
    }
    const int32_t panelType = static_cast<int32_t>(head->panel);
    uint64_t subKey = kNoRowKey;
    if (cutIndex >= 0 && cutIndex < gZelList[zelRow].cutCount) {
        subKey = catalogueRowKey(soundKeyOfId(gZelList[zelRow].cuts[cutIndex].cutValue));
        // A collapsed palette is expanded before the panels are updated, so that the cut's own row
        // can be there when the scroll looks for subKey.
        if ((head->flags & kCatalogueFlagCollapsed) != 0) {
            head->flags &= static_cast<uint8_t>(~kCatalogueFlagCollapsed);
            requestEffectPanelsRebuild();
        }
    }
    (void)updateSidePanels(1);
    bool opened = false;
    {
        PanelLock lock;
        SidePanel* panel = firstPanelOfType(panelType);
        if (panel == nullptr || panel->state == 0) {
            return true;
        }
        if (panel->state == 1) {
            panel->state = 2;
            panel->stateTime = panelNowMs();
            opened = true;
        }
    }
    if (opened) {
        (void)updateSidePanels(0);
        layoutSidePanelsNow();
    }
    // Scrolling comes last: a panel opened above has been laid out by then. The lock is taken anew
    // because it was released around that update and layout.
    PanelLock lock;
    scrollPanelToRow(panelType, static_cast<uint64_t>(static_cast<uint32_t>(zelId)), subKey, true);
    return true;
}
