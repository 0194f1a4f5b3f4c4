// Re-reads the surfaces and links another window wrote, replacing what this
// window holds for them. Local edits are written first, and nothing is
// applied while an edit made here is still unwritten.
import { readStoredLink } from "../links";
import { TABLE_OF } from "../persistence";
import { storeDatabase } from "../services";
import { CONTENT_COLLECTIONS, type ContentItem, type ContentMap, type SpatialLink } from "../types";
import type { SliceContext } from "./context";

type Rows = Record<string, ContentItem[]>;

/** Resolves true when applied, false when it stopped early (ids should be kept). */
export async function refreshWindowContent(
  { get, set, persistence }: SliceContext,
  targetIds: readonly string[],
  workspaceIds: readonly string[],
  keepGoing: () => boolean = () => true,
): Promise<boolean> {
  await persistence().flushPersistence();
  if (!keepGoing()) return false;
  const db = storeDatabase();
  const tables = [...CONTENT_COLLECTIONS.map((c) => db.table(TABLE_OF[c])), db.spatialLinks];
  const { content, links } = await db.transaction("r", tables, async () => {
    const content = await Promise.all(
      CONTENT_COLLECTIONS.map(async (collection) => {
        const rows: Rows = {};
        for (const targetId of targetIds) {
          rows[targetId] = (await db
            .table(TABLE_OF[collection])
            .where("targetId")
            .equals(targetId)
            .toArray()) as ContentItem[];
        }
        return rows;
      }),
    );
    const links = workspaceIds.length
      ? (
          (await db.spatialLinks
            .where("workspaceId")
            .anyOf([...workspaceIds])
            .toArray()) as unknown as SpatialLink[]
        ).map(readStoredLink)
      : [];
    return { content, links };
  });
  if (!keepGoing() || persistence().hasPendingPersistence()) return false;
  const state = get();
  const patch: Record<string, unknown> = {};
  CONTENT_COLLECTIONS.forEach((collection, index) => {
    const current = state[collection] as ContentMap;
    // Surfaces this window never loaded are read when a view opens them.
    const loaded = targetIds.filter((id) => id in current);
    if (loaded.length === 0) return;
    const next: Record<string, readonly ContentItem[]> = { ...current };
    for (const id of loaded) next[id] = content[index]![id]!;
    patch[collection] = next;
  });
  if (workspaceIds.length) {
    const refreshed = new Set(workspaceIds);
    patch.spatialLinks = [
      ...state.spatialLinks.filter((link) => !refreshed.has(link.workspaceId)),
      ...links,
    ];
  }
  set(patch);
  return true;
}
