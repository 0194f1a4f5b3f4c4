// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  captureRegionPreview,
  clearRegionPreviews,
  configureRegionSources,
  regionPreviewCount,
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
