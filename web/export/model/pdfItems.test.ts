import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";
import type { BBox } from "../../core/boardContent";
import type { Layer } from "../../core/layers";
import type { Stroke } from "../../core/stroke";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { exportAnnotatedPdf } from "./exportPdf";
import type { ItemRaster, PageItems } from "./pdfItems";
import { pdfPageRaster } from "./testdata/ppm";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("pdf-items-");
let seq = 0;

/** A solid PNG made by Pillow. */
const solidPng = (rgb: [number, number, number]) =>
  new Uint8Array(
    execFileSync("/usr/bin/python3", [
      "-c",
      `import sys,io;from PIL import Image;b=io.BytesIO();Image.new("RGB",(8,8),(${rgb.join(",")})).save(b,"PNG");sys.stdout.buffer.write(b.getvalue())`,
    ]),
  );
const GREEN = solidPng([0, 200, 0]);
const BLUE = solidPng([0, 0, 255]);

/** Page frames come out green, other items blue; every call is kept. */
function recordingRaster() {
  const calls: { kinds: string[]; bounds: BBox; opacity: number }[] = [];
  const raster: ItemRaster = async (items, bounds, opacity) => {
    const kinds = (["notes", "images", "clips", "pageFrames"] as const).filter(
      (k) => items[k].length > 0,
    );
    calls.push({ kinds, bounds, opacity });
    return kinds.includes("pageFrames") ? GREEN : BLUE;
  };
  return { raster, calls };
}

async function source(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let i = 0; i < 3; i++) doc.addPage([200, 300]);
  return doc.save();
}

const note = (page: number, x: number, y: number, w: number, h: number, layerId = "base") => ({
  id: `n${++seq}`,
  targetId: `pdf-page:d1:${page}`,
  layerId,
  x,
  y,
  width: w,
  height: h,
  content: "笔记",
  collapsed: false,
  updatedAt: 1,
  createdAt: 1,
});
const frame = (page: number, x: number, y: number, w: number, h: number) => ({
  id: `f${++seq}`,
  targetId: `pdf-page:d1:${page}`,
  layerId: "base",
  docId: "other",
  page: 1,
  x,
  y,
  w,
  h,
  z: 0,
  createdAt: 1,
});
const items = (extra: Partial<Record<keyof PageItems, unknown[]>>) =>
  ({ notes: [], images: [], clips: [], pageFrames: [], docRefs: [], ...extra }) as PageItems;

function redLine(x0: number, x1: number, y: number): Stroke {
  const pts = Array.from({ length: 9 }, (_, i) =>
    point(x0 + ((x1 - x0) * i) / 8, y, { timestamp: i * 8 }),
  );
  return makeStroke({
    targetId: "pdf-page:d1:1" as Stroke["targetId"],
    points: pts,
    brush: {
      id: "b",
      name: "b",
      kind: "ballpoint",
      color: "#ff0000",
      size: 10,
      opacity: 1,
      smoothing: 0,
    },
    bbox: { minX: x0 - 5, minY: y - 5, maxX: x1 + 5, maxY: y + 5 },
  });
}

function saved(bytes: Uint8Array): string {
  const file = join(dir, `out-${++seq}.pdf`);
  writeFileSync(file, bytes);
  execFileSync("qpdf", ["--check", file]);
  return file;
}

const raster = (file: string, page: number) => pdfPageRaster(file, page, join(dir, `r-${++seq}`));

const colour = ([r, g, b]: number[]) =>
  r! > 200 && g! < 80 && b! < 80
    ? "red"
    : r! < 60 && g! > 150 && b! < 60
      ? "green"
      : r! < 60 && g! < 60 && b! > 200
        ? "blue"
        : r! > 240 && g! > 240 && b! > 240
          ? "white"
          : `rgb(${r},${g},${b})`;

describe("notes, pictures and page frames on exported PDF pages", () => {
  it("draws a layer's frames under its ink and its other items over it", async () => {
    const { raster: render, calls } = recordingRaster();
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "t",
      source: await source(),
      strokes: [redLine(20, 180, 100)],
      // The frame covers the line's left half, the note its right half.
      items: items({ pageFrames: [frame(1, 10, 80, 80, 40)], notes: [note(1, 110, 80, 80, 40)] }),
      renderItems: render,
      scope: { pageScope: "all" },
    });
    const file = saved(new Uint8Array(await result.blob.arrayBuffer()));
    const page = raster(file, 1);
    expect(
      [
        [50, 100],
        [50, 85],
        [150, 100],
        [100, 100],
        [100, 200],
      ].map(([x, y]) => colour(page.at(x!, y!))),
    ).toEqual(["red", "green", "blue", "red", "white"]);
    expect(calls.map((c) => c.kinds)).toEqual([["pageFrames"], ["notes"]]);
    expect(calls[1]!.bounds).toEqual({ minX: 110, minY: 80, maxX: 190, maxY: 120 });
  });

  it.each([
    ["an item alone makes a page annotated", "annotated", [note(2, 20, 20, 40, 40)], 1, 200, 40],
    // 40 units past the right edge widen the page as ink there does.
    ["an item past the edge widens the page", "all", [note(1, 190, 20, 50, 40)], 3, 240, 215],
  ] as const)("%s", async (_name, pageScope, notes, pages, width, inkX) => {
    const { raster: render } = recordingRaster();
    const result = await exportAnnotatedPdf({
      docId: "d1",
      title: "t",
      source: await source(),
      strokes: [],
      items: items({ notes: [...notes] }),
      renderItems: render,
      scope: { pageScope },
    });
    const file = saved(new Uint8Array(await result.blob.arrayBuffer()));
    const info = execFileSync("pdfinfo", ["-box", file], { encoding: "utf8" });
    expect(info).toMatch(new RegExp(`Pages:\\s+${pages}\\n`));
    expect(info).toMatch(new RegExp(`CropBox:\\s+0\\.00\\s+0\\.00\\s+${width}\\.00\\s+300\\.00`));
    expect(colour(raster(file, 1).at(inkX, 40))).toBe("blue");
  });

  it("leaves items of hidden layers out and fades them with their layer", async () => {
    const { raster: render, calls } = recordingRaster();
    const layer = (id: string, visible: boolean, opacity = 1) =>
      ({ id, name: id, visible, locked: false, opacity }) as Layer;
    await exportAnnotatedPdf({
      docId: "d1",
      title: "t",
      source: await source(),
      strokes: [],
      items: items({ notes: [note(1, 10, 10, 20, 20, "faded"), note(1, 60, 60, 20, 20, "off")] }),
      renderItems: render,
      layers: [layer("base", true), layer("faded", true, 0.5), layer("off", false)],
      scope: { pageScope: "all" },
    });
    expect(calls.map((c) => [c.bounds.minX, c.opacity])).toEqual([[10, 0.5]]);
  });
});
