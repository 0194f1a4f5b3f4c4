#!/usr/bin/env python3
"""Reads a JSON list of cases {"stroke": [[x, y], ...], "eraser": [[x, y], ...],
"radius": r} and prints, per case, the pieces of the stroke outside the eraser's
covered area as computed by shapely: LineString.difference(path.buffer(r)),
merged into maximal lines."""
import json
import sys

from shapely.geometry import LineString, MultiLineString, Point
from shapely.ops import linemerge

QUAD_SEGMENTS = 256


def pieces(case):
    line = LineString(case["stroke"])
    eraser = case["eraser"]
    path = Point(eraser[0]) if len(eraser) == 1 else LineString(eraser)
    kept = line.difference(path.buffer(case["radius"], resolution=QUAD_SEGMENTS))
    if kept.is_empty:
        return []
    if isinstance(kept, LineString):
        return [list(kept.coords)]
    merged = linemerge(kept) if isinstance(kept, MultiLineString) else kept
    parts = [merged] if isinstance(merged, LineString) else list(merged.geoms)
    return [list(p.coords) for p in parts]


with open(sys.argv[1], encoding="utf8") as f:
    cases = json.load(f)
json.dump([pieces(c) for c in cases], sys.stdout)
