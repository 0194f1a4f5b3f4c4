import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  anchorFromPoint,
  clampOrigin,
  dragBounds,
  loadWheelAnchor,
  mirrorAnchor,
  originBounds,
  placeWheel,
  pointFromAnchor,
  saveWheelAnchor,
  WHEEL_ANCHOR_KEY,
  type WheelLayout,
} from "./wheelPlacement";
import { wheelLayoutFromRects } from "./wheelLayout";
import {
  dodgeOffset,
  getWheelOccupancy,
  publishWheelOccupancy,
  rectsOverlap,
  subscribeWheelOccupancy,
  type WheelOccupancy,
} from "./wheelOccupancy";
import { stageExtent, stageHitRects, unionRect, type Rect } from "./wheelGeometry";
import { PROPERTY_SEED } from "./testdata/oracle";

class MemoryStorage {
  readonly map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

const area = (width: number, height: number): Rect => ({
  left: 0,
  top: 0,
  right: width,
  bottom: height,
});

describe("anchors", () => {
  it("keep the origin 48 px (scaled) inside, or in the middle of an empty range", () => {
    expect(originBounds(area(1000, 800), 0.5)).toEqual({
      minX: 24,
      maxX: 976,
      minY: 24,
      maxY: 776,
    });
    const narrow = originBounds(area(60, 800), 1);
    expect([narrow.minX, narrow.maxX]).toEqual([30, 30]);
    expect(clampOrigin({ x: 5, y: 5 }, { minX: 10, maxX: 0, minY: 0, maxY: 100 })).toEqual({
      x: 5,
      y: 5,
    });
  });

  it("snap to an edge within 28 px and record the fractions", () => {
    const bounds = area(1000, 800);
    const right = anchorFromPoint({ x: 1000 - 48 - 20, y: 400 }, bounds, 1);
    expect(right.edgeX).toBe("right");
    expect(right.edgeY).toBeNull();
    expect(right.ry).toBeCloseTo((400 - 48) / (800 - 96), 9);
    const corner = anchorFromPoint({ x: -50, y: 2000 }, bounds, 1);
    expect([corner.edgeX, corner.edgeY, corner.rx, corner.ry]).toEqual(["left", "bottom", 0, 1]);
    const free = anchorFromPoint({ x: 500, y: 300 }, bounds, 1);
    expect([free.edgeX, free.edgeY]).toEqual([null, null]);
  });

  it("keep a right-edge wheel on the right edge when the area widens", () => {
    const anchor = anchorFromPoint({ x: 930, y: 400 }, area(1000, 800), 1);
    expect(pointFromAnchor(anchor, area(1600, 800), 1).x).toBe(1600 - 48);
  });

  it("round-trip a free point at the same bounds", () => {
    fc.assert(
      fc.property(
        fc.double({ min: 80, max: 900, noNaN: true }),
        fc.double({ min: 80, max: 700, noNaN: true }),
        (x, y) => {
          const bounds = area(1000, 800);
          const p = pointFromAnchor(anchorFromPoint({ x, y }, bounds, 1), bounds, 1);
          expect(p.x).toBeCloseTo(x, 9);
          expect(p.y).toBeCloseTo(y, 9);
        },
      ),
      { seed: PROPERTY_SEED },
    );
  });

  it("mirror across the middle and swap the horizontal edge", () => {
    expect(mirrorAnchor({ rx: 0.2, ry: 0.7, edgeX: "left", edgeY: "top" })).toEqual({
      rx: 0.8,
      ry: 0.7,
      edgeX: "right",
      edgeY: "top",
    });
    expect(mirrorAnchor({ rx: 1, ry: 0, edgeX: null, edgeY: null }).edgeX).toBeNull();
  });

  it.each([
    ['{"rx":2,"ry":0.5,"edgeX":null,"edgeY":null}', { rx: 2, ry: 0.5, edgeX: null, edgeY: null }],
    ['{"rx":0.5,"ry":0.5,"edgeX":"middle","edgeY":null}', null],
    ['{"rx":"0.5","ry":0.5,"edgeX":null,"edgeY":null}', null],
    ['{"rx":0.5,"ry":null,"edgeX":null,"edgeY":null}', null],
    ['{"rx":0.5,"ry":0.5,"edgeX":"left","edgeY":"right"}', null],
    ["not json", null],
    ["[]", null],
  ])("loading %s gives %j", (text, anchor) => {
    const storage = new MemoryStorage();
    storage.setItem(WHEEL_ANCHOR_KEY, text);
    expect(loadWheelAnchor(storage)).toEqual(anchor);
  });

  it("clamps an accepted rx of 2 into the bounds", () => {
    const p = pointFromAnchor({ rx: 2, ry: 0.5, edgeX: null, edgeY: null }, area(1000, 800), 1);
    expect(p.x).toBe(952);
  });

  it("save removes the key for null and ignores storage errors", () => {
    const storage = new MemoryStorage();
    saveWheelAnchor(storage, { rx: 0.5, ry: 0.5, edgeX: null, edgeY: "bottom" });
    expect(loadWheelAnchor(storage)).toEqual({ rx: 0.5, ry: 0.5, edgeX: null, edgeY: "bottom" });
    saveWheelAnchor(storage, null);
    expect(storage.map.has(WHEEL_ANCHOR_KEY)).toBe(false);
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {},
    };
    expect(() => saveWheelAnchor(broken, { rx: 0, ry: 0, edgeX: null, edgeY: null })).not.toThrow();
    expect(loadWheelAnchor(broken)).toBeNull();
  });
});

const layout = (width: number, height: number, extra: Partial<WheelLayout> = {}): WheelLayout => ({
  left: 0,
  right: 0,
  top: 56,
  width,
  height,
  viewportLeft: 0,
  viewportTop: 0,
  safeLeft: 0,
  safeRight: 0,
  scale: 1,
  dockScale: 1,
  narrow: false,
  ...extra,
});

describe("placeWheel", () => {
  it("docks in the bottom-right corner, or bottom-left for a left hand", () => {
    const right = placeWheel({
      layout: layout(1200, 800, { right: 100 }),
      stage: "daily",
      handedness: "right",
      anchor: null,
    });
    expect(right.orientation).toBe("up-left");
    expect(right.origin).toEqual({ x: 1200 - 100 - 48, y: 800 - 48 });
    expect(right.stage).toEqual({
      left: right.origin.x - 368,
      top: right.origin.y - 368,
      width: 416,
      height: 416,
    });
    const left = placeWheel({
      layout: layout(1200, 800, { left: 30 }),
      stage: "daily",
      handedness: "left",
      anchor: null,
    });
    expect(left.orientation).toBe("up-right");
    expect(left.origin.x).toBe(30 + 48);
  });

  it("collapses the stage to a 96 px square about the origin", () => {
    const p = placeWheel({
      layout: layout(1200, 800, { scale: 0.5 }),
      stage: "compact",
      handedness: "right",
      anchor: null,
    });
    expect(p.stage.width).toBe(48);
    expect(p.stage.left).toBe(p.origin.x - 24);
  });

  it("turns a wheel moved to the right edge into a left-opening half ring", () => {
    const anchor = { rx: 1, ry: 0.5, edgeX: "right" as const, edgeY: null };
    const p = placeWheel({
      layout: layout(1000, 856),
      stage: "daily",
      handedness: "right",
      anchor,
    });
    expect(p.orientation).toBe("left");
    const extent = stageExtent("left", "daily", p.scale);
    expect(p.origin.x + extent.right).toBeLessThanOrEqual(1000 - 8 + 1e-9);
  });

  it("follows a drag point and keeps the stage inside the bounds", () => {
    const p = placeWheel({
      layout: layout(1000, 800),
      stage: "daily",
      handedness: "right",
      anchor: null,
      dragPoint: { x: 500, y: 450 },
    });
    const e = stageExtent(p.orientation, "daily", p.scale);
    const b = dragBounds(layout(1000, 800));
    expect(p.origin.x + e.left).toBeGreaterThanOrEqual(b.left + 8 - 1e-9);
    expect(p.origin.y + e.top).toBeGreaterThanOrEqual(b.top + 8 - 1e-9);
  });
});

describe("occupancy", () => {
  const occupancy = (rects: Rect[], cx = 900): WheelOccupancy => ({
    cx,
    cy: 700,
    union: unionRect(rects),
    rects,
    dragging: false,
  });

  it("notifies only when the value changes", () => {
    const seen: (WheelOccupancy | null)[] = [];
    const stop = subscribeWheelOccupancy((v) => seen.push(v));
    const value = occupancy([{ left: 600, top: 500, right: 1000, bottom: 800 }]);
    publishWheelOccupancy(value);
    publishWheelOccupancy({ ...value, rects: [...value.rects] });
    publishWheelOccupancy(null);
    publishWheelOccupancy(null);
    stop();
    publishWheelOccupancy(value);
    expect(seen).toEqual([value, null]);
    expect(getWheelOccupancy()).toBe(value);
    publishWheelOccupancy(null);
  });

  it("overlaps with a margin", () => {
    const a = { left: 0, top: 0, right: 10, bottom: 10 };
    expect(rectsOverlap(a, { left: 20, top: 0, right: 30, bottom: 10 })).toBe(false);
    expect(rectsOverlap(a, { left: 20, top: 0, right: 30, bottom: 10 }, 11)).toBe(true);
  });

  const container = { left: 0, top: 0, right: 1200, bottom: 800 };

  it("does not move a control clear of the wheel", () => {
    const occ = occupancy([{ left: 800, top: 400, right: 1180, bottom: 780 }]);
    expect(dodgeOffset({ left: 100, top: 740, right: 300, bottom: 780 }, container, occ)).toBe(0);
    expect(dodgeOffset({ left: 100, top: 740, right: 300, bottom: 780 }, container, null)).toBe(0);
  });

  it("moves a control just clear of the wheel, away from its origin", () => {
    const occ = occupancy([{ left: 800, top: 400, right: 1180, bottom: 780 }], 1130);
    const dx = dodgeOffset({ left: 700, top: 740, right: 900, bottom: 780 }, container, occ);
    expect(dx).toBe(800 - 16 - 900);
  });

  it("never leaves the container's 12 px margin", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 100, max: 1100 }),
        fc.integer({ min: 100, max: 700 }),
        fc.constantFrom("daily", "expanded", "detail", "compact" as const),
        fc.integer({ min: 12, max: 1000 }),
        fc.integer({ min: 12, max: 740 }),
        fc.integer({ min: 8, max: 500 }),
        (cx, cy, stage, x, y, w) => {
          const rects = stageHitRects("up-left", stage, 0.8).map((r) => ({
            left: r.left + cx,
            top: r.top + cy,
            right: r.right + cx,
            bottom: r.bottom + cy,
          }));
          const width = Math.min(w, 1200 - 12 - x);
          fc.pre(width > 0);
          const r = { left: x, top: y, right: x + width, bottom: y + 40 };
          const dx = dodgeOffset(r, container, {
            cx,
            cy,
            union: unionRect(rects),
            rects,
            dragging: false,
          });
          expect(r.left + dx).toBeGreaterThanOrEqual(12);
          expect(r.right + dx).toBeLessThanOrEqual(1200 - 12);
        },
      ),
      { seed: PROPERTY_SEED, numRuns: 400 },
    );
  });
});

describe("wheelLayoutFromRects", () => {
  const options = { uiScale: 1.1, detailOpen: false, selectionKinds: false };
  const container = { left: 100, top: 40, right: 1300, bottom: 840 };

  it("takes the top bar and the scales from the room left", () => {
    const l = wheelLayoutFromRects(container, 96, [], options);
    expect([l.top, l.width, l.height, l.viewportLeft, l.viewportTop]).toEqual([
      56, 1200, 800, 100, 40,
    ]);
    expect(l.scale).toBe(1.1);
    expect(l.dockScale).toBe(1.1);
    const small = wheelLayoutFromRects(
      { left: 0, top: 0, right: 500, bottom: 400 },
      undefined,
      [],
      {
        ...options,
        detailOpen: true,
      },
    );
    expect(small.scale).toBeCloseTo((400 - 64) / 456, 9);
    expect(small.narrow).toBe(500 < 400 * small.scale + 152);
  });

  it("reserves the reach of side panels in the bottom band and below the bar", () => {
    const explorer = { left: 100, top: 96, right: 344, bottom: 840 };
    const video = { left: 1100, top: 100, right: 1300, bottom: 300 };
    const l = wheelLayoutFromRects(container, 96, [explorer, video], options);
    expect([l.left, l.safeLeft]).toEqual([244, 244]);
    // The video panel ends above the bottom band: it only narrows the free area.
    expect([l.right, l.safeRight]).toEqual([0, 200]);
    const hidden = { left: 0, top: 0, right: 0, bottom: 0 };
    expect(wheelLayoutFromRects(container, 96, [hidden], options).left).toBe(0);
  });
});
