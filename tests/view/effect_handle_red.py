#!/usr/bin/env python3
"""The 440 Hz tone's red in the effect handle check's screenshots.

    effect_handle_red.py WORK NAME REFERENCE darker|alike DIFFERENCE

exits 0 when the tone in the pulse shots NAME_1..8 is drawn at least
DIFFERENCE darker than in REFERENCE's (darker), or within DIFFERENCE of it
(alike); the session takes shots again until it is, on a loaded machine.
"""
import os
import sys


def boxes(work, name):
    with open(os.path.join(work, name + ".boxes")) as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


def handle_and_tone(work):
    current = boxes(work, "current")
    handle = max(current, key=lambda b: b[1])
    tone = min((b for b in current if b[3] < handle[1]), key=lambda b: b[0])
    return handle, tone


def one_red(work, name, box):
    with open(os.path.join(work, name + ".ppm"), "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width = int(parts[1])
    pixels = parts[4][1:] if parts[4][:1].isspace() else parts[4]
    x0, y0, x1, y1 = box
    total = 0
    count = 0
    for y in range(y0 + 1, y1):
        for x in range(x0 + 1, x1):
            total += pixels[3 * (y * width + x)]
            count += 1
    return total / max(count, 1)


def mean_red(work, name, box):
    # The brightest of the shots across the selection's pulse: the pulse
    # rests at its brightest for a while, so loaded machines catch it too.
    return max(one_red(work, "%s_%d" % (name, k), box) for k in range(1, 9))


def main():
    work, name, reference, mode, difference = sys.argv[1:6]
    _, tone = handle_and_tone(work)
    red = mean_red(work, name, tone)
    was = mean_red(work, reference, tone)
    if mode == "darker":
        sys.exit(0 if red < was - float(difference) else 1)
    sys.exit(0 if abs(red - was) <= float(difference) else 1)


if __name__ == "__main__":
    main()
