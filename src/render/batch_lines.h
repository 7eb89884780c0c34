// Lines standing in the vertex batch for quads whose vertices are not
// written: a kept note drawing is a run of one-colour vertical lines, 20
// bytes each against a quad's 80. While the frame painter gathers a frame
// that our rasteriser draws, such runs go in as lines; the rasteriser reads
// them as their quads, and whatever reads the vertices instead gets them
// written first. The lines belong to the frame being gathered and are
// dropped once its batch is drawn. Owned by vertex_batch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct BatchVertex;

// The quad (left, top), (right, top), (left, bottom), (right, bottom) in one
// colour, as the batch keeps it (physical pixels).
struct BatchLine {
    float left;
    float right;
    float top;
    float bottom;
    uint32_t colour;
};

// Quads from .. to - 1 of the batch (vertex / 4) stood in for by lines.
struct BatchLineRun {
    uint32_t from;
    uint32_t to;
};

// Lines may stand in the batch from now on (allow, and our rasteriser draws
// the batch on the device now selected) or not; the frame painter allows
// them while it gathers a frame. Drawing thread.
void allowBatchLines(bool allow);
// Room for count lines standing for the quads from batch vertex at on (a
// multiple of 4, past every earlier stand-in of the frame); nullptr when
// lines are not allowed or there is no room: then the vertices are written.
// The caller fills the room, on any thread, before the batch is drawn.
// Drawing thread.
BatchLine* standInBatchLines(uint32_t at, uint32_t count);
// The stand-ins of this array of vertices, ascending (none unless it is the
// batch they stand in); the lines by quad number.
const BatchLine* batchLineRuns(const BatchVertex* vertices, const BatchLineRun** runs, size_t* count);
// The batch's vertices first .. end - 1 written where lines stand for them.
void writeBatchLineVertices(uint32_t first, uint32_t end);
// Drops every stand-in (the batch was drawn, or is gathered again).
void clearBatchLines();
