// view/note_drawing: drawing the current document in the editor view. The
// note render cache (per-frame display values of each drawn note part, with
// the voices that Harmony, Chord, Reverb and Delay add, and the note's
// animations), the frequency-row tables, the notes layer with its level
// norms, one note's band along its pitch curve (or its straight bar, or the
// stacked bands of an unpitched note), the row cells of the unpitched tool,
// the time grid, bar handles and ruler, and the selection, loop and
// scroll-bar overlays.
// Owns gNoteRenders, the frequency-row tables, gNoteLevelNorms,
// gColumnLevels and the reserves; all of the cache and the tables are
// guarded by gRenderCacheMutex. Drawing runs on the display-refresh thread
// inside a frame (gDisplayMutex, and the track-data lock when the frame got
// it); edits on any thread invalidate or rebuild renders under the mutex.
// Drawing never changes what a document keeps: per-frame marks go into notes
// only while the calling thread holds the track-data lock.
// Uses: view.h (axes and view state), render, editing, document.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "document/document.h"
#include "render/frame.h"
#include "render/render.h"

// ===========================================================================
// Note render cache (note_render_cache.cpp)
// ===========================================================================

// Renders kept at once: a dense view shows about that many notes; a note
// beyond it is not drawn in that frame.
constexpr int32_t kMaxNoteRenders = 4096;
// Selections larger than this drop the whole cache instead of rebuilding note by note.
constexpr int32_t kMaxRefreshedSelection = 256;
// Frequency-row tables kept at once (one per frequency step).
constexpr int32_t kMaxFrequencyRowTables = 32;
// Rows of a table or a cell buffer: a step that would need more gets none.
constexpr uint32_t kMaxFrequencyRows = 65536;
// The frequency the tables and cells reach, Hz.
constexpr float kFrequencyRowCeiling = 20000.0f;
// Voices of effects one render keeps (8 effects of at most 9 voices each).
constexpr int32_t kMaxRenderVoices = 72;

// Render flags.
constexpr uint8_t kRenderDrawn = 0x01;         // drawn in the current frame
constexpr uint8_t kRenderUnpitched = 0x02;     // the body is unpitched (its flag bit 15)
constexpr uint8_t kRenderReverbHatch = 0x04;   // a Reverb without echo voices acts on the note
constexpr uint8_t kRenderShifted = 0x08;       // shifted render of a dragged copy
constexpr uint8_t kRenderDelayHatch = 0x10;    // a Delay without echo voices acts on the note
constexpr uint8_t kRenderIndexed = 0x20;       // in the cache's per-body index (the cache's own mark)
constexpr uint8_t kRenderExpanded = 0x40;      // the body's flag bit 7
constexpr uint8_t kRenderQuantized = 0x80;     // an active Quantize Pitch acts on the note

// What a render drew in the last frames and the inputs it drew with (draw_note.cpp).
struct NoteRenderDrawing;

// One rendered note part: display values per frame.
struct NoteRender {
    int32_t firstFrame;        // first frame in the track's grid (relative to the note start when shifted)
    int32_t endFrame;          // exclusive; body end + tailFrames (+ note start frame)
    int32_t tailFrames;        // frames after the body for Reverb and Delay echoes, >= 0
    // The six per-frame arrays share one block, owned through logFrequency.
    float* logFrequency;       // frameCount values: ln of the display frequency, -1 where not positive
    float* frequency;          // frameCount values, Hz
    int32_t* colour;           // frameCount values, 0x00BBGGRR (the layer's colour)
    float* level;              // frameCount values, 0..32767 display level
    float* frameDuration;      // frameCount values, seconds
    int8_t* panning;           // frameCount values, -127 (left) .. 127 (right)
    const NoteBody* body;      // the analysed body rendered; first half of the key
    int32_t variantKey;        // second half of the key: the body's id unless given
    uint32_t layerId;          // the body's layer id (0xFFFF read as 0)
    int32_t frameCount;        // sounding frames + tailFrames
    float startFrequency;      // first harmonic's first frequency, Hz; 0 none
    int32_t audioGroupId;      // 0 none
    float endTime;             // the note's effective end, seconds
    // The voices' arrays share one block, owned through voiceLogFrequency[0].
    float** voiceLogFrequency; // voiceCount arrays of frameCount values
    float** voiceLevel;        // voiceCount arrays of frameCount values
    uint8_t voiceCount;        // 0..kMaxRenderVoices
    NoteAnimationList animations;   // at most kMaxNoteAnimations, owned
    uint8_t flags;             // kRender* above
    uint32_t bodyId;           // the body's id; invalidateNoteRenders matches it
    NoteRenderDrawing* drawing;   // owned, nullptr none: the vertices last drawn, reused while their inputs stay
    // computeNoteLevelNorms's peak of this render for a frame range and factor, reused while they stay.
    bool normPeakKnown;
    int32_t normFirstFrame;
    int32_t normEndFrame;
    float normQuiet;
    float normPeak;
};
static_assert(std::is_trivially_copyable_v<NoteRender>);

// The cache, oldest first; gRenderCacheMutex guards all of it.
extern NoteRender* gNoteRenders[kMaxNoteRenders];
extern int32_t gNoteRenderCount;

// A table of rows: row i holds the y of max(i x step, 10 Hz) on the current axis, minus 4.
struct FrequencyRowTable {
    float step;          // Hz
    uint32_t rowCount;   // trunc(20000 / step + 1), at most kMaxFrequencyRows
    float* rows;         // rowCount y positions, logical pixels
};
static_assert(std::is_trivially_copyable_v<FrequencyRowTable>);
extern FrequencyRowTable gFrequencyRowTables[kMaxFrequencyRowTables];
extern int32_t gFrequencyRowTableCount;   // 0..32
extern int32_t gFrequencyRowTableNext;    // 0..31, replaced next when all are in use

// Deferred drop-all request (any thread); the next notes layer drops every render.
extern std::atomic<bool> gDropNoteRendersPending;
// Set whenever renders were dropped; the guitar-chord overlay clears it.
extern std::atomic<bool> gNotesRestyled;

// Render of a body by key (same body, same variant key, not shifted); from the
// oldest when direction >= 0, else the newest. Caller holds the mutex.
NoteRender* findNoteRender(const NoteRecord& note, int32_t direction);
// Lets findNoteRender keep its answers for the notes of this list (the
// frame's), which the walks ask for again and again. Caller holds the mutex.
void answerNoteRendersOf(const NoteList& list);
NoteRender* findRenderOfBody(const NoteBody* body);
// The shifted render of a dragged copy's body (flag 0x08), newest first.
NoteRender* findShiftedNoteRender(const NoteBody* body, int32_t variantKey);
// Frees every render of that body id (-1: every render) and sets
// gNotesRestyled; deferred only sets gDropNoteRendersPending. Any thread.
void invalidateNoteRenders(int32_t bodyId, bool deferred);
// Rebuilds in place the renders of a group's notes (nullptr: the selection)
// of the current track; above 256 notes drops every render instead.
void refreshSelectedNoteRenders(bool lock, const NoteGroupNode* group);
void refreshAllNoteRenders(bool lock);
// Frees the newest render of the note's body; whether there was one.
bool dropNoteRender(const NoteRecord& note, bool lock);
void dropShiftedNoteRenders(bool lock);
void refreshNoteRendersAfterDrag();
// After a step that only moved the selection in time: its renders placed
// anew where each can be (retimeNoteRender), else refreshed as above.
void retimeNoteRendersAfterDrag();
// Clears flag 0x01 of every render (the frame holds the mutex).
void clearNoteRenderDrawnFlags();
// Frees the renders not drawn this frame and without animations (with
// animations too while the current document plays and does not loop).
void evictUndrawnNoteRenders(bool currentDocumentPlays, bool loops);
// Rebuilds the renders of the live-input notes (index < 0: all of them).
void refreshLiveInputNoteRenders(int32_t index);
// Frees renders of those layers ending after time.
void dropLayerNoteRendersAfter(const uint16_t* layerIds, int32_t count, float time);
// Frees every render (the mutex taken when lock) and sets gNotesRestyled.
void dropAllNoteRenders(bool lock);
// Appends a render as the newest of the cache (the caller holds the mutex
// and has checked the count against kMaxNoteRenders).
void appendNoteRender(NoteRender* render);
// Removes and frees one render of the cache (the caller holds the mutex).
void removeNoteRender(NoteRender* render);
void freeNoteRender(NoteRender* render);

// Frees every table and marks the unpitched row table stale.
void clearFrequencyRowTables();
// y of a frequency through the table of its step; *index the row or -1 when
// computed directly. Caller holds the mutex.
float frequencyRowY(float step, float frequency, int32_t* index);
// Display frequency of an unpitched body's frame (mapped towards the bottom).
float unpitchedDisplayFrequency(const NoteBody* body, int32_t frame);
float unpitchedFrequencyMapping(float frequency);
// Notes are drawn as straight bars: "Straight Notes" is on or the zoom is below 1.7391305.
bool notesDrawnStraight();
bool resolveNoteAudioGroup(int32_t track, NoteRecord& note);
void noteGroupHitMargins(const AudioGroup* group, int32_t* horizontal, int32_t* vertical);

// The lowest and highest non-zero frequency of the render of a note of the
// current track over its frames [first, last]; false when it has none.
// marked: no render marks a frame (false). Takes the mutex.
bool renderFrequencyRange(int32_t note, int32_t part, int32_t firstFrame, int32_t lastFrame, float* low,
                          float* high, bool* marked);

// Tests: frees every render and table, clears the flags.
void resetNoteRenderCache();

// ===========================================================================
// Building a render (note_render_build.cpp)
// ===========================================================================

// One note part as a render: reuse refills that render in place, else a new
// one is appended (and replaces an older one of the same key and shift
// state, taking over its animations). variantKey -1 is the body's id.
// sounding nullptr: built here and freed. nullptr when the cache is full or
// the sounding body cannot be built. Caller holds the mutex. track: the note's.
NoteRender* buildRenderEntry(NoteRecord* note, const NoteBody* body, NoteRender* reuse, bool shifted,
                             int32_t variantKey, const NoteBody* sounding, int32_t track);
// Whether the render of a note moved in time (nothing else changed) can be
// placed at the note's new start instead of rebuilt: its frames do not depend
// on where the note is (no effect acts on it; no voices, no tail).
bool retimableNoteRender(const NoteRecord& note, const NoteRender* render, int32_t track);
// Places such a render as a rebuild would. Caller holds the mutex.
void retimeNoteRender(const NoteRecord& note, NoteRender* render, int32_t track);
// 32767 x (a / 32767)^log10(4); 0 for a <= 0.
float displayLevel(float summedAmplitude);

// The shell's timed effects reach a note's animations through this.
NoteAnimationList* noteAnimationList(int32_t note, int32_t part, bool noCreate, bool playing, bool looping);

// ===========================================================================
// Notes layer (notes_layer.cpp) and one note (draw_note.cpp, unpitched_notes.cpp)
// ===========================================================================

// Three norms: pitched, unpitched, band.
extern float gNoteLevelNorms[3];
// Gain-weighted levels per pixel column of the view this frame.
extern std::vector<float> gColumnLevels;
// Slots of the batch the note drawing leaves for what comes later.
extern uint32_t gNoteVertexReserve;
extern uint32_t gPanelVertexReserve;
// How many side panels the ui made (their vertices are reserved). The ui writes it.
extern std::atomic<int32_t> gPanelModelCount;
// The batch's capacity as the drawing reads it.
constexpr uint32_t gVertexCapacity = kMaxBatchVertices;

// Everything one frame of the notes layer draws with. Logical pixels.
struct NotesFrame {
    uint32_t* count;             // the batch counter
    RenderRect area;             // the note area (columns left .. right)
    int32_t axisTop;             // y of the top of the pitch axis
    int32_t axisHeight;          // H of the pitch axis
    float pixelsPerSecond;       // gTimeZoom x 32
    float originX;               // x of time 0: area.left - round(gScrollX)
    float viewStart;             // seconds at area.left
    float viewEnd;               // seconds at area.right
    float logOffset;             // ln of the lowest frequency of the log mapping
    float logScale;              // pixels per natural-log unit
    bool loops;                  // playback loops
    bool currentPlays;           // the current document plays
    const NoteGroupNode* playingGroup;   // the group that plays, nullptr the whole document
    bool highlightedSpan;        // a highlighted time span is given
    float playTime;              // seconds
    float loopStart;             // seconds, -1 none
    float loopEnd;
    int32_t now;                 // clockCentiseconds
    int32_t track;               // the current document
    KeyColourSum* keys;          // 128 keyboard accumulators, nullptr none
};

// Visible ranges found by the walk: [0] sorted notes, [1] live-input notes.
struct VisibleNoteRanges {
    int32_t first[2];
    int32_t last[2];
};

// Pass 1 prepares (renders built and marked), pass 0 paints.
void drawNotesLayer(const NotesFrame& frame, int32_t pass, VisibleNoteRanges* ranges);
// Fills gNoteLevelNorms from the renders drawn this frame over frames [a, b).
void computeNoteLevelNorms(int32_t firstFrame, int32_t endFrame);
// 10^(dB / 20), exact single-precision values for 0, -10 .. -120.
float dbStepToFactor(int32_t db);

// What drawNote is told about one note.
struct NoteDrawFlags {
    bool ghosted;
    bool inPlay;
    bool hovered;
    bool excluded;
    bool selected;
    bool edited;
    bool finePass;
    bool copy;                 // a dragged copy (index < 0)
    bool layerHasRenders;
    bool withColumnLevels;
    int32_t thickness;         // the layer's instrument note thickness, 0 = 6
    int32_t options;           // bit 0 sparkles
    float transferStart;       // span of a pending backward transfer, seconds; -1 none
    float transferEnd;
};

// Paints one note; false when nothing could be drawn (no body, no render,
// pass 1 of a pitched note). copyBody: the dragged copy's body.
bool drawNote(NoteRecord& note, int32_t noteIndex, const NotesFrame& frame, int32_t pass, const NoteDrawFlags& flags,
              const NoteBody* copyBody);
// The unpitched branch (after the common set-up of drawNote).
bool drawUnpitchedNote(NoteRecord& note, int32_t noteIndex, const NotesFrame& frame, int32_t pass,
                       const NoteDrawFlags& flags, const NoteBody* body, float gain);

// Row cells of the unpitched tool.
void resetUnpitchedCells(int32_t viewHeight, int32_t viewWidth);
void accumulateUnpitchedCell(int32_t x, int32_t firstRow, int32_t endRow, float step, float alpha, float red,
                             float green, float blue);
void drawUnpitchedCells(const NotesFrame& frame);
bool unpitchedCellsValid();
int32_t unpitchedCellBufferCount();
// Unpitched notes drawn in this frame (reset by the notes layer).
extern int32_t gUnpitchedNotesDrawn;

// The batch is full for the notes: used slots reach capacity - reserve.
bool noteBatchFull(const uint32_t* count);

// A script's spotlight as the drawing applies it; strength 0 = none.
struct NoteSpotlight {
    float strength = 0.0f;       // 0..1
    int32_t kind = 2;            // 0 harmonic, 1 percussion, 2 all
    bool aroundPointer = false;  // a script holds the view: hovered notes around the pointer
    bool selectedOnly = false;   // around the pointer only in the selected portion
    float width = 0.0f;          // seconds
    float rampIn = 0.0f;         // ramp at the earlier edge, seconds
    float rampOut = 0.0f;        // ramp at the later edge, seconds
    int32_t sourceBodyId = 0;    // 0 none: the one note shone on at a point
    bool hasTime = false;        // shone at time, else over the whole source note
    float time = 0.0f;           // seconds
};

// Hooks of issues to come (nothing drawn, no spotlight, contrast 0).
struct NoteDrawingHooks {
    void (*drawEffectHandles)(uint32_t* count, int32_t kind) = nullptr;
    void (*drawGuitarChords)(uint32_t* count, int32_t kind) = nullptr;
    void (*drawTransferOverlay)(uint32_t* count) = nullptr;
    // Spotlight of a script, read on the display thread: a snapshot, false
    // or strength 0 = none.
    bool (*spotlight)(NoteSpotlight* spotlight) = nullptr;
    float (*viewContrast)() = nullptr;                                // 0
    void (*spawnSparkles)(float x, float y, float size, uint32_t colour) = nullptr;
    // The name of the scale at a time (nullptr none) and its colour.
    const char16_t* (*scaleNameAt)(float time, uint32_t* colour) = nullptr;
    bool (*scaleEntryAppliesToSelection)(int32_t entry) = nullptr;    // false
    int32_t (*interactionState)() = nullptr;                          // 0
    bool (*transferForwardPending)() = nullptr;                       // false
    bool (*transferBackwardPending)() = nullptr;                      // false
    bool (*timeSelectionOnly)() = nullptr;                            // false
    bool (*midiLearnActive)() = nullptr;                              // false
    // A range drag runs: its anchor and current point (time, Hz).
    bool (*rangeDrag)(float* t0, float* f0, float* t1, float* f1, bool* wholeRange) = nullptr;
    bool (*effectHandlesListed)() = nullptr;                          // false
    float (*snapTimeToGrid)(float time) = nullptr;                    // the time
    bool (*cursorShown)(float* seconds) = nullptr;                    // false
};
extern NoteDrawingHooks gNoteDrawingHooks;

// Pulse timers of selected notes (1 s) and dragged copies (0.5 s): triangle 0..1 at now.
float selectionPulse(int32_t which, int32_t now);
// Tests: an injected clock for the pulses and animations (nullptr = the program clock).
void setNoteDrawingClock(int32_t (*clock)());
int32_t noteDrawingClock();

// ===========================================================================
// Time grid, ruler (time_grid.cpp) and overlays (overlays.cpp)
// ===========================================================================

// Ruler labels drawn this frame (hit tests read them).
constexpr int32_t kMaxRulerLabels = 64;
struct RulerLabel {
    RenderRect rect;
    int32_t index;   // the bar or scale entry
    bool scale;      // a "Set Scale" label: a press opens the scale menu for its bar
    bool marker = false;   // a marker's name: index is the marker
};
extern RulerLabel gRulerLabels[kMaxRulerLabels];
extern int32_t gRulerLabelCount;
// The bar of the scale label of the ruler under (x, y), -1 none. Main thread:
// the list stays as drawn while the pointer rests on one of its labels.
int32_t rulerScaleLabelAt(int32_t x, int32_t y);
// The marker of the current track whose name (or bar line, within 4 px) the
// ruler shows at x, -1 none. Main thread, as rulerScaleLabelAt.
int32_t rulerMarkerLabelAt(int32_t x);

// The time between ticks and labels of the ruler for the zoom.
float gridStepSeconds(float zoom);
// Before the notes (overNotes false): lines, first-bar shade, markers, ticks;
// after them: the bar handles (sprites).
void drawTimeGrid(const NotesFrame& frame, float trackEnd, bool overNotes);
void drawRuler(const NotesFrame& frame, float fade);
void drawSetScaleLabels(const NotesFrame& frame, float baseY, float fade, int32_t firstBar, int32_t endBar);
void drawSelectionOverlay(const NotesFrame& frame);
// lines: the boundary lines over the notes, else the loop strip.
void drawLoopRegion(const NotesFrame& frame, bool lines);
void drawScrollBarMarks(uint32_t* count, const RenderRect& bar);

// ===========================================================================
// Wiring (note_drawing_install.cpp)
// ===========================================================================

// The frame of the current view as the painter draws it.
NotesFrame currentNotesFrame(uint32_t* count);
// The body id of a note of the current document, -1 (every render) for none.
int32_t bodyIdOfCurrentNote(int32_t note);
// Installs the drawing behind the frame painter's names and the cache behind
// the seams of document, editing, analysis and app. Main thread, at start-up,
// after installViewHooks.
void installNoteDrawingHooks();
// Tests: every global of this header back to its start.
void resetNoteDrawingState();
