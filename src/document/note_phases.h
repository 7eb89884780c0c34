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
