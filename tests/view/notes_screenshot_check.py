# Reads the screenshot of notes_screenshot_test.sh (binary PPM) and the
# expected melody and loop, and checks what the user must see: the bar grid,
# ruler labels, the loop lines the loop's bars apart, and coloured notes whose
# topmost rows follow the melody's pitches at their times (the axis is found
# from the picture: x from the loop lines, y as a logarithm of frequency).
import math
import os
import sys

# The shared PPM reader in tests/, read without writing bytecode into the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ppm_image import read_ppm  # noqa: E402


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    notes = []
    loop = None
    for line in open(sys.argv[2]):
        words = line.split()
        if words and words[0] == "note":
            notes.append((float(words[1]), float(words[2]), float(words[3])))
        elif words and words[0] == "loop":
            loop = (float(words[1]), float(words[2]))

    def rgb(x, y):
        k = 3 * (y * width + x)
        return pixels[k], pixels[k + 1], pixels[k + 2]

    def is_grid(p):   # 0x456179 over black at alpha 192 or 255
        r, g, b = p
        return 40 <= r <= 75 and 60 <= g <= 100 and 75 <= b <= 125 and b > r + 20

    def is_loop(p):   # 0x1A759F fading from alpha 0xA0 at the top to 0x20 at the bottom
        r, g, b = p
        return b >= 30 and r * 3 < b and g >= r + 8 and b > g

    def is_note(p):
        r, g, b = p
        return max(r, g, b) > 90 and max(r, g, b) - min(r, g, b) > 40 and not is_loop(p) and not is_grid(p)

    failures = []
    # The note area's columns: those of the ruler band below the menu bar, whose
    # colour differs from the black beside it (the side panels stand there).
    # (the longest run: the window's border at either side is another colour too).
    first, last, x = 0, width, 0
    while x < width:
        start = x
        while x < width and rgb(x, 66) != (0, 0, 0):
            x += 1
        if x - start > 200 and (first, last) == (0, width) or x - start > last - first:
            first, last = start, x
        x += 1
    # Bar lines: the row with the most grid pixels below the ruler (the note
    # area starts 101 px down the window); their columns evenly spaced.
    best_row, best = 0, []
    for y in range(110, height - 60, 2):
        cols = [x for x in range(first, last) if is_grid(rgb(x, y))]
        if len(cols) > len(best):
            best_row, best = y, cols
    lines = [c for i, c in enumerate(best) if i == 0 or c - best[i - 1] > 2]
    gaps = sorted(b - a for a, b in zip(lines, lines[1:]))
    if len(lines) < 4:
        failures.append("fewer than four bar lines (%d)" % len(lines))
        bar = None
    else:
        bar = gaps[len(gaps) // 2]
    # Loop lines: two columns of the loop colour.
    loop_cols = []
    for x in range(first, last):
        if sum(1 for y in range(110, height - 60, 3) if is_loop(rgb(x, y))) >= 30:
            if not loop_cols or x - loop_cols[-1] > 2:
                loop_cols.append(x)
    if len(loop_cols) != 2:
        failures.append("loop lines at %s, not two" % loop_cols)
    elif bar is not None and loop is not None:
        bars = (loop[1] - loop[0]) / 2.0
        distance = loop_cols[1] - loop_cols[0]
        # A bar line every bar or every beat: the loop spans 4 bars of 2 s.
        if not any(abs(distance - bars * step) <= 0.05 * distance + 3 for step in (bar, bar * 4, bar * 2)):
            failures.append("loop lines %d px apart, bar lines %d px" % (distance, bar))
    # Ruler labels: grey text pixels in the ruler's 42 rows above the grid lines' top.
    top = min(y for y in range(height) if any(is_grid(rgb(x, y)) for x in lines[:3])) if lines else 60

    def is_text(p):
        return min(p) > 120 and max(p) - min(p) < 24

    text = sum(1 for y in range(max(top - 42, 0), top) for x in range(max(first, 100), last) if is_text(rgb(x, y)))
    if text < 30:
        failures.append("no ruler labels above the grid (%d bright pixels)" % text)
    # Notes: the melody's topmost coloured row at each note's middle.
    if len(loop_cols) == 2 and loop is not None:
        per_second = (loop_cols[1] - loop_cols[0]) / (loop[1] - loop[0])
        found = []
        for start, end, hz in notes:
            x = int(round(loop_cols[0] + ((start + end) / 2 - loop[0]) * per_second))
            if not first <= x < last:
                continue
            rows = [y for y in range(60, height - 60) if is_note(rgb(x, y))]
            if rows:
                found.append((math.log(hz), rows[0]))
        if len(found) < 10:
            failures.append("only %d melody notes show coloured pixels" % len(found))
        else:
            n = len(found)
            mx = sum(a for a, _ in found) / n
            my = sum(b for _, b in found) / n
            sxx = sum((a - mx) ** 2 for a, _ in found)
            slope = sum((a - mx) * (b - my) for a, b in found) / sxx if sxx > 0 else 0.0
            residuals = sorted(abs(b - (my + slope * (a - mx))) for a, b in found)
            if slope >= 0:
                failures.append("higher melody notes are not drawn higher (slope %.1f)" % slope)
            if residuals[int(0.8 * n) - 1] > 6:
                failures.append("melody rows stray from their pitches (80th percentile %.1f px)"
                                % residuals[int(0.8 * n) - 1])
    if failures:
        print("; ".join(failures))
        return 1
    print("notes, %d bar lines, ruler labels and loop lines shown" % len(lines))
    return 0


sys.exit(main())
