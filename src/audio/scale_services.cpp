// Scale services of the audio engine: detection for Set to Scale, random
// scale-map entries and the playback refresh after a map change.
#include "audio/audio.h"
#include "audio/scale_services.h"
#include "document/track_store.h"
#include "utils/utils.h"
#include "editing/scale_map.h"

namespace {

void detectKey(int32_t track, float start, float end, uint8_t* key, bool* major) {
    KeyCandidateMasks masks{};
    (void)detectMusicalScale(&masks, track, start, end, key, major);
}

void refreshPlayback(int32_t track) {
    invalidatePlaybackRange(-1.0f, -1.0f, track);
    clearVoiceCache();
}

void randomizeCurrentMap(int32_t track) {
    if ((randomizeScaleMap(track) & 1) == 0) {
        return;
    }
    invalidatePlaybackRange(-1.0f, -1.0f, -1);
    // At a loop wrap the renderer is inside its pass over the cached voices:
    // only playback start (main thread) clears the cache.
    if (isMainThread()) {
        clearVoiceCache();
    }
}

}  // namespace

void installScaleServices() {
    gAudioServiceHooks.detectMusicalScale = detectKey;
    gAudioServiceHooks.randomizeScaleMap = randomizeCurrentMap;
    gScaleMapHooks.refreshPlayback = refreshPlayback;
}
