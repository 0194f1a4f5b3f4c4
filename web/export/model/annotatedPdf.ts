// The annotated PDF: the source pages with the handwriting drawn on them as vector paths.
import { PDFDocument, PDFName, PDFNumber, PDFStream, rgb, type PDFPage } from "pdf-lib";
import { contentBounds as boardBounds } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { parseHex } from "../../render/paintStroke";
import { strokeVectorGeometry } from "../../render/strokeVector";
import type { Layer } from "../../core/layers";
import { INK_STEP_PT, INK_TOLERANCE_PT, InkForm, pdfPathOperators, userUnitOf } from "./pdfInk";
import { buildPageList, type PageListEntry } from "../../pdf/model/pageList";
import { isDarkPaper, paperOfVirtualPage, type Paper } from "../../core/paper";
import { drawPdfPaper } from "./pdfPaper";
import { A4_HEIGHT, A4_WIDTH, appendExtraPages } from "./pdfExtraPages";
import {
  drawLayeredPageContent,
  hasItems,
  type ItemRaster,
  type PageItems,
  type PdfMatrix,
} from "./pdfItems";

const num = (n: number) => {
  const r = Math.round(n * 10000) / 10000;
  return Number.isFinite(r) && !Object.is(r, -0) ? String(r) : "0";
};

export type { PdfMatrix };

export interface PdfPageContent {
  strokes: readonly Stroke[];
  /** Notes, pictures, clips, cards and page frames; drawn only with `renderItems`. */
  items?: PageItems;
}

export interface AnnotatedPdfOptions {
  /** 1-based positions in the page list (the numbers the reader shows), in output order; missing ones are skipped. */
  pages: readonly number[];
  /** The content drawn over a page, by the page's id (the number in its drawing target). */
  getContent: (pageId: number) => PdfPageContent | undefined;
  /** Inserted note pages and hidden source pages: the page list is the reader's. */
  virtualPages?: readonly unknown[];
  hiddenPages?: readonly unknown[];
  /** With `includeScratchpad`, pages for each exported page's notes and the global canvas. */
  docId?: string;
  includeScratchpad?: boolean;
  scratchpadPaper?: Paper;
  /** Content of the page-note and global-canvas surfaces, by drawing target. */
  getTargetContent?: (targetId: string) => PdfPageContent | undefined;
  /** 0 when the base layer is hidden, else its opacity. */
  baseOpacity?: number;
  /** Layer opacity by layer id; layers it leaves out count as fully visible. */
  layerOpacity?: (layerId: string) => number;
  /** The layers in order, for pages whose items are drawn. */
  layers?: readonly Layer[];
  /** Rasterises a page's items; without it a page shows its ink only. */
  renderItems?: ItemRaster;
}

const FALLBACK_INK = "#202124";

/** Colour and the alpha it carries; "#rgba" and "#rrggbbaa" fold their alpha into the opacity. */
export function pdfColor(value: string): { color: ReturnType<typeof rgb>; alpha: number } {
  const parsed = parseHex(value, true) ?? parseHex(FALLBACK_INK, false)!;
  const [r, g, b] = parsed.rgb as [number, number, number];
  const alpha = parsed.alpha ? parseInt(parsed.alpha, 16) / 255 : 1;
  return { color: rgb(r / 255, g / 255, b / 255), alpha };
}

/** Maps page units (y down from the visible top-left corner) to PDF user space. */
export function pageTransform(
  box: { x: number; y: number; width: number; height: number },
  rotation: number,
  userUnit = 1,
): PdfMatrix {
  const o = userUnit > 0 ? 1 / userUnit : 1;
  const { x, y, width: w, height: h } = box;
  switch ((((Math.round(rotation) % 360) + 360) % 360) as number) {
    case 90:
      return [0, o, -o, 0, x, y];
    case 180:
      return [-o, 0, 0, -o, x + w, y];
    case 270:
      return [0, -o, o, 0, x + w, y + h];
    default:
      return [o, 0, 0, o, x, y + h];
  }
}

const clamp01 = (n: number) => Math.min(1, Math.max(0, Number.isFinite(n) ? n : 1));

const rgbText = (value: string) => {
  const parsed = parseHex(value, true) ?? parseHex(FALLBACK_INK, false)!;
  const [r, g, b] = (parsed.rgb as [number, number, number]).map(
    (c) => Math.round((c / 255) * 1000) / 1000,
  );
  return { rgb: `${r} ${g} ${b}`, alpha: parsed.alpha ? parseInt(parsed.alpha, 16) / 255 : 1 };
};

/** Draws strokes into a page under `matrix`, layer by layer in stroke order. */
export function drawContentIntoPdfPage(
  page: PDFPage,
  content: PdfPageContent,
  matrix: PdfMatrix,
  layerOpacity: (layerId: string) => number = () => 1,
  darkPaper = false,
): void {
  const form = new InkForm(page);
  // Coordinates go out as whole steps of a fixed size on paper, whatever the
  // matrix's scale and the page's UserUnit.
  const scale =
    Math.sqrt(Math.abs(matrix[0] * matrix[3] - matrix[1] * matrix[2])) * userUnitOf(page);
  const raw = INK_STEP_PT / (scale > 0 && Number.isFinite(scale) ? scale : 1);
  // Bounded so the number is never written with an exponent, which PDF does not read.
  const step = Number(Math.min(1e4, Math.max(1e-4, raw)).toPrecision(4));
  const tolerance = (INK_TOLERANCE_PT / INK_STEP_PT) * step;
  const k = 1 / step;
  // Page units run down from the top: the matrix places them, the flip turns y.
  const ops: string[] = [
    "q",
    `${matrix.map(num).join(" ")} cm`,
    `${step} 0 0 ${-step} 0 0 cm`,
    "1 J",
    "1 j",
  ];
  const whole = (n: number) => String(Math.round(n * k));
  for (const stroke of content.strokes) {
    const layer = clamp01(layerOpacity(stroke.layerId));
    if (layer <= 0) continue;
    const geometry = strokeVectorGeometry(stroke, darkPaper);
    for (const path of geometry.paths) {
      const body = pdfPathOperators(path.commands, step, tolerance);
      if (!body) continue;
      const { rgb, alpha } = rgbText(path.color);
      const opacity = clamp01(path.opacity * alpha * layer);
      const blend =
        path.blend === "multiply" ? "Multiply" : path.blend === "screen" ? "Screen" : undefined;
      const draw = (width: number | undefined, share: number) => {
        ops.push("q", `/${form.state(opacity * share, blend)} gs`);
        if (width === undefined) ops.push(`${rgb} rg`, body, "f");
        else {
          ops.push(`${rgb} RG`, `${num(width * k)} w`);
          if (path.dash) ops.push(`[${path.dash.map((d) => num(d * k)).join(" ")}] 0 d`);
          ops.push(body, "S");
        }
        ops.push("Q");
      };
      if (path.width !== undefined && path.blur) {
        draw(path.width + 2 * path.blur, 0.12);
        draw(path.width + path.blur, 0.2);
      }
      draw(path.width, 1);
    }
    if (geometry.grain.length > 0) {
      const { rgb, alpha } = rgbText(geometry.grainColor);
      const opacity = clamp01(geometry.grainOpacity * alpha * layer);
      ops.push("q", `/${form.state(opacity)} gs`, `${rgb} rg`);
      for (const [x, y, s] of geometry.grain)
        ops.push(`${whole(x)} ${whole(y)} ${num(s * k)} ${num(s * k)} re`);
      ops.push("f", "Q");
    }
  }
  ops.push("Q");
  if (ops.length > 6) form.finish(ops.join("\n"));
}

interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

function contentBounds(content: PdfPageContent): Box | undefined {
  let box: Box | undefined;
  for (const s of content.strokes) {
    const b = s.bbox;
    if (![b.minX, b.minY, b.maxX, b.maxY].every(Number.isFinite)) continue;
    box = box
      ? {
          minX: Math.min(box.minX, b.minX),
          minY: Math.min(box.minY, b.minY),
          maxX: Math.max(box.maxX, b.maxX),
          maxY: Math.max(box.maxY, b.maxY),
        }
      : { ...b };
  }
  return box;
}

function itemBounds(items: PageItems): Box | undefined {
  return boardBounds({ ...items, strokes: [] });
}

function unionBox(a: Box | undefined, b: Box | undefined): Box | undefined {
  if (!a || !b) return a ?? b;
  return {
    minX: Math.min(a.minX, b.minX),
    minY: Math.min(a.minY, b.minY),
    maxX: Math.max(a.maxX, b.maxX),
    maxY: Math.max(a.maxY, b.maxY),
  };
}

/** Grows crop and media boxes so writing in the margins stays visible. */
function extendPageBoxes(page: PDFPage, bounds: Box, m: PdfMatrix): void {
  const xs: number[] = [];
  const ys: number[] = [];
  for (const [x, y] of [
    [bounds.minX, bounds.minY],
    [bounds.maxX, bounds.minY],
    [bounds.minX, bounds.maxY],
    [bounds.maxX, bounds.maxY],
  ] as const) {
    xs.push(m[0] * x + m[2] * -y + m[4]);
    ys.push(m[1] * x + m[3] * -y + m[5]);
  }
  const crop = page.getCropBox();
  const lo = { x: Math.min(...xs), y: Math.min(...ys) };
  const hi = { x: Math.max(...xs), y: Math.max(...ys) };
  if (
    lo.x >= crop.x &&
    lo.y >= crop.y &&
    hi.x <= crop.x + crop.width &&
    hi.y <= crop.y + crop.height
  )
    return;
  const union = (a: { x: number; y: number; width: number; height: number }) => {
    const x0 = Math.min(a.x, lo.x);
    const y0 = Math.min(a.y, lo.y);
    return {
      x: x0,
      y: y0,
      w: Math.max(a.x + a.width, hi.x) - x0,
      h: Math.max(a.y + a.height, hi.y) - y0,
    };
  };
  const c = union(crop);
  page.setCropBox(c.x, c.y, c.w, c.h);
  const media = page.getMediaBox();
  const mx = Math.min(media.x, c.x);
  const my = Math.min(media.y, c.y);
  page.setMediaBox(
    mx,
    my,
    Math.max(media.x + media.width, c.x + c.w) - mx,
    Math.max(media.y + media.height, c.y + c.h) - my,
  );
}

/** Writes the requested source pages with their handwriting as vector paths. */
export async function writeAnnotatedPdf(
  source: Uint8Array,
  options: AnnotatedPdfOptions,
): Promise<Uint8Array> {
  let input: PDFDocument;
  try {
    input = await PDFDocument.load(source, { ignoreEncryption: false });
  } catch (err) {
    throw new Error("无法读取 PDF 文件", { cause: err });
  }
  const list = buildPageList(input.getPageCount(), options.virtualPages, options.hiddenPages);
  const wanted: { position: number; entry: PageListEntry }[] = [];
  for (const p of options.pages)
    if (Number.isInteger(p) && p >= 1 && p <= list.length)
      wanted.push({ position: p, entry: list[p - 1]! });
  if (wanted.length === 0) throw new Error("没有符合条件的页面");
  const base = clamp01(options.baseOpacity ?? 1);
  const out = await PDFDocument.create();
  const isNote = (e: PageListEntry) => e.paper !== undefined;
  const copied =
    base === 1
      ? await out.copyPages(
          input,
          wanted.filter((w) => !isNote(w.entry)).map((w) => w.entry.id - 1),
        )
      : [];
  let next = 0;
  for (const { entry } of wanted) {
    if (isNote(entry)) {
      const page = out.addPage([A4_WIDTH, A4_HEIGHT]);
      const box = { x: 0, y: 0, width: A4_WIDTH, height: A4_HEIGHT };
      const matrix = pageTransform(box, 0);
      const paper =
        base > 0 ? paperOfVirtualPage(entry as Parameters<typeof paperOfVirtualPage>[0]) : null;
      if (paper)
        drawPdfPaper(
          page,
          { minX: 0, minY: 0, maxX: A4_WIDTH, maxY: A4_HEIGHT },
          paper,
          base,
          matrix,
        );
      const dark = paper ? isDarkPaper(paper) : false;
      await drawPageContent(out, page, options.getContent(entry.id), matrix, options, dark);
      continue;
    }
    const src = input.getPage(entry.id - 1);
    const unit = userUnitOf(src);
    const rotation = src.getRotation().angle;
    let page: PDFPage;
    if (base === 1) {
      page = out.addPage(copied[next++]!);
    } else {
      const media = src.getMediaBox();
      const crop = src.getCropBox();
      page = out.addPage([media.width, media.height]);
      page.setMediaBox(media.x, media.y, media.width, media.height);
      page.setCropBox(crop.x, crop.y, crop.width, crop.height);
      page.setRotation(src.getRotation());
      if (unit !== 1) page.node.set(PDFName.of("UserUnit"), PDFNumber.of(unit));
      if (base > 0 && src.node.Contents()) {
        const form = await out.embedPage(src, {
          left: crop.x,
          bottom: crop.y,
          right: crop.x + crop.width,
          top: crop.y + crop.height,
        });
        // A group, so the page's own overlaps do not show through each other.
        await form.embed();
        const stream = out.context.lookup(form.ref, PDFStream);
        stream.dict.set(PDFName.of("Group"), out.context.obj({ S: "Transparency", I: true }));
        page.drawPage(form, { x: crop.x, y: crop.y, opacity: base });
      }
    }
    const matrix = pageTransform(src.getCropBox(), rotation, unit);
    await drawPageContent(out, page, options.getContent(entry.id), matrix, options);
  }
  if (options.includeScratchpad && options.docId !== undefined && options.getTargetContent)
    await appendExtraPages(out, {
      docId: options.docId,
      pages: wanted.map((w) => ({ position: w.position, id: w.entry.id })),
      getContent: options.getTargetContent,
      ...(options.scratchpadPaper ? { paper: options.scratchpadPaper } : {}),
      ...(options.layers ? { layers: options.layers } : {}),
      draw: (page, content, matrix, dark) =>
        drawPageContent(out, page, content, matrix, options, dark),
    });
  return out.save();
}

/** One page's handwriting and items under `matrix`, its boxes grown to hold them. */
export async function drawPageContent(
  out: PDFDocument,
  page: PDFPage,
  content: PdfPageContent | undefined,
  matrix: PdfMatrix,
  options: Pick<AnnotatedPdfOptions, "layerOpacity" | "layers" | "renderItems">,
  darkPaper = false,
): Promise<void> {
  const items = options.renderItems && hasItems(content?.items) ? content!.items : undefined;
  if (!content || (content.strokes.length === 0 && !items)) return;
  const bounds = unionBox(contentBounds(content), items && itemBounds(items));
  if (bounds) extendPageBoxes(page, bounds, matrix);
  if (!items) {
    drawContentIntoPdfPage(page, content, matrix, options.layerOpacity, darkPaper);
    return;
  }
  await drawLayeredPageContent(
    out,
    page,
    { ...items, strokes: content.strokes },
    matrix,
    options.layers,
    options.renderItems!,
    (strokes, opacity) =>
      drawContentIntoPdfPage(page, { strokes }, matrix, () => opacity, darkPaper),
  );
}
