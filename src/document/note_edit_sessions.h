// Script edit sessions and note read-outs for scripts: while a session is
// open on a note, script reads of it come from a copy taken when it opened,
// so that each edit is computed from the same data; the pitch, volume and
// panning read-outs over a frame range; the reversal of a note's frames; the
// harmonic setters' helpers; and the tidying of a note after a script changed
// its layout.
// Owns gNoteEditSession (main thread: scripts run there).
// Uses: note_body.h, note_phases.h, track_store.h, zel_list.h, edit_hooks.h.
#pragma once

#include <cstdint>

struct NoteBody;
struct NoteRecord;
struct RememberedLayout;

// The one edit session of the process.
struct NoteEditSession {
    NoteBody* editedBody;     // body of the note being edited; nullptr none
    NoteBody* readCopy;       // owned copy (same bodyId) that script reads use
    NoteBody* layoutCopy;     // owned copy the effect engine's harmonic edits compare with
    int32_t sessionZelId;     // Zel or cut owning the note's track
    int32_t firstTouchedFrame;  // lowest frame written, kNoTouchedFrame none
    int32_t lastTouchedFrame;   // highest frame written, 0 none
    uint8_t undoPointTaken;   // an undo point of the session's Zel is saved
    uint8_t refreshPending;   // the next refresh redraws everything
    uint8_t paused;
};
constexpr int32_t kNoTouchedFrame = 16777216;
extern NoteEditSession gNoteEditSession;

// Opens a session on note (a paused one resumes, whatever the note); false
// for an invalid track or note, a note without body or short memory.
bool startNoteEdits(int32_t note, int32_t track);
// Pauses the open session of that note; false otherwise.
bool pauseNoteEdits(int32_t note, int32_t track);
// Closes the session (both -1: whatever note; else only the session of that
// note), marking its Zel (0x20) or cut (0x1) as changed by a script.
bool endNoteEdits(int32_t note, int32_t track);
// Body id of the open session's note, -1 none.
int32_t editSessionBodyId();
// The body script reads of the note use.
const NoteBody* noteEditSource(const NoteRecord& note);

// Read-outs over inclusive frame ranges of the body's own frames (first < 0:
// the first frame; last < 0: only first when first is given, else the last
// frame); mask: 48 bytes, nullptr all harmonics; layer < 0 all layers (a
// layer needs a mask). useSession reads through noteEditSource.
float noteWeightedFrequency(const NoteRecord& note, bool useFormant, int32_t first, int32_t last,
                            const uint8_t* mask, int32_t layer, bool useSession);
double noteVolumeOverRange(const NoteRecord& note, int32_t first, int32_t last,
                           const uint8_t* mask, int32_t layer, bool useSession);
int32_t notePanningOverRange(const NoteRecord& note, int32_t first, int32_t last,
                             const uint8_t* mask, int32_t layer, bool useSession);
int32_t bodyPanningOverRange(const NoteBody* body, int32_t first, int32_t last,
                             const uint8_t* mask, int32_t layer);

// Reverses count frames from first (negative: 0 and the rest) of the note in
// the harmonics of mask (nullptr all), then rebuilds its phases against the
// old body (alignNotePhases with alignFlag as followChain). Frames are
// clamped to the body.
void reverseNoteFrames(uint32_t note, int32_t first, int32_t count, const uint8_t* mask,
                       int32_t track, bool alignFlag);
bool allHarmonicsSelected(const NoteRecord& note, const uint8_t* mask, int32_t track);
// Silences frames [first, first + count) (clamped) in the harmonics of mask.
void clearHarmonicFrames(NoteRecord& note, int32_t first, int32_t count, const uint8_t* mask,
                         int32_t track);
// After a script's changes: coherent layers merged (merge), silent added
// layers dropped (kind 2), trailing silent frames dropped (kind 4, never
// below the remembered count). True when the body was resized.
bool tidyScriptEditedNote(NoteBody* body, uint8_t kinds, bool merge,
                          const RememberedLayout* record, int32_t note, int32_t track);
// Tests: closes any session.
void resetNoteEditSession();
