import { describe, expect, it } from "vitest";
import { buildPageList } from "./pageList";
import { PdfRasterPriority } from "./pdfRasterScheduler";
import {
  applyAnchor,
  captureAnchor,
  computeLayout,
  currentIndexFor,
  fitWidthZoom,
  framePriority,
  jumpScroll,
  layoutKeepingFrames,
  readingStateAt,
  restoredScroll,
  sizesApartFromDefault,
  visibleRange,
  type ScrollView,
} from "./readerLayout";

const PAGE = { width: 300, height: 400 };
const layoutOf = (count: number, zoom = 1, margin = 0) =>
  computeLayout(buildPageList(count), PAGE, new Map(), zoom, margin);
const view = (scrollTop: number, viewportHeight = 600, scrollHeight = 100_000): ScrollView => ({
  scrollTop,
  scrollLeft: 0,
  viewportHeight,
  viewportWidth: 800,
  scrollHeight,
});

describe("the sizes the layout reads", () => {
  const WIDE = { width: 500, height: 400 };
  it.each([
    { name: "no page measured", measured: [], kept: true, apart: [] },
    {
      name: "pages of the default size",
      measured: [
        [1, PAGE],
        [2, { ...PAGE }],
      ],
      kept: true,
      apart: [],
    },
    {
      name: "a wider page",
      measured: [
        [1, PAGE],
        [7, WIDE],
      ],
      kept: false,
      apart: [[7, WIDE]],
    },
  ] as const)("$name", ({ measured, kept, apart }) => {
    const previous = new Map<number, { width: number; height: number }>();
    const all = new Map(measured.map(([id, size]) => [id, size] as const));
    const found = sizesApartFromDefault(all, PAGE, previous);
    expect(found === previous).toBe(kept);
    expect([...found]).toEqual(apart);
    // Read with only the sizes apart, the layout is the one all sizes give.
    const entries = buildPageList(10);
    expect(computeLayout(entries, PAGE, found, 1.5, 12)).toEqual(
      computeLayout(entries, PAGE, all, 1.5, 12),
    );
  });

  it("keeps the map it had while pages measure what they measured before", () => {
    const first = sizesApartFromDefault(new Map([[3, WIDE_PAGE]]), PAGE, new Map());
    expect(
      sizesApartFromDefault(
        new Map([
          [3, { ...WIDE_PAGE }],
          [4, PAGE],
        ]),
        PAGE,
        first,
      ),
    ).toBe(first);
    const changed = sizesApartFromDefault(new Map([[3, PAGE]]), PAGE, first);
    expect([...changed]).toEqual([]);
  });
});

const WIDE_PAGE = { width: 612, height: 400 };

describe("the layout", () => {
  it("laid out again by a view, keeps the frames of its last layout that did not change", () => {
    const layoutOf = layoutKeepingFrames();
    const entries = buildPageList(20);
    const first = layoutOf(entries, PAGE, new Map(), 1, 0);
    const wide = new Map([[9, { width: 500, height: 400 }]]);
    const second = layoutOf(entries, PAGE, wide, 1, 0);
    expect(second).toEqual(computeLayout(entries, PAGE, wide, 1, 0));
    expect(second.frames.filter((f, i) => f === first.frames[i])).toHaveLength(19);
  });

  it.each([
    {
      name: "a page measured wider",
      page: 6,
      size: { width: 500, height: 400 },
      zoom: 1,
      margin: 0,
    },
    {
      name: "a page measured taller",
      page: 6,
      size: { width: 300, height: 900 },
      zoom: 1.5,
      margin: 12,
    },
    {
      name: "page 1 on its side",
      page: 1,
      size: { width: 400, height: 300 },
      zoom: 0.75,
      margin: 40,
    },
    { name: "nothing new", page: 0, size: PAGE, zoom: 2, margin: 8 },
  ])("over the last one, $name: the same frames, the ones above kept", (c) => {
    const entries = buildPageList(12, [{ id: 13, afterPage: 3, paper: "grid" }]);
    const before = computeLayout(entries, PAGE, new Map(), c.zoom, c.margin);
    const measured = new Map(c.page ? [[c.page, c.size]] : []);
    const next = computeLayout(entries, PAGE, measured, c.zoom, c.margin, before.frames);
    expect(next).toEqual(computeLayout(entries, PAGE, measured, c.zoom, c.margin));
    const at = c.page ? entries.findIndex((e) => e.id === c.page) : entries.length;
    // Below the page, frames stay where they were unless its height moved them.
    const below = c.size.height === PAGE.height;
    next.frames.forEach((frame, i) =>
      expect(frame === before.frames[i]).toBe(i < at || (i > at && below)),
    );
    // Frames of another zoom are never taken over.
    const zoomed = computeLayout(entries, PAGE, measured, c.zoom * 2, c.margin, next.frames);
    expect(zoomed).toEqual(computeLayout(entries, PAGE, measured, c.zoom * 2, c.margin));
    expect(zoomed.frames.some((frame, i) => frame === next.frames[i])).toBe(false);
  });

  it("stacks frames from 44 px with 42 px gaps and widens them by the scaled margin", () => {
    const measured = new Map([[2, { width: 400, height: 300 }]]);
    const layout = computeLayout(
      buildPageList(2, [{ id: 3, afterPage: 2, paper: "grid" }]),
      PAGE,
      measured,
      2,
      10,
    );
    expect(layout.frames.map((f) => [f.top, f.width, f.height])).toEqual([
      [44, 640, 800],
      [44 + 800 + 42, 840, 600],
      [44 + 800 + 42 + 600 + 42, 595.28 * 2 + 40, 841.89 * 2],
    ]);
    expect(layout.width).toBeCloseTo(595.28 * 2 + 40 + 40);
    const last = layout.frames[2]!;
    expect(layout.height).toBeCloseTo(last.top + last.height + 21);
  });
});

describe("visible frames", () => {
  const frames = layoutOf(1000).frames;
  it.each<[number, number, number, number]>([
    // scroll top, first visible, last visible, frames mounted
    [0, 0, 1, 3],
    [44 + 442 * 500, 500, 501, 4],
    [frames.at(-1)!.top, 999, 999, 2],
  ])("at %s shows %s..%s and mounts %s", (top, first, last, mounted) => {
    const range = visibleRange(frames, top, 600)!;
    expect([range.first, range.last]).toEqual([first, last]);
    expect(range.mountTo - range.mountFrom + 1).toBe(mounted);
  });

  it.each<[string, number, boolean, number]>([
    ["the current page of the focused pane", 5, true, PdfRasterPriority.FocusedPage],
    ["another visible page of the focused pane", 6, true, PdfRasterPriority.FocusedPane],
    ["a visible page of another pane", 5, false, PdfRasterPriority.Visible],
    ["a page just outside", 8, true, PdfRasterPriority.Overscan],
  ])("gives %s its priority", (_, index, focused, priority) => {
    expect(framePriority(frames[index]!, index, 5, focused, frames[5]!.top, 600)).toBe(priority);
  });
});

describe("the current page", () => {
  const layout = layoutOf(10);
  const height = layout.height;
  it.each<[string, ScrollView, number]>([
    ["the page under the middle line", view(44 + 442 * 3), 3],
    ["the nearest page when the middle line falls in a gap", view(44 + 442 * 3 + 430 - 300), 4],
    ["the last page at the very bottom", view(height - 600, 600, height), 9],
    ["the first page at the top", view(0), 0],
  ])("is %s", (_, v, expected) => {
    expect(currentIndexFor(layout.frames, v)).toBe(expected);
  });
});

describe("reading state", () => {
  const frames = layoutOf(10).frames;
  it("is saved as the page, the offset into it and the scroll position", () => {
    expect(readingStateAt(frames, 2, frames[2]!.top + 100, 7)).toEqual({
      page: 3,
      offsetRatio: 0.25,
      scrollY: frames[2]!.top + 100,
      cameraX: 7,
      cameraY: 100,
    });
  });

  it.each<[string, Record<string, unknown>, number]>([
    ["a ratio into the page", { page: 3, offsetRatio: 0.5 }, frames[2]!.top + 200],
    [
      "a ratio 0 with a negative camera: 30 px above the page",
      { page: 3, offsetRatio: 0, cameraY: -30, scrollY: 500 },
      frames[2]!.top - 30,
    ],
    ["no ratio and scroll 0: the top", { page: 3, scrollY: 0, cameraY: 50 }, 0],
    ["a page past the end: the last page", { page: 99, offsetRatio: 0 }, frames[9]!.top],
  ])("is restored from %s", (_, saved, top) => {
    expect(restoredScroll(frames, saved).top).toBe(top);
  });
});

describe("jumps", () => {
  const layout = layoutOf(12);
  it("puts a page 21 px below the top when it is taller than the viewport", () => {
    expect(
      jumpScroll(layout, 4, { viewportWidth: 800, viewportHeight: 300, scrollLeft: 9 }),
    ).toEqual({
      top: layout.frames[4]!.top - 21,
      left: 9,
    });
  });

  it("centres a box of the page", () => {
    const at = jumpScroll(
      layout,
      0,
      { viewportWidth: 800, viewportHeight: 300, scrollLeft: 0 },
      {
        minX: 100,
        minY: 200,
        maxX: 200,
        maxY: 300,
      },
    );
    expect(at.top).toBe(44 + 250 - 150);
    expect(at.left).toBe(0);
  });
});

describe("zoom about an anchor", () => {
  it("keeps the page point under the pointer", () => {
    const before = layoutOf(20, 1, 40);
    const v = view(before.frames[6]!.top - 100);
    const pointer = { x: 380, y: 300 };
    const anchor = captureAnchor(before, v, 6, pointer)!;
    expect(anchor.index).toBe(6);
    const after = layoutOf(20, 3, 40);
    const scroll = applyAnchor(after, anchor, v.viewportWidth)!;
    const frame = after.frames[6]!;
    const left = Math.max(0, (Math.max(after.width, 800) - frame.width) / 2) + after.scaledMargin;
    expect((scroll.top + pointer.y - frame.top) / 3).toBeCloseTo(anchor.pageY);
    expect((scroll.left + pointer.x - left) / 3).toBeCloseTo(anchor.pageX);
  });

  it("fits the current frame's width into the viewport less 40 px", () => {
    expect(fitWidthZoom(layoutOf(3, 2, 50), 0, 840)).toBeCloseTo(800 / 400);
  });
});
