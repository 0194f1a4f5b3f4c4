import { createHash, randomBytes } from "node:crypto";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { BAD_STROKE, createSyncClient } from "./client";
import { isAcceptableStorageUrl } from "./blobReads";
import { isCursorConflictError } from "./errors";
import { strokeToWire } from "../../ink/compactPoints";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";

let server: SyncServer;
const settings = () => server.blobs.settings;
const defaults = { directUrls: true, supportsRange: true, directUrlTtlSec: 3600 };

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"], shareTokens: ["share-1"], preferences: false });
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.log.length = 0;
  Object.assign(settings(), defaults);
});

const client = () => createSyncClient({ serverUrl: server.url, authToken: "tok" });
const guest = () =>
  createSyncClient({
    serverUrl: server.url,
    authToken: "tok",
    shareHeaders: { "X-Velto-Share-Token": "share-1" },
  });
const requests = (port: "api" | "storage", path: string | RegExp, method = "GET") =>
  server.log.filter(
    (r) =>
      r.port === port &&
      r.method === method &&
      (typeof path === "string" ? r.path === path : path.test(r.path)),
  );

function storeBlob(size = 2_000_000): { sha: string; data: Buffer } {
  const data = randomBytes(size);
  return { sha: server.blobs.put(data), data };
}

describe("sync operations", () => {
  it("pushes, ignores a repeated opId, and pulls strokes expanded, dropping one that does not decode", async () => {
    const stroke = makeStroke({ points: [point(0, 0), point(4, 2, { timestamp: 8 })] });
    const op = (entityId: string, value: unknown) => ({
      opId: `0000000000000001-${entityId}`,
      documentId: "doc-1",
      collection: "strokes",
      entityId,
      timestamp: 1,
      action: "put" as const,
      value,
    });
    const c = client();
    await c.pushOperations([op("s1", strokeToWire(stroke))], { device: "a" });
    await c.pushOperations([
      op("s1", strokeToWire(stroke)),
      op("bad", { ...strokeToWire(stroke), compactPoints: "?" }),
    ]);
    expect(server.ops.ops).toHaveLength(2);
    const pulled = await c.pullOperations(0);
    expect(pulled).toMatchObject({ cursor: 2, hasMore: false });
    expect(pulled.operations.map((o) => o.entityId)).toEqual(["s1"]);
    expect(pulled.undecodable).toEqual([`strokes/bad: ${BAD_STROKE}`]);
    expect(pulled.operations[0]!.value).toMatchObject({ id: "s1", points: stroke.points });
  });

  it("asks exactly since and limit when nothing else is given", async () => {
    await client().pullOperations(0);
    await client().pullOperations(0, null, 1, "w 1");
    const [plain, full] = requests("api", "/api/sync/ops");
    expect(plain!.query).toEqual({ since: "0", limit: "1000" });
    expect(full!.query).toEqual({ since: "0", limit: "1000", until: "1", workspaceId: "w 1" });
  });

  it("a cursor the server no longer holds is a cursor conflict with the window", async () => {
    server.ops.oldestRetainedCursor = 1;
    await client().pushOperations([
      {
        opId: "2-a",
        documentId: "d",
        collection: "notes",
        entityId: "n",
        timestamp: 2,
        action: "delete",
      },
    ]);
    server.ops.oldestRetainedCursor = 3;
    const error = await client()
      .pullOperations(1)
      .catch((e: unknown) => e);
    server.ops.oldestRetainedCursor = 0;
    expect(isCursorConflictError(error)).toBe(true);
    expect(error).toMatchObject({ status: 409, window: { oldestRetainedCursor: 3 } });
  });

  it("reads preferences from the account record when the server has no preferences route", async () => {
    await client().patchPreferences({ velto_default_sync_mode: "local" });
    expect(await client().getPreferences()).toEqual({ velto_default_sync_mode: "local" });
    expect(requests("api", "/api/id/me")).toHaveLength(1);
  });
});

describe("blob heads and guests", () => {
  it("a missing blob is not there; a stored one reports its length and ranges", async () => {
    const { sha, data } = storeBlob(1000);
    expect(await client().headBlob("a".repeat(64))).toEqual({
      exists: false,
      contentLength: null,
      acceptRanges: false,
    });
    expect(await client().headBlob(sha)).toMatchObject({
      exists: true,
      contentLength: data.length,
      acceptRanges: true,
    });
  });

  it.each([
    ["a JSON refusal", false],
    ["an HTML page with status 200", true],
  ])(
    "a guest whose owner path answers %s goes to the share path, and stays there",
    async (_name, html) => {
      const { sha } = storeBlob(1000);
      if (html) server.faults.add({ path: `/api/blobs/${sha}`, html: true, status: 200 });
      const g = guest();
      expect(await g.headBlob(sha)).toMatchObject({ exists: true, contentLength: 1000 });
      expect(await g.getBlobRange(sha, 0, 9)).toMatchObject({ status: 206, totalLength: 1000 });
      const paths = server.log.map((r) => r.path);
      expect(paths).toEqual([
        `/api/blobs/${sha}`,
        `/api/share/share-1/blobs/${sha}`,
        `/api/share/share-1/blobs/${sha}`,
      ]);
      expect(server.log.every((r) => r.headers.authorization === undefined)).toBe(true);
    },
  );
});

describe("range reader", () => {
  it("a 206 whose end lies past the requested end fails", async () => {
    const { sha } = storeBlob(4000);
    settings().directUrls = false;
    server.faults.add({ path: `/api/blobs/${sha}`, rangeEndOverride: 2000 });

    await expect(client().createBlobRangeReader(sha)(0, 1000)).rejects.toThrow("文件数据不完整");
  });

  it("a server that ignores ranges is downloaded once and sliced locally", async () => {
    const { sha, data } = storeBlob(3_000_000);
    settings().directUrls = false;
    server.faults.add({ path: `/api/blobs/${sha}`, ignoreRange: true, times: 10 });
    const read = client().createBlobRangeReader(sha, "pdf_range", data.length);
    for (const [begin, end] of [
      [0, 524_288],
      [524_288, 1_048_576],
      [2_900_000, 3_000_000],
    ] as const) {
      expect(Buffer.from(await read(begin, end)).equals(data.subarray(begin, end))).toBe(true);
    }
    expect(requests("api", `/api/blobs/${sha}`)).toHaveLength(1);
  });

  it("reuses a direct address, renews it after it fails, and never sends the token to storage", async () => {
    const { sha, data } = storeBlob(100_000);
    const read = client().createBlobRangeReader(sha, "pdf_range", data.length);
    expect(Buffer.from(await read(0, 10)).equals(data.subarray(0, 10))).toBe(true);
    expect(Buffer.from(await read(10, 20)).equals(data.subarray(10, 20))).toBe(true);
    server.faults.add({ port: "storage", status: 403, body: { code: "ExpiredRequest" } });
    expect(Buffer.from(await read(20, 30)).equals(data.subarray(20, 30))).toBe(true);
    expect(Buffer.from(await read(30, 40)).equals(data.subarray(30, 40))).toBe(true);
    expect(requests("api", `/api/blobs/${sha}/url`)).toHaveLength(2);
    expect(requests("api", `/api/blobs/${sha}`)).toHaveLength(1);
    const storage = server.log.filter((r) => r.port === "storage");
    expect(storage).toHaveLength(4);
    expect(
      storage.every((r) => r.headers.authorization === undefined && r.headers.cookie === undefined),
    ).toBe(true);
  });

  it("an address that expires within five minutes is asked for again", async () => {
    const { sha } = storeBlob(1000);
    settings().directUrlTtlSec = 200;
    const read = client().createBlobRangeReader(sha);
    await read(0, 10);
    await read(10, 20);
    expect(requests("api", `/api/blobs/${sha}/url`)).toHaveLength(2);
  });

  it("an address without range support is not asked for again", async () => {
    const { sha, data } = storeBlob(5000);
    settings().supportsRange = false;
    const read = client().createBlobRangeReader(sha);
    for (let i = 0; i < 3; i++)
      expect(
        Buffer.from(await read(i * 100, i * 100 + 50)).equals(data.subarray(i * 100, i * 100 + 50)),
      ).toBe(true);
    expect(requests("api", `/api/blobs/${sha}/url`)).toHaveLength(1);
    expect(server.log.filter((r) => r.port === "storage")).toHaveLength(0);
  });
});

describe("downloads", () => {
  it("downloads through the direct address with progress", async () => {
    const { sha, data } = storeBlob(700_000);
    const seen: Array<number | null> = [];
    const blob = await client().downloadBlob(sha, (p) => seen.push(p.percent));
    expect(
      createHash("sha256")
        .update(Buffer.from(await blob.arrayBuffer()))
        .digest("hex"),
    ).toBe(sha);
    expect(blob.size).toBe(data.length);
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(100);
    expect(requests("storage", `/o/${sha}`)).toHaveLength(1);
  });

  it("falls back to the server when the direct body is cut short", async () => {
    const { sha, data } = storeBlob(300_000);
    server.faults.add({ port: "storage", cutAfterBytes: 1000 });
    const blob = await client().downloadBlob(sha);
    expect(blob.size).toBe(data.length);
    expect(requests("api", `/api/blobs/${sha}`)).toHaveLength(1);
  });

  it.each([
    ["https://storage.example.com/o/1?sig=x", true],
    ["http://127.0.0.1:9/o/1", true],
    ["http://storage.example.com/o/1", false],
    ["https://user:pw@storage.example.com/o/1", false],
    ["javascript:alert(1)", false],
  ])("storage address %s acceptable: %s", (url, ok) => {
    expect(isAcceptableStorageUrl(url, "https://sync.example.com")).toBe(ok);
  });
});
