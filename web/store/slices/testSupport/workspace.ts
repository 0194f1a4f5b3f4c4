// Fixtures of the workspace store tests: library records, imported PDFs, the
// resolved configuration of a workspace and a manual clock for the timers.
import { ManualClock } from "../../../core/clock";
import { useCollabStore, INITIAL_COLLAB_STATE } from "../../../collab/model/useCollabStore";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { ResolvedWorkspace, WorkspaceDocument } from "../../../workspace/model/types";
import { newDocumentRecord, type DocumentKind } from "../../libraryRecords";
import { configureStoreServices } from "../../services";
import type { StoreDocument } from "../../types";
import { useVelStore } from "../../useVelStore";

export const store = () => useVelStore.getState();

export function libraryRecord(
  id: string,
  kind: DocumentKind = "board",
  fields: Record<string, unknown> = {},
): StoreDocument {
  return {
    ...newDocumentRecord({
      kind,
      title: kind === "board" ? `工作区 ${id}` : `${id}.${kind}`,
      now: 1000,
      settings: { defaultSyncMode: "cloud", authToken: "", accountId: "" },
      mainDatabase: false,
    }),
    id,
    ...(kind === "board" ? {} : { sourceSha256: "c".repeat(64) }),
    ...fields,
  } as StoreDocument;
}

export const pdfFile = (text = "%PDF-1.4 讲义") => new Blob([text], { type: "application/pdf" });

/** Imports a PDF as a new workspace and waits until it is written. */
export async function importPdf(title = "讲义.pdf", text = title): Promise<StoreDocument> {
  const root = await store().importDocumentAsWorkspace({ kind: "pdf", title, blob: pdfFile(text) });
  await store().waitForWorkspaceWrites();
  return root as StoreDocument;
}

export function docOf(id: string): StoreDocument {
  const doc = store().documents.find((d) => d.id === id);
  if (!doc) throw new Error(`no document ${id} in the store`);
  return doc;
}

export function configOf(id: string): ResolvedWorkspace {
  const documents = store().documents as unknown as WorkspaceDocument[];
  return resolveWorkspace(docOf(id) as unknown as WorkspaceDocument, documents);
}

export const childOf = (workspaceId: string) =>
  store().documents.find((d) => d.parentWorkspaceId === workspaceId);

/** Timers of the store run only when the test moves this clock. */
export function useManualClock(): ManualClock {
  const clock = new ManualClock();
  configureStoreServices({ clock });
  return clock;
}

export function beGuest(workspaceId: string, permission: "edit" | "view" = "view") {
  useCollabStore.setState({
    ...INITIAL_COLLAB_STATE,
    mode: "guest",
    permission,
    connectionStatus: "connected",
    workspaceId,
    shareToken: "share-token",
  });
}
