// Connects the side panels to the areas below (renderer, view, document,
// drags) and to the shell's hook tables handed in. Start-up, main thread.
#pragma once

struct AppPanelHooks;
struct AppFrameHooks;

void installPanelHooks(AppPanelHooks* app, AppFrameHooks* frame);
