import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { freshStore, stroke, WORKSPACE } from "../testSupport";
import { storeDatabase } from "../services";
import { useVelStore } from "../useVelStore";
import { setRestoreContentRefresh } from "./timeMachine";

const store = () => useVelStore.getState();
const OTHER = { ...WORKSPACE, id: "ws2", title: "另一个" };

beforeEach(async () => {
  const { db } = await freshStore([WORKSPACE, OTHER]);
  await db.documents.bulkPut([
    { ...WORKSPACE, workspace: { resources: [] } },
    { ...OTHER, workspace: { resources: [] } },
  ] as never[]);
  await db.strokes.put(stroke({ targetId: "board:ws1" }) as never);
  store().setOpenTabs({ openTabIds: ["ws1", "ws2"], activeTabId: "ws1" });
});

describe("the time machine's view state", () => {
  it("previews a snapshot of the open workspace and forgets it on a tab change", async () => {
    const taken = await store().takeWorkspaceSnapshot("ws1", "manual", "里程碑一");
    const [meta] = await store().refreshWorkspaceSnapshots("ws1");
    expect(meta).toMatchObject({ id: taken.id, label: "里程碑一", kind: "manual" });
    store().setTimeMachineOpen(true);
    await store().enterTimeMachinePreview(meta!);
    expect(store().timeMachinePreview).toMatchObject({ workspaceId: "ws1", showDiff: false });
    store().toggleTimeMachineDiff();
    expect(store().timeMachinePreview?.showDiff).toBe(true);
    store().setOpenTabs({ activeTabId: "ws2" });
    expect(store().timeMachineOpen).toBe(false);
    expect(store().timeMachinePreview).toBeNull();
  });

  it("drops a preview that finishes loading after the drawer closed", async () => {
    await store().takeWorkspaceSnapshot("ws1", "manual");
    const [meta] = await store().refreshWorkspaceSnapshots("ws1");
    store().setTimeMachineOpen(true);
    const loading = store().enterTimeMachinePreview(meta!);
    store().setTimeMachineOpen(false);
    await loading;
    expect(store().timeMachinePreview).toBeNull();
  });

  it("ends the preview of a snapshot that is deleted", async () => {
    await store().takeWorkspaceSnapshot("ws1", "manual");
    const [meta] = await store().refreshWorkspaceSnapshots("ws1");
    await store().enterTimeMachinePreview(meta!);
    await store().deleteWorkspaceSnapshot(meta!.id);
    expect(store().timeMachinePreview).toBeNull();
    expect(await store().refreshWorkspaceSnapshots("ws1")).toEqual([]);
  });
});

describe("restoring from the time machine", () => {
  afterEach(() => setRestoreContentRefresh(null));

  it("reloads through the content refresh it was given, after the rows are back", async () => {
    const taken = await store().takeWorkspaceSnapshot("ws1", "manual", "里程碑一");
    const db = storeDatabase();
    const [held] = await db.strokes.toArray();
    await db.strokes.clear();
    const seen: number[] = [];
    setRestoreContentRefresh(async () => {
      seen.push(await db.strokes.where("id").equals(String(held!.id)).count());
    });
    await store().restoreWorkspaceSnapshot("ws1", taken.id, "workspace");
    expect(seen).toEqual([1]);
    const kinds = (await store().refreshWorkspaceSnapshots("ws1")).map((s) => s.kind).sort();
    expect(kinds).toEqual(["manual", "safety"]);
  });
});
