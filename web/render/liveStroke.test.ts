import { describe, expect, it } from "vitest";
import { canUseLivePainter, type LiveLayerStack } from "./liveStroke";
import { brush, finishStroke, indexOf } from "./testdata/syntheticBoard";
import { point } from "../ink/testdata/strokeFixture";
import type { Stroke } from "../core/stroke";

const line = (
  id: string,
  layerId: string,
  x0: number,
  x1: number,
  kind: "gel" | "highlighter" = "gel",
) => finishStroke(id, [point(x0, 50), point(x1, 50)], brush(kind), { layerId });

function stack(strokes: Stroke[], extra: Partial<LiveLayerStack> = {}): LiveLayerStack {
  return {
    index: indexOf(strokes),
    layerOrder: new Map([
      ["base", 0],
      ["top", 1],
    ]),
    layerOpacity: new Map([
      ["base", 1],
      ["top", 1],
    ]),
    visibleLayers: new Set(["base", "top"]),
    ...extra,
  };
}

describe("live path choice", () => {
  const live = line("live", "base", 0, 40);
  const over = line("hl", "top", 30, 80, "highlighter");

  it.each([
    ["nothing above", [line("b", "base", 0, 40)], {}, true],
    ["a higher stroke over it", [over], {}, false],
    ["the higher layer hidden", [over], { visibleLayers: new Set(["base"]) }, true],
    ["the higher layer at opacity 0", [over], { layerOpacity: new Map([["top", 0]]) }, true],
    ["a higher stroke elsewhere", [line("far", "top", 300, 340)], {}, true],
  ] as [string, Stroke[], Partial<LiveLayerStack>, boolean][])(
    "%s → %s",
    (_, strokes, extra, want) => {
      expect(canUseLivePainter([live], live, [], stack(strokes, extra))).toBe(want);
    },
  );

  it("counts the predicted points of the stroke being drawn", () => {
    const ahead = line("ahead", "top", 60, 90);
    expect(canUseLivePainter([live], live, [], stack([ahead]))).toBe(true);
    expect(canUseLivePainter([live], live, [point(70, 50)], stack([ahead]))).toBe(false);
    // Predictions belong only to the stroke being drawn.
    expect(canUseLivePainter([live], undefined, [point(70, 50)], stack([ahead]))).toBe(true);
  });

  it("searches the board only when a shown layer lies above the stroke's", () => {
    const searched: number[] = [];
    const counting = (strokes: Stroke[]): LiveLayerStack["index"] => {
      const index = indexOf(strokes);
      return {
        queryViewport: (box) => {
          searched.push(1);
          return index.queryViewport(box);
        },
      };
    };
    const onTop = line("top-live", "top", 0, 40);
    const under = line("u", "base", 0, 40);
    expect(canUseLivePainter([onTop], onTop, [], stack([], { index: counting([under]) }))).toBe(
      true,
    );
    const hidden = { index: counting([over]), visibleLayers: new Set(["base"]) };
    expect(canUseLivePainter([live], live, [], stack([], hidden))).toBe(true);
    expect(searched).toHaveLength(0);
    expect(canUseLivePainter([live], live, [], stack([], { index: counting([over]) }))).toBe(false);
    expect(searched).toHaveLength(1);
  });

  it("leaves shapes and several live strokes to the tile renderer", () => {
    const shape = finishStroke("sh", [], brush("gel"), {
      shape: {
        kind: "rect",
        x1: 0,
        y1: 0,
        x2: 5,
        y2: 5,
        fillMode: "stroke",
        strokeColor: "#000",
        fillColor: "",
        strokeWidth: 1,
        opacity: 1,
      },
    });
    expect(canUseLivePainter([shape], shape, [], stack([]))).toBe(false);
    expect(canUseLivePainter([live, line("l2", "base", 0, 5)], live, [], stack([]))).toBe(false);
  });
});
