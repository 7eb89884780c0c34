// Work of a frame done ahead on several threads: the note renders the walk
// will ask for, and (draw_note.cpp) the columns of steady pitched notes. The
// display thread hands the items to a few helper threads and does its own
// share. Each render is made detached (no cache access, see
// composeNoteRender) and waits in its note's slot until buildRenderEntry
// takes it at the point a serial build would have made it, so the cache, and
// with it every frame, is the same as built one by one.
// The builders only read the document, and only while the display thread
// waits for them inside its frame; what a build would write into a note
// (its audio group's pointer, the shown pitch of a note with effects) is
// resolved on the display thread before, or the render made again there.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "utils/utils.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

int32_t gWantedHelpers = -1;
// Items of one call handed out as at most this many slices: enough for
// eight threads to even out notes of different lengths. A frame's items are
// its thousands of notes; claimed one by one, the 2,000-note drags' median
// latency was 0.4 to 1.7 ms longer (view_drag_bench on 3 processors).
constexpr size_t kBuilderSlices = 64;

int32_t helpersWanted() {
    return gWantedHelpers >= 0 ? std::min(gWantedHelpers, kMaxWorkHelpers) : machineWorkHelpers();
}

}  // namespace

void runOnRenderBuilders(size_t count, const std::function<void(size_t)>& work) {
    const int32_t helpers = count >= kFewestSharedItems && workingAhead() ? helpersWanted() : 0;
    if (helpers <= 0 || count <= kBuilderSlices) {
        runSharedWork(count, helpers, work);
        return;
    }
    // Many small items (a kept drawing's copy takes about a microsecond) are
    // claimed in slices, so the threads do not all wait on one counter.
    runSharedWork(kBuilderSlices, helpers, [count, &work](size_t slice) {
        const size_t end = (slice + 1) * count / kBuilderSlices;
        for (size_t i = slice * count / kBuilderSlices; i < end; ++i) {
            work(i);
        }
    });
}

namespace {

struct Prebuilt {
    NoteRecord* note;
    const NoteBody* body;
    NoteRender* render;
    bool noteStale;   // the build would have refreshed the note's shown pitch or level
};
std::vector<Prebuilt> gPrebuilt;
// Slot in gPrebuilt of each note index of gPrebuiltTrack's list, -1 none.
std::vector<int32_t> gPrebuiltSlot;
int32_t gPrebuiltTrack = -1;
// The display thread holds the track-data lock: its builds refresh notes.
bool gPrebuiltForHolder = false;

void buildOne(size_t index) {
    Prebuilt& p = gPrebuilt[index];
    p.render = composeNoteRender(p.note, p.body, false, p.body->bodyId, nullptr, gPrebuiltTrack, false, false,
                                 gPrebuiltForHolder ? &p.noteStale : nullptr);
}

}  // namespace

void setNoteRenderBuilders(int32_t helpers) { gWantedHelpers = std::min(helpers, kMaxWorkHelpers); }

bool workingAhead() { return gWantedHelpers != kWorkInWalk; }

void prebuildNoteRenders(const std::vector<uint32_t>& notes, int32_t track) {
    dropPrebuiltNoteRenders();
    const int32_t t = resolveTrack(track);
    if (t < 0 || notes.size() < kFewestSharedItems || notesDrawnStraight() || !workingAhead()) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    // A builder reads the note's audio group but leaves the pointer cache to this thread.
    gPrebuilt.clear();
    for (const uint32_t i : notes) {
        if (i >= list.count || list.notes[i].body == nullptr) {
            continue;
        }
        NoteRecord& note = list.notes[i];
        (void)resolveNoteAudioGroup(t, note);
        gPrebuilt.push_back(Prebuilt{&note, note.body, nullptr, false});
    }
    gPrebuiltTrack = t;
    gPrebuiltForHolder = holdsTrackData();
    gPrebuiltSlot.assign(list.count, -1);
    for (size_t k = 0; k < gPrebuilt.size(); ++k) {
        gPrebuiltSlot[static_cast<size_t>(gPrebuilt[k].note - list.notes)] = static_cast<int32_t>(k);
    }
    runOnRenderBuilders(gPrebuilt.size(), buildOne);
}

namespace {

// The slot built ahead for the note and body; nullptr none.
Prebuilt* prebuiltSlotOf(const NoteRecord* note, const NoteBody* body, int32_t track) {
    if (gPrebuilt.empty() || track != gPrebuiltTrack || track < 0) {
        return nullptr;
    }
    const NoteList& list = gTracks[track].noteLists[0];
    if (note < list.notes || note >= list.notes + std::min<size_t>(list.count, gPrebuiltSlot.size())) {
        return nullptr;
    }
    const int32_t slot = gPrebuiltSlot[static_cast<size_t>(note - list.notes)];
    if (slot < 0) {
        return nullptr;
    }
    Prebuilt& p = gPrebuilt[static_cast<size_t>(slot)];
    return p.note == note && p.body == body ? &p : nullptr;
}

}  // namespace

NoteRender* prebuiltNoteRenderOf(const NoteRecord* note, const NoteBody* body, int32_t track) {
    const Prebuilt* p = prebuiltSlotOf(note, body, track);
    // A stale one is made again by the lock holder: its columns would be wasted.
    return p == nullptr || (p->noteStale && holdsTrackData()) ? nullptr : p->render;
}

NoteRender* takePrebuiltNoteRender(const NoteRecord* note, const NoteBody* body, int32_t track) {
    Prebuilt* slot = prebuiltSlotOf(note, body, track);
    if (slot == nullptr) {
        return nullptr;
    }
    Prebuilt& p = *slot;
    NoteRender* r = p.render;
    p.render = nullptr;
    if (p.noteStale && holdsTrackData()) {
        // The lock holder refreshes the note first, and its voices follow that.
        freeDetachedNoteRender(r);
        return nullptr;
    }
    return r;
}

void dropPrebuiltNoteRenders() {
    for (Prebuilt& p : gPrebuilt) {
        freeDetachedNoteRender(p.render);
    }
    gPrebuilt.clear();
    gPrebuiltSlot.clear();
    gPrebuiltTrack = -1;
}
