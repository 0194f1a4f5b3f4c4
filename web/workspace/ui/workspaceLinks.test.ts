import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore } from "../../store/testSupport";
import type { StoreDocument } from "../../store/types";
import { readBusNavigation } from "./workspaceLinks";

const doc = (id: string, extra: Partial<StoreDocument> = {}) =>
  ({ id, title: id, kind: "board", syncState: "synced", ...extra }) as StoreDocument;

beforeEach(async () => {
  await freshStore([
    doc("ws"),
    doc("binned", { trashedAt: 1 }),
    doc("child", { parentWorkspaceId: "ws" }),
  ]);
});

describe("a link to follow, from another window's bus message", () => {
  const message = {
    type: "spatial-link-navigate",
    workspaceId: "ws",
    target: {
      kind: "canvas-selection",
      targetId: "board:ws",
      docId: "ws",
      bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
    },
    targetWinId: "main",
  };
  it.each<[string, unknown, boolean]>([
    ["a sound one for the main window", message, true],
    ["one for no window in particular", { ...message, targetWinId: undefined }, true],
    ["one for a pop-out window", { ...message, targetWinId: "popout-1" }, false],
    ["another type", { ...message, type: "spatial-links-updated" }, false],
    ["a trashed workspace", { ...message, workspaceId: "binned" }, false],
    ["a child document", { ...message, workspaceId: "child" }, false],
    ["an unknown workspace", { ...message, workspaceId: "gone" }, false],
    ["a malformed anchor", { ...message, target: { ...message.target, bbox: null } }, false],
    ["not a record", null, false],
  ])("%s is followed: %s", (_, value, followed) => {
    const request = readBusNavigation(value);
    expect(request !== undefined).toBe(followed);
    if (followed) expect(request).toMatchObject({ workspaceId: "ws", target: message.target });
  });
});
