// Note retiming: effective times from own times through the frame durations
// and the time effects that reach a note, and the bulk forms over a range, a
// group tree or a document.
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "document/audio_groups.h"
#include "document/note_body.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "editing/editing_hooks.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "utils/utils.h"
#include "platform/platform.h"

std::atomic<bool> gTimeEffectsChanged{false};

namespace {

constexpr float kTimeTolerance = 0.001f;
// A Reverse over a longer span is not applied to note times.
constexpr float kLongestReverse = 300.0f;

// The retiming scratch array: lent to a body while its durations are
// computed. Main thread only.
float* gScratch = nullptr;
// Number of floats gScratch can hold. It is 0 whenever gScratch is null, so the growth test in
// retimeNote also covers the first use.
int32_t gScratchCapacity = 0;

// A combo passes whatever it holds; its members are looked at later, when
// applyTimeEffectToNoteTimes walks them.
bool isTimeType(uint16_t type) {
    return type == kEffectTypeReverse || type == kEffectTypeQuantizeTime ||
           type == kEffectTypeWarpTime || type == kEffectTypeShiftTime ||
           type == kEffectTypeFitToBars || type == kEffectTypeCombo;
}

// Applies the time effects of a list to the note's effective times.
void applyTimeEffects(NoteRecord* note, const EffectInstance* list, int32_t count,
                      int32_t* barCursor, int32_t track) {
    const NoteBody* body = note->body;
    const float documentEnd = static_cast<float>(trackEndTime(track));
    for (int32_t k = 0; k < count; ++k) {
        // Worked on as a copy, so the span filled in below is not written back to the region's or
        // the note's list.
        EffectInstance instance = list[k];
        if (!isTimeType(instance.key.type)) {
            continue;
        }
        // Both ends negative mark an instance that was not placed. It then covers the note's
        // unwarped frames: a note at 2.0 with 200 frames of 0.005 s gets the span 2.0 to 3.0.
        if (instance.start < 0.0f && instance.end < 0.0f) {
            instance.start = note->start;
            instance.end = note->start + static_cast<float>(body->frameCount()) * body->framePeriod;
        }
        // Only the part up to the document's end counts. A Reverse from 10 to 999999 lasts 190 s
        // in a document ending at 200 and is applied; in one ending at 400 it lasts 390 s and is
        // skipped.
        if (instance.key.type == kEffectTypeReverse &&
            std::min(instance.end, documentEnd) - instance.start > kLongestReverse) {
            continue;
        }
        // Effects act in list order, each one on the effective times the one before it left, so
        // reordering the list can change the result.
        applyTimeEffectToNoteTimes(note, instance, 0, barCursor, track);
    }
}

// Re-sorts the document's notes unless a handle drag or a preview runs.
void resortUnlessDragging(int32_t track) {
    if (effectHandleDragState() == 4 || isEffectPreviewActive()) {
        return;
    }
    sortTrackNotes(track, 0, false);
}

}  // namespace

void resetRetimingScratch() {
    std::free(gScratch);
    gScratch = nullptr;
    gScratchCapacity = 0;
}

// Every frame starts at the plain frame period, then the region and group warps act, then the
// note's own. An array already on the body is overwritten and returned; otherwise a new one is
// returned without being attached, and the caller must free it.
float* noteFrameDurations(NoteRecord* note, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (note == nullptr || note->body == nullptr || t < 0) {
        return nullptr;
    }
    NoteBody* body = note->body;
    const int32_t n = body->frameCount();
    if (n <= 0) {
        return nullptr;
    }
    float* const before = body->frameDurations;
    float* durations = before;
    if (durations == nullptr) {
        durations = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
        if (durations == nullptr) {
            return nullptr;
        }
        // Attached for the time of the computation, because the warp kernels write through the
        // body's frameDurations.
        body->frameDurations = durations;
    }
    // Starting afresh on each call keeps a second call from stretching durations that are already
    // stretched.
    for (int32_t i = 0; i < n; ++i) {
        durations[i] = body->framePeriod;
    }
    EffectInstance* gathered = nullptr;
    const int32_t count = collectRegionEffectsForNote(body, *note, t, &gathered, true, true);
    applyFrameWarpEffects(body, *note, gathered, count, false, t);
    std::free(gathered);
    applyFrameWarpEffects(body, *note, body->effects, body->effectCount, false, t);
    // Takes a newly made array off the body again, so the body never holds memory the caller is
    // about to free.
    body->frameDurations = before;
    return durations;
}

// The effective end comes from the summed frame durations, not from the note's own end, and the
// time effects then move both ends. Each early return leaves usable times behind.
void retimeNote(NoteRecord* note, int32_t track, int32_t* barCursor) {
    const int32_t t = resolveTrack(track);
    if (note == nullptr || t < 0) {
        return;
    }
    // Resetting first makes the result independent of any earlier retiming, and leaves the own
    // times in place for notes without a body or frames.
    note->effectiveStart = note->start;
    note->effectiveEnd = note->end;
    NoteBody* body = note->body;
    if (body == nullptr || body->frameCount() <= 0) {
        return;
    }
    assert(isMainThread());
    const int32_t n = body->frameCount();
    // The array only grows. Its old contents are not needed, so it is freed and allocated anew
    // rather than resized; if that fails, the note keeps its own times.
    if (gScratchCapacity < n) {
        std::free(gScratch);
        gScratch = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(n)));
        gScratchCapacity = gScratch != nullptr ? n : 0;
        if (gScratch == nullptr) {
            return;
        }
    }
    // The note's own effects always span the whole note, so their stored spans are rewritten here
    // in case the note was moved or resized.
    for (uint16_t k = 0; k < body->effectCount && body->effects != nullptr; ++k) {
        body->effects[k].start = note->start;
        body->effects[k].end = note->end;
    }
    // With the scratch array lent, noteFrameDurations finds an array and allocates nothing, and
    // durations the body already holds are not overwritten. The body's pointer must be put back
    // before any return.
    float* const own = body->frameDurations;
    body->frameDurations = gScratch;
    float* durations = noteFrameDurations(note, t);
    body->frameDurations = own;
    if (durations == nullptr) {
        return;
    }
    gScratch = durations;
    // Summed in double, since adding thousands of small floats would drift. 100 frames of 0.005 s
    // and 100 stretched to 0.01 s give 1.5 s, so a note starting at 2.0 ends at 3.5.
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += durations[i];
    }
    if (std::isfinite(sum)) {
        note->effectiveEnd = static_cast<float>(note->effectiveStart + sum);
    }
    int32_t localCursor = -1;
    int32_t* cursor = barCursor != nullptr ? barCursor : &localCursor;
    EffectInstance* gathered = nullptr;
    // Gathered a second time because noteFrameDurations frees its own list. The order is the same
    // as there: regions and groups first, then the note's own effects.
    const int32_t count = collectRegionEffectsForNote(body, *note, t, &gathered, true, true);
    applyTimeEffects(note, gathered, count, cursor, t);
    std::free(gathered);
    applyTimeEffects(note, body->effects, body->effectCount, cursor, t);
    // If an effect produced an infinite or NaN time, both ends fall back together, so the pair
    // stays consistent and the sort never sees such a value.
    if (!std::isfinite(note->effectiveStart) || !std::isfinite(note->effectiveEnd)) {
        note->effectiveStart = note->start;
        note->effectiveEnd = note->end;
    }
}

void retimeNotesEndingAfter(float time, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || !std::isfinite(time)) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    int32_t cursor = -1;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.notes[i].end >= time - kTimeTolerance) {
            retimeNote(&list.notes[i], t, &cursor);
        }
    }
    // Sorting waits until the loop is done, as it would move records under the running index.
    sortTrackNotes(t, 0, false);
    editingInvalidateNoteRenders(-1, false);
}

void retimeNotesInRange(float start, float end, int32_t track) {
    const int32_t t = resolveTrack(track);
    // An infinite end is allowed and reaches to the last note; only NaN is refused.
    if (t < 0 || !std::isfinite(start) || std::isnan(end)) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    int32_t cursor = -1;
    for (uint32_t i = 0; i < list.count; ++i) {
        const float own = list.notes[i].start;
        // The tolerance applies to the lower bound only. For a range of 4 to 8, a note starting at
        // 3.9995 is included and one starting at 8.0 is not.
        if (own >= start - kTimeTolerance && own < end) {
            retimeNote(&list.notes[i], t, &cursor);
        }
    }
    resortUnlessDragging(t);
}

void retimeGroupNotes(AudioGroup* group, int32_t track, bool retimeAndSort) {
    // A negative track is refused here instead of being resolved, unlike in the other bulk forms.
    if (group == nullptr || track < 0 || resolveTrack(track) < 0) {
        return;
    }
    retimeGroupMembers(group, track, retimeAndSort);
    if (retimeAndSort) {
        resortUnlessDragging(track);
    }
}

void markNotesForRerender(int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    TrackDataLock lock;
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteBody* body = list.notes[i].body;
        // Bodies without voices are passed over.
        if (body != nullptr && body->voices != nullptr) {
            markBodyEdited(body);
        }
    }
}

// Looks at the group itself first and then at each parent in turn. It may write to the tree: a
// parent id that finds no group is reset to 0, so this is not a pure query.
bool groupHasEffectKeys(int32_t track, AudioGroup* group, EffectKey first, EffectKey second) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    // The chain of parents is at most as long as the group list.
    for (int32_t guard = 0; group != nullptr && guard < 1 << 20; ++guard) {
        for (uint16_t k = 0; k < group->effectCount && group->effects != nullptr; ++k) {
            const EffectKey key = group->effects[k].key;
            if (effectKeysEqual(key, first) || effectKeysEqual(key, second)) {
                return true;
            }
        }
        if (group->parent == 0) {
            return false;
        }
        AudioGroup* parent = findAudioGroup(gTracks[t], group->parent);
        if (parent == nullptr) {
            group->parent = 0;
            return false;
        }
        group = parent;
    }
    return false;
}
