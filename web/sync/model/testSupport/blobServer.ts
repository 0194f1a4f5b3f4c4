// The stand-in sync server and the local database as the blob transfer tests
// share them: one server per file, every table and fault cleared after each test.
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { startSyncServer, type SyncServer } from "../../../../tools/sync-server/server";
import { currentDatabase } from "../../../db/database";
import type { VeltoDB } from "../../../db/schema";
import type { TransferSettings } from "../blobUpload";
import { useTransferStore } from "../transferStore";
import { createNodeXhr } from "./nodeXhr";
import { registerStandInSeams } from "./seams";

export let server: SyncServer;
export let db: VeltoDB;
export let settings: TransferSettings;

const blobDefaults = { presign: true, chunked: true, directUrls: true, supportsRange: true };

/** Registers the hooks; call once at the top of a test file. */
export function registerBlobTestServer(): void {
  beforeAll(async () => {
    server = await startSyncServer({ tokens: ["tok"] });
    settings = {
      serverUrl: server.url,
      authToken: "tok",
      accountId: "acct-1",
      createXhr: createNodeXhr,
    };
  });
  afterAll(() => server.close());
  beforeEach(async () => {
    registerStandInSeams();
    db = currentDatabase();
    await db.open();
  });
  afterEach(async () => {
    server.faults.clear();
    server.log.length = 0;
    Object.assign(server.blobs.settings, blobDefaults);
    useTransferStore.getState().resetTransferStore();
    await Promise.all(db.tables.map((table) => table.clear()));
  });
}
