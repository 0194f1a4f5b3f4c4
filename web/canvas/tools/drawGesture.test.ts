import { describe, expect, it } from "vitest";
import type { TargetId } from "../../core/targetId";
import {
  applyRulerSnap,
  authorOf,
  brushPadding,
  dragSnap,
  finishedStrokeBox,
  newDrawStroke,
  snapHeldStroke,
} from "./drawGesture";
import { MAGNETIC_OFF } from "../../ink/rulerSnap";
import { brush, finishStroke } from "../../render/testdata/syntheticBoard";
import { strokeBounds } from "../../ink/strokeBounds";
import type { StrokePoint } from "../../core/stroke";

const p = (x: number, y: number): StrokePoint => ({
  x,
  y,
  pressure: 0.5,
  tiltX: 0,
  tiltY: 0,
  timestamp: 0,
});

describe("finishedStrokeBox", () => {
  const page = { minX: 0, minY: 0, maxX: 612, maxY: 792 };
  const gel = brush("gel", { size: 4 });

  it("keeps ink drawn past the view edge on an infinite surface", () => {
    const s = finishStroke("s", [p(-500, 10), p(2000, 3000)], gel);
    expect(finishedStrokeBox(s, undefined)).toEqual(strokeBounds(s));
  });

  it("holds the box to the page grown by the brush padding, never smaller than the ink on it", () => {
    const s = finishStroke("s", [p(-500, 10), p(300, 400), p(2000, 3000)], gel);
    const pad = brushPadding(gel);
    expect(finishedStrokeBox(s, page)).toEqual({
      minX: -pad,
      minY: strokeBounds(s).minY,
      maxX: 612 + pad,
      maxY: 792 + pad,
    });
    const inside = finishStroke("t", [p(100, 100), p(200, 200)], gel);
    expect(finishedStrokeBox(inside, page)).toEqual(strokeBounds(inside));
  });

  it("pads engineering lines by four sizes", () => {
    expect(brushPadding(brush("engineering", { size: 3 }))).toBe(12);
  });
});

describe("newDrawStroke", () => {
  const base = {
    id: "s1",
    targetId: "board:d" as TargetId,
    layerId: "tool:gel",
    first: p(1, 2),
    now: 42,
  };

  it("copies the brush and takes the brush's pressure curve over the stylus setting", () => {
    const b = brush("gel", { pressureGamma: 1.4 });
    const s = newDrawStroke({
      ...base,
      brush: b,
      pointerType: "pen",
      author: {},
      stylusPressureGamma: 2,
    });
    expect(s.brush).toEqual(b);
    expect(s.brush).not.toBe(b);
    expect(s).toMatchObject({ pointerType: "pen", pressureGamma: 1.4, points: [base.first] });
    expect([s.createdAt, s.updatedAt, s.dirty, s.cluster_id]).toEqual([42, 42, true, null]);
  });

  it("drops unknown pointer types and empty author fields", () => {
    const s = newDrawStroke({
      ...base,
      brush: brush("gel"),
      pointerType: "eraser-tip",
      author: { authorUserId: "u1", authorName: "" },
      stylusPressureGamma: 1.2,
    });
    expect(s.pointerType).toBeUndefined();
    expect(s.authorUserId).toBe("u1");
    expect("authorName" in s).toBe(false);
    expect(s.pressureGamma).toBe(1.2);
  });
});

describe("authorOf", () => {
  it.each([
    { settings: {}, author: {} },
    { settings: { accountId: "u1" }, author: { authorUserId: "u1" } },
    {
      settings: { accountId: "u1", accountProfile: { name: " 林 ", username: "lin" } },
      author: { authorUserId: "u1", authorName: "林" },
    },
    {
      settings: { accountId: "u1", accountProfile: { name: "", username: "lin" } },
      author: { authorUserId: "u1", authorName: "lin" },
    },
    { settings: { accountId: 7, accountProfile: { name: 3 } }, author: {} },
  ])("$settings", ({ settings, author }) => {
    expect(authorOf(settings)).toEqual(author);
  });
});

describe("applyRulerSnap", () => {
  const ruler = brush("gel", { smoothing: 1 });
  const straight = finishStroke("s", [p(0, 0), p(50, 0), p(100, 0)], ruler);

  it("returns the same stroke when the line is already straight, with its guide", () => {
    const result = applyRulerSnap(straight, { enabled: true }, false);
    expect(result.stroke).toBe(straight);
    expect(result.guide?.label).toBe("0° 水平");
  });

  it("drops a snap that no longer moves an end", () => {
    const bent = finishStroke("s", [p(0, 0), p(50, 2), p(100, 3)], ruler);
    const snapped = applyRulerSnap(bent, { enabled: true }, false).stroke;
    expect(snapped.rulerSnap?.end.y).toBe(0);
    const again = { ...straight, rulerSnap: snapped.rulerSnap! };
    expect(applyRulerSnap(again, { enabled: true }, false).stroke).not.toHaveProperty("rulerSnap");
  });
});

describe("dragging a snapped figure", () => {
  const loop = Array.from({ length: 49 }, (_, i) => {
    const a = (i / 48) * Math.PI * 2;
    return p(300 + Math.cos(a) * 80, 200 + Math.sin(a) * 80);
  });
  const held = finishStroke("s", loop, brush("gel"));
  const snap = snapHeldStroke(held, MAGNETIC_OFF, false)!;
  const hold = loop[loop.length - 1]!;

  it("keeps the figure while the pen rests on the hold point", () => {
    expect(snap.fitted.kind).toBe("circle");
    const still = dragSnap(held, snap, hold, hold, MAGNETIC_OFF, false).stroke.snappedShape!;
    expect(still.rx).toBeCloseTo(snap.fitted.rx!, 9);
    expect(still.center).toEqual(snap.fitted.center);
  });

  it("moves the handle by the pen's travel, scaling about the centre", () => {
    const reach = Math.hypot(snap.handle.x - snap.anchor.x, snap.handle.y - snap.anchor.y);
    const out = {
      x: hold.x + (20 * (snap.handle.x - snap.anchor.x)) / reach,
      y: hold.y + (20 * (snap.handle.y - snap.anchor.y)) / reach,
    };
    const grown = dragSnap(held, snap, hold, out, MAGNETIC_OFF, false).stroke.snappedShape!;
    expect(grown.rx).toBeCloseTo(snap.fitted.rx! + 20, 1);
    expect(grown.center!.x).toBeCloseTo(snap.fitted.center!.x, 9);
  });
});
