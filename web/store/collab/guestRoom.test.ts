import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RoomSocket } from "../../collab/model/roomClient";
import type { ShareBootstrap } from "../../collab/model/shareClient";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import { systemClock } from "../../core/clock";
import { currentDatabase, isCurrentDatabase, mainDatabase } from "../../db/database";
import { GUEST_DATABASE_PREFIX } from "../../db/schema";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { activeWorkspaceIdOf } from "../guards";
import { PersistencePipeline } from "../persistence";
import { persistenceHost } from "../persistenceHost";
import { configureStoreServices } from "../services";
import type { StoreDocument } from "../types";
import { SETTINGS_KV_KEY } from "../appSettings";
import { newDocumentRecord } from "../libraryRecords";
import { flushPersistence, INITIAL_STORE_DATA, useVelStore } from "../useVelStore";
import {
  getGuestRoomAccountSettings,
  leaveActiveGuestRoom,
  prepareGuestCollabRoom,
  type GuestRoom,
} from "./guestRoom";
import { FakeSocket } from "./testSupport";

// The guest room over the page's real database switch: the store's database
// is whichever is current, as at boot, so swapping over and back is the
// application's own.
const store = () => useVelStore.getState();
const WS = "ws-shared";
const CANVAS = `board:${WS}`;
const SETTINGS = {
  syncEnabled: true,
  serverUrl: "https://sync.test",
  authToken: "acct-token",
  accountId: "acct-1",
  defaultSyncMode: "cloud" as const,
  accountProfile: { nickname: "我" },
};
const MINE: StoreDocument = {
  id: "mine",
  title: "我的工作区",
  kind: "board",
  syncState: "synced",
  workspace: { resources: [] },
};

const record = (id: string, title: string) => ({
  ...newDocumentRecord({
    kind: "board",
    title,
    now: 1000,
    settings: { defaultSyncMode: "local", authToken: "", accountId: "" },
    mainDatabase: false,
  }),
  id,
});

const SHARE = {
  workspaceId: WS,
  allowMathOcr: false,
  expiresAt: null,
  hasPassword: false,
};

function bootstrap(extra: Partial<ShareBootstrap> = {}): ShareBootstrap {
  return {
    share: { ...SHARE, id: "share-1", permission: "edit" },
    cursor: 3,
    workspace: { ...record(WS, "共享的工作区"), workspace: { resources: [] } },
    documents: [],
    strokes: [],
    notes: [],
    clips: [],
    images: [],
    spatialLinks: [],
    blobHashes: [],
    participants: [],
    ...extra,
  };
}

const stroke = (id: string, extra: Record<string, unknown> = {}) =>
  ({ ...makeStroke({ id, targetId: CANVAS as never }), ...extra }) as unknown as Record<
    string,
    unknown
  >;

async function guestDatabases(): Promise<string[]> {
  return (await indexedDB.databases())
    .map((d) => d.name ?? "")
    .filter((name) => name.startsWith(GUEST_DATABASE_PREFIX));
}

const prepare = (options: Partial<Parameters<typeof prepareGuestCollabRoom>[0]> = {}) =>
  prepareGuestCollabRoom(
    {
      serverUrl: "https://sync.test",
      token: "share-token",
      nickname: "访客",
      bootstrap: bootstrap(),
      ...options,
    },
    {
      WebSocketImpl: FakeSocket as unknown as new (url: string) => RoomSocket,
      fetchBootstrap: async () => bootstrap(),
      requestFrame: (run) => frames.push(run),
    },
  );

let frames: Array<() => void> = [];
const runFrames = () => {
  for (const run of frames.splice(0)) run();
};

beforeEach(async () => {
  frames = [];
  configureStoreServices({
    db: currentDatabase,
    publish: () => {},
    persistence: new PersistencePipeline(persistenceHost(useVelStore)),
    awaitDocumentWrites: () => store().waitForWorkspaceWrites(),
    activeWorkspaceId: () => activeWorkspaceIdOf(store()),
    clock: systemClock,
  });
  const main = mainDatabase();
  await main.open();
  await Promise.all(main.tables.map((t) => t.clear()));
  await main.documents.put(MINE as never);
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE });
  useVelStore.setState({
    ...INITIAL_STORE_DATA,
    hydrated: true,
    libraryReady: true,
    documents: [MINE],
    openTabIds: ["mine"],
    activeTabId: "mine",
    recentIds: ["mine"],
    workspaceSettings: SETTINGS,
  });
});

afterEach(async () => {
  await leaveActiveGuestRoom();
  FakeSocket.all = [];
});

describe("a guest room", () => {
  it("shows only the shared workspace, and leaving gives back the library, tabs and settings", async () => {
    const before = store();
    let shown = false;
    const room = await prepare({
      onSnapshotReady: () => (shown = true),
      bootstrap: bootstrap({
        share: {
          ...SHARE,
          id: "share-1",
          permission: "edit",
          protect_owner_layer: true,
          allow_fork_export: false,
        },
      }),
    });
    room.connect(3);
    // What the link allows, as the layers and the save-a-copy button read it.
    expect(store()).toMatchObject({
      isSharedWorkspace: true,
      protectOwnerLayer: true,
      allowForkExport: false,
    });

    expect(shown).toBe(true);
    expect(isCurrentDatabase(mainDatabase())).toBe(false);
    expect(store().documents.map((d) => d.id)).toEqual([WS]);
    expect(store()).toMatchObject({ openTabIds: [WS], activeTabId: WS, recentIds: [] });
    expect(store().workspaceSettings).toMatchObject({ authToken: "", syncEnabled: false });
    expect(store().workspaceSettings.serverUrl).toBe("https://sync.test");
    expect(useCollabStore.getState()).toMatchObject({ mode: "guest", shareToken: "share-token" });
    expect(getGuestRoomAccountSettings()).toEqual(SETTINGS);
    expect(await guestDatabases()).toHaveLength(1);
    expect(new URL(FakeSocket.all[0]!.url).searchParams.get("nickname")).toBe("访客");

    await leaveActiveGuestRoom();

    expect(isCurrentDatabase(mainDatabase())).toBe(true);
    expect(store().documents).toBe(before.documents);
    expect(store()).toMatchObject({
      openTabIds: ["mine"],
      activeTabId: "mine",
      recentIds: ["mine"],
      hydratingWorkspaceIds: [],
    });
    expect(store().workspaceSettings).toEqual(SETTINGS);
    expect(store()).toMatchObject({ isSharedWorkspace: false, allowForkExport: true });
    expect(useCollabStore.getState().mode).toBe("idle");
    expect(getGuestRoomAccountSettings()).toBeNull();
    expect(await guestDatabases()).toEqual([]);
  });

  it("comes back signed out when the account session ended inside the room", async () => {
    await prepare();
    await sessionGuard().endSession("keep-locked", false);
    expect(getGuestRoomAccountSettings()).toBeNull();

    await leaveActiveGuestRoom();

    expect(isCurrentDatabase(mainDatabase())).toBe(true);
    expect(store().workspaceSettings).toMatchObject({ authToken: "", syncEnabled: false });
    expect(store().workspaceSettings).not.toHaveProperty("accountId");
    expect(store().workspaceSettings).not.toHaveProperty("accountProfile");
    expect(store().workspaceSettings.serverUrl).toBe("https://sync.test");
    expect(store().hydrated).toBe(true);
    await vi.waitFor(() => expect(store().libraryReady).toBe(true));
    // What is stored says so too, so the next start is signed out as well.
    await flushPersistence();
    const stored = (await mainDatabase().kv.get(SETTINGS_KV_KEY))?.value as {
      workspaceSettings?: Record<string, unknown>;
    };
    expect(stored.workspaceSettings).toMatchObject({ authToken: "", syncEnabled: false });
    expect(await guestDatabases()).toEqual([]);
    sessionGuard().markSessionReady();
  });

  it("leaves the previous room before preparing the next, and a failing preparation leaves nothing", async () => {
    await prepare();
    const other = bootstrap({ share: { ...SHARE, id: "share-2", permission: "view" } });
    await prepare({ bootstrap: other });
    expect(await guestDatabases()).toHaveLength(1);
    expect(useCollabStore.getState().shareId).toBe("share-2");

    const broken = bootstrap({ workspace: { id: "another", kind: "board", title: "x" } });
    await expect(prepare({ bootstrap: broken })).rejects.toThrow("共享工作区数据无效");
    expect(await guestDatabases()).toEqual([]);
    expect(isCurrentDatabase(mainDatabase())).toBe(true);
    expect(store().activeTabId).toBe("mine");
  });

  it("holds a live patch of a stroke whose surface is still downloading until its chunk", async () => {
    const room: GuestRoom = await prepare();
    room.connect(3);
    const socket = FakeSocket.all[0]!;
    socket.welcome({
      cursor: 3,
      participants: [{ clientId: "owner-1", nickname: "房主", role: "owner" }],
    });
    socket.receive({
      type: "op",
      clientId: "owner-1",
      op: {
        opId: "op-9",
        cursor: 4,
        documentId: WS,
        collection: "strokes",
        entityId: "s1",
        timestamp: 50,
        action: "patch",
        value: { id: "s1", targetId: CANVAS, cluster_id: "c-live" },
      },
    });
    const db = currentDatabase();
    // The patch went through the bridge's queue; the chunk takes the same queue after it.
    await room.hydrateTargetChunk({
      targetId: CANVAS,
      strokes: [stroke("s1", { cluster_id: null }), stroke("s2")],
      notes: [],
      clips: [],
      images: [],
      docRefs: [],
      pageFrames: [],
    } as never);
    expect(await db.strokes.get("s1")).toMatchObject({ cluster_id: "c-live" });
    expect(await db.strokes.get("s2")).toBeTruthy();
  });

  it("re-reads the workspace once per frame however many chunks arrive in it", async () => {
    const room = await prepare();
    const hydrate = vi.spyOn(store(), "hydrateWorkspace");
    useVelStore.setState({ hydrateWorkspace: hydrate as never });
    const chunk = (id: string) =>
      ({
        targetId: CANVAS,
        strokes: [stroke(id)],
        notes: [],
        clips: [],
        images: [],
        docRefs: [],
        pageFrames: [],
      }) as never;
    await room.hydrateTargetChunk(chunk("a"));
    await room.hydrateTargetChunk(chunk("b"));
    await room.applyMetaChunk({ spatialLinks: [] });
    expect(hydrate).not.toHaveBeenCalled();
    runFrames();
    expect(hydrate).toHaveBeenCalledTimes(1);
    expect(hydrate).toHaveBeenCalledWith(WS, { force: true });
    await room.hydrateTargetChunk(chunk("c"));
    runFrames();
    expect(hydrate).toHaveBeenCalledTimes(2);
  });
});
