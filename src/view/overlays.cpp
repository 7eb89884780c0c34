// Selection, loop and scroll-bar overlays: the time cursor, the selected
// time span and the rubber-band or frequency-range outline over the notes;
// the loop region's lines over the notes and its bar in the loop strip; the
// markers and the play cursor placed over the whole document on the
// horizontal scroll bar. Display-refresh thread inside the frame.
#include <algorithm>
#include <cmath>

#include "platform/platform.h"
#include "view/note_drawing.h"
#include "view/note_drawing_internal.h"
#include "view/view.h"

namespace {

// Colours are packed ARGB, alpha in the top byte. These three share one RGB value and differ only
// in alpha (0xFF, 0xA0, 0x20), so a hover change or a fade never shifts the hue. Change their RGB
// together.
constexpr uint32_t kLoopStrong = 0xFF1A759F;
constexpr uint32_t kLoopWeak = 0xA01A759F;
constexpr uint32_t kLoopFoot = 0x201A759F;
constexpr uint32_t kLoopStripColour = 0x40168AAD;
constexpr uint32_t kLoopSpanRight = 0xFF145877;
// Serves both as the height of the loop strip and as its distance above the axis, so changing it
// moves the strip and the tops of the loop lines together.
constexpr float kLoopStripHeight = 18.0f;
constexpr uint32_t kMarkShadow = 0x80000000;
constexpr uint32_t kCursorRecording = 0xFFEE1C25;
constexpr uint32_t kCursorPlaying = 0xFF6FB353;

// Rounds to a whole pixel so that callers can add 0.5 and hit a pixel centre: t = 2 at 100 pixels
// per second with originX 30.4 gives 230.4, hence 230.
float xOf(const NotesFrame& frame, float t) { return std::round(t * frame.pixelsPerSecond + frame.originX); }

// Half-open test: with an area from 0 to 800, a line at 799.5 is drawn and one at 800.5 is not.
bool insideArea(const NotesFrame& frame, float x) {
    return x >= static_cast<float>(frame.area.left) && x < static_cast<float>(frame.area.right);
}

// Takes any two opposite corners, since a drag may run in either direction. The vertical edges sit
// half a pixel inside the box: x from 100 to 50 puts them at 50.5 and 99.5.
void outline(uint32_t* count, float x0, float y0, float x1, float y1, uint32_t colour) {
    const float left = std::min(x0, x1);
    const float right = std::max(x0, x1);
    const float top = std::min(y0, y1);
    const float bottom = std::max(y0, y1);
    drawLine(count, left, top, right, top, colour, colour);
    drawLine(count, left, bottom, right, bottom, colour, colour);
    drawLine(count, left + 0.5f, top, left + 0.5f, bottom, colour, colour);
    drawLine(count, right - 0.5f, top, right - 0.5f, bottom, colour, colour);
}

// Rows grow downwards, so std::min stops low frequencies from going below bottomLimit. With no
// track resolved the bin width passed on is 0.
float rowOfFrequency(float hz, float bottomLimit) {
    const int32_t track = resolveTrack(-1);
    const float bin = track >= 0 ? trackBinWidth(track) : 0.0f;
    return std::min(frequencyRowY(bin, hz, nullptr), bottomLimit);
}

}  // namespace

void drawSelectionOverlay(const NotesFrame& frame) {
    // The only capacity check in this function; it has to leave room for everything one call can
    // draw, including two outlines.
    if (*frame.count + 64 >= gVertexCapacity ||
        (gNoteDrawingHooks.midiLearnActive != nullptr && gNoteDrawingHooks.midiLearnActive())) {
        return;
    }
    const NoteGroupNode* s = gCurrentSelection;
    const int32_t track = resolveTrack(frame.track);
    if (track < 0) {
        return;
    }
    // The opaque colour is for lines. rgb has its alpha stripped so that 0x80 or 0x20 can be or-ed
    // in for the softer side lines and the fill.
    const uint32_t colour = argbOf(static_cast<uint32_t>(selectedLayersColour(track)), 255);
    const uint32_t rgb = colour & 0xFFFFFF;
    const auto bottom = static_cast<float>(frame.axisTop + frame.axisHeight);
    // y0 is the lower end and y1 the upper. With axisTop 100 and axisHeight 600 they are 705 and
    // 103, so y0 - y1 is a positive height of 602.
    const float y0 = bottom + 5.0f;
    const float y1 = static_cast<float>(frame.axisTop) + 3.0f;
    const bool unpitchedTool = gToolMode.load() == 64;
    float t0 = 0.0f;
    float f0 = 0.0f;
    float t1 = 0.0f;
    float f1 = 0.0f;
    bool whole = false;
    const bool rangeDrag = gNoteDrawingHooks.rangeDrag != nullptr && gNoteDrawingHooks.rangeDrag(&t0, &f0, &t1, &f1, &whole);
    // An empty span is the time cursor: a solid line with a half-transparent one on each side.
    // There is no return here, so a range drag can still add its outline below.
    if (s != nullptr && s->endTime >= 0.0f && s->endTime == s->startTime) {
        const float x = xOf(frame, s->startTime) + 0.5f;
        if (insideArea(frame, x)) {
            drawLine(frame.count, x, y0, x, y1, colour, colour);
            drawLine(frame.count, x - 1.0f, y0, x - 1.0f, y1, 0x80000000 | rgb, 0x80000000 | rgb);
            drawLine(frame.count, x + 1.0f, y0, x + 1.0f, y1, 0x80000000 | rgb, 0x80000000 | rgb);
        }
    }
    const bool handles = gNoteDrawingHooks.effectHandlesListed != nullptr && gNoteDrawingHooks.effectHandlesListed();
    // A span that holds notes gets no band. When the band is drawn it returns early and so takes
    // precedence over the drag outline, except while effect handles are listed during a drag.
    if (!unpitchedTool && s != nullptr && s->endTime > s->startTime && s->noteCount == 0 && !(rangeDrag && handles)) {
        const float xa = std::max(xOf(frame, s->startTime), static_cast<float>(frame.area.left));
        const float xb = std::min(xOf(frame, s->endTime), static_cast<float>(frame.area.right));
        if (xb > xa) {
            (void)fillRect(frame.count, xa, y1, xb - xa, y0 - y1, 0x20000000 | rgb);
        }
        // Uses the unclamped times, so an edge scrolled out of view disappears instead of sticking
        // to the border as the clipped fill does.
        for (const float t : {s->startTime, s->endTime}) {
            const float x = xOf(frame, t) + 0.5f;
            if (insideArea(frame, x)) {
                drawLine(frame.count, x, y0, x, y1, colour, colour);
            }
        }
        return;
    }
    if (rangeDrag && !unpitchedTool) {
        // Only the times are snapped; the frequencies follow the drag as they are. Without the
        // hook the time passes through unchanged.
        auto snap = [](float t) {
            return gNoteDrawingHooks.snapTimeToGrid != nullptr ? gNoteDrawingHooks.snapTimeToGrid(t) : t;
        };
        const AxisParams axis = currentAxisParams();
        outline(frame.count, xOf(frame, snap(t0)), static_cast<float>(axisRowOfFrequency(f0, axis)), xOf(frame, snap(t1)),
                static_cast<float>(axisRowOfFrequency(f1, axis)), colour);
        return;
    }
    // A highFrequency of 0 means there is no frequency range to outline.
    if (unpitchedTool && s != nullptr && s->highFrequency != 0.0f && s->endTime > s->startTime) {
        const float limit = bottom - 3.0f;
        const float yLow = rowOfFrequency(s->lowFrequency, limit);
        const float yHigh = rowOfFrequency(s->highFrequency, limit);
        const float xa = xOf(frame, s->startTime);
        const float xb = xOf(frame, s->endTime);
        if (whole) {
            const float wholeTop = rowOfFrequency(kFrequencyRowCeiling, limit);
            const float wholeBottom = rowOfFrequency(gDocLowFreq, limit);
            // Higher frequencies have smaller rows. If the whole range covers rows 50 to 600 and
            // the selection 200 to 400, they overlap and one box from 50 to 600 is drawn. Ranges
            // that merely touch also merge; separate ones get two boxes.
            const bool overlaps = !(yHigh > wholeBottom || yLow < wholeTop);
            if (overlaps) {
                outline(frame.count, xa, std::min(yHigh, wholeTop), xb, std::max(yLow, wholeBottom), colour);
                return;
            }
            outline(frame.count, xa, wholeTop, xb, wholeBottom, colour);
        }
        outline(frame.count, xa, yHigh, xb, yLow, colour);
    }
}

void drawLoopRegion(const NotesFrame& frame, bool lines) {
    if (currentZelRow() < 0) {
        return;
    }
    // Negative times mark an unset end, and the tests below rely on that.
    float start = -1.0f;
    float end = -1.0f;
    currentLoopRegion(&start, &end);
    const auto bottom = static_cast<float>(frame.axisTop + frame.axisHeight);
    // Equals axisTop minus 18: with axisTop 100 the lines end at 82, where the strip, spanning 64
    // to 82, begins.
    const float top = bottom - static_cast<float>(frame.axisHeight) - kLoopStripHeight;
    const auto left = static_cast<float>(frame.area.left);
    if (lines) {
        const int32_t drag = gNoteDrawingHooks.interactionState != nullptr ? gNoteDrawingHooks.interactionState() : 0;
        // Each line fades from the faint foot colour at the bottom to the given colour at the top.
        auto line = [&frame, bottom, top](float t, uint32_t colour) {
            const float x = xOf(frame, t) + 0.5f;
            if (insideArea(frame, x)) {
                drawLine(frame.count, x, bottom, x, top, kLoopFoot, colour);
            }
        };
        // A region of zero length has one line, drawn strong whatever the hover or drag state.
        if (start >= 0.0f && start == end) {
            line(start, kLoopStrong);
            return;
        }
        if (start >= 0.0f && xOf(frame, start) >= left) {
            // States 25 and 26 light up the start or the end line alone, 27 both, so the highlight
            // holds during a drag even if the hover flag drops.
            line(start, gFrameHover.loopStart.load() || drag == 25 || drag == 27 ? kLoopStrong : kLoopWeak);
        }
        if (end >= 0.0f) {
            line(end, gFrameHover.loopEnd.load() || drag == 26 || drag == 27 ? kLoopStrong : kLoopWeak);
        }
        return;
    }
    const float stripTop = top - kLoopStripHeight;
    (void)fillRect(frame.count, left, stripTop, static_cast<float>(frame.area.right) - left, kLoopStripHeight, kLoopStripColour);
    if (end > 0.0f) {
        const float xa = xOf(frame, start);
        const float xb = xOf(frame, end);
        const float a = std::max(xa, left);
        const float b = std::min(xb, static_cast<float>(frame.area.right));
        if (b > a) {
            uint32_t corners = 15;
            // A side cut off by the view loses its corner bits, so the bar looks continued there.
            // With an area from 0 to 800 and a loop from -40 to 300, the bar runs from 0 to 300
            // and keeps only its right corners.
            if (xa < left) {
                corners &= ~(kCornerTopLeft | kCornerBottomLeft);
            }
            if (xb > static_cast<float>(frame.area.right)) {
                corners &= ~(kCornerTopRight | kCornerBottomRight);
            }
            (void)fillRoundedRectTwoColourAt(frame.count, a, stripTop, b - a, kLoopStripHeight, kLoopStrong, kLoopSpanRight, 4,
                                             corners);
        }
    }
}

void drawScrollBarMarks(uint32_t* count, const RenderRect& bar) {
    const int32_t track = resolveTrack(-1);
    // The barCount test also protects the division for the marker positions.
    if (track < 0 || gTracks[track].barCount <= 0) {
        return;
    }
    const TrackRecord& record = gTracks[track];
    const auto width = static_cast<float>(bar.right - bar.left);
    const auto top = static_cast<float>(bar.top);
    const auto height = static_cast<float>(bar.bottom - bar.top);
    for (int32_t m = 0; m < record.markerCount && record.markers != nullptr; ++m) {
        // Checked for each marker because their number is not bounded here; a full buffer ends the
        // function, so the play cursor is left out too.
        if (*count + 8 >= gVertexCapacity) {
            return;
        }
        // Markers are placed by bar, not by time: position 16 of 64 bars is 0.25, which on a bar
        // 800 wide starting at 10 gives x = 210.
        const float fraction = record.markers[m].position / static_cast<float>(record.barCount);
        if (fraction < 0.0f || fraction > 1.0f) {
            continue;
        }
        const float x = std::min(std::round(static_cast<float>(bar.left) + fraction * width), static_cast<float>(bar.right));
        (void)fillRect(count, x - 2.0f, top, 4.0f, height, kMarkShadow);
        (void)fillRect(count, x - 1.0f, top, 2.0f, height, argbOf(static_cast<uint32_t>(record.markers[m].colour), 255));
    }
    float cursor = 0.0f;
    const double end = trackEndTime(track);
    // Unlike the markers, the cursor is scaled by the track's end time, so that must be above 0
    // before dividing. The shadow is 5 wide under a 3 wide cursor, leaving one dark pixel on each
    // side.
    if (gNoteDrawingHooks.cursorShown != nullptr && gNoteDrawingHooks.cursorShown(&cursor) && end > 0.0) {
        const float x = std::min(std::round(static_cast<float>(bar.left) + cursor * width / static_cast<float>(end)),
                                 static_cast<float>(bar.right));
        (void)fillRect(count, x - 2.0f, top, 5.0f, height, kMarkShadow);
        (void)fillRect(count, x - 1.0f, top, 3.0f, height, gRecording.load() ? kCursorRecording : kCursorPlaying);
    }
}
