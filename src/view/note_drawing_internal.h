// What the note-drawing files share beyond note_drawing.h: the pitch axis of
// the current view in one record, the per-frame marks the drawing keeps
// beside the document, and small colour helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "view/note_drawing.h"

// The pitch axis of the current view (computePitchAxis's outputs).
struct AxisParams {
    int32_t height;   // H, pixels
    float low;        // lo, Hz
    float high;       // hi, Hz
    float scale;      // S, pixels per natural-log unit
    float lnLow;      // ln lo
    uint8_t stepLow;  // staff steps of lo and hi
    uint8_t stepHigh;
};
AxisParams currentAxisParams();
// frequencyToY on those parameters (key 0).
int32_t axisRowOfFrequency(float hz, const AxisParams& axis);
// y of the bottom of the pitch axis.
int32_t axisBottom();

// The per-body index of the cache: a render refilled in place leaves it
// (add false) before its record is cleared and joins it again after.
void reindexNoteRender(NoteRender* render, bool add);
// Renders of the body in that index (the unshifted ones).
int32_t indexedRenderCount(const NoteBody* body);

// Asks the memory for what the walks read of a note's body and render: the
// bodies and renders of thousands of notes lie far apart, and the frame's
// other work pushes them out of the caches. Loops over a frame's notes call
// it kNotesReadAhead notes ahead.
void prefetchNoteReads(const NoteRecord& note);
constexpr size_t kNotesReadAhead = 8;
// prefetchNoteReads for the note order[k + kNotesReadAhead] of the list, if any.
inline void prefetchNotesAhead(const NoteList& list, const std::vector<uint32_t>& order, size_t k) {
    if (k + kNotesReadAhead < order.size()) {
        prefetchNoteReads(list.notes[order[k + kNotesReadAhead]]);
    }
}

// The part of building a render that reads only the note, its body and the
// document, never the cache: a detached render (in no list, not indexed) or
// nullptr. Builders of other threads call it for different notes at once.
// A note with effects shows the pitch, frequency and level of its sounding
// body: writeNote (the track-data lock's holder only) stores them in the
// note; else noteStale, when given, tells whether they differ from the
// note's (a render made then is not the one the lock holder would make).
NoteRender* composeNoteRender(NoteRecord* note, const NoteBody* body, bool shifted, int32_t variantKey,
                              const NoteBody* sounding, int32_t track, bool straight, bool writeNote,
                              bool* noteStale);
// Frees a render composeNoteRender made that never joined the cache.
void freeDetachedNoteRender(NoteRender* render);

// Renders of a frame's notes built ahead on several threads (render_builders.cpp).
// Builds the unshifted renders of these notes of the track's list, in any
// order; each waits for buildRenderEntry to take it, in the walk's order, so
// that the cache ends as a serial build leaves it. Display thread, mutex held.
void prebuildNoteRenders(const std::vector<uint32_t>& notes, int32_t track);
// The render built ahead for the note and body, now the caller's; nullptr none.
NoteRender* takePrebuiltNoteRender(const NoteRecord* note, const NoteBody* body, int32_t track);
// The render built ahead that takePrebuiltNoteRender would hand over, left in
// its slot (its columns may be drawn ahead); nullptr none.
NoteRender* prebuiltNoteRenderOf(const NoteRecord* note, const NoteBody* body, int32_t track);
// Frees the renders built ahead that no one took.
void dropPrebuiltNoteRenders();
// Runs work(0 .. count - 1) on the display thread and the helper threads
// and returns once every item is done; each item must touch only its own.
// Fewer than kFewestSharedItems items, or setNoteRenderBuilders(kWorkInWalk),
// run on the display thread alone.
void runOnRenderBuilders(size_t count, const std::function<void(size_t)>& work);
// Fewer items than this are not worth waking the helpers for.
constexpr size_t kFewestSharedItems = 8;
// A note the walk draws, with its flags.
struct PlannedNote {
    uint32_t index;
    NoteDrawFlags flags;
};
// Draws ahead, on the render builders, the columns of the pitched notes the
// walk will draw whose columns do not change with the clock and whose
// renders keep no drawing of the same inputs; each render then keeps its
// drawing, which the walk copies where it fits. Display thread, pass 0.
void predrawNoteColumns(NoteList& list, const std::vector<PlannedNote>& notes, const NotesFrame& frame);
// Writes the vertices of the kept drawings whose places the walk took in
// the batch (on the render builders when there are many). Display thread,
// before the walk's batch is used or any of those drawings changes.
void flushKeptDrawingCopies();
// Threads building renders and drawing columns ahead besides the display
// thread: -1 (the default) picks by the processor count, 0 works ahead on
// the display thread alone, kWorkInWalk not at all (the walk builds and
// draws each note as it meets it).
constexpr int32_t kWorkInWalk = -2;
void setNoteRenderBuilders(int32_t helpers);
// False while setNoteRenderBuilders(kWorkInWalk) holds.
bool workingAhead();

// Tests: whether a note's column lines that continue the column before's
// widen it (the default) or are drawn one per column.
void setNoteLineWidening(bool widen);

// Frees a render's arrays, voices and animations and zeroes the record.
void releaseNoteRenderArrays(NoteRender* render);
// Frees what a render kept of its last drawing (nothing for nullptr).
void freeNoteRenderDrawing(NoteRenderDrawing* drawing);
// Bytes a render keeps of its last drawing (the cache's memory figure).
size_t noteRenderDrawingBytes(const NoteRender* render);

// std::lround of a value within int32_t without the library call: the
// fraction is split off exactly.
inline int32_t roundHalfAway(double value) {
    const auto whole = static_cast<int32_t>(value);
    const double fraction = value - static_cast<double>(whole);
    return fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
}

// Colour helpers: 0x00BBGGRR to components and an ARGB word.
inline uint32_t argbOf(uint32_t colorref, uint32_t alpha) {
    return (alpha > 255 ? 255u : alpha) << 24 | (colorref & 0xFF) << 16 | (colorref & 0xFF00) |
           (colorref >> 16 & 0xFF);
}
inline uint32_t argbFromRgb(float r, float g, float b, float alpha) {
    auto c = [](float v) {
        return static_cast<uint32_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v + 0.5f);
    };
    return c(alpha) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// Per-frame marks of the drawing, by note index of the current track: what
// the walk found, kept here so that drawing writes nothing into the document.
constexpr uint8_t kMarkSelected = 0x01;
constexpr uint8_t kMarkVisible = 0x02;
extern std::vector<uint8_t> gFrameNoteMarks;
// Vertical attachment offsets of unpitched bodies this frame, by body id.
int32_t unpitchedOffsetOf(int32_t bodyId);
void setUnpitchedOffset(int32_t bodyId, int32_t offset);
void clearUnpitchedOffsets();

// Note flag of a note whose effects changed since its render was made.
constexpr int32_t kNoteFlagEffectsChanged = 0x2000;

// Layer of a body as drawing uses it: an id the track does not know is layer 0.
uint16_t drawnLayerOf(const NoteBody* body, int32_t track);
// Layer gain and column weight of a body: (layer level + master level).
int32_t layerLevelSum(const NoteBody* body, int32_t track);
