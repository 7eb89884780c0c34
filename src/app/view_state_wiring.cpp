// What the editor view and the document read of the rest of the program: the
// view's redraw requests wake the display, a marker jump starts from the play
// cursor, an undo point of a range takes the notes inside it, the note drawing
// sees the editor's drag, the overview bar's cursor and the time-only
// selection, the glowing notes of a sparkling layer throw sparks that follow
// the view's zoom, and a click while the range repeats plays from it. A Zel
// of an old file version and a separated Zel's stems get their bars anew.
// A Zel saved under a new name keeps that file as its own; a stopped
// recording is drawn at once; the bottom strip offers the bar lines shown.
// Main thread, once at start-up.
#include <mutex>

#include "analysis/rhythm.h"
#include "app/app_internal.h"
#include "app/file_dialogs.h"
#include "audio/audio.h"
#include "audio/audio_recording.h"
#include "document/document_hooks.h"
#include "document/status_file.h"
#include "document/track_store.h"
#include "document/edit_hooks.h"
#include "document/document_file.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/pointer_drags.h"
#include "editing/selection_ranges.h"
#include "render/frame.h"
#include "render/render.h"
#include "view/editor_input.h"
#include "utils/utils.h"
#include "view/note_drawing.h"

namespace {

// Sparks leave a glowing column upwards and fall back within about a second.
constexpr float kSparkSpread = 60.0f;
constexpr float kSparkLifetimeSeconds = 1.0f;
constexpr int32_t kSparksPerColumn = 3;
constexpr float kParticleBottomStrip = 40.0f;   // the particles' y is above the client's bottom strip

void redrawAfterViewChange() { noteUserActivity(false); }

float playCursorSeconds() { return gPlayStartBase.load() + gPlayLeadIn.load(); }

float viewPixelsPerSecond() { return gTimeZoom * 32.0f; }

// The drawing passes client pixels from the top; the particles count from
// the strip at the client's bottom. Notes may be drawn on several threads.
void sparkAt(float x, float y, float size, uint32_t colour) {
    static std::mutex sparks;
    const std::lock_guard lock(sparks);
    const auto clientHeight = static_cast<float>(gMainClientRect.bottom - gMainClientRect.top);
    (void)spawnParticles(x, clientHeight - kParticleBottomStrip - y, size, kSparkSpread, kSparkLifetimeSeconds,
                         colour, 0, kSparksPerColumn);
}

// Bar lines can be hovered in the bottom strip while bar lines or beat
// markers are shown and the current document has bars.
bool beatGridShown() {
    const int32_t t = gCurrentTrack.load();
    return (gStatusValues.barlines != 0 || gStatusValues.beatMarkers != 0) && t >= 0 && t < gTrackCount &&
           gTracks[t].barCount > 0;
}

bool playbackCursor(float* seconds) {
    if (!gOutputPlaying.load()) {
        return false;
    }
    *seconds = gOutputPlayTime.load();
    return true;
}

}  // namespace


void installViewStateWiring() {
    gDocumentEditHooks.noteUserActivity = redrawAfterViewChange;
    // After the recording's whole record is in place: a stopped take redraws.
    gRecordingHooks.refreshMainWindow = redrawAfterViewChange;
    gDocumentGroupHooks.playPosition = playCursorSeconds;
    gDocumentEditHooks.captureSelection = [](NoteIndexSet* set, const NoteGroupNode* group) {
        captureSelection(set, false, group);
    };
    gNoteDrawingHooks.interactionState = [] { return gInteractionState.load(); };
    gNoteDrawingHooks.timeSelectionOnly = timeRangeOnlySelected;
    gNoteDrawingHooks.cursorShown = playbackCursor;
    gNoteDrawingHooks.spawnSparkles = sparkAt;
    gRenderViewHooks.timeZoom = viewPixelsPerSecond;
    gRenderViewHooks.zoomTransitionRunning = isZoomTransitionRunning;
    // The current document shows the progress; a separated slot is quiet.
    gZelEditingHooks.detectRhythm = [](int32_t track) { detectRhythmWithProgress(track < 0, track); };
    // A group a script plays is not the normal playback that refuses another.
    gDocumentEditHooks.groupPlayback = [] {
        return gZelAudioHooks.groupPlaybackOn != nullptr && gZelAudioHooks.groupPlaybackOn();
    };
    gDocumentFileHooks.setZelPathUnlessTaken = setZelFilePath;
    gAppFrameHooks.beatGridShown = beatGridShown;
    gEditorInputHooks.isLooping = [] { return gOutputPlaying.load() && gPlaybackLooping.load(); };
}
