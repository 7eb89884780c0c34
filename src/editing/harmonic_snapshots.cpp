// Harmonic snapshots.
#include "editing/harmonic_snapshots.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"
#include "document/zel_list.h"

namespace {

// Keeps copies of note bodies in a singly linked list, in the order they were taken, and finds
// them through a map from body id to node. Taking a snapshot appends a node and its map entry; a
// release unlinks matching nodes, aligns the note's phases to the copy, measures its pitch again
// and frees the copy. The list and the map hold the same nodes, so both must change together.
struct HarmonicSnapshot {
    NoteBody* copy;
    int32_t key;
    uint8_t mark;   // the note's flag 0x40 when the copy was taken
    HarmonicSnapshot* next;
};

HarmonicSnapshot* gHead = nullptr;
HarmonicSnapshot* gTail = nullptr;
// The list's nodes by the body id of their copy.
std::unordered_map<int32_t, HarmonicSnapshot*>& byBodyId() {
    static std::unordered_map<int32_t, HarmonicSnapshot*> index;
    return index;
}

// The notes of the documents a release touches by body id, built once per
// release and document.
class BodyLookup {
public:
    // Rebuilds the map only when the document differs from the last call's, so releasing many
    // snapshots of one document scans its notes once. It stores indices, so the note list must not
    // be reordered while the lookup is in use.
    NoteRecord* find(int32_t t, int32_t bodyId) {
        if (t != mTrack) {
            mTrack = t;
            mNotes.clear();
            NoteList& list = gTracks[t].noteLists[0];
            mNotes.reserve(list.count);
            for (uint32_t n = 0; n < list.count; ++n) {
                if (list.notes[n].body != nullptr) {
                    mNotes.emplace(list.notes[n].body->bodyId, n);
                }
            }
        }
        const auto it = mNotes.find(bodyId);
        return it != mNotes.end() ? &gTracks[t].noteLists[0].notes[it->second] : nullptr;
    }

private:
    int32_t mTrack = -1;
    std::unordered_map<int32_t, uint32_t> mNotes;
};

void releaseOne(HarmonicSnapshot* node, const NoteRecord* given, BodyLookup& lookup) {
    const int32_t t = trackOfZelId(node->key, false);
    NoteRecord* note = nullptr;
    if (t >= 0) {
        note = given != nullptr ? const_cast<NoteRecord*>(given) : lookup.find(t, node->copy->bodyId);
    }
    // Either sign of opting out is enough: the flag as it is now, or the mark kept from when the
    // copy was taken. A note that no longer exists leaves only the copy to free.
    if (note != nullptr && note->body != nullptr && (note->flags & kNoteFlagNoPhaseAlign) == 0 &&
        node->mark == 0) {
        // Phases are aligned only between bodies of equal length. After a length change this is
        // skipped, but the pitch is still measured below.
        if (note->body->frameCount() == node->copy->frameCount()) {
            note->body->alignPhases(false, nullptr, node->copy, t, -1, -1);
        }
        const float f = note->body->meanFrequency(1, -1, -1, false, t);
        if (f > 0.0f && std::isfinite(f)) {
            note->frequency = f;
        }
        // With no usable mean the stored frequency stays and the pitch is derived from that: 440
        // Hz gives 12 * 5 + 9 = 69.
        note->pitch = 12.0f * std::log2(note->frequency * 32.0f / 440.0f) + 9.0f;
    }
    deleteNoteBody(node->copy);
    std::free(node);
}

}  // namespace

void snapshotNoteHarmonics(int32_t key, const NoteRecord* note) {
    if (note == nullptr || note->body == nullptr || byBodyId().count(note->body->bodyId) != 0) {
        return;
    }
    auto* node = static_cast<HarmonicSnapshot*>(std::calloc(1, sizeof(HarmonicSnapshot)));
    if (node == nullptr) {
        return;
    }
    // The index below is keyed by the copy's body id and searched by the note's, so the duplicate
    // has to carry the same id as its original.
    if (!duplicateNoteBody(note->body, &node->copy, false, false, true, 0, nullptr, false, -1.0f,
                           -1.0f, true)) {
        std::free(node);
        return;
    }
    node->key = key;
    node->mark = (note->flags & kNoteFlagNoPhaseAlign) != 0 ? 1 : 0;
    (gTail != nullptr ? gTail->next : gHead) = node;
    gTail = node;
    byBodyId()[node->copy->bodyId] = node;
}

bool hasHarmonicSnapshot(int32_t key, const NoteRecord* note) {
    if (note == nullptr || note->body == nullptr) {
        return false;
    }
    const auto it = byBodyId().find(note->body->bodyId);
    return it != byBodyId().end() && it->second->key == key;
}

void releaseHarmonicSnapshots(int32_t key, const NoteRecord* note) {
    BodyLookup lookup;
    HarmonicSnapshot* previous = nullptr;
    HarmonicSnapshot* node = gHead;
    while (node != nullptr) {
        // Read before the release, which frees the node.
        HarmonicSnapshot* next = node->next;
        const bool matches = key == -1 || (note == nullptr && node->key == key) ||
                             (note != nullptr && note->body != nullptr && node->key == key &&
                              note->body->bodyId == node->copy->bodyId);
        if (matches) {
            (previous != nullptr ? previous->next : gHead) = next;
            if (gTail == node) {
                gTail = previous;
            }
            // The erase needs the id inside the copy, so it comes before releaseOne deletes that
            // copy.
            byBodyId().erase(node->copy->bodyId);
            releaseOne(node, note, lookup);
        } else {
            previous = node;
        }
        node = next;
    }
}

void releaseHarmonicSnapshotsOfNote(int32_t key, int32_t noteIndex) {
    const int32_t t = key >= 0 ? trackOfZelId(key, false) : -1;
    const NoteRecord* note = nullptr;
    if (t >= 0 && noteIndex >= 0 && static_cast<uint32_t>(noteIndex) < gTracks[t].noteLists[0].count) {
        note = &gTracks[t].noteLists[0].notes[noteIndex];
    }
    // Without this return the null note would widen the request to every snapshot of the key.
    if (noteIndex >= 0 && note == nullptr && key != -1) {
        return;   // a note that is gone has nothing to continue
    }
    releaseHarmonicSnapshots(key, note);
}

int32_t harmonicSnapshotCount() { return static_cast<int32_t>(byBodyId().size()); }

void installHarmonicSnapshotHooks() {
    gZelEditingHooks.releaseHarmonicSnapshots = [](int32_t id) { releaseHarmonicSnapshots(id, nullptr); };
}
