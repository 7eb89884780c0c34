// What the display thread's pacing asks of the program: a recording keeps
// the frames coming (also after ten idle seconds), an editor drag draws each
// step at once, and a selection with notes keeps its pulse drawn while idle.
// Main thread, once at start-up; the hooks are read on the display thread.
#include <atomic>

#include "app/app_internal.h"
#include "document/note_groups.h"
#include "document/track_store.h"
#include "editing/pointer_drags.h"
#include "platform/platform.h"
#include "render/frame.h"

namespace {

// An audio capture or a recording of the inputs runs.
bool recordingRuns() { return gRecording.load() || gInputRecordingTrack.load() >= 0; }

// Read under the track-data lock, which the selection's writers hold; while
// one does, the last answer stands.
bool selectionHoldsNotes() {
    static std::atomic<bool> holds{false};
    if (gTrackDataMutex == nullptr || gTrackDataMutex->tryLockFor(0)) {
        const NoteGroupNode* selection = gCurrentSelection;
        holds = selection != nullptr && selection->noteCount > 0;
        if (gTrackDataMutex != nullptr) {
            gTrackDataMutex->unlock();
        }
    }
    return holds.load();
}

}  // namespace

void installDisplayPaceWiring() {
    gRenderFrameHooks.isRecording = recordingRuns;
    gRenderFrameHooks.dragInProgress = isUserInteracting;
    gRenderFrameHooks.selectionHasNotes = selectionHoldsNotes;
    gAppFrameHooks.isRecording = recordingRuns;
}
