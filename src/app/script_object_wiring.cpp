// What the scripts' objects and the script runner read of the program: a
// Zel's playback time while it plays, a Zel exported as a copy of its file,
// the pointer's place in an event, the
// pointer shape a script chose taking effect, a note's layer defaults
// (a default layer for a document without one, the layer's instrument
// sound), and the runner's pointer, panels, playback refresh and the
// Sonoforge toolbar's selection when a script stops; a script does not run
// while the main window is minimised and takes the keyboard focus to it.
// Main thread, once at start-up.
#include <SDL.h>

#include "app/app.h"
#include "app/app_internal.h"
#include "app/file_dialogs.h"
#include "app/layer_commands.h"
#include "audio/audio.h"
#include "document/track_store.h"
#include "editing/instrument_sounds.h"
#include "render/frame.h"
#include "scripteditor/scripteditor.h"
#include "scripting/scripting.h"
#include "ui/panels.h"
#include "ui/script_menus.h"

namespace {

bool zelPlaybackTime(int32_t slot, double* seconds) {
    if (!gOutputPlaying.load() || playingDocumentSlot() != slot) {
        return false;
    }
    *seconds = static_cast<double>(gOutputPlayTime.load());
    return true;
}

void pointerPosition(int32_t* x, int32_t* y, int32_t* rootX, int32_t* rootY) {
    *x = gFrameHover.pointerX.load();
    *y = gFrameHover.pointerY.load();
    int sx = 0;
    int sy = 0;
    (void)SDL_GetGlobalMouseState(&sx, &sy);
    *rootX = sx;
    *rootY = sy;
}

bool layerSound(int32_t track, int32_t layer, bool load) {
    if (track < 0 || track >= gTrackCount || layer < 0 || layer >= gTracks[track].layerCount) {
        return false;
    }
    return layerHasInstrumentSound(&gTracks[track].layers[layer], load);
}

// Minimised by the window system or by the program's own state.
bool mainWindowMinimised() {
    SDL_Window* window = mainSdlWindow();
    return gWindowState == 0 || (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0);
}

void focusMainWindow() {
    if (SDL_Window* window = mainSdlWindow()) {
        (void)SDL_SetWindowInputFocus(window);
    }
}

// A script's edit mode switches the tool, then the effect panels follow it.
void (*gSwitchTool)(int32_t mode) = nullptr;

void setEditMode(int32_t mode) {
    if (gSwitchTool != nullptr) {
        gSwitchTool(mode);
    }
    requestEffectPanelsRebuild();
}

}  // namespace

void wireScriptZelHooks(ScriptingZelHooks* hooks) {
    hooks->playbackTime = zelPlaybackTime;
    hooks->saveZelToFile = saveZelToFile;
}

void wireScriptViewHooks(ScriptingViewHooks* hooks) {
    hooks->pointerChanged = choosePointerShape;
    if (hooks->setEditMode != setEditMode) {
        gSwitchTool = hooks->setEditMode;
        hooks->setEditMode = setEditMode;
    }
}

void wireScriptDisplayHooks(ScriptingDisplayHooks* hooks) { hooks->pointerPosition = pointerPosition; }

void installScriptObjectWiring() {
    gNoteScriptingHooks.addDefaultLayer = [](int32_t track) { (void)addDefaultLayer(track, true); };
    gNoteScriptingHooks.layerHasInstrumentSound = layerSound;
    gScriptShellHooks.choosePointerShape = choosePointerShape;
    gScriptShellHooks.syncSonoforgeToolSelection = syncSonoforgeToolSelection;
    gScriptShellHooks.mainWindowMinimised = mainWindowMinimised;
    gScriptShellHooks.focusMainWindow = focusMainWindow;
    gScriptShellHooks.redrawSidePanels = [] {
        requestZelScriptsPanelRebuild();
        requestFrame();
    };
    gScriptShellHooks.refreshPlaybackAfterChange = [](bool restart) { (void)refreshPlaybackAfterChange(restart); };
    // Bars and groups a script plays start once its call returns.
    gScriptShellHooks.restartPendingPlayback = [] { (void)completeDeferredStart(); };
}
