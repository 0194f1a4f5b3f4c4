// What follows store changes outside the actions themselves: region previews
// of a surface are dropped when its content or its links change, and the
// page's clipboard is forgotten when the account it was copied under leaves.
import { accountKey, type WorkspaceSettings } from "./appSettings";
import { clearRegionPreviews } from "./regionCapture";
import { CONTENT_COLLECTIONS, type SpatialLink, type VelState } from "./types";

interface Watched {
  subscribe(listener: (state: VelState, previous: VelState) => void): () => void;
}

type AccountFields = Pick<WorkspaceSettings, "authToken" | "accountId">;

/** The signed-in account leaves: it had a token and an id, and now has no token or another id. */
export function accountLeft(before: AccountFields, after: AccountFields): boolean {
  const was = accountKey(before);
  return was !== undefined && accountKey(after) !== was;
}

function dropChangedSurfaces(state: VelState, previous: VelState): void {
  for (const collection of CONTENT_COLLECTIONS) {
    const now = state[collection];
    const was = previous[collection];
    if (now === was) continue;
    for (const target of new Set([...Object.keys(now), ...Object.keys(was)])) {
      if (now[target] !== was[target]) clearRegionPreviews(target);
    }
  }
  if (state.spatialLinks !== previous.spatialLinks) {
    const old = new Map(previous.spatialLinks.map((l) => [l.id, l]));
    const ends = (l: SpatialLink) => [l.from.targetId, l.to.targetId];
    const changed = state.spatialLinks.filter((l) => old.get(l.id) !== l).flatMap(ends);
    const fresh = new Set(state.spatialLinks.map((l) => l.id));
    const gone = previous.spatialLinks.filter((l) => !fresh.has(l.id)).flatMap(ends);
    for (const target of new Set([...changed, ...gone])) clearRegionPreviews(target);
  }
}

export function watchStore(store: Watched): () => void {
  return store.subscribe((state, previous) => {
    dropChangedSurfaces(state, previous);
    if (
      state.workspaceSettings !== previous.workspaceSettings &&
      accountLeft(previous.workspaceSettings, state.workspaceSettings)
    ) {
      state.forgetClipboard();
      clearRegionPreviews();
    }
  });
}
