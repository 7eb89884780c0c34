// Note render cache: the renders of the drawn note parts in creation order,
// their look-ups, invalidation, in-place refresh and eviction, and the
// frequency-row tables of the unpitched bands. Owns gNoteRenders and the
// tables; everything here runs under gRenderCacheMutex (taken here where the
// interface says so).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "editing/note_effects.h"
#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

// Slots 0 to gNoteRenderCount - 1 hold the renders this file frees, and removal closes the gap so
// that creation order survives. Look-ups rely on that order, walking from the oldest or the newest
// end. gBodyIndex and gSlotAnswers only point at the same renders and own nothing.
NoteRender* gNoteRenders[kMaxNoteRenders];
int32_t gNoteRenderCount = 0;
FrequencyRowTable gFrequencyRowTables[kMaxFrequencyRowTables];
int32_t gFrequencyRowTableCount = 0;
// Slot to be replaced next once the table array is full. It moves round robin, so the table made
// longest ago goes first.
int32_t gFrequencyRowTableNext = 0;
// Set by a deferred invalidation and consumed by the next drawNotesLayer, which then drops the
// whole cache.
std::atomic<bool> gDropNoteRendersPending{false};
std::atomic<bool> gNotesRestyled{false};

namespace {

// The non-shifted renders of each body: how many and the newest, so that a
// frame of thousands of notes finds each render without walking the cache.
// A body with more than one (a live rebuild can leave two) is searched in order.
struct BodyRenders {
    // Null while count is still positive means the newest render was removed; the next look-up
    // that walks the cache can fill it in again.
    NoteRender* newest;
    int32_t count;
};
std::unordered_map<const NoteBody*, BodyRenders> gBodyIndex;
// Counts every change of the index: a look-up's answer depends on the body
// and the index alone.
uint64_t gIndexGeneration = 1;

// findNoteRender's answers (direction >= 0) by slot of one note list: a frame
// asks for each visible note several times. An answer holds while the
// index has the generation it was found at and the slot the same body.
struct SlotAnswer {
    const NoteBody* body;
    int32_t bodyId;
    // Null is an answer too: it records that the body had no matching render at that generation,
    // which spares repeated failing searches.
    NoteRender* render;
    uint64_t generation;
};
const NoteRecord* gAnswerNotes = nullptr;
std::vector<SlotAnswer> gSlotAnswers;

// Works out the slot from the note's address, so it needs no index from the caller. A record
// outside the bound list, such as the stack probe of findRenderOfBody, gets nullptr and is looked
// up without a stored answer. With no slots the upper bound equals the lower one and every address
// falls outside.
SlotAnswer* slotAnswerOf(const NoteRecord& note) {
    const auto at = reinterpret_cast<uintptr_t>(&note);
    const auto first = reinterpret_cast<uintptr_t>(gAnswerNotes);
    if (at < first || at >= first + gSlotAnswers.size() * sizeof(NoteRecord)) {
        return nullptr;
    }
    return &gSlotAnswers[(at - first) / sizeof(NoteRecord)];
}

// Shifted renders stay out of the index and are found by findShiftedNoteRender instead. The
// kRenderIndexed test keeps a second add from counting the same render twice.
void indexAdd(NoteRender* r) {
    if (r->body == nullptr || (r->flags & (kRenderShifted | kRenderIndexed)) != 0) {
        return;
    }
    // An add must also expire stored answers, since one of them may say that this body has no
    // render.
    ++gIndexGeneration;
    r->flags |= kRenderIndexed;
    BodyRenders& entry = gBodyIndex[r->body];
    entry.newest = r;
    ++entry.count;
}

// Finds the entry through r->body, so it has to run while the body pointer and flags are still
// those of the add. A render that is not indexed is ignored, which lets freeNoteRender call this
// for any render.
void indexRemove(NoteRender* r) {
    if ((r->flags & kRenderIndexed) == 0) {
        return;
    }
    ++gIndexGeneration;
    r->flags &= static_cast<uint8_t>(~kRenderIndexed);
    const auto it = gBodyIndex.find(r->body);
    if (it == gBodyIndex.end()) {
        return;
    }
    if (--it->second.count <= 0) {
        gBodyIndex.erase(it);
    } else if (it->second.newest == r) {
        it->second.newest = nullptr;   // found again in order by the next look-up
    }
}

// Below this zoom notes are drawn straight: 40 / 23, where a frame of the
// usual analysis is about one pixel wide.
constexpr float kStraightZoom = 1.7391305f;
// The unpitched mapping squeezes the frequency range towards the bottom.
constexpr float kUnpitchedSqueeze = 6144.0f;
// The rows of a table never go below this frequency.
constexpr float kLowestRowFrequency = 10.0f;
// Table rows sit this far above the frequency's row.
constexpr float kRowLift = 4.0f;

// Takes gRenderCacheMutex when asked and it exists.
class CacheLock {
public:
    // mTaken remembers whether this object locked, so the destructor unlocks exactly when the
    // constructor locked. Callers that already hold the mutex pass false.
    explicit CacheLock(bool take) : mTaken(take && gRenderCacheMutex != nullptr) {
        if (mTaken) {
            gRenderCacheMutex->lock();
        }
    }
    ~CacheLock() {
        if (mTaken) {
            gRenderCacheMutex->unlock();
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    bool mTaken;
};

// The variant key findNoteRender asks for: a note's ordinary render is stored under its body's id.
int32_t defaultVariantKey(const NoteBody* body) { return body != nullptr ? body->bodyId : 0; }

void removeAt(int32_t i) {
    freeNoteRender(gNoteRenders[i]);
    // The ranges overlap, hence memmove. With 5 renders and i = 1, three pointers move down one
    // place and slot 4 is then set to null; for the last render nothing moves.
    std::memmove(&gNoteRenders[i], &gNoteRenders[i + 1],
                 sizeof(NoteRender*) * static_cast<size_t>(gNoteRenderCount - i - 1));
    --gNoteRenderCount;
    gNoteRenders[gNoteRenderCount] = nullptr;
}

// Keeps the renders for which keep() is true, freeing the others, in order.
template <typename Keep>
int32_t compactRenders(Keep keep) {
    // out is the next slot to fill and cannot pass i, so no unread pointer is overwritten. Keeping
    // the 1st, 3rd and 5th of five renders leaves out = 3 and nulls slots 3 and 4. The count is
    // stale until the end, so keep() must judge by the render alone.
    int32_t out = 0;
    int32_t freed = 0;
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        NoteRender* r = gNoteRenders[i];
        if (keep(r)) {
            gNoteRenders[out++] = r;
        } else {
            freeNoteRender(r);
            ++freed;
        }
    }
    for (int32_t i = out; i < gNoteRenderCount; ++i) {
        gNoteRenders[i] = nullptr;
    }
    gNoteRenderCount = out;
    return freed;
}

// With tool mode 64 the frequency is used as it is; otherwise it is squeezed first. Clamping to
// kLowestRowFrequency comes after the mapping, so zero or negative input still gives a row.
float rowOf(float hz, const AxisParams& axis) {
    const float mapped = gToolMode.load() == 64 ? hz : unpitchedFrequencyMapping(hz);
    return static_cast<float>(axisRowOfFrequency(std::max(mapped, kLowestRowFrequency), axis)) - kRowLift;
}

// Rows a table of this step has, 0 when the step gets none: not positive
// and finite, or more rows than a crafted document could make us allocate.
uint32_t rowCountForStep(float step) {
    // Written as a negated comparison so that NaN is refused along with zero and negative steps.
    if (!(step > 0.0f) || !std::isfinite(step)) {
        return 0;
    }
    // Counts the rows from 0 up to the ceiling: a ceiling of 1000 with a step of 300 gives
    // trunc(4.33) = 4 rows, at 0, 300, 600 and 900. The limit is tested in double, before the
    // cast, because a tiny step gives a number that uint32_t could not hold.
    const double rows = std::trunc(static_cast<double>(kFrequencyRowCeiling) / step + 1.0);
    return rows > kMaxFrequencyRows ? 0 : static_cast<uint32_t>(rows);
}

// Steps are matched by exact float equality, so a step that differs in its last bit gets its own
// table. The returned pointer holds only until the tables are cleared or its slot is reused for
// another step.
FrequencyRowTable* tableForStep(float step) {
    for (int32_t i = 0; i < gFrequencyRowTableCount; ++i) {
        if (gFrequencyRowTables[i].step == step) {
            return &gFrequencyRowTables[i];
        }
    }
    const uint32_t rows = rowCountForStep(step);
    if (rows == 0) {
        return nullptr;
    }
    auto* values = static_cast<float*>(std::malloc(sizeof(float) * rows));
    if (values == nullptr) {
        return nullptr;
    }
    // Read once, so all rows of a table belong to the same axis. A later axis change does not
    // touch them; the tables have to be cleared instead.
    const AxisParams axis = currentAxisParams();
    for (uint32_t i = 0; i < rows; ++i) {
        values[i] = rowOf(static_cast<float>(i) * step, axis);
    }
    int32_t slot = gFrequencyRowTableCount;
    if (slot < kMaxFrequencyRowTables) {
        ++gFrequencyRowTableCount;
    } else {
        // All slots are taken: the table at gFrequencyRowTableNext gives way, and its rows are
        // freed before the slot is overwritten.
        slot = gFrequencyRowTableNext;
        gFrequencyRowTableNext = (gFrequencyRowTableNext + 1) % kMaxFrequencyRowTables;
        std::free(gFrequencyRowTables[slot].rows);
    }
    gFrequencyRowTables[slot] = FrequencyRowTable{step, rows, values};
    return &gFrequencyRowTables[slot];
}

void rebuildInPlace(NoteRecord& note, NoteRender* render, int32_t track) {
    if (note.body == nullptr) {
        return;
    }
    (void)buildRenderEntry(&note, note.body, render, false, -1, nullptr, track);
}

}  // namespace

void releaseNoteRenderArrays(NoteRender* render) {
    // One block holds the per-frame arrays, another every voice's frames.
    std::free(render->logFrequency);
    // voiceLogFrequency is an array of pointers into one block whose start is entry 0, so the
    // block is freed through that entry before the pointer array itself goes.
    if (render->voiceCount > 0 && render->voiceLogFrequency != nullptr) {
        std::free(render->voiceLogFrequency[0]);
    }
    std::free(render->voiceLogFrequency);
    std::free(render->voiceLevel);
    freeNoteAnimations(&render->animations);
    freeNoteRenderDrawing(render->drawing);
    // Zeroing leaves no dangling pointers, but it also wipes body and flags. A render still in the
    // index must therefore be taken out of it before this function runs. The struct itself stays
    // allocated.
    std::memset(static_cast<void*>(render), 0, sizeof(*render));
}

// The index removal comes first because it needs the body and flags that the release zeroes. The
// slot in gNoteRenders is not touched: removeAt and compactRenders close the gap themselves.
void freeNoteRender(NoteRender* render) {
    if (render != nullptr) {
        indexRemove(render);
        releaseNoteRenderArrays(render);
        std::free(render);
    }
}

// A pointer that is not in the cache is neither removed nor freed.
void removeNoteRender(NoteRender* render) {
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        if (gNoteRenders[i] == render) {
            removeAt(i);
            return;
        }
    }
}

// Takes over the render. Needs gNoteRenderCount below kMaxNoteRenders on entry, as the write is
// not bounded here.
void appendNoteRender(NoteRender* render) {
    gNoteRenders[gNoteRenderCount++] = render;
    indexAdd(render);
}

// For a change of a render's body, variant key or shifted flag: take it out with add false, change
// it, then add it again. Both steps raise the generation, so no slot answer found before the
// change survives.
void reindexNoteRender(NoteRender* render, bool add) {
    if (add) {
        indexAdd(render);
    } else {
        indexRemove(render);
    }
}

namespace {

NoteRender* findIndexedRender(const NoteBody* body, int32_t key, int32_t direction) {
    const auto it = gBodyIndex.find(body);
    if (it == gBodyIndex.end()) {
        return nullptr;
    }
    // The usual case: one render and a known pointer settle the answer without a walk, even when
    // the key differs and the answer is null.
    if (it->second.count == 1 && it->second.newest != nullptr) {
        return it->second.newest->variantKey == key ? it->second.newest : nullptr;
    }
    for (int32_t k = 0; k < gNoteRenderCount; ++k) {
        // A direction of 0 or more walks from the oldest render, a negative one from the newest.
        // With 5 renders and direction -1, k = 0 reads slot 4.
        NoteRender* r = gNoteRenders[direction >= 0 ? k : gNoteRenderCount - 1 - k];
        if (r->body == body && (r->flags & kRenderIndexed) != 0) {
            // With a count of 1 this is the body's only indexed render, so newest is restored
            // here, before the key test, and later look-ups skip the walk.
            if (it->second.count == 1) {
                it->second.newest = r;
            }
            if (r->variantKey == key) {
                return r;
            }
        }
    }
    return nullptr;
}

}  // namespace

// Binds the slot answers to one list, to be called before a frame's look-ups. While the array
// address and count stay the same, answers carry over from frame to frame.
void answerNoteRendersOf(const NoteList& list) {
    if (gAnswerNotes != list.notes || gSlotAnswers.size() != list.count) {
        gAnswerNotes = list.notes;
        gSlotAnswers.assign(list.count, SlotAnswer{nullptr, 0, nullptr, 0});
    }
}

// Only gives the processor hints and changes no state, so it may be called for notes that end up
// not drawn.
void prefetchNoteReads(const NoteRecord& note) {
    const NoteBody* body = note.body;
    if (body == nullptr) {
        return;
    }
    __builtin_prefetch(&body->layerTypeSlots[0]);
    __builtin_prefetch(&body->harmonicCount);
    __builtin_prefetch(&body->flags);
    __builtin_prefetch(&body->framePeriod);
    const SlotAnswer* slot = slotAnswerOf(note);
    // The stored pointer is used only at the current generation, since a render removed after the
    // answer was found may already be freed.
    if (slot != nullptr && slot->generation == gIndexGeneration && slot->body == body && slot->render != nullptr) {
        const auto* r = reinterpret_cast<const char*>(slot->render);
        for (size_t line = 0; line < sizeof(NoteRender); line += 64) {
            __builtin_prefetch(r + line);
        }
    }
}

// Returns the note's unshifted render without building one; null means there is none. Only forward
// searches use the slot answers, because with two renders of a body the newest-first search can
// give another result.
NoteRender* findNoteRender(const NoteRecord& note, int32_t direction) {
    if (note.body == nullptr) {
        return nullptr;
    }
    const int32_t key = defaultVariantKey(note.body);
    SlotAnswer* slot = direction >= 0 ? slotAnswerOf(note) : nullptr;
    // The body id is compared as well as the pointer, because it is the key the answer was found
    // with and may change while the address stays.
    if (slot != nullptr && slot->generation == gIndexGeneration && slot->body == note.body && slot->bodyId == key) {
        return slot->render;
    }
    NoteRender* found = findIndexedRender(note.body, key, direction);
    if (slot != nullptr) {
        *slot = SlotAnswer{note.body, key, found, gIndexGeneration};
    }
    return found;
}

int32_t indexedRenderCount(const NoteBody* body) {
    const auto it = gBodyIndex.find(body);
    return it != gBodyIndex.end() ? it->second.count : 0;
}

// The probe lives on the stack, outside the bound list, so this look-up goes through the index
// each time. The const_cast only fills the field; the search does not write to the body.
NoteRender* findRenderOfBody(const NoteBody* body) {
    if (body == nullptr) {
        return nullptr;
    }
    NoteRecord probe{};
    probe.body = const_cast<NoteBody*>(body);
    return findNoteRender(probe, 0);
}

// Shifted renders are not indexed, so this walks the whole cache, newest first.
NoteRender* findShiftedNoteRender(const NoteBody* body, int32_t variantKey) {
    for (int32_t i = gNoteRenderCount - 1; i >= 0; --i) {
        NoteRender* r = gNoteRenders[i];
        if (r->body == body && r->variantKey == variantKey && (r->flags & kRenderShifted) != 0) {
            return r;
        }
    }
    return nullptr;
}

// A deferred call ignores bodyId: the flag can only ask for everything to go, and gNotesRestyled
// is set when the drop really happens. An immediate call frees the renders of one body, or of all
// when bodyId is -1.
void invalidateNoteRenders(int32_t bodyId, bool deferred) {
    if (deferred) {
        gDropNoteRendersPending = true;
        return;
    }
    {
        CacheLock lock(true);
        // Every render of the body goes: a body has a shifted render beside
        // its own while dragged, and a stale one must never be drawn.
        if (bodyId == -1) {
            compactRenders([](const NoteRender*) { return false; });
        } else {
            compactRenders([bodyId](const NoteRender* r) { return r->bodyId != static_cast<uint32_t>(bodyId); });
        }
    }
    gNotesRestyled = true;
}

void dropAllNoteRenders(bool lock) {
    {
        CacheLock guard(lock);
        compactRenders([](const NoteRender*) { return false; });
    }
    gNotesRestyled = true;
}

void refreshSelectedNoteRenders(bool lock, const NoteGroupNode* group) {
    if (group == nullptr) {
        group = gCurrentSelection;
    }
    if (group == nullptr) {
        return;
    }
    // Above this size the whole cache is dropped rather than rebuilt note by note.
    if (group->noteCount > static_cast<uint32_t>(kMaxRefreshedSelection)) {
        dropAllNoteRenders(true);
        return;
    }
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    CacheLock guard(lock);
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        const uint32_t index = group->noteIndices[i];
        // The group may hold indices beyond the present end of the list; those are skipped.
        if (index >= list.count) {
            continue;
        }
        NoteRecord& note = list.notes[index];
        NoteRender* render = findNoteRender(note, 0);
        // A note without a render is left alone, as a refresh only rebuilds what is already
        // cached.
        if (render != nullptr) {
            rebuildInPlace(note, render, track);
        }
    }
}

void refreshAllNoteRenders(bool lock) {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    CacheLock guard(lock);
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRender* render = findNoteRender(list.notes[i], 0);
        if (render != nullptr) {
            rebuildInPlace(list.notes[i], render, track);
        }
    }
}

// Drops one render, the newest of the body. An older one left by a rebuild stays and answers the
// next look-up.
bool dropNoteRender(const NoteRecord& note, bool lock) {
    CacheLock guard(lock);
    NoteRender* render = findNoteRender(note, -1);
    if (render == nullptr) {
        return false;
    }
    removeNoteRender(render);
    return true;
}

void dropShiftedNoteRenders(bool lock) {
    CacheLock guard(lock);
    compactRenders([](const NoteRender* r) { return (r->flags & kRenderShifted) == 0; });
}

void refreshNoteRendersAfterDrag() {
    CacheLock guard(true);
    refreshSelectedNoteRenders(false, nullptr);
}

void retimeNoteRendersAfterDrag() {
    CacheLock guard(true);
    const NoteGroupNode* group = gCurrentSelection;
    const int32_t track = resolveTrack(-1);
    if (group == nullptr || track < 0) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    // Collected and checked first, moved last: if one render cannot be retimed, none has been
    // changed yet and the whole selection is rebuilt. The vector is static to keep its memory
    // between drags.
    static std::vector<std::pair<const NoteRecord*, NoteRender*>> moved;
    moved.clear();
    for (uint32_t i = 0; i < group->noteCount; ++i) {
        const uint32_t index = group->noteIndices[i];
        if (index < list.count) {
            NoteRender* render = findNoteRender(list.notes[index], 0);
            if (render != nullptr) {
                moved.emplace_back(&list.notes[index], render);
            }
        }
    }
    // Any render that cannot be placed anew: the whole selection is refreshed.
    for (const auto& [note, render] : moved) {
        if (!retimableNoteRender(*note, render, track)) {
            refreshSelectedNoteRenders(false, group);
            return;
        }
    }
    for (const auto& [note, render] : moved) {
        retimeNoteRender(*note, render, track);
    }
    gNotesRestyled = true;   // what reads the notes' places looks again
}

// Pairs with evictUndrawnNoteRenders: clear before the notes are drawn, evict afterwards, or the
// flags tell of an older frame.
void clearNoteRenderDrawnFlags() {
    for (int32_t i = 0; i < gNoteRenderCount; ++i) {
        gNoteRenders[i]->flags &= static_cast<uint8_t>(~kRenderDrawn);
    }
}

void evictUndrawnNoteRenders(bool currentDocumentPlays, bool loops) {
    // An undrawn render with running animations is normally kept so that they can go on. While the
    // current document plays without looping it is evicted as well.
    const bool evenAnimated = currentDocumentPlays && !loops;
    compactRenders([evenAnimated](const NoteRender* r) {
        return (r->flags & kRenderDrawn) != 0 || (r->animations.count > 0 && !evenAnimated);
    });
}

void refreshLiveInputNoteRenders(int32_t index) {
    // Live input keeps its notes in the recording track's list; without the
    // recording's own sounding bodies the note's render is rebuilt from its body.
    const int32_t track = resolveTrack(-1);
    if (track < 0 || track != gInputRecordingTrack.load()) {
        return;
    }
    CacheLock guard(true);
    NoteList& list = gTracks[track].noteLists[0];
    // A negative index means the whole list. An index past the end gives an empty loop: 7 in a
    // list of 5 makes first 7 and end 5.
    const uint32_t first = index < 0 ? 0u : static_cast<uint32_t>(index);
    const uint32_t end = index < 0 ? list.count : std::min(list.count, first + 1);
    for (uint32_t i = first; i < end; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.body != nullptr) {
            (void)buildRenderEntry(&note, note.body, findNoteRender(note, -1), false, -1, nullptr, track);
        }
    }
}

void dropLayerNoteRendersAfter(const uint16_t* layerIds, int32_t count, float time) {
    CacheLock guard(true);
    compactRenders([layerIds, count, time](const NoteRender* r) {
        for (int32_t i = 0; i < count; ++i) {
            // A render ending exactly at time is kept. With time 10, one that runs from 9.5 to
            // 10.5 is freed although it began earlier.
            if (r->layerId == layerIds[i] && r->endTime > time) {
                return false;
            }
        }
        return true;
    });
}

void clearFrequencyRowTables() {
    CacheLock guard(true);
    for (int32_t i = 0; i < gFrequencyRowTableCount; ++i) {
        std::free(gFrequencyRowTables[i].rows);
        // Resetting the entry removes the freed rows pointer, and the zero count below keeps
        // tableForStep from matching old steps.
        gFrequencyRowTables[i] = FrequencyRowTable{};
    }
    gFrequencyRowTableCount = 0;
    gFrequencyRowTableNext = 0;
    markRowFrequenciesStale();
}

// Snaps the frequency to the nearest table row: 449 with a step of 20 gives row 22 and so the
// position of 440. Without a table, or outside its rows, the position is computed exactly and
// *index becomes -1.
float frequencyRowY(float step, float frequency, int32_t* index) {
    const FrequencyRowTable* table = tableForStep(step);
    if (table != nullptr) {
        const double row = std::round(static_cast<double>(frequency) / step);
        if (row >= 0.0 && row < table->rowCount) {
            if (index != nullptr) {
                *index = static_cast<int32_t>(row);
            }
            return table->rows[static_cast<size_t>(row)];
        }
    }
    if (index != nullptr) {
        *index = -1;
    }
    return rowOf(frequency, currentAxisParams());
}

// Keeps gDocLowFreq in place and shrinks the distance above it 6144 times: with a low end of 20,
// 6164 becomes 21.
float unpitchedFrequencyMapping(float frequency) {
    return (frequency - gDocLowFreq) / kUnpitchedSqueeze + gDocLowFreq;
}

float unpitchedDisplayFrequency(const NoteBody* body, int32_t frame) {
    float value = 0.0f;
    if (body != nullptr && body->pitchTrack != nullptr && body->valueCount() > 0) {
        if (body->isSingleValue()) {
            value = body->pitchTrack[0];
        } else {
            value = body->pitchTrack[std::clamp(frame, 0, body->valueCount() - 1)];
        }
    }
    return unpitchedFrequencyMapping(value);
}

bool notesDrawnStraight() { return gStatusValues.straightNotes != 0 || gTimeZoom < kStraightZoom; }

// True says that the group exists, not that note.audioGroup is set: a look-up made without the
// track-data lock leaves the pointer null. Callers on that path have to find the group by its id.
bool resolveNoteAudioGroup(int32_t track, NoteRecord& note) {
    if (note.audioGroupId == 0) {
        return false;
    }
    if (note.audioGroup != nullptr) {
        return true;
    }
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    for (AudioGroup* g = gTracks[t].audioGroups; g != nullptr; g = g->next) {
        if (g->id == note.audioGroupId) {
            // The pointer is a cache of the id: only the lock holder stores it.
            if (holdsTrackData() || gTrackDataMutex == nullptr) {
                note.audioGroup = g;
            }
            return true;
        }
    }
    // An id that names no group: the document is left as it is; drawing
    // treats the note as ungrouped.
    return false;
}

void noteGroupHitMargins(const AudioGroup*, int32_t* horizontal, int32_t* vertical) {
    *horizontal = 8;
    *vertical = 0;
}

// The two frames may come in either order and both count. Frequencies of 0 or less are skipped,
// and *low and *high are written only when the result is true.
bool renderFrequencyRange(int32_t note, int32_t part, int32_t firstFrame, int32_t lastFrame, float* low,
                          float* high, bool* marked) {
    (void)part;
    const int32_t track = resolveTrack(-1);
    if (marked != nullptr) {
        *marked = false;
    }
    if (track < 0 || note < 0 || static_cast<uint32_t>(note) >= gTracks[track].noteLists[0].count) {
        return false;
    }
    CacheLock guard(true);
    const NoteRender* r = findNoteRender(gTracks[track].noteLists[0].notes[note], 0);
    if (r == nullptr) {
        return false;
    }
    float lo = 0.0f;
    float hi = 0.0f;
    // a is the first frame and b one past the last: frames 12 and 8 in a render of 10 frames give
    // a = 8 and b = 10.
    const int32_t a = std::clamp(std::min(firstFrame, lastFrame), 0, r->frameCount);
    const int32_t b = std::clamp(std::max(firstFrame, lastFrame) + 1, 0, r->frameCount);
    for (int32_t i = a; i < b; ++i) {
        const float f = r->frequency[i];
        if (f > 0.0f) {
            // 0 serves as "nothing found yet", which works because only positive frequencies reach
            // this line.
            lo = lo == 0.0f ? f : std::min(lo, f);
            hi = std::max(hi, f);
        }
    }
    if (hi <= 0.0f) {
        return false;
    }
    *low = lo;
    *high = hi;
    return true;
}

// Takes no lock itself. The renders go first, while the index can still be updated for each; then
// index, answers, tables and pending flags return to their starting state.
void resetNoteRenderCache() {
    compactRenders([](const NoteRender*) { return false; });
    gBodyIndex.clear();
    // The counter is raised, not reset, so generations already handed out are not used again.
    ++gIndexGeneration;
    gAnswerNotes = nullptr;
    gSlotAnswers.clear();
    for (int32_t i = 0; i < gFrequencyRowTableCount; ++i) {
        std::free(gFrequencyRowTables[i].rows);
        gFrequencyRowTables[i] = FrequencyRowTable{};
    }
    gFrequencyRowTableCount = 0;
    gFrequencyRowTableNext = 0;
    gDropNoteRendersPending = false;
    gNotesRestyled = false;
}
