import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_SELECTION_COLORS } from "../appSettings";
import { readSyncQueue } from "../../sync/model/queue";
import { freshStore, type Counted } from "../testSupport";
import { useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore();
  useVelStore.setState({
    selectionLockStrokeWidth: true,
    selectionColors: DEFAULT_SELECTION_COLORS,
    linkingDraft: null,
  });
});

describe("the canvas setters", () => {
  it.each([
    ["lasso", "select-lasso", 5],
    ["select-rect", "select-rect", -1],
    ["eraser", "eraser", 4],
    ["laser", "laser", -1],
    ["ballpoint", "ballpoint", -1],
  ])("setActiveTool(%s) makes %s the tool, at wheel slot %s", (tool, active, slot) => {
    store().setActiveTool(tool);
    expect(store().activeTool).toBe(active);
    expect(store().activeWheelSlotIndex).toBe(slot);
  });

  it("ignores a name that is no tool", () => {
    const before = useVelStore.getState();
    store().setActiveTool("crayon");
    expect(useVelStore.getState()).toBe(before);
  });

  it("takes the tool's default brush for a pen, and changes nothing when it is active", () => {
    store().setActiveTool("pencil");
    expect((store().activeBrushPreset as { kind: string }).kind).toBe("pencil");
    const before = useVelStore.getState();
    store().setActiveTool("pencil");
    expect(useVelStore.getState()).toBe(before);
  });

  it("toggles the stroke-width lock", () => {
    store().setSelectionLockStrokeWidth(false);
    expect(store().selectionLockStrokeWidth).toBe(false);
    store().setSelectionLockStrokeWidth(true);
    expect(store().selectionLockStrokeWidth).toBe(true);
  });

  it.each([
    [
      ["#112233", "#445566"],
      ["#112233", "#445566"],
    ],
    [["#112233", 7], DEFAULT_SELECTION_COLORS],
    ["#112233", DEFAULT_SELECTION_COLORS],
  ])("setSelectionColors(%j) keeps %j", (colors, kept) => {
    store().setSelectionColors(colors as never);
    expect(store().selectionColors).toEqual(kept);
  });

  it("queues the favourite colours for the account's other devices", async () => {
    store().setSelectionColors(["#112233", "#445566"]);
    store().setSelectionColors(["#778899"]);
    let queued: Awaited<ReturnType<typeof readSyncQueue>> = [];
    for (let i = 0; i < 100 && queued.length === 0; i++) {
      queued = (await readSyncQueue(ctx.db.syncOpsV2)).filter(
        (op) => op.collection === "preferences",
      );
      if (queued.length === 0) await new Promise((r) => setTimeout(r, 10));
    }
    // The later list replaces the earlier one in the queue.
    expect(queued.map((op) => [op.documentId, op.entityId, op.action, op.value])).toEqual([
      [
        "selectionColors",
        "selectionColors",
        "put",
        { id: "selectionColors", selectionColors: ["#778899"] },
      ],
    ]);
  });

  it("starts a link draft", () => {
    const draft = {
      workspaceId: "ws1",
      source: { targetId: "board:doc1", kind: "canvas-selection" },
      suggestedLabel: "画布选区",
    };
    store().startLinkingDraft(draft);
    expect(store().linkingDraft).toBe(draft);
  });
});
