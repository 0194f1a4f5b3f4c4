// What the queue and the transfers need from the application store, which
// registers its functions here at start so this layer does not import upward.
// Until it does, there are no documents in memory, no local-only action, no
// active workspace and the default on-demand cache limits.
import { DEFAULT_ON_DEMAND_MAX_BYTES, DEFAULT_ON_DEMAND_TTL_DAYS } from "../../db/onDemandCache";

type Value = Record<string, unknown>;

interface SyncSeams {
  /** The library records the store holds in memory (the local-only and skip rules consult them). */
  storeDocuments: () => readonly Value[];
  /** Keeps a workspace's blob on this device only, after the server refused it for good. */
  keepWorkspaceBlobLocal?: (ref: {
    workspaceId?: string;
    documentId?: string;
    resourceId?: string;
  }) => Promise<void>;
  /** The workspace open in this window: its cached data is never freed for others. */
  activeWorkspaceId: () => string | null;
  /** The user's budget and age limit for copies fetched on demand. */
  onDemandCacheLimits: () => { maxBytes: number; ttlDays: number };
}

export const syncSeams: SyncSeams = {
  storeDocuments: () => [],
  activeWorkspaceId: () => null,
  onDemandCacheLimits: () => ({
    maxBytes: DEFAULT_ON_DEMAND_MAX_BYTES,
    ttlDays: DEFAULT_ON_DEMAND_TTL_DAYS,
  }),
};

export function registerSyncSeams(seams: Partial<SyncSeams>): void {
  Object.assign(syncSeams, seams);
}
