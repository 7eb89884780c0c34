// ui/scale_menu_hooks: the scale menu's Clear, Detect and Randomize run the
// scale map's own operations (editing/scale_map.h).
#pragma once

// Start-up, main thread (installMenuHooks).
void installScaleMenuHooks();
