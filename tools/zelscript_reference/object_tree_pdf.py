#!/usr/bin/env python3
"""Writes "ZelScript Object Tree.pdf": the scripting module's objects with
their members and descriptions, from "ZelScript Reference.csv".

A plain PDF 1.4 of text pages in the standard Helvetica faces.
Usage: object_tree_pdf.py <reference.csv> <output.pdf>
       object_tree_pdf.py --check <reference.csv> <pdf>   (exit 1 when the
       PDF is not what the table makes)
"""
import csv
import sys
import textwrap

LINES_PER_PAGE = 52
WRAP = 100


def read_table(path):
    """(object, [(member, signature, remarks)], remarks) in table order."""
    with open(path, encoding="utf-8", newline="") as handle:
        rows = list(csv.reader(handle))
    objects = []
    current = None
    for row in rows[1:]:
        row += [""] * (6 - len(row))
        name, _, member, signature, _, remarks = row[:6]
        if not name and not member:
            current = None
        elif current is None:
            current = (name, [], remarks)
            objects.append(current)
        else:
            current[1].append((member, signature, remarks))
    return objects


def page_lines(objects):
    """(font, size, indent, text) for every printed line."""
    lines = [("F2", 18, 0, "ZelScript Object Tree")]
    for name, members, remarks in objects:
        lines.append(("F2", 13, 0, "zelt" if name == "vantrel" else "zelt." + name))
        for row in textwrap.wrap(remarks, WRAP) or [""]:
            lines.append(("F1", 9, 12, row))
        for member, signature, member_remarks in members:
            lines.append(("F2", 10, 12, member + signature))
            for row in textwrap.wrap(member_remarks, WRAP):
                lines.append(("F1", 9, 24, row))
    return lines


def escape(text):
    text = text.encode("latin-1", "replace").decode("latin-1")
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def page_stream(lines):
    body = ["BT"]
    y = 760
    for font, size, indent, text in lines:
        body += ["/%s %d Tf" % (font, size), "1 0 0 1 %d %d Tm" % (54 + indent, y), "(%s) Tj" % escape(text)]
        y -= size + 4
    body.append("ET")
    return "\n".join(body).encode("latin-1")


def make_pdf(objects):
    lines = page_lines(objects)
    pages = [lines[i:i + LINES_PER_PAGE] for i in range(0, len(lines), LINES_PER_PAGE)]
    count = len(pages)
    # 1 catalog, 2 pages, 3 and 4 the fonts, then a page and its contents each.
    kids = " ".join("%d 0 R" % (5 + 2 * i) for i in range(count))
    objects_out = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + kids.encode() + b"] /Count %d >>" % count,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    ]
    for index, page in enumerate(pages):
        stream = page_stream(page)
        objects_out.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                           b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>" % (6 + 2 * index))
        objects_out.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects_out, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects_out) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects_out) + 1, xref)
    return bytes(out)


def main():
    arguments = sys.argv[1:]
    check = arguments[:1] == ["--check"]
    if check:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__)
    made = make_pdf(read_table(arguments[0]))
    if check:
        with open(arguments[1], "rb") as handle:
            if handle.read() != made:
                sys.exit("%s is not what %s makes" % (arguments[1], arguments[0]))
        return
    with open(arguments[1], "wb") as handle:
        handle.write(made)


if __name__ == "__main__":
    main()
