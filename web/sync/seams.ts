// What the queue and the transfers need from the application store, which
// registers its functions here at start so this layer does not import upward.
// Until it does, there are no documents in memory and no local-only action.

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
}

export const syncSeams: SyncSeams = {
  storeDocuments: () => [],
};

export function registerSyncSeams(seams: Partial<SyncSeams>): void {
  Object.assign(syncSeams, seams);
}
