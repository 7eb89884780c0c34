// Voice patterns: the table row of a window of chords that sound together is
// walked, each allowed pattern scored by how well every chord continues the
// voice it would join, and the cheapest taken with fixed tie-breaks; the
// crossing (alternative) tables only when no primary pattern fits.
#include <algorithm>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// A negative track index is ruled out before it is used to read `gTracks`.
bool trackHasTwoStaves() {
    const int32_t t = resolveTrack(-1);
    return t >= 0 && gTracks[t].noteListCount >= 2;
}

// Matches length, values and order. The length is compared first, so no more than `m` entries of
// the raw row are read.
bool same(const int32_t* row, size_t m, std::initializer_list<int32_t> pattern) {
    if (pattern.size() != m) {
        return false;
    }
    size_t i = 0;
    for (int32_t v : pattern) {
        if (row[i++] != v) {
            return false;
        }
    }
    return true;
}

bool sameVector(const std::vector<int32_t>& row, std::initializer_list<int32_t> pattern) {
    return same(row.data(), row.size(), pattern);
}

// Expects a primary family: anything other than the two-stave family, an alternative one included,
// maps to the one-staff alternative.
int32_t alternativeOf(int32_t family) {
    return family == kSlotFamilyTwoStaves ? kSlotFamilyTwoStavesAlternative : kSlotFamilyOneStaffAlternative;
}

// Also the largest window a family can serve, as `choosePattern` returns nothing for a window with
// more chords than voices.
int32_t familyVoices(int32_t family) {
    return family == kSlotFamilyTwoStaves || family == kSlotFamilyTwoStavesAlternative ? 8 : 4;
}

// The new pattern of an odd window replaces the held best on an equal cost.
bool oddTieBreak(const ChordWindow& window, const int32_t* next, const std::vector<int32_t>& best) {
    const size_t m = window.size();
    const int32_t half = static_cast<int32_t>(m / 2);
    // The middle chord is counted in both spans. With five chords, `P` covers chords 0 to 2 and
    // `Q` covers chords 2 to 4.
    const int32_t P = groupSpan(window, 0, half);
    const int32_t Q = groupSpan(window, half, static_cast<int32_t>(m) - 1);
    struct Pair {
        std::initializer_list<int32_t> upper;   // the middle chord joins the chords above
        std::initializer_list<int32_t> lower;
    };
    // Both patterns of a pair differ in which staff the middle chord goes to. With `P` at 5 and
    // `Q` at 9 the upper pattern wins, since joining the chords below would make the wider group;
    // equal spans also favour the upper one. Patterns outside these pairs leave the held best in
    // place.
    static const Pair kPairs[] = {
        {{0, 1, 4}, {0, 4, 5}},
        {{0, 2, 1, 4, 5}, {0, 1, 4, 6, 5}},
        {{0, 2, 3, 1, 4, 6, 5}, {0, 2, 1, 4, 6, 7, 5}},
    };
    for (const Pair& pair : kPairs) {
        if (same(next, m, pair.upper) && sameVector(best, pair.lower) && Q >= P) {
            return true;
        }
        if (same(next, m, pair.lower) && sameVector(best, pair.upper) && Q < P) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Two staves need a track that has them. Mode 0 then uses them for any window, mode 2 only for
// three or more chords or a connection below, and other modes stay on one staff. In mode 2 a
// window of two chords without a connection therefore gets the one-staff table.
int32_t choosePatternTable(int32_t windowSize, const TranscriptionSettings& settings, bool connectsBelow) {
    if (trackHasTwoStaves() &&
        (settings.staffMode == 0 || (settings.staffMode == 2 && (windowSize >= 3 || connectsBelow)))) {
        return kSlotFamilyTwoStaves;
    }
    return kSlotFamilyOneStaff;
}

// Filters rows on behalf of `choosePattern`, which asks only when `patternMode` is 0. An empty
// window is accepted first because `front` and `back` need a chord.
bool patternAllowed(const ChordWindow& window, const int32_t* pattern) {
    const size_t m = window.size();
    if (m == 0) {
        return true;
    }
    const uint8_t top = chordHeadVoice(*window.front());
    const uint8_t bottom = chordHeadVoice(*window.back());
    if (same(pattern, m, {1, 4, 6, 5}) || same(pattern, m, {1, 4, 6, 7, 5})) {
        return false;
    }
    // These rows leave voice 4 unused below voice 5, so they pass only if the outer chords already
    // hold voices 0 and 5.
    if (same(pattern, m, {0, 2, 1, 5}) || same(pattern, m, {0, 2, 3, 1, 5})) {
        return top == 0 && bottom == 5;
    }
    return true;
}

// On entry `family` names the primary table family; on return it names the one the result belongs
// to. The result is the cheapest fitting row, else the cheapest row that was too wide, else empty.
// An oversized or empty window returns empty and leaves `family` unchanged.
std::vector<int32_t> choosePattern(const ChordWindow& window, float barLength, const NoteOrder& byStart,
                                   const NoteOrder& byEnd, int32_t* family,
                                   const TranscriptionSettings& settings, int32_t extra, bool preferSplit) {
    const size_t m = window.size();
    std::vector<int32_t> best;
    std::vector<int32_t> fallback;
    float bestCost = 0.0f;
    float fallbackCost = 0.0f;
    bool fallbackFromPrimary = false;
    const int32_t primary = *family;
    if (m == 0 || m > static_cast<size_t>(familyVoices(primary))) {
        return best;
    }
    int32_t table = primary;
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        const bool alternative = attempt == 1;
        // A family holds one record per window size in a row, so three chords use the record two
        // places after the family's first.
        const SlotTableRecord& record = gSlotTables[table + static_cast<int32_t>(m) - 1];
        for (int32_t r = 0; r < record.rowCount; ++r) {
            const int32_t* row = record.rows[r];
            if (settings.patternMode == 0 && !patternAllowed(window, row)) {
                continue;
            }
            bool contradicts = false;
            for (size_t i = 0; i < m && !contradicts; ++i) {
                const int32_t head = chordHeadIndex(*window[i]);
                const NoteRecord& note = noteOf(head);
                const uint8_t voice = note.setMarks[kVoiceMark];
                const uint8_t staff = note.setMarks[kStaffMark];
                // Marks already on a chord's head note are binding: a chord marked voice 1 rejects
                // a row that gives it 0. An upper staff lock accepts voices 0 to 3, a lower one 4
                // and above.
                contradicts = (voice != kVoiceUnassigned && voice != row[i]) ||
                              (staff == kStaffLockUpper && row[i] > 3) ||
                              (staff == kStaffLockLower && row[i] < 4);
            }
            if (contradicts) {
                continue;
            }
            std::vector<int32_t> voices(row, row + m);
            // With no start order to compare against, this mode takes the first row that agrees
            // with the marks, without scoring, so the row order in the table decides.
            if (settings.voiceMode == 2 && byStart.empty()) {
                *family = table;
                return voices;
            }
            float cost = 0.0f;
            // Two chords with no extra ones are scored strictly; one extra chord brings the sum to
            // 3 and lifts that.
            const bool strict = static_cast<int32_t>(m) + extra < 3;
            for (size_t i = 0; i < m; ++i) {
                cost += combinedVoiceCost(*window[i], row[i], barLength, byStart, byEnd, settings, strict);
            }
            // Rows that are too wide are not thrown away but held as a fallback, kept apart from
            // `best` so that any row that fits beats them whatever its cost.
            if (assignmentTooWide(window, voices, settings)) {
                // A fallback from the primary table is not replaced by one from the alternative
                // table, even a cheaper one.
                if (alternative && fallbackFromPrimary) {
                    continue;
                }
                if (fallback.empty() || cost < fallbackCost) {
                    fallback = voices;
                    fallbackCost = cost;
                    fallbackFromPrimary = !alternative;
                }
                continue;
            }
            // Takes the split into voices 0 and 4 as soon as it is reached, even if an earlier row
            // was cheaper. It comes after the width test, so a split that is too wide is not taken
            // this way.
            if (settings.voiceMode == 0 && preferSplit && m == 2 && extra == 0 && same(row, m, {0, 4})) {
                *family = table;
                return voices;
            }
            // The strict comparison keeps the earlier row on equal cost, so reordering table rows
            // can change results. Only the odd window sizes in voice mode 0 get a further
            // tie-break.
            if (best.empty() || cost < bestCost) {
                best = voices;
                bestCost = cost;
            } else if (cost == bestCost && settings.voiceMode == 0 && (m == 3 || m == 5 || m == 7) &&
                       oddTieBreak(window, row, best)) {
                best = voices;
            }
        }
        if (!best.empty()) {
            *family = table;
            return best;
        }
        // A single chord has nothing to cross with, so the second table is not tried.
        if (m < 2) {
            break;
        }
        table = alternativeOf(primary);
    }
    *family = fallbackFromPrimary ? primary : alternativeOf(primary);
    return fallback;
}

// Moves a chord from voice 1 to 0, or from 5 to 4, when the first voice of its staff is unused. A
// chord whose head already held the old voice keeps it: {1, 5} becomes {0, 4}, but {1, 4} if the
// top chord was in voice 1 before. Patterns not listed here stay as they are.
void fixLoneVoices(const ChordWindow& window, std::vector<int32_t>& voices) {
    const size_t m = std::min(window.size(), voices.size());
    const auto had = [&](size_t i, uint8_t voice) { return chordHeadVoice(*window[i]) == voice; };
    const auto move = [&](size_t i, int32_t to, uint8_t unless) {
        if (!had(i, unless)) {
            voices[i] = to;
        }
    };
    // The tests read a copy because two of them can apply in turn: {1, 5} must still match the
    // second test after the first has changed the top voice.
    const std::vector<int32_t> p = voices;
    if (sameVector(p, {1})) {
        move(0, 0, 1);
    } else if (sameVector(p, {5})) {
        move(0, 4, 5);
    } else if (m == 2) {
        if (sameVector(p, {1, 4}) || sameVector(p, {1, 5})) {
            move(0, 0, 1);
        }
        if (sameVector(p, {0, 5}) || sameVector(p, {1, 5})) {
            move(1, 4, 5);
        }
    } else if (sameVector(p, {0, 1, 5})) {
        move(2, 4, 5);
    } else if (sameVector(p, {1, 4, 5})) {
        move(0, 0, 1);
    } else if (sameVector(p, {0, 2, 1, 5})) {
        move(3, 4, 5);
    } else if (sameVector(p, {1, 4, 6, 5})) {
        move(0, 0, 1);
    }
}

// Drops chords whose voice does not fit a window of this size, and returns whether all chords had
// a voice before anything was dropped. An empty window returns true. `original` receives the
// window as it was on entry.
bool pruneAssignedChords(ChordWindow& window, bool flag, const TranscriptionSettings& settings,
                         ChordWindow* original) {
    bool all = true;
    for (const Chord* chord : window) {
        all = all && chordHeadVoice(*chord) != kVoiceUnassigned;
    }
    if (original != nullptr) {
        *original = window;
    }
    bool removed = true;
    while (removed) {
        removed = false;
        const size_t n = window.size();
        // The limit applies to the voice's place within its staff. Up to three chords allow places
        // 0 and 1, four chords allow 0 to 2, and five or more allow all four places.
        const int32_t room = n <= 3 ? 1 : (n == 4 ? 2 : 3);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t voice = chordHeadVoice(*window[i]);
            if (voice == kVoiceUnassigned || voice > 7) {
                continue;
            }
            // With `flag` set in staff mode 2, a window of one or two chords loses its lower-staff
            // chords whatever their place.
            const bool lowerRule = flag && voice >= 4 && settings.staffMode == 2 && n <= 2;
            if (lowerRule || voice % 4 > room) {
                // The scan starts over after a removal, because the smaller window may lower the
                // limit. Of four chords, one in voice 3 goes first; with three left, one in voice
                // 2 now exceeds the limit of 1 and goes too.
                window.erase(window.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
                break;
            }
        }
    }
    return all;
}

// A chord already in voices 4 to 7 is enough; otherwise one possible link, backward or forward in
// time, decides. An empty window returns false.
bool connectsToLowerStaff(const ChordWindow& window, float barLength, const NoteOrder& byStart,
                          const NoteOrder& byEnd) {
    // The costs are asked with default settings, so the answer does not depend on the caller's
    // transcription settings.
    const TranscriptionSettings plain;
    for (const Chord* chord : window) {
        const uint8_t voice = chordHeadVoice(*chord);
        if (voice >= 4 && voice <= 7) {
            return true;
        }
        if (voiceCostBefore(*chord, 255, barLength, byEnd, plain, false) != kCostImpossible ||
            voiceCostAfter(*chord, 255, barLength, byStart, plain, false, false) != kCostImpossible) {
            return true;
        }
    }
    return false;
}
