// Start-up wiring of the audio engine into the areas below it: the document
// frees a body's voices through it, saves drop unkept Zelples and the Zels
// panel keeps one through it; the transport answers the document's, the
// analysis' and the editing's questions about playback.
#include <csignal>

#include "analysis/analysis.h"
#include "audio/audio_internal.h"
#include "audio/scale_services.h"
#include "document/document.h"
#include "document/edit_hooks.h"
#include "editing/editing_hooks.h"
#include "editing/instrument_sounds.h"
#include "editing/random_effects.h"
#include "document/phase_integration.h"

namespace {

void freeBodyVoices(NoteBody* body) { freeNoteVoices(body, 0.0f, 0.0f); }

bool playingNow() { return isPlaying(true, nullptr, nullptr, nullptr); }
bool playbackActiveNow() { return isPlaybackActive(true, nullptr, nullptr); }
void stopNow() { stopPlayback(false, false); }
void stopForEdit() { (void)stopPlaybackForEdit(false, false); }
void refreshAfterChange() { (void)refreshPlaybackAfterChange(true); }
bool groupPlaybackOn() { return gDeferredStart.load() || (gOutputPlaying.load() && gOutputPlayNode.load() != nullptr); }
int32_t deferredRemoval() { return gDeferredRemovalSlot.load(); }
void clearDeferredRemoval() {
    gDeferredRemovalSlot = -1;
    gDeferredRemovalOption = false;
}
void deferRemoval(int32_t track, bool option) {
    gDeferredRemovalSlot = track;
    gDeferredRemovalOption = option;
}
// Group playback opens its output only: the script manager starts it when
// the script's call returns.
void playGroup(NoteGroupNode* group) {
    (void)startPlayback(-1.0f, -1.0f, false, group, false, true, true, false, true, true, 0.0f, -1);
}
// A playing output stops (its stop frees the copy it read); one opened for a
// deferred start, or one that played out, is closed.
bool releaseForGroupPlay() {
    if (gOutputPlaying.load()) {
        stopPlayback(false, false);
        return true;
    }
    releaseWavePlayback();
    return false;
}
void loopRegionForAnalysis(bool /*atStopRequest*/, float* start, float* end) {
    *start = -1.0f;
    *end = -1.0f;
    if (stopsAtLoopEnd() || (gLoopRegionOn.load() && !gPlaybackLooping.load())) {
        currentLoopRegion(start, end);
    }
}

}  // namespace

void installAudioHooks() {
    gDocumentAudioHooks.freeNoteVoices = freeBodyVoices;
    gDocumentAudioHooks.detachBodyVoices = forgetTakeOwner;
    gDocumentFileHooks.dropUnkeptZelples = removeUnkeptZelples;
    gEditingHooks.invalidatePlaybackRange = invalidatePlaybackRange;
    gZelAudioHooks.keepZelple = keepZelple;
    // The transport.
    gZelAudioHooks.isPlaying = playingNow;
    gZelAudioHooks.isPlaybackActive = playbackActiveNow;
    gZelAudioHooks.stopPlayback = stopNow;
    gZelAudioHooks.stopPlaybackForEdit = stopForEdit;
    gZelAudioHooks.pauseAtCurrentPosition = pauseAtCurrentPosition;
    gZelAudioHooks.playingDocumentSlot = playingDocumentSlot;
    gZelAudioHooks.groupPlaybackOn = groupPlaybackOn;
    gZelAudioHooks.deferredRemovalSlot = deferredRemoval;
    gZelAudioHooks.clearDeferredRemoval = clearDeferredRemoval;
    gDocumentEditHooks.startPlayback = playGroup;
    gDocumentEditHooks.releaseOutputForGroupPlay = releaseForGroupPlay;
    gDocumentEditHooks.refreshPlaybackAfterChange = refreshAfterChange;
    gDocumentEditHooks.stopPlaybackForEdit = stopForEdit;
    gDocumentEditHooks.isPlaying = playingNow;
    gDocumentEditHooks.isPlaybackActive = playbackActiveNow;
    gDocumentEditHooks.finishDeferredRemoval = finishDeferredRemoval;
    gDocumentEditHooks.deferRemoval = deferRemoval;
    gAnalysisHooks.playbackStartTime = playbackStartTime;
    gAnalysisHooks.loopRegion = loopRegionForAnalysis;
    gEditingHooks.stopsAtLoopEnd = stopsAtLoopEnd;
    // Random effects: the per-layer draw at playback start and loop passes,
    // and each note's choices as the notes are prepared.
    gAudioServiceHooks.rebuildLayerEffectTable = prepareRandomEffectTable;
    gAudioServiceHooks.applyLayerEffectChoice = applyRandomEffects;
    // The palettes of the sounds a document plays, before it plays or renders.
    gAudioServiceHooks.loadDocumentSounds = [](int32_t track) { (void)loadUsedSoundsOfDocument(track); };
    installScaleServices();
    // The grains' sine table, before any render thread reads it.
    if (gSineTable == nullptr) {
        (void)buildSineTable();
    }
    setPlaybackFormat(0, 0, 0);
    // A write past the file-size limit fails with EFBIG and is reported
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}
