// On the main database the library holds only the signed-in account's records
// (and records without owner): another account's documents, their child
// documents and another owner's folders with their subfolders are dropped.
import { GUEST_DATABASE_PREFIX } from "../db/schema";
import { accountKey, type WorkspaceSettings } from "./appSettings";
import type { StoreDocument } from "./types";

type Folder = Readonly<Record<string, unknown>>;

export function ownedDocuments(
  documents: readonly StoreDocument[],
  owner: string | undefined,
): readonly StoreDocument[] {
  const foreign = new Set(
    documents.filter((d) => d.ownerAccountId && d.ownerAccountId !== owner).map((d) => d.id),
  );
  if (foreign.size === 0) return documents;
  return documents.filter(
    (d) => !foreign.has(d.id) && !(d.parentWorkspaceId && foreign.has(d.parentWorkspaceId)),
  );
}

export function ownedFolders(
  folders: readonly Folder[],
  owner: string | undefined,
): readonly Folder[] {
  const dropped = new Set(
    folders
      .filter(
        (f) =>
          typeof f.ownerAccountId === "string" && f.ownerAccountId && f.ownerAccountId !== owner,
      )
      .map((f) => String(f.id)),
  );
  if (dropped.size === 0) return folders;
  let grew = true;
  while (grew) {
    grew = false;
    for (const f of folders) {
      if (!dropped.has(String(f.id)) && typeof f.parentId === "string" && dropped.has(f.parentId)) {
        dropped.add(String(f.id));
        grew = true;
      }
    }
  }
  return folders.filter((f) => !dropped.has(String(f.id)));
}

interface LibraryState {
  readonly documents: readonly StoreDocument[];
  readonly folders: readonly Folder[];
  readonly workspaceSettings: Pick<WorkspaceSettings, "authToken" | "accountId">;
}

/** Filters a state update that sets the library; a guest database is not filtered. */
export function filterLibraryUpdate<T extends Partial<LibraryState>>(
  state: LibraryState,
  patch: T,
  databaseName: () => string,
): T {
  if (!("documents" in patch) && !("folders" in patch)) return patch;
  if (databaseName().startsWith(GUEST_DATABASE_PREFIX)) return patch;
  const owner = accountKey(patch.workspaceSettings ?? state.workspaceSettings);
  return {
    ...patch,
    ...(patch.documents ? { documents: ownedDocuments(patch.documents, owner) } : {}),
    ...(patch.folders ? { folders: ownedFolders(patch.folders, owner) } : {}),
  };
}
