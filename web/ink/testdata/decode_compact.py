#!/usr/bin/env python3
"""Reads a JSON list of cases {"name", "compact"} and prints, per case, the
decoded samples of a valid compact point record, or null for a rejected one."""
import json
import math
import sys


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def valid(rec):
    if not isinstance(rec, dict) or rec.get("v") != 1 or isinstance(rec.get("v"), bool):
        return False
    if not all(is_number(rec.get(k)) for k in ("x0", "y0", "t0")):
        return False
    d = rec.get("d")
    if not isinstance(d, list) or len(d) % 4 or not all(is_number(n) for n in d):
        return False
    if "tilt" in rec:
        tilt = rec["tilt"]
        if not isinstance(tilt, list) or 2 * len(tilt) != len(d):
            return False
        if not all(is_number(n) for n in tilt):
            return False
    return True


def decode(rec):
    d = rec["d"]
    tilt = rec.get("tilt") or []
    x, y, t = rec["x0"], rec["y0"], rec["t0"]
    out = []
    for i in range(len(d) // 4):
        dx, dy, p, dt = d[4 * i : 4 * i + 4]
        x += dx
        y += dy
        t += dt
        tx = tilt[2 * i] if 2 * i < len(tilt) else 0
        ty = tilt[2 * i + 1] if 2 * i + 1 < len(tilt) else 0
        out.append(
            {
                "x": x / 100,
                "y": y / 100,
                "pressure": p / 1000,
                "tiltX": tx / 10,
                "tiltY": ty / 10,
                "timestamp": t,
            }
        )
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        cases = json.load(handle)
    result = [
        {"name": c["name"], "points": decode(c["compact"]) if valid(c["compact"]) else None}
        for c in cases
    ]
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
