// Changes of a workspace as a whole: creating one, the one entry point for
// every configuration change, the undoable structure, records added as
// resources (files go through workspaceFiles), folders and drive mounts,
// removing a resource with its child document, and importing a file as a new
// workspace.
import { isRecord } from "../../core/guards";
import { mainDatabase } from "../../db/database";
import { sha256OfFile } from "../../db/hash";
import { abortUploadsFor } from "../../sync/model/blobUpload";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { normaliseExternalMount } from "../../workspace/model/checkConfig";
import {
  addGroup,
  addResource,
  deleteGroup,
  leaveQuickPdf,
  moveGroup,
  moveResource,
  newGroup,
  quickPdfConfig,
  removeResource,
  renameGroup,
  renameResource,
  toggleGroupCollapsed,
} from "../../workspace/model/configEdits";
import { openResourceInGroup } from "../../workspace/model/dockActions";
import {
  canvasTargetOf,
  isSourceResource,
  newCanvasResource,
  resourceDocumentId,
} from "../../workspace/model/resources";
import type {
  ResolvedWorkspace,
  ResourceGroup,
  WorkspaceConfig,
  WorkspaceResource,
} from "../../workspace/model/types";
import { omitKeys } from "../../workspace/model/jsonEqual";
import type { ToolWheel } from "../../pen-tools/model/toolWheel";
import { accountKey } from "../appSettings";
import { deepEqual } from "../guards";
import { storeDatabase } from "../services";
import type { StoreDocument } from "../types";
import type { SliceContext } from "./context";
import { effectiveCanvasPaper, patched } from "./settings";
import type { DocumentWriteInternals } from "./workspaceWrites";
import { createFileOps } from "./workspaceFiles";
import { createOpsShared, lower, WORKSPACE_MISSING } from "./workspaceOpsShared";
import { changedSyncState, childSyncState } from "./workspaceWrites";
import {
  findLibraryDocument,
  isGuestMode,
  isTrashed,
  liveWorkspaceRoot,
  mayEdit,
  updatedAtOf,
  withoutUndefined,
} from "./workspaceShared";
import type {
  ChildTrash,
  DocumentCreationOptions,
  DocumentImport,
  LibraryDocument,
  ResourceFile,
  RootSource,
  WorkspaceActions,
  WorkspaceChange,
  WorkspaceStructure,
} from "./workspaceTypes";

export const NOT_IN_WORKSPACE = "资料不属于此工作区";
export const DEFAULT_WORKSPACE_TITLE = "未命名工作区";

export { ACCOUNT_SWITCHED, WORKSPACE_MISSING } from "./workspaceOpsShared";
export {
  CLOUD_FILE_LIMIT_MESSAGE,
  FOLDER_MISSING,
  isLocalOnlySize,
  LOCAL_ONLY_FILE_BYTES,
  LOCAL_ONLY_VIDEO_BYTES,
  setThumbnailPackBuilder,
  workspaceBlobHashes,
  type ThumbnailPack,
} from "./workspaceFiles";

function structureOf(config: WorkspaceConfig): WorkspaceStructure {
  return {
    mode: config.mode ?? "workspace",
    resources: structuredClone(config.resources),
    groups: structuredClone(config.groups ?? []),
    ...(config.removedLegacyTargets
      ? { removedLegacyTargets: [...config.removedLegacyTargets] }
      : {}),
  };
}

function withDock(config: ResolvedWorkspace, structure: WorkspaceStructure): WorkspaceStructure {
  return {
    ...structure,
    dock: {
      dockRoot: structuredClone(config.dockRoot),
      activeGroupId: config.activeGroupId,
      focusedDocId: config.focusedDocId,
    },
  };
}

function rootSourceFields(source: RootSource): Record<string, unknown> {
  return {
    kind: source.kind,
    sourceSha256: source.sourceSha256,
    pageCount: source.pageCount,
    virtualPages: source.virtualPages,
    hiddenPages: source.hiddenPages,
  };
}

/** The configuration a structure describes, laid over the current one. */
function overlayStructure(current: ResolvedWorkspace, structure: WorkspaceStructure) {
  let next: WorkspaceConfig = {
    ...current,
    ...(structure.dock ?? {}),
    ...(structure.mode ? { mode: structure.mode } : {}),
    resources: structuredClone(structure.resources),
  };
  next =
    structure.groups.length > 0 || current.groups !== undefined
      ? { ...next, groups: structuredClone(structure.groups) }
      : omitKeys(next, "groups");
  next = structure.removedLegacyTargets
    ? { ...next, removedLegacyTargets: [...structure.removedLegacyTargets] }
    : omitKeys(next, "removedLegacyTargets");
  if (structure.rootSource) {
    next = omitKeys(
      { ...next, legacyRootSourceDetached: structure.rootSource.kind === "board" },
      "detachedSourceSha256",
    );
    if (structure.detachedSourceSha256)
      next = { ...next, detachedSourceSha256: structure.detachedSourceSha256 };
  }
  return next;
}

type OpsPart = Pick<
  WorkspaceActions,
  | "createWorkspace"
  | "updateWorkspace"
  | "restoreWorkspaceStructure"
  | "addWorkspaceResource"
  | "setResourceLocalOnly"
  | "keepWorkspaceBlobLocal"
  | "createWorkspaceCanvas"
  | "renameWorkspaceResource"
  | "createWorkspaceGroup"
  | "mountExternalFolder"
  | "unmountExternalFolder"
  | "renameWorkspaceGroup"
  | "toggleWorkspaceGroupCollapsed"
  | "deleteWorkspaceGroup"
  | "moveWorkspaceGroup"
  | "moveWorkspaceResource"
  | "removeWorkspaceResource"
  | "importDocumentAsWorkspace"
  | "leaveQuickPdfMode"
  | "updateCanvasResource"
>;

export function createWorkspaceOps(
  context: SliceContext,
  writes: DocumentWriteInternals,
  defaultToolWheelFor: (doc: LibraryDocument, documents: readonly LibraryDocument[]) => ToolWheel,
): OpsPart {
  const { get } = context;
  const shared = createOpsShared(context, writes);
  const { documents, resolved, newRecord, takeDocuments, checkAccount, noteWorkspaceEdit } = shared;
  const { enqueueWorkspaceWrite, writeDocumentRecord, updateDocument } = writes.actions;
  const files = createFileOps(shared);
  const { addFile, buildThumbnailPacksForDocument } = files;

  async function updateWorkspace(
    workspaceId: string,
    change: WorkspaceChange,
    { recordHistory = false, sessionLayout = false } = {},
  ): Promise<void> {
    if (!sessionLayout && !mayEdit()) return;
    const root = liveWorkspaceRoot(documents(), workspaceId);
    if (!root) return;
    const current = resolved(root);
    const next = typeof change === "function" ? change(current) : { ...current, ...change };
    if (next === current) return;
    const result = resolved({ ...root, workspace: next });
    if (JSON.stringify(result) === JSON.stringify(current)) return;
    const before = structureOf(current);
    const after = structureOf(result);
    const layoutOnly =
      sessionLayout &&
      before.mode === after.mode &&
      deepEqual(before.resources, after.resources) &&
      deepEqual(before.groups, after.groups);
    if (!layoutOnly && !mayEdit()) return;
    const write = updateDocument(workspaceId, { workspace: result }, !layoutOnly && !isGuestMode());
    if (recordHistory && !deepEqual(before, after)) {
      get().recordWorkspaceStructureEdit(workspaceId, before, after);
    }
    if (!layoutOnly) noteWorkspaceEdit(workspaceId);
    await write;
  }

  async function restoreWorkspaceStructure(
    workspaceId: string,
    structure: WorkspaceStructure,
    childTrash?: ChildTrash,
  ): Promise<void> {
    if (!mayEdit()) return;
    const root = liveWorkspaceRoot(documents(), workspaceId);
    if (!root) return;
    const rootFields = structure.rootSource ? rootSourceFields(structure.rootSource) : {};
    const configFor = (rootDoc: LibraryDocument, docs: readonly LibraryDocument[]) => {
      const laid = overlayStructure(resolved(rootDoc, docs), structure);
      const withChild = childTrash
        ? docs.map((d) =>
            d.id === childTrash.docId ? { ...d, trashedAt: childTrash.trashedAt } : d,
          )
        : docs;
      return resolved(withoutUndefined({ ...rootDoc, ...rootFields, workspace: laid }), withChild);
    };
    if (!childTrash) {
      const workspace = configFor(root, documents());
      await updateDocument(workspaceId, { ...rootFields, workspace }, !isGuestMode());
      noteWorkspaceEdit(workspaceId);
      return;
    }
    const child = findLibraryDocument(documents(), childTrash.docId);
    if (!child || (child.id !== workspaceId && child.parentWorkspaceId !== workspaceId)) return;
    const stamp = Math.max(Date.now(), updatedAtOf(root) + 1, updatedAtOf(child) + 1);
    const stamped = (
      doc: LibraryDocument,
      at: number,
      fields: Record<string, unknown>,
      rootDoc: LibraryDocument = root,
    ) =>
      withoutUndefined({
        ...doc,
        ...fields,
        updatedAt: at,
        syncState: doc.id === workspaceId ? changedSyncState(doc) : childSyncState(rootDoc),
        syncError: undefined,
      }) as LibraryDocument;
    const workspace = configFor(root, documents());
    takeDocuments([
      stamped(child, stamp, { trashedAt: childTrash.trashedAt }),
      stamped(root, stamp, { ...rootFields, workspace }),
    ]);
    if (childTrash.trashedAt !== null) abortUploadsFor([child.id]);
    noteWorkspaceEdit(workspaceId);
    await enqueueWorkspaceWrite(async () => {
      const db = storeDatabase();
      await db.transaction("rw", db.documents, db.syncOpsV2, async () => {
        const storedRoot = (await db.documents.get(workspaceId)) as LibraryDocument | undefined;
        const storedChild = (await db.documents.get(child.id)) as LibraryDocument | undefined;
        if (!storedRoot || !storedChild || storedRoot.trashedAt != null) return;
        if (storedChild.id !== workspaceId && storedChild.parentWorkspaceId !== workspaceId) return;
        const at = Math.max(stamp, updatedAtOf(storedRoot) + 1, updatedAtOf(storedChild) + 1);
        const childRow = stamped(storedChild, at, { trashedAt: childTrash.trashedAt }, storedRoot);
        const docs = documents().map((d) =>
          d.id === workspaceId ? storedRoot : d.id === child.id ? childRow : d,
        );
        const rootRow = stamped(storedRoot, at, {
          ...rootFields,
          workspace: configFor(storedRoot, docs),
        });
        await writeDocumentRecord(childRow);
        await writeDocumentRecord(rootRow);
      });
    });
  }

  async function explorerEdit<T>(
    workspaceId: string,
    edit: (config: ResolvedWorkspace) => { config: WorkspaceConfig; result?: T },
    recordHistory = true,
  ): Promise<T | undefined> {
    let result: T | undefined;
    await updateWorkspace(
      workspaceId,
      (config) => {
        const out = edit(config);
        result = out.result;
        return out.config;
      },
      { recordHistory },
    );
    return result;
  }

  async function importDocument(
    source: DocumentImport,
    options: DocumentCreationOptions = {},
  ): Promise<LibraryDocument> {
    const epoch = sessionGuard().sessionEpoch();
    await writes.drainQueue();
    const hash = (await sha256OfFile(source.blob)).toLowerCase();
    checkAccount(epoch);
    const sourceType = source.sourceType ?? source.kind;
    const written = await enqueueWorkspaceWrite(async () => {
      const db = storeDatabase();
      return db.transaction("rw", db.documents, db.blobs, db.syncOpsV2, async () => {
        if (!(await db.blobs.get(hash))) await db.blobs.put({ sha256: hash, blob: source.blob });
        if (source.existingId) {
          const stored = (await db.documents.get(source.existingId)) as LibraryDocument | undefined;
          const owner = stored?.ownerAccountId;
          const account = accountKey(get().workspaceSettings);
          if (db === mainDatabase() && owner && owner !== account)
            throw new Error(WORKSPACE_MISSING);
          const base = stored ?? {
            ...newRecord(source.kind, source.title, source.existingId),
            sourceSha256: hash,
          };
          const live: LibraryDocument = { ...base, trashedAt: null };
          const doc = isRecord(live.workspace) ? live : { ...live, workspace: resolved(live, []) };
          if (!stored || stored.trashedAt != null) await writeDocumentRecord(doc);
          return [doc] as LibraryDocument[];
        }
        const root = {
          ...newRecord("board", source.title),
          folderId: options.folderId ?? null,
          pageCount: 0,
        };
        const child = {
          ...newRecord(source.kind, source.title),
          parentWorkspaceId: root.id,
          sourceSha256: hash,
        };
        const docs = [root, child];
        let config: WorkspaceConfig = resolved(root, docs);
        const original = lower(source.originalSourceSha256);
        const resources = config.resources.map((r) =>
          r.id === child.id
            ? {
                ...r,
                sourceType,
                ...(original && original !== hash ? { originalSourceSha256: original } : {}),
              }
            : r,
        );
        config = { ...config, resources };
        const resource = resources.find((r) => r.id === child.id)!;
        if (options.mode === "quick-pdf" && sourceType === "pdf" && source.kind === "pdf") {
          config = quickPdfConfig(resource, config as ResolvedWorkspace);
        } else {
          const base = config as ResolvedWorkspace;
          config = {
            ...openResourceInGroup(base, base.activeGroupId, child.id),
            mode: "workspace",
          };
        }
        const workspace = resolved({ ...root, workspace: config }, docs);
        const rootRow = { ...root, workspace };
        const rootWithWheel = { ...rootRow, toolWheel: defaultToolWheelFor(rootRow, docs) };
        await writeDocumentRecord(rootWithWheel);
        await writeDocumentRecord(child);
        return [rootWithWheel, child] as LibraryDocument[];
      });
    });
    takeDocuments(written);
    const last = written.at(-1)!;
    if (lower(last.sourceSha256) === hash) void buildThumbnailPacksForDocument(last, source.blob);
    const root = written[0]!;
    get().openTab(root.id);
    return root;
  }

  const actions: OpsPart = {
    async createWorkspace(title = DEFAULT_WORKSPACE_TITLE, folderId = null) {
      const base = {
        ...newRecord("board", title.trim() || DEFAULT_WORKSPACE_TITLE),
        folderId,
        pageCount: 0,
      };
      const withConfig = { ...base, workspace: resolved(base, []) };
      const doc = { ...withConfig, toolWheel: defaultToolWheelFor(withConfig, []) };
      await enqueueWorkspaceWrite(() => writeDocumentRecord(doc));
      takeDocuments([doc]);
      get().openTab(doc.id);
      return doc;
    },

    updateWorkspace,
    restoreWorkspaceStructure,

    async addWorkspaceResource(workspaceId, input, options) {
      if (!liveWorkspaceRoot(documents(), workspaceId)) throw new Error(WORKSPACE_MISSING);
      if ("blob" in input && input.blob instanceof Blob)
        return addFile(workspaceId, input as ResourceFile, options);
      const record = input as WorkspaceResource;
      if (isSourceResource(record)) {
        const doc = findLibraryDocument(documents(), resourceDocumentId(record));
        const belongs =
          doc !== undefined &&
          !isTrashed(doc) &&
          doc.kind === record.kind &&
          (doc.id === workspaceId || doc.parentWorkspaceId === workspaceId);
        if (!belongs) throw new Error(NOT_IN_WORKSPACE);
      }
      await updateWorkspace(workspaceId, (config) =>
        addResource(leaveQuickPdf(config, workspaceId), record),
      );
      return record;
    },

    setResourceLocalOnly: files.setResourceLocalOnly,
    keepWorkspaceBlobLocal: files.keepWorkspaceBlobLocal,

    async createWorkspaceCanvas(workspaceId, label) {
      if (!liveWorkspaceRoot(documents(), workspaceId)) throw new Error(WORKSPACE_MISSING);
      const canvas = newCanvasResource(workspaceId, label);
      await updateWorkspace(workspaceId, (c) => addResource(c, canvas), { recordHistory: true });
      return canvas;
    },

    renameWorkspaceResource: async (workspaceId, resourceId, name) =>
      void (await explorerEdit(workspaceId, (c) => ({
        config: renameResource(c, resourceId, name),
      }))),

    createWorkspaceGroup(workspaceId, name, parent = null) {
      const { parentId = null, reuseExisting = false } =
        parent !== null && typeof parent === "object" ? parent : { parentId: parent };
      const trimmed = name.trim();
      if (!trimmed) return Promise.resolve(undefined);
      return explorerEdit<ResourceGroup>(workspaceId, (config) => {
        const groups = config.groups ?? [];
        if (parentId !== null && !groups.some((g) => g.id === parentId)) return { config };
        const existing = reuseExisting
          ? groups.find((g) => (g.parentId ?? null) === parentId && g.name.trim() === trimmed)
          : undefined;
        if (existing) return { config, result: existing };
        const group = newGroup(config, trimmed, parentId);
        return { config: addGroup(config, group), result: group };
      });
    },

    mountExternalFolder(workspaceId, mount, name, parentId = null) {
      const trimmed = name.trim();
      const normal = normaliseExternalMount(mount);
      if (!trimmed || !normal) return Promise.resolve(undefined);
      return explorerEdit<ResourceGroup>(workspaceId, (config) => {
        const groups = config.groups ?? [];
        const same = groups.find(
          (g) =>
            g.externalMount &&
            g.externalMount.provider === normal.provider &&
            (g.externalMount.connectionId ?? "") === (normal.connectionId ?? "") &&
            normaliseExternalMount(g.externalMount)?.remotePath === normal.remotePath,
        );
        if (same) return { config, result: same };
        if (parentId !== null && !groups.some((g) => g.id === parentId)) return { config };
        const group: ResourceGroup = {
          ...newGroup(config, trimmed, parentId),
          collapsed: true,
          externalMount: {
            ...normal,
            label: normal.label ?? trimmed,
            mountedAt: normal.mountedAt ?? Date.now(),
          },
        };
        return { config: addGroup(config, group), result: group };
      });
    },

    unmountExternalFolder: async (workspaceId, groupId) =>
      void (await explorerEdit(workspaceId, (config) => {
        const group = (config.groups ?? []).find((g) => g.id === groupId);
        if (!group?.externalMount) return { config };
        const groups = (config.groups ?? []).map((g) =>
          g.id === groupId ? omitKeys(g, "externalMount") : g,
        );
        return { config: { ...config, groups } };
      })),

    renameWorkspaceGroup: async (workspaceId, groupId, name) =>
      void (await explorerEdit(workspaceId, (c) => ({ config: renameGroup(c, groupId, name) }))),

    toggleWorkspaceGroupCollapsed: async (workspaceId, groupId) =>
      void (await explorerEdit(
        workspaceId,
        (c) => ({ config: toggleGroupCollapsed(c, groupId) }),
        false,
      )),

    deleteWorkspaceGroup: async (workspaceId, groupId) =>
      void (await explorerEdit(workspaceId, (c) => ({ config: deleteGroup(c, groupId) }))),

    moveWorkspaceGroup: async (workspaceId, groupId, parentId) =>
      void (await explorerEdit(workspaceId, (c) => ({
        config: moveGroup(c, groupId, parentId),
      }))),

    moveWorkspaceResource: async (workspaceId, resourceId, groupId, beforeResourceId) =>
      void (await explorerEdit(workspaceId, (c) => ({
        config: moveResource(c, resourceId, groupId, beforeResourceId),
      }))),

    async removeWorkspaceResource(workspaceId, resourceId) {
      if (!mayEdit()) return;
      const root = liveWorkspaceRoot(documents(), workspaceId);
      if (!root) return;
      const current = resolved(root);
      let next = removeResource(current, resourceId);
      if (next === current) return;
      if (next.mode === "quick-pdf") next = { ...next, mode: "workspace" };
      const removed = current.resources.find((r) => r.id === resourceId)!;
      const docId = isSourceResource(removed) ? resourceDocumentId(removed) : removed.docId;
      const child = documents().find(
        (d) =>
          d.parentWorkspaceId === workspaceId &&
          (d.id === docId || canvasTargetOf(removed) === `board:${d.id}`),
      );
      const now = Date.now();
      const childTrash = child
        ? { docId: child.id, before: (child.trashedAt as number | null) ?? null, after: now }
        : undefined;
      let before = withDock(current, structureOf(current));
      let after = withDock(next as ResolvedWorkspace, structureOf(next));
      if (docId === workspaceId && root.kind !== "board") {
        before = {
          ...before,
          rootSource: {
            kind: root.kind,
            sourceSha256: (root.sourceSha256 as string | null) ?? null,
            pageCount: Number(root.pageCount ?? 0),
            ...(root.virtualPages ? { virtualPages: root.virtualPages as unknown[] } : {}),
            ...(root.hiddenPages ? { hiddenPages: root.hiddenPages as number[] } : {}),
          },
        };
        after = {
          ...after,
          rootSource: { kind: "board", sourceSha256: null, pageCount: 0 },
          ...(typeof root.sourceSha256 === "string"
            ? { detachedSourceSha256: root.sourceSha256 }
            : {}),
        };
      }
      const applied = restoreWorkspaceStructure(
        workspaceId,
        after,
        childTrash && { docId: childTrash.docId, trashedAt: childTrash.after },
      );
      get().recordWorkspaceStructureEdit(workspaceId, before, after, childTrash);
      await applied;
    },

    importDocumentAsWorkspace: (source, options) => writes.track(importDocument(source, options)),

    leaveQuickPdfMode: (workspaceId) =>
      updateWorkspace(workspaceId, (config) => leaveQuickPdf(config, workspaceId)),

    async updateCanvasResource(workspaceId, resourceId, change) {
      const workspace = liveWorkspaceRoot(documents(), workspaceId) as StoreDocument | undefined;
      await updateWorkspace(workspaceId, (config) => {
        const resource = config.resources.find((r) => r.id === resourceId && r.kind === "canvas");
        if (!resource) return config;
        let next: WorkspaceResource = resource;
        if (change.paperOverride === null) next = omitKeys(next, "paperOverride");
        else if (change.paperOverride) {
          const shown = effectiveCanvasPaper(get(), workspace, resource);
          const paper = patched(shown, change.paperOverride);
          if (paper) next = { ...next, paperOverride: paper };
        }
        if (change.artboard === null) next = omitKeys(next, "artboard");
        else if (change.artboard) next = { ...next, artboard: change.artboard };
        if (next === resource) return config;
        const resources = config.resources.map((r) => (r.id === resourceId ? next : r));
        return { ...config, resources };
      });
    },
  };
  return actions;
}
