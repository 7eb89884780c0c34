// The skin's icons: buttons, menu entries, effects and repairs, each a plain
// image and a hovered twin ("On"), drawn in a 48-unit square. The plain one is
// a cool grey line drawing; the hovered one is white with a light-blue glow.
#include <vector>

#include "generator.h"

namespace {

// Paints the skin's icons from filled shapes and registers each under its image name. The drawing
// functions work in 48-unit coordinates with y pointing down, take ink and accent from the style
// they are handed, and lay their shapes in call order, so that later ones cover earlier ones. They
// keep no state between calls and rely on the coordinates being set first. paintIcon does that: it
// picks the twin's colours, lets beginIcon set the scale and the glow, then runs one drawing
// function. The macros near the end tie names to these painters, and appendIconPainters adds the
// resulting table to the caller's list.
struct IconStyle {
    Rgba ink;     // lines and shapes
    Rgba accent;  // the part that carries the meaning
    bool on;      // the hovered twin
};

// A default line is therefore 3.8 units thick, and its round ends reach 1.9 units past the end
// points, which gaps between dashes must allow for.
constexpr float kStroke = 1.9f;  // half width of the icons' lines, units

// Replaces the alpha rather than scaling it: whatever c.a held is dropped, so applying this twice
// leaves the second value, not the product.
Rgba withAlpha(Rgba c, float a) { return {c.r, c.g, c.b, a}; }

void line(Canvas& c, const IconStyle& s, std::vector<Point> points, float halfWidth = kStroke) {
    c.fill(polyline(points, halfWidth), s.ink);
}

// Differs from line only in taking the accent colour, so moving a stroke between the two helpers
// changes its emphasis and not its shape.
void accentLine(Canvas& c, const IconStyle& s, std::vector<Point> points, float halfWidth = kStroke) {
    c.fill(polyline(points, halfWidth), s.accent);
}

void arrowHead(Canvas& c, Rgba colour, float tipX, float tipY, float dirX, float dirY, float size) {
    // dir is a unit vector; the head is a filled triangle behind the tip.
    const float backX = tipX - dirX * size;
    const float backY = tipY - dirY * size;
    // The direction turned by a quarter and scaled to 0.6 of the size, which makes the base 1.2
    // times as wide as the head is long. In drawUndo's case the offset is (0, -6.6), so the
    // corners are (16, 10.4) and (16, 23.6).
    const float sideX = -dirY * size * 0.6f;
    const float sideY = dirX * size * 0.6f;
    c.fill(polygon({{tipX, tipY}, {backX + sideX, backY + sideY}, {backX - sideX, backY - sideY}}), colour);
}

// x and y are the centre of the head and stemHeight is measured upwards from there. A height of 0
// gives a head without a stem, for a second note on a stem already drawn.
void noteHead(Canvas& c, Rgba colour, float x, float y, float stemHeight) {
    c.fill(ellipse(x, y, 5.0f, 3.8f), colour);
    if (stemHeight > 0.0f) {
        // The stem stands 4.2 units right of the centre, inside the head's 5-unit radius, so the
        // two join without a gap.
        c.fill(capsule(x + 4.2f, y - 0.5f, x + 4.2f, y - stemHeight, 1.3f), colour);
    }
}

// Ends at x = 24 and leaves the right half of the square free for the minus or plus that
// drawMakeQuieter and drawMakeLouder add.
void speaker(Canvas& c, Rgba colour) {
    c.fill(polygon({{8, 19}, {15, 19}, {24, 11}, {24, 37}, {15, 29}, {8, 29}}), colour);
}

// Samples a sine curve into steps + 1 points, both ends included. steps is a divisor and must be
// at least 1; with the default 48, a wave of 3 periods gets 16 segments for each period.
std::vector<Point> wave(float x0, float x1, float midY, float amplitude, float periods, int steps = 48) {
    std::vector<Point> points;
    for (int i = 0; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        // The amplitude is subtracted because y points down, so the curve first goes up. For
        // wave(4, 44, 24, 12, 2), step 6 has t = 0.125, a quarter turn, and gives the crest at (9,
        // 12).
        points.push_back({x0 + (x1 - x0) * t, midY - amplitude * sinTurns(periods * t)});
    }
    return points;
}

// Has to run before the drawing function, which depends on the coordinates set here and must paint
// over the glow, not under it.
void beginIcon(Canvas& canvas, const IconStyle& style) {
    // The scale comes from the width alone and the last value shifts the square by half the spare
    // height, so a taller canvas shows it centred. At 48 by 48 the scale is 1 and the shift 0.
    canvas.setDesign(static_cast<float>(canvas.width()) / 48.0f, 0.0f,
                     (static_cast<float>(canvas.height()) - static_cast<float>(canvas.width())) / 2.0f);
    if (style.on) {
        // The gradient reaches zero alpha at radius 23, the same radius as the circle, so the glow
        // fades out with no visible rim. Changing one radius means changing the other.
        canvas.fill(circle(24, 24, 23),
                    radialGradient(24, 24, 23, withAlpha(style.accent, 0.45f), withAlpha(style.accent, 0.0f)));
    }
}

// --- Modes and editing -------------------------------------------------------

void drawHome(Canvas& c, const IconStyle& s) {
    line(c, s, {{7, 24}, {24, 8}, {41, 24}});
    // The walls start at y = 21, just below the roof line, which passes x = 12 at about 19.3; the
    // thickness of the strokes closes the difference.
    line(c, s, {{12, 21}, {12, 40}, {36, 40}, {36, 21}});
    c.fill(roundBox(20, 28, 28, 40, 1.5f), s.accent);
}

// A dashed frame with a pointer over its lower right part. The pointer is filled last so that it
// covers the dashes it crosses.
void drawSelection(Canvas& c, const IconStyle& s) {
    for (int i = 0; i < 4; ++i) {
        // Dashes start at 6, 15, 24 and 33 and are 4 long. The 5 units between them shrink to 1.2
        // once the round ends are added, so a thicker stroke would soon close the frame.
        const float a = 6.0f + 9.0f * static_cast<float>(i);
        line(c, s, {{a, 7}, {a + 4, 7}});
        line(c, s, {{a, 33}, {a + 4, 33}});
    }
    for (int i = 0; i < 3; ++i) {
        // The sides use a step of 8 and dashes of 3, which leaves the same 1.2-unit gap as the top
        // and bottom rows.
        const float a = 10.0f + 8.0f * static_cast<float>(i);
        line(c, s, {{6, a}, {6, a + 3}});
        line(c, s, {{37, a}, {37, a + 3}});
    }
    c.fill(polygon({{24, 20}, {24, 44}, {30, 38}, {34, 46}, {38, 44}, {34, 36}, {42, 36}}), s.accent);
}

void drawDetail(Canvas& c, const IconStyle& s) {
    c.fill(ring(20, 20, 11, kStroke), s.ink);
    // The handle starts about 11.3 units from the lens centre, practically on the ring's radius of
    // 11, so it touches the rim without entering the glass.
    line(c, s, {{28, 28}, {40, 40}}, 3.2f);
    accentLine(c, s, {{14, 20}, {26, 20}}, 1.6f);
    accentLine(c, s, {{20, 14}, {20, 26}}, 1.6f);
}

void drawSplit(Canvas& c, const IconStyle& s) {
    c.fill(roundBox(5, 16, 20, 32, 4), s.ink);
    c.fill(roundBox(28, 16, 43, 32, 4), s.ink);
    // The cut covers x = 22 to 26 and the two blocks end at 20 and start at 28, which leaves 2
    // units clear on each side.
    accentLine(c, s, {{24, 6}, {24, 42}}, 2.0f);
}

void drawZelMixMode(Canvas& c, const IconStyle& s) {
    c.fill(ring(18, 19, 10, kStroke), s.ink);
    c.fill(ring(30, 19, 10, kStroke), s.ink);
    // The accented ring comes last so that it stays unbroken where it crosses the other two.
    c.fill(ring(24, 30, 10, kStroke), s.accent);
}

void drawHarmonicEditMode(Canvas& c, const IconStyle& s) {
    const float widths[] = {34, 27, 21, 15, 10};
    for (int i = 0; i < 5; ++i) {
        const float y = 10.0f + 7.0f * static_cast<float>(i);
        // The first row, the longest, carries the accent; the rows below shorten from 27 to 10
        // units.
        const Rgba colour = i == 0 ? s.accent : s.ink;
        c.fill(capsule(7, y, 7 + widths[i], y, 1.8f), colour);
    }
}

void drawCopy(Canvas& c, const IconStyle& s) {
    // A frame is an outer box minus an inner one 3.5 units smaller on each side. The middle stays
    // empty, so the corner of this sheet shows through the front one.
    c.fill(subtract(roundBox(8, 8, 30, 32, 3), roundBox(11.5f, 11.5f, 26.5f, 28.5f, 1)), s.ink);
    c.fill(subtract(roundBox(18, 16, 40, 40, 3), roundBox(21.5f, 19.5f, 36.5f, 36.5f, 1)), s.accent);
}

void drawDelete(Canvas& c, const IconStyle& s) {
    line(c, s, {{9, 13}, {39, 13}});
    line(c, s, {{19, 13}, {20, 8}, {28, 8}, {29, 13}});
    // The can is open at the top; the lid line at y = 13 is separate and closes it visually.
    line(c, s, {{13, 17}, {15, 41}, {33, 41}, {35, 17}});
    accentLine(c, s, {{21, 20}, {21, 35}}, 1.4f);
    accentLine(c, s, {{27, 20}, {27, 35}}, 1.4f);
}

void drawUndo(Canvas& c, const IconStyle& s) {
    line(c, s, {{14, 17}, {28, 17}});
    // Arc angles are in turns. Half a turn around (28, 27) with radius 10 links the ends of the
    // two straight lines at (28, 17) and (28, 37); moving a line means moving the arc too.
    c.fill(arc(28, 27, 10, -0.25f, 0.25f, kStroke), s.ink);
    line(c, s, {{28, 37}, {16, 37}});
    arrowHead(c, s.accent, 5, 17, -1, 0, 11);
}

// The mirror image of drawUndo, with each x replaced by 48 - x, so the line end 14 becomes 34 and
// the arrow tip 5 becomes 43. Change the two together.
void drawRedo(Canvas& c, const IconStyle& s) {
    line(c, s, {{34, 17}, {20, 17}});
    c.fill(arc(20, 27, 10, 0.25f, 0.75f, kStroke), s.ink);
    line(c, s, {{20, 37}, {32, 37}});
    arrowHead(c, s.accent, 43, 17, 1, 0, 11);
}

// --- Transport -------------------------------------------------------------

void drawToStart(Canvas& c, const IconStyle& s) {
    c.fill(roundBox(10, 12, 15, 36, 1.5f), s.ink);
    // The tip stops at x = 17, 2 units short of the bar, so the two shapes stay apart at small
    // sizes.
    c.fill(polygon({{38, 12}, {38, 36}, {17, 24}}), s.accent);
}

void drawStop(Canvas& c, const IconStyle& s) { c.fill(roundBox(12, 12, 36, 36, 3), s.accent); }

void drawPlay(Canvas& c, const IconStyle& s) { c.fill(polygon({{14, 10}, {14, 38}, {38, 24}}), s.accent); }

void drawPause(Canvas& c, const IconStyle& s) {
    c.fill(roundBox(13, 11, 21, 37, 2), s.accent);
    c.fill(roundBox(27, 11, 35, 37, 2), s.accent);
}

void drawForward(Canvas& c, const IconStyle& s) {
    c.fill(polygon({{8, 13}, {8, 35}, {24, 24}}), s.ink);
    // Starts at x = 24, exactly where the first triangle's tip ends, so the pair reads as one
    // sign.
    c.fill(polygon({{24, 13}, {24, 35}, {40, 24}}), s.accent);
}

// Two half loops, each the other turned by half a turn around (24, 24). drawRepeatNo calls this
// with a dimmed style, so a change here shows in both icons.
void drawRepeatYes(Canvas& c, const IconStyle& s) {
    line(c, s, {{10, 28}, {10, 16}, {34, 16}});
    line(c, s, {{38, 20}, {38, 32}, {14, 32}});
    // The head reaches back to x = 32 while its line ends at 34, so the 2-unit overlap hides the
    // line's round end.
    arrowHead(c, s.accent, 40, 16, 1, 0, 8);
    arrowHead(c, s.accent, 8, 32, -1, 0, 8);
}

void drawRepeatNo(Canvas& c, const IconStyle& s) {
    IconStyle dim = s;
    // Both colours of the copy come from the ink at 55 percent, so the arrow heads lose their
    // accent and the loop recedes behind the stroke.
    dim.ink = withAlpha(s.ink, 0.55f);
    dim.accent = withAlpha(s.ink, 0.55f);
    drawRepeatYes(c, dim);
    // Drawn with the untouched style s, not dim, so the stroke stands out at full strength.
    line(c, s, {{9, 39}, {39, 9}}, 1.6f);
}

void drawRecord(Canvas& c, const IconStyle& s) {
    // The red is fixed and does not follow the style's colours; only the on flag matters, choosing
    // the brighter shade for the hovered twin.
    c.fill(circle(24, 24, 12), s.on ? rgb(0xFF4A4A) : rgb(0xD23030));
    c.fill(ring(24, 24, 16, 1.4f), s.ink);
}

void drawRecordStop(Canvas& c, const IconStyle& s) {
    // The roles of drawRecord are swapped here: the ring takes the red and the shape in the middle
    // the ink.
    c.fill(ring(24, 24, 16, 1.6f), s.on ? rgb(0xFF4A4A) : rgb(0xD23030));
    c.fill(roundBox(17, 17, 31, 31, 2), s.ink);
}

void drawRecordMidi(Canvas& c, const IconStyle& s) {
    c.fill(ring(24, 24, 16, kStroke), s.ink);
    // The five pins lie about 10 units from the centre, on the upper half of the ring.
    const Point pins[] = {{14, 24}, {34, 24}, {17, 17}, {31, 17}, {24, 14}};
    for (const Point& p : pins) {
        c.fill(circle(p.x, p.y, 2.3f), s.accent);
    }
    c.fill(roundBox(21, 36, 27, 40, 1), s.ink);
}

void drawRecordAudio(Canvas& c, const IconStyle& s) {
    // One red serves both states here, since the table registers this icon without a hovered twin.
    c.fill(circle(24, 24, 6), rgb(0xE03A3A));
    accentLine(c, s, wave(4, 44, 24, 12, 2.0f), 1.6f);
}

// --- Effects and repairs -----------------------------------------------------

void drawAddHarmony(Canvas& c, const IconStyle& s) {
    noteHead(c, s.ink, 16, 34, 22);
    // Sits on the first note's stem, which runs up to y = 12 at x = 20.2, so one stem carries both
    // heads.
    noteHead(c, s.ink, 16, 25, 0);
    line(c, s, {{30, 14}, {42, 14}});
    accentLine(c, s, {{36, 8}, {36, 20}});
}

void drawAddVibrato(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 24}, {12, 24}});
    // A wave starts on its middle line, so this one joins the straight lead-in at (12, 24) without
    // a jump.
    accentLine(c, s, wave(12, 44, 24, 7, 3.0f));
}

void drawCorrectPitch(Canvas& c, const IconStyle& s) {
    noteHead(c, s.ink, 15, 34, 24);
    accentLine(c, s, {{26, 24}, {31, 30}, {42, 14}}, 2.2f);
}

void drawFlattenPitch(Canvas& c, const IconStyle& s) {
    line(c, s, wave(5, 27, 16, 5, 1.5f), 1.5f);
    accentLine(c, s, {{22, 32}, {43, 32}});
    // The direction (0.6, 0.8) has length 1, as arrowHead requires. It points from the wave down
    // to the flat line.
    arrowHead(c, s.ink, 30, 27, 0.6f, 0.8f, 7);
}

void drawQuantizePitch(Canvas& c, const IconStyle& s) {
    for (int i = 0; i < 4; ++i) {
        // The grid lines lie at 10, 19, 28 and 37. The staircase below runs along the last three
        // of these, so its heights must follow any change of the grid.
        const float y = 10.0f + 9.0f * static_cast<float>(i);
        c.fill(capsule(5, y, 43, y, 0.8f), withAlpha(s.ink, 0.5f));
    }
    accentLine(c, s, {{6, 37}, {17, 37}, {17, 28}, {29, 28}, {29, 19}, {42, 19}});
}

void drawSlideDown(Canvas& c, const IconStyle& s) {
    line(c, s, {{8, 12}, {18, 12}});
    accentLine(c, s, {{18, 12}, {36, 34}});
    // The base centre comes out near (34.6, 32.3), so the line's end at (36, 34) is hidden inside
    // the head. The direction is a unit vector to within rounding.
    arrowHead(c, s.accent, 41, 40, 0.64f, 0.77f, 10);
}

// drawSlideDown turned upside down: each y is replaced by 48 - y and the arrow's vertical
// direction changes sign.
void drawSlideUp(Canvas& c, const IconStyle& s) {
    line(c, s, {{8, 36}, {18, 36}});
    accentLine(c, s, {{18, 36}, {36, 14}});
    arrowHead(c, s.accent, 41, 8, 0.64f, -0.77f, 10);
}

void drawMakeQuieter(Canvas& c, const IconStyle& s) {
    speaker(c, s.ink);
    accentLine(c, s, {{30, 24}, {42, 24}});
}

void drawMakeLouder(Canvas& c, const IconStyle& s) {
    speaker(c, s.ink);
    accentLine(c, s, {{30, 24}, {42, 24}});
    // Crosses the horizontal stroke at (36, 24), turning drawMakeQuieter's minus into a plus.
    accentLine(c, s, {{36, 18}, {36, 30}});
}

void drawStereoPosition(Canvas& c, const IconStyle& s) {
    line(c, s, {{6, 30}, {42, 30}});
    line(c, s, {{6, 25}, {6, 35}});
    line(c, s, {{42, 25}, {42, 35}});
    // The knob sits at x = 30, off the track's middle at 24, so that the icon shows a shifted
    // position.
    c.fill(circle(30, 30, 5), s.accent);
    // At a cap height of 11 each letter is about 7.3 units wide, which places L and R roughly
    // above the two ends of the track.
    c.fill(strokeText("L", 3.5f, 9, 11, 1.5f), s.ink);
    c.fill(strokeText("R", 38.5f, 9, 11, 1.5f), s.ink);
}

void drawStereoPass(Canvas& c, const IconStyle& s) {
    c.fill(subtract(roundBox(5, 12, 19, 36, 3), roundBox(8.5f, 15.5f, 15.5f, 32.5f, 1)), s.ink);
    c.fill(subtract(roundBox(29, 12, 43, 36, 3), roundBox(32.5f, 15.5f, 39.5f, 32.5f, 1)), s.ink);
    accentLine(c, s, {{19, 24}, {29, 24}});
    // Painted after the frames because the tip, at x = 30, runs 1 unit over the edge of the right
    // one.
    arrowHead(c, s.accent, 30, 24, 1, 0, 6);
}

void drawReverb(Canvas& c, const IconStyle& s) {
    c.fill(circle(10, 24, 4), s.accent);
    for (int i = 0; i < 3; ++i) {
        const float r = 10.0f + 8.0f * static_cast<float>(i);
        // The arcs have radii 10, 18 and 26 and alphas 1, 0.75 and 0.5, so they fade as they move
        // away from the source.
        c.fill(arc(10, 24, r, -0.16f, 0.16f, 1.6f), withAlpha(s.ink, 1.0f - 0.25f * static_cast<float>(i)));
    }
}

void drawPurify(Canvas& c, const IconStyle& s) {
    c.fill(polygon({{24, 5}, {28, 20}, {43, 24}, {28, 28}, {24, 43}, {20, 28}, {5, 24}, {20, 20}}), s.accent);
    c.fill(
        polygon({{38, 5}, {39.5f, 9.5f}, {44, 11}, {39.5f, 12.5f}, {38, 17}, {36.5f, 12.5f}, {32, 11}, {36.5f, 9.5f}}),
        s.ink);
}

void drawShiftFormant(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 38}, {12, 30}, {18, 14}, {24, 28}, {31, 20}, {37, 32}, {43, 38}}, 1.6f);
    accentLine(c, s, {{12, 44}, {36, 44}}, 1.6f);
    arrowHead(c, s.accent, 42, 44, 1, 0, 6);
}

void drawShiftPitch(Canvas& c, const IconStyle& s) {
    noteHead(c, s.ink, 14, 32, 22);
    accentLine(c, s, {{34, 12}, {34, 36}});
    // Both heads overlap the shaft by 2 units: their bases lie at y = 14 and 34, while the shaft
    // runs from 12 to 36.
    arrowHead(c, s.accent, 34, 6, 0, -1, 8);
    arrowHead(c, s.accent, 34, 42, 0, 1, 8);
}

void drawDelay(Canvas& c, const IconStyle& s) {
    const float radii[] = {7, 5.5f, 4, 2.8f};
    for (int i = 0; i < 4; ++i) {
        // The first dot is the accented sound itself; its echoes follow in ink with alphas 0.8,
        // 0.6 and 0.4 as their radii shrink.
        const Rgba colour = i == 0 ? s.accent : withAlpha(s.ink, 1.0f - 0.2f * static_cast<float>(i));
        c.fill(circle(9.0f + 10.0f * static_cast<float>(i), 24, radii[i]), colour);
    }
}

void drawHighPass(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 42}, {43, 42}}, 1.0f);
    // The curve climbs to the right, since a smaller y is higher. drawLowPass uses the same points
    // with x replaced by 48 - x, so edit both to keep them a pair.
    accentLine(c, s, {{5, 40}, {12, 36}, {17, 24}, {22, 16}, {30, 14}, {43, 14}});
}

void drawLowPass(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 42}, {43, 42}}, 1.0f);
    accentLine(c, s, {{5, 14}, {18, 14}, {26, 16}, {31, 24}, {36, 36}, {43, 40}});
}

void drawReverse(Canvas& c, const IconStyle& s) {
    line(c, s, wave(6, 42, 30, 6, 2.0f), 1.4f);
    accentLine(c, s, {{40, 12}, {14, 12}});
    arrowHead(c, s.accent, 6, 12, -1, 0, 9);
}

void drawRandomize(Canvas& c, const IconStyle& s) {
    c.fill(subtract(roundBox(8, 8, 40, 40, 6), roundBox(11.5f, 11.5f, 36.5f, 36.5f, 3)), s.ink);
    const Point pips[] = {{17, 17}, {31, 17}, {24, 24}, {17, 31}, {31, 31}};
    for (const Point& p : pips) {
        c.fill(circle(p.x, p.y, 3), s.accent);
    }
}

void drawRepairMinLevel(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 40}, {43, 40}});
    accentLine(c, s, {{24, 34}, {24, 16}});
    arrowHead(c, s.accent, 24, 8, 0, -1, 9);
}

// drawRepairMinLevel mirrored top to bottom, with y replaced by 48 - y: the limit line moves from
// 40 to 8 and the arrow points down.
void drawRepairMaxLevel(Canvas& c, const IconStyle& s) {
    line(c, s, {{5, 8}, {43, 8}});
    accentLine(c, s, {{24, 14}, {24, 32}});
    arrowHead(c, s.accent, 24, 40, 0, 1, 9);
}

void drawRepairClicks(Canvas& c, const IconStyle& s) {
    line(c, s, {{4, 30}, {16, 30}, {20, 8}, {24, 40}, {28, 30}, {44, 30}}, 1.5f);
    accentLine(c, s, {{31, 9}, {41, 19}}, 1.8f);
    accentLine(c, s, {{41, 9}, {31, 19}}, 1.8f);
}

void drawRepairTones(Canvas& c, const IconStyle& s) {
    line(c, s, wave(5, 43, 24, 9, 2.0f), 1.6f);
    accentLine(c, s, {{10, 40}, {38, 8}}, 1.8f);
}

void drawRepairOvertone(Canvas& c, const IconStyle& s) {
    const float heights[] = {30, 22, 16, 11};
    for (int i = 0; i < 4; ++i) {
        const float x = 10.0f + 9.0f * static_cast<float>(i);
        // Bars stand on y = 40 and grow upwards, so the height is subtracted. They are 6 wide at a
        // spacing of 9; the second one carries the accent.
        c.fill(roundBox(x - 3, 40 - heights[i], x + 3, 40, 1.5f), i == 1 ? s.accent : s.ink);
    }
}

void drawRepairLowHarmonics(Canvas& c, const IconStyle& s) {
    const float heights[] = {14, 26, 20, 12};
    for (int i = 0; i < 4; ++i) {
        const float x = 10.0f + 9.0f * static_cast<float>(i);
        // Same layout as drawRepairOvertone, but here the first bar is marked, and it is lower
        // than the second one.
        c.fill(roundBox(x - 3, 40 - heights[i], x + 3, 40, 1.5f), i == 0 ? s.accent : s.ink);
    }
}

void drawRepairPurify(Canvas& c, const IconStyle& s) {
    // The triangle's base at y = 24 is 9.5 units wide on each side, against about 9.2 for the
    // circle at that height, so the united outline flows into a drop with hardly a step.
    c.fill(unite(circle(24, 30, 11), polygon({{24, 5}, {33.5f, 24}, {14.5f, 24}})), s.accent);
    c.fill(arc(24, 30, 6.5f, 0.3f, 0.55f, 1.4f), s.ink);
}

void drawRepairMinNoteLevel(Canvas& c, const IconStyle& s) {
    noteHead(c, s.ink, 16, 28, 20);
    line(c, s, {{5, 40}, {43, 40}});
    accentLine(c, s, {{34, 34}, {34, 18}});
    arrowHead(c, s.accent, 34, 11, 0, -1, 8);
}

// --- Panes, mixes and prompts ------------------------------------------------

void drawMenuLines(Canvas& c, const IconStyle& s) {
    for (int i = 0; i < 3; ++i) {
        const float y = 14.0f + 10.0f * static_cast<float>(i);
        c.fill(capsule(10, y, 38, y, 2.2f), i == 0 ? s.accent : s.ink);
    }
}

void drawBarEdit(Canvas& c, const IconStyle& s) {
    line(c, s, {{10, 8}, {10, 40}}, 1.5f);
    line(c, s, {{22, 8}, {22, 40}}, 1.5f);
    accentLine(c, s, {{28, 38}, {41, 13}}, 3.0f);
    c.fill(polygon({{25.5f, 37}, {30.5f, 39.5f}, {26, 43}}), s.ink);
}

void drawCancel(Canvas& c, const IconStyle& s) {
    c.fill(ring(24, 24, 17, 1.6f), s.ink);
    accentLine(c, s, {{17, 17}, {31, 31}}, 2.4f);
    accentLine(c, s, {{31, 17}, {17, 31}}, 2.4f);
}

void drawReorder(Canvas& c, const IconStyle& s) {
    accentLine(c, s, {{17, 14}, {17, 38}});
    arrowHead(c, s.accent, 17, 7, 0, -1, 9);
    line(c, s, {{31, 10}, {31, 34}});
    arrowHead(c, s.ink, 31, 41, 0, 1, 9);
}

void drawPlayCircle(Canvas& c, const IconStyle& s) {
    c.fill(ring(24, 24, 18, 1.8f), s.ink);
    // The mean of the corners' x values, (19 + 19 + 34) / 3, is 24, so the triangle looks centred
    // in the ring although its box is not.
    c.fill(polygon({{19, 14}, {19, 34}, {34, 24}}), s.accent);
}

void drawStopCircle(Canvas& c, const IconStyle& s) {
    c.fill(ring(24, 24, 18, 1.8f), s.ink);
    c.fill(roundBox(17, 17, 31, 31, 2), s.accent);
}

void drawCreateZelCut(Canvas& c, const IconStyle& s) {
    c.fill(ring(13, 34, 5, 1.6f), s.ink);
    c.fill(ring(27, 34, 5, 1.6f), s.ink);
    // The two blades cross at x = 20, midway between the finger rings, whose centres are at 13 and
    // 27.
    line(c, s, {{16, 30}, {30, 8}}, 1.6f);
    line(c, s, {{24, 30}, {10, 8}}, 1.6f);
    accentLine(c, s, {{36, 12}, {46, 12}}, 1.8f);
    accentLine(c, s, {{41, 7}, {41, 17}}, 1.8f);
}

// The letter has the same dark colour in both states, so the disc behind it has to stay light;
// hovering changes only the disc.
void drawLetterBadge(Canvas& c, const IconStyle& s, const char* letter) {
    c.fill(circle(24, 24, 18), s.on ? s.accent : withAlpha(s.ink, 0.85f));
    const float width = strokeTextWidth(letter, 16);
    // Half the measured width is taken off 24 to centre the letter. An F at cap height 16 is about
    // 10.7 wide and starts near 18.7; the top at 16 centres it vertically as well.
    c.fill(strokeText(letter, 24 - width / 2, 16, 16, 2.2f), rgb(0x0B1A26));
}

// These wrappers bind the letter so that the function has the two-parameter form paintIcon's
// template argument demands.
void drawShareFirst(Canvas& c, const IconStyle& s) { drawLetterBadge(c, s, "F"); }
void drawShareSecond(Canvas& c, const IconStyle& s) { drawLetterBadge(c, s, "T"); }

// The plain (On false) or hovered twin of an icon.
template <void (*Draw)(Canvas&, const IconStyle&), bool On>
void paintIcon(Canvas& canvas) {
    // On is a template argument, so each twin is a separate plain function with its colours fixed
    // and needs no data besides the canvas.
    const IconStyle style =
        On ? IconStyle{rgb(0xFFFFFF), rgb(0x9ED0FF), true} : IconStyle{rgb(0xB4C3D2), rgb(0x8AC2F2), false};
    beginIcon(canvas, style);
    Draw(canvas, style);
}

}  // namespace

// The name is turned into text as written, so renaming an entry renames the image it produces.
#define ZELT_ICON(name, draw) \
    { #name, 48, 48, paintIcon < draw, false> }
// Adjacent string literals merge, so Home yields "Home" and "HomeOn". Avoid names that are also
// defined as macros: the plain entry would expand them, the hovered one would not.
#define ZELT_ICON_PAIR(name, draw) \
    ZELT_ICON(name, draw), { #name "On", 48, 48, paintIcon < draw, true> }

// Appends after whatever the list already holds. Several names may share one drawing, as
// PlaybackPlay and MixesPanePlayButton do, so editing drawPlay alters both.
void appendIconPainters(std::vector<SkinPainter>& painters) {
    const SkinPainter icons[] = {
        ZELT_ICON_PAIR(Home, drawHome),
        ZELT_ICON_PAIR(Selection, drawSelection),
        ZELT_ICON_PAIR(Detail, drawDetail),
        ZELT_ICON_PAIR(Split, drawSplit),
        ZELT_ICON_PAIR(ZelMixMode, drawZelMixMode),
        ZELT_ICON_PAIR(HarmonicEditMode, drawHarmonicEditMode),
        ZELT_ICON_PAIR(Copy, drawCopy),
        ZELT_ICON_PAIR(Delete, drawDelete),
        ZELT_ICON_PAIR(Undo, drawUndo),
        ZELT_ICON_PAIR(Redo, drawRedo),
        ZELT_ICON_PAIR(PlaybackToStart, drawToStart),
        ZELT_ICON_PAIR(PlaybackStop, drawStop),
        ZELT_ICON_PAIR(PlaybackPlay, drawPlay),
        ZELT_ICON_PAIR(PlaybackPause, drawPause),
        ZELT_ICON_PAIR(PlaybackForward, drawForward),
        ZELT_ICON_PAIR(PlaybackRepeatYes, drawRepeatYes),
        ZELT_ICON_PAIR(PlaybackRepeatNo, drawRepeatNo),
        ZELT_ICON_PAIR(Record, drawRecord),
        ZELT_ICON_PAIR(RecordStop, drawRecordStop),
        ZELT_ICON(RecordMIDI, drawRecordMidi),
        ZELT_ICON(RecordAudio, drawRecordAudio),
        ZELT_ICON_PAIR(MixesPaneMenuButton, drawMenuLines),
        ZELT_ICON_PAIR(MixesPanePlayButton, drawPlay),
        ZELT_ICON_PAIR(MixesPaneStopButton, drawStop),
        ZELT_ICON_PAIR(MixesPaneBarEditButton, drawBarEdit),
        ZELT_ICON_PAIR(MixesPaneCancelZelButton, drawCancel),
        ZELT_ICON_PAIR(MixesPaneReorderButton, drawReorder),
        ZELT_ICON_PAIR(PlayButton, drawPlayCircle),
        ZELT_ICON_PAIR(StopButton, drawStopCircle),
        ZELT_ICON_PAIR(AddHarmony, drawAddHarmony),
        ZELT_ICON_PAIR(AddVibrato, drawAddVibrato),
        ZELT_ICON_PAIR(CorrectPitch, drawCorrectPitch),
        ZELT_ICON_PAIR(FlattenPitch, drawFlattenPitch),
        ZELT_ICON_PAIR(QuantizePitch, drawQuantizePitch),
        ZELT_ICON_PAIR(SlideDown, drawSlideDown),
        ZELT_ICON_PAIR(SlideUp, drawSlideUp),
        ZELT_ICON_PAIR(MakeQuieter, drawMakeQuieter),
        ZELT_ICON_PAIR(MakeLouder, drawMakeLouder),
        ZELT_ICON_PAIR(StereoPosition, drawStereoPosition),
        ZELT_ICON_PAIR(StereoPass, drawStereoPass),
        ZELT_ICON_PAIR(Reverb, drawReverb),
        ZELT_ICON_PAIR(Purify, drawPurify),
        ZELT_ICON_PAIR(ShiftFormant, drawShiftFormant),
        ZELT_ICON_PAIR(ShiftPitch, drawShiftPitch),
        ZELT_ICON_PAIR(CreateZelCut, drawCreateZelCut),
        ZELT_ICON_PAIR(Facebook, drawShareFirst),
        ZELT_ICON_PAIR(Twitter, drawShareSecond),
        ZELT_ICON_PAIR(Delay, drawDelay),
        ZELT_ICON_PAIR(HighPass, drawHighPass),
        ZELT_ICON_PAIR(LowPass, drawLowPass),
        ZELT_ICON_PAIR(Reverse, drawReverse),
        ZELT_ICON_PAIR(Randomize, drawRandomize),
        ZELT_ICON_PAIR(RepairMinLevel, drawRepairMinLevel),
        ZELT_ICON_PAIR(RepairMaxLevel, drawRepairMaxLevel),
        ZELT_ICON_PAIR(RepairClicks, drawRepairClicks),
        ZELT_ICON_PAIR(RepairTones, drawRepairTones),
        ZELT_ICON_PAIR(RepairOvertone, drawRepairOvertone),
        ZELT_ICON_PAIR(RepairLowHarmonics, drawRepairLowHarmonics),
        ZELT_ICON_PAIR(RepairPurify, drawRepairPurify),
        ZELT_ICON_PAIR(RepairMinNoteLevel, drawRepairMinNoteLevel),
    };
    painters.insert(painters.end(), std::begin(icons), std::end(icons));
}
