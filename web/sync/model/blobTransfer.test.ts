import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { abortUploadsFor, uploadBlob } from "./blobUpload";
import { downloadDocumentBlob } from "./blobDownload";
import {
  formatBytes,
  hasActiveUploads,
  useTransferStore,
  workspaceUploadSummary,
} from "./transferStore";
import { db, server, settings, registerBlobTestServer } from "./testSupport/blobServer";

registerBlobTestServer();
const MiB = 1024 * 1024;

const sha256 = (data: Buffer) => createHash("sha256").update(data).digest("hex");
const opensslMd5 = (data: Buffer) =>
  execFileSync("openssl", ["md5", "-binary"], { input: data, maxBuffer: 64 * MiB }).toString(
    "base64",
  );
const bodyOf = (path: RegExp) => {
  const entry = server.log.find((r) => path.test(r.path));
  return entry?.text ? (JSON.parse(entry.text) as Record<string, unknown>) : undefined;
};
const items = () => Object.values(useTransferStore.getState().items);

describe("upload routes", () => {
  it("16 MiB goes single with a precomputed Content-MD5; one byte more goes multipart", async () => {
    const data = randomBytes(16 * MiB + 1);
    const exact = data.subarray(0, 16 * MiB);
    const single = await uploadBlob(settings, {
      sha256: sha256(exact),
      blob: new Blob([exact]),
      workspaceId: "w",
    });
    expect(single).toEqual({ deduplicated: false, chunked: false, skipped: false });
    expect(bodyOf(/presign-upload$/)).toMatchObject({
      size: 16 * MiB,
      content_md5: opensslMd5(exact),
    });
    expect(server.log.find((r) => r.port === "storage")!.headers["content-md5"]).toBe(
      opensslMd5(exact),
    );
    expect(server.blobs.blobs.get(sha256(exact))?.equals(exact)).toBe(true);

    server.log.length = 0;
    const multi = await uploadBlob(settings, {
      sha256: sha256(data),
      blob: new Blob([data]),
      workspaceId: "w",
    });
    expect(multi).toEqual({ deduplicated: false, chunked: true, skipped: false });
    expect(bodyOf(/presign-upload$/)).not.toHaveProperty("content_md5");
    const parts = server.log.filter((r) => r.port === "storage");
    expect(parts.map((r) => r.path.split("/").pop())).toEqual(["1", "2", "3", "4"]);
    expect(parts[0]!.headers["content-md5"]).toBe(opensslMd5(data.subarray(0, 5 * MiB)));
    expect(server.blobs.blobs.get(sha256(data))?.equals(data)).toBe(true);
    expect(items().every((item) => item.status === "done" && item.channel === "edge")).toBe(true);
  });

  it("a multipart reply with parts numbered 1, 3 abandons the presigned route for the chunked one", async () => {
    const data = randomBytes(6 * MiB);
    const url = `${server.storageUrl}/u/x/part/1`;
    server.faults.add({
      path: /presign-upload$/,
      status: 200,
      body: {
        direct: true,
        mode: "multipart",
        upload_id: "u1",
        part_size: 5 * MiB,
        session_id: "s",
        parts: [
          { part_number: 1, url },
          { part_number: 3, url },
        ],
      },
    });
    const result = await uploadBlob(settings, { sha256: sha256(data), blob: new Blob([data]) });
    expect(result).toEqual({ deduplicated: false, chunked: true, skipped: false });
    expect(server.log.filter((r) => r.port === "storage")).toHaveLength(0);
    expect(server.log.filter((r) => /\/chunks\/\d+$/.test(r.path))).toHaveLength(3);
    expect(server.blobs.blobs.get(sha256(data))?.equals(data)).toBe(true);
  });

  it("a chunked upload resumes: chunks the server has are counted at once and not sent again", async () => {
    server.blobs.settings.presign = false;
    const data = randomBytes(7 * MiB);
    const sha = sha256(data);
    const auth = { Authorization: "Bearer tok", "Content-Type": "application/json" };
    const init = await fetch(`${server.url}/api/blobs/uploads`, {
      method: "POST",
      headers: auth,
      body: JSON.stringify({ sha256: sha, totalSize: data.length, chunkSize: 2 * MiB }),
    }).then((r) => r.json() as Promise<{ uploadId: string }>);
    for (const index of [0, 2]) {
      await fetch(`${server.url}/api/blobs/uploads/${init.uploadId}/chunks/${index}`, {
        method: "PUT",
        headers: { Authorization: "Bearer tok" },
        body: data.subarray(index * 2 * MiB, (index + 1) * 2 * MiB),
      });
    }
    server.log.length = 0;
    const seen: number[] = [];
    const result = await uploadBlob(settings, {
      sha256: sha,
      blob: new Blob([data]),
      onProgress: (l) => seen.push(l),
    });
    expect(result.chunked).toBe(true);
    expect(seen[0]).toBe(4 * MiB);
    expect(seen.at(-1)).toBe(data.length);
    expect(
      server.log.filter((r) => r.method === "PUT").map((r) => r.path.split("/").pop()),
    ).toEqual(["1", "3"]);
    expect(server.blobs.blobs.get(sha)?.equals(data)).toBe(true);
  });

  it("a small blob without presign goes as one PUT with progress; a known blob is not sent", async () => {
    server.blobs.settings.presign = false;
    const data = randomBytes(1 * MiB);
    const seen: number[] = [];
    await uploadBlob(settings, {
      sha256: sha256(data),
      blob: new Blob([data]),
      onProgress: (l) => seen.push(l),
    });
    expect(server.log.filter((r) => r.method === "PUT").map((r) => r.path)).toEqual([
      `/api/blobs/${sha256(data)}`,
    ]);
    expect(seen.length).toBeGreaterThan(2);
    server.log.length = 0;
    expect(
      await uploadBlob(settings, { sha256: sha256(data), blob: new Blob([data]) }),
    ).toMatchObject({
      deduplicated: true,
    });
    expect(server.log.map((r) => r.method)).toEqual(["HEAD"]);
  });

  it.each([
    [
      { detail: { code: "QUOTA_EXCEEDED", used_bytes: 10, quota_bytes: 10 } },
      413,
      "云空间已满",
      "QUOTA_EXCEEDED",
      true,
    ],
    [
      { detail: { code: "FILE_TOO_LARGE", max_file_bytes: 1_048_576 } },
      413,
      "超过单文件 1 MB 上限",
      "FILE_TOO_LARGE",
      false,
    ],
    [{ detail: "Payload Too Large" }, 413, "超过单文件 500 MB 上限", "FILE_TOO_LARGE", false],
    [{ detail: "bad file" }, 422, "文件格式或大小校验失败", "INVALID_BLOB", false],
  ])("a refusal %j is terminal and remembered", async (body, status, message, code, retry) => {
    const data = randomBytes(1000);
    const request = {
      sha256: sha256(data),
      blob: new Blob([data]),
      workspaceId: "w",
      documentId: "d",
    };
    server.faults.add({ path: /presign-upload$/, status, body });
    await expect(uploadBlob(settings, request)).rejects.toMatchObject({ status });
    const [item] = items();
    expect(item).toMatchObject({
      status: "error",
      error: message,
      terminal: true,
      errorCode: code,
    });
    expect(typeof item!.retry === "function").toBe(retry);
    expect((await db.kv.toArray()).map((r) => r.value)).toEqual([{ code, message }]);
    server.log.length = 0;
    expect(await uploadBlob(settings, request)).toMatchObject({ skipped: true });
    expect(server.log).toHaveLength(0);
  });

  it("aborting a workspace's uploads stops them and removes their items", async () => {
    server.blobs.settings.presign = false;
    const data = randomBytes(2 * MiB);
    server.faults.add({ path: `/api/blobs/${sha256(data)}`, method: "PUT", delayMs: 300 });
    const pending = uploadBlob(settings, {
      sha256: sha256(data),
      blob: new Blob([data]),
      workspaceId: "w9",
    });
    await new Promise((r) => setTimeout(r, 100));
    expect(hasActiveUploads(useTransferStore.getState().items)).toBe(true);
    expect(workspaceUploadSummary(useTransferStore.getState().items, "w9")).toMatchObject({
      totalBytes: 2 * MiB,
    });
    abortUploadsFor(["w9"]);
    expect(await pending).toMatchObject({ skipped: true });
    expect(items()).toHaveLength(0);
  });

  it("a local-only workspace's blob is skipped", async () => {
    await db.documents.put({ id: "w", kind: "workspace", syncState: "local-only" });
    const data = randomBytes(100);
    const sha = sha256(data);
    expect(
      await uploadBlob(settings, {
        sha256: sha,
        blob: new Blob([data]),
        workspaceId: "w",
      }),
    ).toMatchObject({
      skipped: true,
    });
    // Only this blob's requests count: an upload aborted by the previous case may still
    // finish arriving at the server after the log was cleared.
    expect(
      server.log.filter((r) => r.path.includes(sha) || (r.text ?? "").includes(sha)),
    ).toHaveLength(0);
  });
});

describe("document blob downloads", () => {
  it("two views of one blob share one download; one leaving does not stop it", async () => {
    const data = randomBytes(900_000);
    const sha = server.blobs.put(data);
    server.faults.add({ port: "storage", delayMs: 150 });
    const leaving = new AbortController();
    const first = downloadDocumentBlob(settings, sha, undefined, { signal: leaving.signal });
    const second = downloadDocumentBlob(settings, sha);
    await new Promise((r) => setTimeout(r, 20));
    leaving.abort(new Error("已关闭文档"));
    await expect(first).rejects.toThrow("已关闭文档");
    const blob = await second;
    expect(Buffer.from(await blob.arrayBuffer()).equals(data)).toBe(true);
    expect(server.log.filter((r) => r.port === "storage")).toHaveLength(1);
    expect(((await db.blobs.get(sha)) as { blob: Blob }).blob.size).toBe(data.length);
    expect(items()[0]).toMatchObject({
      direction: "download",
      status: "done",
      loadedBytes: data.length,
    });
  });

  // The held answer outlasts any delay of a loaded machine's timers, and the
  // wait after it outlasts the answer, so a download left running would store.
  it.each([
    ["before either view reaches the shared download", 0],
    ["while the server holds the answer", 20],
  ])("when every view leaves %s, nothing is stored", async (_, leaveAfterMs) => {
    const data = randomBytes(10_000);
    const sha = server.blobs.put(data);
    server.faults.add({ port: "storage", delayMs: 1_500 });
    const a = new AbortController();
    const b = new AbortController();
    const views = [a, b].map((c) =>
      downloadDocumentBlob(settings, sha, undefined, { signal: c.signal }),
    );
    if (leaveAfterMs) await new Promise((r) => setTimeout(r, leaveAfterMs));
    a.abort();
    b.abort();
    const settled = await Promise.allSettled(views);
    expect(settled.map((s) => s.status)).toEqual(["rejected", "rejected"]);
    await new Promise((r) => setTimeout(r, 1_700));
    expect(await db.blobs.count()).toBe(0);
    expect(items()).toHaveLength(0);
  });

  it.each([
    ["the direct address", { port: "storage" as const, wrongBytes: true }],
    ["the server", { port: undefined, path: /^\/api\/blobs\/[0-9a-f]{64}$/, wrongBytes: true }],
  ])("wrong bytes from %s store nothing", async (_name, fault) => {
    if (!fault.port) server.blobs.settings.directUrls = false;
    const data = randomBytes(5_000);
    const sha = server.blobs.put(data);
    server.faults.add(fault);
    await expect(downloadDocumentBlob(settings, sha)).rejects.toThrow("文件校验失败，请重新下载");
    expect(await db.blobs.count()).toBe(0);
    expect(items()[0]).toMatchObject({ status: "error", error: "文件校验失败，请重新下载" });
  });

  it("a PDF of known length is assembled from ranged reads, cached in chunks and verified", async () => {
    const data = randomBytes(1_300_000);
    const sha = server.blobs.put(data);
    const blob = await downloadDocumentBlob(settings, sha, undefined, { pdf: true });
    expect(sha256(Buffer.from(await blob.arrayBuffer()))).toBe(sha);
    expect(server.log.filter((r) => r.port === "storage").map((r) => r.headers.range)).toEqual([
      "bytes=0-1299999",
    ]);
    const chunks = await db.blob_chunks
      .where("[sha256+chunkIndex]")
      .between([sha, 0], [sha, Infinity])
      .toArray();
    expect(chunks.map((c) => (c.data as Uint8Array).byteLength)).toEqual([
      524_288, 524_288, 251_424,
    ]);
  });

  it("refuses a malformed hash and another account's document", async () => {
    await expect(downloadDocumentBlob(settings, "ABC")).rejects.toThrow(
      "文档信息不完整，请重新同步",
    );
    await db.documents.put({ id: "d", ownerAccountId: "someone-else" });
    await expect(
      downloadDocumentBlob(settings, "a".repeat(64), undefined, { documentId: "d" }),
    ).rejects.toThrow("工作区不可用");
  });
});

describe("transfer store", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_572_864, "1.5 MB"],
    [524_288_000, "500 MB"],
    [3 * 1024 ** 4, "3 TB"],
  ])("formatBytes(%d) is %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("keeps the 40 newest finished items and replaces an unfinished item of the same file", () => {
    const store = useTransferStore.getState();
    for (let i = 0; i < 45; i++) {
      const id = store.startTransfer({
        name: `f${i}`,
        direction: "download",
        channel: "direct",
        totalBytes: 1,
      });
      useTransferStore.getState().completeTransfer(id);
    }
    expect(items()).toHaveLength(40);
    expect(items()[0]!.name).toBe("f5");
    const a = store.startTransfer({
      sha256: "x",
      name: "a",
      direction: "upload",
      channel: "direct",
      totalBytes: 1,
    });
    const b = store.startTransfer({
      sha256: "x",
      name: "b",
      direction: "upload",
      channel: "direct",
      totalBytes: 1,
    });
    const state = useTransferStore.getState().items;
    expect(state[a]).toBeUndefined();
    expect(state[b]!.name).toBe("b");
  });
});
