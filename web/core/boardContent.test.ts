import { describe, expect, it } from "vitest";
import { makeStroke } from "../ink/testdata/strokeFixture";
import {
  cameraStorageKey,
  clampCamera,
  contentBounds,
  docRefPreviewHeight,
  emptyBoardContent,
  itemCorners,
  normalizeDocRefCard,
  normalizePageFrame,
  screenToWorld,
  worldToScreen,
  type DocRefCard,
  type Note,
  type PageFrame,
} from "./boardContent";

describe("clampCamera", () => {
  it.each([
    { camera: { x: 5, y: -5, zoom: 2 }, expected: { x: 5, y: -5, zoom: 2 } },
    { camera: { x: 2e7, y: -2e7, zoom: 9 }, expected: { x: 1e7, y: -1e7, zoom: 5 } },
    { camera: { x: Number.NaN, y: Infinity, zoom: Number.NaN }, expected: { x: 0, y: 0, zoom: 1 } },
    { camera: { x: 0, y: 0, zoom: 0.01 }, expected: { x: 0, y: 0, zoom: 0.1 } },
    { camera: { x: 0, y: 0, zoom: 0.01 }, minZoom: 0.02, expected: { x: 0, y: 0, zoom: 0.02 } },
  ])("$camera (lowest $minZoom) → $expected", ({ camera, minZoom, expected }) => {
    expect(clampCamera(camera, minZoom)).toEqual(expected);
  });

  it("returns the same camera when nothing changes", () => {
    const camera = { x: 1, y: 2, zoom: 3 };
    expect(clampCamera(camera)).toBe(camera);
  });

  it("maps world to screen and back", () => {
    const camera = { x: 30, y: -10, zoom: 2 };
    const q = worldToScreen(camera, { x: 5, y: 7 });
    expect(q).toEqual({ x: 40, y: 4 });
    expect(screenToWorld(camera, q)).toEqual({ x: 5, y: 7 });
  });

  it("keys the stored camera per surface and pane", () => {
    expect(cameraStorageKey("board:a")).toBe("velto:camera:board:a");
    expect(cameraStorageKey("board:a", "p1")).toBe("velto:camera:board:a:pane:p1");
  });
});

const card = (extra: Partial<DocRefCard>): DocRefCard => ({
  id: "c",
  targetId: "board:a",
  createdAt: 0,
  x: 0,
  y: 0,
  width: 240,
  height: 144,
  docId: "d",
  titleSnapshot: "T",
  previewMode: "crop",
  updatedAt: 0,
  ...extra,
});

describe("normalizeDocRefCard", () => {
  it.each([
    { given: { width: 100, height: 50, preset: "S" as const }, size: [160, 96], preset: "S" },
    { given: { width: 100, height: 50, preset: "M" as const }, size: [160, 96], preset: undefined },
    { given: { width: 320, height: 192, preset: "L" as const }, size: [320, 192], preset: "L" },
    {
      given: { width: 320, height: 193, preset: "L" as const },
      size: [320, 193],
      preset: undefined,
    },
    { given: { width: Number.NaN, height: Infinity }, size: [160, 96], preset: undefined },
  ])("$given", ({ given, size, preset }) => {
    const repaired = normalizeDocRefCard(card(given));
    expect([repaired.width, repaired.height]).toEqual(size);
    expect(repaired.preset).toBe(preset);
    expect("preset" in repaired).toBe(preset !== undefined);
  });

  it("defaults the preview mode, recomputes a present preview height and keeps other fields", () => {
    const raw = { ...card({ previewHeight: 500 }), previewMode: undefined, extra: 1 };
    const repaired = normalizeDocRefCard(raw as unknown as DocRefCard);
    expect(repaired.previewMode).toBe("crop");
    expect(repaired.previewHeight).toBe(116);
    expect((repaired as unknown as { extra: number }).extra).toBe(1);
  });

  it("returns the same card when it needs no repair", () => {
    const good = card({ preset: "M" });
    expect(normalizeDocRefCard(good)).toBe(good);
  });

  it.each([
    [undefined, 116],
    [500, 116],
    [2, 8],
    [Number.NaN, 116],
  ])("preview height of a 144 card with %s is %i", (previewHeight, expected) => {
    expect(docRefPreviewHeight(144, previewHeight)).toBe(expected);
  });
});

describe("normalizePageFrame", () => {
  it("repairs page, size and order and drops fields that are not its own", () => {
    const raw = { id: "f", targetId: "board:a", docId: "d", page: 0, x: 1, y: 2, w: -5, h: 800 };
    const frame = normalizePageFrame({ ...raw, junk: true } as unknown as PageFrame);
    expect(frame).toEqual({
      id: "f",
      targetId: "board:a",
      docId: "d",
      page: 1,
      x: 1,
      y: 2,
      w: 612,
      h: 800,
      z: 0,
      createdAt: 0,
    });
  });

  it.each([
    [{ page: 2.5 }, { page: 1 }],
    [{ rotation: Number.NaN }, { rotation: 0 }],
    [{ layerId: "pdf:x" }, { layerId: "pdf:x" }],
  ])("%o → %o", (change, expected) => {
    const base: PageFrame = {
      id: "f",
      targetId: "t",
      docId: "d",
      page: 3,
      x: 0,
      y: 0,
      w: 10,
      h: 10,
      z: 1,
      createdAt: 1,
    };
    expect(normalizePageFrame({ ...base, ...change })).toMatchObject(expected);
    expect(normalizePageFrame(base)).toBe(base);
  });
});

describe("itemCorners and contentBounds", () => {
  const note: Note = {
    id: "n",
    targetId: "board:a",
    createdAt: 0,
    x: 10,
    y: 20,
    width: 100,
    height: 50,
    rotation: Math.PI / 2,
    content: "hi",
    collapsed: false,
    updatedAt: 0,
  };

  it("turns a note rotated 90° about its top-left corner", () => {
    const corners = itemCorners(note);
    const expected = [
      [10, 20],
      [10, 120],
      [-40, 120],
      [-40, 20],
    ];
    corners.forEach((p, i) => {
      expect(p.x).toBeCloseTo(expected[i]![0]!, 9);
      expect(p.y).toBeCloseTo(expected[i]![1]!, 9);
    });
  });

  it("shears a box by its skew and never a page frame", () => {
    const skewed = itemCorners({ ...note, rotation: 0, skew: Math.PI / 4 });
    expect(skewed[3].x).toBeCloseTo(10 + 50, 9);
    const frame = {
      ...({ id: "f", targetId: "t", docId: "d", page: 1, z: 0, createdAt: 0 } as const),
      x: 0,
      y: 0,
      w: 10,
      h: 20,
    };
    expect(itemCorners({ ...frame, skew: 1 } as PageFrame)[2]).toEqual({ x: 10, y: 20 });
  });

  it("is nothing for empty content and the stroke box for a single stroke", () => {
    expect(contentBounds(emptyBoardContent())).toBeUndefined();
    const stroke = makeStroke({ bbox: { minX: -3, minY: 4, maxX: 8, maxY: 9 } });
    expect(contentBounds({ ...emptyBoardContent(), strokes: [stroke] })).toEqual(stroke.bbox);
  });

  it("covers the rotated corners of every kind of item", () => {
    const bounds = contentBounds({ ...emptyBoardContent(), notes: [note] });
    expect(bounds?.minX).toBeCloseTo(-40, 9);
    expect(bounds?.maxY).toBeCloseTo(120, 9);
  });
});
