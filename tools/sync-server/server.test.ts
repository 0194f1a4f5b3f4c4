import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The stand-in as another process would run it: started with tsx, it prints
// its addresses, and tests steer it through the control routes.
let child: ChildProcess;
let info: { port: number; storagePort: number; url: string; controlToken: string };

beforeAll(async () => {
  child = spawn(
    process.execPath,
    ["--import", "tsx", "tools/sync-server/main.ts", "--token", "cli-token"],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  info = JSON.parse(line);
}, 30_000);

afterAll(() => {
  child.kill("SIGTERM");
});

const control = (path: string, init: RequestInit = {}) =>
  fetch(`${info.url}${path}`, {
    ...init,
    headers: { "X-Control-Token": info.controlToken, ...init.headers },
  });

describe("the stand-in sync server as a process", () => {
  it("listens on loopback ports it chose and prints them", () => {
    expect(info.url).toBe(`http://127.0.0.1:${info.port}`);
    expect(info.port).toBeGreaterThan(0);
    expect(info.storagePort).not.toBe(info.port);
  });

  it("requires the configured bearer token", async () => {
    expect((await fetch(`${info.url}/api/auth/me`)).status).toBe(401);
    expect(
      (await fetch(`${info.url}/api/auth/me`, { headers: { Authorization: "Bearer nope" } }))
        .status,
    ).toBe(401);
    expect(
      (await fetch(`${info.url}/api/auth/me`, { headers: { Authorization: "Bearer cli-token" } }))
        .status,
    ).toBe(200);
  });

  it("lists shared workspaces and detached drafts and exports a draft, only with the bearer token", async () => {
    const workspace = {
      workspace_id: "ws-s",
      title: "共享课题",
      updated_at: 1_700_000_000,
      role: "editor",
      token: "tok",
    };
    const draft = {
      id: "d-1",
      workspace_title: "草稿",
      expires_at: 1_700_100_000,
      layer_count: 2,
      stroke_count: 9,
      layers: ["私有"],
    };
    expect(
      (
        await control("/__control/shared", {
          method: "PUT",
          body: JSON.stringify({ workspaces: [workspace], drafts: [draft] }),
        })
      ).status,
    ).toBe(200);
    const auth = { Authorization: "Bearer cli-token" };
    for (const path of ["/api/workspaces/shared-with-me", "/api/private-drafts/detached"]) {
      expect((await fetch(`${info.url}${path}`)).status).toBe(401);
    }
    expect(
      await (await fetch(`${info.url}/api/workspaces/shared-with-me`, { headers: auth })).json(),
    ).toEqual([workspace]);
    const { layers: _private, ...listed } = draft;
    expect(
      await (await fetch(`${info.url}/api/private-drafts/detached`, { headers: auth })).json(),
    ).toEqual({ drafts: [listed] });
    const exportDraft = (id: string, headers: Record<string, string>) =>
      fetch(`${info.url}/api/private-drafts/detached/${id}/export`, {
        method: "POST",
        headers: { ...headers, "Content-Type": "application/json" },
        body: JSON.stringify({ format: "json" }),
      });
    expect((await exportDraft("d-1", {})).status).toBe(401);
    expect(await (await exportDraft("d-1", auth)).json()).toEqual(draft);
    expect((await exportDraft("nope", auth)).status).toBe(404);
  });

  it("takes faults and shows its log through the control routes, which need the control token", async () => {
    expect((await fetch(`${info.url}/__control/log`)).status).toBe(403);
    const fault = {
      path: { regex: "^/api/storage/" },
      status: 429,
      headers: { "Retry-After": "7" },
      body: { detail: "busy" },
    };
    await control("/__control/faults", { method: "POST", body: JSON.stringify(fault) });
    const refused = await fetch(`${info.url}/api/storage/summary`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(refused.status).toBe(429);
    expect(refused.headers.get("retry-after")).toBe("7");
    const served = await fetch(`${info.url}/api/storage/summary`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(served.status).toBe(200);
    const log = (await (await control("/__control/log")).json()) as Array<{ path: string }>;
    expect(log.filter((entry) => entry.path === "/api/storage/summary")).toHaveLength(2);
  });

  it("keeps each account's document and workspace snapshots from the other accounts", async () => {
    await control("/__control/accounts", {
      method: "POST",
      body: JSON.stringify({ id: "acct-other", name: "另一位", token: "other-token" }),
    });
    const as = (token: string) => ({
      Authorization: `Bearer ${token}`,
      "Content-Type": "application/json",
    });
    const call = (token: string, path: string, init: RequestInit = {}) =>
      fetch(`${info.url}${path}`, { ...init, headers: as(token) });
    const saved = {
      id: "snap-1",
      createdAt: 1,
      state: { document: { id: "doc-own" }, strokes: [] },
    };
    const docPath = "/api/documents/doc-own/snapshots";
    expect(
      (await call("cli-token", docPath, { method: "POST", body: JSON.stringify(saved) })).status,
    ).toBe(200);
    const milestone = { id: "mile-1", workspaceId: "ws-own", kind: "manual", payload: "{}" };
    expect(
      (
        await call("cli-token", "/api/snapshots", {
          method: "POST",
          body: JSON.stringify(milestone),
        })
      ).status,
    ).toBe(200);

    // Another account reads and writes none of them.
    const foreign = { ...saved, id: "snap-2" };
    for (const [path, init, status] of [
      [docPath, {}, 404],
      [docPath, { method: "POST", body: JSON.stringify(foreign) }, 404],
      ["/api/snapshots/mile-1", {}, 404],
      ["/api/snapshots/mile-1", { method: "DELETE" }, 404],
      ["/api/snapshots", { method: "POST", body: JSON.stringify(milestone) }, 409],
    ] as const) {
      expect(
        (await call("other-token", path, init)).status,
        `${init.method ?? "GET"} ${path}`,
      ).toBe(status);
    }
    const theirList = await (await call("other-token", "/api/snapshots")).json();
    expect(theirList.snapshots).toEqual([]);

    // The owner's copies are as they were.
    const own = await (await call("cli-token", docPath)).json();
    expect(own.snapshots.map((s: { id: string }) => s.id)).toEqual(["snap-1"]);
    const ownList = await (await call("cli-token", "/api/snapshots?workspaceId=ws-own")).json();
    expect(ownList.snapshots.map((s: { id: string }) => s.id)).toEqual(["mile-1"]);
    expect((await call("cli-token", "/api/snapshots/mile-1")).status).toBe(200);
  });

  it("answers a whole storage summary, one entry per top-level document", async () => {
    const auth = { Authorization: "Bearer cli-token", "Content-Type": "application/json" };
    for (const [id, body] of [
      ["sum-ws", { title: "讲义", trashedAt: 1000 }],
      ["sum-child", { title: "子", parentWorkspaceId: "sum-ws" }],
    ] as const) {
      const put = await fetch(`${info.url}/api/documents/${id}`, {
        method: "PUT",
        headers: auth,
        body: JSON.stringify(body),
      });
      expect(put.ok).toBe(true);
    }
    const summary = await (
      await fetch(`${info.url}/api/storage/summary`, { headers: auth })
    ).json();
    expect(summary).toMatchObject({
      quota_bytes: 53_687_091_200,
      unlimited: false,
      sonnel_used_bytes: 0,
      max_file_bytes: 524_288_000,
    });
    expect(summary.velto_used_bytes).toBe(summary.used_bytes);
    const ids = summary.workspaces.map((w: { workspace_id: string }) => w.workspace_id);
    expect(ids).toContain("sum-ws");
    expect(ids).not.toContain("sum-child");
    expect(
      summary.workspaces.find((w: { workspace_id: string }) => w.workspace_id === "sum-ws"),
    ).toMatchObject({ title: "讲义", trashed_at: 1000, expires_at: 1000 + 2_592_000_000 });
  });

  it("answers an HTML error page when asked", async () => {
    await control("/__control/faults", {
      method: "POST",
      body: JSON.stringify({ html: true, status: 502 }),
    });
    const response = await fetch(`${info.url}/api/auth/me`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(response.status).toBe(502);
    expect(response.headers.get("content-type")).toMatch(/^text\/html/);
  });

  it("logs the body bytes each answer sent, ranged reads included", async () => {
    await control("/__control/log", { method: "DELETE" });
    const body = Buffer.alloc(300_000, 7);
    const { sha256 } = (await (
      await control("/__control/blobs", { method: "PUT", body })
    ).json()) as { sha256: string };
    const auth = { Authorization: "Bearer cli-token" };
    await (await fetch(`${info.url}/api/blobs/${sha256}`, { headers: auth })).arrayBuffer();
    const ranged = await fetch(`${info.url}/api/blobs/${sha256}`, {
      headers: { ...auth, Range: "bytes=100-1099" },
    });
    expect((await ranged.arrayBuffer()).byteLength).toBe(1000);
    const log = (await (await control("/__control/log")).json()) as Array<{ bytesSent: number }>;
    expect(log.map((entry) => entry.bytesSent)).toEqual([300_000, 1000]);
  });

  it.each([
    { after: 2, answers: [206, 206, 503, 503, 503] },
    { after: 0, answers: [503, 503, 503, 206, 206] },
  ])("starts a fault after $after matching requests", async ({ after, answers }) => {
    const body = Buffer.from(`after ${after}`);
    const { sha256 } = (await (
      await control("/__control/blobs", { method: "PUT", body })
    ).json()) as { sha256: string };
    const fault = { path: `/api/blobs/${sha256}`, range: true, after, times: 3, status: 503 };
    await control("/__control/faults", { method: "POST", body: JSON.stringify(fault) });
    const statuses: number[] = [];
    for (let i = 0; i < 5; i++) {
      const headers = { Authorization: "Bearer cli-token" };
      // A read without a range never matches, nor uses up the fault.
      expect((await fetch(`${info.url}/api/blobs/${sha256}`, { headers })).status).toBe(200);
      const response = await fetch(`${info.url}/api/blobs/${sha256}`, {
        headers: { ...headers, Range: "bytes=0-3" },
      });
      statuses.push(response.status);
    }
    expect(statuses).toEqual(answers);
  });

  it("sends bodies no faster than the bandwidth cap", async () => {
    const body = Buffer.alloc(200_000, 1);
    const { sha256 } = (await (
      await control("/__control/blobs", { method: "PUT", body })
    ).json()) as { sha256: string };
    await control("/__control/bandwidth", {
      method: "POST",
      body: JSON.stringify({ bytesPerSecond: 1_000_000 }),
    });
    try {
      const started = performance.now();
      const response = await fetch(`${info.url}/api/blobs/${sha256}`, {
        headers: { Authorization: "Bearer cli-token" },
      });
      expect(Buffer.from(await response.arrayBuffer()).equals(body)).toBe(true);
      // 200,000 bytes at 1,000,000 per second take at least 0.2 s, less the first slice.
      expect(performance.now() - started).toBeGreaterThanOrEqual(180);
    } finally {
      await control("/__control/bandwidth", {
        method: "POST",
        body: JSON.stringify({ bytesPerSecond: 0 }),
      });
    }
  });
});
