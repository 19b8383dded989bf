#!/usr/bin/env python3
"""Writes the pictures of the conversation view and the message list:

  resources/bubble/empty_photo.png   the photo beside a bubble whose contact has none:
                                     a light silhouette on a grey disc, 48 x 48
  resources/images/flag_sent.png     the "sent" flag of the message list: a blue arrow
                                     pointing up and right, 16 x 16
  resources/images/flag_received.png the "received" flag: a green arrow pointing down
                                     and left, 16 x 16
  resources/images/search.png        the search buttons' magnifier, 16 x 16

Usage: tools/make_bubble_pictures.py   (run from the repository's root)
"""
import math

from png_writer import write_png  # tools/ is the script's folder

CLEAR = (0, 0, 0, 0)


def empty_photo(x, y):
    c = 24
    if (x - c) ** 2 + (y - c) ** 2 > 23.5 ** 2:
        return CLEAR
    if (x - c) ** 2 + (y - 18) ** 2 <= 8.5 ** 2:
        return (240, 242, 246, 255)
    if y >= 30 and ((x - c) / 15) ** 2 + ((y - 46) / 15) ** 2 <= 1:
        return (240, 242, 246, 255)
    return (170, 178, 190, 255)


def arrow(color, flip):
    def pixel(x, y):
        if flip:
            x, y = 16 - x, 16 - y
        # shaft from the lower left to the upper right, head at the upper right corner
        d = abs((x - 3) - (13 - y)) / math.sqrt(2)
        on_shaft = d <= 1.2 and 3 <= x <= 12.5 and 3.5 <= y <= 13
        on_head = 7 <= x <= 13.5 and 2.5 <= y <= 9 and (x - 7) >= (y - 2.5) - 0.5
        return color if (on_shaft or on_head) else CLEAR
    return pixel


def magnifier(x, y):
    ring = (x - 6.5) ** 2 + (y - 6.5) ** 2
    if 3.2 ** 2 <= ring <= 5 ** 2:
        return (90, 90, 90, 255)
    d = abs((x - 10) - (y - 10)) / math.sqrt(2)
    if d <= 1.3 and 9.5 <= x <= 14.5 and 9.5 <= y <= 14.5:
        return (90, 90, 90, 255)
    return CLEAR


def main():
    write_png("resources/bubble/empty_photo.png", 48, 48, empty_photo)
    write_png("resources/images/flag_sent.png", 16, 16, arrow((40, 110, 220, 255), False))
    write_png("resources/images/flag_received.png", 16, 16, arrow((40, 160, 70, 255), True))
    write_png("resources/images/search.png", 16, 16, magnifier)


if __name__ == "__main__":
    main()
