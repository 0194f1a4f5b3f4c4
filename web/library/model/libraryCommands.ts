// Every command of the library on documents and folders: its text, its
// enabling rule and its effect, over a port of the store's actions. A
// command whose action this build lacks is left out, never shown dead.
import { parseTags, type LibraryEntry, type LibraryFolder } from "./libraryModel";

export type CommandIcon =
  | "open"
  | "add"
  | "reference"
  | "backlinks"
  | "rename"
  | "copy"
  | "export"
  | "move"
  | "tags"
  | "pin"
  | "unpin"
  | "local"
  | "upload"
  | "free"
  | "download"
  | "trash"
  | "restore"
  | "delete"
  | "folder-open"
  | "folder-new";

export interface LibraryCommand {
  readonly label: string;
  readonly icon: CommandIcon;
  readonly run: () => void;
  readonly danger?: boolean;
  readonly disabled?: boolean;
}

export type EditDialog =
  | { readonly kind: "rename" | "tags" | "move"; readonly doc: LibraryEntry }
  | { readonly kind: "folder"; readonly folder?: LibraryFolder; readonly parentId: string | null }
  | { readonly kind: "delete"; readonly ids: readonly string[]; readonly all?: boolean }
  | { readonly kind: "delete-folder"; readonly folder: LibraryFolder };

type Patch = Readonly<Record<string, unknown>>;

/** The storage modes a card moves its workspace between. */
export type StorageMode = "local" | "upload" | "free" | "pin";

/** The card's cloud commands: absent where this build has no sync. */
export interface StoragePort {
  /** A sync configuration is set (server, and an account where one is needed). */
  readonly configured: boolean;
  /** A cloud command of this card runs. */
  busy(id: string): boolean;
  run(mode: StorageMode, id: string): Promise<void>;
}

/** What the library's commands do to the store and the screen. */
export interface LibraryPort {
  open(id: string): void;
  update(id: string, patch: Patch): Promise<void>;
  openEdit(dialog: EditDialog): void;
  reportError(message: string): void;
  /** Adding documents to a workspace (absent when unavailable). */
  addResources?(id: string): void;
  /** Exports documents; a folder's export names its ZIP after the folder. */
  exportDocuments?(ids: readonly string[], folderName?: string): void;
  duplicate?(
    doc: LibraryEntry,
    overrides: { title: string; folderId: string | null },
  ): Promise<LibraryEntry>;
  insertReference?(id: string): void;
  showReferences?(id: string): void;
  storage?: StoragePort;
}

export interface DocumentCommandContext {
  readonly now: () => number;
  /** Whether the document is a workspace of the library (not a child). */
  readonly topLevel: boolean;
}

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

function guarded(port: LibraryPort, job: () => Promise<unknown>): () => void {
  return () => {
    job().catch((err: unknown) => port.reportError(message(err)));
  };
}

export function documentCommands(
  doc: LibraryEntry,
  context: DocumentCommandContext,
  port: LibraryPort,
): LibraryCommand[] {
  const items: (LibraryCommand | null)[] = [];
  if (doc.trashedAt != null) {
    items.push(
      {
        label: "还原",
        icon: "restore",
        run: guarded(port, () => port.update(doc.id, { trashedAt: null })),
      },
      port.exportDocuments
        ? { label: "导出", icon: "export", run: () => port.exportDocuments!([doc.id]) }
        : null,
      {
        label: "永久删除",
        icon: "delete",
        danger: true,
        run: () => port.openEdit({ kind: "delete", ids: [doc.id] }),
      },
    );
    return items.filter((i): i is LibraryCommand => i !== null);
  }
  const { duplicate, exportDocuments, addResources, insertReference, showReferences } = port;
  items.push(
    { label: "打开", icon: "open", run: () => port.open(doc.id) },
    addResources && context.topLevel
      ? { label: "+ 添加资料", icon: "add", run: () => addResources(doc.id) }
      : null,
    insertReference
      ? { label: "插入文档引用卡", icon: "reference", run: () => insertReference(doc.id) }
      : null,
    showReferences
      ? { label: "查看引用", icon: "backlinks", run: () => showReferences(doc.id) }
      : null,
    { label: "重命名", icon: "rename", run: () => port.openEdit({ kind: "rename", doc }) },
    duplicate
      ? {
          label: "复制文档",
          icon: "copy",
          run: guarded(port, async () => {
            const copy = await duplicate(doc, {
              title: `${doc.title} 副本`,
              folderId: doc.folderId ?? null,
            });
            port.open(copy.id);
          }),
        }
      : null,
    exportDocuments
      ? { label: "导出", icon: "export", run: () => exportDocuments([doc.id]) }
      : null,
    { label: "移动到文件夹", icon: "move", run: () => port.openEdit({ kind: "move", doc }) },
    { label: "编辑标签", icon: "tags", run: () => port.openEdit({ kind: "tags", doc }) },
    doc.pinned === true
      ? {
          label: "取消固定",
          icon: "unpin",
          run: guarded(port, () => port.update(doc.id, { pinned: false })),
        }
      : {
          label: "固定到顶部",
          icon: "pin",
          run: guarded(port, () => port.update(doc.id, { pinned: true })),
        },
    ...(port.storage && context.topLevel ? storageCommands(doc, port.storage, port) : []),
    {
      label: "移到回收站",
      icon: "trash",
      danger: true,
      run: guarded(port, () => port.update(doc.id, { trashedAt: context.now() })),
    },
  );
  return items.filter((i): i is LibraryCommand => i !== null);
}

function storageCommands(
  doc: LibraryEntry,
  storage: StoragePort,
  port: LibraryPort,
): LibraryCommand[] {
  const state = doc.syncState;
  const busy = storage.busy(doc.id);
  const run = (mode: StorageMode) => guarded(port, () => storage.run(mode, doc.id));
  const onBothSides = state === "synced" || state === "pinned-offline";
  return [
    {
      label: "仅存本地",
      icon: "local",
      disabled: busy || state === "local-only",
      run: run("local"),
    },
    {
      label: "上传至云端",
      icon: "upload",
      disabled: busy || !storage.configured || onBothSides,
      run: run("upload"),
    },
    {
      label: "释放本机空间（仅留云端）",
      icon: "free",
      disabled: busy || !onBothSides,
      run: run("free"),
    },
    {
      label: "下载到本地离线保存（固定本机）",
      icon: "download",
      disabled: busy || !storage.configured || state === "local-only" || state === "pinned-offline",
      run: run("pin"),
    },
  ];
}

export interface FolderCommandContext {
  readonly showFolder: (folderId: string) => void;
}

export function folderCommands(
  folder: LibraryFolder,
  treeDocuments: readonly LibraryEntry[],
  context: FolderCommandContext,
  port: LibraryPort,
): LibraryCommand[] {
  const items: (LibraryCommand | null)[] = [
    { label: "打开文件夹", icon: "folder-open", run: () => context.showFolder(folder.id) },
    {
      label: "新建子文件夹",
      icon: "folder-new",
      run: () => port.openEdit({ kind: "folder", parentId: folder.id }),
    },
    {
      label: "重命名",
      icon: "rename",
      run: () => port.openEdit({ kind: "folder", folder, parentId: folder.parentId }),
    },
    port.exportDocuments
      ? {
          label: "导出文件夹",
          icon: "export",
          disabled: treeDocuments.length === 0,
          run: () =>
            port.exportDocuments!(
              treeDocuments.map((d) => d.id),
              folder.name,
            ),
        }
      : null,
    {
      label: "删除文件夹",
      icon: "delete",
      danger: true,
      run: () => port.openEdit({ kind: "delete-folder", folder }),
    },
  ];
  return items.filter((i): i is LibraryCommand => i !== null);
}

/** The store's writes behind the edit dialog. */
export interface EditPort {
  update(id: string, patch: Patch): Promise<void>;
  saveFolder(name: string, parentId: string | null, folderId?: string): Promise<unknown>;
  deleteFolder(folderId: string): Promise<void>;
  deleteForever(ids: readonly string[], all: boolean): Promise<void>;
  /** After a folder was deleted: move the view off it when it shows it. */
  leaveDeletedFolder(folder: LibraryFolder): void;
}

/** Runs a submitted edit dialog; `value` is the text field or the chosen folder id ("" = root). */
export async function submitEdit(dialog: EditDialog, value: string, port: EditPort): Promise<void> {
  switch (dialog.kind) {
    case "rename": {
      const title = value.trim();
      if (title) await port.update(dialog.doc.id, { title });
      return;
    }
    case "tags":
      await port.update(dialog.doc.id, { tags: parseTags(value) });
      return;
    case "move":
      await port.update(dialog.doc.id, { folderId: value === "" ? null : value });
      return;
    case "folder": {
      const name = value.trim();
      if (name) await port.saveFolder(name, dialog.parentId, dialog.folder?.id);
      return;
    }
    case "delete":
      await port.deleteForever(dialog.ids, dialog.all === true);
      return;
    case "delete-folder":
      await port.deleteFolder(dialog.folder.id);
      port.leaveDeletedFolder(dialog.folder);
      return;
    default: {
      const never: never = dialog;
      return never;
    }
  }
}

export interface MovePort {
  readonly documents: () => readonly LibraryEntry[];
  update(id: string, patch: Patch): Promise<void>;
  duplicate?(
    doc: LibraryEntry,
    overrides: { title: string; folderId: string | null },
  ): Promise<unknown>;
  notify(message: string): void;
  reportError(message: string): void;
  deselect(ids: readonly string[]): void;
}

/** Moves (or copies) the listed documents of the store into a folder, all at once. */
export async function moveOrCopyDocuments(
  ids: readonly string[],
  folderId: string | null,
  label: string,
  copy: boolean,
  port: MovePort,
): Promise<void> {
  const docs = port.documents().filter((d) => ids.includes(d.id));
  const duplicate = port.duplicate;
  if (copy && !duplicate) throw new Error("Copying documents is not available");
  const results = await Promise.allSettled(
    docs.map((doc) =>
      copy
        ? duplicate!(doc, { title: `${doc.title} 副本`, folderId })
        : port.update(doc.id, { folderId }),
    ),
  );
  const succeeded = docs.filter((_, i) => results[i]!.status === "fulfilled");
  if (!copy) port.deselect(succeeded.map((d) => d.id));
  if (succeeded.length > 0) {
    port.notify(`已${copy ? "复制" : "移动"} ${succeeded.length} 个文档到 ${label}`);
  }
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed) port.reportError(message(failed.reason));
}
