/*
 * Turns a shared list of chord candidates into harmonic labels, step by step. Notes become a
 * 12-bit pitch-class set, a table gives the set a quality, unrecognised sets may borrow a
 * neighbour's chord, and roots follow from set and quality. Around a chord a context of nine slots
 * is then filled, from which a tonic is guessed, degrees are written and known degree sequences
 * are searched. Order matters: inheritance copies set and quality but not the root, so roots come
 * after it, contexts need roots, and the pattern search needs the degrees that countForeignChords
 * stores.
 */
#include "legacy/chord_functions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "document/track_store.h"

// Order vectors and context slots refer to chords by index in this list, so sorting or erasing
// elements would make them point at other chords.
std::vector<ChordCandidate> gChordCandidates;

namespace {

// Rows are keyed by a pitch-class set shifted down until its lowest member sits at bit 0. Shifting
// does not rotate, so inversions need rows of their own: the major triad appears as 145 (bits 0,
// 4, 7), 265 (0, 3, 8) and 545 (0, 5, 9).
struct SetQuality {
    uint16_t set;
    uint8_t quality;
    // Which chord member the lowest pitch class is: 0 root, 1 third, 2 fifth, 3 seventh. For 255
    // assignChordRoots takes the lowest pitch class as the root.
    uint8_t rootMember;
};

constexpr SetQuality kSetQualities[] = {
    {73, 0x10, 255}, {137, 0x4, 0},  {145, 0x2, 0},  {265, 0x2, 1},  {273, 0x20, 255},
    {275, 0xD, 3},   {289, 0x4, 2},  {291, 0xB, 3},  {297, 0x5, 2},  {305, 0xD, 2},
    {329, 0x3, 1},   {393, 0xB, 1},  {529, 0x4, 1},  {545, 0x2, 2},  {549, 0x5, 3},
    {553, 0x3, 2},   {561, 0xB, 2},  {581, 0x3, 3},  {585, 0x11, 255}, {657, 0x5, 1},
    {785, 0xD, 1},   {1161, 0x5, 0}, {1169, 0x3, 0}, {2185, 0xD, 0}, {2193, 0xB, 0}};

struct Progression {
    uint8_t degrees[5];
    // Degrees beyond this length are zero-filled and would otherwise read as the tonic.
    int32_t length;
    int32_t keyMode;   // -1 any
};

// detectProgression stops at the first hit, so a longer sequence has to stand before a shorter one
// it begins with, as {0, 5, 7, 5} does before {0, 5, 7}.
constexpr Progression kProgressions[] = {
    {{0, 5, 7, 5}, 4, -1},    {{0, 5, 0, 7}, 4, -1},    {{0, 5, 7}, 3, -1},       {{0, 7, 5}, 3, -1},
    {{0, 5, 2, 7, 0}, 5, 1},  {{4, 9, 2, 7, 0}, 5, 1},  {{0, 9, 5, 7, 0}, 5, 1},  {{0, 9, 5, 7}, 4, 1},
    {{0, 5, 9, 7}, 4, 1},     {{0, 7, 9, 5}, 4, 1},     {{0, 9, 2, 7}, 4, 1},     {{0, 4, 5, 0}, 4, 1},
    {{0, 2, 7}, 3, 1},        {{0, 11, 5}, 3, 1},       {{0, 8, 5, 10, 0}, 5, 0}, {{0, 10, 8, 7}, 4, 0}};

constexpr float kContextSeconds = 15.0f;

bool slotMatches(const ChordContextSlot& slot, uint8_t degree) {
    if (slot.root < 0 || slot.degree != degree) {
        return false;
    }
    // A slot without a valid chord index passes on its degree alone. A listed chord must not carry
    // the foreign bit 0x1, so that bit has to be settled for the neighbours before patterns are
    // searched.
    return slot.chord < 0 || static_cast<size_t>(slot.chord) >= gChordCandidates.size() ||
           (gChordCandidates[slot.chord].functionFlags & 0x1) == 0;
}

// A missing chord reads as quality 0, so callers can test quality bits without checking the index
// first.
uint8_t chordQualityAt(const ChordContextSlot& slot) {
    return slot.chord >= 0 && static_cast<size_t>(slot.chord) < gChordCandidates.size()
               ? gChordCandidates[slot.chord].quality
               : 0;
}

}  // namespace

bool appendChordCandidate(const ChordCandidate& candidate) {
    if (gChordCandidates.size() >= kMaxChordCandidates) {
        return false;
    }
    gChordCandidates.push_back(candidate);
    return true;
}

// Halves round up: 59.5 becomes 60 and gives class 0. Clamping keeps the class from going
// negative, which would make the shift in classifyChords invalid.
int32_t pitchClassOfPitch(float pitch) {
    const double rounded = std::clamp(std::trunc(static_cast<double>(pitch) + 0.5), 0.0, 127.0);
    return static_cast<int32_t>(rounded) % 12;
}

void chordQualityOfSet(uint16_t shiftedSet, uint8_t* quality, uint8_t* rootMember) {
    *quality = 0;
    *rootMember = 255;
    for (const SetQuality& entry : kSetQualities) {
        if (entry.set == shiftedSet) {
            *quality = entry.quality;
            *rootMember = entry.rootMember;
            return;
        }
    }
}

// Example: pitches 67, 71 and 74 give classes 7, 11 and 2, which is set 2180. Shifted down by 2 it
// becomes 545, listed as major with root member 2.
void classifyChords() {
    const int32_t t = resolveTrack(-1);
    for (ChordCandidate& chord : gChordCandidates) {
        chord.quality = 0;
        chord.rootMember = 255;
        uint16_t set = 0;
        if (t >= 0) {
            const NoteList& list = gTracks[t].noteLists[0];
            for (int32_t i = 0; i < chord.noteCount; ++i) {
                if (chord.notes[i] >= 0 && static_cast<uint32_t>(chord.notes[i]) < list.count) {
                    set |= static_cast<uint16_t>(1u << pitchClassOfPitch(list.notes[chord.notes[i]].pitch));
                }
            }
        }
        chord.pitchClasses = set;
        // No table row has fewer than three classes, and an empty set has no lowest bit to shift
        // down.
        if (std::popcount(set) < 3) {
            continue;
        }
        chordQualityOfSet(static_cast<uint16_t>(set >> std::countr_zero(set)), &chord.quality, &chord.rootMember);
    }
}

// Converts rootMember into the rank of the root among the set bits, counted upwards, then walks
// the set to that bit. Set 2180 with root member 2 is a triad of rank 2, and its second set bit is
// 7, so the root is G.
void assignChordRoots() {
    for (ChordCandidate& chord : gChordCandidates) {
        chord.root = kNoPitchClass;
        if (chord.quality == 0) {
            continue;
        }
        int32_t r = 0;
        const uint8_t code = chord.rootMember;
        // A seventh chord with its third lowest has the fifth and seventh before the root, hence
        // rank 4; with its seventh lowest the root comes next, hence rank 2.
        if ((chord.quality & kChordSeventh) != 0) {
            r = code == 0 || code == 255 ? 1 : code == 1 ? 4 : code == 2 ? 3 : code == 3 ? 2 : 0;
        } else {
            r = code == 0 || code == 255 ? 1 : code == 1 ? 3 : code == 2 ? 2 : 0;
        }
        for (int32_t pc = 0, seen = 0; pc < 12 && r > 0; ++pc) {
            // The increment runs just on set bits, because && skips it elsewhere, and seen equals
            // r at most once, so the loop needs no break.
            if ((chord.pitchClasses & (1u << pc)) != 0 && ++seen == r) {
                chord.root = static_cast<uint8_t>(pc);
            }
        }
    }
}

// Sorts indices and leaves the chords in place, so stored indices stay valid. Chords with equal
// starts come out in no fixed order, as std::sort is not stable.
std::vector<int32_t> orderChordsByStart() {
    std::vector<int32_t> order(gChordCandidates.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int32_t>(i);
    }
    std::sort(order.begin(), order.end(),
              [](int32_t a, int32_t b) { return gChordCandidates[a].start < gChordCandidates[b].start; });
    return order;
}

// Lets an unrecognised chord of at least four pitch classes take over an adjacent recognised one.
// It works in place, so a chord that has just inherited can serve the next one as its earlier
// neighbour, and a label can spread forward through a run.
void inheritNeighbourChords(const std::vector<int32_t>& order) {
    const int32_t count = static_cast<int32_t>(order.size());
    for (int32_t x = 0; x < count; ++x) {
        ChordCandidate& y = gChordCandidates[order[x]];
        const bool before = x > 0 && gChordCandidates[order[x - 1]].quality != 0;
        const bool after = x + 1 < count && gChordCandidates[order[x + 1]].quality != 0;
        if (y.quality != 0 || !(before || after) || std::popcount(y.pitchClasses) < 4) {
            continue;
        }
        int32_t marks[12] = {};
        int32_t ones = 0;
        int32_t twos = 0;
        for (int32_t a = 0; a < 12; ++a) {
            if ((y.pitchClasses & (1u << a)) == 0) {
                continue;
            }
            int32_t close = 0;
            for (int32_t b = 0; b < 12; ++b) {
                // Distances 10 and 11 are 2 and 1 taken across the octave; 6 is the tritone. In
                // {0, 4, 8, 11} the one close pair is 0 and 11, so these two get mark 1 and the
                // others 0.
                const int32_t d = std::abs(a - b);
                if (b != a && (y.pitchClasses & (1u << b)) != 0 &&
                    (d == 1 || d == 2 || d == 6 || d == 10 || d == 11)) {
                    ++close;
                }
            }
            marks[a] = std::min(close, 2);
            ones += marks[a] == 1 ? 1 : 0;
            twos += marks[a] == 2 ? 1 : 0;
        }
        if (!((twos == 0 && (ones == 0 || ones == 2)) || (twos == 1 && ones == 0))) {
            continue;
        }
        // The later neighbour is tried first and wins if both would fit.
        for (int32_t neighbour : {x + 1, x - 1}) {
            if (neighbour < 0 || neighbour >= count) {
                continue;
            }
            const ChordCandidate& n = gChordCandidates[order[neighbour]];
            if (n.quality == 0) {
                continue;
            }
            bool zerosIn = true;
            int32_t onesIn = 0;
            for (int32_t a = 0; a < 12; ++a) {
                if ((y.pitchClasses & (1u << a)) == 0) {
                    continue;
                }
                const bool in = (n.pitchClasses & (1u << a)) != 0;
                zerosIn = zerosIn && (marks[a] != 0 || in);
                onesIn += marks[a] == 1 && in ? 1 : 0;
            }
            // The neighbour must hold every class of mark 0 and, where two classes have mark 1,
            // exactly one of them. {0, 4, 8, 11} fits a neighbour {4, 8, 11}: 4 and 8 are shared,
            // and of the pair just 11 is.
            if (zerosIn && onesIn <= 1 && (ones != 2 || onesIn >= 1)) {
                y.pitchClasses = n.pitchClasses;
                y.quality = n.quality;
                y.rootMember = n.rootMember;
                break;
            }
        }
    }
}

// Walks outwards from the chord in both directions in turn, one chord per side and pass. Slots run
// in order of start, and because shifts move the chord away from the middle, its final slot is
// stored in ownSlot.
void buildChordContext(const std::vector<int32_t>& order, int32_t position) {
    ChordCandidate& y = gChordCandidates[order[position]];
    ChordContextSlot* slots = y.context;
    for (int32_t i = 0; i < kChordContextSlots; ++i) {
        slots[i] = ChordContextSlot{};
    }
    int32_t own = kChordOwnSlotStart;
    // A chord without a root still takes a slot, but its root of -1 makes the later steps pass
    // over it.
    slots[own].root = y.root == kNoPitchClass ? -1 : static_cast<int8_t>(y.root);
    slots[own].chord = order[position];
    const int32_t count = static_cast<int32_t>(order.size());
    struct Direction {
        int32_t step;
        int32_t slot;
        int32_t position;
        bool open;
        uint8_t lastQuality;
    };
    Direction dirs[2] = {{1, own + 1, position + 1, position + 1 < count, y.quality},
                         {-1, own - 1, position - 1, position - 1 >= 0, y.quality}};
    // The gap is measured to the centre chord, not to the chord visited before. The first test
    // limits earlier chords, the second later ones.
    const auto near = [&](int32_t p) {
        const ChordCandidate& c = gChordCandidates[order[p]];
        return y.start - c.end <= kContextSeconds && c.start - y.end <= kContextSeconds;
    };
    // Moves the contents, both write positions and own together, since they would otherwise
    // disagree about which slot is which.
    const auto shiftSlots = [&](int32_t amount) {   // positive: towards slot 8
        ChordContextSlot moved[kChordContextSlots];
        for (int32_t i = 0; i < kChordContextSlots; ++i) {
            const int32_t from = i - amount;
            moved[i] = from >= 0 && from < kChordContextSlots ? slots[from] : ChordContextSlot{};
        }
        for (int32_t i = 0; i < kChordContextSlots; ++i) {
            slots[i] = moved[i];
        }
        dirs[0].slot += amount;
        dirs[1].slot += amount;
        own += amount;
    };
    while (dirs[0].open || dirs[1].open) {
        for (Direction& dir : dirs) {
            if (!dir.open) {
                continue;
            }
            const int32_t index = order[dir.position];
            const ChordCandidate& n = gChordCandidates[index];
            // A neighbour is stored when its quality is known and differs from the last one stored
            // on its side, starting from the centre chord's own. A run of equal qualities
            // therefore fills one slot at most.
            if (n.quality != 0 && n.quality != dir.lastQuality) {
                slots[dir.slot].root = n.root == kNoPitchClass ? -1 : static_cast<int8_t>(n.root);
                slots[dir.slot].chord = index;
                dir.lastQuality = n.quality;
                dir.slot += dir.step;
                // A side that has filled its last slot closes without a shift, having no free
                // slots to pass on.
                if (dir.slot < 0 || dir.slot >= kChordContextSlots) {
                    dir.open = false;
                    continue;
                }
            }
            dir.position += dir.step;
            if (dir.position < 0 || dir.position >= count || !near(dir.position)) {
                dir.open = false;
                if (dir.step > 0) {
                    // An exhausted side hands its free slots to the other. If one later chord was
                    // stored and slot 6 is next, the shift is 3: own goes from 4 to 7 and the
                    // backward side's next slot from 3 to 6.
                    shiftSlots(kChordContextSlots - dir.slot);
                } else {
                    shiftSlots(-(dir.slot + 1));
                }
            }
        }
    }
    y.ownSlot = static_cast<uint8_t>(own);
}

// Prefers a root that has other roots both 5 and 7 semitones away to one that has just one of
// these distances. Roots 0, 5 and 7 give 0, which sees both distances; 5 and 7 see one each.
uint8_t contextTonic(const ChordContextSlot* context) {
    int32_t h[12] = {};
    const auto usable = [&](int32_t i) {
        return context[i].root >= 0 && (chordQualityAt(context[i]) & (kChordDiminished | kChordAugmented)) == 0;
    };
    for (int32_t i = 0; i < kChordContextSlots; ++i) {
        if (usable(i)) {
            ++h[context[i].root];
        }
    }
    int32_t answer = -1;
    bool strong = false;
    int32_t heldSteps = 0;
    for (int32_t i = 0; i < kChordContextSlots; ++i) {
        if (!usable(i)) {
            continue;
        }
        const int32_t r = context[i].root;
        int32_t intervals[12] = {};
        for (int32_t j = 0; j < kChordContextSlots; ++j) {
            if (j != i && usable(j)) {
                const int32_t d = std::abs(context[j].root - r);
                if (d >= 1 && d <= 11) {
                    ++intervals[d];
                }
            }
        }
        const int32_t steps = intervals[2] + intervals[10];
        if (intervals[5] > 0 && intervals[7] > 0) {
            // Testing !strong first matters, because answer may still be -1 and must not index h.
            // Between strong candidates the more frequent root wins, then the one with fewer roots
            // a whole tone away.
            if (!strong || h[r] > h[answer] || (h[r] == h[answer] && steps < heldSteps)) {
                answer = r;
                heldSteps = steps;
                strong = true;
            }
        } else if (!strong && intervals[5] + intervals[7] > 0) {
            if (answer < 0 || h[r] > h[answer]) {
                answer = r;
                heldSteps = steps;
            } else if (h[r] == h[answer]) {
                // Equal counts clear a weak answer: roots 0 and 7, once each, give no tonic. A
                // strong candidate found later can still set one.
                answer = -1;
            }
        }
    }
    return answer < 0 ? kNoPitchClass : static_cast<uint8_t>(answer);
}

// Besides counting, this stores the degrees that findDegreePattern compares. The tonic has to lie
// in 0 to 11, because the wrap adds 12 just once: root 2 over tonic 7 gives -5 + 12 = 7.
void countForeignChords(ChordContextSlot* context, int32_t ownSlot, int32_t tonic, int32_t* foreignToMajor,
                        int32_t* foreignToMinor, bool* ownForeignToMajor, bool* ownForeignToMinor) {
    *foreignToMajor = 0;
    *foreignToMinor = 0;
    *ownForeignToMajor = false;
    *ownForeignToMinor = false;
    for (int32_t i = 0; i < kChordContextSlots; ++i) {
        ChordContextSlot& slot = context[i];
        if (slot.root < 0) {
            continue;
        }
        const int32_t d = slot.root < tonic ? slot.root - tonic + 12 : slot.root - tonic;
        slot.degree = static_cast<uint8_t>(d);
        const uint8_t q = chordQualityAt(slot);
        const bool major = (q & kChordMajor) != 0;
        const bool minor = (q & kChordMinor) != 0;
        const bool diminished = (q & kChordDiminished) != 0;
        const bool augmented = (q & kChordAugmented) != 0;
        // Major keeps major chords on 0, 5 and 7, minor ones on 2, 4 and 9 and a diminished one on
        // 11. A minor chord on 5 is thus foreign to major but not to minor.
        const bool foreignMajor = d == 1 || d == 3 || d == 6 || d == 8 || d == 10 ||
                                  (!major && (d == 0 || d == 5 || d == 7)) ||
                                  (!minor && (d == 2 || d == 4 || d == 9)) || (!diminished && d == 11);
        const bool foreignMinor = d == 1 || d == 4 || d == 6 || (!minor && !diminished && d == 2) ||
                                  (!major && !augmented && d == 3) || (!major && !minor && (d == 5 || d == 7)) ||
                                  (major && (d == 8 || d == 10)) || (!diminished && (d == 9 || d == 11));
        if (foreignMajor) {
            ++*foreignToMajor;
            *ownForeignToMajor = *ownForeignToMajor || i == ownSlot;
        }
        if (foreignMinor) {
            ++*foreignToMinor;
            *ownForeignToMinor = *ownForeignToMinor || i == ownSlot;
        }
    }
}

// Bits are added and never cleared here, so functionFlags has to start at 0. The degree test needs
// countForeignChords before it, and detectProgression after it, since that may empty the own slot.
void setChordFunctionFlags(int32_t chord) {
    ChordCandidate& c = gChordCandidates[chord];
    if (c.keyMode == 0) {
        c.functionFlags |= 0x2;
    }
    if ((c.quality & (kChordDiminished | kChordAugmented)) != 0 ||
        ((c.quality & kChordMinor) != 0 && (c.quality & kChordMajorSeventh) != 0)) {
        c.functionFlags |= 0x4;
    }
    if ((c.quality & kChordSeventh) != 0 && c.ownSlot < kChordContextSlots && c.context[c.ownSlot].degree != 7) {
        c.functionFlags |= 0x8;
    }
}

// Tries the windows that contain slot lastStart, earliest first. For lastStart 7 and length 5 they
// start at 3 and 4, as a start at 5 would run past slot 8. The end is exclusive, and both outputs
// keep their values on failure.
bool findDegreePattern(const ChordContextSlot* context, int32_t lastStart, const uint8_t* degrees, int32_t length,
                       int32_t* first, int32_t* end) {
    for (int32_t m = std::max(0, lastStart - length + 1); m <= lastStart && m + length <= kChordContextSlots; ++m) {
        bool match = true;
        for (int32_t i = 0; i < length && match; ++i) {
            match = slotMatches(context[m + i], degrees[i]);
        }
        if (match) {
            *first = m;
            *end = m + length;
            return true;
        }
    }
    return false;
}

bool findDegreePattern2(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, int32_t* first,
                        int32_t* end) {
    const uint8_t degrees[] = {d0, d1};
    return findDegreePattern(context, lastStart, degrees, 2, first, end);
}

bool findDegreePattern3(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        int32_t* first, int32_t* end) {
    const uint8_t degrees[] = {d0, d1, d2};
    return findDegreePattern(context, lastStart, degrees, 3, first, end);
}

bool findDegreePattern4(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        uint8_t d3, int32_t* first, int32_t* end) {
    const uint8_t degrees[] = {d0, d1, d2, d3};
    return findDegreePattern(context, lastStart, degrees, 4, first, end);
}

bool findDegreePattern5(const ChordContextSlot* context, int32_t lastStart, uint8_t d0, uint8_t d1, uint8_t d2,
                        uint8_t d3, uint8_t d4, int32_t* first, int32_t* end) {
    const uint8_t degrees[] = {d0, d1, d2, d3, d4};
    return findDegreePattern(context, lastStart, degrees, 5, first, end);
}

// The matched window covers the chord's own slot. Key mode, degrees and the neighbours' foreign
// bits have to be in place beforehand.
void detectProgression(int32_t chord) {
    ChordCandidate& y = gChordCandidates[chord];
    const int32_t e = y.ownSlot;
    int32_t first = 0;
    int32_t end = 0;
    bool matched = false;
    for (const Progression& p : kProgressions) {
        if ((p.keyMode < 0 || p.keyMode == y.keyMode) &&
            findDegreePattern(y.context, e, p.degrees, p.length, &first, &end)) {
            matched = true;
            break;
        }
    }
    if (matched) {
        y.progressionFlags |= 0x1;
        int32_t closeFirst = 0;
        int32_t closeEnd = 0;
        // This search uses the full context, so the pair may reach one slot beyond the matched
        // window. closeFirst is the slot of degree 7.
        if (findDegreePattern2(y.context, e, 7, 0, &closeFirst, &closeEnd)) {
            const ChordContextSlot& slot = y.context[closeFirst];
            const uint8_t q = chordQualityAt(slot);
            const bool foreign = slot.chord >= 0 && (gChordCandidates[slot.chord].functionFlags & 0x1) != 0;
            if ((q & kChordSeventh) != 0 && (q & kChordMajorSeventh) == 0 && !foreign) {
                y.progressionFlags |= 0x4;
            }
        }
        int32_t sevenths = 0;
        for (int32_t i = first; i < end; ++i) {
            const uint8_t q = chordQualityAt(y.context[i]);
            sevenths += (q & kChordSeventh) != 0 ? 1 : 0;
            if (i > first) {
                const uint8_t previous = chordQualityAt(y.context[i - 1]);
                // A diminished bit proves that both chord indices are valid, because
                // chordQualityAt gives 0 for others, so the list can be indexed directly.
                // Comparing the sets keeps a repeated chord from counting as a succession.
                if ((q & kChordDiminished) != 0 && (previous & kChordDiminished) != 0 &&
                    gChordCandidates[y.context[i].chord].pitchClasses !=
                        gChordCandidates[y.context[i - 1].chord].pitchClasses) {
                    y.progressionFlags |= 0x8;
                }
            }
        }
        if (sevenths > 1) {
            y.progressionFlags |= 0x2;
        }
    }
    // Keeps just the matched sequence. Without a match the whole context is emptied, so steps that
    // need the neighbours have to run earlier.
    for (int32_t i = 0; i < kChordContextSlots; ++i) {
        if (!matched || i < first || i >= end) {
            y.context[i] = ChordContextSlot{};
        }
    }
}
