// app: the program's shell. Start-up in its fixed order and the three stages
// of shutdown, the main loop with its idle jobs, the main window and the three
// popup windows (SDL2), the open queue's run and file dispatch, the
// single-instance hand-over, the notification-area icon, the small dialogs,
// the progress line and the pitch row extent.
// Owns the shell's globals below (main thread unless a line says otherwise)
// and the hooks into the areas that are still to come: each hook is nullptr
// until its area is wired in and then does what its name says; nullptr does
// the harmless default written beside it. resetAppHooks() restores them.
// Uses: separation, analysis, document, utils, platform_sdl, platform.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "document/document.h"
#include "platform/sdl/platform_sdl.h"
#include "render/frame.h"
#include "render/render.h"
#include "utils/utils.h"

// ===========================================================================
// Start-up and shutdown (startup.cpp, shutdown.cpp)
// ===========================================================================

// Set once the interpreter has started (also when the main window could not
// be made); never cleared in a run.
extern bool gStartupDone;
// Set once the main window takes drops; a hand-over before it only queues.
extern bool gAcceptingOpenRequests;
// gDrawingStopped (the renderer's) is set under gDisplayMutex by the
// shutdown: no region is drawn any more.
// Ctrl and Shift were held at start: the status file and Instruments.dat
// were deleted before they were read.
extern bool gDeleteDataFilesAtStart;
// gMainWindow (utils) is the SDL_Window's address as a handle, 0 before
// and after the main window.

// Extensions a start hands over to the running instance, and those it queues
// itself (".mid" only there).
inline constexpr const char16_t* kHandOverExtensions[] = {u".wav", u".mp3", u".ogg", u".oga",
                                                          u".flac", u".zel", u".cda", u".svp"};
inline constexpr const char16_t* kCommandLineExtensions[] = {
    u".wav", u".mp3", u".ogg", u".oga", u".flac", u".zel", u".cda", u".mid", u".svp"};

// The program: arguments are the command line's file paths (UTF-8, without
// the program). Returns the exit code: 0 after a normal run, a hand-over or an
// exit during start-up for low disk space; 1 when there is no display or the
// hand-over failed. Main thread. May run again in the same process (tests).
int32_t startProgram(const std::vector<std::string>& arguments);
// Resets the recording and view state, builds the shared tables, creates the
// program mutexes and loads the data tables; resets every document unless
// keepDocuments.
void registerWindowClasses(bool keepDocuments);
// The last saves and releases: list and status file, panels, catalogue,
// drivers, documents, timbre files, the mutexes.
void shutdownComponents();
// Empties every document slot (track -1) or the current one (any slot index).
// keepViewState also keeps the notes' arrays (the document area's meaning of
// its second flag). Installed as gDocumentFileHooks.resetDocuments.
void resetDocuments(bool keepWorkFiles, bool keepViewState, bool stopScripts, int32_t track);
// Before a document is read into the current slot: ends a tool drag, stops
// playback and resets every document. Returns true.
bool closeDocumentForOpen(bool keepWorkFiles);
// Stage 1: the close request of the main window, "ImmediateExit" and the
// session's end. Asks to save (saveAllModified with cancel) and to cancel a
// running separation; posts the quit unless refused. True when posted.
bool requestClose();

// ===========================================================================
// Main loop (main_loop.cpp)
// ===========================================================================

// The open queue is run at this clockCentiseconds value; 0 none.
extern int32_t gOpenQueueDeadline;

// Event types registered at start-up (0 until then).
struct AppEventTypes {
    uint32_t capture;    // gCaptureEvent: a recording has data (any thread signals it)
    uint32_t quit;       // WM_QUIT to the main window: stage 2 of the shutdown
    uint32_t timer;      // timer 0 of the main window, every 10 ms (queued by the loop itself)
    uint32_t handOver;   // a message of a later start (data1 owns a HandOverEvent)
};
extern AppEventTypes gAppEvents;

// Registers the event types (after SDL is up). False when SDL has none left.
[[nodiscard]] bool registerAppEvents();
// Signals gCaptureEvent from any thread; a signal still pending is not
// repeated (an auto-reset event).
void signalCaptureEvent();
// Posts the quit (WM_QUIT) for the main window. Any thread.
void postQuit();
// Whether the queue held files after the command line was queued: the first
// pass of the loop arms it.
void setFirstPassArmsQueue(bool arm);
// One turn of the loop: queues timer 0's tick when it is due, waits for an
// event until the next tick (at most kLoopWaitMilliseconds), then serves the
// capture event or drains the queue and runs the idle jobs. False once the
// quit was dispatched (stage 2 ran). Main thread.
bool runMainLoopTurn();
// Turns until the quit; returns the exit code (0).
int32_t runMainLoop();
// The nine idle jobs in their order.
void runIdleJobs();
// Start-up leaves the popup windows and the interpreter's start until the
// first frame was presented; whatever may need them earlier (input, a
// hand-over, the open queue) finishes the start here first. Nothing once
// done. Main thread.
void finishPendingStart();
[[nodiscard]] bool isStartPending();
// A program ending before the start was finished never finishes it.
void dropPendingStart();
// Every event left in the queue is dropped, freeing what a hand-over holds.
void discardPendingEvents();

// A bound on the wait so that a failing wait cannot spin (the 10 ms timer
// wakes the loop long before it in a normal run).
constexpr int32_t kLoopWaitMilliseconds = 250;
// The queue opens command-line and hand-over files this long after arming.
constexpr int32_t kOpenQueueDelayCentiseconds = 30;

// ===========================================================================
// Main window and popup windows (main_window.cpp, window_input.cpp, popup_windows.cpp)
// ===========================================================================

// The display scale (device pixels per logical pixel, from the monitor's
// vertical DPI / 96) is the renderer's gDisplayScaleX/Y; the main window sets it.
// 0 minimised, 1 normal, 2 maximised, 3 full screen.
extern int32_t gWindowState;
// The window keeps the desktop's frame: never here (we draw our own and
// answer the hit tests), so the composition-on paths of the Parts apply.
extern bool gCompositionOff;
// The main window must be drawn on the main thread (after a size change);
// the renderer's (render/frame.h).

// The SDL windows for the renderer: the main window, and popup region 0
// (menu), 1 (submenu), 2 (popup menu); nullptr when not made.
SDL_Window* mainSdlWindow();
SDL_Window* popupSdlWindow(int32_t region);

// The main window's size limits and placement.
constexpr int32_t kMinWindowWidth = 960;     // logical pixels
constexpr int32_t kMinWindowHeight = 720;
constexpr int32_t kWorkAreaInset = 32;       // pixels left free on every side of the work area

// Creates the main window once (a second call does nothing): borderless,
// the work area inset by kWorkAreaInset, its renderer and the three popup
// windows, timer 0. A failure shows string 11595 (not for a thrown
// exception), sets gStartupDone and posts the quit.
// The main window and its renderer; shown at once unless show is false
// (showMainWindow then shows it, once it stands at its final size). With
// popupsLater the popup windows wait for createPendingPopupWindows.
void createMainWindow(bool show = true, bool popupsLater = false);
// The popup windows createMainWindow left; a failure ends the program as
// there. Nothing when none are pending. Main thread.
void createPendingPopupWindows();
void showMainWindow();
// Stage 2's end: the renderer, the popups, timer 0 and the window go.
void destroyMainWindow();
// Hands one SDL event to the window it belongs to (or the program's own
// event types). Main thread.
void dispatchEvent(const SDL_Event& event);
// Files dropped on the main window (from SDL_DROPBEGIN to SDL_DROPCOMPLETE).
// True when at least one was accepted; the queue then runs at once.
bool handleDroppedFiles(const std::vector<std::u16string>& paths);
// The editor's horizontal scroll extent from the document's length.
void updateViewScrollExtent();
// Frames of the plain background painted so far (the start-up benchmark
// waits for the first).
int32_t paintedFrameCount();

// Mouse wheel of the main window: delta 120 per notch (positive away from
// the user), modifiers kModifier* below.
void handleMouseWheel(int32_t delta, int32_t modifiers);
// Largest time zoom the wheel reaches, and the zoom without a document.
constexpr float kMaxTimeZoom = 48.0f;
constexpr float kMinTimeZoomWithoutBars = 0.1f;

// Modifier bits as modifierKeyState gives them.
constexpr int32_t kModifierAlt = 1;
constexpr int32_t kModifierCtrl = 2;
constexpr int32_t kModifierShift = 4;
int32_t modifierKeyState();
// Virtual-key state through the UiHost (Shift, Ctrl, Alt, Escape asynchronously).
bool isKeyDown(int32_t virtualKey);
// Escape is held and the main window has the focus.
bool isEscapePressed();

// Hit-test codes of the frame (WM_NCHITTEST's HT values).
constexpr int32_t kHitNowhere = 0;
constexpr int32_t kHitCaption = 2;
constexpr int32_t kHitLeft = 10;
constexpr int32_t kHitRight = 11;
constexpr int32_t kHitTop = 12;
constexpr int32_t kHitTopLeft = 13;
constexpr int32_t kHitTopRight = 14;
constexpr int32_t kHitBottom = 15;
constexpr int32_t kHitBottomLeft = 16;
constexpr int32_t kHitBottomRight = 17;

// The frame as the layout gives it, in logical pixels (scaled when used).
struct FrameMetrics {
    int32_t captionHeight;    // the caption strip
    int32_t borderWidth;      // each border in the normal state; none maximised
    int32_t buttonWidth;      // one caption button
    int32_t buttonHeight;
    int32_t buttonCount;      // at the right end of the caption strip
};
constexpr FrameMetrics kFrameMetrics = {27, 5, 46, 28, 4};
// Thickness of a standard sizing frame (device pixels at scale 1).
constexpr int32_t kSizingFrameThickness = 8;

// The code of the frame part under a point of a window of width x height
// (window coordinates, device pixels) in window state `state`.
int32_t hitTestMainFrame(int32_t x, int32_t y, int32_t width, int32_t height, int32_t state);
// The SDL result of a hit code (caption buttons and the client: normal).
SDL_HitTestResult hitTestResultOf(int32_t code);
// Whether a window point lies over the caption buttons (not part of the frame).
bool isOverCaptionButtons(int32_t x, int32_t y, int32_t width, int32_t state);

// Windows mouse message numbers (the popups' and scripts' message records).
constexpr uint32_t kMessageLeftDown = 0x0201;
constexpr uint32_t kMessageLeftUp = 0x0202;
constexpr uint32_t kMessageLeftDoubleClick = 0x0203;
constexpr uint32_t kMessageRightDown = 0x0204;
constexpr uint32_t kMessageRightUp = 0x0205;
constexpr uint32_t kMessageRightDoubleClick = 0x0206;
constexpr uint32_t kMessageMiddleDown = 0x0207;
constexpr uint32_t kMessageMiddleUp = 0x0208;
constexpr uint32_t kMessageMiddleDoubleClick = 0x0209;
// 1 left, 3 right, 2 middle, 0 for any other message.
int32_t mouseButtonOfMessage(uint32_t message);
bool isDoubleClickMessage(uint32_t message);
// The Windows mouse message of an SDL button event.
uint32_t mouseMessageOf(const SDL_MouseButtonEvent& event);
// The edit input layer's event flags of a button press (0: none is sent).
int32_t mouseEventFlags(uint32_t message, int32_t modifiers);

// ===========================================================================
// Window states, the frame drag, hover targets and pointer shapes
// (window_frame.cpp, frame_wiring.cpp). The layout and the hover state
// themselves are the renderer's (render/frame.h).
// ===========================================================================

// Screen rectangles (pixels): the last normal placement, the display full
// screen covers, the window at the start of a frame drag.
extern RenderRect gSavedNormalRect;
extern RenderRect gFullScreenRect;
extern RenderRect gDragStartRect;

// What the window states do to the window: the default drives the SDL
// window (its own placement: maximised is the work area, full screen the
// display nearest the pointer); tests put in a seam of their own.
constexpr int32_t kShowMinimised = 6;
constexpr int32_t kShowMaximised = 3;
constexpr int32_t kShowRestore = 9;
struct WindowSeam {
    bool (*windowRect)(RenderRect* out) = nullptr;          // screen pixels
    void (*placeWindow)(const RenderRect& rect) = nullptr;  // no z-order change, no activation
    void (*showWindow)(int32_t command) = nullptr;          // kShow*
    bool (*workArea)(RenderRect* out) = nullptr;            // of the window's display
    bool (*displayNearestPointer)(RenderRect* out) = nullptr;
    bool (*pointerPosition)(int32_t* x, int32_t* y) = nullptr;   // screen pixels
    void (*capturePointer)(bool on) = nullptr;
};
extern WindowSeam gWindowSeam;
// The SDL seam (installed by createMainWindow when no other is).
WindowSeam sdlWindowSeam();

// gWindowState with the renderer's copy and the status file's value.
void setWindowState(int32_t state);
void toggleMaximised(bool flag);
void toggleFullScreen(bool flag);
// The stored state at start-up: 0, 1 or out of range normal, 2 maximised, 3 full screen.
void restoreWindowState();
bool isFullScreenPlacement();
// The window's rectangle into gShellSettings.mainWindowPlacement.
void storeWindowPlacement();

// The frame drag: begin at a press on the caption or an edge, the offset
// from the press at each move, finish at the release.
void beginWindowDrag();
void dragWindowFrame(int32_t dx, int32_t dy);
void finishWindowDrag();
// The program's own drags of the chrome (0 none, 2 horizontal thumb, 4 the
// window frame) and the press they started at (logical and screen pixels).
int32_t frameDragKind();
void endFrameDrag();

bool hitTestWindowFrame(int32_t x, int32_t y, int32_t windowKind);
bool updateHoverTarget(int32_t x, int32_t y, int32_t windowKind, bool button);
// clearedMenu: the menu whose hover was cleared, -1 only the menu bar, -2 none.
bool clearHoverState(int32_t* clearedMenu);
bool onMainWindowButton(int32_t x, int32_t y, bool doubleClick, bool right, int32_t windowKind);
bool isPointerInMainWindow();

// The pointer the state asks for; change false: leave it as it is.
struct PointerChoice {
    bool change;
    UiCursor cursor;
};
PointerChoice pointerShapeFor();
void choosePointerShape();
// The program's cursor number of a pointer at a display scale (0 for system pointers).
int32_t pointerResource(UiCursor cursor, float scale);

// The image of one of the program's pointers at a display scale (nullptr
// for the system's), and the pointer made from it (nullptr when it cannot be
// read: the SDL host then shows a similar system pointer).
struct CursorImage;
const CursorImage* cursorImageOf(UiCursor cursor, float scale);
SDL_Cursor* makeProgramCursor(UiCursor cursor);

// Horizontal thumb drag: the scroll position at its start, then the offset.
void beginScrollThumbDrag();
void dragScrollThumb(int32_t dx, bool documentPixels);
void scrollToSelection(bool onlyOutside);
void onWindowActivated(bool mainWindow);

// What the chrome asks of later areas; nullptr does the default beside it.
struct AppFrameHooks {
    bool (*popupMenuHover)(int32_t x, int32_t y) = nullptr;            // true
    bool (*menuWindowHover)(int32_t x, int32_t y, int32_t kind) = nullptr;   // true
    bool (*menuBarHover)(int32_t x, int32_t y) = nullptr;              // false: not claimed
    bool (*menuOpenOrHovered)() = nullptr;                             // false
    bool (*popupItemHovered)() = nullptr;                              // false
    bool (*menuBarExtraArea)() = nullptr;                              // false
    int32_t (*clearMenuHovers)() = nullptr;                            // -2
    void (*clearMenuHoverMark)() = nullptr;                            // nothing
    bool (*loopStripHover)(int32_t x, int32_t y) = nullptr;            // false
    bool (*loopStripPress)(int32_t x, int32_t y, bool doubleClick) = nullptr;   // false
    bool (*loopStripHasItems)() = nullptr;                             // false
    bool (*isPlayingWithoutLoop)() = nullptr;                          // false
    bool (*isRecording)() = nullptr;                                   // false
    int32_t (*scaleItemAt)(int32_t x, int32_t y) = nullptr;            // -1
    int32_t (*markerItemAt)(int32_t x) = nullptr;                      // -1
    bool (*beatGridShown)() = nullptr;                                 // false
    void (*setBarLineReadout)(float time) = nullptr;                   // nothing
    float (*pitchAtY)(float y) = nullptr;                              // the axis's inverse
    bool (*transferHover)(int32_t x, int32_t y) = nullptr;             // false
    bool (*transferPress)() = nullptr;                                 // false
    int32_t (*sidePanelsPointer)() = nullptr;                          // -1 none, else a UiCursor
    int32_t (*effectHandleKind)() = nullptr;                           // 0 none
    bool (*scriptHoldsView)() = nullptr;                               // false
    int32_t (*scriptPointer)() = nullptr;                              // -1: cursor 571 / 583
    bool (*pendingCommand)() = nullptr;                                // false
    bool (*horizontalDragHandle)() = nullptr;                          // false
    bool (*toolHandleHovered)() = nullptr;                             // false
    int32_t (*dragState)() = nullptr;                                  // the app's own frame drag
    bool (*selectionBandRunning)() = nullptr;                          // false
    bool (*beginPointerDrag)(int32_t kind) = nullptr;                  // the app's own (2, 4)
    void (*buildContextMenu)(int32_t kind, int32_t x, int32_t y) = nullptr;   // nothing
    float (*snapTimeToGrid)(float time) = nullptr;                     // the time
    void (*scrollView)(int32_t pixels) = nullptr;                      // nothing
    void (*showOpenFilesDialog)() = nullptr;                           // nothing
    void (*toggleRecording)() = nullptr;                               // nothing
    void (*refreshPlaybackAfterChange)(bool keepPlaying) = nullptr;    // nothing
    bool (*learnMode)() = nullptr;                                     // false
    bool (*currentZelLoaded)() = nullptr;                              // true
};
extern AppFrameHooks gAppFrameHooks;
// Connects the renderer's display thread, painter and transitions to the
// shell (zelt; tests that draw the frame).
void installFrameHooks();

// ===========================================================================
// Open queue run and file dispatch (open_queue_run.cpp)
// ===========================================================================

// Command numbers of the file kinds (openFileByCommand).
constexpr int32_t kOpenZel = 1699;
constexpr int32_t kOpenZelList = 1704;
constexpr int32_t kOpenZelScript = 1708;
constexpr int32_t kOpenPng = 1715;
constexpr int32_t kOpenJpeg = 1703;
constexpr int32_t kOpenIni = 1728;
constexpr int32_t kOpenSvp = 1729;
constexpr int32_t kOpenWave = 1694;
constexpr int32_t kOpenMidi = 4052;
constexpr int32_t kOpenCdTrack = 1701;
constexpr int32_t kOpenMp3 = 1700;
constexpr int32_t kOpenFlac = 1705;
constexpr int32_t kOpenOgg = 1706;
constexpr int32_t kOpenOga = 1707;
constexpr int32_t kOpenNone = 0;   // no loader: the entry is dropped

// The command of an extension (".wav", case ignored); kOpenNone when none.
// Kinds that are accepted and dropped (".tif", ".pdf", ...) give their own
// command number, which opens nothing.
int32_t commandOfExtension(const char16_t* extension);
// Arm: the queue runs kOpenQueueDelayCentiseconds from now on the main loop.
// Run: the ZelList pass, then the normal pass, again until the queue is empty
// or a round takes nothing out of it.
void processOpenQueue(bool arm);
// One pass; returns how many entries it took out of the queue.
int32_t openQueuedFiles(bool zelListPass);
void openFileByCommand(int32_t command, const char16_t* path);
// ".tif", ".pdf", ".jpg" from the file's first four bytes, else empty.
void extensionFromSignature(const char16_t* path, char16_t* out, size_t count);
// The drop filter: appends a file of a droppable kind while there is room.
void acceptDroppedFile(const char16_t* path, bool* accepted, bool* full);
// The path's extension with its point ("" when none) into out.
void pathExtension(const char16_t* path, char16_t* out, size_t count);
// ".zellist": closes the open Zels (after the save question) and reads the list.
void openZelListFile(const char16_t* path);

// ===========================================================================
// Single instance and the notification-area icon (instance.cpp, tray_icon.cpp)
// ===========================================================================

// What a hand-over event carries to the main thread.
struct HandOverEvent {
    InstanceMessage::Kind kind;
    std::vector<std::u16string> paths;   // Open: the checked paths
    std::u16string command;              // Activate and Print
};

// A later start: hands its accepted command-line files over. Returns the exit
// code (0 handed over or nothing to hand over, 1 not delivered).
int32_t handOverToFirstInstance(const std::vector<std::string>& arguments);
// The first instance's answer to one message (the server thread): checks it,
// posts what must happen to the main thread, answers kInstanceAck or 0.
uint32_t answerInstanceMessage(const InstanceMessage& message);
// Whether a hand-over path may be queued: absolute, an existing regular file
// with one of kHandOverExtensions.
bool isHandOverPath(const std::u16string& path);
// Main thread: what a hand-over event asks for.
void handleHandOver(const HandOverEvent& event);
// After the loop: later messages are answered 0 (the files would be lost);
// openHandOver takes them again (a new run).
void closeHandOver();
void openHandOver();

// A "Vst" packet of a poke: at least 68 bytes, a UTF-16LE name of 64 bytes
// beginning with "Vst", an int32 payload flag, the payload.
struct VstPacket {
    std::u16string name;
    bool hasPayload = false;
    std::vector<uint8_t> payload;
    bool valid = false;
};
VstPacket parseVstPacket(const std::string& data);
// The pokes acknowledged (names compared without case).
bool isKnownVstPoke(const VstPacket& packet);

// Shows the icon once per run (a second call does nothing). No session bus
// or watcher: one line on stderr, no icon.
void showTrayIcon();
// The tooltip of string 10467 while the icon is shown.
void updateTrayIcon();
// Removes the icon; the next run may show it again (exit, tests).
void resetTrayIcon();
// The program's icon, drawn at size x size pixels (window and tray).
StatusIconImage programIcon(int32_t size);

// ===========================================================================
// Small dialogs and the progress line (dialogs.cpp, progress_line.cpp)
// ===========================================================================

// Dialog resources and their controls.
constexpr int32_t kTextEntryDialog = 1300;
constexpr int32_t kTextEntryPrompt = 1339;
constexpr int32_t kTextEntryText = 1336;
constexpr int32_t kTextEntryCancel = 1337;
constexpr int32_t kTextEntryOk = 1338;
constexpr int32_t kTextEntryThirdButton = 1340;
constexpr int32_t kTimeSignatureDialog = 240;
constexpr int32_t kTimeSignature22 = 1023;
constexpr int32_t kTimeSignature24 = 1024;
constexpr int32_t kTimeSignature34 = 1025;
constexpr int32_t kTimeSignature44 = 1026;
constexpr int32_t kTimeSignature68 = 1027;
constexpr int32_t kTimeSignatureCut = 1028;      // 2/2 shown as the cut-time sign
constexpr int32_t kTimeSignatureCommon = 1029;   // 4/4 shown as the common-time sign
constexpr int32_t kTimeSignatureOther = 1030;
constexpr int32_t kTimeSignatureCancel = 1031;
constexpr int32_t kTimeSignatureOk = 1032;
constexpr int32_t kTimeSignatureNumerator = 1036;
constexpr int32_t kTimeSignatureDenominator = 1037;
constexpr int32_t kTimeSignatureHide = 1161;
// Text buffers of the text-entry dialog, terminator included.
constexpr int32_t kPromptTextCount = 256;

// A dialog's place: centred over the main window a third of the way down, or
// near the pointer inside the work area; x, y are screen pixels.
void centreOnMainWindow(int32_t width, int32_t height, int32_t* x, int32_t* y);
void placeNearPointer(int32_t width, int32_t height, int32_t* x, int32_t* y);
// Restores the minimised main window; false while it stays minimised.
bool restoreMainWindow();
// The text-entry dialog: prompt formatted from a format text; a third button
// only with both caption and callback. The entered text (a buffer valid until
// the next prompt), or nullptr when cancelled or while a prompt is open.
using ThirdButtonCallback = void (*)(DialogModel& dialog, int32_t value);
const char16_t* promptForText(const char16_t* prompt, const char16_t* defaultText,
                              const char16_t* thirdButtonCaption, ThirdButtonCallback callback,
                              WindowHandle owner);
// The time-signature dialog in apply mode: sets the current document's meter.
void showTimeSignatureDialog();

// The progress line over the editor (guarded by gProgressLineMutex; the
// painter reads it under the mutex).
struct ProgressLineRecord {
    int32_t value;               // -1 not shown, 0..100 while shown
    char16_t text[256];          // the operation's text and string 10184, or empty
    int32_t startTime;           // clockCentiseconds of beginProgress
    int32_t timeAt50;            // -1 until the painter first sees 50 or more
    bool seeThrough;             // the notes stay drawn under it
    int32_t lastValueUpdate;     // clockCentiseconds of the last redraw for a value
    int32_t lastTextUpdate;      // ... and for a text
};
static_assert(std::is_trivially_copyable_v<ProgressLineRecord>);
extern ProgressLineRecord gProgressLine;
// An update redraws at most this often (hundredths of a second, per kind).
constexpr int32_t kProgressRedrawCentiseconds = 20;
// Pending key and mouse events an update drops.
constexpr int32_t kProgressDroppedEvents = 8;

void beginProgressLine(const char16_t* text, bool seeThrough, bool scriptContext);
// percent < 0 changes only the text (text may be nullptr: no change).
void setProgressLine(int32_t percent, const char16_t* text, bool scriptContext);
void endProgressLine();
// The line's value, -1 when none is shown (gProgressValue of the scripts).
int32_t progressValue();
// Installs the line behind utils' beginProgress / setProgress / endProgress.
void installProgressLine();

// ===========================================================================
// Pitch row extent (pitch_rows.cpp)
// ===========================================================================

// The pitch axis as the view computes it.
struct PitchAxisGeometry {
    float lowHz;              // lowest frequency shown
    float highHz;             // highest
    int32_t lowStaff;         // staff position of the note number of lowHz
    int32_t highStaff;        // ... of highHz
    int32_t height;           // axis height, pixels
    float pixelsPerLogUnit;   // pixels per unit of natural-log frequency
};
// Staff position of a note number (sharps with the letter below, flats with
// the one above) and whether it is natural.
int32_t staffPosition(int32_t note);
bool isNaturalNote(int32_t note);
// Top and bottom pixel of note's row in the editor view; both 0 without a
// scale axis (display flag 0x10) and frequency guides (0x20).
void pitchRowExtent(uint8_t note, int32_t* top, int32_t* bottom);

// ===========================================================================
// Hooks into the areas still to come
// ===========================================================================

// Audio engine, recording, MIDI and codecs.
struct AppAudioHooks {
    void (*serviceCaptureEvent)() = nullptr;          // nothing
    void (*resetRecordingState)() = nullptr;          // nothing
    void (*releaseCaptureBuffers)(bool all, bool keepWorkFiles, bool keepViewState) = nullptr;   // nothing
    void (*stopPlayback)() = nullptr;                 // nothing (no cursor move)
    void (*afterPlaybackStop)() = nullptr;            // nothing
    void (*releasePlayback)() = nullptr;              // nothing (the output closed, its thread joined)
    bool (*isPlaying)() = nullptr;                    // false
    void (*finishDeferredRemoval)(bool force) = nullptr;   // nothing
    void (*releaseAsioDriver)() = nullptr;            // nothing
    void (*selectAsioDriver)() = nullptr;             // nothing
    void (*releaseMidiInput)() = nullptr;             // nothing
    void (*saveInputDeviceFiles)() = nullptr;         // nothing
    // A computer-keyboard note ends (keys A-F released). Default: nothing.
    void (*onKeyboardNoteOff)(int32_t keyCode) = nullptr;
    // Loaders: false when nothing was opened. Defaults: a note that no reader of the kind is set up.
    bool (*importMidiFile)(const char16_t* path) = nullptr;
    bool (*importAudioFile)(int32_t command, const char16_t* path) = nullptr;
    bool (*importCdTrack)(const char16_t* path) = nullptr;
    bool (*importDeviceConfig)(const char16_t* path) = nullptr;
    bool (*analyseWaveFile)(const char16_t* path) = nullptr;
    // A capture device came or went (SDL's device events). Default: nothing.
    void (*captureDevicesChanged)() = nullptr;
    // The recording's upkeep (auto-stop, a requested stop). Default: nothing.
    void (*inputRecordingUpkeep)() = nullptr;
    // At quit: the capture closes and the analysis of a take ends before the
    // threads' mutexes go. Default: nothing.
    void (*endRecordingAtExit)() = nullptr;
};
extern AppAudioHooks gAppAudioHooks;

// Analysis tables and files.
struct AppAnalysisHooks {
    void (*checkWorkerMemoryBudget)(bool allowNotice) = nullptr;   // nothing
    void (*loadLayerTypes)() = nullptr;               // nothing
    void (*readInstrumentsFile)() = nullptr;          // nothing
    void (*writeTimbreFiles)() = nullptr;             // nothing
    void (*freeLayerTypes)() = nullptr;               // nothing
    void (*writeInstrumentsFile)() = nullptr;         // nothing
    void (*freeSineTable)() = nullptr;                // nothing
};
extern AppAnalysisHooks gAppAnalysisHooks;

// Note editing.
struct AppEditingHooks {
    void (*loadGuitarChords)() = nullptr;             // nothing
    // Default: setTimeSignature(numerator, 1 << denominatorPower) (no sign).
    void (*setDocumentTimeSignature)(int32_t numerator, int32_t denominatorPower, bool symbol) = nullptr;
};
extern AppEditingHooks gAppEditingHooks;

// The renderer, the display thread and the window layout.
struct AppRenderHooks {
    // Sets up drawing into the main window. Default: a plain background, true.
    bool (*createRenderer)(SDL_Window* window) = nullptr;
    void (*releaseRenderer)() = nullptr;              // default: the plain background goes
    // Sets up drawing into a popup window. Default: true.
    bool (*createMenuWindow)(int32_t region, SDL_Window* window) = nullptr;
    // Draws a region (3: the main window). Default: the plain background, when exposed.
    void (*redrawRegion)(bool scriptContext, bool displayThread, int32_t region) = nullptr;
    bool (*isDisplayThreadDrawing)() = nullptr;       // false
    // True while the display draws at its idle pace or has stopped.
    // Default: false (the loop's timer keeps its full pace).
    bool (*displayAtRest)() = nullptr;
    // Input was handled: the display draws its outcome without waiting. Default: nothing.
    void (*requestFrame)() = nullptr;
    // Whether the main window's first frame was presented. Default: true.
    bool (*firstFramePresented)() = nullptr;
    // Starts gDisplayThread; true when a thread runs. Default: none, false.
    bool (*startDisplayThread)() = nullptr;
    // Stops drawing and joins the display thread (the renderer goes with it). Default: nothing.
    void (*stopDisplayThread)() = nullptr;
    void (*noteUserActivity)(bool weak) = nullptr;    // nothing
    void (*restoreWindowState)() = nullptr;           // nothing
    void (*resetItemEffects)() = nullptr;             // nothing
    bool (*setBackgroundImage)(const char16_t* path) = nullptr;   // default: no reader note
    // Shows the popup windows whose first frame was drawn. Default: nothing.
    void (*showDrawnPopups)() = nullptr;
};
extern AppRenderHooks gAppRenderHooks;

// Editor view and pointer input.
struct AppViewHooks {
    // Default: the window title "Zelt".
    void (*updateMainWindowTitle)(const char16_t* text) = nullptr;
    void (*clearViewTexts)() = nullptr;               // nothing
    void (*resetZoomHint)() = nullptr;                // nothing
    // The editor's transient state (selection indices, drag and mode flags,
    // tool state; with the view state unless kept). Default: the hover notes.
    void (*resetEditorState)(bool keepViewState) = nullptr;
    void (*invalidateNoteRenders)(int32_t note, bool deferred) = nullptr;   // nothing
    void (*applySavedViewModes)() = nullptr;          // nothing (view mode, display flags, tool mode)
    void (*endToolDrag)() = nullptr;                  // nothing
    void (*updateHoverReadout)(int32_t x, int32_t y, int32_t region) = nullptr;   // nothing
    void (*choosePointerShape)() = nullptr;           // nothing
    // Key to the edit-view command dispatcher; true when taken. Default false.
    bool (*dispatchKeyCommand)(int32_t keyCode) = nullptr;
    // The program's key code. Default: keyCommandCode (platform_sdl).
    int32_t (*translateVirtualKey)(int32_t virtualKey, int32_t modifiers) = nullptr;
    // A mouse event (x, -y, flags) to the edit input layer. Default: nothing.
    void (*dispatchMouseEvent)(int32_t region, int32_t x, int32_t y, int32_t flags) = nullptr;
    // The left release's note clicks. Default: nothing.
    void (*finishEditorClick)(int32_t x, int32_t y) = nullptr;
    // After the left release's drag end: may play the selection. Default: nothing.
    void (*playOnMouseRelease)() = nullptr;
    // A key release may start playback of the selection. Default: nothing.
    void (*playOnKeyRelease)() = nullptr;
    // The drag helper. Defaults: no drag.
    bool (*dragInProgress)() = nullptr;
    // An event of a type the view registered (its drag timer); true when served.
    bool (*serviceEvent)(const SDL_Event& event) = nullptr;
    void (*armDrag)(int32_t x, int32_t y, uint32_t message) = nullptr;
    void (*dragMouseMove)(int32_t x, int32_t y) = nullptr;
    void (*endDrag)() = nullptr;
    // The view's time zoom transition. Default: the zoom is taken at once
    // into gViewState. (Scroll transitions are gZelAppHooks'.)
    void (*startZoomTransition)(float zoom, int32_t anchorX) = nullptr;
    void (*zoomFrequencyAxis)(int32_t step) = nullptr;       // nothing
    void (*scrollViewVertically)(int32_t delta) = nullptr;   // nothing
    // Width of the note area, logical pixels. Default: the window's.
    int32_t (*noteAreaWidth)() = nullptr;
    // Extent of the horizontal scroll, pixels. Default: from the length and zoom.
    void (*setScrollExtent)(int32_t extentPixels) = nullptr;
    // The pitch axis. Defaults: a zero geometry, y 0, key 0.
    void (*computePitchAxis)(PitchAxisGeometry* geometry) = nullptr;
    int32_t (*scaleAxisY)(int32_t note, int32_t key, int32_t height, int32_t lowStaff,
                          int32_t highStaff) = nullptr;
    int32_t (*midiNoteToY)(int32_t note, int32_t height, float pixelsPerLogUnit, float logLowHz) = nullptr;
    int32_t (*documentKey)() = nullptr;
};
extern AppViewHooks gAppViewHooks;

// Panels, menus and the effects catalogue.
struct AppPanelHooks {
    void (*registerBuiltinEffects)() = nullptr;       // nothing
    // Creates the side panels, reads the status file, sets up the inputs.
    // Default: readStatusFile(true).
    void (*buildSidePanels)() = nullptr;
    void (*loadInteractiveHelp)() = nullptr;          // nothing
    void (*updateSidePanels)(int32_t mode) = nullptr; // nothing
    void (*applyScriptMenuChanges)() = nullptr;       // nothing
    void (*runPendingControllerCommand)() = nullptr;  // nothing
    void (*freeSidePanels)() = nullptr;               // nothing
    void (*freeEffectsCatalogue)() = nullptr;         // nothing
    bool (*closeMenus)(bool flag) = nullptr;          // false
    bool (*closePopupMenu)() = nullptr;               // false
    // Mouse on the menu bar, the popup menu and the panels; true when taken.
    bool (*menuBarMouse)(int32_t x, int32_t y, bool doubleClick, bool release, int32_t region) = nullptr;
    bool (*popupMenuClick)(int32_t x, int32_t y, int32_t region) = nullptr;
    // A right-button release in a drop-down's window; true when taken. Default: false.
    bool (*rightClickMenuItem)() = nullptr;
    // A press, or the left button's release (release set), on the side panels.
    bool (*sidePanelsMouse)(int32_t x, int32_t y, bool doubleClick, bool right, bool release) = nullptr;
    // Wheel rows to the panel under the pointer; true when taken. Default false.
    bool (*sidePanelsWheel)(int32_t rows) = nullptr;
    // The capture devices and MIDI input, which ask the sound servers (JACK)
    // for their ports: after the first frame, before any input. Default: nothing.
    void (*startDeviceInputs)() = nullptr;
};
extern AppPanelHooks gAppPanelHooks;

// The scripting interface and the script editor.
struct AppScriptingHooks {
    // Starts the interpreter and the module; the answer is ignored.
    bool (*startScripting)() = nullptr;               // default: nothing, true
    void (*stopScripting)() = nullptr;                // nothing
    void (*stopAllScripts)() = nullptr;               // nothing
    void (*closeScriptEditor)() = nullptr;            // nothing
    void (*keepScriptWindowsAbove)(bool onlyRaise) = nullptr;    // nothing
    void (*restackWindows)(bool scriptWindows) = nullptr;        // nothing
    void (*reanchorScriptWindows)() = nullptr;        // nothing
    void (*updateTkRoot)() = nullptr;                 // nothing
    // The script editor's window is shown (the loop keeps its full pace). Default false.
    bool (*scriptEditorShown)() = nullptr;
    // Running scripts need the 10 ms tick: a timer binding, a refresh due
    // later or a visible script window to pump. Default false.
    bool (*scriptsNeedTimer)() = nullptr;
    // What start-up leaves until the first frame was presented (the
    // completion engine). Default: nothing.
    void (*startAfterFirstFrame)() = nullptr;
    // The scripts the status file restarts wait for the interpreter's start
    // (defer), then run (runDeferred). Default: nothing.
    void (*deferScriptRestarts)() = nullptr;
    void (*runDeferredScriptRestarts)() = nullptr;
    bool (*scriptRunning)() = nullptr;                // false
    // While a script runs, queues a window message for it; true when queued.
    bool (*deferScriptEvent)(uint32_t message, int64_t wParam, int64_t lParam) = nullptr;
    bool (*handleScriptShortcut)(int32_t key, int32_t modifiers, bool press) = nullptr;     // false
    bool (*dispatchKeyToScripts)(bool press, int32_t key, int32_t modifiers, int32_t character) = nullptr;
    bool (*dispatchMouseToScripts)(bool press, int32_t button, bool doubleClick, int32_t modifiers) = nullptr;
    void (*runScriptTimerBindings)() = nullptr;       // nothing
    void (*runScriptMouseMoveBindings)() = nullptr;   // nothing
    bool (*importScriptPackage)(const char16_t* path) = nullptr;   // default: no reader note
};
extern AppScriptingHooks gAppScriptingHooks;

// Separation and the exchange with other programs.
struct AppSeparationHooks {
    // Takes the recordings it separates out of the open queue. Default: every
    // recording is removed with one message that no reader of them is set up.
    void (*startZelling)() = nullptr;
    void (*dropUnfinishedZels)() = nullptr;           // nothing
    void (*restartUnfinishedJobs)() = nullptr;        // nothing
    void (*checkCudaForSeparation)() = nullptr;       // nothing
    void (*separationServiceTick)() = nullptr;        // nothing
    bool (*isZellingRunning)() = nullptr;             // false
    // Asks and cancels all separation; false when the user declines. Default true.
    bool (*cancelAllZelling)() = nullptr;
    void (*remoteSeparationStartup)() = nullptr;      // nothing
    void (*remoteSeparationShutdown)() = nullptr;     // nothing
};
extern AppSeparationHooks gAppSeparationHooks;

// The notation builder and the file dialogs.
struct AppDocumentHooks {
    void (*clearNotationBuilder)() = nullptr;         // nothing
    // Offers to save the modified Zels; false when the user cancelled (or a
    // save failed). Default: each modified Zel is saved to its document; a
    // failure shows a message and answers false.
    bool (*saveAllModified)(bool allowCancel) = nullptr;
    // ".zellist" from the queue. Default: openZelListFile's own steps.
    void (*openZelListFile)(const char16_t* path) = nullptr;
};
extern AppDocumentHooks gAppDocumentHooks;

// What start-up measures of the machine; tests put in their own.
struct AppSystemHooks {
    // Free bytes on the shared data folder's drive; false when unknown.
    // Default: freeDiskBytes.
    bool (*freeDiskBytes)(uint64_t* bytes) = nullptr;
    // Counts the processors into the globals; returns the cores. Default: countProcessors.
    int32_t (*countProcessors)() = nullptr;
};
extern AppSystemHooks gAppSystemHooks;

// Every hook above to its default (tests).
void resetAppHooks();
// Connects the areas built above the document (notation, scripting, ...) to
// these hooks and to the lower areas' hooks. zelt calls it before
// startProgram; tests of the shell do not.
void installAreaHooks();
// The editor's pointer and key input into the shell's hooks (editor_wiring.cpp).
void installEditorWiring();
// The older modules' hooks: the notation hand-over's file, the older frame's
// drop handler (legacy_wiring.cpp).
void installNotationHandoverHooks();
// Tests: the shell's run state to its start values (no quit posted, no
// deadline, no first pass, the progress line hidden, the icon removed).
void resetShellState();
// The default of saveAllModified (tests call it through the hook).
bool saveModifiedZels(bool allowCancel);
