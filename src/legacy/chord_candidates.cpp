/*
 * Gathers notes that sound together on the current track into chord candidates, and later works
 * out the key and function of the candidates that have a quality. buildChordCandidates takes note
 * indices, such as orderNotesByDuration returns, and appends to the shared gChordCandidates.
 * analyseChordFunctions takes candidate indices instead and updates those entries in place.
 * Nothing here sets a candidate's quality, so that has to happen between the two steps; candidates
 * whose quality is still 0 are passed over.
 */
#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "document/note_body.h"
#include "document/track_store.h"
#include "editing/scales.h"
#include "legacy/chord_functions.h"

namespace {

constexpr float kShortestSegment = 0.2f;
// Shorter segments and notes count as this long when overlaps are measured, so brief notes can
// still form a chord.
constexpr float kPaddedLength = 0.4f;
constexpr float kKeyMargin = 15.0f;
constexpr float kKeySpan = 120.0f;

// list is null when no track could be resolved; callers test it before using track.
struct TrackNotes {
    int32_t track;
    NoteList* list;
};

TrackNotes currentNotes() {
    const int32_t t = resolveTrack(-1);
    return {t, t >= 0 ? &gTracks[t].noteLists[0] : nullptr};
}

// Refusing level 0 also protects the level ratios in buildChordCandidates, which divide by the
// other note's level.
bool takesPart(NoteRecord& note, int32_t track) {
    if (note.level == 0 || (note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0)) {
        return false;
    }
    return note.isNoteActive(track, true, false);
}

// A note without a body and one with kNoLayerType both give 0, so they count as being on the same
// layer.
uint16_t layerOf(const NoteRecord& note) {
    if (note.body == nullptr) {
        return 0;
    }
    const uint16_t id = note.body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

// The seed note goes into notes[0]; the duplicate check in buildChordCandidates relies on that and
// compares from notes[1] on.
ChordCandidate seeded(int32_t note, float start, float end) {
    ChordCandidate c{};
    c.notes[0] = note;
    c.noteCount = 1;
    c.start = start;
    c.end = end;
    c.rootMember = 255;
    c.root = kNoPitchClass;
    c.ownSlot = kChordOwnSlotStart;
    return c;
}

// Sets one bit per pitch class and counts the bits, so octave doublings count once: C, E, G and a
// higher C give 3.
int32_t distinctClasses(const ChordCandidate& c, const NoteList& list) {
    uint16_t set = 0;
    for (int32_t i = 0; i < c.noteCount; ++i) {
        set |= static_cast<uint16_t>(1u << pitchClassOfPitch(list.notes[c.notes[i]].pitch));
    }
    return std::popcount(set);
}

}  // namespace

// Returns note indices, longest note first, or nothing without a track. The sort is not stable, so
// notes of equal duration come in no guaranteed order.
std::vector<int32_t> orderNotesByDuration() {
    const TrackNotes notes = currentNotes();
    std::vector<int32_t> order;
    if (notes.list == nullptr) {
        return order;
    }
    order.resize(notes.list->count);
    for (uint32_t i = 0; i < notes.list->count; ++i) {
        order[i] = static_cast<int32_t>(i);
    }
    const NoteRecord* records = notes.list->notes;
    std::sort(order.begin(), order.end(), [records](int32_t a, int32_t b) {
        return records[a].effectiveEnd - records[a].effectiveStart > records[b].effectiveEnd - records[b].effectiveStart;
    });
    return order;
}

void buildChordCandidates(const std::vector<int32_t>& noteOrder) {
    const TrackNotes notes = currentNotes();
    if (notes.list == nullptr) {
        return;
    }
    NoteList& list = *notes.list;
    const int32_t count = static_cast<int32_t>(list.count);
    // Round 1: candidates over segments of each note.
    for (const int32_t n : noteOrder) {
        if (n < 0 || n >= count || !takesPart(list.notes[n], notes.track)) {
            continue;
        }
        const NoteRecord& seed = list.notes[n];
        const float duration = seed.effectiveEnd - seed.effectiveStart;
        if (duration < kShortestSegment) {
            continue;
        }
        std::vector<size_t> kept;   // this note's candidates in the list
        // Cuts the seed into 1, 2, 4, 8 and 16 equal parts while they last at least 0.2 s. A 1 s
        // note is tried in parts of 1, 0.5 and 0.25 s, and then the search stops.
        for (int32_t t = 1; t <= 16; t *= 2) {
            const float u = duration / static_cast<float>(t);
            if (u < kShortestSegment) {
                break;
            }
            for (int32_t j = 0; j < 2; ++j) {
                // The second pass shifts the parts by half their length and has one fewer, as the
                // last would run past the seed's end. Halves of a 1 s note cover 0 to 0.5 and 0.5
                // to 1, then 0.25 to 0.75.
                for (int32_t l = 0; l < (j == 1 ? t - 1 : t); ++l) {
                    const float g = seed.effectiveStart + static_cast<float>(l) * u + static_cast<float>(j) * u / 2.0f;
                    const float f = g + u;
                    ChordCandidate c = seeded(n, g, f);
                    const float padded = u < kPaddedLength ? g + kPaddedLength : f;
                    // Starts at most kChordNotes places before the seed, so a note further back is
                    // not considered even if it still sounds. The break below relies on the list
                    // being ordered by start time.
                    for (int32_t h = std::max(0, n - kChordNotes); h < count && c.noteCount < kChordNotes; ++h) {
                        NoteRecord& other = list.notes[h];
                        if (other.effectiveEnd < g || h == n || !takesPart(other, notes.track)) {
                            continue;
                        }
                        if (other.effectiveStart >= f) {
                            break;
                        }
                        const float a = std::max(other.effectiveEnd, other.effectiveStart + kPaddedLength);
                        const float s = std::max(g, other.effectiveStart);
                        // For a part of 0.5 s the other note must share the layer, overlap by 0.33
                        // s with padding and by 0.1 s without it, last at least 0.375 s, and have
                        // at least a quarter of the seed's level.
                        if (layerOf(other) == layerOf(seed) &&
                            std::min(padded, a) - s >= 0.66f * std::max(kPaddedLength, u) &&
                            std::min(f, other.effectiveEnd) - s >= 0.1f &&
                            (other.effectiveEnd - other.effectiveStart) / u >= 0.75f &&
                            static_cast<float>(seed.level) / static_cast<float>(other.level) <= 4.0f) {
                            c.notes[c.noteCount++] = h;
                        }
                    }
                    const int32_t classes = distinctClasses(c, list);
                    if (c.noteCount < 3 || classes < 3 || classes > 4) {
                        continue;
                    }
                    bool handled = false;
                    // Candidates of one seed are duplicates when the earlier one's notes begin the
                    // new one's. With notes 5, 6, 7 kept, a find of 5, 6, 7, 9 takes over that
                    // entry, times included, while an equal set is dropped. A find with fewer
                    // notes than the kept one does not match it.
                    for (const size_t index : kept) {
                        ChordCandidate& old = gChordCandidates[index];
                        if (old.noteCount <= c.noteCount &&
                            std::equal(old.notes + 1, old.notes + old.noteCount, c.notes + 1)) {
                            if (c.noteCount > old.noteCount) {
                                old = c;
                            }
                            handled = true;
                            break;
                        }
                    }
                    if (!handled && appendChordCandidate(c)) {
                        // Relies on appendChordCandidate adding at the end. Indices are kept
                        // because they stay valid as the list grows.
                        kept.push_back(gChordCandidates.size() - 1);
                    }
                }
            }
            if (u < kPaddedLength) {
                break;
            }
        }
    }
    // Round 2: a candidate over each whole note.
    for (const int32_t n : noteOrder) {
        if (n < 0 || n >= count || !takesPart(list.notes[n], notes.track)) {
            continue;
        }
        const NoteRecord& seed = list.notes[n];
        // Unlike round 1 there is no minimum duration, note count or number of pitch classes, so
        // even a seed with no partners is appended.
        ChordCandidate c = seeded(n, seed.effectiveStart, seed.effectiveEnd);
        const float padded = std::max(seed.effectiveEnd, seed.effectiveStart + kPaddedLength);
        // A 0.3 s seed is padded to 0.4 s and needs 0.264 s of overlap; a 1 s seed needs 0.66 s.
        const float needed = 0.66f * std::max(kPaddedLength, seed.effectiveEnd - seed.effectiveStart);
        for (int32_t m = std::max(0, n - kChordNotes); m < count && c.noteCount < kChordNotes; ++m) {
            NoteRecord& other = list.notes[m];
            if (seed.effectiveStart > other.effectiveEnd || m == n || !takesPart(other, notes.track)) {
                continue;
            }
            if (other.effectiveStart >= seed.effectiveEnd) {
                break;
            }
            const float overlap = std::min(padded, std::max(other.effectiveEnd, other.effectiveStart + kPaddedLength)) -
                                  std::max(seed.effectiveStart, other.effectiveStart);
            if (layerOf(other) == layerOf(seed) && overlap >= needed &&
                static_cast<float>(seed.level) / static_cast<float>(other.level) <= 4.0f) {
                c.notes[c.noteCount++] = m;
            }
        }
        // A refused append ends the whole build here, whereas round 1 merely goes on to the next
        // part.
        if (!appendChordCandidate(c)) {
            return;
        }
    }
}

namespace {

// The key detected over a chord's window: its tonic (kNoPitchClass when no
// key is found) and mode.
struct WindowKey {
    uint8_t tonic;
    bool major;
};

// The window a chord's key is detected over: from 15 s before its start, for
// at most 120 s, up to 15 s after its end.
std::pair<float, float> keyWindowOf(const ChordCandidate& c) {
    // A chord from 10 to 12 s gets 0 to 27 s. One from 200 to 330 s gets 185 to 305 s, so a long
    // chord's end can lie outside its window.
    const float from = std::max(0.0f, c.start - kKeyMargin);
    return {from, std::min(from + kKeySpan, c.end + kKeyMargin)};
}

WindowKey detectWindowKey(std::pair<float, float> window) {
    KeyCandidateMasks masks{};
    uint8_t tonic = kNoPitchClass;
    bool major = true;
    (void)detectMusicalScale(&masks, resolveTrack(-1), window.first, window.second, &tonic, &major);
    // Two empty masks mean that no key fits; the tonic is then discarded, though the mode is still
    // passed on.
    return {masks.major == 0 && masks.minor == 0 ? kNoPitchClass : tonic, major};
}

}  // namespace

// Besides returning the tonic it stores the mode in the candidate, even when the tonic is
// kNoPitchClass.
uint8_t chordKey(int32_t chord) {
    ChordCandidate& c = gChordCandidates[chord];
    const WindowKey key = detectWindowKey(keyWindowOf(c));
    c.keyMode = key.major ? 1 : 0;
    return key.tonic;
}

void analyseChordFunctions(const std::vector<int32_t>& order) {
    // Chords of one window (the segments of notes played together) share its
    // key: it is detected once. The document does not change meanwhile.
    std::map<std::pair<float, float>, WindowKey> keys;
    for (size_t x = 0; x < order.size(); ++x) {
        const int32_t index = order[x];
        if (gChordCandidates[index].quality == 0) {
            continue;
        }
        // Takes the position in order, not the candidate's index. It has to run before
        // countForeignChords, which reads the context and ownSlot.
        buildChordContext(order, static_cast<int32_t>(x));
        const std::pair<float, float> window = keyWindowOf(gChordCandidates[index]);
        auto found = keys.find(window);
        if (found == keys.end()) {
            found = keys.emplace(window, detectWindowKey(window)).first;
        }
        gChordCandidates[index].keyMode = found->second.major ? 1 : 0;
        const uint8_t tonic = found->second.tonic;
        // Without a key the function flags stay as they were, but the context is already built, so
        // the loop below can still consider this chord.
        if (tonic == kNoPitchClass) {
            continue;
        }
        ChordCandidate& c = gChordCandidates[index];
        int32_t major = 0, minor = 0;
        bool ownMajor = false, ownMinor = false;
        countForeignChords(c.context, c.ownSlot, tonic, &major, &minor, &ownMajor, &ownMinor);
        if (c.keyMode == 1 ? ownMajor : ownMinor) {
            c.functionFlags |= 0x1;
        }
        setChordFunctionFlags(index);
    }
    // A separate loop, so that contexts, modes and flags are settled for the whole order before
    // progressions are sought. The slot is checked against kChordContextSlots before it indexes
    // context.
    for (const int32_t index : order) {
        const ChordCandidate& c = gChordCandidates[index];
        if (c.quality != 0 && c.ownSlot < kChordContextSlots && c.context[c.ownSlot].degree != 255) {
            detectProgression(index);
        }
    }
}
