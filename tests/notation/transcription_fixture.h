// Set-up of the transcription tests: tracks of bars in a meter, pitched
// notes, and the staff and voice of a note read back.
#pragma once

#include "notation/notation_internal.h"
#include "notation/transcription.h"
#include "notation_fixture.h"

class TranscriptionTest : public NotationTest {
protected:
    // A note of a MIDI pitch from start to end seconds (staff and voice unset).
    uint32_t pitched(int32_t t, float start, float end, float pitch) {
        const uint32_t i = appendNote(t, start, end);
        note(t, i).pitch = pitch;
        note(t, i).setMarks[kStaffMark] = 0;
        note(t, i).setMarks[kVoiceMark] = kVoiceUnassigned;
        return i;
    }

    // The note of pitch p that starts nearest to a time.
    int32_t noteNear(int32_t t, float time, float p) {
        int32_t best = -1;
        const NoteList& list = gTracks[t].noteLists[0];
        for (uint32_t i = 0; i < list.count; ++i) {
            if (static_cast<int32_t>(list.notes[i].pitch + 0.5f) != static_cast<int32_t>(p + 0.5f)) {
                continue;
            }
            if (best < 0 || std::fabs(list.notes[i].effectiveStart - time) <
                                std::fabs(list.notes[best].effectiveStart - time)) {
                best = static_cast<int32_t>(i);
            }
        }
        return best;
    }

    // Chords of single notes for the notes given, in the run's order.
    void chordsOf(const std::vector<int32_t>& notes, ChordCollection& chords, NoteOrder& order) {
        for (int32_t n : notes) {
            order.add(n);
        }
        order.sort();
        TranscriptionRun run;
        run.resize(currentNoteCount());
        prepareChordNotes(run, order, 0, order.size(), TranscriptionSettings{}, chords);
    }
};
