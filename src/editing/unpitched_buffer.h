// The unpitched buffer: the sound of the unpitched notes of a span, re-made
// as samples of the two stereo channels, into which the harmonics of pitched
// notes are synthesised (and taken from them), or from which new harmonics
// are estimated; the buffer is then analysed again, frame by frame and band
// by band, into the unpitched notes of the span.
// Owns gUnpitchedBuffer. Main thread, under lockTrackData.
// Uses: document, analysis (band table, estimators).
#pragma once

#include <cstdint>

struct NoteIndexSet;

struct UnpitchedChannel {
    float* samples;   // owned; (bufferEnd - bufferFirst) x samples per frame
};

struct UnpitchedBuffer {
    int32_t spanStart = -1;     // track frames; -1 unset
    int32_t spanEnd = -1;
    int32_t bufferFirst = -1;
    int32_t bufferEnd = -1;
    UnpitchedChannel channels[3] = {};   // 1 and 2: the stereo channels
};
extern UnpitchedBuffer gUnpitchedBuffer;

// What the buffer needs of the areas above editing.
struct UnpitchedBufferHooks {
    void (*invalidateNoteRenders)() = nullptr;   // default: nothing
    void (*markModified)() = nullptr;            // default: setZelModified of the current row
};
extern UnpitchedBufferHooks gUnpitchedBufferHooks;

// The whole transfer for the selection (count > 0 into the buffer, < 0 out
// of it). Escape in the note loop still updates the span, so that energy
// taken from pitched notes reaches the unpitched ones; false when Escape
// stopped it.
bool transferSelectionToUnpitched(int32_t count, NoteIndexSet* set);
bool setUpUnpitchedBuffer(float start, float end, bool outOfBuffer);
bool transferNoteToUnpitchedBuffer(int32_t note, int32_t count);
bool estimateHarmonicsFromBuffer(int32_t note, int32_t trackFrame, const int32_t* newLayers);
// allowEscape: Escape stops it (the notes updated so far keep their values);
// a transfer that took energy from pitched notes runs it to the end.
bool updateUnpitchedNotes(bool allowEscape);
void unpitchedNoteRange(int32_t spanStart, int32_t spanEnd, int32_t* first, int32_t* last);
bool setUpUnpitchedBufferForNote(int32_t note, bool flag);
bool transferNoteThroughUnpitchedBuffer(int32_t note, int32_t count);
// Releases the channel arrays; the frames unset (tests, reset).
void resetUnpitchedBuffer();
