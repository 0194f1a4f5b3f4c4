#!/usr/bin/env python3
"""Reads a JSON list of cases and prints one answer per case, computed by
shapely (polygon tests) or numpy (the ellipse a linear map makes of another):
  {"op": "contains", "polygon": [[x, y], ...], "point": [x, y]} -> bool
  {"op": "area", "polygon": [...], "box": [minx, miny, maxx, maxy]} -> float
  {"op": "meets", "a": [...], "b": [...], "closed": bool} -> bool
  {"op": "ellipse", "m": [[a, c], [b, d]], "rx": r, "ry": r, "angle": t}
      -> [major, minor, angle of the major axis]"""
import json
import math
import sys

import numpy as np
from shapely.geometry import LineString, Point, Polygon, box
from shapely.validation import make_valid


def answer(case):
    op = case["op"]
    if op == "contains":
        # even-odd over the ring: the symmetric difference of its valid parts
        return make_valid(Polygon(case["polygon"])).contains(Point(case["point"]))
    if op == "area":
        return make_valid(Polygon(case["polygon"])).intersection(box(*case["box"])).area
    if op == "meets":
        b = make_valid(Polygon(case["b"]))
        a = case["a"]
        if case["closed"]:
            shape = make_valid(Polygon(a))
        elif len(a) == 1:
            shape = Point(a[0])
        else:
            shape = LineString(a)
        return shape.intersects(b)
    if op == "ellipse":
        m = np.array(case["m"], dtype=float)
        c, s = math.cos(case["angle"]), math.sin(case["angle"])
        axes = np.array([[c * case["rx"], -s * case["ry"]], [s * case["rx"], c * case["ry"]]])
        u, sigma, _ = np.linalg.svd(m @ axes)
        return [float(sigma[0]), float(sigma[1]), math.atan2(u[1][0], u[0][0])]
    raise ValueError(op)


with open(sys.argv[1], encoding="utf8") as f:
    cases = json.load(f)
json.dump([answer(c) for c in cases], sys.stdout)
