// The hooks later areas install into the analysis, and the calls through them
// with their defaults. Owns gAnalysisHooks.
#include <algorithm>

#include "analysis/analysis_pool.h"

// Any member may stay null, and each wrapper then uses its own fallback. The wrappers take no lock
// around the null test and the call, so a hook must not be cleared while another thread may be
// between the two.
AnalysisHooks gAnalysisHooks;

void callCancelEditInteraction() {
    if (gAnalysisHooks.cancelEditInteraction != nullptr) {
        gAnalysisHooks.cancelEditInteraction();
    }
}

void callResetUndoCounter() {
    if (gAnalysisHooks.resetUndoCounter != nullptr) {
        gAnalysisHooks.resetUndoCounter();
    }
}

void callResetLayerLevels(int32_t track) {
    if (gAnalysisHooks.resetLayerLevels != nullptr) {
        gAnalysisHooks.resetLayerLevels(track);
    }
}

// An installed hook replaces the whole step, so the undo point is then its concern and it receives
// the flag. Without one, an undo point is saved only if the caller asks and the document store has
// a hook for it.
void callPrepareTrackForAnalysis(bool saveUndoPoint) {
    if (gAnalysisHooks.prepareTrackForAnalysis != nullptr) {
        gAnalysisHooks.prepareTrackForAnalysis(saveUndoPoint);
        return;
    }
    if (saveUndoPoint && gDocumentStoreHooks.saveUndoPoint != nullptr) {
        gDocumentStoreHooks.saveUndoPoint();
    }
}

void callStopRecordingNow() {
    if (gAnalysisHooks.stopRecordingNow != nullptr) {
        gAnalysisHooks.stopRecordingNow();
    }
}

int64_t callCapturedByteCount() {
    // With no capture hook installed the count reads as 0, the same as a capture that has
    // delivered nothing yet.
    return gAnalysisHooks.capturedByteCount != nullptr ? gAnalysisHooks.capturedByteCount() : 0;
}

bool callHasCaptureThread() {
    // The null test comes first and short-circuits, so a missing hook means no capture thread.
    return gAnalysisHooks.hasCaptureThread != nullptr && gAnalysisHooks.hasCaptureThread();
}

void callReleaseCaptureGate() {
    if (gAnalysisHooks.releaseCaptureGate != nullptr) {
        gAnalysisHooks.releaseCaptureGate();
    }
}

void callMarkCaptureAnalysed() {
    if (gAnalysisHooks.markCaptureAnalysed != nullptr) {
        gAnalysisHooks.markCaptureAnalysed();
    }
}

void callSetPendingNotePostPass() {
    if (gAnalysisHooks.setPendingNotePostPass != nullptr) {
        gAnalysisHooks.setPendingNotePostPass();
    }
}

// A missing hook gives 0.0, which a caller cannot tell from a real start time of zero.
double callPlaybackStartTime(bool subtractLead) {
    return gAnalysisHooks.playbackStartTime != nullptr ? gAnalysisHooks.playbackStartTime(subtractLead)
                                                       : 0.0;
}

void callLoopRegion(bool atStopRequest, float* start, float* end) {
    *start = -1.0f;
    *end = -1.0f;
    // Both outputs already hold -1 at this point, so they are defined without a hook and also when
    // a hook returns without writing them.
    if (gAnalysisHooks.loopRegion != nullptr) {
        gAnalysisHooks.loopRegion(atStopRequest, start, end);
    }
}

int32_t callRecordingInputTrack() {
    // -1 stands for no input track, so the result needs a check before it is used as a track
    // index.
    return gAnalysisHooks.recordingInputTrack != nullptr ? gAnalysisHooks.recordingInputTrack() : -1;
}

uint16_t callInputLayerType() {
    return gAnalysisHooks.inputLayerType != nullptr ? gAnalysisHooks.inputLayerType() : kNoLayerType;
}

void callApplyLayerDefaults(uint32_t note, int32_t track) {
    if (gAnalysisHooks.applyLayerDefaults != nullptr) {
        gAnalysisHooks.applyLayerDefaults(note, track);
    }
}

void callSetBodyEffectsEnd(NoteBody* body, float endSeconds) {
    if (gAnalysisHooks.setBodyEffectsEnd != nullptr) {
        gAnalysisHooks.setBodyEffectsEnd(body, endSeconds);
    }
}

void callInvalidateNoteRenders(int32_t noteId, bool deferred) {
    if (gAnalysisHooks.invalidateNoteRenders != nullptr) {
        gAnalysisHooks.invalidateNoteRenders(noteId, deferred);
    }
}

void callRefreshNoteRender(uint32_t note) {
    if (gAnalysisHooks.refreshNoteRender != nullptr) {
        gAnalysisHooks.refreshNoteRender(note);
    }
}

// The return value comes from the hook or from the built-in pass, whichever runs. The mode flags
// are set only on the built-in path, so a hook that depends on them has to set them itself.
bool callPostProcessNotes(uint32_t firstNote, int32_t track) {
    if (gAnalysisHooks.postProcessNotes != nullptr) {
        return gAnalysisHooks.postProcessNotes(firstNote, track);
    }
    // The split passes read the mode of the run that made the notes.
    const AnalysisModeSettings mode = currentAnalysisMode();
    // Both flags are globals and must be written before postProcessNotes is called. They keep
    // these values afterwards.
    gAnalysisModeFlag1 = mode.lowRange ? 1 : 0;
    gAnalysisModeFlag2 = mode.mode250 ? 1 : 0;
    return postProcessNotes(firstNote, track);
}

// The hook receives a and b unchanged, while the built-in path reduces a to true or false and does
// not use b.
void callDetectRhythmWithProgress(int32_t a, int32_t b, int32_t track) {
    if (gAnalysisHooks.detectRhythmWithProgress != nullptr) {
        gAnalysisHooks.detectRhythmWithProgress(a, b, track);
        return;
    }
    // The lock object lives until the function returns and so covers the whole detection. The hook
    // above is called without it and has to do its own locking.
    const TrackDataLock lock;
    detectRhythmWithProgress(a != 0, track);
}

void callRebuildNotationBars() {
    if (gAnalysisHooks.rebuildNotationBars != nullptr) {
        gAnalysisHooks.rebuildNotationBars();
    }
}

void callClassifyNotesByTimbre(int32_t track) {
    if (gAnalysisHooks.classifyNotesByTimbre != nullptr) {
        gAnalysisHooks.classifyNotesByTimbre(track);
        return;
    }
    // The run's mode decides the layer set-up (one layer for the
    // single-instrument presets).
    gAnalysisModeFlags = modeFlagsOf(currentAnalysisMode());
    classifyTrackNotesByTimbre(track, true, true);
}

void callAssignLayerStems(int32_t track) {
    if (gAnalysisHooks.assignLayerStems != nullptr) {
        gAnalysisHooks.assignLayerStems(track);
        return;
    }
    // Taken only for the built-in assignment and held until it returns; the hook path runs before
    // this lock exists.
    const TrackDataLock lock;
    assignLayerStems(track);
}

// There is no built-in grouping to fall back on: without a hook the notes are left as they are.
void callGroupNotesFromAnalysis(int32_t track, uint32_t firstNote, bool flag) {
    if (gAnalysisHooks.groupNotesFromAnalysis != nullptr) {
        gAnalysisHooks.groupNotesFromAnalysis(track, firstNote, flag);
    }
}

void callMarkTrackZelModified(int32_t track, bool modified) {
    if (gAnalysisHooks.markTrackZelModified != nullptr) {
        gAnalysisHooks.markTrackZelModified(track, modified);
    }
}

void callRemoveZelOfTrack(int32_t track) {
    if (gAnalysisHooks.removeZelOfTrack != nullptr) {
        gAnalysisHooks.removeZelOfTrack(track);
    }
}

void callSetAnalysisFinishedFlag() {
    if (gAnalysisHooks.setAnalysisFinishedFlag != nullptr) {
        gAnalysisHooks.setAnalysisFinishedFlag();
    }
}

uint16_t callUnpitchedKindLayerType(uint8_t kind) {
    // The fallback is the free function of the same name, so a caller gets a layer type for the
    // kind with or without a hook.
    return gAnalysisHooks.unpitchedKindLayerType != nullptr ? gAnalysisHooks.unpitchedKindLayerType(kind)
                                                            : unpitchedKindLayerType(kind);
}

// Connects the document code to the analysis functions by overwriting six hooks in two tables. It
// must run before the document code relies on them. The lambdas capture nothing, so no object has
// to be kept alive for them, and calling this again just sets the same hooks.
void installTimbreAndBarDocumentHooks() {
    gDocumentAnalysisHooks.findOrAddLayerType = [](const char16_t* name, int32_t colour, int32_t size,
                                                   int32_t options, int32_t track, uint16_t oldId, int32_t flags) {
        // The hook passes flags as 32 bits but the function takes 16, so only the low half
        // arrives: 0x10001 becomes 1.
        return findOrAddLayerType(name, colour, size, options, track, oldId, static_cast<uint16_t>(flags));
    };
    gDocumentAnalysisHooks.classifyTimbre = classifyTimbre;
    gDocumentAnalysisHooks.showAnalysisPercent = [](int32_t percent) {
        // Clamping comes before the narrowing cast, since 300 would otherwise wrap to 44 in eight
        // bits.
        gAnalysisPercent.store(static_cast<uint8_t>(std::clamp(percent, 0, 100)));
        setProgress(percent, nullptr);
    };
    // This adapter exists to drop the result of detectRhythm; the arguments pass through in the
    // same order.
    gDocumentGroupHooks.detectRhythm = [](int32_t startBar, int32_t b, int32_t flags, bool useCachedEnvelope,
                                          int32_t track) { (void)detectRhythm(startBar, b, flags, useCachedEnvelope, track); };
    gDocumentGroupHooks.continueBarsAtLastLength = continueBarsAtLastLength;
}
