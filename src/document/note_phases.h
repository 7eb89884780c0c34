// Phase continuity of note bodies: the phase pairs of a body rotated so that
// it continues a preceding body, or made to follow a reference copy of itself
// plus the frequency difference accumulated since (NoteBody::alignPhases is
// declared with the body in note_body.h).
// Owns no globals. The caller holds what owns the body.
// Uses: note_body.h.
#pragma once

#include <cstdint>

struct NoteBody;

// One layer k of harmonic h over absolute frames [first, end) of the body,
// against layer rk of harmonic rh of the reference from its frame
// referenceFirst (reference nullptr: the body's own phases), continuing the
// preceding body's last frame when the range starts at the body's start.
// Nothing when a layer is missing or a reference is given and the body does
// not start at frame 0.
void alignLayerPhases(NoteBody* body, int32_t harmonic, int32_t layer, int32_t first,
                      int32_t end, const NoteBody* reference, int32_t referenceHarmonic,
                      int32_t referenceLayer, int32_t referenceFirst, const NoteBody* preceding);

// True when two partials (Hz, phases in radians, amplitudes on the 0..65,535
// scale) continue each other within pi / max((a1 + a2) / 32, 4) over one step
// of `step` seconds (0: the current track's frame period); false when a
// frequency is 0.
bool phasesCoherent(float f1, float f2, float phase1, float phase2, float a1, float a2, double step);
// The angle of (1 - w) e^(i b) + w e^(i a), in [0, 2 pi).
float mixPhases(float a, float b, float w);

struct NoteGroupNode;
class NoteTimeIndex;

// Aligns the phases of note so that it continues the note that ends where it
// starts (within 1 ms, fundamentals within max(f / 25.97573, 6) Hz; the
// predecessor searched backwards from note - 1 up to 30 s back, or over the
// whole track with searchAllNotes, or the given one when predecessor >= 0;
// once a member of group (nullptr = the selection) is taken, others no
// longer replace it). With a
// reference body the note follows it instead; with followChain the notes
// that continue it are aligned in turn. The whole-track searches read index
// when it is given for the track (same results). Caller holds lockTrackData.
void alignNotePhases(uint32_t note, bool recomputeInharmonicity, const NoteBody* reference,
                     bool followChain, int32_t track, bool searchAllNotes,
                     const NoteGroupNode* group, int32_t predecessor,
                     const NoteTimeIndex* index = nullptr);
// The searches of alignNotePhases on a valid track and note: the note whose
// effective end joins the note's effective start (-1 none), and the note
// that continues it, not a member of group (-1 none). Among candidates of
// equal standing the scan's order decides: downwards for the predecessor,
// upwards for the follower.
int32_t findPrecedingNote(int32_t track, uint32_t note, bool searchAllNotes,
                          const NoteGroupNode* group, int32_t predecessor,
                          const NoteTimeIndex* index);
int32_t findFollowingNote(int32_t track, uint32_t note, bool searchAllNotes,
                          const NoteGroupNode* group, const NoteTimeIndex* index);
