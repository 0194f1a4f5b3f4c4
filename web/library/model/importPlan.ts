// Which dropped or chosen files can be imported, and how folders group them.
// Works on the structural shapes of File, DataTransfer and file-system
// entries so that the rules run (and are tested) without a browser.

export type MediaKind = "video" | "image";

export interface NamedFile {
  readonly name: string;
  readonly type: string;
  readonly webkitRelativePath?: string;
}

const VIDEO_EXTENSIONS = [".mp4", ".m4v", ".webm", ".mov", ".ogv", ".mkv", ".avi", ".ogg"];
const IMAGE_EXTENSIONS = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".avif", ".svg"];
const DOCUMENT_EXTENSIONS = [".pdf", ".docx", ".pptx", ".ppt"];
const BACKUP_EXTENSION = ".velto";

const endsWithAny = (name: string, endings: readonly string[]) => {
  const lower = name.toLowerCase();
  return endings.some((ending) => lower.endsWith(ending));
};

export function mediaKindOfFile(file: NamedFile): MediaKind | null {
  const type = (file.type || "").toLowerCase();
  if (type.startsWith("video/") || endsWithAny(file.name, VIDEO_EXTENSIONS)) return "video";
  if (type.startsWith("image/") || endsWithAny(file.name, IMAGE_EXTENSIONS)) return "image";
  return null;
}

export function isImportableFile(file: NamedFile): boolean {
  return (
    endsWithAny(file.name, DOCUMENT_EXTENSIONS) ||
    (file.type || "").toLowerCase() === "application/pdf" ||
    mediaKindOfFile(file) !== null
  );
}

export interface ImportItem<F extends NamedFile = File> {
  readonly file: F;
  readonly groupName: string | null;
  readonly groupPath: readonly string[];
}

export interface ImportPlan<F extends NamedFile = File> {
  readonly items: ImportItem<F>[];
  readonly skippedNonDocuments: number;
  readonly folderNames: string[];
  readonly hasFolders: boolean;
}

/** The folder components of a relative path: without the file name and without empty parts. */
export function folderPathOf(relativePath: string | undefined): string[] {
  const parts = (relativePath ?? "").split("/");
  parts.pop();
  return parts.filter((part) => part.length > 0);
}

class PlanBuilder<F extends NamedFile> {
  readonly items: ImportItem<F>[] = [];
  skipped = 0;
  readonly folders = new Set<string>();

  addFolder(name: string): void {
    this.folders.add(name);
  }

  addFile(file: F, groupPath: readonly string[]): void {
    const groupName = groupPath[0] ?? null;
    if (groupName !== null) this.folders.add(groupName);
    // Backup packages are taken only outside folders.
    const isTopLevelBackup = groupName === null && endsWithAny(file.name, [BACKUP_EXTENSION]);
    if (isImportableFile(file) || isTopLevelBackup) this.items.push({ file, groupName, groupPath });
    else this.skipped += 1;
  }

  build(hasFolders: boolean): ImportPlan<F> {
    const folderNames = Array.from(this.folders);
    return {
      items: this.items,
      skippedNonDocuments: this.skipped,
      folderNames,
      hasFolders: hasFolders || folderNames.length > 0,
    };
  }
}

export function planImportFromFiles<F extends NamedFile>(files: Iterable<F>): ImportPlan<F> {
  const plan = new PlanBuilder<F>();
  for (const file of files) plan.addFile(file, folderPathOf(file.webkitRelativePath));
  return plan.build(false);
}

// The parts of the File and Directory Entries API that a drop uses.
export interface FileEntryLike<F extends NamedFile = File> {
  readonly isFile: boolean;
  readonly isDirectory: boolean;
  readonly name: string;
  file?(success: (file: F) => void, failure?: (err: unknown) => void): void;
  createReader?(): DirectoryReaderLike<F>;
}

export interface DirectoryReaderLike<F extends NamedFile = File> {
  readEntries(success: (batch: FileEntryLike<F>[]) => void, failure?: (err: unknown) => void): void;
}

export type DroppedEntry<F extends NamedFile = File> =
  | { readonly entry: FileEntryLike<F>; readonly file?: undefined }
  | { readonly file: F; readonly entry?: undefined };

export interface DroppedEntries<F extends NamedFile = File> {
  readonly entries: DroppedEntry<F>[];
  readonly hasFolders: boolean;
}

export interface DataTransferItemLike<F extends NamedFile = File> {
  readonly kind: string;
  getAsFile(): F | null;
  webkitGetAsEntry?(): FileEntryLike<F> | null;
}

export interface DataTransferLike<F extends NamedFile = File> {
  readonly files: ArrayLike<F>;
  readonly items?: ArrayLike<DataTransferItemLike<F>>;
}

export function collectDroppedEntries<F extends NamedFile>(
  transfer: DataTransferLike<F>,
): DroppedEntries<F> {
  const files = Array.from(transfer.files);
  const items = Array.from(transfer.items ?? []);
  let entries: DroppedEntry<F>[] = [];
  if (items.some((item) => typeof item.webkitGetAsEntry === "function")) {
    items.forEach((item, index) => {
      const entry = item.webkitGetAsEntry?.() ?? null;
      if (entry) {
        entries.push({ entry });
        return;
      }
      if (item.kind !== "file") return;
      const file = item.getAsFile() ?? files[index];
      if (file) entries.push({ file });
    });
  }
  if (entries.length === 0) entries = files.map((file) => ({ file }));
  const hasFolders = entries.some((dropped) =>
    dropped.entry
      ? dropped.entry.isDirectory
      : folderPathOf(dropped.file.webkitRelativePath).length > 0,
  );
  return { entries, hasFolders };
}

function fileOfEntry<F extends NamedFile>(entry: FileEntryLike<F>): Promise<F> {
  return new Promise((resolve, reject) => {
    if (typeof entry.file !== "function") reject(new Error(`Entry ${entry.name} is not a file`));
    else entry.file(resolve, reject);
  });
}

function readBatch<F extends NamedFile>(
  reader: DirectoryReaderLike<F>,
): Promise<FileEntryLike<F>[]> {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

async function walkDirectory<F extends NamedFile>(
  directory: FileEntryLike<F>,
  path: readonly string[],
  plan: PlanBuilder<F>,
): Promise<void> {
  const reader = directory.createReader?.();
  if (!reader) return;
  // A directory reader hands out its entries in batches until an empty one.
  for (let batch = await readBatch(reader); batch.length > 0; batch = await readBatch(reader)) {
    for (const child of batch) {
      if (child.isDirectory) await walkDirectory(child, [...path, child.name], plan);
      else if (child.isFile) plan.addFile(await fileOfEntry(child), path);
    }
  }
}

export async function planImportFromEntries<F extends NamedFile>(
  dropped: DroppedEntries<F>,
): Promise<ImportPlan<F>> {
  const plan = new PlanBuilder<F>();
  for (const { entry, file } of dropped.entries) {
    if (!entry) {
      if (file) plan.addFile(file, folderPathOf(file.webkitRelativePath));
    } else if (entry.isDirectory) {
      plan.addFolder(entry.name);
      await walkDirectory(entry, [entry.name], plan);
    } else if (entry.isFile) {
      const entryFile = await fileOfEntry(entry);
      plan.addFile(entryFile, folderPathOf(entryFile.webkitRelativePath));
    }
  }
  return plan.build(dropped.hasFolders);
}
