// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  captureRegionPreview,
  clearRegionPreviews,
  configureRegionSources,
  regionPreviewCount,
  regionHasContent,
  regionPreviewSize,
  type RegionPreview,
} from "./regionCapture";

const DOCX = { id: "w", title: "w.docx", kind: "docx", sourceSha256: null };
const anchor = { targetId: "docx-page:w:1", bbox: { minX: 0, minY: 0, maxX: 100, maxY: 50 } };

function deferred() {
  let resolve!: (value: RegionPreview | null) => void;
  const promise = new Promise<RegionPreview | null>((r) => (resolve = r));
  return { promise, resolve };
}

describe("region captures", () => {
  it.each([
    [4000, 1000, 0, 2048, 512],
    [100, 50, 12, 248, 148],
  ])("of %d × %d with padding %d are %d × %d pixels", (w, h, padding, pw, ph) => {
    const size = regionPreviewSize(w + 2 * padding, h + 2 * padding);
    expect([size.width, size.height]).toEqual([pw, ph]);
  });

  it("caches nothing for a box whose minimum exceeds its maximum", async () => {
    clearRegionPreviews();
    const bad = { ...anchor, bbox: { minX: 5, minY: 0, maxX: 1, maxY: 50 } };
    expect(await captureRegionPreview(bad, { documents: [DOCX] })).toBeNull();
    expect(regionPreviewCount()).toBe(0);
  });

  it("lets a failed capture remove only its own entry, and shares a finished one", async () => {
    clearRegionPreviews();
    const runs = [deferred(), deferred()];
    let calls = 0;
    configureRegionSources({ docx: () => runs[calls++]!.promise });
    const first = captureRegionPreview(anchor, { documents: [DOCX] });
    // The surface changed while the first capture ran: the next request starts afresh.
    clearRegionPreviews(anchor.targetId);
    const second = captureRegionPreview(anchor, { documents: [DOCX] });
    expect(second).not.toBe(first);
    runs[0]!.resolve(null);
    expect(await first).toBeNull();
    expect(regionPreviewCount()).toBe(1);
    const picture = { dataUrl: "data:image/png;base64,AAAA", width: 248, height: 148 };
    runs[1]!.resolve(picture);
    expect(await second).toEqual(picture);
    expect(captureRegionPreview(anchor, { documents: [DOCX] })).toBe(second);
    expect(calls).toBe(2);
    configureRegionSources({ docx: undefined });
  });
});

describe("whether a region has anything to show", () => {
  const T = "board:b";
  const box = { minX: 100, minY: 100, maxX: 200, maxY: 150 };
  const stroke = (minX: number, minY: number) => ({
    id: "s",
    targetId: T,
    bbox: { minX, minY, maxX: minX + 10, maxY: minY + 10 },
  });
  // A collapsed note counts 32 high, whatever height it keeps for when it opens.
  const note = (y: number) => ({
    id: "n",
    targetId: T,
    x: 100,
    y,
    width: 50,
    height: 400,
    collapsed: true,
  });
  const PDF = { id: "p", title: "p.pdf", kind: "pdf", pageCount: 3 };
  it.each([
    ["an empty board", T, {}, false],
    ["a stroke inside", T, { strokesByTarget: { [T]: [stroke(150, 120)] } }, true],
    ["a stroke within the padding", T, { strokesByTarget: { [T]: [stroke(205, 120)] } }, true],
    ["a stroke beyond the padding", T, { strokesByTarget: { [T]: [stroke(230, 120)] } }, false],
    ["a stroke of another board", T, { strokesByTarget: { "board:c": [stroke(150, 120)] } }, false],
    ["a collapsed note ending above the box", T, { notesByTarget: { [T]: [note(40)] } }, false],
    ["a collapsed note reaching into it", T, { notesByTarget: { [T]: [note(70)] } }, true],
    ["a page of a PDF", "pdf-page:p:2", { documents: [PDF] }, true],
    ["an empty note page inserted in a PDF", "pdf-page:p:9", { documents: [PDF] }, false],
  ])("%s: %s", (_, targetId, options, shown) => {
    expect(regionHasContent({ targetId, bbox: box }, options as never)).toBe(shown);
  });
});
