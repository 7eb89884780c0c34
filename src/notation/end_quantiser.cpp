// Note end quantisation per voice: every chord's end snapped to the next
// chord of its voice when just before it, else rounded to the grid on which
// the chord starts, never ringing into the next chord of its voice; evenly
// spaced runs of short notes given one common length.
#include <algorithm>
#include <cmath>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Tick positions counted from the first bar line, bars past the last one as
// long as the last (2 s each without bars).
class TickScale {
public:
    explicit TickScale(const TrackBars& bars) : bars_(bars) {}

    float barStart(int32_t bar) const {
        if (bars_.count == 0) {
            return bars_.firstLine + 2.0f * static_cast<float>(bar);
        }
        if (bar < bars_.count) {
            return bars_.barStart(bar);
        }
        return bars_.lastEnd() + lastLength() * static_cast<float>(bar - bars_.count);
    }
    float barLength(int32_t bar) const {
        return bars_.count == 0 || bar >= bars_.count ? lastLength() : bars_.barLength(bar);
    }
    int32_t barOf(float time) const {
        int32_t bar = 0;
        if (bars_.count > 0) {
            const float* ends = gTracks[bars_.track].barEnds;
            // Counts the bar ends at or before the time, so a time exactly on a bar line belongs
            // to the bar it opens, and one before the first line falls in bar 0.
            bar = static_cast<int32_t>(std::upper_bound(ends, ends + bars_.count, time) - ends);
        }
        if (bar >= bars_.count) {
            const float length = lastLength();
            const float from = bars_.count == 0 ? bars_.firstLine : bars_.lastEnd();
            const int32_t extra = length > 0.0f ? static_cast<int32_t>(std::floor((time - from) / length)) : 0;
            // Bounds the number of imagined bars past the end, so a far-off time does not give a
            // runaway index.
            bar = bars_.count + std::clamp(extra, 0, 1 << 20);
        }
        return bar;
    }
    // Rounds to the nearest tick. With 96 ticks in a 2 s bar, 1.995 s is 95.76 and becomes 96, the
    // first tick of the next bar, which time() turns back into that bar's start.
    int32_t position(float time) const {
        const int32_t bar = barOf(time);
        const float length = barLength(bar);
        const int32_t T = bars_.ticksPerBar;
        const double within = length > 0.0f ? (time - barStart(bar)) * T / length : 0.0;
        return bar * T + static_cast<int32_t>(within + 0.5);
    }
    float time(int32_t position) const {
        const int32_t T = bars_.ticksPerBar;
        const int32_t p = std::max(position, 0);
        const int32_t bar = p / T;
        return barStart(bar) + static_cast<float>(p % T) * barLength(bar) / static_cast<float>(T);
    }

private:
    float lastLength() const { return bars_.count == 0 ? 2.0f : bars_.barLength(bars_.count - 1); }
    // Held by reference, so the bars must outlive the scale.
    const TrackBars& bars_;
};

// A note without a chord link is its own head.
int32_t headOf(int32_t i) {
    const int32_t head = chordHeadOf(noteOf(i));
    return head < 0 ? i : head;
}

int32_t slotOf(const NoteRecord& note) {
    return note.setMarks[kStaffMark] * kVoicesPerStaff + note.setMarks[kVoiceMark];
}

// Every note of the head's chord, from the head on, gets the end.
void setChordEnd(const NoteOrder& order, size_t headPosition, float end) {
    const int32_t head = order[headPosition];
    const float start = noteOf(head).sortedStart;
    noteOf(head).sortedEnd = end;
    for (size_t p = headPosition + 1; p < order.size(); ++p) {
        NoteRecord& note = noteOf(order[p]);
        if (chordHeadOf(note) == head) {
            note.sortedEnd = end;
        } else if (note.sortedStart > start + 0.001f) {
            break;
        }
    }
}

// Next finer grid step: a compound beat divides into three first, then everything halves. A beat
// of 36 gives 12, 6, 3, 1 and finally 0, which ends the loops that use it.
int32_t finerStep(int32_t step, int32_t beat, bool compound) {
    return compound && step == beat ? step / 3 : step / 2;
}

}  // namespace

// Works in two passes: the first settles each chord's end by itself, the second evens out lengths
// within runs and so needs the results of the first. Chords headed by a tuplet note are left alone
// in the first.
void quantiseNoteEnds(int32_t firstBar, int32_t lastBar) {
    TrackBars bars;
    if (!bars.load()) {
        return;
    }
    const TickScale scale(bars);
    const int32_t T = bars.ticksPerBar;
    const int32_t beat = std::max(T / bars.countedBeats, 1);
    NoteOrder order;
    const int32_t count = currentNoteCount();
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        if (note.setMarks[kVoiceMark] < kVoicesPerStaff && note.setMarks[kStaffMark] < kMaxStaves && takesPart(note)) {
            order.add(i);
        }
    }
    order.sort();
    const auto [first, end] = notesOfBars(order, firstBar, lastBar);
    const auto isHead = [](int32_t i) { return headOf(i) == i; };
    // Pass A: ends.
    for (size_t p = first; p < end; ++p) {
        const int32_t n = order[p];
        NoteRecord& N = noteOf(n);
        if ((N.notationFlags & kNotationFlagTuplet) != 0 || !isHead(n)) {
            continue;
        }
        const int32_t S = scale.position(N.sortedStart);
        int32_t E = scale.position(N.sortedEnd);
        // Keeps every chord at least one tick long.
        if (E <= S) {
            E = S + 1;
        }
        const int32_t head = n;
        int32_t next = -1;
        // Searches past the end of the requested bars, so the last chord in them still sees what
        // follows in its voice.
        for (size_t q = p + 1; q < order.size(); ++q) {
            const int32_t x = order[q];
            if (slotOf(noteOf(x)) == slotOf(N) && headOf(x) != head && x != head) {
                next = x;
                break;
            }
        }
        // Puts the end on a tick first. This is the final value if no branch below changes it, and
        // the later reads of N.sortedEnd rely on it.
        setChordEnd(order, p, scale.time(E));
        if (next >= 0) {
            const NoteRecord& X = noteOf(next);
            const int32_t Xs = scale.position(X.sortedStart);
            const int32_t endBar = scale.barOf(N.sortedEnd);
            const float length = scale.barLength(endBar);
            const float tempo = length > 0.0f ? static_cast<float>(bars.countedBeats) * 60.0f / length : 0.0f;
            // Ticks are shorter in time at fast tempi, so the snapping distance grows: 4 beats in
            // 2 s make 120 and allow 4, in 2.1 s they make 114 and allow 2.
            const int32_t tolerance = static_cast<int32_t>(tempo + 0.5f) < 120 ? 2 : 4;
            // Covers ends just before the next chord and also those beyond it. With the next chord
            // at tick 100 and a tolerance of 2, an end at 99 snaps and one at 98 does not.
            if (Xs - tolerance < E) {
                float chordEnd = scale.time(Xs);
                // Rounding to ticks may have moved the next start later; the true start is taken
                // so the two do not overlap.
                if (X.sortedStart < chordEnd) {
                    chordEnd = X.sortedStart;
                }
                setChordEnd(order, p, chordEnd);
                continue;
            }
        }
        // Finds the coarsest step on whose grid the start lies. With a beat of 24, a start at 36
        // gives 12 and a start at 30 gives 6.
        int32_t M = beat;
        while (M > 0 && S % M != 0) {
            M = finerStep(M, beat, bars.compound);
        }
        if (M > 0) {
            const int32_t D = E - S;
            int32_t candidate = E;
            // Shorter than its grid step: tries ever finer lengths and keeps the nearest, the
            // longer one on a tie. With a beat of 24, a chord from 0 to 10 ends at 12.
            if (D < M) {
                candidate = S + M;
                int32_t distance = std::abs(S + M - E);
                const int32_t smallest = std::max((16 / std::max(bars.signature.denominator, 1)) * (bars.compound ? 2 : 1), 1);
                for (int32_t m = finerStep(M, beat, bars.compound); m >= smallest;
                     m = finerStep(m, beat, bars.compound)) {
                    if (std::abs(m - D) < distance) {
                        candidate = S + m;
                        distance = std::abs(m - D);
                    }
                    // In compound time two thirds of a beat is a length of its own that the
                    // halving steps would miss.
                    if (bars.compound && m * 3 == beat && std::abs(2 * m - D) < distance) {
                        candidate = S + 2 * m;
                        distance = std::abs(2 * m - D);
                    }
                }
            } else if (D > M) {
                for (int32_t L = beat; L > 0; L = finerStep(L, beat, bars.compound)) {
                    // Takes the coarsest grid that has a line between start and end, then rounds
                    // the end to it, halves upward. With a beat of 24, a chord from 12 to 40 uses
                    // step 24 and ends at 48.
                    if (S / L * L + L < E) {
                        const int32_t r = E % L;
                        candidate = r * 2 >= L ? E - r + L : E - r;
                        break;
                    }
                    if (L <= 1) {
                        candidate = E;
                        break;
                    }
                }
            }
            if (next >= 0) {
                const int32_t Xs = scale.position(noteOf(next).sortedStart);
                // The next chord's start wins over the grid when it is nearer: for an end at 40
                // and a candidate of 48, a next start at 46 is chosen.
                if (std::abs(Xs - E) < std::abs(candidate - E)) {
                    candidate = Xs;
                }
            }
            if (D != M) {
                setChordEnd(order, p, scale.time(candidate));
            }
        }
        // Whatever the rounding chose, the chord is cut back to the next one's true start.
        if (next >= 0 && noteOf(next).sortedStart < N.sortedEnd) {
            setChordEnd(order, p, noteOf(next).sortedStart);
        }
    }
    // Pass B: even runs of short notes per slot.
    for (int32_t slot = 0; slot < kMaxNotationVoices; ++slot) {
        std::vector<size_t> heads;
        for (size_t p = first; p < end; ++p) {
            const int32_t i = order[p];
            if (slotOf(noteOf(i)) == slot && isHead(i)) {
                heads.push_back(p);
            }
        }
        size_t j = 0;
        while (j < heads.size() && (noteOf(order[heads[j]]).notationFlags & kNotationFlagTuplet) != 0) {
            ++j;
        }
        while (j + 1 < heads.size()) {
            // The run holds indices into heads, which in turn holds positions in the order.
            std::vector<size_t> run{j};
            int32_t spacing = -1;
            for (size_t k = j + 1; k < heads.size(); ++k) {
                const NoteRecord& candidate = noteOf(order[heads[k]]);
                const int32_t previousStart = scale.position(noteOf(order[heads[run.back()]]).sortedStart);
                const int32_t distance = scale.position(candidate.sortedStart) - previousStart;
                // The first gap, at most half a beat, fixes the spacing; any other distance or a
                // tuplet ends the run.
                if (distance > beat / 2 || (candidate.notationFlags & kNotationFlagTuplet) != 0 ||
                    (spacing >= 0 && distance != spacing)) {
                    break;
                }
                spacing = distance;
                run.push_back(k);
            }
            if (run.size() >= 3) {
                int32_t common = 0;
                // The last chord is left out because the gap after it does not belong to the run.
                // The longest length among the others becomes common: 6, 10 and 12 ticks all
                // become 12.
                for (size_t r = 0; r + 1 < run.size(); ++r) {
                    const NoteRecord& note = noteOf(order[heads[run[r]]]);
                    common = std::max(common, scale.position(note.sortedEnd) - scale.position(note.sortedStart));
                }
                for (size_t r = 0; r + 1 < run.size(); ++r) {
                    const size_t position = heads[run[r]];
                    const NoteRecord& note = noteOf(order[position]);
                    float chordEnd = scale.time(scale.position(note.sortedStart) + common);
                    const float nextStart = noteOf(order[heads[run[r] + 1]]).sortedStart;
                    // The common length may reach past the next chord for some members, so each is
                    // cut at the following start.
                    if (nextStart < chordEnd) {
                        chordEnd = nextStart;
                    }
                    setChordEnd(order, position, chordEnd);
                }
            }
            // The last chord of one run may open the next with a new spacing; a run of one steps
            // on by one so the loop advances.
            j = run.back() == j ? j + 1 : run.back();
        }
    }
}
