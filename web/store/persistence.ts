// The write side of the store: what changed since the last write, the sync
// operations it becomes, and the batched flush in one read-write transaction.
import type { VeltoDB, Row } from "../db/schema";
import type { BusMessage } from "../platform/busMessages";
import { documentIdOfTarget } from "../core/targetId";
import { newId } from "../core/ids";
import { storeDataUrlBlob } from "../db/blobs";
import { isQuotaExceeded } from "../db/quotaRecovery";
import {
  isStrokePatchChange,
  makeOp,
  makePatchOp,
  mergeSyncOps,
  strokePatchValue,
  type SyncOp,
} from "../sync/model/ops";
import { enqueueSyncOps } from "../sync/model/queue";
import { applyDocumentChange, type DocumentRecord } from "./libraryRecords";
import type { ContentCollection, ContentItem, SpatialLink } from "./types";

export const FLUSH_DELAY_MS = 80;
export const POPOUT_KEY_PREFIX = "velto:popout-vel:";
export const JOURNAL_QUOTA_MESSAGE = "本地存储空间已满，窗口关闭前的修改未能暂存";

export type DirtyCollection = ContentCollection | "spatialLinks" | "toolSets";

/** Store collection → table (and sync collection) name. */
export const TABLE_OF: Record<DirtyCollection, string> = {
  strokesByTarget: "strokes",
  notesByTarget: "notes",
  clipsByTarget: "clips",
  docRefsByTarget: "docRefs",
  pageFramesByTarget: "pageFrames",
  imagesByTarget: "images",
  spatialLinks: "spatialLinks",
  toolSets: "toolSets",
};
const OP_COLLECTION_OF: Record<DirtyCollection, string> = { ...TABLE_OF, toolSets: "toolPresets" };
const DIRTY_COLLECTIONS = Object.keys(TABLE_OF) as DirtyCollection[];
const DIRTY_OF_OP_COLLECTION = new Map(DIRTY_COLLECTIONS.map((c) => [OP_COLLECTION_OF[c], c]));

/** The store collection a sync collection's entities live in, if any. */
export const dirtyCollectionOf = (collection: string): DirtyCollection | undefined =>
  DIRTY_OF_OP_COLLECTION.get(collection);

export type Entity = Readonly<Record<string, unknown>> & { readonly id: string };
type DirtyMaps = Record<DirtyCollection, Map<string, Entity | null>>;

export interface PopoutBatch {
  readonly revision: number;
  readonly ops: readonly SyncOp[];
  readonly targetIds: readonly string[];
}

export interface PopoutCheckpoint {
  readonly winId: string;
  readonly writerId: string;
  revision: number;
}

interface Pending {
  dirty: DirtyMaps;
  targets: Set<string>;
  newClips: Map<string, ContentItem>;
  linkWorkspaces: Set<string>;
  settingsPatch: Record<string, unknown>;
  rewriteSettings: boolean;
  toolWheel: { value: unknown } | null;
  /** Field changes of library documents (layers and the like), by document id. */
  documents: Map<string, Record<string, unknown>>;
  ops: Map<string, SyncOp>;
}

/** What the pipeline needs from the rest of the front end. */
export interface PersistenceHost {
  db(): VeltoDB;
  /** Workspace id of a document (its parent workspace, else itself). */
  workspaceOf(docId: string): string;
  /** Document ids of the workspace a connected room is live for, or null. */
  connectedRoomScope(): ReadonlySet<string> | null;
  publish(message: BusMessage): void;
  setPersistenceError(message: string | null): void;
  settingsLoaded(): boolean;
  loadSettings(): Promise<void>;
  awaitDocumentWrites(): Promise<void>;
  withQuotaRecovery<T>(write: () => Promise<T>): Promise<T>;
  migrateSettings(stored: Record<string, unknown>): Record<string, unknown>;
  storage(): Storage | null;
}

function mergeDocumentPatches(
  older: ReadonlyMap<string, Record<string, unknown>>,
  newer: ReadonlyMap<string, Record<string, unknown>>,
): Map<string, Record<string, unknown>> {
  const merged = new Map(older);
  for (const [id, patch] of newer) merged.set(id, { ...merged.get(id), ...patch });
  return merged;
}

const sameRow = (a: Row, b: Row) =>
  Object.keys(a).length === Object.keys(b).length && Object.keys(a).every((k) => a[k] === b[k]);

function emptyDirty(): DirtyMaps {
  return Object.fromEntries(DIRTY_COLLECTIONS.map((c) => [c, new Map()])) as unknown as DirtyMaps;
}

function emptyPending(): Pending {
  return {
    dirty: emptyDirty(),
    targets: new Set(),
    newClips: new Map(),
    linkWorkspaces: new Set(),
    settingsPatch: {},
    rewriteSettings: false,
    toolWheel: null,
    documents: new Map(),
    ops: new Map(),
  };
}

const isDataImageUrl = (v: unknown): v is string =>
  typeof v === "string" && v.slice(0, 11).toLowerCase() === "data:image/";

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class PersistencePipeline {
  private pending: Pending = emptyPending();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> | null = null;
  private inFlight: DirtyMaps | null = null;
  private popout: PopoutCheckpoint | null = null;
  private popoutInFlight: PopoutBatch | null = null;
  /** Operations a checkpoint journalled under the revision after the current one. */
  private journalled: ReadonlySet<string> | null = null;
  /** Per workspace merging remote batches: the operation keys edited here meanwhile. */
  private touched = new Map<string, Set<string>>();
  writeEpoch = 0;

  constructor(private readonly host: PersistenceHost) {}

  // ---- recording ------------------------------------------------------

  private addOp(op: SyncOp): void {
    const key = `${op.collection}:${op.entityId}`;
    this.pending.ops.set(key, mergeSyncOps(this.pending.ops.get(key), op));
  }

  private noteTouched(workspaceId: string, collection: string, ids: Iterable<string>): void {
    const keys = this.touched.get(workspaceId);
    if (keys) for (const id of ids) keys.add(`${collection}:${id}`);
  }

  /** Starts noting the keys edited here in a workspace while remote rows are merged into it. */
  trackTouchedKeys(workspaceId: string): void {
    this.touched.set(workspaceId, new Set());
  }

  /** Stops noting them for one workspace, or for all. */
  stopTrackingTouchedKeys(workspaceId?: string): void {
    if (workspaceId === undefined) this.touched.clear();
    else this.touched.delete(workspaceId);
  }

  /** Whether the key ("collection:entityId") was edited here since tracking began. */
  wasTouched(workspaceId: string, key: string): boolean {
    return this.touched.get(workspaceId)?.has(key) ?? false;
  }

  /** Enters one content change (in the direction it was applied). */
  recordContent(
    collection: ContentCollection,
    targetId: string,
    removed: readonly ContentItem[],
    inserted: readonly ContentItem[],
  ): void {
    const dirty = this.pending.dirty[collection];
    for (const entity of removed) dirty.set(entity.id, null);
    for (const entity of inserted) dirty.set(entity.id, entity as Entity);
    this.pending.targets.add(targetId);
    const table = OP_COLLECTION_OF[collection];
    const documentId = documentIdOfTarget(targetId);
    if (this.touched.size > 0) {
      const ids = [...removed, ...inserted].map((e) => e.id);
      this.noteTouched(this.host.workspaceOf(documentId), table, ids);
    }
    const insertedById = new Map(inserted.map((e) => [e.id, e]));
    const metadataOnly = new Set<string>();
    if (collection === "strokesByTarget") {
      for (const old of removed) {
        const next = insertedById.get(old.id);
        if (next && isStrokePatchChange(old, next)) metadataOnly.add(old.id);
      }
    }
    for (const old of removed) {
      if (!metadataOnly.has(old.id)) this.addOp(makeOp(table, documentId, old.id));
    }
    for (const entity of inserted) {
      if (metadataOnly.has(entity.id)) {
        this.addOp(makePatchOp(table, documentId, entity.id, strokePatchValue(entity)));
      } else {
        this.addOp(makeOp(table, documentId, entity.id, entity));
      }
      if (collection === "clipsByTarget") this.pending.newClips.set(entity.id, entity);
    }
    if (collection === "clipsByTarget") {
      for (const old of removed)
        if (!insertedById.has(old.id)) this.pending.newClips.delete(old.id);
    }
  }

  recordLinks(removed: readonly SpatialLink[], inserted: readonly SpatialLink[]): void {
    const dirty = this.pending.dirty.spatialLinks;
    for (const link of [...removed, ...inserted])
      this.noteTouched(link.workspaceId, "spatialLinks", [link.id]);
    for (const link of removed) {
      dirty.set(link.id, null);
      this.pending.linkWorkspaces.add(link.workspaceId);
      this.addOp(makeOp("spatialLinks", link.workspaceId, link.id));
    }
    for (const link of inserted) {
      dirty.set(link.id, link as unknown as Entity);
      this.pending.linkWorkspaces.add(link.workspaceId);
      this.addOp(makeOp("spatialLinks", link.workspaceId, link.id, link));
    }
  }

  recordSettings(patch: Readonly<Record<string, unknown>>): void {
    Object.assign(this.pending.settingsPatch, patch);
  }

  markSettingsRewrite(): void {
    this.pending.rewriteSettings = true;
  }

  /** Enters a change of document fields; the write raises `updatedAt` and marks it unsynced. */
  recordDocument(docId: string, patch: Readonly<Record<string, unknown>>): void {
    this.pending.documents.set(docId, { ...this.pending.documents.get(docId), ...patch });
  }

  recordToolWheel(wheel: unknown): void {
    this.pending.toolWheel = { value: wheel };
  }

  /** Enters a saved tool set, or with null its deletion; its operation is keyed by the set. */
  recordToolSet(id: string, set: Entity | null): void {
    this.pending.dirty.toolSets.set(id, set);
    this.addOp(makeOp(OP_COLLECTION_OF.toolSets, id, id, set ?? undefined));
  }

  // ---- queries ----------------------------------------------------------

  private hasPending(): boolean {
    const p = this.pending;
    return (
      p.ops.size > 0 ||
      p.targets.size > 0 ||
      p.linkWorkspaces.size > 0 ||
      p.rewriteSettings ||
      p.toolWheel !== null ||
      p.documents.size > 0 ||
      Object.keys(p.settingsPatch).length > 0 ||
      DIRTY_COLLECTIONS.some((c) => p.dirty[c].size > 0)
    );
  }

  hasPendingPersistence(): boolean {
    return this.hasPending() || this.running !== null;
  }

  pendingAccountEditCount(): number {
    if (this.pending.ops.size > 0) return this.pending.ops.size;
    return this.running ? 1 : 0;
  }

  /** The dirty maps of the write now running, or null. */
  batchInFlight(): Readonly<DirtyMaps> | null {
    return this.inFlight;
  }

  /** The settings fields changed and not yet written. */
  pendingSettingsPatch(): Readonly<Record<string, unknown>> {
    return { ...this.pending.settingsPatch };
  }

  pendingOps(): readonly SyncOp[] {
    return [...this.pending.ops.values()];
  }

  /** Edits of a collection not yet on disk, the newest per id (null: deleted). */
  unwrittenEntities(collection: DirtyCollection): ReadonlyMap<string, Entity | null> {
    const pending = this.pending.dirty[collection];
    const inFlight = this.inFlight?.[collection];
    return inFlight && inFlight.size > 0 ? new Map([...inFlight, ...pending]) : pending;
  }

  /** Whether an entity of a sync collection ("strokes", "spatialLinks", …) has an edit not yet on disk. */
  hasUnwrittenEntity(collection: string, entityId: string): boolean {
    const dirty = DIRTY_OF_OP_COLLECTION.get(collection);
    if (dirty === undefined) return false;
    return (
      this.pending.dirty[dirty].has(entityId) || (this.inFlight?.[dirty].has(entityId) ?? false)
    );
  }

  /** Surfaces with edits not yet on disk. */
  unwrittenTargets(): ReadonlySet<string> {
    const targets = new Set(this.pending.targets);
    for (const maps of [this.inFlight, this.pending.dirty]) {
      if (!maps) continue;
      for (const c of DIRTY_COLLECTIONS) {
        if (c === "spatialLinks" || c === "toolSets") continue;
        for (const entity of maps[c].values()) {
          if (typeof entity?.targetId === "string") targets.add(entity.targetId);
        }
      }
    }
    return targets;
  }

  /** Whether links of the workspace have edits not yet on disk. */
  hasUnwrittenLinks(workspaceId: string): boolean {
    if (this.pending.linkWorkspaces.has(workspaceId)) return true;
    const links = this.unwrittenEntities("spatialLinks");
    for (const link of links.values()) if (link?.workspaceId === workspaceId) return true;
    return false;
  }

  /** Whether a write is running now. */
  isFlushing(): boolean {
    return this.running !== null;
  }

  // ---- scheduling -------------------------------------------------------

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  scheduleFlush(): void {
    this.cancelTimer();
    if (this.strokesForLiveRoom()) {
      this.runFlush().catch(() => {});
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flushPersistence().catch(() => {});
    }, FLUSH_DELAY_MS);
  }

  private strokesForLiveRoom(): boolean {
    if (this.pending.dirty.strokesByTarget.size === 0) return false;
    const scope = this.host.connectedRoomScope();
    if (!scope) return false;
    for (const op of this.pending.ops.values()) {
      if (op.collection === "strokes" && scope.has(op.documentId)) return true;
    }
    return false;
  }

  async flushPersistence(): Promise<void> {
    const drain = async () => {
      do {
        this.cancelTimer();
        await this.runFlush();
      } while (this.hasPending() || this.running);
    };
    await drain();
    await this.host.awaitDocumentWrites();
    await drain();
    this.host.setPersistenceError(null);
  }

  private runFlush(): Promise<void> {
    if (this.running) return this.running;
    let failed = false;
    const run = (async () => {
      // Let `running` be set before the body can finish.
      await null;
      try {
        if (!this.host.settingsLoaded()) await this.host.loadSettings();
        while (this.hasPending()) await this.flushOneBatch();
        this.host.setPersistenceError(null);
      } catch (err) {
        failed = true;
        this.host.setPersistenceError(errorMessage(err));
        throw err;
      } finally {
        this.running = null;
        if (!failed && this.hasPending() && this.timer === null) this.scheduleFlush();
      }
    })();
    this.running = run;
    return run;
  }

  private async flushOneBatch(): Promise<void> {
    const batch = this.pending;
    this.pending = emptyPending();
    this.inFlight = batch.dirty;
    let popoutBatch: PopoutBatch | null = null;
    if (this.popout && batch.ops.size > 0) {
      const ops = [...batch.ops.values()];
      const sameAsJournal =
        this.journalled !== null &&
        ops.length === this.journalled.size &&
        ops.every((op) => this.journalled!.has(op.opId));
      // A checkpoint already used the next revision for fewer edits: skip past it.
      this.popout.revision += this.journalled !== null && !sameAsJournal ? 2 : 1;
      this.journalled = null;
      popoutBatch = { revision: this.popout.revision, ops, targetIds: [...batch.targets] };
      this.popoutInFlight = popoutBatch;
    }
    try {
      await this.host.withQuotaRecovery(() => this.writeBatch(batch, popoutBatch));
      this.writeEpoch += 1;
    } catch (err) {
      this.mergeBack(batch);
      throw err;
    } finally {
      this.inFlight = null;
      this.popoutInFlight = null;
    }
    this.announce(batch);
  }

  private mergeBack(taken: Pending): void {
    const now = this.pending;
    const dirty = emptyDirty();
    for (const c of DIRTY_COLLECTIONS) dirty[c] = new Map([...taken.dirty[c], ...now.dirty[c]]);
    const newClips = new Map([...taken.newClips, ...now.newClips]);
    for (const [id, clip] of dirty.clipsByTarget) {
      if (!newClips.has(id)) continue;
      if (clip === null) newClips.delete(id);
      else newClips.set(id, clip as ContentItem);
    }
    this.pending = {
      dirty,
      targets: new Set([...taken.targets, ...now.targets]),
      newClips,
      linkWorkspaces: new Set([...taken.linkWorkspaces, ...now.linkWorkspaces]),
      settingsPatch: { ...taken.settingsPatch, ...now.settingsPatch },
      rewriteSettings: taken.rewriteSettings || now.rewriteSettings,
      toolWheel: now.toolWheel ?? taken.toolWheel,
      documents: mergeDocumentPatches(taken.documents, now.documents),
      ops: new Map([...taken.ops, ...now.ops]),
    };
  }

  private async convertDataUrls(batch: Pending): Promise<void> {
    const converted = new Map<string, Promise<Record<string, unknown>>>();
    const convert = (url: string) => {
      let result = converted.get(url);
      if (!result) {
        result = storeDataUrlBlob(url, this.host.db()).then((fields) => ({
          ...fields,
          imageDataUrl: "",
        }));
        converted.set(url, result);
      }
      return result;
    };
    for (const c of ["clipsByTarget", "imagesByTarget"] as const) {
      for (const [id, item] of batch.dirty[c]) {
        if (item && isDataImageUrl(item.imageDataUrl)) {
          batch.dirty[c].set(id, { ...item, ...(await convert(item.imageDataUrl)) } as Entity);
        }
      }
    }
    for (const [key, op] of batch.ops) {
      const value = op.value as Readonly<Record<string, unknown>> | undefined;
      if (
        op.action !== "put" ||
        !value ||
        (op.collection !== "clips" && op.collection !== "images")
      )
        continue;
      if (isDataImageUrl(value.imageDataUrl)) {
        batch.ops.set(key, { ...op, value: { ...value, ...(await convert(value.imageDataUrl)) } });
      }
    }
  }

  private async writeBatch(batch: Pending, popoutBatch: PopoutBatch | null): Promise<void> {
    await this.convertDataUrls(batch);
    const db = this.host.db();
    const tables = [...new Set(Object.values(TABLE_OF)), "kv", "syncOpsV2", "documents"];
    await db.transaction("rw", tables, async () => {
      let alreadyWritten = false;
      if (this.popout && popoutBatch) {
        const record = await db.kv.get(POPOUT_KEY_PREFIX + this.popout.winId);
        const value = record?.value as Partial<PopoutCheckpoint> | undefined;
        alreadyWritten =
          value?.writerId === this.popout.writerId &&
          typeof value.revision === "number" &&
          value.revision >= popoutBatch.revision;
      }
      if (!alreadyWritten) {
        for (const c of DIRTY_COLLECTIONS) {
          const puts: Row[] = [];
          const deletes: string[] = [];
          for (const [id, entity] of batch.dirty[c]) {
            if (entity === null) deletes.push(id);
            else puts.push(entity as Row);
          }
          const table = db.table<Row, string>(TABLE_OF[c]);
          if (deletes.length > 0) await table.bulkDelete(deletes);
          if (puts.length > 0) await table.bulkPut(puts);
        }
      }
      // Settings, documents and the tool wheel are not part of the journal: write them either way.
      const documentOps: SyncOp[] = [];
      for (const [docId, patch] of batch.documents) {
        const row = await db.documents.get(docId);
        if (row) {
          const next: Row = { ...applyDocumentChange(row as DocumentRecord, patch, Date.now()) };
          // A field patched to undefined is removed from the record.
          for (const [key, value] of Object.entries(patch))
            if (value === undefined) delete next[key];
          if (!sameRow(next, row)) {
            await db.documents.put(next);
            // Queued with the row: unqueued, a pull of an older write of it would take it back.
            const stamp = Number.isFinite(next.updatedAt) ? (next.updatedAt as number) : Date.now();
            documentOps.push(makeOp("documents", docId, docId, next, stamp));
          }
        }
      }
      if (documentOps.length > 0) await enqueueSyncOps(documentOps, db.syncOpsV2);
      if (batch.toolWheel)
        await db.kv.put({ key: "last-active-tool-wheel", value: batch.toolWheel.value });
      if (batch.rewriteSettings || Object.keys(batch.settingsPatch).length > 0) {
        const stored = (await db.kv.get("settings"))?.value;
        const migrated =
          stored && typeof stored === "object"
            ? this.host.migrateSettings(stored as Record<string, unknown>)
            : {};
        await db.kv.put({
          key: "settings",
          value: { settingsVersion: 11, ...migrated, ...batch.settingsPatch },
        });
      }
      if (alreadyWritten) return;
      if (this.popout && popoutBatch) {
        const { winId, writerId } = this.popout;
        await db.kv.put({
          key: POPOUT_KEY_PREFIX + winId,
          value: { winId, writerId, revision: popoutBatch.revision },
        });
      }
      if (batch.ops.size > 0) await enqueueSyncOps([...batch.ops.values()], db.syncOpsV2);
    });
  }

  private announce(batch: Pending): void {
    const updatedAt = Date.now();
    for (const targetId of batch.targets) {
      const docId = documentIdOfTarget(targetId);
      this.host.publish({
        type: "vel-target-updated",
        workspaceId: this.host.workspaceOf(docId),
        targetId,
        docId,
        updatedAt,
      });
    }
    for (const clip of batch.newClips.values()) {
      const targetId = String(clip.targetId ?? "");
      this.host.publish({
        type: "pdf-clip-created",
        workspaceId: this.host.workspaceOf(documentIdOfTarget(targetId)),
        targetId,
        sourceDocId: String(clip.sourceDocId ?? ""),
        pageNumber: typeof clip.sourcePage === "number" ? clip.sourcePage : 1,
        clipId: clip.id,
      });
    }
    for (const workspaceId of batch.linkWorkspaces) {
      this.host.publish({ type: "spatial-links-updated", workspaceId });
    }
  }

  // ---- pop-out checkpoints ------------------------------------------------

  configurePopoutVelCheckpoint(winId: string): void {
    if (this.popout?.winId === winId) return;
    this.popout = { winId, writerId: newId(), revision: 0 };
    this.journalled = null;
  }

  /**
   * Leaves the unwritten edits of a closing pop-out in browser storage for the
   * main window. Returns false when storage refused the journal.
   */
  checkpointPopoutVel(): boolean {
    if (!this.popout) return true;
    const batches: PopoutBatch[] = [];
    if (this.popoutInFlight) batches.push(this.popoutInFlight);
    if (this.pending.ops.size > 0) {
      const ops = [...this.pending.ops.values()];
      // The revision the next flush takes (an in-flight batch holds the current one).
      batches.push({
        revision: this.popout.revision + 1,
        ops,
        targetIds: [...this.pending.targets],
      });
      this.journalled = new Set(ops.map((op) => op.opId));
    }
    if (batches.length === 0) return true;
    try {
      this.host
        .storage()
        ?.setItem(
          POPOUT_KEY_PREFIX + this.popout.winId,
          JSON.stringify({ writerId: this.popout.writerId, batches }),
        );
      return true;
    } catch (err) {
      if (isQuotaExceeded(err)) {
        this.host.setPersistenceError(JOURNAL_QUOTA_MESSAGE);
        return false;
      }
      return true;
    }
  }

  popoutIdentity(): Readonly<PopoutCheckpoint> | null {
    return this.popout;
  }

  // ---- account wipe --------------------------------------------------------

  discardPrivatePendingEdits(keepDocumentIds: ReadonlySet<string>): void {
    const p = this.pending;
    for (const [key, op] of p.ops) {
      if (keepDocumentIds.has(op.documentId)) continue;
      p.ops.delete(key);
      const collection = DIRTY_COLLECTIONS.find((c) => OP_COLLECTION_OF[c] === op.collection);
      if (collection) p.dirty[collection].delete(op.entityId);
    }
    for (const t of p.targets) if (!keepDocumentIds.has(documentIdOfTarget(t))) p.targets.delete(t);
    for (const [id, clip] of p.newClips) {
      if (!keepDocumentIds.has(documentIdOfTarget(String(clip.targetId ?? ""))))
        p.newClips.delete(id);
    }
    for (const w of p.linkWorkspaces) if (!keepDocumentIds.has(w)) p.linkWorkspaces.delete(w);
    p.toolWheel = null;
  }
}
