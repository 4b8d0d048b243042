#!/usr/bin/env python3
"""Reads the soak's samples (CSV: seconds, rss_kib, threads, handles, connected)
and prints the figures and one verdict line: after the warm-up the resident
size grows by less than 5 %, and the threads and handles are flat (the last
ten minutes' median within 2 % or 2 of the first ten minutes' after the
warm-up). Writes the curve as a PNG when asked (plain Python: no plotting
library needed)."""
import argparse
import csv
import statistics
import struct
import sys
import zlib


def load(path):
    rows = []
    with open(path) as f:
        for r in csv.DictReader(f):
            rows.append({k: float(v) if v not in ("", "nan") else None for k, v in r.items()})
    return rows


def window(rows, key, start, end):
    return [r[key] for r in rows if start <= r["seconds"] < end and r[key] is not None]


# -- a small PNG plotter ------------------------------------------------------
FONT = {  # 3x5 glyphs, rows top to bottom, bits left to right
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111",
    "3": "111001111001111", "4": "101101111001001", "5": "111100111001111",
    "6": "111100111101111", "7": "111001010010010", "8": "111101111101111",
    "9": "111101111001111", ".": "000000000000010", " ": "000000000000000",
    "-": "000000111000000", "%": "101001010100101", ":": "000010000010000",
    "A": "010101111101101", "B": "110101110101110", "C": "011100100100011",
    "D": "110101101101110", "E": "111100110100111", "H": "101101111101101",
    "I": "111010010010111", "K": "101101110101101", "L": "100100100100111",
    "M": "101111111101101", "N": "110101101101101", "O": "010101101101010",
    "P": "110101110100100", "R": "110101110101101", "S": "011100010001110",
    "T": "111010010010010", "U": "101101101101111", "W": "101101111111101",
    "G": "011100101101011", "F": "111100110100100", "X": "101101010101101",
    "V": "101101101101010", "Y": "101101010010010", ",": "000000000010100",
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(b"\xff" * (w * h * 3))

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def text(self, x, y, s, c=(0, 0, 0), scale=2):
        for ch in s.upper():
            glyph = FONT.get(ch, FONT[" "])
            for i, bit in enumerate(glyph):
                if bit == "1":
                    for a in range(scale):
                        for b in range(scale):
                            self.dot(x + (i % 3) * scale + a, y + (i // 3) * scale + b, c)
            x += 4 * scale

    def png(self, path):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3]) for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def plot(rows, warmup, path):
    panels = [("rss_kib", "RSS MIB", 1 / 1024.0, (200, 30, 30)),
              ("threads", "THREADS", 1, (30, 30, 200)),
              ("handles", "HANDLES", 1, (30, 140, 30))]
    W, PH, L, R, T = 1000, 190, 70, 20, 30
    c = Canvas(W, T + len(panels) * (PH + 30) + 30)
    t_end = max(r["seconds"] for r in rows) or 1
    xs = lambda t: L + int((W - L - R) * t / t_end)
    c.text(L, 8, "MIROVANE SOAK: DVR LOST AND RESTORED - MINUTES ON X, GREY: DVR AWAY, BLUE LINE: END OF WARM-UP")
    for n, (key, label, scale, colour) in enumerate(panels):
        top = T + n * (PH + 30) + 10
        vals = [(r["seconds"], r[key] * scale) for r in rows if r[key] is not None]
        if not vals:
            continue
        lo, hi = min(v for _, v in vals), max(v for _, v in vals)
        lo, hi = lo - (hi - lo) * 0.1 - 1, hi + (hi - lo) * 0.1 + 1
        ys = lambda v: top + PH - int(PH * (v - lo) / (hi - lo))
        for a, b in zip(rows, rows[1:]):  # the DVR server's absences
            if a["connected"] == 0:
                for x in range(xs(a["seconds"]), xs(b["seconds"]) + 1):
                    for y in range(top, top + PH):
                        c.dot(x, y, (225, 225, 225))
        c.line(L, top, L, top + PH, (0, 0, 0))
        c.line(L, top + PH, W - R, top + PH, (0, 0, 0))
        for k in range(5):  # value grid
            v = lo + (hi - lo) * k / 4
            c.line(L, ys(v), W - R, ys(v), (235, 235, 235))
            c.text(4, ys(v) - 5, "%.0f" % v)
        for m in range(0, int(t_end / 60) + 1, 5):  # minutes
            c.line(xs(m * 60), top + PH, xs(m * 60), top + PH + 4, (0, 0, 0))
            c.text(xs(m * 60) - 6, top + PH + 7, str(m))
        if warmup < t_end:
            for y in range(top, top + PH, 2):
                c.dot(xs(warmup), y, (0, 0, 255))
        c.text(L + 8, top + 4, label, colour)
        for (t0, v0), (t1, v1) in zip(vals, vals[1:]):
            c.line(xs(t0), ys(v0), xs(t1), ys(v1), colour)
    c.png(path)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("samples")
    p.add_argument("--warmup", type=float, default=600)
    p.add_argument("--span", type=float, default=600, help="the compared windows' length")
    p.add_argument("--png")
    a = p.parse_args()
    rows = load(a.samples)
    if not rows:
        print("verdict: FAIL, no samples")
        return 1
    end = max(r["seconds"] for r in rows)
    first = (a.warmup, a.warmup + a.span)
    last = (max(a.warmup, end - a.span), end + 1)
    ok = True
    print("samples: %d over %.0f s; warm-up %.0f s; compared: %.0f-%.0f s against %.0f-%.0f s"
          % (len(rows), end, a.warmup, first[0], first[1], last[0], end))
    figures = []
    for key, label, unit, limit in (("rss_kib", "RSS", 1 / 1024.0, None), ("threads", "threads", 1, 2),
                                    ("handles", "handles", 1, 2)):
        before, after = window(rows, key, *first), window(rows, key, *last)
        if not before or not after:
            print("%s: not sampled" % label)
            ok = False
            continue
        b, e = statistics.median(before) * unit, statistics.median(after) * unit
        growth = (e - b) / b * 100 if b else 0
        allv = [v * unit for v in window(rows, key, 0, end + 1)]
        print("%s: start %.1f, after warm-up %.1f, end %.1f (%+.2f %%), min %.1f, max %.1f"
              % (label, allv[0], b, e, growth, min(allv), max(allv)))
        if limit is None:
            held = growth < 5.0
            figures.append("RSS %+.1f %%" % growth)
        else:
            held = abs(e - b) <= max(limit, b * 0.02)
            figures.append("%s %.0f->%.0f" % (label, b, e))
        ok = ok and held
    if a.png:
        plot(rows, a.warmup, a.png)
        print("curve: %s" % a.png)
    if end < a.warmup + a.span:
        ok = False
        figures.append("run shorter than warm-up and one window")
    print("verdict: %s (%s)" % ("PASS" if ok else "FAIL", ", ".join(figures)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
