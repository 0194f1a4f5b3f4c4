// The search index over the real database and the real PDF engine, for
// search.spec.mjs: PDF files imported through the store, indexed, and their
// entries, runs and queries read back.
import { bootStore } from "../../../app/boot";
import { sha256Hex } from "../../../db/hash";
import { indexPdfText, type PdfOpener } from "../../../library/model/pdfTextIndex";
import { searchFullText } from "../../../library/model/searchIndex";
import { loadPdf } from "../../../pdf/model/loadPdf";
import { storeDatabase } from "../../../store/services";
import { expose, report } from "./report";

bootStore();
const db = () => storeDatabase();
const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

/** Stores the bytes as a blob and returns their SHA-256. */
async function storeBlob(base64: string): Promise<string> {
  const bytes = fromBase64(base64);
  const sha256 = await sha256Hex(bytes);
  await db().blobs.put({ sha256, blob: new Blob([bytes], { type: "application/pdf" }) });
  return sha256;
}

async function setSource(docId: string, sha256: string) {
  await db().documents.put({
    id: docId,
    kind: "pdf",
    title: docId,
    sourceSha256: sha256,
    updatedAt: 7,
  });
}

const entriesOf = async (docId: string) =>
  (await db().ftsEntries.where("docId").equals(docId).toArray()).map((r) => ({
    targetId: r.targetId,
    text: r.text,
    terms: r.terms,
    bbox: r.bbox,
  }));

expose({
  storeBlob,
  setSource,
  entriesOf,
  async index(docId: string, sha256: string) {
    await indexPdfText(docId, sha256, 7, { db: db() });
    return entriesOf(docId);
  },
  /** Two starts while the first runs: the same run. */
  twoStarts(docId: string, sha256: string) {
    const first = indexPdfText(docId, sha256, 7, { db: db() });
    const second = indexPdfText(docId, sha256, 7, { db: db() });
    return Promise.all([first, second]).then(() => first === second);
  },
  /**
   * Indexes `b` for the document, turning its source back to `a` once the
   * first page of `b` is read: the run stops there.
   */
  async cutShort(docId: string, a: string, b: string) {
    await setSource(docId, b);
    const open: PdfOpener = (bytes) => {
      const task = loadPdf(bytes);
      return {
        destroy: () => task.destroy(),
        promise: task.promise.then((pdf) => ({
          numPages: pdf.numPages,
          getPage: async (n: number) => {
            const page = await pdf.getPage(n);
            if (n === 1) await setSource(docId, a);
            return page;
          },
        })),
      };
    };
    await indexPdfText(docId, b, 7, { db: db(), open });
    return { key: (await db().kv.get(`pdf-fts:${docId}`))?.value ?? null };
  },
  async search(query: string) {
    return (await searchFullText(query, { db: db() })).map((e) => e.targetId);
  },
});
void report(() => "ready");
