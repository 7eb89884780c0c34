// ui/menu_install: connects the menu bar and the popup menus to the lower
// areas' hooks (renderer layout and frame, the view's input). The shell fills
// its own frame and panel hooks from the functions of ui/menu.h and
// ui/popup_menu.h.
#pragma once

// Start-up, main thread.
void installMenuHooks();
