// The scale map of a document: look-ups at a time, entry edits, random
// entries and the step that lands a note on the scale.
#include <algorithm>
#include <cstdlib>

#include "analysis/analysis.h"
#include "document/document_hooks.h"
#include "document/layers.h"
#include "document/status_file.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list_lock.h"
#include "document/zel_view_state.h"
#include "editing/editing_hooks.h"
#include "editing/note_effects.h"
#include "editing/scale_map.h"
#include "platform/platform.h"

// Answers which scale rules a document at a given time, and edits the entries that say so.
// Look-ups by time go through entryInEffect, which walks the entries in bar order and keeps the
// last one that applies; its index is then turned into a mask, a scale and key, a name or a
// signature. Detection clears the bar line for the selected layers, inserts a new entry and gives
// it those layers, under a single undo point. An entry without a layer list applies to every
// layer, and each list belongs to the one entry that points to it.
ScaleMapHooks gScaleMapHooks;

namespace {

// Holds gRenderMutex (when it exists) for the life of the scope.
class RenderMutexHold {
public:
    RenderMutexHold() {
        if (gRenderMutex != nullptr) {
            gRenderMutex->lock();
        }
    }
    ~RenderMutexHold() {
        if (gRenderMutex != nullptr) {
            (void)gRenderMutex->unlock();
        }
    }
    // A copy would unlock the mutex a second time from its own destructor.
    RenderMutexHold(const RenderMutexHold&) = delete;
    RenderMutexHold& operator=(const RenderMutexHold&) = delete;
};

// Start time of a bar line: -1 the document's start (0), k the end of bar k.
float barLineTime(const TrackRecord& track, int32_t bar) {
    // Bar line -1 counts from time 0 here, so an entry on it also covers what sounds before the
    // first bar; barLineStart gives firstBarStart for the same bar line.
    if (bar < 0) {
        return 0.0f;
    }
    return bar < track.barCount ? track.barEnds[bar] : track.barEnds[std::max(track.barCount - 1, 0)];
}

// Start of the document's bar 0 for bar line -1, else the bar line's time.
float barLineStart(const TrackRecord& track, int32_t bar) {
    return bar < 0 ? track.firstBarStart : barLineTime(track, bar);
}

bool listHolds(const ScaleMapEntry& entry, int32_t layerId) {
    // The count is capped at the allocated size of a list, so a larger layerCount cannot read past
    // it.
    for (int32_t k = 0; k < entry.layerCount && k < kMaxScaleEntryLayers; ++k) {
        if (entry.layerIds[k] == layerId) {
            return true;
        }
    }
    return false;
}

bool anyLayerSelected(const TrackRecord& track) {
    for (int32_t i = 0; i < track.layerCount && i < kMaxLayersPerTrack; ++i) {
        if ((track.layers[i].flags & kLayerFlagSelected) != 0) {
            return true;
        }
    }
    return false;
}

// Frees the entry's list and closes the gap. The following entry lands on the same index, so a
// loop that removes must not step on afterwards.
void removeEntry(TrackRecord& track, int32_t index) {
    std::free(track.scaleMap[index].layerIds);
    for (int32_t i = index; i + 1 < track.scaleMapCount; ++i) {
        track.scaleMap[i] = track.scaleMap[i + 1];
    }
    --track.scaleMapCount;
    // The shift copied list pointers, so the vacated slot still names the last entry's list, or
    // the freed one when the last entry went. Clearing it leaves each list one owner.
    track.scaleMap[track.scaleMapCount] = ScaleMapEntry{};
}

// Takes room for the full kMaxScaleEntryLayers whatever the count, null when memory runs out.
// removeEntry gives it back with std::free, so it has to come from the C allocator.
uint16_t* newLayerList() {
    return static_cast<uint16_t*>(std::calloc(kMaxScaleEntryLayers, sizeof(uint16_t)));
}

// The walk to the entry in effect: its index, -1 none.
int32_t entryInEffect(int32_t t, float time, int32_t layerId, bool selectionOnly, int32_t* sameBar,
                      uint32_t* colour) {
    const TrackRecord& track = gTracks[t];
    int32_t found = -1;
    int32_t count = 0;
    uint32_t sums[3] = {0, 0, 0};
    // Bar lines start at -1, so -3 matches none and the first entry found opens a new group.
    int32_t previousBar = -3;
    for (int32_t i = 0; i < track.scaleMapCount && i < kMaxScaleMapEntries; ++i) {
        const ScaleMapEntry& entry = track.scaleMap[i];
        // Entries are sorted by bar line, so the first one past the time or past the last bar ends
        // the walk. The lead lets a time of 7.9995 s already take an entry at 8 s.
        if (entry.bar >= track.barCount || barLineTime(track, entry.bar) > time + kScaleEntryLead) {
            break;
        }
        // A null list stands for every layer, and kAnyLayer accepts an entry whatever its list
        // holds.
        if (entry.layerIds != nullptr && layerId != kAnyLayer && !listHolds(entry, layerId)) {
            continue;
        }
        if (selectionOnly && !scaleEntryAppliesToSelection(i, t)) {
            continue;
        }
        // A later match replaces an earlier one, so among applicable entries of one bar line the
        // last in the array wins.
        found = i;
        if (entry.bar == previousBar) {
            ++count;
        } else {
            // A match on a new bar line starts the count and the sums again; at the end they cover
            // just the bar line in effect.
            count = 1;
            sums[0] = sums[1] = sums[2] = 0;
        }
        previousBar = entry.bar;
        const uint32_t c = scaleEntryColour(i, t);
        for (int32_t b = 0; b < 3; ++b) {
            sums[b] += (c >> (8 * b)) & 0xFF;
        }
    }
    if (sameBar != nullptr) {
        *sameBar = found < 0 ? 0 : count;
    }
    if (colour != nullptr) {
        *colour = 0xFFFFFF;
        // Without an entry the colour stays white. Each byte is averaged on its own, so no channel
        // carries into the next.
        if (found >= 0 && count > 0) {
            const auto n = static_cast<uint32_t>(count);
            *colour = (sums[0] / n) | ((sums[1] / n) << 8) | ((sums[2] / n) << 16);
        }
    }
    return found;
}

void refreshAfterMapChange(int32_t t) {
    if (gDocumentViewHooks.markDocumentModified) {
        gDocumentViewHooks.markDocumentModified(false, t);
    }
    if (gScaleMapHooks.refreshPlayback != nullptr) {
        gScaleMapHooks.refreshPlayback(t);
    }
    // Note renders are dropped only when the changed document is the current one.
    if (t == resolveTrack(-1)) {
        editingInvalidateNoteRenders(-1, false);
    }
}

}  // namespace

// Fills the mask in every case: all zeros for a bad document, and all ones where no entry is in
// effect, so that snapping leaves pitches alone there.
int32_t scaleMaskAt(PitchClassMask* mask, float time, int32_t track, int32_t layerId) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        std::fill(std::begin(mask->inScale), std::end(mask->inScale), uint8_t{0});
        return -1;
    }
    const int32_t found = entryInEffect(t, time, layerId, false, nullptr, nullptr);
    if (found < 0) {
        std::fill(std::begin(mask->inScale), std::end(mask->inScale), uint8_t{1});
        return -2;
    }
    const ScaleMapEntry& entry = gTracks[t].scaleMap[found];
    scaleMaskForKey(mask, entry.scale, entry.key);
    return entry.bar;
}

bool hasScaleAt(float time, int32_t track, int32_t layerId) {
    const int32_t t = resolveTrack(track);
    return t >= 0 && entryInEffect(t, time, layerId, false, nullptr, nullptr) >= 0;
}

int32_t scaleEntryAt(int32_t* scale, int32_t* key, float time, int32_t track, int32_t layerId,
                     int32_t* sameBarCount, bool selectionOnly, uint32_t* colour) {
    *scale = 0;
    *key = 0;
    const int32_t t = resolveTrack(track);
    // For a bad document the count and the colour stay as the caller set them; with no entry in
    // effect they become 0 and white.
    if (t < 0) {
        return -1;
    }
    const int32_t found = entryInEffect(t, time, layerId, selectionOnly, sameBarCount, colour);
    if (found < 0) {
        return -2;
    }
    const ScaleMapEntry& entry = gTracks[t].scaleMap[found];
    *scale = entry.scale;
    *key = entry.key;
    return entry.bar;
}

int32_t scaleNameAt(char16_t* buffer, size_t capacity, float time, int32_t track, int32_t layerId,
                    uint32_t* colour) {
    if (capacity > 0) {
        buffer[0] = 0;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return -1;
    }
    // An empty map shows a prompt in the colour of the selected layers and returns -1, where a map
    // with no entry in effect returns -2.
    if (gTracks[t].scaleMapCount == 0) {
        formatWide(buffer, capacity, u"Set Musical Scale");
        if (colour != nullptr) {
            *colour = static_cast<uint32_t>(selectedLayersColour(t));
        }
        return -1;
    }
    int32_t scale = 0;
    int32_t key = 0;
    int32_t count = 0;
    // With nothing in effect scale, key and count all come back 0, so the name shown is Chromatic.
    const int32_t bar = scaleEntryAt(&scale, &key, time, t, layerId, &count, true, colour);
    if (count >= 2) {
        formatWide(buffer, capacity, u"Mixed Scales");
    } else {
        musicalScaleName(buffer, capacity, scale, key);
    }
    return bar;
}

KeySignature keySignatureAt(float time, int32_t track, KeySignature fallback) {
    const int32_t t = resolveTrack(track);
    // A bad document gives 0, not the fallback.
    if (t < 0) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    if (record.scaleMapCount == 0) {
        return fallback;
    }
    // The first selected layer decides. Without one, kAnyLayer lets an entry of any layer answer.
    const int32_t first = firstSelectedLayerIndex(t);
    const int32_t layerId = first >= 0 && first < record.layerCount ? record.layers[first].id : kAnyLayer;
    const int32_t found = entryInEffect(t, time, layerId, false, nullptr, nullptr);
    if (found < 0) {
        return fallback;
    }
    return scaleKeySignature(record.scaleMap[found].scale, record.scaleMap[found].key);
}

// Without a selection the bar line's entries go whole. With one, only the selected layers leave
// each entry, and the entry itself goes once its list is empty.
bool removeScaleEntryAtBar(int32_t bar, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    TrackRecord& record = gTracks[t];
    const bool selected = anyLayerSelected(record);
    bool undone = false;
    // Runs just before the first real change and saves at most once, so the undo point holds the
    // untouched map and a call that changes nothing leaves none.
    auto beforeChange = [&]() {
        if (!undone) {
            (void)saveUndoPoint(nullptr, false, t, false, false);
            undone = true;
        }
    };
    const ZelListLock zelList;   // the undo point writes the list
    TrackDataLock lock;
    // The header has no step because removeEntry brings the next entry to index i.
    for (int32_t i = 0; i < record.scaleMapCount;) {
        ScaleMapEntry& entry = record.scaleMap[i];
        if (entry.bar != bar) {
            ++i;
            continue;
        }
        if (!selected) {
            beforeChange();
            removeEntry(record, i);
            continue;
        }
        if (entry.layerIds != nullptr) {
            int32_t kept = 0;
            for (int32_t k = 0; k < entry.layerCount && k < kMaxScaleEntryLayers; ++k) {
                const uint16_t id = entry.layerIds[k];
                if (isLayerSelected(id, t)) {
                    beforeChange();
                    continue;
                }
                // Until the first selected id is met, kept equals k and this writes each id onto
                // itself, so the list is still unchanged when the undo point is taken.
                entry.layerIds[kept++] = id;
            }
            entry.layerCount = static_cast<uint16_t>(kept);
        } else {
            // A null list means every layer, so taking some out needs a written list of those that
            // stay: layers 5, 6 and 7 with 6 selected give 5 and 7.
            uint16_t* list = newLayerList();
            if (list == nullptr) {
                // Without memory the entry stays as it was and goes on applying to every layer.
                ++i;
                continue;
            }
            beforeChange();
            int32_t kept = 0;
            for (int32_t k = 0; k < record.layerCount && k < kMaxLayersPerTrack; ++k) {
                if ((record.layers[k].flags & kLayerFlagSelected) == 0) {
                    list[kept++] = record.layers[k].id;
                }
            }
            entry.layerIds = list;
            entry.layerCount = static_cast<uint16_t>(kept);
        }
        if (entry.layerCount == 0) {
            // This call matters for a list that was empty from the start, where no id was taken
            // out and no undo point exists yet.
            beforeChange();
            removeEntry(record, i);
            continue;
        }
        ++i;
    }
    return undone;
}

void setScaleEntryLayers(int32_t entry, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || entry < 0 || entry >= gTracks[t].scaleMapCount) {
        return;
    }
    TrackRecord& record = gTracks[t];
    ScaleMapEntry& target = record.scaleMap[entry];
    // The old pointer is overwritten without being freed, so call this only for an entry fresh
    // from insertScaleMapEntry.
    target.layerIds = nullptr;
    target.layerCount = 0;
    if (!anyLayerSelected(record)) {
        return;
    }
    uint16_t* list = newLayerList();
    if (list == nullptr) {
        // Without memory for a list the entry applies to every layer.
        return;
    }
    int32_t count = 0;
    for (int32_t k = 0; k < record.layerCount && k < kMaxLayersPerTrack; ++k) {
        if ((record.layers[k].flags & kLayerFlagSelected) != 0) {
            list[count++] = record.layers[k].id;
        }
    }
    target.layerIds = list;
    target.layerCount = static_cast<uint16_t>(count);
}

int32_t insertScaleMapEntry(int32_t bar, int32_t scale, int32_t key, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].scaleMapCount >= kMaxScaleMapEntries) {
        return -1;
    }
    TrackRecord& record = gTracks[t];
    int32_t at = 0;
    // Stops at the first entry of the same or a later bar line, which keeps the order
    // entryInEffect relies on. Bars -1, 4, 4, 8 take a new 4 at index 1.
    while (at < record.scaleMapCount && record.scaleMap[at].bar < bar) {
        ++at;
    }
    for (int32_t i = record.scaleMapCount; i > at; --i) {
        record.scaleMap[i] = record.scaleMap[i - 1];
    }
    ScaleMapEntry entry{};
    entry.bar = static_cast<int16_t>(bar);
    entry.scale = static_cast<uint16_t>(scale);
    entry.key = static_cast<uint8_t>(key);
    entry.secondScale = entry.scale;
    entry.secondKey = entry.key;
    // The shift left a copy of the old entry in this slot; overwriting it keeps two entries from
    // sharing one list.
    record.scaleMap[at] = entry;
    ++record.scaleMapCount;
    return at;
}

void detectScaleEntryAtBar(int32_t bar, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || gTracks[t].barCount <= 0 || bar < -1 || bar >= gTracks[t].barCount) {
        return;
    }
    TrackRecord& record = gTracks[t];
    // Bar line k is the end of bar k, so the music examined starts with bar k + 1.
    const float start = bar < 0 ? record.firstBarStart : record.barEnds[bar];
    int32_t bars = 8;
    if (bar + 1 < record.barCount) {
        const float length = record.barEnds[bar + 1] - start;
        bars = length < 1.5f ? 8 : length < 2.25f ? 6 : 4;
    }
    const float end = record.barEnds[std::min(bar + bars, record.barCount - 1)];
    uint8_t tonic = 0;
    bool major = true;
    KeyCandidateMasks masks{};
    (void)detectMusicalScale(&masks, t, std::max(start, 0.0f), end, &tonic, &major);
    const bool undone = removeScaleEntryAtBar(bar, t);
    if (record.scaleMapCount >= kMaxScaleMapEntries) {
        return;
    }
    // The removal has already taken an undo point if it changed something; a second one would
    // split the detection into two undo steps.
    if (!undone) {
        (void)saveUndoPoint(nullptr, false, t, false, false);
    }
    {
        TrackDataLock lock;
        // Detection tells only major from minor, stored as rows 1 (Major) and 2 (Harmonic Minor)
        // of kMusicalScales.
        const int32_t at = insertScaleMapEntry(bar, major ? 1 : 2, tonic, t);
        if (at >= 0) {
            setScaleEntryLayers(at, t);
        }
    }
    refreshAfterMapChange(t);
}

int32_t randomizeScaleMap(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    float loopStart = -1.0f;
    float loopEnd = -1.0f;
    currentLoopRegion(&loopStart, &loopEnd);
    const double playStart =
        gAnalysisHooks.playbackStartTime != nullptr ? gAnalysisHooks.playbackStartTime(false) : 0.0;
    TrackRecord& record = gTracks[t];
    bool touched = false;
    bool random = false;
    {
        // The renderer calls this at a loop wrap: the writes hold gRenderMutex,
        // which every edit of the map holds through lockTrackData.
        RenderMutexHold hold;
        const int32_t count = std::min<int32_t>(record.scaleMapCount, kMaxScaleMapEntries);
        for (int32_t i = 0; i < count; ++i) {
            ScaleMapEntry& entry = record.scaleMap[i];
            // Only entries with bit 0 set are drawn again; the others keep their key and scale.
            if ((entry.entryFlags & 1) == 0) {
                continue;
            }
            random = true;
            // Scales a draw of 0..32767 down to the range wanted: 16384 gives key 6 and, with 18
            // scales, scale 9.
            entry.key = static_cast<uint8_t>(nextRandom() * 12 / 32768);
            entry.scale = static_cast<uint16_t>(nextRandom() * kMusicalScaleCount / 32768);
            const float entryStart = barLineStart(record, entry.bar);
            // An entry reaches to the next entry in the array, the last one to the end of the last
            // bar.
            const float nextStart = i + 1 < count ? barLineStart(record, record.scaleMap[i + 1].bar)
                                    : record.barCount > 0 ? record.barEnds[record.barCount - 1]
                                                          : record.firstBarStart;
            // The entry's span must meet the loop by more than the lead. For a loop from 4 to 8 s
            // played from 0, an entry over 6 to 10 s counts; one that starts at 8 s or ends at 4 s
            // does not.
            if (loopEnd > 0.0f && loopEnd - kScaleEntryLead > playStart && loopEnd - kScaleEntryLead > entryStart &&
                nextStart > loopStart + kScaleEntryLead) {
                touched = true;
            }
        }
    }
    if (random) {
        editingInvalidateNoteRenders(-1, true);
    }
    return (touched ? 1 : 0) | (random ? 2 : 0);
}

bool scaleEntryAppliesToSelection(int32_t entry, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || entry < 0 || entry >= gTracks[t].scaleMapCount) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const ScaleMapEntry& e = record.scaleMap[entry];
    if (e.layerIds == nullptr) {
        return true;
    }
    // Without a selection every layer of the document counts, and listed ids that match no layer
    // are passed over.
    const bool selected = anyLayerSelected(record);
    for (int32_t k = 0; k < e.layerCount && k < kMaxScaleEntryLayers; ++k) {
        for (int32_t i = 0; i < record.layerCount && i < kMaxLayersPerTrack; ++i) {
            if (record.layers[i].id == e.layerIds[k] &&
                (!selected || (record.layers[i].flags & kLayerFlagSelected) != 0)) {
                return true;
            }
        }
    }
    return false;
}

uint32_t scaleEntryColour(int32_t entry, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || entry < 0 || entry >= gTracks[t].scaleMapCount) {
        return 0;
    }
    const TrackRecord& record = gTracks[t];
    const ScaleMapEntry& e = record.scaleMap[entry];
    uint32_t sums[3] = {0, 0, 0};
    uint32_t count = 0;
    for (int32_t k = 0; e.layerIds != nullptr && k < e.layerCount && k < kMaxScaleEntryLayers; ++k) {
        for (int32_t i = 0; i < record.layerCount && i < kMaxLayersPerTrack; ++i) {
            if (record.layers[i].id == e.layerIds[k]) {
                const auto c = static_cast<uint32_t>(record.layers[i].colour);
                for (int32_t b = 0; b < 3; ++b) {
                    sums[b] += (c >> (8 * b)) & 0xFF;
                }
                ++count;
                break;
            }
        }
    }
    if (count == 0) {
        return 0xFFFFFF;
    }
    // Each byte is divided on its own and rounded down: 0x0000FF and 0xFF0000 give 0x7F007F.
    return (sums[0] / count) | ((sums[1] / count) << 8) | ((sums[2] / count) << 16);
}

int32_t snapPitchStepToScale(const NoteRecord& note, int32_t step, int32_t track, int32_t layerId) {
    const int32_t t = resolveTrack(track);
    if (gStatusValues.semitoneGuides == 0 || !gViewSettings.snapToSemitoneGuides || t < 0) {
        return step;
    }
    // The middle of the note picks the scale, so a note that crosses a bar line follows the entry
    // in effect at its midpoint.
    PitchClassMask mask{};
    (void)scaleMaskAt(&mask, (note.effectiveStart + note.effectiveEnd) / 2.0f, t, layerId);
    int32_t n = step + notePitchAfterEffects(note, t);
    auto in = [&](int32_t p) { return mask.inScale[((p % 12) + 12) % 12] != 0; };
    // The search goes on in the direction of the move, and a step of 0 searches down. It ends at 0
    // or kHighestPitch even when that pitch is off the scale.
    if (step <= 0) {
        while (n > 0 && !in(n)) {
            --n;
        }
    } else {
        while (n < kHighestPitch && !in(n)) {
            ++n;
        }
    }
    return n - static_cast<int32_t>(note.pitch + 0.5f);
}
