import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { CHUNK_SIZE, PDF_HASH_MISMATCH, storeChunks } from "../../db/chunkCache";
import { ON_DEMAND_REGISTRY_KEY, readRegistry } from "../../db/onDemandCache";
import {
  QUOTA_FULL_NOTICE,
  QUOTA_RECOVERED_NOTICE,
  useStorageNoticeStore,
} from "../../db/quotaRecovery";
import { downloadDocumentBlob } from "./blobDownload";
import { registerSyncSeams } from "./seams";
import { useTransferStore } from "./transferStore";
import { db, server, settings, registerBlobTestServer } from "./testSupport/blobServer";

const DAY = 86_400_000;

registerBlobTestServer();
afterEach(() => useStorageNoticeStore.setState({ message: null }));

/** The hash as the system's own sha256sum computes it. */
async function sha256sum(blob: Blob): Promise<string> {
  const input = Buffer.from(await blob.arrayBuffer());
  return execFileSync("sha256sum", { input }).toString().split(" ")[0]!;
}

const storageRanges = () =>
  server.log.filter((r) => r.port === "storage" && r.method === "GET").map((r) => r.headers.range);
const heads = () => server.log.filter((r) => r.method === "HEAD");
const chunkRows = (sha: string) =>
  db.blob_chunks.where("[sha256+chunkIndex]").between([sha, 0], [sha, Infinity]).toArray();

/** A cloud-only workspace with one PDF inside it. */
async function cloudOnlyWorkspace(id: string, pdfId: string, sha: string) {
  await db.documents.bulkPut([
    { id, kind: "board", syncState: "cloud-only", ownerAccountId: "acct-1" },
    { id: pdfId, kind: "pdf", parentWorkspaceId: id, sourceSha256: sha, syncState: "cloud-only" },
  ]);
}

describe("PDF downloads through the chunk cache", () => {
  it("fetches only the chunks not cached, in one merged range, and stores the whole file", async () => {
    const data = randomBytes(3 * CHUNK_SIZE + 1000);
    const sha = server.blobs.put(data);
    // An earlier ranged view of the document left the second chunk behind.
    const second = data.subarray(CHUNK_SIZE, 2 * CHUNK_SIZE);
    await storeChunks(db, sha, data.length, CHUNK_SIZE, new Uint8Array(second));

    const blob = await downloadDocumentBlob(settings, sha, undefined, { pdf: true });

    expect(await sha256sum(blob)).toBe(sha);
    expect(blob.type).toBe("application/pdf");
    // The cached chunk told the length: no HEAD was needed.
    expect(heads()).toHaveLength(0);
    expect(storageRanges()).toEqual([
      `bytes=0-${CHUNK_SIZE - 1}`,
      `bytes=${2 * CHUNK_SIZE}-${data.length - 1}`,
    ]);
    expect((await chunkRows(sha)).map((c) => c.chunkIndex)).toEqual([0, 1, 2, 3]);
    const stored = (await db.blobs.get(sha))?.blob as Blob;
    expect(await sha256sum(stored)).toBe(sha);
  });

  it("rebuilds a PDF from its cached chunks alone", async () => {
    const data = randomBytes(CHUNK_SIZE + 77);
    const sha = server.blobs.put(data);
    await storeChunks(db, sha, data.length, 0, new Uint8Array(data));

    const blob = await downloadDocumentBlob(settings, sha, undefined, { pdf: true });

    expect(await sha256sum(blob)).toBe(sha);
    expect(server.log.filter((r) => r.path.includes(sha) || r.port === "storage")).toEqual([]);
  });

  it("a tampered range fails the check, drops the chunks and stores nothing", async () => {
    const data = randomBytes(CHUNK_SIZE + 5000);
    const sha = server.blobs.put(data);
    server.faults.add({ port: "storage", wrongBytes: true });

    await expect(downloadDocumentBlob(settings, sha, undefined, { pdf: true })).rejects.toThrow(
      PDF_HASH_MISMATCH,
    );

    expect(await chunkRows(sha)).toEqual([]);
    expect(await db.blobs.get(sha)).toBeUndefined();
    expect(Object.values(useTransferStore.getState().items)[0]).toMatchObject({
      status: "error",
      error: PDF_HASH_MISMATCH,
    });
  });
});

describe("storing a download under the quota", () => {
  /** Makes the next `times` new blob rows fail as a full disk would. */
  function failBlobWrites(times: number) {
    let left = times;
    const hook = () => {
      if (left-- > 0) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
    db.blobs.hook("creating", hook);
    return () => db.blobs.hook("creating").unsubscribe(hook);
  }

  it("frees on-demand copies of other workspaces, then stores the file", async () => {
    const old = new Blob([randomBytes(2000)]);
    const oldSha = await sha256sum(old);
    await cloudOnlyWorkspace("ws-old", "pdf-old", oldSha);
    await db.blobs.put({ sha256: oldSha, blob: old });
    await db.kv.put({
      key: ON_DEMAND_REGISTRY_KEY,
      value: [
        {
          sha256: oldSha,
          workspaceIds: ["ws-old"],
          bytes: 2000,
          kind: "pdf",
          lastOpenedAt: 1,
          cachedAt: 1,
        },
      ],
    });
    const data = randomBytes(4000);
    const sha = server.blobs.put(data);
    const release = failBlobWrites(1);

    try {
      const blob = await downloadDocumentBlob(settings, sha);
      expect(await sha256sum(blob)).toBe(sha);
    } finally {
      release();
    }

    expect(await sha256sum((await db.blobs.get(sha))?.blob as Blob)).toBe(sha);
    expect(await db.blobs.get(oldSha)).toBeUndefined();
    expect(await readRegistry(db)).toEqual([]);
    expect(useStorageNoticeStore.getState().message).toBe(QUOTA_RECOVERED_NOTICE);
  });

  it("a disk that stays full fails the download and says so", async () => {
    const sha = server.blobs.put(randomBytes(4000));
    const release = failBlobWrites(2);

    try {
      await expect(downloadDocumentBlob(settings, sha)).rejects.toThrow(/quota/i);
    } finally {
      release();
    }

    expect(await db.blobs.get(sha)).toBeUndefined();
    expect(useStorageNoticeStore.getState().message).toBe(QUOTA_FULL_NOTICE);
    expect(Object.values(useTransferStore.getState().items)[0]?.status).toBe("error");
  });
});

describe("on-demand copies of cloud-only workspaces", () => {
  it.each([
    ["a PDF of a cloud-only workspace", "cloud-only", true, "pdf"],
    ["another file of a cloud-only workspace", "cloud-only", false, "blob"],
    ["a file of a synced workspace", "synced", false, null],
  ])("registers %s", async (_name, syncState, pdf, kind) => {
    const data = randomBytes(3000);
    const sha = server.blobs.put(data);
    await db.documents.bulkPut([
      { id: "ws", kind: "board", syncState, ownerAccountId: "acct-1" },
      { id: "doc", kind: pdf ? "pdf" : "docx", parentWorkspaceId: "ws", sourceSha256: sha },
    ]);
    const before = Date.now();

    await downloadDocumentBlob(settings, sha, undefined, { documentId: "doc", pdf });

    const registry = await readRegistry(db);
    const workspace = await db.documents.get("ws");
    if (kind === null) {
      expect(registry).toEqual([]);
      expect(workspace?.onDemandCachedAt).toBeUndefined();
    } else {
      expect(registry).toEqual([
        expect.objectContaining({ sha256: sha, workspaceIds: ["ws"], bytes: 3000, kind }),
      ]);
      expect(workspace?.onDemandCachedAt).toBeGreaterThanOrEqual(before);
    }
  });

  it("two cloud-only workspaces sharing one download are both registered", async () => {
    const sha = server.blobs.put(randomBytes(3000));
    await cloudOnlyWorkspace("ws-a", "pdf-a", sha);
    await cloudOnlyWorkspace("ws-b", "pdf-b", sha);
    server.faults.add({ port: "storage", delayMs: 100 });

    await Promise.all([
      downloadDocumentBlob(settings, sha, undefined, { documentId: "pdf-a" }),
      downloadDocumentBlob(settings, sha, undefined, { documentId: "pdf-b" }),
    ]);

    expect((await readRegistry(db))[0]?.workspaceIds).toEqual(["ws-a", "ws-b"]);
  });

  it("evicts the oldest copies beyond the user's budget, sparing the active workspace", async () => {
    const now = Date.now();
    const copies = [randomBytes(2000), randomBytes(2000)].map((bytes) => new Blob([bytes]));
    const [shaActive, shaIdle] = await Promise.all(copies.map(sha256sum));
    await cloudOnlyWorkspace("ws-active", "pdf-active", shaActive!);
    await cloudOnlyWorkspace("ws-idle", "pdf-idle", shaIdle!);
    await db.blobs.bulkPut([
      { sha256: shaActive!, blob: copies[0]! },
      { sha256: shaIdle!, blob: copies[1]! },
    ]);
    const entry = (sha256: string, workspaceId: string) => ({
      sha256,
      workspaceIds: [workspaceId],
      bytes: 2000,
      kind: "pdf",
      lastOpenedAt: now - DAY,
      cachedAt: now - DAY,
    });
    await db.kv.put({
      key: ON_DEMAND_REGISTRY_KEY,
      value: [entry(shaActive!, "ws-active"), entry(shaIdle!, "ws-idle")],
    });
    registerSyncSeams({
      activeWorkspaceId: () => "ws-active",
      onDemandCacheLimits: () => ({ maxBytes: 3500, ttlDays: 14 }),
    });
    const sha = server.blobs.put(randomBytes(3000));
    await cloudOnlyWorkspace("ws-new", "pdf-new", sha);

    await downloadDocumentBlob(settings, sha, undefined, { documentId: "pdf-new" });

    // Idle (oldest) goes; the new copy fits the 3500-byte budget alone.
    expect((await readRegistry(db)).map((e) => e.sha256).sort()).toEqual([shaActive, sha].sort());
    expect(await db.blobs.get(shaIdle!)).toBeUndefined();
    expect(await db.blobs.get(shaActive!)).toBeDefined();
    expect((await db.documents.get("ws-idle"))?.onDemandCachedAt).toBeNull();
  });

  it("a copy already on the device refreshes its workspace's access time without a download", async () => {
    const blob = new Blob([randomBytes(1500)]);
    const sha = await sha256sum(blob);
    await cloudOnlyWorkspace("ws", "pdf", sha);
    await db.blobs.put({ sha256: sha, blob });
    await db.kv.put({
      key: ON_DEMAND_REGISTRY_KEY,
      value: [
        {
          sha256: sha,
          workspaceIds: ["ws"],
          bytes: 1500,
          kind: "pdf",
          lastOpenedAt: 5,
          cachedAt: 5,
        },
      ],
    });
    const before = Date.now();

    const got = await downloadDocumentBlob(settings, sha, undefined, { documentId: "pdf" });

    expect(await sha256sum(got)).toBe(sha);
    expect((await readRegistry(db))[0]?.lastOpenedAt).toBeGreaterThanOrEqual(before);
    expect(server.log).toEqual([]);
  });
});
