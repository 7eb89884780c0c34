"""Finds the document lanes in a screenshot of zelt (a binary PPM): the rows
of the current lane's colour and of another lane's colour in the lower part
of the window. Prints "current <top> <bottom>" and "other <top> <bottom>"
(the first and last row holding a long run of each colour), "none" for a
colour not found."""
import os
import sys

# The shared PPM reader in tests/, read without writing bytecode into the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ppm_image import read_ppm  # noqa: E402

CURRENT = (0x2A, 0x3A, 0x5E)
OTHER = (0x1C, 0x22, 0x30)
RUN = 300       # pixels of one colour in a row that make it a lane's row
TOLERANCE = 10  # the lanes are drawn nearly opaque over black


def near(pixel, colour):
    return all(abs(p - c) <= TOLERANCE for p, c in zip(pixel, colour))


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    rows = {"current": [], "other": []}
    for y in range(height // 3, height):
        counts = {"current": 0, "other": 0}
        base = y * width * 3
        for x in range(0, width, 2):
            pixel = pixels[base + 3 * x:base + 3 * x + 3]
            if near(pixel, CURRENT):
                counts["current"] += 2
            elif near(pixel, OTHER):
                counts["other"] += 2
        for name, count in counts.items():
            if count >= RUN:
                rows[name].append(y)
    for name in ("current", "other"):
        found = rows[name]
        print(f"{name} {found[0]} {found[-1]}" if found else f"{name} none")


if __name__ == "__main__":
    main()
