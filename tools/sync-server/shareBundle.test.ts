import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "./server";

// Replies read loosely: the assertions say what each must hold.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;

// The stand-in's chunks are read back by curl and hashed by sha256sum: tools
// nobody here wrote say whether a chunk is named by the bytes a client gets.
let server: SyncServer;
const TOKEN = "tok/with?odd";
const path = (leaf: string) => `${server.url}/api/share/${encodeURIComponent(TOKEN)}/${leaf}`;

const stroke = (id: string, targetId: string, n = 1) => ({
  id,
  targetId,
  points: Array.from({ length: n }, (_, i) => ({ x: i, y: i, pressure: 0.5, t: i })),
});
const bootstrap = {
  share: { id: "share-1", workspaceId: "ws-1", permission: "edit" },
  cursor: 5,
  workspace: { id: "ws-1", kind: "board", title: "课题" },
  documents: [],
  strokes: [stroke("s1", "board:ws-1", 3000), stroke("s2", "board:ws-1"), stroke("s3", "board:b2")],
  notes: [{ id: "n1", targetId: "board:b2", text: "注" }],
  clips: [],
  images: [],
  spatialLinks: [{ id: "l1", workspaceId: "ws-1" }],
  blobHashes: [],
  participants: [],
};
const ops = [
  { cursor: 4, opId: "old" },
  { cursor: 6, opId: "a", collection: "strokes", entityId: "s9", action: "delete" },
  { cursor: 7, opId: "b", collection: "strokes", entityId: "s8", action: "delete" },
];

// Asynchronous: the stand-in answers from this same process.
async function curl(url: string, ...args: string[]): Promise<Buffer> {
  const run = promisify(execFile);
  const { stdout } = await run(
    "curl",
    ["-sS", "-f", "-H", `X-Velto-Share-Token: ${TOKEN}`, ...args, url],
    { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 },
  );
  return stdout;
}
const sha256sum = (bytes: Buffer) =>
  execFileSync("sha256sum", { input: bytes }).toString().split(" ")[0];

async function skeleton(query = "?encoding=gzip") {
  const res = await fetch(path(`skeleton${query}`));
  expect(res.status).toBe(200);
  return (await res.json()) as Loose;
}

/** A segment as curl delivers it, each chunk checked against its name. */
async function segment(hashes: string[], encoding: string): Promise<Buffer> {
  const bodies: Buffer[] = [];
  for (const hash of hashes) {
    const body = await curl(path(`bundle/chunk/${hash}?encoding=${encoding}`), "--compressed");
    expect(sha256sum(body)).toBe(hash);
    bodies.push(body);
  }
  return Buffer.concat(bodies);
}

beforeAll(async () => {
  server = await startSyncServer();
  server.shareBundles.fixtures.workspaces.set(TOKEN, { bootstrap, ops });
  server.shareBundles.switches.chunkBytes = 4096;
});
afterAll(() => server.close());

describe("share bundles of the stand-in", () => {
  it("splits the skeleton into targets, meta and operations whose chunks curl and sha256sum confirm", async () => {
    const sk = await skeleton();
    const m = sk.bundle;
    expect(sk).toMatchObject({ cursor: 5, workspace: { id: "ws-1" }, share: { id: "share-1" } });
    expect(sk.strokes).toBeUndefined();
    expect(m).toMatchObject({ workspaceId: "ws-1", shareId: "share-1", cursor: 7 });
    expect(m.encoding).toBe("gzip");
    const byTarget = Object.fromEntries(m.targets.map((t: Loose) => [t.targetId, t]));
    expect(byTarget["board:ws-1"].entityCount).toBe(2);
    expect(byTarget["board:b2"].entityCount).toBe(2);
    const big = byTarget["board:ws-1"];
    expect(big.chunks.length).toBe(Math.ceil(big.bytes / 4096));
    expect(big.chunks.length).toBeGreaterThan(1);
    const content = JSON.parse((await segment(big.chunks, "gzip")).toString("utf8"));
    expect(content.strokes.map((s: Loose) => s.id)).toEqual(["s1", "s2"]);
    expect(JSON.parse((await segment(m.metaChunks, "gzip")).toString()).spatialLinks).toHaveLength(
      1,
    );
    const lines = (await segment(m.opChunks, "gzip")).toString().split("\n");
    expect(lines.pop()).toBe("");
    expect(lines.map((l) => JSON.parse(l).cursor)).toEqual([6, 7]);
    expect(m.opBytes).toBe(Buffer.byteLength(lines.join("\n") + "\n"));
  });

  it.each([
    ["gzip", ["gzip", "-dc"]],
    ["zstd", ["zstd", "-dcq"]],
  ])("sends %s chunks that the program of that name opens", async (encoding, [tool, ...args]) => {
    const m = (await skeleton(`?encoding=${encoding}`)).bundle;
    expect(m.encoding).toBe(encoding);
    const hash = m.targets[0].chunks[0];
    const raw = await curl(path(`bundle/chunk/${hash}?encoding=${encoding}`), "-o", "-");
    const opened = execFileSync(tool!, args, { input: raw });
    expect(sha256sum(opened)).toBe(hash);
    expect(sha256sum(raw)).not.toBe(hash);
  });

  it("serves the single-stage bundle whose snapshot is the whole bootstrap", async () => {
    const res = await fetch(path("bundle?encoding=gzip"), {
      headers: { "X-Velto-Share-Token": TOKEN },
    });
    const m = (await res.json()) as Loose;
    expect(m).toMatchObject({ encoding: "gzip", cursor: 7, shareId: "share-1" });
    const snapshot = JSON.parse((await segment(m.snapshotChunks, "gzip")).toString("utf8"));
    expect(snapshot).toEqual(bootstrap);
    expect(m.snapshotBytes).toBe(Buffer.byteLength(JSON.stringify(bootstrap)));
  });

  it("refuses account tokens and chunk calls without the share header, and takes its switches", async () => {
    const withBearer = await fetch(path("skeleton"), { headers: { Authorization: "Bearer x" } });
    expect(withBearer.status).toBe(401);
    const m = (await skeleton()).bundle;
    const bare = await fetch(path(`bundle/chunk/${m.opChunks[0]}?encoding=identity`));
    expect(bare.status).toBe(401);
    const unknown = await fetch(`${server.url}/api/share/nope/skeleton`);
    expect(unknown.status).toBe(404);

    const control = (leaf: string, body: unknown) =>
      fetch(`${server.url}/__control/share-bundle${leaf}`, {
        method: "POST",
        headers: { "X-Control-Token": server.controlToken },
        body: JSON.stringify(body),
      });
    await control("/switches", { skeletonMissing: true, brokenBundle: true });
    try {
      expect((await fetch(path("skeleton"))).status).toBe(404);
      const bundle = (await (
        await fetch(path("bundle?encoding=gzip"), { headers: { "X-Velto-Share-Token": TOKEN } })
      ).json()) as Loose;
      const first = bundle.snapshotChunks[0];
      const body = await curl(path(`bundle/chunk/${first}?encoding=gzip`), "--compressed");
      expect(sha256sum(body)).not.toBe(first);
    } finally {
      await control("/switches", { skeletonMissing: false, brokenBundle: false });
    }
  });
});
