// Zelples: takes of a looping playback. A pass of the loop region whose
// document changed while it played is stored as a new cut of the Zel named
// "<n><suffix> Zelple"; it stays provisional until kept and unkept ones are
// removed when a playback starts and before the Zel is saved. Nothing in the
// program captures takes yet, so the take list stays empty unless a caller
// appends takes; the bookkeeping works on the Zelple cuts the list holds.
// Owns the take list and the arming state. Cuts are added on the main thread
// only: a store requested by the renderer waits for the main loop's
// finishZelpleDocument.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio_internal.h"
#include "document/document.h"
#include "document/status_file.h"

// Set by armLoopTakes for one playback; while false, storeLoopTakes and invalidatePlaybackRange do
// nothing.
std::atomic<bool> gTakesArmed{false};
// Raised by invalidatePlaybackRange when an edit touches the loop. storeTakesNow makes or extends
// a cut only while it is set.
std::atomic<bool> gLoopPassChanged{false};
// The region and document noted by armLoopTakes; storeTakesNow uses them for the store at the
// stop, whose caller passes negative bounds.
float gTakeLoopStart = -1.0f;
float gTakeLoopEnd = -1.0f;
int32_t gTakeDocument = -1;
// Document of the cut that the store at the stop ended with, left for finishZelpleDocument; -1
// when there is none.
int32_t gZelpleDocument = -1;

namespace {

std::vector<TakeRecord> gTakes;   // under gRenderMutex
// A store asked for off the main thread, done by finishZelpleDocument.
struct PendingStore {
    bool set;
    int32_t slot;
    float loopStart;
    float loopEnd;
};
PendingStore gPendingStore{false, -1, 0.0f, 0.0f};   // under gRenderMutex

// Shares its bit with the second take icon. Set while passes may still add to a Zelple and cleared
// by the store at the stop; keepZelple ignores a cut that has it.
constexpr uint16_t kCutFlagInProgress = kCutFlagSecondTakeIcon;
constexpr int32_t kMaxKeptNameLength = 123;
constexpr int32_t kFirstTenthOrdinal = 4;
constexpr int32_t kLastTenthOrdinal = 20;

// Returns a pointer into gZelList, or nullptr when the slot belongs to no valid cut. Check the
// pointer, not the indices: after a failed range check they can still hold what the lookup gave.
ZelCutEntry* cutOfSlot(int32_t slot, int32_t* row, int32_t* cutIndex) {
    *row = -1;
    *cutIndex = -1;
    findZelOfTrack(row, cutIndex, slot);
    if (*row < 0 || *row >= gZelCount || *cutIndex < 0 || *cutIndex >= gZelList[*row].cutCount) {
        return nullptr;
    }
    return &gZelList[*row].cuts[*cutIndex];
}

bool isZelple(const ZelCutEntry& cut) { return (cut.flags & kCutFlagTake) != 0; }
bool isUnkept(const ZelCutEntry& cut) { return isZelple(cut) && (cut.flags & kCutFlagKept) == 0; }

// The ordinal the next Zelple of the document's Zel gets.
int32_t nextOrdinal(int32_t slot) {
    // Counts on from the cut being played, not from the highest number in the Zel: playing the
    // Zelple numbered 2 gives 3, playing a cut that is no Zelple gives 1.
    int32_t row = -1;
    int32_t cutIndex = -1;
    const ZelCutEntry* cut = cutOfSlot(slot, &row, &cutIndex);
    return cut != nullptr && isZelple(*cut) ? cut->takeNumber + 1 : 1;
}

// The caller holds gRenderMutex. Each voice leaves its owner before its body is deleted, or the
// owner would keep a pointer to freed memory.
void releaseTakesLocked() {
    for (TakeRecord& take : gTakes) {
        if (take.owner != nullptr) {
            removeVoiceFromOwner(take.owner, take.body);
        }
        deleteNoteBody(take.body);
    }
    gTakes.clear();
}

// Amplitudes lie layer after layer, n frames each: with n = 100, frame 5 of layer 2 is at 2 x 100
// + 5 = 205. Harmonics without arrays count as silent.
bool frameSilent(const NoteBody* body, int32_t frame) {
    const int32_t n = body->frameCount();
    for (int32_t m = 0; m < body->harmonicCount; ++m) {
        const HarmonicArrays* arrays = body->harmonics[m];
        for (int32_t k = 0; arrays != nullptr && arrays->amplitudes != nullptr && k < body->layerCounts[m]; ++k) {
            if (arrays->amplitudes[static_cast<int64_t>(k) * n + frame] != 0) {
                return false;
            }
        }
    }
    return true;
}

// The takes become notes of the cut's document after its last bar.
void appendTakesAsNotes(int32_t source, int32_t target, float loopStart, float loopEnd) {
    TrackRecord& document = gTracks[target];
    // A loop time t lands at w + t - loopStart. With the last bar ending at 8 and a loop from 2 to
    // 6, a take starting at 3 goes to 9 and limit is 12.
    const float w = document.barCount > 0 ? document.barEnds[document.barCount - 1] : document.firstBarStart;
    const float limit = w + loopEnd - loopStart;
    std::stable_sort(gTakes.begin(), gTakes.end(),
                     [](const TakeRecord& a, const TakeRecord& b) { return a.startTime < b.startTime; });
    // Notes from this index on are the new ones, which is how the grouping below leaves the
    // earlier notes out.
    const uint32_t firstNote = document.noteLists[0].count;
    for (TakeRecord& take : gTakes) {
        NoteBody* body = take.body;
        // The body is about to pass to a note or be deleted, so the playing owner must let go of
        // it first.
        if (take.owner != nullptr) {
            removeVoiceFromOwner(take.owner, body);
            take.owner = nullptr;
        }
        int32_t silent = 0;
        while (silent < body->frameCount() && frameSilent(body, silent)) {
            ++silent;
        }
        if (silent > 0 && silent < body->frameCount()) {
            // The removal moves the first frame; the take keeps its origin.
            const int32_t origin = body->firstFrame;
            body->removeFrames(origin, silent);
            body->firstFrame = origin;
            body->endFrame -= silent;
        }
        // The start moves later by the silence cut off, so the sound keeps its place in time: 4
        // silent frames of 0.125 s add 0.5 s.
        const float start = w + take.startTime - loopStart + silent * take.framePeriod;
        const int32_t keep = silent >= body->frameCount() || take.framePeriod <= 0.0f
            ? 0
            : std::min(body->frameCount(), static_cast<int32_t>((limit - start) / take.framePeriod));
        // No note will take this body over, so it is deleted here; the null pointer lets the erase
        // after the loop drop the take.
        if (keep <= 0 || !reserveNotes(static_cast<uint32_t>(target), 0, 1)) {
            deleteNoteBody(body);
            take.body = nullptr;
            continue;
        }
        // Cuts what would sound past the loop's end: with limit 12, start 11.5 and a period of
        // 0.125, at most 4 frames stay.
        if (keep < body->frameCount()) {
            body->removeFrames(body->firstFrame + keep, body->frameCount() - keep);
        }
        NoteList& list = document.noteLists[0];
        NoteRecord& note = list.notes[list.count];
        note.reset(1);
        note.start = note.baseStart = note.effectiveStart = note.sortedStart = start;
        note.end = note.baseEnd = note.effectiveEnd = note.sortedEnd = start + keep * take.framePeriod;
        note.body = body;
        note.partCount = 1;
        ++list.count;
        note.updatePitchFields(0, target);
        addLayerOfType(body->layerTypeSlots[0].type, false, target, source, true);
        // The note owns the body now. Left in the take, it would be deleted by releaseTakesLocked
        // while the note still points at it.
        take.body = nullptr;
    }
    gTakes.erase(std::remove_if(gTakes.begin(), gTakes.end(), [](const TakeRecord& t) { return t.body == nullptr; }),
                 gTakes.end());
    if (document.noteLists[0].count > firstNote) {
        groupNotesFromAnalysis(target, static_cast<int32_t>(firstNote), false);
    }
    const TrackRecord& loop = gTracks[source];
    // Copies only bar ends strictly inside the loop: its start is already the bar end w, and its
    // end is added below as limit, for which one place is kept free. Bar ends 2, 4 and 6 of a loop
    // from 2 to 6 give 10 and then 12 when w is 8.
    for (int32_t b = 0; b < loop.barCount && document.barCount < kMaxBarsPerTrack - 1; ++b) {
        if (loop.barEnds[b] > loopStart && loop.barEnds[b] < loopEnd) {
            document.barEnds[document.barCount++] = loop.barEnds[b] + w - loopStart;
        }
    }
    if (document.barCount < kMaxBarsPerTrack) {
        document.barEnds[document.barCount++] = limit;
    }
}

// Runs on the main thread without gRenderMutex held. It looks for an unkept Zelple with the next
// ordinal, adds one if needed, moves the takes into its document and releases what is left.
void storeTakesNow(int32_t slot, float loopStart, float loopEnd) {
    // Two negative bounds mean that playback stopped, so the slot passed in is replaced as well.
    const bool atStop = loopStart < 0.0f && loopEnd < 0.0f;
    if (atStop) {
        slot = gTakeDocument;
        loopStart = gTakeLoopStart;
        loopEnd = gTakeLoopEnd;
    }
    int32_t row = -1;
    int32_t cutIndex = -1;
    findZelOfTrack(&row, &cutIndex, slot);
    const int32_t ordinal = nextOrdinal(slot);
    int32_t zelple = -1;
    if (row >= 0 && row < gZelCount) {
        // An unkept cut with this ordinal is used again, so later changed passes extend one
        // Zelple. Once it is kept it no longer matches, and the next changed pass gets a new cut.
        for (int32_t c = 0; c < gZelList[row].cutCount; ++c) {
            ZelCutEntry& cut = gZelList[row].cuts[c];
            if (isUnkept(cut) && cut.takeNumber == ordinal) {
                zelple = c;
                if (atStop) {
                    cut.flags = static_cast<uint16_t>(cut.flags & ~kCutFlagInProgress);
                }
            }
        }
    }
    bool haveTakes = false;
    {
        // Held only for the look at the list: the track-data lock taken below has to come before
        // gRenderMutex.
        ScopedProgramMutex lock(gRenderMutex);
        haveTakes = !gTakes.empty();
    }
    // An unchanged pass makes no cut. A changed pass without takes leaves the flag set, so a later
    // pass with takes is still stored.
    if (row >= 0 && gLoopPassChanged.load() && haveTakes) {
        if (zelple < 0) {
            char16_t name[kNameLength];
            formatZelpleName(name, ordinal);
            addZelCut(row, name, false, &zelple, false, true);
            if (zelple >= 0) {
                ZelCutEntry& cut = gZelList[row].cuts[zelple];
                cut.flags |= kCutFlagTake;
                if (!atStop) {
                    cut.flags |= kCutFlagInProgress;
                }
                cut.takeNumber = static_cast<uint16_t>(ordinal);
                gZelList[row].flags |= kZelFlagCutsShown;
                requestZelPanelRedraw();
            }
        }
        if (zelple >= 0 && gZelList[row].cuts[zelple].slot >= 0) {
            TrackDataLock lock;   // the track-data lock, then gRenderMutex for the takes
            appendTakesAsNotes(slot, gZelList[row].cuts[zelple].slot, loopStart, loopEnd);
        }
        gLoopPassChanged = false;
    }
    if (atStop && row >= 0 && zelple >= 0) {
        gZelpleDocument = gZelList[row].cuts[zelple].slot;
        if (gZelPanelHooks.highlightPanelItem) {
            gZelPanelHooks.highlightPanelItem(static_cast<uint64_t>(gZelList[row].cuts[zelple].id));
        }
    }
    {
        // Runs on every path, so takes of an unchanged pass are dropped here and do not mix with
        // those of the next one.
        ScopedProgramMutex lock(gRenderMutex);
        releaseTakesLocked();
        expireCachedVoices(loopEnd, loopEnd);
    }
}

}  // namespace

// Ordinals 4 to 20 all take "th", which covers 11 to 13; outside that range the last digit
// decides: 3 gives "3rd Zelple", 21 "21st Zelple" and 24 "24th Zelple".
void formatZelpleName(char16_t* out, int32_t ordinal) {
    const char16_t* suffix = u"th";
    if (ordinal < kFirstTenthOrdinal || ordinal > kLastTenthOrdinal) {
        switch (ordinal % 10) {
        case 1: suffix = u"st"; break;
        case 2: suffix = u"nd"; break;
        case 3: suffix = u"rd"; break;
        default: break;
        }
    }
    formatWide(out, kNameLength, u"%d%s Zelple", ordinal, suffix);
}

void armLoopTakes(int32_t slot) {
    const int32_t doc = resolveTrack(slot);
    float ls = -1.0f;
    float le = -1.0f;
    currentLoopRegion(&ls, &le);
    // Arms only if playback is not looping yet, the region is longer than 1 ms and the start lies
    // more than 1 ms before its end: for a loop from 2 to 6, starting at 1 arms and starting at 6
    // does not.
    gTakesArmed = !gPlaybackLooping.load() && le >= 0.0f && le > ls + 0.001f && le - 0.001f > playStartSeconds();
    gTakeLoopStart = ls;
    gTakeLoopEnd = le;
    gTakeDocument = doc;
    int32_t row = -1;
    int32_t cutIndex = -1;
    findZelOfTrack(&row, &cutIndex, doc);
    if (row < 0 || row >= gZelCount) {
        return;
    }
    // Playing the Zelple numbered 2 removes unkept ones from 3 up and spares 1 and 2; playing a
    // cut that is no Zelple removes unkept ones from 1 up.
    const int32_t ordinal = nextOrdinal(doc);
    // Goes backwards so that a removal leaves the indices still to be visited in place.
    for (int32_t c = gZelList[row].cutCount - 1; c >= 0; --c) {
        const ZelCutEntry& cut = gZelList[row].cuts[c];
        if (isUnkept(cut) && cut.takeNumber >= ordinal) {
            removeZelCut(row, c, true);
        }
    }
}

void storeLoopTakes(int32_t slot, float loopStart, float loopEnd) {
    if (!gTakesArmed.load()) {
        return;
    }
    // The renderer holds gRenderMutex: cuts are added later on the main
    // thread, which takes the track-data lock first.
    if (!isMainThread() || (gRenderMutex != nullptr && gRenderMutex->ownedByCurrentThread())) {
        ScopedProgramMutex lock(gRenderMutex);
        // There is one place for a request: a second one before the main loop runs
        // finishZelpleDocument replaces the first.
        gPendingStore = {true, slot, loopStart, loopEnd};
        return;
    }
    storeTakesNow(slot, loopStart, loopEnd);
}

// Edits to a document other than the armed one are ignored. Bounds of exactly -1 and -1 skip the
// overlap test and count as a change.
void invalidatePlaybackRange(float start, float end, int32_t slot) {
    if (!gTakesArmed.load() || resolveTrack(slot) != gTakeDocument) {
        return;
    }
    if (start == -1.0f && end == -1.0f) {
        gLoopPassChanged = true;
        return;
    }
    float ls = -1.0f;
    float le = -1.0f;
    currentLoopRegion(&ls, &le);
    // Ranges that only touch do not overlap: for a loop from 2 to 6, an edit from 5.5 to 7 counts
    // and one from 6 to 7 does not.
    if (le > ls + 0.001f && start < le && end > ls && le - 0.001f > playStartSeconds()) {
        gLoopPassChanged = true;
    }
}

// Unlike armLoopTakes it ignores the take number, so the Zelple of the given slot goes too if it
// is unkept.
void removeUnkeptZelples(int32_t slot) {
    int32_t row = -1;
    int32_t cutIndex = -1;
    findZelOfTrack(&row, &cutIndex, resolveTrack(slot));
    if (row < 0 || row >= gZelCount) {
        return;
    }
    for (int32_t c = gZelList[row].cutCount - 1; c >= 0; --c) {
        if (isUnkept(gZelList[row].cuts[c])) {
            removeZelCut(row, c, true);
        }
    }
}

// A negative row means the current Zel. Cuts that are no Zelple, are kept already or are still in
// progress are left alone.
void keepZelple(int32_t row, int32_t cutIndex) {
    const int32_t r = row < 0 ? gCurrentZelRow.load() : row;
    if (r < 0 || r >= gZelCount || cutIndex < 0 || cutIndex >= gZelList[r].cutCount) {
        return;
    }
    ZelCutEntry& cut = gZelList[r].cuts[cutIndex];
    if (!isUnkept(cut) || (cut.flags & kCutFlagInProgress) != 0) {
        return;
    }
    char16_t name[kNameLength];
    wideCopy(name, kMaxKeptNameLength + 1, cut.name);
    nameZelCut(r, cutIndex, name, false);
    // Set before saveZelList so that the saved list already has the cut as kept.
    cut.flags |= kCutFlagKept;
    saveZelList(nullptr, 0, false);
    if (cut.slot >= 0) {
        markTrackZelModified(cut.slot, true);
    }
}

void finishZelpleDocument() {
    PendingStore pending{};
    {
        // The request is copied and cleared under the lock but run after it is released, because
        // storeTakesNow takes the track-data lock first.
        ScopedProgramMutex lock(gRenderMutex);
        pending = gPendingStore;
        gPendingStore.set = false;
    }
    if (pending.set) {
        storeTakesNow(pending.slot, pending.loopStart, pending.loopEnd);
    }
    // Read after the pending store, which may itself have set it when it was the store at the
    // stop.
    const int32_t doc = gZelpleDocument;
    if (doc < 0 || doc >= gTrackCount) {
        return;
    }
    (void)writeStatusFile();
    {
        TrackDataLock lock;
        NoteList& list = gTracks[doc].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            list.notes[i].updatePitchFields(0, doc);
        }
    }
    sortTrackNotes(doc, -1, false);
    int32_t row = -1;
    int32_t cutIndex = -1;
    findZelOfTrack(&row, &cutIndex, doc);
    if (row >= 0) {
        revealZelInPanel(row, cutIndex + 1);
    }
    gZelpleDocument = -1;
}

// Clears the link in each take that names this body as its owner; otherwise releasing the takes or
// turning them into notes would still reach into it.
void forgetTakeOwner(NoteBody* body) {
    ScopedProgramMutex lock(gRenderMutex);
    for (TakeRecord& take : gTakes) {
        if (take.owner == body) {
            take.owner = nullptr;
        }
    }
}

// On true the list has charge of the body and deletes it or hands it to a note; on false nothing
// was stored and the body stays with the caller.
bool appendTake(const TakeRecord& take) {
    ScopedProgramMutex lock(gRenderMutex);
    try {
        gTakes.push_back(take);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int32_t takeCount() {
    ScopedProgramMutex lock(gRenderMutex);
    return static_cast<int32_t>(gTakes.size());
}

// Takes no lock itself, so the caller must hold gRenderMutex while the list is walked.
bool isTakeBody(const NoteBody* body) {
    for (const TakeRecord& take : gTakes) {
        if (take.body == body) {
            return true;
        }
    }
    return false;
}

// Also drops a store still waiting and the document noted at the stop, so a later
// finishZelpleDocument finds nothing to do.
void resetTakes() {
    ScopedProgramMutex lock(gRenderMutex);
    releaseTakesLocked();
    gTakesArmed = false;
    gLoopPassChanged = false;
    gTakeLoopStart = -1.0f;
    gTakeLoopEnd = -1.0f;
    gTakeDocument = -1;
    gZelpleDocument = -1;
    gPendingStore = PendingStore{false, -1, 0.0f, 0.0f};
}
