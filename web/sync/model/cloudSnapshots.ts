// A document's cloud snapshots: the server's list, and bringing one back. A
// restore replaces the document's own rows by the snapshot's, here at once and
// everywhere through the queue, timed after every version this device knows so
// that no older copy can take it back.
import type { Row, VeltoDB } from "../../db/schema";
import { storeDataUrlBlob } from "../../db/blobs";
import { isSha256, sha256Hex } from "../../db/hash";
import { strokeFromWire } from "../../ink/compactPoints";
import { DOC_REF_LINK_PREFIX, docRefLinkRecord } from "../../workspace/model/docRefLinks";
import type { SyncClient } from "./client";
import { isRecord, makeSyncOp, type SyncOp, type Value } from "./ops";
import { enqueueSyncOps, type AccountSettings } from "./queue";
import { mergeWorkspaceValue, type BindingCheck } from "./push";
import { contentFromRemote, documentFromRemote } from "./pull";
import { readDocumentRows } from "./autoSnapshots";
import {
  assertWorkspaceSyncAccount,
  CONTENT_TABLES,
  syncVersionKey,
  type SyncVersion,
} from "./scope";
import { bindSyncScope, checkAccountBinding } from "./syncRun";

export const RESTORE_SNAPSHOT_MESSAGES = {
  mismatch: "快照与当前文档不匹配",
  badTarget: "快照批注的文档目标无效",
  badSource: "快照源文件 SHA-256 校验失败",
} as const;

const HASHED_PICTURE = "data:image/png;base64,";

type Collection = (typeof CONTENT_TABLES)[number];

export interface CloudSnapshot {
  id: string;
  createdAt: number;
  state: Value;
}

/** The server's snapshots of the document, in its order; entries that are no snapshot are left out. */
export async function listCloudSnapshots(
  client: SyncClient,
  documentId: string,
): Promise<CloudSnapshot[]> {
  const listed = await client.listSnapshots(documentId);
  return listed.filter(
    (s): s is CloudSnapshot =>
      isRecord(s) &&
      typeof s.id === "string" &&
      s.id !== "" &&
      typeof s.createdAt === "number" &&
      Number.isFinite(s.createdAt) &&
      isRecord(s.state),
  );
}

export interface RestoreSnapshotOptions {
  signal?: AbortSignal | null;
  /** Throws when the account session ended; by default the session guard's own check. */
  checkBinding?: BindingCheck;
  now?: () => number;
}

/** The snapshot's rows as this device stores them; throws when one is not of the document. */
async function incomingRows(
  db: VeltoDB,
  documentId: string,
  state: Value,
): Promise<Record<Collection, Value[]>> {
  const out = {} as Record<Collection, Value[]>;
  const refuse = () => new Error(RESTORE_SNAPSHOT_MESSAGES.badTarget);
  for (const collection of CONTENT_TABLES) {
    const listed = state[collection] ?? [];
    if (!Array.isArray(listed)) throw refuse();
    const rows: Value[] = [];
    for (const raw of listed) {
      const value = collection === "strokes" ? strokeFromWire(raw) : raw;
      if (!isRecord(value) || typeof value.id !== "string") throw refuse();
      // A picture kept by its hash (its file was not here when the snapshot was made) stands as inline.
      const pictureByHash =
        (collection === "clips" || collection === "images") &&
        value.imageDataUrl === "" &&
        isSha256(value.imageSha256);
      try {
        contentFromRemote({
          opId: "",
          documentId,
          collection,
          entityId: value.id,
          timestamp: 0,
          action: "put",
          value: pictureByHash ? { ...value, imageDataUrl: HASHED_PICTURE } : value,
        });
      } catch {
        throw refuse();
      }
      rows.push(value as Value);
    }
    out[collection] = rows;
  }
  // Inline pictures go to the blob table as the store keeps them (before the
  // transaction: hashing would end it).
  for (const collection of ["clips", "images"] as const) {
    out[collection] = await Promise.all(
      out[collection].map(async (row) => {
        const url = row.imageDataUrl;
        if (typeof url !== "string" || !url.startsWith("data:image/")) return row;
        return { ...row, ...(await storeDataUrlBlob(url, db)), imageDataUrl: "" };
      }),
    );
  }
  return out;
}

/** The document's source file, fetched and checked when this device lacks it. */
async function ensureSource(
  client: SyncClient,
  db: VeltoDB,
  document: Value,
  signal: AbortSignal | null,
): Promise<void> {
  const sha = document.sourceSha256;
  if (!isSha256(sha)) return;
  const local = (await db.blobs.get(sha)) as { blob?: unknown } | undefined;
  if (local?.blob instanceof Blob) return;
  const fetched = await client.downloadBlob(sha, undefined, signal ? { signal } : {});
  const bytes = new Uint8Array(await fetched.arrayBuffer());
  if ((await sha256Hex(bytes)) !== sha.toLowerCase())
    throw new Error(RESTORE_SNAPSHOT_MESSAGES.badSource);
  const type = document.kind === "pdf" ? "application/pdf" : fetched.type;
  await db.blobs.put({ sha256: sha, blob: new Blob([bytes], { type }) } as Row);
}

/** The newest operation time in the queue, or 0. */
async function newestQueuedTime(db: VeltoDB): Promise<number> {
  let newest = 0;
  await db.syncOpsV2.each((op) => {
    const time = Number(op.timestamp);
    if (Number.isFinite(time) && time > newest) newest = time;
  });
  return newest;
}

interface Planned {
  collection: string;
  entityId: string;
  owner: string;
  /** The row to store, or null to delete it. */
  row: Value | null;
}

/**
 * Brings the document back to the snapshot: its record, and on its own
 * surfaces every row of the snapshot put and every other row deleted, with the
 * links its cards present; applied here and queued. Returns the operations.
 */
export async function restoreCloudSnapshot(
  settings: AccountSettings,
  client: SyncClient,
  db: VeltoDB,
  documentId: string,
  snapshot: unknown,
  options: RestoreSnapshotOptions = {},
): Promise<SyncOp[]> {
  const state = isRecord(snapshot) && isRecord(snapshot.state) ? snapshot.state : null;
  const source = state && isRecord(state.document) ? state.document : null;
  if (!state || !source || source.id !== documentId)
    throw new Error(RESTORE_SNAPSHOT_MESSAGES.mismatch);
  const now = options.now ?? Date.now;
  const signal = options.signal ?? null;
  await assertWorkspaceSyncAccount(settings, db);
  const scope = bindSyncScope(settings);
  const check = () => {
    if (signal?.aborted) throw signal.reason;
    if (options.checkBinding) options.checkBinding();
    else checkAccountBinding(scope);
  };
  const incoming = await incomingRows(db, documentId, state);
  await ensureSource(client, db, source, signal);
  check();

  const tables = [
    db.documents,
    ...CONTENT_TABLES.map((t) => db.table(t)),
    db.spatialLinks,
    db.syncOpsV2,
    db.syncVersions,
  ];
  return db.transaction("rw", tables, async () => {
    check();
    const existing = (await db.documents.get(documentId)) as Value | undefined;
    const current = await readDocumentRows(db, documentId);
    const planned: Planned[] = [];
    for (const collection of CONTENT_TABLES) {
      const kept = new Set(incoming[collection].map((row) => String(row.id)));
      for (const row of current[collection])
        if (!kept.has(String(row.id)))
          planned.push({ collection, entityId: String(row.id), owner: documentId, row: null });
      for (const row of incoming[collection])
        planned.push({ collection, entityId: String(row.id), owner: documentId, row });
    }

    // The links the cards present: gone with a removed card, put for every card kept.
    const cards = [...current.docRefs, ...incoming.docRefs].map((c) => String(c.id));
    const links = new Map<string, Value>();
    for (const link of await db.spatialLinks.bulkGet(cards.map((id) => DOC_REF_LINK_PREFIX + id)))
      if (isRecord(link)) links.set(String(link.id), link);
    const kept = new Set(incoming.docRefs.map((c) => String(c.id)));
    for (const card of current.docRefs) {
      const link = links.get(DOC_REF_LINK_PREFIX + String(card.id));
      if (!kept.has(String(card.id)) && link)
        planned.push({
          collection: "spatialLinks",
          entityId: String(link.id),
          owner: String(link.workspaceId),
          row: null,
        });
    }
    const parent =
      typeof existing?.parentWorkspaceId === "string" ? existing.parentWorkspaceId : null;
    for (const card of incoming.docRefs) {
      const id = DOC_REF_LINK_PREFIX + String(card.id);
      const old = links.get(id);
      const workspaceId =
        typeof old?.workspaceId === "string" ? old.workspaceId : (parent ?? documentId);
      const link = docRefLinkRecord(
        workspaceId,
        card as Value & { id: string },
        Number(card.createdAt) || now(),
      );
      planned.push({ collection: "spatialLinks", entityId: id, owner: workspaceId, row: link });
    }

    // Each operation after every version known here and everything queued.
    const keys = [
      syncVersionKey(scope, "documents", documentId),
      ...planned.map((p) => syncVersionKey(scope, p.collection, p.entityId)),
    ];
    const versions = (await db.syncVersions.bulkGet(keys)) as Array<SyncVersion | undefined>;
    const floor = Math.max(now(), (await newestQueuedTime(db)) + 1);
    const timeAt = (i: number) => Math.max(floor, (versions[i]?.timestamp ?? -Infinity) + 1);

    const documentTime = timeAt(0);
    const put: SyncOp = {
      opId: "",
      documentId,
      collection: "documents",
      entityId: documentId,
      timestamp: documentTime,
      action: "put",
      value: source,
    };
    const record = mergeWorkspaceValue(
      documentFromRemote(put, existing, settings.accountId?.trim() ?? ""),
      existing,
    );
    if (existing) record.syncState = "unsynced";
    delete record.syncError;
    const ops: SyncOp[] = [
      makeSyncOp(
        "documents",
        documentId,
        documentId,
        { ...record, syncState: "synced" },
        documentTime,
      ),
    ];
    await db.documents.put(record as Row);
    // One write a table: the deleted rows and the put ones never share an id.
    const writes = new Map<string, { puts: Row[]; deletes: string[] }>();
    for (const step of planned) {
      let table = writes.get(step.collection);
      if (!table) writes.set(step.collection, (table = { puts: [], deletes: [] }));
      if (step.row) table.puts.push(step.row as Row);
      else table.deletes.push(step.entityId);
    }
    for (const [collection, { puts, deletes }] of writes) {
      await db.table(collection).bulkDelete(deletes);
      await db.table(collection).bulkPut(puts);
    }
    for (const [i, step] of planned.entries()) {
      ops.push(
        makeSyncOp(
          step.collection,
          step.owner,
          step.entityId,
          step.row ?? undefined,
          timeAt(i + 1),
        ),
      );
    }
    check();
    return enqueueSyncOps(ops, db.syncOpsV2);
  });
}
