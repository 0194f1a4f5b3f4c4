// The page side of the thumbnail-pack builder: one run at a time, each in a
// fresh module worker that is terminated when the run ends. Any failure gives
// an empty result: the organizer then renders thumbnails from the PDF.
import { isSha256 } from "../../db/hash";

export interface ThumbnailPackBlob {
  readonly sha256: string;
  readonly blob: Blob;
}

/** What a run needs of a worker (the page's Worker, or a stand-in in tests). */
export interface PackWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  onmessageerror: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

const createPackWorker = (): PackWorker =>
  new Worker(new URL("../../workers/thumbnailPack.worker.ts", import.meta.url), {
    type: "module",
  });

const canBuild = () => typeof Worker === "function" && typeof OffscreenCanvas === "function";

function runOnce(blob: Blob, createWorker: () => PackWorker): Promise<ThumbnailPackBlob[]> {
  return new Promise((resolve) => {
    let worker: PackWorker;
    try {
      worker = createWorker();
    } catch {
      resolve([]);
      return;
    }
    const packs: ThumbnailPackBlob[] = [];
    const end = (result: ThumbnailPackBlob[]) => {
      worker.onmessage = worker.onerror = worker.onmessageerror = null;
      worker.terminate();
      resolve(result);
    };
    worker.onmessage = (event) => {
      const message = event.data as { type?: unknown; sha256?: unknown; blob?: unknown } | null;
      if (message?.type === "batch" && isSha256(message.sha256) && message.blob instanceof Blob) {
        packs.push({ sha256: message.sha256, blob: message.blob });
      } else if (message?.type === "done") {
        end(packs);
      } else {
        end([]);
      }
    };
    worker.onerror = () => end([]);
    worker.onmessageerror = () => end([]);
    worker.postMessage(blob);
  });
}

/** A builder whose runs follow one another on their own chain. */
export function thumbnailPackBuilder(
  createWorker: () => PackWorker = createPackWorker,
  available: () => boolean = canBuild,
): (blob: Blob) => Promise<ThumbnailPackBlob[]> {
  let chain: Promise<unknown> = Promise.resolve();
  return (blob) => {
    const run = chain.then(() => (blob.size > 0 && available() ? runOnce(blob, createWorker) : []));
    chain = run;
    return run;
  };
}

/** The packs of a PDF, 50 pages each, in page order; [] when they cannot be made here. */
export const buildThumbnailPacks = thumbnailPackBuilder();
