// Rhythm detection: the onset envelope of a track's notes (how strongly
// harmonics rise at each frame), the score of a bar length against it along
// the time signature's subdivisions, a search four bars ahead that penalises
// tempo changes, and the layout that commits one bar at a time until the bars
// cover the notes. Also the plain layouts, the snap of a bar line to an onset
// and the envelope cache of bar drags. Owns gOnsetEnvelopeCache and
// gDocumentTempo.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/analysis_records.h"

// cacheOnsetEnvelope fills it, and detectRhythm reads it when useCachedEnvelope is set, building
// it only when values is nullptr and leaving it allocated afterwards. It records neither its track
// nor the state of the notes, so it holds good only for the track and notes it was built from.
OnsetEnvelope gOnsetEnvelopeCache = {nullptr, 0};
float gDocumentTempo = 120.0f;

namespace {

// Envelope: rises are summed over 25 ms, falling 4 dB per frame further on.
constexpr double kRiseWindowSeconds = 0.025;
constexpr double kRiseFalloffPerFrame = -0.2;   // 10^-0.2 = -4 dB
// Weights of notes: drums count fully, high hats less, pitched notes -15 dB.
constexpr float kHighDrumHz = 3000.0f;
constexpr int32_t kHighDrumDb = -5;
constexpr int32_t kPitchedNoteDb = -15;
// Bar lengths in beats: a free choice lies between B/3 and 1.2 B seconds (180
// to 50 beats per minute), a length following a hint between 0.15 B and 2 B
// and within 7% of the hint.
constexpr double kShortestBarBeats = 1.0 / 3.0;
constexpr double kLongestBarBeats = 1.2;
constexpr double kShortestHintedBarBeats = 0.15;
constexpr double kLongestHintedBarBeats = 2.0;
constexpr double kHintBelow = 0.93;
constexpr double kHintAbove = 1.07;
// Bars longer than 0.8 B seconds score two thirds.
constexpr double kSlowBarBeats = 0.8;
constexpr float kSlowBarWeight = 2.0f / 3.0f;
// Look-ahead: four bars, at most eight branches per level.
constexpr int32_t kPathBars = 4;
// Three of the four levels branch and the last one only picks its best length, so one search from
// one start ends in at most 8 x 8 x 8 = 512 paths. Raising either constant multiplies that cost,
// which is paid again for each bar and for each start tried.
constexpr int32_t kMaxPeaks = 8;
constexpr int32_t kHistoryBars = 4;
// A path loses score for each bar off the fitted tempo line.
constexpr float kTempoChangePenalty = 15.0f;
// The notes looked at for the end of the music.
constexpr uint32_t kTrailingNotes = 32;
constexpr float kCoverTolerance = 0.0001f;
// The first onset: a note louder than 128; a drum hit louder than 16,384
// (8,192 above 3 kHz) within the first 30 s. Bar 0 starts 0.15 s after it.
constexpr int32_t kAudibleOnsetLevel = 128;
constexpr int32_t kDrumOnsetLevel = 16384;
constexpr int32_t kHighDrumOnsetLevel = 8192;
constexpr float kDrumSearchSeconds = 30.0f;
constexpr float kOnsetLead = 0.15f;
constexpr float kNoOnsetStart = 999999.0f;
// Quick mode: 4 bars at least, 16 at most, 100 ms once 4 exist.
constexpr int32_t kQuickMinBars = 4;
constexpr int32_t kQuickMaxBars = 16;
constexpr int32_t kQuickMilliseconds = 100;
// Bars put in front of the first one only when it lasts more than this.
constexpr float kShortestLeadBar = 0.01f;
// The snap needs an onset above this value.
constexpr float kSnapThreshold = 512.0f;
// String of the progress text "Detecting Rhythm".
constexpr int32_t kDetectingRhythmString = 50444;

// One entry of a bar path: a bar's end, length and score.
struct PathEntry {
    // The search counts in whole frames; the entries keep seconds, so the tempo line is fitted in
    // seconds too.
    float end;      // seconds
    float length;   // seconds
    float score;
};

// The working record of one layout.
struct RhythmHypothesis {
    // The three note arrays are borrowed from detectRhythm and run parallel to the track's note
    // list, entry i for note i. The list must keep its order and size while a layout runs.
    const float* noteStarts = nullptr;
    const uint8_t* audible = nullptr;
    const uint8_t* unpitched = nullptr;
    const float* envelope = nullptr;
    uint32_t envelopeLength = 0;
    TimeSignature timeSignature = {4, 4};
    uint32_t barCount = 0;
    // Bar u runs from barEnds[u - 1] to barEnds[u]; bar 0 begins at firstBarStart, which has no
    // entry of its own here.
    float barEnds[kMaxBarsPerTrack] = {};
    float firstBarStart = 0.0f;
    // During a search this is the best path total so far, and searchBarPath only ever replaces it
    // with an equal or higher one. It must therefore be set to -1 before each search. After
    // layOutBars it holds the mean path score of the bars added.
    float score = -1.0f;
    float nextBarEnd = 0.0f;
    PathEntry barPath[kPathBars] = {};
    int32_t track = -1;
    bool quick = false;
    int32_t index = 0;
    double framePeriod = 0.0;
    double beats = 4.0;   // counted beats per bar

    // The half millisecond makes up for times stored as float that fall just short of their frame:
    // with 10 ms frames, 0.0299 s gives 0.0304 / 0.01 and so frame 3, where plain truncation would
    // give 2.
    int32_t frameOf(double t) const {
        return framePeriod > 0.0 ? static_cast<int32_t>((t + 0.0005) / framePeriod) : 0;
    }
    // Durations are rounded to the nearest frame, unlike the positions of frameOf, and one that is
    // not zero gives at least one frame, so that a very short bar does not become a period of 0.
    int32_t framesFor(double d) const {
        if (d == 0.0 || !(framePeriod > 0.0)) {
            return 0;
        }
        return std::max(1, static_cast<int32_t>(d / framePeriod + 0.5));
    }
    bool needsMoreBars() const;
    float scoreBarPeriod(int32_t period, int32_t barLineFrame, bool withPreviousBarLine) const;
    void searchBarPath(int32_t position, int32_t periodHint, int32_t lowerBound, int32_t depth,
                       int32_t level, PathEntry* path, const PathEntry* history, int32_t historyCount);
    void refineFirstBarStart();
    void layOutBars();
};

int32_t roundHalfAway(double x) { return static_cast<int32_t>(std::lround(x)); }

// The list is ordered by start, not by end, so the latest end may belong to a note some way before
// the last. Only the last kTrailingNotes entries are looked at, the same ones needsMoreBars tests.
// An empty list gives 0.
double lastNotesEnd(int32_t track) {
    const NoteList& list = gTracks[track].noteLists[0];
    double end = 0.0;
    const uint32_t from = list.count > kTrailingNotes ? list.count - kTrailingNotes : 0;
    for (uint32_t i = from; i < list.count; ++i) {
        end = std::max(end, static_cast<double>(list.notes[i].effectiveEnd));
    }
    return end;
}

// With no bar yet there is nothing to compare with, so the answer is yes even for a track without
// notes. Otherwise one trailing note that ends after the last bar line, beyond the tolerance of
// TolerantFloat, is enough.
bool RhythmHypothesis::needsMoreBars() const {
    if (barCount == 0) {
        return true;
    }
    const TolerantFloat last = TolerantFloat::make(barEnds[barCount - 1]);
    const NoteList& list = gTracks[track].noteLists[0];
    const uint32_t from = list.count > kTrailingNotes ? list.count - kTrailingNotes : 0;
    for (uint32_t i = from; i < list.count; ++i) {
        if (TolerantFloat::make(list.notes[i].effectiveEnd).greaterThan(last.value)) {
            return true;
        }
    }
    return false;
}

// Hands the record's envelope to the free function of the same name. The const_cast is needed only
// because OnsetEnvelope holds a plain pointer; scoring reads the values and does not write them.
float RhythmHypothesis::scoreBarPeriod(int32_t period, int32_t barLineFrame, bool withPrevious) const {
    return ::scoreBarPeriod({const_cast<float*>(envelope), envelopeLength}, timeSignature, period, barLineFrame,
                            withPrevious);
}

// Tries lengths for the bar that starts at frame a, keeps the strongest, and calls itself from
// each one's end until kPathBars bars are chained. The result comes back through score, nextBarEnd
// and barPath, not through path. A lowerBound of -1 fixes this bar's length to hint; otherwise
// depth 0 searches the free range from at least lowerBound, and a greater depth stays near hint.
void RhythmHypothesis::searchBarPath(int32_t a, int32_t hint, int32_t lowerBound, int32_t depth,
                                     int32_t level, PathEntry* path, const PathEntry* history,
                                     int32_t historyCount) {
    const int32_t p1 = framesFor(kShortestBarBeats * beats);
    const int32_t p2 = framesFor(kLongestBarBeats * beats);
    const int32_t p3 = framesFor(kShortestHintedBarBeats * beats);
    const int32_t p4 = framesFor(kLongestHintedBarBeats * beats);
    int32_t lo = hint;
    int32_t hi = hint;
    int32_t h0 = hint;
    if (lowerBound != -1) {
        // The clamped hint is the centre of the range for a bar that follows another. With 10 ms
        // frames, 4 beats and a hint of 200 frames, the lengths tried are 186 to 214. At depth 0
        // it serves only as the fallback length when no candidate scores.
        h0 = std::max(p3, std::min(hint, p4));
        if (depth > 0) {
            lo = std::max(p3, static_cast<int32_t>(kHintBelow * h0));
            hi = std::min(p4, static_cast<int32_t>(kHintAbove * h0 + 0.5));
        } else {
            lo = std::max(lowerBound, p1);
            hi = p2;
        }
    }
    // Clamping can leave the lower limit above the upper one; this keeps at least one candidate,
    // so that scores is never empty.
    hi = std::max(lo, hi);
    const int32_t n = hi - lo + 1;
    std::vector<float> scores(static_cast<size_t>(n));
    int32_t best = lo;
    float bestScore = 0.0f;
    for (int32_t p = lo; p <= hi; ++p) {
        float s = scoreBarPeriod(p, a + p, false);
        // For 4 beats the limit is 3.2 s. Without the reduced weight, a bar of twice the true
        // length could win, since its lines also fall on onsets.
        if (p * framePeriod > kSlowBarBeats * beats) {
            s *= kSlowBarWeight;
        }
        scores[p - lo] = s;
        // The strict comparison keeps the shorter of two equally good lengths. When nothing scores
        // above 0, best stays at the shortest candidate and bestScore at 0.
        if (s > bestScore) {
            bestScore = s;
            best = p;
        }
    }
    // The last level does not branch. It completes the path with its best length, rates the whole
    // path and stores it if it is the best so far.
    if (level == kPathBars - 1) {
        path[level] = {static_cast<float>((a + best) * framePeriod), static_cast<float>(best * framePeriod), bestScore};
        double total = 0.0;
        for (int32_t j = 0; j < kPathBars; ++j) {
            total += path[j].score;
        }
        const double mean = total / kPathBars;
        // Sums for a straight line of bar length over bar number, fitted by least squares with the
        // scores as weights, so that weakly supported bars hardly bend it. The committed bars in
        // history come first, numbered from 0, and the path's bars follow on. A steady drift in
        // tempo lies on the line and costs nothing.
        double sw = 0.0, swx = 0.0, swy = 0.0, swxx = 0.0, swxy = 0.0;
        auto addPoint = [&](double k, const PathEntry& e) {
            const double w = e.score;
            sw += w;
            swx += w * k;
            swy += w * e.length;
            swxx += w * k * k;
            swxy += w * k * e.length;
        };
        for (int32_t k = 0; k < historyCount; ++k) {
            addPoint(k, history[k]);
        }
        for (int32_t j = 0; j < kPathBars; ++j) {
            addPoint(historyCount + j, path[j]);
        }
        // The determinant is 0 when fewer than two bars carry any weight. The line is then set to
        // 0, and each bar below counts as fully off it.
        const double d = sw * swxx - swx * swx;
        const double slope = d != 0.0 ? (sw * swxy - swy * swx) / d : 0.0;
        const double intercept = d != 0.0 ? (swxx * swy - swxy * swx) / d : 0.0;
        for (int32_t j = 0; j < kPathBars; ++j) {
            const double expected = (historyCount + j) * slope + intercept;
            // The penalty is the relative distance from the line, at most 1, times the larger of
            // the bar's own score and the mean, times 15. With four scores of 1000, one bar 2% off
            // the line costs 0.02 x 1000 x 15 = 300 of the 4000. Using the mean as a floor keeps a
            // bar with a low score from changing the tempo for free.
            const double deviation = expected != 0.0 ? std::fabs(path[j].length - expected) / expected : 1.0;
            total = std::max(0.0, total - std::min(deviation, 1.0) * std::max<double>(path[j].score, mean) *
                                              kTempoChangePenalty);
        }
        // A later path with an equal total replaces the earlier one. Since totals do not fall
        // below 0 and score starts at -1, a path is stored even when no bar in it scores.
        if (total >= score) {
            score = static_cast<float>(total);
            nextBarEnd = path[0].end;
            std::copy(path, path + kPathBars, barPath);
        }
        return;
    }
    struct Peak {
        int32_t period;
        float score;
    };
    Peak peaks[kMaxPeaks];
    int32_t peakCount = 0;
    std::vector<Peak> found;
    // Only local maxima above half of the best score are followed. Lengths outside the range count
    // as 0, so a maximum at its edge qualifies, and of a flat top both ends do but not the middle.
    // The best length itself passes the test whenever it scores above 0.
    for (int32_t p = lo; p <= hi; ++p) {
        const float s = scores[p - lo];
        const float left = p > lo ? scores[p - lo - 1] : 0.0f;
        const float right = p < hi ? scores[p - lo + 1] : 0.0f;
        if (s > bestScore / 2 && ((s >= left && s > right) || (s > left && s >= right))) {
            found.push_back({p, s});
        }
    }
    // Stable sorting leaves equal scores in order of length, so which ones survive the cut to
    // kMaxPeaks does not vary between runs.
    std::stable_sort(found.begin(), found.end(), [](const Peak& x, const Peak& y) { return x.score > y.score; });
    for (const Peak& peak : found) {
        if (peakCount == kMaxPeaks) {
            break;
        }
        peaks[peakCount++] = peak;
    }
    // Turns the -1 of a fixed bar into 0, so that the bars after it may vary around its length.
    // From the next level on, depth is above 0 and the value is used only for its difference from
    // -1.
    const int32_t nextBound = lowerBound < 1 ? 0 : lowerBound;
    PathEntry copy[kPathBars];
    // Nothing scored in the range, as in a rest. The path goes on at the hinted length with a
    // score of 0, which also gives this bar no weight in the fitted line, so that bars beyond the
    // gap can still be compared.
    if (peakCount == 0) {
        std::copy(path, path + kPathBars, copy);
        copy[level] = {static_cast<float>((a + h0) * framePeriod), static_cast<float>(h0 * framePeriod), 0.0f};
        searchBarPath(a + h0, h0, nextBound, depth + 1, level + 1, copy, history, historyCount);
        return;
    }
    for (int32_t k = 0; k < peakCount; ++k) {
        // Each branch works on its own copy, since the deeper levels write into the array they are
        // given.
        std::copy(path, path + kPathBars, copy);
        const int32_t p = peaks[k].period;
        copy[level] = {static_cast<float>((a + p) * framePeriod), static_cast<float>(p * framePeriod), peaks[k].score};
        searchBarPath(a + p, p, nextBound, depth + 1, level + 1, copy, history, historyCount);
    }
}

// Dates the start of bar 0 from the length of bar 1: lengths within 7% of it are laid back from
// the end of bar 0, and the best one sets firstBarStart. The bar lines themselves stay. The
// previous line counts double here because the end is the same for all candidates and only the
// start is in question.
void RhythmHypothesis::refineFirstBarStart() {
    if (barCount < 2) {
        return;
    }
    const int32_t r = framesFor(barEnds[1] - barEnds[0]);
    const int32_t from = std::max(framesFor(kShortestHintedBarBeats * beats), static_cast<int32_t>(kHintBelow * r));
    const int32_t to = std::min(static_cast<int32_t>(kHintAbove * r + 0.5), framesFor(kLongestHintedBarBeats * beats));
    const int32_t t = frameOf(barEnds[0]);
    float best = -1.0f;
    for (int32_t p = from; p <= to; ++p) {
        const float s = scoreBarPeriod(p, t, true);
        if (s > best) {
            best = s;
            firstBarStart = static_cast<float>((t - p) * framePeriod);
        }
    }
}

bool noteLevelAbove(const NoteRecord& note, int32_t level) {
    // The comparison is unsigned, so a negative level would count as a very high one, not as
    // silence.
    return static_cast<uint32_t>(note.level) > static_cast<uint32_t>(level);
}

// Finds a starting frame t and a length hint o, which depend on how many bars are kept, then adds
// one bar at a time. Each step searches four bars ahead but commits only the first, and the next
// search starts from its end. The notes must be in order of start, as the first onset is taken
// from the first match.
void RhythmHypothesis::layOutBars() {
    const NoteList& list = gTracks[track].noteLists[0];
    const double lastNoteEnd = lastNotesEnd(track);
    const uint32_t kept = barCount;
    int32_t t = 0;
    int32_t o = 0;
    int32_t drumFrame = 0;
    float h = 0.0f;
    if (kept >= 2) {
        // Two kept bar ends already give a position and a length, so no onset is looked for.
        t = frameOf(barEnds[kept - 1]);
        o = framesFor(barEnds[kept - 1] - barEnds[kept - 2]);
    } else {
        float firstOnset = 0.0f;
        for (uint32_t i = 0; i < list.count; ++i) {
            if (audible[i] != 0 && noteStarts[i] < kNoOnsetStart && noteLevelAbove(list.notes[i], kAudibleOnsetLevel)) {
                firstOnset = noteStarts[i];
                break;
            }
        }
        h = firstOnset + kOnsetLead;
        firstBarStart = h;
        float drumOnset = h;
        // Looks for the first loud unpitched hit, whose start often marks the beat better than the
        // first note. The loop stops at the first note past 30 s, which relies on the order by
        // start. Without such a hit drumOnset stays equal to h.
        for (uint32_t i = 0; i < list.count && noteStarts[i] <= kDrumSearchSeconds; ++i) {
            const NoteRecord& note = list.notes[i];
            const int32_t threshold = note.frequency < kHighDrumHz ? kDrumOnsetLevel : kHighDrumOnsetLevel;
            if (audible[i] != 0 && unpitched[i] != 0 && noteLevelAbove(note, threshold)) {
                drumOnset = noteStarts[i] + kOnsetLead;
                break;
            }
        }
        if (kept == 1) {
            t = frameOf(barEnds[0]);
            // Only the end of bar 0 is fixed, so its start is searched backwards from it. The
            // length passed for start i is t - i with a lower bound of -1, which pins bar 0 to end
            // at t while three more bars test how well that length carries on. On equal scores the
            // later start wins, as it is tried first.
            int32_t bestStart = frameOf(std::max(h - kOnsetLead, 0.0f));
            float bestScore = -1.0f;
            const int32_t first = std::min(frameOf(h), t - framesFor(kShortestBarBeats * beats));
            const int32_t last = t - framesFor(kLongestBarBeats * beats);
            for (int32_t i = first; i >= last; --i) {
                PathEntry path[kPathBars] = {};
                score = -1.0f;
                searchBarPath(i, t - i, -1, 0, 0, path, nullptr, 0);
                if (score > bestScore) {
                    bestScore = score;
                    bestStart = i;
                }
            }
            firstBarStart = static_cast<float>(bestStart * framePeriod);
            o = framesFor(barEnds[0] - firstBarStart);
        } else {
            t = frameOf(std::max(h - kOnsetLead, 0.0f));
            drumFrame = frameOf(drumOnset);
            // With no bars the hint is a length for 90 beats per minute, such as 2.67 s for 4
            // beats. It matters only where no length scores.
            o = framesFor(2.0 * beats / 3.0);
        }
    }

    PathEntry history[kHistoryBars] = {};
    int32_t historyCount = 0;
    double scoreSum = 0.0;
    int32_t added = 0;
    const int32_t started = clockMilliseconds();
    for (uint32_t u = kept; u < static_cast<uint32_t>(kMaxBarsPerTrack); ++u) {
        // Bar 0 is searched for without this test; later bars are added only while trailing notes
        // reach past the last line.
        if (u > 0 && !needsMoreBars()) {
            break;
        }
        // Both limits count from the kept bars, not from 0. With 10 kept, bars 10 to 13 are laid
        // however long they take, and at index 26 the loop ends even when time is left.
        if (quick && u >= kept + kQuickMinBars &&
            (u >= kept + kQuickMaxBars || clockMilliseconds() - started >= kQuickMilliseconds)) {
            break;
        }
        PathEntry committed = {};
        float newEnd = 0.0f;
        float pathScore = 0.0f;
        if (u > 0) {
            PathEntry path[kPathBars] = {};
            score = -1.0f;
            // Passing the bar number as depth keeps it above 0, so that this bar stays within 7%
            // of the previous one.
            searchBarPath(t, o, 0, static_cast<int32_t>(u), 0, path, history, historyCount);
            if (score < 0.0f) {
                break;
            }
            newEnd = nextBarEnd;
            committed = barPath[0];
            pathScore = score;
        } else {
            const int32_t window = framesFor(kLongestBarBeats * beats);
            float best = -1.0f;
            auto tryStart = [&](int32_t j, int32_t k) {
                PathEntry path[kPathBars] = {};
                score = -1.0f;
                searchBarPath(j, o, k, 0, 0, path, history, historyCount);
                if (score > best) {
                    best = score;
                    firstBarStart = static_cast<float>(j * framePeriod);
                    newEnd = nextBarEnd;
                    committed = barPath[0];
                }
            };
            int32_t k = 0;
            // The start moves back one frame at a time while k, the shortest length allowed, grows
            // by one. Since k equals t - j, the first bar cannot end before t, the first onset:
            // with t = 500 and j = 480 it lasts at least 20 frames, and longer where the shortest
            // free length demands it.
            for (int32_t j = t; j > t - window; --j) {
                tryStart(j, k++);
            }
            // A second run of starts leads back from the drum hit. It stops short of t, because t
            // and the frames before it have been tried already. Its own k makes the first bar end
            // at or after the hit.
            if (t < drumFrame) {
                k = 0;
                for (int32_t j = drumFrame; j > std::max(drumFrame - window, t); --j) {
                    tryStart(j, k++);
                }
            }
            if (best < 0.0f) {
                break;
            }
            pathScore = best;
        }
        // Holds the last four committed bars, oldest first, as the fit numbers them in that order.
        // Kept bars are not entered, so the first search after them fits its line to the path
        // alone.
        if (historyCount == kHistoryBars) {
            std::copy(history + 1, history + kHistoryBars, history);
            --historyCount;
        }
        history[historyCount++] = committed;
        scoreSum += pathScore;
        ++added;
        barEnds[u] = newEnd;
        barCount = u + 1;
        // The next hint is the length of the bar just laid, which lets the tempo drift by up to 7%
        // a bar instead of tying it to the first one.
        o = framesFor(barEnds[u] - (u >= 1 ? barEnds[u - 1] : firstBarStart));
        t = frameOf(barEnds[u]);
        if (index == 0) {
            const int32_t percent = lastNoteEnd > 0.0 && newEnd < lastNoteEnd
                                        ? static_cast<int32_t>(newEnd / lastNoteEnd * 100.0)
                                        : 100;
            setProgress(percent, nullptr);
            gAnalysisPercent.store(static_cast<uint8_t>(std::clamp(percent, 0, 100)));
        }
    }
    score = added > 0 ? static_cast<float>(scoreSum / added) : 0.0f;
    // Fills the gap between the music's first onset and a first bar that was placed later, such as
    // at a drum hit, with bars of the first bar's length.
    if (kept == 0 && added > 0) {
        const float length = barEnds[0] - firstBarStart;
        if (length > kShortestLeadBar) {
            // Rounds up, so that the added bars reach back to h or before it. With firstBarStart
            // 5.0, h 1.0 and a length of 1.5, 2.667 + 0.999 gives 3 bars and a new start at 0.5. A
            // start before h gives 0 or less and adds none.
            int32_t n = static_cast<int32_t>((firstBarStart - h) / length + 0.999f);
            n = std::min(n, kMaxBarsPerTrack - static_cast<int32_t>(barCount));
            if (n > 0) {
                // The ranges overlap, hence memmove. The new ends are then filled from the last to
                // the first, each from its right neighbour, which must already be in place.
                std::memmove(barEnds + n, barEnds, barCount * sizeof(float));
                for (int32_t i = n - 1; i >= 0; --i) {
                    barEnds[i] = barEnds[i + 1] - length;
                }
                barCount += static_cast<uint32_t>(n);
                firstBarStart = barEnds[0] - length;
            }
        }
    }
}

// The layer test of a note for rhythm detection. A note whose layer is gone
// belongs to layer 0 (audible when that is gone too); outside an analysis it
// is moved there, as isNoteActive does. During an analysis the run's notes
// have no layers yet: they are judged the same way without being moved, or
// the bars of a fresh run would follow no note at all.
bool isNoteAudible(NoteRecord& note, int32_t track, bool soloActive) {
    // A note without a body, or whose first slot holds no layer type, is judged as one of layer 0.
    NoteBody* body = note.body;
    const uint16_t id = body != nullptr && body->layerTypeSlots[0].type != kNoLayerType ? body->layerTypeSlots[0].type : 0;
    const LayerEntry* layer = findLayerEntry(id, track);
    if (layer == nullptr) {
        if (body == nullptr) {
            return false;
        }
        if (!gAnalysisRunning.load()) {
            body->layerTypeSlots[0].type = kNoLayerType;
        }
        layer = findLayerEntry(0, track);
        if (layer == nullptr) {
            return true;
        }
    }
    // A layer that is switched off is silent even when soloed; once any layer is soloed, the
    // others drop out.
    return (layer->flags & kLayerFlagOff) == 0 && (!soloActive || (layer->flags & kLayerFlagSolo) != 0);
}

// A zeroed process-wide hypothesis: the record holds 3,072 bar ends, too
// large for a thread's stack, and only one detection runs at a time.
RhythmHypothesis& hypothesis() {
    static RhythmHypothesis record;
    return record;
}


// A point inside the bar, capped by its parent's value.
float cappedValue(const OnsetEnvelope& envelope, int32_t index, float parent, bool* outside) {
    *outside = index < 0;
    if (index < 0) {
        return 0.0f;
    }
    // Past the end nothing sounds, so a point there adds 0, or half of a negative parent value.
    if (static_cast<uint32_t>(index) >= envelope.length) {
        return std::min(0.0f, parent / 2.0f);
    }
    const float x = envelope.values[index];
    // What a point has above its parent counts only half: 1000 under a parent of 200 gives 600,
    // while 100 under 200 stays 100. Strong onsets between the beats thus cannot make up for a
    // weak bar line.
    return x < 0.0f ? x : std::min(x, (x + parent) / 2.0f);
}

}  // namespace

// Adds up the envelope at the bar line and at the points that divide the bar, each level sharing
// its weight among its points, and divides by the total weight. Points are counted backwards from
// the bar's end. With splits of 2, 2 and 2, a period of 80 and the line at 200, the half is 160,
// the beats 180 and 140, and the sub-beats 190, 170, 150 and 130, with weights of 1/2, 1/4 and
// 1/8.
float scoreBarPeriod(const OnsetEnvelope& envelope, const TimeSignature& timeSignature, int32_t period,
                     int32_t barLineFrame, bool withPrevious) {
    auto at = [&envelope](int32_t i) {
        return i >= 0 && static_cast<uint32_t>(i) < envelope.length ? envelope.values[i] : 0.0f;
    };
    const int32_t x = barLineFrame;
    const float z = at(x - period);
    const float y = at(x);
    // The doubled previous line is not added to the weight, so scores compare only with others
    // taken with the same flag.
    double sum = y + (withPrevious ? 2.0 * z : 0.0);
    double weight = 1.0;
    // Either bar line may support the points inside, so the stronger one caps them.
    const float top = std::max({y, z, 0.0f});
    // The subdivision levels: halves, beats and sub-beats of the meter; a
    // numerator outside 2, 3, 4, 6, 9, 12 scores the bar line only.
    const int32_t half = timeSignatureHalfBarSplit(timeSignature);
    const int32_t s1 = half != 0 ? half : timeSignatureBeatGroup(timeSignature);
    const int32_t s2 = half != 0 ? timeSignatureBeatGroup(timeSignature) : timeSignatureMeterKind(timeSignature);
    // A level of 0 ends the loops below before anything is divided by it.
    const int32_t s3 = half != 0 ? timeSignatureMeterKind(timeSignature) : 0;
    if (s1 > 0) {
        const double p = period;
        for (int32_t i = 0; i < s1; ++i) {
            const double pos1 = x - i * p / s1;
            bool outside = false;
            float v1 = top;
            if (i > 0) {
                v1 = cappedValue(envelope, roundHalfAway(pos1), top, &outside);
                sum += v1 / s1;
                weight += 1.0 / s1;
                if (outside) {
                    v1 = top;   // its children keep the parent's value
                }
            }
            for (int32_t j = 0; j < s2; ++j) {
                const double pos2 = pos1 - j * p / (s1 * s2);
                float v2 = v1;
                if (j > 0) {
                    v2 = cappedValue(envelope, roundHalfAway(pos2), v1, &outside);
                    sum += v2 / (s1 * s2);
                    weight += 1.0 / (s1 * s2);
                    if (outside) {
                        v2 = v1;
                    }
                }
                for (int32_t k = 1; k < s3; ++k) {
                    const double pos3 = pos2 - k * p / (s1 * s2 * s3);
                    const float v3 = cappedValue(envelope, roundHalfAway(pos3), v2, &outside);
                    sum += v3 / (s1 * s2 * s3);
                    weight += 1.0 / (s1 * s2 * s3);
                }
            }
        }
    }
    const double score = weight != 0.0 ? sum / weight : sum;
    return score > 0.0 ? static_cast<float>(score) : 0.0f;
}

// The formula is its own inverse: with 4 counted beats, 120 gives 2 s and 2 gives 120. x must not
// be 0.
double barLengthForTempo(const TimeSignature& timeSignature, double x) {
    return static_cast<double>(countedBeatsPerBar(timeSignature)) * 60.0 / x;
}

// For each harmonic of each audible note, adds up how far its amplitude climbs in the next 25 ms
// above the frame before, weighted by distance. The result comes from calloc and is freed with
// releaseOnsetEnvelope or free.
float* buildOnsetEnvelope(uint32_t* outLength, float startTime, float endTime, int32_t track,
                          bool excludeUnselectedLayers) {
    *outLength = 0;
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return nullptr;
    }
    const double fp = gTracks[t].framePeriod;
    auto frameOf = [fp](double time) { return fp > 0.0 ? static_cast<int32_t>((time + 0.0005) / fp) : 0; };
    const double start = std::max(0.0f, startTime);
    const double end = endTime < 0.0f ? trackEndTime(t) : endTime;
    const int32_t f = frameOf(start);
    const int32_t e = frameOf(end);
    // A track without a frame period ends here too, as both frames are then 0; the divisions by fp
    // below rely on that.
    if (e <= f) {
        return nullptr;
    }
    const auto length = static_cast<uint32_t>(e - f);
    *outLength = length;
    auto* env = static_cast<float*>(std::calloc(length, sizeof(float)));
    if (env == nullptr) {
        return nullptr;
    }
    const int32_t w = std::max(1, static_cast<int32_t>(kRiseWindowSeconds / fp + 0.5));
    std::vector<double> falloff(static_cast<size_t>(w) + 1);
    for (int32_t q = 0; q <= w; ++q) {
        falloff[q] = std::pow(10.0, kRiseFalloffPerFrame * q);
    }
    NoteList& list = gTracks[t].noteLists[0];
    const bool soloActive = trackHasSoloLayer(t);
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        // Leaves the loop at the first note that starts after the span, which is right only when
        // the list is ordered by start.
        if (note.effectiveStart > end) {
            break;
        }
        const NoteBody* body = note.body;
        if (note.effectiveEnd < start || body == nullptr || !isNoteAudible(note, t, soloActive) ||
            (excludeUnselectedLayers &&
             isLayerExcludedBySelection(body->layerTypeSlots[0].type == kNoLayerType ? 0 : body->layerTypeSlots[0].type, t))) {
            continue;
        }
        // Unpitched hits count fully (hats above 3 kHz a little less), pitched notes -15 dB.
        float g = dbStepFactor(kPitchedNoteDb);
        if ((body->flags & kBodyFlagSingleValue) != 0) {
            g = body->frequencyAtFrame(body->firstFrame) > kHighDrumHz ? dbStepFactor(kHighDrumDb) : dbStepFactor(0);
        }
        const double m = body->framePeriod > 0.0f ? body->framePeriod : fp;
        const int32_t n = body->frameCount();
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            const HarmonicArrays* arrays = body->harmonics[h];
            const int32_t layers = body->layerCounts[h];
            if (arrays == nullptr || layers == 0 || arrays->amplitudes == nullptr) {
                continue;
            }
            // The amplitudes lie layer after layer, n frames each, so frame j of layer k is at k *
            // n + j.
            auto amplitude = [&](int32_t j) {
                double sum = 0.0;
                for (int32_t k = 0; k < layers; ++k) {
                    sum += arrays->amplitudes[static_cast<int64_t>(k) * n + j];
                }
                return sum;
            };
            // Before its first frame a harmonic counts as silent, so a note that begins at full
            // strength gives its whole amplitude as a rise.
            double prev = 0.0;
            for (int32_t j = 0; j < n; ++j) {
                const int32_t index = static_cast<int32_t>((j * m + note.effectiveStart) / fp + 0.5) - f;
                const double here = amplitude(j);
                if (index >= 0 && static_cast<uint32_t>(index) < length) {
                    double rise = 0.0;
                    const int32_t last = std::min(j + w, n - 1);
                    // For a jump from 0 to a steady 100 with w = 2, the frame of the jump gets 100
                    // + 63 + 40 = 203, the one before it 63 + 40 = 103 and the one after it 0, so
                    // the envelope peaks at the jump itself.
                    for (int32_t q = 0; q <= last - j; ++q) {
                        const double a = q == 0 ? here : amplitude(j + q);
                        rise += std::max(0.0, a - prev) * falloff[q];
                    }
                    env[index] += static_cast<float>(g * rise);
                }
                // Updated for frames outside the span as well, so that the first frame inside is
                // compared with its true predecessor.
                prev = here;
            }
        }
    }
    return env;
}

void releaseOnsetEnvelope(float** values, uint32_t* length) {
    std::free(*values);
    *values = nullptr;
    *length = 0;
}

void cacheOnsetEnvelope(int32_t track, bool excludeUnselectedLayers) {
    // The old envelope goes before the track is checked, so an invalid track leaves the cache
    // empty.
    releaseOnsetEnvelopeCache();
    if (resolveTrack(track) < 0) {
        return;
    }
    gOnsetEnvelopeCache.values =
        buildOnsetEnvelope(&gOnsetEnvelopeCache.length, 0.0f, -1.0f, track, excludeUnselectedLayers);
    // buildOnsetEnvelope writes the length before it allocates, so a failed allocation would
    // otherwise leave a length without values.
    if (gOnsetEnvelopeCache.values == nullptr) {
        gOnsetEnvelopeCache.length = 0;
    }
}

void releaseOnsetEnvelopeCache() {
    releaseOnsetEnvelope(&gOnsetEnvelopeCache.values, &gOnsetEnvelopeCache.length);
}

bool detectRhythm(int32_t startBar, int32_t, int32_t flags, bool useCachedEnvelope, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    // The envelope and the search for the first onset both stop early on the order by start; a
    // caller that passes kRhythmKeepNoteOrder must bring the notes already ordered.
    if ((flags & kRhythmKeepNoteOrder) == 0) {
        (void)sortTrackNotes(t, 0, false);
    }
    TrackRecord& record = gTracks[t];
    float* envelope = nullptr;
    uint32_t envelopeLength = 0;
    const bool cached = useCachedEnvelope;
    if (cached) {
        if (gOnsetEnvelopeCache.values == nullptr) {
            cacheOnsetEnvelope(t, false);
        }
        envelope = gOnsetEnvelopeCache.values;
        envelopeLength = gOnsetEnvelopeCache.length;
    } else {
        envelope = buildOnsetEnvelope(&envelopeLength, 0.0f, -1.0f, t, false);
    }
    // Leaves before the bars are touched; from here on the record is changed.
    if (envelope == nullptr) {
        return false;
    }
    NoteList& list = record.noteLists[0];
    std::vector<float> starts(list.count);
    std::vector<uint8_t> audible(list.count);
    std::vector<uint8_t> unpitched(list.count);
    const bool soloActive = trackHasSoloLayer(t);
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        starts[i] = note.effectiveStart;
        audible[i] = isNoteAudible(note, t, soloActive) ? 1 : 0;
        unpitched[i] = note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0 ? 1 : 0;
    }
    // No more bars can be kept than the track has, so a startBar beyond its end continues after
    // the last one.
    const int32_t kept = std::clamp(startBar, 0, std::clamp(record.barCount, 0, kMaxBarsPerTrack));
    record.barCount = kept;
    if (t == gCurrentTrack && gDocumentNotationHooks.rebuildBars != nullptr) {
        gDocumentNotationHooks.rebuildBars();
    }

    RhythmHypothesis& h = hypothesis();
    // Clears what the last run left in the shared record. The pointers set below refer to this
    // call's vectors and envelope, and mean nothing once it has returned.
    h = RhythmHypothesis{};
    int32_t denominator = record.timeSigDenominator;
    int32_t numerator = record.timeSigNumerator;
    if (denominator == 0) {
        denominator = 4;
    }
    if (numerator == 0) {
        numerator = 4;
    }
    makeTimeSignature(h.timeSignature, numerator, denominator);
    h.quick = (flags & kRhythmQuick) != 0;
    h.noteStarts = starts.data();
    h.audible = audible.data();
    h.unpitched = unpitched.data();
    h.envelope = envelope;
    h.envelopeLength = envelopeLength;
    h.barCount = static_cast<uint32_t>(kept);
    std::copy(record.barEnds, record.barEnds + kept, h.barEnds);
    h.firstBarStart = record.firstBarStart;
    h.score = -1.0f;
    h.track = t;
    h.index = 0;
    h.framePeriod = record.framePeriod;
    // At least one beat, so that the bar length limits, which are multiples of it, do not shrink
    // to 0.
    h.beats = std::max<double>(countedBeatsPerBar(h.timeSignature), 1.0);
    h.layOutBars();
    // Applies only when exactly bars 0 and 1 were kept, since those two ends are what the
    // refinement measures from.
    if (kept == 2 && (flags & kRhythmKeepFirstBarStart) == 0) {
        h.refineFirstBarStart();
    }

    record.timeSigNumerator = static_cast<uint16_t>(h.timeSignature.numerator);
    record.timeSigDenominator = static_cast<uint16_t>(h.timeSignature.denominator);
    record.barCount = static_cast<int32_t>(h.barCount);
    std::copy(h.barEnds, h.barEnds + h.barCount, record.barEnds);
    record.firstBarStart = h.firstBarStart;
    // A cached envelope stays with the cache for the next call; only one built here is freed.
    if (!cached) {
        std::free(envelope);
    }
    BarCompletionCheck* check = barCompletionCheck();
    for (uint32_t i = 0; i < h.barCount; ++i) {
        (void)setBarEndTime(static_cast<int32_t>(i), h.barEnds[i], t);
        if (check != nullptr) {
            (void)check->isComplete(t);
        }
    }
    if ((flags & kRhythmKeepNoteOrder) == 0) {
        (void)sortTrackNotes(t, 0, false);
    }
    return true;
}

void detectRhythmWithProgress(bool showProgress, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return;
    }
    gTracks[t].firstBarStart = 0.0f;
    if (gTracks[t].noteLists[0].count == 0) {
        return;
    }
    const char16_t* text = resourceString(kDetectingRhythmString);
    if (showProgress) {
        beginProgress(text);
    }
    setProgress(0, text);
    const int32_t zel = gDocumentStoreHooks.zelIdOfTrack != nullptr ? gDocumentStoreHooks.zelIdOfTrack(t) : INT_MAX;
    const bool tellScripts = !gAnalysisRunning.load() && gDocumentScriptingHooks.shiftScriptBarNumbers != nullptr;
    // The old bar count is taken back before detection and the new one added after it, as
    // detectRhythm replaces barCount. For 40 bars that become 42, the shifts are -40 and then 42.
    // Nothing is sent during an analysis.
    if (tellScripts) {
        gDocumentScriptingHooks.shiftScriptBarNumbers(zel, 0, -gTracks[t].barCount);
    }
    (void)detectRhythm(0, 0, 0, false, t);
    if (tellScripts) {
        gDocumentScriptingHooks.shiftScriptBarNumbers(zel, 0, gTracks[t].barCount);
    }
    endProgress();
}

void layBarsAtConstantTempo(int32_t startBar, int32_t flags) {
    const int32_t t = resolveTrack(-1);
    BarCompletionCheck* check = barCompletionCheck();
    // Without the completion check nothing is laid, as the loop below asks it when to stop. The
    // negated comparison also turns away a tempo that is not a number.
    if (t < 0 || check == nullptr || !(gDocumentTempo > 0.0f)) {
        return;
    }
    if ((flags & kRhythmKeepNoteOrder) == 0) {
        (void)sortTrackNotes(t, 0, false);
    }
    const double length = barLengthForTempo(trackTimeSignature(t), gDocumentTempo);
    // Each end is a multiple of the length counted from time 0, so rounding does not add up, and
    // the existing bars have no influence. At 2 s a bar, startBar 3 puts its first end at 8 s.
    for (int32_t a = std::max(startBar, 0); a < kMaxBarsPerTrack && !check->isComplete(t); ++a) {
        (void)setBarEndTime(a, static_cast<float>((a + 1) * length), t);
    }
    if ((flags & kRhythmKeepNoteOrder) == 0) {
        (void)sortTrackNotes(t, 0, false);
    }
}

// Takes position and length from the last existing bar before any new one is written. startBar
// only chooses the index written to; the times go on from the last end whatever its value. Without
// bars, 2 s bars follow firstBarStart.
void continueBarsAtLastLength(int32_t startBar) {
    const int32_t t = resolveTrack(-1);
    BarCompletionCheck* check = barCompletionCheck();
    if (t < 0 || check == nullptr) {
        return;
    }
    const TrackRecord& record = gTracks[t];
    const int32_t k = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    constexpr double kDefaultBarSeconds = 2.0;
    double e = record.firstBarStart;
    double length = kDefaultBarSeconds;
    if (k == 1) {
        e = record.barEnds[0];
        length = record.barEnds[0] - record.firstBarStart;
    } else if (k >= 2) {
        e = record.barEnds[k - 1];
        length = record.barEnds[k - 1] - record.barEnds[k - 2];
    }
    if (!(length > 0.0)) {
        return;   // a bar of no length would never reach the notes
    }
    // Adds to a double and narrows only on storing, which keeps the rounding of float out of the
    // running sum.
    for (int32_t a = std::max(startBar, 0); a < kMaxBarsPerTrack && !check->isComplete(t); ++a) {
        e += length;
        (void)setBarEndTime(a, static_cast<float>(e), t);
    }
}

void snapToOnset(float* time, float window) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return;
    }
    const double fp = gTracks[t].framePeriod;
    auto frameOf = [fp](double x) { return fp > 0.0 ? static_cast<int32_t>((x + 0.0005) / fp) : 0; };
    const int32_t f0 = frameOf(*time);
    *time = static_cast<float>(frameTime(static_cast<uint32_t>(std::max(f0, 0)), t));
    const int32_t g = frameOf(window);
    // The index of the time inside the envelope, which begins a window earlier or at 0. With a
    // window of 0.1 s and 10 ms frames it is 10 for a time of 3 s, but 5 for a time of 0.05 s.
    const int32_t h = frameOf(std::min(*time, window));
    uint32_t length = 0;
    float* env = buildOnsetEnvelope(&length, std::max(*time - window, 0.0f),
                                    static_cast<float>(std::min<double>(*time + window, trackEndTime(t))), t, false);
    if (env == nullptr) {
        return;
    }
    float best = 0.0f;
    auto qualifies = [&](int32_t k) {
        // Both neighbours must lie inside the envelope, so its first and last frames do not
        // qualify. On a flat top the first frame counts.
        return k > 0 && static_cast<uint32_t>(k) + 1 < length && env[k] > kSnapThreshold && env[k] > best &&
               env[k] > env[k - 1] && env[k] >= env[k + 1];
    };
    // Round r looks r frames before and then after; the right one replaces
    // the left only when higher. The first round that finds one ends the search.
    for (int32_t r = 0; r < g; ++r) {
        bool found = false;
        const int32_t sides = r == 0 ? 1 : 2;
        for (int32_t side = 0; side < sides; ++side) {
            const int32_t k = side == 0 ? h - r : h + r;
            if (!qualifies(k)) {
                continue;
            }
            // The time is set one frame before the peak: with f0 = 300, h = 10 and k = 14 it
            // becomes frame 303.
            best = env[k];
            *time = static_cast<float>(frameTime(static_cast<uint32_t>(std::max(f0 - h + k - 1, 0)), t));
            found = true;
        }
        if (found) {
            break;
        }
    }
    std::free(env);
}
