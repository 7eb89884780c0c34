// Per-Zel view state: the view's scroll, zoom and frequency range, the
// selection and time range that activation stores with each Zel and cut and
// restores, the loop region, and the texts of tempo and duration.
// Owns gViewState, gSelectedBars and the selection flags, which the editor
// view writes. Main thread; the playback thread reads gPlaybackLoopEnd.
// Uses: utils; bars.h, note_groups.h, time_base.h, track_store.h, zel_list.h.
#pragma once

#include <atomic>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "document/track_store.h"

// The editor view's time axis, which activation and undo store and restore.
// The view area writes and draws it; it lives here because this area links
// first. (The pitch range shown, gViewLowFreq .. gViewHighPitch, is in
// time_base.h.) Main thread writes; the display thread reads, and steps the
// eased scroll.
extern std::atomic<float> gTimeZoom;   // horizontal zoom: t seconds lie t x gTimeZoom x 32 pixels right of 0
extern std::atomic<float> gScrollX;   // horizontal scroll offset, pixels
extern int32_t gScrollXMax;    // greatest scroll offset, pixels

// The rest of the view's state that activation stores and restores.
struct ZelViewState {
    int32_t verticalScroll[2];   // the two vertical scroll offsets, pixels
    int32_t verticalScrollLimit[2];
    int32_t otherCurrentTracks[2];   // further current-document indexes following gCurrentTrack
    uint8_t fullRedraw;          // 1 asks for a full redraw
    uint8_t contentChanged;      // 1 after the document shown changed
    int32_t hoverItem;           // the hover item, -1 none
};
static_assert(std::is_trivially_copyable_v<ZelViewState>);
extern ZelViewState gViewState;
// Selected bars of the view (count and indices), saved with undo points.
struct SelectedBarsRecord {
    int32_t count;                      // 0..kMaxBarsPerTrack
    int32_t bars[kMaxBarsPerTrack];
};
extern SelectedBarsRecord gSelectedBars;
// Four flag bytes of the view's selection state (undo keeps all, restores three).
extern uint8_t gSelectionFlags[4];
// The audio engine's recorded length (undo points keep it). Audio area writes.
extern uint32_t gRecordedLength;
// Playback loop end in hundredths of a second (the playback thread reads it).
extern std::atomic<double> gPlaybackLoopEnd;

float scrollTimeToPixels(float seconds);
void storeZelScrollTime(float scrollPixels);
void setZelScrollTime(int32_t row, int32_t cutNumber, float seconds);
float zelScrollTime(int32_t row, int32_t cutNumber);
void storeZelZoom(int32_t row, int32_t cutNumber, float zoom);
float zelZoom(int32_t row, int32_t cutNumber);
void storeZelViewState(bool keepSelection);
void setZelFrequencyRange(float lowHz, float highHz, int32_t row, int32_t cutNumber);
void zelFrequencyRange(float* lowHz, float* highHz, int32_t row, int32_t cutNumber);
void storeZelSelection(int32_t row, int32_t cutNumber);
void restoreZelSelection(int32_t row, int32_t cutNumber);
void storeZelTimeRange(int32_t row, int32_t cutNumber);
void restoreZelTimeRange(int32_t row, int32_t cutNumber);
bool deleteZelSelectionGroup(int32_t row);
bool deleteZelCutSelectionGroup(int32_t row, int32_t cutIndex);
bool deleteZelRangeGroup(int32_t row);
bool deleteZelCutRangeGroup(int32_t row, int32_t cutIndex);
void refreshZelSelectionKeys();
void refreshZelRangeKeys();
void currentLoopRegion(float* start, float* end);
void setCurrentLoopRegion(float start, float end, int32_t ignored);
void toggleLoopFromSelection();
void storeZelTempoAndDuration();
const char16_t* formatBpm(float tempo);           // the calling thread's buffer, 64 units
const char16_t* formatDuration(float seconds);    // the calling thread's buffer, 64 units
const char16_t* formatTimeLeft(float seconds);    // the calling thread's buffer, 64 units
void revealZelInPanel(int32_t row, int32_t cutNumber);
void requestZelPanelRedraw();
