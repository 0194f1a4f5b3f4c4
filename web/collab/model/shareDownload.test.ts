import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { makeStroke, point } from "../../ink/testdata/strokeFixture";
import { encodeCompactPoints } from "../../ink/compactPoints";
import {
  BAD_SKELETON_TARGET,
  ENTITY_COUNT,
  OPERATION_TAIL,
  downloadSharedWorkspace,
  snapshotCacheKey,
  type HydrationProgress,
  type ShareDownloadHandlers,
  type ShareTargetContent,
} from "./shareDownload";
import type { ShareBootstrap } from "./shareClient";
import type { SyncOp } from "../../sync/model/ops";

// Bundles laid out byte for byte: chunk names by sha256sum, gzip bodies by
// gzip, so the client's checks are held against tools nobody here wrote.
let server: SyncServer;
const TOKEN = "guest-tok";

class MemoryStorage {
  private readonly map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}

const sha256sum = (bytes: Buffer) =>
  execFileSync("sha256sum", { input: bytes }).toString().split(" ")[0]!;
const gzip = (bytes: Buffer) => execFileSync("gzip", ["-c", "-n"], { input: bytes });

type Chunks = Record<string, { base64: string; contentEncoding?: string }>;

/** A segment cut into chunks, named by sha256sum and sent gzip-compressed by gzip. */
function segment(bytes: Buffer, chunkBytes: number, chunks: Chunks): string[] {
  const hashes: string[] = [];
  for (let at = 0; at < bytes.length; at += chunkBytes) {
    const piece = bytes.subarray(at, at + chunkBytes);
    const hash = sha256sum(piece);
    chunks[hash] = { base64: gzip(piece).toString("base64"), contentEncoding: "gzip" };
    hashes.push(hash);
  }
  return hashes;
}

const share = { id: "share-1", workspaceId: "ws-1", permission: "edit", hasPassword: false };
const workspace = { id: "ws-1", kind: "board", title: "课题" };
const skeletonHead = {
  share,
  cursor: 3,
  workspace,
  documents: [],
  participants: [],
  blobHashes: [],
  allowedResourceIds: null,
};
const wireStroke = (id: string, targetId: string) => {
  const { points, ...rest } = makeStroke({ id, targetId: targetId as never });
  return { ...rest, compactPoints: encodeCompactPoints(points) };
};
const target = (
  targetId: string,
  strokes: unknown[] = [wireStroke(`s-${targetId}`, targetId)],
) => ({
  targetId,
  strokes,
  notes: [],
  clips: [],
  images: [],
  docRefs: [],
  pageFrames: [],
});
const opLine = (cursor: number, entityId: string) =>
  JSON.stringify({
    cursor,
    opId: `op-${cursor}`,
    documentId: "ws-1",
    collection: "strokes",
    entityId,
    timestamp: 100 + cursor,
    action: "delete",
  }) + "\n";

interface SkeletonSpec {
  chunkBytes?: number;
  targets?: { content: unknown; entityCount?: number; hashes?: (h: string[]) => string[] }[];
  ops?: string;
  initialTargetId?: string;
}

function skeletonLayout(spec: SkeletonSpec) {
  const chunkBytes = spec.chunkBytes ?? 65_536;
  const chunks: Chunks = {};
  const targets = (spec.targets ?? []).map(({ content, entityCount, hashes }) => {
    const bytes = Buffer.from(JSON.stringify(content));
    const list = segment(bytes, chunkBytes, chunks);
    const c = content as { targetId: string; strokes: unknown[] };
    return {
      targetId: c.targetId,
      entityCount: entityCount ?? c.strokes.length,
      chunks: hashes ? hashes(list) : list,
      bytes: bytes.length,
    };
  });
  const ops = Buffer.from(spec.ops ?? "");
  return {
    skeleton: {
      ...skeletonHead,
      ...(spec.initialTargetId ? { initialTargetId: spec.initialTargetId } : {}),
      bundle: {
        workspaceId: "ws-1",
        shareId: "share-1",
        cursor: 20,
        encoding: "gzip",
        chunkBytes,
        metaChunks: [],
        metaBytes: 0,
        targets,
        opChunks: segment(ops, chunkBytes, chunks),
        opBytes: ops.length,
      },
    },
    chunks,
  };
}

function bundleLayout(snapshot: object, hashes?: (h: string[]) => string[], chunkBytes = 65_536) {
  const chunks: Chunks = {};
  const bytes = Buffer.from(JSON.stringify(snapshot));
  const list = segment(bytes, chunkBytes, chunks);
  const ops = Buffer.from(opLine(6, "gone"));
  return {
    bundle: {
      encoding: "gzip",
      chunkBytes,
      shareId: "share-1",
      workspaceId: "ws-1",
      cursor: 6,
      snapshotChunks: hashes ? hashes(list) : list,
      snapshotBytes: bytes.length,
      opChunks: segment(ops, chunkBytes, chunks),
      opBytes: ops.length,
    },
    bootstrap: { ...snapshotOf("来自 bootstrap"), cursor: 9 },
    chunks,
    snapshotBytes: bytes.length,
  };
}

function snapshotOf(title: string, cursor = 5): ShareBootstrap {
  return {
    ...skeletonHead,
    cursor,
    workspace: { ...workspace, title },
    strokes: [],
    notes: [],
    clips: [],
    images: [],
    spatialLinks: [],
  } as unknown as ShareBootstrap;
}

/** A snapshot whose JSON text is exactly `size` bytes. */
function snapshotOfSize(size: number): ShareBootstrap {
  const bare = snapshotOf("");
  const pad = size - Buffer.byteLength(JSON.stringify(bare));
  return snapshotOf("x".repeat(pad));
}

async function lay(layout: object) {
  server.shareBundles.layouts.set(TOKEN, layout as never);
}

function recorder(priority?: () => string | null) {
  const seen = {
    snapshots: [] as ShareBootstrap[],
    targets: [] as ShareTargetContent[],
    ops: [] as SyncOp[][],
    progress: [] as HydrationProgress[],
  };
  const handlers: ShareDownloadHandlers = {
    onSnapshot: (b) => void seen.snapshots.push(b),
    onTarget: (t) => void seen.targets.push(t),
    onIncremental: (ops) => void seen.ops.push(ops),
    onStage2Progress: (p) => void seen.progress.push(p),
    ...(priority ? { getPriorityTarget: priority } : {}),
  };
  return { seen, handlers };
}

const download = (handlers: ShareDownloadHandlers) =>
  downloadSharedWorkspace(server.url, TOKEN, null, null, handlers);
const chunkRequests = () => server.log.filter((r) => r.path.includes("/bundle/chunk/"));

beforeAll(async () => {
  server = await startSyncServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.shareBundles.layouts.clear();
  server.shareBundles.switches.skeletonMissing = false;
  server.log.length = 0;
  (globalThis as { sessionStorage?: unknown }).sessionStorage = new MemoryStorage();
});

describe("chunk lists", () => {
  const size = 65_537;
  it.each([
    ["two hashes", "bundle", (h: string[]) => h],
    ["one hash", "bootstrap", (h: string[]) => h.slice(0, 1)],
    ["three hashes", "bootstrap", (h: string[]) => [...h, h[0]!]],
  ])(
    "a 65,537-byte snapshot at 65,536 per chunk with %s comes from the %s",
    async (_, source, cut) => {
      const layout = bundleLayout(snapshotOfSize(size), cut);
      expect(layout.snapshotBytes).toBe(size);
      await lay({ ...layout, skeleton: undefined });
      const { seen, handlers } = recorder();
      const result = await download(handlers);
      expect(result.source).toBe(source);
      expect(seen.snapshots).toHaveLength(1);
      expect(seen.snapshots[0]!.cursor).toBe(source === "bundle" ? 5 : 9);
    },
  );

  it.each([
    ["one hash", (h: string[]) => h.slice(0, 1)],
    ["three hashes", (h: string[]) => [...h, h[0]!]],
  ])("a 65,537-byte target segment with %s fails the skeleton", async (_, cut) => {
    const content = target("board:ws-1");
    const pad = size - Buffer.byteLength(JSON.stringify({ ...content, pad: "" }));
    const big = { ...content, pad: "y".repeat(pad) };
    await lay(skeletonLayout({ targets: [{ content: big, hashes: cut }] }));
    await expect(download(recorder().handlers)).rejects.toThrow(BAD_SKELETON_TARGET);
    expect(chunkRequests()).toHaveLength(0);
  });
});

describe("the two-stage download", () => {
  it("hands over the skeleton, the surfaces and the operations, a line split over two chunks once both arrived", async () => {
    const ops = opLine(4, "a") + opLine(5, "b");
    await lay(
      skeletonLayout({
        chunkBytes: 100,
        targets: [{ content: target("board:ws-1") }],
        ops,
      }),
    );
    const { seen, handlers } = recorder();
    const result = await download(handlers);
    expect(result).toEqual({ cursor: 20, source: "bundle", skeleton: true });
    expect(seen.snapshots[0]!.strokes).toEqual([]);
    expect(seen.targets[0]!.strokes[0]!.points).toEqual([point(0, 0), point(10, 5)]);
    // Lines of about 130 bytes in chunks of 100: each op arrives with the chunk that ends it.
    expect(seen.ops.map((batch) => batch.map((op) => op.entityId))).toEqual([["a"], ["b"]]);
    expect(ops.length).toBeGreaterThan(200);
    const last = seen.progress.at(-1)!;
    expect(last).toMatchObject({ phase: "synced", percent: 100, loadedTargets: 1 });
    expect(last.loadedBytes).toBe(last.totalBytes);
    const requests = chunkRequests();
    expect(requests.every((r) => r.query.encoding === "gzip")).toBe(true);
    expect(requests.every((r) => r.headers["x-velto-share-token"] === TOKEN)).toBe(true);
    expect(requests.some((r) => "authorization" in r.headers || "cookie" in r.headers)).toBe(false);
  });

  it.each([
    ["a leftover tail", { ops: opLine(4, "a") + opLine(5, "b").trimEnd() }, OPERATION_TAIL],
    [
      "a foreign target's stroke",
      {
        targets: [
          {
            content: target("board:ws-1", [
              wireStroke("mine", "board:ws-1"),
              wireStroke("theirs", "board:other"),
            ]),
          },
        ],
      },
      ENTITY_COUNT,
    ],
  ])("fails on %s", async (_, spec, message) => {
    await lay(skeletonLayout(spec as SkeletonSpec));
    await expect(download(recorder().handlers)).rejects.toThrow(message);
  });

  it("takes the surface viewed during stage 2 next", async () => {
    const ids = ["A", "B", "C", "D", "E", "F", "G"].map((x) => `board:${x}`);
    await lay(skeletonLayout({ targets: ids.map((id) => ({ content: target(id) })) }));
    let viewed: string | null = null;
    const { seen, handlers } = recorder(() => viewed);
    handlers.onTarget = (t) => {
      seen.targets.push(t);
      if (t.targetId === "board:A") viewed = "board:E";
    };
    await download(handlers);
    expect(seen.targets.map((t) => t.targetId)).toEqual([
      "board:A",
      "board:E",
      "board:B",
      "board:C",
      "board:D",
      "board:F",
      "board:G",
    ]);
  });

  it("starts with the skeleton's initial surface", async () => {
    const ids = ["board:A", "board:B", "board:C"];
    await lay(
      skeletonLayout({
        targets: ids.map((id) => ({ content: target(id) })),
        initialTargetId: "board:C",
      }),
    );
    const { seen, handlers } = recorder();
    await download(handlers);
    expect(seen.targets.map((t) => t.targetId)).toEqual(["board:C", "board:A", "board:B"]);
  });
});

describe("the single-stage bundle and its fallbacks", () => {
  it("refetches a cached snapshot above the manifest's cursor, and uses a good one", async () => {
    const layout = bundleLayout(snapshotOf("下载的"));
    await lay({ ...layout, skeleton: undefined });
    const key = await snapshotCacheKey(TOKEN, layout.bundle.snapshotChunks);
    sessionStorage.setItem(key, JSON.stringify(snapshotOf("缓存的", 7)));
    const first = recorder();
    await download(first.handlers);
    expect(first.seen.snapshots[0]!.workspace.title).toBe("下载的");
    expect(chunkRequests()).toHaveLength(2);
    expect(JSON.parse(sessionStorage.getItem(key)!).workspace.title).toBe("下载的");

    sessionStorage.setItem(key, JSON.stringify(snapshotOf("缓存的", 4)));
    server.log.length = 0;
    const second = recorder();
    await download(second.handlers);
    expect(second.seen.snapshots[0]!.workspace.title).toBe("缓存的");
    expect(chunkRequests()).toHaveLength(1);
  });

  it("goes from a missing skeleton to the bundle, and from a broken bundle to the bootstrap", async () => {
    // A real share of the owner's log, served by the share links of the stand-in.
    const auth = { Authorization: "Bearer test-token", "Content-Type": "application/json" };
    const doc = { kind: "board", title: "共享白板" };
    const stroke = makeStroke({ id: "s-real", targetId: "board:ws-real" as never });
    await fetch(`${server.url}/api/sync/ops`, {
      method: "POST",
      headers: { ...auth, "X-Requested-With": "Velto" },
      body: JSON.stringify({
        operations: [
          op("documents", "ws-real", "ws-real", doc),
          op("strokes", "ws-real", "s-real", stroke),
        ],
      }),
    });
    const created = (await (
      await fetch(`${server.url}/api/shares`, {
        method: "POST",
        headers: { ...auth, "X-Requested-With": "Velto" },
        body: JSON.stringify({
          workspaceId: "ws-real",
          permission: "view",
          allowMathOcr: false,
          expiresInHours: 24,
        }),
      })
    ).json()) as { token: string };
    const run = () =>
      downloadSharedWorkspace(server.url, created.token, null, null, recorder().handlers);
    const switches = server.shareBundles.switches;
    expect(await run()).toMatchObject({ source: "bundle", skeleton: true });
    switches.skeletonMissing = true;
    try {
      expect(await run()).toEqual({ cursor: 2, source: "bundle", skeleton: false });
      switches.brokenBundle = true;
      (globalThis as { sessionStorage?: unknown }).sessionStorage = new MemoryStorage();
      expect(await run()).toEqual({ cursor: 2, source: "bootstrap", skeleton: false });
    } finally {
      switches.skeletonMissing = false;
      switches.brokenBundle = false;
    }
    const paths = server.log
      .filter((r) => r.path.startsWith("/api/share/"))
      .map((r) => r.path.split("/").slice(4).join("/"));
    expect(paths.filter((p) => !p.startsWith("bundle/chunk"))).toEqual([
      "skeleton",
      "skeleton",
      "bundle",
      "skeleton",
      "bundle",
      "bootstrap",
    ]);
  });
});

let opCounter = 0;
function op(collection: string, documentId: string, entityId: string, value: unknown) {
  opCounter += 1;
  return {
    opId: `${String(opCounter).padStart(16, "0")}-x`,
    documentId,
    collection,
    entityId,
    timestamp: 1000 + opCounter,
    action: "put",
    value,
  };
}
