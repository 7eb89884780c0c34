/*
 * Takes amplitude away from a note and can keep it in a second note, its companion. Links run from
 * body id to body id in one table and are resolved through the track's note list at each lookup,
 * so no body pointer is stored. applyHarmonicLevels lowers the amplitudes and hands each removed
 * amount to addToCompanion, which has ensureCompanionNote create the layer and the copy on first
 * need. The RemovalContext carries the layer id from call to call, so one context adds at most one
 * layer.
 */
#include "legacy/companions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "analysis/layer_types.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "legacy/level_operations.h"

namespace {

// A companion: its body id, and the note index it was last found at (a hint
// checked against the list before use; the list is searched when it fails).
struct CompanionLink {
    int32_t bodyId;
    uint32_t hint;
};

// Note body id -> its companion. Main thread, inside the note edit.
std::unordered_map<int32_t, CompanionLink>& links() {
    static std::unordered_map<int32_t, CompanionLink> table;
    return table;
}

uint16_t clampAmplitude(double value) {
    return static_cast<uint16_t>(std::clamp(std::trunc(value), 0.0, 65535.0));
}

}  // namespace

void formatRemovedLayerName(const char16_t* layerName, char16_t* out) {
    // The name is copied first, so a long one cuts the suffix: 125 units leave room for two more
    // of the 127 before the terminator. A null name gives just the suffix.
    static constexpr char16_t kSuffix[] = u" (Removed)";
    int32_t length = 0;
    for (const char16_t* p = layerName; p != nullptr && *p != 0 && length < kRemovedLayerNameLength - 1; ++p) {
        out[length++] = *p;
    }
    for (const char16_t* p = kSuffix; *p != 0 && length < kRemovedLayerNameLength - 1; ++p) {
        out[length++] = *p;
    }
    out[length] = 0;
}

NoteBody* companionBody(const NoteBody& body, int32_t track) {
    const auto found = links().find(body.bodyId);
    if (found == links().end()) {
        return nullptr;
    }
    const int32_t t = resolveTrack(track);
    if (t >= 0) {
        const NoteList& list = gTracks[t].noteLists[0];
        const auto matches = [&](uint32_t i) {
            const NoteBody* candidate = list.notes[i].body;
            return candidate != nullptr && candidate != &body && candidate->bodyId == found->second.bodyId;
        };
        // The bound is tested first because a new link carries UINT32_MAX, which fails it and
        // sends the first lookup to the search below; that stores the index it finds. The id is
        // compared even at the hinted index, since the notes may have moved.
        if (found->second.hint < list.count && matches(found->second.hint)) {
            return list.notes[found->second.hint].body;
        }
        for (uint32_t i = 0; i < list.count; ++i) {
            if (matches(i)) {
                found->second.hint = i;
                return list.notes[i].body;
            }
        }
    }
    // An id no longer in the list, or a track that does not resolve, drops the link, so a later
    // ensureCompanionNote can make a new companion.
    links().erase(found);
    return nullptr;
}

void setCompanionBody(const NoteBody& body, const NoteBody* companion) {
    if (companion == nullptr) {
        links().erase(body.bodyId);
    } else {
        links()[body.bodyId] = CompanionLink{companion->bodyId, UINT32_MAX};
    }
}

void clearCompanionBody(const NoteBody& body) { links().erase(body.bodyId); }

void clearCompanionLinks() { links().clear(); }

void ensureCompanionNote(const NoteBody& body, RemovalContext& context) {
    if (companionBody(body, context.track) != nullptr || context.noteIndex < 0) {
        return;
    }
    const int32_t t = resolveTrack(context.track);
    if (t < 0) {
        return;
    }
    if (context.removedLayerId == kRemovedLayerUnknown) {
        const uint16_t id = findOrAddLayerType(context.removedLayerName, randomLayerColour(), 6, 0, t,
                                               kNoLayerType, static_cast<uint16_t>(kLayerFlagRemovedParts));
        if (id == kNoLayerType) {
            return;
        }
        (void)addLayerOfType(id, false, t, -1, true);
        if (LayerEntry* layer = findLayerEntry(id, t)) {
            layer->flags |= kLayerFlagRemovedParts;
        }
        context.removedLayerId = id;
    }
    NoteRecord* copy = duplicateNoteToEnd(static_cast<uint32_t>(context.noteIndex), t, true);
    if (copy == nullptr || copy->body == nullptr) {
        return;
    }
    copy->flags &= ~(kNoteFlagInUndoBase | kNoteFlagNoPhaseAlign);
    // The copy keeps its source's body id: the companion is a note of its own.
    copy->body->bodyId = newNoteBodyId();
    copy->body->layerTypeSlots[0].type = context.removedLayerId;
    // setCompanionBody reads the copy's id, so the new one has to be in place by now.
    setCompanionBody(body, copy->body);
}

void addToCompanion(const NoteBody& body, int32_t frame, int32_t multiple, int32_t subPartial, double change,
                    RemovalContext& context) {
    ensureCompanionNote(body, context);
    NoteBody* companion = companionBody(body, context.track);
    // The companion's own layout is checked before the index is formed, and a place outside it is
    // passed over silently.
    if (companion == nullptr || multiple < 0 || multiple >= companion->harmonicCount || subPartial < 0 ||
        subPartial >= companion->layerCounts[multiple] || frame < 0 || frame >= companion->frameCount() ||
        companion->harmonics[multiple] == nullptr) {
        return;
    }
    uint16_t& amplitude =
        companion->harmonics[multiple]->amplitudes[static_cast<size_t>(subPartial) * companion->frameCount() + frame];
    // A loss is a negative change, so subtracting it adds: 100 with a change of -3.2 gives 103.7,
    // stored as 103.
    amplitude = clampAmplitude(amplitude - change + 0.5);
}

void applyHarmonicLevels(NoteBody& body, RemovalContext& context, std::vector<float> levels) {
    const int32_t n = body.frameCount();
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        HarmonicArrays* arrays = body.harmonics[m];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        for (int32_t f = 0; f < n; ++f) {
            const size_t at = static_cast<size_t>(m) * n + f;
            // Levels missing at the end of the list count as a target of 0, which silences those
            // cells.
            const double target = at < levels.size() ? amplitudeOfLevel(levels[at]) : 0.0;
            // The sum is complete before the second loop writes, so the sub-partials are scaled
            // from the same total. A zero sum has nothing to lower and would divide by zero.
            double sum = 0.0;
            for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                sum += arrays->amplitudes[static_cast<size_t>(l) * n + f];
            }
            if (sum == 0.0) {
                continue;
            }
            for (int32_t l = 0; l < body.layerCounts[m]; ++l) {
                uint16_t& amplitude = arrays->amplitudes[static_cast<size_t>(l) * n + f];
                const double a = amplitude;
                const double lowered = a * target / sum;
                // Raises and losses under half a unit are skipped. With amplitudes 100 and 60 and
                // a target of 120, the first becomes 75 and its companion gains 25.
                if (lowered - a <= -0.5) {
                    amplitude = clampAmplitude(lowered + 0.5);
                    if (context.keepRemoved) {
                        addToCompanion(body, f, m, l, lowered - a, context);
                    }
                }
            }
        }
    }
}
