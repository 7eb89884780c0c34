/*
 * Links each playable note of the current track's first note list to at most one later note, marks
 * the notes that move by small enough intervals, and gathers marked chains into phrases.
 * buildMelodicPhrases must run first, because the later steps read the phrases it stores.
 * splitAllPhrases then cuts them where an arch or rising run begins or ends, and analysePhrase
 * sets their kind and flags. reconcilePhrasesWithChords comes last and needs the chord candidates
 * filled in: where a note belongs to both, either the chords lose their quality or the phrase
 * gives up the note.
 */
#include "legacy/melodic_phrases.h"

#include <algorithm>
#include <cmath>

#include "document/note_body.h"
#include "document/track_store.h"
#include "legacy/chord_functions.h"

// Phrases hold indices into the note list, not copies of notes, so inserting, removing or
// reordering notes makes them stale until the next build.
std::vector<MelodicPhrase> gMelodicPhrases;
// One entry per note, holding the index of the linked note or -1. A successor has a higher index
// than its note, so following the links cannot loop.
std::vector<int32_t> gMelodicSuccessors;
std::vector<int32_t> gMelodicPredecessors;
std::vector<uint8_t> gMelodicMarks;

namespace {

constexpr float kShortestNote = 0.1f;
constexpr float kLinkGap = 1.0f;
constexpr int32_t kCompetitorReach = 256;
// Exclusive limit: notes up to 9 semitones apart can be linked.
constexpr int32_t kWidestLink = 10;
constexpr float kPhraseGap = 0.4f;
constexpr int32_t kGatheredChords = 32;

// The indexing operator does not check the list, so callers test it for null or stay below
// count(), which is 0 without a list.
struct Notes {
    int32_t track = -1;
    NoteList* list = nullptr;
    NoteRecord& operator[](int32_t i) const { return list->notes[i]; }
    int32_t count() const { return list != nullptr ? static_cast<int32_t>(list->count) : 0; }
};

Notes currentNotes() {
    Notes notes;
    notes.track = resolveTrack(-1);
    notes.list = notes.track >= 0 ? &gTracks[notes.track].noteLists[0] : nullptr;
    return notes;
}

bool isUnpitched(const NoteRecord& note) {
    return note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
}

bool takesPart(NoteRecord& note, int32_t track) {
    return note.level != 0 && !isUnpitched(note) && note.isNoteActive(track, true, false);
}

// A note without a body and one whose first slot has no layer type both answer 0, so the two can
// be linked to each other.
uint16_t layerOf(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

float duration(const NoteRecord& note) { return note.effectiveEnd - note.effectiveStart; }

// Rounds to whole semitones, so slight detuning counts as the same pitch: 60.0 and 60.4 give 0,
// 60.0 and 61.6 give 2.
int32_t distance(const NoteRecord& a, const NoteRecord& b) {
    return static_cast<int32_t>(std::abs(a.pitch - b.pitch) + 0.5f);
}

int32_t roundedPitch(float pitch) {
    return static_cast<int32_t>(std::clamp(std::trunc(static_cast<double>(pitch) + 0.5), 0.0, 127.0));
}

// How far two notes may overlap and still count as consecutive. Short notes allow at most a
// quarter of the shorter one: lengths 0.12 and 0.5 give 0.03. Once both last 0.2 or more, the
// allowance is a flat 0.15.
float tolerance(const NoteRecord& a, const NoteRecord& b) {
    float tol = std::min(std::min(0.05f, duration(a) / 4.0f), std::min(0.05f, duration(b) / 4.0f));
    if (duration(a) >= 0.2f && duration(b) >= 0.2f) {
        tol = 0.15f;
    }
    return tol;
}

// The first note along the line at a non-zero distance: (note, distance), or
// (-1, 0) at the end of the line or after three notes at distance 0.
std::pair<int32_t, int32_t> walk(const Notes& notes, int32_t from, bool backward) {
    int32_t current = from;
    int32_t same = 0;
    while (true) {
        current = backward ? gMelodicPredecessors[current] : gMelodicSuccessors[current];
        if (current < 0) {
            return {-1, 0};
        }
        // The distance is measured from the starting note, not from the previous step, so repeated
        // notes are skipped without shifting the reference.
        const int32_t d = distance(notes[from], notes[current]);
        if (d != 0) {
            return {current, d};
        }
        if (++same >= 3) {
            return {-1, 0};
        }
    }
}

// Signed semitone steps, one fewer than the notes. Half is added away from zero because the cast
// truncates: -1.6 becomes -2.1 and then -2, the same size that distance() gives.
std::vector<int32_t> intervalsOf(const MelodicPhrase& phrase, const Notes& notes) {
    std::vector<int32_t> intervals;
    for (int32_t k = 0; k + 1 < phrase.noteCount; ++k) {
        const float a = notes[phrase.notes[k]].pitch;
        const float b = notes[phrase.notes[k + 1]].pitch;
        const float d = b - a;
        intervals.push_back(static_cast<int32_t>(b > a ? d + 0.5f : d - 0.5f));
    }
    return intervals;
}

// Counting stops at 2 because callers only ask whether there are fewer than two gaps.
int32_t gapsOf(const MelodicPhrase& phrase, const Notes& notes) {
    int32_t gaps = 0;
    for (int32_t k = 0; k + 1 < phrase.noteCount && gaps < 2; ++k) {
        if (notes[phrase.notes[k + 1]].effectiveStart - notes[phrase.notes[k]].effectiveEnd > kPhraseGap) {
            ++gaps;
        }
    }
    return gaps;
}

bool contains(const MelodicPhrase& phrase, int32_t note) {
    return std::find(phrase.notes, phrase.notes + phrase.noteCount, note) != phrase.notes + phrase.noteCount;
}

}  // namespace

// Links and marks start afresh on each call, while phrases are appended to those already in the
// list. Without a current track the count is 0 and nothing is added.
void buildMelodicPhrases() {
    const Notes notes = currentNotes();
    const int32_t count = notes.count();
    gMelodicSuccessors.assign(count, -1);
    gMelodicPredecessors.assign(count, -1);
    gMelodicMarks.assign(count, 0);
    std::vector<bool> part(count);
    for (int32_t i = 0; i < count; ++i) {
        if (notes[i].isNoteActive(notes.track, true, false) && isUnpitched(notes[i])) {
            gMelodicMarks[i] = kMarkUnpitched;
        }
        part[i] = takesPart(notes[i], notes.track);
    }
    // Linking.
    for (int32_t a = 0; a < count; ++a) {
        const NoteRecord& A = notes[a];
        if (!part[a] || duration(A) < kShortestNote) {
            continue;
        }
        int32_t choice = -1;
        float s0 = 0.0f;
        for (int32_t b = a + 1; b < count; ++b) {
            const NoteRecord& B = notes[b];
            if (!part[b] || duration(B) < kShortestNote || layerOf(B) != layerOf(A)) {
                continue;
            }
            if (B.effectiveStart < A.effectiveEnd - tolerance(A, B)) {
                continue;
            }
            // Leaving the loop here relies on the notes being in order of start time; in another
            // order, later candidates would be missed.
            if (B.effectiveStart >= A.effectiveEnd + kLinkGap) {
                break;
            }
            // A note that already has a predecessor is refused, which keeps the links one to one.
            bool qualifies = distance(A, B) < kWidestLink && gMelodicPredecessors[b] < 0;
            const float gapA = B.effectiveStart - A.effectiveEnd;
            // Looks back from B for an unlinked note of the same layer with a better claim than A.
            // It must end later than A, and either be at least 0.1 closer in time or nearer in
            // pitch. If A ends at 2.0, Q at 2.3 and B starts at 2.4, the gaps are 0.4 and 0.1, so
            // A leaves B alone.
            for (int32_t q = b - 1; qualifies && q >= std::max(0, b - kCompetitorReach); --q) {
                const NoteRecord& Q = notes[q];
                if (q == a || !part[q] || duration(Q) < kShortestNote || layerOf(Q) != layerOf(A) ||
                    gMelodicSuccessors[q] >= 0 || distance(Q, B) >= kWidestLink) {
                    continue;
                }
                const float gapQ = B.effectiveStart - Q.effectiveEnd;
                if (!(Q.effectiveEnd - tolerance(Q, B) <= B.effectiveStart && gapQ < kLinkGap)) {
                    continue;
                }
                if (gapQ < gapA && (gapA - gapQ >= 0.1f || std::abs(B.pitch - Q.pitch) < std::abs(A.pitch - B.pitch))) {
                    qualifies = false;
                }
            }
            if (!qualifies) {
                continue;
            }
            // The first candidate fixes s0. Others starting less than 0.1 after it replace it only
            // when strictly nearer in pitch to A, so notes struck almost together compete on pitch
            // and a tie keeps the earlier one.
            if (choice < 0) {
                choice = b;
                s0 = B.effectiveStart;
            } else if (B.effectiveStart >= s0 + 0.1f) {
                break;
            } else if (std::abs(B.pitch - A.pitch) < std::abs(notes[choice].pitch - A.pitch)) {
                choice = b;
            }
        }
        if (choice >= 0) {
            gMelodicSuccessors[a] = choice;
            gMelodicPredecessors[choice] = a;
        }
    }
    // Step, third and leap passes.
    const auto pass = [&](auto accepts, uint8_t mark) {
        for (int32_t n = 0; n < count; ++n) {
            if (!part[n] || (gMelodicMarks[n] & kMarkMayJoin) != 0) {
                continue;
            }
            for (bool backward : {true, false}) {
                const auto [other, d] = walk(notes, n, backward);
                if (other >= 0 && accepts(d, gMelodicMarks[other])) {
                    gMelodicMarks[n] |= mark;
                    break;
                }
            }
        }
    };
    // The order matters, since each later pass needs a neighbour marked by an earlier one. Thirds
    // must touch a step, and leaps of 5 to 9 must touch a step or a third, so a line made only of
    // leaps gets no marks.
    pass([](int32_t d, uint8_t) { return d < 3; }, kMarkMayJoin | kMarkStep);
    pass([](int32_t d, uint8_t m) { return (d == 3 || d == 4) && (m & kMarkStep) != 0; }, kMarkMayJoin | kMarkThird);
    pass([](int32_t d, uint8_t m) { return d >= 5 && d <= 9 && (m & (kMarkStep | kMarkThird)) != 0; },
         kMarkMayJoin | kMarkLeap);
    // Phrases.
    for (int32_t n = 0; n < count; ++n) {
        if (!part[n] || (gMelodicMarks[n] & kMarkMayJoin) == 0) {
            continue;
        }
        MelodicPhrase phrase{};
        phrase.notes[0] = n;
        phrase.noteCount = 1;
        phrase.start = notes[n].effectiveStart;
        phrase.end = notes[n].effectiveEnd;
        phrase.runStart = -1;
        int32_t prev = n;
        int32_t same = 0;
        for (int32_t s = gMelodicSuccessors[n]; s >= 0; s = gMelodicSuccessors[s]) {
            const uint8_t ms = gMelodicMarks[s];
            const uint8_t mp = gMelodicMarks[prev];
            if ((ms & kMarkMayJoin) == 0) {
                break;
            }
            const int32_t d = distance(notes[s], notes[prev]);
            // Two repeats in a row are kept and the third ends the phrase, so at most three equal
            // notes stand together.
            if (d == 0) {
                if (++same > 2) {
                    break;
                }
            } else {
                same = 0;
                if (d > 9 && (((ms & mp) & kMarkStep) != 0 || ((ms & mp) & kMarkThird) != 0)) {
                    break;
                }
            }
            // Two neighbours that both joined by a leap are not put in one phrase; the second may
            // begin its own.
            if ((ms & mp & kMarkLeap) != 0) {
                break;
            }
            phrase.notes[phrase.noteCount++] = s;
            phrase.end = std::max(phrase.end, notes[s].effectiveEnd);
            // Stops before the fixed note array overflows. The rest of the chain keeps its marks
            // and is picked up as a new phrase when the outer loop reaches it.
            if (phrase.noteCount == kPhraseNotes) {
                break;
            }
            prev = s;
        }
        // Clearing the marks keeps a note from entering a second phrase. It happens even when the
        // chain is then rejected, so rejected notes are not tried again.
        for (int32_t k = 0; k < phrase.noteCount; ++k) {
            gMelodicMarks[phrase.notes[k]] &= static_cast<uint8_t>(~(kMarkMayJoin | kMarkStep | kMarkThird | kMarkLeap));
        }
        if (isMelodicPhrase(phrase) && gMelodicPhrases.size() < kMaxMelodicPhrases) {
            gMelodicPhrases.push_back(phrase);
        }
    }
}

// Needs five notes, four of them differing from the first, and three pitch classes. 60 62 64 65 67
// passes; 60 62 64 62 60 fails with only three differing notes. Octaves fold together, so 60 and
// 72 count as one class.
bool isMelodicPhrase(const MelodicPhrase& phrase) {
    if (phrase.noteCount < 5) {
        return false;
    }
    const Notes notes = currentNotes();
    if (notes.list == nullptr) {
        return false;
    }
    const int32_t first = roundedPitch(notes[phrase.notes[0]].pitch);
    int32_t differing = 0;
    uint16_t classes = 0;
    for (int32_t k = 0; k < phrase.noteCount; ++k) {
        const int32_t p = roundedPitch(notes[phrase.notes[k]].pitch);
        differing += p != first ? 1 : 0;
        classes |= static_cast<uint16_t>(1u << (p % 12));
    }
    int32_t distinct = 0;
    for (int32_t c = 0; c < 12; ++c) {
        distinct += (classes >> c) & 1;
    }
    return differing >= 4 && distinct >= 3;
}

// The phrase keeps the notes before position and the rest go into a new phrase right after it. A
// full list or a position outside the phrase changes nothing. Inserting can move the whole vector,
// so references to phrases held by a caller are invalid afterwards.
void splitPhrase(size_t phrase, int32_t position) {
    if (gMelodicPhrases.size() >= kMaxMelodicPhrases || phrase >= gMelodicPhrases.size()) {
        return;
    }
    MelodicPhrase& p = gMelodicPhrases[phrase];
    if (position < 0 || position >= p.noteCount) {
        return;
    }
    MelodicPhrase tail{};
    tail.noteCount = p.noteCount - position;
    std::copy(p.notes + position, p.notes + p.noteCount, tail.notes);
    tail.start = p.start;
    tail.end = p.end;
    tail.kind = p.kind;
    tail.flags = p.flags;
    tail.runStart = -1;
    p.noteCount = position;
    gMelodicPhrases.insert(gMelodicPhrases.begin() + static_cast<std::ptrdiff_t>(phrase) + 1, tail);
}

// Returns true only when notes were cut off in front of a shape, meaning the phrase at this index
// must be analysed again. A phrase that fails the test stays in the list with kind
// kPhraseNotAPhrase, so indices do not shift.
bool analysePhrase(size_t index, bool splitMode) {
    const Notes notes = currentNotes();
    if (index >= gMelodicPhrases.size() || notes.list == nullptr) {
        return false;
    }
    if (!isMelodicPhrase(gMelodicPhrases[index])) {
        gMelodicPhrases[index].kind = kPhraseNotAPhrase;
        return false;
    }
    {
        MelodicPhrase& p = gMelodicPhrases[index];
        p.kind = 0;
        p.flags = 0;
        p.runStart = -1;
    }
    const int32_t count = gMelodicPhrases[index].noteCount;
    const std::vector<int32_t> I = intervalsOf(gMelodicPhrases[index], notes);
    bool taken = false;
    // Arches.
    const int32_t archStarts = splitMode ? std::max(0, count - 6) : 1;
    // An arch is at least three intervals without a fall, then at least four without a rise.
    // Intervals 2 2 1 -1 -2 -2 -1 give turn 3 and k 7, and 7 - 3 = 4 is enough. A single repeated
    // note is allowed on either side, two repeats in a row are not.
    for (int32_t j = 0; j < archStarts && j < count - 1 && !taken; ++j) {
        int32_t turn = -1;
        int32_t k = j;
        bool abandoned = false;
        for (; k < count - 1; ++k) {
            const bool repeatedZero = I[k] == 0 && k > j && I[k - 1] == 0;
            if (turn < 0) {
                if (I[k] < 0) {
                    if (k < j + 3) {
                        abandoned = true;
                        break;
                    }
                    turn = k;
                } else if (repeatedZero) {
                    abandoned = true;
                    break;
                }
            } else if (I[k] > 0 || repeatedZero) {
                break;
            }
        }
        if (abandoned || turn < 0 || k - turn <= 3) {
            continue;
        }
        // The notes before the shape become a phrase of their own. The intervals computed above no
        // longer match the shortened phrase, so the function stops here.
        if (splitMode && j > 0) {
            splitPhrase(index, j);
            return true;
        }
        if (splitMode || k == count) {
            if (k < count) {
                splitPhrase(index, k);
            }
            gMelodicPhrases[index].runStart = turn;
            gMelodicPhrases[index].flags |= 0x4;
            taken = true;
        }
    }
    // Rising runs.
    const int32_t runStarts = splitMode ? std::max(0, count - 4) : 1;
    // Tried only when no arch was taken. A run needs five intervals without a fall, so six notes:
    // 2 2 1 2 2 reaches k 5 and passes, while four such intervals do not.
    for (int32_t j = 0; j < runStarts && !taken; ++j) {
        int32_t k = j;
        while (k < count - 1 && I[k] >= 0 && !(I[k] == 0 && k > j && I[k - 1] == 0)) {
            ++k;
        }
        if (k - j <= 4) {
            continue;
        }
        if (splitMode && j > 0) {
            splitPhrase(index, j);
            return true;
        }
        if (splitMode || k == count) {
            if (k < count) {
                splitPhrase(index, k);
            }
            gMelodicPhrases[index].runStart = k - 1;
            gMelodicPhrases[index].flags |= 0x2;
            taken = true;
        }
    }
    // Range, speed and kind of what the phrase now holds.
    MelodicPhrase& p = gMelodicPhrases[index];
    int32_t hi = 0;
    int32_t lo = 127;
    for (int32_t k = 0; k < p.noteCount; ++k) {
        const int32_t pitch = roundedPitch(notes[p.notes[k]].pitch);
        hi = std::max(hi, pitch);
        lo = std::min(lo, pitch);
    }
    const float span = p.end - p.start;
    if (hi - lo > 12 && span > 0.0f && static_cast<float>(p.noteCount) * 60.0f / span >= 110.0f) {
        p.flags |= 0x1;
    }
    if (hi - lo < 3) {
        p.flags |= 0x8;
    }
    const std::vector<int32_t> now = intervalsOf(p, notes);
    const int32_t n = static_cast<int32_t>(now.size());
    int32_t semitones = 0, small = 0, leaps = 0;
    for (int32_t d : now) {
        semitones += std::abs(d) == 1 ? 1 : 0;
        small += std::abs(d) <= 2 ? 1 : 0;
        leaps += std::abs(d) >= 3 ? 1 : 0;
    }
    // Semitones are tested first because they also count as small steps. The limits use integer
    // division: with seven intervals 3 * 7 / 4 is 5, so six semitones are needed. A phrase that
    // meets no limit keeps kind 0.
    if (semitones > 3 * n / 4) {
        p.kind = 1;
    } else if (leaps > 8 * n / 10) {
        p.kind = 3;
    } else if (small > 8 * n / 10) {
        p.kind = 2;
    }
    return false;
}

// The index stays put while analysePhrase asks for another look. Tails land at the next index, so
// they are analysed in turn.
void splitAllPhrases() {
    size_t i = 0;
    while (i < gMelodicPhrases.size()) {
        if (!analysePhrase(i, true)) {
            ++i;
        }
    }
}

void reconcilePhrasesWithChords() {
    const Notes notes = currentNotes();
    if (notes.list == nullptr) {
        return;
    }
    // Finds the first phrase in list order that holds the note, leaving out rejected phrases, or
    // -1.
    const auto firstPhraseOf = [](int32_t note) -> int64_t {
        for (size_t q = 0; q < gMelodicPhrases.size(); ++q) {
            if (gMelodicPhrases[q].kind != kPhraseNotAPhrase && contains(gMelodicPhrases[q], note)) {
                return static_cast<int64_t>(q);
            }
        }
        return -1;
    };
    for (size_t pi = 0; pi < gMelodicPhrases.size(); ++pi) {
        if (gMelodicPhrases[pi].kind == kPhraseNotAPhrase) {
            continue;
        }
        // Counted once per phrase, which is enough because cutting the phrase also ends the loop
        // over its notes.
        const int32_t gaps = gapsOf(gMelodicPhrases[pi], notes);
        for (int32_t i = 0; i < gMelodicPhrases[pi].noteCount; ++i) {
            const int32_t n = gMelodicPhrases[pi].notes[i];
            std::vector<size_t> gathered;
            for (size_t c = 0; c < gChordCandidates.size() && gathered.size() < kGatheredChords; ++c) {
                const ChordCandidate& chord = gChordCandidates[c];
                if (chord.quality != 0 &&
                    std::find(chord.notes, chord.notes + chord.noteCount, n) != chord.notes + chord.noteCount) {
                    gathered.push_back(c);
                }
            }
            for (size_t c : gathered) {
                const ChordCandidate& chord = gChordCandidates[c];
                if (chord.quality == 0) {
                    continue;
                }
                const MelodicPhrase& p = gMelodicPhrases[pi];
                // A phrase of kind 2, or with 0x8 as its only flag, does not take a chord that
                // shares a note with a phrase free of both traits and having fewer than two gaps.
                // Such a chord is left for that phrase to settle.
                if (p.flags == 0x8 || p.kind == 2) {
                    bool passOver = false;
                    for (int32_t k = 0; k < chord.noteCount && !passOver; ++k) {
                        const int64_t q = firstPhraseOf(chord.notes[k]);
                        if (q >= 0) {
                            const MelodicPhrase& other = gMelodicPhrases[q];
                            passOver = other.kind != 2 && other.flags != 0x8 && gapsOf(other, notes) < 2;
                        }
                    }
                    if (passOver) {
                        continue;
                    }
                }
                // A phrase of more than seven notes with few gaps wins, and every gathered chord
                // holding this note loses its quality. Otherwise the chord wins and the phrase is
                // cut around the note.
                if (p.flags != 0x8 && p.kind != 2 && gaps < 2 && p.noteCount > 7) {
                    for (size_t g : gathered) {
                        gChordCandidates[g].quality = 0;
                    }
                } else {
                    if (i + 1 < p.noteCount) {
                        const size_t before = gMelodicPhrases.size();
                        splitPhrase(pi, i + 1);
                        if (gMelodicPhrases.size() > before) {
                            analysePhrase(pi + 1, false);
                        }
                    }
                    // Drops the disputed note from the front part. With nine notes and i = 3, the
                    // split leaves 4 and 5, and this brings the front down to 3. The tail sits at
                    // pi + 1, so the outer loop checks it next.
                    gMelodicPhrases[pi].noteCount = std::min(gMelodicPhrases[pi].noteCount, i);
                    analysePhrase(pi, false);
                }
                break;
            }
        }
    }
}
