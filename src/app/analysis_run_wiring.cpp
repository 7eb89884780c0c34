// What a running analysis asks of the editing and the Zel list, and what the
// window shows of it: a note that grows carries its effects to its new end, a
// run whose document went away during it removes that document's Zel, and the
// status line tells how far the run is. Main thread, once at start-up.
#include "analysis/analysis.h"
#include "app/app_internal.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "render/frame.h"

namespace {

void setBodyEffectsEnd(NoteBody* body, float endSeconds) {
    if (body == nullptr || body->effects == nullptr) {
        return;
    }
    for (uint16_t i = 0; i < body->effectCount; ++i) {
        body->effects[i].end = endSeconds;
    }
}

void removeZelOfTrack(int32_t track) {
    int32_t row = -1;
    int32_t cut = -1;
    findZelOfTrack(&row, &cut, track);
    if (row >= 0) {
        removeZel(row, false, false, false, false);
    }
}

bool analysisRunning(float* fraction) {
    if (!gAnalysisRunning.load()) {
        return false;
    }
    *fraction = static_cast<float>(gAnalysisPercent.load()) / 100.0f;
    return true;
}

}  // namespace

void installAnalysisRunWiring() {
    gAnalysisHooks.setBodyEffectsEnd = setBodyEffectsEnd;
    gAnalysisHooks.removeZelOfTrack = removeZelOfTrack;
    gRenderFrameHooks.analysisRunning = analysisRunning;
}
