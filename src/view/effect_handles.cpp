// The handle model: the listed handles, the hot handle and how a handle
// finds its effect again.
#include "view/effect_handles.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "editing/effect_application.h"
#include "editing/effect_catalogue.h"
#include "view/note_drawing.h"
#include "view/view.h"

// Keeps a growing array of effect handles, one hot handle and the hover state, and finds the
// effect behind a handle again. A handle stores its owner and an index, which resolveHandleEffect
// checks against the current track before it returns an effect. Choosing an effect builds a handle
// with margins for the current zoom and makes it the sole entry of the list. Adding, removing and
// clearing handles take the track data lock, while a hover clear that finds the store busy is left
// pending for the next holder.
EffectHandle* gEffectHandles = nullptr;
uint32_t gEffectHandleCount = 0;
int32_t gEffectHandleCapacity = 0;
// An empty hot handle is recognised by its zelId of kNoHotHandle; the other fields then carry no
// meaning.
EffectHandle gHotHandle{-1, kNoHotHandle, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
int32_t gHandleToRemove = -1;
std::atomic<int32_t> gHoveredStrip{-1};
int32_t gHoveredStripLabel = -1;
int32_t gHoveredStripParam = 0;
int32_t gHoveredStripRegion = -1;
EffectInstance gMemberEffectCopy{};
int32_t gMidiLearnActive = 0;
float gNewEffectLowPitch = 17.72f;
float gNewEffectHighPitch = 17.72f + 7.2f;
int32_t gParamListBox[4] = {0, 0, 0, 0};
int32_t gStretchLabelBox[4] = {0, 0, 0, 0};
EffectHandleUiHooks gEffectHandleUiHooks;

namespace {

constexpr int32_t kHandleGrowth = 512;

// Both keys are compared as 64 raw bits, so every bit in them has to agree. Copying with memcpy
// avoids reading the struct through a pointer of another type.
bool keysEqual64(EffectKey a, EffectKey b) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Type 0xFFFD marks an empty reference. The same value in the member key means that the reference
// names a whole effect and not a member of a combo.
bool refIsNone(const CurrentEffectRef& ref) { return ref.effect.type == 0xFFFD; }

}  // namespace

// A hovered effect hides the current one: while gHoveredEffect is set, a key that equals only
// gCurrentEffect gives nullptr.
const CurrentEffectRef* effectRefForKey(EffectKey key) {
    if (refIsNone(gHoveredEffect)) {
        return !refIsNone(gCurrentEffect) && keysEqual64(key, gCurrentEffect.effect) ? &gCurrentEffect : nullptr;
    }
    return !refIsNone(gCurrentEffect) && keysEqual64(key, gHoveredEffect.effect) ? &gHoveredEffect : nullptr;
}

// Maps a pitch to the same relative place in the view range that it has in the document range.
// With a document range of 0 to 128 and a view range of 0 to 64, 25600 is 50 semitones and comes
// out as 25. An empty document range gives the low edge of the view.
float storedToViewPitch(uint16_t value) {
    const float doc = gDocHighPitch - gDocLowPitch;
    if (doc == 0.0f) {
        return gViewLowPitch;
    }
    return (static_cast<float>(value) / 512.0f - gDocLowPitch) * (gViewHighPitch - gViewLowPitch) / doc +
           gViewLowPitch;
}

uint16_t viewPitchToStored(float pitch) {
    const float view = gViewHighPitch - gViewLowPitch;
    if (view == 0.0f) {
        return 0;
    }
    // Adding 0.5 before the truncation rounds to the nearest step. With document 0 to 128 and view
    // 0 to 64, pitch 25 becomes 25600.5 and is stored as 25600.
    const double v =
        (static_cast<double>(pitch - gViewLowPitch) * (gDocHighPitch - gDocLowPitch) / view + gDocLowPitch) * 512.0 +
        0.5;
    // Clamping comes before the cast because converting a double outside the range of uint16_t is
    // undefined.
    return static_cast<uint16_t>(v < 0.0 ? 0.0 : v > 65535.0 ? 65535.0 : std::trunc(v));
}

bool selectionHoldsNotes() { return gCurrentSelection != nullptr && gCurrentSelection->noteCount != 0; }

// The track is tested only for being negative, so callers pass a resolved index. A track without a
// layer store gives nullptr even for a valid region.
const LayerIdList* regionLayerList(int32_t track, int32_t index) {
    if (track < 0 || index < 0 || index >= gTracks[track].effectRegionCount) {
        return nullptr;
    }
    const auto* lists = static_cast<const LayerIdList*>(gTracks[track].effectRegionStore);
    return lists != nullptr ? &lists[index] : nullptr;
}

HandleMargins computeHandleMargins(bool wide) {
    HandleMargins m{};
    // Pixels per second at the current zoom. At zoom 2 this is 64, so a wide start margin of 12
    // pixels is 0.1875 seconds; a zoom of zero gives time margins of zero.
    const float p = gTimeZoom * 32.0f;
    PitchAxis axis{};
    (void)computePitchAxis(&axis);
    // A height of 1 stands in when the axis has none, so the divisions below stay defined.
    const float h = axis.height > 0 ? static_cast<float>(axis.height) : 1.0f;
    const float s = gViewHighPitch - gViewLowPitch;
    const float perPixelTime = p > 0.0f ? 1.0f / p : 0.0f;
    m.start = (wide ? 12.0f : 6.0f) * perPixelTime;
    m.end = m.start;
    // The factor s / h is pitch per pixel. A view of 64 semitones over 640 pixels makes these 12
    // pixels 1.2 semitones.
    m.upper = 12.0f * s / h;
    m.lower = m.upper;
    m.upperBand = 6.0f * s / h;
    m.lowerBand = m.upperBand;
    // Narrow handles get no start or end band, which leaves their sides without a drag zone of
    // their own.
    m.startBand = wide ? 6.0f * perPixelTime : 0.0f;
    m.endBand = m.startBand;
    // The label boxes are in pixels of the last drawn frame, so these sizes follow the zoom only
    // once converted here.
    m.listWidth = static_cast<float>(gParamListBox[2] - gParamListBox[0]) * perPixelTime;
    m.listHeight = static_cast<float>(gParamListBox[3] - gParamListBox[1]) * s / h;
    m.stretchWidth = static_cast<float>(gStretchLabelBox[2] - gStretchLabelBox[0]) * perPixelTime;
    m.stretchHeight = static_cast<float>(gStretchLabelBox[3] - gStretchLabelBox[1]) * s / h;
    return m;
}

EffectHandle makeEffectHandle(const EffectInstance& effect, int32_t noteIndex, int32_t groupId, uint32_t effectIndex,
                              bool wide) {
    const HandleMargins m = computeHandleMargins(wide);
    EffectHandle h{};
    h.noteIndex = noteIndex;
    h.zelId = currentZelId();
    h.groupId = groupId;
    h.effectIndex = effectIndex;
    // When the key matches neither reference this is nullptr, and resolveHandleEffect then finds
    // nothing for the handle.
    h.reference = effectRefForKey(effect.key);
    h.anchorTime = effect.start;
    h.anchorPitch = storedToViewPitch(effect.handlePosition1);
    h.part = kHandleBody;
    // The box is widened outwards on all four sides with the margins of this moment; a handle made
    // before a zoom change keeps its old box.
    h.boxStart = effect.start - m.start;
    h.boxEnd = effect.end + m.end;
    h.boxLower = storedToViewPitch(effect.handlePosition1) - m.lower;
    h.boxUpper = storedToViewPitch(effect.handlePosition2) + m.upper;
    h.comboInstance = nullptr;
    return h;
}

void setCurrentEffect(const EffectInstance* effect, int32_t noteIndex, int32_t groupId, int32_t effectIndex) {
    if (effect == nullptr || effectIndex < 0) {
        return;
    }
    // The note's times go into a copy, so the stored effect keeps its own start and end here.
    EffectInstance copy = *effect;
    const int32_t t = resolveTrack(-1);
    if (noteIndex >= 0 && t >= 0 && static_cast<uint32_t>(noteIndex) < gTracks[t].noteLists[0].count) {
        const NoteRecord& note = gTracks[t].noteLists[0].notes[noteIndex];
        copy.start = note.start;
        copy.end = note.end;
    }
    // The handle is wide when no notes are selected. It replaces the whole list, leaving one
    // entry.
    const EffectHandle h =
        makeEffectHandle(copy, noteIndex, groupId, static_cast<uint32_t>(effectIndex), !selectionHoldsNotes());
    (void)addEffectHandle(h, true, false);
}

bool setCurrentNoteEffect(int32_t noteIndex) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || noteIndex < 0 || static_cast<uint32_t>(noteIndex) >= gTracks[t].noteLists[0].count ||
        gEffectHandleUiHooks.selectEffectForRange == nullptr) {
        return false;
    }
    const NoteRecord& note = gTracks[t].noteLists[0].notes[noteIndex];
    const NoteBody* body = note.body;
    if (body == nullptr) {
        return false;
    }
    // The note's effects, timed to the range the press selected (the note's
    // own when none is set), are what the panels choose from.
    float start = note.start;
    float end = note.end;
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr && selection->startTime >= 0.0f && selection->endTime > selection->startTime) {
        start = selection->startTime;
        end = selection->endTime;
    }
    // The copies are retimed in place of the body's effects. They are shallow and still point at
    // the body's parameters, so they must not be used to free anything.
    std::vector<EffectInstance> timed;
    if (body->effects != nullptr) {
        timed.assign(body->effects, body->effects + body->effectCount);
    }
    for (EffectInstance& e : timed) {
        e.start = start;
        e.end = end;
    }
    const int32_t found =
        gEffectHandleUiHooks.selectEffectForRange(timed.data(), nullptr, static_cast<int32_t>(timed.size()));
    // The copies keep the order of the body, so an index into them is also an index into
    // body->effects.
    if (found < 0 || found >= body->effectCount) {
        return false;
    }
    setCurrentEffect(&body->effects[found], noteIndex, 0, found);
    if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
        gEffectHandleUiHooks.requestEffectPanelsRebuild();
    }
    return true;
}

// The list and the hot handle change under the track data: the display
// thread reads them while it draws.
EffectHandle* addEffectHandle(const EffectHandle& handle, bool replace, bool refreshAll) {
    TrackDataLock lock;
    // Work goes on in a copy because the caller's handle is const and refreshing may change its
    // region index.
    EffectHandle h = handle;
    refreshRegionHandleIndex(&h, refreshAll);
    // Replacing resets the count and keeps the memory. This happens before the growth below, so a
    // failed allocation can leave the list empty.
    if (replace) {
        gEffectHandleCount = 0;
    }
    if (gEffectHandleCount >= static_cast<uint32_t>(gEffectHandleCapacity)) {
        const size_t bytes = sizeof(EffectHandle) * static_cast<size_t>(gEffectHandleCapacity + kHandleGrowth);
        // The result goes into a separate pointer so that the old array survives a failure. A
        // successful growth may move the array, which ends the life of pointers returned by
        // earlier calls.
        auto* grown = static_cast<EffectHandle*>(std::realloc(gEffectHandles, bytes));
        if (grown == nullptr) {
            return nullptr;
        }
        gEffectHandles = grown;
        gEffectHandleCapacity += kHandleGrowth;
    }
    gEffectHandles[gEffectHandleCount] = h;
    return &gEffectHandles[gEffectHandleCount++];
}

void removeEffectHandle(int32_t index) {
    TrackDataLock lock;
    // An index outside the list names no handle: nothing is removed.
    if (index < 0 || static_cast<uint32_t>(index) >= gEffectHandleCount) {
        return;
    }
    // Later handles move down one place, which keeps their order but shifts their indices.
    for (uint32_t i = static_cast<uint32_t>(index); i + 1 < gEffectHandleCount; ++i) {
        gEffectHandles[i] = gEffectHandles[i + 1];
    }
    --gEffectHandleCount;
}

bool clearEffectHandles(bool resetHot) {
    TrackDataLock lock;
    if (resetHot) {
        gHotHandle.zelId = kNoHotHandle;
    }
    // The result tells whether there was something to clear, so it is read before the count is
    // reset.
    const bool held = gEffectHandleCount != 0;
    gEffectHandleCount = 0;
    return held;
}

namespace {
// A hover clear that found the note store busy, applied by its next holder here.
std::atomic<bool> sHoverClearPending{false};
}  // namespace

void clearEffectHover() {
    // The pointer leaving the notes must not wait for an analysis holding the
    // note store: a busy store keeps the clear for the next hit test or press.
    if (gTrackDataMutex != nullptr && !gTrackDataMutex->tryLockFor(0)) {
        sHoverClearPending = true;
        return;
    }
    // This clear also covers one left pending earlier, so the flag is dropped to keep it from
    // wiping a newer hover later.
    sHoverClearPending = false;
    gHotHandle.zelId = kNoHotHandle;
    gHoveredStrip = -1;
    if (gTrackDataMutex != nullptr) {
        (void)gTrackDataMutex->unlock();
    }
}

void applyPendingEffectHoverClear() {
    // The exchange takes the pending clear once, even if another caller asks at the same time.
    if (sHoverClearPending.exchange(false)) {
        gHotHandle.zelId = kNoHotHandle;
        gHoveredStrip = -1;
    }
}

EffectInstance* makeMemberEffect(const EffectInstance* combo, const CurrentEffectRef* ref, bool createEnvelopes,
                                 EffectInstance* buffer, int32_t poolIndex) {
    if (combo == nullptr || ref == nullptr || buffer == nullptr) {
        return nullptr;
    }
    *buffer = *combo;
    // The copy keeps the combo's times and position but takes the member's key. The parameter
    // pointers are emptied before any early return, so the buffer never hands out the combo's own
    // parameters.
    buffer->key = ref->member;
    buffer->parameters = nullptr;
    buffer->savedParameters = nullptr;
    buffer->parameterCount = 0;
    CatalogueEntry* entry = nullptr;
    for (int32_t i = 0; i < gCatalogueCount; ++i) {
        if (gCatalogue[i].key.type == combo->key.type && gCatalogue[i].key.id == combo->key.id) {
            entry = &gCatalogue[i];
            break;
        }
    }
    if (entry == nullptr) {
        return nullptr;
    }
    ComboMember* member = findEffectInList(entry, ref->member);
    if (member == nullptr) {
        return nullptr;
    }
    const int32_t count = effectParameterCount(ref->member.type);
    // The buffer needs its own parameter block from the given pool before the member's values can
    // be written into it.
    if (!allocEffectParameters(buffer, count, poolIndex)) {
        return nullptr;
    }
    (void)effectParamValues(member, buffer->parameters, buffer->parameterCount, createEnvelopes);
    // The parameter index comes from the reference and may lie beyond this member's descriptors;
    // the reference then keeps its earlier span.
    if (ref->parameter < member->descriptorCount && member->descriptors != nullptr) {
        // The reference mirrors the member's span (kept for drawing and drags).
        const_cast<CurrentEffectRef*>(ref)->envelopeTimeSpan = member->descriptors[ref->parameter].envelopeTimeSpan;
    }
    return buffer;
}

EffectInstance* resolveHandleEffect(EffectHandle* handle, int32_t poolIndex) {
    if (handle == nullptr || handle->reference == nullptr) {
        return nullptr;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return nullptr;
    }
    // Reset before the lookup, so a failure further down does not leave the combo of an earlier
    // resolve in the handle.
    handle->comboInstance = nullptr;
    TrackRecord& track = gTracks[t];
    EffectInstance* effect = nullptr;
    // The owner is tried in a fixed order: a note index wins over a group id, and with neither the
    // index counts into the regions of the track.
    if (handle->noteIndex >= 0) {
        if (static_cast<uint32_t>(handle->noteIndex) >= track.noteLists[0].count) {
            return nullptr;
        }
        NoteRecord& note = track.noteLists[0].notes[handle->noteIndex];
        if (note.body == nullptr || handle->effectIndex >= note.body->effectCount) {
            return nullptr;
        }
        effect = &note.body->effects[handle->effectIndex];
        // An effect on a note spans that note, so the stored times are refreshed from the note at
        // each resolve.
        effect->start = note.start;
        effect->end = note.end;
    } else if (handle->groupId != 0) {
        AudioGroup* group = findAudioGroup(track, handle->groupId);
        if (group == nullptr || handle->effectIndex >= group->effectCount) {
            return nullptr;
        }
        effect = &group->effects[handle->effectIndex];
    } else {
        if (handle->effectIndex >= track.effectRegionCount) {
            return nullptr;
        }
        effect = &track.effectRegions[handle->effectIndex];
    }
    // For a combo member the result is the shared gMemberEffectCopy, with the combo itself kept in
    // comboInstance. The next member resolve overwrites that copy, so a caller finishes with one
    // result before asking for another.
    if (handle->reference->member.type != 0xFFFD) {
        if (poolIndex == 2) {
            resetEffectParameterPool(2);
        }
        handle->comboInstance = effect;
        return makeMemberEffect(effect, handle->reference, true, &gMemberEffectCopy, poolIndex);
    }
    return effect;
}

bool selectHandleOwner(EffectHandle* handle, AudioGroup** group, bool clearFirst) {
    const int32_t t = resolveTrack(-1);
    if (handle == nullptr || t < 0) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    if (handle->noteIndex >= 0) {
        TrackDataLock lock;
        if (clearFirst) {
            clearSelection(false, true, false);
        }
        (void)selectNote(static_cast<uint32_t>(handle->noteIndex), nullptr, nullptr, false, true, false, false, false);
    } else if (handle->groupId != 0) {
        // A caller may bring the group along to save the search; otherwise the group found here is
        // handed back through the same pointer.
        AudioGroup* found = group != nullptr ? *group : nullptr;
        if (found == nullptr) {
            found = findAudioGroup(track, handle->groupId);
            if (group != nullptr) {
                *group = found;
            }
        }
        if (found == nullptr) {
            TrackDataLock lock;
            // The group no longer exists, so the handle is marked empty under the lock.
            handle->zelId = kNoHotHandle;
            return false;
        }
        // A group that is already selected keeps the selection as it is, even when clearFirst is
        // set.
        if ((found->flags & kAudioGroupFlagSelected) == 0) {
            TrackDataLock lock;
            if (clearFirst) {
                clearSelection(false, true, false);
            }
            (void)selectAudioGroupNotes(found);
        }
    } else {
        if (handle->effectIndex >= track.effectRegionCount) {
            return false;
        }
        TrackDataLock lock;
        if (clearFirst) {
            clearSelection(false, true, false);
        }
        const EffectInstance& region = track.effectRegions[handle->effectIndex];
        // A region from 0 to kWholeDocumentRegionEnd covers the document and sets no time range on
        // the selection. Other regions turn the selection into a plain range without notes.
        const bool whole = region.start == 0.0f && region.end == kWholeDocumentRegionEnd;
        if (!whole && gCurrentSelection != nullptr) {
            gCurrentSelection->startTime = region.start;
            gCurrentSelection->endTime = region.end;
            gCurrentSelection->noteCount = 0;
        }
    }
    if (gEffectHandleUiHooks.requestEffectPanelsRebuild != nullptr) {
        gEffectHandleUiHooks.requestEffectPanelsRebuild();
    }
    return true;
}

void refreshRegionHandleIndex(EffectHandle* handle, bool refreshAll) {
    const int32_t t = resolveTrack(-1);
    if (handle == nullptr || t < 0 || handle->noteIndex >= 0 || handle->groupId != 0 ||
        handle->effectIndex >= gTracks[t].effectRegionCount) {
        return;
    }
    uint16_t* ids = nullptr;
    int32_t count = 0;
    const int32_t all = selectedLayerIds(t, &ids, &count);
    // The search starts from the key of the region now at this index and looks for the entry that
    // fits the selected layers. Without a match the handle keeps its index.
    const uint16_t found = findEffectRegion(gTracks[t].effectRegions[handle->effectIndex].key, t, ids, count,
                                            all == 1, refreshAll ? 1 : 0);
    std::free(ids);
    if (found != kNoEffectRegion) {
        handle->effectIndex = found;
    }
}

float effectDuration(const EffectInstance& effect) {
    const int32_t t = resolveTrack(-1);
    float end = effect.end;
    if (t >= 0) {
        // A region ending at 999999 on a track of 180 seconds is measured to 180. The result is
        // negative for an effect that starts after the track's end.
        end = std::fmin(end, static_cast<float>(trackEndTime(t)));
    }
    return end - effect.start;
}

void scaleEnvelopePointTimes(ParameterEnvelope* envelope, float factor) {
    if (envelope == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < envelope->pointCount; ++i) {
        // The open end is a marker and not a time; scaling it would turn it into an ordinary
        // point. With a factor of 0.5, a point at 4 moves to 2.
        if (envelope->points[i].time != kEnvelopeOpenEnd) {
            envelope->points[i].time *= factor;
        }
    }
}

void shiftEnvelopeTimes(ParameterEnvelope* envelope, float offset) {
    if (envelope == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < envelope->pointCount; ++i) {
        // The marker for an open end stays put here too, whatever the offset.
        if (envelope->points[i].time != kEnvelopeOpenEnd) {
            envelope->points[i].time += offset;
        }
    }
}

void markNoteEffectsChanged(NoteBody* body) {
    if (body == nullptr) {
        return;
    }
    markBodyEdited(body);
    invalidateNoteRenders(body->bodyId, false);
}

void resetEffectHandles() {
    // The array and its capacity are kept for reuse; just the count goes back to zero.
    gEffectHandleCount = 0;
    gHotHandle = EffectHandle{-1, kNoHotHandle, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
    gHandleToRemove = -1;
    gHoveredStrip = -1;
    gHoveredStripLabel = -1;
    gHoveredStripParam = 0;
    gHoveredStripRegion = -1;
    gNewEffectLowPitch = 17.72f;
    gNewEffectHighPitch = 17.72f + 7.2f;
    gLevelDragActive = 0;
    gHandleEditOpen = 0;
}
