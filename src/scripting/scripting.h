// scripting: the embedded Python interpreter (Debian's CPython 3.11) and the
// module vantrel through which ZelScripts, the script editor's completions
// and the stem pre-separation reach the program: start and stop, the
// interpreter lock, calls into the Python-side package by name, view events
// as Event objects, script error reports and the module's own functions.
// Owns gScriptingModule, gApplicationObject, gJediEnvironment (internal), the
// 21 type objects, gScriptErrorReported, the deferred key queues and the
// pre-separation progress values. Everything runs on the main thread except
// pyStrToWide and _update_separate_progress (any thread) and the progress
// values (written by Python threads, read by the separation side).
// The main thread holds the interpreter lock only inside pyGilEnsure /
// pyGilRelease brackets, so threads of the Python side run while the program
// works.
// Uses: document, utils, platform. Higher areas (script manager, renderer,
// panels) reach in and are reached through the hooks at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/utils.h"

// The interpreter's object type; only pointers cross this header.
typedef struct _object PyObject;
struct NoteGroupNode;
struct NoteRecord;

// The address the error texts ask users to write to.
extern const char kSupportAddress[];

// ===========================================================================
// Interpreter life cycle (main thread)
// ===========================================================================

// Set by every reported failure of the interpreter or of a script (a message
// box, a script error report or an editor annotation); cleared at the start
// of loadScriptModule and when a script context is entered. A script run
// counts as successful only when it is still clear after loadScriptModule.
extern bool gScriptErrorReported;

// Starts the interpreter and the module: types and module registered, the
// interpreter initialised, vantrel imported, the application object made,
// tkinter imported, vantrel_additions imported and initialised, the scripts
// folder put on sys.path and the Tk root made. Failures are reported
// (message box or the pending Python exception). False when nothing can run
// (a step up to vantrel_additions failed), and for any start after the first
// in a process. The program goes on without scripting either way.
bool startScripting();
// Makes the completion engine (the jedi environment, warmed up by a first
// completion) on a thread of its own, so that the window shows first (main
// thread, once the first frame is presented). Nothing before a start or after
// the first call. A request for completions waits for it.
void startCompletionEngine();
// Cancels the pre-separation, stops every script, drops the module and the
// application object, releases tkinter and finalises the interpreter. False
// (after a message box) when finalisation failed. Does nothing and answers
// true when the interpreter is not running.
bool stopScripting();
// True between a start that initialised the interpreter and the stop.
bool isInterpreterRunning();

// Loads (first run) or wipes and reloads (later runs) the module run of the
// script's package and calls its zelscript(). Success is read from
// gScriptErrorReported; every failure marks the script ended. A name with a
// '.' is refused with a report (it would name another script's module).
void loadScriptModule(const char16_t* scriptName);
// Puts the sub-folder of the scripts folder (empty: the folder itself with a
// closing '/') on sys.path unless it is there. False with a Python exception
// pending when it could not. Interpreter lock held.
[[nodiscard]] bool addScriptsFolderToSysPath(const char16_t* subFolder);
// Releases and clears the module reference. Interpreter lock held.
void dropScriptingModule();

// The interpreter-lock brackets around every entry into the interpreter from
// program code; they nest. The state goes back to pyGilRelease unchanged.
// Any thread once the interpreter runs; never while holding
// gSeparationProgressMutex.
int32_t pyGilEnsure();
void pyGilRelease(int32_t state);

// Imports tkinter (kept for the run) and sets sys.argv to ["Zelt"]; texts 10
// and 11 unless an exception is pending. Interpreter lock held.
[[nodiscard]] bool importTkinter();
// Releases the tkinter module and the Tk root (through the script manager's
// hook). Interpreter lock held.
void releaseTkinter();
bool isTkinterImported();

// ===========================================================================
// Calls into the Python side (main thread; each takes the lock itself unless
// it says otherwise)
// ===========================================================================

// What _autocompletions answered; the texts stay valid until the next call.
struct AutocompletionAnswer {
    int32_t typedLength;        // characters of the word already typed
    const char* completions;    // the completion list (UTF-8), never nullptr
    const char* descriptions;   // descriptions each ended by a zero, then an
                                // empty one; nullptr when the answer had none
};
// Completions of text (UTF-8) at line (1-based) and column (0-based, bytes).
// False when there is no answer; two failures in a row switch completion off
// for the run after one report (owner: the script editor window).
[[nodiscard]] bool requestAutocompletions(const char* text, uint32_t line, uint32_t column,
                                          AutocompletionAnswer* answer);
// Resets the failure count (tests).
void resetAutocompletion();
// _separate_start(a, b, arguments, program folder, numba folder, log file);
// the handle of the run, 0 when not started (after one report).
int32_t startPreSeparationCall(int32_t a, int32_t b, PyObject* arguments);
// Appends text to a Python list as a str (the interpreter lock held); false
// when the str cannot be made or the append fails.
bool appendArgument(PyObject* list, const char16_t* text);
// The argument list as a Python list handed to startPreSeparationCall; 0 when
// the list cannot be made or the run did not start.
int32_t startPreSeparationWithArguments(const std::vector<std::u16string>& arguments);
// Sets gPreseparationCancelled, then calls _cancel_separation.
void cancelPreSeparation();
// _save_stems with mp4box, the five stem files (mix first), the four stem
// names and colours (0x00BBGGRR), stems.json and the package path; stems.json
// is deleted afterwards whatever happened.
void callSaveStems(const char16_t* const stemFiles[5], const char16_t* const stemNames[4],
                   const uint32_t stemColours[4], const char16_t* packagePath);
// _convert_mp3_to_wave with ffmpeg; true when the call returned.
[[nodiscard]] bool convertMp3ToWave(const char16_t* mp3Path, const char16_t* wavePath);
// _convert_sample_rate with ffmpeg and the arguments; true when the call returned.
[[nodiscard]] bool convertSampleRate(const char16_t* inputPath, const char16_t* outputPath,
                                     const char16_t* codec, uint32_t sampleRate,
                                     const char16_t* extra, bool flag);
// _window_has_focus(window): false when false or failed (the failure's
// exception is left pending for the caller).
bool windowHasFocus(PyObject* window);
void resetVstCallback();
// The folder of the script whose code runs (or of the last script run when
// none runs); empty when unknown. Never reports. Valid until the next call.
const char16_t* currentScriptFolder();
// The last component of currentScriptFolder.
const char16_t* currentScriptName();

// ===========================================================================
// View events and error reports (main thread, inside a script context)
// ===========================================================================

// Result codes of a handler call.
constexpr int32_t kHandlerHandled = 0;     // the event is handled
constexpr int32_t kHandlerPassOn = 1;      // pass the event to the program
constexpr int32_t kHandlerBreak = 2;       // no further handler of the script
constexpr int32_t kHandlerFailed = 3;      // the call failed; reported

// The program's modifier bits.
constexpr int32_t kScriptModifierAlt = 1;
constexpr int32_t kScriptModifierControl = 2;
constexpr int32_t kScriptModifierShift = 4;

int32_t callButtonPressHandler(PyObject* handler, PyObject* view, int32_t button, int32_t zelId,
                               int32_t slot, int32_t noteIndex, double time, double pitch,
                               bool hasControl);
int32_t callButtonReleaseHandler(PyObject* handler, PyObject* view, int32_t button, int32_t zelId,
                                 int32_t slot, int32_t noteIndex, double time, double pitch,
                                 bool hasControl);
int32_t callMotionHandler(PyObject* handler, PyObject* view, int32_t zelId, int32_t slot,
                          int32_t noteIndex, double time, double pitch, bool hasControl);
int32_t callTimerHandler(PyObject* handler, PyObject* view, int32_t zelId, int32_t slot,
                         int32_t noteIndex, double time, double pitch);
// character and keysym are narrow texts (may be nullptr: absent).
int32_t callKeyPressHandler(PyObject* handler, PyObject* view, const char* character,
                            int32_t keycode, const char* keysym, int32_t keysymNumber,
                            int32_t modifiers, bool hasControl);
int32_t callKeyReleaseHandler(PyObject* handler, PyObject* view, const char* character,
                              int32_t keycode, const char* keysym, int32_t keysymNumber,
                              int32_t modifiers, bool hasControl);
int32_t callControlEndedHandler(PyObject* handler, PyObject* view);
int32_t callUndoHandler(PyObject* handler, PyObject* view);
// The Tk state mask of the program's modifier bits (Shift 0x1, Control 0x4,
// Alt 0x20000).
int32_t scriptModifiersToTkState(int32_t modifiers);

// Reports the pending Python exception (nothing when none is pending): a
// message naming the script, the error, the place in the script's files and
// the traceback, in the script editor at the failing line or in a message
// box. Sets gScriptErrorReported and marks the named script ended.
void reportPythonError(const char16_t* scriptName, WindowHandle owner);
// "ZelScript '%s' has terminated due to an unknown error (code %d)." and the
// contact paragraph in a message box; the box's answer.
int32_t reportScriptFailure(int32_t code, const char16_t* scriptName, WindowHandle owner);
// The part of path to show: after the named script's folder, else after the
// scripts folder, else the whole path (a pointer into path).
const char16_t* pathRelativeToScripts(const char16_t* path, const char16_t* scriptName);

// ===========================================================================
// State the module functions write
// ===========================================================================

// Key command codes queued by the script windows' key handlers, passed to
// the program when the script context is left (the script manager empties
// them). Main thread.
constexpr int32_t kMaxDeferredKeys = 8;
struct DeferredKeyQueue {
    int32_t codes[kMaxDeferredKeys];   // key command codes, oldest first
    int32_t count;                     // 0..kMaxDeferredKeys
};
static_assert(std::is_trivially_copyable_v<DeferredKeyQueue>);
extern DeferredKeyQueue gDeferredKeyPresses;
extern DeferredKeyQueue gDeferredKeyReleases;

// The stem pre-separation's progress, reported by the Python side from a
// thread of its own through _update_separate_progress. The done and failed
// flags change under gSeparationProgressMutex; the separation side reads them
// under it (never waiting for the interpreter lock while it holds it).
extern std::atomic<int32_t> gPreseparationProgress;    // 0..99 percent
extern std::atomic<bool> gPreseparationDone;
extern std::atomic<bool> gPreseparationFailed;
// Set by cancelPreSeparation before the Python side is told.
extern std::atomic<bool> gPreseparationCancelled;

// ===========================================================================
// Seams
// ===========================================================================

// The script manager's operations this area calls. Scripts are named by id
// (-1 none; currentScriptId -2: ask the Python side) or by name. Every hook
// may be nullptr: the defaults act as when no script exists.
struct ScriptManagerHooks {
    int32_t (*currentScriptId)() = nullptr;                  // default -1
    int32_t (*lastScriptId)() = nullptr;                     // default -1
    // The name of the script with that id into out (count units); false when
    // no such script exists. Default false.
    bool (*scriptNameById)(int32_t id, char16_t* out, size_t count) = nullptr;
    int32_t (*findScriptByName)(const char16_t* name) = nullptr;   // id or -1
    void (*markScriptEnded)(const char16_t* name) = nullptr;       // name may be nullptr
    // Stops a running script (-1: the current one), releasing its windows,
    // bindings and menu.
    void (*stopScript)(int32_t id, bool flag) = nullptr;
    bool (*stopAllScripts)() = nullptr;                      // default false
    bool (*refreshScriptFileTime)(int32_t id) = nullptr;     // default false
    // Opens the script editor at the file, line and column indexes with the
    // message; false when it did not (the report then shows a box).
    bool (*openScriptInEditor)(int32_t id, const char16_t* path, int32_t lineIndex,
                               int32_t columnIndex, const char16_t* message,
                               bool indentationError) = nullptr;
    WindowHandle (*scriptEditorWindow)() = nullptr;          // default 0
    // Key symbol, modifier bits (4 Shift, 2 Control, 1 Alt), execute flag.
    bool (*handleScriptShortcut)(int32_t keysym, int32_t modifiers, bool execute) = nullptr;
    // Takes over one reference of window (the default releases it).
    void (*addScriptTkWindow)(uint64_t handle, const char* placement, bool flag,
                              PyObject* window) = nullptr;
    void (*removeScriptTkWindow)(PyObject* window) = nullptr;
    // Makes the hidden Tk root once (lock held); false with a Python
    // exception pending. Default: no root, true.
    bool (*initTkinter)() = nullptr;
    void (*releaseTkRoot)() = nullptr;                       // default: nothing
    // The edit gate of every changing method (see beginScriptEdit of the
    // script manager): false with a Python exception. Default true.
    bool (*beginScriptEdit)(int32_t zelId, int32_t noteIndex, bool releaseSnapshots,
                            bool undoWithSelection, int32_t noteCount,
                            bool checkLockedLayer) = nullptr;
    // Takes the document lock for the running script (no gate). Default: nothing.
    void (*takeScriptDocumentLock)() = nullptr;
    // Zel.undo_begin / undo_end on the current script's undo group; begin
    // passes the edit gate. Defaults: true / nothing.
    bool (*beginUndoGroup)(int32_t zelId) = nullptr;
    void (*endUndoGroup)(int32_t zelId) = nullptr;
    // Runs (or, with toggle, stops) the named script; launcherId -1 none.
    // Default false.
    bool (*runScriptByName)(const char16_t* name, int32_t launcherId, bool toggle) = nullptr;
    bool (*isScriptRunningByName)(const char16_t* name) = nullptr;   // default false
    // Files were queued by zel_file: the open queue runs when the call closes.
    void (*requestSeparation)() = nullptr;                   // default: nothing
    // The program refreshes when the script call closes. Default: nothing.
    void (*requestRefresh)() = nullptr;
    // The current script's toolbar menu. reset: clears it and makes a zeroed
    // table for count items; false when no script runs (default false).
    bool (*resetToolbarMenu)(int32_t count) = nullptr;
    // Appends an item to the table made by reset (item id already + 10000).
    void (*storeToolbarMenuItem)(int32_t id, const char16_t* text, const char16_t* image,
                                 const char16_t* shortcut, const char16_t* help) = nullptr;
    // Keeps its own reference to handler, stores the type, selects nothing
    // and has the menus rebuilt.
    void (*finishToolbarMenu)(PyObject* handler, int32_t type) = nullptr;
    // Selects item index of the menu: 0 done, 1 no script runs, 2 no menu or
    // no such item. Default 1.
    int32_t (*selectToolbarMenuItem)(int32_t index) = nullptr;
    // View bindings of the current script: handler nullptr unbinds (id 0:
    // all matching). The bind codes 0 done, 1 no script, 2 unknown event,
    // 3 <All> with a handler, 4 id not found, else failed. Default 1.
    int32_t (*bindScriptEvent)(PyObject* view, const char* sequence, PyObject* handler, bool add,
                               int32_t* inOutId) = nullptr;
    // Control of the editor view: the current script takes it (another
    // holder loses it), or gives it back (its <ControlEnded> bindings run).
    void (*takeViewControl)() = nullptr;                     // default: nothing
    void (*endViewControl)() = nullptr;                      // default: nothing
    int32_t (*viewControllerId)() = nullptr;                 // default -1
};
// What notes for scripts need of the layers and instruments. Defaults:
// nothing added, no instrument sound.
// Defaults of the rest: no harmonic snapshots, joins answer -1, layer types
// found by name or entered in the first free user slot, no layer defaults.
struct NoteScriptingHooks {
    void (*addDefaultLayer)(int32_t track) = nullptr;
    bool (*layerHasInstrumentSound)(int32_t track, int32_t layer, bool refresh) = nullptr;
    void (*snapshotNoteHarmonics)(int32_t zelId, const NoteRecord* note) = nullptr;
    bool (*hasHarmonicSnapshot)(int32_t zelId, const NoteRecord* note) = nullptr;
    // Settles the snapshots of a note (its index in the Zel's document).
    void (*releaseHarmonicSnapshots)(int32_t zelId, int32_t noteIndex) = nullptr;
    int32_t (*joinNotes)(NoteGroupNode* group) = nullptr;
    uint16_t (*findOrAddLayerType)(const char16_t* name, int32_t colour, int32_t track) = nullptr;
    void (*applyLayerDefaults)(uint32_t note, int32_t track) = nullptr;
};
extern NoteScriptingHooks gNoteScriptingHooks;

// Installs the script manager's hooks (a copy); tests install a recording fake.
void setScriptManagerHooks(const ScriptManagerHooks& hooks);
void resetScriptManagerHooks();

// What the renderer, the view and the panels tell this area.
struct ScriptingDisplayHooks {
    float (*interfaceFontSize)() = nullptr;   // gInterfaceFontSize; default 12
    float (*displayScale)() = nullptr;        // gDisplayScaleX; default 1
    // Mouse position in the main window's client area and on the screen. Default 0s.
    void (*pointerPosition)(int32_t* x, int32_t* y, int32_t* rootX, int32_t* rootY) = nullptr;
    // Interactive help of script widgets (1,023 units at most). Default: nothing.
    void (*setWidgetHelpText)(const char16_t* text) = nullptr;
    bool (*interactiveHelpOn)() = nullptr;    // default false
};
void setScriptingDisplayHooks(const ScriptingDisplayHooks& hooks);

// What the Zel objects need of the audio engine and the editor. Every hook
// may be nullptr.
struct ScriptingZelHooks {
    // Plays bars first..last of the slot. Default: playBars of the document.
    bool (*playBars)(int32_t slot, int32_t first, int32_t last) = nullptr;
    // The key signature (sharps positive, flats negative) of the slot's notes
    // over [start, end) and whether it is major. Default: C major.
    int32_t (*keySignature)(int32_t slot, float start, float end, bool* major) = nullptr;
    // The document slot being played, -1 none. Default: the list's audio hook.
    int32_t (*playingDocumentSlot)() = nullptr;
    void (*stopPlayback)() = nullptr;                        // default: the list's audio hook
    // Playback of this slot is active: the removal waits for its end (the
    // hook records it). Default false.
    bool (*deferRemovalIfPlaying)(int32_t slot, bool deleteFiles) = nullptr;
    // Playback position in seconds of the slot; false when it is not playing.
    bool (*playbackTime)(int32_t slot, double* seconds) = nullptr;
    // Opens the Zels panel at the entry. Default: nothing.
    void (*showInPanel)(int32_t row, int32_t cutIndex) = nullptr;
    // Writes the Zel's document to path; copy keeps the Zel's name and file.
    // Default: the document file written quietly as a copy.
    bool (*saveZelToFile)(const char16_t* path, int32_t row, bool copy) = nullptr;
    // The export writers: true when the file was written. Default false.
    bool (*renderToWaveFile)(const char16_t* path, int32_t sampleRate, int32_t channels,
                             int32_t bits, int32_t slot, int32_t groupKey) = nullptr;
    bool (*exportMidiFile)(const char16_t* path, int32_t slot, int32_t groupKey,
                           bool notesOnly) = nullptr;
    bool (*exportAudioFile)(int32_t type, const char16_t* path, int32_t sampleRate,
                            int32_t channels, int32_t bits, int32_t slot,
                            int32_t groupKey) = nullptr;
    // The VST 3 instrument host. Defaults: nothing loaded or imported (false).
    bool (*initVstInstrument)(const char16_t* path) = nullptr;
    bool (*importVstInstrument)(const char16_t* path, uint8_t pitchFrom, uint8_t pitchTo,
                                uint8_t pitchStep, uint16_t setting) = nullptr;
    void (*resetVstInstrument)() = nullptr;                  // default: nothing
};
void setScriptingZelHooks(const ScriptingZelHooks& hooks);

// The editor view's state that scripts set (vantrel.View). Main thread
// writes; the view and the drawing read it.
struct ScriptViewState {
    float contrast = 0.0f;        // note drawing contrast: 0, or 1..1024
    bool fineDragOff = true;      // drag selections are not fine
    int32_t editMode = 0;         // the edit mode a script set last, 0..5
    int32_t pointerCursor = 0;    // cursor resource a controlling script chose, 0 none
    int32_t pointerShape = 0;     // its shape, 0..14 (the POINTER_ constants)
    // The spotlight.
    float spotlightDuration = 0.0f;      // seconds
    float spotlightFadeIn = 0.0f;
    float spotlightFadeOut = 0.0f;
    float spotlightLevel = 0.0f;         // level factor 0..1
    bool spotlightSelectedOnly = false;
    int32_t spotlightNoteKind = 2;       // 0 harmonic, 1 percussion, 2 all
    int32_t spotlightSourceBodyId = 0;   // 0 none
    float spotlightSourceTime = 0.0f;    // seconds
    bool spotlightSourceTimeSet = false; // a source time was given
};
extern ScriptViewState gScriptViewState;
void resetScriptViewState();

// What the drawing reads of the view state: a copy the main thread publishes
// whenever a script changes it and the display thread takes under a lock.
struct ScriptViewDrawing {
    float contrast = 0.0f;
    bool controlHeld = false;            // a script held the view when published
    float spotlightDuration = 0.0f;
    float spotlightFadeIn = 0.0f;
    float spotlightFadeOut = 0.0f;
    float spotlightLevel = 0.0f;
    bool spotlightSelectedOnly = false;
    int32_t spotlightNoteKind = 2;
    int32_t spotlightSourceBodyId = 0;
    bool spotlightSourceTimeSet = false;
    float spotlightSourceTime = 0.0f;
};
// Copies gScriptViewState and whether a script holds the view (main thread).
void publishScriptViewDrawing();
// The last published copy (any thread).
ScriptViewDrawing scriptViewDrawing();

// What vantrel.View needs of the view and the panels. Every hook may be nullptr.
struct ScriptingViewHooks {
    void (*timeSpan)(float* start, float* end) = nullptr;    // default 0, 0
    // Switches the tool for an edit mode (split, join, unpitched, draw,
    // move). Default: nothing.
    void (*setEditMode)(int32_t mode) = nullptr;
    void (*pointerChanged)() = nullptr;                      // default: nothing
    double (*snapTime)(double seconds) = nullptr;            // default: unchanged
    // The pitch number snapped to the scale at the time when snapping is
    // on. Default: unchanged.
    double (*snapPitch)(double pitch, double seconds) = nullptr;
    void (*redraw)() = nullptr;                              // default: nothing
    // The beat grid of one bar of the shown document at the zoom, as
    // (fraction, level) pairs with the closing (1.0, 0) entry; the count.
    // Default: the closing entry alone.
    int32_t (*beatGrid)(float zoom, double* fractions, uint8_t* levels, int32_t capacity) = nullptr;
    // The "Beat Markers" and "Snap to Beat Markers" view options. Default: off.
    void (*beatMarkerOptions)(bool* show, bool* snap) = nullptr;
};
void setScriptingViewHooks(const ScriptingViewHooks& hooks);

// Calls a zel_file handler with the Zel object of the id (None when it is
// not listed); a failure is reported and ends the handler's script. Lock held.
void callZelHandler(PyObject* handler, int32_t zelId);

// Connects the document model's notifications to the live Zel objects
// (inserted and removed entries, closed documents, a replaced list). Main
// thread, start-up (startScripting does it; tests after the list's hooks).
void installZelScriptingNotifications();
