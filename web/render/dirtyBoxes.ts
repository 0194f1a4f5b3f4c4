// Dirty regions in world units, combined so overlapping repaints happen once.
import { boxesMeet, unionBox } from "./tileGrid";
import type { BBox } from "../core/stroke";

/** Each box in turn absorbs every kept box it overlaps, until it overlaps none, and is kept. */
export function mergeOverlappingBoxes(boxes: readonly BBox[]): BBox[] {
  const kept: BBox[] = [];
  for (let box of boxes) {
    for (let absorbed = true; absorbed;) {
      absorbed = false;
      for (let i = kept.length - 1; i >= 0; i--) {
        if (!boxesMeet(box, kept[i]!)) continue;
        box = unionBox(box, kept[i]!);
        kept.splice(i, 1);
        absorbed = true;
      }
    }
    kept.push(box);
  }
  return kept;
}
