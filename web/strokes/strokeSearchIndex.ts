// The box query the tile renderer needs of a surface's strokes, over an R-tree.
import RBush from "rbush";
import type { BBox, Stroke } from "./types";

export interface StrokeQueryIndex {
  search(box: BBox): readonly Stroke[];
}

interface Entry extends BBox {
  stroke: Stroke;
}

export function strokeSearchIndex(strokes: readonly Stroke[]): StrokeQueryIndex {
  const tree = new RBush<Entry>();
  tree.load(strokes.map((stroke) => ({ ...stroke.bbox, stroke })));
  return { search: (box) => tree.search(box).map((e) => e.stroke) };
}
