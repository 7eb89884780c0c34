// Time signatures: the TimeSignature value of a track and the pure functions
// that give the metrical structure of a numerator (halves, beat groups, meter
// kind, counted beats, subdivisions), and the note-grid capacity of a bar.
// The known meters are 2, 3, 4, 6, 9 and 12 over 2, 4 and 8; 6, 9 and 12 are
// compound and counted in dotted beats.
#include <algorithm>

#include "document/bars.h"
#include "document/document_internal.h"
#include "document/track_store.h"

namespace {

// Finest grid notes by tempo: below 90 and 180 beats per minute.
constexpr double kSlowTempo = 90.0;
constexpr double kMediumTempo = 180.0;
constexpr int32_t kSlowGridNote = 32;
constexpr int32_t kMediumGridNote = 16;
constexpr int32_t kFastGridNote = 8;
// Grid slots of a whole note per grid note value (a 32nd note is 1/32).
constexpr int32_t kSlotsPerGridUnit = 8;
constexpr double kSecondsPerMinute = 60.0;

bool isCompoundNumerator(int32_t n) { return n == 6 || n == 9 || n == 12; }

// Bar length for a tempo in beats per minute, or the tempo for a bar length.
double barLengthFor(const TimeSignature& ts, double x) {
    return static_cast<double>(countedBeatsPerBar(ts)) * kSecondsPerMinute / x;
}

int32_t slotsPerBar(const TimeSignature& ts, double barLength) {
    if (ts.denominator == 0) {
        return 0;
    }
    return smallestGridNote(barLength) / ts.denominator * ts.numerator * kSlotsPerGridUnit;
}

}  // namespace

TimeSignature& makeTimeSignature(TimeSignature& out, int32_t numerator, int32_t denominator) {
    out.numerator = numerator;
    out.denominator = denominator;
    return out;
}

void setTimeSignatureNumerator(TimeSignature& ts, int32_t numerator) { ts.numerator = numerator; }

void setTimeSignatureDenominator(TimeSignature& ts, int32_t denominator) {
    ts.denominator = denominator;
}

TimeSignature trackTimeSignature(int32_t track) {
    int32_t t = resolveTrack(track);
    if (t < 0) {
        t = validTrack(0);
    }
    if (t < 0) {
        // No document at all: the application-wide meter.
        return TimeSignature{gDefaultTimeSignature[0], gDefaultTimeSignature[1]};
    }
    return TimeSignature{gTracks[t].timeSigNumerator, gTracks[t].timeSigDenominator};
}

bool isValidNumerator(const TimeSignature& ts) {
    switch (ts.numerator) {
        case 2:
        case 3:
        case 4:
        case 6:
        case 9:
        case 12:
            return true;
        default:
            return false;
    }
}

bool isValidDenominator(const TimeSignature& ts) {
    return ts.denominator == 2 || ts.denominator == 4 || ts.denominator == 8;
}

bool isValidTimeSignature(const TimeSignature& ts) {
    return isValidNumerator(ts) && isValidDenominator(ts);
}

int32_t timeSignatureHalfBarSplit(const TimeSignature& ts) {
    return ts.numerator == 4 || ts.numerator == 12 ? 2 : 0;
}

int32_t timeSignatureBeatGroup(const TimeSignature& ts) {
    switch (ts.numerator) {
        case 2:
        case 4:
        case 6:
        case 12:
            return 2;
        case 3:
        case 9:
            return 3;
        default:
            return 0;
    }
}

int32_t timeSignatureMeterKind(const TimeSignature& ts) {
    if (ts.numerator >= 2 && ts.numerator <= 4) {
        return 2;
    }
    return isCompoundNumerator(ts.numerator) ? 3 : 0;
}

bool isCompoundTimeSignature(const TimeSignature& ts) { return isCompoundNumerator(ts.numerator); }

uint32_t countedBeatsPerBar(const TimeSignature& ts) {
    return isCompoundNumerator(ts.numerator) ? static_cast<uint32_t>(ts.numerator / 3)
                                             : static_cast<uint32_t>(ts.numerator);
}

int32_t timeSignatureAccentCount(const TimeSignature& ts) {
    const uint32_t beats = countedBeatsPerBar(ts);
    if (beats == 2 || beats == 3) {
        return 1;
    }
    return beats == 4 ? 2 : 0;
}

int32_t subdivisionAtLevel(const TimeSignature& ts, int32_t level) {
    if (ts.numerator == 4 || ts.numerator == 12) {
        // Halves, then their halves, then the beats' parts.
        if (level <= 1) {
            return 2;
        }
        return level == 2 ? timeSignatureMeterKind(ts) : 2;
    }
    if (level <= 0) {
        return timeSignatureBeatGroup(ts);
    }
    return level == 1 ? timeSignatureMeterKind(ts) : 2;
}

int32_t smallestGridNote(double tempo) {
    if (tempo < kSlowTempo) {
        return kSlowGridNote;
    }
    return tempo < kMediumTempo ? kMediumGridNote : kFastGridNote;
}

int32_t gridSlotsPerBar(double x) {
    const TimeSignature ts = trackTimeSignature(-1);
    return slotsPerBar(ts, barLengthFor(ts, x));
}

bool tooManyNotesForGrid(float start, float end, float value) {
    const int32_t t = resolveTrack(-1);
    if (t < 0) {
        return false;
    }
    const NoteList& list = gTracks[t].noteLists[0];
    int64_t collected = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const NoteRecord& note = list.notes[i];
        if (TolerantFloat::make(note.sortedStart).greaterThan(end)) {
            break;
        }
        // A note counts once, whether it starts in the span or ends in it.
        if (note.sortedStart >= start || (note.sortedEnd > start && note.sortedEnd <= end)) {
            ++collected;
        }
    }
    const TimeSignature ts = trackTimeSignature(t);
    return slotsPerBar(ts, barLengthFor(ts, value)) < collected;
}
