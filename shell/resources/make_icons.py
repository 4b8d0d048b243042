#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files (32-bit colour with
alpha, 16, 32 and 48 pixels). Run it after changing a drawing; the .ico files
are checked in. Usage: make_icons.py [output folder]"""
import math
import os
import struct
import sys

SIZES = (16, 32, 48)
SAMPLES = 4  # per axis, for smooth edges


def mirovane(x, y):
    """The program icon at a point of the unit square: a blue disc with a white
    lens ring and a bright centre, like a camera eye. Returns (r, g, b, a)."""
    dx, dy = x - 0.5, y - 0.5
    r = math.hypot(dx, dy)
    if r > 0.47:
        return (0, 0, 0, 0)
    if r > 0.42:
        return (20, 50, 110, 255)  # rim
    if 0.22 < r < 0.32:
        return (245, 248, 255, 255)  # lens ring
    if r < 0.1:
        return (255, 210, 60, 255)  # centre
    shade = 1.0 - 0.5 * (y)  # lighter at the top
    return (int(30 * shade), int(110 * shade + 40), int(200 * shade + 40), 255)


def render(draw, size):
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (col + (sx + 0.5) / SAMPLES) / size
                    py = (row + (sy + 0.5) / SAMPLES) / size
                    r, g, b, a = draw(px, py)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                colour = [int(acc[i] / acc[3]) for i in range(3)]
            else:
                colour = [0, 0, 0]
            line.append((colour[0], colour[1], colour[2], int(round(alpha))))
        pixels.append(line)
    return pixels


def icon_image(pixels):
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b''.join(bytes((b, g, r, a)) for line in reversed(pixels) for (r, g, b, a) in line)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for line in reversed(pixels):
        bits = bytearray(stride)
        for col, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + xor + bytes(mask)


def write_icon(path, draw):
    images = [icon_image(render(draw, size)) for size in SIZES]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'neutral')
    write_icon(os.path.join(folder, 'mirovane.ico'), mirovane)


if __name__ == '__main__':
    main()
