// Measures of a note that fall back to the note's own fields without a
// body, the decibel helpers, the quiet-tail trim, the post-processing pass
// over newly arrived notes, and the sort of an index list. Owns the hooks
// record of the clean-up passes and the incremental-redraw note mark.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/note_body.h"
#include "document/note_cleanup.h"
#include "document/track_locks.h"
#include "document/track_store.h"
#include "document/zel_hooks.h"

// Cleans up notes after they arrive and supplies the measures this needs. postProcessNotes splits
// notes, trims their tails and refreshes the pitch fields of the new ones, while
// trimQuietTailsOfTrack applies trimQuietTail to the current track. Both take the track data lock
// first and the render cache mutex second, and release the mutex before calling the view hook. The
// remaining helpers are independent of these passes: fallbacks for notes without a body, decibel
// conversions and an in-place sort.
NoteCleanupHooks gNoteCleanupHooks;

namespace {

// Atomic, so it can be stored and read without the track lock; it holds -1 until a first store.
std::atomic<int32_t> gAdvanceNoteMark{-1};

// Level at or below which amplitudeToDb gives its floor.
constexpr float kSilenceDb = -193.0f;
constexpr float kFullScaleAmplitude = 32767.0f;
// A tail frame is kept while it stays within this many dB of the early peak.
constexpr float kTailDropDb = 5.0f;
// Duration of the early part of a note the tail is measured against.
constexpr double kEarlySeconds = 0.05;
// dbStepFactor's table: the multiples of 5 dB from -40 to +20.
constexpr int32_t kStepTableLowest = -40;
constexpr int32_t kStepTableHighest = 20;
constexpr float kStepFactors[] = {0.01f,       0.017782794f, 0.031622775f, 0.056234132f, 0.1f,
                                  0.17782794f, 0.31622776f,  0.56234133f,  1.0f,         1.7782794f,
                                  3.1622777f,  5.623413f,    10.0f};
// The range from -40 to 20 in steps of 5 needs 60 / 5 + 1 = 13 entries; changing a limit without
// the table stops the build.
static_assert(std::size(kStepFactors) == (kStepTableHighest - kStepTableLowest) / 5 + 1);

// Returns 0 when no track resolves, which callers must test before dividing by it.
double periodOf(int32_t track) {
    const int32_t t = resolveTrack(track);
    return t >= 0 ? gTracks[t].framePeriod : 0.0;
}

}  // namespace

// An installed hook decides alone; the estimate below is only the fallback. Either way the result
// is at least 1 frame.
int32_t cleanupWindowFrames(float frequency, int32_t track) {
    if (gNoteCleanupHooks.analysisWindowFrames != nullptr) {
        return std::max(1, gNoteCleanupHooks.analysisWindowFrames(frequency, track));
    }
    const double period = periodOf(track);
    if (!(period > 0.0)) {
        return 1;
    }
    // Twenty periods of the fundamental, held between 0.06 and 0.1 s: 250 Hz gives 0.08 s, or 16
    // frames of 0.005 s. Above 1000 Hz it is a fixed 0.05 s, and without a frequency 0.1 s.
    const double seconds = frequency > 1000.0f ? 0.05 : frequency > 0.0f ? std::clamp(20.0 / frequency, 0.06, 0.1) : 0.1;
    return std::max(1, static_cast<int32_t>(seconds / period + 0.5));
}

float noteAttackPeak(const NoteRecord& note, int32_t first, int32_t end, const uint8_t* harmonicMask) {
    return note.body != nullptr ? bodyAttackPeak(note.body, first, end, harmonicMask) : 255.0f;
}

float noteFrequencyOverRange(const NoteRecord& note, int32_t frameStep, int32_t first, int32_t end,
                             bool useFormant, int32_t track) {
    return note.body != nullptr ? note.body->meanFrequency(frameStep, first, end, useFormant, track) : note.frequency;
}

int32_t noteMeanPanningOverRange(const NoteRecord& note, int32_t first, int32_t end) {
    return note.body != nullptr ? note.body->meanPanning(first, end) : 0;
}

float dbStepFactor(int32_t db) {
    // Multiples of 5 in range come from the table: -15 is entry (-15 + 40) / 5 = 5, or 0.17782794.
    // Other values are computed.
    if (db >= kStepTableLowest && db <= kStepTableHighest && db % 5 == 0) {
        return kStepFactors[(db - kStepTableLowest) / 5];
    }
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

float amplitudeToDb(float amplitude) {
    // Catches 0, negative and NaN input before the logarithm. Full scale gives 0 dB and an
    // amplitude of 1 about -90.3 dB.
    if (!(amplitude > 0.0f)) {
        return kSilenceDb;
    }
    return static_cast<float>(20.0 * std::log10(amplitude / kFullScaleAmplitude));
}

void trimQuietTail(NoteRecord& note) {
    NoteBody* body = note.body;
    if (body == nullptr) {
        return;
    }
    const int32_t n = body->frameCount();
    const double period = periodOf(-1);
    const int32_t w = period > 0.0 ? std::max(1, static_cast<int32_t>(kEarlySeconds / period + 0.5)) : 1;
    // The peak is measured after the first window, or from the middle of a short note. With 0.005
    // s frames w is 10: 100 frames use 10 to 19, and 12 frames use 6 to 11.
    const int32_t k = std::min(w, n / 2);
    const int32_t measured = std::min(w, n - k);
    float peak = 0.0f;
    for (int32_t i = k; i < k + measured; ++i) {
        peak = std::max(peak, body->amplitudeAtFrame(body->firstFrame + i, -1, 0, 0, nullptr));
    }
    const float firstFrequency = n > 0 ? body->frequencyAtFrame(body->firstFrame) : 0.0f;
    // The cut never reaches into the analysis window or the frames the peak came from.
    const int32_t lower = std::max(cleanupWindowFrames(firstFrequency, -1), k + measured);
    // A peak of 10000 keeps frames down to about 5623. A peak of 0 gives -198 dB, so a last frame
    // of zero amplitude, at -193 dB, still counts as kept.
    const float keepDb = amplitudeToDb(peak) - kTailDropDb;
    int32_t kept = lower;
    for (int32_t i = n - 1; i >= lower; --i) {
        if (amplitudeToDb(body->amplitudeAtFrame(body->firstFrame + i, -1, 0, 0, nullptr)) >= keepDb) {
            kept = i + 1;
            break;
        }
    }
    // For a short note lower can exceed n, which also means nothing to cut; without a period no
    // new end time could be worked out.
    if (kept >= n || period <= 0.0) {
        return;
    }
    const int32_t first = body->firstFrame;
    body->removeFrames(first + kept, n - kept);
    body->firstFrame = first;
    body->endFrame = first + kept;
    const float end = static_cast<float>(note.start + kept * period);
    // All four end fields get the same time, so that searches by effectiveEnd agree with the
    // shortened body.
    note.end = end;
    note.effectiveEnd = end;
    note.baseEnd = end;
    note.sortedEnd = end;
}

void trimQuietTailsOfTrack() {
    const int32_t track = resolveTrack(-1);
    if (track < 0) {
        return;
    }
    lockTrackData();
    gRenderCacheMutex->lock();
    NoteList& list = gTracks[track].noteLists[0];
    for (uint32_t i = 0; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        if (note.body == nullptr || !note.body->isSingleValue()) {
            trimQuietTail(note);
        }
    }
    gRenderCacheMutex->unlock();
    if (gZelViewHooks.invalidateNoteRenders != nullptr) {
        gZelViewHooks.invalidateNoteRenders(-1);
    }
    unlockTrackData();
}

bool postProcessNotes(uint32_t first, int32_t track) {
    const int32_t t = resolveTrack(track);
    if (t < 0) {
        return false;
    }
    lockTrackData();
    gRenderCacheMutex->lock();
    extendBarsToNotesOfTrack(static_cast<uint32_t>(t));
    // With onset times present the split covers the track; otherwise it starts at first. Either
    // runs before the trimming and the loop below, which reads the list count afterwards.
    if (gNoteStartTimes != nullptr && gNoteStartTimeCount > 0) {
        splitNotesAtOnsets(t);
    } else {
        splitNotesAtChanges(static_cast<int32_t>(first), t);
    }
    trimNoteTails(static_cast<int32_t>(first), t);
    copyPitchToFormant(static_cast<int32_t>(first), t);
    NoteList& list = gTracks[t].noteLists[0];
    for (uint32_t i = first; i < list.count; ++i) {
        NoteRecord& note = list.notes[i];
        NoteBody* body = note.body;
        // Instrument bodies are passed over and keep their new flag; for the others it is cleared
        // last, so a later pass skips them.
        if (body == nullptr || (body->flagsNow() & kBodyFlagNew) == 0 ||
            (body->flagsNow() & kBodyFlagInstrument) != 0) {
            continue;
        }
        note.updatePitchFields(0, t);
        note.passMarks[kNoteMaskingMark] &= static_cast<uint8_t>(~1u);
        body->flags &= static_cast<uint16_t>(~kBodyFlagNew);
    }
    gRenderCacheMutex->unlock();
    if (gZelViewHooks.invalidateNoteRenders != nullptr) {
        gZelViewHooks.invalidateNoteRenders(-1);
    }
    unlockTrackData();
    return true;
}

// Quicksort in ascending order with its own stack of pending spans instead of recursion. The
// record is a copy, but values points to the caller's array, which is sorted in place.
bool sortIndexList(IndexListRecord list) {
    const int32_t count = list.count;
    if (count <= 1 || list.values == nullptr) {
        return true;
    }
    std::vector<int32_t> starts(static_cast<size_t>(count));
    std::vector<int32_t> ends(static_cast<size_t>(count));
    uint32_t* v = list.values;
    int32_t top = 0;
    starts[0] = 0;
    ends[0] = count - 1;
    while (top >= 0) {
        const int32_t lo = starts[static_cast<size_t>(top)];
        const int32_t hi = ends[static_cast<size_t>(top)];
        --top;
        if (lo >= hi) {
            continue;
        }
        // The first value is the pivot: smaller values gather from the
        // right end to the left, larger ones move to the right.
        const uint32_t pivot = v[lo];
        // The saved pivot leaves a hole at lo that moves between the ends: 5, 8, 2 becomes 2, 8, 8
        // and finally 2, 5, 8.
        int32_t i = lo;
        int32_t j = hi;
        while (i < j) {
            while (i < j && v[j] >= pivot) {
                --j;
            }
            v[i] = v[j];
            // Values equal to the pivot stay on their side in both scans; with strict comparisons
            // two duplicates would be copied back and forth forever.
            while (i < j && v[i] <= pivot) {
                ++i;
            }
            v[j] = v[i];
        }
        v[i] = pivot;
        for (const auto& span : {std::pair{lo, i - 1}, std::pair{i + 1, hi}}) {
            if (span.first >= span.second) {
                continue;
            }
            // Pending spans are disjoint and hold at least two values each, so no more than count
            // / 2 wait at once; the test guards the arrays' bounds.
            if (top + 1 >= count - 1) {
                return false;
            }
            ++top;
            starts[static_cast<size_t>(top)] = span.first;
            ends[static_cast<size_t>(top)] = span.second;
        }
    }
    return true;
}

void noteAdvanceMark(int32_t note) { gAdvanceNoteMark.store(note); }

int32_t advanceNoteMark() { return gAdvanceNoteMark.load(); }
