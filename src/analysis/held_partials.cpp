// Piano: the upper partials of a held low note found as notes of their own.
// A piano string's upper partials beat and swell while the note rings (its
// two or three strings are never tuned quite alike) and, stretched by the
// string's stiffness, may lie between the harmonics the groups look for;
// the lines then take one for a quiet note of its own, begun after the low
// note and over before it ends. Such a note is dropped after a run of the
// piano preset when it brought no new energy at its pitch: a note struck
// there adds its own to the ring the held note holds. The same holds in the
// "Other" kind for an organ's octave and twelfth ranks, whose pipes beat
// against the note's own harmonics while it is held. Below C2 the upper
// partials are found as notes struck with the low note itself; those on its
// harmonics are dropped too. Likewise a tone an octave below a note that
// holds no fundamental and no odd harmonic of its own: the note's even
// harmonics taken for a tone. Owns no globals.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "analysis/analysis_lines.h"

namespace {

// A partial lies at least an octave less a quarter tone above its note.
constexpr float kLeastPartialInterval = 11.5f;
// The held note was struck at least this long before (s): a note struck
// with it is a chord note.
constexpr double kHeldLeadSeconds = 0.1;
// The partial lies at least this far below its held note (a share of its
// level, about 10 dB).
constexpr float kPartialBelowHeld = 0.3f;
// An organ's octave and twelfth ranks (the 4', 2 2/3' and 2' pipes drawn
// with the 8') sound as loud as the note's own pipe: on the held note's
// harmonics 2 to 4 (within this of their pitch, semitones) a partial may be
// as loud as the note in the "Other" kind; only its missing attack tells it.
constexpr float kRankIntervals[] = {12.0f, 19.02f, 24.0f};
constexpr float kRankReach = 0.5f;
// The lines give a rank the note's own harmonic at its pitch besides the
// rank pipe's sound, so it may measure up to 3 dB over the note.
constexpr float kRankBelowHeld = 1.41421356f;
// In the "Other" kind the lines may lose a held note for a moment (up to
// this long, s) where its ranks or another chord's tones take its
// harmonics; the pieces of one pitch either side of such a gap are one held
// note, and its ranks sound on through the gap.
constexpr double kRankGapSeconds = 0.15;
constexpr float kRunPitchReach = 0.5f;
// The held note may end this long before the partial does (s): the partial
// ends with its note, measured a frame apart.
constexpr double kEndSlackSeconds = 0.03;
// An organ's ranks die away with the note over its release, each line
// followed until its own level fades: a rank may end this long after its
// note (s).
constexpr double kRankEndSlackSeconds = 0.1;
// The ring's partial swings up to twice its level as the note's strings
// beat against each other; a struck note at least as strong as the ring it
// joins raises the summed amplitude at its pitch by the square root of two
// beyond that.
constexpr float kStruckRise = 2.82842712f;
// The held note's harmonic that the partial continues lies within this of
// the partial's pitch (semitones).
constexpr float kHarmonicReach = 1.0f;
// The ring before the partial is measured over these frames before its
// start (a note is found up to about a tenth of a second after its strike),
// the energy after over the first frames from its start.
constexpr double kBeforeFromSeconds = 0.17;
constexpr double kBeforeToSeconds = 0.11;
constexpr int32_t kAfterFrames = 5;
// Notes struck together begin within this many frames of each other.
constexpr int32_t kStruckTogetherFrames = 2;
// An organ's ranks speak with its note and are found from a few frames after
// it: one begun after the notes struck together with the note is a rank
// when it adds nothing at its pitch, measured from the note's start on.
constexpr int32_t kRankLeadFrames = kStruckTogetherFrames + 1;
// Below C2 a piano string's upper partials carry far more than its
// fundamental, and those from the third on are found as notes struck with
// it: within this many frames of its start, within this of one of its
// harmonics (semitones, stretched as the string's stiffness stretches
// them); far below it as a held note's partials are.
constexpr float kLowestOctaveTop = 35.5f;
// From any string, an upper partial that stands above the profile the groups
// fit (a harpsichord's third harmonic) leaves a note found with its string's
// note (up to the lead of a held partial), whose fundamental is only the
// remnant above that profile: at its strongest some 30 dB under the string's
// first partials summed. A note struck with the string brings its
// fundamental up to about the level of the partials it joins (0 dB or more);
// it is a partial while it stays under a tenth of them (-20 dB).
constexpr float kStruckPartialShare = 0.1f;
constexpr int32_t kSummedPartials = 12;
constexpr int32_t kLowStruckFrames = 5;
constexpr float kLowHarmonicReach = 0.5f;
// A tone an octave below a note (within this, semitones) that sounds with it
// over at least half its own length is that note's even harmonics when its
// fundamental, and its third and fifth harmonics where no other note holds
// them, stay under this share of the note's fundamental (-14 dB as
// amplitude): all its energy lies on the note's partials. A low string's
// weak fundamental comes with odd harmonics near its even ones, and a chord's
// octave struck softly keeps its fundamental well above that share.
// Such a tone begins within a note it lies under, never with a chord.
constexpr float kOctaveReach = 0.5f;
// A low pipe or string speaks more slowly than its upper partials, and a
// window must hold a few of its long periods before its pitch is read: the
// lines may find a note's octave or twelfth up to this long (s) before the
// note itself. Found that early and lost while the note still sounds (at
// least this long before its end, s), it is the note's own harmonic, which
// the note took over once found; a note played over a held one goes on to
// its own end.
constexpr double kRankEarlySeconds = 0.2;
constexpr double kRankLostSeconds = 0.2;
constexpr float kPhantomShare = 0.2f;
constexpr int32_t kOddHarmonics[] = {2, 4};

float pitchOfHz(float hz) { return 69.0f + 12.0f * std::log2(hz / 440.0f); }

// Mean summed amplitude of harmonic k of a body over body frames [from, to).
float meanAmplitude(const NoteBody* body, int32_t k, int32_t from, int32_t to) {
    if (to <= from) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (int32_t f = from; f < to; ++f) {
        sum += harmonicAmplitude(body, k, f, -1);
    }
    return sum / static_cast<float>(to - from);
}

// Positions of the notes in the order of their starts.
std::vector<size_t> byStart(const std::vector<PitchedPiece>& notes) {
    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return notes[a].start < notes[b].start; });
    return order;
}

// Calls visit(o) for every other note begun within frames of the note at
// position pos of order.
template <typename Visit>
void forNotesBegunNear(const std::vector<PitchedPiece>& notes, const std::vector<size_t>& order, size_t pos,
                       int32_t frames, Visit visit) {
    const int32_t start = notes[order[pos]].start;
    for (size_t p = pos; p-- > 0 && notes[order[p]].start >= start - frames;) {
        visit(order[p]);
    }
    for (size_t p = pos + 1; p < order.size() && notes[order[p]].start <= start + frames; ++p) {
        visit(order[p]);
    }
}

int32_t framesOf(double seconds, double period) { return static_cast<int32_t>(std::lround(seconds / period)); }

// The indices, ascending, of the marked notes begun with no unmarked note
// (within kStruckTogetherFrames): those are struck with it.
std::vector<uint32_t> unstruckIndices(const std::vector<PitchedPiece>& notes, const std::vector<size_t>& order,
                                      const std::vector<bool>& marked) {
    std::vector<uint32_t> indices;
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const size_t n = order[pos];
        if (!marked[n]) {
            continue;
        }
        bool struck = false;
        forNotesBegunNear(notes, order, pos, kStruckTogetherFrames, [&](size_t o) { struck = struck || !marked[o]; });
        if (!struck) {
            indices.push_back(notes[n].index);
        }
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

}  // namespace

std::vector<uint32_t> findHeldPartials(const std::vector<PitchedPiece>& notes, int32_t leadFrames, int32_t slackFrames,
                                       const std::function<float(size_t, size_t)>& riseAt,
                                       const std::function<bool(size_t, size_t)>& onRank, int32_t gapFrames,
                                       int32_t rankSlackFrames) {
    const std::vector<size_t> order = byStart(notes);
    // The held notes: runs of pieces of one pitch, each begun within
    // gapFrames of where the run so far ends (none with no gap allowed).
    struct Held {
        int32_t start;
        int32_t end;
        float pitch;
        float level;
        size_t latest;  // the run's piece begun last so far
    };
    std::vector<Held> runs;
    std::vector<size_t> runOf(notes.size());
    // Runs a later piece may still join: pieces come by start, so a run
    // ended more than gapFrames before one is closed for every later one.
    std::vector<size_t> open;
    for (const size_t n : order) {
        const PitchedPiece& note = notes[n];
        std::erase_if(open, [&](size_t i) { return runs[i].end + gapFrames < note.start; });
        size_t r = runs.size();
        for (size_t k = 0; k < open.size() && r == runs.size(); ++k) {
            if (std::fabs(runs[open[k]].pitch - note.pitch) < kRunPitchReach) {
                r = open[k];
            }
        }
        if (r == runs.size()) {
            runs.push_back({note.start, note.end, note.pitch, note.level, n});
            if (gapFrames > 0) {
                open.push_back(r);
            }
        } else {
            runs[r].end = std::max(runs[r].end, note.end);
            runs[r].level = std::max(runs[r].level, note.level);
        }
        runOf[n] = r;
    }
    std::vector<bool> partial(notes.size(), false);
    // The runs begun so far that still sound (within the slack) at the
    // current note's start: the only ones that can hold it.
    std::vector<size_t> sounding;
    for (const size_t n : order) {
        const PitchedPiece& note = notes[n];
        std::erase_if(sounding, [&](size_t r) { return runs[r].end + slackFrames < note.start; });
        for (size_t i = 0; i < sounding.size() && !partial[n]; ++i) {
            const Held& held = runs[sounding[i]];
            const size_t h = held.latest;
            const bool rank = onRank && onRank(n, h);
            partial[n] = held.pitch + kLeastPartialInterval <= note.pitch &&
                         held.start + (rank ? kRankLeadFrames : leadFrames) <= note.start &&
                         held.end + (rank ? std::max(slackFrames, rankSlackFrames) : slackFrames) >= note.end &&
                         note.level < (rank ? kRankBelowHeld : kPartialBelowHeld) * held.level &&
                         riseAt(n, h) < kStruckRise;
        }
        const size_t r = runOf[n];
        if (runs[r].latest == n) {
            sounding.push_back(r);
        }
        runs[r].latest = n;
    }
    // A note begun with another that is no partial was struck with it (a
    // chord's quieter tone).
    return unstruckIndices(notes, order, partial);
}

std::vector<uint32_t> findEarlyRanks(const std::vector<PitchedPiece>& notes, int32_t earlyFrames, int32_t lostFrames,
                                     int32_t gapFrames, const std::function<bool(size_t, size_t)>& onRank) {
    // Where each note's held run ends and how loud it gets: its pieces of one
    // pitch, each begun within gapFrames of where the run so far ends.
    std::vector<int32_t> runEnd(notes.size());
    std::vector<float> runLevel(notes.size());
    for (size_t h = 0; h < notes.size(); ++h) {
        runEnd[h] = notes[h].end;
        runLevel[h] = notes[h].level;
        for (bool grew = true; grew;) {
            grew = false;
            for (const PitchedPiece& piece : notes) {
                if (std::fabs(piece.pitch - notes[h].pitch) < kRunPitchReach && piece.start > notes[h].start &&
                    piece.start <= runEnd[h] + gapFrames && piece.end > runEnd[h]) {
                    runEnd[h] = piece.end;
                    runLevel[h] = std::max(runLevel[h], piece.level);
                    grew = true;
                }
            }
        }
    }
    std::vector<bool> rank(notes.size(), false);
    for (size_t n = 0; n < notes.size(); ++n) {
        const PitchedPiece& note = notes[n];
        for (size_t h = 0; h < notes.size() && !rank[n]; ++h) {
            const PitchedPiece& held = notes[h];
            rank[n] = held.start > note.start && held.start <= note.start + earlyFrames &&
                      held.pitch + kLeastPartialInterval <= note.pitch && runEnd[h] >= note.end + lostFrames &&
                      note.level < kRankBelowHeld * runLevel[h] && onRank(n, h);
        }
    }
    // One begun with a note that is no such harmonic was struck with it.
    return unstruckIndices(notes, byStart(notes), rank);
}

namespace {

// The notes with a note begun within frames of them of which they are a
// partial (isPartial(note, lower)), by index.
std::vector<uint32_t> partialsOfNotesBegunNear(const std::vector<PitchedPiece>& notes, int32_t frames,
                                               const std::function<bool(size_t, size_t)>& isPartial) {
    const std::vector<size_t> order = byStart(notes);
    std::vector<uint32_t> partials;
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const size_t n = order[pos];
        bool found = false;
        forNotesBegunNear(notes, order, pos, frames, [&](size_t h) { found = found || isPartial(n, h); });
        if (found) {
            partials.push_back(notes[n].index);
        }
    }
    std::sort(partials.begin(), partials.end());
    return partials;
}

}  // namespace

std::vector<uint32_t> findLowStringPartials(const std::vector<PitchedPiece>& notes, int32_t slackFrames,
                                            const std::function<bool(size_t, size_t)>& onUpperHarmonic) {
    return partialsOfNotesBegunNear(notes, kLowStruckFrames, [&](size_t n, size_t h) {
        const PitchedPiece& note = notes[n];
        const PitchedPiece& low = notes[h];
        return low.pitch < kLowestOctaveTop && low.pitch + kLeastPartialInterval <= note.pitch &&
               low.end + slackFrames >= note.end && note.level < kPartialBelowHeld * low.level &&
               onUpperHarmonic(n, h);
    });
}

std::vector<uint32_t> findStruckPartials(const std::vector<PitchedPiece>& notes, int32_t struckFrames,
                                         int32_t slackFrames,
                                         const std::function<bool(size_t, size_t)>& onUpperHarmonic,
                                         const std::function<float(size_t, size_t)>& peakShare) {
    return partialsOfNotesBegunNear(notes, struckFrames, [&](size_t n, size_t h) {
        const PitchedPiece& note = notes[n];
        const PitchedPiece& low = notes[h];
        return low.pitch + kLeastPartialInterval <= note.pitch && low.end + slackFrames >= note.end &&
               onUpperHarmonic(n, h) && peakShare(n, h) < kStruckPartialShare;
    });
}

void dropHeldPartials(int32_t track, uint32_t first) {
    const AnalysisModeSettings mode = currentAnalysisMode();
    if (track < 0 || track >= gTrackCount || !(mode.mode253 || mode.mode251)) {
        return;
    }
    const double period = gTracks[track].framePeriod;
    if (!(period > 0.0)) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    auto frameOf = [&](double seconds) { return framesOf(seconds, period); };
    const std::vector<PitchedPiece> pieces = pitchedPieces(list, first, period);
    const int32_t beforeFrom = frameOf(kBeforeFromSeconds);
    const int32_t beforeTo = std::max(1, frameOf(kBeforeToSeconds));
    // The partial of a note's body nearest a pitch (within kHarmonicReach)
    // at body frame `at`; -1 for none.
    const auto nearestHarmonic = [&](const NoteBody* body, int32_t at, float pitch) {
        int32_t nearest = -1;
        float distance = kHarmonicReach;
        for (int32_t k = 0; k < body->harmonicCount; ++k) {
            const float hz = harmonicFrequency(body, k, at, -1);
            if (hz > 0.0f && std::fabs(pitchOfHz(hz) - pitch) <= distance) {
                distance = std::fabs(pitchOfHz(hz) - pitch);
                nearest = k;
            }
        }
        return nearest;
    };
    // The summed amplitude at note n's pitch over frames [from, to) from the
    // partials there of every other note, each averaged over its own frames
    // in that span (a note struck within it rang from its stroke on).
    // Whichever note the lines gave that energy to (a chord tone's harmonic,
    // an earlier piece of the partial itself), it was there before the note
    // began.
    const auto othersAt = [&](size_t n, int32_t from, int32_t to) {
        float sum = 0.0f;
        for (size_t m = 0; m < pieces.size(); ++m) {
            const PitchedPiece& other = pieces[m];
            if (m == n || other.start >= to || other.end <= from) {
                continue;
            }
            const NoteBody* body = list.notes[other.index].body;
            const int32_t offset = body->firstFrame - other.start;
            const int32_t first = std::max(from, other.start) + offset;
            const int32_t last = std::min({to, other.end, body->endFrame - offset}) + offset;
            if (last <= first) {
                continue;
            }
            const int32_t k = nearestHarmonic(body, std::clamp(pieces[n].start + offset, first, last - 1), pieces[n].pitch);
            if (k >= 0) {
                sum += meanAmplitude(body, k, first, last);
            }
        }
        return sum;
    };
    // How much the summed amplitude at the note's pitch rose where it began:
    // the other notes' partials there and the note's fundamental after,
    // against those partials before. 0 when no harmonic of the held note
    // lies there (a partial stretched between two).
    const auto riseAt = [&](size_t n, size_t h) {
        const NoteRecord& note = list.notes[pieces[n].index];
        const NoteBody* body = list.notes[pieces[h].index].body;
        if (nearestHarmonic(body, body->firstFrame + pieces[n].start - pieces[h].start, note.pitch) < 0) {
            return 0.0f;
        }
        const int32_t start = pieces[n].start;
        // An organ's pipes speak at once and hold their level: what sounded
        // at a rank's pitch before it was found is measured from its note's
        // start on, never in the rest before that note. (A struck string's
        // first frames hold its stroke's loudest ring, which the measure
        // before a partial leaves out.)
        const int32_t from = mode.mode251 ? std::max(start - beforeFrom, pieces[h].start) : start - beforeFrom;
        const float before = othersAt(n, from, std::max(from + 1, start - beforeTo));
        const float after = othersAt(n, start, start + kAfterFrames) +
                            meanAmplitude(note.body, 0, note.body->firstFrame, note.body->firstFrame + kAfterFrames);
        // A rank speaks with its note: found while the note still rose, it
        // rose with it, and the note's own rise over the same frames is no
        // attack of the rank's.
        float heldRise = 1.0f;
        if (mode.mode251) {
            const int32_t offset = body->firstFrame - pieces[h].start;
            const float held = meanAmplitude(body, 0, from + offset, std::max(from + 1, start - beforeTo) + offset);
            const float now = meanAmplitude(body, 0, start + offset, std::min(start + kAfterFrames, pieces[h].end) + offset);
            heldRise = held > 0.0f ? std::max(1.0f, now / held) : 1.0f;
        }
        return before > 0.0f ? after / before / heldRise : kStruckRise;
    };
    // In the "Other" kind: whether the note lies on an organ rank of the held note.
    const auto onRank = [&](size_t n, size_t h) {
        const float interval = pieces[n].pitch - pieces[h].pitch;
        return std::any_of(std::begin(kRankIntervals), std::end(kRankIntervals),
                           [&](float rank) { return std::fabs(interval - rank) <= kRankReach; });
    };
    std::vector<uint32_t> dropped = findHeldPartials(pieces, std::max(1, frameOf(kHeldLeadSeconds)),
                                                     frameOf(kEndSlackSeconds), riseAt,
                                                     mode.mode251 ? std::function<bool(size_t, size_t)>(onRank) : nullptr,
                                                     mode.mode251 ? frameOf(kRankGapSeconds) : 0,
                                                     frameOf(kRankEndSlackSeconds));
    if (mode.mode251) {
        const std::vector<uint32_t> early = findEarlyRanks(pieces, frameOf(kRankEarlySeconds), frameOf(kRankLostSeconds),
                                                           frameOf(kRankGapSeconds), onRank);
        dropped.insert(dropped.end(), early.begin(), early.end());
    }
    // Whether the note lies on the low note's third harmonic or above.
    const auto onUpperHarmonic = [&](size_t n, size_t h) {
        const NoteRecord& note = list.notes[pieces[n].index];
        const NoteBody* body = list.notes[pieces[h].index].body;
        const int32_t at = body->firstFrame + std::max(0, pieces[n].start - pieces[h].start);
        for (int32_t k = 2; k < body->harmonicCount; ++k) {
            const float hz = harmonicFrequency(body, k, at, -1);
            if (hz > 0.0f && std::fabs(pitchOfHz(hz) - note.pitch) <= kLowHarmonicReach) {
                return true;
            }
        }
        return false;
    };
    // The greatest, over the two notes' time together, of the note's
    // fundamental against the low note's first partials summed.
    const auto peakShare = [&](size_t n, size_t h) {
        const NoteBody* upper = list.notes[pieces[n].index].body;
        const NoteBody* low = list.notes[pieces[h].index].body;
        const int32_t upperOffset = upper->firstFrame - pieces[n].start;
        const int32_t lowOffset = low->firstFrame - pieces[h].start;
        const int32_t from = std::max(pieces[n].start, pieces[h].start);
        const int32_t to = std::min({pieces[n].end, pieces[h].end, upper->endFrame - upperOffset, low->endFrame - lowOffset});
        float greatest = 0.0f;
        for (int32_t f = from; f < to; ++f) {
            float partials = 0.0f;
            for (int32_t k = 0; k < low->harmonicCount && k < kSummedPartials; ++k) {
                partials += harmonicAmplitude(low, k, f + lowOffset, -1);
            }
            if (partials > 0.0f) {
                greatest = std::max(greatest, harmonicAmplitude(upper, 0, f + upperOffset, -1) / partials);
            }
        }
        return greatest;
    };
    if (mode.mode253) {
        const std::vector<uint32_t> low = findLowStringPartials(pieces, frameOf(kEndSlackSeconds), onUpperHarmonic);
        dropped.insert(dropped.end(), low.begin(), low.end());
        const std::vector<uint32_t> struck =
            findStruckPartials(pieces, std::max(1, frameOf(kHeldLeadSeconds)), frameOf(kEndSlackSeconds),
                               onUpperHarmonic, peakShare);
        dropped.insert(dropped.end(), struck.begin(), struck.end());
    }
    std::sort(dropped.begin(), dropped.end());
    dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        deleteNote(*it, track, -1, false, true);
    }
}

std::vector<size_t> findSubOctavePhantoms(const std::vector<PitchedPiece>& notes,
                                          const std::function<float(size_t, int32_t, int32_t, int32_t)>& levelOver,
                                          const std::function<bool(size_t, float, int32_t, int32_t)>& holdsPitch) {
    std::vector<size_t> phantoms;
    for (size_t n = 0; n < notes.size(); ++n) {
        const PitchedPiece& low = notes[n];
        bool phantom = false;
        for (size_t u = 0; u < notes.size() && !phantom; ++u) {
            const PitchedPiece& high = notes[u];
            const int32_t from = std::max(low.start, high.start);
            const int32_t to = std::min(low.end, high.end);
            if (u == n || std::fabs(high.pitch - 12.0f - low.pitch) > kOctaveReach || 2 * (to - from) < low.end - low.start ||
                to <= from) {
                continue;
            }
            const float limit = kPhantomShare * levelOver(u, 0, from, to);
            phantom = levelOver(n, 0, from, to) < limit;
            for (const int32_t k : kOddHarmonics) {
                const float pitch = low.pitch + 12.0f * std::log2(static_cast<float>(k + 1));
                phantom = phantom && (holdsPitch(n, pitch, from, to) || levelOver(n, k, from, to) < limit);
            }
        }
        if (phantom) {
            phantoms.push_back(n);
        }
    }
    // A tone begun with another one that is neither its octave nor such a
    // tone was struck with it (a chord's tone under a louder melody).
    const std::vector<size_t> order = byStart(notes);
    std::vector<size_t> position(notes.size());
    for (size_t p = 0; p < order.size(); ++p) {
        position[order[p]] = p;
    }
    std::vector<size_t> kept;
    for (const size_t n : phantoms) {
        bool struck = false;
        forNotesBegunNear(notes, order, position[n], kStruckTogetherFrames, [&](size_t o) {
            struck = struck || (std::fabs(notes[o].pitch - 12.0f - notes[n].pitch) > kOctaveReach &&
                                !std::binary_search(phantoms.begin(), phantoms.end(), o));
        });
        if (!struck) {
            kept.push_back(n);
        }
    }
    return kept;
}

void dropSubOctavePhantoms(int32_t track, uint32_t first) {
    if (track < 0 || track >= gTrackCount) {
        return;
    }
    const double period = gTracks[track].framePeriod;
    if (!(period > 0.0)) {
        return;
    }
    NoteList& list = gTracks[track].noteLists[0];
    const std::vector<PitchedPiece> pieces = pitchedPieces(list, first, period);
    const auto levelOver = [&](size_t n, int32_t k, int32_t from, int32_t to) {
        const NoteBody* body = list.notes[pieces[n].index].body;
        if (k >= body->harmonicCount) {
            return 0.0f;
        }
        const int32_t offset = body->firstFrame - pieces[n].start;
        return meanAmplitude(body, k, std::max(from + offset, body->firstFrame), std::min(to + offset, body->endFrame));
    };
    const auto holdsPitch = [&](size_t n, float pitch, int32_t from, int32_t to) {
        for (size_t m = 0; m < pieces.size(); ++m) {
            const PitchedPiece& other = pieces[m];
            if (m == n || other.start >= to || other.end <= from || other.pitch > pitch + kOctaveReach) {
                continue;
            }
            const int32_t harmonics = list.notes[other.index].body->harmonicCount;
            for (int32_t k = 1; k <= harmonics; ++k) {
                if (std::fabs(other.pitch + 12.0f * std::log2(static_cast<float>(k)) - pitch) <= kOctaveReach) {
                    return true;
                }
            }
        }
        return false;
    };
    const std::vector<size_t> phantoms = findSubOctavePhantoms(pieces, levelOver, holdsPitch);
    for (auto it = phantoms.rbegin(); it != phantoms.rend(); ++it) {
        deleteNote(pieces[*it].index, track, -1, false, true);
    }
}
