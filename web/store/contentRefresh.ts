// After the database changed under the store (remote changes, a restore): the
// library, every loaded surface and the hydrated workspaces read again.
import { CONTENT_COLLECTIONS } from "./types";
import { useVelStore } from "./useVelStore";

export async function refreshContent(): Promise<void> {
  const store = () => useVelStore.getState();
  await store().reloadLibrary(true);
  const state = store();
  const targets = new Set<string>();
  for (const collection of CONTENT_COLLECTIONS)
    for (const id of Object.keys(state[collection])) targets.add(id);
  await state.refreshWindowContent([...targets], state.hydratedWorkspaceIds);
}
