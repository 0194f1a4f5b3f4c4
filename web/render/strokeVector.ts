// Vector geometry of a stroke for export: the painter's own path, recorded as
// commands, so canvas, PDF and SVG draw one outline.
import type { StrokeGeometry } from "../ink/strokeGeometry";
import type { Stroke } from "../core/stroke";
import { shapePaintStyle } from "./paintShape";
import {
  buildStrokePath,
  finalStrokeGeometry,
  neonCoreColor,
  neonGlowPasses,
  paintPencilGrain,
  strokePaintStyle,
  type Ctx2D,
} from "./paintStroke";

export type PathCommand =
  | { op: "M" | "L"; x: number; y: number }
  | { op: "Q"; cx: number; cy: number; x: number; y: number }
  | { op: "C"; c1x: number; c1y: number; c2x: number; c2y: number; x: number; y: number }
  | {
      op: "E";
      x: number;
      y: number;
      rx: number;
      ry: number;
      rotation: number;
      start: number;
      end: number;
      ccw: boolean;
    }
  | { op: "Z" };

/** The subset of Path2D the stroke builders call, recording instead of drawing. */
export class PathRecorder {
  readonly commands: PathCommand[] = [];
  moveTo(x: number, y: number): void {
    this.commands.push({ op: "M", x, y });
  }
  lineTo(x: number, y: number): void {
    this.commands.push({ op: "L", x, y });
  }
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void {
    this.commands.push({ op: "Q", cx, cy, x, y });
  }
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void {
    this.commands.push({ op: "C", c1x, c1y, c2x, c2y, x, y });
  }
  ellipse(
    x: number,
    y: number,
    rx: number,
    ry: number,
    rotation: number,
    start: number,
    end: number,
    ccw = false,
  ): void {
    this.commands.push({ op: "E", x, y, rx, ry, rotation, start, end, ccw });
  }
  closePath(): void {
    this.commands.push({ op: "Z" });
  }
}

export interface VectorPath {
  commands: PathCommand[];
  color: string;
  opacity: number;
  /** Filled when absent; stroked at this width otherwise. */
  width?: number;
  dash?: number[];
  blend?: "multiply" | "screen";
  /** Blur radius of a glow layer, world units. */
  blur?: number;
}

export interface StrokeVectorGeometry {
  paths: VectorPath[];
  /** Pencil grain squares [x, y, side], filled at `grainOpacity`. */
  grain: [number, number, number][];
  grainOpacity: number;
  grainColor: string;
}

const GRAIN_ALPHA = 0.28;

function recordPath(stroke: Stroke, geometry: StrokeGeometry | undefined): PathCommand[] {
  const rec = new PathRecorder();
  buildStrokePath(rec as unknown as Path2D, stroke, geometry);
  return rec.commands;
}

/** What a stroke paints, as vector paths; empty for a stroke with neither points nor shape. */
export function strokeVectorGeometry(stroke: Stroke, darkPaper = false): StrokeVectorGeometry {
  const out: StrokeVectorGeometry = { paths: [], grain: [], grainOpacity: 0, grainColor: "" };
  if (stroke.points.length === 0 && !stroke.shape) return out;
  // Shapes and snapped strokes draw from their own fields; the rest from the painter's geometry.
  const geometry = stroke.shape || stroke.snappedShape ? undefined : finalStrokeGeometry(stroke);
  const commands = recordPath(stroke, geometry);
  const { brush } = stroke;
  if (stroke.shape) {
    const s = shapePaintStyle(stroke.shape, darkPaper, 1, false);
    if (s.fill) out.paths.push({ commands, color: s.fill.color, opacity: s.fill.opacity });
    if (s.border)
      out.paths.push({
        commands,
        color: s.border.color,
        opacity: s.border.opacity,
        width: s.border.width,
        ...(s.border.dash ? { dash: s.border.dash } : {}),
      });
    return out;
  }
  const style = strokePaintStyle(stroke);
  if (brush.kind === "neon") {
    for (const pass of neonGlowPasses(darkPaper)) {
      const color =
        pass.color === "white"
          ? "#FFFFFF"
          : pass.color === "core"
            ? neonCoreColor(brush.color)
            : brush.color;
      out.paths.push({
        commands,
        color,
        opacity: style.opacity * pass.opacity,
        width: pass.width * brush.size,
        ...(pass.blur > 0 ? { blur: pass.blur * brush.size } : {}),
        ...(pass.blend === "lighter" ? { blend: "screen" as const } : {}),
      });
    }
    return out;
  }
  const path: VectorPath = { commands, color: brush.color, opacity: style.opacity };
  if (!style.fill) path.width = brush.size;
  if (style.dash) path.dash = style.dash;
  if (brush.kind === "highlighter") path.blend = darkPaper ? "screen" : "multiply";
  out.paths.push(path);
  if (brush.kind === "pencil" && !stroke.snappedShape) {
    const points = geometry?.points ?? stroke.points;
    const squares: [number, number, number][] = [];
    const sink = {
      globalAlpha: 1,
      fillRect: (x: number, y: number, w: number) => squares.push([x, y, w]),
    };
    paintPencilGrain(sink as unknown as Ctx2D, stroke, points);
    out.grain = squares;
    out.grainOpacity = style.opacity * GRAIN_ALPHA;
    out.grainColor = brush.color;
  }
  return out;
}

const num = (n: number) => (Math.abs(n) < 1e-9 ? "0" : String(Math.round(n * 1000) / 1000));

/** SVG path data of recorded commands; ellipses become arcs (two halves for a full turn). */
export function svgPathData(commands: readonly PathCommand[]): string {
  const parts: string[] = [];
  for (const c of commands) {
    switch (c.op) {
      case "M":
      case "L":
        parts.push(`${c.op}${num(c.x)} ${num(c.y)}`);
        break;
      case "Q":
        parts.push(`Q${num(c.cx)} ${num(c.cy)} ${num(c.x)} ${num(c.y)}`);
        break;
      case "C":
        parts.push(
          `C${num(c.c1x)} ${num(c.c1y)} ${num(c.c2x)} ${num(c.c2y)} ${num(c.x)} ${num(c.y)}`,
        );
        break;
      case "Z":
        parts.push("Z");
        break;
      case "E": {
        const at = (t: number) => {
          const cos = Math.cos(c.rotation);
          const sin = Math.sin(c.rotation);
          const ex = c.rx * Math.cos(t);
          const ey = c.ry * Math.sin(t);
          return `${num(c.x + ex * cos - ey * sin)} ${num(c.y + ex * sin + ey * cos)}`;
        };
        const deg = num((c.rotation * 180) / Math.PI);
        const sweep = c.ccw ? 0 : 1;
        const span = Math.min(Math.abs(c.end - c.start), Math.PI * 2);
        const dir = c.ccw ? -1 : 1;
        const mid = c.start + (dir * span) / 2;
        const end = c.start + dir * span;
        const arc = (t: number) => `A${num(c.rx)} ${num(c.ry)} ${deg} 0 ${sweep} ${at(t)}`;
        parts.push(`M${at(c.start)}`, arc(mid), arc(end));
        if (span >= Math.PI * 2 - 1e-9) parts.push("Z");
        break;
      }
    }
  }
  return parts.join(" ");
}
