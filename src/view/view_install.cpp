// Connects the view to the hooks of the lower areas: the document, the
// analysis and the renderer's frame call the axes, the modes and the
// modified marks through them. (The shell installs its own view hooks.)

#include <algorithm>

#include "analysis/analysis.h"
#include "audio/audio.h"
#include "document/document_hooks.h"
#include "document/zel_hooks.h"
#include "editing/beat_grid_snap.h"
#include "editing/note_pitch.h"
#include "view/editor_input_internal.h"
#include "view/effect_handles.h"
#include "view/guitar_chord_overlay.h"
#include "view/loop_strip.h"
#include "view/note_drawing.h"
#include "view/scale_strip.h"
#include "view/document_lanes.h"
#include "view/view.h"

namespace {

PitchAxis currentAxis() {
    PitchAxis axis{};
    computePitchAxis(&axis);
    return axis;
}

void setViewModeHook(int32_t mode) { setPlaybackMode(mode, false); }

void markModifiedHook(bool clean, int32_t slot) { markDocumentModified(clean, slot); }

float pitchAtYHook(int32_t y, int8_t) { return pitchAtY(y, currentAxis()); }

void computePitchAxisHook() { (void)currentAxis(); }

// The view's grid of one bar for the editing area's snapping.
int32_t beatGridHook(BeatGridLine* lines, int32_t capacity, int32_t kind) {
    static BeatGridEntry entries[kMaxBeatGridEntries];
    const int32_t before = buildBeatGrid(entries, kMaxBeatGridEntries, 0.0f, kind);
    const int32_t n = std::min(before + 1, capacity);
    for (int32_t i = 0; i < n; ++i) {
        lines[i] = BeatGridLine{entries[i].fraction, entries[i].level};
    }
    return n - 1;
}

float snapTimeHook(float time) {
    snapTimeToBeatGrid(&time, 0, true, -1, nullptr, false);
    return time;
}

// The scale tools' moves: glides at both ends, same pitches left alone; the
// phases follow the new frequencies so that the move is heard.
void scaleShiftNotePitch(int32_t track, uint32_t note, float semitones) {
    PitchShiftFlags flags;
    flags.alignPhases = true;
    flags.glideAtStart = true;
    flags.glideAtEnd = true;
    flags.skipSamePitch = true;
    shiftNotePitch(track, note, semitones, flags);
}

void horizontalViewHook(float* scrollX, float* zoom) {
    *scrollX = gScrollX;
    *zoom = gTimeZoom;
}

void scrollGroupIntoView(bool, float seconds) { scrollTimeIntoView(false, seconds, -1.0f, false, false); }

// The range the view shows in the unpitched tool: the view's own range while
// that tool is on, else the full unpitched range.
void unpitchedViewRangeHook(float* low, float* high) {
    if (gToolMode.load() == kToolUnpitched) {
        *low = gViewLowFreq;
        *high = gViewHighFreq;
    } else {
        *low = 20.0f;
        *high = 20000.0f;
    }
}

float framePitchToY(float pitch) { return static_cast<float>(pitchToY(pitch, currentAxis())); }

float frameFrequencyToY(float hz) { return static_cast<float>(frequencyToY(hz, currentAxis())); }

void frameNoteName(int32_t pitch, char16_t* out, int32_t count) {
    if (out == nullptr || count <= 0) {
        return;
    }
    char16_t name[8];
    noteName(pitch, 0, name, true, gNoteNameTable);
    formatWide(out, count, u"%s", name);
}

void frameScrollTimeIntoView(float time, float end, bool pageAhead) {
    scrollTimeIntoView(true, time, end, false, pageAhead);
}

float horizontalScrollHook() { return gScrollX; }

}  // namespace

void installViewHooks() {
    // The loop-building strip (hidden unless gLoopStripShown).
    installLoopStripHooks();
    // The document lanes and the slots' pointer, width and pivot answers.
    installDocumentLaneHooks();
    gDocumentViewHooks.setViewMode = setViewModeHook;
    gDocumentViewHooks.markDocumentModified = markModifiedHook;
    gDocumentViewHooks.pitchAtY = pitchAtYHook;
    gDocumentViewHooks.computePitchAxis = computePitchAxisHook;
    gDocumentViewHooks.horizontalView = horizontalViewHook;
    gDocumentViewHooks.groupHitMargins = noteGroupHitMargins;
    gDocumentGroupHooks.scrollTimeIntoView = scrollGroupIntoView;
    gZelViewHooks.unpitchedViewRange = unpitchedViewRangeHook;
    gAnalysisHooks.analysisThreadCount = viewAnalysisThreadCount;
    gRenderFrameHooks.computePitchAxis = computePitchAxisHook;
    gRenderFrameHooks.pitchToY = framePitchToY;
    gRenderFrameHooks.frequencyToY = frameFrequencyToY;
    gRenderFrameHooks.noteName = frameNoteName;
    gRenderFrameHooks.scrollTimeIntoView = frameScrollTimeIntoView;
    gRenderViewHooks.noteName = frameNoteName;
    gRenderViewHooks.horizontalScroll = horizontalScrollHook;
    gAudioServiceHooks.shiftNotePitch = scaleShiftNotePitch;
    gBeatGridHooks.buildGrid = beatGridHook;
    gBeatGridHooks.altDown = editor_input::altDown;
    gNoteDrawingHooks.snapTimeToGrid = snapTimeHook;
    installScaleStripHooks();
    installGuitarChordOverlay();
    installEffectHandles();
}
