// Turns a chosen or dropped file into a library document (or a resource of
// the open workspace). Failures are shown in the shell, never thrown.
import { create } from "zustand";
import { sha256OfFile } from "../db/hash";
import type { DocumentCreationOptions, DocumentImport } from "../store/types";
import { useVelStore } from "../store/useVelStore";
import { sessionGuard } from "../sync/model/sessionGuard";
import type { PptxOptions, PptxResult } from "../office/model/pptxConverter";
import { errorText } from "./errorText";

export type { DocumentCreationOptions, DocumentImport };

export type PptxToast =
  | { readonly kind: "converting"; readonly name: string; readonly percent: number }
  | { readonly kind: "error"; readonly message: string };

export interface ImportNotices {
  readonly importError: string;
  readonly pptxToast: PptxToast | null;
}

/** The shell's import error pill and presentation notice. */
export const useImportNotices = create<ImportNotices>()(() => ({
  importError: "",
  pptxToast: null,
}));

export type PptxConversion = PptxResult;

export type ConvertPptxToPdf = (file: File, options: PptxOptions) => Promise<PptxConversion>;

export interface ImportServices {
  loadPptxConverter(): Promise<ConvertPptxToPdf>;
  readVeltoPackage(file: File): Promise<unknown>;
  restoreVeltoPackage(pkg: unknown): Promise<{ readonly id: string }>;
  importDocumentAsWorkspace(
    source: DocumentImport,
    options?: DocumentCreationOptions,
  ): Promise<unknown>;
  addWorkspaceResource(workspaceId: string, source: DocumentImport): Promise<unknown>;
  /** Rejects, with the reader's message, a PDF no reader could open. */
  checkPdf(bytes: Uint8Array): Promise<void>;
  openTab(documentId: string): void;
  sessionEpoch(): number;
}

type ImportBackup = ReturnType<typeof useVelStore.getState>["importBackupPackage"];

export const defaultImportServices: ImportServices = {
  loadPptxConverter: () => import("../office/model/pptxConverter").then((m) => m.convertPptxToPdf),
  // The archive reader loads with the first backup, not with the app.
  readVeltoPackage: (file) => import("../store/veltoPackage").then((m) => m.readVeltoPackage(file)),
  restoreVeltoPackage: (pkg) =>
    useVelStore.getState().importBackupPackage(pkg as Parameters<ImportBackup>[0]),
  importDocumentAsWorkspace: (source, options) =>
    useVelStore.getState().importDocumentAsWorkspace(source, options),
  addWorkspaceResource: (workspaceId, source) =>
    useVelStore.getState().addWorkspaceResource(workspaceId, source),
  // The engine loads with the first PDF, not with the app.
  checkPdf: async (bytes) => (await import("../pdf/model/pdfOpening")).checkPdfOpens(bytes),
  openTab: (documentId) => useVelStore.getState().openTab(documentId),
  sessionEpoch: () => sessionGuard().sessionEpoch(),
};

const endsWith = (name: string, ...endings: string[]) =>
  endings.some((ending) => name.toLowerCase().endsWith(ending));
const isPresentation = (file: File) => endsWith(file.name, ".ppt", ".pptx");

/**
 * Classifies a file and converts a presentation; null for files that are not
 * imported. A PDF the reader could not open is refused with the reader's message.
 */
export async function prepareImportSource(
  file: File,
  quiet = false,
  services: ImportServices = defaultImportServices,
): Promise<DocumentImport | null> {
  if (isPresentation(file)) {
    const notices = useImportNotices;
    try {
      const convert = await services.loadPptxConverter();
      if (!quiet)
        notices.setState({ pptxToast: { kind: "converting", name: file.name, percent: 0 } });
      const { serverUrl, authToken } = useVelStore.getState().workspaceSettings;
      const result = await convert(file, {
        ...(serverUrl.trim() ? { serverUrl: serverUrl.trim() } : {}),
        ...(authToken ? { authToken } : {}),
        ...(quiet
          ? {}
          : {
              onProgress: (percent: number) =>
                notices.setState({ pptxToast: { kind: "converting", name: file.name, percent } }),
            }),
      });
      if (!result.ok) throw new Error(result.message);
      await services.checkPdf(new Uint8Array(await result.blob.arrayBuffer()));
      return {
        kind: "pdf",
        title: file.name,
        blob: result.blob,
        sourceType: "pptx",
        ...(quiet ? {} : { originalSourceSha256: await sha256OfFile(file) }),
      };
    } finally {
      if (!quiet && notices.getState().pptxToast?.kind === "converting") {
        notices.setState({ pptxToast: null });
      }
    }
  }
  if (endsWith(file.name, ".docx")) return { kind: "docx", title: file.name, blob: file };
  if (endsWith(file.name, ".pdf") || file.type === "application/pdf") {
    await services.checkPdf(new Uint8Array(await file.arrayBuffer()));
    return { kind: "pdf", title: file.name, blob: file };
  }
  return null;
}

/** Imports one file into the library or the active workspace. */
export async function importFile(
  file: File,
  options?: DocumentCreationOptions,
  services: ImportServices = defaultImportServices,
): Promise<void> {
  const notices = useImportNotices;
  notices.setState((s) => ({
    importError: "",
    pptxToast: s.pptxToast?.kind === "error" ? null : s.pptxToast,
  }));
  const epoch = services.sessionEpoch();
  const { activeTabId, documents } = useVelStore.getState();
  try {
    if (endsWith(file.name, ".velto")) {
      const pkg = await services.readVeltoPackage(file);
      if (services.sessionEpoch() !== epoch) return;
      const root = await services.restoreVeltoPackage(pkg);
      services.openTab(root.id);
      return;
    }
    const activeDoc = documents.find((d) => d.id === activeTabId);
    const prepared = await prepareImportSource(file, false, services);
    if (!prepared || services.sessionEpoch() !== epoch) return;
    if (!options && prepared.sourceType === "pptx" && activeDoc && !activeDoc.parentWorkspaceId) {
      await services.addWorkspaceResource(activeDoc.id, prepared);
    } else {
      await services.importDocumentAsWorkspace(prepared, options);
    }
  } catch (err) {
    const message = `无法导入 ${file.name} · ${errorText(err)}`;
    if (isPresentation(file) && activeTabId === null) {
      notices.setState({ pptxToast: { kind: "error", message } });
    } else {
      notices.setState({ importError: message });
    }
  }
}
