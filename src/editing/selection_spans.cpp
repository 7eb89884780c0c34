// Selection spans, bar lookups and rhythm re-detection.
#include "editing/selection_spans.h"

#include <algorithm>
#include <cmath>

#include "analysis/rhythm.h"
#include "document/bars.h"
#include "document/note_groups.h"
#include "document/time_base.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_list_lock.h"
#include "document/zel_view_state.h"
#include "editing/edit_frames.h"
#include "editing/effect_retiming.h"
#include "editing/selection_ranges.h"

namespace {

// Tolerance in seconds for comparing times with bar lines, so that a note or cursor a rounding
// error before a line is treated as lying on it.
constexpr float kEdge = 0.001f;
// Also guarantees that both parts fit the int16_t casts in setTimeSignatureAndRedetect.
constexpr int32_t kMaxSignaturePart = 64;

int32_t trackOf(bool useLongest) { return useLongest ? longestTrack() : resolveTrack(-1); }

float barStartOf(const TrackRecord& record, int32_t i) {
    // Only ends are stored, so a bar starts where its predecessor ends. An index equal to barCount
    // is valid and gives the last bar line.
    return i <= 0 ? record.firstBarStart : record.barEnds[i - 1];
}

float beatOf(const TrackRecord& record, int32_t i) {
    const int32_t last = record.barCount - 1;
    // Needs at least one bar, since std::clamp with an upper bound of -1 is undefined;
    // noteGroupExtent checks this before calling. A 2 s bar with numerator 4 gives a beat of 0.5
    // s, and a numerator not above 0 counts as 4.
    const int32_t b = std::clamp(i, 0, last);
    const float numerator = record.timeSigNumerator > 0 ? static_cast<float>(record.timeSigNumerator) : 4.0f;
    return (record.barEnds[b] - barStartOf(record, b)) / numerator;
}

float documentEnd(int32_t t) { return t >= 0 ? static_cast<float>(trackEndTime(t)) : 0.0f; }

const NoteRecord* noteAt(int32_t t, uint32_t n) {
    // Group indices can outlive the notes they named, so an index past the list gives nullptr,
    // which callers treat as no such note.
    return t >= 0 && n < gTracks[t].noteLists[0].count ? &gTracks[t].noteLists[0].notes[n] : nullptr;
}

// The fallback of the play range: the longest document's end.
float longestEnd() {
    const int32_t longest = longestTrack();
    return longest >= 0 ? static_cast<float>(trackEndTime(longest)) : 0.0f;
}

}  // namespace

int32_t findBarAtTime(float time, float* barStart, float* barEnd, bool useLongest) {
    float start = -1.0f;
    float end = -1.0f;
    const int32_t t = trackOf(useLongest);
    int32_t result = 0;
    if (t >= 0 && gTracks[t].barCount > 0) {
        const TrackRecord& record = gTracks[t];
        // The probe is moved ahead so that a time just before a line already belongs to the next
        // bar. With a frame period of 0.005 and ends at 2 and 4, time 1.996 probes 2.002 and finds
        // bar 1, while 1.99 probes 1.996 and stays in bar 0.
        const float probe = time + static_cast<float>(record.framePeriod) + kEdge;
        const float* ends = record.barEnds;
        // Binary search, which needs barEnds in ascending order. The result equals barCount when
        // the probe lies past the last line, and start and end then keep their -1.
        result = static_cast<int32_t>(std::upper_bound(ends, ends + record.barCount, probe) - ends);
        if (result < record.barCount) {
            start = barStartOf(record, result);
            end = record.barEnds[result];
        }
    }
    if (barStart != nullptr) {
        *barStart = start;
    }
    if (barEnd != nullptr) {
        *barEnd = end;
    }
    return result;
}

float barPhaseAtTime(float time, bool useLongest) {
    float start = -1.0f;
    float end = -1.0f;
    (void)findBarAtTime(time, &start, &end, useLongest);
    // Covers the -1 pair of a failed lookup and a bar of no length, which would divide by zero. In
    // a bar from 2 to 4 s, time 2.5 gives 0.25.
    if (start < 0.0f || end < 0.0f || !(end > start)) {
        return 0.0f;
    }
    return (time - start) / (end - start);
}

float selectionStartTime(bool fallbackToEnd) {
    const int32_t t = resolveTrack(-1);
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr) {
        if (gTimeRangeActive != 0) {
            // While the time range is active the notes are not consulted: an unset range goes
            // straight to the fallback even with notes selected.
            if (selection->endTime >= 0.0f) {
                return std::max(0.0f, selection->startTime);
            }
        } else if (selection->noteCount > 0) {
            // Picks the lowest note index, not the smallest start time, and does not need the
            // selection to be sorted.
            const uint32_t first = *std::min_element(selection->noteIndices, selection->noteIndices + selection->noteCount);
            if (const NoteRecord* note = noteAt(t, first)) {
                return note->effectiveStart;
            }
        }
    }
    return fallbackToEnd ? documentEnd(t) : 0.0f;
}

float selectionEndTime() {
    const int32_t t = resolveTrack(-1);
    const NoteGroupNode* selection = gCurrentSelection;
    if (selection != nullptr) {
        if (gTimeRangeActive != 0) {
            if (selection->endTime >= 0.0f) {
                return selection->endTime;
            }
        } else if (selection->noteCount > 0) {
            // Picks the highest index, so the end is that note's own, even if a selected note
            // before it rings longer.
            const uint32_t last = *std::max_element(selection->noteIndices, selection->noteIndices + selection->noteCount);
            if (const NoteRecord* note = noteAt(t, last)) {
                return note->effectiveEnd;
            }
        }
    }
    return documentEnd(t);
}

float playRangeStart() {
    const float start = selectionStartTime(true);
    // Without a selection the fallback is the document's end, which fails this test, so the result
    // is then the end of the longest document. The margin keeps a start that practically coincides
    // with the end from counting as inside.
    return start < documentEnd(resolveTrack(-1)) - kEdge ? start : longestEnd();
}

float playRangeEnd() {
    const float end = selectionEndTime();
    return end < documentEnd(resolveTrack(-1)) - kEdge ? end : longestEnd();
}

bool noteGroupExtent(float* spanStart, float* spanEnd, int32_t* firstBar, int32_t* barCount,
                     bool lenient, const NoteGroupNode* group) {
    *spanStart = -1.0f;
    *spanEnd = -1.0f;
    const NoteGroupNode* g = group != nullptr ? group : gCurrentSelection;
    const int32_t t = g != nullptr ? resolveTrack(noteGroupTrack(g)) : -1;
    if (t < 0) {
        return false;
    }
    float d = 0.0f;
    float last = 0.0f;
    bool any = false;
    // Both d and last are taken from note starts; how long a note sounds does not widen the
    // extent. Indices without a note are skipped, and if none is left the function fails before
    // touching firstBar and barCount, so callers must preset those two.
    for (uint32_t k = 0; k < g->noteCount; ++k) {
        if (const NoteRecord* note = noteAt(t, g->noteIndices[k])) {
            d = any ? std::min(d, note->effectiveStart) : note->effectiveStart;
            last = any ? std::max(last, note->effectiveStart) : note->effectiveStart;
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const float end = documentEnd(t);
    *spanStart = 0.0f;
    *spanEnd = end;
    *firstBar = -1;
    *barCount = 1;
    const int32_t bars = record.barCount;
    const auto beatAt = [&](int32_t i) { return lenient && bars > 0 ? beatOf(record, i) : 0.0f; };
    const float first = record.firstBarStart;
    // If even the earliest start lies before bar 0, firstBar stays -1 and the span stays the whole
    // document from 0.
    if (d >= first - beatAt(0) - kEdge) {
        *spanStart = first;
        *firstBar = 0;
        *spanEnd = bars > 0 ? record.barEnds[0] : end;
        *barCount = 1;
    }
    // Line i is the end of bar i and the start of bar i + 1. Each line the earliest start has
    // passed moves firstBar on, so the last match wins; past the final line firstBar equals the
    // bar count and the span runs to the document's end.
    for (int32_t i = 0; i < bars; ++i) {
        const float lineTime = record.barEnds[i];
        const bool lastBar = i + 1 >= bars;
        if (d >= lineTime - beatAt(i) - kEdge) {
            *spanStart = lineTime;
            *firstBar = i + 1;
            *spanEnd = lastBar ? end : record.barEnds[i + 1];
            *barCount = 1;
        }
        const float nextBeat = beatAt(lastBar ? i : i + 1);
        if (last >= lineTime + nextBeat - kEdge && *firstBar >= 0 && i + 1 >= *firstBar) {
            *spanEnd = lastBar ? end : record.barEnds[i + 1];
            *barCount = i - *firstBar + 2;
        }
    }
    return true;
}

bool selectionBarExtent(int32_t* firstBar, int32_t* barCount) {
    *firstBar = -1;
    *barCount = 0;
    const NoteGroupNode* selection = gCurrentSelection;
    const int32_t t = resolveTrack(-1);
    if (selection == nullptr || t < 0) {
        return false;
    }
    if (selection->noteCount > 0) {
        float start = 0.0f;
        float end = 0.0f;
        if (!noteGroupExtent(&start, &end, firstBar, barCount, false, nullptr)) {
            return false;
        }
        if (*firstBar < 0) {
            *barCount += *firstBar;
            *firstBar = 0;
        }
        return *barCount > 0;
    }
    if (selection->startTime < 0.0f || selection->endTime <= selection->startTime) {
        return false;
    }
    const TrackRecord& record = gTracks[t];
    const float* ends = record.barEnds;
    const auto barOf = [&](float time) {
        return static_cast<int32_t>(std::upper_bound(ends, ends + record.barCount, time + kEdge) - ends);
    };
    const int32_t first = barOf(selection->startTime);
    // The end is pulled back by 0.002 and barOf adds 0.001, so a range ending exactly on a line
    // does not take in the next bar. With ends at 2, 4 and 6, the range 2 to 4 gives first 1 and
    // last 1, thus one bar. The minimum cuts a range reaching past the last bar.
    const int32_t last = std::min(barOf(selection->endTime - 2.0f * kEdge), record.barCount - 1);
    // True when the range starts after the last bar line, and also when the document has no bars,
    // as first is then 0 and equals barCount.
    if (first >= record.barCount || last < first) {
        return false;
    }
    *firstBar = first;
    *barCount = last - first + 1;
    return true;
}

uint32_t nextNoteInLaterBar(uint32_t note) {
    const int32_t t = resolveTrack(-1);
    const NoteRecord* from = noteAt(t, note);
    if (from == nullptr) {
        return note;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const TrackRecord& record = gTracks[t];
    // The two kEdge terms cancel, leaving the note's end plus one frame period.
    const float probe = from->effectiveEnd - kEdge + static_cast<float>(record.framePeriod) + kEdge;
    const auto k = static_cast<int32_t>(std::upper_bound(record.barEnds, record.barEnds + record.barCount, probe) -
                                        record.barEnds);
    // After the last bar line the document's end stands in for the bar end. A note ending at 1.8 s
    // before a line at 2 s gives 2, so the search takes the first active note starting at 1.999 s
    // or later.
    const float barEnd = k < record.barCount ? record.barEnds[k] : static_cast<float>(trackEndTime(t));
    for (uint32_t n = note + 1; n < list.count; ++n) {
        NoteRecord& candidate = list.notes[n];
        if (candidate.isNoteActive(t, false, false) && candidate.effectiveStart >= barEnd - kEdge) {
            return n;
        }
    }
    return list.count > 0 ? list.count - 1 : 0;
}

uint32_t previousNoteInEarlierBar(uint32_t note) {
    const int32_t t = resolveTrack(-1);
    const NoteRecord* from = noteAt(t, note);
    if (from == nullptr) {
        return 0;
    }
    NoteList& list = gTracks[t].noteLists[0];
    const TrackRecord& record = gTracks[t];
    const float probe = from->effectiveStart + kEdge + static_cast<float>(record.framePeriod) + kEdge;
    const auto k = static_cast<int32_t>(std::upper_bound(record.barEnds, record.barEnds + record.barCount, probe) -
                                        record.barEnds);
    // An index past the last bar yields the last bar line as the start. A note starting at 2.5 s
    // with lines at 2 and 4 gives 2, so a candidate must end by 2.001 s.
    const float barStart = barStartOf(record, std::min(k, record.barCount));
    // Tests before decrementing, so the unsigned index visits note - 1 down to 0 and stops without
    // wrapping round.
    for (uint32_t n = note; n-- > 0;) {
        NoteRecord& candidate = list.notes[n];
        if (candidate.isNoteActive(t, false, false) && candidate.effectiveEnd <= barStart + kEdge) {
            return n;
        }
    }
    return 0;
}

bool setTimeSignatureAndRedetect(int32_t numerator, int32_t denominator) {
    if (numerator <= 0 || denominator <= 0 || numerator > kMaxSignaturePart || denominator > kMaxSignaturePart) {
        return false;
    }
    const int32_t t = resolveTrack(-1);
    // Without a current document only the signature is set: no undo point, no rhythm detection and
    // no retiming.
    if (t < 0) {
        setTimeSignature(static_cast<int16_t>(numerator), static_cast<int16_t>(denominator));
        return true;
    }
    // The Zel's tempo and duration go into the list, whose lock comes first.
    const ZelListLock zelList;
    (void)beginDocumentEdit(true);
    // The signature has to be in place before the detection. The list lock taken above is held
    // until the function returns, so it also covers storing the tempo and closing the edit.
    setTimeSignature(static_cast<int16_t>(numerator), static_cast<int16_t>(denominator));
    gTracks[t].firstBarStart = 0.0f;
    // Without notes there is nothing to detect a rhythm from, so an empty document skips this step
    // but still stores its tempo and duration.
    if (gTracks[t].noteLists[0].count > 0) {
        detectRhythmWithProgress(true, t);
    }
    // Runs after the detection because it works on the new bar layout; from 0.0 on, it takes in
    // the whole document.
    retimeNotesEndingAfter(0.0f, t);
    storeZelTempoAndDuration();
    endDocumentEdit();
    return true;
}
