// view: the editor's view of the current document: the time and pitch axes
// that map seconds and hertz to pixels and back, snapping of the selected time
// range, panning, the editor's modes and the window title, rendering a range
// to a wave file, and the analysis' worker-thread count.
// The view state lives where the lower areas reach it (gTimeZoom, gScrollX,
// gScrollXMax in document/zel_view_state.h; gViewLowFreq .. gDocHighPitch in
// document/time_base.h; gViewRect is the frame layout's editor rectangle);
// this header names them all. Main thread writes; the display thread reads.
// Uses: platform, utils, document, analysis, editing, audio, render.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/zel_view_state.h"
#include "render/frame.h"
#include "render/render.h"
#include "utils/utils.h"

struct NoteBody;

// ===========================================================================
// View state (view_state.cpp)
// ===========================================================================

// The editor's area in client logical pixels: the frame layout's editor rectangle.
inline RenderRect& gViewRect = gFrameLayout.editorView;
// y of the top of the pitch axis and the free space under it (logical pixels).
// Main thread writes (the layout); both threads read.
extern int32_t gAxisTop;             // 67 at start
extern int32_t gAxisBottomMargin;    // 40 at start
// Height of one staff step on the scale axis (pixels; the axis grows to fit).
extern float gStaffStepHeight;       // 3 at start
constexpr int32_t kMinAxisHeight = 120;
constexpr int32_t kMaxAxisHeight = 65536;
// Pixels per second at zoom 1.
constexpr float kPixelsPerSecondAtZoom = 32.0f;

// The modes of the editor (their storage is the settings record and utils' atomic).
inline int32_t& gPlaybackMode = gViewSettings.viewMode;        // 1, 2; 3 after a change while the window exists
inline int32_t& gDisplayFlags = gViewSettings.displayFlags;    // 0x10 scale axis, 0x20 log axis
// Tool modes (gToolMode, utils).
constexpr int32_t kToolMove = 4;
constexpr int32_t kToolDrawPitch = 8;
constexpr int32_t kToolUnpitched = 64;
constexpr int32_t kToolJoin = 128;
constexpr int32_t kToolSplit = 256;
constexpr int32_t kToolTransfer = 512;
constexpr int32_t kDisplayScaleAxis = 0x10;
constexpr int32_t kDisplayLogAxis = 0x20;
// The mode asked for last while the main window existed (audio's pause reads it).
extern std::atomic<int32_t> gPlaybackModeAsked;
// Set before a file dialog: the next pointer update shows the arrow once.
extern std::atomic<uint8_t> gArrowPending;
// Audio capture into a document is being set up, runs or is being finished.
inline std::atomic<bool>& gAudioCaptureBusy = gRecording;
// View options read where they live.
bool showBarlines();        // gStatusValues.barlines
bool showBeatMarkers();     // gStatusValues.beatMarkers
bool snapToBeatMarkers();   // gViewSettings.snapToBeatMarkers

// Every value of this area to its start value (tests).
void resetViewState();

// ===========================================================================
// Hooks into areas above the view (installed by them; nullptr = default)
// ===========================================================================

struct ViewHooks {
    // Chooses the pointer shape for the hover state. Default: nothing.
    void (*choosePointerShape)() = nullptr;
    // Drops cached note drawings (note -1 all). Default: gZelViewHooks' hook.
    void (*invalidateNoteRenders)(int32_t note, bool deferred) = nullptr;
    // Lowest and highest non-zero frequency of a note part's frames
    // [firstFrame, lastFrame] from its render-cache entry, and whether the
    // entry marks the scanned frame. False when the note has no render (default).
    bool (*renderFrequencyRange)(int32_t note, int32_t part, int32_t firstFrame,
                                 int32_t lastFrame, float* lowHz, float* highHz,
                                 bool* marked) = nullptr;
    // Writes a Standard MIDI File of a track's notes in [start, end) seconds
    // (end < 0: all; node: only its notes when it has any); bodyTiming takes
    // times from the sounding frames. Default: the audio engine's writeMidiFile.
    bool (*writeMidiFile)(const char16_t* path, int32_t track, float start, float end,
                          const NoteGroupNode* node, bool bodyTiming) = nullptr;
    // The render engine's range render (tests put in a fake). Default:
    // renderRangeToWaveFile.
    bool (*renderRange)(float start, float end, const NoteGroupNode* node,
                        const char16_t* destination, int32_t rate, int32_t channels,
                        int32_t bits, int32_t track) = nullptr;
    // Clears the transfer-harmonics state. Default: the document's transfer reset.
    void (*leaveTransferMode)() = nullptr;
    // Pointer position in the main window (logical pixels). Default: SDL's.
    void (*pointerPosition)(int32_t* x, int32_t* y) = nullptr;
    // Moves the system pointer to a main-window position (physical pixels).
    // Default: SDL_WarpMouseInWindow on the main window.
    void (*warpPointer)(int32_t x, int32_t y) = nullptr;
    // Asks for a frame of the main window. Default: the frame's redraw request.
    void (*redrawMainWindow)() = nullptr;
};
extern ViewHooks gViewHooks;
void resetViewHooks();

// Connects this area to the hooks of the lower areas (zelt at start-up).
void installViewHooks();

// ===========================================================================
// Time axis (time_axis.cpp)
// ===========================================================================

// Left edge of the note area (the panels' hook; until the panels exist the
// editor's left plus the pitch-axis margin), logical pixels.
int32_t viewLeftEdge();
// Content width of the horizontal scroll bar at the current zoom.
int32_t scrollExtent();
// x of a time in the main window and the time at an x (logical pixels).
double timeToX(double seconds);
double timeAtX(double x);
// Sets the zoom keeping one time in place (the middle with keepCentre, else
// the pointer). False, nothing changed, for a zoom that is not positive and finite.
bool setTimeZoom(double zoom, bool keepCentre);
// The zoom at which the last bar's end fills the note area: at most 4; 0.1 without bars.
float fitZoomForDocument();
// Scrolls so that time shows; endTime -1 = the track's end.
void scrollTimeIntoView(bool follow, float time, float endTime, bool force, bool wideMargin);
// Pulls the scroll back so that the last bar ends at the note area's right edge.
void clampScrollToDocumentEnd();

// One line of a bar's beat grid.
struct BeatGridEntry {
    double fraction;   // 0..1 of the bar
    uint8_t level;     // 0 end of bar, 1 beat, 2 subdivision
};
static_assert(std::is_trivially_copyable_v<BeatGridEntry>);
// Entries a grid can hold with its closing entry (numerator 64, 16 subdivisions).
constexpr int32_t kMaxBeatGridEntries = 64 * 16 + 1;
// Fills the grid of one bar of the current track (capacity >= kMaxBeatGridEntries
// is always enough; a grid is cut to fit); count -1 = by zoom. Returns the
// entries before the closing one.
int32_t buildBeatGrid(BeatGridEntry* entries, int32_t capacity, float zoomQuarter, int32_t count);
int32_t gridIndexAfter(float time, int32_t bar, const BeatGridEntry* entries, int32_t count);
int32_t gridIndexAtOrAfter(float time, int32_t bar, const BeatGridEntry* entries, int32_t count);
// The bar at a time of the current track (-1 before bar 0).
int32_t barAtTime(float time);
bool isNoteWellInView(int32_t note);
// Level meter colour, 0x00BBGGRR.
int32_t levelMeterColour(float level, bool altScale);
void redrawMainWindow();
// Notification points: no effect.
void noteEditNotify();
void clearEditFlag();
bool viewLayoutHook(int32_t flag);

// ===========================================================================
// Pitch axis (pitch_axis.cpp)
// ===========================================================================

// The axis as computePitchAxis leaves it; every mapping takes it.
struct PitchAxis {
    int32_t height;           // H, pixels
    float lowHz;              // lo
    float highHz;             // hi
    float pixelsPerLogUnit;   // S = H / (ln hi - ln lo)
    float logLowHz;           // ln lo
    uint8_t lowStep;          // staff steps of lo and hi (key 0)
    uint8_t highStep;
    int32_t key;              // key offset k, 0 for the view
};
static_assert(std::is_trivially_copyable_v<PitchAxis>);

// One pitch class of a spelling table.
struct NoteNameEntry {
    char letter;          // 'A'..'G'
    uint8_t nextLetter;   // 1 when the next pitch class has the next letter
    int8_t accidental;    // +1 sharp, -1 flat, 0 none
};
extern NoteNameEntry gNoteNameTable[12];

// Fills the axis of the current view; returns ln hi - ln lo.
float computePitchAxis(PitchAxis* axis);
int32_t frequencyToY(float hz, const PitchAxis& axis);
int32_t pitchToY(float pitch, const PitchAxis& axis);
int32_t logAxisY(float hz, const PitchAxis& axis);
int32_t midiNoteToY(uint8_t note, const PitchAxis& axis);
int32_t linearAxisY(float hz, const PitchAxis& axis);
int32_t linearPitchY(float pitch, const PitchAxis& axis);
int32_t scaleAxisY(float hz, int32_t key, int32_t height, uint8_t lowStep, uint8_t highStep,
                   bool skipCacheLookup);
int32_t staffStepY(int32_t note, int32_t key, int32_t height, uint8_t lowStep, uint8_t highStep);
int32_t staffPositionY(int32_t step, int32_t height, uint8_t lowStep, uint8_t highStep);
// The frequency under a row.
float pitchAtY(int32_t y, const PitchAxis& axis);
float scaleAxisFrequencyAtY(int32_t y, const PitchAxis& axis);
float logAxisFrequency(int32_t y, const PitchAxis& axis);
float linearAxisFrequency(int32_t y, const PitchAxis& axis);
void staffStepOfPitch(int32_t note, int32_t key, uint8_t* step, int8_t* accidental);
uint8_t staffStepOfFrequency(float hz, int32_t key, uint8_t* step, int8_t* accidental,
                             float* fraction);
// Name of pitch note + transpose into out (8 units with the terminator);
// table nullptr gives the two-way names ("C#/Db").
void noteName(int32_t note, int32_t transpose, char16_t* out, bool withOctave,
              const NoteNameEntry* table);
// Rows a part of a note of the current track covers between two times.
bool notePartYExtent(int32_t note, int32_t part, float t0, float t1, int32_t* bottom,
                     int32_t* top, const PitchAxis& axis);
bool unpitchedNoteYExtent(const NoteBody* body, int32_t* bottom, int32_t* top);
int32_t semitoneResolutionNote(float stepHz, float* frequency);
void scaleByVerticalZoom(float* value);
// The drawing caches ask for the unpitched row table to be rebuilt.
void markRowFrequenciesStale();
// Empties this thread's row cache and row table (tests).
void clearPitchAxisCaches();

// ===========================================================================
// Selection snapping and view panning (selection_snapping.cpp)
// ===========================================================================

constexpr int32_t kVirtualKeyAlt = 0x12;
void snapSelectionToGrid();
void endSelectionDrag();
void saveSelectionNotes(bool keep);
void restoreSelectionNotes();
// The note indices saveSelectionNotes(true) kept (empty when none).
const std::vector<uint32_t>& savedSelectionNotes();
void saveSelectionRange(bool keep);
// Remembers the pointer and starts grabbing the view.
void beginViewPan();
void panViewStep();
void panViewEnd();
bool isSelectedAtTime(int32_t note, float time);
bool hoverNoteOutsideTimeSelection();
void setNoteLevelPercent(int32_t note, float percent);
void transposeTrackNotes(int32_t track, int32_t semitones);
float semitonesBetween(float a, float b);
void extendRangeToLayerNotes(float* start, float* end);
// Flags the drags read: a time range is being dragged; the selection changed;
// the range follows the selected notes; the view is being panned. The display
// thread's pacing reads the first and the last.
extern std::atomic<bool> gRangeDragActive;
extern bool gRangeSelectionChanged;
extern bool gRangeTiedToNotes;
extern std::atomic<bool> gViewPanActive;
// The time the current range drag began (seconds).
extern float gRangeDragStartTime;
// The selection's range as saveSelectionRange kept it (-1 none).
extern float gSavedRangeStart;
extern float gSavedRangeEnd;

// ===========================================================================
// Range rendering, MIDI export and modified marks (range_render.cpp)
// ===========================================================================

bool renderToWaveFile(const char16_t* path, int32_t sampleRate, uint16_t channels,
                      uint16_t bitsPerSample, int32_t track, const NoteGroupNode* group);
// Standard MIDI File of a track: the group's range and notes, else with
// gExportSelectionOnly the current document's selection, else everything.
// A written path becomes the next MIDI export's default and a recent file.
bool exportMidiFile(const char16_t* path, int32_t track, const NoteGroupNode* group);
bool exportMidiFileForScript(const char16_t* path, int32_t track, const NoteGroupNode* group);
// Only the selection is exported (set by the export's callers; false at start).
extern bool gExportSelectionOnly;
// The last MIDI file written and its title, empty before the first.
const char16_t* lastMidiExportPath();
const char16_t* lastMidiExportTitle();
void markDocumentModified(bool clean, int32_t track);

// ===========================================================================
// Worker-thread count (thread_count.cpp)
// ===========================================================================

// The analysis' worker threads for logical and physical core counts.
uint32_t analysisThreadCountFor(int32_t logical, int32_t physical, bool atMostTwo,
                                bool keepCoresFree, bool scaled);
// The same for this machine (gLogicalProcessorCount, gProcessorCoreCount);
// installed as the analysis' hook.
int32_t viewAnalysisThreadCount(bool atMostTwo, bool keepCoresFree, bool scaled);

// ===========================================================================
// Editor modes and window title (editor_modes.cpp)
// ===========================================================================

void setPlaybackMode(int32_t mode, bool quiet);
inline void setViewMode(int32_t mode, bool quiet) { setPlaybackMode(mode, quiet); }
int32_t setToolMode(int32_t mode, int32_t ignored);
void resetDisplayFlags(int32_t ignored, bool quiet);
// The shell's title text (a static buffer of 256 units).
const char16_t* mainWindowTitleText();
void updateMainWindowTitle(const char16_t* ignored);
void onEditorFocusGained();
// The pointer in the main window (logical pixels), through the hook or SDL.
void viewPointerPosition(int32_t* x, int32_t* y);
// The arrow once after a file dialog, otherwise the shape for the hover.
void restoreViewPointer();
void onEditorFocusLost();
