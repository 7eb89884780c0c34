// The older modules' hooks: the hand-over to notation programs gets its
// file from here (the current document transcribed, the notation stored
// into its notes, and written as a MIDI file); the older frame's drop
// handler raises the window and runs the open queue through the shell.
#include <SDL.h>

#include "app/app.h"
#include "document/track_store.h"
#include "legacy/notation_handover.h"
#include "legacy/mdi_frame.h"
#include "legacy/older_frame.h"
#include "notation/transcription.h"

// The view's MIDI export (view.h is not included: its barAtTime and the
// transcription's differ).
struct NoteGroupNode;
bool exportMidiFile(const char16_t* path, int32_t track, const NoteGroupNode* group);

namespace {

bool prepareTransferFile(const char16_t* path) {
    const int32_t slot = resolveTrack(-1);
    if (slot < 0 || path == nullptr) {
        return false;
    }
    // A document that gets no notation (no bars, an odd signature) is
    // handed over as it stands. The transcription takes the track lock.
    (void)transcribeCurrentTrack(TranscriptionSettings{});
    return exportMidiFile(path, slot, nullptr);
}

}  // namespace

void installNotationHandoverHooks() {
    gHandoverHooks.prepareTransferFile = prepareTransferFile;
    gOlderFrameHooks.raiseOwnerWindow = [] {
        if (gOwnerWindow >= 10) {
            SDL_RaiseWindow(reinterpret_cast<SDL_Window*>(gOwnerWindow));
        }
    };
    gOlderFrameHooks.processOpenQueue = [] { processOpenQueue(false); };
    // The older frame's Yes on closing saves every modified Zel unasked.
    gMdiFrameHooks.saveAllDocuments = [] { return saveModifiedZels(false); };
    gMdiFrameHooks.processOpenQueue = [] { processOpenQueue(false); };
}
