import { describe, expect, it } from "vitest";
import type { StrokePoint } from "../core/stroke";
import { HoldToSnapTimer, isPenResting, type TimerSeam } from "./holdToSnap";
import {
  detectCorners,
  resmoothStrokeTail,
  simplifyForZoom,
  smoothStrokePoints,
  SMOOTHING_CORNERS,
} from "./smoothing";

const pt = (x: number, y: number, timestamp: number, pressure = 0.5): StrokePoint => ({
  x,
  y,
  pressure,
  tiltX: 0,
  tiltY: 0,
  timestamp,
});

/** A deterministic wobbly stroke (a seeded random walk). */
function wobble(n: number, seed = 7): StrokePoint[] {
  let s = seed;
  const rand = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648 - 0.5;
  const out: StrokePoint[] = [];
  let x = 0;
  let y = 0;
  let heading = 0;
  for (let i = 0; i < n; i++) {
    heading += rand() * 0.6;
    x += Math.cos(heading) * 2.5 + rand();
    y += Math.sin(heading) * 2.5 + rand();
    out.push(pt(x, y, i * 8));
  }
  return out;
}

describe("smoothing", () => {
  it("smoothing 0 is the identity, never modifying its input", () => {
    const input = wobble(40);
    const before = structuredClone(input);
    const out = smoothStrokePoints(input, 0, undefined, true);
    expect(out).toEqual(before);
    expect(out).not.toBe(input);
    smoothStrokePoints(input, 0.5, undefined, true);
    expect(input).toEqual(before);
  });

  it("keeps the ends and reduces the wobble at 0.5", () => {
    const input = wobble(60);
    const out = smoothStrokePoints(input, 0.5, undefined, false);
    expect(out[0]).toEqual(input[0]);
    expect(out[59]).toEqual(input[59]);
    const roughness = (ps: StrokePoint[]) =>
      ps.slice(1, -1).reduce((sum, p, i) => {
        const a = ps[i]!;
        const b = ps[i + 2]!;
        return sum + Math.hypot(a.x + b.x - 2 * p.x, a.y + b.y - 2 * p.y);
      }, 0);
    expect(roughness(out)).toBeLessThan(0.5 * roughness(input));
  });

  it("smoothing 1 with a ruler snap gives the snap's straight line, spaced as the drawn arc", () => {
    const input = [pt(0, 0, 0), pt(1, 1, 8), pt(3, -1, 16), pt(10, 0, 24)];
    const snap = { start: { x: 0, y: 2 }, end: { x: 20, y: 2 } };
    const out = smoothStrokePoints(input, 1, snap);
    const arc = [
      0,
      Math.SQRT2,
      Math.SQRT2 + Math.sqrt(8),
      Math.SQRT2 + Math.sqrt(8) + Math.sqrt(50),
    ];
    out.forEach((p, i) => {
      expect(p.y).toBeCloseTo(2, 12);
      expect(p.x).toBeCloseTo((20 * arc[i]!) / arc[3]!, 12);
    });
  });

  it("pins a sharp corner of a gel stroke", () => {
    const leg1 = Array.from({ length: 12 }, (_, i) => pt(i * 2, 0, i * 8));
    const leg2 = Array.from({ length: 12 }, (_, i) => pt(22, (i + 1) * 2, (i + 12) * 8));
    const input = [...leg1, ...leg2];
    const corners = detectCorners(input, SMOOTHING_CORNERS);
    expect([...corners].flatMap((c, i) => (c ? [i] : []))).toEqual([11]);
    const withFlag = smoothStrokePoints(input, 0.6, undefined, true);
    const withoutFlag = smoothStrokePoints(input, 0.6, undefined, false);
    expect(withFlag[11]).toMatchObject({ x: 22, y: 0 });
    expect(Math.hypot(withoutFlag[11]!.x - 22, withoutFlag[11]!.y)).toBeGreaterThan(1);
  });

  it.each([
    [0.28, true],
    [0.5, true],
    [0.75, false],
  ])("the tail re-smooth at %s (corners %s) equals a full smooth", (s, corners) => {
    const all = wobble(200, 3);
    const previous = smoothStrokePoints(all.slice(0, 170), s, undefined, corners);
    const tail = resmoothStrokeTail(all, s, previous, corners);
    const full = smoothStrokePoints(all, s, undefined, corners);
    expect(tail).toHaveLength(full.length);
    tail.forEach((p, i) => {
      expect(p.x).toBeCloseTo(full[i]!.x, 9);
      expect(p.y).toBeCloseTo(full[i]!.y, 9);
    });
  });

  it("simplifies only below zoom 0.75, within half a screen pixel", () => {
    const input = Array.from({ length: 50 }, (_, i) => pt(i, i % 2 === 0 ? 0 : 0.3, i));
    expect(simplifyForZoom(input, 0.75)).toBe(input);
    const kept = simplifyForZoom(input, 0.5);
    expect(kept.length).toBeLessThan(input.length);
    expect(kept[0]).toBe(input[0]);
    expect(kept[kept.length - 1]).toBe(input[49]);
    const sharp = [pt(0, 0, 0), pt(5, 5, 1), pt(10, 0, 2)];
    expect(simplifyForZoom(sharp, 0.5)).toBe(sharp);
  });
});

describe("hold-to-snap timing", () => {
  class FakeTimers implements TimerSeam {
    time = 0;
    private queue: { at: number; fn: () => void; id: number }[] = [];
    private nextId = 0;
    set(fn: () => void, ms: number) {
      const id = this.nextId++;
      this.queue.push({ at: this.time + ms, fn, id });
      return id;
    }
    clear(handle: unknown) {
      this.queue = this.queue.filter((e) => e.id !== handle);
    }
    now() {
      return this.time;
    }
    advance(ms: number) {
      const end = this.time + ms;
      for (;;) {
        this.queue.sort((a, b) => a.at - b.at);
        const next = this.queue[0];
        if (!next || next.at > end) break;
        this.queue.shift();
        this.time = next.at;
        next.fn();
      }
      this.time = end;
    }
  }

  function setup(kind: "gel" | "highlighter" = "gel") {
    const timers = new FakeTimers();
    const points: StrokePoint[] = [];
    const fired: number[] = [];
    const timer = new HoldToSnapTimer(
      { holdToSnapEnabled: true, holdToSnapDelayMs: 400 },
      {
        current: () => ({ strokeId: "s1", points, snapped: false }),
        zoom: () => 1,
        fire: (ps) => fired.push(ps.length),
      },
      timers,
    );
    const add = (x: number, y: number) => {
      const p = pt(x, y, timers.time);
      points.push(p);
      if (points.length === 1) timer.arm("s1", kind, p);
      else timer.moved("s1", kind, p);
    };
    return { timers, add, fired, points };
  }

  it("fires on a pen held still for the delay", () => {
    const { timers, add, fired } = setup();
    add(0, 0);
    timers.advance(16);
    add(3, 0);
    timers.advance(16);
    add(5, 0);
    timers.advance(400);
    expect(fired).toEqual([3]);
  });

  it("does not snap a slow, small stroke that is still being written", () => {
    const { timers, add, fired } = setup();
    // a 5-unit loop written over 1.2 s: never 8 px from the hold point
    for (let i = 0; i <= 75; i++) {
      add(2.5 + 2.5 * Math.cos(i / 6), 2.5 * Math.sin(i / 6));
      timers.advance(16);
    }
    expect(fired).toEqual([]);
    timers.advance(400);
    expect(fired).toHaveLength(1);
  });

  it.each([
    ["a highlighter", "highlighter" as const, 3],
    ["fewer than 3 samples", "gel" as const, 2],
  ])("never snaps %s", (_name, kind, samples) => {
    const { timers, add, fired } = setup(kind);
    for (let i = 0; i < samples; i++) add(i, 0);
    timers.advance(1000);
    expect(fired).toEqual([]);
  });

  it("judges rest on the samples of the last 120 ms", () => {
    const still = [pt(0, 0, 0), pt(10, 0, 100), pt(10.5, 0, 300)];
    expect(isPenResting(still, 400, 1)).toBe(true);
    expect(isPenResting(still, 250, 1)).toBe(true);
    expect(isPenResting([pt(0, 0, 0), pt(10, 0, 100), pt(13, 0, 300)], 400, 1)).toBe(false);
  });
});
