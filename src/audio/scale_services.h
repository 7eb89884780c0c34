// The scale services the audio engine gives the areas below it: Set to
// Scale's key detection, the random scale-map entries at playback start and
// loop wraps, and the playback refresh after a scale-map change.
// Owns nothing. Install on the main thread at start-up (installAudioHooks).
// Uses: editing (scale_map.h); audio.h.
#pragma once

void installScaleServices();
