// Time to page 1 painted, three ways: the source waterfall in range mode and
// the opening procedure, the whole download and then the engine, and pdf.js
// reading the blob's address itself.
import { getDocument, type PDFDocumentProxy } from "pdfjs-dist";
import { bootStore } from "../../../web/app/boot";
import { currentDatabase } from "../../../web/db/database";
import { loadPdf } from "../../../web/pdf/model/loadPdf";
import { openPdfSourceWithWaterfall } from "../../../web/pdf/model/pdfBlobSource";
import { openPdfDocument, type LoadedPdf } from "../../../web/pdf/model/pdfOpening";
import { downloadDocumentBlob } from "../../../web/sync/model/blobDownload";

bootStore();

async function paintFirstPage(pdf: PDFDocumentProxy): Promise<void> {
  const page = await pdf.getPage(1);
  const viewport = page.getViewport({ scale: 1 });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  await page.render({ canvas, viewport }).promise;
}

type Mode = "range" | "whole" | "url";

declare global {
  interface Window {
    openFirstPage(mode: Mode, serverUrl: string, sha256: string, token: string): Promise<number>;
    closeAll(): Promise<void>;
  }
}

const cleanups: (() => unknown)[] = [];

window.openFirstPage = async (mode, serverUrl, sha256, token) => {
  const db = currentDatabase();
  await Promise.all([db.blobs.clear(), db.blob_chunks.clear(), db.kv.clear()]);
  const client = { serverUrl, authToken: token, accountId: "acct-1" };
  const started = performance.now();
  if (mode === "range") {
    const source = await openPdfSourceWithWaterfall(client, {
      docId: "bench",
      name: "bench.pdf",
      sha256,
    });
    if (source.mode !== "range") throw new Error(`the waterfall chose ${source.mode}`);
    const loaded = await new Promise<LoadedPdf>((resolve, reject) => {
      cleanups.push(
        openPdfDocument(
          {
            id: "bench",
            sourceSha256: sha256,
            rangeTransport: source.rangeTransport!,
            fallbackDownload: source.fallbackDownload!,
          },
          { loaded: resolve, failed: (message) => reject(new Error(message)) },
        ),
      );
    });
    await paintFirstPage(loaded.pdf);
  } else if (mode === "whole") {
    const blob = await downloadDocumentBlob(client, sha256, undefined, { name: "bench.pdf" });
    const task = loadPdf(new Uint8Array(await blob.arrayBuffer()));
    cleanups.push(() => task.destroy());
    await paintFirstPage(await task.promise);
  } else {
    const task = getDocument({
      url: `${serverUrl}/api/blobs/${sha256}`,
      httpHeaders: { Authorization: `Bearer ${token}` },
    });
    cleanups.push(() => task.destroy());
    await paintFirstPage(await task.promise);
  }
  return performance.now() - started;
};

window.closeAll = async () => {
  for (const cleanup of cleanups.splice(0)) await cleanup();
};

document.title = "ready";
