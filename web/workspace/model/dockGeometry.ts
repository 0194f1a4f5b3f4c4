// The geometry of the dock grid: percentage frames of the groups, the
// dividers between siblings, the drop zone under a pointer, where a dropped
// tab lands in a strip, and the divider gestures (drag, keys, wheel,
// double-click), each clamped by the split's minimum shares.
import { resizeDockSplit } from "./dockTree";
import type { DockGroup, DockNode, DockSplit, DockZone } from "./types";

export interface DockFrame {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export interface GroupFrame {
  readonly group: DockGroup;
  readonly frame: DockFrame;
  /** The group or an ancestor is a later child of a vertical split. */
  readonly lower: boolean;
}

export interface DockDivider {
  readonly split: DockSplit;
  /** The border between child `index` and `index + 1`. */
  readonly index: number;
  /** The split's size along its axis, in percent of the grid. */
  readonly extent: number;
  /** A zero-width (or zero-height) line at the border. */
  readonly frame: DockFrame;
}

export interface DockLayout {
  readonly groups: readonly GroupFrame[];
  readonly dividers: readonly DockDivider[];
}

const WHOLE: DockFrame = { left: 0, top: 0, width: 100, height: 100 };

export function layoutDock(root: DockNode): DockLayout {
  const groups: GroupFrame[] = [];
  const dividers: DockDivider[] = [];
  const walk = (node: DockNode, frame: DockFrame, lower: boolean) => {
    if (node.type === "group") {
      groups.push({ group: node, frame, lower });
      return;
    }
    const horizontal = node.direction === "horizontal";
    const extent = horizontal ? frame.width : frame.height;
    let offset = horizontal ? frame.left : frame.top;
    node.children.forEach((child, index) => {
      const share = (extent * (node.sizes[index] ?? 0)) / 100;
      const childFrame = horizontal
        ? { ...frame, left: offset, width: share }
        : { ...frame, top: offset, height: share };
      walk(child, childFrame, lower || (!horizontal && index > 0));
      offset += share;
      if (index < node.children.length - 1) {
        const line = horizontal
          ? { ...frame, left: offset, width: 0 }
          : { ...frame, top: offset, height: 0 };
        dividers.push({ split: node, index, extent, frame: line });
      }
    });
  };
  walk(root, WHOLE, false);
  return { groups, dividers };
}

export const EDGE_TOLERANCE = 99.9;

export interface ElementBox {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/** The zone of a body under the pointer: the centre, or the nearest edge within a quarter. */
export function dockDropZone(x: number, y: number, box: ElementBox): DockZone {
  if (!(box.width > 0) || !(box.height > 0)) return "center";
  const a = (x - box.left) / box.width;
  const o = (y - box.top) / box.height;
  const distances: [DockZone, number][] = [
    ["left", a],
    ["right", 1 - a],
    ["top", o],
    ["bottom", 1 - o],
  ];
  const nearest = Math.min(...distances.map(([, d]) => d));
  if (nearest >= 0.25) return "center";
  return distances.find(([, d]) => d === nearest)![0];
}

/** The index of the first tab whose middle lies right of the pointer, else the tab count. */
export function dockInsertionIndex(x: number, tabMiddles: readonly number[]): number {
  const index = tabMiddles.findIndex((middle) => middle > x);
  return index < 0 ? tabMiddles.length : index;
}

/** The sizes with the border moved by `delta` points, through the split's minimum shares. */
export function movedSizes(split: DockSplit, index: number, delta: number): readonly number[] {
  const sizes = split.sizes;
  const proposal = [...sizes];
  proposal[index] = sizes[index]! + delta;
  proposal[index + 1] = sizes[index + 1]! - delta;
  const next = resizeDockSplit(split, split.id, index, proposal);
  return next === split ? sizes : (next as DockSplit).sizes;
}

/** The points a pointer movement of `pixels` moves a border, for a grid `gridPixels` long. */
export function dragDelta(pixels: number, gridPixels: number, extent: number): number {
  return (pixels / ((gridPixels * extent) / 100)) * 100;
}

export const DIVIDER_KEY_STEP = 3;

/** −3 or +3 points for the arrow keys of the split's axis; undefined for other keys. */
export function dividerKeyDelta(key: string, split: DockSplit): number | undefined {
  const [less, more] =
    split.direction === "horizontal" ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key === less) return -DIVIDER_KEY_STEP;
  if (key === more) return DIVIDER_KEY_STEP;
  return undefined;
}

export function equalisedSizes(split: DockSplit, index: number): readonly number[] {
  const a = split.sizes[index]!;
  const b = split.sizes[index + 1]!;
  return movedSizes(split, index, (b - a) / 2);
}

export const WHEEL_STOPS = [33, 50, 67] as const;
const STOP_TOLERANCE = 1e-6;
const SHIFT_STEP = 2;

/**
 * The sizes after one wheel step on a divider, or undefined when nothing changes. Down moves
 * the left (upper) share to the next stop above, up to the previous one below; Shift by 2.
 */
export function wheelSizes(
  split: DockSplit,
  index: number,
  deltaX: number,
  deltaY: number,
  shift: boolean,
): readonly number[] | undefined {
  const direction = Math.sign(deltaY) || Math.sign(deltaX);
  if (direction === 0) return undefined;
  const a = split.sizes[index]!;
  const b = split.sizes[index + 1]!;
  const total = a + b;
  if (!(total > 0)) return undefined;
  const current = (100 * a) / total;
  let share: number | undefined;
  if (shift) share = current + direction * SHIFT_STEP;
  else if (direction > 0) share = WHEEL_STOPS.find((stop) => stop > current + STOP_TOLERANCE);
  else share = [...WHEEL_STOPS].reverse().find((stop) => stop < current - STOP_TOLERANCE);
  if (share === undefined) return undefined;
  const next = movedSizes(split, index, (share / 100) * total - a);
  return next === split.sizes ? undefined : next;
}

/** The value text of a divider: the two children's rounded shares of their combined size. */
export function dividerValueText(split: DockSplit, index: number): string {
  const a = split.sizes[index]!;
  const b = split.sizes[index + 1]!;
  const total = a + b || 1;
  return `${Math.round((100 * a) / total)}% · ${Math.round((100 * b) / total)}%`;
}
