// Paths from the window to operations built below the shell: an opened or
// dropped wave is analysed into a new Zel, playback scrolls the view to its
// start and brings the cursor back into view when it stops, starting it closes
// the menus, a press in the window tells playback of the change, and a
// renderer that fails ends the program; the wheel's zoom eases, the frame
// knows learn mode and a Zel not yet loaded, a document reset stops the
// scripts, the start checks the workers' memory, and the end of an analysis
// resets the layer levels, marks the Zel modified and groups the new notes.
// A run keeps the machine awake, its start takes the undo point, the pointer
// and the title, and notes of a recording take the recording input's layer.
// The time-signature dialog sets the document's meter; a document read in
// place of all others stops playback first.
// Main thread, once at start-up.
#include "analysis/analysis.h"
#include "app/app_internal.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "audio/midi_input.h"
#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/audio_groups.h"
#include "document/document_file.h"
#include "document/layers.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "notation/notation.h"
#include "platform/keep_awake.h"
#include "render/frame.h"
#include "render/render.h"
#include "scripteditor/scripteditor.h"
#include "separation/separation.h"
#include "ui/menu.h"
#include "ui/panels.h"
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

// The wheel's zoom: a running transition ends, the new zoom keeps the time
// under the pointer in place.
void zoomAtPointer(float zoom, int32_t anchorX) {
    stepZoomTransition(true);
    startZoomTransition(zoom, true, static_cast<float>(anchorX));
}

bool learningInputs() { return gLearnMode.load() != 0; }

// A Zel listed but not (yet) read into a document takes presses without effect.
bool currentZelLoaded() {
    const int32_t row = currentZelRow();
    return row < 0 || row >= gZelCount || gZelList[row].slot >= 0;
}

void stopRunningScripts() { (void)stopAllScripts(); }

// A removal put off while its Zel played: the Zel or cut of the slot goes,
// with its files when the removal asked for that.
void removeZelOfSlot(int32_t slot, bool deleteFiles) { removeZelOrCutOfTrack(slot, deleteFiles, false); }

// A document reset leaves no bars of the old document in the notation.
void clearNotationBuilder() {
    if (NotationBuilder* builder = getNotationBuilder()) {
        builder->clear();
    }
}

void markSidePanelsForRedraw() { (void)updateSidePanels(0); }

void groupAnalysedNotes(int32_t track, uint32_t firstNote, bool longDrumRuns) {
    groupNotesFromAnalysis(track, static_cast<int32_t>(firstNote), longDrumRuns);
}

// The analysis asks from its wave-data thread; the request goes to the bus
// there, not on the main thread.
void keepAwakeWhileAnalysing(bool on) { (void)keepSystemAwake(on); }

// The start of a run: the undo point when asked, the normal pointer, a
// document with nothing in it yet named after the source, the title.
void prepareTrackForAnalysis(bool saveUndoPoint) {
    if (saveUndoPoint && gDocumentStoreHooks.saveUndoPoint != nullptr) {
        (void)gDocumentStoreHooks.saveUndoPoint();
    }
    uiHost().setCursor(UiCursor::Arrow);
    const int32_t row = currentZelRow();
    const int32_t track = resolveTrack(-1);
    if (track >= 0 && trackFrameCount(track) == 0 && row >= 0 && row < gZelCount && gZelList[row].name[0] == 0 &&
        gAnalysisSourcePath[0] != 0) {
        copyFileTitle(gZelList[row].name, gAnalysisSourcePath);
    }
    updateMainWindowTitle(nullptr);
}

// Notes a recording makes belong to the layer bound to the audio input that
// records (the analysis's "none" when no layer is bound). Asked from the
// analysis thread: the input cannot be changed while it records.
uint16_t recordingInputLayerType() {
    const uint16_t type = deviceLayerType(&gSelectedAudioInput, gInputRecordingTrack.load());
    return type != 0 ? type : kNoLayerType;
}

// The common-time and cut-time signs are not kept apart: the document stores
// the meter alone.
void setDocumentTimeSignature(int32_t numerator, int32_t denominatorPower, bool) {
    setTimeSignature(static_cast<int16_t>(numerator), static_cast<int16_t>(1 << denominatorPower));
    noteEditNotify();
}

}  // namespace

void installReachWiring() {
    gAppAudioHooks.analyseWaveFile = analyseWaveFile;
    gTransportHooks.scrollTimeIntoView = scrollPlaybackTimeIntoView;
    gTransportHooks.scrollToSelection = scrollToSelection;
    gTransportHooks.visibleTimeRange = shownTimeRange;
    gTransportHooks.closeMenus = closeMenusForPlayback;
    gTransportHooks.removeZelOfSlot = removeZelOfSlot;
    gTransportHooks.countSeparatorProcesses = countZellerProcesses;
    gAppFrameHooks.refreshPlaybackAfterChange = refreshPlaybackAfterPress;
    gRenderAppHooks.postQuit = postQuit;
    // The current Zel's background image follows it; the Zels panel measures in its font.
    installRenderDocumentHooks();
    gAppViewHooks.startZoomTransition = zoomAtPointer;
    gAppFrameHooks.isPlayingWithoutLoop = isPlayingWithoutLoop;
    gAppFrameHooks.learnMode = learningInputs;
    gAppFrameHooks.currentZelLoaded = currentZelLoaded;
    gAppScriptingHooks.stopAllScripts = stopRunningScripts;
    gAppAnalysisHooks.checkWorkerMemoryBudget = checkAnalysisMemoryBudget;
    // The end of a whole-file analysis: fresh layer levels, the Zel marked
    // modified, the new notes grouped, and a new undo history counted afresh.
    gAnalysisHooks.resetLayerLevels = resetLayerLevels;
    gAnalysisHooks.markTrackZelModified = markTrackZelModified;
    gAnalysisHooks.groupNotesFromAnalysis = groupAnalysedNotes;
    gAnalysisHooks.resetUndoCounter = resetUndoCounter;
    gZelPanelHooks.resetUndoCounter = resetUndoCounter;
    // A document read as the current one starts with no recorded length and
    // the side panels redrawn.
    gDocumentFileHooks.resetRecordedLength = resetRecordedLength;
    gDocumentFileHooks.updateSidePanels = markSidePanelsForRedraw;
    gAppDocumentHooks.clearNotationBuilder = clearNotationBuilder;
    gAnalysisHooks.setKeepAwake = keepAwakeWhileAnalysing;
    gAnalysisHooks.prepareTrackForAnalysis = prepareTrackForAnalysis;
    gAnalysisHooks.inputLayerType = recordingInputLayerType;
    gAppEditingHooks.setDocumentTimeSignature = setDocumentTimeSignature;
    // A document read into the current slot ends a tool drag, stops playback and resets every slot.
    gDocumentFileHooks.stopAndResetAll = [](bool keepWorkFiles) { (void)closeDocumentForOpen(keepWorkFiles); };
    gDocumentFileHooks.clearEditFlag = clearEditFlag;
}
