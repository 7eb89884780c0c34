// The running scripts' part in the main window: their event dispatch, the Tk
// root's pump, their docked windows and shortcuts, the ZelScripts panel and
// packages the user opens (script_interaction_wiring.cpp).
#pragma once

#include <cstdint>

void installScriptInteractionWiring();
// The ZelScripts panel's menu button and its button that opens the editor.
void installScriptsPanelWiring();
// A main-window message a script call held back, handled now (window_input.cpp).
void replayMainWindowMessage(uint32_t message, int64_t wParam, int64_t lParam);
