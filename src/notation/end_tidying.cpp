// Note end tidying: legato ends trimmed so that a melodic line reads as a
// sequence, notes bounded to the bar lines with a minimal length, and the
// short-neighbour test of a chord.
#include <algorithm>
#include <cmath>
#include <set>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Notes that fail this test are skipped both as the note to trim and as the note it is compared
// with.
bool tidied(int32_t i) {
    NoteRecord& note = noteOf(i);
    return note.notationItemCount != -1 && takesPart(note);
}

bool within(float value, float low, float high, float tolerance) {
    return value >= low - tolerance && value <= high + tolerance;
}

}  // namespace

// Each note N is compared with the later notes K that start before N ends, and N is cut to the
// start of the first K that passes all the tests. The notes must be indexed by ascending
// sortedStart, since the forward-only bar walk and the early breaks rely on it.
void trimLegatoEnds() {
    TrackBars bars;
    if (!bars.load() || bars.count == 0) {
        return;
    }
    const int32_t count = currentNoteCount();
    const float h = bars.halfFrame;
    const int32_t numerator = std::max(bars.signature.numerator, 1);
    std::set<int32_t> sounding;
    int32_t bar = 0;
    for (int32_t n = 0; n < count; ++n) {
        if (!tidied(n)) {
            continue;
        }
        const float X = noteOf(n).sortedStart;
        const float W = noteOf(n).sortedEnd;
        // Notes that have ended by X leave the set, so it holds just the earlier notes still
        // sounding when N begins.
        for (auto it = sounding.begin(); it != sounding.end();) {
            it = noteOf(*it).sortedEnd > X ? std::next(it) : sounding.erase(it);
        }
        // The walk stops at the last bar, whose length then serves.
        while (bar + 1 < bars.count && X > bars.barEnd(bar)) {
            ++bar;
        }
        const float L = bars.barLength(bar);
        // A bar without a usable length gives no thresholds, so N keeps its end but still counts
        // as sounding for later notes.
        if (!(L > 0.0f) || !std::isfinite(L)) {
            sounding.insert(n);
            continue;
        }
        // The thresholds scale with the bar. A 2 s bar of 4/4 with 4 counted beats gives B = 0.5,
        // G = 0.083, T = 2 / 32 = 0.0625, E = 0.4375 and Q = 0.125.
        const float B = L / static_cast<float>(bars.countedBeats);
        const float G = bars.compound ? B / 4.0f : B / 6.0f;
        const float T = L / static_cast<float>(std::max(32 / bars.signature.denominator * numerator, 1));
        const float E = B * 7.0f / 8.0f;
        const float Q = B / 4.0f;
        for (int32_t k = n + 1; k < count; ++k) {
            if (!tidied(k)) {
                continue;
            }
            const NoteRecord& K = noteOf(k);
            const float V = K.sortedStart;
            const float F = K.sortedEnd;
            const float D = F - V;
            const float O = W - V;
            if (!(V < W)) {
                break;
            }
            if (V < X + G) {
                continue;   // a chord partner
            }
            if (!(W + std::min(B, D) / 8.0f < F)) {
                continue;   // K ends within N
            }
            if ((V - X >= E && O >= 0.75f * D) || O >= E) {
                continue;   // an independent voice
            }
            if (V - X < Q && O > B / 3.0f) {
                continue;
            }
            // When N covers more than two thirds of K, this K is passed over if another note ends
            // between X + T and P, the point where N's last quarter begins.
            if (O > D * 2.0f / 3.0f) {
                const float P = W - (W - X) / 4.0f;
                bool endsBetween = false;
                for (int32_t s : sounding) {
                    endsBetween = endsBetween || within(noteOf(s).sortedEnd, X + T, P, h);
                }
                // The sounding set holds only indices below n, so the notes between N and K are
                // searched separately.
                for (int32_t m = n + 1; m < k && !endsBetween; ++m) {
                    endsBetween = tidied(m) && within(noteOf(m).sortedEnd, X + T, P, h);
                }
                if (endsBetween) {
                    continue;
                }
            }
            // A rival: a later note on N's side of K that goes on past N.
            const uint8_t pk = transcriptionPitch(K);
            const uint8_t pn = transcriptionPitch(noteOf(n));
            int32_t rival = -1;
            // The candidate that ends first wins. The stop test at K's last quarter follows the
            // candidate test, so the note that ends the search can still become the rival. When N
            // and K have equal pitch, neither side matches and no rival is found.
            for (int32_t r = k + 1; r < count; ++r) {
                if (!tidied(r)) {
                    continue;
                }
                const NoteRecord& R = noteOf(r);
                if (rival >= 0 && R.sortedStart >= noteOf(rival).sortedStart + Q) {
                    break;
                }
                const uint8_t pr = transcriptionPitch(R);
                const bool sameSide = (pn < pk && pr < pk) || (pn > pk && pr > pk);
                if (sameSide && R.sortedEnd >= W + Q && R.sortedStart > V + B / 6.0f &&
                    (rival < 0 || R.sortedEnd < noteOf(rival).sortedEnd)) {
                    rival = r;
                }
                if (!(R.sortedStart + h < F - D / 4.0f)) {
                    break;
                }
            }
            if (rival >= 0) {
                const float U = noteOf(rival).sortedStart;
                const float A = noteOf(rival).sortedEnd;
                if (U <= W + Q && (U - V > D / 3.0f || V < W - (W - X) / 3.0f) && F - U > D / 4.0f &&
                    F > U + (A - U) * 2.0f / 3.0f) {
                    continue;   // K overlaps a line that continues
                }
            }
            // For example, with B = 0.5, N from 0 to 0.55 and K from 0.5 to 1.0 overlap by 0.05,
            // so N now ends at 0.5. V is at least X + G here, so the cut never empties the note.
            noteOf(n).sortedEnd = V;
            break;
        }
        // Inserted after the cut, so later notes see the trimmed end.
        sounding.insert(n);
    }
}

// Raises early starts to the first bar line and short ends to a minimal length; ends are never
// shortened here. The bar index only moves forward, so the notes must come in start order.
void boundNotesToBars() {
    TrackBars bars;
    if (!bars.load() || bars.count == 0) {
        return;   // without bars there is nothing to bound to
    }
    const int32_t count = currentNoteCount();
    const float lastEnd = bars.lastEnd();
    int32_t bar = 0;
    float previousLine = bars.firstLine;
    // The share of a bar that one 32nd note takes: 4 / (4 * 32) = 1/32 in 4/4, 4 / (3 * 32) = 1/24
    // in 3/4.
    const float perTick = static_cast<float>(bars.signature.denominator) /
                          static_cast<float>(bars.signature.numerator * 32);
    for (int32_t i = 0; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        if (!takesPart(note)) {
            continue;
        }
        if (note.sortedStart < bars.firstLine) {
            note.sortedStart = bars.firstLine;
        }
        if (note.sortedStart >= lastEnd) {
            continue;
        }
        // A start exactly on a bar line belongs to the bar that follows it, unlike in
        // trimLegatoEnds.
        while (bar + 1 < bars.count && !(bars.barEnd(bar) > note.sortedStart)) {
            previousLine = bars.barEnd(bar);
            ++bar;
        }
        const float minimalEnd = note.sortedStart + (bars.barEnd(bar) - previousLine) * perTick;
        if (note.sortedEnd < minimalEnd) {
            note.sortedEnd = minimalEnd;
        }
    }
}

bool hasShortNeighbour(float before, float after, const Chord& chord, int32_t n) {
    const int32_t count = currentNoteCount();
    if (chord.members.empty() || n < 0 || n >= count) {
        return false;
    }
    const int32_t first = static_cast<int32_t>(*chord.members.begin());
    const float a = chord.latestStart;
    const float d = chord.earliestEnd;
    const float b = noteOf(n).sortedStart;
    // The length limit is one and a half times the gap between the two starts. Equal starts give
    // 0, which no note of non-negative length can undercut.
    float k = 1.5f * std::fabs(a - b);
    float t = b;
    int32_t from = -1;
    if (a > b) {
        from = first - 1;
    } else if (n != 0) {
        t = a;
        from = n - 1;
    }
    for (int32_t i = from; i >= 0; --i) {
        const NoteRecord& note = noteOf(i);
        const float f = note.sortedStart;
        const float hEnd = note.sortedEnd;
        const float g = std::fabs(t - f);
        if (g < before) {
            // The note must lie nearer to t with its start than with its end. With a = 1.2 and b =
            // 1.0, k is 0.3 and t is 1.0, so a note from 0.95 to 1.15 counts if before exceeds
            // 0.05.
            if (hEnd - f < k && g <= std::fabs(t - hEnd)) {
                return true;
            }
        } else if (f < t) {
            break;
        }
    }
    const float e = noteOf(n).sortedEnd;
    k = 1.5f * std::fabs(d - e);
    // The second scan mirrors the first around the later of the two ends, and now the note's end
    // must be at least as near to u as its start.
    const float u = d > e ? d : e;
    for (int32_t i = (d > e ? n : first) + 1; i < count; ++i) {
        NoteRecord& note = noteOf(i);
        if (!takesPart(note)) {
            continue;
        }
        const float l = note.sortedStart;
        const float m = note.sortedEnd;
        if (l > u) {
            break;
        }
        const float o = std::fabs(u - m);
        if (o >= after) {
            continue;
        }
        if (m - l < k && o <= std::fabs(u - l)) {
            return true;
        }
    }
    return false;
}
