// Merging grouped unpitched notes after a document is read: the unpitched
// notes of one audio group whose layer asks for it become one note whose
// body holds every member's components; the other members are deleted. Runs
// on the main thread through the document reader's hook; owns no globals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

// Mark of a member merged into another note (deleted at the end).
constexpr int32_t kMergedAway = kNoteFlagAnalysis;
// Layer flags: percussion layers merge; "other percussion" ones only notes
// that have a group.
constexpr int32_t kMergeLayerFlag = kLayerFlagPercussion;
constexpr int32_t kGroupOnlyLayerFlag = kLayerFlagOtherPercussion;
// Body flags a member needs for its loudest component to set the pitch.
constexpr uint16_t kPitchSourceFlags = kBodyFlagSingleValue | kBodyFlagExpanded;
// Components one multiple of a merged body may hold.
constexpr int32_t kMaxMergedLayers = 254;
// The merged pitch: a C from C1 to C7.
constexpr float kLowestMergedPitch = 24.0f;
constexpr float kHighestMergedPitch = 96.0f;

// A missing body counts as not unpitched, so callers can pass a note's body straight in without
// testing it first.
bool isUnpitchedBody(const NoteBody* body) { return body != nullptr && (body->flags & kBodyFlagSingleValue) != 0; }

// The period must be above zero; mergeGroup returns before its first call when it is not. Rounds
// to the nearest frame: 1.264 s at a period of 0.01 s is frame 126.
int32_t roundFrames(float seconds, double period) { return static_cast<int32_t>(std::lround(seconds / period)); }

// Moves every layer row of a body diff frames later (zeros before).
void shiftRowsLater(NoteBody* body, int32_t diff) {
    const int32_t n = body->frameCount();
    // A shift of the whole length or more would leave no frame to keep, and the n - diff sizes
    // below would reach zero or turn negative, so the body is left as it is.
    if (diff <= 0 || diff >= n) {
        return;
    }
    for (int32_t k = 0; k < body->harmonicCount; ++k) {
        HarmonicArrays* arrays = body->harmonics[k];
        if (arrays == nullptr) {
            continue;
        }
        for (int32_t c = 0; c < body->layerCounts[k]; ++c) {
            const int64_t row = static_cast<int64_t>(c) * n;
            // The old and new places overlap, hence memmove, and the move must come before the
            // zeros. With n = 5 and diff = 2 a row a b c d e becomes 0 0 a b c; the last diff
            // frames are lost.
            std::memmove(arrays->amplitudes + row + diff, arrays->amplitudes + row, sizeof(uint16_t) * (n - diff));
            std::memset(arrays->amplitudes + row, 0, sizeof(uint16_t) * diff);
            std::memmove(arrays->phasePairs + row + diff, arrays->phasePairs + row, sizeof(uint32_t) * (n - diff));
            std::memset(arrays->phasePairs + row, 0, sizeof(uint32_t) * diff);
            std::memmove(arrays->pannings + row + diff, arrays->pannings + row, sizeof(int16_t) * (n - diff));
            std::memset(arrays->pannings + row, 0, sizeof(int16_t) * diff);
        }
    }
}

// Merges one audio group's unpitched members into the first of them.
void mergeGroup(int32_t track, AudioGroup* group) {
    TrackRecord& t = gTracks[track];
    NoteList& list = t.noteLists[0];
    const double period = t.framePeriod;
    std::vector<uint32_t> members;
    for (uint32_t m = 0; m < group->memberCount; ++m) {
        const uint32_t member = group->members[m];
        // Members are indices into the track's first note list. Nested groups, indices past the
        // end of the list and pitched notes are left out, so members[0] is the first unpitched
        // note and not necessarily the group's first member.
        if ((member & kAudioGroupNestedBit) == 0 && member < list.count && isUnpitchedBody(list.notes[member].body)) {
            members.push_back(member);
        }
    }
    if (members.empty() || !(period > 0.0)) {
        return;
    }
    uint8_t sums[kMaxHarmonics] = {};
    int32_t multiples = 0;
    int32_t first = INT32_MAX;
    int32_t last = INT32_MIN;
    float loudest = -1.0f;
    float loudestFrequency = 0.0f;
    // This pass only reads, so a return from it leaves all the notes as they were. It gathers the
    // rows needed per multiple, the frame range of the group and the loudest component.
    for (uint32_t member : members) {
        const NoteRecord& note = list.notes[member];
        const NoteBody* body = note.body;
        for (int32_t k = 0; k < body->harmonicCount; ++k) {
            if (body->layerCounts[k] == 0) {
                continue;
            }
            // The test comes before the addition: 250 rows plus 10 are cut to 254 and the merge
            // goes on, but a further member with rows in that multiple gives the merge up. Rows
            // cut off here are dropped when the rows are filled.
            if (sums[k] >= kMaxMergedLayers) {
                return;
            }
            sums[k] = static_cast<uint8_t>(std::min(kMaxMergedLayers, sums[k] + body->layerCounts[k]));
        }
        multiples = std::max<int32_t>(multiples, body->harmonicCount);
        first = std::min(first, roundFrames(note.start, period));
        last = std::max(last, roundFrames(note.end, period));
        if ((body->flags & kPitchSourceFlags) != kPitchSourceFlags) {
            continue;
        }
        const int32_t n = body->frameCount();
        for (int32_t k = 0; k < body->harmonicCount; ++k) {
            const HarmonicArrays* arrays = body->harmonics[k];
            for (int32_t c = 0; arrays != nullptr && c < body->layerCounts[k]; ++c) {
                float sum = 0.0f;
                for (int32_t f = 0; f < n; ++f) {
                    sum += arrays->amplitudes[static_cast<int64_t>(c) * n + f];
                }
                // Loudness is the sum over all frames, so a long quiet component can beat a short
                // loud one. On a tie the earlier one stays. Starting from -1 lets even a silent
                // component supply a frequency.
                if (sum > loudest) {
                    loudest = sum;
                    loudestFrequency = arrays->frequencies[static_cast<int64_t>(c) * body->valueCount()];
                }
            }
        }
    }
    const int32_t w = last - first;
    if (w <= 0) {
        return;
    }
    float pitch = kLowestMergedPitch;
    if (loudestFrequency > 0.0f) {
        const double p = 12.0 * std::log2(loudestFrequency / 440.0) + 69.0;
        // The pitch is rounded down to the C below. 100 Hz gives p = 43.35, floor(43.35 / 12) = 3
        // and so pitch 36, which the next step turns into 13.75 x 2^(27 / 12) = 65.4 Hz.
        pitch = std::clamp(static_cast<float>(12.0 * std::floor(p / 12.0)), kLowestMergedPitch, kHighestMergedPitch);
    }
    const float k = static_cast<float>(13.75 * std::pow(2.0, (pitch - 9.0) / 12.0));
    const float frequency = std::clamp(k, gPitchAxisLowFrequency + 1.0f, gPitchAxisHighFrequency - 1.0f);

    NoteRecord& merged = list.notes[members[0]];
    NoteBody* body = merged.body;
    uint8_t ownCounts[kMaxHarmonics];
    // The note's own row counts are needed after the resize to know where the other members' rows
    // may start, so they are copied before the body is asked to take the summed counts.
    std::memcpy(ownCounts, body->layerCounts, sizeof ownCounts);
    const int32_t ownHarmonics = body->harmonicCount;
    if (!body->resize(w, multiples, sums, static_cast<float>(period), -1)) {
        return;
    }
    body->endFrame = body->firstFrame + w;
    // Never negative, since first is the minimum over the members and this note is one of them.
    // Its rows move later by diff frames and its start times earlier by the same time, so its
    // sound stays in place.
    const int32_t diff = roundFrames(merged.start, period) - first;
    if (diff > 0) {
        shiftRowsLater(body, diff);
        const float shift = static_cast<float>(diff * period);
        merged.start -= shift;
        merged.effectiveStart -= shift;
        merged.baseStart -= shift;
        merged.sortedStart -= shift;
    }
    for (int32_t v = 0; v < body->valueCount(); ++v) {
        body->pitchTrack[v] = frequency;
        if (body->formantTrack != nullptr) {
            body->formantTrack[v] = frequency;
        }
    }
    merged.frequency = frequency;
    merged.pitch = pitchOfFrequency(frequency);
    const float end = static_cast<float>(merged.start + w * period);
    merged.end = end;
    merged.effectiveEnd = merged.effectiveStart + static_cast<float>(w * period);
    merged.baseEnd = merged.baseStart + static_cast<float>(w * period);
    merged.sortedEnd = merged.sortedStart + static_cast<float>(w * period);

    // The next free row of each multiple. The first member's rows already lie in the body, so the
    // others are put behind them.
    uint8_t filled[kMaxHarmonics] = {};
    for (int32_t h = 0; h < ownHarmonics; ++h) {
        filled[h] = ownCounts[h];
    }
    const int32_t n = body->frameCount();
    for (size_t m = 1; m < members.size(); ++m) {
        NoteRecord& note = list.notes[members[m]];
        const NoteBody* source = note.body;
        const int32_t sourceFrames = source->frameCount();
        // The member's first frame within the merged body: with the group starting at frame 100
        // and the note at frame 112, source frame 0 lands in frame 12. Source and target rows have
        // different lengths, hence the two row offsets below.
        const int32_t offset = roundFrames(note.start, period) - first;
        for (int32_t h = 0; h < source->harmonicCount && h < body->harmonicCount; ++h) {
            const HarmonicArrays* from = source->harmonics[h];
            HarmonicArrays* to = body->harmonics[h];
            for (int32_t c = 0; from != nullptr && to != nullptr && c < source->layerCounts[h]; ++c) {
                if (filled[h] >= body->layerCounts[h]) {
                    break;
                }
                const int64_t row = static_cast<int64_t>(filled[h]) * n;
                const int64_t sourceRow = static_cast<int64_t>(c) * sourceFrames;
                for (int32_t f = 0; f < sourceFrames; ++f) {
                    const int32_t at = offset + f;
                    if (at < 0 || at >= n) {
                        continue;
                    }
                    to->amplitudes[row + at] = from->amplitudes[sourceRow + f];
                    to->phasePairs[row + at] = from->phasePairs[sourceRow + f];
                    to->pannings[row + at] = from->pannings[sourceRow + f];
                }
                const int32_t values = body->valueCount();
                // The whole row takes the component's first frequency, because the value counts of
                // the two bodies may differ.
                for (int32_t v = 0; v < values; ++v) {
                    to->frequencies[static_cast<int64_t>(filled[h]) * values + v] =
                        from->frequencies[static_cast<int64_t>(c) * source->valueCount()];
                }
                ++filled[h];
            }
        }
        // Only marked here: deleting now would shift the indices that members and the caller's
        // loop still use.
        note.flags |= kMergedAway;
    }
    merged.level = static_cast<int32_t>(noteAverageLevel(merged, -1, -1, nullptr));
    removeAudioGroup(t, group->id);
    merged.audioGroupId = 0;
    merged.audioGroup = nullptr;
}

}  // namespace

void mergeGroupedUnpitchedNotes(int32_t track) {
    if (track < 0 || track >= gTrackCount) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    // The analysis flag serves as a temporary mark, so leftovers must be cleared first; a note
    // still carrying it would be deleted at the end.
    for (uint32_t i = 0; i < list.count; ++i) {
        list.notes[i].flags &= ~kMergedAway;
    }
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if ((note.flags & kMergedAway) != 0 || !isUnpitchedBody(note.body)) {
            continue;
        }
        const int32_t flags = layerFlags(note.body->layerTypeSlots[0].type, track);
        if ((flags & kMergeLayerFlag) == 0 || ((flags & kGroupOnlyLayerFlag) != 0 && note.audioGroupId == 0)) {
            continue;
        }
        if (note.audioGroupId == 0) {
            (void)note.body->resize(-1, 255, nullptr, 0.0f, -1);
            continue;
        }
        AudioGroup* group = findAudioGroup(gTracks[track], note.audioGroupId);
        note.audioGroup = group;
        if (group == nullptr) {
            note.audioGroupId = 0;
            continue;
        }
        mergeGroup(track, group);
    }
    // The index stays put after a deletion, so that the note moving into the gap is tested too,
    // and the count is read again on each turn.
    for (uint32_t i = 0; i < list.count;) {
        if ((list.notes[i].flags & kMergedAway) != 0) {
            deleteNote(i, track, -1, false, true);
        } else {
            ++i;
        }
    }
    // Merged notes may have been given earlier starts, so the list is put in order again last.
    sortTrackNotes(track, 0, false);
}
