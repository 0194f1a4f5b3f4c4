import { describe, expect, it } from "vitest";
import {
  checkRemoteSessionStep,
  clampSessionPage,
  decideHandoff,
  handledSessionKey,
  isSessionStateOp,
  isValidSessionState,
  mayReplaceLocalSession,
  planSessionApply,
  sessionSnapshot,
  shouldDeleteRemoteSession,
  shouldStoreRemoteSession,
  type RemoteSessionCheck,
  type SessionState,
} from "./session";
import { resolveWorkspace } from "./resolve";
import { listDockTabs } from "./dockTree";
import { board, child, group } from "./testSupport/fixtures";

const root = board("w");
const pdf = child("d", "w", { pageCount: 30 });
const docs = [root, pdf];
const layout = {
  dockRoot: group("p0", [{ id: "w", kind: "canvas", canvasId: "w" }]),
  activeGroupId: "p0",
};
const record = (fields: Partial<SessionState> = {}): SessionState => ({
  id: "__session_state__",
  kind: "session-state",
  view: "workspace",
  activeWorkspaceId: "w",
  openWorkspaceIds: ["w"],
  updatedAt: 100,
  deviceId: "other",
  ...fields,
});

describe("isValidSessionState", () => {
  it.each<[string, unknown]>([
    ["activePage 0", record({ activePage: 0 })],
    ["an empty deviceId", record({ deviceId: "" })],
    [
      "a layout whose active group is not in its tree",
      record({ dockLayouts: { w: { ...layout, activeGroupId: "zz" } } }),
    ],
    [
      "a layout with an unknown preset",
      record({ dockLayouts: { w: { ...layout, dockPreset: "quad" as never } } }),
    ],
    ["layouts as a list", { ...record(), dockLayouts: [layout] }],
    ["another id", { ...record(), id: "x" }],
    ["an unknown view", { ...record(), view: "reader" }],
    ["a non-string open id", { ...record(), openWorkspaceIds: [1] }],
    ["an infinite time", record({ updatedAt: Infinity })],
  ])("refuses %s", (_, value) => {
    expect(isValidSessionState(value)).toBe(false);
  });

  it("accepts a full record", () => {
    expect(
      isValidSessionState(record({ activeDocId: "d", activePage: 3, dockLayouts: { w: layout } })),
    ).toBe(true);
  });

  it.each([
    [
      { collection: "workspaces", documentId: "__session_state__", entityId: "__session_state__" },
      true,
    ],
    [
      {
        collection: "sessionState",
        documentId: "__session_state__",
        entityId: "__session_state__",
      },
      true,
    ],
    [
      { collection: "documents", documentId: "__session_state__", entityId: "__session_state__" },
      false,
    ],
    [{ collection: "workspaces", documentId: "w", entityId: "__session_state__" }, false],
  ])("%j is a session operation: %s", (op, expected) => {
    expect(isSessionStateOp(op)).toBe(expected);
  });
});

describe("storing records", () => {
  it.each<[string, unknown, unknown, boolean]>([
    ["a first record", record(), undefined, true],
    ["a newer record", record({ updatedAt: 200 }), record(), true],
    ["an older record", record({ updatedAt: 50 }), record(), false],
    ["the same record again", record(), record(), false],
    ["another device at the same time", record({ deviceId: "third" }), record(), true],
    ["an invalid record", { ...record(), kind: "x" }, undefined, false],
  ])("stores %s as the remote record: %s", (_, incoming, stored, expected) => {
    expect(shouldStoreRemoteSession(incoming, stored)).toBe(expected);
  });

  it("never lets an older local record overwrite a newer one", () => {
    expect(mayReplaceLocalSession(record({ updatedAt: 200 }), record())).toBe(false);
    expect(mayReplaceLocalSession(record(), record({ updatedAt: 200 }))).toBe(true);
    expect(mayReplaceLocalSession("garbage", record())).toBe(true);
  });

  it("removes the remote record for a delete unless the stored one is newer", () => {
    expect(shouldDeleteRemoteSession(record(), 100)).toBe(true);
    expect(shouldDeleteRemoteSession(record(), 99)).toBe(false);
    expect(shouldDeleteRemoteSession(null, 0)).toBe(true);
  });
});

describe("deciding", () => {
  it.each<[string, SessionState | null, number, boolean, string]>([
    ["no record", null, 0, false, "ignore"],
    ["a record of this device", record({ deviceId: "me" }), 0, false, "ignore"],
    ["a record not newer than the threshold", record(), 100, false, "ignore"],
    ["a newer record before any navigation", record(), 99, false, "apply"],
    ["a newer record after navigating", record(), 99, true, "notify"],
  ])("%s: %s", (_, remote, threshold, notify, action) => {
    expect(decideHandoff(remote, "me", threshold, notify).action).toBe(action);
  });

  const check = (fields: Partial<RemoteSessionCheck>): RemoteSessionCheck => ({
    remote: record(),
    local: undefined,
    handled: undefined,
    deviceId: "me",
    libraryReady: true,
    localLastInteractionAt: 0,
    userHasNavigatedLocally: false,
    isLiveWorkspace: (id) => id === "w",
    ...fields,
  });

  it.each<[string, Partial<RemoteSessionCheck>, string, boolean]>([
    ["applies at start-up", {}, "apply", true],
    ["offers after local navigation", { userHasNavigatedLocally: true }, "notify", true],
    ["ignores an own record and marks it", { remote: record({ deviceId: "me" }) }, "ignore", true],
    [
      "ignores a record older than the local one and marks it",
      { local: record({ deviceId: "me", updatedAt: 150 }) },
      "ignore",
      true,
    ],
    [
      "ignores one older than the last interaction",
      { localLastInteractionAt: 500 },
      "ignore",
      true,
    ],
    ["waits for a workspace not downloaded yet", { isLiveWorkspace: () => false }, "none", false],
    ["does nothing before the library is loaded", { libraryReady: false }, "none", false],
    [
      "does nothing for a handled record",
      { handled: handledSessionKey("me", record()) },
      "none",
      false,
    ],
    ["does nothing for an invalid record", { remote: { view: "library" } }, "none", false],
  ])("%s", (_, fields, action, marks) => {
    const step = checkRemoteSessionStep(check(fields));
    expect(step.action).toBe(action);
    expect("handledKey" in step).toBe(marks);
    const remote = (fields.remote as SessionState | undefined) ?? record();
    if ("handledKey" in step)
      expect(step.handledKey).toBe(JSON.stringify(["me", remote.deviceId, 100]));
  });
});

describe("applying", () => {
  it("opens page 30 for a remote page 40 of a 30-page document", () => {
    const plan = planSessionApply(record({ activeDocId: "d", activePage: 40 }), docs, [])!;
    expect(plan.activeDoc).toEqual({ doc: pdf, page: 30 });
  });

  it.each([
    [40, 30, 30],
    [4, 30, 4],
    [7, 0, 7],
    [0, 30, null],
    [null, 30, null],
  ])("page %s of %s opens %s", (page, count, expected) => {
    expect(clampSessionPage(page, count)).toBe(expected);
  });

  it("reveals the document's first page when the record has no layout for the workspace", () => {
    const plan = planSessionApply(record({ activeDocId: "d" }), docs, [])!;
    const [write] = plan.configWrites;
    expect(write!.workspaceId).toBe("w");
    expect(listDockTabs(write!.config.dockRoot).map((t) => t.id)).toContain("d");
  });

  it("writes a layout only when it differs from the current one", () => {
    const current = resolveWorkspace(root, docs);
    const same = {
      dockRoot: current.dockRoot,
      activeGroupId: current.activeGroupId,
      dockPreset: current.dockPreset,
    };
    expect(planSessionApply(record({ dockLayouts: { w: same } }), docs, [])!.configWrites).toEqual(
      [],
    );
    const other = {
      dockRoot: group("x", [{ id: "d", kind: "pdf", docId: "d" }]),
      activeGroupId: "x",
    };
    const [write] = planSessionApply(record({ dockLayouts: { w: other } }), docs, [])!.configWrites;
    expect(write!.config.activeGroupId).toBe("x");
  });

  it("keeps only live workspaces open, adds the active one and moves it to the front of the recent list", () => {
    const plan = planSessionApply(
      record({ openWorkspaceIds: ["gone", "w", "w", "d"] }),
      [...docs, board("v")],
      ["v", "w"],
    )!;
    expect(plan).toMatchObject({ openTabIds: ["w"], activeTabId: "w", recentIds: ["w", "v"] });
  });

  it("does nothing for a workspace that is not on this device, and shows the library otherwise", () => {
    expect(planSessionApply(record({ activeWorkspaceId: "gone" }), docs, [])).toBeUndefined();
    const library = planSessionApply(record({ view: "library", activeWorkspaceId: null }), docs, [
      "w",
    ])!;
    expect(library).toMatchObject({ activeTabId: null, recentIds: ["w"], openTabIds: ["w"] });
  });
});

describe("publishing", () => {
  it("records the open workspaces' layouts, the focused document and its page", () => {
    const reading = child("d", "w", { readingState: { page: 6 } });
    const snapshot = sessionSnapshot([root, reading], ["w", "missing"], "w");
    const current = resolveWorkspace(root, [root, reading]);
    expect(snapshot).toEqual({
      view: "workspace",
      activeWorkspaceId: "w",
      openWorkspaceIds: ["w", "missing"],
      activeDocId: "d",
      activePage: 6,
      dockLayouts: { w: { dockRoot: current.dockRoot, activeGroupId: "p0", dockPreset: "single" } },
    });
    expect(
      isValidSessionState({
        ...snapshot,
        id: "__session_state__",
        kind: "session-state",
        updatedAt: 1,
        deviceId: "me",
      }),
    ).toBe(true);
  });
});
