// Chords of a transcription run: notes that sound together grouped by their
// chord links, chords too wide for a hand split, and the measures by which
// voice assignment compares possibilities (continuation costs, overlap,
// crossing and hand span).
#include <algorithm>
#include <cmath>

#include "notation/notation_internal.h"
#include "notation/transcription.h"

namespace {

// Whether load() found bars is not passed on, so callers that depend on it test count or track
// themselves.
TrackBars loadedBars() {
    TrackBars bars;
    bars.load();
    return bars;
}

// Falls back to 2 s when there are no bars, so chordsCross still has a usable length to scale its
// overlap limits by.
float barLengthAt(float time) {
    const TrackBars bars = loadedBars();
    if (bars.count == 0) {
        return 2.0f;
    }
    return bars.barLength(barAtTime(time));
}

int32_t chordPitchOf(const Chord& chord) { return chord.meanPitch; }

// True when the gap is shorter than one counted beat. With a 2 s bar of 4 beats the limit is a
// ratio of 0.25: a gap of exactly 0.5 s passes only when inclusive is set.
bool near(float gap, float barLength, int32_t countedBeats, bool inclusive) {
    const float ratio = gap / barLength;
    const float limit = 1.0f / static_cast<float>(countedBeats);
    return inclusive ? ratio <= limit : ratio < limit;
}

// Position in an order of (time, index), by the given time of each note.
template <typename Time>
size_t positionOf(const NoteOrder& order, float time, int32_t index, Time timeOf) {
    const auto& notes = order.notes();
    // The binary search needs the order sorted by the same time that timeOf reads, with ties by
    // index. The result is the first note not before (time, index), which may be one past the
    // last.
    const auto it = std::partition_point(notes.begin(), notes.end(), [&](int32_t n) {
        const float t = timeOf(noteOf(n));
        return t < time || (t == time && n < index);
    });
    return static_cast<size_t>(it - notes.begin());
}

// An empty chord leaves low at 256 and high at -1, an inverted range that no pitch can fall
// inside.
void pitchRange(const Chord& chord, int32_t* low, int32_t* high) {
    *low = 256;
    *high = -1;
    for (uint32_t m : chord.members) {
        const int32_t p = transcriptionPitch(noteOf(static_cast<int32_t>(m)));
        *low = std::min(*low, p);
        *high = std::max(*high, p);
    }
}

}  // namespace

int32_t handSpan(const TranscriptionSettings& settings) {
    return settings.instrument == kWideHandInstrument ? 16 : 12;
}

// Brings the notes of the range to a known state before buildChords reads them. All of them stand
// on staff 0 afterwards, so the chords built here are not divided between staves.
void prepareChordNotes(TranscriptionRun& run, const NoteOrder& order, size_t first, size_t end,
                       const TranscriptionSettings& settings, ChordCollection& chords) {
    const TrackBars bars = loadedBars();
    int32_t bar = 0;
    end = std::min(end, order.size());
    for (size_t p = first; p < end; ++p) {
        const int32_t i = order[p];
        NoteRecord& note = noteOf(i);
        note.setMarks[kStaffMark] = 0;
        note.setMarks[kVoiceMark] = kVoiceUnassigned;
        // buildChords passes over notes with an extra count of -1, so the mark has to be cleared
        // before it runs.
        if (note.notationExtraCount == -1) {
            note.notationExtraCount = 0;
        }
        // The bar only moves forward, which relies on the notes coming in order of start. A note
        // starting exactly on a bar end belongs to the next bar, and notes past the last bar stay
        // in the last one.
        while (bar + 1 < bars.count && !(bars.barEnd(bar) > note.sortedStart)) {
            ++bar;
        }
        // Indexed by note number, not by position in the order; notes beyond the table are left
        // out.
        if (static_cast<size_t>(i) < run.barIndex.size()) {
            run.barIndex[static_cast<size_t>(i)] = bar;
        }
    }
    buildChords(order, first, end, settings, chords);
}

// Walks the range in order and lets each note that is not yet placed open a chord, then collects
// the later notes linked to it. splitChord decides whether the result enters the collection whole
// or in pieces.
void buildChords(const NoteOrder& order, size_t first, size_t end, const TranscriptionSettings& settings,
                 ChordCollection& chords) {
    const TrackBars bars = loadedBars();
    if (bars.track < 0) {
        return;
    }
    end = std::min(end, order.size());
    // A note dealt into a chord already (a split chord's new head) starts no second one.
    std::vector<uint8_t> placed(static_cast<size_t>(std::max(currentNoteCount(), 0)));
    for (size_t p = first; p < end; ++p) {
        const int32_t n = order[p];
        NoteRecord& head = noteOf(n);
        if (head.notationItemCount == -1 || head.notationExtraCount == -1 || placed[static_cast<size_t>(n)] != 0) {
            continue;
        }
        Chord* chord = chords.make();
        addToOrderedNoteSet(*chord, static_cast<uint32_t>(n));
        const int32_t staff = std::min<int32_t>(head.setMarks[kStaffMark], kMaxStaves - 1);
        if (gTracks[bars.track].noteLists[staff].listTag == 0) {
            int32_t otherHead = -1;
            for (size_t q = p + 1; q < end; ++q) {
                const int32_t m = order[q];
                NoteRecord& member = noteOf(m);
                // The time both notes sound together must exceed half a frame. The first note that
                // fails this ends the search, whether or not it is linked to the head, because the
                // test comes before the link is looked at.
                const float overlap = std::min(member.sortedEnd, head.sortedEnd) -
                                      std::max(member.sortedStart, head.sortedStart);
                if (!(overlap > bars.halfFrame)) {
                    break;
                }
                if (chordHeadOf(member) != n || m == n) {
                    continue;
                }
                if (member.setMarks[kStaffMark] == head.setMarks[kStaffMark]) {
                    addToOrderedNoteSet(*chord, static_cast<uint32_t>(m));
                    // The count is set on joined notes but not on the head, which tells the two
                    // apart for later readers.
                    member.notationExtraCount = kChordMemberRestCount;
                } else if (otherHead < 0) {
                    // Linked notes on another staff do not join this chord. The first of them
                    // becomes the reference: its index is written to its own notationValue and to
                    // that of each later one. They stay unplaced, so the outer loop can still open
                    // a chord at them.
                    otherHead = m;
                    member.notationValue = static_cast<float>(m);
                } else {
                    member.notationValue = static_cast<float>(otherHead);
                }
            }
        }
        // Marked from the full member list before splitChord deals the notes out, so none of them
        // opens a second chord later in the loop.
        for (uint32_t m : chord->members) {
            placed[m] = 1;
        }
        splitChord(chord, settings.splitMode == 2, chords);
    }
}

// With split set, the members are dealt from the highest down into new chords of at most two
// notes, and the chord passed in is not inserted itself. Without it, the chord goes into the
// collection unchanged.
void splitChord(Chord* chord, bool split, ChordCollection& chords) {
    if (!split) {
        chords.insert(chord);
        return;
    }
    std::vector<int32_t> members(chord->members.begin(), chord->members.end());
    std::stable_sort(members.begin(), members.end(), pitchAbove);
    Chord* current = nullptr;
    for (int32_t m : members) {
        const int32_t p = transcriptionPitch(noteOf(m));
        // A chord is closed at two notes or when the next pitch lies more than an octave below its
        // mean. Pitches 72, 67, 64, 48 give {72, 67}, {64} and {48}, since 48 + 12 is below 64.
        if (current != nullptr && (current->members.size() >= 2 || p + 12 < current->meanPitch)) {
            chords.insert(current);
            current = nullptr;
        }
        if (current == nullptr) {
            current = chords.make();
        }
        addToOrderedNoteSet(*current, static_cast<uint32_t>(m));
    }
    if (current != nullptr) {
        chords.insert(current);
    }
}

// Cost of a leap in semitones, at half rate up to an octave: 6 costs 0.25 and 12 costs 0.5, but 13
// jumps to about 1.08, so leaps beyond the octave are clearly disfavoured.
float octaveCost(float distance) {
    const float octaves = distance / 12.0f;
    return octaves <= 1.0f ? octaves * 0.5f : octaves;
}

namespace {

enum class VoiceMatch { kOther, kSame, kAnyVoice };

// How a neighbouring note stands to the voice asked about: voice 255 asks for
// any of the voices 4 to 7 and is met at no cost.
VoiceMatch matchVoice(const NoteRecord& note, int32_t voice) {
    const int32_t v = note.setMarks[kVoiceMark];
    if (voice == 255) {
        return v >= 4 && v <= 7 ? VoiceMatch::kAnyVoice : VoiceMatch::kOther;
    }
    return v == voice ? VoiceMatch::kSame : VoiceMatch::kOther;
}

}  // namespace

// Cost of letting the chord follow what its voice played last. Going back through the notes by end
// time, the first one found in the voice settles the answer; its gap must be under a beat and its
// pitch distance sets the price.
float voiceCostBefore(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byEnd,
                      const TranscriptionSettings& settings, bool strict) {
    const TrackBars bars = loadedBars();
    // Voice 255 is left out because it asks for any of several voices and returns at no cost
    // before the strict pitch rule is reached.
    const bool strictCase = settings.staffMode == 2 && strict && voice >= 4 && voice <= 254;
    const float start = strictCase ? kCostImpossibleWorse : kCostImpossible;
    const int32_t head = chordHeadIndex(chord);
    // Without a head there is no place to search from, and a bar length of zero would make the gap
    // ratio meaningless.
    if (head < 0 || !(barLength > 0.0f)) {
        return start;
    }
    const float X = chord.latestStart;
    const float h = bars.halfFrame;
    size_t p = positionOf(byEnd, noteOf(head).sortedEnd, head, [](const NoteRecord& n) { return n.sortedEnd; });
    // Steps past the head because the loop below decrements before reading; the scan therefore
    // begins at the head's own place.
    if (p < byEnd.size() && byEnd[p] == head) {
        ++p;
    }
    while (p-- > 0) {
        const NoteRecord& F = noteOf(byEnd[p]);
        // Notes come in falling order of end, so once one ended 5 s or more before the chord, all
        // the remaining ones did too.
        if (X - F.sortedEnd >= 5.0f) {
            return start;
        }
        // Still sounding more than half a frame after the chord starts, so it cannot be what the
        // chord continues from.
        if (F.sortedEnd > X + h) {
            continue;
        }
        const VoiceMatch match = matchVoice(F, voice);
        if (match == VoiceMatch::kAnyVoice) {
            return 0.0f;
        }
        if (match == VoiceMatch::kOther) {
            continue;
        }
        const int32_t pf = transcriptionPitch(F);
        // In the strict case a rise of more than 7 semitones from the earlier note is refused,
        // whatever the gap: from 52 to a chord at 60 fails, from 53 passes.
        if (strictCase && pf + 7 < chordPitchOf(chord)) {
            return kCostImpossibleWorse;
        }
        if (!near(std::fabs(X + h - F.sortedEnd), barLength, bars.countedBeats, false)) {
            return kCostImpossible;
        }
        return octaveCost(static_cast<float>(std::abs(chordPitchOf(chord) - pf)));
    }
    return start;
}

// Counterpart of voiceCostBefore, searching forward by start time for the next note of the voice.
// With close set, a next note more than 7 semitones away counts as no continuation.
float voiceCostAfter(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byStart,
                     const TranscriptionSettings& settings, bool strict, bool close) {
    const TrackBars bars = loadedBars();
    const bool strictCase = settings.staffMode == 2 && strict && voice >= 4 && voice <= 254;
    const float start = strictCase && !close ? kCostImpossibleWorse : kCostImpossible;
    const int32_t head = chordHeadIndex(chord);
    if (head < 0 || !(barLength > 0.0f)) {
        return start;
    }
    const float Xend = chord.earliestEnd;
    const float h = bars.halfFrame;
    size_t p = positionOf(byStart, noteOf(head).sortedStart, head, [](const NoteRecord& n) { return n.sortedStart; });
    for (; p < byStart.size(); ++p) {
        const NoteRecord& F = noteOf(byStart[p]);
        if (F.sortedStart - Xend >= 5.0f) {
            return start;
        }
        if (F.sortedStart < Xend - h) {
            // Starts before the chord is over, allowing half a frame, so it does not follow the
            // chord. The head itself usually drops out here.
            continue;
        }
        const VoiceMatch match = matchVoice(F, voice);
        if (match == VoiceMatch::kAnyVoice) {
            return 0.0f;
        }
        if (match == VoiceMatch::kOther) {
            continue;
        }
        const int32_t pf = transcriptionPitch(F);
        const int32_t distance = std::abs(pf - chordPitchOf(chord));
        if (close && distance > 7) {
            return start;
        }
        if (strictCase && pf + 7 < chordPitchOf(chord)) {
            // With close set, such a distance has already returned above, so start is
            // kCostImpossibleWorse here and this result ranks one worse still.
            return start + 1.0f;
        }
        // A gap of exactly one beat is accepted here, while voiceCostBefore refuses it.
        if (!near(std::fabs(F.sortedStart + h - Xend), barLength, bars.countedBeats, true)) {
            return kCostImpossible;
        }
        return octaveCost(static_cast<float>(distance));
    }
    return start;
}

// Averages both sides when both are possible: 0.5 before and 0.25 after give 0.375. With one side
// possible, that side counts alone, so a voice's first or last chord is not penalised for the
// missing neighbour.
float combinedVoiceCost(const Chord& chord, int32_t voice, float barLength, const NoteOrder& byStart,
                        const NoteOrder& byEnd, const TranscriptionSettings& settings, bool strict) {
    const float before = voiceCostBefore(chord, voice, barLength, byEnd, settings, strict);
    const float after = voiceCostAfter(chord, voice, barLength, byStart, settings, strict, false);
    if (before < kCostImpossible && after < kCostImpossible) {
        return (before + after) * 0.5f;
    }
    if (before < kCostImpossible) {
        return before;
    }
    // Also reached when neither side is possible; the caller then gets the particular impossible
    // value of the after side, not that of the before side.
    return after;
}

// Cost of the chord following one given note, with the same beat limit and leap price as
// voiceCostBefore but no search and no strict rule. Because of fabs, an overlap of less than about
// a beat passes as well.
float gapCostAfter(int32_t note, const Chord& chord, float barLength) {
    const TrackBars bars = loadedBars();
    const NoteRecord& n = noteOf(note);
    if (!near(std::fabs(bars.halfFrame + chord.latestStart - n.sortedEnd), barLength, bars.countedBeats, false)) {
        return kCostImpossible;
    }
    return octaveCost(static_cast<float>(std::abs(transcriptionPitch(n) - chordPitchOf(chord))));
}

// Cost of the given note following the chord. As in voiceCostAfter, a gap of exactly one beat
// still passes.
float gapCostBefore(const Chord& chord, int32_t note, float barLength) {
    const TrackBars bars = loadedBars();
    const NoteRecord& n = noteOf(note);
    if (!near(std::fabs(n.sortedStart + bars.halfFrame - chord.earliestEnd), barLength, bars.countedBeats, true)) {
        return kCostImpossible;
    }
    return octaveCost(static_cast<float>(std::abs(transcriptionPitch(n) - chordPitchOf(chord))));
}

// Expects a to start no later than b: if b starts first, the difference below is negative and the
// answer is true at once. chordsCross puts its two chords in order for this reason.
bool chordsOverlap(const Chord& a, const Chord& b, float barLength) {
    const TrackBars bars = loadedBars();
    // Length of a thirty-second note in seconds: a 2 s bar of 4/4 gives 2 * 4 / 128 = 0.0625.
    // Chords starting less than that apart, minus 5 ms, count as struck together.
    const float thirtySecond = barLength * static_cast<float>(bars.signature.denominator) /
                               static_cast<float>(std::max(bars.signature.numerator * 32, 1));
    if (b.latestStart - a.latestStart < thirtySecond - 0.005f) {
        return true;
    }
    const float overlap = std::min(a.earliestEnd, b.earliestEnd) - b.latestStart;
    if (!(overlap > bars.halfFrame)) {
        return false;
    }
    const float shorter = std::min(a.earliestEnd - a.latestStart, b.earliestEnd - b.latestStart);
    // The shared time must reach a quarter of a beat or half the shorter chord, whichever is less.
    // In a 2 s bar of 4 beats that is 0.125 s, but 0.1 s is enough for a chord lasting 0.2 s.
    return overlap >= std::min(barLength / static_cast<float>(bars.countedBeats) / 4.0f, shorter * 0.5f);
}

// The time test does not depend on the order of the arguments, but the pitch test does: it asks
// whether a note of b lies inside the range of a. With {60, 72} and {64} the answer is true, with
// the two swapped it is false.
bool chordsCross(const Chord& a, const Chord& b) {
    const bool aFirst = !(b.latestStart < a.latestStart);
    const Chord& first = aFirst ? a : b;
    const Chord& second = aFirst ? b : a;
    if (!chordsOverlap(first, second, barLengthAt(first.latestStart))) {
        return false;
    }
    int32_t low = 0;
    int32_t high = 0;
    pitchRange(a, &low, &high);
    for (uint32_t m : b.members) {
        const int32_t p = transcriptionPitch(noteOf(static_cast<int32_t>(m)));
        // Strictly inside, so a shared outer pitch is no crossing, and a chord of one pitch can
        // never be crossed.
        if (p > low && p < high) {
            return true;
        }
    }
    return false;
}

// Mode 1 leaves the decision to the fallback. In mode 0 a range wider than the hand is enough;
// otherwise the later chords that overlap this one are tested for crossing, and the fallback
// stands if none overlaps.
bool needsSplit(const ChordCollection& chords, const Chord* chord, float barLength, int32_t highest,
                int32_t lowest, const TranscriptionSettings& settings, bool fallback) {
    if (settings.splitMode == 1) {
        return fallback;
    }
    if (settings.splitMode == 0 && highest - lowest > handSpan(settings)) {
        return true;
    }
    bool result = fallback;
    auto it = chords.items().find(const_cast<Chord*>(chord));
    if (it == chords.items().end()) {
        return result;
    }
    // The lookup goes by the collection's ordering and can land on a different chord that compares
    // equal, so the walk continues to this very pointer.
    while (*it != chord) {
        ++it;
    }
    // Stops at the first chord starting after this one has ended, which relies on the collection
    // being ordered by start.
    for (++it; it != chords.items().end() && !((*it)->latestStart > chord->earliestEnd); ++it) {
        if (chordsOverlap(*chord, **it, barLength)) {
            result = chordsCross(*chord, **it);
        }
    }
    return result;
}

// Tests each pair of notes from different chords given to the same hand; the width within a single
// chord is not looked at. Applies only in voice mode 0.
bool assignmentTooWide(const ChordWindow& window, const std::vector<int32_t>& voices,
                       const TranscriptionSettings& settings) {
    if (settings.voiceMode != 0) {
        return false;
    }
    const int32_t span = handSpan(settings);
    const size_t n = std::min(window.size(), voices.size());
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            // Four voices make up a hand: voices 4 and 6 are compared, 3 and 4 are not.
            if (voices[i] / 4 != voices[j] / 4) {
                continue;
            }
            for (uint32_t a : window[i]->members) {
                for (uint32_t b : window[j]->members) {
                    if (std::abs(transcriptionPitch(noteOf(static_cast<int32_t>(a))) -
                                 transcriptionPitch(noteOf(static_cast<int32_t>(b)))) > span) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// Distance from the highest note of chord i down to the lowest of chord j, so i is meant to be the
// upper one; the result is negative when i lies wholly below j. Bad indices and empty chords give
// 0.
int32_t groupSpan(const ChordWindow& window, int32_t i, int32_t j) {
    const int32_t n = static_cast<int32_t>(window.size());
    if (i < 0 || j < 0 || i >= n || j >= n || window[static_cast<size_t>(i)]->members.empty() ||
        window[static_cast<size_t>(j)]->members.empty()) {
        return 0;
    }
    int32_t low = 0;
    int32_t high = 0;
    int32_t unused = 0;
    pitchRange(*window[static_cast<size_t>(i)], &unused, &high);
    pitchRange(*window[static_cast<size_t>(j)], &low, &unused);
    return high - low;
}

// The earlier chord is found by start, with a tie going to a, so the gap does not depend on
// argument order. The pitch rule does: b may lie at most 7 semitones above a, whichever comes
// first.
bool chordsContinue(const Chord& a, const Chord& b, float barLength) {
    const TrackBars bars = loadedBars();
    const Chord& first = a.latestStart <= b.latestStart ? a : b;
    const Chord& later = &first == &a ? b : a;
    const float gap = later.latestStart - first.earliestEnd;
    // The gap is signed here, so overlapping chords have a negative one and pass the beat test.
    return near(gap + bars.halfFrame, barLength, bars.countedBeats, false) && b.meanPitch <= a.meanPitch + 7;
}

// Larger windows come first, then those with earlier starts, then earlier ends. The times are
// compared as sorted lists, so the arrangement of chords within a window does not affect these
// steps.
bool windowOrder(const ChordWindow& a, const ChordWindow& b) {
    if (a.size() != b.size()) {
        return a.size() > b.size();
    }
    const auto sortedTimes = [](const ChordWindow& w, bool ends) {
        std::vector<float> times;
        for (const Chord* c : w) {
            times.push_back(ends ? c->earliestEnd : c->latestStart);
        }
        std::sort(times.begin(), times.end());
        return times;
    };
    for (const bool ends : {false, true}) {
        const std::vector<float> x = sortedTimes(a, ends);
        const std::vector<float> y = sortedTimes(b, ends);
        if (x != y) {
            return x < y;
        }
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (chordHeadIndex(*a[i]) != chordHeadIndex(*b[i])) {
            return chordHeadIndex(*a[i]) < chordHeadIndex(*b[i]);
        }
    }
    // Equal windows must give false both ways, as sorting and ordered containers require.
    return false;
}

bool pitchAbove(int32_t a, int32_t b) { return transcriptionPitch(noteOf(a)) > transcriptionPitch(noteOf(b)); }

bool chordPitchAbove(const Chord* a, const Chord* b) { return a->meanPitch > b->meanPitch; }

// Sweeps over starts (+1) and ends (-1) in time order and keeps the highest running count. Chords
// at 0 to 1 s, 0.5 to 1.5 s and 1 to 2 s give 2.
int32_t mostChordsAtOnce(const ChordCollection& chords) {
    const TrackBars bars = loadedBars();
    std::vector<std::pair<float, int32_t>> events;
    for (const Chord* chord : chords.items()) {
        // Chords no longer than half a frame would have their shortened end at or before their
        // start, and the count could drop below zero.
        if (chord->members.empty() || !(chord->earliestEnd - chord->latestStart > bars.halfFrame)) {
            continue;
        }
        events.emplace_back(chord->latestStart, 1);
        // Ends are drawn in by half a frame so that a slight overlap between successive chords
        // does not count as sounding together.
        events.emplace_back(chord->earliestEnd - bars.halfFrame, -1);
    }
    // An end before a start at the same time: touching chords do not sound together.
    std::sort(events.begin(), events.end());
    int32_t sounding = 0;
    int32_t most = 0;
    for (const auto& event : events) {
        sounding += event.second;
        most = std::max(most, sounding);
    }
    return most;
}
