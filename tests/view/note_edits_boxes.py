#!/usr/bin/env python3
"""Prints the boxes of the red notes in a PPM screenshot of zelt's window:
one line "x0 y0 x1 y1" per note, left to right. Usage: note_edits_boxes.py shot.ppm"""
import os
import sys

# The shared PPM reader in tests/, read without writing bytecode into the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ppm_image import read_ppm  # noqa: E402


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    red = [[False] * width for _ in range(height)]
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            red[y][x] = r > 110 and g < 90 and b < 90 and r > 2 * g
    seen = [[False] * width for _ in range(height)]
    boxes = []
    for y in range(height):
        for x in range(width):
            if red[y][x] and not seen[y][x]:
                stack = [(x, y)]
                seen[y][x] = True
                x0 = x1 = x
                y0 = y1 = y
                count = 0
                while stack:
                    cx, cy = stack.pop()
                    count += 1
                    x0, x1, y0, y1 = min(x0, cx), max(x1, cx), min(y0, cy), max(y1, cy)
                    for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                        if 0 <= nx < width and 0 <= ny < height and red[ny][nx] and not seen[ny][nx]:
                            seen[ny][nx] = True
                            stack.append((nx, ny))
                if count >= 40 and x1 - x0 >= 20:
                    boxes.append((x0, y0, x1, y1))
    # A bar line drawn across a note cuts its box in two: the pieces are one note.
    merged = []
    for box in sorted(boxes):
        if merged and abs(merged[-1][1] - box[1]) <= 2 and 0 <= box[0] - merged[-1][2] <= 4:
            last = merged.pop()
            box = (last[0], min(last[1], box[1]), box[2], max(last[3], box[3]))
        merged.append(box)
    for box in merged:
        print(*box)


main()
