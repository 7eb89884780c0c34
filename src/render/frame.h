// render/frame: the main window's own chrome and its frames. The layout of
// the frame (borders, caption buttons, scroll tracks and thumbs, prompts,
// credits, pitch axis) and the hover state the painter reads; the display
// thread that owns the renderer, paces the frames and serves the other
// threads' drawing requests; the frame painter in its fixed order; note
// animations and the eased scroll and zoom transitions of the view.
// Owns every global below. The layout runs on the drawing thread under
// gDisplayMutex (and on the main thread at start-up); hover state is written
// by the main thread and read by the painter (atomics); transitions change
// under gRenderCacheMutex.
// Uses: render.h, document, utils, platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "render/render.h"

// ===========================================================================
// Layout (frame_layout.cpp)
// ===========================================================================

// Constants of the frame, logical pixels.
constexpr int32_t kCaptionHeight = 27;
constexpr int32_t kCaptionButtonWidth = 46;
constexpr int32_t kCaptionButtonHeight = 28;
constexpr int32_t kMenuBarTop = 33;
constexpr int32_t kMenuBarHeight = 26;
constexpr int32_t kNoteAreaTopGap = 42;     // below the strip under the menu bar
constexpr int32_t kBottomStripHeight = 40;  // the note area ends this far above the client bottom
constexpr int32_t kBottomStripOverhang = 5; // the strip reaches this far below the client bottom
constexpr int32_t kScrollBarSize = 18;
constexpr int32_t kMinThumbLength = 48;
constexpr int32_t kFrameMinWidth = 960;
constexpr int32_t kFrameMinHeight = 720;
constexpr int32_t kWorkAreaMargin = 4;
constexpr int32_t kCreditsWidth = 636;
constexpr int32_t kCreditsHeight = 420;
constexpr uint32_t kDarkBackground = 0xFF06141E;

// Caption buttons, left to right.
enum CaptionButton : int32_t { kButtonMinimise = 0, kButtonMaximise = 1, kButtonFullScreen = 2, kButtonClose = 3 };
// Border rectangles.
enum FrameEdge : int32_t { kEdgeLeft = 0, kEdgeRight = 1, kEdgeTop = 2, kEdgeBottom = 3 };

// The window frame's state as the layout reads it (the shell writes it).
// 0 minimised, 1 normal, 2 maximised, 3 full screen.
extern std::atomic<int32_t> gFrameWindowState;
// The window was made while desktop composition was off (never here).
extern std::atomic<bool> gFrameCompositionOff;

// Every rectangle of the layout, logical client pixels.
struct FrameLayout {
    RenderRect client;            // the whole client area
    RenderRect borders[4];        // FrameEdge order; empty without a border
    int32_t borderWidth;
    RenderRect caption;           // the caption strip
    RenderRect buttons[4];        // CaptionButton order
    RenderRect topBorderHit;      // the top border up to the minimise button
    int32_t menuBarBottom;
    int32_t menuStripHeight;      // the strip below the menu bar
    int32_t noteAreaTop;
    RenderRect editorView;        // the editor's note area (editorViewRect)
    RenderRect horizontalTrack;
    RenderRect horizontalThumbArea;
    RenderRect horizontalThumb;   // empty without a document
    RenderRect verticalTrack;
    RenderRect verticalThumbArea;
    RenderRect verticalThumb;
    RenderRect credits;
    RenderRect recordingBox;
    bool done;                    // a layout has been made
};
static_assert(std::is_trivially_copyable_v<FrameLayout>);
extern FrameLayout gFrameLayout;
// The client area inset by the border, logical pixels.
extern RenderRect gMainClientRect;
// The pitch axis at the left of the note area.
extern RenderRect gPitchAxisRect;
// The painter recomputes gPitchAxisRect at its next frame.
extern std::atomic<bool> gPitchAxisRefresh;
// Credits overlay opened at this clockCentiseconds; -1 closed.
extern std::atomic<int32_t> gCreditsShownAt;

// Whole layout from the client size (physical pixels) and the display scale;
// nothing in window state 0. True.
bool layoutWindowFrame();
// The same from a client size given in logical pixels (tests, benchmarks).
bool layoutWindowFrameForSize(int32_t width, int32_t height);
bool layoutPitchAxis();
void layoutPitchAxisX();
bool layoutCreditsRect();
bool layoutRecordingBox();
void layoutScrollBars();
void layoutScrollThumbs();
// A thumb in its track: frames of the document and the first and last shown
// (horizontal); the full and the displayed range (vertical). At least 48 px.
RenderRect horizontalThumbFor(const RenderRect& track, int32_t frames, int32_t first, int32_t last);
RenderRect verticalThumbFor(const RenderRect& track, float lo, float hi, float a, float b);
// The displayed frequency range is narrower than the full one by more than 1 Hz.
bool verticalThumbShown();
// The open-file prompt: the drawn image (large) or its hit box.
void promptRect(RenderRect* out, bool large);
// The record prompt's hit box, and the rectangle its image is drawn in.
void recordPromptRect(RenderRect* out, bool large);
// The strip below the menu bar: client logical pixels, or screen pixels at the display scale.
void menuStripRect(RenderRect* out, bool screen);
// The editor view moved right by the pitch axis: device pixels unless unscaled.
void sidePanelRect(RenderRect* out, bool unscaled);
void copyMainClientRect(RenderRect* out);
// y of a MIDI pitch on the pitch axis (the view's hook, or the full range
// laid over the note area).
float pitchToY(float pitch);
// The note area: from the pitch axis's right to the vertical track's left,
// from its top to the bottom strip.
RenderRect noteAreaRect();
// The time range the last frame showed (seconds).
void shownTimeRange(float* start, float* end);
void setShownTimeRange(float start, float end);

// Hover state of the chrome: written by the main thread's hit tests, read by
// the painter without a lock.
struct FrameHoverState {
    std::atomic<int32_t> horizontalPart{0};  // 0 none, 1 thumb, 2 before, 3 after
    std::atomic<int32_t> verticalPart{0};
    std::atomic<bool> edges[4] = {};         // FrameEdge order
    std::atomic<bool> caption{false};
    std::atomic<bool> buttons[4] = {};       // CaptionButton order
    std::atomic<bool> buttonPressed{false};
    std::atomic<bool> pitchAxis{false};
    std::atomic<bool> bottomStrip{false};
    std::atomic<bool> levelSection{false};
    std::atomic<bool> ruler{false};
    std::atomic<int32_t> scaleItem{-1};
    std::atomic<int32_t> barLine{-1};
    std::atomic<int32_t> markerItem{-1};
    std::atomic<bool> loopBand{false};
    std::atomic<bool> loopStart{false};
    std::atomic<bool> loopEnd{false};
    std::atomic<bool> loopWhole{false};
    std::atomic<bool> menuStrip{false};
    std::atomic<bool> openPrompt{false};
    std::atomic<bool> recordPrompt{false};
    std::atomic<float> pointerTime{0.0f};
    std::atomic<float> pointerPitch{0.0f};
    std::atomic<bool> loopStrip{false};
    std::atomic<int32_t> transferItem{-1};
    std::atomic<bool> menuBar{false};
    std::atomic<int32_t> pointerX{0};        // last pointer position, logical client pixels
    std::atomic<int32_t> pointerY{0};
    std::atomic<int32_t> menuHoverStamp{0};  // centiseconds of the last plain point
};
extern FrameHoverState gFrameHover;
// Every flag cleared, parts 0, items -1 (the scale item kept when asked).
void clearFrameHover(bool keepScaleItem);

// ===========================================================================
// Transport, view, panels and inputs as the frame sees them (hooks)
// ===========================================================================

struct TransportState {
    bool playing;         // playback runs
    bool playsCurrent;    // it plays the current document
    bool looping;
    int32_t group;        // 0 none, 1 the current selection, 2 another group
};

// Hover readout the view prepares.
struct HoverReadout {
    const char16_t* keyText;      // non-empty while the readout is active
    const char16_t* firstText;
    const char16_t* secondText;
    const char16_t* pitchText;
    const char16_t* alternativePitchText;
    bool hideAlternative;
    int32_t level;                // 0..32767, negative none
    int32_t activeNote;           // -1 none
    int32_t objectKind;           // 2 an unpitched note
    bool selectionInProgress;
};

// The progress line as the frame reads it (the shell's, under gProgressLineMutex).
struct ProgressSnapshot {
    int32_t value;       // -1 none, 0..100
    int32_t startTime;   // clockCentiseconds
    int32_t timeAt50;    // -1 until a frame saw 50
    bool seeThrough;
    char16_t text[256];
};

// What the frame calls in later areas. nullptr does the default written beside it.
struct RenderFrameHooks {
    // Transport (audio area).
    bool (*transportState)(TransportState* out, bool countPending) = nullptr;  // nothing plays
    bool (*isRecording)() = nullptr;                                           // false
    // The transport's reported play position (seconds) and when it was reported (ms); false none.
    bool (*playPosition)(float* seconds, int32_t* reportedAt) = nullptr;
    float (*playbackRangeEnd)() = nullptr;                                     // document length
    float (*transportStartTime)() = nullptr;                                   // 0 (start + offset)
    // Moves the transport's start time (caller holds gOutputDeviceMutex). Default: nothing.
    void (*setTransportStartTime)(float seconds) = nullptr;
    bool (*stopsAtLoopEnd)() = nullptr;                                        // false
    bool (*loopRangeOn)() = nullptr;                                           // false
    // An analysis runs: its fraction done. Default false.
    bool (*analysisRunning)(float* fraction) = nullptr;
    // The view.
    void (*computePitchAxis)() = nullptr;                                      // nothing
    float (*pitchToY)(float pitch) = nullptr;          // default: the full range over the note area
    float (*frequencyToY)(float hz) = nullptr;         // default: log over the displayed range
    int32_t (*dragState)() = nullptr;                  // 0
    bool (*pointerHeld)() = nullptr;                   // false
    bool (*readout)(HoverReadout* out) = nullptr;      // inactive
    void (*noteName)(int32_t pitch, char16_t* out, int32_t count) = nullptr;   // sharps with octave
    // Fills the key colours and draws the notes (pass 1, then 0) of the frame range. Nothing.
    void (*fillKeyColours)(KeyColourSum* sums) = nullptr;
    void (*drawRegionHook)(int32_t a, int32_t b) = nullptr;
    void (*unmarkNoteBitmaps)() = nullptr;
    void (*drawBarGrid)(uint32_t* count, int32_t pass) = nullptr;
    void (*drawNotes)(uint32_t* count, int32_t pass, int32_t firstFrame, int32_t lastFrame) = nullptr;
    void (*renderNoteBitmaps)(int32_t firstFrame, int32_t lastFrame) = nullptr;
    void (*drawTransferOverlay)(uint32_t* count) = nullptr;
    void (*dropUnusedNoteBitmaps)(bool playing, bool looping) = nullptr;
    void (*drawSelection)(uint32_t* count) = nullptr;
    void (*resetFrameNoteCount)() = nullptr;
    void (*scrollTimeIntoView)(float time, float end, bool pageAhead) = nullptr;   // nothing
    bool (*loopStripShown)() = nullptr;                                            // false
    void (*drawLoopStripContent)(uint32_t* count, int32_t pass) = nullptr;
    void (*drawLoopStrip)() = nullptr;
    // The document lanes: fills (track data held) and names. Nothing.
    void (*drawDocumentLanes)(uint32_t* count) = nullptr;
    void (*drawDocumentLaneNames)() = nullptr;
    // Pixels under the pitch axis the document lanes take. Default 0.
    int32_t (*pitchAxisBottomInset)() = nullptr;
    void (*drawLoopRegion)(uint32_t* count, int32_t pass) = nullptr;
    void (*drawScrollBarMarks)(uint32_t* count) = nullptr;
    void (*drawRulerTexts)() = nullptr;
    void (*drawEffectHandles)() = nullptr;
    void (*drawGuitarChords)() = nullptr;
    bool (*viewDrawHook)(float hz) = nullptr;                                      // false
    bool (*pitchSnapping)() = nullptr;                                             // false
    bool (*pitchGuides)() = nullptr;                                               // false
    bool (*pitchAxisShown)() = nullptr;                                            // true
    // Pitch classes (bit 0 = C) of the guides at a time; default all twelve.
    int32_t (*guidePitchClasses)(float time) = nullptr;
    // Panels and menus.
    bool (*editorViewRect)(RenderRect* out) = nullptr;   // default below the menu bar, 4 px in
    int32_t (*menuStripHeight)() = nullptr;              // 0
    // One pass over the side panels; false, with nothing drawn, while another
    // thread holds them (the display thread never waits for them).
    bool (*drawSidePanels)(uint32_t* count, int32_t stage) = nullptr;
    // The rectangles (logical pixels, at most capacity) in which the side
    // panels draw over an opaque ground of their own; 0 without panels, -1
    // while another thread holds them.
    int32_t (*sidePanelGround)(RenderRect* out, int32_t capacity) = nullptr;
    void (*drawMenuBar)(uint32_t* count, int32_t region, int32_t pass) = nullptr;
    void (*drawMenus)(int32_t region) = nullptr;
    void (*updateMenuItems)() = nullptr;
    void (*drawPopupWindow)(int32_t region) = nullptr;
    void (*drawPopupWindowTexts)(int32_t region) = nullptr;
    void (*drawInteractiveHelp)(int32_t now) = nullptr;
    bool (*isAnyMenuOpen)() = nullptr;                   // false
    bool (*isSubmenuOpen)() = nullptr;                   // false
    bool (*isPopupMenuOpen)() = nullptr;                 // false
    // When an open menu's window first shows its texts (clockMilliseconds);
    // -1 (the default) for none. The display thread draws a frame of it then.
    int32_t (*menuTextsDue)() = nullptr;
    bool (*isPanelInteractionActive)() = nullptr;        // false
    // Recording and learn (audio area).
    void (*drawInputPrompt)(uint32_t* count, int32_t pass) = nullptr;
    void (*addLearnKeyColours)(KeyColourSum* sums) = nullptr;
    void (*drawLearnedKeyMarks)() = nullptr;
    bool (*learnMode)() = nullptr;                       // false
    // The shell.
    bool (*readProgressLine)(ProgressSnapshot* out) = nullptr;   // none
    void (*markProgressAt50)(int32_t centiseconds) = nullptr;
    bool (*selectionHasNotes)() = nullptr;               // false
    bool (*dragInProgress)() = nullptr;                  // an editor or side-panel drag; false
    void (*updateViewScrollExtent)() = nullptr;          // nothing
    bool (*isMinimised)() = nullptr;                     // false
    bool (*scriptExecuting)() = nullptr;                 // false
    bool (*notesBusy)() = nullptr;                       // false
    void (*reanchorScriptWindows)() = nullptr;
    void (*setPopupOpaque)(int32_t region) = nullptr;    // default: popupFrameDrawn
    void (*wakeMainThread)() = nullptr;                  // a popup waits to be shown; nothing
    // A compositing manager draws the window's screen, so that its opacity
    // shows (a menu window is then shown transparent at once). Default false.
    bool (*windowComposited)(SDL_Window* window) = nullptr;
    bool (*greenScreen)() = nullptr;                     // false
    // The main thread's view data: the Zel entry writes a frame would make
    // (the follow rule's scroll, a zoom step) are posted here. Default:
    // dropped when no main thread takes them (tests read them back).
    void (*postViewWrite)(bool zoom, float value) = nullptr;
};
extern RenderFrameHooks gRenderFrameHooks;

// Transport state through the hook (nothing plays by default).
TransportState frameTransportState(bool countPending);

// ===========================================================================
// Display thread and pacing (display_thread.cpp)
// ===========================================================================

extern std::atomic<bool> gDrawOnMainThread;
extern std::atomic<bool> gDrawInProgress;
extern std::atomic<int32_t> gLastActivityTime;
extern std::atomic<int32_t> gLastFrameTime;
// Frames of the main window presented since the start (benchmarks, tests).
extern std::atomic<int64_t> gMainFramesDrawn;

// redrawRegion of the shell: draws a region (0-2 popups, 3 main window) if
// the rules allow it.
void drawRegionIfAllowed(bool scriptContext, bool displayThread, int32_t region);
// isDisplayThreadDrawing: no main-thread draw is pending.
bool displayThreadDraws();
// noteUserActivity: strong stamps now, weak at most 2 s back. Wakes a
// display that had stopped drawing.
void stampUserActivity(bool weak);
// Input was handled: the display thread looks at once, and a drag draws its
// next frame as soon as the pace allows (any thread).
void requestFrame();
// True while the display draws at its idle pace or has stopped (two idle
// seconds, nothing playing, recording, dragging, animating or showing
// progress): nothing it shows needs the main loop's full pace.
bool displayAtRest();
// The pacing interval (ms) for the state now; sets the activity stamp while
// recording or playing the current document.
int32_t frameInterval(int32_t now);
// Blocks until the next frame is due; returns the stamp stored in gLastFrameTime.
int32_t paceFrames();
// The sleep paceFrames uses between its checks (tests put in a clock step).
void setPaceSleep(std::function<void(int32_t milliseconds)> sleep);

// The display thread: started once (serving requests only), drawing once
// startDisplayThread has run. Owns the renderer from its start.
bool startRenderServer();
bool startDisplayThread();
// Stops drawing, releases the renderer on the thread and joins it.
void stopDisplayThread();
bool isDisplayThreadRunning();
// Runs job on the renderer's thread and waits: at once when the caller is
// that thread or no display thread runs. The caller holds gDisplayMutex
// (taken here when it does not).
void runOnRenderThread(const std::function<void()>& job);
// The event hold (setSdlEventHold) of the renderers the display thread owns:
// takes a window's size and display changes pushed on another thread while
// the display thread runs and the window's renderer is the software one, and
// pushes them again from the display thread before its next frame or job.
bool holdRendererWindowEvent(const SDL_Event& event);
// The pump guard (setSdlPumpGuard) of those renderers. A size change read
// from the X server changes the window's size while the display thread may
// be making the window's framebuffer from it (a framebuffer whose rows are
// not the window's, shown sheared until the next size change): while such
// a renderer is held, the main thread pumps under gDisplayMutex, which
// frames are drawn under. A mutex held elsewhere for longer than a frame
// means no frame is being drawn; the pump then goes on without it.
bool enterWindowEventPump();
void leaveWindowEventPump();
// The window's renderer, just made on the display thread, is the software one.
void holdWindowEventsForRenderer(SDL_Window* window);
// createRenderer and releaseRenderer as requests.
bool createRendererOnDisplayThread(SDL_Window* window);
void releaseRendererOnDisplayThread();
// Popup region set-up as a request: device, sprite, fonts, textures.
bool createMenuWindowOnDisplayThread(int32_t region, SDL_Window* window);

// ===========================================================================
// Frame painting (frame_painter.cpp)
// ===========================================================================

// gDisplayMutex held by the caller. clip is gMainClientRect for region 3.
// layOut: the main thread's draw of a layout it asked for (gDrawOnMainThread
// as the caller read it); the renderer is reset and the window laid out first.
void drawFrameRegion(SDL_Window* window, const RenderRect& clip, int32_t region, bool layOut);

// The side panels' layer (panel_layer.cpp), drawing thread. After the shape
// pass appended batch vertices first .. *count - 1: keeps the three passes'
// output and, when all of it lies on the panels' ground, takes the shapes out
// of the batch and answers true (the frame then skips the image and text
// passes and draws the layer after the batch). When a pass or the ground
// cannot read the panels (another thread holds them), it keeps the panels as
// keepPanelLayer does, or answers false with the shapes left in the batch.
bool preparePanelLayer(uint32_t first, uint32_t* count);
// The frame could not read the panels: drops the batch vertices from first
// on; the layer stays in use when the last frame drew through it, so that the
// panels drawn last stand (otherwise this frame shows none). Answers whether
// the layer is in use.
bool keepPanelLayer(uint32_t first, uint32_t* count);
bool panelLayerInUse();
// The layer onto the frame, its texture redrawn first if the output changed.
void drawPanelLayer();
// How often the layer's texture was redrawn (benchmarks, tests).
int64_t panelLayerRedraws();
const char16_t* programTitle();
// The displayed play position, hundredths of a second; 2147483647 when nothing plays.
extern std::atomic<int32_t> gDisplayedPlayPosition;
// Times of the last wheel scrolls (ms), read by the status line.
extern std::atomic<int32_t> gLastHorizontalWheel;
extern std::atomic<int32_t> gLastVerticalWheel;

// The status line's text and the level readout for the state now (tests).
void statusLineText(char16_t* out, int32_t count);
void levelReadoutText(char16_t* out, int32_t count);
// The progress display's alpha for the state now (0 none).
float progressAlpha(int32_t nowCentiseconds);
// A wrapped play position into the loop (seconds); moves the transport's start.
float wrapPlayPosition(float position, float loopStart, float loopEnd);
// The frequency guides of a displayed range: frequency and strength of each line.
struct GuideLine {
    float hz;
    bool strong;
};
int32_t frequencyGuides(float lowHz, float highHz, bool snapping, bool guidesOption, GuideLine* out,
                        int32_t capacity);
// 20 x log10(level / 32767) with the floor of -193.0 dB at 0.
float levelDecibels(int32_t level);

// ===========================================================================
// Note animations and view transitions (item_effects.cpp)
// ===========================================================================

// One timed effect on a note's cached render.
struct NoteAnimation {
    int32_t kind;        // 1 a flash (queueItemFlash)
    uint8_t flags;       // 1 repeating, 2 removable as a group, 4 made during playback
    float value1;
    float value2;
    int32_t startTime;   // clockCentiseconds
    int32_t duration;    // hundredths of a second
};
static_assert(sizeof(NoteAnimation) == 24);
static_assert(std::is_trivially_copyable_v<NoteAnimation>);
using ItemEffect = NoteAnimation;

constexpr int32_t kMaxNoteAnimations = 8;
// The list a render entry embeds.
struct NoteAnimationList {
    uint8_t count;
    NoteAnimation* items[kMaxNoteAnimations];
};
static_assert(std::is_trivially_copyable_v<NoteAnimationList>);
// Appends a copy (dropped when full); false only without a list.
bool appendNoteAnimation(NoteAnimationList* list, const NoteAnimation& animation);
void freeNoteAnimations(NoteAnimationList* list);

// The render cache (the view's) as this area reaches it.
struct RenderCacheHooks {
    // The note's render entry list; nullptr when none (creates one unless noCreate).
    NoteAnimationList* (*renderEntry)(int32_t note, int32_t part, bool noCreate, bool playing, bool looping) = nullptr;
};
extern RenderCacheHooks gRenderCacheHooks;
bool queueItemEffect(int32_t note, int32_t part, const NoteAnimation& animation, bool noCreate, bool lockDisplay);
bool queueItemFlash(int32_t note, int32_t part, int32_t delay, bool lockDisplay);

// The two pulses (kind 4, flags 3, 100 and 50).
extern NoteAnimation gSelectionPulse[2];

struct ScrollTransition {
    float from;
    float to;
    int32_t startTime;  // -1 idle
    int32_t duration;   // >= 0 stepped, < 0 eased over |duration|
};
struct ZoomTransition {
    float fromZoom;
    float toZoom;
    int32_t startTime;
    int32_t duration;
    float anchor;
};
extern ScrollTransition gScrollTransition;
extern ZoomTransition gZoomTransition;

void resetItemEffectState();
// The view's scroll position and zoom as the transitions leave them (read
// under gRenderCacheMutex: the display thread steps them).
float currentScrollPixels();
float currentTimeZoom();
void startScrollTransition(float target, bool fast, bool immediate, bool eased);
void stepScrollTransition(bool force);
void resetScrollTransition();
bool isScrollTransitionRunning();
void startZoomTransition(float target, bool atPointer, float anchorX);
void stepZoomTransition(bool force);
void resetZoomTransition();
bool isZoomTransitionRunning();
// Hooks that do nothing.
void beforeLayerChangeHookA();
void beforeLayerChangeHookB();
void afterViewChangeHook();
void noteRenderHook(bool flag, const void* note);

// Resets everything of this header (tests).
void resetFrameState();
