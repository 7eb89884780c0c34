// ui/ui_install: connects the side panels, the menu bar and the popup menus
// to the areas below and to the shell's hook tables handed in.
#pragma once

struct AppPanelHooks;
struct AppFrameHooks;

// Start-up, main thread.
void installUiHooks(AppPanelHooks* app, AppFrameHooks* frame);
