// The pages after an annotated PDF's own: each exported page's notes and then
// the global canvas, titled, fitted on A4, only for surfaces that show something.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { fourPages, redLine } from "./testdata/pageFixtures";
import { DEFAULT_LAYERS, type Layer } from "../../core/layers";
import { pdfPageRaster } from "./testdata/ppm";
import { exportAnnotatedPdf, type DocumentExportInput } from "./exportPdf";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("extra-pages-");
let seq = 0;
const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

const isRed = ([r, g, b]: number[]) => r! > 200 && g! < 80 && b! < 80;

async function exported(input: Partial<DocumentExportInput>) {
  const result = await exportAnnotatedPdf({
    docId: "d1",
    title: "讲义",
    source: await fourPages(),
    strokes: [],
    scope: { pageScope: "all" },
    ...input,
  });
  const file = join(dir, `out-${++seq}.pdf`);
  writeFileSync(file, new Uint8Array(await result.blob.arrayBuffer()));
  execFileSync("qpdf", ["--check", file]);
  const count = Number(/Pages:\s+(\d+)/.exec(run("pdfinfo", [file]))![1]);
  const info = run("pdfinfo", ["-f", "1", "-l", String(count), file]);
  const sizes = [...info.matchAll(/Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/g)].map(
    (m) => `${Number(m[1])}x${Number(m[2])}`,
  );
  const texts = Array.from({ length: count }, (_, i) =>
    run("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), file, "-"]).trim(),
  );
  return { file, sizes, texts };
}

// The reader shows 6 (a note page), 1, 5 (a note page), 3, 4; source page 2 is hidden.
const pageList = {
  virtualPages: [
    { id: 5, afterPage: 1, paper: "grid" },
    { id: 6, afterPage: 0, paper: "blank" },
  ],
  hiddenPages: [2],
};
const A4 = "595.28x841.89";
const hiddenLayer = DEFAULT_LAYERS.map((l) =>
  l.id === "tool:pencil" ? ({ ...l, visible: false } as Layer) : l,
);

describe("page-note and global-canvas pages", () => {
  it.each<[string, Partial<DocumentExportInput>, string[], string[]]>([
    [
      "notes of exported pages by their shown number, then the global canvas",
      {
        scope: { pageScope: "range", range: "1, 4" },
        strokes: [
          redLine("pdf-scratch-page:d1:3", 40, 120, 50),
          // Page 4 is not exported, page 6's notes are empty: no pages for them.
          redLine("pdf-scratch-page:d1:4", 40, 120, 50),
          redLine("pdf-scratch-doc:d1", 100, 1100, 200),
        ],
      },
      [A4, "200x300", A4, A4],
      ["", "Source 3", "Scratchpad / Page 4", "Global Canvas"],
    ],
    [
      "a note page's own notes",
      {
        scope: { pageScope: "selected", selectedPages: [3] },
        strokes: [redLine("pdf-scratch-page:d1:5", 40, 120, 50)],
      },
      [A4, A4],
      ["", "Scratchpad / Page 3"],
    ],
    [
      "nothing without the option",
      {
        scope: { pageScope: "range", range: "4" },
        scratchpad: false,
        strokes: [
          redLine("pdf-scratch-page:d1:3", 40, 120, 50),
          redLine("pdf-scratch-doc:d1", 0, 90, 9),
        ],
      },
      ["200x300"],
      ["Source 3"],
    ],
    [
      "nothing for notes on hidden layers only",
      {
        scope: { pageScope: "range", range: "4" },
        layers: hiddenLayer,
        strokes: [redLine("pdf-scratch-page:d1:3", 40, 120, 50, "tool:pencil")],
      },
      ["200x300"],
      ["Source 3"],
    ],
  ])("%s", async (_, input, sizes, texts) => {
    const out = await exported({ scratchpad: true, ...pageList, ...input });
    expect(out.sizes).toEqual(sizes);
    expect(out.texts).toEqual(texts);
  });

  it("fits the content under the title on the paper, the title in #53607b", async () => {
    const { file } = await exported({
      ...pageList,
      scratchpad: true,
      scratchpadPaper: { pattern: "blank", tone: "kokuyo", spacing: 24, opacity: 0.5 },
      scope: { pageScope: "range", range: "4" },
      strokes: [
        // Bounds 24..136 × 34..66 once grown by 12: scale 1.5, placed at (32, 52).
        redLine("pdf-scratch-page:d1:3", 40, 120, 50),
        // Bounds 84..1116 wide: scaled down to the page's width less 64.
        redLine("pdf-scratch-doc:d1", 100, 1100, 200),
      ],
    });
    const notes = pdfPageRaster(file, 2, join(dir, `r-${++seq}`));
    expect(isRed(notes.at(116, 76)), "ink at 1.5×").toBe(true);
    expect(isRed(notes.at(60, 76))).toBe(true);
    expect(isRed(notes.at(116, 88)), "below the ink").toBe(false);
    // The paper covers the content's bounds only.
    expect(notes.at(190, 60)).toEqual([0xf8, 0xf7, 0xf0]);
    expect(notes.at(230, 60)).toEqual([255, 255, 255]);
    expect(notes.at(300, 400)).toEqual([255, 255, 255]);
    let darkest = [255, 255, 255];
    for (let y = 20; y <= 38; y++)
      for (let x = 32; x <= 160; x++) {
        const c = notes.at(x, y);
        if (c[0]! + c[1]! + c[2]! < darkest[0]! + darkest[1]! + darkest[2]!) darkest = c;
      }
    const title = [0x53, 0x60, 0x7b];
    darkest.forEach((c, i) => expect(Math.abs(c - title[i]!), `title ${darkest}`).toBeLessThan(24));

    const global = pdfPageRaster(file, 3, join(dir, `r-${++seq}`));
    const s = (595.28 - 64) / 1032;
    const y = Math.round(52 + (200 - 184) * s);
    for (const wx of [110, 600, 1090])
      expect(isRed(global.at(32 + (wx - 84) * s, y)), `global ink at ${wx}`).toBe(true);
    expect(isRed(global.at(300, y + 20))).toBe(false);
  });
});
