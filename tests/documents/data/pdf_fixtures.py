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

  Files made to hurt a reader:
  pdf_fixtures.py deep_tree OUT.pdf DEPTH
      One highlighted page under DEPTH nested /Pages nodes.
  pdf_fixtures.py nested_forms OUT.pdf LEVELS
      One page drawing a form that draws the next twice, LEVELS forms deep: 2^LEVELS drawings.
  pdf_fixtures.py listed_page OUT.pdf TIMES [FILLERS]
      One page listed TIMES times by the root's /Kids, and FILLERS null objects beside it (a
      reader may trust a page count only up to the number of objects).
  pdf_fixtures.py stream_bomb OUT.pdf MIB
      A page whose annotation lies in an object stream that inflates to MIB MiB.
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


def highlighted_page(parent):
    return page(parent, 6, b"[7 0 R]")


HIGHLIGHT = b"<< /Type /Annot /Subtype /Highlight " + RECT + QUADS + b"/Contents (found) >>"


def deep_tree(depth):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 5: HELVETICA, 6: text_stream(b"Deep page"), 7: HIGHLIGHT}
    first = 10
    parent = 2
    for number in range(first, first + depth):
        objects[parent] = b"<< /Type /Pages %s/Kids [%d 0 R] /Count 1 >>" % (
            b"" if parent == 2 else b"/Parent %d 0 R " % (parent - 1 if parent > first else 2), number)
        parent = number
    objects[parent] = highlighted_page(parent - 1)
    return objects


def nested_forms(levels):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               5: HELVETICA, 4: stream(b"/X Do")}
    first = 10
    for i in range(levels):
        if i == levels - 1:
            body, resources = b"BT /F1 1 Tf 0 0 Td (x) Tj ET", b"<< /Font << /F1 5 0 R >> >>"
        else:
            body, resources = b"q /X Do Q q /X Do Q", b"<< /XObject << /X %d 0 R >> >>" % (first + i + 1)
        objects[first + i] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + resources
                              + b" /Length %d >>\nstream\n" % len(body) + body + b"\nendstream")
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                  b"/Resources << /XObject << /X %d 0 R >> >> /Contents 4 0 R >>" % first)
    return objects


def listed_page(times, fillers=0):
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 5: HELVETICA, 6: text_stream(b"Listed page"), 7: HIGHLIGHT,
               2: b"<< /Type /Pages /Kids [" + b"3 0 R " * times + b"] /Count %d >>" % times,
               3: highlighted_page(2)}
    for number in range(10, 10 + fillers):
        objects[number] = b"null"
    return objects


def stream_bomb(mib):
    """Object 7, the page's highlight, is the first object of object stream 8, which inflates to
    `mib` MiB of blanks after it; a cross-reference stream (object 9) says where everything is."""
    import zlib
    head = b"7 0 "
    first = len(head)
    packer = zlib.compressobj(9)
    data = packer.compress(head + HIGHLIGHT)
    blanks = b" " * (1 << 20)
    for _ in range(mib):
        data += packer.compress(blanks)
    data += packer.flush()
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               3: highlighted_page(2), 5: HELVETICA, 6: text_stream(b"Bomb page"),
               8: b"<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (first, len(data))
                  + data + b"\nendstream"}
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    offsets[9] = len(out)
    rows = bytearray()
    for number in range(10):
        if number == 7:
            rows += bytes([2]) + (8).to_bytes(4, "big") + (0).to_bytes(2, "big")
        elif number in offsets:
            rows += bytes([1]) + offsets[number].to_bytes(4, "big") + (0).to_bytes(2, "big")
        else:
            rows += bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")
    out += (b"9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % len(rows)
            + bytes(rows) + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[9]
    return bytes(out)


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
    elif len(argv) >= 4 and argv[1] in ("deep_tree", "nested_forms", "listed_page"):
        make = {"deep_tree": deep_tree, "nested_forms": nested_forms, "listed_page": listed_page}[argv[1]]
        write(argv[2], pdf_bytes(make(*(int(a) for a in argv[3:]))))
    elif len(argv) == 4 and argv[1] == "stream_bomb":
        write(argv[2], stream_bomb(int(argv[3])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
