#!/usr/bin/env python3
"""Checks a screenshot of zelt scrolled as far right as it goes: the document's
last notes reach the note area's right edge (no empty band after the end).
Usage: scroll_end_check.py <shot.ppm>"""
import os
import sys

# The shared PPM reader in tests/, read without writing bytecode into the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ppm_image import read_ppm  # noqa: E402

STRIP = (6, 35, 43)   # the strip over the note area, as wide as the area
STRIP_SLACK = 1       # per channel: renderers round the strip's blending differently
BAND = 30             # the most the end may stand left of the edge, pixels


def main():
    width, height, pixels = read_ppm(sys.argv[1])

    def pixel(x, y):
        i = 3 * (y * width + x)
        return tuple(pixels[i:i + 3])

    def is_strip(colour):
        return all(abs(got - want) <= STRIP_SLACK for got, want in zip(colour, STRIP))

    strip = [x for x in range(width * 9 // 10) if is_strip(pixel(x, 70))]
    if not strip:
        print('no strip over the note area at y 70')
        return 1
    right = strip[-1]
    last = -1
    for y in range(300, min(height, 900), 2):
        for x in range(right + 1, 0, -1):
            r, g, b = pixel(x, y)
            if max(r, g, b) - min(r, g, b) > 80:
                last = max(last, x)
                break
    print(f'note area right edge {right}, last note pixel {last}')
    if last < right - BAND:
        print(f'an empty band of {right - last} pixels after the document end')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
