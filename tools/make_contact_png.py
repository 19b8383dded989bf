#!/usr/bin/env python3
"""Writes resources/images/contact.png, the placeholder photo of a contact card that has
none: a light silhouette (head and shoulders) on a blue-grey square, 96 x 96 pixels.

Usage: tools/make_contact_png.py [output path]
"""
import struct
import sys
import zlib

SIZE = 96
BACKGROUND = (150, 163, 184)
FIGURE = (236, 240, 245)


def inside_figure(x, y):
    cx = SIZE / 2
    # head: a circle
    if (x - cx) ** 2 + (y - 36) ** 2 <= 17 ** 2:
        return True
    # shoulders: the upper half of an ellipse standing on the bottom edge
    if y >= 62:
        return ((x - cx) / 34) ** 2 + ((y - 96) / 34) ** 2 <= 1
    return False


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/images/contact.png"
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows.extend(FIGURE if inside_figure(x + 0.5, y + 0.5) else BACKGROUND)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
