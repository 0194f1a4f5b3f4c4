#!/usr/bin/env python3
"""Writes one golden PNG per refraction preset (refract-<bucket>.png), computed
independently of the front end in plain Python, for the displacement-map tests.

Run from the repository root: python3 web/kit/glass/testdata/refraction_golden.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# bucket, map w, h, radius, bevel, bend, zoom, design w, h, fixed scale, inner ring
PRESETS = [
    ("lens", 32, 12, 6, 4, 3.33, 1.04, 96, 36, 14.08, 0),
    ("droplet", 24, 16, 8, 6.1, 5.63, 1.08, 64, 42, 22.05, 0),
    ("pill-sm", 48, 16, 8, 3.6, 2.4, 1, 160, 40, 8.39, 0),
    ("pill-lg", 80, 16, 8, 3.25, 2.25, 1, 320, 42, 9.75, 0),
    ("orb", 24, 24, 12, 7.5, 4.5, 1.04, 64, 64, 17.47, 0),
    ("compass", 72, 72, 36, 9.27, 4.36, 1, 264, 264, 22.83, 0),
    ("sidebar", 64, 128, 5.69, 5.16, 2.58, 1, 248, 520, 12.52, 0),
    ("card", 72, 40, 5.66, 4.63, 2.31, 1, 280, 150, 10.92, 0),
]


def shape_distance(x, y, hx, hy, r, ring):
    qx = abs(x) - (hx - r)
    qy = abs(y) - (hy - r)
    outside = math.sqrt(max(qx, 0) ** 2 + max(qy, 0) ** 2)
    d = outside + min(max(qx, qy), 0) - r
    if ring > 0:
        d = max(d, ring - math.sqrt(x * x + y * y))
    return d


def build(bucket, mw, mh, radius, bevel, bend, zoom, dw, dh, fixed, ring):
    w, h = max(2, round(mw)), max(2, round(mh))
    sx, sy = dw / w, dh / h
    hx, hy = w / 2 * sx, h / 2 * sy
    r = min(radius * sx, hx, hy)
    p = 1 - 1 / zoom if zoom > 1 else 0
    grid = []
    peak = 0.001
    for j in range(h):
        row = []
        for i in range(w):
            x = (i + 0.5 - w / 2) * sx
            y = (j + 0.5 - h / 2) * sy
            d = shape_distance(x, y, hx, hy, r, ring * sx)
            if d >= 0:
                row.append((0.0, 0.0))
                continue
            gx = shape_distance(x + 1, y, hx, hy, r, ring * sx) - d
            gy = shape_distance(x, y + 1, hx, hy, r, ring * sx) - d
            n = math.sqrt(gx * gx + gy * gy) or 1
            t = min(1, max(0, -d / (bevel * sx)))
            m = bend * sx * (1 - math.sqrt(max(0, (2 - t) * t)))
            e = min(1, -d / 1.4)
            ox = (-gx / n * m - x * p) * e
            oy = (-gy / n * m - y * p) * e
            peak = max(peak, abs(ox), abs(oy))
            row.append((ox, oy))
        grid.append(row)
    natural = max(2 * peak, 1)
    factor = fixed / natural

    def channel(v):
        return min(255, max(0, math.floor((v * factor / fixed + 0.5) * 255 + 0.5)))

    raw = bytearray()
    for row in grid:
        raw.append(0)  # filter: none
        for ox, oy in row:
            raw += bytes((channel(ox), channel(oy), 128, 255))
    return w, h, bytes(raw)


def png(w, h, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


for preset in PRESETS:
    w, h, raw = build(*preset)
    with open(os.path.join(HERE, f"refract-{preset[0]}.png"), "wb") as out:
        out.write(png(w, h, raw))
