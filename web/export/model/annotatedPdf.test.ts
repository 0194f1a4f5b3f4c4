import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PDFDocument, PDFName, PDFNumber, StandardFonts, degrees } from "pdf-lib";
import { readPpm } from "./testdata/ppm";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import type { Layer } from "../../core/layers";
import type { Stroke } from "../../core/stroke";
import { pdfColor, writeAnnotatedPdf, type PdfPageContent } from "./annotatedPdf";
import { exportAnnotatedPdf } from "./exportPdf";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("annotated-pdf-");
let seq = 0;

/** Pages 200 × 300: 1 plain with text, 2 rotated 90, 3 rotated 270, 4 with UserUnit 2. */
async function fixture(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 4; i++) {
    const page = doc.addPage([200, 300]);
    page.drawText(`Page ${i} text`, { x: 20, y: 20, size: 10, font });
    if (i === 2) page.setRotation(degrees(90));
    if (i === 3) page.setRotation(degrees(270));
    if (i === 4) page.node.set(PDFName.of("UserUnit"), PDFNumber.of(2));
  }
  return doc.save();
}

function save(bytes: Uint8Array): string {
  const file = join(dir, `out-${++seq}.pdf`);
  writeFileSync(file, bytes);
  execFileSync("qpdf", ["--check", file]);
  return file;
}

const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

/** Page 1-based raster at 72 DPI: width, height and RGB of a pixel. */
function raster(file: string, page: number) {
  const stem = join(dir, `r-${++seq}`);
  execFileSync("pdftoppm", [
    "-r",
    "72",
    "-f",
    `${page}`,
    "-l",
    `${page}`,
    "-singlefile",
    file,
    stem,
  ]);
  return readPpm(`${stem}.ppm`);
}

const isRed = ([r, g, b]: number[]) => r! > 200 && g! < 80 && b! < 80;
const isWhite = ([r, g, b]: number[]) => r! > 240 && g! > 240 && b! > 240;

function line(x0: number, y0: number, x1: number, y1: number, extra: Partial<Stroke> = {}): Stroke {
  const pts = Array.from({ length: 9 }, (_, i) =>
    point(x0 + ((x1 - x0) * i) / 8, y0 + ((y1 - y0) * i) / 8, { timestamp: i * 8 }),
  );
  return makeStroke({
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
    bbox: {
      minX: Math.min(x0, x1) - 4,
      minY: Math.min(y0, y1) - 4,
      maxX: Math.max(x0, x1) + 4,
      maxY: Math.max(y0, y1) + 4,
    },
    ...extra,
  });
}

const ink: PdfPageContent = { strokes: [line(40, 50, 120, 50)] };

describe("annotated PDF writer", () => {
  it("draws the ink where it was drawn on plain, rotated and UserUnit pages", async () => {
    const file = save(
      await writeAnnotatedPdf(await fixture(), { pages: [1, 2, 3, 4], getContent: () => ink }),
    );
    expect(run("pdfinfo", [file])).toMatch(/Pages:\s+4/);
    expect(run("pdftotext", [file, "-"])).toContain("Page 1 text");
    for (const page of [1, 2, 3, 4]) {
      const r = raster(file, page);
      // Page units are the reader's, which shows a UserUnit 2 page twice as large: the ink
      // keeps its place relative to the page, at half the user-space coordinates.
      const scale = (page === 4 ? 0.5 : 1) * (r.w / (page === 2 || page === 3 ? 300 : 200));
      expect([r.w, r.h]).toEqual(page === 2 || page === 3 ? [300, 200] : [200, 300]);
      expect(isRed(r.at(80 * scale, 50 * scale)), `page ${page} ink`).toBe(true);
      expect(isRed(r.at(80 * scale, 62 * scale)), `page ${page} below ink`).toBe(false);
      expect(isWhite(r.at(150 * scale, 150 * scale)), `page ${page} empty area`).toBe(true);
    }
  });

  it("draws a filled ellipse as its curve: inside filled, the box's corners empty", async () => {
    const ellipse = makeStroke({
      id: "e",
      points: [],
      layerId: "tool:shapes",
      shape: {
        kind: "ellipse",
        x1: 40,
        y1: 60,
        x2: 160,
        y2: 140,
        fillMode: "fill",
        strokeColor: "#ff0000",
        fillColor: "#ff0000",
        strokeWidth: 2,
        opacity: 1,
      },
      bbox: { minX: 40, minY: 60, maxX: 160, maxY: 140 },
    });
    const file = save(
      await writeAnnotatedPdf(await fixture(), {
        pages: [1],
        getContent: () => ({ strokes: [ellipse] }),
      }),
    );
    const r = raster(file, 1);
    for (const [x, y] of [
      [100, 100],
      [100, 64],
      [44, 100],
      [156, 100],
      // Inside the curve but outside the straight lines between its ends.
      [60, 72],
      [140, 128],
    ])
      expect(isRed(r.at(x!, y!)), `inside at ${x}, ${y}`).toBe(true);
    for (const [x, y] of [
      [46, 66],
      [154, 134],
      [100, 150],
    ])
      expect(isWhite(r.at(x!, y!)), `outside at ${x}, ${y}`).toBe(true);
  });

  it("widens crop and media boxes to ink drawn outside the page", async () => {
    const wide = { strokes: [line(150, 100, 240, 100)] };
    const file = save(
      await writeAnnotatedPdf(await fixture(), {
        pages: [1, 2],
        getContent: (p) => (p === 1 ? wide : ink),
      }),
    );
    const info = run("pdfinfo", ["-box", "-f", "1", "-l", "2", file]);
    expect(info).toMatch(/Page\s+1 MediaBox:\s+0\.00\s+0\.00\s+244\.00\s+300\.00/);
    expect(info).toMatch(/Page\s+1 CropBox:\s+0\.00\s+0\.00\s+244\.00\s+300\.00/);
    expect(info).toMatch(/Page\s+2 MediaBox:\s+0\.00\s+0\.00\s+200\.00\s+300\.00/);
    expect(isRed(raster(file, 1).at(236, 100))).toBe(true);
  });

  it("keeps size and rotation but no text with the base hidden, and groups a faded base", async () => {
    const src = await fixture();
    const hidden = save(
      await writeAnnotatedPdf(src, { pages: [2], baseOpacity: 0, getContent: () => ink }),
    );
    expect(run("pdfinfo", [hidden])).toMatch(/Page size:\s+200 x 300 pts[\s\S]*Page rot:\s+90/);
    expect(run("pdftotext", [hidden, "-"]).trim()).toBe("");
    expect(isRed(raster(hidden, 1).at(80, 50))).toBe(true);

    const faded = save(
      await writeAnnotatedPdf(src, { pages: [1], baseOpacity: 0.5, getContent: () => ink }),
    );
    expect(run("pdftotext", [faded, "-"])).toContain("Page 1 text");
    const json = JSON.parse(run("qpdf", ["--json", faded])) as {
      objects?: object;
      qpdf?: object[];
    };
    const text = JSON.stringify(json);
    expect(text).toMatch(/"\/Group":\s*\{[^}]*"\/S":\s*"\/Transparency"/);
  });

  it("fails with a clear message when no requested page exists", async () => {
    await expect(
      writeAnnotatedPdf(await fixture(), { pages: [9], getContent: () => ink }),
    ).rejects.toThrow("没有符合条件的页面");
    await expect(
      writeAnnotatedPdf(new TextEncoder().encode("not a pdf"), {
        pages: [1],
        getContent: () => ink,
      }),
    ).rejects.toThrow("无法读取 PDF 文件");
  });

  it.each([
    ["#f00", [1, 0, 0], 1],
    ["#ff000080", [1, 0, 0], 128 / 255],
    ["#0f08", [0, 1, 0], 136 / 255],
    ["red", [32 / 255, 33 / 255, 36 / 255], 1],
  ])("colour %s", (value, channels, alpha) => {
    const c = pdfColor(value);
    expect([c.color.red, c.color.green, c.color.blue].map((n) => n.toFixed(3))).toEqual(
      channels.map((n) => n.toFixed(3)),
    );
    expect(c.alpha).toBeCloseTo(alpha, 5);
  });

  it("draws a translucent eight-digit colour as a tint, not as dark grey", async () => {
    const tint = {
      strokes: [
        line(40, 50, 120, 50, {
          brush: {
            id: "b",
            name: "b",
            kind: "ballpoint",
            color: "#ff000080",
            size: 8,
            opacity: 1,
            smoothing: 0,
          },
        }),
      ],
    };
    const file = save(
      await writeAnnotatedPdf(await fixture(), { pages: [1], getContent: () => tint }),
    );
    const [r, g, b] = raster(file, 1).at(80, 50);
    expect(r).toBeGreaterThan(240);
    expect(g).toBeGreaterThan(100);
    expect(g).toBeLessThan(160);
    expect(b).toBeGreaterThan(100);
  });
});

describe("exporting a PDF document", () => {
  const onPage = (n: number) =>
    line(40, 50, 120, 50, { targetId: `pdf-page:d1:${n}` as Stroke["targetId"] });

  it.each([
    ["报告.pdf", "all", "", 4, "报告.pdf"],
    ['a/b:"c"', "annotated", "", 2, "a_b__c_.pdf"],
    ["x.PDF", "range", "3, 1", 2, "x.pdf"],
  ] as const)("%j scope %s %j → %i pages as %j", async (title, pageScope, range, pages, name) => {
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title,
      source: await fixture(),
      strokes: [
        onPage(1),
        onPage(3),
        { ...onPage(2), targetId: "pdf-page:other:2" as Stroke["targetId"] },
      ],
      scope: { pageScope, range },
    });
    expect(result.name).toBe(name);
    const file = save(new Uint8Array(await result.blob.arrayBuffer()));
    expect(run("pdfinfo", [file])).toMatch(new RegExp(`Pages:\\s+${pages}\\n`));
    // Page 1 of the output is source page 1 and carries its stroke.
    expect(isRed(raster(file, 1).at(80, 50))).toBe(true);
  });

  it("leaves hidden layers out and fades the pages with the base layer", async () => {
    const layer = (id: string, visible: boolean, opacity = 1) =>
      ({ id, name: id, visible, locked: false, opacity }) as Layer;
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "t",
      source: await fixture(),
      strokes: [onPage(1), { ...onPage(2), layerId: "hidden" }],
      scope: { pageScope: "all" },
      layers: [layer("base", false), layer("hidden", false), layer("tool:gel", true)],
    });
    const file = save(new Uint8Array(await result.blob.arrayBuffer()));
    expect(run("pdftotext", [file, "-"]).trim()).toBe("");
    expect(isRed(raster(file, 1).at(80, 50))).toBe(true);
    expect(isWhite(raster(file, 2).at(80, 50))).toBe(true);
  });

  it("says which document lacks its file or matching pages", async () => {
    const base = {
      docId: "d1",
      title: "报告",
      strokes: [],
      scope: { pageScope: "annotated" as const },
    };
    await expect(exportAnnotatedPdf({ ...base, source: undefined })).rejects.toThrow(
      "《报告》缺少原始文件",
    );
    await expect(exportAnnotatedPdf({ ...base, source: await fixture() })).rejects.toThrow(
      "《报告》没有符合条件的页面",
    );
  });
});
