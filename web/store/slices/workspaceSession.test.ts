import "fake-indexeddb/auto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createSyncClient } from "../../sync/model/client";
import { startStandInServer, type StandInServer } from "../../sync/model/testSupport/standInServer";
import { readSyncQueue } from "../../sync/model/queue";
import { SESSION_STATE_ID, type SessionState } from "../../workspace/model/session";
import { listAllGroups } from "../../workspace/model/dockTree";
import { freshStore, type Counted } from "../testSupport";
import { useVelStore } from "../useVelStore";
import {
  childOf,
  configOf,
  docOf,
  importPdf,
  store,
  useManualClock,
} from "./testSupport/workspace";
import {
  HANDLED_SESSION_KEY,
  LOCAL_SESSION_KEY,
  REMOTE_SESSION_KEY,
  SESSION_SAVE_DELAY_MS,
  getDeviceId,
} from "./workspaceSession";

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore([]);
});

/** Waits for a condition that an asynchronous write makes true. */
async function until(check: () => Promise<boolean>, what: string) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const kv = async (key: string) => (await ctx.db.kv.get(key))?.value;
const sessionOps = async () =>
  (await ctx.db.syncOpsV2.toArray()).filter((op) => op.entityId === SESSION_STATE_ID);

function remoteRecord(fields: Partial<SessionState>): SessionState {
  return {
    id: SESSION_STATE_ID,
    kind: "session-state",
    view: "library",
    activeWorkspaceId: null,
    openWorkspaceIds: [],
    updatedAt: Date.now() + 60_000,
    deviceId: "other-device",
    ...fields,
  };
}

describe("saving this device's record", () => {
  it("stores one record and queues one put 1.5 s after the last of five navigations in a second", async () => {
    const clock = useManualClock();
    const first = await importPdf("一.pdf");
    const second = await importPdf("二.pdf");
    for (let i = 0; i < 5; i++) {
      if (i > 0) clock.advance(200);
      if (i % 2) store().openTab(first.id);
      else store().openTab(second.id);
    }
    clock.advance(SESSION_SAVE_DELAY_MS - 1);
    await new Promise((r) => setTimeout(r, 20));
    expect(await kv(LOCAL_SESSION_KEY)).toBeUndefined();
    clock.advance(1);
    await until(async () => (await kv(LOCAL_SESSION_KEY)) !== undefined, "the saved record");
    const record = (await kv(LOCAL_SESSION_KEY)) as SessionState;
    expect(record).toMatchObject({
      view: "workspace",
      activeWorkspaceId: second.id,
      openWorkspaceIds: [first.id, second.id],
      activeDocId: childOf(second.id)!.id,
      deviceId: await getDeviceId(ctx.db),
    });
    expect(Object.keys(record.dockLayouts!).sort()).toEqual([first.id, second.id].sort());
    const ops = await sessionOps();
    expect(ops).toHaveLength(1);
    expect(ops[0]).toMatchObject({ collection: "workspaces", action: "put" });
    expect((ops[0]!.value as SessionState).updatedAt).toBe(record.updatedAt);
    expect(store().userHasNavigatedLocally).toBe(true);
  });

  it("makes the device id once, whoever asks first", async () => {
    const ids = await Promise.all([getDeviceId(ctx.db), getDeviceId(ctx.db), getDeviceId(ctx.db)]);
    expect(new Set(ids).size).toBe(1);
    expect(await kv("velto-device-id")).toBe(ids[0]);
  });
});

describe("a record from another device", () => {
  beforeEach(() => useVelStore.setState({ libraryReady: true }));

  it.each([
    ["this device's own record", async () => ({ deviceId: await getDeviceId(ctx.db) })],
    ["a record older than the last navigation here", async () => ({ updatedAt: 1 })],
  ])("ignores %s and marks it handled", async (_name, fields) => {
    const root = await importPdf();
    store().goToLibrary();
    const record = remoteRecord({
      view: "workspace",
      activeWorkspaceId: root.id,
      openWorkspaceIds: [root.id],
      ...(await fields()),
    });
    expect(await store().receiveRemoteSession(record)).toBe(true);
    await store().checkRemoteSession();
    expect(store().activeTabId).toBeNull();
    expect(await kv(HANDLED_SESSION_KEY)).toBe(
      JSON.stringify([await getDeviceId(ctx.db), record.deviceId, record.updatedAt]),
    );
  });

  it("applies a newer record at once before anything was navigated here, and offers it after", async () => {
    const root = await importPdf();
    useVelStore.setState({
      openTabIds: [],
      activeTabId: null,
      userHasNavigatedLocally: false,
      localLastInteractionAt: 0,
    });
    await ctx.db.kv.delete(LOCAL_SESSION_KEY);
    const record = remoteRecord({
      view: "workspace",
      activeWorkspaceId: root.id,
      openWorkspaceIds: [root.id],
    });
    await store().receiveRemoteSession(record);
    await store().checkRemoteSession();
    expect(store().activeTabId).toBe(root.id);
    expect(store().openTabIds).toEqual([root.id]);

    store().goToLibrary();
    const later = remoteRecord({ ...record, updatedAt: record.updatedAt + 1 });
    await store().receiveRemoteSession(later);
    await store().checkRemoteSession();
    expect(store().activeTabId).toBeNull();
    expect(store().pendingRemoteHandoff).toEqual(later);
  });

  it("does nothing for a workspace not downloaded yet, and applies it once it is here", async () => {
    useVelStore.setState({ userHasNavigatedLocally: false, localLastInteractionAt: 0 });
    const record = remoteRecord({
      view: "workspace",
      activeWorkspaceId: "not-here-yet",
      openWorkspaceIds: ["not-here-yet"],
    });
    await store().receiveRemoteSession(record);
    await store().checkRemoteSession();
    expect(await kv(HANDLED_SESSION_KEY)).toBeUndefined();
    const root = await importPdf();
    useVelStore.setState({
      userHasNavigatedLocally: false,
      localLastInteractionAt: 0,
      activeTabId: null,
    });
    await ctx.db.kv.delete(LOCAL_SESSION_KEY);
    await store().receiveRemoteSession({
      ...record,
      activeWorkspaceId: root.id,
      openWorkspaceIds: [root.id],
      updatedAt: record.updatedAt + 1,
    });
    await store().checkRemoteSession();
    expect(store().activeTabId).toBe(root.id);
  });

  it("opens page 30 of a 30-page document when the record says page 40", async () => {
    const root = await importPdf();
    const child = childOf(root.id)!;
    await store().updateDocument(child.id, { pageCount: 30 });
    useVelStore.setState({ userHasNavigatedLocally: false, localLastInteractionAt: 0 });
    await ctx.db.kv.delete(LOCAL_SESSION_KEY);
    await store().applySessionState(
      remoteRecord({
        view: "workspace",
        activeWorkspaceId: root.id,
        openWorkspaceIds: [root.id],
        activeDocId: child.id,
        activePage: 40,
      }),
    );
    expect((docOf(child.id).readingState as { page: number }).page).toBe(30);
    expect(store()).toMatchObject({
      activePdfDocId: child.id,
      pdfPageCount: 30,
      pdfCurrentPage: 30,
      pdfJumpRequest: { page: 30, docId: child.id },
    });
    const stored = await ctx.db.documents.get(child.id);
    expect((stored?.readingState as { page: number }).page).toBe(30);
  });

  it("keeps the newest remote record and refuses an invalid one", async () => {
    const newer = remoteRecord({ updatedAt: 2000 });
    expect(await store().receiveRemoteSession(newer)).toBe(true);
    expect(await store().receiveRemoteSession(remoteRecord({ updatedAt: 1000 }))).toBe(false);
    expect(await store().receiveRemoteSession({ ...newer, activePage: 0 })).toBe(false);
    expect(await kv(REMOTE_SESSION_KEY)).toEqual(newer);
    await store().receiveRemoteSessionDelete(1500);
    expect(await kv(REMOTE_SESSION_KEY)).toEqual(newer);
    await store().receiveRemoteSessionDelete(2000);
    expect(await kv(REMOTE_SESSION_KEY)).toBeUndefined();
  });
});

describe("the record over the wire", () => {
  let server: StandInServer;

  beforeAll(async () => {
    server = await startStandInServer("tok");
  }, 30_000);

  afterAll(() => {
    server.stop();
  });

  it("carries device A's layout to device B through the stand-in server", async () => {
    const clock = useManualClock();
    const root = await importPdf();
    await store().setWorkspaceDockPreset(root.id, "split-2");
    store().openTab(root.id);
    clock.advance(SESSION_SAVE_DELAY_MS);
    await until(async () => (await sessionOps()).length === 1, "A's queued record");
    const layoutOnA = configOf(root.id);
    const rows = [
      await ctx.db.documents.get(root.id),
      await ctx.db.documents.get(childOf(root.id)!.id),
    ];
    const client = createSyncClient({ serverUrl: server.url, authToken: "tok" });
    const queued = (await readSyncQueue(ctx.db.syncOpsV2)).filter(
      (op) => op.entityId === SESSION_STATE_ID,
    );
    await client.pushOperations(queued);

    // Device B: its own database, holding the same workspace as a sync brought it.
    const b = await freshStore([]);
    await b.db.documents.bulkPut(rows.map((row) => ({ ...row!, workspace: undefined })));
    await store().initLibrary();
    expect(listAllGroups(configOf(root.id).dockRoot)).toHaveLength(1);
    const pulled = await client.pullOperations(0);
    for (const op of pulled.operations) {
      if (op.entityId === SESSION_STATE_ID) await store().receiveRemoteSession(op.value);
    }
    await store().checkRemoteSession();
    await store().waitForWorkspaceWrites();
    expect(store().activeTabId).toBe(root.id);
    expect(configOf(root.id).dockRoot).toEqual(layoutOnA.dockRoot);
    expect(configOf(root.id).dockPreset).toBe("split-2");
    const stored = (await b.db.documents.get(root.id))!.workspace as typeof layoutOnA;
    expect(stored.dockRoot).toEqual(layoutOnA.dockRoot);
  });
});
