// Copies and backups of a workspace whose PDF this device no longer holds:
// against the stand-in server, on the main database as the app runs it.
import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { CHUNK_SIZE, storeChunks } from "../db/chunkCache";
import { mainDatabase } from "../db/database";
import { PDF_HASH_MISMATCH } from "../db/chunkCache";
import { registerStandInSeams } from "../sync/model/testSupport/seams";
import { getDocumentSourceBlob, PDF_NEEDS_NETWORK } from "./documentSource";
import { freshStore, setTestServices } from "./testSupport";
import { useVelStore } from "./useVelStore";
import { readVeltoPackage, writeVeltoPackage, type ReadPackage20 } from "./veltoPackage";
import { bundle, PDF, PDF_HASH } from "./slices/testSupport/bundles";

let server: SyncServer;
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());

const db = () => mainDatabase();
const store = () => useVelStore.getState();
const signIn = (syncEnabled = true) =>
  useVelStore.setState((s) => ({
    workspaceSettings: {
      ...s.workspaceSettings,
      syncEnabled,
      serverUrl: server.url,
      authToken: "tok",
      accountId: "acct-1",
    },
  }));

beforeEach(async () => {
  await freshStore([]);
  await Promise.all(db().tables.map((t) => t.clear()));
  setTestServices(db());
  registerStandInSeams();
  signIn();
});
afterEach(() => {
  server.log.length = 0;
  server.blobs.blobs.clear();
  server.faults.clear();
});

/** A workspace of two PDFs sharing one source, then that source kept only on the server. */
async function workspaceWithServerOnlyPdf() {
  const bytes = await writeVeltoPackage(bundle(), new Map([[PDF_HASH, PDF]]));
  const root = await store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
  await db().blobs.delete(PDF_HASH);
  server.blobs.put(Buffer.from(PDF));
  return root;
}

const childHashes = async (rootId: string) =>
  (await db().documents.where("parentWorkspaceId").equals(rootId).toArray()).map(
    (d) => d.sourceSha256,
  );

describe("a copy of a workspace whose PDF is only on the server", () => {
  it("downloads the PDF once, bracketed for the notice, and the copy holds it", async () => {
    const root = await workspaceWithServerOnlyPdf();
    const seen: boolean[] = [];
    const copy = await store().duplicateWorkspace(root.id, { title: "副本" }, (d) => seen.push(d));
    expect(seen).toEqual([true, false]);
    expect(await childHashes(copy.id)).toEqual([PDF_HASH, PDF_HASH]);
    const stored = (await db().blobs.get(PDF_HASH)) as { blob: Blob } | undefined;
    expect(new Uint8Array(await stored!.blob.arrayBuffer())).toEqual(PDF);
    expect(server.log.some((r) => r.method === "GET" && r.path.includes(PDF_HASH))).toBe(true);
  });

  it("gives a backup that carries the downloaded PDF", async () => {
    const root = await workspaceWithServerOnlyPdf();
    const collected = await store().collectWorkspaceBundle(root.id);
    const source = collected.sources.get(PDF_HASH);
    expect(new Uint8Array(await source!.arrayBuffer())).toEqual(PDF);
  });

  it.each([
    {
      name: "sync off, nothing cached",
      prepare: async () => signIn(false),
      error: /^《[ab]》缺少原始文档文件$/,
    },
    {
      name: "the server lacks it too",
      prepare: async () => server.blobs.blobs.clear(),
      error: /.+/,
    },
    {
      name: "a stored PDF whose bytes changed",
      prepare: async () => {
        const bad = PDF.slice();
        bad[10] = bad[10]! ^ 1;
        await db().blobs.put({ sha256: PDF_HASH, blob: new Blob([bad]) });
      },
      error: PDF_HASH_MISMATCH,
    },
  ])("fails and writes nothing: $name", async ({ prepare, error }) => {
    const root = await workspaceWithServerOnlyPdf();
    await prepare();
    const before = await db().documents.count();
    await expect(store().duplicateWorkspace(root.id, { title: "副本" })).rejects.toThrow(error);
    expect(await db().documents.count()).toBe(before);
  });

  it("offline, puts the PDF together from its cached chunks and keeps it", async () => {
    const root = await workspaceWithServerOnlyPdf();
    signIn(false);
    await storeChunks(db(), PDF_HASH, PDF.length, 0, PDF);
    const seen: boolean[] = [];
    const copy = await store().duplicateWorkspace(root.id, { title: "副本" }, (d) => seen.push(d));
    expect(seen).toEqual([]);
    expect(await childHashes(copy.id)).toEqual([PDF_HASH, PDF_HASH]);
    expect(await db().blobs.get(PDF_HASH)).toBeDefined();
    expect(server.log).toEqual([]);
  });

  it("offline, a gap in the cached chunks asks for the network", async () => {
    signIn(false);
    const big = new Uint8Array(CHUNK_SIZE + 100).fill(7);
    const hash = createHash("sha256").update(big).digest("hex");
    await storeChunks(db(), hash, big.length, CHUNK_SIZE, big.slice(CHUNK_SIZE));
    const context = { db: db(), settings: store().workspaceSettings, activeWorkspaceId: null };
    const doc = { id: "p", kind: "pdf", title: "p", sourceSha256: hash };
    await expect(getDocumentSourceBlob(context, doc)).rejects.toThrow(PDF_NEEDS_NETWORK);
    expect(await db().blobs.get(hash)).toBeUndefined();
  });
});
