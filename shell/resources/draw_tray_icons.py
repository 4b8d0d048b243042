#!/usr/bin/env python3
"""Draws the notification-area state marks and the service menu marks.

tray_stopped.ico (icon 211) and tray_running.ico (icon 212) are 16 x 16 overlays:
transparent but for a mark in the lower right corner, which the program blends
over its own icon. start_service.bmp (32770) and stop_service.bmp (32771) are
13 x 13 monochrome menu marks: monochrome, so the menu draws them in its own
text and background colours, also when the item is highlighted.

Run it from anywhere; it rewrites the four files in neutral/.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'neutral')
SIDE = 16


def inside_disc(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def coverage(test, x, y, n=4):
    """Share of the pixel (x, y) whose sample points pass test."""
    hits = sum(test(x + (i + 0.5) / n, y + (j + 0.5) / n) for i in range(n) for j in range(n))
    return hits / (n * n)


def stopped_mark(x, y):
    """A red square with a white rim; None where the overlay is transparent."""
    if not (7.5 <= x < 16 and 7.5 <= y < 16):
        return None
    if 9 <= x < 15 and 9 <= y < 15:
        return (208, 32, 32)
    return (255, 255, 255)


def running_mark(x, y):
    """A green disc with a white rim and a white play triangle."""
    cx = cy = 12.0
    if coverage(lambda u, v: inside_disc(u, v, cx, cy, 4.2), x, y) < 0.5:
        return None
    if coverage(lambda u, v: inside_disc(u, v, cx, cy, 3.2), x, y) < 0.5:
        return (255, 255, 255)
    # triangle pointing right, narrowing towards its tip
    def in_triangle(u, v):
        return 10.2 <= u <= 14.0 and abs(v - cy) <= (14.0 - u) * 0.5
    if coverage(in_triangle, x, y) >= 0.5:
        return (255, 255, 255)
    return (24, 160, 48)


def write_icon(path, mark):
    pixels = [[mark(x, y) for x in range(SIDE)] for y in range(SIDE)]
    colour = bytearray()
    for row in reversed(pixels):  # bottom-up
        for p in row:
            colour += bytes((0, 0, 0, 0)) if p is None else bytes((p[2], p[1], p[0], 255))
    mask = bytearray()
    for row in reversed(pixels):
        bits = 0
        for x, p in enumerate(row):
            if p is None:
                bits |= 0x8000 >> x
        mask += struct.pack('>H', bits) + b'\0\0'  # rows padded to 4 bytes
    header = struct.pack('<IiiHHIIiiII', 40, SIDE, SIDE * 2, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIDE, SIDE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(directory + entry + image)


def write_mono_bitmap(path, side, ink):
    """1 bit per pixel; bit 0 (ink) takes the menu's text colour, 1 its background."""
    stride = ((side + 31) // 32) * 4
    rows = bytearray()
    for y in reversed(range(side)):
        row = bytearray(stride)
        for x in range(side):
            if not ink(x + 0.5, y + 0.5):
                row[x // 8] |= 0x80 >> (x % 8)
        rows += row
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    info = struct.pack('<IiiHHIIiiII', 40, side, side, 1, 1, 0, len(rows), 0, 0, 2, 2)
    offset = 14 + len(info) + len(palette)
    header = struct.pack('<2sIHHI', b'BM', offset + len(rows), 0, 0, offset)
    with open(path, 'wb') as f:
        f.write(header + info + palette + rows)


def play(u, v):
    return 3.5 <= u <= 10.5 and abs(v - 6.5) <= (10.5 - u) * 0.75


def square(u, v):
    return 3 <= u <= 10 and 3 <= v <= 10


write_icon(os.path.join(HERE, 'tray_stopped.ico'), stopped_mark)
write_icon(os.path.join(HERE, 'tray_running.ico'), running_mark)
write_mono_bitmap(os.path.join(HERE, 'start_service.bmp'), 13, play)
write_mono_bitmap(os.path.join(HERE, 'stop_service.bmp'), 13, square)
