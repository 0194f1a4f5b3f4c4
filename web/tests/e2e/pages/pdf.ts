// Drives the PDF engine in a real browser for pdf.spec.ts: opening from bytes
// and through the source waterfall against the stand-in sync server, the
// resource factory, rasters and text for the outside tools to check, and
// thumbnail packs.
import { bootStore } from "../../../app/boot";
import { importFile } from "../../../app/importFile";
import { useCollabStore } from "../../../collab/model/useCollabStore";
import { currentDatabase } from "../../../db/database";
import { sha256Hex } from "../../../db/hash";
import { pdfAssetFactoryFor, PdfAssetFactory } from "../../../pdf/model/pdfAssetFactory";
import { openPdfSourceWithWaterfall, type PdfSource } from "../../../pdf/model/pdfBlobSource";
import { openPdfDocument, type LoadedPdf } from "../../../pdf/model/pdfOpening";
import { renderPdfPage } from "../../../pdf/model/pdfPageRaster";
import { createThumbnailPackReader } from "../../../pdf/model/thumbnailPackReader";
import { buildThumbnailPacks } from "../../../pdf/model/thumbnailPacks";
import { useVelStore } from "../../../store/useVelStore";
import { useTransferStore } from "../../../sync/model/transferStore";
import { expose, report } from "./report";

bootStore();

const TOKEN = "tok";
const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
const failure = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** One opening, its events as they came, and a way to close it. */
interface Opening {
  events: Array<{ loaded?: LoadedPdf; failed?: string }>;
  close: () => void;
}
const openings = new Map<string, Opening>();
const sources = new Map<string, PdfSource>();

function startOpening(name: string, source: Parameters<typeof openPdfDocument>[0]): Opening {
  const opening: Opening = { events: [], close: () => {} };
  opening.close = openPdfDocument(source, {
    loaded: (loaded) => opening.events.push({ loaded }),
    failed: (message) => opening.events.push({ failed: message }),
  });
  openings.set(name, opening);
  return opening;
}

async function until<T>(test: () => T | undefined | null | false, ms = 20_000): Promise<T> {
  const started = performance.now();
  for (;;) {
    const value = test();
    if (value) return value;
    if (performance.now() - started > ms) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function summary(opening: Opening) {
  return opening.events.map((e) =>
    e.failed !== undefined
      ? { failed: e.failed }
      : {
          pages: e.loaded!.pdf.numPages,
          ranged: e.loaded!.range !== null,
          measured: [...e.loaded!.measured.keys()].sort((a, b) => a - b),
          firstPageSize: e.loaded!.firstPageSize,
          sizeKey: e.loaded!.sizeKey ?? null,
        },
  );
}

const latest = (name: string) => {
  const events = openings.get(name)!.events;
  return events[events.length - 1]?.loaded;
};

async function pagePng(loaded: LoadedPdf, pageNumber: number, scale: number): Promise<string> {
  const page = await loaded.pdf.getPage(pageNumber);
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(viewport.width);
  canvas.height = Math.ceil(viewport.height);
  await renderPdfPage(page, { canvas, viewport });
  const url = canvas.toDataURL("image/png");
  canvas.width = canvas.height = 0;
  return url;
}

async function pageText(loaded: LoadedPdf, pageNumber: number): Promise<string> {
  const page = await loaded.pdf.getPage(pageNumber);
  const content = await page.getTextContent();
  return content.items.map((item) => ("str" in item ? item.str : "")).join(" ");
}

expose({
  /** Opens bytes and reports what the engine sees of the sampled pages. */
  async describe(base64: string, textPages: number[], rasterPages: number[]) {
    const bytes = fromBase64(base64);
    const before = await sha256Hex(bytes);
    const opening = startOpening("describe", { id: "fixture", bytes });
    await until(() => opening.events.length > 0);
    const loaded = opening.events[0]!.loaded;
    if (!loaded) return { failed: opening.events[0]!.failed };
    const sizes: [number, number][] = [];
    for (let n = 1; n <= loaded.pdf.numPages; n++) {
      const { width, height } = (await loaded.pdf.getPage(n)).getViewport({ scale: 1 });
      sizes.push([width, height]);
    }
    const texts: Record<number, string> = {};
    for (const n of textPages) texts[n] = await pageText(loaded, n);
    const rasters: Record<number, string> = {};
    for (const n of rasterPages) rasters[n] = await pagePng(loaded, n, 2);
    opening.close();
    const resources = performance
      .getEntriesByType("resource")
      .map((entry) => new URL(entry.name).pathname.split("/").pop()!);
    return {
      pages: loaded.pdf.numPages,
      sizes,
      texts,
      rasters,
      bytesUnchanged: bytes.length > 0 && (await sha256Hex(bytes)) === before,
      resources,
    };
  },

  /** Opens bytes and answers the first event only. */
  async openBytes(base64: string) {
    const opening = startOpening("bytes", { id: "fixture", bytes: fromBase64(base64) });
    await until(() => opening.events.length > 0);
    opening.close();
    return summary(opening)[0];
  },

  async factory(kind: string, filename: string, table?: Record<string, string>) {
    const Factory = table ? pdfAssetFactoryFor(table) : PdfAssetFactory;
    try {
      const bytes = await new Factory().fetch({ kind, filename });
      return { bytes: bytes.length };
    } catch (error) {
      return { error: failure(error) };
    }
  },

  async putLocalBlob(base64: string) {
    const bytes = fromBase64(base64);
    const sha256 = await sha256Hex(bytes);
    await currentDatabase().blobs.put({ sha256, blob: new Blob([bytes as BlobPart]) });
    return sha256;
  },

  async putDocument(row: Record<string, unknown>) {
    await currentDatabase().documents.put(row as never);
  },

  async putKv(key: string, value: unknown, asMap: boolean) {
    const stored = asMap
      ? new Map(Object.entries(value as object).map(([k, v]) => [Number(k), v]))
      : value;
    await currentDatabase().kv.put({ key, value: stored });
  },

  async onDemandRegistry() {
    return (await currentDatabase().kv.get("onDemandCacheRegistry"))?.value ?? null;
  },

  /** The waterfall's answer for a case, without its byte arrays. */
  async waterfall(
    serverUrl: string,
    sha256: string,
    role: "owner" | "guest",
    options: { workspaceId?: string; shareToken?: string; name?: string } = {},
  ) {
    const client =
      role === "owner"
        ? { serverUrl, authToken: TOKEN, accountId: "acct-1" }
        : { serverUrl, shareHeaders: { "X-Velto-Share-Token": options.shareToken ?? "share-1" } };
    try {
      const source = await openPdfSourceWithWaterfall(client, {
        docId: "doc-1",
        name: options.name ?? "讲义.pdf",
        sha256,
        ...(options.workspaceId ? { workspaceId: options.workspaceId } : {}),
      });
      sources.set(sha256, source);
      return {
        mode: source.mode,
        channel: source.channel,
        totalLength: source.totalLength ?? null,
        bytes: source.bytes?.length ?? null,
        hasFallback: typeof source.fallbackDownload === "function",
      };
    } catch (error) {
      return { error: failure(error), status: (error as { status?: number }).status ?? null };
    }
  },

  /** Opens the waterfall's answer of a hash as a named view. */
  openView(name: string, sha256: string) {
    const source = sources.get(sha256)!;
    startOpening(name, {
      id: "doc-1",
      sourceSha256: sha256,
      ...(source.bytes ? { bytes: source.bytes } : {}),
      ...(source.rangeTransport ? { rangeTransport: source.rangeTransport } : {}),
      ...(source.fallbackDownload ? { fallbackDownload: source.fallbackDownload } : {}),
    });
  },

  async viewEvents(name: string, count: number) {
    const opening = openings.get(name)!;
    await until(() => opening.events.length >= count);
    return summary(opening);
  },

  /** Waits a while and answers the events, for checking that nothing more came. */
  async viewEventsAfter(name: string, ms: number) {
    await new Promise((resolve) => setTimeout(resolve, ms));
    return summary(openings.get(name)!);
  },

  /** Renders a page of the view's latest document; the text proves it was read. */
  async readPage(name: string, pageNumber: number) {
    const loaded = latest(name);
    if (!loaded) return { error: "no document" };
    try {
      const page = await loaded.pdf.getPage(pageNumber);
      const ops = await page.getOperatorList();
      return { ops: ops.fnArray.length };
    } catch (error) {
      return { error: failure(error) };
    }
  },

  /** Asks for a page without waiting: its range reads start at once. */
  touchPage(name: string, pageNumber: number) {
    void latest(name)
      ?.pdf.getPage(pageNumber)
      .then((page) => page.getOperatorList())
      .catch(() => {});
  },

  close(name: string) {
    openings.get(name)?.close();
  },

  transportState(sha256: string) {
    const transport = sources.get(sha256)?.rangeTransport;
    return transport ? { aborted: transport.aborted } : null;
  },

  activeDownloads() {
    return Object.values(useTransferStore.getState().items)
      .filter((item) => item.direction === "download" && item.status === "active")
      .map((item) => item.sha256);
  },

  setCollab(state: Record<string, unknown>) {
    useCollabStore.setState(state);
  },

  /** Builds the packs of a PDF and reads one page back through the pack reader. */
  async packs(base64: string, readPage: number) {
    const bytes = fromBase64(base64);
    const packs = await buildThumbnailPacks(new Blob([bytes as BlobPart]));
    const db = currentDatabase();
    for (const pack of packs) await db.blobs.put({ sha256: pack.sha256, blob: pack.blob });
    const pdfSha256 = await sha256Hex(bytes);
    const pages = (
      await (await import("../../../pdf/model/loadPdf")).loadPdf(bytes.slice()).promise
    ).numPages;
    const read = createThumbnailPackReader(
      pdfSha256,
      { pdfSha256, batches: packs.map((p) => p.sha256) },
      pages,
    );
    const url = await read!(readPage);
    return {
      packs: await Promise.all(
        packs.map(async (p) => ({
          sha256: p.sha256,
          type: p.blob.type,
          base64: toBase64(new Uint8Array(await p.blob.arrayBuffer())),
        })),
      ),
      page: url.slice("data:image/webp;base64,".length),
      hashesMatch: (
        await Promise.all(
          packs.map(async (p) => (await sha256Hex(await p.blob.arrayBuffer())) === p.sha256),
        )
      ).every(Boolean),
    };
  },

  /** Imports a file as the shell does and waits for its thumbnail packs. */
  async importAndWaitForPacks(base64: string, name: string) {
    const file = new File([fromBase64(base64) as BlobPart], name, { type: "application/pdf" });
    await importFile(file);
    const doc = await until(
      () => useVelStore.getState().documents.find((d) => d.title === name && d.thumbnailPacks),
      60_000,
    );
    const row = await currentDatabase().documents.get(doc.id);
    const batches = (row?.thumbnailPacks as { batches: string[] }).batches;
    const stored = await Promise.all(batches.map((h) => currentDatabase().blobs.get(h)));
    return {
      packs: row?.thumbnailPacks,
      sourceSha256: row?.sourceSha256,
      syncState: row?.syncState,
      storedSizes: stored.map((b) => (b?.blob as Blob | undefined)?.size ?? 0),
    };
  },
});

void report(() => ({ ready: true }));
