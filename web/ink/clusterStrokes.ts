// Handwriting clusters: strokes of one surface whose boxes come within the
// proximity threshold of each other, by flood fill over per-surface R-trees.
import RBush from "rbush";
import type { BBox } from "../core/stroke";

export interface ClusterInput {
  bbox: BBox;
  targetId: string;
  cluster_id: string | null;
}

export const DEFAULT_CLUSTER_PROXIMITY = 32;

interface Entry extends BBox {
  index: number;
}

/**
 * Sets `cluster_id` on every stroke. A cluster whose strokes all carry the same
 * stored id (and no other cluster of this run claims that id) keeps it, so
 * transcriptions keyed by cluster id survive edits elsewhere on the surface;
 * other clusters get fresh ids that no input stroke carries.
 */
export function clusterStrokes<T extends ClusterInput>(
  strokes: readonly T[],
  proximity = DEFAULT_CLUSTER_PROXIMITY,
): T[] {
  const t = Number.isFinite(proximity) && proximity > 0 ? proximity : 0;
  const trees = new Map<string, RBush<Entry>>();
  const entries: Entry[] = strokes.map((s, index) => ({ ...s.bbox, index }));
  const byTarget = new Map<string, Entry[]>();
  strokes.forEach((s, i) => {
    const list = byTarget.get(s.targetId) ?? [];
    list.push(entries[i]!);
    byTarget.set(s.targetId, list);
  });
  for (const [target, list] of byTarget) trees.set(target, new RBush<Entry>().load(list));

  const clusterOf = new Int32Array(strokes.length).fill(-1);
  const clusters: number[][] = [];
  strokes.forEach((stroke, i) => {
    if (clusterOf[i]! >= 0) return;
    const tree = trees.get(stroke.targetId)!;
    const id = clusters.length;
    const members = [i];
    clusterOf[i] = id;
    tree.remove(entries[i]!);
    for (let q = 0; q < members.length; q++) {
      const box = strokes[members[q]!]!.bbox;
      const hits = tree.search({
        minX: box.minX - t,
        minY: box.minY - t,
        maxX: box.maxX + t,
        maxY: box.maxY + t,
      });
      for (const hit of hits) {
        tree.remove(hit);
        clusterOf[hit.index] = id;
        members.push(hit.index);
      }
    }
    clusters.push(members);
  });

  const shared = clusters.map((members) => {
    const first = strokes[members[0]!]!.cluster_id;
    return first && members.every((m) => strokes[m]!.cluster_id === first) ? first : null;
  });
  const claims = new Map<string, number>();
  for (const id of shared) if (id) claims.set(id, (claims.get(id) ?? 0) + 1);
  const taken = new Set<string>();
  for (const s of strokes) if (s.cluster_id) taken.add(s.cluster_id);
  let counter = 0;
  const fresh = () => {
    let id: string;
    do id = `C${++counter}`;
    while (taken.has(id));
    taken.add(id);
    return id;
  };
  const ids = clusters.map((_, c) => {
    const keep = shared[c];
    return keep && claims.get(keep) === 1 ? keep : fresh();
  });

  return strokes.map((s, i) => {
    const id = ids[clusterOf[i]!]!;
    return s.cluster_id === id ? s : { ...s, cluster_id: id };
  });
}
