// Rows a note part covers on the pitch axis between two times (hit tests and
// drawing). Owns nothing; reads the current track under the caller's lock.

#include "view/view.h"

bool notePartYExtent(int32_t, int32_t, float, float, int32_t*, int32_t*, const PitchAxis&) { return false; }

bool unpitchedNoteYExtent(const NoteBody*, int32_t*, int32_t*) { return false; }
