// Harmonic level shaping of a note group, layer by layer: sub-partials are
// collapsed, every pitched note is capped at its fitted harmonic profile and
// the frame window applies its targets. With keepRemoved what is taken goes
// to companion notes in "<layer> (Removed)" layers. Runs on the main thread
// inside a note edit with an undo point.
#pragma once

#include <cstddef>

struct NoteBody;
struct NoteGroupNode;
struct RemovalContext;

// Reduces every multiple to its first sub-partial; with keepRemoved the other
// sub-partials are added to the companion (sub-partial j to its j - 1).
bool collapseSubPartials(NoteBody& body, RemovalContext& context);

// False for an invalid track, when the note edit cannot begin or when the
// window cannot be had (nothing changed then); true otherwise. A group without a time range shapes its
// whole track (its members, or every note when it has none).
bool refineLayerHarmonics(NoteGroupNode* group, bool keepRemoved);
// The bytes the last run's frame window held at its end, its largest.
size_t lastShapingWindowBytes();
