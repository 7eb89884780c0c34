#!/usr/bin/env python3
"""Writes "Zelt Manual.pdf": the user manual that Help > Manual (F1) opens.

A plain PDF 1.4 of text pages in the standard Helvetica faces, made from the
sections below. Usage: make_manual.py <output.pdf>
"""
import sys

SECTIONS = [
    ("Zelt Manual", [
        "Zelt takes finished recordings apart into stems and notes and lets you edit",
        "what they are made of. This manual describes the menu bar and the context menus.",
    ]),
    ("The menu bar", [
        "File, Edit, Audio, View, Panels and Help open with a click on their title.",
        "While one is open, moving onto another title opens that one; a click on an",
        "item runs it. Grey items cannot be used in the present state.",
        "Beside the menus: Rewind, Stop, Play/Pause and Record, then the tempo and",
        "the time signature of the current Zel. A click on a field changes it.",
    ]),
    ("File", [
        "New (Ctrl+N), Open... (Ctrl+O), Close (Ctrl+W), Save (Ctrl+S),",
        "Save Copy... (Ctrl+Shift+S), Export... (Ctrl+E), Update Source (Ctrl+Alt+S),",
        "Preferences..., Cancel Zelling (Ctrl+K), Exit (Alt+F4).",
    ]),
    ("Edit", [
        "Undo (Ctrl+Z), Redo (Ctrl+Y), Reset Selection (Ctrl+Alt+Z), Reset Zel,",
        "Cut (Ctrl+X), Copy (Ctrl+C), Paste (Ctrl+V), Paste & Fit Tempo (Ctrl+Shift+V),",
        "Duplicate (Ctrl+D), Delete (Del), Select All Time (Ctrl+A),",
        "Select All Pitched (Ctrl+Shift+A), Select All Unpitched (Ctrl+Alt+A).",
    ]),
    ("Audio", [
        "Loop Selection (L), Group (Ctrl+G), Ungroup (Ctrl+Shift+G), Join (Ctrl+J),",
        "Split At Loop Marker (Ctrl+Shift+J), Render Effects & Sounds (Alt+R),",
        "Repeat: Move Selection To Layer (M).",
    ]),
    ("View and Panels", [
        "View switches the guides, markers, keyboard, timeline, guitar chords and",
        "straight notes on and off; Snap to Beat Markers and Snap to Semitone Guides",
        "make edits snap. Panels shows or hides each side panel.",
    ]),
    ("Context menus", [
        "A right click on the notes opens Cut, Copy, Duplicate, Group, Ungroup,",
        "Join Selection, Split At Loop Marker and Split Here for the selection, or",
        "Paste and Change Tempo... when nothing is selected. A click on a scale",
        "label of the ruler opens the keys and scales of that bar.",
    ]),
]


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def page_stream():
    lines = ["BT", "/F2 22 Tf", "72 760 Td", "(%s) Tj" % escape(SECTIONS[0][0])]
    for index, (title, body) in enumerate(SECTIONS):
        if index > 0:
            lines += ["0 -30 Td", "/F2 14 Tf", "(%s) Tj" % escape(title)]
        lines += ["/F1 11 Tf"]
        for row in body:
            lines += ["0 -16 Td", "(%s) Tj" % escape(row)]
    lines.append("ET")
    return "\n".join(lines).encode("latin-1")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_manual.py <output.pdf>")
    stream = page_stream()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(sys.argv[1], "wb") as handle:
        handle.write(out)


if __name__ == "__main__":
    main()
