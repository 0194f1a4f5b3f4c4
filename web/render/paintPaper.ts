// Paper patterns and artboard sheets, drawn in device pixels. The line
// positions here are also where ruler alignment snaps to.
import {
  artboardScreenRect,
  isDarkPaper,
  paperBackground,
  paperLineColor,
  type Artboard,
  type Paper,
} from "../core/paper";
import type { Ctx2D } from "./paintStroke";
import { parseHex } from "./paintStroke";
import { paperLineStep } from "../ink/rulerSnap";

export { paperLineStep };

interface CameraLike {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
}

const MAX_LINES = 512;
const FALLBACK_LINE_RGB = [131, 143, 170];
const CORNELL_MARGIN_X = 140;
const CORNELL_LIGHT_RGB = [196, 108, 112];
const SQRT3 = Math.sqrt(3);

interface Line {
  pos: number;
  index: number;
}

function linePositions(offset: number, extent: number, step: number, density: number): Line[] {
  const out: Line[] = [];
  const first = Math.floor(-offset / step);
  const last = Math.ceil((extent - offset) / step);
  for (let k = first; k <= last && out.length < MAX_LINES; k++) {
    out.push({ pos: Math.round(offset + k * step) + 0.5, index: k * density });
  }
  return out;
}

const mod = (a: number, m: number) => ((a % m) + m) % m;
const rgba = (rgb: readonly number[], a: number) => `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${a})`;

function deviceRatio(ctx: Ctx2D, given?: number): number {
  if (given !== undefined && Number.isFinite(given) && given > 0) return given;
  const canvas = ctx.canvas as HTMLCanvasElement | OffscreenCanvas;
  const client = "clientWidth" in canvas ? canvas.clientWidth : 0;
  return client > 0 ? canvas.width / client : 1;
}

function strokeLines(ctx: Ctx2D, build: (p: Path2D) => void, color: string, width: number): void {
  const path = new Path2D();
  build(path);
  ctx.strokeStyle = color;
  ctx.lineWidth = width;
  ctx.stroke(path);
}

function drawPattern(
  ctx: Ctx2D,
  paper: Paper,
  camera: CameraLike,
  r: number,
  w: number,
  h: number,
): void {
  const lineStep = paperLineStep(paper.spacing, camera.zoom, r);
  if (!lineStep) return;
  const { step, density } = lineStep;
  const ox = camera.x * r;
  const oy = camera.y * r;
  const rgb = parseHex(paperLineColor(paper), false)?.rgb ?? FALLBACK_LINE_RGB;
  const a = Math.min(1, Math.max(0.08, paper.opacity));
  const rows = linePositions(oy, h, step, density);
  const cols = linePositions(ox, w, step, density);
  const horizontal = (list: Line[]) => (p: Path2D) => {
    for (const l of list) {
      p.moveTo(0, l.pos);
      p.lineTo(w, l.pos);
    }
  };
  const vertical = (list: Line[]) => (p: Path2D) => {
    for (const l of list) {
      p.moveTo(l.pos, 0);
      p.lineTo(l.pos, h);
    }
  };
  const dots = (side: number, alpha: number) => {
    ctx.fillStyle = rgba(rgb, alpha);
    for (const row of rows)
      for (const col of cols)
        ctx.fillRect(Math.floor(col.pos - side / 2), Math.floor(row.pos - side / 2), side, side);
  };
  switch (paper.pattern) {
    case "blank":
      return;
    case "dot":
      dots(Math.max(1, Math.round(1.45 * r)), a);
      return;
    case "ruled":
      strokeLines(ctx, horizontal(rows), rgba(rgb, a), 1);
      return;
    case "dot-ruled":
      strokeLines(ctx, horizontal(rows), rgba(rgb, a), 1);
      dots(Math.max(1, Math.round(1.15 * r)), Math.min(1, 1.25 * a));
      return;
    case "grid":
      strokeLines(ctx, horizontal(rows), rgba(rgb, a), 1);
      strokeLines(ctx, vertical(cols), rgba(rgb, a), 1);
      return;
    case "engineering": {
      const minor = (l: Line) => l.index % 5 !== 0;
      const major = (l: Line) => l.index % 5 === 0;
      strokeLines(
        ctx,
        (p) => {
          horizontal(rows.filter(minor))(p);
          vertical(cols.filter(minor))(p);
        },
        rgba(rgb, 0.65 * a),
        1,
      );
      strokeLines(
        ctx,
        (p) => {
          horizontal(rows.filter(major))(p);
          vertical(cols.filter(major))(p);
        },
        rgba(rgb, Math.min(1, 1.35 * a)),
        Math.max(1, Math.round(1.15 * r)),
      );
      return;
    }
    case "isometric":
      strokeLines(
        ctx,
        (p) => {
          vertical(cols)(p);
          for (const s of [1, -1]) {
            const start = mod(oy - s * ox * SQRT3, step) - Math.ceil((w * SQRT3) / step) * step;
            for (let i = 0, b = start; i < MAX_LINES && b <= h + w * SQRT3; i++, b += step) {
              p.moveTo(0, b);
              p.lineTo(w, b + s * SQRT3 * w);
            }
          }
        },
        rgba(rgb, a),
        1,
      );
      return;
    case "cornell": {
      strokeLines(ctx, horizontal(rows), rgba(rgb, a), 1);
      const x = Math.round(ox + CORNELL_MARGIN_X * camera.zoom * r) + 0.5;
      const dark = isDarkPaper(paper);
      strokeLines(
        ctx,
        (p) => {
          p.moveTo(x, 0);
          p.lineTo(x, h);
        },
        dark ? rgba(rgb, 0.78 * a) : rgba(CORNELL_LIGHT_RGB, 0.72 * a),
        1,
      );
      return;
    }
  }
}

/** Fills the whole canvas with the paper and draws its pattern. */
export function paintPaperPattern(
  ctx: Ctx2D,
  paper: Paper,
  camera: CameraLike,
  pixelRatio?: number,
): void {
  const r = deviceRatio(ctx, pixelRatio);
  const { width: w, height: h } = ctx.canvas;
  ctx.save();
  try {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = paperBackground(paper);
    ctx.fillRect(0, 0, w, h);
    drawPattern(ctx, paper, camera, r, w, h);
  } finally {
    ctx.restore();
  }
}

const DESK_DARK = "#24262a";
const DESK_LIGHT = "#e8e9ed";
const SHEET_SHADOW = "#1118272b";
const SHEET_BORDER = "#7b829d";

/** The desk, the sheet with its shadow and pattern, its border and its size label. */
export function paintArtboardSheet(
  ctx: Ctx2D,
  artboard: Artboard,
  camera: CameraLike,
  paper: Paper,
  pixelRatio?: number,
): void {
  const r = deviceRatio(ctx, pixelRatio);
  const rect = artboardScreenRect(artboard, camera, r);
  if (!rect) return;
  const { width: w, height: h } = ctx.canvas;
  const dark = isDarkPaper(paper);
  ctx.save();
  try {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.fillStyle = dark ? DESK_DARK : DESK_LIGHT;
    ctx.fillRect(0, 0, w, h);
    ctx.save();
    ctx.shadowColor = SHEET_SHADOW;
    ctx.shadowBlur = 12 * r;
    ctx.shadowOffsetY = 3 * r;
    ctx.fillStyle = paperBackground(paper);
    ctx.fillRect(rect.x, rect.y, rect.width, rect.height);
    ctx.restore();
    ctx.save();
    ctx.beginPath();
    ctx.rect(rect.x, rect.y, rect.width, rect.height);
    ctx.clip();
    drawPattern(ctx, paper, camera, r, w, h);
    ctx.restore();
    ctx.strokeStyle = SHEET_BORDER;
    ctx.lineWidth = 1;
    ctx.strokeRect(rect.x, rect.y, rect.width, rect.height);
    ctx.font = `${11 * r}px system-ui`;
    ctx.fillStyle = dark ? "#e5e7eb" : "#41475a";
    const labelY = rect.y >= 17 * r ? rect.y - 5 * r : rect.y + 15 * r;
    ctx.fillText(`${artboard.width} × ${artboard.height}`, rect.x + 5 * r, labelY);
  } finally {
    ctx.restore();
  }
}
