#!/usr/bin/env python3
"""Writes spring-oracle.json: positions and velocities of x'' + 2*z*w*x' + w^2*x = 0
solved symbolically by sympy, for the spring step's tests.

Run: python3 web/kit/glass/testdata/spring_oracle.py > web/kit/glass/testdata/spring-oracle.json
"""
import json
import sympy as sp

t = sp.symbols("t", nonnegative=True)
cases = [
    # name, omega, zeta, x0, v0, target
    ("slide", 23, sp.Rational(72, 100), 0, 0, 120),
    ("press", 18, sp.Rational(6, 10), 40, -300, 10),
    ("drag", 36, sp.Rational(88, 100), -15, 900, 64),
    ("critical", 20, 1, 100, 0, 0),
    ("critical-moving", 30, 1, 0, 500, 48),
]
times = [sp.Rational(1, 240), sp.Rational(1, 60), sp.Rational(1, 25), sp.Rational(1, 10), sp.Rational(1, 4)]

out = []
for name, w, z, x0, v0, target in cases:
    y = sp.Function("y")
    ode = sp.Eq(y(t).diff(t, 2) + 2 * z * w * y(t).diff(t) + w**2 * y(t), 0)
    sol = sp.dsolve(ode, y(t), ics={y(0): x0 - target, y(t).diff(t).subs(t, 0): v0}).rhs
    vel = sp.diff(sol, t)
    samples = []
    for dt in times:
        samples.append(
            {
                "dt": float(dt),
                "x": float(sp.N(sol.subs(t, dt) + target, 30)),
                "v": float(sp.N(vel.subs(t, dt), 30)),
            }
        )
    out.append({"name": name, "omega": int(w), "zeta": float(z), "x0": x0, "v0": v0, "target": target, "samples": samples})

print(json.dumps(out, indent=2))
