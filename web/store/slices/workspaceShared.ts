// What the workspace slices share: who may edit, the guest rule, the live
// workspace roots of the library and the bus.
import { canEditSharedWorkspace, useCollabStore } from "../../collab/model/useCollabStore";
import { findDocument } from "../../workspace/model/documents";
import type { WorkspaceDocument } from "../../workspace/model/types";
import type { BusMessage } from "../../platform/busMessages";
import { storeService } from "../services";
import type { LibraryDocument } from "./workspaceTypes";

export const isGuestMode = () => useCollabStore.getState().mode === "guest";

/** Not a guest, or a guest with edit rights in an open room. */
export const mayEdit = () => canEditSharedWorkspace();

/** Whether this page is a guest of that very workspace. */
export function isGuestOf(workspaceId: string): boolean {
  const room = useCollabStore.getState();
  return room.mode === "guest" && room.workspaceId === workspaceId;
}

const asModel = (documents: readonly LibraryDocument[]) =>
  documents as unknown as readonly WorkspaceDocument[];

export function findLibraryDocument(
  documents: readonly LibraryDocument[],
  id: string | null | undefined,
): LibraryDocument | undefined {
  return findDocument(asModel(documents), id) as LibraryDocument | undefined;
}

export const isTrashed = (doc: LibraryDocument) => doc.trashedAt != null;

/** A workspace root: not trashed and without a parent workspace. */
export function liveWorkspaceRoot(
  documents: readonly LibraryDocument[],
  id: string | null | undefined,
): LibraryDocument | undefined {
  const doc = findLibraryDocument(documents, id);
  return doc && !isTrashed(doc) && !doc.parentWorkspaceId ? doc : undefined;
}

/** The library list as the workspace model reads it. */
export const modelDocuments = asModel;
export const modelDocument = (doc: LibraryDocument) => doc as unknown as WorkspaceDocument;

export function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function abortError(message: string): Error {
  return new DOMException(message, "AbortError");
}

/** Posts on the bus; a failed post never fails the write that caused it. */
export function publishOnBus(message: BusMessage): void {
  try {
    storeService("publish")(message);
  } catch (err) {
    console.error("bus publish failed", err);
  }
}

/** A copy without the keys whose value is undefined (such fields are removed, not stored). */
export function withoutUndefined<T extends object>(record: T): T {
  const copy = { ...record } as Record<string, unknown>;
  for (const key of Object.keys(copy)) if (copy[key] === undefined) delete copy[key];
  return copy as T;
}

/** A record's trash, sync and time fields as the model types want them. */
export const updatedAtOf = (doc: LibraryDocument | undefined) =>
  typeof doc?.updatedAt === "number" && Number.isFinite(doc.updatedAt) ? doc.updatedAt : 0;
