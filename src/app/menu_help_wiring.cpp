// What the menus, the popup menus and the interactive help read of the rest
// of the program: the Edit menu's "Repeat: Move Selection To" item names and
// follows the last layer notes were moved to; Stop is offered while recorded
// input waits to be processed; a popup menu opening clears the
// side panels' hover and closing it ends an effect audition; a new menu bar
// layout rebuilds the effects-catalogue panels; the help names the effect
// handle, the ruler, the keyboard, the guitar-chord symbol and grouped audio
// under the pointer and nothing outside the
// main window. A change of the scale map refreshes what sounds and what is
// drawn of the notes. Main thread, once at start-up.
#include "analysis/timbre_analysis.h"
#include "app/app.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "document/audio_groups.h"
#include "document/layers.h"
#include "document/track_store.h"
#include "platform/platform.h"
#include "render/frame.h"
#include "ui/catalogue_panel.h"
#include "ui/interactive_help.h"
#include "ui/menu.h"
#include "ui/panels.h"
#include "ui/popup_menu.h"
#include "view/editor_input.h"
#include "view/effect_handles.h"
#include "view/guitar_chord_overlay.h"
#include "view/note_drawing.h"

namespace {

const char16_t* currentLayerTypeName() {
    return hasCurrentInstrument() ? layerName(currentInstrument(), -1) : nullptr;
}

// The handle's key is copied into a buffer that outlives the call; the help
// is asked on the display thread only. The hot handle changes under the track
// data, the current effect under the panels' lock (the catalogue) or the track
// data (the strips): both are only tried, and while another thread holds one
// the last key stands.
const char16_t* effectHandleKey() {
    static char16_t key[64];
    static bool shown = false;
    const PanelTryLock panels;
    if (panels.taken() && (gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0))) {
        shown = effectHandleHelpKey(key);
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
    }
    return shown ? key : nullptr;
}

// Grouped audio under the pointer and the edge it is on (1 start, 2 end).
int32_t hoveredGroupEdge(bool* any) {
    *any = gHoveredAudioGroup != 0;
    return gHoverGroupStartEdge != 0 ? 1 : gHoverGroupEndEdge != 0 ? 2 : 0;
}

// The refresh sequence of a scale change: a looping take's pass counts as
// changed, the rendered voices and the notes' drawings are made anew.
void refreshAfterScaleChange() {
    invalidatePlaybackRange(-1.0f, -1.0f, -1);
    clearVoiceCache();
    invalidateNoteRenders(-1, false);
}

}  // namespace

void installMenuHelpWiring() {
    gMenuHooks.hasMoveToLayerTarget = hasCurrentInstrument;
    gMenuHooks.currentLayerTypeName = currentLayerTypeName;
    gMenuHooks.requestEffectPanelsRebuild = requestEffectPanelsRebuild;
    gMenuHooks.clearPanelHover = clearPanelHover;
    gMenuHooks.endEffectPreview = endEffectPreview;
    // Recorded input waits for its processing while the recorder's index is set.
    gMenuHooks.pendingInputProcessing = [] { return gPendingInputIndex.load(); };
    gContextMenuHooks.refreshAfterScaleChange = refreshAfterScaleChange;
    gHelpStateHooks.pointerInMainWindow = isPointerInMainWindow;
    gHelpStateHooks.effectHandleHelpKey = effectHandleKey;
    gHelpStateHooks.hoveredGroupEdge = hoveredGroupEdge;
    // The ruler and the pitch axis's keyboard, as the editor's presses see them.
    gHelpStateHooks.topSectionHovered = [] { return gFrameHover.ruler.load(); };
    gHelpStateHooks.keyboardHovered = [] { return gFrameHover.pitchAxis.load(); };
    gHelpStateHooks.hoveredChordBlock = [] { return gHoveredChordBlock.load(); };
}
