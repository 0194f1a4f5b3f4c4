import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  CloudQuotaError,
  SyncHttpError,
  SyncStallError,
  isCursorConflictError,
  syncErrorFromResponse,
  useQuotaNoticeStore,
} from "./errors";
import {
  buildJsonBody,
  createRequester,
  endAccountSessionRequests,
  normalizeServerUrl,
  onSyncAuthFailure,
  setSyncSessionProvider,
  withDeadline,
  type SyncClientOptions,
} from "./http";
import { createNodeXhr } from "./testSupport/nodeXhr";

let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"], shareTokens: ["share-1"] });
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.log.length = 0;
});

const lastRequest = () => server.log[server.log.length - 1]!;

describe("normalizeServerUrl", () => {
  it.each([
    ["https://sync.example.com///", "https://sync.example.com"],
    ["  http://127.0.0.1:8080/base/ ", "http://127.0.0.1:8080/base"],
    ["http://localhost:3000", "http://localhost:3000"],
    ["/sync/", "http://localhost/sync"],
  ])("%s becomes %s", (input, expected) => {
    expect(normalizeServerUrl(input)).toBe(expected);
  });

  it.each([
    ["//evil.example.com/api", "同步服务器地址须为同源路径或 HTTP / HTTPS URL"],
    ["ftp://files.example.com", "同步服务器地址须为同源路径或 HTTP / HTTPS URL"],
    ["https://user:pw@sync.example.com", "同步服务器地址须为同源路径或 HTTP / HTTPS URL"],
    ["https://sync.example.com/?q=1", "同步服务器地址须为同源路径或 HTTP / HTTPS URL"],
    ["https://sync.example.com\\x", "同步服务器地址须为同源路径或 HTTP / HTTPS URL"],
    ["http://sync.example.com", "明文 HTTP 同步地址仅限本机，请使用 HTTPS"],
    ["http://192.168.1.5:8080", "明文 HTTP 同步地址仅限本机，请使用 HTTPS"],
  ])("%s is refused", (input, message) => {
    expect(() => normalizeServerUrl(input)).toThrow(message);
  });
});

describe("who gets the bearer token", () => {
  type Row = {
    name: string;
    options: Partial<SyncClientOptions>;
    signedIn?: { serverUrl: string; authToken: string };
    shareScoped: boolean;
    auth: boolean;
    share: boolean;
  };
  const rows: Row[] = [
    { name: "a trusted client", options: {}, shareScoped: false, auth: true, share: false },
    {
      name: "a client aimed away from its trusted server",
      options: { trustedServerUrl: "https://sync.example.com" },
      shareScoped: false,
      auth: false,
      share: false,
    },
    {
      name: "the signed-in token sent to another server than the signed-in one",
      options: {},
      signedIn: { serverUrl: "https://sync.example.com", authToken: " tok " },
      shareScoped: false,
      auth: false,
      share: false,
    },
    {
      name: "the signed-in token on its own server",
      options: {},
      signedIn: { serverUrl: "SELF", authToken: "tok" },
      shareScoped: false,
      auth: true,
      share: false,
    },
    {
      name: "a guest holding a token, share-scoped request",
      options: {
        shareHeaders: { "X-Velto-Share-Token": "share-1", "X-Velto-Share-Session": "s-9" },
      },
      shareScoped: true,
      auth: false,
      share: true,
    },
    {
      name: "a guest holding a token, plain request",
      options: { shareHeaders: { "X-Velto-Share-Token": "share-1" } },
      shareScoped: false,
      auth: false,
      share: false,
    },
  ];

  it.each(rows)("$name", async (row) => {
    const unregister = row.signedIn
      ? setSyncSessionProvider(() => ({
          ...row.signedIn!,
          serverUrl: row.signedIn!.serverUrl === "SELF" ? server.url : row.signedIn!.serverUrl,
        }))
      : () => undefined;
    try {
      const requester = createRequester({
        serverUrl: server.url,
        authToken: "tok",
        ...row.options,
      });
      await requester
        .request("/api/auth/me", { headers: { Authorization: "Bearer smuggled" } }, row.shareScoped)
        .catch((error) => expect(error).toBeInstanceOf(SyncHttpError));
      const headers = lastRequest().headers;
      expect(headers.authorization).toBe(row.auth ? "Bearer tok" : undefined);
      expect(headers["x-velto-share-token"] !== undefined).toBe(row.share);
      expect(headers.authorization && headers["x-velto-share-token"]).toBeFalsy();
    } finally {
      unregister();
    }
  });

  it("marks mutations and sync paths, and refuses redirects", async () => {
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    await requester.request("/api/sync/ops", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ operations: [] }),
    });
    const sent = lastRequest().headers;
    expect(sent["x-requested-with"]).toBe("Velto");
    expect(sent["x-client-request-id"]).toMatch(/^[0-9a-f-]{36}$/);
    server.faults.add({ path: "/api/auth/me", redirectTo: `${server.storageUrl}/elsewhere` });
    await expect(requester.request("/api/auth/me")).rejects.toThrow(TypeError);
    expect(server.log.filter((r) => r.port === "storage")).toHaveLength(0);
  });
});

describe("syncErrorFromResponse", () => {
  it.each([
    {
      name: "409 cursor window in the detail object",
      status: 409,
      body: { detail: { code: "cursor_expired", oldestRetainedCursor: 10, headCursor: 90 } },
      header: null,
      expected: {
        conflict: { code: "cursor_expired" },
        window: { oldestRetainedCursor: 10, headCursor: 90 },
      },
      cursor: true,
    },
    {
      name: "409 push conflict at the top",
      status: 409,
      body: {
        code: "conflict",
        conflict: { conflictType: "stale_base", opId: "o1", collection: "strokes" },
      },
      header: null,
      expected: {
        conflict: { code: "stale_base", opId: "o1", collection: "strokes" },
        code: "conflict",
      },
      cursor: false,
    },
    {
      name: "the header code when the body has none",
      status: 403,
      body: { detail: "forbidden" },
      header: "WORKSPACE_LOCKED",
      expected: { detail: "forbidden", code: "WORKSPACE_LOCKED" },
      cursor: false,
    },
    {
      name: "422 validation issues",
      status: 422,
      body: { detail: [{ type: "literal_error", loc: ["body", "operations", 0, "collection"] }] },
      header: null,
      expected: {
        validationIssues: [{ type: "literal_error", loc: ["body", "operations", 0, "collection"] }],
      },
      cursor: false,
    },
  ])("$name", ({ status, body, header, expected, cursor }) => {
    const error = syncErrorFromResponse(status, body, "req-1", true, header);
    expect(error).toBeInstanceOf(SyncHttpError);
    expect(error).toMatchObject({ status, clientRequestId: "req-1", ...expected });
    expect(isCursorConflictError(error)).toBe(cursor);
  });

  it.each([
    ["QUOTA_EXCEEDED", true],
    ["FILE_TOO_LARGE", true],
    ["FILE_TOO_LARGE", false],
  ])("413 %s becomes a quota error (notice: %s)", (code, notify) => {
    useQuotaNoticeStore.getState().dismiss();
    const body = {
      detail: { code, message: "too big", max_file_bytes: 1024, used_bytes: 5, extra: "kept" },
    };
    const error = syncErrorFromResponse(413, body, undefined, notify);
    expect(error).toBeInstanceOf(CloudQuotaError);
    expect(error).toMatchObject({
      name: "CloudQuotaError",
      code,
      detail: "too big",
      max_file_bytes: 1024,
      extra: "kept",
    });
    expect(useQuotaNoticeStore.getState().notice?.error ?? null).toBe(notify ? error : null);
  });

  it("comes back from a real response with the server's code", async () => {
    server.faults.add({
      path: "/api/auth/me",
      status: 429,
      body: { detail: "slow down" },
      headers: { "Retry-After": "3", "X-Velto-Error-Code": "RATE_LIMITED" },
    });
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    await expect(requester.request("/api/auth/me")).rejects.toMatchObject({
      status: 429,
      code: "RATE_LIMITED",
      message: "同步请求失败 429 (slow down)",
    });
  });
});

describe("deadlines, stalls and the account session", () => {
  it("a stalled body trips the watchdog with the stage and the seconds", async () => {
    server.faults.add({ path: "/api/sync/ops", method: "GET", stallAfterBytes: 5 });
    const requester = createRequester({
      serverUrl: server.url,
      authToken: "tok",
      idleTimeoutMs: 1_200,
    });
    const error = await requester
      .requestJson<SyncStallError>("/api/sync/ops?since=0", "GET", undefined, null, null, "pull")
      .catch((e: SyncStallError) => e);
    expect(error).toBeInstanceOf(SyncStallError);
    expect(error).toMatchObject({ stage: "pull", code: "sync_stalled" });
    expect(error.elapsedMs).toBeGreaterThanOrEqual(1_200);
    expect(error.message).toBe(`同步请求停滞（${Math.round(error.elapsedMs / 1000)} 秒无响应）`);
  });

  it("a body cut short is a failure, not a short success", async () => {
    server.faults.add({ path: "/api/sync/cursor-window", cutAfterBytes: 4 });
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    await expect(
      requester.requestJson("/api/sync/cursor-window", "GET", undefined, null, null),
    ).rejects.toThrow();
  });

  it("a slow answer hits the deadline", async () => {
    server.faults.add({ path: "/api/auth/me", delayMs: 400 });
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    await expect(
      requester.requestJson("/api/auth/me", "GET", undefined, null, 100),
    ).rejects.toMatchObject({
      name: "TimeoutError",
      message: "请求超时，请检查网络连接后重试",
    });
    await expect(withDeadline(AbortSignal.abort("用户取消"), async () => 1)).rejects.toThrow(
      "用户取消",
    );
    // An operation that never heeds its signal still ends at the deadline or the caller's abort.
    const never = () => new Promise<number>(() => {});
    await expect(withDeadline(null, never, 50)).rejects.toMatchObject({ name: "TimeoutError" });
    const caller = new AbortController();
    setTimeout(() => caller.abort("用户取消"), 20);
    await expect(withDeadline(caller.signal, never, 60_000)).rejects.toThrow("用户取消");
  });

  it("ending the session aborts every authenticated request, and later ones fail at once", async () => {
    server.faults.add({ path: "/api/auth/me", delayMs: 400 });
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    const pending = requester.request("/api/auth/me");
    setTimeout(endAccountSessionRequests, 50);
    await expect(pending).rejects.toThrow("账号会话已结束");
    await expect(requester.request("/api/auth/me")).rejects.toThrow("账号会话已结束");
    const fresh = createRequester({ serverUrl: server.url, authToken: "tok" });
    await expect(fresh.requestJson("/api/auth/me")).resolves.toMatchObject({ accountId: "acct-1" });
  });

  it("tells the auth-failure listeners about refused tokens only", async () => {
    const seen: number[] = [];
    const off = onSyncAuthFailure((error) => seen.push(error.status));
    try {
      await createRequester({ serverUrl: server.url, authToken: "wrong" })
        .request("/api/auth/me")
        .catch(() => null);
      await createRequester({ serverUrl: server.url, authToken: "" })
        .request("/api/auth/me")
        .catch(() => null);
    } finally {
      off();
    }
    expect(seen).toEqual([401]);
  });
});

describe("gzip of large JSON bodies", () => {
  it.each([
    [65_536, true],
    [65_535, false],
  ])("%i characters compressed: %s (opened with Python's gzip)", async (length, compressed) => {
    // A snapshot the server takes, padded to the length.
    const base = { id: "s1", createdAt: 1, state: { document: { id: "d1" } }, pad: "" };
    const value = { ...base, pad: "x".repeat(length - JSON.stringify(base).length) };
    const built = await buildJsonBody(value);
    expect(built.compressed).toBe(compressed);
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    await requester.request("/api/documents/d1/snapshots", {
      method: "POST",
      headers: built.headers,
      body: built.body,
    });
    const entry = lastRequest();
    expect(entry.gzipDecodedBy).toBe(compressed ? "python" : undefined);
    expect(entry.text).toBe(JSON.stringify(value));
    expect(entry.bodyBytes < length).toBe(compressed);
  });
});

describe("uploads with progress", () => {
  const blob = new Blob([new Uint8Array(300_000).fill(7)]);
  const sha = "0".repeat(64);

  it("reports progress through XMLHttpRequest and sends the token", async () => {
    const seen: number[] = [];
    const requester = createRequester({
      serverUrl: server.url,
      authToken: "tok",
      createXhr: createNodeXhr,
    });
    await expect(
      requester.uploadWithProgress(`/api/blobs/${sha}`, blob, (l) => seen.push(l)),
    ).rejects.toMatchObject({
      status: 422,
      code: "INVALID_BLOB",
    });
    expect(lastRequest().headers.authorization).toBe("Bearer tok");
    expect(lastRequest().headers["x-requested-with"]).toBe("Velto");
    expect(seen.length).toBeGreaterThan(2);
    expect(seen.at(-1)).toBe(300_000);
  });

  it("refuses an answer that came after a redirect", async () => {
    server.faults.add({
      path: `/api/blobs/${sha}`,
      redirectTo: `${server.url}/api/storage/summary`,
    });
    const requester = createRequester({
      serverUrl: server.url,
      authToken: "tok",
      createXhr: createNodeXhr,
    });
    await expect(requester.uploadWithProgress(`/api/blobs/${sha}`, blob)).rejects.toThrow(
      "Blob upload was redirected",
    );
  });

  it("aborts with the upload text", async () => {
    server.faults.add({ path: `/api/blobs/${sha}`, delayMs: 500 });
    const requester = createRequester({
      serverUrl: server.url,
      authToken: "tok",
      createXhr: createNodeXhr,
    });
    const controller = new AbortController();
    const pending = requester.uploadWithProgress(
      `/api/blobs/${sha}`,
      blob,
      undefined,
      controller.signal,
    );
    setTimeout(() => controller.abort(), 50);
    await expect(pending).rejects.toThrow("上传已取消");
  });
});
