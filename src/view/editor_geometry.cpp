// The view geometry the pointer code reads: time under a point from the
// horizontal zoom and scroll, frequency under a row as the inverse of the
// renderer's pitch axis (pitchToY, linear in pitch), the grid a drag snaps to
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
// Two pitches far apart give the axis's scale exactly.
constexpr float kAxisProbeLow = 0.0f;
constexpr float kAxisProbeHigh = 120.0f;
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
int32_t modifierBits() { return (altDown() ? 1 : 0) | (ctrlDown() ? 2 : 0) | (shiftDown() ? 4 : 0); }

float timeZoom() { return gViewState.zoom > 0.0f ? gViewState.zoom : kDefaultZoom; }
float scrollX() { return gViewState.scrollPixels; }

RenderRect editorNoteArea() { return noteAreaRect(); }

float timeAtClientX(float x) {
    const float t = (x + scrollX() - static_cast<float>(editorNoteArea().left)) /
                    (timeZoom() * kPixelsPerSecondAtZoom1);
    return std::max(0.0f, t);
}

float clientXOfTime(float seconds) {
    return seconds * timeZoom() * kPixelsPerSecondAtZoom1 - scrollX() + static_cast<float>(editorNoteArea().left);
}

float frequencyAtY(float y) {
    const float y0 = pitchToY(kAxisProbeLow);
    const float y1 = pitchToY(kAxisProbeHigh);
    if (y0 == y1) {
        return 0.0f;
    }
    const float pitch = kAxisProbeLow + (y - y0) / (y1 - y0) * (kAxisProbeHigh - kAxisProbeLow);
    return frequencyOfPitch(pitch);
}

float yOfPitch(float pitch) { return pitchToY(pitch); }

float axisLowFrequency() { return gViewState.lowHz > 0.0f ? gViewState.lowHz : frequencyAtY(static_cast<float>(axisBottom())); }
float axisHighFrequency() { return gViewState.highHz > 0.0f ? gViewState.highHz : frequencyAtY(static_cast<float>(editorNoteArea().top)); }
int32_t axisBottom() { return editorNoteArea().bottom; }

float pitchOfHz(float hz) { return hz > 0.0f ? pitchOfFrequency(hz) : 0.0f; }

TrackRecord* currentTrackRecord() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 ? &gTracks[t] : nullptr;
}

NoteRecord* noteOf(int32_t index) {
    TrackRecord* track = currentTrackRecord();
    if (track == nullptr || index < 0 || static_cast<uint32_t>(index) >= track->noteLists[0].count) {
        return nullptr;
    }
    return &track->noteLists[0].notes[index];
}

int32_t noteCount() {
    const TrackRecord* track = currentTrackRecord();
    return track != nullptr ? static_cast<int32_t>(track->noteLists[0].count) : 0;
}

bool snapToGrid(float* time, float tolerance, bool beats) {
    const TrackRecord* track = currentTrackRecord();
    if (track == nullptr || track->barCount <= 0) {
        return false;
    }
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
    const int32_t from = std::max(0, at - 2);
    const int32_t to = std::min(count, at + 2);
    for (int32_t bar = from; bar < to; ++bar) {
        const float start = bar == 0 ? track->firstBarStart : track->barEnds[bar - 1];
        const float end = track->barEnds[bar];
        for (int32_t beat = 0; beat < perBar; ++beat) {
            consider(start + (end - start) * static_cast<float>(beat) / static_cast<float>(perBar));
        }
        consider(end);
    }
    if (at >= count) {
        const float lastStart = count > 1 ? track->barEnds[count - 2] : track->firstBarStart;
        const float length = std::max(kMinGridBar, track->barEnds[count - 1] - lastStart);
        const float last = track->barEnds[count - 1];
        const float k = std::floor((*time - last) / length);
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
    return track != nullptr && track->barCount > 0 && altDown() != gViewSettings.snapToBeatMarkers;
}

float gridSnapTolerance() { return kSnapToleranceSeconds / (timeZoom() * kSnapToleranceZoom); }

bool semitoneSnapActive() { return altDown() != gViewSettings.snapToSemitoneGuides; }

float noteFrequencyAt(const NoteRecord& note, float seconds) {
    if (note.body == nullptr || note.body->frameCount() <= 0) {
        return note.frequency;
    }
    const float period = note.framePeriod(-1);
    const float clamped = std::clamp(seconds, note.effectiveStart, note.effectiveEnd);
    int32_t frame = period > 0.0f ? static_cast<int32_t>((clamped - note.effectiveStart) / period) : 0;
    frame = std::clamp(frame, 0, note.body->frameCount() - 1);
    const float hz = note.body->frequencyAtFrame(frame);
    return hz > 0.0f ? hz : note.frequency;
}

void noteRowExtent(const NoteRecord& note, float seconds, int32_t* top, int32_t* bottom) {
    const float pitch = pitchOfHz(noteFrequencyAt(note, seconds));
    const float y = yOfPitch(pitch);
    const float upper = yOfPitch(pitch + 0.5f);
    const float half = std::max(static_cast<float>(kMinNoteHalfHeight), std::fabs(y - upper));
    *top = static_cast<int32_t>(std::floor(y - half));
    *bottom = static_cast<int32_t>(std::ceil(y + half));
}

uint32_t currentHoverRegions() {
    if (gEditorInputHooks.hoverRegions != nullptr) {
        return gEditorInputHooks.hoverRegions();
    }
    const FrameHoverState& hover = gFrameHover;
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

void markDocumentModified() {
    if (gDocumentViewHooks.markDocumentModified != nullptr) {
        gDocumentViewHooks.markDocumentModified(false, -1);
    } else if (gCurrentTrack >= 0) {
        markTrackZelModified(gCurrentTrack, true);
    }
}

void redrawView() { gViewState.fullRedraw = 1; }

void restorePointerShape() {
    if (gEditorInputHooks.choosePointerShape != nullptr) {
        gEditorInputHooks.choosePointerShape();
    }
}

bool commandUnavailable(int32_t code, const char16_t* name, bool refusal) {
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
