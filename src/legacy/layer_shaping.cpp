/*
 * Shapes the sub-partial amplitudes of a track's notes, one layer at a time, inside a single note
 * edit. The entry function first collects the note indices in scope and, when removed parts are
 * kept, pairs notes with existing companions. For each layer it then collapses and fits the note
 * bodies, after which a three-block frame window slides over the track and has its targets
 * applied. One context carries the current layer, note and removed-parts layer to the helpers.
 * Note indices must stay valid throughout, so sorting waits until the layers are done.
 */
#include "legacy/layer_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_store.h"
#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "legacy/companions.h"
#include "legacy/harmonic_window.h"
#include "legacy/note_level_shaping.h"

namespace {

// Written when a run completes; a run that returns false leaves the earlier value, and it is 0
// before the first.
size_t gLastWindowBytes = 0;

}  // namespace

namespace {

constexpr double kHighestBinHz = 20000.0;

// A body without a layer type counts as layer 0, so it is shaped together with the notes of the
// layer whose id is 0.
uint16_t layerIdOf(const NoteBody& body) {
    const uint16_t id = body.layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// Compares up to the terminators, so both texts must be non-null and zero-terminated.
bool sameText(const char16_t* a, const char16_t* b) { return std::u16string_view(a) == std::u16string_view(b); }

// Pairs the note with a qualifying neighbour in a removed-parts layer.
void pairCompanion(NoteList& list, uint32_t index, uint32_t noteCount, int32_t track) {
    NoteRecord& note = list.notes[index];
    NoteBody& body = *note.body;
    // The old pairing goes before the search, so a note that finds no match does not keep an
    // earlier companion.
    clearCompanionBody(body);
    const LayerEntry* layer = findLayerEntry(layerIdOf(body), track);
    // Notes that already hold removed parts get no companion of their own.
    if (layer != nullptr && (layer->flags & kLayerFlagRemovedParts) != 0) {
        return;
    }
    char16_t name[kRemovedLayerNameLength];
    if (layer != nullptr) {
        formatRemovedLayerName(layer->name, name);
    } else {
        name[0] = 0;
    }
    // A companion must match in end time, frame range, multiples and sub-partial counts, because
    // amplitudes are later added cell by cell. The multiple counts are compared before the memcmp,
    // whose length relies on them being equal. Equal start times are checked by the two loops
    // below.
    const auto qualifies = [&](const NoteRecord& other) {
        if (other.effectiveEnd != note.effectiveEnd || other.body == nullptr) {
            return false;
        }
        const NoteBody& ob = *other.body;
        if (ob.firstFrame != body.firstFrame || ob.endFrame != body.endFrame ||
            ob.harmonicCount != body.harmonicCount) {
            return false;
        }
        const LayerEntry* otherLayer = findLayerEntry(layerIdOf(ob), track);
        if (otherLayer == nullptr || (otherLayer->flags & kLayerFlagRemovedParts) == 0 ||
            !sameText(otherLayer->name, name)) {
            return false;
        }
        return std::memcmp(ob.layerCounts, body.layerCounts, body.harmonicCount) == 0;
    };
    // Both scans rely on the list being ordered by start time: notes with the same start are
    // adjacent, so the first different start ends the search. The nearest earlier match wins over
    // later ones. The signed 64-bit index lets the scan from index 0 begin at -1 and stop at once.
    for (int64_t i = static_cast<int64_t>(index) - 1; i >= 0; --i) {
        const NoteRecord& other = list.notes[i];
        if (other.effectiveStart != note.effectiveStart) {
            break;
        }
        if (qualifies(other)) {
            setCompanionBody(body, other.body);
            return;
        }
    }
    for (uint32_t i = index + 1; i < noteCount; ++i) {
        const NoteRecord& other = list.notes[i];
        if (other.effectiveStart != note.effectiveStart) {
            break;
        }
        if (qualifies(other)) {
            setCompanionBody(body, other.body);
            return;
        }
    }
}

}  // namespace

// Works on a copy of the counts, so the body keeps its old layout until the final resize.
// Amplitudes of a multiple lie in rows of n frames, one row per sub-partial, with sub-partial j
// starting at j * n.
bool collapseSubPartials(NoteBody& body, RemovalContext& context) {
    uint8_t counts[kMaxHarmonics];
    std::memcpy(counts, body.layerCounts, sizeof(counts));
    const int32_t n = body.frameCount();
    for (int32_t m = 0; m < body.harmonicCount; ++m) {
        if (counts[m] <= 1) {
            continue;
        }
        if (context.keepRemoved) {
            ensureCompanionNote(body, context);
            NoteBody* companion = companionBody(body, context.track);
            if (companion != nullptr && m < companion->harmonicCount && companion->harmonics[m] != nullptr &&
                companion->frameCount() == n) {
                // Limits j so that row j - 1 exists in the companion. With 4 sub-partials here and
                // 2 in the companion, kept is 3 and rows 1 and 2 go to companion rows 0 and 1.
                const int32_t kept = std::min<int32_t>(counts[m], companion->layerCounts[m] + 1);
                for (int32_t j = 1; j < kept; ++j) {
                    for (int32_t f = 0; f < n; ++f) {
                        uint16_t& into = companion->harmonics[m]->amplitudes[static_cast<size_t>(j - 1) * n + f];
                        // Summed as int32_t so that the clamp sees the true value: 60000 + 10000
                        // gives 70000 and is stored as 65535, not wrapped.
                        const int32_t sum = into + body.harmonics[m]->amplitudes[static_cast<size_t>(j) * n + f];
                        into = static_cast<uint16_t>(std::min(sum, 65535));
                    }
                }
            }
        }
        // Multiples with a count of 0 skip this and stay empty.
        counts[m] = 1;
    }
    (void)body.resize(n, body.harmonicCount, counts, 0.0f, -1);
    return true;
}

bool refineLayerHarmonics(NoteGroupNode* group, bool keepRemoved) {
    const int32_t t = resolveTrack(group != nullptr && group->trackIndex >= 0 ? group->trackIndex : -1);
    if (t < 0) {
        return false;
    }
    // A range of a millisecond or less counts as no range, and the whole track length is used.
    const bool hasRange = group != nullptr && group->endTime > group->startTime + 0.001f;
    if (!beginNoteEdit(0, !hasRange, false, true, group)) {
        return false;
    }
    TrackRecord& track = gTracks[t];
    const double fp = track.framePeriod > 0.0 ? track.framePeriod : 0.01;
    // Frames in about one second, used as block length and as step of the window loop; a period of
    // 0.01 gives 100. The minimum of 1 keeps that loop advancing.
    const int32_t v = std::max(1, static_cast<int32_t>(1.0 / fp + 0.5));
    const double binWidth = trackBinWidth(t);
    // A width of 10 Hz gives 2001 bins; a width that is not positive gives none.
    const int32_t binCount = binWidth > 0.0 ? static_cast<int32_t>(kHighestBinHz / binWidth + 1.0) : 0;
    int32_t firstFrame = 0;
    int32_t endFrame = track.frameCount;
    int32_t firstBin = 0;
    int32_t endBin = binCount;
    if (hasRange) {
        // The start is cut down and the exclusive end rounded: with a period of 0.01, 0.508 s to
        // 1.006 s becomes frames 50 to 100.
        firstFrame = static_cast<int32_t>(std::max(0.0, group->startTime / fp));
        if (group->endTime >= 0.0f) {
            endFrame = static_cast<int32_t>(group->endTime / fp + 0.5);
        }
        if (group->highFrequency > group->lowFrequency + 0.001f) {
            if (group->lowFrequency >= 0.0f) {
                // The half-width shift and the rounding cancel, leaving the frequency divided by
                // the width, cut down. With 10 Hz bins, 105 Hz gives first bin 10, and a high
                // limit of 200 Hz gives the exclusive end 20.
                firstBin = static_cast<int32_t>((group->lowFrequency - binWidth / 2.0) / binWidth + 0.5);
            }
            if (group->highFrequency > 0.0f) {
                endBin = static_cast<int32_t>((group->highFrequency - binWidth / 2.0) / binWidth + 0.5);
            }
        }
    }
    endBin = std::min(endBin, binCount);
    HarmonicWindow window;
    if (!window.allocate(v, binCount, binWidth)) {
        // Nothing has changed: a failure, not a run.
        endNoteEdit(false, group, false);
        return false;
    }

    // The member walk, in list order.
    NoteList& list = track.noteLists[0];
    // Fixed here, so notes appended while companions are made are not walked.
    const uint32_t noteCount = list.count;
    std::vector<uint32_t> walk;
    // Returning false ends the walk, which is valid because later notes start no earlier. Indices
    // past the list and notes that ended before the range are skipped and the walk goes on.
    const auto consider = [&](uint32_t index) {
        if (index >= noteCount) {
            return true;
        }
        const NoteRecord& note = list.notes[index];
        if (hasRange && group->endTime >= 0.0f && note.effectiveStart >= group->endTime) {
            return false;
        }
        if (!(hasRange && group->startTime >= 0.0f && note.effectiveEnd <= group->startTime)) {
            walk.push_back(index);
        }
        return true;
    };
    if (group != nullptr && group->noteCount > 0) {
        for (uint32_t k = 0; k < group->noteCount && consider(group->noteIndices[k]); ++k) {
        }
    } else {
        for (uint32_t i = 0; i < noteCount && consider(i); ++i) {
        }
    }
    const auto active = [&](uint32_t index) {
        NoteRecord& note = list.notes[index];
        return note.body != nullptr && note.isNoteActive(t, true, false);
    };

    // Pairing compares sub-partial counts, so it must run before the layer passes, where
    // collapsing changes those counts.
    if (keepRemoved) {
        for (uint32_t index : walk) {
            if (active(index)) {
                pairCompanion(list, index, noteCount, t);
            }
        }
    }

    RemovalContext context;
    context.keepRemoved = keepRemoved;
    context.track = t;
    for (int32_t li = 0; li < track.layerCount; ++li) {
        const LayerEntry& layer = track.layers[li];
        if ((layer.flags & kLayerFlagRemovedParts) != 0 || isLayerSilenced(layer.id, t)) {
            continue;
        }
        // Copied, so the passes below do not read the layer entry again once shaping has begun.
        const uint16_t layerId = layer.id;
        // Reset for each layer, so the id found for the previous one cannot carry over; it stays
        // unknown when no removed-parts layer has the expected name.
        context.removedLayerId = kRemovedLayerUnknown;
        context.removedLayerName[0] = 0;
        if (keepRemoved) {
            formatRemovedLayerName(layer.name, context.removedLayerName);
            for (int32_t other = 0; other < track.layerCount; ++other) {
                if (other != li && (track.layers[other].flags & kLayerFlagRemovedParts) != 0 &&
                    sameText(track.layers[other].name, context.removedLayerName)) {
                    context.removedLayerId = track.layers[other].id;
                    break;
                }
            }
        }
        const auto onLayer = [&](uint32_t index) {
            return active(index) && layerIdOf(*list.notes[index].body) == layerId;
        };
        // Runs over the whole layer before the window pass, so the window is filled from shaped
        // amplitudes. Collapsing comes first so that the fit works on the reduced body.
        // Single-value bodies are left out here but still enter the window.
        for (uint32_t index : walk) {
            if (!onLayer(index) || (list.notes[index].body->flags & kBodyFlagSingleValue) != 0) {
                continue;
            }
            context.noteIndex = static_cast<int32_t>(index);
            NoteBody& body = *list.notes[index].body;
            collapseSubPartials(body, context);
            fitNoteToProfile(body, context);
        }

        // The window pass. No rule runs between fill and application, so it
        // changes no amplitude; the rules are there for callers that add them.
        int32_t blockStart = firstFrame - v < 1 ? 0 : firstFrame - v;
        // Place in the walk where the next block's scan begins; it restarts with each layer.
        size_t scanFrom = 0;
        bool firstBlock = true;
        // A block is applied one step after it was filled, so the loop runs past endFrame. With v
        // = 100 and frames 250 to 420, blockStart takes 150, 250, 350 and 450; the last two apply
        // frames 250 to 349 and 350 to 419.
        while (blockStart < endFrame + v) {
            // The first block of every layer starts on an empty window.
            if (blockStart == 0 || firstBlock) {
                firstBlock = false;
                window.clear();
            } else {
                window.shift();
            }
            size_t position = scanFrom;
            int64_t firstTaken = -1;
            for (; position < walk.size(); ++position) {
                const uint32_t index = walk[position];
                const NoteRecord& note = list.notes[index];
                if (note.effectiveStart >= (blockStart + v) * fp) {
                    break;
                }
                if (note.effectiveEnd <= blockStart * fp || !onLayer(index)) {
                    continue;
                }
                if (firstTaken < 0) {
                    firstTaken = static_cast<int64_t>(position);
                }
                NoteBody& body = *list.notes[index].body;
                const double bodyPeriod = body.framePeriod > 0.0f ? body.framePeriod : fp;
                const double start = list.notes[index].effectiveStart;
                // Both ends are rounded to track frames and noteLast is inclusive: with a period
                // of 0.01, 1.204 s to 1.5 s covers frames 120 to 149.
                const int32_t noteFirst = static_cast<int32_t>(start / fp + 0.5);
                const int32_t noteLast = static_cast<int32_t>(list.notes[index].effectiveEnd / fp - 1.0 + 0.5);
                for (int32_t I = std::max(blockStart, noteFirst); I <= std::min(noteLast, blockStart + v - 1); ++I) {
                    // Converts the track frame to the body's own period. Frame 130 at 0.01 s, in a
                    // note starting at 1.2 s with a body period of 0.005 s, gives body frame 20.
                    const int32_t bodyIndex = static_cast<int32_t>((I * fp - start) / bodyPeriod + 0.5);
                    // Rounding can land just outside the body, and the window's entries store the
                    // frame in 16 bits.
                    if (bodyIndex >= 0 && bodyIndex < body.frameCount() && bodyIndex <= 0xFFFF) {
                        // New frames go into the last block, slots 2v to 3v - 1.
                        window.enter(I - blockStart + 2 * v, body, static_cast<int32_t>(index), bodyIndex);
                    }
                }
            }
            // Notes before the first one taken have ended or are off this layer, so no later block
            // needs them. The first one taken may still be sounding and must be seen again.
            scanFrom = firstTaken >= 0 ? static_cast<size_t>(firstTaken) : position;
            if (blockStart >= v) {
                // These frames lie in the middle block, slots v to 2v - 1, which has a filled
                // block after it by now.
                for (int32_t k = std::max(firstFrame, blockStart - v); k < std::min(blockStart, endFrame); ++k) {
                    applyFrameTargets(window.slot(k - blockStart + 2 * v), firstBin, endBin, context);
                }
            }
            blockStart += v;
        }
    }

    gLastWindowBytes = window.bytes();
    // Sorting moves notes, so it must wait until the last use of the indices in walk.
    if (keepRemoved) {
        (void)sortTrackNotes(t, 0, false);
    }
    editingRefreshHarmonicEditor();
    endNoteEdit(true, group, keepRemoved);
    return true;
}

size_t lastShapingWindowBytes() { return gLastWindowBytes; }
