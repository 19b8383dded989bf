#!/usr/bin/env python3
"""Writes resources/images/trust_iphone.png, the picture of the box that asks the user to
trust this computer: a phone whose screen shows an alert with two buttons, the right one
("Trust") highlighted. 160 x 240 pixels.

Usage: tools/make_trust_iphone_png.py [output path]
"""
import sys

from png_writer import write_png  # tools/ is the script's folder

W, H = 160, 240
WHITE = (255, 255, 255)
BODY = (52, 56, 64)
SCREEN = (232, 236, 242)
ALERT = (250, 250, 252)
LINE = (150, 156, 166)
BUTTON = (214, 218, 226)
TRUST = (26, 115, 232)


def in_round_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour(x, y):
    shapes = [
        ((100, 155, 148, 173, 4), TRUST),   # "Trust"
        ((12, 155, 60, 173, 4), BUTTON),    # "Don't Trust"
        ((18, 100, 120, 106, 2), LINE),     # the question, as text lines
        ((18, 114, 142, 120, 2), LINE),
        ((18, 128, 100, 134, 2), LINE),
        ((6, 88, 154, 182, 8), ALERT),
        ((6, 30, 154, 206, 3), SCREEN),
        ((62, 14, 98, 20, 3), SCREEN),      # speaker
        ((0, 0, 160, 240, 22), BODY),
    ]
    for (l, t, r, b, rad), c in shapes:
        if in_round_rect(x, y, l, t, r, b, rad):
            return c
    return WHITE


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/images/trust_iphone.png"
    write_png(out, W, H, colour)


if __name__ == "__main__":
    main()
