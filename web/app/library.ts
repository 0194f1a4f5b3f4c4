// Loading the library into the store at start and re-reading it when
// another window changed it.
import { isValidDocumentRecord } from "../store/libraryRecords";
import { storeDatabase, storeServices } from "../store/persistenceHost";
import type { StoreDocument } from "../store/types";
import { useVelStore } from "../store/useVelStore";

export const WORKSPACE_SESSION_KEY = "workspace-session";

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

let hydrating: Promise<void> | null = null;

/** Loads documents, folders and the open tabs once; concurrent callers share one run. */
export function hydrateLibrary(): Promise<void> {
  if (useVelStore.getState().libraryReady) return Promise.resolve();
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
      useVelStore.setState({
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
}

/** Resolves when the queued document writes have finished. */
export const awaitLibraryWrites = () => storeServices().awaitDocumentWrites();

/**
 * Re-reads documents and folders and applies them unless `keepGoing` fails
 * (then resolves false). Unchanged rows keep their identity, so views that
 * select one document do not re-render.
 */
export async function reloadLibrary(keepGoing: () => boolean = () => true): Promise<boolean> {
  await awaitLibraryWrites();
  const rows = await readLibraryRows();
  if (!keepGoing()) return false;
  const state = useVelStore.getState();
  const previous = new Map(state.documents.map((d) => [d.id, d]));
  const documents = rows.documents.map((doc) => {
    const old = previous.get(doc.id);
    return old && JSON.stringify(old) === JSON.stringify(doc) ? old : doc;
  });
  const byId = new Map(documents.map((d) => [d.id, d]));
  const live = (id: string) => isLiveWorkspace(byId.get(id));
  const openTabIds = state.openTabIds.filter(live);
  const activeTabId =
    state.activeTabId !== null && openTabIds.includes(state.activeTabId) ? state.activeTabId : null;
  useVelStore.setState({
    documents,
    folders: rows.folders,
    openTabIds,
    activeTabId,
    recentIds: state.recentIds.filter(live),
  });
  return true;
}
