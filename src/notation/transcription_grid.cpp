// What every transcription pass shares: the side arrays of a run, the note
// fields, the current track's bars and meter, the tick grid, note orders and
// the chord collection.
#include <algorithm>
#include <cmath>
#include <utility>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

// Gives the transcription passes one view of the current track: notes reached by index, side
// arrays parallel to them, bar lines and meter, and sorted lists of notes and chords. Exchanging
// two notes has to move the record and its side entries together, or ticks and bars would belong
// to the wrong note. Helpers that take neither a track nor a signature look them up on each call,
// so their results follow the current track. Time searches in a note order need it sorted by start
// beforehand.
void TranscriptionRun::resize(int32_t count) {
    // A negative count is taken as zero; cast straight to size_t it would ask for an enormous
    // array.
    const size_t n = static_cast<size_t>(std::max(count, 0));
    onsetTick.assign(n, -1);
    barIndex.assign(n, 0);
    endTick.assign(n, -1);
}

void exchangeNotes(TranscriptionRun& run, int32_t a, int32_t b) {
    if (a == b) {
        return;
    }
    exchangeNoteRecords(run, a, b);
    // This step sets the function apart from exchangeNoteRecords, which moves only the records and
    // side entries.
    swapNoteIndices(resolveTrack(-1), a, b);
}

void exchangeNoteRecords(TranscriptionRun& run, int32_t a, int32_t b) {
    std::swap(noteOf(a), noteOf(b));
    const auto swapEntry = [&](std::vector<int32_t>& values) {
        // An array too short for the larger index is left alone, so records can be exchanged
        // before the side arrays are sized.
        if (static_cast<size_t>(std::max(a, b)) < values.size()) {
            std::swap(values[static_cast<size_t>(a)], values[static_cast<size_t>(b)]);
        }
    };
    swapEntry(run.onsetTick);
    swapEntry(run.barIndex);
    swapEntry(run.endTick);
}

uint8_t transcriptionPitch(const NoteRecord& note) {
    // Adds a half and truncates, so 59.4 gives 59 and 59.5 gives 60.
    return static_cast<uint8_t>(static_cast<int32_t>(note.pitch + 0.5f));
}

NoteRecord& noteOf(int32_t index) { return *currentNote(index); }

int32_t chordHeadOf(const NoteRecord& note) {
    // The head index is kept as a float in the note; a value that is not finite gives -1, meaning
    // no head.
    return std::isfinite(note.notationValue) ? static_cast<int32_t>(note.notationValue) : -1;
}

bool takesPart(NoteRecord& note) { return hasFiniteNotationTimes(note) && isNotationNoteActive(note); }

// ---------------------------------------------------------------------------
// Bars and meter
// ---------------------------------------------------------------------------

bool isCompoundSignature(const TimeSignature& signature) {
    return signature.numerator == 6 || signature.numerator == 9 || signature.numerator == 12;
}

int32_t countedBeatsOf(const TimeSignature& signature) {
    // 6/8 counts 2 beats, 9/8 counts 3 and 4/4 counts 4. The result is at least 1, so callers can
    // divide by it.
    return std::max(isCompoundSignature(signature) ? signature.numerator / 3 : signature.numerator, 1);
}

int32_t ticksPerBarOf(const TimeSignature& signature) {
    // A tick is a thirty-second note: 4/4 gives 32 and 6/8 gives 24. Multiplying first matters for
    // short values: 6/64 gives 3, where 32 / 64 alone would already be 0.
    return signature.denominator > 0 ? signature.numerator * 32 / signature.denominator : 0;
}

bool TrackBars::load() {
    track = resolveTrack(-1);
    if (track < 0 || !currentNotationSignature(&signature)) {
        return false;
    }
    const TrackRecord& record = gTracks[track];
    // Clamped because this count bounds the reads of barEnds.
    count = std::clamp(record.barCount, 0, kMaxBarsPerTrack);
    firstLine = record.firstBarStart;
    compound = isCompoundSignature(signature);
    countedBeats = countedBeatsOf(signature);
    ticksPerBar = ticksPerBarOf(signature);
    halfFrame = static_cast<float>(record.framePeriod * 0.5);
    if (!std::isfinite(halfFrame) || halfFrame < 0.0f) {
        halfFrame = 0.0f;
    }
    return ticksPerBar > 0;
}

float TrackBars::barEnd(int32_t i) const {
    return i >= 0 && i < count ? gTracks[track].barEnds[i] : 0.0f;
}

float TrackBars::barStart(int32_t i) const { return i <= 0 ? firstLine : barEnd(i - 1); }

namespace {

TimeSignature currentSignature() {
    TimeSignature signature{4, 4};
    if (!currentNotationSignature(&signature)) {
        // Set again so that the result is 4/4 whatever the failed call left in the signature.
        signature = TimeSignature{4, 4};
    }
    return signature;
}

}  // namespace

BeatGridLengths beatGridLengths(float barLength, const TimeSignature& signature) {
    BeatGridLengths lengths{};
    const bool compound = isCompoundSignature(signature);
    // A 4/4 bar of length 2.0 gives a beat of 0.5, a short gap of 0.0833, seven eighths of 0.4375
    // and a thirty-second of 0.0625.
    lengths.beat = barLength / static_cast<float>(countedBeatsOf(signature));
    lengths.shortGap = lengths.beat / (compound ? 4.0f : 6.0f);
    lengths.sevenEighths = lengths.beat * 7.0f / 8.0f;
    lengths.sevenEighthsCopy = lengths.sevenEighths;
    const int32_t parts = signature.denominator > 0 ? 32 / signature.denominator : 0;
    lengths.thirtySecond = barLength / static_cast<float>(std::max(parts * signature.numerator, 1));
    return lengths;
}

QuantiserThresholds quantiserThresholds(float barLength) {
    const TimeSignature signature = currentSignature();
    const bool compound = isCompoundSignature(signature);
    const float numerator = static_cast<float>(std::max(signature.numerator, 1));
    float h = barLength / (numerator * 4.0f);
    float g = barLength / numerator;
    if (!compound) {
        h *= 0.5f;
        g *= 0.5f;
    }
    g *= 0.6666667f;
    const float beat = barLength / static_cast<float>(countedBeatsOf(signature));
    // For a 4/4 bar of length 2.0, h is 0.0625 and g is 0.1667, so the thresholds are 0.03125,
    // 0.0625, 0.125 and 0.1667.
    return QuantiserThresholds{{h * 0.5f, h, compound ? beat / 6.0f : beat / 4.0f, g}};
}

float thirtySecondLength(float barLength) {
    const TimeSignature signature = currentSignature();
    return barLength * static_cast<float>(signature.denominator) /
           static_cast<float>(std::max(signature.numerator * 32, 1));
}

int32_t gridLevelCount(int32_t ticks) {
    const bool compound = isCompoundSignature(currentSignature());
    const int32_t n = compound ? ticks / 6 : ticks / 4;
    if (n <= 0) {
        return 0;
    }
    int32_t levels = 1;
    // One level plus one for each doubling needed to reach n: 32 ticks in 4/4 give n = 8 and 4
    // levels, 24 ticks in 6/8 give n = 4 and 3 levels.
    for (int32_t k = 1; k < n; k *= 2) {
        ++levels;
    }
    return levels;
}

int32_t transcription::barAtTime(float time) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return 0;
    }
    const int32_t count = std::clamp(gTracks[t].barCount, 0, kMaxBarsPerTrack);
    if (count == 0) {
        return 0;
    }
    // The first bar whose end lies clearly after the time.
    const float* ends = gTracks[t].barEnds;
    // The last bar is kept out of the search, so a time past the end falls into it. A time on a
    // bar line, or within the tolerance before it, belongs to the next bar.
    const float* found = std::upper_bound(ends, ends + count - 1, time, [](float v, float end) {
        return v < end - kTolerantFloatTolerance;
    });
    return static_cast<int32_t>(found - ends);
}

// ---------------------------------------------------------------------------
// Note orders
// ---------------------------------------------------------------------------

void NoteOrder::sort() {
    const bool byEnd = byEnd_;
    std::sort(notes_.begin(), notes_.end(), [byEnd](int32_t a, int32_t b) {
        const NoteRecord& x = noteOf(a);
        const NoteRecord& y = noteOf(b);
        const float u = byEnd ? x.sortedEnd : x.sortedStart;
        const float v = byEnd ? y.sortedEnd : y.sortedStart;
        // Equal times fall back to the note index, because std::sort does not keep the order of
        // ties.
        return u != v ? u < v : a < b;
    });
}

size_t NoteOrder::find(int32_t note) const {
    const auto it = std::find(notes_.begin(), notes_.end(), note);
    return static_cast<size_t>(it - notes_.begin());
}

size_t firstNoteFrom(const NoteOrder& order, float time) {
    const auto& notes = order.notes();
    // The binary search holds only for an order sorted by start. A note up to the tolerance before
    // the time still counts.
    const auto it = std::partition_point(notes.begin(), notes.end(), [time](int32_t n) {
        return noteOf(n).sortedStart < time - kTolerantFloatTolerance;
    });
    return static_cast<size_t>(it - notes.begin());
}

std::pair<size_t, size_t> notesOfBars(const NoteOrder& order, int32_t firstBar, int32_t lastBar) {
    const int32_t t = resolveTrack(-1);
    // The pair is a half-open range of positions, and lastBar itself is included.
    return {firstNoteFrom(order, barStartTime(firstBar, t)), firstNoteFrom(order, barEndTime(lastBar, t))};
}

bool matchesPattern(const std::vector<int32_t>* assignment, const int32_t* pattern) {
    if (assignment == nullptr) {
        return false;
    }
    size_t i = 0;
    // A negative entry ends the pattern. Only a prefix is compared, so 0, 1, -1 matches an
    // assignment of 0, 1, 4.
    for (; pattern[i] >= 0; ++i) {
        if (i >= assignment->size() || (*assignment)[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Chords
// ---------------------------------------------------------------------------

int32_t chordHeadIndex(const Chord& chord) {
    return chord.members.empty() ? -1 : static_cast<int32_t>(*chord.members.begin());
}

uint8_t chordHeadVoice(const Chord& chord) {
    const int32_t head = chordHeadIndex(chord);
    // An empty chord reads as cleared, so the sweeps pass over it.
    return head < 0 ? kVoiceCleared : noteOf(head).setMarks[kVoiceMark];
}

Chord* ChordCollection::make() {
    pool_.emplace_back();
    initOrderedNoteSet(pool_.back(), resolveTrack(-1));
    return &pool_.back();
}

void ChordCollection::erase(Chord* chord) {
    // Several chords can rank as equal, so the range is searched for this very pointer. The chord
    // itself stays in the pool.
    auto [from, to] = chords_.equal_range(chord);
    for (auto it = from; it != to; ++it) {
        if (*it == chord) {
            chords_.erase(it);
            return;
        }
    }
}

TolerantFloat groupBarLength(const ChordWindow& chords, int32_t* hint) {
    TrackBars bars;
    if (!bars.load() || bars.count == 0 || chords.empty()) {
        // Without chords to place, the first bar's length is used, or 2.0 when there are no bars,
        // and the hint stays unchanged.
        return TolerantFloat::make(bars.count > 0 ? bars.barLength(0) : 2.0f);
    }
    float start = chords.front()->latestStart;
    for (const Chord* chord : chords) {
        start = std::min(start, chord->latestStart);
    }
    int32_t j = std::clamp(*hint, 0, bars.count - 1);
    // Walks from the hint to the bar holding the earliest start, which is short when successive
    // calls move steadily through the track.
    while (j + 1 < bars.count && !(start < bars.barEnd(j) - kTolerantFloatTolerance)) {
        ++j;
    }
    while (j > 0 && start < bars.barStart(j) - kTolerantFloatTolerance) {
        --j;
    }
    *hint = j;
    return TolerantFloat::make(bars.barLength(j));
}
