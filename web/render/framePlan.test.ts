// The frame planner over plain records; the drawing it leads to is compared
// pixel for pixel in Chromium (strokes-paint.spec.mjs).
import { describe, expect, it } from "vitest";
import {
  geometryZoom,
  PAN_SETTLE_MS,
  planFrame,
  planView,
  planZoomFrame,
  tilesAllowed,
  type FrameOptions,
  type PaintRank,
  type PriorFrame,
  type TilePosition,
  type TileView,
  type View,
  type ViewOptions,
  type ZoomTile,
} from "./framePlan";
import { STROKE_STORE_LIMIT } from "./rasterProtocol";
import type { BitmapFit } from "./tileBitmap";
import {
  MAX_TILES_PER_FRAME,
  RASTER_JOBS,
  TILE_SIZE,
  tilePlacement,
  type Placement,
} from "./tileGrid";
import type { BBox } from "../core/stroke";

const W = 1024;
const H = 768;
const NOW = 10_000;

function viewOf(over: Partial<ViewOptions> = {}): View {
  const view = planView({ ...viewOptions(), ...over });
  if (!view) throw new Error("no view");
  return view;
}

const prior = (over: Partial<PriorFrame> = {}): PriorFrame => ({
  scale: 1,
  ox: 0,
  oy: 0,
  cameraX: 0,
  cameraY: 0,
  width: W,
  height: H,
  zooming: false,
  focus: undefined,
  revision: 1,
  ...over,
});

/** The same view as the frame before: an incremental frame. */
const still = () => viewOf({ last: prior() });

const rank = (layer: number, position: number): PaintRank => ({ layer, position });

function cell(
  view: View,
  col: number,
  row: number,
  bitmap: BitmapFit = "exact",
  over: Partial<TileView> = {},
): TileView {
  return {
    placement: tilePlacement(col * TILE_SIZE, row * TILE_SIZE, view.s, view.ox, view.oy, 0),
    bitmap,
    pending: false,
    strokes: 10,
    top: rank(0, 100),
    ...over,
  };
}

/** The 2 × 2 tiles at the top left of the default view. */
const grid = (view: View, fits: BitmapFit[], over: Partial<TileView> = {}) =>
  fits.map((f, i) => cell(view, i % 2, Math.floor(i / 2), f, over));

function plan(over: Partial<FrameOptions> & { view: View }) {
  return planFrame({
    width: W,
    height: H,
    tiles: [],
    unvisited: undefined,
    tilesAllowed: true,
    workerUsable: false,
    jobsInFlight: 0,
    fade: false,
    focus: false,
    last: prior(),
    lastOverlay: 0,
    revision: 1,
    overlay: [],
    overlayChanges: [],
    dirty: [],
    blank: false,
    ...over,
  });
}

const whole = { x0: 0, y0: 0, x1: W, y1: H };
const box = (minX: number, minY: number, maxX: number, maxY: number): BBox => ({
  minX,
  minY,
  maxX,
  maxY,
});
const square = (p: Placement) => ({
  x0: p.left,
  y0: p.top,
  x1: p.left + p.width,
  y1: p.top + p.height,
});

describe("view", () => {
  it.each([
    [0.1, 0.1],
    [0.74, 0.74],
    [0.75, 1],
    [4, 1],
  ])("geometry zoom at zoom %s is %s", (zoom, g) => {
    expect(geometryZoom(zoom)).toBe(g);
    expect(viewOf({ camera: { x: 0, y: 0, zoom }, settledZoom: zoom }).g).toBe(g);
  });

  it.each([0, -1, NaN, Infinity])("a zoom of %s shows nothing", (zoom) => {
    expect(
      planView({ ...viewOptions(), camera: { x: 0, y: 0, zoom }, settledZoom: zoom }),
    ).toBeUndefined();
  });

  // Each row: the options changed from a frame identical to the last one, and what follows.
  it.each([
    ["nothing changed", {}, { incremental: true, panning: false, ox: 0, movedAt: -Infinity }],
    ["the dirty boxes are unknown", { dirtyKnown: false }, { incremental: false }],
    ["a focus set appeared", { focus: new Set(["a"]) }, { incremental: false }],
    ["the canvas was resized", { width: W + 1 }, { incremental: false }],
    ["the device ratio changed", { ratio: 2 }, { incremental: false }],
    ["the last frame was zooming", { last: prior({ zooming: true }) }, { incremental: false }],
    [
      "a zoom gesture runs",
      { camera: { x: 0, y: 0, zoom: 1.2 } },
      { zooming: true, incremental: false, panning: false },
    ],
    [
      "the camera moved: the frame follows by whole pixels",
      { camera: { x: 13.6, y: -2.2, zoom: 1 } },
      { panning: true, ox: 14, oy: -2, cameraX: 13.6, movedAt: NOW, incremental: false },
    ],
    [
      "the camera stopped but may still move",
      {
        camera: { x: 13.6, y: 0, zoom: 1 },
        last: prior({ ox: 14, cameraX: 13.6 }),
        movedAt: NOW - PAN_SETTLE_MS + 1,
      },
      { panning: true, ox: 14, incremental: true },
    ],
    [
      "the camera came to rest: its own sub-pixel position",
      {
        camera: { x: 13.6, y: 0, zoom: 1 },
        last: prior({ ox: 14, cameraX: 13.6 }),
        movedAt: NOW - PAN_SETTLE_MS,
      },
      { panning: false, ox: 13.6, incremental: false },
    ],
  ] as [string, Partial<ViewOptions>, Partial<View>][])("%s", (_, over, expected) => {
    expect(viewOf({ last: prior(), ...over })).toMatchObject(expected);
  });

  it("covers the tiles the canvas shows, at the device scale", () => {
    const v = viewOf({ camera: { x: -100, y: 300, zoom: 0.5 }, settledZoom: 0.5, ratio: 2 });
    expect(v).toMatchObject({ s: 1, span: TILE_SIZE, ox: -200, oy: 600 });
    expect(v.range).toEqual({ c0: 0, c1: 2, r0: -2, r1: 0 });
  });
});

function viewOptions(): ViewOptions {
  return {
    camera: { x: 0, y: 0, zoom: 1 },
    ratio: 1,
    settledZoom: 1,
    width: W,
    height: H,
    now: NOW,
    movedAt: -Infinity,
    last: undefined,
    dirtyKnown: true,
    focus: undefined,
  };
}

describe("tiles allowed", () => {
  const v = viewOf();
  const big = (gutter: number): Pick<TileView, "placement"> => ({
    placement: { ...cell(v, 0, 0).placement, gutter },
  });
  it.each([
    ["a plain view", {}, true],
    ["strokes fading in", { fade: true }, false],
    ["a focus set", { focus: true }, false],
    [
      "a tile wider than the largest side",
      { view: viewOf({ camera: { x: 0, y: 0, zoom: 8 }, settledZoom: 8 }) },
      false,
    ],
    ["more possible tiles than the frame budget holds", { width: 8000, height: 8000 }, false],
    ["a glow gutter beyond the largest side", { tiles: [big(2100)] }, false],
    ["tiles summing past the frame budget", { tiles: Array(60).fill(big(400)) }, false],
    ["tiles summing within the frame budget", { tiles: Array(8).fill(big(400)) }, true],
  ] as [string, object, boolean][])("%s", (_, over, allowed) => {
    expect(
      tilesAllowed({ view: v, width: W, height: H, tiles: [], fade: false, focus: false, ...over }),
    ).toBe(allowed);
  });
});

describe("regions", () => {
  it("a first frame repaints the whole canvas", () => {
    const view = viewOf();
    expect(plan({ view, last: undefined }).regions.map((r) => r.box)).toEqual([whole]);
  });

  it.each([
    ["nothing changed", [], [], []],
    [
      "a changed box, floored and ceiled, grown by two pixels",
      [box(10.5, 10.5, 20.2, 20.2)],
      [],
      [{ x0: 8, y0: 8, x1: 23, y1: 23 }],
    ],
    [
      "overlapping boxes merged, the overlay's change beside them",
      [box(10, 10, 20, 20), box(15, 15, 30, 30)],
      [box(500, 500, 510, 510)],
      [
        { x0: 8, y0: 8, x1: 32, y1: 32 },
        { x0: 498, y0: 498, x1: 512, y1: 512 },
      ],
    ],
    ["a box off the canvas", [box(-100, -100, -50, -50)], [], []],
  ] as [string, BBox[], BBox[], object[]][])(
    "an incremental frame repaints what changed: %s",
    (_, dirty, overlayChanges, boxes) => {
      const view = still();
      const p = plan({ view, dirty, overlayChanges, tiles: grid(view, ["exact"]) });
      expect(p.regions.map((r) => r.box)).toEqual(boxes);
      expect(p.scroll).toBeUndefined();
    },
  );

  it.each([
    [-37, 0, [{ x0: W - 37, y0: 0, x1: W, y1: H }]],
    [40, 0, [{ x0: 0, y0: 0, x1: 40, y1: H }]],
    [0, -5, [{ x0: 0, y0: H - 5, x1: W, y1: H }]],
    [
      -37,
      23,
      [
        { x0: W - 37, y0: 0, x1: W, y1: H },
        { x0: 0, y0: 0, x1: W - 37, y1: 23 },
      ],
    ],
  ])("a move by (%s, %s) pixels scrolls and paints the bands it exposed", (dx, dy, bands) => {
    const view = viewOf({ last: prior(), camera: { x: dx, y: dy, zoom: 1 } });
    const p = plan({ view, tiles: grid(view, ["exact"]) });
    expect(p.scroll).toEqual({ dx, dy });
    expect(p.regions.map((r) => r.box)).toEqual(bands);
  });

  it("a scrolled frame also repaints the changed boxes where they landed", () => {
    const view = viewOf({ last: prior(), camera: { x: -10, y: 0, zoom: 1 } });
    const p = plan({ view, tiles: grid(view, ["exact"]), dirty: [box(100, 100, 110, 110)] });
    expect(p.regions.map((r) => r.box)).toEqual([
      { x0: W - 10, y0: 0, x1: W, y1: H },
      { x0: 88, y0: 98, x1: 102, y1: 112 },
    ]);
  });

  const moved = { camera: { x: -10, y: 0, zoom: 1 } };
  const resting = { movedAt: NOW - PAN_SETTLE_MS, camera: { x: -10.5, y: 0, zoom: 1 } };
  it.each([
    ["a move by a fraction of a pixel, at rest", resting, prior({ ox: -10, cameraX: -10.5 }), {}],
    ["a move as wide as the canvas", { camera: { x: -W, y: 0, zoom: 1 } }, prior(), {}],
    ["content changed since", moved, prior(), { revision: 2 }],
    ["the last frame had an overlay", moved, prior(), { lastOverlay: 1 }],
    [
      "an overlay now",
      moved,
      prior(),
      { overlay: [{ bounds: box(0, 0, 1, 1), rank: rank(0, 0) }] },
    ],
    ["the last frame had a focus set", moved, prior({ focus: new Set(["a"]) }), {}],
    ["no visible tile has a bitmap", moved, prior(), { tiles: "missing" }],
  ] as [string, Partial<ViewOptions>, PriorFrame, Partial<FrameOptions> | { tiles: "missing" }][])(
    "no scroll when %s: the whole canvas is repainted",
    (_, viewOver, last, over) => {
      const view = viewOf({ last, ...viewOver });
      const tiles = grid(view, [over.tiles === "missing" ? "missing" : "exact"]);
      const p = plan({ view, last, ...over, tiles });
      expect(p.scroll).toBeUndefined();
      expect(p.regions.map((r) => r.box)).toEqual([whole]);
    },
  );
});

describe("raster jobs", () => {
  it(`asks the worker for missing tiles, at most ${RASTER_JOBS} in flight, skipping pending ones`, () => {
    const view = viewOf({ last: undefined });
    const tiles = [0, 1, 2, 3, 4, 5].map((i) => cell(view, i % 3, Math.floor(i / 3), "missing"));
    tiles[0] = { ...tiles[0]!, pending: true };
    const p = plan({ view, tiles, workerUsable: true, jobsInFlight: 1 });
    expect(p.jobs).toEqual([
      { tile: 1, where: "worker" },
      { tile: 2, where: "worker" },
      { tile: 3, where: "worker" },
    ]);
    // Still missing: the region paints them stroke by stroke meanwhile.
    expect(p.regions[0]!.how).toBe("mixed");
  });

  it("paints here a tile naming more strokes than the worker's store holds", () => {
    const view = viewOf({ last: undefined });
    const tiles = [
      cell(view, 0, 0, "missing", { strokes: STROKE_STORE_LIMIT + 1 }),
      cell(view, 1, 0, "missing", { strokes: STROKE_STORE_LIMIT }),
    ];
    expect(plan({ view, tiles, workerUsable: true }).jobs).toEqual([
      { tile: 0, where: "page" },
      { tile: 1, where: "worker" },
    ]);
  });

  it("without the worker paints every missing tile here and copies them all", () => {
    const view = viewOf({ last: undefined });
    const tiles = grid(view, ["missing", "exact", "shifted", "missing"]);
    const p = plan({ view, tiles });
    expect(p.jobs).toEqual([
      { tile: 0, where: "page" },
      { tile: 2, where: "page" },
      { tile: 3, where: "page" },
    ]);
    expect(p.regions).toMatchObject([{ how: "tiles", tiles: [0, 1, 2, 3] }]);
    expect(p.shiftedTiles).toBe(0);
  });

  it("an incremental frame without the worker makes only the missing tiles it repaints", () => {
    const view = still();
    const tiles = grid(view, ["missing", "exact", "missing", "exact"]);
    const p = plan({ view, tiles, dirty: [box(10, 10, 20, 20)] });
    expect(p.jobs).toEqual([{ tile: 0, where: "page" }]);
  });

  it("a shifted tile made again in an incremental frame is repainted whole", () => {
    const view = still();
    const tiles = grid(view, ["exact", "shifted"]);
    const p = plan({ view, tiles, dirty: [box(10, 10, 20, 20)] });
    expect(p.jobs).toEqual([{ tile: 1, where: "page" }]);
    expect(p.regions.map((r) => r.box)).toEqual([
      { x0: 8, y0: 8, x1: 22, y1: 22 },
      square(tiles[1]!.placement),
    ]);
  });

  it("while panning draws shifted bitmaps shifted, and asks for the frame at rest", () => {
    const camera = { x: -10.25, y: 0, zoom: 1 };
    const moving = viewOf({ last: prior(), camera });
    const tiles = grid(moving, ["shifted", "missing"]);
    const p = plan({ view: moving, tiles, workerUsable: true });
    expect(p.jobs).toEqual([{ tile: 1, where: "worker" }]);
    expect(p.shiftedTiles).toBe(1);
    expect(p.requestRepaint).toBe(true);

    const resting = viewOf({
      last: prior({ ox: -10, cameraX: -10.25 }),
      camera,
      movedAt: NOW - PAN_SETTLE_MS,
    });
    const rest = plan({ view: resting, tiles: grid(resting, ["shifted"]), workerUsable: true });
    expect(rest.jobs).toEqual([{ tile: 0, where: "worker" }]);
    expect(rest.requestRepaint).toBe(false);
  });

  it("makes no bitmap when tiles are not allowed", () => {
    const view = viewOf({ last: undefined });
    const p = plan({ view, tiles: grid(view, ["missing"]), tilesAllowed: false, focus: true });
    expect(p.jobs).toEqual([]);
    expect(p.shiftedTiles).toBe(0);
    expect(p.regions).toMatchObject([{ how: "strokes", overlay: [] }]);
  });
});

describe("how a region is painted", () => {
  const view = viewOf({ last: undefined });
  const live = (bounds: BBox, layer: number, position: number) => ({
    bounds,
    rank: rank(layer, position),
  });
  const inTile = box(100, 100, 200, 200);
  it.each([
    ["every tile exact, no overlay", ["exact", "exact"], [], { how: "tiles", overlay: [] }],
    [
      "an overlay above every tile's top stroke",
      ["exact", "shifted"],
      [live(inTile, 0, 101)],
      { how: "tiles", tiles: [0, 1], overlay: [0] },
    ],
    [
      "an overlay on a higher layer",
      ["exact", "exact"],
      [live(inTile, 1, 0)],
      { how: "tiles", overlay: [0] },
    ],
    [
      "one overlay below a tile's top stroke",
      ["exact", "exact"],
      [live(inTile, 0, 50)],
      { how: "split", tiles: [0, 1], overlay: 0 },
    ],
    [
      "two overlays, the first below a tile's top",
      ["exact", "exact"],
      [live(inTile, 0, 50), live(inTile, 0, 200)],
      { how: "strokes", overlay: [0, 1] },
    ],
    [
      "an overlay of unknown position is last in its layer",
      ["exact"],
      [live(inTile, 0, Infinity)],
      { how: "tiles", overlay: [0] },
    ],
    [
      "an overlay elsewhere is not this region's",
      ["exact"],
      [live(box(5000, 5000, 5010, 5010), 0, 0)],
      { how: "tiles", overlay: [] },
    ],
    [
      "a tile on its way with an overlay",
      ["exact", "missing"],
      [live(inTile, 0, 200)],
      { how: "strokes", overlay: [0] },
    ],
  ] as [string, BitmapFit[], ReturnType<typeof live>[], object][])(
    "%s",
    (_, fits, overlay, expected) => {
      const tiles = grid(view, fits);
      const p = plan({ view, tiles, overlay, workerUsable: true, jobsInFlight: RASTER_JOBS });
      expect(p.regions).toHaveLength(1);
      expect(p.regions[0]).toMatchObject(expected);
    },
  );

  it("a tile on its way is painted stroke by stroke in its own square, the others copied", () => {
    const tiles = grid(view, ["exact", "missing", "shifted", "missing"]);
    const p = plan({ view, tiles, workerUsable: true });
    const [region] = p.regions;
    expect(region).toMatchObject({ how: "mixed", tiles: [0, 2] });
    const parts = region!.how === "mixed" ? region!.strokes : [];
    // Each square clipped to the region.
    expect(parts.map((s) => s.box)).toEqual([
      { x0: 512, y0: 0, x1: 1024, y1: 512 },
      { x0: 512, y0: 512, x1: 1024, y1: H },
    ]);
    expect(parts[0]!.world).toEqual(box(512, 0, 1024, 512));
  });
});

describe("a walk cut short at the tiles a frame visits", () => {
  const view = viewOf({ last: undefined });
  it.each([
    ["the next row on", { col: 0, row: 1 }, [{ x0: 0, y0: 512, x1: W, y1: H }]],
    [
      "the rest of a row and all below",
      { col: 1, row: 0 },
      [
        { x0: 512, y0: 0, x1: W, y1: 512 },
        { x0: 0, y0: 512, x1: W, y1: H },
      ],
    ],
  ] as [string, TilePosition, object[]][])(
    "copies the tiles it reached, paints the rest stroke by stroke: %s",
    (_, unvisited, rest) => {
      const tiles = grid(view, ["exact", "exact"]).slice(0, unvisited.col === 1 ? 1 : 2);
      const [region] = plan({ view, tiles, unvisited }).regions;
      expect(region).toMatchObject({ how: "mixed", tiles: tiles.map((_, i) => i) });
      expect(region!.how === "mixed" && region!.strokes.map((a) => a.box)).toEqual(rest);
    },
  );

  it("with an overlay paints the region stroke by stroke", () => {
    const overlay = [{ bounds: box(100, 100, 120, 120), rank: rank(0, 999) }];
    const p = plan({ view, tiles: grid(view, ["exact"]), unvisited: { col: 0, row: 1 }, overlay });
    expect(p.regions).toMatchObject([{ how: "strokes", overlay: [0] }]);
  });

  it("leaves a repaint that meets none of the rest to the tiles", () => {
    const v = still();
    const p = plan({
      view: v,
      tiles: grid(v, ["exact"]),
      unvisited: { col: 0, row: 1 },
      dirty: [box(10, 10, 20, 20)],
    });
    expect(p.regions).toMatchObject([{ how: "tiles", tiles: [0] }]);
  });
});

describe("blank canvas", () => {
  it.each([
    ["shown nothing and still has nothing", { blank: true }, [], true],
    ["cleared whole with nothing to show", { last: undefined }, [], true],
    ["partly repainted with nothing to show", { dirty: [box(0, 0, 10, 10)] }, [], false],
    ["fading strokes in", { last: undefined, fade: true }, [], false],
    ["given a tile", { last: undefined }, ["exact"], false],
  ] as [string, Partial<FrameOptions>, BitmapFit[], boolean][])(
    "a canvas %s",
    (_, over, fits, blank) => {
      const view = "last" in over ? viewOf() : still();
      const p = plan({ view, tiles: grid(view, fits), ...over });
      expect(p.blank).toBe(blank);
      if (over.blank) expect(p.regions).toEqual([]);
    },
  );
});

it.each([
  [0, 64],
  [100, 116],
  [5000, 4096],
])("with %s visible tiles the cache keeps %s", (n, keep) => {
  const view = viewOf();
  const tiles = Array(n).fill(cell(view, 0, 0));
  expect(plan({ view, tiles, tilesAllowed: false }).keepTiles).toBe(keep);
});

describe("zoom gesture", () => {
  const view = viewOf({ camera: { x: -30, y: 20, zoom: 1.2 }, last: prior() });
  const bitmap = { scale: 1, width: 577, height: 576, gutter: 32, phaseX: 0.25, phaseY: 0 };
  const tile = (col: number, row: number, over: Partial<ZoomTile> = {}): ZoomTile => ({
    col,
    row,
    empty: false,
    bitmap,
    ...over,
  });

  it("scales bitmaps made at the settled zoom into place, paints uncovered tiles directly", () => {
    const p = planZoomFrame({
      view,
      width: W,
      height: H,
      tiles: [tile(0, 0), tile(1, 0, { bitmap: undefined }), tile(0, 1, { empty: true })],
      focus: false,
      fade: false,
    });
    expect(p.scaled).toHaveLength(1);
    const d = p.scaled[0]!;
    expect(d.tile).toBe(0);
    expect(d.x).toBeCloseTo(-30 - 32.25 * 1.2);
    expect(d.y).toBeCloseTo(20 - 32 * 1.2);
    expect(d.width).toBeCloseTo(577 * 1.2);
    expect(p.strokes.map((s) => s.box)).toEqual([{ x0: 584, y0: 20, x1: W, y1: 634 }]);
  });

  it(`scales at most ${MAX_TILES_PER_FRAME} tiles and paints the rest stroke by stroke`, () => {
    const side = 2000;
    const far = viewOf({ camera: { x: 0, y: 0, zoom: 0.12 }, settledZoom: 0.1, width: side });
    const small = { ...bitmap, scale: 0.1, width: 115, height: 115 };
    const tiles = Array.from({ length: 900 }, (_, i) =>
      tile(i % 30, Math.floor(i / 30), { bitmap: small }),
    );
    const p = planZoomFrame({
      view: far,
      width: side,
      height: side,
      tiles,
      focus: false,
      fade: false,
    });
    expect(p.scaled).toHaveLength(MAX_TILES_PER_FRAME);
    // Tile 512 is column 2 of row 17: its row from there on and everything below.
    const at = (n: number) => Math.round(n * TILE_SIZE * 0.12);
    expect(p.strokes.map((a) => a.box)).toEqual([
      { x0: at(2), y0: at(17), x1: side, y1: at(18) },
      { x0: 0, y0: at(18), x1: side, y1: side },
    ]);
  });

  it.each([
    ["focus", { focus: true }],
    ["fade", { fade: true }],
  ])("with %s every tile is painted directly", (_, over) => {
    const p = planZoomFrame({
      view,
      width: W,
      height: H,
      tiles: [tile(0, 0), tile(1, 0)],
      focus: false,
      fade: false,
      ...over,
    });
    expect(p.scaled).toEqual([]);
    expect(p.strokes).toHaveLength(2);
  });
});
