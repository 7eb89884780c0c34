// The view geometry the pointer code reads: time under a point and frequency
// under a row through the view's axes (timeAtX, pitchAtY), the grid a drag snaps to
// (bar lines, and beats dividing each bar by its meter; past the last bar,
// bars of the last bar's length continue), the note rows, and the modifier
// keys from the UiHost's key state.
#include <algorithm>
#include <cmath>

#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/note_body.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "render/frame.h"
#include "utils/utils.h"
#include "view/editor_input_internal.h"

namespace editor_input {

namespace {

// Zoom used before a document set one.
constexpr float kDefaultZoom = 4.0f;
// A grid bar is never shorter than this (the last bar's length continues).
constexpr float kMinGridBar = 0.1f;
// The snap tolerance is 0.1 s at zoom 0.25.
constexpr float kSnapToleranceSeconds = 0.1f;
constexpr float kSnapToleranceZoom = 0.25f;
// A note's row is half a semitone either side of its pitch, at least this many pixels.
constexpr int32_t kMinNoteHalfHeight = 3;

}  // namespace

bool shiftDown() { return uiHost().isKeyDown(kKeyShift); }
bool ctrlDown() { return uiHost().isKeyDown(kKeyCtrl); }
bool altDown() { return uiHost().isKeyDown(kKeyAlt); }
// The bits add up, so Alt with Shift gives 5.
int32_t modifierBits() { return (altDown() ? 1 : 0) | (ctrlDown() ? 2 : 0) | (shiftDown() ? 4 : 0); }

// A zoom of zero or below counts as not set, so the result is positive and gridSnapTolerance can
// divide by it.
float timeZoom() { return gTimeZoom > 0.0f ? gTimeZoom.load() : kDefaultZoom; }
float scrollX() { return gScrollX; }

RenderRect editorNoteArea() { return noteAreaRect(); }

float timeAtClientX(float x) { return std::max(0.0f, static_cast<float>(timeAtX(x))); }

float clientXOfTime(float seconds) { return static_cast<float>(timeToX(seconds)); }

float frequencyAtY(float y) {
    // The axis is worked out afresh on every call and not kept here, so a row converted before a
    // scroll or zoom of the pitch axis must be converted again after it.
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    return pitchAtY(static_cast<int32_t>(std::lround(y)), axis);
}

float yOfPitch(float pitch) {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    // The axis maps frequencies, not pitches, so the pitch goes through Hz first.
    return static_cast<float>(frequencyToY(frequencyOfPitch(pitch), axis));
}

float axisLowFrequency() {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    return axis.lowHz;
}

float axisHighFrequency() {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    return axis.highHz;
}

int32_t pitchAxisBottom() {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    return gAxisTop + axis.height;
}

float pitchOfHz(float hz) { return hz > 0.0f ? pitchOfFrequency(hz) : 0.0f; }

TrackRecord* currentTrackRecord() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? &gTracks[t] : nullptr;
}

NoteRecord* noteOf(int32_t index) {
    TrackRecord* track = currentTrackRecord();
    // The test for a negative index comes before the cast to unsigned, so an index of -1, used for
    // "no note", gives nullptr. The pointer returned points into the track's own list 0.
    if (track == nullptr || index < 0 || static_cast<uint32_t>(index) >= track->noteLists[0].count) {
        return nullptr;
    }
    return &track->noteLists[0].notes[index];
}

int32_t noteCount() {
    const TrackRecord* track = currentTrackRecord();
    return track != nullptr ? static_cast<int32_t>(track->noteLists[0].count) : 0;
}

// Offers candidate lines to consider, which keeps the nearest one so far. The candidates are the
// first bar's start, the lines of the few bars around the time and, past the last bar, the lines
// of bars continued from it.
bool snapToGrid(float* time, float tolerance, bool beats) {
    const TrackRecord* track = currentTrackRecord();
    if (track == nullptr || track->barCount <= 0) {
        return false;
    }
    // Without beats a bar counts as one division, so the loops below yield just its bar lines. The
    // lower limit of 1 also keeps the division by perBar valid for a meter of 0.
    const int32_t perBar = beats ? std::max(1, static_cast<int32_t>(track->timeSigNumerator)) : 1;
    float best = *time;
    float bestDistance = tolerance < 0.0f ? INFINITY : tolerance;
    bool found = false;
    const auto consider = [&](float line) {
        const float d = std::fabs(line - *time);
        if (d <= bestDistance) {
            bestDistance = d;
            best = line;
            found = true;
        }
    };
    float barStart = track->firstBarStart;
    consider(barStart);
    const int32_t count = track->barCount;
    // Bars are sorted: look only near the time.
    const int32_t at = static_cast<int32_t>(std::lower_bound(track->barEnds, track->barEnds + count, *time) -
                                            track->barEnds);
    // at is the first bar ending at or after the time, or count when there is none. With bar ends
    // 2, 4, 6, 8 and time 5, at is 2 and bars 0 to 3 are searched.
    const int32_t from = std::max(0, at - 2);
    const int32_t to = std::min(count, at + 2);
    for (int32_t bar = from; bar < to; ++bar) {
        // Only bar ends are stored; a bar starts where the one before it ends.
        const float start = bar == 0 ? track->firstBarStart : track->barEnds[bar - 1];
        const float end = track->barEnds[bar];
        for (int32_t beat = 0; beat < perBar; ++beat) {
            // A bar from 4 to 6 with four beats offers 4, 4.5, 5 and 5.5; its end is offered after
            // the loop.
            consider(start + (end - start) * static_cast<float>(beat) / static_cast<float>(perBar));
        }
        consider(end);
    }
    // Here the time lies beyond the last bar's end. The minimum length keeps the division for k
    // from dividing by zero when the last bar is empty.
    if (at >= count) {
        const float lastStart = count > 1 ? track->barEnds[count - 2] : track->firstBarStart;
        const float length = std::max(kMinGridBar, track->barEnds[count - 1] - lastStart);
        const float last = track->barEnds[count - 1];
        const float k = std::floor((*time - last) / length);
        // k is the number of whole continued bars before the time. With the last end at 8, length
        // 2 and time 12.7, k is 2, so the bars from 12 and 14 are tried; the nearest line is 12,
        // or 12.5 with four beats. The second bar also covers a k that rounding left one too low.
        for (float step = std::max(0.0f, k); step <= std::max(0.0f, k) + 1.0f; step += 1.0f) {
            const float start = last + step * length;
            for (int32_t beat = 0; beat <= perBar; ++beat) {
                consider(start + length * static_cast<float>(beat) / static_cast<float>(perBar));
            }
        }
    }
    if (found) {
        *time = best;
    }
    return found;
}

bool gridSnapActive() {
    const TrackRecord* track = currentTrackRecord();
    // The comparison acts as an exclusive or: Alt turns snapping on when the setting is off, and
    // off when it is on.
    return track != nullptr && track->barCount > 0 && altDown() != gViewSettings.snapToBeatMarkers;
}

// Dividing by the zoom keeps the tolerance the same width on screen: at 32 pixels per second and
// zoom 1 it is always 12.8 pixels. At zoom 4 that is 0.1 s, at zoom 1 it is 0.4 s.
float gridSnapTolerance() { return kSnapToleranceSeconds / (timeZoom() * kSnapToleranceZoom); }

bool semitoneSnapActive() { return altDown() != gViewSettings.snapToSemitoneGuides; }

float noteFrequencyAt(const NoteRecord& note, float seconds) {
    if (note.body == nullptr || note.body->frameCount() <= 0) {
        return note.frequency;
    }
    const float period = note.framePeriod(-1);
    const float clamped = std::clamp(seconds, note.effectiveStart, note.effectiveEnd);
    // A period of zero or less selects frame 0 instead of dividing by it.
    int32_t frame = period > 0.0f ? static_cast<int32_t>((clamped - note.effectiveStart) / period) : 0;
    // The note's end time can fall one past the last frame: with a start of 1.0, a period of 0.25
    // and four frames, time 2.0 gives frame 4, which becomes 3.
    frame = std::clamp(frame, 0, note.body->frameCount() - 1);
    const float hz = note.body->frequencyAtFrame(frame);
    // A frame without a positive frequency falls back to the note's own.
    return hz > 0.0f ? hz : note.frequency;
}

bool noteDrawnRows(int32_t index, float t0, float t1, int32_t* top, int32_t* bottom) {
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    int32_t lower = 0;
    int32_t upper = 0;
    // The two rows may come back in either order, so they are sorted before they are handed out.
    // On false, top and bottom are left unwritten.
    if (!notePartYExtent(index, 0, t0, t1, &lower, &upper, axis)) {
        return false;
    }
    *top = std::min(lower, upper);
    *bottom = std::max(lower, upper);
    return true;
}

void noteRowExtent(const NoteRecord& note, float seconds, int32_t* top, int32_t* bottom) {
    const float pitch = pitchOfHz(noteFrequencyAt(note, seconds));
    const float y = yOfPitch(pitch);
    const float upper = yOfPitch(pitch + 0.5f);
    // With semitones 10 pixels high, half is 5, and a centre at 100.4 gives rows 95 to 106;
    // rounding outwards keeps partly covered rows. At 4 pixels a semitone, half would be 2 and is
    // raised to 3.
    const float half = std::max(static_cast<float>(kMinNoteHalfHeight), std::fabs(y - upper));
    *top = static_cast<int32_t>(std::floor(y - half));
    *bottom = static_cast<int32_t>(std::ceil(y + half));
}

uint32_t currentHoverRegions() {
    // The hook's answer replaces the flags below entirely; the two are not merged.
    if (gEditorInputHooks.hoverRegions != nullptr) {
        return gEditorInputHooks.hoverRegions();
    }
    const FrameHoverState& hover = gFrameHover;
    // This fallback does not set the script toolbar and keyboard grip bits, so those can come only
    // from the hook.
    uint32_t regions = 0;
    const auto set = [&regions](bool on, uint32_t bit) { regions |= on ? bit : 0; };
    set(hover.ruler, kHoverRegionTopSection);
    set(hover.loopBand, kHoverRegionLoopSection);
    set(hover.loopStart, kHoverRegionLoopStart);
    set(hover.loopEnd, kHoverRegionLoopEnd);
    set(hover.loopWhole, kHoverRegionLoopBody);
    set(hover.levelSection, kHoverRegionLevelSection);
    set(hover.pitchAxis, kHoverRegionKeyboard);
    set(hover.horizontalPart != 0, kHoverRegionTimeScrollBar);
    set(hover.verticalPart != 0, kHoverRegionPitchScrollBar);
    set(hover.caption, kHoverRegionTitleBar);
    set(hover.menuBar, kHoverRegionMenuBar);
    return regions;
}

void redrawView() { redrawMainWindow(); }

void restorePointerShape() {
    if (gEditorInputHooks.choosePointerShape != nullptr) {
        gEditorInputHooks.choosePointerShape();
    }
}

bool commandUnavailable(int32_t code, const char16_t* name, bool refusal) {
    // An installed hook decides the answer and refusal is then ignored; otherwise the box is shown
    // and the caller gets its own refusal value back.
    if (gEditorInputHooks.unavailableCommand != nullptr) {
        return gEditorInputHooks.unavailableCommand(code, name);
    }
    char16_t text[256];
    unavailableCommandText(name, text, 256);
    showMessageBox(0, text);
    return refusal;
}

bool transportPlaying() {
    return gEditorInputHooks.isPlaying != nullptr && gEditorInputHooks.isPlaying();
}

bool transportLooping() {
    return gEditorInputHooks.isLooping != nullptr && gEditorInputHooks.isLooping();
}

}  // namespace editor_input
