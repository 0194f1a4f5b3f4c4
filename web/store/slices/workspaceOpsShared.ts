// What the workspace operations share: the store's documents and their
// resolved configuration, new records, replacing documents in the store, and
// the account and edit bookkeeping.
import { mainDatabase } from "../../db/database";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { ResolvedWorkspace } from "../../workspace/model/types";
import { newDocumentRecord, type DocumentKind } from "../libraryRecords";
import { storeDatabase } from "../services";
import { noteWorkspaceEdit } from "../snapshots";
import type { StoreDocument } from "../types";
import type { SliceContext } from "./context";
import type { DocumentWriteInternals } from "./workspaceWrites";
import { abortError, modelDocument, modelDocuments } from "./workspaceShared";
import type { LibraryDocument } from "./workspaceTypes";

export const WORKSPACE_MISSING = "工作区不存在";
export const ACCOUNT_SWITCHED = "账号会话已切换";

export const lower = (hash: unknown) => (typeof hash === "string" ? hash.toLowerCase() : undefined);

export interface OpsShared {
  readonly context: SliceContext;
  readonly writes: DocumentWriteInternals;
  documents(): readonly LibraryDocument[];
  resolved(root: LibraryDocument, docs?: readonly LibraryDocument[]): ResolvedWorkspace;
  newRecord(kind: DocumentKind, title: string, id?: string): LibraryDocument;
  /** Replaces (or adds) documents in the store by id. */
  takeDocuments(docs: readonly LibraryDocument[]): void;
  /** Fails when the account changed since `epoch` (main database only). */
  checkAccount(epoch: number): void;
  noteWorkspaceEdit(id: string): void;
}

export function createOpsShared(context: SliceContext, writes: DocumentWriteInternals): OpsShared {
  const { get, set } = context;

  const documents = () => get().documents as readonly LibraryDocument[];
  const resolved = (root: LibraryDocument, docs: readonly LibraryDocument[] = documents()) =>
    resolveWorkspace(modelDocument(root), modelDocuments(docs));

  function newRecord(kind: DocumentKind, title: string, id?: string) {
    const db = storeDatabase();
    const settings = get().workspaceSettings;
    return newDocumentRecord({
      kind,
      title,
      ...(id ? { id } : {}),
      now: Date.now(),
      settings: {
        defaultSyncMode: settings.defaultSyncMode === "local" ? "local" : "cloud",
        authToken: settings.authToken,
        accountId: settings.accountId ?? "",
      },
      mainDatabase: db === mainDatabase(),
    }) as unknown as LibraryDocument;
  }

  /** Replaces (or adds) documents in the store by id. */
  function takeDocuments(docs: readonly LibraryDocument[]) {
    const byId = new Map(docs.map((d) => [d.id, d]));
    const current = get().documents;
    const kept = current.map((d) => (byId.get(d.id) as StoreDocument | undefined) ?? d);
    const added = docs.filter((d) => !current.some((c) => c.id === d.id)) as StoreDocument[];
    set({ documents: [...kept, ...added] });
  }

  /** Fails when the account changed since `epoch` (main database only). */
  function checkAccount(epoch: number) {
    if (storeDatabase() === mainDatabase() && sessionGuard().sessionEpoch() !== epoch)
      throw abortError(ACCOUNT_SWITCHED);
  }

  return {
    context,
    writes,
    documents,
    resolved,
    newRecord,
    takeDocuments,
    checkAccount,
    noteWorkspaceEdit,
  };
}
