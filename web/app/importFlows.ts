// How the main screen routes what reaches it: the import picker, files and
// folders dropped on the window or on a card, the add buttons of a workspace.
// PDFs ask for their open mode unless one is remembered; folders import one
// after another behind a progress pill.
import { create } from "zustand";
import {
  collectDroppedEntries,
  mediaKindOfFile,
  planImportFromEntries,
  planImportFromFiles,
  type ImportPlan,
} from "../library/model/importPlan";
import { platformAdapter } from "../platform/adapter";
import { useVelStore } from "../store/useVelStore";
import type { ResourceFile } from "../store/slices/workspaceTypes";
import type { ExternalOrigin, WorkspaceResource } from "../workspace/model/types";
import {
  importFilesIntoWorkspace,
  importSummaryText,
  readPdfImportMode,
  writePdfImportMode,
  type PdfImportMode,
} from "./batchImport";
import { errorText } from "./errorText";
import { importFile, prepareImportSource } from "./importFile";

export type FolderPill =
  | { readonly kind: "scanning" }
  | { readonly kind: "importing"; readonly completed: number; readonly total: number }
  | { readonly kind: "done"; readonly message: string; readonly details?: string };

export interface MainScreenNotices {
  /** The notice toast. */
  readonly notice: string;
  readonly pendingPdfs: readonly File[];
  readonly pdfMode: PdfImportMode | null;
  readonly folderPill: FolderPill | null;
}

export const useMainScreenNotices = create<MainScreenNotices>()(() => ({
  notice: "",
  pendingPdfs: [],
  pdfMode: null,
  folderPill: null,
}));

export const notify = (notice: string) => useMainScreenNotices.setState({ notice });
const store = () => useVelStore.getState();

export const PICKER_FAILED = "无法打开文件选择器";
export const UNSUPPORTED_FILE = "仅支持 PDF、PPTX、PPT、DOCX、视频或图片";

const DOCUMENT_ENDINGS = [".pdf", ".docx", ".ppt", ".pptx", ".velto"];
const isPdf = (file: File) =>
  file.name.toLowerCase().endsWith(".pdf") || file.type === "application/pdf";
const isAcceptedDocument = (file: File) =>
  isPdf(file) || DOCUMENT_ENDINGS.some((e) => file.name.toLowerCase().endsWith(e));
const isBackup = (file: File) => file.name.toLowerCase().endsWith(".velto");

/** The library folder being shown, where new documents land. */
let currentLibraryFolder: () => string | null = () => null;
export function setCurrentLibraryFolder(getter: () => string | null): void {
  currentLibraryFolder = getter;
}

/** Reads the remembered mode once, when the main screen mounts. */
export function loadPdfImportMode(): void {
  useMainScreenNotices.setState({ pdfMode: readPdfImportMode() });
}

export function setPdfImportMode(mode: PdfImportMode | null): void {
  if (!writePdfImportMode(mode)) {
    notify("无法保存 PDF 打开偏好");
    return;
  }
  useMainScreenNotices.setState({ pdfMode: mode });
}

/** Library files: non-PDFs import at once; PDFs go through the open mode. */
export function routeLibraryFiles(files: readonly File[], forceChoice: boolean): void {
  const folderId = currentLibraryFolder();
  for (const file of files) if (!isPdf(file)) void importFile(file, { folderId });
  const pdfs = files.filter(isPdf);
  if (pdfs.length === 0) return;
  const mode = useMainScreenNotices.getState().pdfMode;
  if (forceChoice || !mode) {
    useMainScreenNotices.setState({ pendingPdfs: pdfs });
    return;
  }
  for (const file of pdfs) void importFile(file, { mode, folderId });
}

/** The open-mode chooser's answer; closing it without one imports nothing. */
export function answerPdfChoice(answer: { mode: PdfImportMode; remember: boolean } | null): void {
  const pending = useMainScreenNotices.getState().pendingPdfs;
  useMainScreenNotices.setState({ pendingPdfs: [] });
  if (!answer) return;
  if (answer.remember) setPdfImportMode(answer.mode);
  const folderId = currentLibraryFolder();
  for (const file of pending) void importFile(file, { mode: answer.mode, folderId });
}

const activeWorkspaceId = () => store().activeTabId;

/** The library's "导入资料": one document file, through the chooser for PDFs. */
export async function openImportPicker(): Promise<void> {
  let file: File | null;
  try {
    file = await platformAdapter().pickPdfFile(false);
  } catch {
    notify(PICKER_FAILED);
    return;
  }
  if (!file) return;
  if (activeWorkspaceId()) await importFile(file);
  else routeLibraryFiles([file], true);
}

/** Adds files to a workspace one by one; returns the resources added. */
export async function addFilesToWorkspace(
  workspaceId: string,
  files: readonly File[],
  groupId: string | null = null,
  origins?: readonly (ExternalOrigin | undefined)[],
): Promise<WorkspaceResource[]> {
  const added: WorkspaceResource[] = [];
  const failures: string[] = [];
  for (const [index, file] of files.entries()) {
    try {
      const media = mediaKindOfFile(file);
      const prepared = media
        ? { kind: media, title: file.name, blob: file }
        : await prepareImportSource(file, false);
      if (!prepared) throw new Error(UNSUPPORTED_FILE);
      const origin = origins?.[index];
      const resource = await store().addWorkspaceResource(workspaceId, {
        ...prepared,
        ...(groupId ? { groupId } : {}),
        ...(origin ? { externalOrigin: origin } : {}),
      } as ResourceFile);
      if (resource) added.push(resource);
    } catch (err) {
      failures.push(`${file.name} · ${errorText(err)}`);
    }
  }
  if (failures.length) {
    notify(
      `${added.length ? `已添加 ${added.length} 份资料 · ` : ""}无法添加 ${failures.join("；")}`,
    );
  } else if (added.length === 1) {
    notify(`已添加资料 · ${added[0]!.label}`);
  } else if (added.length > 1) {
    notify(`已添加 ${added.length} 份资料`);
  }
  return added;
}

/** "+ 添加资料": one document or media file for the workspace. */
export async function pickFileForWorkspace(workspaceId: string): Promise<WorkspaceResource | null> {
  let file: File | null;
  try {
    file = await platformAdapter().pickPdfFile(true);
  } catch {
    notify(PICKER_FAILED);
    return null;
  }
  if (!file) return null;
  return (await addFilesToWorkspace(workspaceId, [file]))[0] ?? null;
}

let folderChain: Promise<void> = Promise.resolve();

/** Imports walked folders into a workspace (a new one when none is given); one import at a time. */
export function importFolderEntries(
  workspaceId: string | null,
  walk: Promise<ImportPlan>,
  groupId: string | null,
  libraryFolderId: string | null,
): Promise<void> {
  const run = folderChain.then(() => runFolderImport(workspaceId, walk, groupId, libraryFolderId));
  folderChain = run.catch(() => {});
  return run;
}

const pill = (folderPill: FolderPill | null) => useMainScreenNotices.setState({ folderPill });

async function runFolderImport(
  workspaceId: string | null,
  walk: Promise<ImportPlan>,
  groupId: string | null,
  libraryFolderId: string | null,
): Promise<void> {
  pill({ kind: "scanning" });
  let plan: ImportPlan;
  try {
    plan = await walk;
  } catch (err) {
    pill({ kind: "done", message: `无法导入文件夹 · ${errorText(err)}` });
    return;
  }
  try {
    const documents = plan.items.filter((item) => !isBackup(item.file));
    if (documents.length === 0) {
      const n = plan.skippedNonDocuments + plan.items.length;
      pill({
        kind: "done",
        message: n ? `没有可导入的资料（跳过 ${n} 个不支持的文件）` : "文件夹中没有可导入的资料",
      });
      return;
    }
    let target = workspaceId;
    let created = false;
    if (!target) {
      const title = plan.folderNames.length === 1 ? plan.folderNames[0]! : "导入文献";
      target = (await store().createWorkspace(title, libraryFolderId)).id;
      created = true;
    }
    const result = await importFilesIntoWorkspace(target, plan, {
      prepareSource: (file) => prepareImportSource(file, true),
      groupId,
      onProgress: (completed, total) => pill({ kind: "importing", completed, total }),
    });
    if (created && result.firstResource && store().activeTabId === target) {
      const root = store().documents.find((d) => d.id === target);
      const dock = JSON.stringify(
        (root?.workspace as { dockRoot?: unknown } | undefined)?.dockRoot ?? null,
      );
      if (!/"kind":"(pdf|docx)"/.test(dock)) {
        await store()
          .openResource(target, result.firstResource.id)
          .catch(() => notify("无法打开已导入的资料"));
      }
    }
    const details = result.failures.map((f) => `${f.fileName} · ${f.message}`).join("\n");
    pill({ kind: "done", message: importSummaryText(result), ...(details ? { details } : {}) });
  } catch (err) {
    pill({ kind: "done", message: `无法导入文件夹 · ${errorText(err)}` });
  }
}

/** Folders chosen with the library's folder chooser: a new workspace in the shown folder. */
export function importChosenFolder(files: readonly File[]): Promise<void> {
  return importFolderEntries(
    null,
    Promise.resolve(planImportFromFiles(files)),
    null,
    currentLibraryFolder(),
  );
}

/** Files or folders dropped on a library card go into that workspace. */
export function dropOnWorkspaceCard(workspaceId: string, data: DataTransfer): void {
  const dropped = collectDroppedEntries(data);
  if (dropped.hasFolders) {
    void importFolderEntries(workspaceId, planImportFromEntries(dropped), null, null);
    return;
  }
  const files = [...data.files].filter(
    (f) => !isBackup(f) && (isAcceptedDocument(f) || mediaKindOfFile(f) !== null),
  );
  if (files.length) void addFilesToWorkspace(workspaceId, files);
}

/** Folders dropped on the library's stage: a new workspace in the shown folder. */
export function dropFoldersOnLibrary(data: DataTransfer): void {
  const dropped = collectDroppedEntries(data);
  void importFolderEntries(null, planImportFromEntries(dropped), null, currentLibraryFolder());
}

/** Anything with files dropped on the main screen that no view took. */
export function handleWindowDrop(data: DataTransfer, shiftKey: boolean): void {
  const dropped = collectDroppedEntries(data);
  const workspaceId = activeWorkspaceId();
  if (dropped.hasFolders) {
    void importFolderEntries(
      workspaceId,
      planImportFromEntries(dropped),
      null,
      workspaceId ? null : currentLibraryFolder(),
    );
    return;
  }
  const files = [...data.files];
  if (!workspaceId) {
    routeLibraryFiles(files.filter(isAcceptedDocument), shiftKey);
    return;
  }
  const kept = files.filter((f) => isAcceptedDocument(f) || mediaKindOfFile(f) !== null);
  for (const backup of kept.filter(isBackup)) void importFile(backup);
  const rest = kept.filter((f) => !isBackup(f));
  if (rest.length === 0) return;
  void addFilesToWorkspace(workspaceId, rest).then((added) => {
    if (added[0]) {
      store()
        .openResource(workspaceId, added[0].id)
        .catch(() => notify("无法打开新资料"));
    }
  });
}
