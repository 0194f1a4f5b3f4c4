import { describe, expect, it } from "vitest";
import { inlineMathFonts } from "./noteImage";
import { MAX_IMAGE_PIXELS, MAX_IMAGE_SIDE, selectionImageSize } from "./selectionImage";

describe("the picture size", () => {
  it.each([
    // width, height, requested scale → scale, pixel width, pixel height
    [100, 50, 2, 2, 200, 100],
    [10_000, 100, 2, 0.8192, 8192, 82],
    [4000, 1000, 1, 1, 4000, 1000],
  ])("of %d × %d at scale %d is %d: %d × %d", (w, h, s, scale, pw, ph) => {
    const size = selectionImageSize(w, h, s);
    expect(size.scale).toBeCloseTo(scale, 9);
    expect([size.width, size.height]).toEqual([pw, ph]);
  });

  // The unrounded limit gives 5,657² = 32,001,649 pixels once rounded up.
  it.each([
    [5657, 5657],
    [5656.9, 5657.3],
    [8191.5, 3906.4],
    [1, 9000.5],
    [123_456.7, 1.3],
  ])("keeps %d × %d within both limits after rounding up", (w, h) => {
    const size = selectionImageSize(w, h, 2);
    expect(size.width).toBeLessThanOrEqual(MAX_IMAGE_SIDE);
    expect(size.height).toBeLessThanOrEqual(MAX_IMAGE_SIDE);
    expect(size.width * size.height).toBeLessThanOrEqual(MAX_IMAGE_PIXELS);
    expect(size.width).toBe(Math.ceil(w * size.scale));
    // Lowered only as far as needed: a hundredth more would not fit.
    const more = size.scale * 1.01;
    const over =
      Math.ceil(w * more) > MAX_IMAGE_SIDE ||
      Math.ceil(h * more) > MAX_IMAGE_SIDE ||
      Math.ceil(w * more) * Math.ceil(h * more) > MAX_IMAGE_PIXELS;
    expect(over).toBe(true);
  });
});

describe("the maths stylesheet", () => {
  const css = [
    ".katex{font:1.21em KaTeX_Main}",
    '@font-face{font-family:KaTeX_Main;src:url(fonts/Main.woff2) format("woff2"),url(fonts/Main.ttf) format("truetype");font-weight:400}',
    '@font-face{font-family:KaTeX_Gone;src:url(fonts/Gone.woff2) format("woff2")}',
    "@font-face{font-family:Other;src:url(other.woff2)}",
    ".katex .mord{margin:0}",
  ].join("\n");
  const load = async (url: string) =>
    url.endsWith("Main.woff2") ? "data:font/woff2;base64,AAAA" : null;

  it("inlines the fonts that load, leaves out the rest and drops other families", async () => {
    const out = await inlineMathFonts(css, load);
    expect(out).toContain('src:url("data:font/woff2;base64,AAAA") format("woff2");font-weight:400');
    expect(out).not.toContain("Main.ttf");
    expect(out).not.toContain("KaTeX_Gone");
    expect(out).not.toContain("Other");
    expect(out).toContain(".katex{font:1.21em KaTeX_Main}");
    expect(out).toContain(".katex .mord{margin:0}");
  });
});
