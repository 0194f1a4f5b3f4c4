import { describe, expect, it } from "vitest";
import {
  beginPageDrag,
  formatPageRanges,
  frameSizeForPage,
  layoutFrames,
  pageFrameRecords,
  parsePageRanges,
  takePageDrag,
  unionPages,
} from "./pageFrames";

function dragData() {
  const values = new Map<string, string>();
  return {
    effectAllowed: "all",
    setData: (t: string, v: string) => void values.set(t, v),
    getData: (t: string) => values.get(t) ?? "",
  };
}

describe("page lists", () => {
  it.each([
    ["3-1", 5, []],
    ["0-2, 9", 5, [1, 2]],
    ["1-3,5", 5, [1, 2, 3, 5]],
    [" 2 - 4 , x, 4-, 7", 8, [2, 3, 4, 7]],
    ["6-9", 5, []],
    ["1-3", 0, []],
  ])("%s on %d pages", (text, count, pages) => {
    expect(parsePageRanges(text, count)).toEqual(pages);
  });

  it("writes runs of pages as ranges", () => {
    expect(formatPageRanges(unionPages([5, 1], [3, 2]))).toBe("1-3,5");
  });
});

describe("placement", () => {
  it.each([
    [842, 595, 792, 559.67],
    [595, 842, 559.67, 792],
    [0, 595, 612, 792],
    [NaN, 595, 612, 792],
  ])("a page of %d × %d becomes a frame of %d × %d", (w, h, fw, fh) => {
    const size = frameSizeForPage(1, w, h);
    expect(size.w).toBeCloseTo(fw, 2);
    expect(size.h).toBeCloseTo(fh, 2);
  });

  it("puts four pages in a 2 × 2 grid with gaps of 24, centred on the point", () => {
    const sizes = [4, 2, 3, 1].map((page) => ({ page, w: 100, h: 200 }));
    const frames = layoutFrames(sizes, { x: 1000, y: 500 });
    expect(frames.map((f) => [f.page, f.x, f.y])).toEqual([
      [1, 888, 288],
      [2, 1012, 288],
      [3, 888, 512],
      [4, 1012, 512],
    ]);
    const minX = Math.min(...frames.map((f) => f.x));
    const maxX = Math.max(...frames.map((f) => f.x + f.w));
    const minY = Math.min(...frames.map((f) => f.y));
    const maxY = Math.max(...frames.map((f) => f.y + f.h));
    expect([(minX + maxX) / 2, (minY + maxY) / 2]).toEqual([1000, 500]);
    expect(frames[1]!.x - (frames[0]!.x + 100)).toBe(24);
    expect(frames[2]!.y - (frames[0]!.y + 200)).toBe(24);
  });

  it("stacks new frames above the highest z of the surface", () => {
    let n = 0;
    const frames = pageFrameRecords({
      targetId: "board:b",
      docId: "d",
      sizes: [
        { page: 1, w: 10, h: 10 },
        { page: 2, w: 10, h: 10 },
      ],
      placement: { dropPoint: { x: 5, y: 6 } },
      existing: [{ z: 3 }, { z: 7 }],
      newId: () => `f${++n}`,
      now: 9,
    });
    expect(frames.map((f) => [f.id, f.z, f.x, f.y])).toEqual([
      ["f1", 8, 5, 6],
      ["f2", 9, 5, 6],
    ]);
  });
});

describe("page drags", () => {
  const measure = async () => ({ page: 1, w: 612, h: 792 });

  it("hands a drop the drag of its own workspace only, once", () => {
    const data = dragData();
    beginPageDrag(data, "ws-1", "doc", measure, "token-1");
    expect(data.effectAllowed).toBe("copy");
    expect(takePageDrag(data, "ws-2")).toBeUndefined();
    expect(takePageDrag(data, "ws-1")?.docId).toBe("doc");
    expect(takePageDrag(data, "ws-1")).toBeUndefined();
  });

  it("ignores a drop whose token is not the pending drag's", () => {
    beginPageDrag(dragData(), "ws-1", "doc", measure, "token-2");
    const other = dragData();
    other.setData("application/x-velto-pdf-page-frame", "token-old");
    expect(takePageDrag(other, "ws-1")).toBeUndefined();
  });
});
