import { describe, expect, it } from "vitest";
import { DRAG, PRESS, SLIDE, stepSpring, type SpringState } from "./spring";
import oracle from "./testdata/spring-oracle.json";

// Expected values come from sympy's symbolic solution of the damped oscillator
// (testdata/spring_oracle.py), in both the underdamped and critical regimes.
describe("stepSpring against the closed-form solution", () => {
  describe.each(oracle)("$name (omega $omega, zeta $zeta)", (c) => {
    const preset = { omega: c.omega, zeta: c.zeta };

    it.each(c.samples)("one step of $dt s", ({ dt, x, v }) => {
      const state: SpringState = { x: c.x0, v: c.v0 };
      stepSpring(state, c.target, preset, dt);
      expect(state.x).toBeCloseTo(x, 9);
      expect(state.v).toBeCloseTo(v, 7);
    });

    it("sixty steps of 1/240 s land on the 0.25 s sample", () => {
      const last = c.samples.find((sample) => sample.dt === 0.25)!;
      const state: SpringState = { x: c.x0, v: c.v0 };
      for (let i = 0; i < 60; i++) stepSpring(state, c.target, preset, 1 / 240);
      expect(state.x).toBeCloseTo(last.x, 8);
      expect(state.v).toBeCloseTo(last.v, 6);
    });
  });
});

describe("rest", () => {
  it.each([
    ["SLIDE", SLIDE],
    ["PRESS", PRESS],
    ["DRAG", DRAG],
  ])("%s settles, snaps to the target and reports rest", (_name, preset) => {
    const state: SpringState = { x: 0, v: 0 };
    let frames = 0;
    while (stepSpring(state, 100, preset, 1 / 60)) {
      frames++;
      expect(frames).toBeLessThan(300);
    }
    expect(state).toEqual({ x: 100, v: 0 });
  });

  it("a spring just outside the rest band keeps moving", () => {
    const state: SpringState = { x: 100.5, v: 0 };
    expect(stepSpring(state, 100, SLIDE, 1 / 240)).toBe(true);
    expect(state.x).not.toBe(100);
  });
});
