// A 200-page PDF with 20,000 strokes through the annotated PDF writer, timed
// against pdf-lib copying and saving the same pages without ink, and sized
// against the same pages with their ink as a 2× PNG per page.
import { PDFDocument, StandardFonts } from "pdf-lib";
import type { Stroke } from "../../../web/core/stroke";
import type { TargetId } from "../../../web/core/targetId";
import { writeAnnotatedPdf } from "../../../web/export/model/annotatedPdf";
import { paintStroke, type Ctx2D } from "../../../web/render/paintStroke";

const PAGES = 200;
const PAGE_W = 595;
const PAGE_H = 842;
const PNG_SCALE = 2;

async function sourcePdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([PAGE_W, PAGE_H]);
    for (let line = 0; line < 40; line++)
      page.drawText(`Page ${i} line ${line} of the benchmark source text`, {
        x: 40,
        y: PAGE_H - 40 - line * 18,
        size: 10,
        font,
      });
  }
  return doc.save();
}

function stroke(page: number, i: number): Stroke {
  const x0 = 40 + (i % 10) * 50;
  const y0 = 60 + Math.floor(i / 10) * 75;
  const points = Array.from({ length: 16 }, (_, k) => ({
    x: x0 + k * 2.5,
    y: y0 + Math.sin(k / 2) * 8,
    pressure: 0.4 + (k % 5) / 10,
    tiltX: 0,
    tiltY: 0,
    timestamp: k * 8,
  }));
  return {
    id: `s${page}-${i}`,
    targetId: `pdf-page:bench:${page}` as TargetId,
    layerId: "tool:gel",
    points,
    brush: {
      id: "gel",
      name: "gel",
      kind: "gel",
      color: "#1a4fd8",
      size: 2.5,
      opacity: 1,
      smoothing: 0.3,
    },
    bbox: { minX: x0 - 3, minY: y0 - 11, maxX: x0 + 41, maxY: y0 + 11 },
    cluster_id: null,
    dirty: false,
    createdAt: 1,
    updatedAt: 1,
  };
}

async function inkAsPng(page: readonly Stroke[]): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(PAGE_W * PNG_SCALE, PAGE_H * PNG_SCALE);
  const ctx = canvas.getContext("2d")! as unknown as Ctx2D;
  ctx.setTransform(PNG_SCALE, 0, 0, PNG_SCALE, 0, 0);
  for (const s of page) paintStroke(ctx, s, false, true, undefined, 1);
  const blob = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await blob.arrayBuffer());
}

async function time<T>(run: () => Promise<T>): Promise<{ ms: number; value: T }> {
  const start = performance.now();
  const value = await run();
  return { ms: performance.now() - start, value };
}

async function runExportPdfBench() {
  const source = await sourcePdf();
  const byPage = new Map<number, Stroke[]>();
  for (let p = 1; p <= PAGES; p++)
    byPage.set(
      p,
      Array.from({ length: 100 }, (_, i) => stroke(p, i)),
    );
  const pages = Array.from({ length: PAGES }, (_, i) => i + 1);

  // Warm both paths once, then measure.
  const copy = async () => {
    const input = await PDFDocument.load(source);
    const out = await PDFDocument.create();
    for (const p of await out.copyPages(
      input,
      pages.map((n) => n - 1),
    ))
      out.addPage(p);
    return out.save();
  };
  const ours = () =>
    writeAnnotatedPdf(source, { pages, getContent: (p) => ({ strokes: byPage.get(p) ?? [] }) });
  await copy();
  await ours();
  const plain = await time(copy);
  const vector = await time(ours);
  // Strokes never painted nor exported before: their outlines are worked out too.
  const fresh = new Map([...byPage].map(([p, list]) => [p, list.map((s) => structuredClone(s))]));
  const cold = await time(() =>
    writeAnnotatedPdf(source, { pages, getContent: (p) => ({ strokes: fresh.get(p) ?? [] }) }),
  );

  const pngs: Uint8Array[] = [];
  for (const p of pages) pngs.push(await inkAsPng(byPage.get(p)!));
  const input = await PDFDocument.load(source);
  const out = await PDFDocument.create();
  const copied = await out.copyPages(
    input,
    pages.map((n) => n - 1),
  );
  for (let i = 0; i < copied.length; i++) {
    const page = out.addPage(copied[i]!);
    const image = await out.embedPng(pngs[i]!);
    page.drawImage(image, { x: 0, y: 0, width: PAGE_W, height: PAGE_H });
  }
  const raster = await out.save();
  return {
    timeOurs: vector.ms,
    timeCopy: plain.ms,
    timeCold: cold.ms,
    sizeOurs: vector.value.byteLength,
    sizePng: raster.byteLength,
    sizeCopy: plain.value.byteLength,
  };
}

(window as unknown as { runExportPdfBench: typeof runExportPdfBench }).runExportPdfBench =
  runExportPdfBench;
document.title = "ready";
