// Where the radial wheel's origin sits: docked in a bottom corner, or moved
// by the user and remembered as an edge anchor in browser storage.
import {
  chooseOrientation,
  COLLAPSED_STAGE,
  fitOrigin,
  fitScale,
  ORIENTATION_SPECS,
  ORIGIN_OFFSET,
  stageExtent,
  type HitOptions,
  type Orientation,
  type Point,
  type Rect,
  type Stage,
} from "./wheelGeometry";

export const WHEEL_ANCHOR_KEY = "velto.radialPenWheel.position.v1";
const EDGE_SNAP_PX = 28;

export interface WheelAnchor {
  readonly rx: number;
  readonly ry: number;
  readonly edgeX: "left" | "right" | null;
  readonly edgeY: "top" | "bottom" | null;
}

export interface OriginRange {
  readonly minX: number;
  readonly maxX: number;
  readonly minY: number;
  readonly maxY: number;
}

export function originBounds(bounds: Rect, scale: number): OriginRange {
  const width = bounds.right - bounds.left;
  const height = bounds.bottom - bounds.top;
  const n = Math.min(ORIGIN_OFFSET * scale, width / 2, height / 2);
  return {
    minX: bounds.left + n,
    maxX: bounds.right - n,
    minY: bounds.top + n,
    maxY: bounds.bottom - n,
  };
}

const clampTo = (v: number, lo: number, hi: number) =>
  lo > hi ? (lo + hi) / 2 : Math.min(hi, Math.max(lo, v));

export function clampOrigin(point: Point, range: OriginRange): Point {
  return {
    x: clampTo(point.x, range.minX, range.maxX),
    y: clampTo(point.y, range.minY, range.maxY),
  };
}

const fraction = (v: number, lo: number, hi: number) => (hi > lo ? (v - lo) / (hi - lo) : 1);

export function anchorFromPoint(point: Point, bounds: Rect, scale: number): WheelAnchor {
  const range = originBounds(bounds, scale);
  const p = clampOrigin(point, range);
  const edgeX =
    p.x - range.minX <= EDGE_SNAP_PX ? "left" : range.maxX - p.x <= EDGE_SNAP_PX ? "right" : null;
  const edgeY =
    p.y - range.minY <= EDGE_SNAP_PX ? "top" : range.maxY - p.y <= EDGE_SNAP_PX ? "bottom" : null;
  return {
    rx: fraction(p.x, range.minX, range.maxX),
    ry: fraction(p.y, range.minY, range.maxY),
    edgeX,
    edgeY,
  };
}

export function pointFromAnchor(anchor: WheelAnchor, bounds: Rect, scale: number): Point {
  const range = originBounds(bounds, scale);
  const x =
    anchor.edgeX === "left"
      ? range.minX
      : anchor.edgeX === "right"
        ? range.maxX
        : range.minX + anchor.rx * (range.maxX - range.minX);
  const y =
    anchor.edgeY === "top"
      ? range.minY
      : anchor.edgeY === "bottom"
        ? range.maxY
        : range.minY + anchor.ry * (range.maxY - range.minY);
  return clampOrigin({ x, y }, range);
}

export function mirrorAnchor(anchor: WheelAnchor): WheelAnchor {
  const edgeX = anchor.edgeX === "left" ? "right" : anchor.edgeX === "right" ? "left" : null;
  return { ...anchor, rx: 1 - anchor.rx, edgeX };
}

type AnchorStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** The stored anchor, or null for a docked wheel (also when the record is damaged). */
export function loadWheelAnchor(storage: AnchorStorage | null | undefined): WheelAnchor | null {
  try {
    const text = storage?.getItem(WHEEL_ANCHOR_KEY);
    if (!text) return null;
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return null;
    const { rx, ry, edgeX, edgeY } = value as Record<string, unknown>;
    if (typeof rx !== "number" || !Number.isFinite(rx)) return null;
    if (typeof ry !== "number" || !Number.isFinite(ry)) return null;
    if (edgeX !== "left" && edgeX !== "right" && edgeX !== null) return null;
    if (edgeY !== "top" && edgeY !== "bottom" && edgeY !== null) return null;
    return { rx, ry, edgeX, edgeY };
  } catch {
    return null;
  }
}

export function saveWheelAnchor(
  storage: AnchorStorage | null | undefined,
  anchor: WheelAnchor | null,
): void {
  try {
    if (anchor === null) storage?.removeItem(WHEEL_ANCHOR_KEY);
    else storage?.setItem(WHEEL_ANCHOR_KEY, JSON.stringify(anchor));
  } catch {
    // A full or refused storage leaves the wheel where it is for this session.
  }
}

// ---- placement ----------------------------------------------------------------------

/** The measured room of the workspace area (see wheelLayout). */
export interface WheelLayout {
  readonly left: number;
  readonly right: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
  readonly viewportLeft: number;
  readonly viewportTop: number;
  readonly safeLeft: number;
  readonly safeRight: number;
  readonly scale: number;
  readonly dockScale: number;
  readonly narrow: boolean;
}

export interface WheelPlacement {
  readonly orientation: Orientation;
  /** The origin in window coordinates. */
  readonly origin: Point;
  readonly scale: number;
  /** The stage's box in window coordinates. */
  readonly stage: {
    readonly left: number;
    readonly top: number;
    readonly width: number;
    readonly height: number;
  };
}

export interface PlacementInput {
  readonly layout: WheelLayout;
  readonly stage: Stage;
  readonly handedness: "left" | "right";
  readonly anchor: WheelAnchor | null;
  /** The origin while the wheel is dragged. */
  readonly dragPoint?: Point;
  /** A selection is edited: the docked origin and scale are fitted too. */
  readonly fitting?: boolean;
  readonly options?: HitOptions;
}

/** The area a wheel at a custom position may use. */
export function dragBounds(layout: WheelLayout): Rect {
  return {
    left: layout.viewportLeft + layout.safeLeft,
    right: layout.viewportLeft + Math.max(layout.safeLeft, layout.width - layout.safeRight),
    top: layout.viewportTop + layout.top,
    bottom: layout.viewportTop + layout.height,
  };
}

function stageBox(orientation: Orientation, stage: Stage, origin: Point, scale: number) {
  const o = ORIENTATION_SPECS[orientation];
  if (stage === "compact") {
    const side = Math.round(COLLAPSED_STAGE * scale);
    return { left: origin.x - side / 2, top: origin.y - side / 2, width: side, height: side };
  }
  return {
    left: origin.x - o.originX * scale,
    top: origin.y - o.originY * scale,
    width: Math.round(o.width * scale),
    height: Math.round(o.height * scale),
  };
}

export function placeWheel(input: PlacementInput): WheelPlacement {
  const { layout, stage, handedness, anchor, dragPoint, options } = input;
  const bounds = dragBounds(layout);
  if (!anchor && !dragPoint) {
    const orientation: Orientation = handedness === "left" ? "up-right" : "up-left";
    let scale = layout.scale;
    const offset = ORIGIN_OFFSET * scale;
    let origin: Point = {
      x:
        handedness === "left"
          ? layout.viewportLeft + layout.left + offset
          : layout.viewportLeft + layout.width - layout.right - offset,
      y: layout.viewportTop + layout.height - offset,
    };
    if (input.fitting) {
      scale = fitScale(
        orientation,
        stage,
        { width: bounds.right - bounds.left, height: bounds.bottom - bounds.top },
        scale,
        options,
      );
      origin = fitOrigin(origin, stageExtent(orientation, stage, scale, options), bounds);
    }
    return { orientation, origin, scale, stage: stageBox(orientation, stage, origin, scale) };
  }
  const start = dragPoint ?? pointFromAnchor(anchor!, bounds, layout.dockScale);
  const orientation = chooseOrientation(
    start,
    bounds,
    layout.dockScale,
    handedness,
    stage,
    options,
  );
  const scale = fitScale(
    orientation,
    stage,
    { width: bounds.right - bounds.left, height: bounds.bottom - bounds.top },
    layout.dockScale,
    options,
  );
  const fitted = fitOrigin(start, stageExtent(orientation, stage, scale, options), bounds);
  const origin = { x: fitted.x, y: fitted.y };
  return { orientation, origin, scale, stage: stageBox(orientation, stage, origin, scale) };
}
