// What the app area's own files share beyond app.h: calling a hook or its
// default, the windows' internals and the plain background that stands in
// for the renderer.
#pragma once

#include <utility>

#include "app/app.h"

// Calls a hook when it is installed.
template <typename... Parameters, typename... Arguments>
void callHook(void (*hook)(Parameters...), Arguments&&... arguments) {
    if (hook != nullptr) {
        hook(std::forward<Arguments>(arguments)...);
    }
}

// The hook's answer, or fallback when it is not installed.
template <typename Result, typename... Parameters, typename... Arguments>
Result askHook(Result (*hook)(Parameters...), Result fallback, Arguments&&... arguments) {
    return hook != nullptr ? hook(std::forward<Arguments>(arguments)...) : fallback;
}

// saveAllModified through its hook (default: saveModifiedZels).
bool saveAllModified(bool allowCancel);

// redrawRegion through its hook (default: the plain background).
void redrawRegion(bool scriptContext, bool displayThread, int32_t region);
bool isDisplayThreadDrawing();
void noteUserActivity(bool weak);

// Zel entry writes the display thread posted (scroll, zoom), applied on the main thread.
void applyPostedViewWrites();
// Ctrl+L, the ".svp" loader and the studio link (synthv_install.cpp). Start-up.
void installSynthVProjectHooks();

// Timer 0 of the main window: the wait until its next tick (at most
// kLoopWaitMilliseconds), and queueing the tick once it is due (main thread).
int32_t millisecondsUntilTimerTick();
bool queueDueTimerTick();
// Whether timer 0 needs its full 10 ms pace: while the display draws faster
// than its idle pace (activity in the last two seconds, playback, recording,
// a drag, an animation, progress),
// a script runs, a Zel is being separated or the open queue waits to run.
// Otherwise it ticks every kLoopWaitMilliseconds and the idle program sleeps.
bool loopNeedsTimer();
// The loop's first-frame stage (the rest of the start) runs again for a new start.
void resetFirstFrameStage();

// The plain background of a window without a renderer: painted when the
// window was exposed or resized since its last paint.
void markBackgroundDirty();
void paintPlainBackground(SDL_Window* window);

// The close of SIGTERM or the session's end: saves modified Zels unasked and
// quits without a question.
bool requestTerminationClose();
// Stage 2 of the shutdown, run when the quit is dispatched.
void runQuitStage();
// Stage 3, after the loop: the last saves; returns the exit code.
int32_t finishRun(int32_t exitCode);
// The display thread was started (stage 2 then gives it time to finish).
extern bool gDisplayThreadStarted;
// The main window's handler of its SDL events; the popups' by region.
void mainWindowEvent(const SDL_Event& event);
void popupWindowEvent(int32_t region, const SDL_Event& event);
// The main window's input (window_input.cpp).
void mainWindowTimer();
void mainWindowKey(const SDL_KeyboardEvent& event);
void mainWindowText(const SDL_TextInputEvent& event);
void mainWindowMouseMove(const SDL_MouseMotionEvent& event);
void mainWindowMouseButton(const SDL_MouseButtonEvent& event);
void mainWindowWheel(const SDL_MouseWheelEvent& event);
void mainWindowPointerLeft();
// Modifier bits of an SDL key state.
int32_t modifiersOf(uint16_t sdlModifiers);
// The program's key code of a virtual key (its hook, or + 2048 with Alt).
int32_t translateVirtualKey(int32_t virtualKey, int32_t modifiers);
// The region (0-2) of an SDL window id, -1 when it is not a popup window.
int32_t popupRegionOfWindowId(uint32_t windowId);
bool isMainWindowId(uint32_t windowId);
// The files of a drop in progress (SDL_DROPBEGIN .. SDL_DROPCOMPLETE).
void dropEvent(const SDL_Event& event);

// The message shown once per run of the queue for a kind that cannot be
// opened yet; the queue run reports them together at its end.
void noteUnopenedFile(const char16_t* kindName, const char16_t* path);
void reportUnopenedFiles();

// The stem pre-separation and stem files wired to the interpreter and the codecs (stem_wiring.cpp). Start-up.
void installStemHooks();
// The Zelple the main loop finishes and the background-image loader of the
// open queue (document_service_wiring.cpp). Start-up.
void installDocumentServiceWiring();
// The display pacing's questions: recording, drags, the selection
// (display_pace_wiring.cpp). Start-up.
void installDisplayPaceWiring();
// The wave loader of the open queue, playback's scrolling and menus, a
// press's refresh of playback and the renderer's quit (reach_wiring.cpp). Start-up.
void installReachWiring();
void installViewStateWiring();
// The menus' and the help's questions to the layers, panels and view
// (menu_help_wiring.cpp). Start-up.
void installMenuHelpWiring();
// The scripts' objects and runner: playback time, pointer, layer defaults
// (script_object_wiring.cpp). The wire* calls fill the records that are
// handed over whole. Start-up.
struct ScriptingZelHooks;
struct ScriptingViewHooks;
struct ScriptingDisplayHooks;
void wireScriptZelHooks(ScriptingZelHooks* hooks);
void wireScriptViewHooks(ScriptingViewHooks* hooks);
void wireScriptDisplayHooks(ScriptingDisplayHooks* hooks);
void installScriptObjectWiring();
// A growing note's effects and a vanished run document's Zel
// (analysis_run_wiring.cpp). Start-up.
void installAnalysisRunWiring();
// The unpitched buffer's drawings and the effect handle's drag for the
// editing (editing_view_wiring.cpp). Start-up.
void installEditingViewWiring();
void installMarkerWiring();
// Reset Selection from the unedited copy at path (reset_selection.cpp).
bool resetSelectionFromCopy(int32_t row, const char16_t* uneditedPath);
