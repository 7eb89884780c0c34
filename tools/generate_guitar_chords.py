#!/usr/bin/env python3
"""Writes resources/Guitar Chords.json: chord positions for a six-string
guitar in standard tuning (E2 A2 D3 G3 B3 E4), worked out from chord
formulas.

For every root (the twelve pitch classes, the black keys spelled both with a
sharp and with a flat so that flat keys find their chords) and every quality
below, a search over the fretboard collects the shapes that sound every
required tone of the chord with the root as the lowest note, no muted string
between two played ones and at most four fingers (a barre of the first
finger counts once). The playable shapes are ranked (low positions, many
strings, few fingers, small stretch) and the best ones at distinct base
frets are kept.

    generate_guitar_chords.py [--output PATH] [--positions N]
"""

import argparse
import json
import os

OPEN_STRINGS = [40, 45, 50, 55, 59, 64]
ROOTS = [("C", 0), ("C#", 1), ("Db", 1), ("D", 2), ("D#", 3), ("Eb", 3), ("E", 4), ("F", 5),
         ("F#", 6), ("Gb", 6), ("G", 7), ("G#", 8), ("Ab", 8), ("A", 9), ("A#", 10), ("Bb", 10),
         ("B", 11)]
# Suffix as the source spells it, then the intervals above the root.
QUALITIES = [
    ("major", [0, 4, 7]), ("minor", [0, 3, 7]), ("dim", [0, 3, 6]), ("aug", [0, 4, 8]),
    ("sus2", [0, 2, 7]), ("sus4", [0, 5, 7]), ("5", [0, 7]), ("6", [0, 4, 7, 9]),
    ("m6", [0, 3, 7, 9]), ("7", [0, 4, 7, 10]), ("maj7", [0, 4, 7, 11]), ("m7", [0, 3, 7, 10]),
    ("dim7", [0, 3, 6, 9]), ("m7b5", [0, 3, 6, 10]), ("mmaj7", [0, 3, 7, 11]),
    ("7sus4", [0, 5, 7, 10]), ("add9", [0, 2, 4, 7]), ("madd9", [0, 2, 3, 7]),
    ("9", [0, 2, 4, 7, 10]), ("m9", [0, 2, 3, 7, 10]), ("maj9", [0, 2, 4, 7, 11]),
    ("7b5", [0, 4, 6, 10]), ("7b9", [0, 1, 4, 7, 10]), ("7#9", [0, 3, 4, 7, 10]),
    ("9b5", [0, 2, 4, 6, 10]), ("9#11", [0, 2, 4, 6, 7, 10]), ("maj7b5", [0, 4, 6, 11]),
    ("maj7#5", [0, 4, 8, 11]), ("mmaj7b5", [0, 3, 6, 11]), ("mmaj9", [0, 2, 3, 7, 11]),
    ("mmaj11", [0, 2, 3, 5, 7, 11]), ("11", [0, 2, 4, 5, 7, 10]), ("13", [0, 2, 4, 7, 9, 10]),
]
SPAN = 4          # frets a hand covers above the base fret (base .. base + 3)
HIGHEST_BASE = 10


def optional_tones(intervals):
    """Tones a shape may leave out: the fifth of a chord of four or more
    tones, the ninth and the fifth of an eleventh or thirteenth chord."""
    optional = set()
    if len(intervals) >= 4 and 7 in intervals:
        optional.add(7)
    if len(intervals) >= 6:
        optional.update({2, 7})
        if 9 in intervals:
            optional.add(5)
    return optional


def fingering(frets):
    """Fingers (0 none) and barre frets for absolute frets (-1 muted), or None
    when the shape needs more than four fingers."""
    fretted = [(f, s) for s, f in enumerate(frets) if f > 0]
    fingers = [0] * 6
    barres = []
    if not fretted:
        return fingers, barres
    low = min(f for f, _ in fretted)
    at_low = [s for f, s in fretted if f == low]
    used = 0
    if len(at_low) >= 2:
        first, last = at_low[0], at_low[-1]
        # A barre lies flat from its first to its last string: nothing inside
        # it may be open or muted.
        if all(frets[s] >= low for s in range(first, last + 1)):
            barres.append(low)
            for s in range(first, 6):
                if frets[s] == low and s <= last:
                    fingers[s] = 1
            used = 1
    rest = sorted((f, s) for f, s in fretted if fingers[s] == 0)
    for f, s in rest:
        used += 1
        if used > 4:
            return None
        fingers[s] = used
    return fingers, barres


def shapes_of(root, intervals):
    tones = {(root + i) % 12 for i in intervals}
    required = {(root + i) % 12 for i in intervals if i not in optional_tones(intervals)}
    found = {}
    for base in range(1, HIGHEST_BASE + 1):
        window = range(base, base + SPAN)
        options = []
        for open_note in OPEN_STRINGS:
            choice = [-1]
            if open_note % 12 in tones:
                choice.append(0)
            choice += [f for f in window if (open_note + f) % 12 in tones]
            options.append(choice)

        def walk(s, frets):
            if s == 6:
                yield list(frets)
                return
            for f in options[s]:
                played = [x for x in frets if x >= 0]
                if f < 0 and played and s < 6:
                    # Once a string plays, a later mute must be the last ones.
                    frets.append(f)
                    yield from walk(s + 1, frets)
                    frets.pop()
                    continue
                if f >= 0 and frets and frets[-1] < 0 and played:
                    continue   # a muted string between two played ones
                if f >= 0 and not played and (OPEN_STRINGS[s] + f) % 12 != root:
                    continue   # the lowest note is the root
                frets.append(f)
                yield from walk(s + 1, frets)
                frets.pop()

        for frets in walk(0, []):
            played = [s for s in range(6) if frets[s] >= 0]
            if len(played) < min(4, len(intervals) + 1) and len(played) < 3:
                continue
            if len(played) < 3:
                continue
            notes = {(OPEN_STRINGS[s] + frets[s]) % 12 for s in played}
            if not required <= notes:
                continue
            fretted = [frets[s] for s in played if frets[s] > 0]
            if fretted and max(fretted) - min(fretted) > SPAN - 1:
                continue
            shape = fingering(frets)
            if shape is None:
                continue
            fingers, barres = shape
            low = min(fretted) if fretted else 0
            shape_base = 1 if (not fretted or max(fretted) <= SPAN) else low
            if shape_base > 1 and any(frets[s] == 0 for s in played):
                continue   # open strings only in shapes at the nut
            stretch = (max(fretted) - min(fretted)) if fretted else 0
            cost = (shape_base * 2 - len(played) * 3 + (max(fingers) if fingers else 0) + stretch
                    + (0 if all(f >= 0 for f in frets) or frets[0] < 0 else 1))
            key = shape_base
            if key not in found or cost < found[key][0]:
                found[key] = (cost, list(frets), fingers, barres)
    return sorted(found.items(), key=lambda item: item[1][0])


def position(frets, fingers, barres, base):
    relative = [f if f <= 0 else f - base + 1 for f in frets]
    midi = [OPEN_STRINGS[s] + frets[s] for s in range(6) if frets[s] >= 0]
    return {
        "frets": relative,
        "fingers": fingers,
        "barres": [b - base + 1 for b in barres],
        "baseFret": base,
        "midi": midi,
    }


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--output", default=os.path.join(here, "..", "resources", "Guitar Chords.json"))
    parser.add_argument("--positions", type=int, default=3)
    args = parser.parse_args()
    cache = {}
    positions = []
    for name, pc in ROOTS:
        for suffix, intervals in QUALITIES:
            if (pc, suffix) not in cache:
                cache[(pc, suffix)] = shapes_of(pc, intervals)[: args.positions]
            for base, (_, frets, fingers, barres) in cache[(pc, suffix)]:
                entry = {"key": name, "suffix": suffix}
                entry.update(position(frets, fingers, barres, base))
                positions.append(entry)
    with open(args.output, "w", encoding="utf-8") as out:
        json.dump(positions, out, separators=(",", ":"))
        out.write("\n")
    print(f"{len(positions)} positions")


if __name__ == "__main__":
    main()
