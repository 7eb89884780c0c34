// The seams of the list of Zels, undo and status to later areas: the hook
// records, the calls through them, and the defaults that stand in until the
// owning area installs its own.
#include <cstring>
#include <vector>

#include "document/document_file.h"
#include "document/document_file_internal.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/note_rebuild.h"
#include "document/record_families.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_hooks.h"
#include "document/zel_panel_hooks.h"
#include "document/zel_internal.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

using namespace zel_calls;

ZelAudioHooks gZelAudioHooks;
ZelEditingHooks gZelEditingHooks;
NoteEffectHooks gNoteEffectHooks;
ZelAppHooks gZelAppHooks;
ZelViewHooks gZelViewHooks;
ZelPanelHooks gZelPanelHooks;
ZelScriptingHooks gZelScriptingHooks;
ZelSeparationHooks gZelSeparationHooks;

namespace {

// Width of one unit of text until the panels measure with their font, pixels.
constexpr int32_t kDefaultUnitWidth = 7;

// A take is kept under a name no other cut of its Zel has.
void defaultKeepZelple(int32_t row, int32_t cutIndex) {
    // cutAt takes the entry by reference, so it may run only once zelAt has found one. A missing
    // Zel and a missing cut both end as a null cut and leave through the same return.
    ZelEntry* entry = zelAt(row);
    ZelCutEntry* cut = entry != nullptr ? cutAt(*entry, cutIndex) : nullptr;
    if (cut == nullptr) {
        return;
    }
    cut->flags |= kCutFlagKept;
    // The name is handed over as a separate copy, so nameZelCut does not get a pointer into the
    // very cut it is asked to name.
    char16_t name[kNameLength];
    wideCopy(name, kNameLength, cut->name);
    // zelAt took the row as given, while this call wants it passed through resolveZelRow. Keep the
    // two forms apart when moving these lines.
    nameZelCut(resolveZelRow(row), cutIndex, name, false);
    // Saving comes after both the flag and the name, so that the stored list has the two changes
    // together. The redraw then shows the finished state.
    saveZelList(nullptr, 0, false);
    requestZelPanelRedraw();
}

// A slot that validTrack refuses leaves gCurrentTrack as it was and gives false. On success the
// slot itself is stored, not the value validTrack returned; validTrack serves only as the test
// here.
bool defaultSetCurrentDocument(int32_t slot) {
    if (validTrack(slot) < 0) {
        return false;
    }
    gCurrentTrack = slot;
    return true;
}

void defaultRemoveDocumentSlot(int32_t slot) {
    // The test runs on the signed slot, ahead of the cast to unsigned. A refused slot is skipped
    // silently, as the function has no result to report it with.
    if (validTrack(slot) >= 0) {
        TLRemoveTrack(static_cast<uint32_t>(slot), false);
    }
}

// The end comes before the start in the parameter list. Both are float pointers, so the compiler
// will not notice if a caller swaps them. Without a selection both become -1, which callers have
// to tell apart from a real range.
void defaultSelectedTimeRange(float* end, float* start) {
    const NoteGroupNode* selection = gCurrentSelection;
    *start = selection != nullptr ? selection->startTime : -1.0f;
    *end = selection != nullptr ? selection->endTime : -1.0f;
}

// Without a transition the view jumps to its target.
void defaultStartScrollTransition(float targetPixels) {
    gScrollX = targetPixels;
}

bool defaultSaveZel(int32_t row) {
    const ZelEntry* entry = zelAt(row);
    // Three things are needed before a save: the entry exists, it has a document slot (a negative
    // one means none), and its path is not empty. If one is missing, false comes back and no file
    // is touched. The null test must stay first, as the others read through the pointer.
    if (entry == nullptr || entry->slot < 0 || entry->path[0] == 0) {
        return false;
    }
    // The save works from a local copy of the path, so it does not depend on the entry's own
    // buffer staying unchanged while it runs.
    char16_t path[kMaxPath];
    wideCopy(path, kMaxPath, entry->path);
    return saveDocumentFile(path, resolveZelRow(row), true, false, false, entry->slot, true);
}

// The desktop's opener shows the folder; it cannot select a file in it.
bool defaultOpenFileManager(const char16_t* folder, const char16_t*) {
    return shellOpen(folder);
}

// The width depends on the length alone: a text of five units measures 5 * 7 = 35 pixels,
// whichever letters it has. An empty text measures 0.
int32_t defaultMeasureText(const char16_t* text) {
    return static_cast<int32_t>(wideLength(text)) * kDefaultUnitWidth;
}

// The question's gate: main thread, main window shown; otherwise No.
int32_t defaultAskSaveChanges(const char16_t* caption, const char16_t* text, bool) {
    // The thread test stands first, and the short circuit keeps any other thread from reaching the
    // host at all. Restoring the window is part of the condition, so a failure there also ends as
    // kNo.
    if (!isMainThread() || !uiHost().restoreMainWindow()) {
        return kNo;
    }
    // Pointer capture is given up before the box opens, so that a drag in progress does not keep
    // hold of the mouse while the question waits.
    uiHost().releasePointerCapture();
    // Every answer except kAnswerYes is folded into kNo, including whatever the host reports when
    // the box is closed without a choice.
    return uiHost().showBox(UiBoxKind::Question, caption, text, gOwnerWindow) == kAnswerYes ? kYes
                                                                                           : kNo;
}

// With keepHover set there is nothing to do, since the hover marks are the only state this version
// resets. Here -1 stands for no note and no item.
void defaultResetEditInteraction(bool keepHover) {
    if (!keepHover) {
        gHoverNote = -1;
        gSecondaryNote = -1;
        gViewState.hoverItem = -1;
    }
}

void defaultUnpitchedViewRange(float* low, float* high) {
    *low = gVisibleLowFrequency;
    *high = gVisibleHighFrequency;
}

// The bit counts from 0 and the label from 1, so bit 0 reads "Tag 1". The text lives in one static
// buffer that the next call overwrites: use or copy it before asking for another tag, and never
// hold two results side by side.
const char16_t* defaultCutTagText(int32_t bit) {
    static char16_t text[16];
    formatWide(text, 16, u"Tag %d", bit + 1);
    return text;
}

// The catalogue's combos block: a uint16 count and the entries. Until the
// catalogue exists the block read last is kept and written back as it was.
std::vector<uint8_t> gKeptCombosBlock;

bool defaultWriteCatalogueCombos(FILE* file) {
    // The block must at least hold its two-byte count to be worth writing. It is smaller only when
    // nothing has been kept, and then a count of 0 is written, so that the field is still present
    // in the file. writeBytes signals success with a null pointer, hence the comparison.
    if (gKeptCombosBlock.size() >= 2) {
        return writeBytes(file, gKeptCombosBlock.data(), gKeptCombosBlock.size()) == nullptr;
    }
    writeU16LE(file, 0);
    return true;
}

bool defaultReadEffectsCatalogue(RecordInput& input, int32_t dataVersion) {
    // Reading goes into a local block first. If it fails, the block kept from an earlier read
    // stays whole and can still be written back.
    std::vector<uint8_t> block;
    if (!readCatalogueBlockInto(input, dataVersion, &block)) {
        return false;
    }
    // The new block replaces the old one entirely; blocks from several reads are not merged.
    gKeptCombosBlock = std::move(block);
    return true;
}

// Names until an empty one; nothing is started without the script manager.
void defaultRestartSavedScripts(RecordInput* input) {
    // Without an input there is nothing to step over.
    if (input == nullptr) {
        return;
    }
    for (;;) {
        // Each pass of the outer loop consumes one name up to its zero unit. For the units 'a',
        // 'b', 0, 0 the first pass reads "ab" and clears the mark; the second meets 0 at once,
        // finds the mark still set and returns. The names are dropped, but they have to be read so
        // that the input ends up just past the block.
        bool empty = true;
        for (uint16_t unit = input->u16(); unit != 0 && !input->failed; unit = input->u16()) {
            empty = false;
        }
        // The failure test is needed beside the empty one: input that breaks off inside a name has
        // already cleared the mark, and the loop would otherwise go on without a closing name.
        if (empty || input->failed) {
            return;
        }
    }
}

// No script runs: the block holds only its closing empty name.
void defaultWriteRunningScripts(FILE* file) { writeWideString(file, u""); }

}  // namespace

// Assigning a fresh record puts every member back to its initial state at once, so members added
// to these types later are covered without a change here. A whole new record, however, needs its
// own line. The links made by installZelListHooks are not undone.
void resetZelListHooks() {
    gZelAudioHooks = ZelAudioHooks{};
    gZelEditingHooks = ZelEditingHooks{};
    gNoteEffectHooks = NoteEffectHooks{};
    gZelAppHooks = ZelAppHooks{};
    gZelViewHooks = ZelViewHooks{};
    gZelPanelHooks = ZelPanelHooks{};
    gZelScriptingHooks = ZelScriptingHooks{};
    gZelSeparationHooks = ZelSeparationHooks{};
    gZelPanelRowHooks = ZelPanelRowHooks{};
    // The kept block belongs to the state of the default reader and writer. Once it is cleared,
    // the default writer puts out a count of 0 until another block has been read.
    gKeptCombosBlock.clear();
}

namespace zel_calls {

void callStopPracticeSession() {
    if (gZelAudioHooks.stopPracticeSession) {
        gZelAudioHooks.stopPracticeSession();
    }
}

// Without the hook nothing is refused, so callers simply go on. The questions below follow the
// same idea and answer as if no audio were running.
bool callRefuseWhileBusy(int32_t slot) {
    return gZelAudioHooks.refuseWhileBusy ? gZelAudioHooks.refuseWhileBusy(slot) : false;
}

bool callIsPlaying() {
    return gZelAudioHooks.isPlaying ? gZelAudioHooks.isPlaying() : false;
}

bool callIsPlaybackActive() {
    return gZelAudioHooks.isPlaybackActive ? gZelAudioHooks.isPlaybackActive() : false;
}

void callStopPlayback() {
    if (gZelAudioHooks.stopPlayback) {
        gZelAudioHooks.stopPlayback();
    }
}

void callStopPlaybackForEdit() {
    if (gZelAudioHooks.stopPlaybackForEdit) {
        gZelAudioHooks.stopPlaybackForEdit();
    }
}

void callPauseAtCurrentPosition() {
    if (gZelAudioHooks.pauseAtCurrentPosition) {
        gZelAudioHooks.pauseAtCurrentPosition();
    }
}

// With no hook the answer is -1, meaning no slot, so compare it with a slot or test for a negative
// value before using it as an index.
int32_t callPlayingDocumentSlot() {
    return gZelAudioHooks.playingDocumentSlot ? gZelAudioHooks.playingDocumentSlot() : -1;
}

bool callGroupPlaybackOn() {
    return gZelAudioHooks.groupPlaybackOn ? gZelAudioHooks.groupPlaybackOn() : false;
}

// As above, -1 says that no removal is waiting. A caller must check for it before removing
// anything.
int32_t callDeferredRemovalSlot() {
    return gZelAudioHooks.deferredRemovalSlot ? gZelAudioHooks.deferredRemovalSlot() : -1;
}

void callClearDeferredRemoval() {
    if (gZelAudioHooks.clearDeferredRemoval) {
        gZelAudioHooks.clearDeferredRemoval();
    }
}

bool callInputRecordingArmed() {
    return gZelAudioHooks.inputRecordingArmed ? gZelAudioHooks.inputRecordingArmed() : false;
}

void callStopInputRecording() {
    if (gZelAudioHooks.stopInputRecording) {
        gZelAudioHooks.stopInputRecording();
    }
}

void callKeepZelple(int32_t row, int32_t cutIndex) {
    if (gZelAudioHooks.keepZelple) {
        gZelAudioHooks.keepZelple(row, cutIndex);
        return;
    }
    defaultKeepZelple(row, cutIndex);
}

void callBindInputsToLayers() {
    if (gZelAudioHooks.bindInputsToLayers) {
        gZelAudioHooks.bindInputsToLayers();
    }
}

void callResetLayerInputControllers(int32_t channel) {
    if (gZelAudioHooks.resetLayerInputControllers) {
        gZelAudioHooks.resetLayerInputControllers(channel);
    }
}

void callShowLayerInputRow(int32_t inputBinding) {
    if (gZelAudioHooks.showLayerInputRow) {
        gZelAudioHooks.showLayerInputRow(inputBinding);
    }
}

void callRelayoutSidePanels() {
    if (gZelAudioHooks.relayoutSidePanels) {
        gZelAudioHooks.relayoutSidePanels();
    }
}

void callLoadDeviceConfigs(int32_t kind) {
    if (gZelAudioHooks.loadDeviceConfigs) {
        gZelAudioHooks.loadDeviceConfigs(kind);
    }
}

void callConnectMidiInputs() {
    if (gZelAudioHooks.connectMidiInputs) {
        gZelAudioHooks.connectMidiInputs();
    }
}

void callMarkConnectedAudioInputs() {
    if (gZelAudioHooks.markConnectedAudioInputs) {
        gZelAudioHooks.markConnectedAudioInputs();
    }
}

// The result tells whether the switch took place. Under the default, false means that the slot was
// refused and the current track is unchanged.
bool callSetCurrentDocument(int32_t slot) {
    return gZelEditingHooks.setCurrentDocument ? gZelEditingHooks.setCurrentDocument(slot) : defaultSetCurrentDocument(slot);
}

void callRemoveDocumentSlot(int32_t slot) {
    if (gZelEditingHooks.removeDocumentSlot) {
        gZelEditingHooks.removeDocumentSlot(slot);
        return;
    }
    defaultRemoveDocumentSlot(slot);
}

void callReleaseHarmonicSnapshots(int32_t id) {
    if (gZelEditingHooks.releaseHarmonicSnapshots) {
        gZelEditingHooks.releaseHarmonicSnapshots(id);
    }
}

void callDetectRhythm(int32_t track) {
    if (gZelEditingHooks.detectRhythm) {
        gZelEditingHooks.detectRhythm(track);
    }
}

void callLoadPalettesUsedByDocument() {
    if (gZelEditingHooks.loadPalettesUsedByDocument) {
        gZelEditingHooks.loadPalettesUsedByDocument();
    }
}

void callLoadSoundPalettes() {
    if (gZelEditingHooks.loadSoundPalettes) {
        gZelEditingHooks.loadSoundPalettes();
    }
}

// The order is end, then start, as in the default; the hook receives the pointers in that same
// order.
void callSelectedTimeRange(float* end, float* start) {
    if (gZelEditingHooks.selectedTimeRange) {
        gZelEditingHooks.selectedTimeRange(end, start);
        return;
    }
    defaultSelectedTimeRange(end, start);
}

void callCopySelectionToTrack(int32_t slot, float offset) {
    if (gZelEditingHooks.copySelectionToTrack) {
        gZelEditingHooks.copySelectionToTrack(slot, offset);
    }
}

bool callTransferHasSource() {
    return gZelEditingHooks.transferHasSource ? gZelEditingHooks.transferHasSource() : false;
}

void callZelSetTransferSourceNote(const NoteRecord* note) {
    if (gZelEditingHooks.setTransferSourceNote) {
        gZelEditingHooks.setTransferSourceNote(note);
    }
}

void callStepScrollTransition(bool force) {
    if (gZelAppHooks.stepScrollTransition) {
        gZelAppHooks.stepScrollTransition(force);
    }
}

// Callers cannot assume that gScrollX has reached the target on return. The default sets it at
// once, but an installed hook decides for itself how to get there.
void callStartScrollTransition(float targetPixels) {
    if (gZelAppHooks.startScrollTransition) {
        gZelAppHooks.startScrollTransition(targetPixels);
        return;
    }
    defaultStartScrollTransition(targetPixels);
}

void callResetScrollTransition() {
    if (gZelAppHooks.resetScrollTransition) {
        gZelAppHooks.resetScrollTransition();
    }
}

void callRecreateBackgroundTexture() {
    if (gZelAppHooks.recreateBackgroundTexture) {
        gZelAppHooks.recreateBackgroundTexture();
    }
}

void callReleaseBackgroundTexture() {
    if (gZelAppHooks.releaseBackgroundTexture) {
        gZelAppHooks.releaseBackgroundTexture();
    }
}

void callAfterViewChange() {
    if (gZelAppHooks.afterViewChange) {
        gZelAppHooks.afterViewChange();
    }
}

bool callSaveZel(int32_t row) {
    return gZelAppHooks.saveZel ? gZelAppHooks.saveZel(row) : defaultSaveZel(row);
}

// selectedFile has an effect only if an installed hook uses it; the default opens the folder and
// ignores the file.
bool callOpenFileManager(const char16_t* folder, const char16_t* selectedFile) {
    return gZelAppHooks.openFileManager ? gZelAppHooks.openFileManager(folder, selectedFile) : defaultOpenFileManager(folder, selectedFile);
}

bool callProgressLineShown() {
    return gZelAppHooks.progressLineShown ? gZelAppHooks.progressLineShown() : false;
}

void callRefreshWindow() {
    if (gZelAppHooks.refreshWindow) {
        gZelAppHooks.refreshWindow();
    }
}

void callSetPointerShape() {
    if (gZelAppHooks.setPointerShape) {
        gZelAppHooks.setPointerShape();
    }
}

int32_t callMeasureText(const char16_t* text) {
    return gZelAppHooks.measureText ? gZelAppHooks.measureText(text) : defaultMeasureText(text);
}

// Only an installed hook can act on withCancel. Handle all the answers it may give, even though
// the default never goes beyond kYes and kNo.
int32_t callAskSaveChanges(const char16_t* caption, const char16_t* text, bool withCancel) {
    return gZelAppHooks.askSaveChanges ? gZelAppHooks.askSaveChanges(caption, text, withCancel)
                                       : defaultAskSaveChanges(caption, text, withCancel);
}

void callInvalidateNoteRenders(int32_t note) {
    if (gZelViewHooks.invalidateNoteRenders) {
        gZelViewHooks.invalidateNoteRenders(note);
    }
}

void callRefreshSelectedNoteRenders() {
    if (gZelViewHooks.refreshSelectedNoteRenders) {
        gZelViewHooks.refreshSelectedNoteRenders();
    }
}

void callUpdateHoverReadout() {
    if (gZelViewHooks.updateHoverReadout) {
        gZelViewHooks.updateHoverReadout();
    }
}

void callResetEditInteraction(bool keepHover) {
    if (gZelViewHooks.resetEditInteraction) {
        gZelViewHooks.resetEditInteraction(keepHover);
        return;
    }
    defaultResetEditInteraction(keepHover);
}

bool callEditorInteractionActive() {
    return gZelViewHooks.editorInteractionActive ? gZelViewHooks.editorInteractionActive() : false;
}

void callRefreshSelectionReadout() {
    if (gZelViewHooks.refreshSelectionReadout) {
        gZelViewHooks.refreshSelectionReadout();
    }
}

// Both pointers must be valid, because the default writes through them without a test.
void callUnpitchedViewRange(float* low, float* high) {
    if (gZelViewHooks.unpitchedViewRange) {
        gZelViewHooks.unpitchedViewRange(low, high);
        return;
    }
    defaultUnpitchedViewRange(low, high);
}

void callUpdateSidePanels() {
    if (gZelPanelHooks.updateSidePanels) {
        gZelPanelHooks.updateSidePanels();
    }
}

void callSetInstrumentsAddRowFlag() {
    if (gZelPanelHooks.setInstrumentsAddRowFlag) {
        gZelPanelHooks.setInstrumentsAddRowFlag();
    }
}

void callDeselectCurrentEffect() {
    if (gZelPanelHooks.deselectCurrentEffect) {
        gZelPanelHooks.deselectCurrentEffect();
    }
}

void callHighlightPanelItem(uint64_t key) {
    if (gZelPanelHooks.highlightPanelItem) {
        gZelPanelHooks.highlightPanelItem(key);
    }
}

void callBeginPanelDrag(int32_t x, int32_t y, uint64_t rowKey) {
    if (gZelPanelHooks.beginPanelDrag) {
        gZelPanelHooks.beginPanelDrag(x, y, rowKey);
    }
}

void callBuildContextMenu(int32_t kind, int32_t x, int32_t y, int32_t row, int32_t cutIndex) {
    if (gZelPanelHooks.buildContextMenu) {
        gZelPanelHooks.buildContextMenu(kind, x, y, row, cutIndex);
    }
}

// How long the text lasts depends on who answers. Under the default it is gone with the next call,
// so treat the pointer as short-lived.
const char16_t* callCutTagText(int32_t bit) {
    return gZelPanelHooks.cutTagText ? gZelPanelHooks.cutTagText(bit) : defaultCutTagText(bit);
}

void callEmptyCatalogueHook() {
    if (gZelPanelHooks.emptyCatalogueHook) {
        gZelPanelHooks.emptyCatalogueHook();
    }
}

bool callItemDragActive() {
    return gZelPanelHooks.itemDragActive ? gZelPanelHooks.itemDragActive() : false;
}

// Install this hook together with readEffectsCatalogue. The default writer knows only the block
// that the default reader kept, so with a foreign reader it would write an old block or a count of
// 0.
bool callWriteCatalogueCombos(FILE* file) {
    return gZelPanelHooks.writeCatalogueCombos ? gZelPanelHooks.writeCatalogueCombos(file) : defaultWriteCatalogueCombos(file);
}

bool callReadEffectsCatalogue(RecordInput& input, int32_t dataVersion) {
    return gZelPanelHooks.readEffectsCatalogue ? gZelPanelHooks.readEffectsCatalogue(input, dataVersion)
                                               : defaultReadEffectsCatalogue(input, dataVersion);
}

void callCreateDefaultPresets() {
    if (gZelPanelHooks.createDefaultPresets) {
        gZelPanelHooks.createDefaultPresets();
    }
}

void callResetUndoCounter() {
    if (gZelPanelHooks.resetUndoCounter) {
        gZelPanelHooks.resetUndoCounter();
    }
}

// The scripting calls carry rows, cut indexes or ids so that the script side can follow changes to
// the list. With no scripting installed there is nothing to follow, and they do nothing.
void callInsertScriptZelEntry(int32_t row, int32_t cutIndex) {
    if (gZelScriptingHooks.insertScriptZelEntry) {
        gZelScriptingHooks.insertScriptZelEntry(row, cutIndex);
    }
}

void callRemoveScriptZelEntry(int32_t row, int32_t cutIndex) {
    if (gZelScriptingHooks.removeScriptZelEntry) {
        gZelScriptingHooks.removeScriptZelEntry(row, cutIndex);
    }
}

void callForgetScriptZelSlot(int32_t id) {
    if (gZelScriptingHooks.forgetScriptZelSlot) {
        gZelScriptingHooks.forgetScriptZelSlot(id);
    }
}

void callInvalidateScriptZelObjects() {
    if (gZelScriptingHooks.invalidateScriptZelObjects) {
        gZelScriptingHooks.invalidateScriptZelObjects();
    }
}

// False is the natural answer without scripting, as no script can then be holding an id.
bool callIsZelIdHeldByScript(int32_t id) {
    return gZelScriptingHooks.isZelIdHeldByScript ? gZelScriptingHooks.isZelIdHeldByScript(id) : false;
}

bool callScriptRunning() {
    return gZelScriptingHooks.scriptRunning ? gZelScriptingHooks.scriptRunning() : false;
}

bool callScriptEditOpen() {
    return gZelScriptingHooks.scriptEditOpen ? gZelScriptingHooks.scriptEditOpen() : false;
}

void callEndScriptEditSessions(int32_t id) {
    if (gZelScriptingHooks.endScriptEditSessions) {
        gZelScriptingHooks.endScriptEditSessions(id);
    }
}

void callDispatchUndoToScripts() {
    if (gZelScriptingHooks.dispatchUndoToScripts) {
        gZelScriptingHooks.dispatchUndoToScripts();
    }
}

void callRefreshHarmonicEditor() {
    if (gZelScriptingHooks.refreshHarmonicEditor) {
        gZelScriptingHooks.refreshHarmonicEditor();
    }
}

void callValidateSoundPaletteSelection() {
    if (gZelScriptingHooks.validateSoundPaletteSelection) {
        gZelScriptingHooks.validateSoundPaletteSelection();
    }
}

// Writer and reader have to agree on the layout, a run of names closed by an empty one. The
// default reader relies on that closing name to know where the block ends, so an installed writer
// must put it out too.
void callWriteRunningScripts(FILE* file) {
    if (gZelScriptingHooks.writeRunningScripts) {
        gZelScriptingHooks.writeRunningScripts(file);
        return;
    }
    defaultWriteRunningScripts(file);
}

// Even when no script is to be started, this call has to be made at its place in the reading
// order, because it also moves the input past the saved names.
void callRestartSavedScripts(RecordInput* input) {
    if (gZelScriptingHooks.restartSavedScripts) {
        gZelScriptingHooks.restartSavedScripts(input);
        return;
    }
    defaultRestartSavedScripts(input);
}

void callCancelZelSeparation(int32_t row) {
    if (gZelSeparationHooks.cancelZelSeparation) {
        gZelSeparationHooks.cancelZelSeparation(row);
    }
}

}  // namespace zel_calls

// ---------------------------------------------------------------------------
// The rest of the area
// ---------------------------------------------------------------------------

int32_t zelRowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity) {
    const ZelEntry* entry = zelAt(row);
    // The negative row is ruled out by itself, whatever zelAt makes of it. The capacity must be at
    // least 1, because the first reference is written without a further test.
    if (row < 0 || entry == nullptr || capacity <= 0) {
        return 0;
    }
    int32_t count = 0;
    // Slots are copied as they stand, including negative ones of entries without a document, so
    // callers must check each slot before using it.
    out[count++] = ZelDocumentRef{entry->id, entry->slot};
    for (int32_t c = 0; c < entry->cutCount && count < capacity; ++c) {
        out[count++] = ZelDocumentRef{entry->cuts[c].id, entry->cuts[c].slot};
    }
    return count;
}

namespace {
bool isSoundPaletteTrack(int32_t track) {
    // The row starts at -1, so a track for which no row is filled in gives false without
    // isSoundPalette being asked. The cut is passed only because findZelOfTrack wants a place for
    // it; the answer depends on the row alone.
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, track);
    return row >= 0 && isSoundPalette(row);
}

}  // namespace

// These links run the other way from the calls above: the document code gets functions of the Zel
// list through its own hook records. Only the members named here are set, the rest of those
// records stay untouched, and a second run merely assigns the same functions again.
void installZelListHooks() {
    gDocumentStoreHooks.zelIdOfTrack = zelIdOfTrack;
    gDocumentStoreHooks.trackOfZelId = trackOfZelId;
    gDocumentStoreHooks.zelBarFloors = zelBarFloors;
    // The hook takes no arguments while saveUndoPoint takes five, so the lambda fixes them. A
    // change to that parameter list has to be carried over here.
    gDocumentStoreHooks.saveUndoPoint = [] { return saveUndoPoint(nullptr, false, -1, false, false); };
    gDocumentGroupHooks.zelRowDocuments = zelRowDocuments;
    gDocumentGroupHooks.isSoundPaletteTrack = isSoundPaletteTrack;
    gDocumentEditingHooks.archiveNoteBeforeEdit = archiveNoteBeforeEdit;
    gDocumentAnalysisHooks.randomLayerColour = randomLayerColour;
    // The hook passes only the layer, and the lambda adds the first set of metronome defaults. It
    // captures no copy, so a layer gets the values that set holds at the time of the call, not
    // those at installation.
    gDocumentAnalysisHooks.initMetronomeLayer = [](LayerEntry* layer) {
        initMetronomeLayer(layer, &gMetronomeDefaults[0]);
    };
}
