// List of Zels internals shared by its files: row resolution, the list lock,
// path splitting, undo-history allocation and the calls through the hooks of
// the list (zel_hooks.cpp) with their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document/zel_list.h"
#include "document/zel_list_lock.h"

struct NoteBody;
struct NoteRecord;
struct NoteRemapEntry;   // note_groups.h
struct RecordInput;      // record_families.h

// ---------------------------------------------------------------------------
// Rows and locks
// ---------------------------------------------------------------------------

// The row a row argument names (negative = gCurrentZelRow), -1 when invalid.
int32_t resolveZelRow(int32_t row);
// The entry of a row argument, nullptr when invalid.
ZelEntry* zelAt(int32_t row);
// The cut of a cut index of a valid entry, nullptr when out of range.
ZelCutEntry* cutAt(ZelEntry& entry, int32_t cutIndex);
// Slot of a cut number of an entry (0 = the Zel); -1 when invalid.
int32_t slotOfCutNumber(const ZelEntry& entry, int32_t cutNumber);
// The next run-unique id (skips 0 and kNoZelId when the counter wraps).
int32_t takeNextZelId();

// lockZelListAndDisplay for a scope.
class ZelListDisplayLock {
public:
    ZelListDisplayLock() { lockZelListAndDisplay(); }
    ~ZelListDisplayLock() { unlockZelListAndDisplay(); }
    ZelListDisplayLock(const ZelListDisplayLock&) = delete;
    ZelListDisplayLock& operator=(const ZelListDisplayLock&) = delete;
};

// Forgets that a list file could not be read (tests, state reset).
void forgetBlockedZelList();

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

// A path cut into the folder (everything up to and including the last '/',
// empty when none), the name without extension and the extension (from the
// last '.' of the name on, empty when none).
struct SplitPath {
    char16_t folder[kMaxPath];
    char16_t name[kMaxPath];
    char16_t extension[kMaxPath];
};
void splitPath(const char16_t* path, SplitPath* out);
// True when the two extensions are equal ignoring case (".zel" and ".ZEL").
bool extensionIs(const char16_t* extension, const char16_t* wanted);

// ---------------------------------------------------------------------------
// Reading a whole file from memory
// ---------------------------------------------------------------------------

// Little-endian values from a block held in memory. Reading past the end
// gives 0 and marks the reader overrun, so a file cut short is told apart
// from one that ends where its last field does.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    float f32();
    // UTF-16LE up to a 13 (the unit after it is dropped) or the end; at most
    // count - 1 units are kept, the rest of the line is dropped.
    void wideLine(char16_t* buffer, int32_t count);
    void skip(size_t bytes);
    bool overrun() const { return mOverrun; }
    size_t remaining() const { return mSize - mPosition; }

private:
    bool take(size_t bytes, const uint8_t** at);
    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
    bool mOverrun = false;
};
// Reads a whole file into out; false when it cannot be opened or read.
bool readWholeFile(const char16_t* path, std::u16string* errorText, std::vector<uint8_t>* out);

// ---------------------------------------------------------------------------
// Undo histories
// ---------------------------------------------------------------------------

// A zeroed history, nullptr when short of memory.
UndoHistory* newUndoHistory();
// Frees the entries' selection arrays and the history.
void freeUndoHistory(UndoHistory* history);
// Closes a pair of archive files with their end markers; false when a file
// could not be written to its end.
bool closeArchiveFilePair(NoteArchiveFiles& files);
// The open archive files of a Zel or cut id, nullptr when the id is unknown.
NoteArchiveFiles* archiveFilesOf(int32_t id);

// One record of a note archive as read: the bodies of the note's parts
// (nullptr for a part stored without a body).
struct ArchivedNote {
    int32_t documentId;
    uint32_t noteIndex;
    std::vector<NoteBody*> bodies;
};
// Reads a whole archive (to its end marker or the end of the file) without
// changing any note; false, with nothing kept, when it cannot be opened or a
// record is malformed. The caller owns the bodies (freeArchivedNotes).
bool parseNoteArchive(const char16_t* path, std::vector<ArchivedNote>* out);
void freeArchivedNotes(std::vector<ArchivedNote>* records);
// Whether every record names a loaded document and a note it has.
bool archivedNotesFit(const std::vector<ArchivedNote>& records);
// Gives the notes the archived bodies (the records' bodies move to the notes).
void applyArchivedNotes(std::vector<ArchivedNote>* records, NoteRemapEntry* map, int32_t mapSize);

// ---------------------------------------------------------------------------
// Hook calls with their defaults
// ---------------------------------------------------------------------------
// In a namespace of their own: other areas have calls of the same names.
namespace zel_calls {


void callStopPracticeSession();
bool callRefuseWhileBusy(int32_t slot);
bool callIsPlaying();
bool callIsPlaybackActive();
void callStopPlayback();
void callStopPlaybackForEdit();
void callPauseAtCurrentPosition();
int32_t callPlayingDocumentSlot();
bool callGroupPlaybackOn();
int32_t callDeferredRemovalSlot();
void callClearDeferredRemoval();
bool callInputRecordingArmed();
void callStopInputRecording();
void callKeepZelple(int32_t row, int32_t cutIndex);
void callBindInputsToLayers();
void callResetLayerInputControllers(int32_t channel);
void callShowLayerInputRow(int32_t inputBinding);
void callRelayoutSidePanels();
void callLoadDeviceConfigs(int32_t kind);
void callConnectMidiInputs();
void callMarkConnectedAudioInputs();

bool callSetCurrentDocument(int32_t slot);
void callRemoveDocumentSlot(int32_t slot);
void callReleaseHarmonicSnapshots(int32_t id);
void callDetectRhythm(int32_t track);
void callLoadPalettesUsedByDocument();
void callLoadSoundPalettes();
void callSelectedTimeRange(float* end, float* start);
void callCopySelectionToTrack(int32_t slot, float offset);
bool callTransferHasSource();
void callZelSetTransferSourceNote(const NoteRecord* note);

void callStepScrollTransition(bool force);
void callStartScrollTransition(float targetPixels);
void callResetScrollTransition();
void callRecreateBackgroundTexture();
void callReleaseBackgroundTexture();
void callAfterViewChange();
bool callSaveZel(int32_t row);
bool callOpenFileManager(const char16_t* folder, const char16_t* selectedFile);
bool callProgressLineShown();
void callRefreshWindow();
void callSetPointerShape();
int32_t callMeasureText(const char16_t* text);
int32_t callAskSaveChanges(const char16_t* caption, const char16_t* text, bool withCancel);

void callInvalidateNoteRenders(int32_t note);
void callRefreshSelectedNoteRenders();
void callUpdateHoverReadout();
void callResetEditInteraction(bool keepHover);
bool callEditorInteractionActive();
void callRefreshSelectionReadout();
void callUnpitchedViewRange(float* low, float* high);

void callUpdateSidePanels();
void callSetInstrumentsAddRowFlag();
void callDeselectCurrentEffect();
void callHighlightPanelItem(uint64_t key);
void callBeginPanelDrag(int32_t x, int32_t y, uint64_t rowKey);
void callBuildContextMenu(int32_t kind, int32_t x, int32_t y, int32_t row, int32_t cutIndex);
const char16_t* callCutTagText(int32_t bit);
void callEmptyCatalogueHook();
bool callItemDragActive();
bool callWriteCatalogueCombos(FILE* file);
bool callReadEffectsCatalogue(RecordInput& input, int32_t dataVersion);
void callCreateDefaultPresets();
void callResetUndoCounter();

void callInsertScriptZelEntry(int32_t row, int32_t cutIndex);
void callRemoveScriptZelEntry(int32_t row, int32_t cutIndex);
void callForgetScriptZelSlot(int32_t id);
void callInvalidateScriptZelObjects();
bool callIsZelIdHeldByScript(int32_t id);
bool callScriptRunning();
bool callScriptEditOpen();
void callEndScriptEditSessions(int32_t id);
void callDispatchUndoToScripts();
void callRefreshHarmonicEditor();
void callValidateSoundPaletteSelection();
void callWriteRunningScripts(FILE* file);
void callRestartSavedScripts(RecordInput* input);

void callCancelZelSeparation(int32_t row);

}  // namespace zel_calls
