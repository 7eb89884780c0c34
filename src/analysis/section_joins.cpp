// Joins at section boundaries: after a run in several sections, a note cut by
// a boundary is joined with the note that starts exactly at the boundary and
// is nearest in pitch, or loses the boundary frame its section kept in excess.
// Owns no globals.
#include <algorithm>
#include <cmath>

#include "analysis/analysis_pool.h"

namespace {

// Partners at a boundary must lie closer than a third of a semitone.
constexpr double kBoundaryJoinSemitones = 0.33333334;
// An unpitched note passes its tag on to later notes of the partner's tag
// that start within this time after the partner's end.
constexpr double kTagReachSeconds = 1.0;
// Layer types whose unpitched notes keep their own tags.
constexpr uint16_t kUntaggedLayerTypes[] = {0, 33};

// The half millisecond is added before truncation, so a start that rounding left a hair below a
// frame edge still counts as that frame. With a period of 1/64 s, a start stored as 0.04687 s
// gives frame 3 instead of 2.
int32_t frameOf(double seconds, double period) {
    return period > 0.0 ? static_cast<int32_t>((seconds + 0.0005) / period) : 0;
}

bool isUnpitched(const NoteRecord& note) {
    return note.body != nullptr && (note.body->flags & kBodyFlagSingleValue) != 0;
}

// Scale of 12 steps per octave with 440 Hz at 69. Values of zero or below become -1000, so two of
// them are at distance 0 while one against a real pitch is far outside the join limit.
double pitchOf(double hz) { return hz > 0.0 ? 12.0 * std::log2(hz / 440.0) + 69.0 : -1000.0; }

float lastFundamental(const NoteBody* body) {
    const int32_t values = body->valueCount();
    return values > 0 ? body->pitchTrack[values - 1] : 0.0f;
}

// A body's frames count from its note's start, so the end is start plus endFrame periods. The four
// end fields are kept equal here; note.body must not be null.
void setEndFromBody(NoteRecord& note, double period) {
    const float end = static_cast<float>(note.body->endFrame * period + note.start);
    note.end = end;
    note.effectiveEnd = end;
    note.sortedEnd = end;
    note.baseEnd = end;
}

}  // namespace

// Needs the notes sorted by start, and the caller's locks held. On return noteIndex is the
// earliest note that was changed or still matters, so a joined note that runs on over the next
// boundary is looked at again there.
void joinNotesAtBoundary(int32_t boundary, int32_t* noteIndex) {
    const int32_t track = analysisTrack();
    if (track < 0) {
        return;
    }
    TrackRecord& t = gTracks[track];
    NoteList& list = t.noteLists[0];
    const double period = t.framePeriod;
    int32_t i = std::max(*noteIndex, 0);
    *noteIndex = static_cast<int32_t>(list.count);
    while (i < static_cast<int32_t>(list.count)) {
        NoteRecord& note = list.notes[i];
        if (frameOf(note.start, period) >= boundary) {
            *noteIndex = std::min(i, *noteIndex);
            return;
        }
        // Only a note reaching past the boundary is handled. For boundary 100, an end at frame 100
        // is skipped and one at 101 is not.
        if (note.body == nullptr || frameOf(note.end, period) <= boundary) {
            ++i;
            continue;
        }
        const bool noPitch = isUnpitched(note);
        const double pitch = pitchOf(lastFundamental(note.body));
        int32_t partner = -1;
        // Starting at the limit makes one strict comparison do both jobs: it rejects partners too
        // far away and keeps the nearest. On a tie the earlier note wins.
        double nearest = kBoundaryJoinSemitones;
        for (int32_t j = i + 1; j < static_cast<int32_t>(list.count); ++j) {
            const NoteRecord& other = list.notes[j];
            const int32_t start = frameOf(other.start, period);
            if (start > boundary) {
                break;
            }
            if (start != boundary || other.body == nullptr || isUnpitched(other) != noPitch ||
                (noPitch && other.body->layerTypeSlots[0].type != note.body->layerTypeSlots[0].type)) {
                continue;
            }
            const double distance = std::fabs(pitchOf(other.body->pitchTrack[0]) - pitch);
            if (distance < nearest) {
                nearest = distance;
                partner = j;
            }
        }
        if (partner >= 0) {
            NoteRecord& other = list.notes[partner];
            const uint16_t type = note.body->layerTypeSlots[0].type;
            if (noPitch && std::find(std::begin(kUntaggedLayerTypes), std::end(kUntaggedLayerTypes), type) ==
                               std::end(kUntaggedLayerTypes)) {
                // The partner's tag has to be read now, because a successful merge below deletes
                // its body.
                const int32_t partnerTag = other.body->eventId;
                double limit = other.end + kTagReachSeconds;
                for (int32_t k = partner + 1; k < static_cast<int32_t>(list.count); ++k) {
                    NoteRecord& later = list.notes[k];
                    if (later.start > limit) {
                        break;
                    }
                    if (isUnpitched(later) && later.body->eventId == partnerTag) {
                        later.body->eventId = note.body->eventId;
                        // Each retagged note can extend the reach to its own end. If the partner
                        // ends at 2.0 s the limit is 3.0 s; a match lasting from 2.5 to 4.0 s
                        // moves it to 4.0 s.
                        limit = std::max(limit, static_cast<double>(later.end));
                    }
                }
            }
            NoteBody* partnerBody = other.body;
            // Moves the partner into this note's frame count, its start falling on the note's last
            // frame. With endFrame 21 the shift is 20, so a partner spanning 0 to 50 becomes 20 to
            // 70.
            const int32_t shift = note.body->endFrame - 1;
            partnerBody->firstFrame += shift;
            partnerBody->endFrame += shift;
            if (mergeNoteBodies(note.body, partnerBody)) {
                // The record lets go of the body before the body is deleted, so deleteNote does
                // not meet a dangling pointer.
                other.body = nullptr;
                other.partCount = 0;
                deleteNoteBody(partnerBody);
                deleteNote(static_cast<uint32_t>(partner), track, -1, false, true);
                // The removal may have moved the array.
                NoteRecord& joined = list.notes[i];
                setEndFromBody(joined, period);
                joined.updatePitchFields(0, track);
            } else {
                // Without a merge both notes stay, so the partner's frames go back to counting
                // from its own start.
                partnerBody->firstFrame -= shift;
                partnerBody->endFrame -= shift;
            }
            *noteIndex = std::min(i, *noteIndex);
        } else if (note.body->frameCount() == 1) {
            // The single frame is the excess one, so nothing of the note would remain.
            clearNoteBody(note.body);
            deleteNote(static_cast<uint32_t>(i), track, -1, false, true);
            *noteIndex = std::min(i, *noteIndex);
            // The index is not advanced, since the next note has moved into this place.
            continue;
        } else {
            const int32_t frames = note.body->frameCount() - 1;
            // If the resize fails, endFrame and the note's times stay as they were, still matching
            // the body.
            if (note.body->resize(frames, 255, nullptr, 0.0f, -1)) {
                note.body->endFrame = note.body->firstFrame + frames;
                setEndFromBody(note, period);
            }
            *noteIndex = std::min(i, *noteIndex);
        }
        ++i;
    }
}

void joinSectionBoundaries() {
    if (gSectionCount <= 1) {
        return;
    }
    const int32_t track = analysisTrack();
    if (track < 0) {
        return;
    }
    gAnalysisMergeMutex->lock();
    lockTrackData();
    gRenderCacheMutex->lock();
    // The joins stop at the first start past the boundary, so this order must be in place before
    // the first of them.
    sortTrackNotes(track, 0, false);
    // Section frames count from the run's first frame; the notes' from the
    // document's start.
    const int32_t runStart = gRunStartFrame.load();
    // Carried from one boundary to the next; this works because the boundaries are visited in
    // ascending order.
    int32_t note = 0;
    for (int32_t s = 0; s + 1 < gSectionCount; ++s) {
        // Neighbouring sections share one block, and the boundary is its middle. With endBlock 10
        // and 64 frames per block, the shared block covers frames 576 to 640 and the boundary is
        // 608, plus runStart.
        const int32_t boundary = gSectionTable[s].endBlock * gBlockFrames - gBlockFrames / 2 + runStart;
        joinNotesAtBoundary(boundary, &note);
    }
    gRenderCacheMutex->unlock();
    unlockTrackData();
    callInvalidateNoteRenders(-1, false);
    gAnalysisMergeMutex->unlock();
}
