#!/usr/bin/env python3
"""Writes the PDF files of the PDF tests and benchmarks, every xref offset correct.

  pdf_fixtures.py fixtures DIR
      two_page.pdf, the annotated two-page document, and beside it x.pdf (plain text), y.pdf (a
      FIFO), owner_password.pdf (encrypted, opened without a password) and the damaged ones:
      garbage.pdf, truncated.pdf, encrypted.pdf (a user password), dangling.pdf (a reference to
      no object), annots_not_array.pdf, no_annotations.pdf.
  pdf_fixtures.py pages OUT.pdf ITEM...
      One page per ITEM that is an annotation dictionary, listed indirectly by that page's
      /Annots; an ITEM "annots TEXT" is a page whose /Annots is TEXT; an ITEM "obj N TEXT" adds
      object N instead of a page, for the items that refer to it.
  pdf_fixtures.py repeat OUT.pdf SOURCE.pdf COPIES
      SOURCE's pages COPIES times over, through qpdf --empty --pages.
"""

import os
import subprocess
import sys


def pdf_bytes(objects, root=1):
    """A whole PDF file from {number: body bytes}; numbers that are missing are free entries."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n" % size
    for number in range(size):
        if number in offsets:
            out += b"%010d 00000 n \n" % offsets[number]
        else:
            out += b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def text_stream(text):
    return stream(b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET")


def page(parent, contents, annots):
    body = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] " % parent
    body += b"/Resources << /Font << /F1 5 0 R >> >> "
    if contents is not None:
        body += b"/Contents %d 0 R " % contents
    if annots is not None:
        body += b"/Annots " + annots + b" "
    return body + b">>"


HELVETICA = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
RECT = b"/Rect [72 690 300 720] "
QUADS = b"/QuadPoints [72 720 300 720 72 690 300 690] "


def two_page_objects():
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        # Page 1 lists three annotations by reference and one written directly (not read).
        3: page(2, 6, b"[8 0 R 9 0 R 10 0 R << /Type /Annot /Subtype /Highlight " + RECT
                + QUADS + b"/Contents (written directly) >>]"),
        # Page 2's /Annots is itself an indirect array.
        4: page(2, 7, b"11 0 R"),
        5: HELVETICA,
        6: text_stream(b"Hello Kavex page one"),
        7: text_stream(b"Second page text"),
        8: b"<< /Type /Annot /Subtype /Highlight " + RECT
           + b"/RC (<body><p>Important</p></body>) /Contents (my note) /C [1 0.5 0] " + QUADS
           # "K\xe4te " in UTF-16BE behind its byte-order mark.
           + b"/T <FEFF004B00E4007400650020> /CreationDate (D:20240102030405+01'00') >>",
        9: b"<< /Type /Annot /Subtype /Underline " + RECT + b"/Contents (A whole sentence.) /C [2 -1 0.999] " + QUADS + b">>",
        10: b"<< /Type /Annot /Subtype /Text " + RECT + b"/Contents (a text note) >>",
        11: b"[12 0 R 13 0 R 14 0 R]",
        # A lone high surrogate in /T: no author.
        12: b"<< /Type /Annot /Subtype /StrikeOut " + RECT + QUADS + b"/C [0.5] /T <FEFFD8000041> >>",
        13: b"<< /Type /Annot /Subtype /Squiggly " + RECT + QUADS + b"/C 15 0 R /RC (  \t ) >>",
        14: b"<< /Type /Annot /Subtype /Link " + RECT + b"/A << /S /URI /URI (https://example.org/) >> >>",
        15: b"[0 0 1]",
    }


def pages_objects(items):
    """Pages from annotation dictionaries, "annots TEXT" pages, and "obj N TEXT" objects."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 5: HELVETICA}
    next_number = 1000
    kids = []
    for item in items:
        raw = item.encode("latin-1")
        if raw.startswith(b"obj "):
            _, number, body = raw.split(b" ", 2)
            objects[int(number)] = body
            continue
        page_number, annot_number = next_number, next_number + 1
        next_number += 2
        if raw.startswith(b"annots "):
            objects[page_number] = page(2, None, raw[len(b"annots "):])
        else:
            objects[annot_number] = raw
            objects[page_number] = page(2, None, b"[%d 0 R]" % annot_number)
        kids.append(page_number)
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    return objects


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    two_page = pdf_bytes(two_page_objects())
    write(os.path.join(folder, "two_page.pdf"), two_page)
    write(os.path.join(folder, "x.pdf"), b"This is plain text, not a PDF.\n")
    fifo = os.path.join(folder, "y.pdf")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    write(os.path.join(folder, "garbage.pdf"), bytes((i * 151 + 7) % 256 for i in range(4096)))
    # Cut inside the first page's content stream: no xref, no trailer, no second page.
    write(os.path.join(folder, "truncated.pdf"), two_page[: two_page.index(b"Hello Kavex")])
    subprocess.run(["qpdf", "--encrypt", "secret-user", "secret-owner", "256", "--",
                    os.path.join(folder, "two_page.pdf"), os.path.join(folder, "encrypted.pdf")],
                   check=True)
    # Encrypted with an owner password only: anyone may open it.
    subprocess.run(["qpdf", "--encrypt", "", "secret-owner", "256", "--",
                    os.path.join(folder, "two_page.pdf"), os.path.join(folder, "owner_password.pdf")],
                   check=True)
    # Page 1 refers to object 40, which the file does not hold; page 2 is intact.
    dangling = two_page_objects()
    dangling[3] = page(2, 6, b"[40 0 R 8 0 R]")
    dangling[13] = b"<< /Type /Annot /Subtype /Squiggly " + RECT + b"/C 41 0 R /RC 42 0 R /Contents 43 0 R >>"
    write(os.path.join(folder, "dangling.pdf"), pdf_bytes(dangling))
    not_array = two_page_objects()
    not_array[3] = page(2, 6, b"8 0 R")  # a dictionary where an array belongs
    not_array[4] = page(2, 7, b"(12 0 R)")
    write(os.path.join(folder, "annots_not_array.pdf"), pdf_bytes(not_array))
    bare = two_page_objects()
    bare[3] = page(2, 6, None)
    bare[4] = page(2, 7, b"[14 0 R]")  # a link alone
    write(os.path.join(folder, "no_annotations.pdf"), pdf_bytes(bare))


def repeat(out, source, copies):
    args = ["qpdf", "--empty", "--pages"]
    for _ in range(copies):
        args += [source, "1-z"]
    subprocess.run(args + ["--", out], check=True)


def main(argv):
    if len(argv) >= 3 and argv[1] == "fixtures":
        fixtures(argv[2])
    elif len(argv) >= 3 and argv[1] == "pages":
        write(argv[2], pdf_bytes(pages_objects(argv[3:])))
    elif len(argv) == 5 and argv[1] == "repeat":
        repeat(argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
