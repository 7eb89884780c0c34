// Onset quantisation: notes sorted by notation start, onsets and ends put on
// the tick grid of 32nd notes, triplets (simple time) and duplets (compound
// time) found within a beat, lone off-beats of a voice moved to the next
// coarser grid line, and the ticks turned back into notation times.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Beats per bar and notes per tuplet of these passes.
struct TupletMeter {
    // Also the divisor for the ticks of a beat, so it has to be at least 1.
    int32_t beats;
    // Number of equal steps a tuplet divides the beat into; the inner positions are 1 to size - 1.
    int32_t size;
};
// Decides by the numerator alone: 6/8 gives 2 beats with duplets, 4/4 gives 4 beats with triplets,
// and 3/8 stays at 3 beats because the numerator must exceed 3. The max keeps later divisions by
// beats from dividing by zero.
TupletMeter tupletMeter(const TimeSignature& signature) {
    if (signature.numerator > 3 && signature.numerator % 3 == 0) {
        return {signature.numerator / 3, 2};
    }
    return {std::max(signature.numerator, 1), 3};
}

// The cast cuts off the fraction after the half is added: 2.4 gives 2 and 2.5 gives 3.
int32_t roundHalfUp(double value) { return static_cast<int32_t>(value + 0.5); }

// Either flag is enough, so the note on the beat that closes a tuplet counts as well as those
// within it.
bool inTuplet(const NoteRecord& note) {
    return (note.notationFlags & (kNotationFlagTupletBound | kNotationFlagTuplet)) != 0;
}

bool sameVoice(const NoteRecord& note, int32_t staff, int32_t voice) {
    return note.setMarks[kStaffMark] == staff && note.setMarks[kVoiceMark] == voice;
}

// Chord heads around an exchange of k and l (k before l).
void fixHeadsAround(int32_t k, int32_t l, int32_t count) {
    // Heads are indices stored as floats in notationValue. A note headed by k must point to l
    // after the exchange and the other way round; other heads stay.
    const auto exchange = [&](NoteRecord& note) {
        const int32_t head = chordHeadOf(note);
        if (head == k) {
            note.notationValue = static_cast<float>(l);
        } else if (head == l) {
            note.notationValue = static_cast<float>(k);
        }
    };
    // Read while both records are still at their old places: exchangeSort calls this function
    // before it exchanges them.
    const float lStart = noteOf(l).sortedStart;
    const float kStart = noteOf(k).sortedStart;
    for (int32_t i = k - 1; i >= 0; --i) {
        NoteRecord& note = noteOf(i);
        if (!takesPart(note)) {
            continue;
        }
        exchange(note);
        // Tested after the update, so the first note beyond the 0.1 margin is still corrected
        // before the walk ends. The margin bounds how far chord members are searched for.
        if (note.sortedStart < lStart - 0.1f) {
            break;
        }
    }
    for (int32_t i = l + 1; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        if (!takesPart(note)) {
            continue;
        }
        exchange(note);
        if (note.sortedStart > kStart + 0.1f) {
            break;
        }
    }
    // The two walks leave out k and l themselves. A note that is its own head has to name the
    // place it is about to move to.
    NoteRecord& kn = noteOf(k);
    NoteRecord& ln = noteOf(l);
    if (chordHeadOf(kn) == k) {
        kn.notationValue = static_cast<float>(l);
    }
    if (chordHeadOf(ln) == l) {
        ln.notationValue = static_cast<float>(k);
    }
}

// Repeated exchange passes by a key; notes the key skips (NaN) or that take
// no part stay in place. Keys and activity are read once and move with the
// notes they belong to.
template <typename Key, typename Follow>
void exchangeSort(TranscriptionRun& run, Key key, Follow follow) {
    const int32_t count = currentNoteCount();
    std::vector<float> keys(static_cast<size_t>(std::max(count, 0)));
    std::vector<uint8_t> takes(keys.size());
    for (int32_t i = 0; i < count; ++i) {
        keys[static_cast<size_t>(i)] = key(i);
        // NaN is unequal to itself, so the self-comparison is what drops the notes the key skips.
        takes[static_cast<size_t>(i)] = takesPart(noteOf(i)) && keys[static_cast<size_t>(i)] == keys[static_cast<size_t>(i)] ? 1 : 0;
    }
    // Held note indices follow the whole permutation at the end, at once.
    std::vector<int32_t> origin(keys.size());
    // origin[i] names the index at which the note now at i stood before the sort.
    std::iota(origin.begin(), origin.end(), 0);
    bool moved = false;
    bool exchanged = true;
    // Passes repeat until one makes no exchange. Each compares a note with the next one that takes
    // part.
    while (exchanged) {
        exchanged = false;
        int32_t k = 0;
        while (k < count - 1) {
            if (takes[static_cast<size_t>(k)] == 0) {
                ++k;
                continue;
            }
            int32_t l = k + 1;
            // Skipped notes are stepped over, not moved: the keys 3, NaN, 1 become 1, NaN, 3.
            while (l < count && takes[static_cast<size_t>(l)] == 0) {
                ++l;
            }
            if (l >= count) {
                break;
            }
            // The strict comparison leaves notes with equal keys in their old order, and it also
            // lets the loop end, since equal keys are not exchanged back and forth.
            if (keys[static_cast<size_t>(k)] > keys[static_cast<size_t>(l)]) {
                fixHeadsAround(k, l, count);
                exchangeNoteRecords(run, k, l);
                // Keys are not read again from the records, so they and the origins have to make
                // the same exchange.
                std::swap(keys[static_cast<size_t>(k)], keys[static_cast<size_t>(l)]);
                std::swap(origin[static_cast<size_t>(k)], origin[static_cast<size_t>(l)]);
                follow(k, l);
                exchanged = true;
                moved = true;
            }
            // Going on from l carries a large key as far back as it belongs within one pass.
            k = l;
        }
    }
    if (moved) {
        remapNoteIndices(resolveTrack(-1), origin.data(), -1, -1);
    }
}

// Time of a tick counted from the first bar line; false beyond the bars.
bool tickTime(const TrackBars& bars, int32_t tick, float* time) {
    // Linear within the bar: with 32 ticks to a bar, tick 40 lies in bar 1, a quarter of the way
    // from its start to its end.
    const int32_t P = bars.ticksPerBar;
    const int32_t bar = tick / P;
    if (tick < 0 || bar >= bars.count) {
        return false;
    }
    const float start = bars.barStart(bar);
    *time = start + (bars.barEnd(bar) - start) * static_cast<float>(tick % P) / static_cast<float>(P);
    return true;
}

}  // namespace

// No indices outside the records need tracking here, so the follow step does nothing.
void sortByStart(TranscriptionRun& run) {
    exchangeSort(run, [](int32_t i) { return noteOf(i).sortedStart; }, [](int32_t, int32_t) {});
}

void quantiseOnsets(TranscriptionRun& run) {
    TrackBars bars;
    const int32_t count = currentNoteCount();
    // Done before the bars are loaded, so that the tick arrays fit the note count even when the
    // function returns early.
    run.resize(count);
    if (!bars.load()) {
        return;
    }
    // The start walk below does not go back, so the notes have to be in start order first.
    if (count >= 2) {
        sortByStart(run);
    }
    std::vector<uint8_t> active(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        active[static_cast<size_t>(i)] = takesPart(note) ? 1 : 0;
        if (active[static_cast<size_t>(i)] != 0) {
            note.notationFlags &= static_cast<uint8_t>(~kNotationFlagsCleared);
        } else {
            run.onsetTick[static_cast<size_t>(i)] = -1;
        }
    }
    // Ticks: two bar walks that only move forward.
    const int32_t P = bars.ticksPerBar;
    const float lastEnd = bars.lastEnd();
    int32_t h = 0;
    int32_t g = 0;
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        int32_t& onset = run.onsetTick[static_cast<size_t>(i)];
        // A negative onset means that the note has no place on the grid; the later passes test for
        // it.
        onset = -1;
        if (!hasFiniteNotationTimes(note)) {
            note.setMarks[kVoiceMark] = kVoiceBeyondBars;   // a time that is not finite gives no onset
            continue;
        }
        // A note may end exactly on the last bar line but may not start there. Those left out keep
        // onset -1, and applyOnsetTicks gives them their effective times back.
        if (active[static_cast<size_t>(i)] == 0 || bars.count == 0 || note.sortedStart >= lastEnd ||
            note.sortedEnd > lastEnd) {
            continue;
        }
        // A start on a bar line belongs to the bar that begins there, while an end on a bar line
        // belongs to the bar that closes there; hence >= here and > for the ends.
        while (h + 1 < bars.count && note.sortedStart >= bars.barEnd(h)) {
            ++h;
        }
        while (g + 1 < bars.count && note.sortedEnd > bars.barEnd(g)) {
            ++g;
        }
        const double lengthH = static_cast<double>(bars.barEnd(h)) - bars.barStart(h);
        const double lengthG = static_cast<double>(bars.barEnd(g)) - bars.barStart(g);
        // The negated comparisons catch NaN as well as zero and negative lengths before anything
        // is divided by them.
        if (!(lengthH > 0.0) || !(lengthG > 0.0) || !std::isfinite(lengthH) || !std::isfinite(lengthG)) {
            note.setMarks[kVoiceMark] = kVoiceBeyondBars;   // a bar without length gives no onset
            continue;
        }
        // With 32 ticks to a bar, a start halfway through bar 1 gives 32 + 16 = 48. A start just
        // before the next bar line may round up to that bar's first tick. The max holds starts
        // that lie before the bar at its first tick.
        onset = h * P + roundHalfUp(std::max(0.0, (note.sortedStart - bars.barStart(h)) * P / lengthH));
        run.endTick[static_cast<size_t>(i)] =
            g * P + roundHalfUp((note.sortedEnd - bars.barStart(g)) * P / lengthG);
    }
    // Tuplets.
    if (bars.count == 0) {
        return;
    }
    const TupletMeter meter = tupletMeter(bars.signature);
    const int32_t perBeat = P / meter.beats;
    // This pass walks the bars by itself: z is the start of bar j and d its length, both in time,
    // not in ticks.
    int32_t j = 0;
    float d = bars.barLength(0);
    float z = bars.firstLine;
    for (int32_t k = 0; k < count; ++k) {
        if (active[static_cast<size_t>(k)] == 0) {
            continue;
        }
        NoteRecord& K = noteOf(k);
        const float o = K.sortedStart;
        const int32_t s = K.setMarks[kStaffMark];
        const int32_t v = K.setMarks[kVoiceMark];
        // A note less than a 64th of the bar before the bar line already counts to the next bar,
        // so that a slightly early downbeat is compared with beat 0 there.
        if (bars.barEnd(j) < o + d / 64.0f && j + 1 < bars.count) {
            ++j;
            z = bars.barEnd(j - 1);
            d = bars.barLength(j);
        }
        // Tolerance for beats and tuplet positions alike: a 64th of the bar.
        const float e = d / 64.0f;
        int32_t b = -1;
        for (int32_t c = 0; c < meter.beats; ++c) {
            if (std::fabs(z + static_cast<float>(c) * d / static_cast<float>(meter.beats) - o) <= e) {
                b = c;
                break;
            }
        }
        // A tuplet has to open on a beat; notes off the beat are passed over as openers.
        if (b < 0) {
            continue;
        }
        // Time of the following beat; for the last beat of the bar this is the next bar line.
        const float A = z + static_cast<float>(b + 1) * d / static_cast<float>(meter.beats);
        for (int32_t u = k + 1; u < count; ++u) {
            if (active[static_cast<size_t>(u)] == 0 || !sameVoice(noteOf(u), s, v)) {
                continue;
            }
            const float us = noteOf(u).sortedStart;
            // Starts are in order, so a note past the tolerance window around the next beat ends
            // the search. Notes before the window lie within the beat and are skipped as closers.
            if (us >= A + e) {
                break;
            }
            if (us <= A - e) {
                continue;
            }
            // Every note of the voice between K and U on a tuplet position.
            std::vector<std::pair<int32_t, int32_t>> fitting;
            bool allFit = true;
            for (int32_t m = k + 1; m < u; ++m) {
                if (active[static_cast<size_t>(m)] == 0 || !sameVoice(noteOf(m), s, v)) {
                    continue;
                }
                // Positions are measured between the real starts of K and U, not between ideal
                // beats: starts 0 and 0.6 with size 3 expect notes near 0.2 and 0.4.
                int32_t at = 0;
                for (int32_t i = 1; i < meter.size && at == 0; ++i) {
                    const float position = o + static_cast<float>(i) * (us - o) / static_cast<float>(meter.size);
                    if (std::fabs(noteOf(m).sortedStart - position) <= e) {
                        at = i;
                    }
                }
                // A single note off the tuplet positions rules out this pair of K and U.
                if (at == 0) {
                    allFit = false;
                    break;
                }
                fitting.emplace_back(m, at);
            }
            // One inner note on its position is enough, so a tuplet of a long and a short note is
            // found too; a beat with nothing inside is not a tuplet.
            if (!allFit || fitting.empty()) {
                continue;
            }
            NoteRecord& U = noteOf(u);
            // U gets the bound flag alone, as it stands on the next beat and may itself open a
            // tuplet when the outer loop reaches it.
            K.notationFlags |= kNotationFlagTupletBound | kNotationFlagTuplet;
            U.notationFlags |= kNotationFlagTupletBound;
            for (const int32_t x : {k, u}) {
                int32_t& tick = run.onsetTick[static_cast<size_t>(x)];
                if (tick < 0 || perBeat <= 0) {
                    continue;
                }
                // Moves the onset to the nearest beat: with 8 ticks to a beat, 9 goes to 8 and 13
                // goes to 16.
                tick = (tick + perBeat / 2) / perBeat * perBeat;
                float time = 0.0f;
                if (tickTime(bars, tick, &time)) {
                    noteOf(x).sortedStart = time;
                }
            }
            // Read after both ends were moved to their beats, so the inner notes are spaced evenly
            // between the corrected times.
            const float N = K.sortedStart;
            const float Wt = U.sortedStart;
            const float step = (Wt - N) / static_cast<float>(meter.size);
            for (const auto& [m, at] : fitting) {
                NoteRecord& M = noteOf(m);
                M.notationFlags |= kNotationFlagTuplet;
                // Thirds of a beat have no place on the 32nd grid. The time is set directly and
                // the tick dropped, which keeps the off-beat passes from moving the note.
                run.onsetTick[static_cast<size_t>(m)] = -1;
                M.sortedStart = N + static_cast<float>(at) * step;
            }
            for (int32_t r = k; r < u; ++r) {
                NoteRecord& R = noteOf(r);
                if (active[static_cast<size_t>(r)] == 0 || !sameVoice(R, s, v)) {
                    continue;
                }
                // Finds the tuplet position nearest to the note's end, starting from the first one
                // after the opening beat.
                float best = N + step;
                for (int32_t i = 2; i <= meter.size; ++i) {
                    const float position = N + static_cast<float>(i) * step;
                    if (std::fabs(position - R.sortedEnd) < std::fabs(best - R.sortedEnd)) {
                        best = position;
                    }
                }
                // The nearest position may lie at or before the note's own start; the note then
                // lasts one tuplet step.
                if (R.sortedStart + 0.0001f > best) {
                    best = R.sortedStart + step;
                }
                float limit = U.sortedStart;
                for (int32_t x = r + 1; x < u; ++x) {
                    const NoteRecord& next = noteOf(x);
                    const int32_t head = chordHeadOf(next);
                    // Notes of the same chord do not limit the end. The first later note with
                    // another chord head does, so that the voice does not overlap itself.
                    if (active[static_cast<size_t>(x)] != 0 && sameVoice(next, s, v) &&
                        head != chordHeadOf(R) && head != r) {
                        limit = next.sortedStart;
                        break;
                    }
                }
                R.sortedEnd = std::min(best, limit);
            }
        }
    }
}

// Counts the levels regulariseOffbeats accepts, starting from 1. In simple time 8 ticks to a beat
// give q = 2 and two levels; in compound time 12 ticks to a beat give the same.
int32_t offbeatLevelCount() {
    TrackBars bars;
    if (!bars.load()) {
        return 0;
    }
    const TupletMeter meter = tupletMeter(bars.signature);
    int32_t q = bars.ticksPerBar / meter.beats;
    // Beats of fewer than 4 ticks, or 6 in compound time, are too coarse to have off-beats to
    // move.
    q = bars.compound ? (q < 6 ? 0 : q / 6) : (q < 4 ? 0 : q / 4);
    if (q <= 0) {
        return 0;
    }
    int32_t levels = 1;
    for (int32_t k = 1; k < q; k *= 2) {
        ++levels;
    }
    return levels;
}

namespace {

// Picks the notes that may be moved: on the grid, in the voice and outside tuplets.
bool hasPlainOnset(TranscriptionRun& run, int32_t i, int32_t staff, int32_t voice) {
    NoteRecord& note = noteOf(i);
    return run.onsetTick[static_cast<size_t>(i)] >= 0 && sameVoice(note, staff, voice) && !inTuplet(note) &&
           takesPart(note);
}

// Unlike hasPlainOnset this lets tuplet notes through. They are not moved, but they count as
// neighbours when an off-beat is judged.
bool hasVoiceOnset(TranscriptionRun& run, int32_t i, int32_t staff, int32_t voice) {
    return run.onsetTick[static_cast<size_t>(i)] >= 0 && sameVoice(noteOf(i), staff, voice) && takesPart(noteOf(i));
}

}  // namespace

// Moves the notes of the voice that share the tick of p, then those less than one step behind them
// in the direction of the move, until no such neighbour remains. Returns the index of the last
// note moved, after sorting.
int32_t shiftVoiceOnset(TranscriptionRun& run, int32_t staff, int32_t voice, int32_t p, int32_t shift,
                        int32_t step) {
    TrackBars bars;
    if (!bars.load()) {
        return p;
    }
    const int32_t count = currentNoteCount();
    const int32_t T = bars.ticksPerBar;
    int32_t last = p;
    // The bound makes the chain end even if neighbours kept turning up.
    for (int32_t repeat = 0; repeat < count + 1; ++repeat) {
        const int32_t k = run.onsetTick[static_cast<size_t>(p)];
        for (int32_t i = p; i < count; ++i) {
            if (!hasPlainOnset(run, i, staff, voice)) {
                continue;
            }
            // Notes are in tick order, so the first plain onset after k ends the group that moves
            // together.
            if (run.onsetTick[static_cast<size_t>(i)] > k) {
                break;
            }
            run.onsetTick[static_cast<size_t>(i)] += shift;
            last = i;
        }
        int32_t next = -1;
        if (shift > 0) {
            for (int32_t i = p - 1; i >= 0; --i) {
                if (hasPlainOnset(run, i, staff, voice) && run.onsetTick[static_cast<size_t>(i)] != k + shift) {
                    const int32_t tick = run.onsetTick[static_cast<size_t>(i)];
                    // The neighbour is taken along when it is less than a step away and in the
                    // same bar. With step 2 and shift 2, moving tick 6 to 8 also takes a note from
                    // 5 to 7.
                    if (tick > k - step && tick / T == k / T) {
                        next = i;
                    }
                    break;
                }
            }
        } else {
            for (int32_t i = p + 1; i < count; ++i) {
                if (hasPlainOnset(run, i, staff, voice) && run.onsetTick[static_cast<size_t>(i)] != k + shift) {
                    const int32_t tick = run.onsetTick[static_cast<size_t>(i)];
                    if (tick < k + step && tick / T == k / T) {
                        next = i;
                    }
                    break;
                }
            }
        }
        // Back into tick order; the tracked notes follow their records.
        exchangeSort(
            run,
            [&run](int32_t i) {
                // Notes without a tick get the key -1 and so gather ahead of those with one,
                // instead of being skipped as NaN would be.
                const int32_t tick = run.onsetTick[static_cast<size_t>(i)];
                return tick < 0 ? -1.0f : static_cast<float>(tick);
            },
            [&](int32_t a, int32_t b) {
                for (int32_t* tracked : {&p, &last, &next}) {
                    if (*tracked == a) {
                        *tracked = b;
                    } else if (*tracked == b) {
                        *tracked = a;
                    }
                }
            });
        if (next < 0) {
            break;
        }
        p = next;
    }
    return last;
}

// Moves an onset at an odd multiple of B to a neighbouring coarser line unless one of three tests
// keeps it: a close follower, a long hold over the next strong line, or a close predecessor.
void regulariseOffbeats(TranscriptionRun& run, int32_t level, int32_t staff, int32_t voice) {
    TrackBars bars;
    if (!bars.load()) {
        return;
    }
    const int32_t levels = offbeatLevelCount();
    if (level <= 0 || level > levels) {
        return;
    }
    const int32_t count = currentNoteCount();
    const TupletMeter meter = tupletMeter(bars.signature);
    const int32_t T = bars.ticksPerBar;
    const int32_t f = meter.beats;
    const int32_t perBeat = T / f;
    // Grid step of the level in ticks: 1 at level 1, 2 at level 2, 4 at level 3.
    const int32_t B = 1 << (level - 1);
    const bool coarsestCompound = bars.compound && level == levels;
    // Span within which the direction of the move is decided. In 4/4 with 32 ticks and B = 2 it is
    // 32 / 4 = 8 ticks; at the top compound level it is the whole beat. The inner max avoids a
    // division by zero.
    const int32_t F = coarsestCompound ? perBeat : std::max((4 * T / f) / std::max(T / B / f, 1), 1);
    for (int32_t i = 0; i < count; ++i) {
        if (!hasPlainOnset(run, i, staff, voice)) {
            continue;
        }
        const int32_t k = run.onsetTick[static_cast<size_t>(i)];
        // Leaves the odd multiples of B: at B = 2 these are the ticks 2, 6, 10 and so on.
        if (k % (2 * B) != B) {
            continue;
        }
        bool keep = false;
        for (int32_t n = i + 1; n < count; ++n) {
            if (!hasVoiceOnset(run, n, staff, voice)) {
                continue;
            }
            const int32_t tick = run.onsetTick[static_cast<size_t>(n)];
            if (tick <= k) {
                continue;
            }
            // Just the first later onset decides. If it comes within one step, the note is part of
            // a finer figure and stays.
            keep = tick <= k + B;
            break;
        }
        if (keep) {
            continue;
        }
        const int32_t endTick = run.endTick[static_cast<size_t>(i)];
        if (coarsestCompound) {
            keep = perBeat > 0 && k % perBeat == perBeat * 5 / 6 && endTick > k + perBeat / 3;
        } else {
            // The last off-beat of a group of four steps stays when it is held well past the next
            // strong line: at B = 2, tick 6 with an end beyond tick 10. The compound case above
            // tests the last sixth of the beat in the same way.
            keep = k % (4 * B) == 3 * B && endTick > k + 2 * B;
        }
        if (keep) {
            continue;
        }
        for (int32_t n = i - 1; n >= 0; --n) {
            if (!hasVoiceOnset(run, n, staff, voice)) {
                continue;
            }
            const int32_t tick = run.onsetTick[static_cast<size_t>(n)];
            if (tick >= k) {
                continue;
            }
            // An onset at most two steps earlier makes this note the continuation of a figure, not
            // a lone off-beat.
            keep = tick >= k - 2 * B;
            break;
        }
        if (keep) {
            continue;
        }
        // With F = 8 and B = 2, tick 2 is at 0.25 and goes back to 0, while tick 6 is at 0.75 and
        // goes on to 8.
        const int32_t shift = static_cast<float>(k % F) / static_cast<float>(F) >= 0.3f ? B : -B;
        // The shift may reorder notes, so the loop goes on from the last one moved instead of the
        // old index.
        i = shiftVoiceOnset(run, staff, voice, i, shift, B);
    }
}

namespace {

// Appends bars as long as the last one until the tick's bar exists.
bool ensureTickBar(TrackBars& bars, int32_t tick) {
    const int32_t bar = tick / bars.ticksPerBar;
    if (bar < bars.count) {
        return true;
    }
    // Without a bar there is no length to repeat, and the upper limit is tested before anything is
    // written to barEnds.
    if (bars.count == 0 || bar >= kMaxTranscriptionBars) {
        return false;
    }
    TrackRecord& track = gTracks[bars.track];
    const float length = bars.barLength(bars.count - 1);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return false;
    }
    // Extends the track itself, not just the local view: with 2 bars, a tick in bar 4 appends the
    // bars 2, 3 and 4.
    while (track.barCount <= bar) {
        track.barEnds[track.barCount] = track.barEnds[track.barCount - 1] + length;
        ++track.barCount;
    }
    // The local count has to follow, or tickTime would still refuse the new bars.
    bars.count = track.barCount;
    return true;
}

}  // namespace

void applyOnsetTicks(TranscriptionRun& run) {
    TrackBars bars;
    if (!bars.load()) {
        return;
    }
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        // Tuplet notes already got their times in quantiseOnsets and must not be put back on the
        // grid.
        if (!takesPart(note) || inTuplet(note)) {
            continue;
        }
        const int32_t onset = run.onsetTick[static_cast<size_t>(i)];
        const auto fallBack = [&note] {
            note.sortedStart = note.effectiveStart;
            note.sortedEnd = note.effectiveEnd;
        };
        if (onset < 0) {
            fallBack();
            continue;
        }
        int32_t& endTick = run.endTick[static_cast<size_t>(i)];
        // An end before the first tick is taken as the onset, which the test below then makes one
        // tick long.
        if (endTick < 0) {
            endTick = onset;
        }
        float time = 0.0f;
        // A tick that no bar can be made for puts the note back on its effective times and marks
        // its voice with kVoicesPerStaff.
        if (!ensureTickBar(bars, onset) || !tickTime(bars, onset, &time)) {
            fallBack();
            note.setMarks[kVoiceMark] = kVoicesPerStaff;
            continue;
        }
        note.sortedStart = time;
        // Rounding can put both ends of a short note on one tick; such a note is given the length
        // of one tick so that it does not vanish.
        if (endTick <= onset) {
            endTick = onset + 1;
            if (!ensureTickBar(bars, endTick) || !tickTime(bars, endTick, &time)) {
                fallBack();
                note.setMarks[kVoiceMark] = kVoicesPerStaff;
                continue;
            }
            note.sortedEnd = time;
        }
    }
    // Starts were rewritten and some fell back to effective times, so the order by start has to be
    // restored.
    sortByStart(run);
}
