import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import {
  CHUNK_SIZE,
  CHUNK_TOTAL_KEY,
  INCOMPLETE_PDF,
  PDF_HASH_MISMATCH,
  assemblePdf,
  createCachedRangeReader,
  readChunkTotal,
  storeChunks,
  type FetchRange,
} from "./chunkCache";
import { VeltoDB } from "./schema";
import { scratchDir } from "../tests/scratchDir";

function fileOf(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  let x = 12345;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

/** Real SHA-256 from coreutils, not our own code. */
function sha256sum(bytes: Uint8Array): string {
  const dir = scratchDir("velto-chunks-");
  const path = join(dir, "file.pdf");
  writeFileSync(path, bytes);
  return execFileSync("sha256sum", [path], { encoding: "utf8" }).split(" ")[0]!;
}

/** The stand-in sync server holds the file and logs every ranged read. */
let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer();
});
afterAll(() => server.close());

function rangeServer(file: Uint8Array, options: { wrongBytes?: boolean; delayMs?: number } = {}) {
  const sha = server.blobs.put(Buffer.from(file));
  server.log.length = 0;
  server.faults.clear();
  if (options.wrongBytes)
    server.faults.add({ path: `/api/blobs/${sha}`, wrongBytes: true, times: 1 });
  if (options.delayMs)
    server.faults.add({ path: `/api/blobs/${sha}`, delayMs: options.delayMs, times: 100 });
  let running = 0;
  let maxRunning = 0;
  const fetchRange: FetchRange = async (begin, end, signal) => {
    running += 1;
    maxRunning = Math.max(maxRunning, running);
    try {
      const res = await fetch(`${server.url}/api/blobs/${sha}`, {
        headers: { Authorization: "Bearer test-token", Range: `bytes=${begin}-${end - 1}` },
        signal,
      });
      if (res.status !== 206) throw new Error(`HTTP ${res.status}`);
      return new Uint8Array(await res.arrayBuffer());
    } finally {
      running -= 1;
    }
  };
  const log = () =>
    server.log
      .filter((r) => r.path === `/api/blobs/${sha}`)
      .map((r) => {
        const [begin, last] = r.headers.range!.replace("bytes=", "").split("-").map(Number);
        return { begin: begin!, end: last! + 1 };
      });
  return { sha, fetchRange, log, maxRunning: () => maxRunning };
}

let db: VeltoDB;
beforeEach(async () => {
  db = new VeltoDB(`chunks-${Math.random()}`);
  await db.open();
});

const chunkRows = (sha: string) =>
  db.blob_chunks.where("[sha256+chunkIndex]").between([sha, -Infinity], [sha, Infinity]).toArray();

describe("chunk cache", () => {
  it("stores 1,300,000 bytes as chunks of 524,288, 524,288 and 251,424 and keeps the total", async () => {
    const file = fileOf(1_300_000);
    await storeChunks(db, "a".repeat(64), file.length, 0, file);
    const rows = await chunkRows("a".repeat(64));
    expect(rows.map((r) => (r.data as Uint8Array).byteLength)).toEqual([524_288, 524_288, 251_424]);
    expect((await db.kv.get(CHUNK_TOTAL_KEY))?.value).toBe(1_300_000);
    await storeChunks(db, "a".repeat(64), file.length, CHUNK_SIZE, file.slice(CHUNK_SIZE));
    expect((await db.kv.get(CHUNK_TOTAL_KEY))?.value).toBe(1_300_000);
  });

  it("recomputes a missing or invalid total from the rows", async () => {
    await storeChunks(db, "b".repeat(64), 1000, 0, fileOf(1000));
    await db.kv.put({ key: CHUNK_TOTAL_KEY, value: -5 });
    expect(await readChunkTotal(db)).toBe(1000);
  });

  it("a range reader fetches the one aligned piece, caches it, and serves the rest from cache", async () => {
    const file = fileOf(1_200_000);
    const stand = rangeServer(file);
    const read = createCachedRangeReader(db, "c".repeat(64), file.length, stand.fetchRange);
    const bytes = await read(600_000, 700_000);
    expect(stand.log()).toEqual([{ begin: 524_288, end: 1_048_576 }]);
    expect(Buffer.from(bytes).equals(Buffer.from(file.slice(600_000, 700_000)))).toBe(true);
    await read(530_000, 540_000);
    expect(stand.log()).toHaveLength(1);
  });

  it("ignores a cached last chunk of the wrong size and fetches it again", async () => {
    const file = fileOf(1_300_000);
    const sha = "d".repeat(64);
    await storeChunks(db, sha, file.length, 0, file.slice(0, 2 * CHUNK_SIZE));
    await db.blob_chunks.put({
      sha256: sha,
      chunkIndex: 2,
      totalLength: file.length,
      data: new Uint8Array(10),
      cachedAt: 0,
      lastAccessedAt: 0,
    });
    const stand = rangeServer(file);
    const bytes = await createCachedRangeReader(
      db,
      sha,
      file.length,
      stand.fetchRange,
    )(1_100_000, 1_300_000);
    expect(stand.log()).toEqual([{ begin: 2 * CHUNK_SIZE, end: 1_300_000 }]);
    expect(Buffer.from(bytes).equals(Buffer.from(file.slice(1_100_000)))).toBe(true);
  });

  it("fails a short piece with the Chinese message", async () => {
    const read = createCachedRangeReader(
      db,
      "e".repeat(64),
      2_000_000,
      async () => new Uint8Array(3),
    );
    await expect(read(0, 10)).rejects.toThrow(INCOMPLETE_PDF);
  });
});

describe("assemblePdf", () => {
  it("assembles 10 MiB in requests of 4, 4 and 2 MiB, at most 3 at once, matching sha256sum", async () => {
    const file = fileOf(10 * 1024 * 1024);
    const sha = sha256sum(file);
    const stand = rangeServer(file, { delayMs: 20 });
    const progress: number[] = [];
    const blob = await assemblePdf(db, sha, file.length, stand.fetchRange, undefined, (p) =>
      progress.push(p.percent),
    );
    expect(stand.log().map((r) => r.end - r.begin)).toEqual([
      4 * 1048576,
      4 * 1048576,
      2 * 1048576,
    ]);
    expect(stand.maxRunning()).toBeLessThanOrEqual(3);
    expect(blob.type).toBe("application/pdf");
    expect(sha256sum(new Uint8Array(await blob.arrayBuffer()))).toBe(sha);
    expect(progress.at(-1)).toBe(100);
    // A second assembly is served from the cache.
    await assemblePdf(db, sha, file.length, stand.fetchRange);
    expect(stand.log()).toHaveLength(3);
  });

  it("a file that fails its hash leaves no chunk of it behind", async () => {
    const file = fileOf(3 * CHUNK_SIZE);
    const sha = sha256sum(file);
    const stand = rangeServer(file, { wrongBytes: true });
    await expect(assemblePdf(db, sha, file.length, stand.fetchRange)).rejects.toThrow(
      PDF_HASH_MISMATCH,
    );
    expect(await chunkRows(sha)).toEqual([]);
    expect((await db.kv.get(CHUNK_TOTAL_KEY))?.value).toBe(0);
  });

  it("stops the other workers on the first failure", async () => {
    const file = fileOf(20 * 1024 * 1024);
    let calls = 0;
    const fetchRange: FetchRange = async (begin, end, signal) => {
      calls += 1;
      if (calls === 1) throw new Error("network down");
      await new Promise((r) => setTimeout(r, 10));
      if (signal?.aborted) throw new Error("aborted");
      return file.slice(begin, end);
    };
    await expect(assemblePdf(db, "f".repeat(64), file.length, fetchRange)).rejects.toThrow(
      "network down",
    );
    expect(calls).toBeLessThanOrEqual(3);
  });
});
