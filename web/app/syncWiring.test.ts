import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../tools/sync-server/server";
import { currentDatabase } from "../db/database";
import { createImageLoadQueue, NOT_CACHED, SHARED_UNAVAILABLE } from "../db/imageLoader";
import { readRegistry } from "../db/onDemandCache";
import type { VeltoDB } from "../db/schema";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../collab/model/useCollabStore";
import { downloadDocumentBlob } from "../sync/model/blobDownload";
import { useTransferStore } from "../sync/model/transferStore";
import { imageSources } from "../store/imageSources";
import { storeService } from "../store/services";
import { INITIAL_VEL_DATA, useVelStore } from "../store/useVelStore";
import { bootStore } from "./boot";

let server: SyncServer;
let db: VeltoDB;

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"], shareTokens: ["share-1"] });
});
afterAll(() => server.close());
beforeEach(async () => {
  db = currentDatabase();
  await db.open();
  bootStore({ bus: { publish: () => {} } });
});
afterEach(async () => {
  server.log.length = 0;
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
  useVelStore.setState({ ...INITIAL_VEL_DATA });
  useTransferStore.getState().resetTransferStore();
  await Promise.all(db.tables.map((table) => table.clear()));
});

const sha256sum = async (blob: Blob) =>
  execFileSync("sha256sum", { input: Buffer.from(await blob.arrayBuffer()) })
    .toString()
    .split(" ")[0];

function syncSettings(extra: Record<string, unknown> = {}) {
  useVelStore.setState({
    workspaceSettings: {
      ...INITIAL_VEL_DATA.workspaceSettings,
      syncEnabled: true,
      serverUrl: server.url,
      authToken: "tok",
      accountId: "acct-1",
      ...extra,
    },
  });
}

describe("the store's blob download service", () => {
  it("lets the image loader fetch, verify and keep an image from the sync server", async () => {
    syncSettings();
    const sha = server.blobs.put(randomBytes(6000));

    const blob = await createImageLoadQueue(imageSources).loadImageBlob(sha, {
      imageSha256: sha,
    });

    expect(await sha256sum(blob)).toBe(sha);
    expect(await sha256sum((await db.blobs.get(sha))?.blob as Blob)).toBe(sha);
    const api = server.log.filter((r) => r.port === "api");
    expect(api.length).toBeGreaterThan(0);
    expect(api.every((r) => r.headers.authorization === "Bearer tok")).toBe(true);
  });

  it("reads a guest's blob through the share without the account token", async () => {
    syncSettings();
    useCollabStore.setState({ mode: "guest", shareToken: "share-1", serverUrl: server.url });
    const sha = server.blobs.put(randomBytes(4000));

    const blob = await storeService("downloadBlob")(sha, "share");

    expect(await sha256sum(blob)).toBe(sha);
    expect(server.log.some((r) => r.path === `/api/share/share-1/blobs/${sha}`)).toBe(true);
    expect(server.log.every((r) => r.headers.authorization === undefined)).toBe(true);
  });

  it.each([
    ["sync is off", "server" as const, () => syncSettings({ syncEnabled: false }), NOT_CACHED],
    ["no server address", "server" as const, () => syncSettings({ serverUrl: " " }), NOT_CACHED],
    ["a share without a token", "share" as const, () => syncSettings(), SHARED_UNAVAILABLE],
  ])("refuses when %s, asking nothing", async (_name, from, arrange, message) => {
    arrange();
    const sha = server.blobs.put(randomBytes(100));
    await expect(storeService("downloadBlob")(sha, from)).rejects.toThrow(message);
    expect(server.log).toEqual([]);
  });
});

describe("the user's on-demand limits and active workspace reach blob downloads", () => {
  it.each([
    ["an idle workspace's copy is dropped at once", null, false],
    ["the active workspace's copy is kept", "ws", true],
  ])("with a zero budget, %s", async (_name, active, kept) => {
    syncSettings({ onDemandCacheMaxBytes: 0 });
    useVelStore.setState({ activeTabId: active });
    const sha = server.blobs.put(randomBytes(2500));
    await db.documents.bulkPut([
      { id: "ws", kind: "board", syncState: "cloud-only", ownerAccountId: "acct-1" },
      { id: "pdf", kind: "pdf", parentWorkspaceId: "ws", sourceSha256: sha },
    ]);

    const blob = await downloadDocumentBlob(
      { serverUrl: server.url, authToken: "tok", accountId: "acct-1" },
      sha,
      undefined,
      { documentId: "pdf" },
    );

    expect(await sha256sum(blob)).toBe(sha);
    expect((await db.blobs.get(sha)) !== undefined).toBe(kept);
    expect((await readRegistry(db)).length).toBe(kept ? 1 : 0);
  });
});
