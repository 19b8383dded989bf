#!/usr/bin/env python3
"""Writes resources/images/contact.png, the placeholder photo of a contact card that has
none: a light silhouette (head and shoulders) on a blue-grey square, 96 x 96 pixels.

Usage: tools/make_contact_png.py [output path]
"""
import sys

from png_writer import write_png  # tools/ is the script's folder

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


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/images/contact.png"
    write_png(out, SIZE, SIZE, lambda x, y: FIGURE if inside_figure(x, y) else BACKGROUND)


if __name__ == "__main__":
    main()
