// A scanned folder imported into a workspace: the folder structure becomes
// explorer groups, files the workspace already holds are skipped, two files
// run at a time and files of equal content one after another. Also the
// summary text of such an import and the remembered PDF open mode.
import { sha256OfFile } from "../db/hash";
import { mapWithConcurrency } from "../db/tasks";
import type { ImportItem } from "../library/model/importPlan";
import { mediaKindOfFile } from "../library/model/importPlan";
import { useVelStore } from "../store/useVelStore";
import type { DocumentImport, LibraryDocument, ResourceFile } from "../store/slices/workspaceTypes";
import type { ResourceGroup, WorkspaceResource } from "../workspace/model/types";
import { errorText } from "./errorText";

export interface FolderScan {
  readonly items: readonly Pick<ImportItem, "file" | "groupName" | "groupPath">[];
  readonly skippedNonDocuments: number;
}

export interface BatchImportResult {
  readonly imported: number;
  readonly groupCount: number;
  readonly skippedNonDocuments: number;
  readonly skippedDuplicates: number;
  readonly failures: readonly { readonly fileName: string; readonly message: string }[];
  readonly firstResource: WorkspaceResource | null;
}

export interface BatchImportOptions {
  readonly prepareSource: (file: File) => Promise<DocumentImport | null>;
  readonly groupId?: string | null;
  readonly targetGroupId?: string | null;
  readonly onProgress?: (completed: number, total: number) => void;
}

export const WORKSPACE_MISSING = "工作区不存在";
export const GROUP_MISSING = "文件夹不存在";
export const GROUP_FAILED = "无法创建工作区文件夹";
export const UNREADABLE = "无法读取此资料";

const isBackup = (file: File) => file.name.toLowerCase().endsWith(".velto");
const lower = (hash: unknown) => (typeof hash === "string" ? hash.toLowerCase() : null);
const store = () => useVelStore.getState();

interface WorkspaceView {
  readonly root: LibraryDocument;
  readonly resources: readonly WorkspaceResource[];
  readonly groups: readonly ResourceGroup[];
}

function workspaceOf(workspaceId: string): WorkspaceView | null {
  const root = store().documents.find(
    (d) => d.id === workspaceId && d.trashedAt == null && !d.parentWorkspaceId,
  ) as LibraryDocument | undefined;
  if (!root) return null;
  const config = (root.workspace ?? {}) as {
    resources?: WorkspaceResource[];
    groups?: ResourceGroup[];
  };
  return { root, resources: config.resources ?? [], groups: config.groups ?? [] };
}

/** Hashes of what the workspace already holds. */
function knownHashes(view: WorkspaceView): Set<string> {
  const known = new Set<string>();
  const add = (hash: unknown) => {
    const h = lower(hash);
    if (h) known.add(h);
  };
  const documents = store().documents;
  const live = (id: string | undefined) =>
    documents.find((d) => d.id === id && d.trashedAt == null);
  for (const r of view.resources) {
    if (r.externalOrigin || r.externalSource) continue;
    add(r.blobId);
    if ((r.kind === "pdf" || r.kind === "docx") && live(r.docId)) add(r.originalSourceSha256);
    if (r.docId) add(live(r.docId)?.sourceSha256);
  }
  add(view.root.sourceSha256);
  for (const d of documents) {
    if (d.parentWorkspaceId === view.root.id && d.trashedAt == null) add(d.sourceSha256);
  }
  return known;
}

export async function importFilesIntoWorkspace(
  workspaceId: string,
  scan: FolderScan,
  options: BatchImportOptions,
): Promise<BatchImportResult> {
  const items = scan.items.filter((item) => !isBackup(item.file));
  const skippedNonDocuments = scan.skippedNonDocuments + (scan.items.length - items.length);
  const empty: BatchImportResult = {
    imported: 0,
    groupCount: 0,
    skippedNonDocuments,
    skippedDuplicates: 0,
    failures: [],
    firstResource: null,
  };
  if (items.length === 0) return empty;
  const view = workspaceOf(workspaceId);
  if (!view) throw new Error(WORKSPACE_MISSING);
  const target = options.targetGroupId ?? options.groupId ?? null;
  if (target !== null && !view.groups.some((g) => g.id === target)) throw new Error(GROUP_MISSING);
  options.onProgress?.(0, items.length);
  const known = knownHashes(view);

  // Groups first, one at a time, before any file.
  const made = new Map<string, string>();
  const groupOf: (string | null)[] = [];
  for (const item of items) {
    const path = (item.groupPath.length ? item.groupPath : item.groupName ? [item.groupName] : [])
      .map((name) => name.trim())
      .filter(Boolean);
    let parent = target;
    for (const name of path) {
      const key = `${parent ?? ""}\u0000${name}`;
      let id = made.get(key);
      if (!id) {
        const group = await store().createWorkspaceGroup(workspaceId, name, {
          parentId: parent,
          reuseExisting: true,
        });
        if (!group) throw new Error(GROUP_FAILED);
        id = group.id;
        made.set(key, id);
      }
      parent = id;
    }
    groupOf.push(parent);
  }

  type Outcome =
    | {
        readonly kind: "added";
        readonly resource: WorkspaceResource;
        readonly group: string | null;
      }
    | { readonly kind: "skipped" }
    | { readonly kind: "failed"; readonly message: string };
  const running = new Map<string, Promise<unknown>>();
  let completed = 0;
  const importOne = async (item: FolderScan["items"][number], index: number): Promise<Outcome> => {
    try {
      const hash = (await sha256OfFile(item.file)).toLowerCase();
      // Files of equal content wait for each other; the later one is a duplicate.
      for (let busy = running.get(hash); busy; busy = running.get(hash)) await busy.catch(() => {});
      if (known.has(hash)) return { kind: "skipped" };
      const job = (async (): Promise<Outcome> => {
        const media = mediaKindOfFile(item.file);
        const prepared: ResourceFile | DocumentImport | null = media
          ? { kind: media, title: item.file.name, blob: item.file }
          : await options.prepareSource(item.file);
        if (!prepared) return { kind: "failed", message: UNREADABLE };
        const blobHash =
          prepared.blob === item.file ? hash : (await sha256OfFile(prepared.blob)).toLowerCase();
        const group = groupOf[index] ?? null;
        const resource = await store().addWorkspaceResource(
          workspaceId,
          { ...prepared, ...(group ? { groupId: group } : {}) } as ResourceFile,
          { sourceSha256: blobHash, originalSourceSha256: hash },
        );
        if (!resource) return { kind: "skipped" };
        known.add(hash);
        return { kind: "added", resource, group };
      })();
      running.set(hash, job);
      try {
        return await job;
      } finally {
        running.delete(hash);
      }
    } catch (err) {
      return { kind: "failed", message: errorText(err) };
    } finally {
      completed += 1;
      options.onProgress?.(completed, items.length);
    }
  };
  const outcomes = await mapWithConcurrency(items, importOne, 2);

  let imported = 0;
  let skippedDuplicates = 0;
  let firstResource: WorkspaceResource | null = null;
  const groups = new Set<string>();
  const failures: { fileName: string; message: string }[] = [];
  outcomes.forEach((outcome, i) => {
    if (outcome.kind === "added") {
      imported += 1;
      firstResource ??= outcome.resource;
      if (outcome.group) groups.add(outcome.group);
    } else if (outcome.kind === "failed") {
      failures.push({ fileName: items[i]!.file.name, message: outcome.message });
    } else skippedDuplicates += 1;
  });
  return {
    imported,
    groupCount: groups.size,
    skippedNonDocuments,
    skippedDuplicates,
    failures,
    firstResource,
  };
}

/** The message shown after a folder import. */
export function importSummaryText(result: BatchImportResult): string {
  const skipped = [
    result.skippedNonDocuments ? `${result.skippedNonDocuments} 个不支持的文件` : "",
    result.skippedDuplicates ? `${result.skippedDuplicates} 份重复资料` : "",
  ]
    .filter(Boolean)
    .join("、");
  const note = [
    skipped ? `跳过 ${skipped}` : "",
    result.failures.length ? `${result.failures.length} 份导入失败` : "",
  ]
    .filter(Boolean)
    .join("；");
  const main = result.imported
    ? `已导入 ${result.imported} 份资料${result.groupCount ? `至 ${result.groupCount} 个文件夹` : ""}`
    : note
      ? "未导入新资料"
      : "文件夹中没有可导入的资料";
  return note ? `${main}（${note}）` : main;
}

export type PdfImportMode = "quick-pdf" | "workspace";
export const PDF_IMPORT_MODE_KEY = "velto.shelf.pdfImportMode";

export function readPdfImportMode(): PdfImportMode | null {
  try {
    const value = localStorage.getItem(PDF_IMPORT_MODE_KEY);
    return value === "quick-pdf" || value === "workspace" ? value : null;
  } catch {
    return null;
  }
}

/** Stores the mode (none removes it); false when storage refuses. */
export function writePdfImportMode(mode: PdfImportMode | null): boolean {
  try {
    if (mode) localStorage.setItem(PDF_IMPORT_MODE_KEY, mode);
    else localStorage.removeItem(PDF_IMPORT_MODE_KEY);
    return true;
  } catch {
    return false;
  }
}
