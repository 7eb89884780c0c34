// The Transfer Harmonics tool (tool 512): one note of the current document
// is its source; the tool keeps its own sounding copy of that note, shows
// its harmonics as a panel of strips over the note (drawn by the view) and,
// when the source is the single selected note, lets the user choose
// harmonics and paint one layer's level with Alt.
// Owns gTransferTool. The main thread changes it holding gRenderCacheMutex
// (entering and leaving also hold lockTrackData); the frame-drawing thread
// reads it holding gTrackDataMutex and gRenderCacheMutex and writes nothing.
// Uses: document (note bodies, rebuild, undo), platform (keys, mutexes).
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteRecord;

constexpr int32_t kTransferTool = 512;
constexpr int32_t kTransferMultiples = 48;
constexpr int32_t kTransferLayerIndexes = 254;

struct TransferToolState {
    int32_t panelLeft;
    int32_t panelTop;
    int32_t panelRight;
    int32_t panelBottom;
    uint8_t choiceMode;         // 1: the single selected note, harmonics can be chosen and painted
    NoteRecord* sourceCopy;     // owned; its body is the tool's sounding copy; nullptr none
    NoteRecord* sourceNote;     // the source inside the document's note list, not owned
    int32_t paintHarmonicIndex; // the layer painting changes
    float stripScale[kTransferMultiples];
    uint8_t multipleChosen[kTransferMultiples];
    uint8_t harmonicEnabled[kTransferLayerIndexes];
    uint16_t lastPaintValue;
    int32_t hoveredMultiple;    // -1 none
    int32_t choiceAnchor;       // -1 none
    int32_t lastPaintFrame;
};
extern TransferToolState gTransferTool;

// What the tool needs of the areas above editing; each defaults harmlessly.
struct TransferToolHooks {
    // The panel's top and bottom edges (below the menu bar, above the loop
    // strip). Default: 100 and 500.
    void (*panelEdges)(int32_t* top, int32_t* bottom) = nullptr;
    // The x of a time in the editor view. Default: time x zoom x 32 less the scroll.
    double (*timeToX)(double seconds) = nullptr;
    // The right edge of the drawn region, pixels. Default: no limit.
    int32_t (*drawnRight)() = nullptr;
    void (*updateViewScrollExtent)() = nullptr;   // default: nothing
    void (*invalidateNoteRenders)() = nullptr;    // default: nothing
    // Plays the selection once (menus closed first). Default: nothing.
    void (*playSelection)() = nullptr;
};
extern TransferToolHooks gTransferToolHooks;

void enterTransferMode();
void leaveTransferMode();
bool transferModeActive();
bool transferHasSource();
// Sets, replaces or clears (nullptr) the source; only while tool 512 is
// selected. A change of choice mode chooses every multiple and layer index.
void setTransferSourceNote(NoteRecord* note, uint8_t choiceMode);
// Updates the hovered multiple; true when the panel took the pointer.
bool hoverTransferPanel(int32_t x, int32_t y);
// A press over a hovered multiple: chooses, or paints with Alt.
bool pressTransferPanel(int32_t x, int32_t y);
// Choosing (a press without Alt) or painting (Alt press, drag steps).
void paintTransferPanel(int32_t x, int32_t y, bool dragStep);
void toggleTransferHarmonic(uint8_t index);
// Silences what is not chosen, in choice mode and with a zero skip flag.
void filterTransferBody(NoteBody* body, int32_t skip);
void clearTransferToolState();
// The strip height and a multiple's bar top for amplitude v (the drawing's
// geometry, shared with the view).
float transferStripHeight();
int32_t transferBarTop(int32_t multiple, float value);
// The x of a body frame of the source copy on screen.
int32_t transferFrameX(int32_t frame);
// The panel's left and right sides: the source note's start and end on
// screen, within the drawn region. Both 0 without a source.
void transferPanelSides(int32_t* left, int32_t* right);
// Gives the document area the tool (gDocumentEditingHooks, gZelEditingHooks,
// gNoteEffectHooks). Main thread, at start-up.
void installTransferToolHooks();
// Tests: back to no source and default hooks.
void resetTransferTool();
