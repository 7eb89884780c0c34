// The Chord effect's voices: the diatonic chord of the note's scale degree in
// the scale in effect where the note begins, an octave above or below.
#include <cmath>
#include <cstdlib>

#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/scale_map.h"

namespace {

// A chord: up to 4 pitch classes above the key, -1 unused.
struct ChordChoice {
    // Unused entries must come last, because reading stops at the first -1.
    int8_t tones[4];
};
// A row of chords containing one degree: up to 5, count first.
struct ChordRow {
    // 0 marks a degree without a chord, for which no voices are made.
    int8_t count;
    ChordChoice chords[5];
};

// [minor][degree]: the chords holding the degree, choice 0 first.
const ChordRow kChordEffectChoices[2][12] = {
    {
        {3, {{{0, 4, 7, -1}}, {{5, 9, 0, -1}}, {{9, 0, 4, -1}}}},
        {0, {}},
        {4, {{{7, 11, 2, -1}}, {{7, 11, 2, 5}}, {{2, 5, 9, -1}}, {{11, 2, 5, 8}}}},
        {0, {}},
        {3, {{{0, 4, 7, -1}}, {{9, 0, 4, -1}}, {{4, 7, 11, -1}}}},
        {3, {{{5, 9, 0, -1}}, {{2, 5, 9, -1}}, {{11, 2, 5, 8}}}},
        {0, {}},
        {4, {{{7, 11, 2, -1}}, {{0, 4, 7, -1}}, {{7, 11, 2, 5}}, {{4, 7, 11, -1}}}},
        {1, {{{11, 2, 5, 8}}}},
        {3, {{{5, 9, 0, -1}}, {{9, 0, 4, -1}}, {{2, 5, 9, -1}}}},
        {0, {}},
        {4, {{{7, 11, 2, -1}}, {{7, 11, 2, 5}}, {{4, 7, 11, -1}}, {{11, 2, 5, 8}}}},
    },
    {
        {3, {{{0, 3, 7, -1}}, {{5, 8, 0, -1}}, {{8, 0, 3, -1}}}},
        {0, {}},
        {5, {{{7, 11, 2, -1}}, {{7, 11, 2, 5}}, {{2, 5, 9, -1}}, {{10, 2, 5, -1}}, {{11, 2, 5, 8}}}},
        {3, {{{0, 3, 7, -1}}, {{8, 0, 3, -1}}, {{3, 7, 10, -1}}}},
        {0, {}},
        {4, {{{5, 8, 0, -1}}, {{2, 5, 9, -1}}, {{10, 2, 5, -1}}, {{11, 2, 5, 8}}}},
        {0, {}},
        {4, {{{7, 11, 2, -1}}, {{0, 3, 7, -1}}, {{7, 11, 2, 5}}, {{3, 7, 10, -1}}}},
        {3, {{{5, 8, 0, -1}}, {{8, 0, 3, -1}}, {{11, 2, 5, 8}}}},
        {1, {{{2, 5, 9, -1}}}},
        {2, {{{3, 7, 10, -1}}, {{10, 2, 5, -1}}}},
        {3, {{{7, 11, 2, -1}}, {{7, 11, 2, 5}}, {{11, 2, 5, 8}}}},
    },
};

// Rounds down for negative a too, given a positive b: -1 / 12 gives -1 and -13 / 12 gives -2.
int32_t floorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Writes semitone offsets from the note's rounded pitch, nearest first, and returns how many. In a
// major scale on key 0, pitch 64 is degree 4; choice 0 above gives 72, 76 and 79, so 8, 12 and 15.
// Below, the result is -9, -12 and -16.
int32_t chordEffectVoices(const NoteRecord* note, const NoteBody* body, int32_t choice,
                          bool below, float* offsets, int32_t capacity, int32_t track,
                          int32_t frameStep) {
    const int32_t t = resolveTrack(track);
    if (t < 0 || note == nullptr || body == nullptr || offsets == nullptr) {
        return 0;
    }
    int32_t scale = 0;
    int32_t key = 0;
    (void)scaleEntryAt(&scale, &key, note->start, t, body->layerTypeSlots[0].type, nullptr, false,
                       nullptr);
    const auto w = static_cast<int32_t>(std::lround(body->meanPitch(frameStep, -1, -1, false, t)));
    // The inner double modulo keeps the pitch class within 0 to 11 even for a negative pitch.
    const int32_t degree = ((w % 12 + 12) % 12 - key + 12) % 12;
    const ChordRow& row = kChordEffectChoices[scaleIsMinor(scale) ? 1 : 0][degree];
    if (row.count == 0) {
        return 0;
    }
    // A negative choice becomes 0 and one past the row takes its last chord.
    const ChordChoice& chord = row.chords[std::min<int32_t>(std::max(choice, 0) & 0xFF, row.count - 1)];
    const int32_t base = 12 * floorDiv(w, 12) + (below ? -12 : 12);
    int32_t n = 0;
    // The capacity cuts the chord's tones before the sort, so a small buffer gets the first tones,
    // not the nearest.
    for (int32_t k = 0; k < 4 && n < capacity; ++k) {
        if (chord.tones[k] < 0) {
            break;
        }
        // Tones wrap inside one octave from C: on key 7 the tones 0, 4, 7 become 7, 11, 2, with
        // the fifth lowest.
        offsets[n++] = static_cast<float>((key + chord.tones[k]) % 12 + base - w);
    }
    // Stable exchange sort by magnitude.
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t k = 0; k + 1 < n; ++k) {
            if (std::fabs(offsets[k]) > std::fabs(offsets[k + 1])) {
                std::swap(offsets[k], offsets[k + 1]);
            }
        }
    }
    return n;
}
