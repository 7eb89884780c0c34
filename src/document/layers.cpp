// Layers: the layer table of a track with its metronome record, adding and
// removing layers, the switched-off, solo and selection rules, selecting the
// notes of a layer, and the layer type table new layers are filled from.
// Owns gLayerTypes, gCurrentSoloActive and gSingleAudibleLayer. Main thread
// (and the classification run); no lock of its own.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "document/document_internal.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "utils/utils.h"

// Turns entries of the type table into layers of a track and decides from three flag bits (off,
// solo, selected) whether a layer sounds or is left out. Look-ups resolve the track first and then
// walk its packed array, whose entries move down on removal, so a layer pointer or index is good
// only until then. The switching functions work on the current track: they change flags, drop
// notes that fall silent from the selection, and then refresh the two cached booleans. Adding and
// removing save the undo point before touching the record.
LayerTypeEntry gLayerTypes[kMaxLayerTypes];
// Holds the result of the last updateAudibleLayerState call, so code that changes solo or off
// flags of the current track's layers has to call it afterwards.
bool gCurrentSoloActive = false;
// Also true while a solo is active, however many layers are soloed; see updateAudibleLayerState.
bool gSingleAudibleLayer = false;

namespace {

// Virtual key of the Control key, as the key state is asked for it.
constexpr int32_t kControlKey = 0x11;

// Lets "no type" and type 0 compare equal. Look-ups normalise the wanted id but not the stored
// one, so a layer has to be stored with a normalised id, as addLayerOfType does.
uint16_t normalisedId(uint16_t id) { return id == kNoLayerType ? 0 : id; }

// The stored count is clamped so that a record with too large a count can't lead the loops past
// the layer limit.
int32_t layerCountOf(const TrackRecord& track) {
    return std::min<int32_t>(track.layerCount, kMaxLayersPerTrack);
}

// Only the first type slot decides which layer a note belongs to. A note without a body gives 0,
// the same as a real type 0, so callers that must tell them apart test the body themselves.
uint16_t noteLayerType(const NoteRecord& note) {
    return note.body != nullptr ? normalisedId(note.body->layerTypeSlots[0].type) : 0;
}

// Frees both effect lists the layer owns. The counts are zeroed here as well, which covers a list
// that was already null and therefore skipped the free call.
void releaseLayerEffects(LayerEntry& layer) {
    if (layer.effects != nullptr) {
        callFreeEffectInstanceList(&layer.effects, nullptr, &layer.effectCount,
                                   &layer.effectCapacity);
    }
    if (layer.inputEffects != nullptr) {
        callFreeEffectInstanceList(&layer.inputEffects, nullptr, &layer.inputEffectCount,
                                   &layer.inputEffectCapacity);
    }
    layer.effectCount = 0;
    layer.inputEffectCount = 0;
}

// Off always wins: a layer that is both soloed and off is silent. Otherwise a layer is silent when
// some layer of the track is soloed and it is not. With layers A (solo), B (no flags) and C (solo
// and off), only A sounds. The solo state is scanned afresh and not read from gCurrentSoloActive,
// because the track asked about need not be the current one.
bool silencedBy(const LayerEntry& layer, int32_t track) {
    if (layer.id == kMetronomeLayerId) {
        return (layer.flags & kLayerFlagOff) != 0;   // the metronome ignores every solo
    }
    return (trackHasSoloLayer(track) && (layer.flags & kLayerFlagSolo) == 0) ||
           (layer.flags & kLayerFlagOff) != 0;
}

void markChanged() {
    callMarkDocumentModified(false, -1);
    callRequestInstrumentsPanelRebuild();
}

}  // namespace

// ---------------------------------------------------------------------------
// Look-ups
// ---------------------------------------------------------------------------

LayerEntry* layerSlotById(uint16_t id, int32_t track) {
    // The result is null only for an unresolved track or an id not in the list; the metronome id
    // yields a record on any resolved track.
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return nullptr;
    }
    TrackRecord& record = gTracks[t];
    if (id == kMetronomeLayerId) {
        // While an input recording runs, the metronome is the recording's.
        const int32_t recording = validTrack(gInputRecordingTrack);
        // Both a valid recording track and a start time other than 0 are needed; until the start
        // time is set, the asked track's own metronome is used. The record returned during a
        // recording can belong to a track other than the one asked for.
        if (recording >= 0 && gInputRecordingStartTime != 0.0) {
            return &gTracks[recording].metronomeLayer;
        }
        return &record.metronomeLayer;
    }
    const uint16_t wanted = normalisedId(id);
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if (record.layers[i].id == wanted) {
            return &record.layers[i];
        }
    }
    return nullptr;
}

// Walks the layer list only, so unlike layerSlotById it has no special case for the metronome,
// whose record lies outside that list. Failure is kNoLayerType, not a negative number, and must be
// tested before the result is used as an index.
uint16_t layerIndexById(uint16_t id, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return kNoLayerType;
    }
    const TrackRecord& record = gTracks[t];
    const uint16_t wanted = normalisedId(id);
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if (record.layers[i].id == wanted) {
            return static_cast<uint16_t>(i);
        }
    }
    return kNoLayerType;
}

// Returns the lowest selected position. -1 means either no selected layer or no track, and
// isLayerExcludedBySelection treats both alike.
int32_t firstSelectedLayerIndex(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return -1;
    }
    const TrackRecord& record = gTracks[t];
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if ((record.layers[i].flags & kLayerFlagSelected) != 0) {
            return i;
        }
    }
    return -1;
}

void updateAudibleLayerState() {
    const int32_t t = resolveTrack(-1);
    // Without a current track both values are reset, so nothing from the previous track lingers.
    if (t < 0) {
        gCurrentSoloActive = false;
        gSingleAudibleLayer = false;
        return;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t count = layerCountOf(record);
    int32_t switchedOn = 0;
    bool solo = false;
    for (int32_t i = 0; i < count; ++i) {
        solo = solo || (record.layers[i].flags & kLayerFlagSolo) != 0;
        switchedOn += (record.layers[i].flags & kLayerFlagOff) == 0 ? 1 : 0;
    }
    gCurrentSoloActive = solo;
    // One layer in the list counts even if it is off, and any solo counts whatever the number of
    // soloed layers. With three layers and no solo, two of them off, switchedOn is 1 and the
    // result is true; with one off it is 2 and the result is false.
    gSingleAudibleLayer = count == 1 || solo || switchedOn == 1;
}

// An unresolved track gives false, so false doesn't prove that the layer exists.
bool isLayerMissing(uint16_t id, int32_t track) {
    return resolveTrack(track) >= 0 && layerSlotById(id, track) == nullptr;
}

// A layer that isn't found counts as not silenced. When one is found the track has resolved, so
// the second resolveTrack yields a usable index.
bool isLayerSilenced(uint16_t id, int32_t track) {
    const LayerEntry* layer = layerSlotById(id, track);
    return layer != nullptr && silencedBy(*layer, resolveTrack(track));
}

// For callers that already hold the entry, which saves the search by id. The track must be the one
// the entry belongs to, since its solo flags decide the answer.
bool isLayerEntrySilenced(const LayerEntry* layer, int32_t track) {
    const int32_t t = resolveTrack(track);
    return layer != nullptr && t >= 0 && silencedBy(*layer, t);
}

bool isLayerSoloed(uint16_t id, int32_t track) {
    const LayerEntry* layer = layerSlotById(id, track);
    return layer != nullptr && (layer->flags & kLayerFlagSolo) != 0;
}

bool trackHasSoloLayer(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if ((record.layers[i].flags & kLayerFlagSolo) != 0) {
            return true;
        }
    }
    return false;
}

// With no layer selected nothing is excluded, so an empty selection acts like a full one. An id
// without a layer on the track isn't excluded either.
bool isLayerExcludedBySelection(uint16_t id, int32_t track) {
    if (firstSelectedLayerIndex(track) < 0) {
        return false;
    }
    const LayerEntry* layer = layerSlotById(id, track);
    return layer != nullptr && (layer->flags & kLayerFlagSelected) == 0;
}

// ---------------------------------------------------------------------------
// Adding and removing
// ---------------------------------------------------------------------------

bool addLayerOfType(uint16_t type, bool undo, int32_t track, int32_t sourceTrack, bool switchOn) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    const uint16_t id = normalisedId(type);
    if (id >= kMaxLayerTypes || gLayerTypes[id].name[0] == 0) {
        return true;   // no such type: nothing to add, not an error
    }
    TrackRecord& record = gTracks[t];
    // Read before the list changes, so it tells whether a solo was active without counting flags
    // the new layer takes from its type.
    const bool soloActive = trackHasSoloLayer(t);
    if (LayerEntry* existing = findLayerEntry(id, t)) {
        if (switchOn) {
            existing->flags &= ~kLayerFlagOff;
            // Clearing the off flag alone would leave the layer silent while another is soloed, so
            // it joins the solo.
            if (soloActive) {
                existing->flags |= kLayerFlagSolo;
            }
        }
        return true;
    }
    if (layerCountOf(record) >= kMaxLayersPerTrack) {
        return false;
    }
    if (undo) {
        callSaveUndoPoint();
    }
    const LayerTypeEntry& source = gLayerTypes[id];
    LayerEntry& layer = record.layers[layerCountOf(record)];
    // The slot may hold bytes of an earlier layer, as clearing a track only resets the count.
    // Zeroing it gives null effect pointers and zero in the fields not filled below.
    std::memset(static_cast<void*>(&layer), 0, sizeof(layer));
    layer.id = id;
    layer.flags = source.flags;
    layer.colour = source.colour;
    layer.size = source.size;
    layer.options = source.options;
    wideCopy(layer.name, kNameLength, source.name);
    layer.input = source.input;
    // The layer needs effect lists of its own, because removing a layer and resetting the type
    // table each free the lists they hold.
    callCopyLayerEffects(source.effects, source.effectCount, &layer.effects, &layer.effectCount,
                         &layer.effectCapacity);
    callCopyLayerEffects(source.inputEffects, source.inputEffectCount, &layer.inputEffects,
                         &layer.inputEffectCount, &layer.inputEffectCapacity);
    // A layer of the same type on the source track overrides the look only: colour, size and
    // options. Name, flags, input and effects stay those of the type. Without a valid source track
    // or a matching layer, the type's values stand.
    if (validTrack(sourceTrack) >= 0) {
        if (const LayerEntry* model = findLayerEntry(id, sourceTrack)) {
            layer.colour = model->colour;
            layer.size = model->size;
            layer.options = model->options;
        }
    }
    // Counted only once it is filled, so loops over the list don't meet a half-built entry.
    ++record.layerCount;
    // A new layer would otherwise be silent from the start, since silencedBy mutes the layers
    // without the flag while a solo is active.
    if (soloActive) {
        layer.flags |= kLayerFlagSolo;
    }
    callCheckFreeLayerTypeSlot();
    if (undo) {
        callMarkDocumentModified(false, t);
    }
    return true;
}

// Removes the list entry only; notes that carry the type are not changed here. Returns false when
// the track has no such layer.
bool removeLayerOfType(uint16_t type, bool undo, int32_t track) {
    const int32_t t = resolveTrack(track);
    const uint16_t index = layerIndexById(type, t);
    if (t < 0 || index == kNoLayerType) {
        return false;
    }
    if (undo) {
        callSaveUndoPoint();
    }
    TrackRecord& record = gTracks[t];
    // Must come before the move, which overwrites this entry and with it the only pointers to its
    // effect lists.
    releaseLayerEffects(record.layers[index]);
    const int32_t count = layerCountOf(record);
    // Closes the gap and keeps the order. With 5 layers and index 1, the 3 entries at 2 to 4 move
    // down to 1 to 3; removing the last one moves nothing.
    std::memmove(static_cast<void*>(&record.layers[index]), &record.layers[index + 1],
                 sizeof(LayerEntry) * static_cast<size_t>(count - index - 1));
    // After the move the old last slot still holds the same effect pointers as the entry before
    // it, so it is wiped to leave each list one owner.
    std::memset(static_cast<void*>(&record.layers[count - 1]), 0, sizeof(LayerEntry));
    record.layerCount = static_cast<uint16_t>(count - 1);
    callCheckFreeLayerTypeSlot();
    if (undo) {
        callMarkDocumentModified(false, t);
    }
    return true;
}

// Empties a record in place without an undo point or a modified mark; both are up to the caller.
void clearTrackLayersAndMarkers(TrackRecord& track) {
    for (int32_t i = 0; i < layerCountOf(track); ++i) {
        releaseLayerEffects(track.layers[i]);
    }
    // Reset only after the loop, which takes its bound from this count.
    track.layerCount = 0;
    if (track.effectRegions != nullptr) {
        callFreeEffectInstanceList(&track.effectRegions, &track.effectRegionStore,
                                   &track.effectRegionCount, nullptr);
    }
    track.effectRegionCount = 0;
    track.effectRegionFlags = 0;
    const int32_t scaleEntries = std::min<int32_t>(track.scaleMapCount, kMaxScaleMapEntries);
    for (int32_t i = 0; i < scaleEntries; ++i) {
        // Each scale map entry owns its id array, so these go before the map's count is reset and
        // the entries can no longer be reached.
        std::free(track.scaleMap[i].layerIds);
        track.scaleMap[i].layerIds = nullptr;
        track.scaleMap[i].layerCount = 0;
    }
    track.scaleMapCount = 0;
    std::free(track.markers);
    track.markers = nullptr;
    track.markerCount = 0;
    std::free(track.catalogueBlock);
    track.catalogueBlock = nullptr;
    track.catalogueBlockSize = 0;
}

// ---------------------------------------------------------------------------
// Switching (current track)
// ---------------------------------------------------------------------------

void switchLayerOff(uint16_t id) {
    // Done before the look-up, so the notes leave the selection even if the track has no such
    // layer or the switch below has no effect.
    deselectNotesOfLayer(id);
    LayerEntry* layer = layerSlotById(id, -1);
    if (layer == nullptr) {
        return;
    }
    // The metronome isn't part of the layer list, so neither the cached state nor the document's
    // modified mark is touched.
    if (layer->id == kMetronomeLayerId) {
        layer->flags |= kLayerFlagOff;
        callRequestInstrumentsPanelRebuild();
        return;
    }
    // While another layer is soloed, a layer without solo is silent already and its off flag is
    // left alone. A soloed layer loses its solo as well; if it was the only one, the other layers
    // sound again unless they are off.
    if (!(trackHasSoloLayer(-1) && (layer->flags & kLayerFlagSolo) == 0)) {
        layer->flags &= ~kLayerFlagSolo;
        layer->flags |= kLayerFlagOff;
        markChanged();
    }
    updateAudibleLayerState();
}

void switchLayerOn(uint16_t id) {
    LayerEntry* layer = layerSlotById(id, -1);
    if (layer == nullptr) {
        return;
    }
    if (layer->id == kMetronomeLayerId) {
        layer->flags &= ~kLayerFlagOff;
        callRequestInstrumentsPanelRebuild();
        return;
    }
    // Has no effect on a layer without solo while another is soloed: clearing the flag wouldn't
    // make it sound. soloLayer or the end of the solo does that.
    if (!(trackHasSoloLayer(-1) && (layer->flags & kLayerFlagSolo) == 0)) {
        layer->flags &= ~kLayerFlagOff;
        markChanged();
    }
    updateAudibleLayerState();
}

void soloLayer(uint16_t id) {
    LayerEntry* layer = layerSlotById(id, -1);
    if (layer == nullptr) {
        return;
    }
    // Off outranks solo in silencedBy, so a soloed layer would stay silent with this flag set.
    layer->flags &= ~kLayerFlagOff;
    layer->flags |= kLayerFlagSolo;
    const int32_t t = resolveTrack(-1);
    TrackRecord& record = gTracks[t];
    // Layers without the solo flag are silent from now on, so their notes leave the selection.
    // Layers soloed earlier keep theirs, as solos add up.
    for (int32_t i = 0; i < layerCountOf(record); ++i) {
        if ((record.layers[i].flags & kLayerFlagSolo) == 0) {
            deselectNotesOfLayer(record.layers[i].id);
        }
    }
    markChanged();
    if (layer->id != kMetronomeLayerId) {
        updateAudibleLayerState();
    }
}

void unsoloLayer(uint16_t id) {
    LayerEntry* layer = layerSlotById(id, -1);
    if (layer == nullptr) {
        return;
    }
    layer->flags &= ~kLayerFlagSolo;
    // If another solo remains, this layer falls silent and its notes are deselected. If it was the
    // last one, the layer isn't silenced by solo any more and its notes stay selected.
    if (trackHasSoloLayer(-1)) {
        deselectNotesOfLayer(id);
    }
    markChanged();
    if (layer->id != kMetronomeLayerId) {
        updateAudibleLayerState();
    }
}

// ---------------------------------------------------------------------------
// Notes of a layer
// ---------------------------------------------------------------------------

void deselectNotesOfLayer(uint16_t id) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t >= 0 && selection != nullptr) {
        const NoteList& list = gTracks[t].noteLists[0];
        const uint16_t wanted = normalisedId(id);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < selection->noteCount; ++i) {
            const uint32_t index = selection->noteIndices[i];
            // The body is tested apart from the type because a note without one reads as type 0
            // and would match that layer. Indices past the end of the note list match nothing and
            // are kept.
            const bool ofLayer = index < list.count && list.notes[index].body != nullptr &&
                                 noteLayerType(list.notes[index]) == wanted;
            if (!ofLayer) {
                // Compacts in place and keeps the order: from indices 4, 7, 9 with 7 in the layer,
                // 4 and 9 remain and kept is 2. Writing never overtakes reading, as kept is at
                // most i.
                selection->noteIndices[kept++] = index;
            }
        }
        const bool dropped = kept != selection->noteCount;
        selection->noteCount = kept;
        // The time range is cleared only if this call removed the last note; a selection that was
        // empty before keeps its times.
        if (dropped && kept == 0) {
            selection->startTime = -1.0f;
            selection->endTime = -1.0f;
        }
    }
    callRequestEffectPanelsRebuild();
}

void selectNotesOfLayer(uint16_t id, bool flag) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    // With Control held the notes are added to the selection, otherwise they replace it.
    if (!uiHost().isKeyDown(kControlKey)) {
        callClearSelection();
    }
    // Taken once after the clearing and before the loop, so each note is passed the same value
    // even though the first one fills the selection.
    const bool wasEmpty = gCurrentSelection == nullptr || gCurrentSelection->noteCount == 0;
    const uint16_t wanted = normalisedId(id);
    const NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].body != nullptr && noteLayerType(list.notes[i]) == wanted) {
            callSelectNote(i, wasEmpty, flag);
        }
    }
    // Runs once after the loop, not per note, so the selection may be out of order until here.
    sortSelection();
}

// ---------------------------------------------------------------------------
// Layer types
// ---------------------------------------------------------------------------

void resetLayerTypes() {
    // The lists must be freed before the table is zeroed, which would lose the pointers.
    // Afterwards each name is empty, so addLayerOfType adds nothing until the table is filled
    // again.
    for (LayerTypeEntry& type : gLayerTypes) {
        if (type.effects != nullptr) {
            callFreeEffectInstanceList(&type.effects, nullptr, &type.effectCount,
                                       &type.effectCapacity);
        }
        if (type.inputEffects != nullptr) {
            callFreeEffectInstanceList(&type.inputEffects, nullptr, &type.inputEffectCount,
                                       &type.inputEffectCapacity);
        }
    }
    std::memset(static_cast<void*>(gLayerTypes), 0, sizeof(gLayerTypes));
}
