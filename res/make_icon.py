#!/usr/bin/env python3
"""Draws the program's main icon and writes it as MAINICON.ico.

The picture is a sky-blue disc with a blue circular arrow, one 48 x 48 image
at 32 bits per pixel with a real alpha channel, stored as a BMP-style icon
image (not PNG) so that every Windows version can load it.

Usage: python3 res/make_icon.py [OUTPUT]   (default: MAINICON.ico beside this file)
The build uses the committed .ico; rerun this by hand after changing the picture.
"""
import math
import struct
import sys
from pathlib import Path

SIZE = 48
SUBSAMPLES = 8  # per axis: 64 samples a pixel give smooth, antialiased edges

SKY_BLUE = (166, 202, 240)
BLUE = (0, 0, 255)

CENTRE = SIZE / 2
DISC_RADIUS = 23.0
RIM_WIDTH = 1.5           # thin blue rim so the disc stands out on light backgrounds
ARC_RADIUS = 13.0         # middle of the arrow's stroke
ARC_HALF_WIDTH = 2.5
ARC_START = 45.0          # degrees clockwise from 12 o'clock
ARC_END = 320.0           # where the arrowhead's base sits
HEAD_HALF_WIDTH = 7.0
HEAD_LENGTH = 8.0


def point_on_arc(radius, degrees):
    """Screen point (y downwards) at an angle measured clockwise from 12 o'clock."""
    angle = math.radians(degrees)
    return CENTRE + radius * math.sin(angle), CENTRE - radius * math.cos(angle)


def clockwise_degrees(x, y):
    return math.degrees(math.atan2(x - CENTRE, CENTRE - y)) % 360


def arrowhead():
    """Triangle whose base straddles the arc's end and whose tip points clockwise."""
    angle = math.radians(ARC_END)
    outward = (math.sin(angle), -math.cos(angle))
    clockwise = (math.cos(angle), math.sin(angle))
    base_x, base_y = point_on_arc(ARC_RADIUS, ARC_END)
    return [
        (base_x + outward[0] * HEAD_HALF_WIDTH, base_y + outward[1] * HEAD_HALF_WIDTH),
        (base_x - outward[0] * HEAD_HALF_WIDTH, base_y - outward[1] * HEAD_HALF_WIDTH),
        (base_x + clockwise[0] * HEAD_LENGTH, base_y + clockwise[1] * HEAD_LENGTH),
    ]


def inside_triangle(x, y, corners):
    def side(a, b):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
    a, b, c = corners
    sides = (side(a, b), side(b, c), side(c, a))
    return all(s >= 0 for s in sides) or all(s <= 0 for s in sides)


HEAD = arrowhead()
START_CAP = point_on_arc(ARC_RADIUS, ARC_START)


def colour_at(x, y):
    """Colour of the picture at a sample point, or None where it is transparent."""
    distance = math.hypot(x - CENTRE, y - CENTRE)
    if distance > DISC_RADIUS:
        return None
    on_arc = (abs(distance - ARC_RADIUS) <= ARC_HALF_WIDTH
              and ARC_START <= clockwise_degrees(x, y) <= ARC_END)
    on_start_cap = math.hypot(x - START_CAP[0], y - START_CAP[1]) <= ARC_HALF_WIDTH
    on_rim = distance > DISC_RADIUS - RIM_WIDTH
    if on_arc or on_start_cap or on_rim or inside_triangle(x, y, HEAD):
        return BLUE
    return SKY_BLUE


def render():
    """Rows of (red, green, blue, alpha) pixels, top row first, colours not premultiplied."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            covered = 0
            totals = [0, 0, 0]
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    colour = colour_at(px + (sx + 0.5) / SUBSAMPLES,
                                       py + (sy + 0.5) / SUBSAMPLES)
                    if colour is not None:
                        covered += 1
                        totals = [t + c for t, c in zip(totals, colour)]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                red, green, blue = (round(t / covered) for t in totals)
                row.append((red, green, blue, round(255 * covered / SUBSAMPLES ** 2)))
        rows.append(row)
    return rows


def icon_image(rows):
    """BITMAPINFOHEADER, then the colour rows and the AND mask, both bottom-up."""
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, 2 * SIZE, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row_bytes = (SIZE + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, alpha) in enumerate(row):
            # Set bits mark transparent pixels for code that ignores the alpha channel;
            # the half-way cut keeps that outline closest to the antialiased one.
            if alpha < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colours + bytes(mask)


def icon_file(image):
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name('MAINICON.ico')
    output.write_bytes(icon_file(icon_image(render())))
    print(f'wrote {output}')


if __name__ == '__main__':
    main()
