#!/usr/bin/env python3
"""Reads a JSON list of cases and prints one answer per case, computed with
the standard library's math and colorsys:
  {"op": "fraction", "min": a, "max": b, "knee": k|null, "size": s} -> float
      the wheel arc's fraction of a size: logarithmic from a to b, or with a
      knee k the linear stretch a..k on 0..0.6 then logarithmic k..b
  {"op": "hsl", "hex": "#RRGGBB"} -> [h 0..360, s 0..100, l 0..100]
  {"op": "hex", "h": h, "s": s, "l": l} -> "#RRGGBB" (channels rounded)
  {"op": "luminance", "hex": "#RRGGBB"} -> WCAG relative luminance
  {"op": "ring", "radius": r, "angle": a, "base": b, "dir": d} -> [x, y]
      the offset of ring angle a from the origin, screen y pointing down"""
import colorsys
import json
import math
import sys


def channels(hex_colour):
    h = hex_colour.lstrip("#")
    return [int(h[i : i + 2], 16) / 255 for i in (0, 2, 4)]


def linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def half_up(x):
    return int(math.floor(x + 0.5))


def answer(case):
    op = case["op"]
    if op == "fraction":
        lo, hi, knee, s = case["min"], case["max"], case["knee"], case["size"]
        if knee is None:
            return (math.log(s) - math.log(lo)) / (math.log(hi) - math.log(lo))
        if s <= knee:
            return (s - lo) / (knee - lo) * 0.6
        return 0.6 + 0.4 * (math.log(s) - math.log(knee)) / (math.log(hi) - math.log(knee))
    if op == "hsl":
        h, l, s = colorsys.rgb_to_hls(*channels(case["hex"]))
        return [h * 360, s * 100, l * 100]
    if op == "hex":
        r, g, b = colorsys.hls_to_rgb((case["h"] % 360) / 360, case["l"] / 100, case["s"] / 100)
        return "#" + "".join("%02X" % max(0, min(255, half_up(c * 255))) for c in (r, g, b))
    if op == "luminance":
        r, g, b = (linear(c) for c in channels(case["hex"]))
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    if op == "ring":
        t = math.radians(case["base"] + case["dir"] * case["angle"])
        return [case["radius"] * math.cos(t), case["radius"] * math.sin(t)]
    raise ValueError("unknown op " + op)


with open(sys.argv[1], encoding="utf-8") as f:
    print(json.dumps([answer(c) for c in json.load(f)]))
