// Start-up in its fixed order (folders before settings, settings before the
// window, the window before the panels, the panels before the command-line
// files; the interpreter after the first frame, or before the first input or
// file that could need it), the routines start-up shares with the rest of the
// program (registerWindowClasses, resetDocuments, closeDocumentForOpen), and
// the main loop as its last step.
// Owns gStartupDone, gAcceptingOpenRequests, gDeleteDataFilesAtStart and the
// interpreter's pending start.
#include "app/app_internal.h"

#include <cstdio>

#include <unistd.h>

#include "editing/instrument_sounds.h"
#include "editing/note_clipboard.h"
#include "view/window_placement.h"

bool gStartupDone = false;
bool gAcceptingOpenRequests = false;
bool gDeleteDataFilesAtStart = false;

namespace {

// Set by start-up, cleared once the popups and the interpreter were made (or
// the program ends first).
bool gStartPending = false;

// Free space of the shared data folder's drive: below the first the program
// cannot work, below the second it warns.
constexpr uint64_t kExitBelowFreeBytes = 1048576;
constexpr uint64_t kWarnBelowFreeBytes = 4194304;
constexpr int32_t kLowDiskExitString = 10015;
constexpr int32_t kLowDiskWarningString = 10017;
// Cores below which the notice says the computer is not enough, or slow.
constexpr int32_t kMinimumCores = 2;
constexpr int32_t kRecommendedCores = 4;
constexpr const char16_t* kBelowMinimumCores =
    u"Please Note: This computer has less than 2 cores, the minimum number required for reliable "
    u"operation.\n\n4 or more cores are recommended for the best performance and Zelling speed.";
constexpr const char16_t* kBelowRecommendedCores =
    u"Please Note: While Zelt should run smoothly, this computer has less than 4 cores, so could take "
    u"longer to Zel tracks.";
constexpr int32_t kVirtualKeyShift = 16;
constexpr int32_t kVirtualKeyCtrl = 17;
// The files a start with Ctrl and Shift held deletes before they are read.
constexpr const char16_t* kDataFilesDeletedAtStart[] = {u"VanTrel.status", u"Instruments.dat"};

bool measureFreeDisk(uint64_t* bytes) {
    return gAppSystemHooks.freeDiskBytes != nullptr ? gAppSystemHooks.freeDiskBytes(bytes)
                                                    : freeDiskBytes(nullptr, bytes);
}

// The resource folder is found from the program's own folder.
void enterProgramFolder() {
    const std::string folder = platformProgramFolder();
    if (::chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "zelt: cannot enter the program folder \"%s\"\n", folder.c_str());
    }
}

void showLowCoreNotice() {
    if (!gShellSettings.showLowCoresWarning) {
        return;
    }
    gShellSettings.showLowCoresWarning = false;   // written back at exit: once per user
    if (gProcessorCoreCount < kMinimumCores) {
        showMessageBox(0, kBelowMinimumCores);
    } else if (gProcessorCoreCount < kRecommendedCores) {
        showMessageBox(0, kBelowRecommendedCores);
    }
}

// Ctrl held at start: with Shift as well, start from the default instrument
// types and status.
void readStartKeys() {
    if (!isKeyDown(kVirtualKeyCtrl)) {
        return;
    }
    gDeleteDataFilesAtStart = isKeyDown(kVirtualKeyShift);
    if (!gDeleteDataFilesAtStart) {
        return;
    }
    for (const char16_t* name : kDataFilesDeletedAtStart) {
        char16_t path[kMaxPath];
        if (sharedDataPath(path, name) && fileExists(path)) {
            (void)deleteFile(path);
        }
    }
}

bool hasCommandLineExtension(const std::u16string& path) {
    char16_t extension[kMaxPath];
    pathExtension(path.c_str(), extension, kMaxPath);
    for (const char16_t* candidate : kCommandLineExtensions) {
        if (compareNoCase(extension, candidate) == 0) {
            return true;
        }
    }
    return false;
}

// Arguments with a "drive" (absolute here), a name and an accepted
// extension; the first refusal (a full queue) ends it.
void queueCommandLineFiles(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || argument[0] != '/' || argument.back() == '/') {
            continue;
        }
        const std::u16string path = utf8ToUtf16(argument);
        if (!hasCommandLineExtension(path)) {
            continue;
        }
        char16_t extension[kMaxPath];
        pathExtension(path.c_str(), extension, kMaxPath);
        if (!queueFileToOpen(path.c_str(), extension, -1, nullptr, -1, 0)) {
            break;
        }
    }
}

void installShellHooks() {
    gDocumentFileHooks.resetDocuments = resetDocuments;
    gDocumentAppHooks.updateViewScrollExtent = updateViewScrollExtent;
    installProgressLine();
}

// Ends a start that cannot go on: SDL and the instance go, nothing is saved.
int32_t abandonStart(int32_t exitCode) {
    closeHandOver();
    discardPendingEvents();
    stopSdlVideo();
    releaseInstance();
    return exitCode;
}

void updateMainWindowTitle() {
    if (gAppViewHooks.updateMainWindowTitle != nullptr) {
        gAppViewHooks.updateMainWindowTitle(nullptr);
    } else if (SDL_Window* window = mainSdlWindow()) {
        setWindowTitle(reinterpret_cast<WindowHandle>(window), u"Zelt");
    }
}

}  // namespace

int32_t startProgram(const std::vector<std::string>& arguments) {
    // 1-2. One instance per user: a later start hands its files over.
    InstanceClaim claim = claimFirstInstance();
    if (claim.role == InstanceRole::Second) {
        const int32_t handedOver = handOverToFirstInstance(arguments);
        // The running one may have ended meanwhile: then this start is first.
        claim = handedOver == 0 ? claim : claimFirstInstance();
        if (claim.role == InstanceRole::Second) {
            return handedOver;
        }
    }
    if (claim.role == InstanceRole::Alone) {
        std::fprintf(stderr, "zelt: files of later starts cannot be handed to this one: %s\n",
                     claim.problem.c_str());
    }
    gAcceptingOpenRequests = false;
    gStartupDone = false;
    gDrawingStopped = false;
    openHandOver();
    installShellHooks();

    // 3. The display (in place of the graphics start-up).
    std::string problem;
    if (!startSdlVideo(&problem)) {
        std::fprintf(stderr,
                     "zelt: no display could be opened (%s).\nZelt is a desktop program: start it in a "
                     "desktop session, or set DISPLAY to an X server.\n",
                     problem.c_str());
        releaseInstance();
        return 1;
    }
    if (!registerAppEvents()) {
        std::fprintf(stderr, "zelt: SDL has no events left for the program: %s\n", SDL_GetError());
        return abandonStart(1);
    }
    if (claim.role == InstanceRole::First) {
        (void)startInstanceServer(answerInstanceMessage);
    }

    // 4-6. Folders, system facts, the crash marker.
    enterProgramFolder();
    (void)isMainThread();
    if (gAppSystemHooks.countProcessors != nullptr) {
        (void)gAppSystemHooks.countProcessors();
    } else {
        (void)countProcessors();
    }
    (void)totalRamMegabytes();
    (void)hasAvx();
    callHook(gAppAnalysisHooks.checkWorkerMemoryBudget, true);
    initFolders();
    createDataFolders(false);
    checkCrashMarker();

    // 8-11. Settings.
    installDocumentSettingHooks();
    installZelListHooks();
    readBasicGeneralSettings();
    readAppGeneralSettings();
    uiHost().setCursor(UiCursor::Arrow);
    readGlobalSettings();
    readAppGlobalSettings();

    // 12. Free disk space.
    uint64_t freeBytes = 0;
    if (measureFreeDisk(&freeBytes)) {
        if (freeBytes < kExitBelowFreeBytes) {
            showMessageBoxRes(0, kLowDiskExitString);
            return abandonStart(0);
        }
        if (freeBytes < kWarnBelowFreeBytes) {
            showMessageBoxRes(0, kLowDiskWarningString);
        }
    }

    // 13-16.
    uiHost().setCursor(UiCursor::Arrow);
    showLowCoreNotice();
    readStartKeys();

    // 17-18. Tables, mutexes, documents; the window.
    registerWindowClasses(false);
    // Shown once it stands at its restored size (after the status file).
    createMainWindow(false, true);
    updateMainWindowTitle();
    uiHost().setCursor(UiCursor::Wait);

    // 19-21. Panels and the status file, window state, help, unfinished
    // separations. The capture devices and MIDI input (the sound servers'
    // ports), the popup windows, the interpreter (Python and Tk, about half
    // of the start) and the documents of the default instruments' palettes
    // follow the first frame: nothing drawn in it needs a device, a menu
    // window, a script or a palette's notes (their sounds are listed from the
    // list of Zels), and every input is served after them (finishPendingStart).
    gStartPending = true;
    deferSoundPaletteLoads(true);
    resetFirstFrameStage();
    callHook(gAppScriptingHooks.deferScriptRestarts);
    gStartupDone = true;
    callHook(gAppPanelHooks.registerBuiltinEffects);
    if (gAppPanelHooks.buildSidePanels != nullptr) {
        gAppPanelHooks.buildSidePanels();
    } else {
        readStatusFile(true);
    }
    callHook(gAppRenderHooks.restoreWindowState);
    showMainWindow();
    callHook(gAppPanelHooks.loadInteractiveHelp);
    uiHost().setCursor(UiCursor::Arrow);
    callHook(gAppSeparationHooks.dropUnfinishedZels);
    callHook(gAppSeparationHooks.restartUnfinishedJobs);

    // 22-24. Drops and hand-overs are taken; the command line is queued and
    // opens after the loop's first input.
    gAcceptingOpenRequests = true;
    queueCommandLineFiles(arguments);
    setFirstPassArmsQueue(gOpenQueueCount > 0);

    // 25-27.
    gDisplayThreadStarted = askHook(gAppRenderHooks.startDisplayThread, false);
    callHook(gAppSeparationHooks.checkCudaForSeparation);
    return finishRun(runMainLoop());
}

void finishPendingStart() {
    if (!gStartPending) {
        return;
    }
    gStartPending = false;
    loadDeferredSoundPalettes();
    callHook(gAppPanelHooks.startDeviceInputs);
    createPendingPopupWindows();
    (void)askHook(gAppScriptingHooks.startScripting, true);
    callHook(gAppScriptingHooks.runDeferredScriptRestarts);
}

bool isStartPending() { return gStartPending; }

void dropPendingStart() {
    gStartPending = false;
    deferSoundPaletteLoads(false);
}

void registerWindowClasses(bool keepDocuments) {
    callHook(gAppAudioHooks.resetRecordingState);
    createProgramMutexes();
    callHook(gAppSeparationHooks.remoteSeparationStartup);
    callHook(gAppViewHooks.clearViewTexts);
    initNoteGroups();
    if (!keepDocuments) {
        resetDocuments(false, false, false, -1);
    }
    callHook(gAppAnalysisHooks.loadLayerTypes);
    callHook(gAppAnalysisHooks.readInstrumentsFile);
    callHook(gAppRenderHooks.resetItemEffects);
    if (resolveTrack(-1) >= 0) {
        setAnalysisFrequencyRange(gCurrentTrack, false);
    }
    callHook(gAppEditingHooks.loadGuitarChords);
}

void resetDocuments(bool keepWorkFiles, bool keepViewState, bool stopScripts, int32_t track) {
    if (stopScripts) {
        callHook(gAppScriptingHooks.stopAllScripts);
    }
    callHook(gAppAudioHooks.releaseCaptureBuffers, track == -1, keepWorkFiles, keepViewState);
    // One slot: the one named (the reader names the slot it fills).
    const int32_t single = track >= 0 ? resolveTrack(track) : -1;
    for (int32_t slot = 0; slot < gTrackCount; ++slot) {
        if (track == -1 || slot == single) {
            gTracks[slot].frameCount = 0;
            gTracks[slot].sliceFirstFrame = 0;
            gTracks[slot].sliceEndFrame = 0;
        }
    }
    callHook(gAppViewHooks.resetZoomHint);
    lockTrackData();
    if (track == -1) {
        releaseAllTracks(keepWorkFiles, keepViewState);
        gClipboardKind = 0;
        if (gDocumentFileHooks.setDocumentPath != nullptr) {
            gDocumentFileHooks.setDocumentPath(u"");
        }
    } else if (single >= 0) {
        releaseTrackNotes(gTracks[single], keepViewState);
    }
    gCurrentTrack = 0;
    gPersistedFlag = 0;
    callHook(gAppDocumentHooks.clearNotationBuilder);
    if (!keepViewState) {
        gScrollX = 0.0f;
        gViewState.verticalScroll[0] = 0;
        gViewState.verticalScroll[1] = 0;
        if (mainSdlWindow() != nullptr) {
            updateViewScrollExtent();
            updateMainWindowTitle();
        }
        deleteUndoHistory(track);
        if (!keepWorkFiles) {
            deleteWorkFiles();
        }
        clearSelection(true, true, true);
    }
    if (gAppViewHooks.resetEditorState != nullptr) {
        gAppViewHooks.resetEditorState(keepViewState);
    } else {
        gHoverNote = -1;
        gSecondaryNote = -1;
    }
    unlockTrackData();
    callHook(gAppViewHooks.invalidateNoteRenders, -1, false);
}

bool closeDocumentForOpen(bool keepWorkFiles) {
    callHook(gAppViewHooks.endToolDrag);
    callHook(gAppAudioHooks.stopPlayback);
    resetDocuments(keepWorkFiles, false, false, -1);
    return true;
}
