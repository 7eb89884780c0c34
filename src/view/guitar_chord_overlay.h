// The guitar-chord overlay: while "Guitar Chords" is on and the one selected
// layer of the current document is a guitar, the chord of each part of each
// visible bar as a label along the top of the pitch axis; for the label under
// the pointer a fretboard diagram and the chord's notes on the pitch axis. A
// right click on a label steps the capo (gGuitarCapo) through 0..5.
// Owns the chord blocks and gHoveredChordBlock. Drawing thread (the blocks and
// texts), main thread (hover and clicks); the blocks are guarded by
// gRenderCacheMutex-free single-writer use: only the drawing recomputes them.
// Uses: editing (guitar_chords.h, scales.h, edit_frames.h), render, document.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ChordBlock {
    uint16_t chord;        // index into gGuitarChords
    int32_t startX;        // client pixels
    int32_t endX;
    int32_t labelLeft;
    int32_t labelTop;
    int32_t labelRight;    // min(end, start + 80)
    int32_t labelBottom;   // label top + 20
    int32_t diagramLeft;   // start + 10
    int32_t diagramTop;    // label top + 20
    int32_t diagramRight;  // start + 90
    int32_t diagramBottom; // label top + 176
};

extern std::atomic<int32_t> gHoveredChordBlock;   // the help text reads it on the display thread

// Whether the overlay shows for the current document: the option on, one
// layer selected, a guitar by type (4, 5, 6) or name, not a bass.
bool guitarChordOverlayShown();
// Pass 1 (blocks and the hovered diagram) and pass 2 (texts).
void drawGuitarChords(uint32_t* count, int32_t pass);
void drawGuitarChordTexts();
// Hover and clicks (client pixels).
bool hitTestGuitarChords(int32_t x, int32_t y);
void clearGuitarChordHover();
bool clickGuitarChords(bool doubleClick, bool rightPress, bool dragStart);
// The blocks of the last computation (tests).
const std::vector<ChordBlock>& guitarChordBlocks();
// Recomputes the blocks now for a view (tests and the drawing).
void computeGuitarChordBlocks(float viewStart, float viewEnd, float pixelsPerSecond, float originX,
                              int32_t labelTop, int32_t areaLeft, int32_t areaRight);
// Whether a frame is asked for once a put-off recomputation may run.
bool guitarChordWakeScheduled();
// The chord name as shown ("%c%s%s" with the flat and sharp signs).
std::u16string guitarChordName(const struct GuitarChord& chord);
void resetGuitarChordOverlay();
void installGuitarChordOverlay();
