// The three stages of the shutdown. Stage 1, the close request, may be
// abandoned (a cancelled save, a declined cancel of the separation). Stage 2
// runs when the quit is dispatched: drawing stops, playback and documents
// are reset, the interpreter and the window go. Stage 3 follows the loop:
// the crash marker goes, settings, list, status and the other files are
// written, and everything is released.
// Owns the quit's posted mark; sets the renderer's gDrawingStopped.
#include "app/app_internal.h"
#include "app/modal_windows.h"

bool gDisplayThreadStarted = false;

namespace {

bool gQuitPosted = false;

void stopDrawing() {
    if (gDisplayMutex != nullptr) {
        gDisplayMutex->lock();
        gDrawingStopped = true;
        gDisplayMutex->unlock();
    } else {
        gDrawingStopped = true;
    }
}

}  // namespace

bool requestClose() {
    if (gQuitPosted) {
        return true;
    }
    if (!saveAllModified(true)) {
        return false;
    }
    if (askHook(gAppSeparationHooks.isZellingRunning, false) &&
        !askHook(gAppSeparationHooks.cancelAllZelling, true)) {
        return false;
    }
    gQuitPosted = true;
    postQuit();
    return true;
}

bool requestTerminationClose() {
    // Nobody watches this close: no question is asked, now or later.
    gTerminationRequested = true;
    if (gQuitPosted) {
        return true;
    }
    // Modified Zels are saved unasked; one that cannot be written is reported
    // on stderr (a box would wait for nobody) and the program ends all the same.
    (void)saveModifiedZels(false);
    gQuitPosted = true;
    postQuit();
    return true;
}

void runQuitStage() {
    dropPendingStart();
    stopDrawing();
    callHook(gAppAudioHooks.stopPlayback);
    callHook(gAppAudioHooks.afterPlaybackStop);
    // The output's thread reads the documents and the program's state: it
    // ends before they go.
    callHook(gAppAudioHooks.releasePlayback);
    callHook(gAppAudioHooks.endRecordingAtExit);
    resetDocuments(false, false, true, -1);
    callHook(gAppScriptingHooks.stopScripting);
    // The display thread ends (releasing the renderer it owns) before the window goes.
    callHook(gAppRenderHooks.stopDisplayThread);
    destroyMainWindow();
}

int32_t finishRun(int32_t exitCode) {
    closeHandOver();
    (void)deleteCrashMarker();
    stopDrawing();
    callHook(gAppScriptingHooks.closeScriptEditor);
    callHook(gAppAudioHooks.saveInputDeviceFiles);
    (void)writeAllSettings();
    shutdownComponents();
    discardPendingEvents();
    resetTrayIcon();
    destroyMainWindow();
    stopSdlVideo();
    releaseInstance();
    gQuitPosted = false;
    gAcceptingOpenRequests = false;
    gDisplayThreadStarted = false;
    return exitCode;
}

void shutdownComponents() {
    if (!zelListSaveBlocked()) {
        (void)saveZelList(gZelListPath, 0, false);
    }
    (void)writeStatusFile();
    callHook(gAppPanelHooks.freeSidePanels);
    callHook(gAppPanelHooks.freeEffectsCatalogue);
    callHook(gAppRenderHooks.resetItemEffects);
    callHook(gAppAudioHooks.releaseAsioDriver);
    callHook(gAppAudioHooks.releaseMidiInput);
    resetDocuments(false, false, true, -1);
    callHook(gAppAnalysisHooks.freeSineTable);
    callHook(gAppAnalysisHooks.writeTimbreFiles);
    callHook(gAppAnalysisHooks.freeLayerTypes);
    callHook(gAppAnalysisHooks.writeInstrumentsFile);
    callHook(gAppSeparationHooks.remoteSeparationShutdown);
    closeProgramMutexes();
}

void resetShellState() {
    gQuitPosted = false;
    gTerminationRequested = false;
    gAcceptingOpenRequests = false;
    gStartupDone = false;
    gDrawingStopped = false;
    gDisplayThreadStarted = false;
    gDeleteDataFilesAtStart = false;
    dropPendingStart();
    gOpenQueueDeadline = 0;
    setFirstPassArmsQueue(false);
    gProgressLine = ProgressLineRecord{-1, {}, 0, -1, false, 0, 0};
    gProgressValue = -1;
    resetTrayIcon();
    openHandOver();
}
