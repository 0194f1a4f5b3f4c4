import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore, TARGET, WORKSPACE } from "../testSupport";
import { flushPersistence, useVelStore } from "../useVelStore";
import type { SpatialLink } from "../types";
import { INITIAL_LINK_DATA } from "./linkActions";

const store = () => useVelStore.getState();
const BOX = { minX: 0, minY: 0, maxX: 10, maxY: 10 };
const link: SpatialLink = {
  id: "l1",
  workspaceId: WORKSPACE.id,
  kind: "link",
  from: { kind: "canvas-selection", targetId: TARGET, docId: "doc1", bbox: BOX },
  to: { kind: "pdf-region", targetId: "pdf-page:pdf1:1", docId: "pdf1", bbox: BOX, pageNumber: 1 },
  createdAt: 1,
  updatedAt: 1,
};
const stored = () => store().spatialLinks.find((l) => l.id === "l1");

describe("link actions", () => {
  beforeEach(async () => {
    await freshStore();
    useVelStore.setState({ ...INITIAL_LINK_DATA });
  });

  it("adds, renames, moves a badge and deletes, each one workspace step", () => {
    expect(store().addSpatialLink(link)).toBe(true);
    expect(store().addSpatialLink(link)).toBe(false);
    store().renameSpatialLink("l1", "  定义  ");
    expect(stored()?.label).toBe("定义");
    store().updateSpatialAnchorOffset("l1", "from", { dx: 12, dy: -4 });
    expect(stored()?.from.badgeOffset).toEqual({ dx: 12, dy: -4 });
    expect(store().updateSpatialAnchorOffset("l1", "from", { dx: Number.NaN, dy: 0 })).toBe(false);
    store().updateSpatialAnchorOffset("l1", "from");
    expect(stored()?.from.badgeOffset).toBeUndefined();
    store().renameSpatialLink("l1", " ");
    expect(stored() && "label" in stored()!).toBe(false);
    expect(store().deleteSpatialLink("l1")).toBe(true);
    expect(stored()).toBeUndefined();
    expect(store().undo(undefined, WORKSPACE.id)).toBe(true);
    expect(stored()?.id).toBe("l1");
  });

  it("writes an implicit link without a history step when asked", async () => {
    expect(store().addSpatialLink({ ...link, id: "clip-link:c" }, { recordHistory: false })).toBe(
      true,
    );
    expect(store().undo(undefined, WORKSPACE.id)).toBe(false);
    await flushPersistence();
  });

  it("completes a draft into a link with the draft's source, and re-boxes only on its surface", () => {
    store().startLinkingDraft({
      workspaceId: WORKSPACE.id,
      source: link.from,
      suggestedLabel: "画布选区",
    });
    const made = store().completeLinkingDraft(link.to, "");
    expect(made).toMatchObject({
      workspaceId: WORKSPACE.id,
      kind: "link",
      from: link.from,
      to: link.to,
    });
    expect(store().linkingDraft).toBeNull();
    store().startSpatialLinkRebox({ linkId: made!.id, side: "from", targetId: "board:other" });
    expect(store().reboxingLink).toBeNull();
    store().startSpatialLinkRebox({ linkId: made!.id, side: "from", targetId: TARGET });
    expect(
      store().commitSpatialLinkRebox("board:other", { minX: 0, minY: 0, maxX: 5, maxY: 5 }),
    ).toBe(false);
    expect(store().commitSpatialLinkRebox(TARGET, { minX: 1, minY: 2, maxX: 5, maxY: 6 })).toBe(
      true,
    );
    expect(store().spatialLinks.find((l) => l.id === made!.id)?.from.bbox).toEqual({
      minX: 1,
      minY: 2,
      maxX: 5,
      maxY: 6,
    });
  });

  it("keeps the navigation history as a stack of copies", () => {
    const entry = {
      workspaceId: "ws1",
      paneId: "p0",
      docId: "doc1",
      targetId: TARGET,
      label: "画布",
      timestamp: 1,
    };
    store().pushNavHistory(entry);
    store().pushNavHistory({ ...entry, label: "二" });
    expect(store().popNavHistory()?.label).toBe("二");
    expect(store().popNavHistory()).toEqual(entry);
    expect(store().popNavHistory()).toBeUndefined();
  });
});
