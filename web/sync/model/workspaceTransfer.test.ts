import { execFileSync } from "node:child_process";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { createSyncClient } from "./client";
import { SyncStallError } from "./errors";
import { createRequester } from "./http";
import { gunzip, pullWorkspaceBaseline, type StreamEvent } from "./workspaceTransfer";
import { strokeToWire } from "../../ink/compactPoints";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";

let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.log.length = 0;
  server.workspaces.fixtures.clear();
});

const client = (idleTimeoutMs?: number) =>
  createSyncClient({ serverUrl: server.url, authToken: "tok", idleTimeoutMs });
const payload = {
  workspaceId: "ws",
  cursor: 40,
  documentIds: ["ws", "p1"],
  strokes: [],
  notes: [],
  clips: [],
  images: [],
  spatialLinks: [],
};

describe("workspace snapshot baseline", () => {
  it("downloads, opens and checks the snapshot file", async () => {
    server.workspaces.fixtures.set("ws", { snapshot: { cursor: 40, headCursor: 55, payload } });
    const baseline = await client().pullWorkspaceBaseline("ws");
    expect(baseline).toEqual({
      mode: "snapshot",
      workspaceId: "ws",
      cursor: 55,
      documentIds: ["ws", "p1"],
      snapshot: { cursor: 40, payload },
    });
    const file = server.log.find((r) => r.path.includes("/snapshots/"))!;
    expect(file.headers.authorization).toBe("Bearer tok");
  });

  it.each([
    [
      "a checksum that does not match",
      { cursor: 40, headCursor: 55, payload, checksum: "0".repeat(64) },
    ],
    ["a file whose cursor differs from the metadata", { cursor: 41, headCursor: 55, payload }],
    [
      "a file without the workspace",
      { cursor: 40, headCursor: 55, payload: { ...payload, documentIds: ["p1"] } },
    ],
    ["cursors out of order", { cursor: 60, headCursor: 55, payload: { ...payload, cursor: 60 } }],
  ])("gives no baseline for %s", async (_name, snapshot) => {
    server.workspaces.fixtures.set("ws", { snapshot });
    expect(await client().pullWorkspaceBaseline("ws")).toBeNull();
  });

  it("refuses a file that inflates past the ceiling, and takes it under a higher one", async () => {
    // Padding makes the file large once inflated while it stays small on the wire.
    const padded = { ...payload, padding: " ".repeat(200_000) };
    server.workspaces.fixtures.set("ws", {
      snapshot: { cursor: 40, headCursor: 55, payload: padded },
    });
    const requester = createRequester({ serverUrl: server.url, authToken: "tok" });
    expect(await pullWorkspaceBaseline(requester, "ws", null, 100_000)).toBeNull();
    expect((await pullWorkspaceBaseline(requester, "ws", null, 300_000))?.cursor).toBe(55);
  });

  it("gives no baseline when the file download fails, but passes the caller's abort on", async () => {
    server.workspaces.fixtures.set("ws", { snapshot: { cursor: 40, headCursor: 55, payload } });
    server.faults.add({ path: /\/snapshots\//, status: 500 });
    expect(await client().pullWorkspaceBaseline("ws")).toBeNull();
    await expect(
      client().pullWorkspaceBaseline("ws", AbortSignal.abort(new Error("已关闭文档"))),
    ).rejects.toThrow("已关闭文档");
  });
});

describe("inflating a snapshot file", () => {
  // 200 kB of text in a file made by gzip itself: several output pieces on either engine.
  const text = "快照".repeat(1000) + JSON.stringify({ n: [...Array(20_000).keys()] });
  const file = new Uint8Array(execFileSync("gzip", ["-c"], { input: text }));
  const size = new TextEncoder().encode(text).byteLength;

  it.each(["stream", "pako"] as const)(
    "%s gives gzip's bytes back and refuses them one byte under their size",
    async (engine) => {
      expect(new TextDecoder().decode(await gunzip(file, size, engine))).toBe(text);
      await expect(gunzip(file, size - 1, engine)).rejects.toThrow(/inflates past/);
    },
  );

  it("pako refuses bytes that are not gzip", async () => {
    await expect(gunzip(new Uint8Array([1, 2, 3, 4]), 100, "pako")).rejects.toThrow(/not gzip/);
  });
});

describe("workspace stream", () => {
  const stroke = makeStroke({ id: "s1", points: [point(0, 0), point(2, 3, { timestamp: 5 })] });
  const events = [
    { type: "meta", workspaceId: "ws", documentIds: ["ws"], cursor: 9, snapshotCursor: 0 },
    {
      type: "batch",
      collection: "strokes",
      items: [strokeToWire(stroke), { id: "broken", compactPoints: 1 }],
    },
    {
      type: "ops",
      operations: [
        {
          opId: "o1",
          documentId: "ws",
          collection: "strokes",
          entityId: "s1",
          timestamp: 1,
          action: "put",
          cursor: 9,
          value: strokeToWire(stroke),
        },
      ],
    },
    { type: "done", cursor: 9, snapshotCursor: 0, deltaIncluded: true },
  ];

  it("yields one event per line with strokes expanded and undecodable ones dropped", async () => {
    server.workspaces.fixtures.set("ws", { stream: events });
    const seen: StreamEvent[] = [];
    for await (const event of client().streamWorkspace("ws", {
      cold: true,
      focusTarget: "pdf-page:p1:2",
    }))
      seen.push(event);
    expect(seen.map((e) => e.type)).toEqual(["meta", "batch", "ops", "done"]);
    expect((seen[1] as { items: unknown[] }).items).toEqual([stroke]);
    expect((seen[2] as { operations: Array<{ value: unknown }> }).operations[0]!.value).toEqual(
      stroke,
    );
    const request = server.log[0]!;
    expect(request.query).toEqual({ focusTarget: "pdf-page:p1:2", cold: "true", batchSize: "400" });
    expect(request.headers.accept).toBe("application/x-ndjson");
    expect(request.headers["x-client-request-id"]).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("a stream that stops mid-line trips the watchdog", async () => {
    server.workspaces.fixtures.set("ws", { stream: events });
    server.faults.add({ path: /\/stream$/, stallAfterBytes: 120 });
    const seen: string[] = [];
    const error = await (async () => {
      for await (const event of client(400).streamWorkspace("ws", { cold: false }))
        seen.push(event.type);
    })().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(SyncStallError);
    expect(error).toMatchObject({ stage: "pull" });
    expect(seen).toEqual(["meta"]);
  });
});
