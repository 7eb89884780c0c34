// The note clipboard: the program's own store of copied notes (with their
// bodies, effects, audio-group membership and bar lines), which outlives the
// Zel it was filled from; the capture of notes into a note array and the
// insertion of a note array into the current document, which other tools use
// with arrays of their own; and the insertion of a time gap.
// Owns gNoteClipboard (one for the run; resetNoteClipboard empties it).
// Main thread; pasting takes lockTrackData, inserting expects it held.
// Uses: document; editing_hooks.h, selection_ranges.h.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "document/track_store.h"

struct AudioGroup;
struct NoteGroupNode;
struct SharedBodyStore;

// Copied notes. The array owns each record's body; the records keep the
// audio-group ids of their source, resolved through the array's own group
// records, and the array knows its own source Zel.
struct NoteArray {
    NoteRecord* notes = nullptr;
    uint32_t count = 0;
    AudioGroup* groupRecords = nullptr;   // copies of the source's selected groups
    int32_t groupRecordCount = 0;
    int32_t sourceZelId = INT_MAX;        // Zel or cut id of the source, INT_MAX none
    // The clipboard's bodies keep their blocks here, shared copy-on-write with
    // the notes pasted from them; nullptr: the bodies own their blocks.
    SharedBodyStore* store = nullptr;
};

struct NoteClipboard {
    // What the last successful copy took: 0 nothing, 1 a time range, 2 notes
    // or bar lines, 3 an effect envelope (held by the view).
    int32_t kind = 0;
    NoteArray notes;
    float length = 0.0f;            // copied range after clipping to the document end
    float sourceBarLength = 0.0f;   // mean bar length of the copied span
    float barLineOffsets[kMaxBarsPerTrack] = {};
    int32_t barLineCount = 0;
    uint8_t wholeRange = 0;         // a time range copied with no layer selected
};
extern NoteClipboard gNoteClipboard;
// The edit commands' name of the clipboard's kind.
extern int32_t& gClipboardKind;

// Seams into the view's effect envelope clipboard (later issues); null: the
// envelope copy finds nothing and the envelope paste does not handle it.
struct ClipboardHooks {
    bool (*copySelectedEnvelope)() = nullptr;
    bool (*pasteEnvelope)(float time) = nullptr;
};
extern ClipboardHooks gClipboardHooks;

// Releases the array's bodies, records and group records; count 0.
void freeNoteArray(NoteArray* array);
// Empties the clipboard (kind 0); resetDocuments and tests.
void resetNoteClipboard();

// Copies the qualifying notes of the group (nullptr = the selection) that
// overlap [start, start + length] into the array (nullptr = the clipboard's),
// times relative to start. The new array is built first: on failure (memory)
// the array keeps what it held and the result is false.
bool captureNotes(float start, float length, const NoteGroupNode* group, NoteArray* array,
                  bool skipUnpitched, int32_t* sourceIndices);
// Copies the selection (kind 2), a time range (kind 1) or nothing (kind 0)
// of the current document into the clipboard; kind 3 hands the copy to the
// view's envelope clipboard. The kind is stored only when the copy succeeds;
// a failed copy leaves the clipboard as it was and says why.
bool copyToNoteClipboard(int32_t kind, float start, float length);
// Places copies of the array's notes (nullptr = the clipboard's) at time,
// times scaled. The caller holds lockTrackData. False, nothing changed, when
// the notes or their bodies cannot be had (message unless quiet).
bool insertNoteArray(float time, bool quiet, double scale, NoteArray* array,
                     bool clearSelectionFirst);
// Places one copy of source (a record of sourceTrack's, or of an array) at
// time on the current document, at index (negative = appended; roomMade: the
// slot is there). A trimTime other than 0 drops the copy's frames before bar
// 0. The placed own end; time unchanged when nothing was placed. The caller
// holds lockTrackData.
float placeNote(const NoteRecord& source, float time, bool quiet, int32_t sourceTrack, double scale,
                int32_t index, bool roomMade, float trimTime);
// As placeNote, with the copy's body made (copyNoteBodies; nullptr: the copy
// has none), which the placed note takes; freed when nothing is placed.
float placeNoteCopy(const NoteRecord& source, NoteBody* body, float time, bool quiet,
                    int32_t sourceTrack, double scale, int32_t index, bool roomMade, float trimTime);
// Copies of the bodies of sourceTrack's notes at indices, one per index, made
// together into one store as the clipboard's are (shared_body_storage.h), so
// that their memory is taken in bulk; each copy owns its values (a change of
// the source or of a copy reaches neither other). nullptr where the note has
// no body or its copy could not be made.
std::vector<NoteBody*> copyNoteBodies(int32_t sourceTrack, const std::vector<uint32_t>& indices);
// Pastes the clipboard at time (see the view's Paste commands). insertLength
// above 0 only inserts that much time (insertTimeGap). Refused pastes change
// nothing: false.
bool pasteNotes(float time, float targetLength, bool fitTempo, float targetBarLength,
                float insertLength, bool quiet);
// Lengthens the current document by a gap of length seconds at time (later
// notes and bar ends move later); nothing for half a frame or less.
void insertTimeGap(float time, float length);
bool removeNoteArrayEntry(uint32_t index, NoteArray* array);
// first = trunc((start + 0.0005) / fp), count = trunc((start + length +
// 0.0005) / fp) - first, first not below 0; true when count >= 0.
bool timeRangeFrames(float* start, float* length, int32_t* firstFrame, int32_t* frameCount);
