// Wiring of the note drawing: the frame of the current view as the painter
// draws it, the painter's names (bar grid, notes, norms, eviction,
// selection, ruler, loop, scroll-bar marks) and the seams through which the
// document, editing, analysis and the shell drop or rebuild renders.
#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "document/edit_hooks.h"
#include "editing/editing_hooks.h"
#include "platform/platform.h"
#include "view/transfer_panel.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

NoteDrawingHooks gNoteDrawingHooks;

namespace {

// The keyboard's sums of the frame being drawn (the painter hands them first).
KeyColourSum* gFrameKeys = nullptr;
int32_t (*gDrawingClock)() = nullptr;
// Start of each pulse timer (centiseconds) and its period.
int32_t gPulseStart[2] = {0, 0};
constexpr int32_t kPulsePeriods[2] = {100, 50};

const NoteGroupNode* playingGroupOf(const TransportState& transport) {
    if (transport.group == 1) {
        return gCurrentSelection;
    }
    if (transport.group == 2) {
        return gPlaybackGroup;
    }
    return nullptr;
}

void redrawSoon() { stampUserActivity(false); }

void clearCachedBitmaps() {
    invalidateNoteRenders(-1, false);
    clearFrequencyRowTables();
    redrawSoon();
}

void frameDrawBarGrid(uint32_t* count, int32_t pass) {
    const NotesFrame frame = currentNotesFrame(count);
    drawTimeGrid(frame, static_cast<float>(trackEndTime(frame.track)), pass == 0);
}

void frameDrawNotes(uint32_t* count, int32_t pass, int32_t, int32_t) {
    NotesFrame frame = currentNotesFrame(count);
    frame.keys = gFrameKeys;
    drawNotesLayer(frame, pass, nullptr);
}

void frameDrawSelection(uint32_t* count) { drawSelectionOverlay(currentNotesFrame(count)); }

// The ruler reads the bars and markers, which edits and the analysis change
// under the track-data lock; while one holds it, the texts wait a frame (the
// labels' hit areas stay the last frame's).
void frameDrawRuler() {
    if (gTrackDataMutex != nullptr && !gTrackDataMutex->tryLockFor(0)) {
        return;
    }
    uint32_t unused = gVertexCapacity;
    drawRuler(currentNotesFrame(&unused), 1.0f);
    if (gTrackDataMutex != nullptr) {
        gTrackDataMutex->unlock();
    }
}

void frameDrawLoopRegion(uint32_t* count, int32_t pass) { drawLoopRegion(currentNotesFrame(count), pass == 1); }

void frameDrawScrollBarMarks(uint32_t* count) { drawScrollBarMarks(count, gFrameLayout.horizontalThumbArea); }

}  // namespace

float selectionPulse(int32_t which, int32_t now) {
    const int32_t period = kPulsePeriods[which != 0 ? 1 : 0];
    int32_t& start = gPulseStart[which != 0 ? 1 : 0];
    if (now - start >= period || now < start) {
        start = now;
    }
    const float p = static_cast<float>(now - start) / static_cast<float>(period);
    return p < 0.5f ? 2.0f * p : 2.0f * (1.0f - p);
}

int32_t bodyIdOfCurrentNote(int32_t note) {
    const int32_t track = resolveTrack(-1);
    if (note < 0 || track < 0 || static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count) {
        return -1;
    }
    const NoteBody* body = gTracks[track].noteLists[0].notes[note].body;
    return body != nullptr ? body->bodyId : -1;
}

void setNoteDrawingClock(int32_t (*clock)()) { gDrawingClock = clock; }

int32_t noteDrawingClock() { return gDrawingClock != nullptr ? gDrawingClock() : clockCentiseconds(); }

NotesFrame currentNotesFrame(uint32_t* count) {
    NotesFrame frame{};
    frame.count = count;
    frame.area = noteAreaRect();
    const AxisParams axis = currentAxisParams();
    frame.axisTop = gAxisTop;
    frame.axisHeight = axis.height;
    frame.pixelsPerSecond = gTimeZoom * 32.0f;
    frame.originX = static_cast<float>(frame.area.left) - std::round(gScrollX);
    if (frame.pixelsPerSecond > 0.0f) {
        frame.viewStart = (static_cast<float>(frame.area.left) - frame.originX) / frame.pixelsPerSecond;
        frame.viewEnd = (static_cast<float>(frame.area.right) - frame.originX) / frame.pixelsPerSecond;
    }
    frame.logOffset = axis.lnLow;
    frame.logScale = axis.scale;
    const TransportState transport = frameTransportState(false);
    frame.loops = transport.looping;
    frame.currentPlays = transport.playsCurrent;
    frame.playingGroup = playingGroupOf(transport);
    const int32_t position = gDisplayedPlayPosition.load();
    frame.playTime = position == 2147483647 ? -1.0f : static_cast<float>(position) / 100.0f;
    // The loop region is kept in the list of Zels, which grows (and moves)
    // under its own lock; while another thread holds that, the last frame's
    // region stands.
    thread_local float loopStart = -1.0f;
    thread_local float loopEnd = -1.0f;
    if (gZelListMutex == nullptr || gZelListMutex->tryLockFor(0)) {
        currentLoopRegion(&loopStart, &loopEnd);
        if (gZelListMutex != nullptr) {
            gZelListMutex->unlock();
        }
    }
    frame.loopStart = loopStart;
    frame.loopEnd = loopEnd;
    frame.now = noteDrawingClock();
    frame.track = resolveTrack(-1);
    return frame;
}

void installNoteDrawingHooks() {
    installTransferPanel();
    RenderFrameHooks& frame = gRenderFrameHooks;
    frame.fillKeyColours = [](KeyColourSum* sums) { gFrameKeys = sums; };
    frame.unmarkNoteBitmaps = clearNoteRenderDrawnFlags;
    frame.drawBarGrid = frameDrawBarGrid;
    frame.drawNotes = frameDrawNotes;
    frame.renderNoteBitmaps = computeNoteLevelNorms;
    frame.dropUnusedNoteBitmaps = evictUndrawnNoteRenders;
    frame.drawSelection = frameDrawSelection;
    frame.drawRulerTexts = frameDrawRuler;
    frame.drawLoopRegion = frameDrawLoopRegion;
    frame.drawScrollBarMarks = frameDrawScrollBarMarks;
    gRenderLayoutHooks.clearCachedBitmaps = clearCachedBitmaps;
    gRenderCacheHooks.renderEntry = noteAnimationList;

    gDocumentViewHooks.clearCachedBitmaps = clearCachedBitmaps;
    gDocumentViewHooks.refreshCachedNoteDrawings = refreshAllNoteRenders;
    gViewHooks.invalidateNoteRenders = [](int32_t note, bool deferred) {
        invalidateNoteRenders(bodyIdOfCurrentNote(note), deferred);
    };
    gViewHooks.renderFrequencyRange = renderFrequencyRange;
    gZelViewHooks.invalidateNoteRenders = [](int32_t note) { invalidateNoteRenders(bodyIdOfCurrentNote(note), false); };
    gZelViewHooks.refreshSelectedNoteRenders = [] { refreshSelectedNoteRenders(true, nullptr); };
    gDocumentEditHooks.invalidateNoteRenders = [] { invalidateNoteRenders(-1, false); };
    gDocumentEditHooks.refreshSelectedNoteRenders = [] { refreshSelectedNoteRenders(true, nullptr); };
    gEditingHooks.invalidateNoteRenders = invalidateNoteRenders;
    gEditingHooks.refreshSelectedNoteRenders = refreshSelectedNoteRenders;
    gEditingHooks.restoreCursor = restoreViewPointer;
    gAnalysisHooks.invalidateNoteRenders = invalidateNoteRenders;
    // A note the analysis rebuilt loses its render; the next frame draws it afresh.
    gAnalysisHooks.refreshNoteRender = [](uint32_t note) {
        const int32_t track = resolveTrack(-1);
        if (track >= 0 && note < gTracks[track].noteLists[0].count) {
            (void)dropNoteRender(gTracks[track].noteLists[0].notes[note], true);
        }
    };
}

void resetNoteDrawingState() {
    resetNoteRenderCache();
    gNoteDrawingHooks = NoteDrawingHooks{};
    gFrameKeys = nullptr;
    gDrawingClock = nullptr;
    gPulseStart[0] = gPulseStart[1] = 0;
    gColumnLevels.clear();
    gFrameNoteMarks.clear();
    clearUnpitchedOffsets();
    gNoteVertexReserve = 0;
    gPanelVertexReserve = 0;
    gRulerLabelCount = 0;
    gUnpitchedNotesDrawn = 0;
    for (float& norm : gNoteLevelNorms) {
        norm = 32767.0f;
    }
}
