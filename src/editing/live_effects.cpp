// Live effect changes from input devices: into the sounding input notes, or
// into a region of the input's layer recorded like automation.
#include "editing/live_effects.h"

#include <cmath>
#include <cstdlib>

#include "document/document.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/effect_application.h"
#include "editing/effect_types.h"
#include "editing/effect_values.h"
#include "document/zel_view_state.h"

// Callbacks to the input side. The code below tests each for null before calling it; without a
// liveNotes hook, changes go to the layer's region instead of to notes.
LiveEffectHooks gLiveEffectHooks;
// Time of the last change written to a region, already wrapped into the loop; -1 until there is
// one.
float gLastLiveChangeTime = -1.0f;
// Raised whenever a change reaches a note or a region, and lowered by resetLiveEffects.
bool gLiveChangesFlag = false;

namespace {

// Stands in for the clock when no hook supplies one. It is 2^31, so far beyond a note that
// stepOffset clamps it to the note's end.
constexpr float kUnsetTime = 2147483648.0f;

// Remembers when a key was last changed on one layer of one track, so that the next change can
// fill the stretch in between.
struct LiveChange {
    int32_t track;
    uint16_t layer;
    EffectKey key;
    float time;
};
// Only the first gChangeCount entries are valid. Once the table is full, further keys are still
// recorded but not remembered, so they have no earlier time to fill from.
LiveChange gChanges[kMaxLiveChanges];
int32_t gChangeCount = 0;

float liveTime() { return gLiveEffectHooks.liveTime != nullptr ? gLiveEffectHooks.liveTime() : kUnsetTime; }

// True only for a real device, neither null nor 0, that the hook restricts to the notes it plays
// itself.
bool ownNotesOnly(const uint64_t* device) {
    return device != nullptr && *device != 0 && gLiveEffectHooks.deviceOwnNotesOnly != nullptr &&
           gLiveEffectHooks.deviceOwnNotesOnly(*device);
}

// Missing bodies and missing layer types both read as 0, the id that also means any layer when a
// caller passes it as a filter.
uint16_t layerOf(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// Judged by storage: a body that keeps a single value per layer counts as unpitched.
bool pitched(const NoteRecord& note) { return note.body != nullptr && !note.body->isSingleValue(); }

// d: time less the note's own start in whole frames, within its own length.
float stepOffset(const NoteRecord& note, float time) {
    // The body must exist, which callers check first. A period of zero or less is replaced by 0.01
    // to avoid dividing by zero.
    const float period = note.body->framePeriod > 0.0f ? note.body->framePeriod : 0.01f;
    // Adding a half before truncating rounds to the nearest frame. With a start of 1.0, a time of
    // 1.234 and a period of 0.01, 23.4 becomes 23 frames, or 0.23 seconds. Times before the note
    // end up at 0.
    const float d = std::trunc((time - note.start) / period + 0.5f) * period;
    return std::clamp(d, 0.0f, std::max(note.end - note.start, 0.0f));
}

LiveChange* findChange(int32_t track, uint16_t layer, EffectKey key) {
    for (int32_t i = 0; i < gChangeCount; ++i) {
        if (gChanges[i].track == track && gChanges[i].layer == layer && effectKeysEqual(gChanges[i].key, key)) {
            return &gChanges[i];
        }
    }
    return nullptr;
}

// A liveIndex of 0 or more addresses one entry, a negative one addresses them all. The result is
// true even if every note was passed over.
bool applyToNotes(LiveNoteView* live, int32_t count, const uint64_t* device, EffectKey key, bool once,
                  const float* values, uint16_t layerId, int32_t liveIndex, float time, bool absolute,
                  bool skipFlagged) {
    const int32_t recording = gInputRecordingTrack.load();
    // A negative time asks for the current one.
    const float at = time >= 0.0f ? time : liveTime();
    const bool onlyOwn = ownNotesOnly(device);
    const bool single = liveIndex >= 0;
    // The upper bound is limited to the count, so an index past the end gives an empty loop.
    for (int32_t i = single ? liveIndex : 0; i < (single ? std::min(liveIndex + 1, count) : count); ++i) {
        LiveNoteView& entry = live[i];
        // A restricted device changes only the notes it started; the others change every sounding
        // note of the recording track.
        if (entry.track != recording || (onlyOwn && entry.device != *device)) {
            continue;
        }
        NoteList& list = gTracks[recording].noteLists[0];
        // The live entry stores an index, which must still lie within the note list before it is
        // used.
        if (entry.note < 0 || static_cast<uint32_t>(entry.note) >= list.count) {
            continue;
        }
        NoteRecord& note = list.notes[entry.note];
        // Unpitched notes take only effects that apply to them. With skipFlagged, notes carrying
        // the extra instrument flag are left alone, and a layerId of 0 accepts any layer.
        if (note.body == nullptr || (!pitched(note) && !effectAppliesToUnpitched(key)) ||
            (skipFlagged && (note.body->flagsNow() & kBodyFlagInstrumentExtra) != 0) ||
            (layerId != 0 && layerOf(note) != layerId)) {
            continue;
        }
        // The time is wrapped into the loop first, since the offset is measured from the note's
        // own start.
        const float v = wrapTimeIntoLoop(at, &note);
        const float point = note.start + stepOffset(note, v);
        // A change aimed at one note always sets the value; only changes to all notes can be
        // relative.
        const bool asAbsolute = single ? true : absolute;
        (void)setNoteEffectValues(&note, point, key, values, asAbsolute);
        if (!once) {
            (void)setNoteEffectValues(&note, point, key, values, asAbsolute);
        }
        if (entry.fresh != nullptr) {
            *entry.fresh = 1;
        }
        gLiveChangesFlag = true;
    }
    return true;
}

// Records the change as a region of one layer. It returns true when there is deliberately nothing
// to record, and false when the time lies before playback began, the layer is unknown or memory
// runs out.
bool applyToRegion(const uint64_t* device, EffectKey key, const float* values, uint16_t layerId, float time,
                   bool absolute) {
    // A region affects the whole layer, so a device limited to its own notes must not write one.
    if (time < 0.0f || ownNotesOnly(device)) {
        return true;
    }
    if (gLiveEffectHooks.autoStopPending != nullptr && gLiveEffectHooks.autoStopPending()) {
        return true;
    }
    const float playStart = gLiveEffectHooks.playbackStartTime != nullptr ? gLiveEffectHooks.playbackStartTime() : 0.0f;
    // Compared before wrapping, because the wrapped time can lie anywhere in the loop.
    if (time < playStart) {
        return false;
    }
    const int32_t track = gInputRecordingTrack.load();
    const float t = wrapTimeIntoLoop(time, nullptr);
    if (layerSlotById(layerId, track) == nullptr) {
        return false;
    }
    TrackRecord& record = gTracks[track];
    // Runs parallel to effectRegions: entry k lists the layers that region k applies to.
    auto* lists = static_cast<LayerIdList*>(record.effectRegionStore);
    uint16_t found = kNoEffectRegion;
    for (int32_t k = 0; k < record.effectRegionCount && record.effectRegions != nullptr; ++k) {
        EffectInstance& region = record.effectRegions[k];
        // Only a region that belongs to this layer alone is reused; changing a shared one would
        // alter the other layers too.
        const bool oneLayer = lists != nullptr && lists[k].count == 1 && lists[k].ids[0] == layerId;
        // A region qualifies if it ends at or after the change, even if it starts later. The first
        // one in list order is taken.
        if (!effectKeysEqual(region.key, key) || !oneLayer || region.end < t) {
            continue;
        }
        found = static_cast<uint16_t>(k);
        // Point times count from the region's start. If the start moves from 5 to 3, a point at 1
        // becomes 3 and still falls at 6.
        if (region.start > t) {
            // Stretched back: its points keep their places in time.
            const float grow = region.start - t;
            for (int32_t p = 0; p < region.parameterCount; ++p) {
                ParameterEnvelope* envelope = region.parameters[p].envelope;
                for (uint32_t q = 0; envelope != nullptr && q < envelope->pointCount; ++q) {
                    // The open-end marker is not a real time, and adding to it would turn it into
                    // an ordinary point.
                    if (envelope->points[q].time != kEnvelopeOpenEnd) {
                        envelope->points[q].time += grow;
                    }
                }
            }
            region.start = t;
        }
        break;
    }
    LiveChange* change = findChange(track, layerId, key);
    // -1 means no earlier change, so there is no stretch to fill.
    float fillFrom = change != nullptr ? change->time : -1.0f;
    // A last change later than the current time means that playback has gone round the loop. In a
    // loop from 4 to 8, with the last change at 7.5 and now 4.2, filling starts at 4.
    if (editingStopsAtLoopEnd() && fillFrom > t) {
        float loopStart = -1.0f;
        float loopEnd = -1.0f;
        currentLoopRegion(&loopStart, &loopEnd);
        fillFrom = loopStart;
    }
    auto* ids = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t)));
    if (ids == nullptr) {
        return false;
    }
    ids[0] = layerId;
    // An index equal to the region count stands for a new region at the end.
    const uint16_t index = found != kNoEffectRegion ? found : record.effectRegionCount;
    const int32_t previous = gCurrentTrack.load();
    gCurrentTrack = track;   // the region edit works on the current document
    (void)setRegionEffect(t, key, true, values, absolute, true, index, ids, 1, false, fillFrom);
    gCurrentTrack = previous;
    if (change != nullptr) {
        change->time = t;
    } else if (gChangeCount < kMaxLiveChanges) {
        gChanges[gChangeCount++] = {track, layerId, key, t};
    }
    gLastLiveChangeTime = t;
    gLiveChangesFlag = true;
    // The layer is looked up again after the edit, and nothing is marked if it is no longer found.
    if (LayerEntry* layer = layerSlotById(layerId, track)) {
        layer->flags |= kLayerFlagMidiMark;
    }
    return true;
}

}  // namespace

// Sends a change to the sounding notes if there are any, otherwise to the layer's region. Once a
// note sounds, no region is written, even when the filters reject every note.
bool applyLiveEffectValue(const uint64_t* device, EffectKey key, bool once, const float* values, uint16_t layerId,
                          int32_t liveIndex, float time, bool absolute, bool skipFlagged) {
    const int32_t track = gInputRecordingTrack.load();
    if (track < 0 || track >= gTrackCount) {
        return false;
    }
    int32_t count = 0;
    LiveNoteView* live = gLiveEffectHooks.liveNotes != nullptr ? gLiveEffectHooks.liveNotes(&count) : nullptr;
    // Idle inputs, or inputs that hold no live-note array, take nothing;
    // without the inputs' lending (no hook) no note sounds.
    if ((gLiveEffectHooks.inputStateIdle != nullptr && gLiveEffectHooks.inputStateIdle()) ||
        (gLiveEffectHooks.liveNotes != nullptr && live == nullptr)) {
        return true;
    }
    if (count > 0) {
        return applyToNotes(live, count, device, key, once, values, layerId, liveIndex, time, absolute, skipFlagged);
    }
    return applyToRegion(device, key, values, layerId, time, absolute);
}

// The plain form for input values: absolute, and without skipping flagged instrument notes.
bool applyInputEffectValues(const uint64_t* device, EffectKey key, const float* values, uint16_t layerId,
                            int32_t liveIndex, float time) {
    return applyLiveEffectValue(device, key, false, values, layerId, liveIndex, time, true, false);
}

// Undoes an effect on the sounding notes by sending its stored value negated as a relative change,
// so 40 is sent as -40. Recorded regions are not touched.
bool cancelLiveEffect(EffectKey key, bool once) {
    const int32_t track = gInputRecordingTrack.load();
    if (track < 0 || track >= gTrackCount) {
        return false;
    }
    int32_t count = 0;
    LiveNoteView* live = gLiveEffectHooks.liveNotes != nullptr ? gLiveEffectHooks.liveNotes(&count) : nullptr;
    const float at = liveTime();
    for (int32_t i = 0; live != nullptr && i < count; ++i) {
        NoteList& list = gTracks[track].noteLists[0];
        if (live[i].track != track || live[i].note < 0 || static_cast<uint32_t>(live[i].note) >= list.count) {
            continue;
        }
        NoteRecord& note = list.notes[live[i].note];
        if (note.body == nullptr || (!pitched(note) && !effectAppliesToUnpitched(key))) {
            continue;
        }
        const EffectInstance* own = nullptr;
        for (int32_t e = 0; e < note.body->effectCount; ++e) {
            if (effectKeysEqual(note.body->effects[e].key, key)) {
                own = &note.body->effects[e];
                break;
            }
        }
        // Without a parameter there is no value to negate, and the read below would go past the
        // array.
        if (own == nullptr || own->parameterCount == 0) {
            continue;
        }
        // The second value is used only if the effect type has two parameters and this instance
        // stores both; otherwise it stays unset.
        const float values[3] = {-own->parameters[0].value,
                                 effectParameterCount(key.type) >= 2 && own->parameterCount >= 2
                                     ? -own->parameters[1].value
                                     : kUnsetParameterValue,
                                 kUnsetParameterValue};
        const float point = note.start + stepOffset(note, at);
        (void)setNoteEffectValues(&note, point, key, values, false);
        if (!once) {
            (void)setNoteEffectValues(&note, point, key, values, false);
        }
        if (live[i].fresh != nullptr) {
            *live[i].fresh = 1;
        }
        gLiveChangesFlag = true;
    }
    return true;
}

// Ties the effect to the input being learned, once for each selected layer. True is returned even
// when no input is being learned.
bool assignEffectToLearnedInput(EffectKey key, const float* values, bool absolute) {
    const int32_t slot = gEditingHooks.learnInputSlot != nullptr ? gEditingHooks.learnInputSlot() : -1;
    const int32_t device = gEditingHooks.learnInputDevice != nullptr ? gEditingHooks.learnInputDevice() : 0;
    const int32_t t = resolveTrack(-1);
    if (slot < 0 || device == 0 || t < 0) {
        return true;
    }
    bool any = false;
    for (int32_t i = 0; i < gTracks[t].layerCount; ++i) {
        LayerEntry& layer = gTracks[t].layers[i];
        // The metronome layer is never tied to an input, even when selected.
        if ((layer.flags & kLayerFlagSelected) == 0 || layer.id == kMetronomeLayerId) {
            continue;
        }
        any = true;
        layer.input = device;
        (void)setAssignmentEffectValues(device, layer.id, slot, key, values, absolute);
    }
    // With no usable layer selected, the assignment is stored under layer id 0.
    if (!any) {
        (void)setAssignmentEffectValues(device, 0, slot, key, values, absolute);
    }
    return true;
}

// Each selected layer is cleared on its own input, which need not be the one being learned, so
// this also works while none is. The layer keeps its input.
bool unassignEffectFromLearnedInput(EffectKey key) {
    const int32_t device = gEditingHooks.learnInputDevice != nullptr ? gEditingHooks.learnInputDevice() : 0;
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return true;
    }
    bool any = false;
    for (int32_t i = 0; i < gTracks[t].layerCount; ++i) {
        LayerEntry& layer = gTracks[t].layers[i];
        if ((layer.flags & kLayerFlagSelected) == 0) {
            continue;
        }
        any = true;
        if (layer.input != 0) {
            (void)removeAssignmentEffectByKey(layer.input, layer.id, key);
        }
    }
    // Mirrors the layer id 0 fallback of assignEffectToLearnedInput.
    if (!any && device != 0) {
        (void)removeAssignmentEffectByKey(device, 0, key);
    }
    return true;
}

// Forgets the last change times only; recorded regions stay. The next change of each key then
// starts without a stretch to fill.
void clearLiveChangeTable() { gChangeCount = 0; }

int32_t liveChangeCount() { return gChangeCount; }

// Drops the hooks as well as the state, so they have to be installed again before live notes can
// be reached.
void resetLiveEffects() {
    gChangeCount = 0;
    gLastLiveChangeTime = -1.0f;
    gLiveChangesFlag = false;
    gLiveEffectHooks = LiveEffectHooks{};
}
