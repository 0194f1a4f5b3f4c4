#!/usr/bin/env python3
"""Reads a JSON list of cases {"shape": "outline" | "line", "a": [[x, y], ...],
"b": [[x, y], ...], "step": s} and prints, per case, the Hausdorff distance between what
the two paint. An outline paints the area its closed ring winds around (the
canvas's non-zero rule: loops a ring makes inside its own area add nothing),
found with shapely by noding the ring into faces; a line is the polyline
itself. Distances are measured from points every STEP along one boundary to
the segments of the other, both ways."""
import json
import sys

import numpy
from shapely.geometry import LineString, MultiLineString
from shapely.ops import polygonize, unary_union



RUN = 256
REACH = 4.0


def winding(ring, points):
    """Winding numbers of the closed ring around each of the points."""
    a = numpy.asarray(ring)
    b = numpy.roll(a, -1, axis=0)
    x = points[:, 0][:, None]
    y = points[:, 1][:, None]
    cross = (b[:, 0] - a[:, 0]) * (y - a[:, 1]) - (x - a[:, 0]) * (b[:, 1] - a[:, 1])
    up = (a[:, 1] <= y) & (y < b[:, 1]) & (cross > 0)
    down = (b[:, 1] <= y) & (y < a[:, 1]) & (cross < 0)
    return up.sum(axis=1) - down.sum(axis=1)


def painted(ring):
    """The boundary of the area a non-zero fill of the ring covers."""
    faces = [f for f in polygonize(unary_union(LineString(ring + [ring[0]]))) if f.area > 0]
    inside = numpy.array([[p.x, p.y] for p in (f.representative_point() for f in faces)])
    inked = [f for f, w in zip(faces, winding(ring, inside)) if w != 0]
    return unary_union(inked).boundary


def segments(geometry):
    """The segments of a line or of every line of a collection, as start and end arrays."""
    lines = list(geometry.geoms) if isinstance(geometry, MultiLineString) else [geometry]
    parts = [numpy.asarray(line.coords) for line in lines]
    starts = numpy.concatenate([xy[:-1] if len(xy) > 1 else xy for xy in parts])
    ends = numpy.concatenate([xy[1:] if len(xy) > 1 else xy for xy in parts])
    return starts, ends


def nearest_among(points, a, b):
    d = b - a
    length = numpy.maximum((d * d).sum(axis=1), 1e-300)
    t = numpy.clip(((points[:, None, :] - a) * d).sum(axis=2) / length, 0, 1)
    gap = points[:, None, :] - (a + t[:, :, None] * d)
    return numpy.sqrt((gap * gap).sum(axis=2).min(axis=1))


def nearest(points, a, b):
    """The distance from each point to the nearest of the segments a-b.

    Points come in runs along a boundary: each run is measured first to the
    segments near its box, and only a point with none within REACH of it to all."""
    low, high = numpy.minimum(a, b), numpy.maximum(a, b)
    out = numpy.empty(len(points))
    for lo in range(0, len(points), RUN):
        run = points[lo : lo + RUN]
        near = numpy.all((low <= run.max(axis=0) + REACH) & (high >= run.min(axis=0) - REACH), axis=1)
        found = nearest_among(run, a[near], b[near]) if near.any() else numpy.full(len(run), numpy.inf)
        far = found > REACH
        if far.any():
            found[far] = nearest_among(run[far], a, b)
        out[lo : lo + RUN] = found
    return out


def samples(geometry, step):
    """Points at most `step` apart along every segment of the geometry."""
    p, q = segments(geometry)
    counts = numpy.maximum(1, numpy.ceil(numpy.hypot(*(q - p).T) / step)).astype(int)
    which = numpy.repeat(numpy.arange(len(p)), counts)
    t = (numpy.arange(counts.sum()) - numpy.repeat(numpy.cumsum(counts) - counts, counts)) / counts[which]
    return numpy.concatenate([p[which] + (q[which] - p[which]) * t[:, None], q[-1:]])


def directed(source, target, step):
    """The largest distance from the source to the target, low by at most step / 2."""
    a, b = segments(target)
    return float(nearest(samples(source, step), a, b).max())


def distance(case):
    if case["shape"] == "line":
        a, b = LineString(case["a"]), LineString(case["b"])
    else:
        a, b = painted(case["a"]), painted(case["b"])
    step = case["step"]
    return max(directed(a, b, step), directed(b, a, step))


with open(sys.argv[1], encoding="utf8") as f:
    cases = json.load(f)
json.dump([distance(c) for c in cases], sys.stdout)
