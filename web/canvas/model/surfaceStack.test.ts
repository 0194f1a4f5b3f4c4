import { describe, expect, it } from "vitest";
import { ManualClock } from "../../core/clock";
import {
  emptyBoardContent,
  type BoardContent,
  type CanvasImage,
  type Note,
} from "../../core/boardContent";
import { DEFAULT_LAYERS, type Layer } from "../../core/layers";
import { SettledZoom, objectWorldPlace, stackPixelRatio, surfaceGroups } from "./surfaceStack";
import { brush, finishStroke, scribble, seeded } from "../../render/testdata/syntheticBoard";

const layer = (id: string, extra: Partial<Layer> = {}): Layer => ({
  id,
  name: id,
  visible: true,
  locked: false,
  opacity: 1,
  ...extra,
});

const strokeOn = (layerId: string, kind: "gel" | "highlighter" = "gel") =>
  finishStroke(`s-${layerId}`, scribble(seeded(1), 0, 0, 5), brush(kind), { layerId });

const image = (layerId: string) => ({ id: `i-${layerId}`, layerId }) as unknown as CanvasImage;
const note = (layerId: string) => ({ id: `n-${layerId}`, layerId }) as unknown as Note;
const clip = (layerId: string) => ({ id: `c-${layerId}`, layerId }) as never;

const shape = (content: Partial<BoardContent>, layers: readonly Layer[], dark = false) =>
  surfaceGroups({ ...emptyBoardContent(), ...content }, layers, undefined, false, dark).map((g) =>
    g.kind === "strokes"
      ? `strokes[${g.layerIds.join(",")}]${g.blend ? `:${g.blend}` : ""}`
      : `${g.kind}:${g.layerId}`,
  );

describe("surfaceGroups", () => {
  it("gives the highlighter its own blended group and skips empty system layers", () => {
    expect(shape({}, DEFAULT_LAYERS)).toEqual([
      "strokes[tool:highlighter]:multiply",
      "strokes[tool:pencil,tool:gel,tool:fountain,tool:engineering,tool:neon,tool:shape]",
    ]);
    expect(shape({}, DEFAULT_LAYERS, true)[0]).toBe("strokes[tool:highlighter]:screen");
  });

  it("puts one empty stroke group first when nothing else makes one", () => {
    expect(shape({}, [layer("base", { system: true })])).toEqual(["strokes[]"]);
    expect(shape({ notes: [note("tool:text")] }, [layer("tool:text")])).toEqual([
      "strokes[]",
      "notes:tool:text",
    ]);
  });

  it("orders objects within a layer and lowers layers with clips under every stroke", () => {
    const layers = [layer("a"), layer("b"), layer("c"), layer("d")];
    const content = {
      strokes: [strokeOn("a"), strokeOn("b"), strokeOn("c")],
      images: [image("b")],
      notes: [note("b")],
      clips: [clip("d")],
    };
    expect(shape(content, layers)).toEqual([
      "pdf:d",
      "cards:d",
      "strokes[a]",
      "cards:b",
      "strokes[b]",
      "notes:b",
      "strokes[c]",
      "strokes[d]",
    ]);
  });

  it("lets a system layer join only when it holds strokes or is the manual active layer", () => {
    const layers = [layer("base", { system: true }), layer("x")];
    expect(shape({ strokes: [strokeOn("base")] }, layers)).toEqual(["strokes[base,x]"]);
    const active = surfaceGroups(emptyBoardContent(), layers, "base", true, false);
    expect(active).toEqual([{ kind: "strokes", layerIds: ["base", "x"] }]);
  });

  it("names an object world's place against the stroke groups", () => {
    const groups = surfaceGroups(
      { ...emptyBoardContent(), strokes: [strokeOn("a")], clips: [clip("a")], notes: [note("b")] },
      [layer("a"), layer("b"), layer("c")],
      undefined,
      false,
      false,
    );
    expect(
      groups.map((g, i) => (g.kind === "strokes" ? "s" : objectWorldPlace(groups, i))),
    ).toEqual(["under", "under", "s", "between", "s"]);
  });
});

describe("stackPixelRatio", () => {
  it.each([
    // W, H, stroke groups, paper, finite, dpr, expected
    [1000, 800, 1, false, false, 2, 2],
    [4000, 2000, 6, false, true, 2, Math.sqrt(24_000_000 / (8_000_000 * 8))],
    [4000, 2000, 6, false, false, 2, 1],
    [3000, 3000, 1, true, false, 3, Math.sqrt(16_000_000 / 9_000_000)],
    // The paper canvas is the eighth: without it the ratio would be above 1.
    [4000, 2000, 5, true, false, 2, 1],
    [10_000, 100, 1, false, false, 4, 8192 / 10_000],
    [800, 600, 1, false, false, undefined, 1],
  ] as const)(
    "%i x %i, %i groups, paper %s, finite %s, dpr %s",
    (w, h, n, paper, finite, dpr, want) => {
      expect(stackPixelRatio(w, h, n, paper, finite, dpr)).toBeCloseTo(want, 9);
    },
  );
});

describe("SettledZoom", () => {
  const timers = (clock: ManualClock) => ({
    set: (run: () => void, ms: number) => clock.setTimeout(run, ms),
    clear: (handle: unknown) => clock.clearTimeout(handle),
    now: () => clock.now(),
  });

  it("follows a large change at once and a small one 125 ms after the last change", () => {
    const clock = new ManualClock();
    let settles = 0;
    const z = new SettledZoom(1, timers(clock), () => settles++);
    z.update(1.2);
    clock.advance(100);
    z.update(1.3);
    clock.advance(100);
    expect(z.value).toBe(1);
    clock.advance(25);
    expect([z.value, settles]).toEqual([1.3, 1]);
    z.update(2);
    expect([z.value, settles]).toEqual([2, 1]);
  });
});
