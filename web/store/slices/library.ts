// The library in the store: loading documents, folders and the open tabs at
// start, re-reading them when another window changed them, storing an
// imported file as a new document, and opening a tab.
import { mainDatabase } from "../../db/database";
import { sha256OfFile } from "../../db/hash";
import { isValidDocumentRecord, newDocumentRecord } from "../libraryRecords";
import { storeDatabase } from "../services";
import type { LibraryActions, LibraryData, StoreDocument } from "../types";
import type { SliceContext } from "./context";
import { refreshWindowContent } from "./windowContent";

export const WORKSPACE_SESSION_KEY = "workspace-session";

export const INITIAL_LIBRARY_DATA: LibraryData = {
  folders: [],
  openTabIds: [],
  recentIds: [],
  libraryReady: false,
};

type Row = Readonly<Record<string, unknown>>;

const isFolder = (row: Row) =>
  typeof row.id === "string" &&
  typeof row.name === "string" &&
  (row.parentId === null || typeof row.parentId === "string");

const isLiveWorkspace = (doc: StoreDocument | undefined) =>
  doc !== undefined && !doc.trashedAt && !doc.parentWorkspaceId;

interface LibraryRows {
  readonly documents: StoreDocument[];
  readonly folders: Row[];
}

async function readLibraryRows(): Promise<LibraryRows> {
  const db = storeDatabase();
  const [documents, folders] = await db.transaction("r", db.documents, db.folders, () =>
    Promise.all([db.documents.toArray(), db.folders.toArray()]),
  );
  return {
    documents: documents.filter(isValidDocumentRecord) as unknown as StoreDocument[],
    folders: folders.filter(isFolder),
  };
}

const idList = (value: unknown) =>
  Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];

export function createLibrarySlice(context: SliceContext): LibraryActions {
  const { get, set } = context;
  let hydrating: Promise<void> | null = null;
  /** Document writes started and not yet settled. */
  const writes = new Set<Promise<unknown>>();

  const actions: LibraryActions = {
    hydrateLibrary() {
      if (get().libraryReady) return Promise.resolve();
      hydrating ??= (async () => {
        try {
          const rows = await readLibraryRows();
          const session = (await storeDatabase().kv.get(WORKSPACE_SESSION_KEY))?.value as
            Row | undefined;
          const byId = new Map(rows.documents.map((d) => [d.id, d]));
          const live = (id: string) => isLiveWorkspace(byId.get(id));
          const openTabIds = idList(session?.openTabIds).filter(live);
          const stored = session?.activeTabId;
          const activeTabId =
            typeof stored === "string" && openTabIds.includes(stored)
              ? stored
              : stored === null
                ? null
                : (openTabIds.at(-1) ?? null);
          set({
            documents: rows.documents,
            folders: rows.folders,
            openTabIds,
            activeTabId,
            recentIds: idList(session?.recentIds).filter(live),
            libraryReady: true,
          });
        } finally {
          hydrating = null;
        }
      })();
      return hydrating;
    },

    async awaitLibraryWrites() {
      while (writes.size > 0) await Promise.allSettled([...writes]);
    },

    // Unchanged rows keep their identity, so views that select one document do not re-render.
    async reloadLibrary(keepGoing = () => true) {
      await actions.awaitLibraryWrites();
      const rows = await readLibraryRows();
      if (!keepGoing()) return false;
      const state = get();
      const previous = new Map(state.documents.map((d) => [d.id, d]));
      const documents = rows.documents.map((doc) => {
        const old = previous.get(doc.id);
        return old && JSON.stringify(old) === JSON.stringify(doc) ? old : doc;
      });
      const byId = new Map(documents.map((d) => [d.id, d]));
      const live = (id: string) => isLiveWorkspace(byId.get(id));
      const openTabIds = state.openTabIds.filter(live);
      const activeTabId =
        state.activeTabId !== null && openTabIds.includes(state.activeTabId)
          ? state.activeTabId
          : null;
      set({
        documents,
        folders: rows.folders,
        openTabIds,
        activeTabId,
        recentIds: state.recentIds.filter(live),
      });
      return true;
    },

    createDocument(source, options) {
      const write = (async () => {
        const db = storeDatabase();
        const sha256 = await sha256OfFile(source.blob);
        const { workspaceSettings } = get();
        const record = {
          ...newDocumentRecord({
            kind: source.kind,
            title: source.title,
            now: Date.now(),
            settings: {
              defaultSyncMode: workspaceSettings.defaultSyncMode === "local" ? "local" : "cloud",
              authToken: workspaceSettings.authToken,
              accountId: workspaceSettings.accountId ?? "",
            },
            mainDatabase: db === mainDatabase(),
          }),
          folderId: options?.folderId ?? null,
          sourceSha256: sha256,
          ...(source.sourceType ? { sourceType: source.sourceType } : {}),
          ...(source.originalSourceSha256
            ? { originalSourceSha256: source.originalSourceSha256 }
            : {}),
        };
        await db.transaction("rw", db.blobs, db.documents, async () => {
          await db.blobs.put({ sha256, blob: source.blob });
          await db.documents.put(record);
        });
        set({ documents: [...get().documents, record] });
        return record;
      })();
      writes.add(write);
      return write.finally(() => writes.delete(write));
    },

    openTab(documentId) {
      const { openTabIds } = get();
      set({
        openTabIds: openTabIds.includes(documentId) ? openTabIds : [...openTabIds, documentId],
        activeTabId: documentId,
      });
    },

    refreshWindowContent: (targetIds, workspaceIds, keepGoing) =>
      refreshWindowContent(context, targetIds, workspaceIds, keepGoing),
  };
  return actions;
}
