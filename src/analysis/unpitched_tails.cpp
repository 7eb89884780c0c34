// Drum hits as the unpitched notes of a run show them, mended after the run:
// - a band segment is followed through its decay and takes a new stroke that
//   lands while it still sounds (a quiet hi-hat under the tail of a snare):
//   the note is cut where its level rises again like an attack;
// - a band whose energy dips below the band background and comes back while
//   the sound decays (the ring of a tom or a cymbal) reaches the notes as a
//   later piece of that band, which reads as a hit of its own: a piece that
//   does not rise above its band the way an attack does, that starts far
//   below what its band held shortly before, or that swells out of a notch
//   of its ring and stays well under it, goes onto the earlier note.
// Owns no globals.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_lines.h"
#include "document/frame_edits.h"
#include "document/note_sort.h"

namespace {

// A new attack inside a note rises +7 dB over the frame before it, or over
// the frame before that while still rising (a frame's window spans two hops,
// so an attack may take two frames to reach its level), the rise a segment
// walk needs to restart...
constexpr float kReattackRise = 2.2387211f;
// ...and reaches above -10 dB of the note's peak so far: below that line the
// walk follows the decay, and bumps there are the decay's own beating.
constexpr float kReattackReach = 0.3162278f;
// For this long after a low hit's first frame, the bands above it hold a
// share of the hit beside their own segments: a band's level dips where
// the share hands over to its segment, and comes back, within one stroke.
constexpr double kHitShareSeconds = 0.05;
// Levels are in steps of the 16-bit source, and a frame of its rounding
// noise reads a step or two: a rise must exceed that to be measured.
constexpr float kRoundingSteps = 2.0f;
// A piece that goes on from an earlier piece of its band is a new attack
// only when it rises +5 dB over the band (the onset test of the low hits).
constexpr float kOnsetRise = 1.778f;
// A piece starting 14 dB or more below the loudest level its band held over
// the last half second is that sound's ring, not a stroke a listener hears.
constexpr float kRingBelow = 0.1995262f;
constexpr double kRingSeconds = 0.5;
// A band 30 dB or more below the loudest band of the same moment is not
// heard as a stroke of its own (the share below which a listener does not
// hear a note beside the loudest).
constexpr float kHeardShare = 0.0316228f;
// Two modes of a ring beating cancel for a moment: the band falls 10 dB or
// more in one frame, faster than any ring decays, and comes back no louder
// than before the fall. A stroke adds to what sounds and lifts the band
// above that.
constexpr float kBeatNotch = 0.3162278f;
// Earlier pieces of a band looked at for one piece.
constexpr size_t kLookBack = 64;

bool isUnpitchedNote(const NoteRecord& note) {
    return note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
}

std::vector<float> frameLevels(const NoteRecord& note) {
    std::vector<float> levels;
    for (int32_t f = note.body->firstFrame; f < note.body->endFrame; ++f) {
        levels.push_back(noteAverageLevel(note, f, f + 1, nullptr));
    }
    return levels;
}

float levelAt(const BandPiece& piece, int32_t frame) {
    const int32_t k = frame - piece.start;
    return k >= 0 && k < static_cast<int32_t>(piece.levels.size()) ? piece.levels[static_cast<size_t>(k)] : 0.0f;
}

// The attack level of a piece: its window reaches its level over two frames.
float attackLevel(const BandPiece& piece) {
    return std::max(levelAt(piece, piece.start), levelAt(piece, piece.start + 1));
}

// True when a band that fell from `before` (and `earlier`, the frame before
// that) to `trough` in one frame comes back only to `back`: a beat of its
// ring (see kBeatNotch).
bool isRingBeat(float earlier, float before, float trough, float back) {
    return trough < kBeatNotch * before && back <= std::max(before, earlier);
}

// True when a band that fell into a notch (10 dB or more within two frames:
// `earlier`, `before`, `last` are its levels on the three frames before a
// piece) comes back to `back` but stays 10 dB or more below `ring`, the
// loudest it held over the ring's reach: the swell of a beating ring, which
// a new stroke of that band would lift nearer its ring.
bool isRingSwell(float earlier, float before, float last, float back, float ring) {
    return std::min(before, last) < kBeatNotch * std::max(earlier, before) && back < kReattackReach * ring;
}

}  // namespace

std::vector<int32_t> findUnpitchedReattacks(const std::vector<float>& levels, const std::vector<float>& loudest,
                                            int32_t attackFrames) {
    std::vector<int32_t> frames;
    if (levels.empty()) {
        return frames;
    }
    float peak = levels[0];
    int32_t last = 0;
    for (int32_t k = 2; k < static_cast<int32_t>(levels.size()); ++k) {
        const float m = levels[static_cast<size_t>(k)];
        const float l1 = levels[static_cast<size_t>(k - 1)];
        const float l2 = levels[static_cast<size_t>(k - 2)];
        const float l3 = k >= 3 ? levels[static_cast<size_t>(k - 3)] : l2;
        peak = std::max(peak, l1);
        // The rise starts where the band still decayed: a swell over three
        // frames and more is the beating of a ring, not a stroke.
        const bool rises = m > kRoundingSteps + std::min(l1, l2) &&
                           ((m > kReattackRise * l1 && l1 <= l2) || (m > l1 && m > kReattackRise * l2 && l2 <= l3));
        // Only out of a decay (the note's own attack may rise over three
        // frames); a rise over two frames is one attack: the next cut is two
        // frames on.
        const bool heard = static_cast<size_t>(k) >= loudest.size() || m >= kHeardShare * loudest[static_cast<size_t>(k)];
        // The trough the rise comes out of, and the frames before it.
        const int32_t trough = m > kReattackRise * l1 && l1 <= l2 ? k - 1 : k - 2;
        const auto at = [&](int32_t f) { return f >= 0 ? levels[static_cast<size_t>(f)] : 0.0f; };
        const float back = std::max(m, static_cast<size_t>(k + 1) < levels.size() ? levels[static_cast<size_t>(k + 1)] : 0.0f);
        const bool beat = trough >= 1 && isRingBeat(at(trough - 2), at(trough - 1), at(trough), back);
        if (rises && l1 < peak && k > attackFrames && k - last >= 2 && m > kReattackReach * peak && heard && !beat) {
            frames.push_back(k);
            last = k;
            peak = m;
        }
    }
    return frames;
}

std::vector<std::pair<uint32_t, uint32_t>> findUnpitchedTails(std::vector<BandPiece> pieces, int32_t gapFrames,
                                                              int32_t ringFrames) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const BandPiece& a, const BandPiece& b) { return a.start < b.start; });
    std::unordered_map<float, std::vector<size_t>> bands;
    for (size_t i = 0; i < pieces.size(); ++i) {
        bands[pieces[i].band].push_back(i);
    }
    // The loudest level of any band at each frame.
    std::unordered_map<int32_t, float> loudest;
    for (const BandPiece& piece : pieces) {
        for (int32_t f = piece.start; f < piece.end; ++f) {
            float& at = loudest[f];
            at = std::max(at, levelAt(piece, f));
        }
    }
    auto loudestAt = [&](int32_t frame) {
        const auto it = loudest.find(frame);
        return it != loudest.end() ? it->second : 0.0f;
    };
    std::vector<std::pair<uint32_t, uint32_t>> joins;
    for (const auto& entry : bands) {
        const std::vector<size_t>& band = entry.second;
        // The band's whole level at a frame, over the pieces before `upTo`.
        auto bandLevel = [&](size_t upTo, int32_t frame) {
            float sum = 0.0f;
            for (size_t n = upTo; n-- > 0 && upTo - n <= kLookBack;) {
                sum += levelAt(pieces[band[n]], frame);
            }
            return sum;
        };
        for (size_t n = 1; n < band.size(); ++n) {
            const BandPiece& tail = pieces[band[n]];
            const float rise = attackLevel(tail);
            // The latest earlier piece takes the tail; the loudest level of
            // the band over the ring's reach and the piece sounding at the
            // tail's start (or ended within a window before it) judge it.
            const BandPiece* owner = nullptr;
            const BandPiece* adjacent = nullptr;
            float adjacentLevel = 0.0f;
            float adjacentBefore = 0.0f;
            float adjacentEarlier = 0.0f;
            float ring = 0.0f;
            for (size_t m = n; m-- > 0 && n - m <= kLookBack;) {
                const BandPiece& note = pieces[band[m]];
                if (note.start >= tail.start) {
                    continue;
                }
                if (owner == nullptr || std::min(note.end, tail.start) > std::min(owner->end, tail.start)) {
                    owner = &note;
                }
                for (int32_t f = std::max(note.start, tail.start - ringFrames); f < std::min(note.end, tail.start); ++f) {
                    ring = std::max(ring, levelAt(note, f));
                }
                if (note.end + gapFrames >= tail.start) {
                    // Its level where it last sounded before the tail.
                    int32_t at = std::min(note.end, tail.start) - 1;
                    float level = levelAt(note, at);
                    if (!(level > 0.0f) && at > note.start) {
                        level = levelAt(note, --at);
                    }
                    if (level > adjacentLevel) {
                        adjacent = &note;
                        adjacentLevel = level;
                        adjacentBefore = levelAt(note, at - 1);
                        adjacentEarlier = levelAt(note, at - 2);
                    }
                }
            }
            if (owner == nullptr) {
                continue;
            }
            // While the band sounds on, its whole level shows whether the
            // piece rises like an attack, however far the band has fallen
            // from its ring (a tom struck in the low band a snare's decay
            // still holds); a frame where the band shows nothing tells
            // nothing, as a dip does.
            const bool soundsOn = adjacent != nullptr && adjacent->end > tail.start;
            const float before = soundsOn ? bandLevel(n, tail.start - 1) : 0.0f;
            bool joined = rise < kHeardShare * std::max(loudestAt(tail.start), loudestAt(tail.start + 1));
            if (joined) {
                // Not heard beside the loudest band: the band's note goes on.
            } else if (before > 0.0f) {
                const float now = std::max(bandLevel(n + 1, tail.start), bandLevel(n + 1, tail.start + 1));
                const float earlier = bandLevel(n, tail.start - 2);
                joined = !(now > kOnsetRise * before || (now > before && now > kOnsetRise * earlier));
            } else {
                joined = rise < kRingBelow * ring ||
                         (adjacent != nullptr && isRingSwell(adjacentEarlier, adjacentBefore, adjacentLevel, rise, ring));
                if (!joined && adjacent != nullptr && !soundsOn) {
                    // A cut at an attack rising over two frames ends its
                    // note on the attack's first frame; a piece that begins
                    // where its band comes back from a beat's notch is the
                    // ring going on.
                    joined = !(rise > kOnsetRise * adjacentLevel ||
                               (rise > adjacentLevel && rise > kOnsetRise * adjacentBefore)) ||
                             isRingBeat(adjacentEarlier, adjacentBefore, adjacentLevel, rise);
                }
            }
            if (joined) {
                joins.emplace_back(owner->index, tail.index);
            }
        }
    }
    std::sort(joins.begin(), joins.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return joins;
}

namespace {

// Cuts the notes at new attacks; true when one was cut.
bool splitUnpitchedReattacks(int32_t track, uint32_t first, double period) {
    NoteList& list = gTracks[track].noteLists[0];
    const uint32_t count = list.count;
    auto frameOf = [&](float seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    // The loudest level of any band at each frame.
    std::unordered_map<int32_t, float> loudest;
    std::vector<std::vector<float>> levels(count);
    for (uint32_t i = first; i < count; ++i) {
        if (isUnpitchedNote(list.notes[i])) {
            levels[i] = frameLevels(list.notes[i]);
            const int32_t at = frameOf(list.notes[i].start);
            for (size_t k = 0; k < levels[i].size(); ++k) {
                float& level = loudest[at + static_cast<int32_t>(k)];
                level = std::max(level, levels[i][k]);
            }
        }
    }
    const int32_t attackFrames = static_cast<int32_t>(std::lround(kHitShareSeconds / period));
    bool cut = false;
    for (uint32_t i = first; i < count; ++i) {
        if (!isUnpitchedNote(list.notes[i])) {
            continue;
        }
        const int32_t at = frameOf(list.notes[i].start);
        std::vector<float> around(levels[i].size());
        for (size_t k = 0; k < around.size(); ++k) {
            around[k] = loudest[at + static_cast<int32_t>(k)];
        }
        const std::vector<int32_t> cuts = findUnpitchedReattacks(levels[i], around, attackFrames);
        const double start = list.notes[i].start - list.notes[i].body->firstFrame * period;
        // Last cut first: the note keeps the piece before each cut.
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            const int32_t piece = splitNoteAtOwnTime(track, i, static_cast<float>(start + *it * period), true, true, 0);
            if (piece >= 0) {
                // A stroke of its own: not an event to be grouped, and so
                // merged again, with the note it was cut from.
                NoteBody* body = list.notes[static_cast<uint32_t>(piece)].body;
                if (body != nullptr) {
                    body->eventId = 0;
                }
                cut = true;
            }
        }
    }
    return cut;
}

}  // namespace

void mendUnpitchedHits(int32_t track, uint32_t first) {
    if (track < 0 || track >= gTrackCount || gFftSize <= 0) {
        return;
    }
    const TrackRecord& record = gTracks[track];
    const double period = record.framePeriod;
    if (record.samplesPerFrame <= 0 || !(period > 0.0)) {
        return;
    }
    if (splitUnpitchedReattacks(track, first, period)) {
        // The pieces were appended: the tails and the grouping after the
        // run walk the notes in time order.
        gRenderCacheMutex->lock();
        (void)sortTrackNotes(track, static_cast<int32_t>(first), false);
        gRenderCacheMutex->unlock();
    }

    NoteList& list = gTracks[track].noteLists[0];
    auto frameOf = [&](float seconds) { return static_cast<int32_t>(std::lround(seconds / period)); };
    std::vector<BandPiece> pieces;
    for (uint32_t i = first; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (!isUnpitchedNote(note)) {
            continue;
        }
        BandPiece piece{i, note.pitch, frameOf(note.start), 0, frameLevels(note)};
        piece.end = piece.start + static_cast<int32_t>(piece.levels.size());
        pieces.push_back(std::move(piece));
    }
    // A band that never rises over the source's rounding noise (the dither
    // of a silent tail) is no sound.
    std::vector<uint32_t> silent;
    for (const BandPiece& piece : pieces) {
        if (std::all_of(piece.levels.begin(), piece.levels.end(), [](float level) { return level <= kRoundingSteps; })) {
            silent.push_back(piece.index);
        }
    }
    const int32_t windowFrames = std::max(1, gFftSize / record.samplesPerFrame);
    const int32_t ringFrames = std::max(1, static_cast<int32_t>(std::lround(kRingSeconds / period)));
    // A tail whose owner was itself a tail goes onto that one's owner.
    std::unordered_map<uint32_t, uint32_t> ownerOf;
    std::vector<uint32_t> dropped;
    for (const auto& [found, tail] : findUnpitchedTails(std::move(pieces), windowFrames, ringFrames)) {
        uint32_t kept = found;
        for (auto it = ownerOf.find(kept); it != ownerOf.end(); it = ownerOf.find(kept)) {
            kept = it->second;
        }
        ownerOf[tail] = kept;
        dropped.push_back(tail);
        NoteRecord& note = list.notes[kept];
        NoteRecord& other = list.notes[tail];
        if (note.body == nullptr || other.body == nullptr || other.start < note.end) {
            // Sounding together: the tail's small share goes with it.
            continue;
        }
        if (!mergeTailIntoNote(track, kept, tail)) {
            dropped.pop_back();
            ownerOf.erase(tail);
        }
    }
    for (const uint32_t index : silent) {
        // One that took a tail holds that sound now.
        if (std::none_of(ownerOf.begin(), ownerOf.end(), [&](const auto& join) { return join.second == index; })) {
            dropped.push_back(index);
        }
    }
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
}
