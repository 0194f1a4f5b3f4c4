import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { CHUNK_TOTAL_KEY } from "./chunkCache";
import {
  ON_DEMAND_REGISTRY_KEY,
  documentBlobHashes,
  evictOnDemandCacheLru,
  readRegistry,
  recordOnDemandCacheAccess,
} from "./onDemandCache";
import {
  QUOTA_FULL_NOTICE,
  QUOTA_RECOVERED_NOTICE,
  isQuotaExceeded,
  useStorageNoticeStore,
  withQuotaRecovery,
} from "./quotaRecovery";
import { VeltoDB } from "./schema";

const DAY = 86_400_000;
const h = (c: string) => c.repeat(64);
const quota = () => Object.assign(new Error("full"), { name: "QuotaExceededError" });

let db: VeltoDB;
beforeEach(async () => {
  db = new VeltoDB(`quota-${Math.random()}`);
  await db.open();
  useStorageNoticeStore.setState({ message: null });
});

async function seedCloudOnly(id: string, sha: string, lastOpenedAt: number) {
  await db.documents.put({
    id,
    title: id,
    kind: "pdf",
    syncState: "cloud-only",
    sourceSha256: sha,
  });
  await db.blobs.put({ sha256: sha, blob: new Blob(["pdf"]) });
  await db.blob_chunks.put({
    sha256: sha,
    chunkIndex: 0,
    totalLength: 3,
    data: new Uint8Array(3),
    cachedAt: 0,
    lastAccessedAt: 0,
  });
  await recordOnDemandCacheAccess(db, id, sha, 3, "pdf", lastOpenedAt);
}

describe("quota failures", () => {
  it.each([
    ["by name", quota()],
    ["by code 22", Object.assign(new Error("x"), { code: 22 })],
    ["as a cause", new Error("wrapped", { cause: quota() })],
    ["inside failures", Object.assign(new Error("bulk"), { failures: [new Error("a"), quota()] })],
    ["inside inner", Object.assign(new Error("dexie"), { inner: quota() })],
  ])("are recognised %s", (_name, error) => {
    expect(isQuotaExceeded(error)).toBe(true);
  });

  it("a cyclic error that is not a quota failure is not one", () => {
    const err: Error & { cause?: unknown } = new Error("loop");
    err.cause = err;
    expect(isQuotaExceeded(err)).toBe(false);
  });
});

describe("withQuotaRecovery", () => {
  it("frees cached data once, retries once and shows the first notice", async () => {
    await seedCloudOnly("old", h("a"), 0);
    let calls = 0;
    const notices: string[] = [];
    const result = await withQuotaRecovery(
      async () => {
        calls += 1;
        if (calls === 1) throw new Error("bulk", { cause: quota() });
        return "ok";
      },
      { db, onNotice: (m) => notices.push(m) },
    );
    expect(result).toBe("ok");
    expect(calls).toBe(2);
    expect(notices).toEqual([QUOTA_RECOVERED_NOTICE]);
    expect(useStorageNoticeStore.getState().message).toBe(QUOTA_RECOVERED_NOTICE);
    // The on-demand copy went as a whole: row, chunks, registry entry, document mark and total.
    expect(await db.blobs.get(h("a"))).toBeUndefined();
    expect(await db.blob_chunks.count()).toBe(0);
    expect(await readRegistry(db)).toEqual([]);
    expect((await db.documents.get("old"))?.onDemandCachedAt).toBeNull();
    expect(await db.kv.get(CHUNK_TOTAL_KEY)).toBeUndefined();
  });

  it("a second quota failure shows the second notice and passes the failure on", async () => {
    let calls = 0;
    await expect(
      withQuotaRecovery(
        async () => {
          calls += 1;
          throw Object.assign(new Error("x"), { code: 22 });
        },
        { db },
      ),
    ).rejects.toThrow("x");
    expect(calls).toBe(2);
    expect(useStorageNoticeStore.getState().message).toBe(QUOTA_FULL_NOTICE);
  });

  it("passes other failures on without freeing anything", async () => {
    await seedCloudOnly("old", h("b"), 0);
    await expect(
      withQuotaRecovery(async () => Promise.reject(new Error("closed")), { db }),
    ).rejects.toThrow("closed");
    expect(await db.blobs.get(h("b"))).toBeTruthy();
  });

  it("keeps the active workspace's chunks", async () => {
    await seedCloudOnly("active", h("c"), 0);
    await withQuotaRecovery(
      (() => {
        let first = true;
        return async () => {
          if (first) {
            first = false;
            throw quota();
          }
        };
      })(),
      { db, activeWorkspaceId: "active" },
    );
    expect(await db.blob_chunks.count()).toBe(1);
    expect(await db.blobs.get(h("c"))).toBeTruthy();
  });
});

describe("on-demand eviction", () => {
  it("evicts an entry past its age even under the budget, never the active workspace's", async () => {
    const now = 100 * DAY;
    await seedCloudOnly("stale", h("d"), now - 15 * DAY);
    await seedCloudOnly("active", h("e"), now - 15 * DAY);
    await seedCloudOnly("fresh", h("f"), now - DAY);
    const result = await evictOnDemandCacheLru(db, {
      now,
      ttlDays: 14,
      activeWorkspaceId: "active",
    });
    expect(result).toEqual({ evictedSha256s: [h("d")], freedBytes: 3, remainingBytes: 3 });
    expect(await db.blobs.get(h("d"))).toBeUndefined();
    expect((await db.documents.get("stale"))?.onDemandCachedAt).toBeNull();
    const left = ((await db.kv.get(ON_DEMAND_REGISTRY_KEY))?.value as { sha256: string }[]).map(
      (e) => e.sha256,
    );
    expect(left.sort()).toEqual([h("e"), h("f")]);
  });
});

describe("the blob hashes a document uses", () => {
  it.each([
    [
      "its source and detached source",
      { sourceSha256: h("a"), originalSourceSha256: h("b") },
      [h("a"), h("b")],
    ],
    [
      "its thumbnail packs",
      { sourceSha256: h("a"), thumbnailPacks: { pdfSha256: h("a"), batches: [h("c"), h("d")] } },
      [h("a"), h("c"), h("d")],
    ],
    ["packs stored as a plain list", { thumbnailPacks: [{ sha256: h("c") }] }, [h("c")]],
    [
      "its resources' files and original sources, not an outside drive's",
      {
        workspace: {
          resources: [
            { id: "r1", kind: "image", blobId: h("e"), originalSourceSha256: h("f") },
            { id: "r2", kind: "video", blobId: h("9"), externalSource: { driveId: "x" } },
          ],
        },
      },
      [h("e"), h("f")],
    ],
  ])("%s", (_, doc, hashes) => {
    expect(documentBlobHashes({ id: "d", ...doc })).toEqual(hashes);
  });
});
