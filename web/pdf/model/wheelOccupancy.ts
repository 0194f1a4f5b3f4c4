// Where the pen wheel sits on screen, as the page box needs it to keep clear.
// The pen tools publish the real occupancy; until a source is connected the
// wheel occupies nothing.
export interface OccupiedRect {
  readonly left: number;
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
}

export interface WheelOccupancy {
  readonly rects: readonly OccupiedRect[];
  /** The wheel is being dragged: the box follows at once. */
  readonly dragging: boolean;
}

export interface WheelOccupancySource {
  getWheelOccupancy(): WheelOccupancy | null;
  subscribeWheelOccupancy(listener: () => void): () => void;
  /** The sideways shift that keeps `box` clear of the occupancy inside `area`. */
  dodgeOffset(box: OccupiedRect, area: OccupiedRect, occupancy: WheelOccupancy | null): number;
}

const overlaps = (a: OccupiedRect, b: OccupiedRect) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Moves the box to whichever side of the overlapping rectangles is nearer and still inside the area. */
export function dodgeOffset(
  box: OccupiedRect,
  area: OccupiedRect,
  occupancy: WheelOccupancy | null,
): number {
  const hits = (occupancy?.rects ?? []).filter((r) => overlaps(r, box));
  if (hits.length === 0) return 0;
  const left = Math.min(...hits.map((r) => r.left));
  const right = Math.max(...hits.map((r) => r.right));
  const toLeft = left - box.right - 8;
  const toRight = right - box.left + 8;
  const fitsLeft = box.left + toLeft >= area.left;
  const fitsRight = box.right + toRight <= area.right;
  if (fitsLeft && (!fitsRight || -toLeft <= toRight)) return toLeft;
  if (fitsRight) return toRight;
  return 0;
}

let source: WheelOccupancySource = {
  getWheelOccupancy: () => null,
  subscribeWheelOccupancy: () => () => {},
  dodgeOffset,
};

/** The pen tools connect their occupancy here. */
export function setWheelOccupancySource(next: WheelOccupancySource): void {
  source = next;
}

export const wheelOccupancySource = () => source;
