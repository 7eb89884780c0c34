// Selection ranges: the span a command works on.
#include "editing/selection_ranges.h"

#include <algorithm>

#include "document/edit_hooks.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_view_state.h"
#include "utils/utils.h"

uint8_t& gTimeRangeActive = gTimeSelectionShown;
bool (*gEnvelopeSelectedHook)() = nullptr;

namespace {
constexpr int32_t kUnpitchedTool = 64;
}  // namespace

bool noteGroupTimeSpan(const NoteGroupNode* group, float* start, float* end) {
    *start = -1.0f;
    *end = -1.0f;
    if (group == nullptr) {
        return false;
    }
    const int32_t t = resolveTrack(noteGroupTrack(group));
    if (t < 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    bool any = false;
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        const uint32_t n = group->noteIndices[i];
        if (n >= list.count) {
            continue;
        }
        const NoteRecord& note = list.notes[n];
        if (!any) {
            *start = note.effectiveStart;
            *end = note.effectiveEnd;
            any = true;
        } else {
            *start = std::min(*start, note.effectiveStart);
            *end = std::max(*end, note.effectiveEnd);
        }
    }
    return any;
}

int32_t selectedTimeRange(float* start, float* end, bool envelopeAllowed,
                          const NoteGroupNode* group) {
    *start = -1.0f;
    *end = -1.0f;
    if (envelopeAllowed && gEnvelopeSelectedHook != nullptr && gEnvelopeSelectedHook()) {
        return kRangeKindEnvelope;
    }
    const NoteGroupNode* g = group != nullptr ? group : gCurrentSelection;
    if (g == nullptr) {
        return kRangeKindNothing;
    }
    if (g->noteCount > 0) {
        float s = -1.0f;
        float e = -1.0f;
        if (noteGroupTimeSpan(g, &s, &e) && e >= 0.0f) {
            *start = s;
            *end = e;
        }
        return kRangeKindNotes;
    }
    if (gSelectedBars.count > 0 && group == nullptr) {
        const int32_t t = resolveTrack(-1);
        if (t >= 0) {
            const TrackRecord& track = gTracks[t];
            int32_t low = INT32_MAX;
            int32_t high = -1;
            for (int32_t i = 0; i < gSelectedBars.count; ++i) {
                low = std::min(low, gSelectedBars.bars[i]);
                high = std::max(high, gSelectedBars.bars[i]);
            }
            low = std::clamp(low, 0, std::max(track.barCount - 1, 0));
            high = std::clamp(high, 0, std::max(track.barCount - 1, 0));
            if (track.barCount > 0) {
                *start = track.barEnds[low];
                *end = track.barEnds[high];
            }
        }
        return kRangeKindNotes;
    }
    if (g->endTime >= 0.0f) {
        *start = g->startTime;
        *end = g->endTime;
        return kRangeKindTime;
    }
    return kRangeKindNothing;
}

bool timeRangeOnlySelected() {
    const NoteGroupNode* selection = gCurrentSelection;
    return gTimeRangeActive != 0 && gToolMode.load() != kUnpitchedTool && selection != nullptr &&
           selection->endTime > selection->startTime && selection->noteCount == 0;
}

void installSelectionRangeHooks() {
    gZelEditingHooks.selectedTimeRange = [](float* end, float* start) {
        (void)selectedTimeRange(start, end, false, nullptr);
    };
    gDocumentEditHooks.timeRangeOnlySelected = timeRangeOnlySelected;
}
