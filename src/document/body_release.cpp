// Freeing the bodies of deleted notes on a helper thread. Deleting a fifth of
// a list of millions of notes spends most of its time in free(); a body that
// is only heap blocks can be freed anywhere, so that work leaves the edit.
#include "document/body_release.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "document/note_body.h"
#include "document/shared_body_storage.h"

namespace {

void freeBodies(NoteBody** bodies, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        deleteNoteBody(bodies[i]);
    }
    std::free(bodies);
}

// The batch still being freed; joined before the next and at exit.
struct PendingRelease {
    std::thread thread;
    ~PendingRelease() { finish(); }
    void finish() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};
PendingRelease& pendingRelease() {
    static PendingRelease pending;
    return pending;
}

}  // namespace

bool bodyFreeableAnywhere(const NoteBody& body) {
    return body.voices == nullptr && body.synthVoice == nullptr && body.effects == nullptr &&
           body.preEffectCopy == nullptr && !isSharedBodyBlock(body.amplitudeStore) &&
           !isSharedBodyBlock(body.phaseStore) && !isSharedBodyBlock(body.frequencyStore) &&
           !isSharedBodyBlock(body.panningStore);
}

void releaseDetachedNoteBodies(NoteBody** bodies, size_t count) {
    if (bodies == nullptr) {
        return;
    }
    PendingRelease& pending = pendingRelease();
    pending.finish();
    if (count >= kBackgroundReleaseBodies) {
        try {
            pending.thread = std::thread(freeBodies, bodies, count);
            return;
        } catch (const std::system_error&) {
            // No thread: freed here.
        }
    }
    freeBodies(bodies, count);
}

void finishNoteBodyReleases() { pendingRelease().finish(); }
