// The frame of a focused selection: what each handle's drag makes of the
// selection (the preview matrix and the read-out), where the handles sit on
// screen, and where the toolbar and its panels go.
import type { BBox, Point } from "../../core/stroke";
import {
  IDENTITY,
  rotateAbout,
  scaleAbout,
  snapRotation,
  translation,
  wrapAngle,
  type Transform,
} from "../../core/transform";

export type CornerId = "nw" | "ne" | "se" | "sw";
export type EdgeId = "n" | "e" | "s" | "w";
export type HandleId = CornerId | EdgeId | "rotate" | "move" | "outside";

export const CORNERS: readonly CornerId[] = ["nw", "ne", "se", "sw"];
export const EDGES: readonly EdgeId[] = ["n", "e", "s", "w"];
const MIN_FACTOR = 0.05;

export interface TransformPreview {
  readonly matrix: Transform;
  /** Rounded degrees shown while rotating. */
  readonly angle?: number;
  /** The scale shown, as a factor. */
  readonly scale?: number;
}

export const IDENTITY_PREVIEW: TransformPreview = { matrix: IDENTITY };

export function isHandleId(value: unknown): value is HandleId {
  return (
    typeof value === "string" &&
    ([...CORNERS, ...EDGES, "rotate", "move", "outside"] as readonly string[]).includes(value)
  );
}

export const boxCentre = (b: BBox): Point => ({
  x: (b.minX + b.maxX) / 2,
  y: (b.minY + b.maxY) / 2,
});

/** The point of the box a handle drags. */
export function handlePoint(box: BBox, handle: CornerId | EdgeId): Point {
  const c = boxCentre(box);
  const x = handle.includes("w") ? box.minX : handle.includes("e") ? box.maxX : c.x;
  const y = handle.includes("n") ? box.minY : handle.includes("s") ? box.maxY : c.y;
  return { x, y };
}

export interface DragInput {
  readonly handle: HandleId;
  readonly box: BBox;
  /** World points of the press and the pointer now. */
  readonly start: Point;
  readonly at: Point;
  readonly shift: boolean;
}

/** The preview a handle's drag makes (moves and outside drags: the translation). */
export function dragPreview(input: DragInput): TransformPreview {
  const { handle, box, start, at, shift } = input;
  const dx = at.x - start.x;
  const dy = at.y - start.y;
  if (handle === "move" || handle === "outside") return { matrix: translation(dx, dy) };
  if (handle === "rotate") {
    const c = boxCentre(box);
    const angle = wrapAngle(
      Math.atan2(at.y - c.y, at.x - c.x) - Math.atan2(start.y - c.y, start.x - c.x),
    );
    const snapped = snapRotation(angle, shift);
    return { matrix: rotateAbout(c, snapped.radians), angle: Math.round(snapped.degrees) };
  }
  const h = handlePoint(box, handle);
  const c = boxCentre(box);
  const o = { x: 2 * c.x - h.x, y: 2 * c.y - h.y };
  const sw = h.x - o.x;
  const sh = h.y - o.y;
  let fx = sw === 0 ? 1 : Math.max(MIN_FACTOR, 1 + dx / sw);
  let fy = sh === 0 ? 1 : Math.max(MIN_FACTOR, 1 + dy / sh);
  const corner = (CORNERS as readonly string[]).includes(handle);
  if (corner && !shift) {
    const f = Math.max(MIN_FACTOR, 1 + (dx * sw + dy * sh) / (sw * sw + sh * sh));
    fx = f;
    fy = f;
  }
  return { matrix: scaleAbout(o, fx, fy), scale: Math.sqrt(fx * fy) };
}

// ---- on screen ---------------------------------------------------------------------

export const MIN_HANDLE_SPAN = 36;
const ROTATE_REACH = 24;

export interface ScreenFrame {
  /** The box corners on screen in the order nw, ne, se, sw. */
  readonly corners: readonly [Point, Point, Point, Point];
  /** The handles' screen box, pushed outward to keep them 36 px apart. */
  readonly pushed: { left: number; top: number; right: number; bottom: number };
  /** The pushed box's edges on screen (top, right, bottom, left), for the guide lines. */
  readonly edges: readonly (readonly [Point, Point])[];
  readonly centre: Point;
  readonly handles: Readonly<Record<CornerId | EdgeId, Point>>;
  readonly rotate: Point;
  /** Where the rotate stem meets the top edge. */
  readonly stem: Point;
}

const mid = (a: Point, b: Point) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

/**
 * The frame of a world box whose points go through `project` (world to
 * screen, the preview applied); `zoom` tells how large the box is on screen
 * before the preview, so that a small box's handles are pushed apart.
 */
export function screenFrame(box: BBox, project: (p: Point) => Point, zoom: number): ScreenFrame {
  const cornersOf = (b: BBox) =>
    [
      project({ x: b.minX, y: b.minY }),
      project({ x: b.maxX, y: b.minY }),
      project({ x: b.maxX, y: b.maxY }),
      project({ x: b.minX, y: b.maxY }),
    ] as const;
  const z = zoom > 0 && Number.isFinite(zoom) ? zoom : 1;
  const growX = Math.max(0, MIN_HANDLE_SPAN - (box.maxX - box.minX) * z) / 2 / z;
  const growY = Math.max(0, MIN_HANDLE_SPAN - (box.maxY - box.minY) * z) / 2 / z;
  const corners = cornersOf(box);
  const [nw, ne, se, sw] = cornersOf({
    minX: box.minX - growX,
    minY: box.minY - growY,
    maxX: box.maxX + growX,
    maxY: box.maxY + growY,
  });
  const xs = [nw.x, ne.x, se.x, sw.x];
  const ys = [nw.y, ne.y, se.y, sw.y];
  const pushed = {
    left: Math.min(...xs),
    top: Math.min(...ys),
    right: Math.max(...xs),
    bottom: Math.max(...ys),
  };
  const centre = project({ x: (box.minX + box.maxX) / 2, y: (box.minY + box.maxY) / 2 });
  const handles = {
    nw,
    ne,
    se,
    sw,
    n: mid(nw, ne),
    e: mid(ne, se),
    s: mid(se, sw),
    w: mid(sw, nw),
  };
  // Beyond the top edge's midpoint, away from the centre; upright, at least 24 px above the top.
  const stem = handles.n;
  const away = { x: stem.x - centre.x, y: stem.y - centre.y };
  const length = Math.hypot(away.x, away.y) || 1;
  let rotate = {
    x: stem.x + (away.x / length) * ROTATE_REACH,
    y: stem.y + (away.y / length) * ROTATE_REACH,
  };
  if (away.y < 0 && rotate.y > pushed.top - ROTATE_REACH) {
    rotate = { x: rotate.x, y: pushed.top - ROTATE_REACH };
  }
  const edges = [
    [nw, ne],
    [ne, se],
    [se, sw],
    [sw, nw],
  ] as const;
  return { corners, pushed, edges, centre, handles, rotate, stem };
}

/** A segment grown far past both ends, so that it crosses the whole canvas. */
export function acrossCanvas(a: Point, b: Point, reach: number): [Point, Point] {
  const length = Math.hypot(b.x - a.x, b.y - a.y) || 1;
  const ux = (b.x - a.x) / length;
  const uy = (b.y - a.y) / length;
  return [
    { x: a.x - ux * reach, y: a.y - uy * reach },
    { x: b.x + ux * reach, y: b.y + uy * reach },
  ];
}

/** The read-out while transforming: "90°" or "150%". */
export function transformReadout(preview: TransformPreview | undefined): string | undefined {
  if (!preview) return undefined;
  if (preview.angle !== undefined) return `${preview.angle}°`;
  if (preview.scale !== undefined) return `${Math.round(preview.scale * 100)}%`;
  return undefined;
}

// ---- the toolbar ---------------------------------------------------------------------

export interface ToolbarInput {
  readonly canvasWidth: number;
  readonly canvasHeight: number;
  readonly frame: ScreenFrame;
  readonly keepInkShown: boolean;
  readonly embedShown: boolean;
  readonly linkShown: boolean;
  readonly cutShown: boolean;
  readonly strokes: boolean;
  readonly plainStrokes: boolean;
  /** A single image, note or card. */
  readonly singleObject: boolean;
  readonly favourites: number;
  /** In a workspace's infinite canvas the top limit is lower. */
  readonly workspaceCanvas: boolean;
}

export interface ToolbarLayout {
  readonly wide: boolean;
  readonly favouritesShown: number;
  readonly x: number;
  readonly y: number;
  readonly halfWidth: number;
  /** The toolbar hangs below its anchor (under the box) instead of standing above it. */
  readonly below: boolean;
}

export function toolbarLayout(input: ToolbarInput): ToolbarLayout {
  const W = input.canvasWidth;
  const O =
    (input.keepInkShown ? 52 : 0) +
    (input.embedShown ? 32 : 0) +
    (input.linkShown ? 56 : 0) +
    (input.cutShown ? 32 : 0);
  const wide = W >= 360 + O;
  const E =
    220 +
    O +
    (input.strokes ? 40 : 0) +
    (input.plainStrokes ? 64 : input.singleObject ? 32 : 0) +
    (wide ? 30 : 0);
  const fit = Math.floor((W - E - 12) / 24);
  const favouritesShown = input.plainStrokes ? Math.max(0, Math.min(input.favourites, fit)) : 0;
  const halfWidth = Math.min(W / 2, (E + 24 * favouritesShown) / 2);
  const x = Math.min(Math.max(input.frame.centre.x, halfWidth), W - halfWidth);
  const topLimit = input.workspaceCanvas ? 146 : 38;
  const bottomLimit = input.canvasHeight - 6;
  let y = input.frame.rotate.y - 16;
  const under = input.frame.pushed.bottom + 52;
  const below = y < topLimit && under < bottomLimit;
  if (below) y = under;
  y = Math.min(Math.max(y, topLimit), bottomLimit);
  return { wide, favouritesShown, x, y, halfWidth, below };
}
