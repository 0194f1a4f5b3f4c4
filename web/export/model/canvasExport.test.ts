import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import { emptyBoardContent, type BoardContent } from "../../core/boardContent";
import { DEFAULT_PAPER } from "../../core/paper";
import type { Stroke } from "../../core/stroke";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { TOO_LARGE } from "../../render/selectionImage";
import { canvasAreaBounds, exportCanvas, type CanvasExportInput } from "./canvasExport";
import { PDF_TOO_LARGE } from "./canvasPdf";
import { writeCanvasSvg } from "./canvasSvg";
import { withPngDpi } from "./pngDpi";
import { readPpm } from "./testdata/ppm";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("canvas-export-");
let seq = 0;
// Debian's Python carries Pillow.
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

function line(x0: number, y: number, x1: number, kind = "ballpoint", color = "#ff0000"): Stroke {
  const pts = Array.from({ length: 9 }, (_, i) =>
    point(x0 + ((x1 - x0) * i) / 8, y, { timestamp: i * 8 }),
  );
  return makeStroke({
    id: `s-${++seq}`,
    points: pts,
    layerId: `tool:${kind}`,
    brush: { id: kind, name: kind, kind: kind as never, color, size: 8, opacity: 1, smoothing: 0 },
    bbox: { minX: Math.min(x0, x1) - 4, minY: y - 4, maxX: Math.max(x0, x1) + 4, maxY: y + 4 },
  });
}

const base = (
  content: BoardContent,
  extra: Partial<CanvasExportInput> = {},
): CanvasExportInput => ({
  title: "画布",
  format: "svg",
  scope: "content",
  content,
  padding: 0,
  scale: 1,
  ...extra,
});

function rsvgRaster(svg: string) {
  const stem = join(dir, `svg-${++seq}`);
  writeFileSync(`${stem}.svg`, svg);
  execFileSync("xmllint", ["--noout", `${stem}.svg`]);
  execFileSync("rsvg-convert", ["-f", "png", "-o", `${stem}.png`, `${stem}.svg`]);
  execFileSync(PYTHON, [
    "-c",
    "import sys;from PIL import Image;Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
    `${stem}.png`,
    `${stem}.ppm`,
  ]);
  return readPpm(`${stem}.ppm`);
}

const isRed = ([r, g, b]: number[]) => r! > 180 && g! < 110 && b! < 110;
const isWhiteish = ([r, g, b]: number[]) => r! > 235 && g! > 235 && b! > 225;

describe("300 DPI mark", () => {
  it("leaves exactly one pHYs, right after IHDR, at 11,811 pixels per metre", () => {
    // Pillow writes its own pHYs at 72 DPI; the rewrite must replace, not add.
    const src = join(dir, "dpi-src.png");
    execFileSync(PYTHON, [
      "-c",
      "import sys;from PIL import Image;Image.new('RGB',(6,4),(10,20,30)).save(sys.argv[1],dpi=(72,72))",
      src,
    ]);
    expect(run("pngcheck", ["-v", src])).toMatch(/pHYs/);
    const out = join(dir, "dpi-out.png");
    writeFileSync(out, withPngDpi(new Uint8Array(readFileSync(src)), 300));
    const report = run("pngcheck", ["-v", out]);
    const chunks = [...report.matchAll(/chunk (\w{4}) at offset/g)].map((m) => m[1]);
    expect(chunks.slice(0, 2)).toEqual(["IHDR", "pHYs"]);
    expect(chunks.filter((c) => c === "pHYs")).toHaveLength(1);
    expect(report).toMatch(/pHYs .*11811x11811 pixels\/meter/);
    expect(report).toMatch(/No errors detected/);
  });
});

describe("canvas area and size limits", () => {
  const wide = { ...emptyBoardContent(), strokes: [line(4, 1500, 19_996)] };
  const big = { ...wide, strokes: [...wide.strokes, line(4, 4, 10), line(4, 2996, 10)] };

  it.each([
    ["pdf", PDF_TOO_LARGE],
    ["png", TOO_LARGE],
  ] as const)("20,000 × 3,000 at 1× fails as %s with its message", async (format, message) => {
    expect(canvasAreaBounds(big, 0)).toEqual({ minX: 0, minY: 0, maxX: 20_000, maxY: 3000 });
    await expect(exportCanvas(base(big, { format }))).rejects.toThrow(message);
  });

  it.each([
    [
      "an empty canvas falls back to an A4 sheet",
      emptyBoardContent(),
      24,
      undefined,
      [0, 0, 794, 1123],
    ],
    [
      "the artboard wins over the content",
      wide,
      24,
      { minX: 10, minY: 20, maxX: 30, maxY: 40 },
      [10, 20, 30, 40],
    ],
    [
      "padding grows the content box",
      { ...emptyBoardContent(), strokes: [line(100, 100, 200)] },
      10,
      undefined,
      [86, 86, 214, 114],
    ],
  ])("%s", (_name, content, padding, artboard, box) => {
    const b = canvasAreaBounds(content, padding, artboard);
    expect([b.minX, b.minY, b.maxX, b.maxY]).toEqual(box);
  });

  it.each([
    ["selection", "请先选中要导出的内容"],
    ["artboard", "当前工作区未启用画板"],
  ] as const)("scope %s without one fails", async (scope, message) => {
    await expect(exportCanvas(base(wide, { scope }))).rejects.toThrow(message);
  });
});

describe("canvas PDF", () => {
  it("is one page of 0.75 pt per unit with the ink where it was drawn", async () => {
    const content = { ...emptyBoardContent(), strokes: [line(40, 50, 160)] };
    const result = await exportCanvas(
      base(content, { format: "pdf", padding: 20, paper: { ...DEFAULT_PAPER, tone: "white" } }),
    );
    expect(result.name).toBe("画布.pdf");
    const file = join(dir, "canvas.pdf");
    writeFileSync(file, new Uint8Array(await result.blob.arrayBuffer()));
    execFileSync("qpdf", ["--check", file]);
    // Bounds 16..184 × 26..74 → 168 × 48 units → 126 × 36 points.
    expect(run("pdfinfo", [file])).toMatch(/Page size:\s+126 x 36 pts/);
    execFileSync("pdftoppm", ["-r", "72", "-singlefile", file, join(dir, "canvas")]);
    const r = readPpm(join(dir, "canvas.ppm"));
    const at = (x: number, y: number) => r.at((x - 16) * 0.75, (y - 26) * 0.75);
    expect(isRed(at(100, 50))).toBe(true);
    expect(isWhiteish(at(100, 68))).toBe(true);
  });
});

describe("SVG writer", () => {
  const strokes = DRAWING_BRUSH_KINDS.map((kind, i) => line(20, 20 + 40 * i, 180, kind));
  const content: BoardContent = {
    ...emptyBoardContent(),
    strokes,
    notes: [
      {
        id: "n1",
        targetId: "board:doc-1",
        createdAt: 1,
        updatedAt: 1,
        x: 220,
        y: 20,
        width: 200,
        height: 120,
        collapsed: false,
        content: Array.from({ length: 10 }, (_, i) => `第${i + 1}行 <x> & "y"`).join("\n"),
      },
    ],
    images: [
      {
        id: "i1",
        targetId: "board:doc-1",
        createdAt: 1,
        x: 220,
        y: 160,
        width: 40,
        height: 40,
        imageDataUrl: "https://example.com/a.png",
      },
    ],
    docRefs: [
      {
        id: "d1",
        targetId: "board:doc-1",
        createdAt: 1,
        updatedAt: 1,
        x: 220,
        y: 220,
        width: 160,
        height: 96,
        docId: "doc-9",
        titleSnapshot: 'a "quoted" <title>',
        previewMode: "fit",
      },
    ],
    pageFrames: [
      {
        id: "f1",
        targetId: "board:doc-1",
        createdAt: 1,
        docId: "pdf-1",
        page: 3,
        x: 20,
        y: 320,
        w: 60,
        h: 80,
        z: 0,
      },
    ],
  };
  // A 1 × 1 blue PNG as the page frame's preview.
  const bluePng = (() => {
    const f = join(dir, "blue.png");
    execFileSync(PYTHON, [
      "-c",
      "import sys;from PIL import Image;Image.new('RGB',(3,4),(0,0,255)).save(sys.argv[1])",
      f,
    ]);
    return `data:image/png;base64,${readFileSync(f).toString("base64")}`;
  })();
  const bounds = { minX: 0, minY: 0, maxX: 440, maxY: 420 };

  it("parses, keeps text as text and leaves out web-address images", () => {
    const svg = writeCanvasSvg(content, bounds, {
      paper: { ...DEFAULT_PAPER, tone: "white", pattern: "grid" },
      pageFramePreview: () => bluePng,
    });
    const file = join(dir, "board.svg");
    writeFileSync(file, svg);
    execFileSync("xmllint", ["--noout", file]);
    const xpath = (q: string) => run("xmllint", ["--xpath", q, file]).trim();
    expect(xpath("string(//*[local-name()='title'])")).toBe('a "quoted" <title>');
    // Ten lines in a note 120 high: floor((120 − 36) / 17) = 4 shown, plus its header.
    expect(xpath("count(//*[local-name()='text'][contains(., '行')])")).toBe("4");
    expect(xpath("string(//*[local-name()='text'][contains(., '第1行')])")).toBe('第1行 <x> & "y"');
    expect(svg).not.toContain("example.com");
    expect(xpath("count(//*[local-name()='path'])")).not.toBe("0");
  });

  it("an attribute cannot break out of its quotes", () => {
    const evil = { ...content, pageFrames: [], strokes: [], notes: [], docRefs: [] };
    const svg = writeCanvasSvg(
      {
        ...evil,
        images: [
          { ...content.images[0]!, imageDataUrl: `data:image/png;base64,AAAA" onload="alert(1)` },
        ],
      },
      bounds,
    );
    const file = join(dir, "evil.svg");
    writeFileSync(file, svg);
    expect(run("xmllint", ["--xpath", "count(//@onload)", file]).trim()).toBe("0");
  });

  it("rsvg-convert draws every brush kind at its line and the page frame's preview", () => {
    const r = rsvgRaster(
      writeCanvasSvg(content, bounds, {
        paper: { ...DEFAULT_PAPER, tone: "white", pattern: "blank" },
        pageFramePreview: () => bluePng,
      }),
    );
    expect([r.w, r.h]).toEqual([440, 420]);
    DRAWING_BRUSH_KINDS.forEach((kind, i) => {
      const y = 20 + 40 * i;
      const onLine = r.at(100, y);
      expect(isWhiteish(onLine), `${kind} drawn at its line`).toBe(false);
      // The glow of neon reaches further than a pen's edge.
      const below = kind === "neon" ? 34 : 16;
      expect(isWhiteish(r.at(100, y + below)), `${kind} nothing below it`).toBe(true);
    });
    const [rr, gg, bb] = r.at(50, 360);
    expect(bb! > 200 && rr! < 40 && gg! < 40, "the frame shows its page").toBe(true);
  });
});
