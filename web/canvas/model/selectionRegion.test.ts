import { describe, expect, it } from "vitest";
import type { BoardContent, CanvasImage, Note, PageFrame } from "../../core/boardContent";
import type { Point, Stroke, StrokeShape } from "../../core/stroke";
import { strokeHitsPoint } from "../../ink/strokeIndex";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import {
  anchorKey,
  selectAnchorsInRegion,
  selectAt,
  selectRegion,
  tapSelection,
  transformAnchors,
  type LinkEnd,
} from "./selectionRegion";
import { scaleAbout } from "../../core/transform";

const square = (x0: number, y0: number, x1: number, y1: number): Point[] => [
  { x: x0, y: y0 },
  { x: x1, y: y0 },
  { x: x1, y: y1 },
  { x: x0, y: y1 },
];

const note = (id: string, x: number, y: number, layerId = "tool:text"): Note => ({
  id,
  targetId: "board:t",
  layerId,
  x,
  y,
  width: 100,
  height: 40,
  content: "",
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
});

const image = (id: string, x: number, y: number): CanvasImage => ({
  id,
  targetId: "board:t",
  x,
  y,
  width: 100,
  height: 100,
  createdAt: 1,
});

const frame = (id: string, x: number, y: number, z: number): PageFrame => ({
  id,
  targetId: "board:t",
  createdAt: 1,
  docId: "d",
  page: 1,
  x,
  y,
  w: 200,
  h: 200,
  z,
});

const line = (id: string, y: number, layerId = "tool:gel"): Stroke =>
  makeStroke({
    id,
    layerId,
    points: [point(0, y), point(100, y)],
    bbox: { minX: 0, minY: y - 2, maxX: 100, maxY: y + 2 },
  });

const empty: BoardContent = {
  strokes: [],
  notes: [],
  clips: [],
  images: [],
  pageFrames: [],
  docRefs: [],
};
const RANK: Record<string, number> = { "tool:gel": 5, "tool:text": 8, "tool:images": 2, high: 20 };
const rank = (item: { layerId?: string }) => RANK[item.layerId ?? "tool:images"] ?? 0;

describe("selectRegion", () => {
  it.each([
    ["a stroke crossing the lasso", square(40, -10, 60, 10), ["a"]],
    ["nothing beside the stroke", square(200, 200, 260, 260), []],
    ["an image covered more than 0.55", square(290, -5, 390, 60), ["img"]],
  ])("takes %s", (_name, region, ids) => {
    const objects = { ...empty, images: [image("img", 300, 0)] };
    expect(selectRegion({ region, strokes: [line("a", 0)], objects, rank })).toEqual(ids);
  });

  it("falls back to the card-like object of highest rank that the region meets", () => {
    const objects = {
      ...empty,
      images: [image("img", 300, 0)],
      pageFrames: [frame("f", 250, 0, 1)],
    };
    // Covers a corner of both, too little of either.
    const region = square(340, 60, 420, 150);
    expect(selectRegion({ region, strokes: [], objects, rank })).toEqual(["img"]);
  });

  it("counts a filled shape as an area, an outlined one as its outline", () => {
    const shape = (fillMode: StrokeShape["fillMode"]): Stroke =>
      makeStroke({
        id: fillMode,
        shape: {
          kind: "rect",
          x1: 0,
          y1: 0,
          x2: 100,
          y2: 100,
          fillMode,
          strokeColor: "#000000",
          fillColor: "#000000",
          strokeWidth: 1,
          opacity: 1,
        },
        points: [],
        bbox: { minX: 0, minY: 0, maxX: 100, maxY: 100 },
      });
    const inside = square(40, 40, 60, 60);
    const strokes = [shape("stroke"), shape("fill")];
    expect(selectRegion({ region: inside, strokes, objects: empty, rank })).toEqual(["fill"]);
  });
});

describe("selectAnchorsInRegion", () => {
  const end = (id: string, ids: string[] | undefined, bbox: unknown): LinkEnd => ({
    link: {
      id,
      from: { targetId: "board:t", elementIds: ids, bbox },
      to: { targetId: "pdf-page:p:1" },
    },
    side: "from",
    local: { targetId: "board:t", ...(ids ? { elementIds: ids } : {}), bbox },
    remote: { targetId: "pdf-page:p:1" },
  });
  const box = { minX: 0, minY: 0, maxX: 100, maxY: 100 };
  const region = square(-10, -10, 70, 110); // covers 0.7 of the box

  it.each([
    ["an end whose element is selected", [end("l", ["a"], box)], ["a"], [anchorKey("from", "l")]],
    ["an end of unselected elements while others are", [end("l", ["z"], box)], ["a"], []],
    [
      "an end without elements, covered enough",
      [end("l", undefined, box)],
      ["a"],
      [anchorKey("from", "l")],
    ],
    [
      "an end of unselected elements when nothing else is",
      [end("l", ["z"], box)],
      [],
      [anchorKey("from", "l")],
    ],
    [
      "an end covered too little",
      [end("l", undefined, { minX: 50, minY: 0, maxX: 150, maxY: 100 })],
      [],
      [],
    ],
    [
      "an end of zero area inside",
      [end("l", undefined, { minX: 5, minY: 5, maxX: 5, maxY: 5 })],
      [],
      [anchorKey("from", "l")],
    ],
  ])("%s", (_name, ends, selected, keys) => {
    expect(selectAnchorsInRegion(region, selected, ends)).toEqual(keys);
  });

  it("maps anchor boxes and badge offsets by a transform", () => {
    const e = end("l", undefined, box);
    const withBadge = { ...e, local: { ...e.local, badgeOffset: { dx: 4, dy: -2 } } };
    expect(transformAnchors([withBadge], scaleAbout({ x: 0, y: 0 }, 2))).toEqual([
      {
        linkId: "l",
        side: "from",
        bbox: { minX: 0, minY: 0, maxX: 200, maxY: 200 },
        badgeOffset: { dx: 8, dy: -4 },
      },
    ]);
  });
});

describe("selectAt", () => {
  const strokes = [line("low", 20, "tool:gel"), line("top", 20, "high")];
  const strokeAt = (on: readonly Stroke[]) => (p: Point, tolerance: number) =>
    [...on].reverse().find((s) => strokeHitsPoint(s, p, tolerance));

  it.each([
    ["the note over a stroke of a lower layer", [strokes[0]!], "n"],
    ["the stroke of a layer above the note", [strokes[1]!], "top"],
  ])("takes %s", (_name, under, id) => {
    const hit = selectAt({
      at: { x: 50, y: 20 },
      zoom: 1,
      notes: [note("n", 0, 0)],
      strokeAt: strokeAt(under),
      objects: empty,
      rank,
    });
    expect(hit).toBe(id);
  });

  it("hits a stroke within 6 screen pixels at the zoom", () => {
    const input = (zoom: number) => ({
      at: { x: 50, y: 24 },
      zoom,
      notes: [],
      strokeAt: strokeAt([strokes[0]!]),
      objects: empty,
      rank,
    });
    expect(selectAt(input(1))).toBe("low");
    expect(selectAt(input(2))).toBeUndefined();
  });

  it("takes the frame only over a card-like object of a lower layer", () => {
    const objects = { ...empty, images: [image("img", 0, 0)], pageFrames: [frame("f", 0, 0, 1)] };
    const base = { at: { x: 50, y: 50 }, zoom: 1, notes: [], strokeAt: () => undefined, rank };
    expect(selectAt({ ...base, objects })).toBe("img");
    const raised = { ...objects, pageFrames: [{ ...frame("f", 0, 0, 1), layerId: "high" }] };
    expect(selectAt({ ...base, objects: raised })).toBe("f");
  });

  it.each([
    [["a"], "b", true, ["a", "b"]],
    [["a", "b"], "b", true, ["a"]],
    [["a"], undefined, true, ["a"]],
    [["a"], "b", false, ["b"]],
    [["a"], undefined, false, []],
  ])("a tap on %j hitting %s (additive %s) leaves %j", (previous, hit, additive, next) => {
    expect(tapSelection(previous, hit, additive)).toEqual(next);
  });
});
