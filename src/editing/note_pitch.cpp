// Pitch changes of notes: semitone shifts with glides into legato
// neighbours, and the transpose of the selection.
#include "editing/note_pitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "document/edit_hooks.h"
#include "document/note_body.h"
#include "document/note_groups.h"
#include "document/note_phases.h"
#include "document/note_time_index.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/undo.h"
#include "editing/edit_frames.h"
#include "editing/effect_application.h"
#include "editing/effect_engine.h"
#include "editing/effect_types.h"
#include "editing/scale_map.h"

// Moves notes in pitch by rewriting the per-frame frequencies of their bodies, with helpers that
// fill empty frames and change levels. A transpose opens one note edit, chooses a step for each
// note and hands it to shiftNotePitch. That limits the step, keeps the old state, scales the
// frames, bends the edges toward joined neighbours and aligns the phases last, because glides
// change frequencies too. transposeSelectionTo instead stores a pitch effect value on each note.
// The record kept here, the frequency reference and the group index are shared by the whole file,
// so one shift must finish before the next starts.
NoteRecord gNoteBeforeChange{};

namespace {

constexpr int32_t kLookBackNotes = 64;
constexpr float kMaxJoinStep = 0.67f;     // semitones between joined edges
constexpr float kMaxGlideBend = 2.5f;     // semitones a glide may bend

// Rounds half up and returns at least one frame; the period must be positive. With a period of
// 0.005, 0.1 s gives 20 frames, while 0.001 s gives 0.7 truncated to 0, raised to 1.
int32_t roundFrames(double seconds, double period) {
    return std::max(1, static_cast<int32_t>(seconds / period + 0.5));
}

// False for a null body too, so callers test this before they read the body's layer types or
// frames.
bool isPitched(const NoteBody* body) { return body != nullptr && !body->isSingleValue(); }

// Null bodies and bodies without voices are passed over, so callers need no check of their own.
void markForRerender(NoteBody* body) {
    if (body != nullptr && body->voices != nullptr) {
        markBodyEdited(body);
    }
}

// Truncation after adding a half rounds to the nearest semitone for pitches from 0 up: 60.4 gives
// 60, 60.5 gives 61. skipSamePitch compares notes by this value, not by their exact pitch.
int32_t roundedPitch(float pitch) { return static_cast<int32_t>(pitch + 0.5f); }

// The notes' time index while a group is transposed: the phase alignment's
// searches for joined notes and members read it instead of scanning.
const NoteTimeIndex* gGroupIndex = nullptr;

// A body as it was before a pitch shift, for the phase alignment: the shift
// changes frequencies only, and the alignment reads each frame's reference
// pair before it writes the body's own, so the reference shares the body's
// rows but its frequencies, which it copies into one buffer kept between
// notes. The reference is valid until the next take() or a change of the
// body's arrays.
class FrequencyReference {
public:
    // Returns null when the buffer can't grow; the shift then goes ahead without phase alignment.
    // offset is the note's start in frames and moves only the reference's span, not the body's.
    const NoteBody* take(const NoteBody& body, int32_t offset) {
        const int32_t values = body.valueCount();
        // The total is counted first so that the buffer is resized once, before any pointer into
        // it is handed out. Growing it during the copy could move it and leave earlier harmonics
        // pointing at freed memory.
        size_t total = 0;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            if (body.harmonics[h] != nullptr && body.harmonics[h]->frequencies != nullptr) {
                total += static_cast<size_t>(body.layerCounts[h]) * static_cast<size_t>(values);
            }
        }
        try {
            mFrequencies.resize(total);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // A bytewise copy: every pointer in mBody still leads to the live body's data until the
        // loop below redirects the harmonics.
        std::memcpy(static_cast<void*>(&mBody), &body, sizeof(NoteBody));
        size_t at = 0;
        for (int32_t h = 0; h < body.harmonicCount; ++h) {
            if (body.harmonics[h] == nullptr) {
                continue;
            }
            // Copies the pointers of this harmonic, not its rows; only the frequencies get their
            // own storage below.
            mArrays[h] = *body.harmonics[h];
            if (mArrays[h].frequencies != nullptr) {
                const size_t count = static_cast<size_t>(body.layerCounts[h]) * static_cast<size_t>(values);
                std::copy_n(body.harmonics[h]->frequencies, count, mFrequencies.data() + at);
                mArrays[h].frequencies = mFrequencies.data() + at;
                at += count;
            }
            // Without this redirection the reference would read the live harmonic and see the
            // shifted frequencies instead of the old ones.
            mBody.harmonics[h] = &mArrays[h];
        }
        // As the note's frames in the document.
        mBody.firstFrame += offset;
        mBody.endFrame += offset;
        return &mBody;
    }

private:
    NoteBody mBody{};
    HarmonicArrays mArrays[kMaxHarmonics]{};
    std::vector<float> mFrequencies;
};

FrequencyReference gFrequencyReference;

// scaleBodyFrequencyAtFrame over frames [first, end) of a body with a value
// per frame, each layer's row in one pass: every frame's new fundamental
// first, then each frequency changed by its frame's ratio (or difference in
// an expanded body), the same single operation per value. False (nothing
// changed) without memory for the frames' changes.
bool scaleFramesRowByRow(NoteBody* body, int32_t first, int32_t end, float factor) {
    // Kept between calls so that its memory is reused; calls must therefore not overlap.
    static std::vector<float> changes;
    try {
        changes.resize(static_cast<size_t>(end - first));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool offsets = (body->flagsNow() & kBodyFlagExpanded) != 0;
    // The value that leaves a frequency as it is: 0 when changes are added, 1 when they are
    // multiplied. Skipped frames keep it, so the row loops below need no test per frame.
    const float unchanged = offsets ? 0.0f : 1.0f;
    bool any = false;
    for (int32_t f = first; f < end; ++f) {
        float& change = changes[static_cast<size_t>(f - first)];
        change = unchanged;
        float& pitch = body->pitchTrack[f - body->firstFrame];
        const float old = pitch;
        // A pitch of 0 marks a frame without a fundamental; it stays 0 and its harmonics stay
        // unchanged.
        if (old == 0.0f) {
            continue;
        }
        const float value = std::clamp(old * factor, gPitchAxisLowFrequency, gPitchAxisHighFrequency);
        pitch = value;
        if (value <= 0.0f || old <= 0.0f) {
            continue;
        }
        // Taken from the limited value, not from factor, so the harmonics move exactly as far as
        // the fundamental did. With an upper limit of 500, a frame at 400 and a factor of 2 ends
        // at 500: the ratio is 1.25, the difference 100.
        change = offsets ? value - old : value / old;
        any = any || change != unchanged;
    }
    if (!any) {
        return true;
    }
    const int32_t values = body->valueCount();
    const int32_t count = end - first;
    const float* change = changes.data();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->frequencies == nullptr) {
            continue;
        }
        for (int32_t k = 0; k < body->layerCounts[h]; ++k) {
            // Layers lie one after another, each with a value for every frame of the body. With
            // 100 values, layer 2 and a range starting 10 frames into the body, the row starts at
            // index 210.
            float* row = arrays->frequencies + static_cast<int64_t>(k) * values + (first - body->firstFrame);
            if (offsets) {
                for (int32_t j = 0; j < count; ++j) {
                    row[j] += change[j];
                }
            } else {
                for (int32_t j = 0; j < count; ++j) {
                    row[j] *= change[j];
                }
            }
        }
    }
    return true;
}

}  // namespace

// Clips the range to the body and scales by 2^(semitones / 12), so 12 semitones double a frequency
// and -12 halve it. Changes the body only: the record's pitch fields, glides and phases are left
// to the caller.
void transposeNoteFrames(NoteBody* body, int32_t first, int32_t end, float semitones) {
    if (body == nullptr || body->frameCount() <= 0) {
        return;
    }
    first = std::max(first, body->firstFrame);
    end = std::min(end, body->endFrame);
    const auto factor = static_cast<float>(std::exp2(static_cast<double>(semitones) / 12.0));
    if (first >= end || factor == 1.0f) {
        return;
    }
    // A false result comes before anything was written, so falling through to the loop below can't
    // apply the factor twice.
    if (!body->isSingleValue() && body->pitchTrack != nullptr && scaleFramesRowByRow(body, first, end, factor)) {
        return;
    }
    for (int32_t f = first; f < end; ++f) {
        (void)scaleBodyFrequencyAtFrame(body, f, factor);
        // A body with a single value takes one call, not one per frame, which would repeat the
        // factor.
        if (body->isSingleValue()) {
            break;
        }
    }
}

// Must run after the frames were scaled: the glide starts from the shifted pitch inside the note
// and ends near the neighbour's edge. before and the two old pitches describe the note ahead of
// the shift and decide whether the edges were joined then.
void smoothPitchJoins(int32_t slot, uint32_t note, const NoteRecord& before, float oldStartPitch,
                      float oldEndPitch, bool atStart, bool atEnd, const PitchShiftFlags& flags) {
    const int32_t t = resolveTrack(slot);
    if ((!atStart && !atEnd) || t < 0) {
        return;
    }
    NoteList& list = gTracks[t].noteLists[0];
    if (note >= list.count) {
        return;
    }
    NoteRecord& record = list.notes[note];
    NoteBody* body = record.body;
    if (!isPitched(body)) {
        return;
    }
    const uint16_t layerType = body->layerTypeSlots[0].type;
    if (!flags.anyLayerType && !layerTypeHasFlag20(layerType)) {
        return;
    }
    const double period = gTracks[t].framePeriod;
    if (period <= 0.0) {
        return;
    }
    const int32_t frames = body->frameCount();
    // A body shorter than two full glides gets none.
    const int32_t fullGlide = roundFrames(0.1, period);
    // A glide takes at most a third of the body, which leaves a middle part when both edges bend.
    // With a period of 0.005 a full glide is 20 frames: a body of 50 frames gets 16, one of 40
    // gets 13, one of 39 none.
    const int32_t u = std::min(fullGlide, frames / 3);
    if (u <= 0 || frames < 2 * fullGlide) {
        return;
    }
    const int32_t w = std::min(roundFrames(0.05, period), frames / 4);
    const int32_t wide = std::max(w, roundFrames(0.15, period));
    const int32_t largest = std::max(w, wide);
    int32_t noteFirst = 0;
    int32_t noteEnd = 0;
    // This span is compared with the spans of other notes, while the glides below write by the
    // body's own frame numbers, first to last. The two must not be mixed.
    record.frameSpan(0, &noteFirst, &noteEnd, false, t);
    const bool beforeLong = before.effectiveEnd - before.effectiveStart >= 0.2f;
    // Notes are sorted by start: past the note's end plus the largest
    // tolerance no later note can join either edge.
    const double stopAfter = record.effectiveEnd + (largest + 1) * period;
    // The list is sorted by start, so an earlier note that ends at this one's start can lie some
    // places back. The search looks back 64 notes unless the flags ask for the whole list.
    const uint32_t from = flags.fromFirstNote || note < static_cast<uint32_t>(kLookBackNotes)
                              ? 0
                              : note - static_cast<uint32_t>(kLookBackNotes);
    const int32_t first = body->firstFrame;
    const int32_t last = body->endFrame;
    for (uint32_t b = from; b < list.count; ++b) {
        NoteRecord& other = list.notes[b];
        if (other.effectiveStart > stopAfter) {
            break;
        }
        if (b == note || !other.isNoteActive(t, false, false)) {
            continue;
        }
        // Only pitched neighbours of the same layer type are followed; the null test must come
        // first.
        if (other.body == nullptr || other.body->isSingleValue() ||
            other.body->layerTypeSlots[0].type != layerType) {
            continue;
        }
        const bool selected = isNotePartSelected(t, static_cast<int32_t>(b), 0, nullptr);
        if ((flags.selectedNeighboursOnly && !selected) || (flags.unselectedNeighboursOnly && selected)) {
            continue;
        }
        int32_t g = 0;
        int32_t j = 0;
        other.frameSpan(0, &g, &j, false, t);
        const bool otherLong = other.effectiveEnd - other.effectiveStart >= 0.2f;
        // The wider gap or overlap of 0.15 s counts as a join only when both notes last at least
        // 0.2 s; otherwise at most 0.05 s does, or a quarter of the body if that is shorter.
        const int32_t tolerance = otherLong && beforeLong ? wide : w;
        const bool joinsEnd = std::abs(g - noteEnd) <= tolerance;
        const bool joinsStart = std::abs(j - noteFirst) <= tolerance;
        if (!joinsEnd && !joinsStart) {
            continue;
        }
        // The neighbour must reach past this note's end by more than the two overlap. With an end
        // at 100 and a neighbour starting at 95, it must end after frame 105, so a short note
        // lying mostly under the edge is ignored.
        if (atEnd && joinsEnd && j > noteEnd + std::max(noteEnd - g, 0)) {
            const bool same = roundedPitch(other.pitch) == roundedPitch(before.pitch);
            const float k = pitchOfFrequency(other.body->frequencyAtFrame(other.body->firstFrame));
            // Compares the neighbour with this note's edge before the shift: only edges that
            // already met within the allowed step are joined again.
            if (!(flags.skipSamePitch && same) && std::abs(k - oldEndPitch) <= kMaxJoinStep) {
                // n is the bend, measured from the last frame that the glide leaves untouched.
                // Larger bends are skipped and the edge keeps its plain shift.
                const float n = pitchOfFrequency(body->frequencyAtFrame(last - u - 1)) - k;
                if (std::abs(n) < kMaxGlideBend) {
                    for (int32_t i = last - 1; i >= last - u; --i) {
                        // A straight line in semitones, with u + 1 steps so that neither end is
                        // doubled. With u = 3 and n = 2 the last three frames lie, from the end
                        // backward, 0.5, 1 and 1.5 above the neighbour, and the untouched frame
                        // before them 2.
                        const float p = k + static_cast<float>(last - i) * n / static_cast<float>(u + 1);
                        setBodyFrequencyAtFrame(body, i, frequencyOfPitch(p), true);
                    }
                }
            }
        }
        // The mirror of the end case: the neighbour must begin before this note by more than the
        // overlap, and its last frame gives the pitch to meet.
        if (atStart && joinsStart && g < noteFirst - std::max(j - noteFirst, 0)) {
            const bool same = roundedPitch(other.pitch) == roundedPitch(before.pitch);
            const float k = pitchOfFrequency(other.body->frequencyAtFrame(other.body->endFrame - 1));
            if (!(flags.skipSamePitch && same) && std::abs(k - oldStartPitch) <= kMaxJoinStep) {
                const float n = pitchOfFrequency(body->frequencyAtFrame(first + u)) - k;
                if (std::abs(n) < kMaxGlideBend) {
                    for (int32_t i = first; i < first + u; ++i) {
                        const float p = k + static_cast<float>(i - first + 1) * n / static_cast<float>(u + 1);
                        setBodyFrequencyAtFrame(body, i, frequencyOfPitch(p), true);
                    }
                }
            }
        }
    }
}

// A negative firstFrame or endFrame stands for the body's own edge. Very small or non-finite
// shifts, missing notes and notes without a pitched body are ignored.
void shiftNotePitch(int32_t slot, uint32_t note, float semitones, const PitchShiftFlags& flags,
                    int32_t firstFrame, int32_t endFrame) {
    const int32_t t = resolveTrack(slot);
    if (std::abs(semitones) < 0.01f || !std::isfinite(semitones) || t < 0 ||
        note >= gTracks[t].noteLists[0].count) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    NoteBody* body = record.body;
    if (!isPitched(body) || body->frameCount() <= 0) {
        return;
    }
    // A shift past the document's range is cut to the whole semitones that still fit. With a low
    // limit of 21, a note at 23.5 shifted by -5 moves by -2 to 21.5. A note already beyond the
    // limit doesn't move.
    if (semitones < 0.0f && record.pitch + semitones < gDocLowPitch) {
        semitones = -std::floor(record.pitch - gDocLowPitch);
        if (semitones >= 0.0f) {
            semitones = 0.0f;
        }
    } else if (semitones > 0.0f && record.pitch + semitones > gDocHighPitch) {
        semitones = std::floor(gDocHighPitch - record.pitch);
        if (semitones <= 0.0f) {
            semitones = 0.0f;
        }
    }
    // Tested again because the limits may have left nothing to shift; returning here keeps the
    // saved record and the body untouched.
    if (std::abs(semitones) < 0.01f) {
        return;
    }
    // The old record and edge pitches must be read before the pitch and frames change; the glide
    // search compares neighbours with them.
    gNoteBeforeChange = record;
    const float oldStartPitch = pitchOfFrequency(body->frequencyAtFrame(body->firstFrame));
    const float oldEndPitch = pitchOfFrequency(body->frequencyAtFrame(body->endFrame - 1));
    const NoteBody* reference = nullptr;
    if (flags.alignPhases) {
        const double period = gTracks[t].framePeriod;
        // Half a millisecond is added so that a start just below a frame boundary isn't truncated
        // to the frame before. At a period of 0.01, a start of 0.9999 gives frame 100 instead of
        // 99.
        const int32_t offset = period != 0.0 ? static_cast<int32_t>((record.effectiveStart + 0.0005) / period) : 0;
        reference = gFrequencyReference.take(*body, offset);
    }
    const int32_t first = firstFrame < 0 ? body->firstFrame : std::max(firstFrame, body->firstFrame);
    const int32_t end = endFrame < 0 ? body->endFrame : std::min(endFrame, body->endFrame);
    const bool whole = first == body->firstFrame && end == body->endFrame;
    // A whole shift moves the record's pitch by the exact step. A partial one leaves it alone here
    // and has the pitch fields updated at the end, once the frames are final.
    if (whole) {
        record.pitch += semitones;
        record.frequency = frequencyOfPitch(record.pitch);
    }
    transposeNoteFrames(body, first, end, semitones);
    // An edge can glide only if the shifted range reaches it.
    const bool glideStart = first == body->firstFrame && flags.glideAtStart;
    const bool glideEnd = end == body->endFrame && flags.glideAtEnd;
    if (glideStart || glideEnd) {
        smoothPitchJoins(t, note, gNoteBeforeChange, oldStartPitch, oldEndPitch, glideStart, glideEnd,
                         flags);
    }
    if (reference != nullptr) {
        // The index serves one track only; for another track, or outside a group transpose, the
        // alignment gets none.
        const NoteTimeIndex* index = gGroupIndex != nullptr && gGroupIndex->track() == t ? gGroupIndex : nullptr;
        alignNotePhases(note, false, reference, true, t, flags.fromFirstNote, index != nullptr ? index->group() : nullptr,
                        -1, index);
    }
    if (!whole) {
        record.updatePitchFields(0, t);
    }
    markForRerender(body);
}

// Returns true when the stored pitch of at least one note changed. A selection without notes but
// with a time range is replaced by a temporary group of the notes in that range, which must be
// deleted on every way out.
bool transposeSelectedNotes(float semitones, bool glideAtEdges) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr || gTracks[t].noteLists[0].count == 0 || semitones == 0.0f) {
        return false;
    }
    NoteGroupNode* group = selection;
    int32_t groupKey = -1;
    if (selection->noteCount == 0) {
        if (selection->endTime < 0.0f || selection->endTime <= selection->startTime) {
            return false;
        }
        groupKey = collectNotesInRange(static_cast<uint16_t>(t), selection->startTime, selection->endTime,
                                       false, false, 0, false, false, false);
        group = groupKey >= 0 ? findNoteGroup(groupKey) : nullptr;
        if (group == nullptr || group->noteCount == 0) {
            if (groupKey >= 0) {
                deleteNoteGroup(groupKey);
            }
            return false;
        }
    }
    bool shifted = false;
    if (beginNoteEdit(0, false, false, true, group)) {
        NoteList& list = gTracks[t].noteLists[0];
        // The span of the whole group, found before any shift, decides which notes lie at its
        // outer edges.
        float earliest = 0.0f;
        float latest = 0.0f;
        bool any = false;
        for (uint32_t k = 0; k < group->noteCount; ++k) {
            const uint32_t n = group->noteIndices[k];
            if (n < list.count) {
                earliest = any ? std::min(earliest, list.notes[n].effectiveStart) : list.notes[n].effectiveStart;
                latest = any ? std::max(latest, list.notes[n].effectiveEnd) : list.notes[n].effectiveEnd;
                any = true;
            }
        }
        constexpr float kEdge = 0.001f;
        const NoteTimeIndex index(t, group);
        // Points at a local object, so it must be cleared before this block ends.
        gGroupIndex = &index;
        for (uint32_t k = 0; k < group->noteCount; ++k) {
            const uint32_t n = group->noteIndices[k];
            if (n >= list.count || !isPitched(list.notes[n].body)) {
                continue;
            }
            PitchShiftFlags flags;
            flags.alignPhases = true;   // the phases follow the new frequencies
            if (glideAtEdges) {
                // Only notes at the outer edges of the group glide. Joins inside it need none from
                // this, since the notes on both sides are transposed.
                flags.glideAtStart = std::abs(list.notes[n].effectiveStart - earliest) <= kEdge;
                flags.glideAtEnd = std::abs(list.notes[n].effectiveEnd - latest) <= kEdge;
            }
            const float pitch = list.notes[n].pitch;
            // A semitone step goes to the next degree of the scale in effect.
            float step = semitones;
            // Exactly one semitone up or down is treated as a scale step and may become another
            // distance per note; other values shift every note alike.
            if (std::fabs(semitones) == 1.0f) {
                const NoteBody& body = *list.notes[n].body;
                const uint16_t layer = body.layerTypeSlots[0].type == kNoLayerType ? 0 : body.layerTypeSlots[0].type;
                step = static_cast<float>(snapPitchStepToScale(list.notes[n], static_cast<int32_t>(semitones), t, layer));
            }
            shiftNotePitch(t, n, step, flags);
            // Compared with the pitch before the call because the range limits or a zero step can
            // leave a note where it was.
            shifted = shifted || list.notes[n].pitch != pitch;
        }
        gGroupIndex = nullptr;
        endNoteEdit(false, group, false);
    }
    if (groupKey >= 0) {
        deleteNoteGroup(groupKey);
    }
    return shifted;
}

namespace {
constexpr float kMaxHarmonicAmplitude = 32767.0f;
}  // namespace

// Gives frames the note's frequency, limited to the document's range, and sets amplitudes only in
// the first layer of the first harmonic. A velocity of 255 means that levels are taken from
// neighbouring frames.
void fillEmptyNoteFrames(uint32_t note, bool onlyEmptyFrames, int32_t velocity) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    NoteBody* body = record.body;
    if (body == nullptr || body->frameCount() <= 0 || body->isSingleValue() || body->pitchTrack == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    uint16_t* amplitudes = body->harmonicCount > 0 && body->harmonics[0] != nullptr &&
                                   body->layerCounts[0] > 0
                               ? body->harmonics[0]->amplitudes
                               : nullptr;
    float level = 0.0f;
    if (velocity != 255) {
        const float v = static_cast<float>(std::clamp(velocity, 1, 127));
        // Halving the velocity lowers the level by 10 dB: 127 gives the full amplitude, 64 about
        // 9.9 dB less. The velocity is held to 1 to 127 first, which keeps the division and
        // logarithm defined.
        level = dbToFactor(-10.0f * std::log2(127.0f / v)) * kMaxHarmonicAmplitude;
    }
    const float frequency = std::clamp(record.frequency, gDocLowFreq, gDocHighFreq);
    for (int32_t i = 0; i < n; ++i) {
        if (onlyEmptyFrames && body->pitchTrack[i] != 0.0f) {
            continue;
        }
        body->pitchTrack[i] = frequency;
        if (amplitudes == nullptr) {
            continue;
        }
        if (velocity != 255) {
            amplitudes[i] = static_cast<uint16_t>(std::min(level, kMaxHarmonicAmplitude));
        } else if (i > 0) {
            // The previous frame may itself have just been filled, so a level runs forward through
            // a gap of any length.
            amplitudes[i] = amplitudes[i - 1];
        } else {
            // The first frame has none before it and takes the amplitude of the next frame that
            // has a pitch, or 0 if there is none. Later frames are still unfilled here, so their
            // zero pitches still mark the empty ones.
            uint16_t copied = 0;
            for (int32_t k = 1; k < n; ++k) {
                if (body->pitchTrack[k] != 0.0f) {
                    copied = amplitudes[k];
                    break;
                }
            }
            amplitudes[0] = copied;
        }
    }
}

// Recomputes the stored level from the body, dropping the fraction; a note without a body keeps
// its old level.
void refreshNoteLevel(uint32_t note) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note >= gTracks[t].noteLists[0].count) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    if (record.body != nullptr) {
        record.level = static_cast<int32_t>(noteAverageLevel(record, -1, -1, nullptr));
    }
}

// Applies a level effect built just for this call, which is freed afterwards and not added to the
// note. The stored level is scaled by the same factor and capped rather than measured again.
void changeNoteLevelByEffect(uint32_t note, float db) {
    const int32_t t = resolveTrack(-1);
    if (t < 0 || note >= gTracks[t].noteLists[0].count || !std::isfinite(db)) {
        return;
    }
    NoteRecord& record = gTracks[t].noteLists[0].notes[note];
    gNoteBeforeChange = record;
    (void)copyNoteBodiesToScratch(&record);
    NoteBody* body = record.body;
    if (body == nullptr) {
        return;
    }
    EffectInstance instance;
    std::memset(static_cast<void*>(&instance), 0, sizeof(EffectInstance));
    instance.key = EffectKey{kEffectTypeLevel, 0, 0};
    instance.start = -1.0f;
    instance.end = -1.0f;
    // The parameter arrays must exist before the values are written. On failure the body and its
    // level stay as they were.
    if (!allocEffectParameters(&instance, 1)) {
        return;
    }
    instance.parameters[0].value = db;
    instance.savedParameters[0].value = db;
    applyLevelCurve(body, record.effectiveStart, instance, 0, body->frameCount(), 1, t);
    freeEffectInstance(&instance);
    const float level = static_cast<float>(record.level) * dbToFactor(db);
    record.level = static_cast<int32_t>(std::min(kMaxHarmonicAmplitude, level));
    markForRerender(body);
}

// Moves the whole group by one distance, measured from its first note, so the intervals between
// notes are kept. Returns true when an effect value was changed on at least one note.
bool transposeSelectionTo(float targetPitch) {
    const int32_t t = resolveTrack(-1);
    NoteGroupNode* selection = gCurrentSelection;
    if (t < 0 || selection == nullptr || !std::isfinite(targetPitch)) {
        return false;
    }
    NoteGroupNode* group = selection;
    int32_t groupKey = -1;
    if (selection->noteCount == 0) {
        if (selection->endTime <= selection->startTime || selection->endTime <= 0.0f) {
            return false;
        }
        groupKey = collectNotesInRange(static_cast<uint16_t>(t), selection->startTime, selection->endTime,
                                       false, false, 0, false, false, false);
        group = groupKey >= 0 ? findNoteGroup(groupKey) : nullptr;
    }
    NoteList& list = gTracks[t].noteLists[0];
    bool changed = false;
    if (group != nullptr && group->noteCount > 0 && group->noteIndices[0] < list.count) {
        // Whole semitones only: with a first note at 60.3 and a target of 64, the distance 3.7
        // becomes 4 and every note gets 4. A distance that rounds to 0 opens no edit.
        const float k = std::round(targetPitch - list.notes[group->noteIndices[0]].pitch);
        if (k != 0.0f && beginNoteEdit(0, false, false, true, group)) {
            const float values[3] = {k, kUnsetParameterValue, kUnsetParameterValue};
            for (uint32_t i = 0; i < group->noteCount; ++i) {
                const uint32_t n = group->noteIndices[i];
                if (n >= list.count || !isPitched(list.notes[n].body)) {
                    continue;
                }
                // The call stands to the left of the || so that it runs for every note; the other
                // way round, it would be skipped after the first change.
                changed = setNoteEffectValue(&list.notes[n], EffectKey{kEffectTypeShiftPitch, 0, 0}, false,
                                             values, true, true, -1.0f, -1.0f) || changed;
                markForRerender(list.notes[n].body);
            }
            endNoteEdit(false, group, group != selection);
        }
    }
    // Reached also when the range held no notes or the edit didn't begin, so the temporary group
    // doesn't outlive the call.
    if (groupKey >= 0) {
        deleteNoteGroup(groupKey);
    }
    return changed;
}

void installNotePitchHooks() {
    // Shifts through the hook align phases but take the step as given, without the scale lookup of
    // a selection transpose. They open no note edit here, so that is left to the caller.
    gDocumentEditHooks.shiftNotePitch = [](int32_t track, uint32_t note, float semitones) {
        PitchShiftFlags flags;
        flags.alignPhases = true;
        shiftNotePitch(track, note, semitones, flags);
    };
}
