import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { findDockTab, listAllGroups, listDockTabs } from "../../workspace/model/dockTree";
import { guestDockKey } from "../../workspace/model/guestLayout";
import { freshStore, published, type Counted } from "../testSupport";
import { beGuest, childOf, configOf, docOf, importPdf, store } from "./testSupport/workspace";
import { guestLayoutStore } from "./workspaceViewState";

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore([]);
});

const companionOf = (workspaceId: string) =>
  configOf(workspaceId).resources.find((r) => r.kind === "companion")!;

describe("dock actions", () => {
  it("keeps a guest's tab drag in the guest's own layout and writes nothing to the workspace", async () => {
    const root = await importPdf();
    const pdf = childOf(root.id)!;
    const before = docOf(root.id);
    const stored = await ctx.db.documents.get(root.id);
    beGuest(root.id, "edit");
    const group = configOf(root.id).activeGroupId;
    await store().moveWorkspaceTab(root.id, group, "right", pdf.id);
    await store().waitForWorkspaceWrites();
    const layout = guestLayoutStore().read(guestDockKey("share-token", root.id));
    expect(listAllGroups(layout!.dockRoot)).toHaveLength(2);
    expect(docOf(root.id)).toBe(before);
    expect(await ctx.db.documents.get(root.id)).toEqual(stored);
  });

  it("opens page notes pinned to page 5 when their page is revealed, in the active group", async () => {
    const root = await importPdf();
    const pdf = childOf(root.id)!;
    const group = await store().revealTarget(root.id, `pdf-scratch-page:${pdf.id}:5`);
    const config = configOf(root.id);
    expect(group).toBe(config.activeGroupId);
    const tab = findDockTab(config.dockRoot, `companion:${pdf.id}`)!.tab;
    expect(tab).toMatchObject({ kind: "companion-notes", followMode: "pinned", pinnedPage: 5 });
  });

  it("posts a pin once: pinning notes to the page they are pinned to changes nothing", async () => {
    const root = await importPdf();
    await store().openResource(root.id, companionOf(root.id).id);
    const config = configOf(root.id);
    const tab = listDockTabs(config.dockRoot).find((t) => t.kind === "companion-notes")!;
    const pins = () => published.filter((m) => m.type === "companion-pin-sync");
    await store().setCompanionPin(root.id, config.activeGroupId, tab.id, 3);
    expect(pins()).toEqual([
      expect.objectContaining({ tabId: tab.id, followMode: "pinned", pinnedPage: 3 }),
    ]);
    const pinned = docOf(root.id);
    await store().setCompanionPin(root.id, config.activeGroupId, tab.id, 3);
    expect(pins()).toHaveLength(1);
    expect(docOf(root.id)).toBe(pinned);
  });

  it("shows a transient reveal without writing it", async () => {
    const root = await importPdf();
    const canvas = configOf(root.id).resources.find((r) => r.kind === "canvas")!;
    const stored = await ctx.db.documents.get(root.id);
    const group = await store().revealTarget(root.id, `board:${root.id}`, undefined, {
      transient: true,
    });
    await store().waitForWorkspaceWrites();
    const shown = configOf(root.id);
    const active = listAllGroups(shown.dockRoot).find((g) => g.id === group)!;
    expect(active.activeTabId).toBe(canvas.id);
    expect(await ctx.db.documents.get(root.id)).toEqual(stored);
  });
});
