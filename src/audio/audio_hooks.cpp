// Start-up wiring of the audio engine into the areas below it: the document
// frees a body's voices through it, saves drop unkept Zelples and the Zels
// panel keeps one through it.
#include <csignal>

#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/phase_integration.h"

namespace {

void freeBodyVoices(NoteBody* body) { freeNoteVoices(body, 0.0f, 0.0f); }

}  // namespace

void installAudioHooks() {
    gDocumentAudioHooks.freeNoteVoices = freeBodyVoices;
    gDocumentAudioHooks.detachBodyVoices = forgetTakeOwner;
    gDocumentFileHooks.dropUnkeptZelples = removeUnkeptZelples;
    gZelAudioHooks.keepZelple = keepZelple;
    // The grains' sine table, before any render thread reads it.
    if (gSineTable == nullptr) {
        (void)buildSineTable();
    }
    setPlaybackFormat(0, 0, 0);
    // A write past the file-size limit fails with EFBIG and is reported
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}
