// The list of Zels: the catalogue of documents (Zels) with their named cuts,
// their look-ups, names and keys, the .zellist file, and activation with
// on-demand loading and least-recently-used unloading.
// Owns gZelList and its globals. The list is guarded by gZelListMutex
// (main-thread readers read without it). Main thread unless a function says
// otherwise.
// Uses: utils; audio_groups.h, bars.h, document_file.h, document_hooks.h,
// layers.h, note_body.h, note_groups.h, note_rebuild.h, note_sort.h,
// status_file.h, time_base.h, track_locks.h, track_store.h, undo.h,
// zel_view_state.h.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "document/track_store.h"

// Rows and cut numbers: a negative row means gCurrentZelRow; cut number 0 is
// the Zel itself and n cut n-1 (-1 = the entry's current cut); a cut index is
// 0-based with -1 for the Zel itself. Invalid arguments answer the none value
// without a message. Main thread unless a function says otherwise.

// Cuts of one Zel: a uint8 count.
constexpr int32_t kMaxZelCuts = 255;
// The effect types 0..13 have a document-wide switch.
constexpr int32_t kEffectSwitchCount = 14;
// Id queries' answer for none; 0 is never an id either.
constexpr int32_t kNoZelId = INT_MAX;
// Separation states of an entry or cut (1..99 in progress).
constexpr uint8_t kZelStateDone = 100;
constexpr uint8_t kZelStateEnded = 101;
constexpr uint8_t kZelStateQueued = 255;
// Loaded set: slots of the track table before every load unloads first, and
// the loaded Zels (not palettes) and non-built-in palettes kept at most.
constexpr int32_t kMaxLoadedTrackSlots = 512;
constexpr int32_t kMaxLoadedZels = 3;
constexpr int32_t kMaxLoadedPalettes = 32;

// The per-document value of one effect type's switch.
struct EffectSwitch {
    float value;   // 0..1
    uint8_t on;    // 0 or 1
};
static_assert(std::is_trivially_copyable_v<EffectSwitch>);

// The note archive and id file of a lazy undo point, open until the next point.
struct NoteArchiveFiles {
    FILE* archive;   // "...D", nullptr when closed
    FILE* ids;       // "...ID", nullptr when closed
};
static_assert(std::is_trivially_copyable_v<NoteArchiveFiles>);

struct UndoHistory;
struct ZelBarFloor;      // slot and bar floor of a Zel (document_hooks.h)
struct ZelDocumentRef;   // a document of a row (document_hooks.h)

// One named cut of a Zel, with a document slot of its own.
struct ZelCutEntry {
    int32_t slot;                   // track slot, -1 not loaded (or a queued placeholder)
    char16_t name[kNameLength];     // at most 127 units, terminated
    float scrollTime;               // view position, seconds; 0 new
    float zoom;                     // horizontal zoom, 4.0 new; pixels = seconds x zoom x 32
    int32_t savedSelectionKey;      // note group of the selection while not current, 0 none
    int32_t savedRangeKey;          // note group of the time range while not current, 0 none
    int32_t id;                     // run-unique, from gNextZelId
    float length;                   // seconds, 0 unknown
    uint16_t flags;                 // kCutFlag* below
    int32_t keyAtStart;             // key set near the start (keySetText)
    float tempo;                    // beats per minute, 0 unknown
    int32_t tags;                   // tag bits; bit i names cut tag text i
    float loopStart;                // seconds, -1 none
    float loopEnd;                  // seconds, -1 none
    int32_t viewLowHz;              // vertical range, 0 = the track's default
    int32_t viewHighHz;
    int32_t unpitchedLowHz;         // the same in the unpitched-edit tool
    int32_t unpitchedHighHz;
    uint8_t state;                  // kZelState*; kZelStateQueued marks a placeholder
    EffectSwitch effectSwitches[kEffectSwitchCount];
    UndoHistory* undoHistory;       // owned, zeroed; nullptr in a sound palette
    int32_t scriptBarMark;          // bar count when a script first added bars, -1 none
    int32_t scriptEditCount;        // edits made by scripts in the open script call
    uint16_t takeNumber;            // number among the Zel's takes
    uint64_t cutValue;              // computed by the document writer, kept with the list
    NoteArchiveFiles archiveFiles;  // open files of a lazy undo point
};
static_assert(std::is_trivially_copyable_v<ZelCutEntry>);
constexpr uint16_t kCutFlagScriptEdited = 0x0001;   // changed by a script in the open call
constexpr uint16_t kCutFlagQuietRemoval = 0x0002;   // quiet removal leaves the Zel unmodified
constexpr uint16_t kCutFlagModified = 0x0004;
constexpr uint16_t kCutFlagTake = 0x0008;           // a take recorded over the Zel
constexpr uint16_t kCutFlagKept = 0x0010;           // the take is kept
constexpr uint16_t kCutFlagSecondTakeIcon = 0x0020;
constexpr uint16_t kCutFlagReveal = 0x0040;         // reveal once in the Zels panel

// One entry of the list of Zels: a document, loaded into a slot or known by its path.
struct ZelEntry {
    int32_t slot;                        // track slot, -1 not loaded
    char16_t name[kNameLength];          // display name, at most 127 units
    float scrollTime;                    // seconds, -1 unset
    float zoom;                          // 4.0 new
    char16_t path[kMaxPath];             // the .zel (while queued: the source audio file)
    char16_t sourceFile[kMaxPath];       // recording the Zel was made from
    char16_t videoFile[kMaxPath];        // file name relative to the document's folder
    char16_t stemsPath[kMaxPath];        // used while stems are pre-separated
    char16_t uneditedCopyPath[kMaxPath]; // "<path>.unedited", removed with the Zel's files
    int32_t sourceRate;                  // Hz
    uint16_t sourceChannels;
    uint16_t sourceBits;
    int32_t savedSelectionKey;           // note group of the selection while not current
    int32_t savedRangeKey;               // note group of the time range while not current
    int32_t id;                          // run-unique, from gNextZelId
    float length;                        // seconds, 0 unknown
    float separationEstimate;            // seconds the separation is expected to take
    uint32_t lastUsed;                   // centisecond clock of the last activation or load
    ZelCutEntry* cuts;                   // owned array of cutCount, nullptr when none
    uint8_t cutCount;                    // 0..kMaxZelCuts
    uint8_t currentCut;                  // current cut number, 0 = the Zel itself
    uint8_t state;                       // kZelState*, 1..99 separating
    uint8_t listByte;                    // stored with the list; 1 new
    uint16_t flags;                      // kZelFlag* below; other bits kept as they are
    int32_t options;                     // separation options; the list keeps the low 16 bits
    int32_t loadCount;                   // loads in this run
    int32_t keyAtStart;                  // key sets near the start and the end
    int32_t keyAtEnd;
    float tempo;                         // beats per minute, 0 unknown; set with tempo2
    float tempo2;
    float loopStart;                     // seconds, -1 none
    float loopEnd;
    int32_t viewLowHz;                   // vertical range, 0 = the track's default
    int32_t viewHighHz;
    int32_t unpitchedLowHz;
    int32_t unpitchedHighHz;
    EffectSwitch effectSwitches[kEffectSwitchCount];
    UndoHistory* undoHistory;            // owned, zeroed; nullptr for a sound palette
    int32_t scriptBarMark;               // -1 none
    NoteArchiveFiles archiveFiles;       // open files of a lazy undo point
    void* separationWork;                // separation area's work data
    int32_t separationWorkValue;
    uint8_t separationWorkByte;
    int32_t scriptEditCount;             // edits made by scripts
    char16_t linkName[kMaxPath];         // link with another program, at most 259 units
    uint64_t linkId;
};
static_assert(std::is_trivially_copyable_v<ZelEntry>);
constexpr uint16_t kZelFlagModified = 0x0001;
constexpr uint16_t kZelFlagCutsShown = 0x0004;
constexpr uint16_t kZelFlagSelected = 0x0008;
constexpr uint16_t kZelFlagScriptEdited = 0x0020;
constexpr uint16_t kZelFlagReveal = 0x0040;

// The list, guarded by gZelListMutex (main-thread readers read without it).
extern ZelEntry* gZelList;            // exactly gZelCount entries, nullptr when empty
extern int32_t gZelCount;
extern std::atomic<int32_t> gCurrentZelRow;   // -1 none; the display thread reads it
extern int32_t gPreviousZelRow;       // before the last switch, -1 none
extern int32_t gPreviousZelCut;       // its cut number, 0 none
extern int32_t gLoopTargetZelRow;     // receives bars dragged from the loop strip, -1 none
extern int32_t gLoopTargetZelCut;
extern int32_t gNextZelId;            // next id; 1 at start; shared by Zels and cuts
// Panels' default switches that new Zels and cuts copy (the status file stores them).
extern EffectSwitch gEffectSwitches[kEffectSwitchCount];
// Id of the Zel whose sounds the effects panel holds open; never unloaded. kNoZelId none.
extern int32_t gOpenEffectZelId;
// Zels panel: the anchor row of a Shift-click, and the guard against a closing click.
extern int32_t gZelAnchorRow;
extern bool gZelClickGuard;
// Rows the Zels panel must rebuild / redraw (the panels read and clear them).
extern std::atomic<bool> gZelPanelRebuildRequested;
extern std::atomic<bool> gZelPanelRedrawRequested;

// Creating, adding, moving and removing entries (zel_list.cpp).
int32_t createZel(const char16_t* path, bool activate, bool quiet, bool saveNow);
int32_t addZelFromFile(const char16_t* path, bool asSource, bool activateAlways, bool quiet,
                       bool placeAfterCurrent, bool fromTraktor);
void initZelEntry(int32_t row);
// Reallocates gZelList to gZelCount entries (0 frees the list); false when short
// of memory (the old array stays, gZelCount is not corrected).
[[nodiscard]] bool resizeZelList();
void freeZelList();
void removeZel(int32_t row, bool dropSlotsOnly, bool cancelSeparation, bool keepEntry,
               bool deleteFiles);
void removeZelById(int32_t id, bool deleteDocument, bool clearModified);
void removeZelOrCutOfTrack(int32_t slot, bool deleteFiles, bool flag);
void clearZelList();
// A finished entry whose document is missing (an unplugged drive) is kept and
// shown as missing; these only request a panel redraw when one is found.
void dropMissingZels();
void dropMissingUnloadedZels();
// An unloaded finished entry whose document file does not exist.
bool isZelDocumentMissing(int32_t row);
void moveZel(int32_t ignored, int32_t from, int32_t to, bool reveal);
void setZelModified(int32_t row, bool set, int32_t cutIndex);
bool isZelModified(int32_t row);
void markTrackZelModified(int32_t slot, bool set);
void readZelDocumentInfo(int32_t row);
// The document reader and writer report each track header: cut index -1 is
// the Zel. A cut index at or above the cut count is ignored.
void setZelDocumentInfo(int32_t row, int32_t cutIndex, float length, int32_t keyAtStart,
                        int32_t keyAtEnd, const char16_t* name, int32_t tagBits, float tempo,
                        float tempo2, const char16_t* videoFile, uint64_t cutValue);
inline void storeZelHeaderInfo(int32_t row, int32_t cutIndex, float length, int32_t keyAtStart,
                               int32_t keyAtEnd, const char16_t* name, int32_t tagBits,
                               float tempo, float tempo2, const char16_t* videoFile,
                               uint64_t cutValue) {
    setZelDocumentInfo(row, cutIndex, length, keyAtStart, keyAtEnd, name, tagBits, tempo, tempo2,
                       videoFile, cutValue);
}
int32_t countLoadedZels(bool palettes, bool anyPalette);
int32_t addBlankTrack();
int32_t renameCurrentZelFromText(const char16_t* text);
void zelListNoop();
bool zelPanelAlwaysTrue();
// A file name no Zel uses / a .zellist name that does not exist yet, in a
// shared buffer of kMaxPath units (the next call overwrites it).
const char16_t* uniqueZelFileName(const char16_t* path);
const char16_t* uniqueZelListFileName(const char16_t* path);

// Resolvers (zel_lookups.cpp). Ids 0 and kNoZelId never match.
void findZelById(int32_t id, int32_t* row, int32_t* cutIndex);
void findZelOfTrack(int32_t* row, int32_t* cutIndex, int32_t slot);
int32_t zelIdOfTrack(int32_t slot);
int32_t currentZelId();
int32_t trackOfZelId(int32_t id, bool load);
void resolveZelTrack(int32_t id, int32_t* cachedSlot, bool flag);
int32_t zelTrackSlot(int32_t row, int32_t cutNumber);
const char16_t* zelNameById(int32_t id);
// The document path; a path-less entry gets one in the Zels folder from its
// name (nullptr for a name with separators or "..", and for an unknown id).
const char16_t* zelFilePathById(int32_t id);       // shared buffer
const char16_t* zelSourceFileById(int32_t id);
const char16_t* zelVideoFilePathById(int32_t id);  // shared buffer
bool hasVideoFile();
int32_t findZelByName(const char16_t* name);
bool zelOwnsTrack(int32_t row, int32_t slot);
UndoHistory* undoHistoryOf(int32_t slot);
bool hasUndoHistory(int32_t slot);
int32_t* undoReplaceFlag(int32_t slot);
bool zelHeldByRunningScript(int32_t slot);
// Slots and script-bar marks of the loaded Zels and cuts with this id (-1 all).
int32_t zelBarFloors(int32_t id, ZelBarFloor* out, int32_t capacity);
// Text helpers of the list: a path with a drive part is absolute here, a path
// with a folder holds a separator.
bool pathHasDrive(const char16_t* path);
bool pathHasFolder(const char16_t* path);

// Cuts (zel_cuts.cpp).
int32_t addZelCut(int32_t row, const char16_t* name, bool activate, int32_t* outIndex,
                  bool placeholder, bool takeLock);
void addZelCutFromSelection();
void nameZelCut(int32_t row, int32_t cutIndex, const char16_t* name, bool noCheck);
bool renameZelCut(int32_t row, int32_t cutIndex);
int32_t findZelCutByName(int32_t row, const char16_t* name);
void moveZelCut(int32_t ignored, int32_t row, int32_t to, int32_t from, bool reveal);
void removeZelCut(int32_t row, int32_t cutIndex, bool quiet);
void rebuildZelCuts(int32_t row);
void showZelCuts(int32_t row, int32_t cutNumber);
void hideZelCuts(int32_t row);
int32_t currentCutSlot();
void setCurrentCutTags(int32_t bits, bool replace);
void toggleCurrentCutTags(int32_t bits);
int32_t currentCutTags();
// Grows or shrinks the cut array to count (1..255), frees it for 0; false
// (old array kept) when it cannot grow. Does not change cutCount.
[[nodiscard]] bool resizeZelCuts(int32_t row, int32_t count);
void initZelCut(ZelCutEntry* cut, int32_t row);
// Whether a cut is a take that was not kept (flags 0x8 without 0x10).
bool isUnkeptTake(const ZelCutEntry& cut);
// Whether the slot (negative: the current one) shows such a take: its saves,
// activation and modified marks leave it out.
bool isUnkeptZelple(int32_t slot);

// The .zellist file (zel_list_file.cpp); gZelListPath empty = the default
// "ZelList.zellist" in the ZelLists folder.
extern char16_t gZelListPath[kMaxPath];
// Writes the list; 0 when the output cannot be opened or the write fails
// (the old file then stays as it was), 1 when written.
int32_t saveZelList(const char16_t* path, int32_t ignored, bool requestRedraw);
// Replaces the list with the file's. A file that is refused or fails to read
// leaves the list file untouched, tells the user, and keeps the list file
// from being overwritten by the empty list (see zelListSaveBlocked).
void loadZellist(const char16_t* path);
bool newZelList(char16_t* path);
bool renameZelList();
bool showZelListInExplorer();
// True while the list file named by gZelListPath could not be read: saves to
// it are refused until another list is loaded or started.
bool zelListSaveBlocked();

// Names, palettes, source tags, keys (zel_names.cpp). Texts returned are in
// shared buffers that the next call of the same function overwrites.
bool isSoundPaletteName(const char16_t* text);
bool isSoundPalette(int32_t row, bool* builtIn = nullptr);
// A loop palette: "]name[" (or "]name[.<more>"); listed in the Loops panel, not as a Zel.
bool isLoopPaletteName(const char16_t* text);
bool isLoopPalette(int32_t row);
const char16_t* zelDisplayName(int32_t row);
bool renameZel(int32_t row);
void selectAllZels(bool skipPalettes);
void deselectAllZels();
bool isFromProTools(int32_t row);
bool isFromZelLink(int32_t row);
bool isFromTraktor(int32_t row);
const char16_t* keyName(int32_t sharps, bool minor);
const char16_t* keySetText(int32_t keySet);
const char16_t* keyChangeText(int32_t keySetAtStart, int32_t keySetAtEnd);
const char16_t* cutDisplayName(const ZelCutEntry* cut);
bool zelPathForSource(const char16_t* sourcePath, char16_t* out);
// A name for a Zel, a cut or a list: 1..maxLength units, no '/', '\' or "..".
bool isAcceptableZelName(const char16_t* name, size_t maxLength);
bool showInExplorer(const char16_t* folder);
bool showInExplorerSelected(const char16_t* file);
bool showZelInExplorer(int32_t row);

// Activating, loading and closing (zel_activation.cpp).
void activateZel(int32_t row, int32_t cutNumber, bool keepSelection);
void switchToPreviousZel();
bool hasPreviousZel();
int32_t currentZelRow();
bool ensureZelLoaded(int32_t row, const int32_t* protectedRows, int32_t flag);
bool loadZel(int32_t row, int32_t flag);
// protectedRows: -1-terminated list, may be nullptr.
bool makeRoomForZel(const int32_t* protectedRows, int32_t row);
void closeZel(int32_t row, bool quiet, bool interactive);
bool isCurrentZelLoaded();
void notifyZelSlotsGone(int32_t row, int32_t cutIndex, bool removing);
void lockZelListAndDisplay();
void unlockZelListAndDisplay();
// 0 on success (gDisplayMutex taken), else 1 (nothing held).
int32_t lockDisplayMutex(int32_t milliseconds);
void unlockDisplayMutex();
// File version of the last document opened (the reader writes it; 0 none).
extern int32_t gLastOpenedDocumentVersion;

// The documents of a row: the Zel, then its cuts; count written.
int32_t zelRowDocuments(int32_t row, ZelDocumentRef* out, int32_t capacity);
// Tests: frees the list and every history, clears the list, undo and status globals.
void resetZelListState();
