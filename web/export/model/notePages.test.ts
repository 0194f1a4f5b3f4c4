// Exported pages follow the reader's page list: inserted note pages come out as
// A4 pages of their own with their paper and ink, hidden pages stay out.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { fourPages, redLine } from "./testdata/pageFixtures";
import type { Layer } from "../../core/layers";
import { pdfPageRaster } from "./testdata/ppm";
import { exportAnnotatedPdf } from "./exportPdf";
import { pagePositionOf, type PageScope } from "./pageRange";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("note-pages-");
let seq = 0;
const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

async function written(result: { blob: Blob }) {
  const file = join(dir, `out-${++seq}.pdf`);
  writeFileSync(file, new Uint8Array(await result.blob.arrayBuffer()));
  execFileSync("qpdf", ["--check", file]);
  const count = Number(/Pages:\s+(\d+)/.exec(run("pdfinfo", [file]))![1]);
  const pages = Array.from({ length: count }, (_, i) => {
    const n = String(i + 1);
    const size = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(
      run("pdfinfo", ["-f", n, "-l", n, file]).replace(/Page\s+\d+ size/, "Page size"),
    )!;
    const text = run("pdftotext", ["-f", n, "-l", n, file, "-"]).trim();
    return { size: `${Number(size[1])}x${Number(size[2])}`, text };
  });
  return { file, pages };
}

// Source pages 1..4; note page 5 (grid) after page 1, note page 6 at the front; page 2 hidden.
// The reader shows: 6, 1, 5, 3, 4.
const virtualPages = [
  { id: 5, afterPage: 1, paper: "grid" },
  { id: 6, afterPage: 0, paper: "blank" },
];
const hiddenPages = [2];
const NOTE = "595.28x841.89";
const SOURCE = "200x300";

describe("exporting by the reader's page positions", () => {
  it.each<[string, PageScope, string, number[], [string, string][]]>([
    [
      "all",
      "all",
      "",
      [],
      [
        [NOTE, ""],
        [SOURCE, "Source 1"],
        [NOTE, ""],
        [SOURCE, "Source 3"],
        [SOURCE, "Source 4"],
      ],
    ],
    [
      "range 3-4",
      "range",
      "3-4",
      [],
      [
        [NOTE, ""],
        [SOURCE, "Source 3"],
      ],
    ],
    [
      "selected 2, 5",
      "selected",
      "",
      [5, 2],
      [
        [SOURCE, "Source 1"],
        [SOURCE, "Source 4"],
      ],
    ],
    [
      "annotated",
      "annotated",
      "",
      [],
      [
        [NOTE, ""],
        [SOURCE, "Source 3"],
      ],
    ],
  ])("%s", async (_, pageScope, range, selectedPages, expected) => {
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [redLine("pdf-page:d1:5"), redLine("pdf-page:d1:3"), redLine("pdf-page:d1:2")],
      scope: { pageScope, range, selectedPages },
      virtualPages,
      hiddenPages,
    });
    const { pages } = await written(result);
    expect(pages.map((p) => [p.size, p.text])).toEqual(expected);
  });

  it("draws a note page's paper and its ink, the source pages keep theirs", async () => {
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [redLine("pdf-page:d1:5", 40, 120, 100), redLine("pdf-page:d1:3", 40, 120, 60)],
      scope: { pageScope: "range", range: "3, 4" },
      virtualPages,
      hiddenPages,
    });
    const { file } = await written(result);
    const note = pdfPageRaster(file, 1, join(dir, `r-${++seq}`));
    expect(note.w).toBeGreaterThanOrEqual(595);
    const [r, g, b] = note.at(80, 100) as [number, number, number];
    expect(r > 200 && g < 80 && b < 80, "ink on the note page").toBe(true);
    // Grid paper: the kokuyo tone between the lines, the line colour on a multiple of 28.
    expect(note.at(300, 300 + 14)).toEqual([0xf8, 0xf7, 0xf0]);
    const onLine = note.at(300 + 14, 308);
    expect(onLine[2]! > onLine[0]!, `grid line blue-grey at 308, got ${onLine}`).toBe(true);
    const page = pdfPageRaster(file, 2, join(dir, `r-${++seq}`));
    expect([page.w, page.h]).toEqual([200, 300]);
    expect(page.at(80, 60)[1]! < 80, "ink on source page 3").toBe(true);
    expect(page.at(150, 150)).toEqual([255, 255, 255]);
  });

  it("keeps a note page's size but leaves its paper out with the base layer hidden", async () => {
    const layers = [
      { id: "base", name: "base", visible: false, locked: false, opacity: 1 },
    ] as Layer[];
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [redLine("pdf-page:d1:5", 40, 120, 100)],
      scope: { pageScope: "selected", selectedPages: [3] },
      virtualPages,
      hiddenPages,
      layers,
    });
    const { file, pages } = await written(result);
    expect(pages.map((p) => p.size)).toEqual([NOTE]);
    const note = pdfPageRaster(file, 1, join(dir, `r-${++seq}`));
    expect(note.at(300, 314)).toEqual([255, 255, 255]);
    expect(note.at(80, 100)[1]! < 80).toBe(true);
  });
});

describe("a note page's paper", () => {
  it("is the paper the reader shows: its own record over the pattern name", async () => {
    const ruledWhite = { pattern: "ruled", tone: "white", spacing: 40, opacity: 1 };
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [],
      scope: { pageScope: "all" },
      virtualPages: [{ id: 5, afterPage: 0, paper: "grid", paperConfig: ruledWhite }],
    });
    const { file } = await written(result);
    const note = pdfPageRaster(file, 1, join(dir, `r-${++seq}`));
    // White between the lines, a line every 40 units down the page, none across it.
    expect(note.at(300, 420)).toEqual([255, 255, 255]);
    expect(note.at(400, 420)).toEqual([255, 255, 255]);
    const line = note.at(300, 400);
    expect(line[0]! < 250 && line[2]! > line[0]!, `ruled line at 400: ${line}`).toBe(true);
  });
});

describe("paper patterns on a note page", () => {
  // Kokuyo paper, lines every 28 units: what must differ from the paper and what must not.
  const BG = [0xf8, 0xf7, 0xf0];
  const off = (c: number[]) => c.some((v, i) => Math.abs(v - BG[i]!) > 3);
  it.each<[string, [number, number][], [number, number][]]>([
    [
      "blank",
      [],
      [
        [280, 300],
        [294, 308],
        [140, 314],
      ],
    ],
    ["ruled", [[294, 308]], [[280, 314]]],
    [
      "grid",
      [
        [294, 308],
        [280, 314],
      ],
      [[294, 314]],
    ],
    [
      "dot-ruled",
      [
        [294, 308],
        [280, 308],
      ],
      [[280, 314]],
    ],
    [
      "dot",
      [[280, 308]],
      [
        [294, 308],
        [280, 294],
      ],
    ],
    [
      "engineering",
      [
        [294, 280],
        [280, 294],
      ],
      [[294, 294]],
    ],
    [
      "isometric",
      [
        [280, 314],
        [294, 313],
      ],
      [[294, 294]],
    ],
    [
      "cornell",
      [
        [294, 308],
        [140, 314],
      ],
      [[168, 314]],
    ],
  ])("%s", async (pattern, marked, plain) => {
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [],
      scope: { pageScope: "all" },
      virtualPages: [{ id: 5, afterPage: 0, paper: pattern }],
      hiddenPages: [1, 2, 3, 4],
    });
    const { file } = await written(result);
    const r = pdfPageRaster(file, 1, join(dir, `r-${++seq}`));
    for (const [x, y] of marked) expect(off(r.at(x, y)), `${pattern} marks ${x}, ${y}`).toBe(true);
    for (const [x, y] of plain)
      expect(off(r.at(x, y)), `${pattern} leaves ${x}, ${y}: ${r.at(x, y)}`).toBe(false);
    if (pattern === "cornell") {
      const [red, , blue] = r.at(140, 314);
      expect(red! > blue!, "the margin line is red").toBe(true);
    }
  });
});

describe("the reader's position of a page target", () => {
  const doc = { pageCount: 4, virtualPages, hiddenPages };
  it.each([
    [doc, 6, 1],
    [doc, 1, 2],
    [doc, 5, 3],
    [doc, 3, 4],
    [doc, 4, 5],
    // A list it cannot build leaves the number as it is.
    [{ virtualPages: "x" }, 3, 3],
    [{ pageCount: 4 }, 3, 3],
  ])("%j page %i is shown as %i", (d, id, position) => {
    expect(pagePositionOf(d, id)).toBe(position);
  });

  it("exports the note page being read as the current page", async () => {
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "讲义",
      source: await fourPages(),
      strokes: [],
      scope: { pageScope: "current", currentPage: pagePositionOf(doc, 5) },
      virtualPages,
      hiddenPages,
    });
    expect((await written(result)).pages.map((p) => p.size)).toEqual([NOTE]);
  });
});
