import "fake-indexeddb/auto";
import { afterEach, describe, expect, it } from "vitest";
import { VeltoDB } from "../../db/schema";
import {
  LOCKED_ACCOUNTS_KEY,
  attributeOwnership,
  hasForeignRecords,
  lockAccountCache,
  prepareLocalAccountCache,
  wipeAccountData,
  type BrowserStores,
} from "./accountCache";

let db: VeltoDB;
let n = 0;
afterEach(async () => {
  db.close();
  await db.delete();
});

function storesOf(seed: Record<string, string>) {
  const local = new Map(Object.entries(seed));
  const removedSession: string[] = [];
  const stores: BrowserStores = {
    local: {
      get length() {
        return local.size;
      },
      key: (i) => [...local.keys()][i] ?? null,
      getItem: (k) => local.get(k) ?? null,
      removeItem: (k) => void local.delete(k),
    },
    session: { removeItem: (k) => void removedSession.push(k) },
    caches: null,
  };
  return { local, removedSession, stores };
}

async function seed() {
  db = new VeltoDB(`account-cache-${++n}`);
  await db.documents.bulkPut([
    { id: "ws-a", kind: "workspace", ownerAccountId: "acct-a", folderId: "f-b" },
    { id: "pdf-a", kind: "pdf", parentWorkspaceId: "ws-a", sourceSha256: "sha-a" },
    { id: "ws-b", kind: "workspace", ownerAccountId: "acct-b", folderId: "f-a" },
    { id: "ws-free", kind: "workspace" },
  ]);
  await db.folders.bulkPut([
    { id: "f-a", name: "甲", parentId: null, ownerAccountId: "acct-a" },
    { id: "f-b", name: "乙", parentId: null, ownerAccountId: "acct-b" },
  ]);
  await db.strokes.bulkPut([
    { id: "s1", targetId: "board:ws-a" },
    { id: "s2", targetId: "pdf-page:pdf-a:1" },
    { id: "s3", targetId: "board:ws-b" },
    { id: "s4", targetId: "board:ws-free" },
  ]);
  await db.syncOpsV2.bulkPut([
    { opId: "o1", documentId: "ws-a" },
    { opId: "o2", documentId: "ws-b" },
  ]);
  await db.blobs.bulkPut([{ sha256: "sha-a" }, { sha256: "sha-other" }]);
  await db.kv.bulkPut([
    { key: "workspace-session", value: {} },
    { key: "workspace-sync-owner:scope-a", value: "acct-a" },
    { key: "workspace-sync:scope-a", value: {} },
    { key: "workspace-sync-owner:scope-b", value: "acct-b" },
    { key: "workspace-sync:scope-b", value: {} },
  ]);
}

const ids = async (table: { toCollection(): { primaryKeys(): Promise<unknown[]> } }) =>
  (await table.toCollection().primaryKeys()).map(String).sort();

describe("wiping an account's cache", () => {
  it("removes the account's records, content, queue, scope rows and browser keys, and keeps the others'", async () => {
    await seed();
    const { local, removedSession, stores } = storesOf({
      "velto:camera:board:ws-a": "{}",
      "velto:camera:board:ws-b": "{}",
      "velto:other": "1",
    });
    const result = await wipeAccountData("acct-a", db, stores);
    expect(result).toEqual({ documentIds: ["pdf-a", "ws-a"], complete: false });
    expect(await ids(db.documents)).toEqual(["ws-b", "ws-free"]);
    expect(await ids(db.folders)).toEqual(["f-b"]);
    expect((await db.documents.get("ws-b"))?.folderId).toBeNull();
    expect(await ids(db.strokes)).toEqual(["s3", "s4"]);
    expect(await ids(db.syncOpsV2)).toEqual(["o2"]);
    expect(await ids(db.blobs)).toEqual(["sha-other"]);
    expect(await ids(db.kv)).toEqual([
      LOCKED_ACCOUNTS_KEY,
      "workspace-sync-owner:scope-b",
      "workspace-sync:scope-b",
    ]);
    expect([...local.keys()]).toEqual(["velto:camera:board:ws-b", "velto:other"]);
    expect(removedSession).toEqual(["velto.oidc.pkce"]);
  });

  it("is complete once no other account's record is left, and then takes every queued operation", async () => {
    await seed();
    await wipeAccountData("acct-a", db, storesOf({}).stores);
    const last = await wipeAccountData("acct-b", db, storesOf({}).stores);
    expect(last.complete).toBe(true);
    expect(await ids(db.documents)).toEqual(["ws-free"]);
    expect(await ids(db.strokes)).toEqual(["s4"]);
    expect(await db.syncOpsV2.count()).toBe(0);
  });

  it("at a signed-out start wipes the accounts that were not kept locked", async () => {
    await seed();
    await lockAccountCache(db, "acct-b");
    expect((await db.kv.get(LOCKED_ACCOUNTS_KEY))?.value).toEqual({ "acct-b": true });
    await prepareLocalAccountCache(db, undefined);
    expect(await ids(db.documents)).toEqual(["ws-b", "ws-free"]);
    expect((await prepareLocalAccountCache(db, "acct-b")).hasForeignRecords).toBe(false);
  });
});

describe("attributing records to their accounts", () => {
  it("follows scope and version rows, the legacy binding, server traces and folders", async () => {
    db = new VeltoDB(`account-cache-${++n}`);
    await db.documents.bulkPut([
      { id: "ws-scope", kind: "workspace", folderId: "f-child" },
      { id: "pdf-child", kind: "pdf", parentWorkspaceId: "ws-scope" },
      { id: "ws-cached", kind: "workspace" },
      { id: "ws-versioned", kind: "workspace" },
      { id: "ws-legacy", kind: "workspace" },
      { id: "ws-synced", kind: "workspace", syncState: "synced" },
      { id: "ws-local", kind: "workspace", syncState: "local-only" },
      { id: "ws-owned", kind: "workspace", ownerAccountId: "acct-c" },
    ]);
    await db.folders.bulkPut([
      { id: "f-root", name: "根", parentId: null },
      { id: "f-child", name: "子", parentId: "f-root" },
      { id: "f-synced", name: "同步", parentId: null },
    ]);
    await db.syncVersions.bulkPut([
      { key: "scope-b:documents:ws-versioned", documentId: "ws-versioned" },
      { key: "scope-b:folders:f-synced", documentId: "" },
    ]);
    await db.kv.bulkPut([
      { key: "account-session:last-account", value: "acct-last" },
      { key: "workspace-sync-owner:scope-a", value: "acct-a" },
      {
        key: "workspace-sync:scope-a",
        value: { workspaceId: "ws-scope", cachedWorkspaces: { "ws-cached": 1 } },
      },
      { key: "workspace-sync-owner:scope-b", value: "acct-b" },
      { key: "workspace-sync:scope-b", value: {} },
      { key: "workspace-sync:scope-l", value: { localWorkspaces: { "ws-legacy": 1 } } },
      { key: "workspace-sync-account", value: { scope: "scope-l", accountId: "acct-l" } },
    ]);
    const owners = await attributeOwnership(db, "acct-now");
    const ownerOf = async (id: string) => (await db.documents.get(id))?.ownerAccountId;
    expect(
      Object.fromEntries(
        await Promise.all(
          [
            "ws-scope",
            "pdf-child",
            "ws-cached",
            "ws-versioned",
            "ws-legacy",
            "ws-synced",
            "ws-local",
            "ws-owned",
          ].map(async (id) => [id, await ownerOf(id)]),
        ),
      ),
    ).toEqual({
      "ws-scope": "acct-a",
      "pdf-child": "acct-a",
      "ws-cached": "acct-a",
      "ws-versioned": "acct-b",
      "ws-legacy": "acct-l",
      // Server traces without a scope go to the last account; a local-only one stays unowned.
      "ws-synced": "acct-last",
      "ws-local": undefined,
      "ws-owned": "acct-c",
    });
    const folderOwner = async (id: string) => (await db.folders.get(id))?.ownerAccountId;
    expect([
      await folderOwner("f-child"),
      await folderOwner("f-root"),
      await folderOwner("f-synced"),
    ]).toEqual(["acct-a", "acct-a", "acct-b"]);
    expect(await db.kv.get("workspace-sync-account")).toBeUndefined();
    expect((await db.kv.get("workspace-sync-owner:scope-l"))?.value).toBe("acct-l");
    expect([...owners].sort()).toEqual(["acct-a", "acct-b", "acct-c", "acct-l", "acct-last"]);
    expect((await prepareLocalAccountCache(db, "acct-a")).hasForeignRecords).toBe(true);
    expect(hasForeignRecords()).toBe(true);
  });
});
