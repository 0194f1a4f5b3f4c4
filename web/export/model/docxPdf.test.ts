import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Layer } from "../../core/layers";
import type { Stroke } from "../../core/stroke";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { exportAnnotatedDocx } from "./exportPdf";
import { pdfPageRaster } from "./testdata/ppm";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("docx-pdf-");
let seq = 0;

// Pale green pages from Pillow at twice the page size.
const PAGE_PNG = new Uint8Array(
  execFileSync("/usr/bin/python3", [
    "-c",
    'import sys,io;from PIL import Image;b=io.BytesIO();Image.new("RGB",(1588,2246),(200,240,200)).save(b,"PNG");sys.stdout.buffer.write(b.getvalue())',
  ]),
);

/** A red line across page `n` at y 200 (page pixels), from x 100 to 300. */
function ink(n: number): Stroke {
  const pts = Array.from({ length: 9 }, (_, i) => point(100 + 25 * i, 200, { timestamp: i * 8 }));
  return makeStroke({
    targetId: `docx-page:w1:${n}` as Stroke["targetId"],
    points: pts,
    brush: {
      id: "b",
      name: "b",
      kind: "ballpoint",
      color: "#ff0000",
      size: 8,
      opacity: 1,
      smoothing: 0,
    },
    bbox: { minX: 96, minY: 196, maxX: 304, maxY: 204 },
  });
}

const layer = (id: string, visible: boolean) =>
  ({ id, name: id, visible, locked: false, opacity: 1 }) as Layer;

async function exported(layers?: Layer[]) {
  const drawn: string[] = [];
  const result = await exportAnnotatedDocx({
    docId: "w1",
    title: "周报.docx",
    source: new Uint8Array([1]),
    strokes: [ink(2), { ...ink(3), targetId: "docx-page:other:3" as Stroke["targetId"] }],
    scope: { pageScope: "annotated" },
    ...(layers ? { layers } : {}),
    convert: async () => ["<p>一</p>", "<p>二</p>", "<p>三</p>"],
    renderPage: async (html) => {
      drawn.push(html);
      return PAGE_PNG;
    },
  });
  const file = join(dir, `out-${++seq}.pdf`);
  writeFileSync(file, new Uint8Array(await result.blob.arrayBuffer()));
  execFileSync("qpdf", ["--check", file]);
  return { result, file, drawn, raster: pdfPageRaster(file, 1, join(dir, `r-${seq}`)) };
}

describe("the annotated PDF of a DOCX document", () => {
  it("gives the page with ink as one A4-sized page, its picture under the ink", async () => {
    const { result, file, drawn, raster } = await exported();
    expect(result.name).toBe("周报.pdf");
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
    expect(info).toMatch(/Pages:\s+1\n/);
    expect(info).toMatch(/Page size:\s+595\.5 x 842\.25 pts/);
    expect(drawn).toEqual(["<p>二</p>"]);
    // 0.75 pt per page pixel: the line lies at y 150, from x 75 to 225.
    const [r, g, b] = raster.at(150, 150);
    expect([r! > 200, g! < 80, b! < 80]).toEqual([true, true, true]);
    const [pr, pg, pb] = raster.at(150, 400);
    expect([pr, pg, pb].map((c, i) => Math.abs(c! - [200, 240, 200][i]!) <= 3)).toEqual([
      true,
      true,
      true,
    ]);
  });

  it("leaves the pictures out when the base layer is hidden", async () => {
    const { drawn, raster } = await exported([layer("base", false), layer("tool:gel", true)]);
    expect(drawn).toEqual([]);
    expect(raster.at(150, 400)).toEqual([255, 255, 255]);
  });

  it("names the document it cannot read", async () => {
    await expect(
      exportAnnotatedDocx({
        docId: "w1",
        title: "坏",
        source: new Uint8Array([1]),
        strokes: [],
        scope: { pageScope: "all" },
        convert: async () => {
          throw new Error("not a zip");
        },
        renderPage: async () => PAGE_PNG,
      }),
    ).rejects.toThrow("无法读取《坏》");
  });
});

describe("the page-note and global-canvas pages of a DOCX document", () => {
  const onTarget = (targetId: string) => ({ ...ink(1), targetId: targetId as Stroke["targetId"] });
  const strokes = [
    ink(2),
    onTarget("pdf-scratch-page:w1:2"),
    // Notes of a page not exported, and of another document: no page.
    onTarget("pdf-scratch-page:w1:3"),
    onTarget("pdf-scratch-page:other:2"),
    onTarget("pdf-scratch-doc:w1"),
  ];

  it.each([
    { scratchpad: true, texts: ["", "Scratchpad / Page 2", "Global Canvas"] },
    { scratchpad: false, texts: [""] },
  ])("scratchpad $scratchpad", async ({ scratchpad, texts }) => {
    const result = await exportAnnotatedDocx({
      docId: "w1",
      title: "周报.docx",
      source: new Uint8Array([1]),
      strokes,
      scope: { pageScope: "annotated" },
      scratchpad,
      convert: async () => ["<p>一</p>", "<p>二</p>", "<p>三</p>"],
      renderPage: async () => PAGE_PNG,
    });
    const file = join(dir, `scratch-${++seq}.pdf`);
    writeFileSync(file, new Uint8Array(await result.blob.arrayBuffer()));
    execFileSync("qpdf", ["--check", file]);
    const info = execFileSync("pdfinfo", ["-f", "1", "-l", "9", file], { encoding: "utf8" });
    expect(info).toMatch(new RegExp(`Pages:\\s+${texts.length}\\n`));
    expect(info).toMatch(/Page\s+1 size:\s+595\.5 x 842\.25 pts/);
    texts.forEach((text, i) => {
      const page = `${i + 1}`;
      const shown = execFileSync("pdftotext", ["-f", page, "-l", page, file, "-"], {
        encoding: "utf8",
      }).trim();
      expect(shown).toBe(text);
      if (i === 0) return;
      expect(info).toMatch(new RegExp(`Page\\s+${page} size:\\s+595\\.28 x 841\\.89 pts`));
      // The line at 1.5× under the title: x 56..356, y 76 from the top.
      const raster = pdfPageRaster(file, i + 1, join(dir, `s-${++seq}`));
      const red = Array.from({ length: 40 }, (_, k) => raster.at(70 + k * 7, 76)).filter(
        ([r, g, b]) => r! > 200 && g! < 80 && b! < 80,
      );
      expect(red.length).toBe(40);
    });
  });
});
