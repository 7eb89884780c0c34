// Setting notes to a musical scale: every audible pitched note of the current
// document moves to the nearest step of a scale relative to the detected key,
// or to the step on the other side when the nearest would clash (a semitone,
// a whole tone or a tritone) with overlapping notes for most of its length.
// One note edit with an undo point. The seven-step modes (types 15 to 19)
// hold the key class, so Phrygian and Locrian leave a note on the key alone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio_internal.h"
#include "document/document.h"
#include "editing/editing.h"

namespace {

constexpr uint16_t kStringSettingToScale = 10733;
constexpr int32_t kMaxClasses = 9;
constexpr uint8_t kEnd = 255;

// Ascending pitch classes of each scale type (kEnd closes a list).
constexpr uint8_t kScaleClasses[kScaleTypeCount][kMaxClasses] = {
    {1, 3, 6, 8, 10, kEnd},              // 0 Pentatonic (absolute)
    {0, 2, 4, 5, 7, 9, 11, kEnd},        // 1 Major
    {0, 2, 3, 5, 7, 8, 11, kEnd},        // 2 Minor
    {0, 3, 6, 7, 10, kEnd},              // 3 Blues
    {0, 3, 4, 7, 9, kEnd},               // 4
    {0, 1, 4, 5, 7, 8, 11, kEnd},        // 5 Arabic
    {0, 2, 3, 6, 7, 8, 10, kEnd},        // 6
    {0, 1, 4, 5, 7, 8, 10, kEnd},        // 7
    {0, 2, 4, 6, 8, 10, kEnd},           // 8 Whole Tone
    {1, 3, 5, 7, 9, 11, kEnd},           // 9
    {0, 2, 3, 5, 6, 8, 9, 11, kEnd},     // 10
    {0, 2, 4, 5, 7, 9, 11, kEnd},        // 11 (absolute)
    {0, 1, 4, 5, 7, 8, 11, kEnd},        // 12 (tuned)
    {0, 2, 4, 7, 9, kEnd},               // 13
    {0, 1, 3, 4, 6, 7, 9, 10, kEnd},     // 14
    {0, 2, 3, 5, 7, 9, 10, kEnd},        // 15 with the key class
    {0, 1, 3, 5, 7, 8, 10, kEnd},        // 16 Phrygian Mode, with the key class
    {0, 2, 4, 6, 7, 9, 11, kEnd},        // 17 with the key class
    {0, 2, 4, 5, 7, 9, 10, kEnd},        // 18 with the key class
    {0, 1, 3, 5, 6, 8, 10, kEnd},        // 19 Locrian Mode, with the key class
};
constexpr bool kAdmittedMajor[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
constexpr bool kAdmittedMinor[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
constexpr float kTuning12[12] = {0.0f, -0.098f, 0.0f, 0.0f, -0.137f, -0.02f,
                                 0.0f, 0.02f, 0.137f, 0.0f, 0.0f, -0.117f};
constexpr int32_t kScaleArabic = 5;
constexpr int32_t kScaleTuned = 12;
constexpr int32_t kLookBackNotes = 256;

bool isAbsolute(int32_t type) { return type == 0 || type == 11; }

// Default move: frequency, pitch and every frequency of the body by the ratio.
void defaultShiftNotePitch(int32_t track, uint32_t index, float semitones) {
    NoteRecord& note = gTracks[track].noteLists[0].notes[index];
    if (std::fabs(semitones) < 0.01f) {
        return;
    }
    const float ratio = std::exp2(semitones / 12.0f);
    note.frequency *= ratio;
    note.pitch = std::clamp(note.pitch + semitones, 0.0f, 127.0f);
    NoteBody* body = note.body;
    if (body == nullptr) {
        return;
    }
    const int32_t values = body->valueCount();
    for (int32_t i = 0; i < values; ++i) {
        if (body->pitchTrack != nullptr) {
            body->pitchTrack[i] *= ratio;
        }
        if (body->formantTrack != nullptr) {
            body->formantTrack[i] *= ratio;
        }
    }
    for (int32_t m = 0; m < body->harmonicCount; ++m) {
        HarmonicArrays* arrays = body->harmonics[m];
        if (arrays == nullptr || arrays->frequencies == nullptr) {
            continue;
        }
        const int64_t count = static_cast<int64_t>(body->layerCounts[m]) * values;
        for (int64_t v = 0; v < count; ++v) {
            arrays->frequencies[v] *= ratio;
        }
    }
    markBodyEdited(body);
}

bool clashes(int32_t distance) {
    const int32_t d = std::abs(distance);
    return d == 1 || d == 2 || d == 6;
}

}  // namespace

void nearestScaleSteps(int32_t type, bool major, int32_t pc, int32_t* first, int32_t* second) {
    *first = 0;
    *second = 0;
    if (type < 0 || type >= kScaleTypeCount || pc < 0 || pc > 11) {
        return;
    }
    if ((type == 1 || type == 2) && !(major ? kAdmittedMajor : kAdmittedMinor)[pc]) {
        return;
    }
    const uint8_t* classes = kScaleClasses[type];
    int32_t count = 0;
    while (count < kMaxClasses && classes[count] != kEnd) {
        ++count;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (classes[i] == pc) {
            return;
        }
        if (classes[i] > pc) {
            const int32_t up = classes[i] - pc;
            const int32_t down = i > 0 ? classes[i - 1] - pc : classes[count - 1] - pc - 12;
            const bool upFirst = up <= -down;
            *first = upFirst ? up : down;
            *second = upFirst ? down : up;
            return;
        }
    }
    *first = classes[count - 1] - pc;
    *second = classes[0] - pc + 12;
}

void snapNotesToScale(int32_t type) {
    if (type < 0 || type >= kScaleTypeCount) {
        return;
    }
    if (!beginNoteEdit(kStringSettingToScale, true, false, true, nullptr)) {
        return;
    }
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        endNoteEdit(false, nullptr, false);
        return;
    }
    uint8_t key = 0;
    bool major = true;
    if (gAudioServiceHooks.detectMusicalScale) {
        const float end = std::min(120.0f, static_cast<float>(trackEndTime(t)));
        gAudioServiceHooks.detectMusicalScale(t, 0.0f, end, &key, &major);
    }
    NoteList& list = gTracks[t].noteLists[0];
    const int32_t n = static_cast<int32_t>(list.count);
    // Candidate pairs between the passes; has = false for notes the filter skips.
    struct Pair {
        bool has;
        int32_t first;
        int32_t second;
        int32_t pitch;
        int32_t pitchClass;
    };
    std::vector<Pair> pairs(static_cast<size_t>(n), Pair{false, 0, 0, 0, 0});
    for (int32_t j = 0; j < n; ++j) {
        NoteRecord& note = list.notes[j];
        bool missing = false;
        if (!layerLetsNoteSound(note, t, &missing) || note.body == nullptr ||
            note.body->isSingleValue()) {
            continue;
        }
        if (missing) {
            note.body->layerTypeSlots[0].type = kNoLayerType;
        }
        const auto p = static_cast<uint8_t>(note.pitch + 0.5f);
        const int32_t pc = p % 12;
        const int32_t cls = isAbsolute(type) ? pc : (pc - key + 12) % 12;
        Pair& pair = pairs[static_cast<size_t>(j)];
        pair.has = true;
        pair.pitch = p;
        pair.pitchClass = cls;
        nearestScaleSteps(type, major, cls, &pair.first, &pair.second);
    }
    for (int32_t j = 0; j < n; ++j) {
        Pair& pair = pairs[static_cast<size_t>(j)];
        if (!pair.has) {
            continue;
        }
        const NoteRecord& note = list.notes[j];
        float move = static_cast<float>(pair.first);
        if (pair.first != pair.second) {
            const float length = note.effectiveEnd - note.effectiveStart;
            float clash1 = 0.0f;
            float clash2 = 0.0f;
            for (int32_t k = std::max(0, j - kLookBackNotes); k < n; ++k) {
                const NoteRecord& other = list.notes[k];
                if (k != j && other.effectiveStart >= note.effectiveEnd) {
                    break;
                }
                const Pair& otherPair = pairs[static_cast<size_t>(k)];
                if (k == j || !otherPair.has || other.effectiveEnd <= note.effectiveStart) {
                    continue;
                }
                const float overlap = std::max(0.0f, std::min(note.effectiveEnd, other.effectiveEnd) -
                                                         std::max(note.effectiveStart, other.effectiveStart));
                // Notes before j have moved already (their first is 0 now).
                const int32_t otherPitch = static_cast<uint8_t>(other.pitch + 0.5f) + otherPair.first;
                if (clashes(pair.pitch + pair.first - otherPitch)) {
                    clash1 += overlap;
                }
                if (clashes(pair.pitch + pair.second - otherPitch)) {
                    clash2 += overlap;
                }
            }
            const float share = std::min(0.95f, std::max(0.67f, 1.3f - length));
            if (clash1 >= share * length && clash1 > clash2) {
                move = static_cast<float>(pair.second);
            }
        }
        if (type == kScaleArabic) {
            if (pair.pitchClass == 1 || pair.pitchClass == 11) {
                move -= 0.5f;
            } else if (pair.pitchClass == 10) {
                move += 0.5f;
            }
        } else if (type == kScaleTuned) {
            move += kTuning12[pair.pitchClass];
        }
        if (move != 0.0f) {
            if (gAudioServiceHooks.shiftNotePitch) {
                gAudioServiceHooks.shiftNotePitch(t, static_cast<uint32_t>(j), move);
            } else {
                defaultShiftNotePitch(t, static_cast<uint32_t>(j), move);
            }
        }
        setProgress(100 * (j + 1) / n, nullptr);
        pair.first = 0;
        pair.second = 0;
    }
    endNoteEdit(false, nullptr, false);
}
