#!/usr/bin/env python3
"""Checks the menu screenshots of menu_screenshot_test.sh (PPM files).

Usage: menu_screenshot_check.py <folder> <window x> <window y>
       menu_screenshot_check.py step <shot name> <folder> <window x> <window y>
  before.ppm   the window with the document open, nothing opened
  file.ppm     after a click on "File"
  edit.ppm     after moving onto "Edit" (no click)
  selected.ppm after a click on "Select All Pitched"
  context.ppm  after a right click on a note
  audio.ppm    "Audio" open
  transfer.ppm "Audio" open again after a click on "Transfer Harmonics"
  chosen.ppm   after a click on "Choose Higher" (the menu stays open)
"""
import os
import sys

# The shared PPM reader in tests/, read without writing bytecode into the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ppm_image import read_ppm  # noqa: E402


def changed(a, b, box):
    """Pixels of box (left, top, right, bottom) that differ between shots."""
    width = a[0]
    count = 0
    for y in range(box[1], box[3]):
        row = y * width * 3
        for x in range(box[0], box[2]):
            i = row + x * 3
            if abs(a[2][i] - b[2][i]) + abs(a[2][i + 1] - b[2][i + 1]) + abs(a[2][i + 2] - b[2][i + 2]) > 30:
                count += 1
    return count


def failures_of(folder, wx, wy, names):
    """The failed checks among those of the named shots (those read so far)."""
    shots = {}

    def shot(name):
        if name not in shots:
            shots[name] = read_ppm("%s/%s.ppm" % (folder, name))
        return shots[name]

    # The menu bar starts right of the left panel column (240 px wide).
    left = wx + 240
    checks = {
        # The File drop-down below its title: x 9..230, y 57..370 of the menu bar's left.
        "file": ("before", (left + 20, wy + 70, left + 200, wy + 360), 2000,
                 "no File drop-down drawn under its title"),
        # Edit replaces it: its rows reach further down (16 rows).
        "edit": ("file", (left + 80, wy + 370, left + 340, wy + 420), 500, "moving onto Edit did not open Edit"),
        # Selecting every pitched note changes the notes' colours across the view.
        "selected": ("before", (wx + 400, wy + 120, wx + 1400, wy + 800), 3000, "the notes did not show selected"),
        # The note-view menu at the pointer.
        "context": ("selected", (wx + 590, wy + 225, wx + 820, wy + 440), 3000, "no context menu at the right click"),
        # The Audio drop-down under its title, and after the tool was picked its
        # "Transfer Harmonics" row carries a check and the direction rows below
        # (selected notes) are no longer greyed.
        "audio": ("context", (left + 140, wy + 70, left + 400, wy + 300), 2000,
                  "no Audio drop-down drawn under its title"),
        "transfer": ("audio", (left + 140, wy + 57 + 8 + 26 * 7 + 10 * 6, left + 400, wy + 57 + 8 + 26 * 12 + 10 * 6),
                     300, "picking Transfer Harmonics changed nothing in the Audio menu"),
        # Choosing a direction makes a transfer pending: the step rows below
        # ("Higher" .. "Finish") lose their grey in the menu that stayed open.
        "chosen": ("transfer", (left + 140, wy + 57 + 8 + 26 * 12 + 10 * 6, left + 400, wy + 57 + 8 + 26 * 22 + 10 * 6),
                   500, "choosing a transfer direction did not enable its steps"),
    }
    failures = []
    for name in names:
        reference, box, least, message = checks[name]
        if changed(shot(reference), shot(name), box) < least:
            failures.append(message)
    return failures


def main():
    # "step <name> <folder> <x> <y>": only that shot's check (the test takes
    # the shot again until it holds, so a loaded machine only makes it slower).
    if sys.argv[1] == "step":
        return 1 if failures_of(sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), [sys.argv[2]]) else 0
    folder, wx, wy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    failures = failures_of(folder, wx, wy, ["file", "edit", "selected", "context", "audio", "transfer", "chosen"])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
