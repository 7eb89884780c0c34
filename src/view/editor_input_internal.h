// Editor input internals shared by its files: the view geometry the pointer
// code reads (time and pitch under a point, the note area, the grid the drags
// snap to), the modifier keys and the small calls with their defaults.
#pragma once

#include <cstdint>

#include "document/zel_list_lock.h"
#include "platform/platform.h"
#include "render/render.h"
#include "view/editor_input.h"

struct NoteRecord;
struct TrackRecord;

namespace editor_input {

// Drags past the note area scroll the view this many pixels per step.
constexpr float kEdgeScrollPixels = 32.0f;

// Virtual keys of the modifiers.
constexpr int32_t kKeyShift = 16;
constexpr int32_t kKeyCtrl = 17;
constexpr int32_t kKeyAlt = 18;
constexpr int32_t kKeyEscape = 27;
// Pixels of a second at zoom 1.
constexpr float kPixelsPerSecondAtZoom1 = 32.0f;
// Times and pitches are compared with these margins.
constexpr float kTimeEpsilon = 0.0001f;
// The longest time a note or range may reach.
constexpr float kMaxTime = 360000.0f;

bool shiftDown();
bool ctrlDown();
bool altDown();
int32_t modifierBits();   // 1 Alt, 2 Ctrl, 4 Shift

// The horizontal view: zoom (pixels = seconds x zoom x 32) and scroll (pixels).
float timeZoom();
float scrollX();
// The note area (client logical pixels).
RenderRect editorNoteArea();
// Time at a client x (scroll included by the function), at least 0.
float timeAtClientX(float x);
float clientXOfTime(float seconds);
// The pitch axis: the frequency at a client row, the row of a pitch, and
// the axis's lowest and highest frequency.
float frequencyAtY(float y);
float yOfPitch(float pitch);
float axisLowFrequency();
float axisHighFrequency();
int32_t pitchAxisBottom();
// MIDI pitch of a frequency, 12 x log2(f x 32 / 440) + 9; 0 for f <= 0.
float pitchOfHz(float hz);

// The current track's record, nullptr without one.
TrackRecord* currentTrackRecord();
NoteRecord* noteOf(int32_t index);
int32_t noteCount();

// Grid snapping of a time: the nearest bar line (and beat line with beats)
// of the current track within tolerance seconds (tolerance < 0: any
// distance); false (time unchanged) without bars or nothing near.
bool snapToGrid(float* time, float tolerance, bool beats);
// Snapping is on for this step: the Alt state differs from the setting and
// the track has bars.
bool gridSnapActive();
// The snap tolerance: 0.1 / (zoom x 0.25) seconds.
float gridSnapTolerance();
// Semitone snapping is on (Alt inverts the setting).
bool semitoneSnapActive();

// Rows [top, bottom) the note covers at a time (its frequency there).
void noteRowExtent(const NoteRecord& note, float seconds, int32_t* top, int32_t* bottom);
// Rows [top, bottom) a note of the current track covers between two times as
// it is drawn (its pitch line, an unpitched note's bands); false when the
// view shows none.
bool noteDrawnRows(int32_t index, float t0, float t1, int32_t* top, int32_t* bottom);
// The note's frequency at a time (its part frequency without a body).
float noteFrequencyAt(const NoteRecord& note, float seconds);

// The window's elements under the pointer (kHoverRegion* bits): the hook,
// else the shell's hover flags (gFrameHover).
uint32_t currentHoverRegions();
void redrawView();
void restorePointerShape();
// Shows "<name> is not available yet." through the hook; returns the
// refusal's answer.
bool commandUnavailable(int32_t code, const char16_t* name, bool refusal);
bool transportPlaying();
bool transportLooping();

}  // namespace editor_input

// Tests: each file's state to its start values.
void resetDragHelper();
void resetHoverReadout();
void resetMouseButtons();
void resetRangeDrag();
