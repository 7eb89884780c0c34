// The Layers panel (type 11): the current Zel's mixer. One row per layer of
// the current track (level, mute, solo, transfer, record; pan and three
// bands as sub-rows), the master row, the metronome row while an input
// recording runs, and the Add list of layer types. Its handlers, slider
// drags, row moves, and the layer operations other areas call.
// The builder runs under PanelLock and reads the layers under
// gTrackDataMutex; the handlers run on the main thread with PanelLock
// released, on copies. The layer commands (rename, colour, delete ...) live
// in the shell and are reached through gLayerCommandHooks.
// Uses: panels.h, document layers, audio's mixer setters, analysis.
#pragma once

#include <atomic>
#include <cstdint>

#include "ui/panels.h"

struct PanelDrag;

// Row keys of the panel's fixed rows.
constexpr uint64_t kLayersAddRowKey = 0xFFFF;
constexpr uint64_t kLayersMasterRowKey = 0xFFFE;
constexpr uint64_t kLayersMetronomeRowKey = 0xFFFD;

// Control ids of the rows.
constexpr uint32_t kLayerIdRecord = 16;
constexpr uint32_t kLayerIdMute = 17;
constexpr uint32_t kLayerIdSolo = 18;
constexpr uint32_t kLayerIdTransfer = 20;
constexpr uint32_t kLayerIdLevel = 22;
constexpr uint32_t kLayerIdBand = 25;
constexpr uint32_t kLayerIdAddType = 26;
constexpr uint32_t kLayerIdAddText = 28;
constexpr uint32_t kLayerIdExpand = 39;
constexpr uint32_t kLayerIdTitleAdd = 30;

// The most recent layer types the Add list shows first (the status file's list).
constexpr int32_t kMaxRecentLayerTypes = 5;

// The shell's layer commands and the services of areas that land later;
// nullptr does the harmless default named beside each.
struct LayerCommandHooks {
    // The new-layer prompt: (name or nullptr to ask, remember) -> type, -1 none.
    int32_t (*promptNewLayer)(const char16_t* name, bool remember) = nullptr;      // -1
    void (*rememberLayerInput)(uint16_t type) = nullptr;                          // nothing
    // The layer context menu's items (type 6 and 7 menus).
    void (*renameLayer)(uint16_t type) = nullptr;
    void (*chooseLayerColour)(uint16_t type) = nullptr;
    void (*changeLayerHeight)(uint16_t type) = nullptr;
    void (*toggleLayerPlaybackVisuals)(uint16_t type) = nullptr;
    void (*setLayerTypeDefaults)(uint16_t type) = nullptr;
    void (*resetLayerTypeDefaults)(uint16_t type) = nullptr;
    void (*duplicateLayer)(uint16_t type) = nullptr;
    void (*deleteLayer)(uint16_t type) = nullptr;
    void (*deleteSelectedLayers)() = nullptr;
    void (*renameStem)(int32_t stem) = nullptr;
    // Input recording and learning (defaults: no recording, no assignments).
    void (*toggleRecording)() = nullptr;                                          // nothing
    void (*bindFirstInputToLayer)(uint16_t type) = nullptr;                       // nothing
    void (*describeInputAssignments)(int32_t panelId, uint64_t rowKey, uint64_t subKey, uint32_t controlId,
                                     char16_t* out, int32_t count) = nullptr;    // empty
    // The effect handle under a point follows a layer's level (x, y, layer id).
    void (*followLayerLevel)(int32_t x, int32_t y, uint16_t layer) = nullptr;    // nothing
    bool (*hitTestEffectHandles)(float seconds, float logPitch, int32_t x, int32_t y) = nullptr;  // false
    // Opens a context menu (type, x, y, row key); default: nothing.
    void (*buildContextMenu)(int32_t type, int32_t x, int32_t y, uint64_t row) = nullptr;
    // The selected notes to a layer; default: nothing.
    void (*assignSelectionToLayer)(uint16_t type) = nullptr;
    // A new current Zel when there is none: true when one is current after.
    bool (*ensureCurrentZel)() = nullptr;                                        // false
};
extern LayerCommandHooks gLayerCommandHooks;

// The remembered collapsed state of the Add row. Written by the rows' rebuild
// under the panels' lock.
extern bool gAddRowCollapsed;
// A state asked for the Add row (kAddRowKeep: none), applied by the next
// rebuild of the rows. Any thread, under any lock.
constexpr int32_t kAddRowKeep = -1;
extern std::atomic<int32_t> gAddRowCollapseRequest;   // kAddRowKeep, 0 expanded, 1 collapsed

// Builder and rebuild requests (layers_panel.cpp).
bool buildInstrumentsRows(SidePanel* panel, uint64_t* scrollKey);
// The listed layer types of the Add row, sorted by name; returns the count.
int32_t listedLayerTypes(uint16_t* out, int32_t capacity);
// Value texts: level in 1/128 dB ("%+.0f dB", empty at exactly 0) and pan.
void layerLevelText(int32_t level, char16_t* out, int32_t count);
void layerValueText(int32_t pan, char16_t* out, int32_t count);
float layerLevelSliderValue(int32_t level);
float layerPanSliderValue(int32_t pan);
// Has no effect on anything read here (the document model calls it after
// the layer-type table changes).
void checkFreeTargetSlot();
// Puts a type first in the recent list (same type or same name removed, 5 at most).
void rememberRecentLayerType(uint16_t type);

// The layer context menus' items (502-514) through gLayerCommandHooks;
// kLayerMenuRenameStemBase + stem renames a stem. False when the command is
// not installed (the caller reports it).
constexpr int32_t kLayerMenuRenameStemBase = 10000;
bool runLayerMenuItem(int32_t item, uint16_t layer);

// Events (layers_panel_events.cpp).
bool onLayersTitleEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, SidePanel* copy,
                        PanelControl* control);
bool onLayerRowControlEvent(int32_t x, int32_t y, bool doubleClick, bool right, bool release, int32_t panelId,
                            uint64_t rowKey, uint64_t subKey, PanelControl* control);
void onLayerSliderPress();
// The slider value for a pointer x on a track of (left, width): the centre
// detent gives exactly 0.5; a track no wider than its detent gives -1 (none).
float layerSliderValueAt(int32_t x, int32_t left, int32_t width);
void dragLayerSlider(int32_t x);
// Forgets the slider drag last seen, so that the next one (even a new drag
// record at the same address) saves its undo point again.
void forgetLayerSliderDrag();
void stepLayerSlider(const PanelControl* control, float value);
void dropLayerRow();
PanelRow* findDragRow(const PanelDrag& drag, SidePanel** panel);
bool layerDragOverNotes(int32_t x, int32_t y);
void setLayerMarkById(uint16_t id);
int32_t layerIndexOfId(uint16_t id);
// Asks for the Add row collapsed or expanded and for a rebuild of the rows,
// which applies it. Takes no lock: callers hold the track data or the Zel
// list, which a rebuild takes after the panels' lock.
void setInstrumentsAddRowFlag(bool collapsed);
uint16_t layerTypeForSample(const char16_t* category, const char16_t* name, bool oneShot);

// Installs the panel's builder and handlers into the side panels' content
// hooks (other panel types go to the hooks installed before) and the
// document's and shell's layer hooks.
void installLayersPanelHooks();
// Tests: the panel's own state to its start.
void resetLayersPanel();
