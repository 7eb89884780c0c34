// The per-block analysis of a run, in the worker's order: the block's band
// signals and spectral peaks, the frame groups followed into harmonic lines,
// their refinement, the excess-energy post-passes, the residual band grid
// with its unpitched lines, and the cache stores that let the next block of
// the section go on. Also the analysis side of the document's clean-up hooks.
// Owns no globals.
#include "analysis/analysis_lines.h"
#include "analysis/analysis_spectra.h"

namespace {

// Components measured per harmonic around the refinement.
constexpr int32_t kRefinedComponents = 2;

int32_t documentWindowFrames(float frequency, int32_t track) {
    (void)track;
    return analysisWindowFrames(kLineKindPitched, frequency, currentAnalysisMode());
}

int32_t documentFirstNewNote() { return gFirstNewNote.load(); }

}  // namespace

void trackGroupCandidates(AnalysisContext* context, bool handOver) {
    trackGroupCandidatesFrom(context, handOver, context->mode.polyphony > 0 ? pushFrameGroups : nullptr);
}

void analyseBlock(AnalysisContext* context) {
    splitBlockIntoBands(context);
    const AnalysisModeSettings& mode = context->mode;
    if (mode.polyphony > 0) {
        pickBlockPeaks(context);
    } else {
        // The line summaries are stored with the unpitched lines at the end
        // of the block, so that the next block continues them whatever the
        // order the workers run in.
        passEmptyPeakStates(context);
    }
    context->workCount = 0;
    context->pendingCount = 0;
    trackGroupCandidates(context, true);
    gComponentsPerHarmonic.store(kRefinedComponents);
    refineHarmonicLines(context);
    gComponentsPerHarmonic.store(kRefinedComponents);
    buildTrackFrameIndex(context, false);
    // One voice: the same pitch played again after a short rest is a new
    // note. A reed or a flute dies away by some 40 dB between two detached
    // notes, but its release and the room keep the group alive through the
    // rest, so nothing else ends the line there. In the polyphonic kinds
    // another note's attack leaks into a decaying tail, and the document's
    // onset split serves them.
    if (mode.polyphony == 1) {
        splitPitchedGroupsAtRises(context, context->firstFrame, context->endFrame);
    }
    if (!(mode.lowRange || mode.mode250)) {
        moveExcessToCoincidingHarmonics(context, context->firstFrame, context->endFrame);
    }
    if (!mode.mode254) {
        trimExcessHarmonicEnergy(context, context->firstFrame, context->endFrame);
    }
    if (residualBandGridWanted(mode)) {
        buildResidualBandGrid(context);
    }
    storeLineSummaries(context);
}

void installAnalysisDocumentHooks() {
    gNoteCleanupHooks.analysisWindowFrames = documentWindowFrames;
    gNoteCleanupHooks.firstNewNote = documentFirstNewNote;
    gDocumentFileHooks.rebuildGroupedUnpitchedNotes = mergeGroupedUnpitchedNotes;
    installTimbreAndBarDocumentHooks();
}
