// Paper drawn into a PDF page as vector fills and lines: the background and the
// pattern the canvas paints, in world units under the content's matrix.
import type { PDFPage } from "pdf-lib";
import type { BBox } from "../../core/boardContent";
import { isDarkPaper, paperBackground, paperLineColor, type Paper } from "../../core/paper";
import { parseHex } from "../../render/paintStroke";
import { graphicsStates, pushRawOperators } from "./pdfInk";
import type { PdfMatrix } from "./pdfItems";

const CORNELL_MARGIN_X = 140;
const CORNELL_LIGHT = "0.769 0.424 0.439";
const SQRT3 = Math.sqrt(3);
// A page of lines stays a page: very large bounds get a coarser step, not millions of lines.
const MAX_LINES_PER_AXIS = 2000;

const f = (n: number) => {
  const r = Math.round(n * 100) / 100;
  return Number.isFinite(r) && !Object.is(r, -0) ? String(r) : "0";
};

const rgbOf = (hex: string) => {
  const parsed = parseHex(hex, false);
  const [r, g, b] = (parsed?.rgb ?? [131, 143, 170]) as [number, number, number];
  return [r, g, b].map((c) => Math.round((c / 255) * 1000) / 1000).join(" ");
};

const clamp = (n: number, lo: number, hi: number) =>
  Math.min(hi, Math.max(lo, Number.isFinite(n) ? n : lo));

/** Multiples of `step` inside lo..hi with their index. */
function multiples(lo: number, hi: number, step: number): [number, number][] {
  const out: [number, number][] = [];
  for (let k = Math.ceil(lo / step); k * step <= hi && out.length < MAX_LINES_PER_AXIS; k++)
    out.push([k * step, k]);
  return out;
}

/** Fills `bounds` with the paper at opacity `r` and draws its pattern over it. */
export function drawPdfPaper(
  page: PDFPage,
  bounds: BBox,
  paper: Paper,
  r: number,
  matrix: PdfMatrix,
): void {
  const state = graphicsStates(page);
  const { minX, minY, maxX, maxY } = bounds;
  const w = maxX - minX;
  const h = maxY - minY;
  if (!(w > 0 && h > 0)) return;
  const opacity = clamp(r, 0, 1);
  const ops = ["q", `${matrix.map(f).join(" ")} cm`, "1 0 0 -1 0 0 cm"];
  ops.push(`/${state(opacity)} gs`, `${rgbOf(paperBackground(paper))} rg`);
  ops.push(`${f(minX)} ${f(minY)} ${f(w)} ${f(h)} re`, "f");
  const u = Math.max(4, paper.spacing, Math.max(w, h) / 600);
  const m = opacity * clamp(paper.opacity, 0.08, 1);
  const line = rgbOf(paperLineColor(paper));
  const rows = multiples(minY, maxY, u);
  const cols = multiples(minX, maxX, u);
  // Lines and squares are clipped to the bounds, as the canvas clips to its view.
  ops.push(`${f(minX)} ${f(minY)} ${f(w)} ${f(h)} re`, "W", "n");
  const stroke = (alpha: number, width: number, paths: string[], rgb = line) => {
    if (paths.length === 0) return;
    ops.push("q", `/${state(alpha)} gs`, `${rgb} RG`, `${f(width)} w`, ...paths, "S", "Q");
  };
  const horizontal = (list: [number, number][]) =>
    list.map(([y]) => `${f(minX)} ${f(y)} m ${f(maxX)} ${f(y)} l`);
  const vertical = (list: [number, number][]) =>
    list.map(([x]) => `${f(x)} ${f(minY)} m ${f(x)} ${f(maxY)} l`);
  const squares = (side: number, alpha: number, ys: [number, number][], xs: [number, number][]) => {
    const body: string[] = [];
    for (const [y] of ys)
      for (const [x] of xs)
        body.push(`${f(x - side / 2)} ${f(y - side / 2)} ${f(side)} ${f(side)} re`);
    if (body.length > 0) ops.push("q", `/${state(alpha)} gs`, `${line} rg`, ...body, "f", "Q");
  };
  switch (paper.pattern) {
    case "blank":
      break;
    case "dot": {
      const g = Math.max(u, Math.sqrt((w * h) / 30_000));
      squares(1.45, m, multiples(minY, maxY, g), multiples(minX, maxX, g));
      break;
    }
    case "ruled":
      stroke(m, 1, horizontal(rows));
      break;
    case "dot-ruled":
      stroke(m, 1, horizontal(rows));
      squares(1.15, Math.min(1, 1.25 * m), rows, cols);
      break;
    case "grid":
      stroke(m, 1, [...horizontal(rows), ...vertical(cols)]);
      break;
    case "engineering": {
      const minor = ([, k]: [number, number]) => k % 5 !== 0;
      const major = ([, k]: [number, number]) => k % 5 === 0;
      stroke(0.65 * m, 1, [...horizontal(rows.filter(minor)), ...vertical(cols.filter(minor))]);
      stroke(Math.min(1, 1.35 * m), 1.15, [
        ...horizontal(rows.filter(major)),
        ...vertical(cols.filter(major)),
      ]);
      break;
    }
    case "isometric": {
      const diagonals: string[] = [];
      for (const s of [1, -1]) {
        // Lines y = b + s·√3·x, their intercepts b on multiples of u, covering the bounds.
        const lo = s > 0 ? minY - SQRT3 * maxX : minY + SQRT3 * minX;
        const hi = s > 0 ? maxY - SQRT3 * minX : maxY + SQRT3 * maxX;
        for (const [b] of multiples(lo, hi, u))
          diagonals.push(
            `${f(minX)} ${f(b + s * SQRT3 * minX)} m ${f(maxX)} ${f(b + s * SQRT3 * maxX)} l`,
          );
      }
      stroke(m, 1, [...vertical(cols), ...diagonals]);
      break;
    }
    case "cornell": {
      stroke(m, 1, horizontal(rows));
      if (CORNELL_MARGIN_X >= minX && CORNELL_MARGIN_X <= maxX) {
        const margin = [`${CORNELL_MARGIN_X} ${f(minY)} m ${CORNELL_MARGIN_X} ${f(maxY)} l`];
        stroke(0.72 * m, 1, margin, isDarkPaper(paper) ? line : CORNELL_LIGHT);
      }
      break;
    }
  }
  ops.push("Q");
  pushRawOperators(page, ops.join("\n"));
}
