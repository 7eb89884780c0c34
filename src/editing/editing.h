// editing: the effect engine under the notes (effect types, creation and
// copying of instances, the dispatcher, the kernels over harmonic data and
// pitch curves, the effect passes of a note and what rendering and drawing
// read of them), the edit frames that every change of notes runs in with its
// note index set for undo, and the scale snapping the engine needs.
// Owns the effects catalogue as the engine reads it (gCatalogue, filled by
// the panels area), the effect work buffers, the edit flags
// (gCutAtRangeEdges, gChordOverlayStale) and gEditingHooks. Edits run on
// the main thread under lockTrackData; the engine runs on the render,
// display and main threads at once, one note body each, and never writes a
// document.
// Uses: analysis, document, utils, platform.
//
// This header only gathers the topic headers below; code that needs one part
// includes that part's header.
#pragma once

#include "editing/edit_frames.h"
#include "editing/editing_hooks.h"
#include "editing/effect_catalogue.h"
#include "editing/effect_creation.h"
#include "editing/effect_application.h"
#include "editing/effect_engine.h"
#include "editing/effect_rendering.h"
#include "editing/effect_retiming.h"
#include "editing/effect_types.h"
#include "editing/note_effects.h"
#include "editing/pointer_drags.h"
#include "editing/random_effects.h"
#include "editing/scales.h"
#include "editing/effect_values.h"
