import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { createImageRequest, directImageUrl, type ImageView } from "../store/imageSource";
import { storeDataUrlBlob } from "./blobs";
import { HASH_MISMATCH, NOT_CACHED, createImageLoadQueue, type ImageSources } from "./imageLoader";
import {
  IMAGE_URL_CACHE_ENTRIES,
  acquireImageUrl,
  clearImageUrlCache,
  imageUrlCacheSize,
} from "./imageUrlCache";
import { VeltoDB } from "./schema";

const sha = (b: Uint8Array | string) => createHash("sha256").update(b).digest("hex");

/** The stand-in sync server: real HTTP, request log, fault switches. */
let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer();
});
afterAll(() => server.close());

const blobReads = () =>
  server.log
    .filter((r) => r.method === "GET" && r.path.startsWith("/api/blobs/"))
    .map((r) => r.path.split("/").pop());

let db: VeltoDB;
let delays: number[];
function sources(overrides: Partial<ImageSources> = {}): ImageSources {
  return {
    db: () => db,
    guestRoom: () => null,
    syncConfigured: () => true,
    async download(hash) {
      const res = await fetch(`${server.url}/api/blobs/${hash}`, {
        headers: { Authorization: "Bearer test-token" },
      });
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return res.blob();
    },
    sleep: async (ms) => void delays.push(ms),
    ...overrides,
  };
}

function image(text: string) {
  const bytes = Buffer.from(text);
  return { bytes, hash: server.blobs.put(bytes) };
}

beforeEach(async () => {
  db = new VeltoDB(`images-${Math.random()}`);
  await db.open();
  server.log.length = 0;
  server.faults.clear();
  delays = [];
  clearImageUrlCache();
});

function watch(item: object, queue = createImageLoadQueue(sources())) {
  const views: ImageView[] = [];
  const request = createImageRequest(item, { queue, db: () => db, serverUrl: server.url }, (v) =>
    views.push(v),
  );
  request.start();
  const settled = () =>
    new Promise<ImageView>((resolve) => {
      const poll = () =>
        request.view.status === "loading" ? setTimeout(poll, 5) : resolve(request.view);
      poll();
    });
  return { request, views, settled };
}

describe("image loading", () => {
  it("two views of one image share one load and one object URL", async () => {
    const { hash } = image("one picture");
    const queue = createImageLoadQueue(sources());
    const a = watch({ imageSha256: hash }, queue);
    const b = watch({ imageSha256: hash }, queue);
    const [va, vb] = await Promise.all([a.settled(), b.settled()]);
    expect(va.status).toBe("ready");
    expect(va.url).toBe(vb.url);
    expect(va.url).toMatch(/^blob:/);
    expect(blobReads()).toEqual([hash]);
    expect(await db.blobs.get(hash)).toBeTruthy();
    a.request.dispose();
    b.request.dispose();
    expect(imageUrlCacheSize()).toBe(1);
  });

  it("wrong bytes from the server fail after four attempts and store nothing", async () => {
    const { hash } = image("the real bytes");
    server.faults.add({ path: `/api/blobs/${hash}`, wrongBytes: true, times: 10 });
    const queue = createImageLoadQueue(sources());
    await expect(queue.loadImageBlob(hash, { imageSha256: hash })).rejects.toThrow(HASH_MISMATCH);
    expect(blobReads()).toEqual([hash, hash, hash, hash]);
    expect(delays).toEqual([600, 1500, 3000]);
    expect(await db.blobs.count()).toBe(0);
  });

  it("runs at most six loads at once", async () => {
    server.faults.add({ path: "/api/blobs/", delayMs: 30, times: 9 });
    const hashes = Array.from({ length: 9 }, (_, i) => image(`picture ${i}`).hash);
    const queue = createImageLoadQueue(sources());
    let peak = 0;
    const loads = hashes.map((h) => queue.loadImageBlob(h, {}));
    const timer = setInterval(() => (peak = Math.max(peak, queue.running())), 2);
    await Promise.all(loads);
    clearInterval(timer);
    expect(peak).toBe(6);
    expect(blobReads()).toHaveLength(9);
  });

  it("without sync a missing image fails with its message", async () => {
    const queue = createImageLoadQueue(sources({ syncConfigured: () => false }));
    await expect(queue.loadImageBlob("a".repeat(64), {})).rejects.toThrow(NOT_CACHED);
  });

  it("a snapshot media hash resolves to the stored data URL, not a blob download", async () => {
    const url = "data:image/png;base64,AAAA";
    await db.kv.put({ key: `snapshot-media:${sha(url)}`, value: url });
    const view = await watch({ imageBlobHash: sha(url) }).settled();
    expect(view).toEqual({ url, status: "ready" });
    expect(blobReads()).toEqual([]);
  });

  it.each([
    ["data:image/png;base64,AAAA", true],
    ["blob:http://x/1", true],
    ["https://tracker.example/pixel.png", false],
    ["HTTP://127.0.0.1:1/x.png", false],
  ])("direct address %s is shown at once: %s", (url, shown) => {
    expect(directImageUrl({ imageDataUrl: url }, "https://sync.example")).toBe(shown ? url : null);
  });

  it("an address on the configured server is shown without touching the cache", () => {
    const url = `${server.url}/files/a.png`;
    const { request } = watch({ imageDataUrl: url });
    expect(request.view).toEqual({ url, status: "ready" });
    expect(imageUrlCacheSize()).toBe(0);
  });
});

describe("object URL cache", () => {
  it("keeps every referenced entry beyond 160 and trims once one is released", () => {
    const handles = Array.from({ length: IMAGE_URL_CACHE_ENTRIES + 1 }, (_, i) =>
      acquireImageUrl(`h${i}`, new Blob([`b${i}`])),
    );
    expect(imageUrlCacheSize()).toBe(161);
    handles[5]!.release();
    handles[5]!.release();
    expect(imageUrlCacheSize()).toBe(160);
    expect(handles.every((h, i) => i === 5 || h.url.startsWith("blob:"))).toBe(true);
  });
});

describe("storeDataUrlBlob", () => {
  it("rejects text that is not a base64 image data URL", async () => {
    await expect(storeDataUrlBlob("data:text/plain;base64,AAAA", db)).rejects.toThrow(
      "Expected a base64-encoded data:image URL",
    );
    expect(await db.blobs.count()).toBe(0);
  });
});
