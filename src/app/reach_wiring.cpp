// Paths from the window to operations built below the shell: an opened or
// dropped wave is analysed into a new Zel, playback scrolls the view to its
// start and brings the cursor back into view when it stops, starting it closes
// the menus, a press in the window tells playback of the change, and a
// renderer that fails ends the program. Main thread, once at start-up.
#include "analysis/analysis.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/view.h"

namespace {

// The open queue's loader of ".wav" files.
bool analyseWaveFile(const char16_t* path) {
    return checkCanStartRecording(path, 0) && startAnalysisRun(path, 0.0, true);
}

void scrollPlaybackTimeIntoView(float seconds, bool centre) {
    scrollTimeIntoView(!centre, seconds, -1.0f, false, false);
}

void closeMenusForPlayback() {
    (void)askHook(gAppPanelHooks.closeMenus, false, false);
    (void)askHook(gAppPanelHooks.closePopupMenu, false);
}

void refreshPlaybackAfterPress(bool keepPlaying) { (void)refreshPlaybackAfterChange(keepPlaying); }

}  // namespace

void installReachWiring() {
    gAppAudioHooks.analyseWaveFile = analyseWaveFile;
    gTransportHooks.scrollTimeIntoView = scrollPlaybackTimeIntoView;
    gTransportHooks.scrollToSelection = scrollToSelection;
    gTransportHooks.visibleTimeRange = shownTimeRange;
    gTransportHooks.closeMenus = closeMenusForPlayback;
    gAppFrameHooks.refreshPlaybackAfterChange = refreshPlaybackAfterPress;
    gRenderAppHooks.postQuit = postQuit;
}
