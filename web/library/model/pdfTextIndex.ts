// Indexing a PDF's page text: once per source file, one run per document at a
// time, page by page, and only while the document still names that source.
import { currentDatabase } from "../../db/database";
import type { VeltoDB } from "../../db/schema";
import { pdfPageSearchEntry, type PdfPageLike } from "./searchEntries";
import { PDF_FTS_PREFIX, upsertSearchEntries } from "./searchIndex";

interface PdfDocumentLike {
  readonly numPages: number;
  getPage(n: number): Promise<PdfPageLike & { cleanup(): unknown }>;
}

/** Opens bytes in the PDF engine; the engine's loading task. */
export type PdfOpener = (bytes: Uint8Array) => {
  readonly promise: Promise<PdfDocumentLike>;
  destroy(): Promise<void> | void;
};

/** The engine without evaluated code: these files are opened unattended. */
export const openWithEngine: PdfOpener = (bytes) => {
  let task: ReturnType<PdfOpener> | undefined;
  let destroyed = false;
  const promise = import("../../pdf/model/loadPdf").then(({ loadPdf }) => {
    if (destroyed) throw new Error("PDF indexing was stopped");
    task = loadPdf(bytes, { isEvalSupported: false }) as unknown as ReturnType<PdfOpener>;
    return task.promise;
  });
  return {
    promise,
    destroy: () => {
      destroyed = true;
      return task?.destroy();
    },
  };
};

const running = new Map<string, Promise<void>>();

export interface PdfIndexOptions {
  readonly db?: VeltoDB;
  readonly open?: PdfOpener;
}

/** Indexes the text of the document's PDF source unless that source is indexed already. */
export function indexPdfText(
  docId: string,
  sha256: string,
  updatedAt: number,
  options: PdfIndexOptions = {},
): Promise<void> {
  const key = PDF_FTS_PREFIX + docId;
  const active = running.get(key);
  if (active) return active;
  const run = indexRun(docId, sha256, updatedAt, options).finally(() => running.delete(key));
  running.set(key, run);
  return run;
}

async function indexRun(
  docId: string,
  sha256: string,
  updatedAt: number,
  { db = currentDatabase(), open = openWithEngine }: PdfIndexOptions,
): Promise<void> {
  const key = PDF_FTS_PREFIX + docId;
  if ((await db.kv.get(key))?.value === sha256) return;
  const blob = (await db.blobs.get(sha256))?.blob;
  if (!(blob instanceof Blob)) return;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const task = open(bytes);
  const stillThisSource = async () => (await db.documents.get(docId))?.sourceSha256 === sha256;
  try {
    const pdf = await task.promise;
    // The old text goes with the record of its source, so a run cut short is started over.
    await db.transaction("rw", db.ftsEntries, db.kv, async () => {
      await db.ftsEntries
        .where("docId")
        .equals(docId)
        .filter((row) => row.source === "pdf-text")
        .delete();
      await db.kv.delete(key);
    });
    for (let n = 1; n <= pdf.numPages; n++) {
      const page = await pdf.getPage(n);
      try {
        const entry = await pdfPageSearchEntry(page, docId, updatedAt);
        const current = await db.transaction("rw", db.ftsEntries, db.documents, async () => {
          if (!(await stillThisSource())) return false;
          if (entry) await upsertSearchEntries(entry.targetId, "pdf-text", [entry], db);
          return true;
        });
        if (!current) return;
      } finally {
        page.cleanup();
      }
    }
    await db.transaction("rw", db.kv, db.documents, async () => {
      if (await stillThisSource()) await db.kv.put({ key, value: sha256 });
    });
  } finally {
    await task.destroy();
  }
}
