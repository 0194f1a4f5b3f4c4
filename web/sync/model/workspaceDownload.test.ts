import "fake-indexeddb/auto";
import { afterEach, describe, expect, it } from "vitest";
import { VeltoDB, type Row } from "../../db/schema";
import { emptyWorkspaceSyncState, syncVersionKey, writeWorkspaceSyncState } from "./scope";
import { workspaceDownloadState } from "./workspaceDownload";

const SCOPE = "scope-1";
let dbs: VeltoDB[] = [];
afterEach(async () => {
  await Promise.all(dbs.map((db) => db.delete()));
  dbs = [];
});

const board = (syncState = "synced") => ({ id: "ws1", kind: "board", title: "工作区", syncState });

describe("workspace download state", () => {
  it.each([
    { name: "never bootstrapped", row: { metadataBootstrapped: false }, want: "ready" },
    { name: "unknown here", row: {}, doc: null, want: "ready" },
    { name: "local-only", row: {}, doc: board("local-only"), want: "ready" },
    { name: "listed by the bootstrap only", row: {}, version: true, want: "required" },
    { name: "made here, not yet pushed", row: {}, want: "ready" },
    { name: "deleted on the server", row: {}, version: "deleted", want: "ready" },
    { name: "downloaded", row: { remoteHydratedWorkspaces: { ws1: 1 } }, want: "ready" },
    { name: "made on this device", row: { localWorkspaces: { ws1: 1 } }, want: "ready" },
    { name: "held before a re-bootstrap", row: { cachedWorkspaces: { ws1: 1 } }, want: "cached" },
    {
      // A re-bootstrap also makes a workspace made here stale.
      name: "made here, then re-bootstrapped",
      row: { localWorkspaces: { ws1: 1 }, cachedWorkspaces: { ws1: 1 } },
      want: "cached",
    },
  ])("$name -> $want", async ({ row, doc, version, want }) => {
    const db = new VeltoDB(`download-${Math.random()}`);
    dbs.push(db);
    await db.open();
    await writeWorkspaceSyncState(db, SCOPE, {
      ...emptyWorkspaceSyncState(),
      metadataBootstrapped: true,
      ...row,
    });
    if (doc !== null) await db.documents.put((doc ?? board()) as unknown as Row);
    if (version)
      await db.syncVersions.put({
        key: syncVersionKey(SCOPE, "documents", "ws1"),
        timestamp: 1,
        opId: "op",
        documentId: "ws1",
        deleted: version === "deleted",
      } as unknown as Row);
    expect(await workspaceDownloadState(db, SCOPE, "ws1")).toBe(want);
  });
});
