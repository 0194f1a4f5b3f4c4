import "fake-indexeddb/auto";
import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { currentDatabase } from "../db/database";
import { registerSyncSeams } from "../sync/model/seams";
import { freshStore, type Counted } from "./testSupport";
import { INITIAL_VEL_DATA, useVelStore } from "./useVelStore";
import { readVeltoPackage, writeVeltoPackage, type ReadPackage20 } from "./veltoPackage";
import { bundle, PDF, PDF_HASH } from "./slices/testSupport/bundles";

let server: SyncServer;
let ctx: Counted;
beforeEach(async () => {
  registerSyncSeams({ activeWorkspaceId: () => null });
  server = await startSyncServer({ tokens: ["tok"] });
  ctx = await freshStore([]);
  // Downloads keep what they fetched (blobs and PDF chunks) in the app's database.
  await Promise.all(currentDatabase().tables.map((t) => t.clear()));
});
afterEach(() => server.close());
const store = () => useVelStore.getState();

/** A workspace of two PDFs sharing one file, which this device no longer holds. */
async function workspaceWithoutItsPdf() {
  const bytes = await writeVeltoPackage(bundle(), new Map([[PDF_HASH, PDF]]));
  const root = await store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
  await ctx.db.blobs.delete(PDF_HASH);
  return root;
}

function sync(enabled: boolean) {
  useVelStore.setState({
    workspaceSettings: {
      ...INITIAL_VEL_DATA.workspaceSettings,
      syncEnabled: enabled,
      serverUrl: server.url,
      authToken: "tok",
    },
  });
}

describe("collecting a workspace whose PDF is kept only on the server", () => {
  it("downloads the file once, told before and after, and keeps it here", async () => {
    const root = await workspaceWithoutItsPdf();
    expect(server.blobs.put(Buffer.from(PDF))).toBe(PDF_HASH);
    sync(true);
    const told: boolean[] = [];
    const collected = await store().collectWorkspaceBundle(root.id, (d) => told.push(d));
    const blob = collected.sources.get(PDF_HASH);
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect(createHash("sha256").update(bytes).digest("hex")).toBe(PDF_HASH);
    expect(told).toEqual([true, false]);
    const kept = (await currentDatabase().blobs.get(PDF_HASH)) as { blob?: Blob } | undefined;
    expect(kept?.blob?.size).toBe(PDF.length);
    expect(server.log.some((r) => r.path.includes(`/blobs/${PDF_HASH}`))).toBe(true);
  });

  it.each([
    ["sync is off", false, true],
    // The stand-in answers 404.
    ["the server lacks it too", true, false],
  ])("fails naming the document when %s", async (_name, enabled, onServer) => {
    const root = await workspaceWithoutItsPdf();
    if (onServer) server.blobs.put(Buffer.from(PDF));
    sync(enabled);
    const told: boolean[] = [];
    await expect(store().collectWorkspaceBundle(root.id, (d) => told.push(d))).rejects.toThrow(
      enabled ? "同步请求失败 404" : /《[ab]》缺少原始文档文件/,
    );
    if (!enabled) expect(server.log).toEqual([]);
    else expect(told).toEqual([true, false]);
  });
});
