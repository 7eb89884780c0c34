// document: the tracks, notes, note bodies, layers, bars and time base of the
// open documents, the track-data locks and the rule that keeps every held note
// index right when notes move; the groups, markers, the list of Zels, undo,
// the document and status files built on them.
// Owns gTracks (768 slots, zero pages until used), the note lists, the note
// bodies, the layer type table and the note-index holders that later areas
// read (hover notes, note groups, playback group). Writers hold the track-data
// lock (lockTrackData); render and display threads read under it or from a
// snapshot.
// Uses: utils, platform. Later areas reach in through the hooks
// (document_hooks.h, zel_hooks.h and the hooks beside their topics).
//
// This header only gathers the topic headers below; code that needs one part
// of the model includes that part's header.
#pragma once

#include "document/track_store.h"
#include "document/track_locks.h"
#include "document/note_body.h"
#include "document/note_cuts.h"
#include "document/note_phases.h"
#include "document/pitch_adjustments.h"
#include "document/note_sort.h"
#include "document/time_base.h"
#include "document/bars.h"
#include "document/layers.h"
#include "document/note_groups.h"
#include "document/audio_groups.h"
#include "document/markers.h"
#include "document/document_hooks.h"
#include "document/zel_list.h"
#include "document/zel_view_state.h"
#include "document/zel_panel_rows.h"
#include "document/undo.h"
#include "document/status_file.h"
#include "document/note_rebuild.h"
#include "document/zel_hooks.h"
#include "document/effect_instances.h"
#include "document/record_families.h"
#include "document/document_file.h"
#include "document/note_cleanup.h"
#include "document/timbre.h"
