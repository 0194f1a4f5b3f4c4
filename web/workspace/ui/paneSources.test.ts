import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { currentDatabase } from "../../db/database";
import { mountRoomBlobCache } from "../../db/roomBlobCache";
import { pdfSourceClientOf } from "../../pdf/ui/pdfPaneSource";
import { SourceLoader, type PaneSourceState } from "../model/sourceLoader";
import { SHARED_FILE_MISMATCH, paneSourceSeams } from "./paneSources";

// A guest's readers take their files from the share it joined, on the real
// stand-in: the share's headers and no account token, the bytes checked and
// kept in the room's cache.
const TOKEN = "guest-share-token";
let server: SyncServer;
let stopCache: () => void = () => {};

beforeAll(async () => {
  server = await startSyncServer({ shareTokens: [TOKEN] });
});
afterAll(() => server.close());

beforeEach(() => {
  server.log.length = 0;
  server.faults.clear();
  useCollabStore.setState({
    mode: "guest",
    serverUrl: server.url,
    shareToken: TOKEN,
    shareSessionToken: null,
    workspaceId: "ws-shared",
  });
});
afterEach(async () => {
  stopCache();
  useCollabStore.setState({ mode: "idle", serverUrl: "", shareToken: null, workspaceId: null });
  await currentDatabase().blobs.clear();
});

function loaded(loader: SourceLoader, id: string): Promise<PaneSourceState> {
  return new Promise((resolve) => {
    const check = () => {
      const state = loader.snapshot().get(id);
      if (state && !state.loading) resolve(state);
    };
    loader.subscribe(check);
    check();
  });
}

async function open(bytes: Uint8Array) {
  const sha256 = server.blobs.put(Buffer.from(bytes));
  stopCache = mountRoomBlobCache(
    { on: () => () => {} },
    { db: currentDatabase(), workspaceId: "ws-shared", listAllowedBlobHashes: () => [sha256] },
  );
  const loader = new SourceLoader(paneSourceSeams);
  loader.show([{ doc: { id: "doc-1", title: "讲义", sourceSha256: sha256 } }]);
  const state = await loaded(loader, "doc-1");
  loader.dispose();
  return { sha256, state };
}

describe("a guest's reader files", () => {
  it("come from the share with its headers and no account token", async () => {
    const file = new TextEncoder().encode("PK docx bytes ".repeat(50));
    const { sha256, state } = await open(file);
    expect(state.error).toBeUndefined();
    expect(Buffer.from(state.source!.bytes!)).toEqual(Buffer.from(file));
    const blobCalls = server.log.filter((r) => r.path.includes(sha256));
    expect(blobCalls.map((r) => r.path)).toContain(`/api/share/${TOKEN}/blobs/${sha256}`);
    for (const call of blobCalls) {
      expect(call.headers["x-velto-share-token"]).toBe(TOKEN);
      expect(call.headers.authorization).toBeUndefined();
    }
  });

  it("open a PDF with the share's form, an account's with its token", () => {
    const shareHeaders = { "X-Velto-Share-Token": TOKEN };
    expect(pdfSourceClientOf(paneSourceSeams.settings()!)).toEqual({
      serverUrl: server.url,
      shareHeaders,
    });
    expect(
      pdfSourceClientOf({ serverUrl: "https://sync.example", authToken: "tok", accountId: "a" }),
    ).toEqual({ serverUrl: "https://sync.example", authToken: "tok", accountId: "a" });
  });

  it("keeps a whole download in the room's cache, so the next open reads it there", async () => {
    const file = new TextEncoder().encode("docx bytes kept ".repeat(40));
    const { sha256 } = await open(file);
    const row = await currentDatabase().blobs.get(sha256);
    expect(Buffer.from(await (row!.blob as Blob).arrayBuffer())).toEqual(Buffer.from(file));
    server.log.length = 0;
    const again = await open(file);
    expect(again.state.source?.bytes).toBeDefined();
    expect(server.log.filter((r) => r.path.includes(sha256))).toEqual([]);
  });

  it("refuses bytes that are not the file and keeps nothing", async () => {
    const file = new TextEncoder().encode("the real docx ".repeat(40));
    const sha256 = server.blobs.put(Buffer.from(file));
    server.faults.add({
      path: new RegExp(`/blobs/${sha256}$`),
      status: 200,
      body: "not it",
      times: 5,
    });
    const { state } = await open(file);
    expect(state.error).toBe(SHARED_FILE_MISMATCH);
    expect(await currentDatabase().blobs.get(sha256)).toBeUndefined();
  });
});
