// Frame edits of notes: splitting, inserting and removing frames, trimming
// silent ends, fitting bodies to lengths and ranges, stretched body timing
// and the envelope copies of stretched audio groups.
// Frame indices here count from the body's first frame (bodies of notes start
// at frame 0); layer k's frame j lies at k x n + j in every array.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "document/audio_groups.h"
#include "document/bars.h"
#include "document/document_hooks.h"
#include "document/document_internal.h"
#include "document/edit_hooks.h"
#include "document/effect_instances.h"
#include "document/frame_edits.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "document/zel_list.h"

namespace {

// Effect types that move notes in time or stretch their frames.
constexpr uint16_t kUnsplittableTypes[] = {32, 18, 17, 25};
// Seconds two times may differ and still count as one.
constexpr float kTimeTolerance = 0.001f;
// Most pieces one split makes.
constexpr int32_t kMaxSplitPieces = 8;
// Pitch of frames inserted where no frame before has one: middle C.
constexpr float kFillFrequency = 261.6255653006f;
// Stored phase units per radian, and the rounding of a stored phase.
constexpr double kPhaseScale = 10000.0;
constexpr double kPhaseRounding = 0.5001;
// Body flags of bodies that keep their own frame period when stretched.
constexpr uint16_t kFixedFrameFlags = 0x0880;


// Radians of one half of a stored phase pair, the low 16 bits for half 0 and the high 16 bits
// otherwise. A stored 15708 reads as 1.5708, a quarter turn.
double unpackPhase(uint32_t pair, int32_t half) {
    return static_cast<double>(half == 0 ? (pair & 0xFFFFu) : (pair >> 16)) / kPhaseScale;
}

// Moves frames [p, n) of every per-frame array up by k (the body already holds
// n + k frames) and clears [p, p + k).
void openFrameGap(NoteBody* body, int32_t n, int32_t p, int32_t k) {
    // Rows are addressed with the new length as their stride, so the body must have been resized
    // to n + k frames before this runs; each row then holds its old frames in its first n entries.
    const int32_t total = n + k;
    const bool perFrame = !body->isSingleValue();
    // A single-value body has one frequency per layer and one pitch for all its frames, so there
    // is nothing to shift. Those values are reset only when the gap opens at the very front; a gap
    // further on leaves them standing.
    const bool clearValues = perFrame || p == 0;
    const auto shift = [&](auto* row, bool clearGap) {
        if (row == nullptr) {
            return;
        }
        // Runs from the last frame down because source and target overlap; upwards, frames would
        // be overwritten before they are read. With n = 5, p = 2, k = 3, entries 7, 6, 5 take 4,
        // 3, 2, and then 2 to 4 are cleared.
        for (int32_t j = total - 1; j >= p + k; --j) {
            row[j] = row[j - k];
        }
        if (clearGap) {
            for (int32_t j = p; j < p + k; ++j) {
                row[j] = {};
            }
        }
    };
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        for (int32_t l = 0; l < body->layerCounts[h]; ++l) {
            const int64_t row = static_cast<int64_t>(l) * total;
            shift(arrays->amplitudes + row, true);
            shift(arrays->phasePairs != nullptr ? arrays->phasePairs + row : nullptr, true);
            shift(arrays->pannings != nullptr ? arrays->pannings + row : nullptr, true);
            // Per-frame frequencies are laid out like the amplitudes. In a single-value body the
            // array is indexed by layer alone, so using the row offset there would be wrong.
            if (perFrame && arrays->frequencies != nullptr) {
                shift(arrays->frequencies + row, true);
            } else if (clearValues && arrays->frequencies != nullptr) {
                arrays->frequencies[l] = 0.0f;
            }
        }
    }
    if (perFrame) {
        shift(body->pitchTrack, true);
        shift(body->formantTrack, true);
    } else if (clearValues) {
        body->pitchTrack[0] = 0.0f;
        if (body->formantTrack != nullptr) {
            body->formantTrack[0] = 0.0f;
        }
    }
    // Durations are moved without clearing, as a new frame lasts one regular frame period and not
    // 0; the loop below writes that into the gap.
    shift(body->frameDurations, false);
    if (body->frameDurations != nullptr) {
        for (int32_t j = p; j < p + k; ++j) {
            body->frameDurations[j] = body->framePeriod;
        }
    }
}

// Pitch, harmonics and continuing phases for the new frames [p, p + k) of a
// per-frame body.
void fillNewFrames(NoteBody* body, int32_t p, int32_t k, float period, float fillFrequency) {
    // The length including the new frames, which is also the stride of every layer row below.
    // insertFrames resizes the body, sets its end frame and opens the gap before it calls this.
    const int32_t n = body->frameCount();
    float pitch = fillFrequency != 0.0f ? fillFrequency : kFillFrequency;
    float formant = pitch;
    // The nearest earlier frame with both a pitch and a formant value wins, even over a given
    // fillFrequency; that one, or middle C when it is 0, serves only when no such frame exists.
    // Without a formant track the pitch alone decides.
    for (int32_t j = p - 1; j >= 0; --j) {
        const float f = body->pitchTrack[j];
        const float g = body->formantTrack != nullptr ? body->formantTrack[j] : f;
        if (f != 0.0f && g != 0.0f) {
            pitch = f;
            formant = g;
            break;
        }
    }
    const float b = body->inharmonicity;
    for (int32_t j = p; j < p + k; ++j) {
        body->pitchTrack[j] = pitch;
        if (body->formantTrack != nullptr) {
            body->formantTrack[j] = formant;
        }
    }
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr) {
            continue;
        }
        const double m = h + 1;
        double frequency = m * pitch;
        // Inharmonicity raises the upper harmonics and leaves the first alone, since m * m - 1 is
        // 0 there. With pitch 100, b = 0.001 and m = 2 the frequency is 200 * 1.003 = 200.6.
        if (b > 0.0f) {
            frequency *= (m * m - 1.0) * b + 1.0;
        }
        for (int32_t l = 0; l < body->layerCounts[h]; ++l) {
            const int64_t row = static_cast<int64_t>(l) * n;
            // Must run in ascending order: the phase of each new frame is built on the frame
            // before it, which from p + 1 on is one this loop has just written.
            for (int32_t j = p; j < p + k; ++j) {
                if (arrays->frequencies != nullptr) {
                    arrays->frequencies[row + j] = static_cast<float>(frequency);
                }
                if (arrays->phasePairs == nullptr) {
                    continue;
                }
                // The first frame has no predecessor to continue from, so its phase starts at 0.
                if (j == 0) {
                    arrays->phasePairs[row] = 0;
                    continue;
                }
                const uint32_t previous = arrays->phasePairs[row + j - 1];
                // The phase advances by the previous frame's frequency over one period, so the
                // tone runs on without a jump from the frame before the gap. At 110 Hz and a
                // period of 0.01 s the step is 1.1 turns, about 6.91 radians, added to both
                // halves.
                const double previousFrequency =
                    arrays->frequencies != nullptr ? arrays->frequencies[row + j - 1] : frequency;
                const double step = previousFrequency * 2.0 * std::numbers::pi * period;
                arrays->phasePairs[row + j] = packPhasePair(unpackPhase(previous, 0) + step,
                                                            unpackPhase(previous, 1) + step);
            }
        }
    }
}

// The split itself: times in the note's own timeline, snapped and checked.
// The indices of the pieces after the first go to pieces (count - 1 of them).
bool splitAtOwnTimes(int32_t t, uint32_t index, float* splits, int32_t count, bool appendAtEnd,
                     bool snapToFrames, int32_t roundMode, uint32_t* pieces) {
    // Used only until the copies are made. Adding notes can move the list's array, so the pieces
    // and the original are looked up again afterwards.
    NoteRecord* note = &gTracks[t].noteLists[0].notes[index];
    const float period = note->framePeriod(t);
    if (note->body == nullptr || !(period > 0.0f) || noteForbidsSplit(note->body)) {
        return false;
    }
    if (note->body->voiceCount > 0) {
        markBodyEdited(note->body);
    }
    // Least length of a piece: one frame less the tolerance, but not under the tolerance itself. A
    // period of 0.01 s gives 0.009 s, one of 0.0015 s gives 0.001 s.
    const float shortest = std::max(period - kTimeTolerance, kTimeTolerance);
    for (int32_t i = 0; i + 1 < count; ++i) {
        float& split = splits[i];
        if (!std::isfinite(split)) {
            return false;
        }
        // Snapping comes before the length checks and writes back into splits, so the checks and
        // the later cuts both work with the snapped time.
        if (snapToFrames) {
            split = snapToNoteFrames(*note, split, period, roundMode);
        }
        // Written as negated comparisons so that a NaN in the note's times also refuses the split.
        // Together with the check against the previous split this demands ascending times with at
        // least one shortest piece between them.
        if (!(split - note->start >= shortest && note->end - split >= shortest)) {
            return false;
        }
        if (i > 0 && !(split - splits[i - 1] >= shortest)) {
            return false;
        }
    }
    // Called once all times have passed and before the first copy, so a split refused for its
    // times never reaches it and the note is still whole when it does.
    callArchiveNoteBeforeEdit(-1, static_cast<int16_t>(t), index);
    // Every copy is made before any piece is cut: a failure leaves the note
    // whole and drops the copies made so far. Copy c holds piece copies - c:
    // behind the note each new copy pushes the earlier ones on, at the end
    // they follow each other.
    const int32_t copies = count - 1;
    // Taken before any copy exists: it is the index the first appended copy gets, for the rollback
    // as well as for the piece indices.
    const uint32_t countBefore = gTracks[t].noteLists[0].count;
    for (int32_t c = 0; c < copies; ++c) {
        if (duplicateNote(static_cast<int32_t>(index), t, appendAtEnd, true) == nullptr) {
            const uint32_t from = appendAtEnd ? countBefore : index + 1;
            // Deletes from the highest copy down, so that the indices of the copies still to be
            // deleted do not shift.
            for (int32_t d = c - 1; d >= 0; --d) {
                deleteNote(from + static_cast<uint32_t>(d), t, -1, false, true);
            }
            return false;
        }
    }
    // With two copies and 10 notes before, appended copies sit at 10 and 11, and pieces becomes
    // 11, 10. Placed behind note 4 they become 5, 6. Either way pieces is in time order.
    for (int32_t j = 1; j <= copies; ++j) {
        pieces[j - 1] = appendAtEnd ? countBefore + static_cast<uint32_t>(copies - j)
                                    : index + static_cast<uint32_t>(j);
    }
    NoteList& list = gTracks[t].noteLists[0];
    // Read while the original is still uncut; the last piece runs to this time and so keeps its
    // tail.
    const float end = list.notes[index].end;
    for (int32_t i = 0; i < copies; ++i) {
        NoteRecord& piece = list.notes[pieces[i]];
        const float from = splits[i];
        // The front is cut first, which moves the piece's start to from; the tail is then measured
        // from its unchanged end. For a note from 0 to 3 split at 1 and 2, the middle piece goes
        // to 1..3 and then to 1..2.
        const float to = i + 1 < copies ? splits[i + 1] : end;
        (void)removeFrames(piece, 0.0f, from - piece.start, false, t);
        if (to < end) {
            (void)removeFrames(piece, 0.0f, piece.end - to, true, t);
        }
        piece.updatePitchFields(0, t);
    }
    // The original becomes the first piece by losing everything after the first split. It keeps
    // its index, which splitNote relies on when it selects the note again.
    NoteRecord& kept = list.notes[index];
    (void)removeFrames(kept, 0.0f, kept.end - splits[0], true, t);
    kept.updatePitchFields(0, t);
    return true;
}

// Looks in the record that trackRecordOf(-1) gives, with no track to choose; nullptr when there is
// no record or no group with the id.
AudioGroup* audioGroupById(int32_t id) {
    TrackRecord* record = trackRecordOf(-1);
    if (record == nullptr) {
        return nullptr;
    }
    for (AudioGroup* g = record->audioGroups; g != nullptr; g = g->next) {
        if (g->id == id) {
            return g;
        }
    }
    return nullptr;
}

// Visits a group and then, depth first, the groups nested in it, each found again by its id. A
// visit that returns false keeps the walk out of that group's members only; its siblings are still
// visited. An unknown id is skipped.
template <typename Visit>
void forGroupAndNested(int32_t id, Visit visit, int32_t depth = 0) {
    // Nesting deeper than the groups can be is a loop in damaged data.
    constexpr int32_t kMaxNesting = 64;
    AudioGroup* group = audioGroupById(id);
    if (group == nullptr || depth > kMaxNesting) {
        return;
    }
    if (!visit(*group)) {
        return;
    }
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        if (isNestedGroupEntry(group->members[m])) {
            forGroupAndNested(nestedGroupId(group->members[m]), visit, depth + 1);
        }
    }
}

}  // namespace

// Maps a time linearly from the note's effective span to its own span. With own times 2..4 and
// effective times 10..14, time 11 becomes 2 + 1 * 2 / 4 = 2.5. An empty effective span returns the
// time unchanged, as there is nothing to divide by.
float noteOwnTime(const NoteRecord& note, float time) {
    const float effectiveSpan = note.effectiveEnd - note.effectiveStart;
    if (effectiveSpan == 0.0f) {
        return time;
    }
    return note.start + (time - note.effectiveStart) * (note.end - note.start) / effectiveSpan;
}

// The frame grid starts at the note's start, not at time 0. For start 1, period 0.01 and time
// 1.026 the position is 2.6 frames: a negative roundMode gives 1.02, while 0 and a positive one
// give 1.03.
float snapToNoteFrames(const NoteRecord& note, float time, float period, int32_t roundMode) {
    const float x = (time - note.start) / period;
    float q = std::round(x);
    // The tolerance counts in frames here. It keeps a position that float error put just beside a
    // frame, such as 2.9999, on that frame instead of sending it a whole frame away.
    if (roundMode < 0) {
        q = std::floor(x + kTimeTolerance);
    } else if (roundMode > 0) {
        q = std::ceil(x - kTimeTolerance);
    }
    return note.start + q * period;
}

// An installed hook decides; without one the types in the list are compared directly. A missing
// body or an empty list is answered before either, so the hook is not called for them.
bool bodyHasEffectType(const NoteBody* body, uint16_t type) {
    if (body == nullptr || body->effects == nullptr || body->effectCount == 0) {
        return false;
    }
    if (gDocumentEditingHooks.effectListContainsType) {
        return gDocumentEditingHooks.effectListContainsType(body->effects, body->effectCount, type);
    }
    for (uint16_t i = 0; i < body->effectCount; ++i) {
        if (body->effects[i].key.type == type) {
            return true;
        }
    }
    return false;
}

// One instance of a listed type is enough to forbid the split. A null body forbids nothing, so
// callers test the body separately.
bool noteForbidsSplit(const NoteBody* body) {
    return std::any_of(std::begin(kUnsplittableTypes), std::end(kUnsplittableTypes),
                       [&](uint16_t type) { return bodyHasEffectType(body, type); });
}

// ---------------------------------------------------------------------------
// Removing and inserting frames
// ---------------------------------------------------------------------------

int32_t removeFrames(NoteRecord& note, float position, float length, bool atEnd,
                     int32_t track) {
    // Returns the number of frames taken out, 0 when nothing was changed. Position and length are
    // seconds in the note's own timeline, and position, counted from the note's start, is ignored
    // with atEnd.
    const int32_t t = resolveTrack(track);
    NoteBody* body = note.body;
    const float period = note.framePeriod(t);
    if (t < 0 || body == nullptr || !(period > 0.0f) || !std::isfinite(position) ||
        !std::isfinite(length)) {
        return 0;
    }
    // The frames go by the rounded count, 0.026 s at a period of 0.01 s being 3 frames, while the
    // note's times below move by length itself. A piece split at an unsnapped time therefore
    // starts exactly at that time.
    const auto k = static_cast<int32_t>(std::lround(length / period));
    const int32_t n = body->frameCount();
    // Zero and negative lengths end here without a change. Removing all n frames is allowed.
    if (k <= 0 || k > n) {
        return 0;
    }
    int32_t p = n - k;
    if (!atEnd) {
        p = static_cast<int32_t>(std::lround(position / period));
        if (p < 0 || p >= n || n - p < k) {
            return 0;
        }
    }
    const float stretch = noteStretchFactor(note, t);
    // The new length without the stretch, worked out before the times change. A note from 0 to 4
    // losing 1 s at stretch 2 gets a base length of 1.5 s.
    const float base = (note.end - note.start - length) / (stretch != 0.0f ? stretch : 1.0f);
    // Kept from before the cut so that the frame range written afterwards is first to first + n -
    // k, whatever the body's own removal leaves in those fields.
    const int32_t first = body->firstFrame;
    body->removeFrames(first + p, k);
    body->firstFrame = first;
    body->endFrame = first + n - k;
    // A cut at the end or in the middle pulls the end in. A cut at the front moves the start
    // instead, so the remaining frames keep their place in time. Removing everything also moves
    // the end, which leaves the start where it was.
    if (atEnd || p > 0 || k == n) {
        note.end -= length;
        note.effectiveEnd -= length;
        note.sortedEnd -= length;
        note.baseEnd = note.baseStart + base;
    } else {
        note.start += length;
        note.effectiveStart += length;
        note.sortedStart += length;
        note.baseStart = note.baseEnd - base;
    }
    // Comes last, when all the note's times and the body's frame range already describe the
    // shortened note.
    callRetimeNote(note, t, nullptr);
    return k;
}

int32_t removeFrameCount(NoteRecord& note, int32_t position, int32_t length, bool atEnd,
                         int32_t track, int32_t zelId, int32_t noteIndex) {
    // Turns frame counts into seconds, which removeFrames rounds back to counts. A zelId of -1
    // means there are no script slices to shift, as in the calls from fitToGroupRange.
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    if (zelId != -1) {
        callShiftScriptSliceIndexes(zelId, noteIndex, position, -length);
    }
    const float period = note.framePeriod(t);
    return removeFrames(note, static_cast<float>(position) * period,
                       static_cast<float>(length) * period, atEnd, t);
}

int32_t insertFrames(NoteRecord& note, float position, float length, bool atStart,
                     int32_t track, float fillFrequency) {
    // Returns the frames inserted, 0 for input it refuses and -1 when the body could not be
    // resized; in both of these cases the note's times are untouched.
    const int32_t t = resolveTrack(track);
    NoteBody* body = note.body;
    const float period = note.framePeriod(t);
    if (t < 0 || body == nullptr || !(period > 0.0f) || !std::isfinite(position) ||
        !std::isfinite(length)) {
        return 0;
    }
    int32_t k = static_cast<int32_t>(std::lround(length / period));
    if (k <= 0) {
        return 0;
    }
    const int32_t n = body->frameCount();
    int32_t p = atStart ? 0 : static_cast<int32_t>(std::lround(position / period));
    if (p < 0) {
        return 0;
    }
    // A position past the end also fills the stretch between the end and that position. With 10
    // frames, position 13 and 4 frames asked for, 7 frames go in at 10, and 7 is returned.
    if (p > n) {
        k += p - n;
        p = n;
    }
    // The body first: a failed resize leaves note and body as they were.
    if (!body->resize(n + k, 255, nullptr, period, -1)) {
        return -1;
    }
    // Set before fillNewFrames, which asks the body for its frame count and uses it as the row
    // stride.
    body->endFrame = body->firstFrame + n + k;
    openFrameGap(body, n, p, k);
    const bool perFrame = !body->isSingleValue();
    if (perFrame) {
        fillNewFrames(body, p, k, period, fillFrequency);
    }
    // Taken from k and not from length, so the note grows by exactly the frames added, including
    // those that fill up to a position past the end.
    const float added = static_cast<float>(k) * period;
    const float stretch = noteStretchFactor(note, t);
    const float base = (note.end - note.start + added) / (stretch != 0.0f ? stretch : 1.0f);
    // Only atStart extends the note backwards and leaves the old frames at their times. An insert
    // at position 0 without it moves the end, so the old frames sound later.
    if (atStart) {
        note.start -= added;
        note.effectiveStart -= added;
        note.sortedStart -= added;
        note.baseStart = note.baseEnd - base;
    } else {
        note.baseEnd = note.baseStart + base;
        note.end += added;
        note.effectiveEnd += added;
        note.sortedEnd += added;
    }
    if (perFrame) {
        note.updatePitchFields(0, t);
    }
    callRetimeNote(note, t, nullptr);
    return k;
}

int32_t insertFrameCount(NoteRecord& note, int32_t position, int32_t length, bool atStart,
                         int32_t track, int32_t zelId, int32_t noteIndex) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return 0;
    }
    const float period = note.framePeriod(t);
    const int32_t k = insertFrames(note, static_cast<float>(position) * period,
                                   static_cast<float>(length) * period, atStart, t, 0.0f);
    // Slices shift only once frames have really gone in; a result of 0 or -1 leaves them alone.
    if (k > 0 && zelId != -1) {
        callShiftScriptSliceIndexes(zelId, noteIndex, position, length);
    }
    return k;
}

// Cuts the silent tail first, then the silent head of what is left. Silence is an amplitude of
// exactly 0, not a threshold.
void trimSilentEnds(NoteRecord& note, int32_t track) {
    const int32_t t = resolveTrack(track);
    NoteBody* body = note.body;
    if (t < 0 || body == nullptr) {
        return;
    }
    const float period = note.framePeriod(t);
    const auto silent = [&](int32_t frame) {
        return body->amplitudeAtFrame(frame, -1, 0, 0, nullptr) == 0.0f;
    };
    int32_t tail = 0;
    while (tail < body->frameCount() && silent(body->endFrame - 1 - tail)) {
        ++tail;
    }
    // A wholly silent note keeps its tail here, and the head loop stops one frame short, so one
    // frame remains. With 6 silent frames tail is 6 and nothing is cut, then head is 5 and the
    // last frame stays.
    if (tail > 0 && tail < body->frameCount()) {
        (void)removeFrames(note, 0.0f, static_cast<float>(tail) * period, true, t);
    }
    int32_t head = 0;
    while (head < body->frameCount() - 1 && silent(body->firstFrame + head)) {
        ++head;
    }
    if (head > 0) {
        (void)removeFrames(note, 0.0f, static_cast<float>(head) * period, false, t);
    }
}

// Keeps the frame period and changes the number of frames to fit the note's length, then moves the
// end onto a whole frame. A note of 1.004 s at 0.01 s gets 100 frames and ends 1 s after its
// start.
bool fitBodyFramesToDuration(NoteRecord& note, float framePeriod, int32_t track) {
    NoteBody* body = note.body;
    if (resolveTrack(track) < 0 || body == nullptr || body->frameCount() <= 0 ||
        !(framePeriod > 0.0f)) {
        return false;
    }
    const auto frames = std::max<int64_t>(1, std::llround((note.end - note.start) / framePeriod));
    // Checked in 64 bits before the narrowing below, so a huge length or tiny period cannot wrap
    // into a small or negative frame count.
    if (frames > INT32_MAX / 2) {
        return false;
    }
    const int32_t before = body->frameCount();
    const auto n = static_cast<int32_t>(frames);
    if (n != before) {
        if (!body->resize(n, 255, nullptr, framePeriod, -1)) {
            return false;
        }
        body->endFrame = body->firstFrame + n;
        // Added frames carry on the first frame: level 4000 in the placeholder
        // layer of an instrument note, its frequencies and tracks.
        const bool single = body->isSingleValue();
        // Runs only when the body has grown; after shrinking, before is already past n. The rows
        // have the new length n as their stride by now.
        for (int32_t f = before; f < n; ++f) {
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                HarmonicArrays* a = body->harmonics[h];
                if (a == nullptr) {
                    continue;
                }
                for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
                    const int64_t at = static_cast<int64_t>(k) * n + f;
                    if (a->amplitudes != nullptr) {
                        a->amplitudes[at] =
                            (body->flagsNow() & kBodyFlagInstrument) != 0 && h == 0 && k == 0 ? 4000 : 0;
                    }
                    if (!single && a->frequencies != nullptr) {
                        a->frequencies[at] = a->frequencies[static_cast<int64_t>(k) * n];
                    }
                }
            }
            if (!single && body->pitchTrack != nullptr) {
                body->pitchTrack[f] = body->pitchTrack[0];
            }
            if (!single && body->formantTrack != nullptr) {
                body->formantTrack[f] = body->formantTrack[0];
            }
        }
    }
    note.end = note.start + static_cast<float>(n) * framePeriod;
    if (gDocumentEditHooks.retimeNote) {
        int32_t cursor = -1;
        gDocumentEditHooks.retimeNote(&note, track, &cursor);
    }
    return true;
}

// Returns 1 when the frames were fitted to the note's length, and also without a body or a valid
// track; 0 when the timing was at most scaled or the fit failed.
uint8_t stretchBodyTiming(NoteRecord& note, const NoteBody* source, float factor,
                          int32_t track) {
    const int32_t t = resolveTrack(track);
    NoteBody* body = note.body;
    if (t < 0 || body == nullptr) {
        return 1;
    }
    if ((body->flagsNow() & kFixedFrameFlags) != 0) {
        return fitBodyFramesToDuration(note, body->framePeriod, t) ? 1 : 0;
    }
    if (source != nullptr) {
        // Always starts from source, so repeated calls do not add up. With a source period of
        // 0.01, factor 1.5 gives 0.015 and a following factor 2 gives 0.02, not 0.03. The envelope
        // times are copied back before scaling for the same reason.
        body->framePeriod = factor * source->framePeriod;
        copyEnvelopeTimes(body->effects, body->effectCount, source->effects, source->effectCount);
        scaleEnvelopeTimes(body->effects, body->effectCount, factor);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Splits
// ---------------------------------------------------------------------------

int32_t splitNoteAtOwnTime(int32_t track, uint32_t note, float time, bool appendAtEnd,
                           bool snapToFrames, int32_t roundMode) {
    // Takes the time in the note's own timeline, unlike splitNote, and takes no lock itself.
    // Returns the index of the new second piece, or -1 when the note was not split.
    const int32_t t = resolveTrack(track);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return -1;
    }
    float splits[1] = {time};
    uint32_t piece = 0;
    return splitAtOwnTimes(t, note, splits, 2, appendAtEnd, snapToFrames, roundMode, &piece)
               ? static_cast<int32_t>(piece)
               : -1;
}

// A time from 0 up cuts the note in two there, given in its effective timeline; a negative time
// asks for equal pieces. A negative note means the one selected note.
bool splitNote(int32_t pieces, float time, int32_t note, bool takeLock, int32_t track,
               bool appendAtEnd, bool snapToFrames, int32_t roundMode) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || !std::isfinite(time)) {
        return false;
    }
    // Also decides who looks after the surroundings: only a split from the selection stops
    // playback, saves an undo point, selects again, sorts and marks the document modified here.
    const bool fromSelection = note < 0;
    if (fromSelection) {
        if (gCurrentSelection == nullptr || gCurrentSelection->noteCount != 1 ||
            !(trackEndTime(t) > 0.0f)) {
            return false;
        }
        note = static_cast<int32_t>(gCurrentSelection->noteIndices[0]);
    }
    if (static_cast<uint32_t>(note) >= gTracks[t].noteLists[0].count) {
        return false;
    }
    // Points into the note list, so it must not be used once splitAtOwnTimes has added notes.
    const NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    // splitAtOwnTimes tests this again, but refusing here comes before playback is stopped and an
    // undo point is saved.
    if (record.body == nullptr || noteForbidsSplit(record.body)) {
        return false;
    }
    if (fromSelection) {
        callStopPlaybackForEdit();
        NoteIndexSet set{};
        if (initNoteIndexSet(&set, 1)) {
            addToNoteIndexSet(&set, zelIdOfTrack(t), static_cast<uint32_t>(note));
            (void)saveUndoPoint(&set, false, t, false, false);
        }
    }
    if (takeLock) {
        lockTrackData();
    }
    const float period = record.framePeriod(t);
    const float shortest = std::max(period - kTimeTolerance, kTimeTolerance);
    float splits[kMaxSplitPieces];
    int32_t count = 2;
    if (time >= 0.0f) {
        splits[0] = noteOwnTime(record, time);
    } else {
        // Eight pieces need seven splits, so the array has room. A note from 0 to 3 in 3 pieces is
        // split at 1 and 2; a request for 20 pieces makes 8.
        count = std::clamp(pieces, 2, kMaxSplitPieces);
        const float span = record.end - record.start;
        for (int32_t k = 1; k < count; ++k) {
            splits[k - 1] = record.start + static_cast<float>(k) * span / static_cast<float>(count);
        }
        // The pointer matters only when the hovered note is split in two; otherwise the even
        // division stands.
        float pointer = 0.0f;
        if (count == 2 && note == gHoverNote && callPointerSplitTime(&pointer) &&
            pointer >= record.start + shortest && pointer <= record.end + shortest) {
            splits[0] = pointer;
        }
    }
    uint32_t made[kMaxSplitPieces] = {};
    // The clamp above turns a count below 2 into 2, so pieces is tested here to keep such a
    // request without a time from splitting anything.
    const bool done = pieces >= 2 || time >= 0.0f
                          ? splitAtOwnTimes(t, static_cast<uint32_t>(note), splits, count,
                                            appendAtEnd, snapToFrames, roundMode, made)
                          : false;
    // The old selection is dropped and the first piece selected again before sorting, while its
    // index is still the one passed in.
    if (done && fromSelection) {
        clearSelection(false, false, false);
        (void)selectNote(static_cast<uint32_t>(note), nullptr, nullptr, false, false, false, false,
                         false);
        callRefreshSelectedNoteRenders();
        if (callTimeRangeOnlySelected()) {
            callWidenSelectionRangeToNotes(false);
        }
        (void)sortTrackNotes(t, 0, false);
        callMarkDocumentModified(false, t);
    }
    // No return may be added between taking the lock and this point, or the track data would stay
    // locked.
    if (takeLock) {
        unlockTrackData();
    }
    return done;
}

// ---------------------------------------------------------------------------
// Fitting to a group's range
// ---------------------------------------------------------------------------

bool fitToGroupRange(NoteRecord& note, const NoteGroupNode* group, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || group == nullptr || group->noteCount == 0 || group->endTime < 0.0f ||
        note.body == nullptr) {
        return false;
    }
    const float period = note.framePeriod(t);
    bool removed = false;
    // Positive only when the note starts before the group, and then the number of frames to drop.
    // A start at 1.0 against a group start of 1.05 with a period of 0.01 gives 5.
    const auto before = static_cast<int32_t>(std::lround((group->startTime - note.start) / period));
    if (before > 0 && removeFrameCount(note, 0, before, false, t, -1, -1) > 0) {
        removed = true;
    }
    const auto after = static_cast<int32_t>(std::lround((note.end - group->endTime) / period));
    if (after > 0 && removeFrameCount(note, 0, after, true, t, -1, -1) > 0) {
        removed = true;
    }
    NoteBody* body = note.body;
    // A high frequency of 0 or below means the group sets no frequency limits, and all harmonics
    // stay.
    if (group->highFrequency > 0.0f && body->harmonicCount > 0) {
        const float f0 = harmonicFrequency(body, 0, body->firstFrame, 0);
        const float f1 = body->harmonicCount > 1 ? harmonicFrequency(body, 1, body->firstFrame, 0)
                                                 : 0.0f;
        // The distance between the first two harmonics in the first frame, or the track's bin
        // width when either has no frequency. It must be above 0 because it is divided by below.
        float spacing = f0 > 0.0f && f1 > 0.0f ? f1 - f0 : trackBinWidth(t);
        if (spacing > 0.0f) {
            // Each harmonic is treated as a band one spacing wide around its frequency. With
            // harmonics at 100 and 200 Hz base is 50; limits of 230 and 420 Hz give low = 1.8 and
            // high = 4.7, so indices 2, 3 and 4 stay.
            const float base = f0 - spacing / 2.0f;
            const float low = (group->lowFrequency - base) / spacing;
            const float high = (group->highFrequency - base) / spacing + 1.0f;
            for (int32_t h = 0; h < body->harmonicCount; ++h) {
                if (static_cast<float>(h) < low || static_cast<float>(h) >= high) {
                    body->silenceHarmonic(static_cast<uint8_t>(h));
                }
            }
        }
    }
    // Reports removed frames only; a note that merely had harmonics silenced returns false.
    return removed;
}

// ---------------------------------------------------------------------------
// Audio group envelopes
// ---------------------------------------------------------------------------

void rescaleGroupEffects(int32_t groupId, float factor) {
    // The factor applies to the envelope times as they were before the first call, kept in
    // savedEffects. A point at 2 s goes to 3 s with factor 1.5 and then to 4 s with factor 2, not
    // to 6 s.
    forGroupAndNested(groupId, [&](AudioGroup& group) {
        if (group.savedEffects == nullptr) {
            uint16_t capacity = 0;
            // Without a copy there would be nothing to return to, so a failure leaves this group
            // unscaled and skips the groups nested in it.
            if (!callCopyLayerEffects(group.effects, group.effectCount, &group.savedEffects,
                                      &group.savedEffectCount, &capacity)) {
                return false;
            }
        }
        // Brings back times only, so parameter values changed since the copy was made are kept.
        copyEnvelopeTimes(group.effects, group.effectCount, group.savedEffects,
                          group.savedEffectCount);
        scaleEnvelopeTimes(group.effects, group.effectCount, factor);
        return true;
    });
}

// Ends a run of rescaling: the working effects keep their last times, and the next
// rescaleGroupEffects takes those as its new starting point.
void releaseGroupEffectCopies(int32_t groupId) {
    forGroupAndNested(groupId, [&](AudioGroup& group) {
        if (group.savedEffects != nullptr) {
            uint16_t capacity = group.savedEffectCount;
            callFreeEffectInstanceList(&group.savedEffects, nullptr, &group.savedEffectCount,
                                       &capacity);
            // A null pointer is what makes rescaleGroupEffects take a fresh copy, so it has to be
            // cleared once the list is freed.
            group.savedEffects = nullptr;
            group.savedEffectCount = 0;
        }
        return true;
    });
}
