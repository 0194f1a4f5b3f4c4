import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  CollabHttpError,
  createShareLink,
  getAclNode,
  getShareBootstrap,
  getShareInfo,
  getShareSkeleton,
  getWorkspaceSharePolicy,
  inviteWorkspaceMember,
  listShareLink,
  normalizeAclLink,
  parseRetryAfter,
  putAclEntry,
  putWorkspaceSharePolicy,
  removeWorkspaceMember,
  revokeShareLink,
  rotateShareLink,
  setAclLink,
  unlockShare,
  updateShareLink,
  type SkeletonProgress,
} from "./shareClient";

let server: SyncServer;
const owner = () => ({ serverUrl: server.url, authToken: "tok" });

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.log.length = 0;
  server.shares.switches = {};
});

const caught = async (promise: Promise<unknown>) => {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a failure");
};

async function pushOwnerOps(ops: object[]) {
  const response = await fetch(`${server.url}/api/sync/ops`, {
    method: "POST",
    headers: { Authorization: "Bearer tok", "Content-Type": "application/json" },
    body: JSON.stringify({ operations: ops }),
  });
  expect(response.status).toBe(200);
}

let opCount = 0;
const put = (documentId: string, collection: string, entityId: string, value: object) => ({
  opId: `${String(++opCount).padStart(16, "0")}-op`,
  documentId,
  collection,
  entityId,
  timestamp: 1_000 + opCount,
  action: "put",
  value,
});

describe("share request failures", () => {
  it.each([
    {
      name: "429 with Retry-After 30 and a text detail",
      fault: { status: 429, headers: { "Retry-After": "30" }, body: { detail: "请慢一点" } },
      expected: { status: 429, retryAfter: 30, message: "请慢一点", code: undefined },
    },
    {
      name: "429 with an empty body",
      fault: { status: 429, emptyBody: true },
      expected: { status: 429, retryAfter: null, message: "分享请求失败（429）", code: undefined },
    },
    {
      name: "a Retry-After date in the past",
      fault: { status: 503, headers: { "Retry-After": "Wed, 21 Oct 2015 07:28:00 GMT" } },
      expected: { status: 503, retryAfter: 0, message: "分享请求失败（503）", code: undefined },
    },
    {
      name: "garbage in Retry-After",
      fault: { status: 429, headers: { "Retry-After": "soon-ish" } },
      expected: { status: 429, retryAfter: null, message: "分享请求失败（429）", code: undefined },
    },
    {
      name: "the header's code over an object detail's",
      fault: {
        status: 403,
        headers: { "X-Velto-Error-Code": "LOGIN_REQUIRED" },
        body: { detail: { code: "INNER", detail: " Owner authentication required " } },
      },
      expected: {
        status: 403,
        retryAfter: null,
        message: "Owner authentication required",
        code: "LOGIN_REQUIRED",
      },
    },
    {
      name: "an object detail's code when nothing else names one",
      fault: { status: 409, body: { detail: { code: "INNER", detail: "冲突" } } },
      expected: { status: 409, retryAfter: null, message: "冲突", code: "INNER" },
    },
    {
      name: "a body code over the header's",
      fault: { status: 400, headers: { "X-Velto-Error-Code": "HEADER" }, body: { code: " BODY " } },
      expected: { status: 400, retryAfter: null, message: "分享请求失败（400）", code: "BODY" },
    },
    {
      name: "a body that is not JSON",
      fault: { status: 502, html: true },
      expected: { status: 502, retryAfter: null, message: "分享请求失败（502）", code: undefined },
    },
  ])("$name", async ({ fault, expected }) => {
    server.faults.add({ path: "/api/shares", ...fault } as never);
    const error = (await caught(listShareLink(owner(), "ws-x"))) as CollabHttpError;
    expect(error).toBeInstanceOf(CollabHttpError);
    expect(error.name).toBe("CollabHttpError");
    expect({
      status: error.status,
      retryAfter: error.retryAfter,
      message: error.message,
      code: error.code,
    }).toEqual(expected);
  });

  it("reads Retry-After digits and dates against the given time", () => {
    const now = Date.parse("2026-01-01T00:00:00Z");
    expect(parseRetryAfter("120", now)).toBe(120);
    expect(parseRetryAfter("Thu, 01 Jan 2026 00:00:01 GMT", now + 1)).toBe(1);
    expect(parseRetryAfter("Thu, 01 Jan 2026 00:01:00 GMT", now)).toBe(60);
    expect(parseRetryAfter("-5", now)).toBeNull();
    expect(parseRetryAfter("", now)).toBeNull();
    expect(parseRetryAfter(null, now)).toBeNull();
  });
});

describe("the owner's share links", () => {
  it("creates, lists, changes, rotates and revokes a link, with the account token", async () => {
    await pushOwnerOps([put("ws-1", "documents", "ws-1", { title: "几何课", type: "workspace" })]);
    const { share, token } = await createShareLink(owner(), {
      workspaceId: "ws-1",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: 168,
      password: "秘密",
    });
    expect(share).toMatchObject({ workspaceId: "ws-1", hasPassword: true, expiresInHours: 168 });
    expect(share.expiresAt! - share.createdAt).toBe(168 * 3600);
    expect(await listShareLink(owner(), "ws-1")).toMatchObject({ id: share.id });

    server.log.length = 0;
    const cleared = await updateShareLink(owner(), share.id, { clearExpiry: true });
    expect(cleared.share.expiresAt).toBeNull();
    const patch = server.log.find((r) => r.method === "PATCH")!;
    expect(patch.text).toBe('{"clearExpiry":true}');
    expect(patch.headers.authorization).toBe("Bearer tok");
    expect(patch.headers["x-requested-with"]).toBe("Velto");

    expect(await getShareInfo(server.url, token)).toMatchObject({
      title: "几何课",
      requiresPassword: true,
    });
    const rotated = await rotateShareLink(owner(), share.id);
    expect(rotated.token).not.toBe(token);
    expect(((await caught(getShareInfo(server.url, token))) as CollabHttpError).status).toBe(404);
    expect((await getShareInfo(server.url, rotated.token)).title).toBe("几何课");

    await revokeShareLink(owner(), share.id);
    expect(await listShareLink(owner(), "ws-1")).toBeNull();
    const gone = (await caught(getShareInfo(server.url, rotated.token))) as CollabHttpError;
    expect(gone.status).toBe(404);
  });

  it("refuses owner calls without the account token", async () => {
    const error = (await caught(
      listShareLink({ serverUrl: server.url, authToken: "  " }, "ws-1"),
    )) as CollabHttpError;
    expect([error.status, error.code]).toEqual([401, "UNAUTHORIZED"]);
    expect(server.log.at(-1)!.headers.authorization).toBeUndefined();
  });

  it("refuses another account the owner's policy, access list and a new link of the workspace", async () => {
    await createShareLink(owner(), {
      workspaceId: "ws-own",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: null,
    });
    server.accounts.addAccount({ id: "acct-9", name: "旁人" }, "tok-9");
    const other = { serverUrl: server.url, authToken: "tok-9" };
    const refused = async (call: Promise<unknown>) =>
      ((await caught(call)) as CollabHttpError).status;
    expect(await refused(getWorkspaceSharePolicy(other, "ws-own"))).toBe(403);
    expect(await refused(getAclNode(other, "workspace", "ws-own"))).toBe(403);
    expect(
      await refused(
        createShareLink(other, {
          workspaceId: "ws-own",
          permission: "edit",
          allowMathOcr: false,
          expiresInHours: null,
        }),
      ),
    ).toBe(403);
    expect(await listShareLink(other, "ws-own")).toBeNull();
    expect(await listShareLink(owner(), "ws-own")).not.toBeNull();
  });
});

describe("the guest side of a link", () => {
  it("percent-encodes a token holding / and ? so it arrives whole", async () => {
    const token = "a/b?c=d#e f";
    const error = (await caught(getShareInfo(server.url, token))) as CollabHttpError;
    expect([error.status, error.message]).toEqual([404, "Share not found"]);
    const logged = server.log.at(-1)!;
    // Node's URL parses what arrived: the token is one path segment and nothing leaked into the query.
    const arrived = new URL(`${server.url}${logged.path}`);
    const segments = arrived.pathname.split("/");
    expect(segments).toHaveLength(5);
    expect(decodeURIComponent(segments[3]!)).toBe(token);
    expect(arrived.search).toBe("");
    expect(logged.headers["x-velto-share-token"]).toBe(token);
    expect(logged.headers.authorization).toBeUndefined();
  });

  it("unlocks a password link and bootstraps only that workspace's content", async () => {
    await pushOwnerOps([
      put("ws-2", "documents", "ws-2", { title: "共享板", type: "workspace" }),
      put("b-1", "documents", "b-1", { title: "画布", parentWorkspaceId: "ws-2" }),
      put("b-1", "strokes", "s-1", { points: [], sourceSha256: "a".repeat(64) }),
      put("other", "strokes", "s-9", { points: [] }),
    ]);
    const { token } = await createShareLink(owner(), {
      workspaceId: "ws-2",
      permission: "edit",
      allowMathOcr: true,
      expiresInHours: null,
      password: "pw",
    });
    const locked = (await caught(getShareBootstrap(server.url, token))) as CollabHttpError;
    expect([locked.status, locked.message]).toEqual([401, "Share password required"]);
    const wrong = (await caught(unlockShare(server.url, token, "nope"))) as CollabHttpError;
    expect([wrong.status, wrong.message]).toEqual([401, "Incorrect share password"]);

    const session = await unlockShare(server.url, token, "pw");
    server.log.length = 0;
    const bootstrap = await getShareBootstrap(server.url, token, session);
    expect(server.log[0]!.headers["x-velto-share-session"]).toBe(session);
    expect(bootstrap.share).toMatchObject({ workspaceId: "ws-2", permission: "edit" });
    expect(bootstrap.workspace).toMatchObject({ id: "ws-2", title: "共享板" });
    expect(bootstrap.documents.map((d) => d.id)).toEqual(["b-1"]);
    expect(bootstrap.strokes.map((s) => s.id)).toEqual(["s-1"]);
    expect(bootstrap.blobHashes).toEqual(["a".repeat(64)]);
    expect(bootstrap.cursor).toBeGreaterThan(0);
    expect(bootstrap.versions?.strokes?.["s-1"]).toMatchObject({ documentId: "b-1" });
  });
});

describe("skeleton reading", () => {
  let pieces: Buffer[] = [];
  let withLength = false;
  let status = 200;
  let side: Server;
  let sideUrl = "";

  beforeAll(async () => {
    side = createServer((req, res) => {
      const body = Buffer.concat(pieces);
      res.writeHead(status, {
        "Content-Type": "application/json",
        ...(withLength ? { "Content-Length": body.length } : {}),
      });
      let i = 0;
      const next = () => (i < pieces.length ? res.write(pieces[i++], next) : res.end());
      next();
    });
    await new Promise<void>((resolve) => side.listen(0, "127.0.0.1", resolve));
    sideUrl = `http://127.0.0.1:${(side.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise((resolve) => side.close(resolve)));

  const skeletonText = JSON.stringify({ cursor: 7, workspace: { title: "长标题".repeat(4000) } });
  const split = (bytes: Buffer, count: number) =>
    Array.from({ length: count }, (_, i) =>
      bytes.subarray(
        Math.floor((i * bytes.length) / count),
        Math.floor(((i + 1) * bytes.length) / count),
      ),
    );

  it("reports 0 until the end and then 100 without Content-Length", async () => {
    pieces = split(Buffer.from(skeletonText), 5);
    withLength = false;
    const reports: SkeletonProgress[] = [];
    const skeleton = await getShareSkeleton(sideUrl, "tok", { onProgress: (p) => reports.push(p) });
    expect(skeleton.cursor).toBe(7);
    expect(reports.at(-1)).toMatchObject({ percent: 100, totalBytes: 0 });
    expect(reports.slice(0, -1).every((r) => r.percent === 0)).toBe(true);
    expect(reports.length).toBeGreaterThan(1);
    expect(reports.at(-1)!.loadedBytes).toBe(Buffer.byteLength(skeletonText));
  });

  it("counts up to at most 99 with Content-Length, and 100 only at the end", async () => {
    pieces = split(Buffer.from(skeletonText), 4);
    withLength = true;
    const reports: number[] = [];
    await getShareSkeleton(sideUrl, "tok", { onProgress: (p) => reports.push(p.percent) });
    expect(reports.at(-1)).toBe(100);
    const before = reports.slice(0, -1);
    expect(before.at(-1)).toBe(99);
    expect(before).toEqual([...before].sort((a, b) => a - b));
  });

  it("fails on a bad UTF-8 sequence, and a refusal carries only its status", async () => {
    pieces = [Buffer.from('{"t":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}')];
    withLength = false;
    await expect(getShareSkeleton(sideUrl, "tok")).rejects.toBeInstanceOf(TypeError);
    pieces = [Buffer.from('{"detail":"nope","code":"X"}')];
    status = 403;
    const error = (await caught(getShareSkeleton(sideUrl, "tok"))) as CollabHttpError;
    status = 200;
    expect([error.status, error.message, error.code]).toEqual([
      403,
      "分享请求失败（403）",
      undefined,
    ]);
  });
});

describe("workspace access", () => {
  it("writes the policy, whose standing link guests open with its password", async () => {
    await pushOwnerOps([put("ws-3", "documents", "ws-3", { title: "政策", type: "workspace" })]);
    const policy = await putWorkspaceSharePolicy(owner(), "ws-3", {
      link_access: "public_view",
      allow_fork_export: false,
      protect_owner_layer: true,
      expires_at: null,
      password: "门",
    });
    expect(policy).toMatchObject({ link_access: "public_view", has_password: true });
    const token = policy.share_token!;
    expect(await getShareInfo(server.url, token)).toMatchObject({
      title: "政策",
      permission: "view",
      requiresPassword: true,
      allow_fork_export: false,
    });
    expect(server.log.find((r) => r.method === "PUT")!.text).toContain('"password":"门"');

    const kept = await putWorkspaceSharePolicy(owner(), "ws-3", {
      link_access: "auth_view",
      allow_fork_export: false,
      protect_owner_layer: true,
      expires_at: null,
    });
    expect(kept.has_password).toBe(true);
    const login = (await caught(getShareInfo(server.url, token))) as CollabHttpError;
    expect([login.status, login.code]).toEqual([401, "LOGIN_REQUIRED"]);

    const off = await putWorkspaceSharePolicy(owner(), "ws-3", {
      link_access: "off",
      allow_fork_export: false,
      protect_owner_layer: false,
      expires_at: null,
      password: null,
    });
    expect(off.share_token).toBeUndefined();
    expect(((await caught(getShareInfo(server.url, token))) as CollabHttpError).status).toBe(404);
  });

  it("invites and removes members, and a workspace entry changes a member's role", async () => {
    server.accounts.addAccount({ id: "acct-2", name: "小王", phone: "13800138000" });
    const member = await inviteWorkspaceMember(owner(), "ws-4", {
      contact: "13800138000",
      role: "viewer",
    });
    expect(member).toMatchObject({ user_id: "acct-2", masked_contact: "138****8000" });
    await putAclEntry(owner(), "workspace", "ws-4", { principalId: "acct-2", role: "editor" });
    const policy = await getWorkspaceSharePolicy(owner(), "ws-4");
    expect(policy.members.map((m) => [m.user_id, m.role])).toEqual([
      ["acct-1", "owner"],
      ["acct-2", "editor"],
    ]);
    await removeWorkspaceMember(owner(), "ws-4", "acct-2", "keep");
    expect(server.log.at(-1)!.query).toEqual({ stroke_policy: "keep" });
    expect((await getWorkspaceSharePolicy(owner(), "ws-4")).members).toHaveLength(1);
  });

  it("normalises the node's link, and a server without access lists answers 404, 405 or 501", async () => {
    const node = await getAclNode(owner(), "canvas", "b/1");
    expect(node).toMatchObject({
      nodeId: "b/1",
      linkPermission: "off",
      link: { permission: "off" },
    });
    expect(server.log.at(-1)!.path).toBe("/api/acl/nodes/canvas/b%2F1");
    expect((await setAclLink(owner(), "canvas", "b/1", "edit")).link).toEqual({
      permission: "edit",
    });
    expect(server.log.at(-1)!.text).toBe('{"enabled":true,"role":"editor"}');
    for (const status of [404, 405, 501]) {
      server.shares.switches = { aclStatus: status };
      const error = (await caught(getAclNode(owner(), "workspace", "ws-1"))) as CollabHttpError;
      expect(error.status).toBe(status);
    }
  });

  it("leaves a node without permanentLink as it is", () => {
    const node = { inherit: true, entries: [] };
    expect(normalizeAclLink(node)).toBe(node);
    expect(normalizeAclLink({ permanentLink: { role: "viewer" } })).toMatchObject({
      linkPermission: "view",
    });
  });
});

describe("guest blob reads of a password link", () => {
  it("need the session an unlock handed out", async () => {
    const { token } = await createShareLink(owner(), {
      workspaceId: "ws-b",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: null,
      password: "pw",
    });
    const sha = "f".repeat(64);
    const read = (session?: string) =>
      fetch(`${server.url}/api/share/${token}/blobs/${sha}`, {
        headers: {
          "X-Velto-Share-Token": token,
          ...(session ? { "X-Velto-Share-Session": session } : {}),
        },
      });
    expect((await read()).status).toBe(401);
    expect((await read("made-up")).status).toBe(401);
    // Let in: the blob is simply not there.
    expect((await read(await unlockShare(server.url, token, "pw"))).status).toBe(404);
  });
});
