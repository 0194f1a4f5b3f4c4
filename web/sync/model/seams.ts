// What the queue and the transfers need from the application store. The
// composition root registers these at boot, so this layer does not import
// upward; one used before it is registered throws with its name.
type Value = Record<string, unknown>;

/** Rows of one collection pulled for a workspace, as the store shows them. */
export interface RemoteBatch {
  readonly collection: string;
  readonly puts: readonly Value[];
  readonly deleteIds: readonly string[];
  readonly documentIds: readonly string[];
}

/** The store's side of a download: batches appear in memory before they are written. */
export interface RemoteBatchSink {
  begin(workspaceId: string): void;
  apply(workspaceId: string, batch: RemoteBatch): void;
  finish(workspaceId: string): void;
  /** The store holds an edit of the entity that is not on disk yet: it is never overwritten. */
  hasUnsavedEdit(workspaceId: string, collection: string, entityId: string): boolean;
}

export interface SyncSeams {
  /** The library records the store holds in memory (the local-only and skip rules consult them). */
  storeDocuments: () => readonly Value[];
  /** The workspace open in this window: its cached data is never freed for others. */
  activeWorkspaceId: () => string | null;
  /** The user's budget and age limit for copies fetched on demand. */
  onDemandCacheLimits: () => { maxBytes: number; ttlDays: number };
  /**
   * Keeps a workspace's blob on this device only, after the server refused it
   * for good. Optional: without it, such a transfer offers no local-only action.
   */
  keepWorkspaceBlobLocal?: (ref: {
    workspaceId?: string;
    documentId?: string;
    resourceId?: string;
    sha256?: string;
  }) => Promise<void>;
  /** The library's own check of a document record, applied to remote ones before they are stored. */
  isValidDocumentRecord?: (record: unknown) => boolean;
  /** Hands a remote session record to the store (it keeps the newer one). */
  receiveRemoteSession?: (record: unknown) => Promise<unknown>;
  /** Optional: without it, downloaded rows appear when the workspace is read again. */
  remoteWorkspaceBatches?: RemoteBatchSink;
}

type RequiredSeam = Exclude<
  keyof SyncSeams,
  | "keepWorkspaceBlobLocal"
  | "isValidDocumentRecord"
  | "receiveRemoteSession"
  | "remoteWorkspaceBatches"
>;

const registered: Partial<SyncSeams> = {};

export function registerSyncSeams(seams: Partial<SyncSeams>): void {
  Object.assign(registered, seams);
}

function seam<K extends RequiredSeam>(name: K): NonNullable<SyncSeams[K]> {
  const value = registered[name];
  if (value === undefined) throw new Error(`sync seam ${name} is not set`);
  return value as NonNullable<SyncSeams[K]>;
}

/** The registered seams, as the sync layer calls them. */
export const syncSeams: Readonly<SyncSeams> = {
  storeDocuments: () => seam("storeDocuments")(),
  activeWorkspaceId: () => seam("activeWorkspaceId")(),
  onDemandCacheLimits: () => seam("onDemandCacheLimits")(),
  get keepWorkspaceBlobLocal() {
    return registered.keepWorkspaceBlobLocal;
  },
  get isValidDocumentRecord() {
    return registered.isValidDocumentRecord;
  },
  get receiveRemoteSession() {
    return registered.receiveRemoteSession;
  },
  get remoteWorkspaceBatches() {
    return registered.remoteWorkspaceBatches;
  },
};
