// The local database: 18 tables over the version ladder 1–6, 6.1, 7–12.
// A version lists only what it adds, changes or deletes.
import Dexie, { type Table, type Transaction } from "dexie";
import { installSyncOpsDirty } from "./syncOpsDirty";

/** A stored row whose full type belongs to its own module. */
export type Row = { [field: string]: unknown };
export type KvRow = { key: string; value: unknown };

export const MAIN_DATABASE_NAME = "VeltoDB";
export const GUEST_DATABASE_PREFIX = "VeltoGuest-";

export const SCHEMA_VERSIONS: ReadonlyArray<{
  version: number;
  stores: Record<string, string | null>;
}> = [
  {
    version: 1,
    stores: {
      strokes: "id, targetId, [targetId+layerId], cluster_id",
      notes: "id, targetId",
      clips: "id, targetId",
      kv: "key",
    },
  },
  { version: 2, stores: { images: "id, targetId" } },
  {
    version: 3,
    stores: {
      documents: "id, folderId, sourceSha256, lastOpenedAt",
      folders: "id, parentId",
      blobs: "sha256",
      thumbnails: "key, sha256",
      syncOps: "opId, documentId",
      syncVersions: "key",
    },
  },
  { version: 4, stores: { ftsEntries: "id, docId, [targetId+source], updatedAt, *terms" } },
  {
    version: 5,
    stores: {
      spatialLinks: "id, workspaceId, createdAt",
      workspaceSnapshots: "id, workspaceId, createdAt, kind",
      toolSets: "id, createdAt",
    },
  },
  { version: 6, stores: { clips: "id, targetId, sourceDocId" } },
  { version: 6.1, stores: { syncOps: null } },
  { version: 7, stores: { syncOps: "opId, documentId, [collection+entityId]" } },
  {
    version: 8,
    stores: { syncOps: null, syncOpsV2: "opId, documentId, [collection+entityId]" },
  },
  {
    version: 9,
    stores: { documents: "id, folderId, sourceSha256, lastOpenedAt, parentWorkspaceId" },
  },
  { version: 10, stores: { docRefs: "id, targetId, docId" } },
  { version: 11, stores: { pageFrames: "id, targetId, docId, [targetId+layerId]" } },
  { version: 12, stores: { blob_chunks: "[sha256+chunkIndex], lastAccessedAt, cachedAt" } },
];

export const WORKSPACE_SYNC_KEY_PREFIX = "workspace-sync:";

/** Version 8: each scope's sync state is re-seeded by the sync engine. */
async function markWorkspaceSyncUnseeded(tx: Transaction): Promise<void> {
  await tx
    .table<KvRow, string>("kv")
    .where("key")
    .startsWith(WORKSPACE_SYNC_KEY_PREFIX)
    .modify((row) => {
      const value = row.value;
      if (value !== null && typeof value === "object" && !Array.isArray(value)) {
        row.value = { ...(value as Record<string, unknown>), seeded: false };
      }
    });
}

const UPGRADES: Record<number, (tx: Transaction) => Promise<void>> = {
  8: markWorkspaceSyncUnseeded,
  // Kept so the version's upgrade runs as it always has; it changes nothing.
  11: async () => {},
};

export class VeltoDB extends Dexie {
  strokes!: Table<Row, string>;
  notes!: Table<Row, string>;
  clips!: Table<Row, string>;
  kv!: Table<KvRow, string>;
  images!: Table<Row, string>;
  documents!: Table<Row, string>;
  folders!: Table<Row, string>;
  blobs!: Table<Row, string>;
  thumbnails!: Table<Row, string>;
  syncVersions!: Table<Row, string>;
  ftsEntries!: Table<Row, string>;
  spatialLinks!: Table<Row, string>;
  workspaceSnapshots!: Table<Row, string>;
  toolSets!: Table<Row, string>;
  syncOpsV2!: Table<Row, string>;
  docRefs!: Table<Row, string>;
  pageFrames!: Table<Row, string>;
  blob_chunks!: Table<Row, [string, number]>;

  constructor(name: string = MAIN_DATABASE_NAME, options?: ConstructorParameters<typeof Dexie>[1]) {
    super(name, options);
    for (const step of SCHEMA_VERSIONS) {
      const version = this.version(step.version).stores(step.stores);
      const upgrade = UPGRADES[step.version];
      if (upgrade) version.upgrade(upgrade);
    }
    installSyncOpsDirty(this);
  }

  /** The sync queue; the table of this name existed only in versions 3–7. */
  get syncOps(): Table<Row, string> {
    return this.syncOpsV2;
  }
}

/** The tables of the current schema, in order of first appearance. */
export const CURRENT_TABLES = [
  "strokes",
  "notes",
  "clips",
  "kv",
  "images",
  "documents",
  "folders",
  "blobs",
  "thumbnails",
  "syncVersions",
  "ftsEntries",
  "spatialLinks",
  "workspaceSnapshots",
  "toolSets",
  "syncOpsV2",
  "docRefs",
  "pageFrames",
  "blob_chunks",
] as const;
