#!/usr/bin/env python3
"""Writes samples/sample.pdf, the one-page document scripts/build renders.

Usage: tools/make-sample.py

The page uses only standard fonts, vector paths, an axial shading and a
small image, so it renders without any external file.
"""

import os
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

text = [
    (72, 720, "F2", 24, "veldrin"),
    (72, 690, "F1", 12, "A PDF library in C++20 for applications built on Qt6."),
    (72, 672, "F1", 12, "This page was rendered to a bitmap and its text extracted"),
    (72, 654, "F1", 12, "by the command-line tools in bench/."),
    (72, 400, "F3", 10, "Paths, colours, a shading and an image share the page with the text."),
]


def escape(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


content = []
for x, y, font, size, s in text:
    content.append(f"BT /{font} {size} Tf {x} {y} Td ({escape(s)}) Tj ET")
content += [
    "q 0.86 0.20 0.18 rg 72 440 140 140 re f Q",
    "q 0.10 0.35 0.70 RG 4 w 1 j 236 450 m 300 580 l 364 450 l h S Q",
    "q 0.15 0.60 0.30 rg 432 510 m 432 537.6 409.6 560 382 560 c 382 510 l h f Q",
    "q 72 120 468 260 re W n /Sh0 sh Q",
    "q 100 0 0 100 440 460 cm /Im0 Do Q",
]
content = "\n".join(content).encode()

w = h = 8
pixels = bytearray()
for j in range(h):
    for i in range(w):
        pixels += bytes((i * 255 // (w - 1), j * 255 // (h - 1), 128))

objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
    b" /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R >>"
    b" /Shading << /Sh0 8 0 R >> /XObject << /Im0 9 0 R >> >> >>",
    None,
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
    b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [72 0 540 0] /Extend [true true]"
    b" /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.85 0.3] /C1 [0.3 0.2 0.8] /N 1 >> >>",
    None,
]


def stream(dictionary, data):
    return dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


objects[3] = stream(b"<< /Filter /FlateDecode", zlib.compress(content, 9))
objects[8] = stream(b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB"
                    b" /BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(bytes(pixels), 9))

out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for offset in offsets:
    out += b"%010d 00000 n \n" % offset
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)

os.makedirs(os.path.join(root, "samples"), exist_ok=True)
with open(os.path.join(root, "samples", "sample.pdf"), "wb") as f:
    f.write(out)
