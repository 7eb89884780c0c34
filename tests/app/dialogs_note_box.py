#!/usr/bin/env python3
"""Prints the box "x0 y0 x1 y1" of the yellow note in a PPM screenshot of
zelt's window (the rows with a long run of the note's colour right of the
pitch axis); nothing when there is none.
Usage: dialogs_note_box.py shot.ppm <folder of note_edits_boxes.py>"""
import sys

sys.path.insert(0, sys.argv[2])
from note_edits_boxes import read_ppm  # noqa: E402

width, height, pixels = read_ppm(sys.argv[1])
rows = []
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    xs = [x for x in range(300, width) if row[3 * x] > 180 and row[3 * x + 1] > 180 and row[3 * x + 2] < 160]
    if len(xs) > 40:
        rows.append((y, min(xs), max(xs)))
if rows:
    print(min(r[1] for r in rows), rows[0][0], max(r[2] for r in rows), rows[-1][0])
