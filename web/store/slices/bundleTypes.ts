// The actions of the bundle slice, apart so that ../types can name them.
import type { ReadPackage10, ReadPackage20, WorkspaceBundle } from "../veltoPackage";
import type { LibraryDocument } from "./workspaceTypes";

export interface CollectedBundle extends WorkspaceBundle {
  sources: Map<string, Blob>;
}

export interface BundleActions {
  /** `onDownloading` brackets each PDF fetched from the server. */
  collectWorkspaceBundle(
    workspaceId: string,
    onDownloading?: (downloading: boolean) => void,
  ): Promise<CollectedBundle>;
  importBundle(
    bundle: WorkspaceBundle,
    options: { title?: string; folderId?: string | null },
    sources: ReadonlyMap<string, Blob>,
  ): Promise<LibraryDocument>;
  duplicateWorkspace(
    workspaceId: string,
    options?: { title?: string; folderId?: string | null },
  ): Promise<LibraryDocument>;
  importBackupPackage(parsed: ReadPackage20 | ReadPackage10): Promise<LibraryDocument>;
}
