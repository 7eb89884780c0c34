// scripteditor: the script manager, the runtime half of the script editor.
// It keeps the store of ZelScripts (one record per script folder), runs and
// stops scripts in the embedded interpreter, brackets every call into script
// code (one undo point per Zel and call, one refresh per outermost call, the
// document lock, the mutex hand-back), keeps the scripts' event bindings and
// parses event sequences and shortcut texts.
// Owns gScriptList, gTemplateList, gScriptCall, gScriptViewController and the
// id and binding counters. Main thread only; the platform layer's hand-back
// query is answered on any thread.
// Uses: scripting, document, utils, platform. Higher areas (renderer, view,
// panels, app, separation) and the later parts of this area (editor window,
// script tree, Tk windows, dispatch) are reached through the hooks at the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "scripting/scripting.h"

struct RecordInput;   // a file read as records (document/record_families.h)

// ===========================================================================
// Records
// ===========================================================================

// A script's menu item id is its id + kScriptMenuIdBase; ids stop where the
// item ids would pass kLastScriptMenuId (the menu's id range ends there).
constexpr int32_t kScriptMenuIdBase = 1100;
constexpr int32_t kLastScriptMenuId = 9998;
// Script names: folder names of at most 126 units are listed; the record keeps
// 128 units so a name always ends in a terminator.
constexpr int32_t kScriptNameLength = 128;
constexpr int32_t kMaxListedScriptName = 126;
// Header texts: Category and Version keep their first 31 units; a header line
// keeps 1,023.
constexpr int32_t kMaxScriptCategory = 31;
constexpr int32_t kScriptVersionLength = 32;
constexpr int32_t kMaxScriptHeaderLine = 1023;
// Scripts that started one with the linking option; they stop with it.
constexpr int32_t kMaxScriptLaunchers = 32;
// A toolbar menu holds at most 128 items; their ids are the script's + 10000.
constexpr int32_t kMaxToolbarMenuItems = 128;
constexpr int32_t kToolbarMenuIdBase = 10000;

enum ScriptState : int32_t {
    kScriptIdle = 0,          // not running
    kScriptQueued = 1,        // starts when an outermost call that changed state returns
    kScriptRunning = 2,       // ran and holds something that can call it back
    kScriptControlLost = 3,   // running; another script took the view control
    kScriptEnded = 4,         // failed or raised; the next stop makes it idle
    kScriptStateCount
};

// One tk window a script registered (vantrel._add_window).
struct ScriptWindow {
    uint64_t window;            // native window; its top-level parent once attached
    PyObject* object;           // the Python window, one reference; nullptr once closed
    uint16_t flags;             // kScriptWindow* below
    uint16_t registeredFlags;   // the flags as registered
    int32_t order;              // registration number, from 1
    ScriptWindow* next;
    ScriptWindow* previous;
};
static_assert(std::is_trivially_copyable_v<ScriptWindow>);
constexpr uint16_t kScriptWindowAttached = 0x001;
constexpr uint16_t kScriptWindowTop = 0x002;         // N
constexpr uint16_t kScriptWindowBottom = 0x004;      // S
constexpr uint16_t kScriptWindowRight = 0x008;       // E
constexpr uint16_t kScriptWindowLeft = 0x010;        // W
constexpr uint16_t kScriptWindowToolbar = 0x020;     // T
constexpr uint16_t kScriptWindowResizable = 0x100;
constexpr uint16_t kScriptWindowHidden = 0x200;

// Event kinds of bindings (the event-name table maps names to these).
constexpr int32_t kEventKindAll = 1;
constexpr int32_t kEventKindButtonPress = 3;
constexpr int32_t kEventKindButtonRelease = 4;
constexpr int32_t kEventKindKeyPress = 18;
constexpr int32_t kEventKindKeyRelease = 19;
constexpr int32_t kEventKindMotion = 23;
constexpr int32_t kEventKindTimer = 30;
constexpr int32_t kEventKindControlEnded = 31;
constexpr int32_t kEventKindUndo = 33;

// One binding of a script's handler to a view event (View.bind).
struct ScriptBinding {
    int32_t kind;          // kEventKind*; 0 never stored
    int32_t modifiers;     // 1 Alt, 2 Ctrl, 4 Shift; Timer: clock ms of the last call
    int32_t detail;        // key: keysym (letters lower case); button 1-5; Timer: ms; 0 any
    uint8_t clickCount;    // 0 single, 1 double, 2 triple, 3 quadruple
    PyObject* view;        // one reference
    PyObject* handler;     // one reference
    int32_t bindingId;     // from 1, never reused in a run
    ScriptBinding* next;
    ScriptBinding* previous;
};
static_assert(std::is_trivially_copyable_v<ScriptBinding>);

// The parse of an event sequence (kind 0: not recognised).
struct EventDescriptor {
    int32_t kind;
    int32_t modifiers;
    int32_t detail;
    uint8_t clickCount;
};
static_assert(std::is_trivially_copyable_v<EventDescriptor>);

// A Zel or cut id for which a script holds an open undo group.
struct ScriptZelId {
    int32_t zelId;
    ScriptZelId* next;
};
static_assert(std::is_trivially_copyable_v<ScriptZelId>);

// One item of a script's toolbar menu (1,952 bytes).
struct ToolbarMenuItem {
    int32_t id;                    // the script's identifier + kToolbarMenuIdBase
    char16_t text[128];            // not empty
    char16_t imageFile[kMaxPath];
    void* icons[2];                // textures the menu bar loads, nullptr none
    char16_t shortcut[64];         // parseShortcutText syntax
    char16_t helpText[512];
};
static_assert(std::is_trivially_copyable_v<ToolbarMenuItem>);
static_assert(sizeof(ToolbarMenuItem) == 1952);

constexpr uint8_t kToolbarMenuSelectMode = 0;   // MENU_SELECT_MODE: the chosen item stays selected
constexpr uint8_t kToolbarMenuRunCommand = 1;   // MENU_RUN_COMMAND

struct ScriptToolbarMenu {
    ToolbarMenuItem* items;   // malloc'd itemCount items, nullptr none
    uint16_t itemCount;       // 0..kMaxToolbarMenuItems
    PyObject* callback;       // one reference, nullptr none
    uint8_t changed;          // the menu bar rebuilds and clears it
    uint8_t type;             // kToolbarMenu*
    int32_t selected;         // selected item id, -1 none
};
static_assert(std::is_trivially_copyable_v<ScriptToolbarMenu>);

// One ZelScript: a folder with a run.py in the ZelScripts folder.
// Zero-filled at creation; owned by the list it is linked into.
struct ScriptRecord {
    uint32_t id;                        // from 1, never reused in a run
    int32_t state;                      // ScriptState
    char16_t* description;              // header "Description", malloc'd, nullptr none
    char16_t* levelText;                // "Programming Level: " + header "Level", or nullptr
    char16_t* category;                 // header "Category", at most 31 units, or nullptr
    char16_t version[kScriptVersionLength];   // header "Version", at most 31 units
    ScriptWindow* windows;              // registered tk windows, oldest first
    ScriptBinding* bindings;            // bindings, oldest first
    ScriptZelId* undoGroupZels;         // open undo groups
    char16_t name[kScriptNameLength];   // the folder name
    void* icon;                         // icon.png on the main window's device, or nullptr
    void* menuIcon;                     // icon.png on a popup window's device, or nullptr
    uint32_t shortcutModifiers;         // 1 Alt, 2 Ctrl, 4 Shift
    uint32_t shortcutKey;               // upper-case letter or digit, 9 Tab, 112-123 F1-F12; 0 none
    uint64_t mainFileTime;              // run.py's write time when last looked at
    uint32_t launchers[kMaxScriptLaunchers];   // ids of the scripts that started this one linked
    uint16_t launcherCount;
    uint8_t flags;                      // kScriptFlag* below
    ScriptToolbarMenu toolbarMenu;
    ScriptRecord* next;
    ScriptRecord* previous;
};
static_assert(std::is_trivially_copyable_v<ScriptRecord>);
constexpr uint8_t kScriptFlagLocked = 0x02;   // "<name>.zelscript" lies in the ZelScripts folder

// A doubly linked list of records.
struct ScriptList {
    ScriptRecord* first;
    ScriptRecord* last;
};
static_assert(std::is_trivially_copyable_v<ScriptList>);

// The store, in the order the folder listing gave (main thread).
extern ScriptList gScriptList;
// The templates while the new-script dialog is open; never started.
extern ScriptList gTemplateList;
// The id of the script that holds the editor view's control, -1 none.
extern int32_t gScriptViewController;
// Set once Sonoforge closed with its notice: it is listed in the ZelScripts
// menu and panel from then on.
extern bool gSonoforgeListed;

// ===========================================================================
// Script store
// ===========================================================================

// Lists folder (nullptr: the ZelScripts folder) and brings list (nullptr:
// the store) in line with it; then asks the ZelScripts panel to rebuild.
// checkIds enables the identifier limit.
void loadScriptStore(bool checkIds, const char16_t* folder, ScriptList* list);
// names: count names of kScriptNameLength units. Frees the records not named,
// appends the new ones, re-reads every header and loads missing icons.
void syncScriptList(const char16_t (*names)[kScriptNameLength], int32_t count, bool checkIds,
                    ScriptList* list, const char16_t* folder);
// The listing test for one sub-folder (name of at most 126 units holding
// run.py): appends the name to names[*count] and counts it; false otherwise.
bool addScriptFolderName(const char16_t* folder, const char16_t* name,
                         char16_t (*names)[kScriptNameLength], int32_t* count);
// Unlinks and frees a record; a record of the store is dropped from the
// script tree and stopped first.
void freeScriptRecord(ScriptRecord* record, ScriptList* list);
// Frees every record of the store and the template list and resets the
// counters, ids starting again at nextId (tests; the program keeps its
// records for the run).
void resetScriptStore(uint32_t nextId = 1);
// Re-reads the header fields from run.py in folder/<name> (nullptr: the
// ZelScripts folder). An unreadable file leaves the fields empty.
void readScriptHeader(ScriptRecord* record, const char16_t* folder);
// Whether run.py's write time differs from mainFileTime (stored anew);
// nullptr = the current script.
bool scriptMainFileChanged(ScriptRecord* record);
ScriptRecord* findScriptById(int32_t id);
ScriptRecord* findScriptByName(const char16_t* name);   // case-insensitive; nullptr for nullptr
int32_t scriptIdByName(const char16_t* name);            // -1 none
bool isScriptRunningByName(const char16_t* name);
bool anyScriptRunning();                                  // a record in kScriptRunning
// The current script id; -2 is resolved through the Python side's folder
// name (-1 when no record has it).
int32_t currentScriptId();
ScriptRecord* currentScript();
// The path of the script's run.py into out (kMaxPath units); false when too long.
bool scriptMainFilePath(const ScriptRecord* record, char16_t* out);
// State kScriptEnded for the named script (nullptr: the current one).
void markScriptEnded(const char16_t* name);

// The status file's block of running scripts: the names of the scripts in
// kScriptRunning except "Sonoforge", each a UTF-16 string ended by 0, then an
// empty one.
void saveRunningScripts(FILE* file);
// At start-up (input nullptr when the status file has no block): loads the
// store, imports the shipped packages, starts Sonoforge, and starts the
// scripts the block names (none after a crash). The block is read to its end
// in every case; a name longer than 127 units is skipped whole.
void restoreRunningScripts(RecordInput* input);
// Until runDeferredScriptRestarts, the restarts restoreRunningScripts reads
// wait (the interpreter starts after the window's first frame); a status file
// written meanwhile still names them.
void deferScriptRestarts();
void runDeferredScriptRestarts();

// ===========================================================================
// Running and stopping
// ===========================================================================

// Starts a script; success is read from gScriptErrorReported afterwards.
void runScript(ScriptRecord* record);
// Stops a script (nullptr: the current one) with everything it owns; with
// notifyClosed the Sonoforge and Sound Palette tools say they closed. False.
bool stopScript(ScriptRecord* record, bool notifyClosed);
bool stopScriptByName(const char16_t* name, bool notifyClosed);
// Stops every script in kScriptRunning; whether there was any.
bool stopAllScripts();
// The keep-alive rule for one record (nullptr: every record of the store).
void stopScriptIfIdle(ScriptRecord* record);
// Runs the named script (case-insensitive): with toggle a running one is
// stopped instead; launcherId (-1 none) joins its launchers, which stop with
// it; an idle one starts at once, or with queueOnly is queued for the close
// of the outermost call. False when no script has the name.
bool runScriptByName(const char16_t* name, bool queueOnly, int32_t launcherId, bool toggle);

// The window entries: addScriptWindow registers a tk window for the current
// script (the reference is taken over; nothing without a current script);
// removeScriptWindow forgets the object of the entry holding it (the entry
// stays until its script stops).
void addScriptWindow(uint64_t window, const char* letters, bool resizable, PyObject* object);
void removeScriptWindow(PyObject* object);
// Releases the items, their icons unless keepTextures, and the callback.
void removeToolbarMenu(ScriptRecord* record, bool keepTextures);

// Fills the interpreter's script-manager seam with the operations of the
// application and Zel objects (edit gate, undo groups, other scripts,
// toolbar menus, zel_file's queue).
void installScriptingSeams(ScriptManagerHooks& manager);
// Calls a zel_file handler with the finished Zel, inside the script's call
// context (installed as the separation's runZelHandler by the app).
void runZelHandler(int32_t scriptId, void* handler, int32_t zelId);

// Undo groups of the current script (Zel.undo_begin / Zel.undo_end): begin
// passes the edit gate for the whole Zel and records the id once; false with
// a Python exception when the gate refused.
bool beginScriptUndoGroup(int32_t zelId);
void endScriptUndoGroup(int32_t zelId);
// Whether a running script holds an open undo group for the id.
bool isZelIdHeldByScript(int32_t zelId);

// ===========================================================================
// Script call context
// ===========================================================================

// Window messages a script call defers (Windows numbering).
constexpr uint32_t kWindowMessageTimer = 0x0113;
constexpr uint32_t kWindowMessageMouseMove = 0x0200;
// Messages held while the Tk root's update runs (1,024 records of 32 bytes).
constexpr int32_t kMaxDeferredWindowMessages = 1024;
struct DeferredWindowMessage {
    WindowHandle window;
    uint32_t message;
    uint64_t wParam;     // the timer id of a timer message
    int64_t lParam;
};
static_assert(std::is_trivially_copyable_v<DeferredWindowMessage>);
static_assert(sizeof(DeferredWindowMessage) == 32);
// Edits of one Zel in one call above which the closing sort takes its
// large-change form.
constexpr int32_t kLargeScriptEditCount = 512;
// Deepest nesting of script calls whose current script is remembered.
constexpr int32_t kMaxScriptCallDepth = 64;

// The state of the open script calls (main thread). scriptFailed is the
// interpreter's gScriptErrorReported.
struct ScriptCallState {
    std::atomic<int32_t> depth;    // open script calls (other threads ask whether one runs)
    // -1 none, -2 a Tk callback's script, else a record id. Atomic: an analysis
    // worker's note sort asks whether a script runs.
    std::atomic<int32_t> currentScriptId;
    int32_t lastScriptId;          // the last script that ran or stopped, -1 none
    bool callChangedState;         // the call changed documents, selection, view or scripts
    bool documentLockHeld;         // the track-data locks are held for the call
    int32_t documentLockDepth;     // depth of the call that took them
    bool tkUpdateRunning;          // the Tk root's update runs
    bool pendingSeparation;        // zel_file queued files; the outermost close starts them
    bool destroyingWindows;        // a stop destroys a tk window
    DeferredWindowMessage* messages;   // kMaxDeferredWindowMessages, allocated once
    int32_t messageCount;
    int32_t callerScriptIds[kMaxScriptCallDepth];   // current id before each open call
};
extern ScriptCallState gScriptCall;

// Opens a script call for record (nullptr: a call without record, the Tk
// update's). Sets *outEntered (may be nullptr). With takeLock the
// interpreter lock is taken and its state returned, else 0.
int32_t enterScriptContext(ScriptRecord* record, bool* outEntered, bool takeLock);
// Closes it. A nested close applies the keep-alive rule to record, lets go
// of a document lock this call took and gives the current script back to
// the call around it. The outermost close (with applyDeferred) brings the
// program up to date when the call changed state (selection, loop region,
// snapshots, layouts, bars, the current Zel's sort and refresh, panels),
// starts one queued script, and replays the deferred window messages, keys
// and separation request.
void leaveScriptContext(ScriptRecord* record, int32_t lockState, bool applyDeferred,
                        bool keepSeparationPending, bool isTkUpdate, bool releaseLock);
// Takes the track-data locks for the open call unless held.
void takeScriptDocumentLock();
// The edit gate of every editing method: false with a Python RuntimeError
// ("Track not found (1)", "Track not found (2)", "Note is assigned to a
// locked layer and cannot be edited"). noteIndex -1: the whole Zel, whose
// noteCount of -1 or less is added to the edit count.
bool beginScriptEdit(int32_t zelId, int32_t noteIndex, bool releaseSnapshots,
                     bool undoWithSelection, int32_t noteCount, bool checkLockedLayer);
// Queues a message for the main or a popup window while the Tk update runs:
// a mouse move replaces the queued one, a timer message the queued one of
// its timer id. False (handle it now) otherwise or when 1,024 are held.
bool deferWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
// Hands the queued messages on, then one motion and one timer round.
void replayDeferredMessages();
// Whether the program mutexes may be handed back now: the main thread with a
// script call open or the Tk update running (the platform layer asks).
bool scriptMutexHandBackAllowed();
// Tests: closes nothing, clears the call state and the deferred queues.
void resetScriptCallState();

// ===========================================================================
// Event sequences and bindings
// ===========================================================================

// The word as a whole word (no letter or digit just before or after) removed
// from text once; false when not found. Narrow and wide forms.
bool removeWord(char* text, const char* word, bool caseSensitive);
bool removeWord(char16_t* text, const char16_t* word, bool caseSensitive);
// Parses a Tk-style sequence ("<Control-Button-1>", "a", "<Timer-250>");
// text is consumed. Kind 0 when not recognised.
EventDescriptor parseEventDescriptor(char* text);
// Codes of bindScriptEvent.
constexpr int32_t kBindDone = 0;
constexpr int32_t kBindNoScript = 1;
constexpr int32_t kBindUnknownEvent = 2;
constexpr int32_t kBindAllWithHandler = 3;
constexpr int32_t kBindNothingMatched = 4;
constexpr int32_t kBindOutOfMemory = 5;   // no room for the binding
// Binds (handler given: the new id into *inOutId) or unbinds (handler
// nullptr; *inOutId 0 = every matching binding) for the current script.
// Lock held (called from View.bind / View.unbind).
int32_t bindScriptEvent(PyObject* view, const char* sequence, PyObject* handler, bool add,
                        int32_t* inOutId);
// Unlinks a binding and releases its references (lock held).
void freeScriptBinding(ScriptRecord* record, ScriptBinding* binding);

// One entry of the X11 key-name table (generated; see tools/generate_key_names.py).
struct KeyNameEntry {
    const char* name;
    int32_t keysym;
};
extern const KeyNameEntry kKeyNames[];
extern const int32_t kKeyNameCount;

// ===========================================================================
// Shortcuts
// ===========================================================================

struct ShortcutKey {
    uint32_t modifiers;   // 1 Alt, 2 Ctrl, 4 Shift
    uint32_t key;         // upper-case letter or digit, 9 Tab, 112-123 F1-F12, 0 none
};
ShortcutKey parseShortcutText(const char16_t* text);
// "Ctrl+Shift+K", "Alt+F5", "Shift+TAB"; empty for key 0. count >= 1.
void formatShortcutText(char16_t* out, size_t count, uint32_t modifiers, uint32_t key);
bool isReservedShortcut(uint32_t key, uint32_t modifiers);
// The mark handleScriptShortcut gives a reserved combination when testing.
extern ScriptRecord* const kReservedShortcutMark;
// Matches a key against the toolbar menus (executing only), the reserved
// combinations and the shortcuts of list (nullptr: the store). Executing
// runs or stops the script found. nullptr when nothing matched.
ScriptRecord* handleScriptShortcut(uint32_t key, uint32_t modifiers, bool execute, ScriptList* list);

// ===========================================================================
// Hooks
// ===========================================================================
// Each field is nullptr until its owner installs it; a null hook does the
// harmless default named beside it. resetScriptEditorHooks() restores them.

// The editor window, the script tree, the ZelScripts panel and packages
// (later parts of this area).
struct ScriptEditorHooks {
    // False when a file could not be saved (reported); the script then does not run.
    bool (*saveScriptFiles)(ScriptRecord* record) = nullptr;         // true
    void (*clearScriptErrorMarks)(ScriptRecord* record) = nullptr;   // nothing
    void (*refreshEditorTitle)() = nullptr;                          // nothing
    void (*requestScriptsPanelRebuild)() = nullptr;                  // nothing
    void (*addScriptTreeEntry)(ScriptRecord* record) = nullptr;      // nothing
    void (*refreshScriptTreeEntry)(ScriptRecord* record) = nullptr;  // nothing
    void (*dropScriptTreeEntry)(ScriptRecord* record) = nullptr;     // nothing
    // Installs a shipped package quietly (missing or newer). Default: nothing.
    void (*importScriptPackage)(const char16_t* path, bool quiet) = nullptr;
    bool (*scriptEditorVisible)() = nullptr;                         // false
    void (*openScriptInEditor)(ScriptRecord* record) = nullptr;      // nothing (nullptr: no script)
    // Opens a path or address with the desktop (xdg-open by an argument vector). Default: nothing.
    void (*openWithDesktop)(const char16_t* target) = nullptr;
    // The settings' script download and forum addresses; empty: none.
    const char16_t* (*scriptWebAddress)(int32_t command) = nullptr;
};
extern ScriptEditorHooks gScriptEditorHooks;

// The hidden Tk root and the placing of script windows.
struct ScriptWindowHooks {
    // Makes the hidden Tk root once; false with a Python error pending.
    bool (*initTkinter)() = nullptr;                           // default: no root, true
    void (*tkUpdateIdleTasks)() = nullptr;                     // nothing
    void (*installWindowMoveHook)() = nullptr;                 // nothing
    void (*keepScriptWindowsOnTop)(bool attachOnly) = nullptr; // nothing
    void (*layoutToolbarWindows)() = nullptr;                  // nothing
    bool (*sonoforgeModeOn)() = nullptr;                       // false
};
extern ScriptWindowHooks gScriptWindowHooks;

// The view's event dispatch of bound handlers.
struct ScriptDispatchHooks {
    // A key for the scripts' key bindings; true when consumed. Default false.
    bool (*dispatchKeyToScripts)(bool isPress, int32_t virtualKey, int32_t modifiers,
                                 int32_t character) = nullptr;
    void (*dispatchMotionToScripts)() = nullptr;               // nothing
    void (*dispatchTimersToScripts)() = nullptr;               // nothing
    // Calls the <ControlEnded> handlers of a script that lost the view
    // control. Default: the keep-alive rule for the record.
    void (*endScriptViewControl)(bool onlyMark, int32_t scriptId) = nullptr;
};
extern ScriptDispatchHooks gScriptDispatchHooks;

// Script note-edit sessions and harmonic snapshots (scripting types).
struct ScriptSessionHooks {
    int32_t (*sessionZelId)() = nullptr;          // Zel or cut id of the open session; -1 none
    bool (*sessionNotesChanged)() = nullptr;      // default false
    int32_t (*sessionNoteIndex)() = nullptr;      // the session's note; -1
    bool (*sessionUndoSaved)() = nullptr;         // its undo point was saved; default false
    void (*markSessionUndoSaved)() = nullptr;     // nothing
    void (*clearSessionChanged)() = nullptr;      // nothing
    void (*endNoteEdits)() = nullptr;             // nothing
    // Writes back and releases harmonic snapshots: of a Zel (-1 all), of
    // one note (-1 all notes). Default: nothing.
    void (*releaseHarmonicSnapshots)(int32_t zelId, int32_t note) = nullptr;
};
extern ScriptSessionHooks gScriptSessionHooks;
// Installs the session fields over the document model's note edit session.
void installNoteEditSessionHooks();

// The shell, renderer, view, panels, playback and separation.
struct ScriptShellHooks {
    // A texture of an image file on the main window's device (-1) or popup
    // window n's; nullptr when it cannot be made. Default nullptr.
    void* (*loadTexture)(const char16_t* path, int32_t device) = nullptr;
    void (*releaseTexture)(void* texture) = nullptr;           // nothing
    bool (*mainWindowMinimised)() = nullptr;                   // false
    void (*focusMainWindow)() = nullptr;                       // nothing
    void (*redrawSidePanels)() = nullptr;                      // nothing
    void (*requestMenuBarRebuild)() = nullptr;                 // nothing
    void (*syncSonoforgeToolSelection)() = nullptr;            // nothing
    void (*noteUserActivity)() = nullptr;                      // nothing
    void (*choosePointerShape)() = nullptr;                    // nothing
    void (*refreshPlaybackAfterChange)(bool restart) = nullptr;   // nothing
    void (*restartPendingPlayback)() = nullptr;                // nothing
    void (*startZelling)() = nullptr;                          // nothing
    // The window procedures the deferred messages go to. Defaults: nothing.
    void (*mainWindowMessage)(const DeferredWindowMessage& message) = nullptr;
    void (*popupWindowMessage)(const DeferredWindowMessage& message) = nullptr;
    bool (*isPopupWindow)(WindowHandle window) = nullptr;      // false
    void (*dragTimerTick)() = nullptr;                         // nothing
    int32_t (*currentModifiers)() = nullptr;                   // 0 (1 Alt, 2 Ctrl, 4 Shift)
    void (*runEditCommand)(int32_t code, int32_t flags) = nullptr;   // nothing
    // The running script whose toolbar menu item has this shortcut. Default nullptr.
    ScriptRecord* (*matchToolbarMenuShortcut)(uint32_t key, uint32_t modifiers) = nullptr;
    // The note under the pointer (-1 none) and the pointer's time and pitch
    // in the view. Default: -1, 0, 0.
    void (*pointerInView)(int32_t* note, double* time, double* pitch) = nullptr;
    // Cancels the pointer drag and releases the mouse capture. Default: nothing.
    void (*cancelPointerDrag)() = nullptr;
    void (*closeMenus)() = nullptr;                            // nothing
};
extern ScriptShellHooks gScriptShellHooks;

void resetScriptEditorHooks();

// Installs this area at start-up, before the interpreter starts: the
// interpreter's script-manager seam, the document's script hooks (the status
// block, the current script, undo groups) and the platform layer's hand-back
// query. Main thread.
void installScriptEditorHooks();

// ===========================================================================
// Event dispatch (script_dispatch.cpp)
// ===========================================================================

// The script manager's clock (clockMilliseconds; tests put in their own).
int32_t scriptClockMilliseconds();
void setScriptClockForTests(int32_t (*clock)());

// A key as the handlers see it.
struct TranslatedKey {
    int32_t keycode;           // X keycode
    char character[2];         // the character, empty below 32
    const char* keysymName;    // first name of the key-name table, "" none
    int32_t keysym;            // 0 none
};
TranslatedKey translateKeyEvent(int32_t virtualKey, int32_t modifiers, int32_t character);
// Whether one of the script's live tk windows has the keyboard focus.
bool scriptHasFocusedWindow(const ScriptRecord* record);
// The view's events to the running scripts' bindings; true when a handler
// consumed the event. clickCount: 0 single, 1 double.
bool dispatchMouseToScripts(bool isPress, int32_t button, int32_t clickCount, int32_t modifiers);
bool dispatchKeyToScripts(bool isPress, int32_t virtualKey, int32_t modifiers, int32_t character);
void dispatchMotionToScripts();
void dispatchTimersToScripts();
void dispatchUndoToScripts();
// A key typed in a script's tk window (X keysym), to the scripts' key bindings.
bool dispatchTkKeyToScripts(int32_t keysym, int32_t modifiers);
// View.take_control for the current script; false when it held it already.
bool takeScriptViewControl();
// Ends the control of scriptId (-1: the holder, which frees it); with
// onlyMark the script only loses it (state kScriptControlLost), else its
// <ControlEnded> handlers run and the keep-alive rule applies.
bool endScriptViewControl(bool onlyMark, int32_t scriptId);

// ===========================================================================
// Script windows and the Tk root (script_windows.cpp, script_window_layout.cpp)
// ===========================================================================

// Screen pixels; right and bottom exclusive.
struct ScriptRect {
    int32_t left, top, right, bottom;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};
static_assert(std::is_trivially_copyable_v<ScriptRect>);

// Where a window goes. The pure rules of docking, over rectangles.
namespace script_layout {
constexpr uint16_t kVertical = kScriptWindowTop | kScriptWindowBottom;
constexpr uint16_t kHorizontal = kScriptWindowLeft | kScriptWindowRight;
// Whether a and b overlap, ignoring 10 pixels across and 2 down.
bool overlaps(const ScriptRect& a, const ScriptRect& b);
// Whether two windows' sides make them compete for one edge.
bool conflicting(uint16_t a, uint16_t b);
// The rectangle by the sides alone (current: the window where it is now).
ScriptRect dockBySides(uint16_t flags, const ScriptRect& current, const ScriptRect& area);
// How far the window reaches into the area from its docking edges.
int32_t reachScore(uint16_t flags, const ScriptRect& r, const ScriptRect& area);
// The best position of r against the other windows (flags of each in
// otherFlags); r itself when nothing overlaps or nothing fits.
ScriptRect avoidConflicts(uint16_t flags, const ScriptRect& r, const ScriptRect& area, const ScriptRect* others,
                          const uint16_t* otherFlags, int32_t otherCount);
// Moved to lie inside the main window where it can.
ScriptRect keepInside(const ScriptRect& r, const ScriptRect& main);
// The offset a window follows the docking area (or band) with.
void followOffset(uint16_t flags, const ScriptRect& oldArea, const ScriptRect& newArea, const ScriptRect& oldBand,
                  const ScriptRect& newBand, int32_t* dx, int32_t* dy);
// The sides re-derived from where the user put the window (only the axes it
// docks on).
uint16_t deriveSides(uint16_t flags, const ScriptRect& r, const ScriptRect& area);
// The toolbar band's cursor and height (logical pixels).
struct Band {
    int32_t cursor;
    int32_t rowY;
    int32_t height;
};
// A toolbar of size (w, h) placed in band (left, top, right; mainBottom the
// main window's bottom); the band state advances.
ScriptRect placeInBand(Band* band, const ScriptRect& bandRect, int32_t mainBottom, int32_t w, int32_t h, float sx,
                       float sy);
// Toolbars stay below the other script windows: for each window of
// `windows` in turn, every toolbar that lies above it in `stack` (bottom to
// top, changed in place) moves just below it, at most 128 per window.
// Returns the moves as (toolbar, window it went below).
std::vector<std::pair<unsigned long, unsigned long>> toolbarsBelowWindows(std::vector<unsigned long>* stack,
                                                                          const std::vector<unsigned long>& toolbars,
                                                                          const std::vector<unsigned long>& windows);
}  // namespace script_layout

// What the window placement needs of the screen, Tk and the window manager.
// Tests use a fake; the program installs Tk + Xlib (installTkWindowBackend).
struct ScriptWindowBackend {
    // The window's outer rectangle (frame and caption included); false when unknown.
    bool (*frameRect)(const ScriptWindow& window, ScriptRect* out) = nullptr;
    // Moves its outer top-left corner to (x, y).
    void (*moveTo)(ScriptWindow& window, int32_t x, int32_t y) = nullptr;
    // Makes the tk window a tool window of the main window; false while it
    // has no top-level frame yet (tried again later).
    bool (*attach)(ScriptWindow& window) = nullptr;
    // Raises the visible attached windows that lie below the main window.
    void (*keepAbove)(ScriptWindow* const* windows, int32_t count) = nullptr;
    // Whether anything on the screen moved or restacked since the last call
    // (count: the visible windows now). Default: always.
    bool (*screenChanged)(int32_t count) = nullptr;
    // The note area, the main window and the band's start, screen pixels.
    ScriptRect (*dockingArea)() = nullptr;
    ScriptRect (*mainWindowRect)() = nullptr;
    ScriptRect (*bandRect)() = nullptr;
    float (*scaleX)() = nullptr;
    float (*scaleY)() = nullptr;
    // The view's top margin becomes the base + band + 68 (logical pixels).
    void (*setViewTopMargin)(int32_t bandHeight) = nullptr;
};
extern ScriptWindowBackend gScriptWindowBackend;

// The hidden Tk root (lock taken inside): made once; released at the stop.
bool initTkinter();
void releaseTkRoot();
// The main loop's idle job: the Tk root's update inside a call without script.
void pumpTkEvents();
// The script editor window: shown (or about to be), the user's queued
// requests worked off after the pump, and the shell's close (saves, hides).
bool scriptEditorShown();
void runScriptEditorRequests();
void closeScriptEditor();
// Ctrl+R in the main window while the editor is shown runs or stops the
// editor's script; true when taken. key: upper-case letter; modifiers 2 Ctrl.
bool handleScriptEditorMainWindowKey(uint32_t key, uint32_t modifiers);
void tkUpdateIdleTasks();
// Attaches new windows; in full mode also re-derives the sides of windows the
// user moved and keeps them above the main window.
void keepScriptWindowsOnTop(bool attachOnly);
void placeScriptWindow(ScriptWindow* window, bool redock);
void placeAllScriptWindows();
void layoutToolbarWindows();
bool anyScriptWindowVisible();
void showScriptWindows(const char16_t* name, bool show);
// While on, windows placed anew take sides and dock against bounds dx, dy
// (logical pixels) from the docking area's origin (a drag of the panels).
void setScriptWindowDrag(bool on, int32_t dx, int32_t dy, uint16_t sides);
// While the drag's override is on: the script's attached windows placed
// again by their sides (a tool that could not start afresh).
void placeScriptWindowsDuringDrag(ScriptRecord* record);
// The band height in logical pixels (the view adds it to its top margin).
int32_t scriptToolbarBandHeight();
// Forgets the saved areas and the band (tests).
void resetScriptWindowState();
// The program's backend: Tk for the windows, Xlib for the frame and stacking.
// mainWindow: the main window's X11 window id (0: none).
void installTkWindowBackend(unsigned long (*mainWindow)());
// Installs the dispatchers and the window operations into this area's hooks.
void installScriptInteraction();

// ===========================================================================
// Packages, names, tools, menus and the ZelScripts panel
// ===========================================================================

// Script names: 1 to 63 characters, none of " % * / : < > ? \ | or control
// characters, no leading or trailing dot or space.
constexpr size_t kMaxScriptNameChars = 63;
bool isValidScriptName(const char16_t* name);
const char16_t* scriptNameRuleMessage();
// Python file names: lower-case letters, digits and "_", not starting with a
// digit; other files: the script name rules.
bool isValidScriptFileName(const char16_t* name, bool isPython);
// Whether a folder of that name (ignoring case) is in the ZelScripts folder.
bool scriptFolderExists(const char16_t* name);
// The name, or "%s (%d)" with 2..255, the first without a folder.
std::u16string makeUniqueName(const char16_t* name);
// The new-script dialog (1301) and the copy: true when a script was made (or
// the editor opened for "Use existing ZelScript").
bool createNewScript();
// The name prompt of a copy (copyMode) or a rename; empty when cancelled.
std::u16string promptScriptName(const ScriptRecord* record, bool copyMode);
// The template or script folder copied under the new name, the store
// reloaded and the copy opened in the editor; nullptr when it failed.
ScriptRecord* copyScriptFolderAndEdit(const char16_t* source, const char16_t* name);
ScriptRecord* duplicateScript(ScriptRecord* record);

// "v1.2.3" -> 1.2; 0 without digits.
float parseVersionNumber(const char16_t* text);
// Packs the folder's files as the script name of that version into path
// (through "<path>.tmp"); false, with a message, when a file could not be read.
bool writeScriptPackage(const char16_t* folder, const char16_t* name, const char16_t* version,
                        const char16_t* path);
bool exportScriptPackage(const char16_t* path, int32_t id);
bool exportScriptWithDialog(ScriptRecord* record);
// quiet: the start-up installation of shipped packages (no questions, only
// a higher version replaces). Not quiet: a package the user opened.
bool importScriptPackage(const char16_t* path, bool quiet);

// Tool scripts.
bool isScriptListed(const ScriptRecord* record);
bool refreshHarmonicEditor();
void harmonicEditorTimerTick();
// Whether running scripts need the main loop's 10 ms tick: a timer binding,
// a Harmonic Editor refresh waiting for its interval, or a visible script
// window (the Tk root is pumped on that tick).
bool scriptsNeedTimer();   // the main loop's clock; fires the pending refresh
bool harmonicEditorRefreshPending();
bool validateSoundPaletteSelection();
void runChangeTempoScript(float tempo);
void ensureSonoforgeScript();
void callScriptCallback(int32_t scriptId, PyObject* callable, uint32_t value);
// Forgets the refresh state (tests).
void resetToolScriptState();

// The ZelScripts menu: 1000 folder, 1001 new, 1002/1003 the web pages (from
// settings; nothing when unset), 1004 editor, from 1100 the scripts. mode 0
// run or stop, 1 open in the editor, else look up.
bool runScriptsMenuCommand(int32_t command, bool disabled, int32_t mode);
bool isScriptMenuItemRunning(int32_t itemId);
// The icon glyph of a script item (0xF044 for kind 1), none otherwise.
uint16_t scriptMenuIcon(int32_t itemId, int32_t kind);
// The item's script shortcut ("" and false without one).
bool scriptShortcutText(int32_t itemId, char16_t* out, size_t count);
// Mode 0: the name with the description as tooltip; mode 1: "Open '%s' in
// ZelScript Editor" with the level text. False when no script has the id.
bool scriptMenuItemTexts(int32_t itemId, int32_t mode, std::u16string* text, std::u16string* tooltip);

// The ZelScripts panel (panel type 13).
constexpr int32_t kMaxScriptCategoryGroups = 128;
struct ScriptCategoryGroup {
    char16_t name[kMaxScriptCategory + 1];
    uint32_t ids[kMaxScriptCategoryGroups];
    int32_t count;
};
int32_t groupScriptsByCategory(ScriptCategoryGroup* groups);
struct SidePanel;
bool buildScriptsPanelRows(SidePanel* panel);
// A click on a script row's control; completed: the button came up.
bool scriptsPanelRowClick(uint32_t controlId, uint64_t scriptKey, bool completed);
bool scriptsPanelButtonClick(uint32_t controlId, bool isMenu);
struct ScriptsPanelHooks {
    void (*openContextMenu)() = nullptr;
    void (*openScriptEditor)() = nullptr;
};
void installScriptsPanel(const ScriptsPanelHooks& hooks);
