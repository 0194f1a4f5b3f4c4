import { describe, expect, it } from "vitest";
import { followedScroll } from "../../canvas/model/scrollFollow";
import { DocxConversionCache } from "./docxCache";
import {
  docxCurrentPage,
  docxGeometry,
  docxMountedPages,
  docxPageTop,
  docxReadingAt,
  docxRestoredScroll,
  docxRoomViewport,
} from "./docxLayout";

describe("DOCX page geometry", () => {
  it("gives margin 100 at zoom 1 frames of 994 × 1,223 every 1,265 pixels", () => {
    const g = docxGeometry(1, 100);
    expect([g.frameWidth, g.frameHeight, g.step]).toEqual([994, 1223, 1265]);
    expect([1, 2, 3].map((p) => docxPageTop(g, p))).toEqual([42, 1307, 2572]);
  });

  it("mounts the visible pages and one on each side, and names the current page", () => {
    const g = docxGeometry(1, 0); // step 1165
    expect(docxMountedPages(g, 10, 0, 800)).toEqual({ from: 1, to: 2 });
    expect(docxMountedPages(g, 10, 2400, 800)).toEqual({ from: 2, to: 4 });
    expect(docxMountedPages(g, 3, 5000, 800)).toEqual({ from: 3, to: 3 });
    expect(docxCurrentPage(g, 10, 0, 800)).toBe(1);
    expect(docxCurrentPage(g, 10, 1165 - 159 + 21, 800)).toBe(2);
    expect(docxCurrentPage(g, 2, 99_999, 800)).toBe(2);
  });

  const g = docxGeometry(1, 0);
  const top3 = docxPageTop(g, 3);
  it.each([
    ["no reading state", undefined, 0, 0],
    ["offsetRatio missing: scrollY", { page: 3, scrollY: 777 }, 777, 3],
    [
      "ratio and cameraY both 0: scrollY",
      { page: 3, offsetRatio: 0, cameraY: 0, scrollY: 55 },
      55,
      3,
    ],
    ["ratio not finite, scrollY 0", { page: 3, offsetRatio: null, cameraY: -30, scrollY: 0 }, 0, 3],
    [
      "ratio not finite: page top + cameraY",
      { page: 3, offsetRatio: "x", cameraY: 30, scrollY: 9 },
      top3 + 30,
      3,
    ],
    [
      "ratio 0 with a negative cameraY",
      { page: 3, offsetRatio: 0, cameraY: -20, scrollY: 5 },
      top3 - 20,
      3,
    ],
    [
      "ratio within the frame",
      { page: 3, offsetRatio: 0.5, cameraY: 0, scrollY: 0 },
      top3 + 0.5 * 1123,
      3,
    ],
    [
      "ratio above 1 is clamped",
      { page: 3, offsetRatio: 4, cameraY: 1, scrollY: 0 },
      top3 + 1123,
      3,
    ],
    [
      "page past the end is clamped",
      { page: 99, offsetRatio: 0.25, cameraY: 1 },
      docxPageTop(g, 5) + 0.25 * 1123,
      5,
    ],
  ])("restores %s", (_, saved, top, page) => {
    const at = docxRestoredScroll(g, 5, saved as never);
    expect(at.top).toBeCloseTo(top);
    if (page) expect(at.page).toBe(page);
  });

  it("saves a place that restores to itself", () => {
    const saved = docxReadingAt(g, 3, top3 + 200, 17);
    expect(saved).toEqual({
      page: 3,
      offsetRatio: 200 / 1123,
      scrollY: top3 + 200,
      cameraX: 17,
      cameraY: 200,
    });
    expect(docxRestoredScroll(g, 5, saved as never)).toEqual({
      top: top3 + 200,
      left: 17,
      page: 3,
    });
  });
});

describe("the DOCX viewport a room gets", () => {
  const g = docxGeometry(1, 0); // frames 1,123 high every 1,165 pixels
  const height = 700;
  const middleAt = (page: number, into: number) => docxPageTop(g, page) + into - height / 2;
  it.each([
    // The reader calls page 4 current here, but its middle stands in page 5.
    ["100 pixels into page 5", middleAt(5, 100), 5, 100 / 1123],
    ["the middle of page 2", middleAt(2, 561.5), 2, 0.5],
    ["the gap below page 2", middleAt(2, 1133), 2, 1],
    ["past the last page", middleAt(9, 10), 6, 1],
  ])("with the view's middle at %s, is that page's", (_, top, page, ratio) => {
    const report = docxRoomViewport(g, 6, { top, left: 12, height }, 1);
    expect(report.page).toBe(page);
    expect(report.viewport.pageOffsetRatio).toBeCloseTo(ratio, 6);
    expect(report.viewport).toMatchObject({ x: 12, scrollY: top, zoom: 1 });
    // A follower of the same size centred by it sees the same middle, where the page holds it.
    const followed = followedScroll(
      report.viewport,
      { top: docxPageTop(g, page), height: g.frameHeight },
      height,
    );
    if (ratio > 0 && ratio < 1) expect(followed?.top).toBeCloseTo(top, 6);
  });

  it("is not the page the reader calls current when the two differ", () => {
    expect(docxCurrentPage(g, 6, middleAt(5, 100), height)).toBe(4);
  });
});

describe("the DOCX conversion cache", () => {
  it("converts a file once for two readers, keeps four, and forgets failures", async () => {
    let runs = 0;
    const cache = new DocxConversionCache(async (bytes) => {
      runs++;
      if (bytes[0] === 0) throw new Error("bad");
      return { pages: [String(bytes[0])], warnings: [] };
    });
    const bytes = (n: number) => new Uint8Array([n]);
    const [a, b] = await Promise.all([
      cache.get("h1", () => bytes(1)),
      cache.get("h1", () => bytes(1)),
    ]);
    expect(a).toBe(b);
    expect(runs).toBe(1);
    for (const n of [2, 3, 4, 5]) await cache.get(`h${n}`, () => bytes(n));
    expect(cache.has("h1")).toBe(false);
    expect(cache.has("h5")).toBe(true);
    await expect(cache.get("h0", () => bytes(0))).rejects.toThrow("bad");
    expect(cache.has("h0")).toBe(false);
    await cache.get(undefined, () => bytes(7));
    await cache.get(undefined, () => bytes(7));
    expect(runs).toBe(8);
  });
});
