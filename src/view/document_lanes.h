// Document lanes: while two or more documents are open, a band along the
// bottom of the note area shows them as horizontal lanes stacked in slot
// order, each with its name and its notes at the view's zoom and scroll, the
// current one lit. The band scrolls vertically to the lane that a change of
// document brings into view (the slots' transition), and a press on a lane
// makes its document current. Also the pointer, width and pivot answers the
// document slots ask of the view.
#pragma once

#include <cstdint>

#include "render/render.h"

// The band in main-window logical pixels; empty (top == bottom) when hidden.
RenderRect documentLaneBand();
// The lanes' visible height: the band's height, 0 when hidden.
int32_t documentLaneViewHeight();
// The band's height as last laid out (any thread): the pitch axis ends above it.
int32_t documentLaneBandHeight();
// The slot whose lane holds a main-window point of the band, -1 elsewhere.
int32_t documentLaneAt(int32_t x, int32_t y);
// Display thread, with the track data held: steps the vertical transition
// and adds the lanes' fills to the frame's batch.
void drawDocumentLanes(uint32_t* count);
// Display thread, the text pass: the lanes' names.
void drawDocumentLaneNames();
// A left press at a main-window point: on a lane other than the current one
// its document becomes current (through its Zel). True when the band took it.
bool pressDocumentLane(int32_t x, int32_t y);

// Forgets the band's height and names (tests).
void resetDocumentLanes();

// Installs the drawing and the slots' view answers.
void installDocumentLaneHooks();
