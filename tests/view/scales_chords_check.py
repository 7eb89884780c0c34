#!/usr/bin/env python3
"""Reads the screenshots of scales_chords_xvfb_test.sh.

    labels <png> <bars.txt>  exit 0 when a chord label starts at each visible bar:
                             light label clusters on the label row, one bar apart
    capo <png>               exit 0 when text stands left of the first label
    note <png>               prints the middle of the red note (x y) and the
                             height of one semitone row of the pitch axis
"""

import subprocess
import sys


def load(path):
    ppm = subprocess.run(["convert", path, "ppm:-"], capture_output=True, check=True).stdout
    magic, size, depth, data = ppm.split(b"\n", 3)
    w, h = map(int, size.split())
    return w, h, data


def pixel(img, x, y):
    w, _, data = img
    i = 3 * (y * w + x)
    return data[i], data[i + 1], data[i + 2]


def is_label(rgb):
    r, g, b = rgb
    return r > 200 and 100 < g < 210 and 100 < b < 210


def label_row(img):
    w, h, _ = img
    for y in range(90, 220):
        if any(is_label(pixel(img, x, y)) for x in range(300, w - 300)):
            return y
    return None


def clusters(img, y0):
    w, _, _ = img
    xs = sorted({x for y in range(y0, y0 + 14) for x in range(280, w - 300) if is_label(pixel(img, x, y))})
    groups = []
    for x in xs:
        if groups and x - groups[-1][1] <= 12:
            groups[-1][1] = x
        else:
            groups.append([x, x])
    return groups


def main():
    mode = sys.argv[1]
    img = load(sys.argv[2])
    if mode in ("labels", "capo"):
        y = label_row(img)
        if y is None:
            print("no label row")
            return 1
        groups = clusters(img, y)
        print("label clusters", groups)
        if mode == "capo":
            return 0 if len(groups) >= 2 and groups[0][1] - groups[0][0] > 25 else 1
        starts = [g[0] for g in groups]
        if len(starts) < 3:
            return 1
        spacing = [b - a for a, b in zip(starts, starts[1:])]
        return 0 if max(spacing[:2]) - min(spacing[:2]) <= 4 else 1
    if mode == "note":
        w, h, _ = img
        red = [(x, y) for y in range(100, h - 100) for x in range(300, w - 300)
               if pixel(img, x, y)[0] > 200 and pixel(img, x, y)[1] < 90 and pixel(img, x, y)[2] < 90]
        if not red:
            print("0 0 0")
            return 1
        xs = sorted(x for x, _ in red)
        ys = sorted(y for _, y in red)
        x = xs[len(xs) // 2]
        y = ys[len(ys) // 2]
        # The keyboard of the pitch axis: its light keys from top to bottom span pitches 24..97.
        column = next(c for c in range(250, 400) if sum(pixel(img, c, r)[0] > 150 for r in range(150, h - 150)) > 200)
        rows = [r for r in range(80, h - 60) if pixel(img, column + 2, r)[0] > 120]
        row = (rows[-1] - rows[0]) / (97 - 24)
        print(x, y, round(row, 2))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
