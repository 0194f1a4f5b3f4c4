import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { DEFAULT_LAYERS } from "../core/layers";
import { VeltoDB } from "../db/schema";
import type { BusMessage } from "../platform/busMessages";
import { createMultiWindowBus, type BusWindow } from "../platform/multiWindowBus";
import { storeService, type StoreServices } from "../store/services";
import { useVelStore } from "../store/useVelStore";
import { syncSeams } from "../sync/model/seams";
import { bootStore } from "./boot";

// Two windows of one origin talk over Node's real BroadcastChannel.
const busWindow: BusWindow = {
  BroadcastChannel: globalThis.BroadcastChannel,
  addEventListener: () => {},
  removeEventListener: () => {},
};

const STORE_SERVICES: (keyof StoreServices)[] = [
  "db",
  "publish",
  "downloadBlob",
  "persistence",
  "awaitDocumentWrites",
  "activeWorkspaceId",
];
const SYNC_SEAMS = ["storeDocuments", "activeWorkspaceId", "onDemandCacheLimits"] as const;

// The cases run in order: the first ones see this file's modules before boot.
describe("before boot", () => {
  it.each(STORE_SERVICES)("the store service %s throws with its name", (name) => {
    expect(() => storeService(name)).toThrow(`store service ${name} is not set`);
  });

  it.each(SYNC_SEAMS)("the sync seam %s throws with its name", (name) => {
    expect(() => syncSeams[name]()).toThrow(`sync seam ${name} is not set`);
  });

  it("an edit cannot be made, so none is lost unseen", () => {
    useVelStore.setState({ hydrated: true, layers: DEFAULT_LAYERS });
    expect(() =>
      useVelStore.getState().addNote({ id: "n0", targetId: "board:d1", content: "x" }),
    ).toThrow("store service persistence is not set");
    expect(useVelStore.getState().notesByTarget).toEqual({});
  });
});

describe("after boot", () => {
  it("sets every service: an edit is written to the given database and posted to the other windows", async () => {
    const db = new VeltoDB(`boot-${Math.random()}`);
    const other = createMultiWindowBus(busWindow);
    const received: BusMessage[] = [];
    const off = other.subscribe((m) => received.push(m));
    const persistence = bootStore({ db: () => db, bus: createMultiWindowBus(busWindow) });

    for (const name of STORE_SERVICES) expect(() => storeService(name)).not.toThrow();
    expect(storeService("persistence")).toBe(persistence);

    useVelStore.setState({
      documents: [{ id: "d1", title: "画布", kind: "board", syncState: "local-only" }],
      activeTabId: "d1",
    });
    expect(syncSeams.storeDocuments()).toEqual(useVelStore.getState().documents);
    expect(syncSeams.activeWorkspaceId()).toBe("d1");
    expect(storeService("activeWorkspaceId")()).toBe("d1");
    expect(syncSeams.keepWorkspaceBlobLocal).toEqual(expect.any(Function));
    expect(syncSeams.onDemandCacheLimits()).toEqual({
      maxBytes: 2 * 1024 * 1024 * 1024,
      ttlDays: 14,
    });

    expect(useVelStore.getState().addNote({ id: "n1", targetId: "board:d1", content: "x" })).toBe(
      true,
    );
    await persistence.flushPersistence();
    expect(await db.notes.get("n1")).toMatchObject({ content: "x" });
    // The document is local-only, as the store knows it: nothing is queued for sync.
    expect(await db.syncOpsV2.count()).toBe(0);
    for (let i = 0; i < 50 && received.length === 0; i++)
      await new Promise((r) => setTimeout(r, 10));
    off();
    expect(received).toEqual([
      expect.objectContaining({ type: "vel-target-updated", targetId: "board:d1", docId: "d1" }),
    ]);
  });
});
