// Notes with analysed bodies for the post-processing tests: a per-frame
// curve of fundamental and level, written into a body made for the note.
#pragma once

#include <cmath>
#include <functional>

#include "document/note_body.h"
#include "document/track_store.h"
#include "document_fixture.h"

class NoteCleanupTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        track = addTrack();
        period = gTracks[track].framePeriod;
    }
    // A newly analysed note of `frames` frames from `start`; harmonic k of
    // frame i at k x hz(i) with amplitude level(i) / k (first `harmonics`).
    uint32_t addAnalysedNote(float start, int32_t frames, const std::function<float(int32_t)>& hz,
                             const std::function<float(int32_t)>& level, int32_t harmonics = 4) {
        const float end = static_cast<float>(start + frames * period);
        const uint32_t index = appendNoteWithBody(track, start, end);
        NoteBody* body = note(track, index).body;
        body->flags |= kBodyFlagNew;
        const int32_t n = body->frameCount();
        for (int32_t i = 0; i < n; ++i) {
            body->pitchTrack[i] = hz(i);
            for (int32_t k = 0; k < body->harmonicCount; ++k) {
                HarmonicArrays* arrays = body->harmonics[k];
                const float a = k < harmonics ? level(i) / static_cast<float>(k + 1) : 0.0f;
                arrays->amplitudes[i] = static_cast<uint16_t>(std::lround(a));
                arrays->frequencies[i] = static_cast<float>(k + 1) * hz(i);
            }
        }
        return index;
    }
    uint32_t noteCount() const { return gTracks[track].noteLists[0].count; }
    NoteRecord& at(uint32_t index) { return note(track, index); }

    int32_t track = -1;
    double period = 0.0;
};
