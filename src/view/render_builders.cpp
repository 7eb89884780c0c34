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
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

constexpr int32_t kMaxBuilders = 3;

// A job is a count of items; every thread takes the next index until none is left.
struct BuilderPool {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    uint64_t generation = 0;     // bumped per job, under mutex
    int32_t helpers = 0;         // threads started
    int32_t acknowledged = 0;    // helpers done with the current job, under mutex
    void (*work)(size_t index) = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    WorkerThread threads[kMaxBuilders];
};

// Started once and never stopped: the helpers sleep between frames.
BuilderPool* gPool = nullptr;
int32_t gWantedHelpers = -1;

void runShare(BuilderPool& pool) {
    for (size_t i = pool.next.fetch_add(1); i < pool.count; i = pool.next.fetch_add(1)) {
        pool.work(i);
    }
}

uint32_t helperLoop(void* parameter) {
    BuilderPool& pool = *static_cast<BuilderPool*>(parameter);
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.wake.wait(lock, [&] { return pool.generation != seen; });
        seen = pool.generation;
        lock.unlock();
        runShare(pool);
        lock.lock();
        ++pool.acknowledged;
        pool.finished.notify_all();
    }
}

int32_t helpersWanted() {
    if (gWantedHelpers >= 0) {
        return std::min(gWantedHelpers, kMaxBuilders);
    }
    const auto processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::clamp(processors - 1, 0, kMaxBuilders);
}

// The pool with its helpers started (as many as could be); nullptr without helpers.
BuilderPool* pool() {
    const int32_t wanted = helpersWanted();
    if (wanted == 0) {
        return nullptr;
    }
    if (gPool == nullptr) {
        gPool = new BuilderPool();
    }
    BuilderPool& p = *gPool;
    while (p.helpers < wanted) {
        WorkerThread& record = p.threads[p.helpers];
        startWorkerThread(record, helperLoop, &p, nullptr, false, kThreadPriorityNormal);
        if (record.thread == nullptr) {
            break;
        }
        std::lock_guard<std::mutex> lock(p.mutex);
        ++p.helpers;
    }
    return p.helpers > 0 ? &p : nullptr;
}

}  // namespace

void runOnRenderBuilders(size_t count, void (*work)(size_t index)) {
    BuilderPool* p = pool();
    if (p == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->work = work;
        p->count = count;
        p->next = 0;
        p->acknowledged = 0;
        ++p->generation;
    }
    p->wake.notify_all();
    runShare(*p);
    std::unique_lock<std::mutex> lock(p->mutex);
    p->finished.wait(lock, [&] { return p->acknowledged == p->helpers; });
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

void setNoteRenderBuilders(int32_t helpers) { gWantedHelpers = std::min(helpers, kMaxBuilders); }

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

NoteRender* takePrebuiltNoteRender(const NoteRecord* note, const NoteBody* body, int32_t track) {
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
    if (p.note != note || p.body != body) {
        return nullptr;
    }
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
