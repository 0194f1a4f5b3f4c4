// Workspace bundles in and out of the database: collecting one with its
// source files, and importing one (from a backup package or a copy) under
// fresh ids, in one transaction with its sync operations.
import { sha256Hex } from "../../db/hash";
import { mainDatabase } from "../../db/database";
import { documentIdOfTarget } from "../../core/targetId";
import { makeOp } from "../../sync/model/ops";
import { enqueueSyncOps } from "../../sync/model/queue";
import { readWorkspaceScopeContent } from "../../sync/model/scope";
import { accountKey } from "../appSettings";
import { storeDatabase, storeService } from "../services";
import { getDocumentSourceBlob, getResourceBlob, type SourceContext } from "../documentSource";
import { queueableOps } from "../queueableOps";
import type { BundleContent, WorkspaceBundle } from "../veltoPackage";
import { remapWorkspaceBundle } from "../workspaceBundleRemap";
import { removeResource } from "../../workspace/model/configEdits";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../workspace/model/types";
import type { SliceContext } from "./context";
import type { BundleActions, CollectedBundle } from "./bundleTypes";
import type { LibraryDocument } from "./workspaceTypes";

export const MISSING_SOURCE = "备份缺少源文件";
const WORKSPACE_MISSING = "工作区不存在";
const CONTENT = [
  ["strokes", "strokes"],
  ["notes", "notes"],
  ["images", "images"],
  ["clips", "clips"],
  ["docRefs", "docRefs"],
  ["pageFrames", "pageFrames"],
] as const;

type Value = Record<string, unknown>;
const isRecord = (v: unknown): v is Value =>
  v !== null && typeof v === "object" && !Array.isArray(v);

function resourceBlobs(root: Value): { hash: string; label: string }[] {
  const resources =
    isRecord(root.workspace) && Array.isArray(root.workspace.resources)
      ? root.workspace.resources.filter(isRecord)
      : [];
  return resources
    .filter(
      (r) =>
        (r.kind === "image" || r.kind === "video") &&
        r.externalSource === undefined &&
        typeof r.blobId === "string",
    )
    .map((r) => ({ hash: String(r.blobId).toLowerCase(), label: String(r.label ?? "") }));
}

export function createBundleSlice({ get }: SliceContext): BundleActions {
  const flush = async () => {
    await storeService("awaitDocumentWrites")();
    await storeService("persistence").flushPersistence();
  };

  const sourceContext = (): SourceContext => ({
    db: storeDatabase(),
    settings: get().workspaceSettings,
    activeWorkspaceId: storeService("activeWorkspaceId")(),
  });

  const actions: BundleActions = {
    async collectWorkspaceBundle(workspaceId, onDownloading) {
      await flush();
      // A cloud-only workspace is fetched first, so a copy or backup of it is whole.
      await storeService("ensureWorkspaceDownloaded")(workspaceId);
      const db = storeDatabase();
      const bundle = await db.transaction(
        "r",
        [db.documents, db.spatialLinks, ...CONTENT.map(([t]) => db.table(t))],
        async () => {
          const root = (await db.documents.get(workspaceId)) as Value | undefined;
          if (!root || typeof root.parentWorkspaceId === "string")
            throw new Error(WORKSPACE_MISSING);
          const children = (
            (await db.documents.where("parentWorkspaceId").equals(workspaceId).toArray()) as Value[]
          ).filter((d) => !d.trashedAt && d.id !== workspaceId);
          const scoped = await readWorkspaceScopeContent(workspaceId, db);
          const content = {} as Record<string, Value[]>;
          for (const [table] of CONTENT) content[table] = scoped[table] ?? [];
          return {
            document: root,
            childDocs: children,
            content: content as unknown as BundleContent,
            spatialLinks: scoped.spatialLinks ?? [],
          } as unknown as WorkspaceBundle;
        },
      );
      const sources = new Map<string, Blob>();
      const context = sourceContext();
      for (const doc of [bundle.document, ...bundle.childDocs]) {
        const hash = typeof doc.sourceSha256 === "string" ? doc.sourceSha256.toLowerCase() : null;
        if (!hash || sources.has(hash)) continue;
        const blob = await getDocumentSourceBlob(context, doc as Value, onDownloading);
        if (!blob) throw new Error(`《${doc.title}》缺少原始文档文件`);
        sources.set(hash, blob);
      }
      for (const { hash, label } of resourceBlobs(bundle.document)) {
        if (sources.has(hash)) continue;
        const blob = await getResourceBlob(context, hash, workspaceId, label);
        if (!blob) throw new Error(`《${label}》缺少原始文件`);
        sources.set(hash, blob);
      }
      return { ...bundle, sources } satisfies CollectedBundle;
    },

    async importBundle(bundle, options, sources) {
      const remapped = remapWorkspaceBundle(bundle, options);
      const db = storeDatabase();
      const settings = get().workspaceSettings;
      const local = settings.defaultSyncMode === "local";
      const owner = db === mainDatabase() ? accountKey(settings) : undefined;
      const docs = [remapped.document, ...remapped.childDocs].map((doc) => ({
        ...doc,
        ...(local ? { syncState: "local-only" } : owner ? { ownerAccountId: owner } : {}),
      })) as Value[];
      const rootId = String(docs[0]!.id);
      const needed = new Set<string>();
      for (const doc of docs)
        if (typeof doc.sourceSha256 === "string") needed.add(doc.sourceSha256.toLowerCase());
      for (const { hash } of resourceBlobs(docs[0]!)) needed.add(hash);
      const tables = [
        db.documents,
        db.blobs,
        db.spatialLinks,
        db.syncOpsV2,
        ...CONTENT.map(([t]) => db.table(t)),
      ];
      // Blobs are hashed before the transaction, which must not wait on other work.
      const verified = new Map<string, Blob>();
      for (const hash of needed) {
        const blob = sources.get(hash);
        if (!blob) continue;
        if ((await sha256Hex(await blob.arrayBuffer())) !== hash) throw new Error(MISSING_SOURCE);
        verified.set(hash, blob);
      }
      await db.transaction("rw", tables, async () => {
        for (const hash of needed) {
          if (await db.blobs.get(hash)) continue;
          const blob = verified.get(hash);
          if (!blob) throw new Error(MISSING_SOURCE);
          await db.blobs.put({ sha256: hash, blob });
        }
        await db.documents.bulkAdd(docs);
        const documentOps = docs.map((d) => makeOp("documents", String(d.id), String(d.id), d));
        const items: { table: string; documentId: string; row: Value }[] = [];
        const adds: Promise<unknown>[] = [];
        for (const [field, table] of CONTENT) {
          const rows = (remapped.content[field] ?? []) as Value[];
          if (!rows.length) continue;
          adds.push(db.table(table).bulkAdd(rows));
          for (const row of rows)
            items.push({ table, documentId: documentIdOfTarget(String(row.targetId)), row });
        }
        const links = remapped.spatialLinks as Value[];
        if (links.length) adds.push(db.spatialLinks.bulkAdd(links));
        for (const row of links) items.push({ table: "spatialLinks", documentId: rootId, row });
        // The operations are built while the rows are written; a failed write fails the import.
        const added = Promise.all(adds);
        added.catch(() => {});
        const ops = await queueableOps(
          db,
          documentOps,
          items,
          (item) => item.documentId,
          ({ table, documentId, row }) => makeOp(table, documentId, String(row.id), row),
        );
        await enqueueSyncOps(ops, db.syncOpsV2);
        await added;
      });
      storeService("publish")({ type: "workspace-state-updated", workspaceId: rootId });
      await get().reloadLibrary(true);
      const root = get().documents.find((d) => d.id === rootId);
      return (root ?? docs[0]) as unknown as LibraryDocument;
    },

    async duplicateWorkspace(workspaceId, options = {}, onDownloading) {
      const collected = await actions.collectWorkspaceBundle(workspaceId, onDownloading);
      return actions.importBundle(collected, options, collected.sources);
    },

    async importBackupPackage(parsed) {
      if (parsed.schemaVersion === "2.0") {
        const sources = new Map<string, Blob>();
        for (const [hash, bytes] of parsed.sources)
          sources.set(hash, new Blob([bytes as Uint8Array<ArrayBuffer>]));
        return actions.importBundle(parsed.bundle, {}, sources);
      }
      const doc: Value = { ...parsed.document };
      if (!Array.isArray(doc.layers) || doc.layers.length === 0) doc.layers = parsed.layers;
      doc.frames = parsed.frames;
      doc.clusters = parsed.clusters;
      if (doc.paper === undefined && doc.paperOverride === undefined && parsed.paper !== undefined)
        doc.paper = parsed.paper;
      // One document comes alone: resources of the documents it once sat with go.
      if (isRecord(doc.workspace) && Array.isArray(doc.workspace.resources)) {
        const config = resolveWorkspace(doc as unknown as WorkspaceDocument, []);
        let kept = config;
        for (const r of config.resources)
          if (r.docId !== undefined && r.docId !== doc.id) kept = removeResource(kept, r.id);
        doc.workspace = kept;
      }
      const sources = new Map<string, Blob>();
      if (parsed.sourceBytes) {
        const hash = await sha256Hex(parsed.sourceBytes);
        doc.sourceSha256 = hash;
        sources.set(hash, new Blob([parsed.sourceBytes as Uint8Array<ArrayBuffer>]));
      }
      return actions.importBundle(
        {
          document: doc as WorkspaceBundle["document"],
          childDocs: [],
          content: parsed.content as unknown as BundleContent,
          spatialLinks: [],
        },
        {},
        sources,
      );
    },
  };
  return actions;
}
