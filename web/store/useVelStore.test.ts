import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { useCollabStore } from "../collab/model/useCollabStore";
import { layersOf } from "./guards";
import { HISTORY_LIMIT } from "./history";
import { CHILD, LAYERS, PDF, TARGET, WORKSPACE, freshStore, stroke } from "./testSupport";
import type { LayersChange } from "./types";
import { canUndo, useVelStore } from "./useVelStore";
import { isValidPackageLink } from "./veltoPackage";

const store = () => useVelStore.getState();

function opacityChange(opacity: number, previous: number, timestamp: number): LayersChange {
  const withOpacity = (o: number) =>
    LAYERS.map((l) => (l.id === "base" ? { ...l, opacity: o } : l));
  return {
    collection: "layers",
    docId: CHILD.id,
    before: { layers: withOpacity(previous), layerMode: "auto" },
    after: { layers: withOpacity(opacity), layerMode: "auto" },
    coalesceKey: "opacity:base",
    timestamp,
  };
}

const baseOpacity = () =>
  store()
    .documents.find((d) => d.id === CHILD.id)
    ?.layers?.find((l) => l.id === "base")?.opacity;

describe("history across the surface and workspace stacks", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("undoes the higher sequence number first and redoes the lower first", () => {
    const s = stroke();
    expect(store().addStroke(s)).toBe(true);
    expect(store().recordWorkspaceEdit("ws1", [opacityChange(0.5, 1, 1)])).toBe(true);
    const surfaceSeq = store().undoByTarget[TARGET]![0]!.seq;
    expect(store().workspaceUndoById.ws1![0]!.seq).toBe(surfaceSeq + 1);

    store().undo(TARGET);
    expect(baseOpacity()).toBe(1);
    expect(store().strokesByTarget[TARGET]).toHaveLength(1);
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]).toHaveLength(0);
    expect(canUndo(store(), TARGET)).toBe(false);

    store().redo(TARGET);
    expect(store().strokesByTarget[TARGET]).toHaveLength(1);
    expect(baseOpacity()).toBe(1);
    store().redo(TARGET);
    expect(baseOpacity()).toBe(0.5);
  });

  it("coalesces six quick opacity changes into one entry that keeps the first before", () => {
    let previous = 1;
    for (let i = 1; i <= 6; i++) {
      const next = 1 - i * 0.1;
      store().recordWorkspaceEdit("ws1", [opacityChange(next, previous, 1000 + i * 100)]);
      previous = next;
    }
    const stack = store().workspaceUndoById.ws1!;
    expect(stack).toHaveLength(1);
    const only = stack[0]!.changes[0] as LayersChange;
    expect(only.before.layers.find((l) => l.id === "base")?.opacity).toBe(1);
    store().undo(undefined, "ws1");
    expect(baseOpacity()).toBe(1);
  });

  it("does not coalesce across a gap above 800 ms or an edit in between", () => {
    store().recordWorkspaceEdit("ws1", [opacityChange(0.9, 1, 0)]);
    store().recordWorkspaceEdit("ws1", [opacityChange(0.8, 0.9, 801)]);
    store().addStroke(stroke());
    store().recordWorkspaceEdit("ws1", [opacityChange(0.7, 0.8, 900)]);
    expect(store().workspaceUndoById.ws1).toHaveLength(3);
  });

  it("keeps the last 200 entries of a stack", () => {
    const first = stroke();
    store().addStroke(first);
    for (let i = 0; i < HISTORY_LIMIT; i++) store().addStroke(stroke());
    const stack = store().undoByTarget[TARGET]!;
    expect(stack).toHaveLength(HISTORY_LIMIT);
    const inserted = stack.flatMap((e) =>
      e.changes.flatMap((c) => ("inserted" in c ? c.inserted.map((p) => p.entity.id) : [])),
    );
    expect(inserted).not.toContain(first.id);
    expect(inserted).toHaveLength(HISTORY_LIMIT);
  });

  it("discards a selection entry that would change nothing and undoes the next one", () => {
    const a = stroke();
    const b = stroke();
    store().addStroke(a);
    store().addStroke(b);
    store().setTargetSelection(TARGET, [a.id]);
    store().setTargetSelection(TARGET, [b.id], { previousIds: [b.id, a.id] });
    // The recorded entry would restore [b, a]; make the current selection already that.
    useVelStore.setState({ selectionByTarget: { [TARGET]: [b.id, a.id] } });
    const before = store().strokesByTarget[TARGET]!.length;
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]).toHaveLength(before - 1);
  });
});

describe("derived links", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("deleting a clip removes its derived link in the same entry; undo restores both", () => {
    const clip = {
      id: "c1",
      targetId: TARGET,
      sourceDocId: "pdf1",
      sourcePage: 3,
      sourceRect: { x: 1, y: 2, width: 3, height: 4 },
      createdAt: 1,
      updatedAt: 1,
    };
    expect(store().addClipCard(clip)).toBe(true);
    const link = store().spatialLinks.find((l) => l.id === "clip-link:c1");
    expect(link).toMatchObject({ kind: "clip", label: "讲义", workspaceId: "ws1" });
    expect(link?.from.targetId).toBe("pdf-page:pdf1:3");

    expect(store().deleteClipCard(TARGET, "c1")).toBe(true);
    expect(store().spatialLinks).toHaveLength(0);
    const entry = store().undoByTarget[TARGET]!.at(-1)!;
    expect(entry.changes.map((c) => c.collection)).toEqual(["clipsByTarget", "spatialLinks"]);

    store().undo(TARGET);
    expect(store().clipsByTarget[TARGET]!.map((c) => c.id)).toEqual(["c1"]);
    expect(store().spatialLinks.map((l) => l.id)).toEqual(["clip-link:c1"]);
    expect(store().spatialLinks[0]).toEqual(link);
  });
});

describe("guards", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it.each([
    { permission: "view", connectionStatus: "connected" },
    { permission: "edit", connectionStatus: "closed" },
  ] as const)("a guest with $permission while $connectionStatus changes nothing", (room) => {
    useCollabStore.setState({ mode: "guest", ...room });
    expect(store().addStroke(stroke())).toBe(false);
    expect(store().strokesByTarget[TARGET]).toBeUndefined();
    expect(store().undoByTarget[TARGET]).toBeUndefined();
  });

  it("a guest who may edit in an open room can draw", () => {
    useCollabStore.setState({ mode: "guest", permission: "edit", connectionStatus: "connected" });
    expect(store().addStroke(stroke())).toBe(true);
  });

  it("hidden authors and locked layers protect strokes from erasing", () => {
    const mine = stroke({ authorUserId: "me" });
    const theirs = stroke({ authorUserId: "them" });
    const locked = stroke({ layerId: "tool:gel" });
    store().addStroke(mine, "base");
    store().addStroke(theirs, "base");
    store().addStroke(locked, "tool:gel");
    useVelStore.setState({
      hiddenAuthorIds: ["them"],
      layers: LAYERS.map((l) => (l.id === "tool:gel" ? { ...l, locked: true } : l)),
    });
    expect(store().eraseStrokeIds(TARGET, [mine.id, theirs.id, locked.id])).toBe(true);
    expect(store().strokesByTarget[TARGET]!.map((s) => s.id)).toEqual([theirs.id, locked.id]);
  });

  it("an edit keeps a cloud-only or pinned-offline document's storage mode", async () => {
    await freshStore([
      { id: "ws1", title: "w", kind: "board", syncState: "cloud-only" },
      { ...CHILD, syncState: "pinned-offline" },
      { id: "doc2", title: "b", kind: "board", syncState: "synced" },
    ]);
    store().addStroke(stroke());
    store().addStroke(stroke({ targetId: "board:doc2" }));
    const states = Object.fromEntries(store().documents.map((d) => [d.id, d.syncState]));
    expect(states).toEqual({ ws1: "cloud-only", doc1: "pinned-offline", doc2: "unsynced" });
  });
});

describe("stroke replacement", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("slices take the replaced stroke's place and layer and undo brings it back", () => {
    const a = stroke();
    const b = stroke();
    const c = stroke();
    for (const s of [a, b, c]) store().addStroke(s, "base");
    const pieces = [stroke({ layerId: "other" }), stroke({ layerId: "other" })];
    expect(store().replaceStrokeWithSlices(TARGET, b.id, pieces)).toBe(true);
    const now = store().strokesByTarget[TARGET]!;
    expect(now.map((s) => s.id)).toEqual([a.id, pieces[0]!.id, pieces[1]!.id, c.id]);
    expect(now[1]!.layerId).toBe("base");
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]!.map((s) => s.id)).toEqual([a.id, b.id, c.id]);
  });

  it("refuses slices on another surface or that reuse another stroke's id", () => {
    const a = stroke();
    const b = stroke();
    store().addStroke(a);
    store().addStroke(b);
    expect(store().replaceStrokeWithSlices(TARGET, a.id, [stroke({ targetId: "board:x" })])).toBe(
      false,
    );
    expect(store().replaceStrokeWithSlices(TARGET, a.id, [{ ...b }])).toBe(false);
    expect(store().strokesByTarget[TARGET]!.map((s) => s.id)).toEqual([a.id, b.id]);
  });
});

describe("selection and card actions", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("duplicates into one entry with new ids and fresh stroke metadata", () => {
    const s = stroke({ cluster_id: "k", transcription: { text: "1" } });
    store().addStroke(s);
    store().addNote({
      id: "n1",
      targetId: TARGET,
      content: "笔记",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
    });
    const entries = store().undoByTarget[TARGET]!.length;
    const placed = store().strokesByTarget[TARGET]![0]!;
    const ids = store().duplicateSelection(TARGET, {
      strokes: [placed],
      notes: store().notesByTarget[TARGET],
    });
    expect(ids).toHaveLength(2);
    expect(ids).not.toContain(s.id);
    expect(store().undoByTarget[TARGET]).toHaveLength(entries + 1);
    const copy = store().strokesByTarget[TARGET]!.find((x) => x.id === ids[0])!;
    expect(copy).toMatchObject({ cluster_id: null, dirty: true, layerId: placed.layerId });
    expect(copy.transcription).toBeUndefined();
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]!.map((x) => x.id)).toEqual([s.id]);
  });

  it("transforms in place, keeps a page frame's z and moves a link anchor, as one entry", () => {
    const frame = {
      id: "f1",
      targetId: TARGET,
      docId: "pdf1",
      page: 1,
      x: 0,
      y: 0,
      w: 100,
      h: 140,
      z: 3,
      createdAt: 1,
    };
    store().addPageFrame(frame);
    const link = {
      id: "l1",
      workspaceId: "ws1",
      kind: "link",
      from: { kind: "canvas-selection", targetId: TARGET, ids: ["f1"] },
      to: { kind: "document", targetId: "doc:pdf1" },
      createdAt: 1,
      updatedAt: 1,
    };
    useVelStore.setState({ spatialLinks: [link] });
    const moved = { ...store().pageFramesByTarget[TARGET]![0]!, x: 50, z: 9 };
    const anchor = { ...link.from, bbox: { minX: 50, minY: 0, maxX: 150, maxY: 140 } };
    expect(
      store().transformSelection(TARGET, { pageFrames: [moved] }, [
        { linkId: "l1", side: "from", anchor },
      ]),
    ).toBe(true);
    expect(store().pageFramesByTarget[TARGET]![0]).toMatchObject({ x: 50, z: 3 });
    expect(store().spatialLinks[0]!.from).toEqual(anchor);
    store().undo(TARGET);
    expect(store().pageFramesByTarget[TARGET]![0]).toMatchObject({ x: 0 });
    expect(store().spatialLinks[0]!.from).toEqual(link.from);
  });

  it("creates reference cards in a cascade and refuses trashed documents and doc: targets", () => {
    useVelStore.setState({
      documents: [...store().documents, { id: "gone", title: "x", kind: "board", trashedAt: 5 }],
    });
    const first = store().createDocRefCard(TARGET, "pdf1");
    const second = store().createDocRefCard(TARGET, "pdf1");
    expect(first).toMatchObject({
      x: 36,
      y: 36,
      preset: "M",
      titleSnapshot: "讲义.pdf",
      docId: "pdf1",
    });
    expect(second).toMatchObject({ x: 60, y: 60 });
    const derived = store().spatialLinks.find((l) => l.id === `doc-ref-link:${first!.id}`);
    // Complete anchors (a backup refuses others): from the card's box to the whole document.
    expect(isValidPackageLink(derived)).toBe(true);
    const card = first as unknown as { x: number; y: number; width: number; height: number };
    expect(derived).toMatchObject({
      from: {
        targetId: TARGET,
        bbox: {
          minX: card.x,
          minY: card.y,
          maxX: card.x + card.width,
          maxY: card.y + card.height,
        },
      },
      to: { docId: "pdf1", targetId: "doc:pdf1", bbox: { minX: 0, minY: 0, maxX: 0, maxY: 0 } },
    });
    expect(store().createDocRefCard(TARGET, "gone")).toBeNull();
    expect(store().createDocRefCard("doc:pdf1", "pdf1")).toBeNull();
  });

  it("adds a resource note with its link in one entry", () => {
    const link = {
      id: "r1",
      workspaceId: "ws1",
      kind: "link",
      from: { kind: "canvas-selection", targetId: TARGET, ids: ["n9"] },
      to: { kind: "document", targetId: "doc:pdf1" },
      createdAt: 1,
      updatedAt: 1,
    };
    expect(store().addResourceCard({ id: "n9", targetId: TARGET, content: "摘录" }, link)).toBe(
      true,
    );
    expect(store().notesByTarget[TARGET]![0]!.layerId).toBe("tool:text");
    store().undo(TARGET);
    expect(store().notesByTarget[TARGET]).toEqual([]);
    expect(store().spatialLinks).toEqual([]);
  });

  it("flips a masking shape's reveal flag", () => {
    const s = stroke({ shape: { kind: "rect", maskReveal: true, revealed: false } });
    store().addStroke(s);
    expect(store().toggleShapeMaskReveal(TARGET, s.id)).toBe(true);
    expect(store().strokesByTarget[TARGET]![0]!.shape).toMatchObject({ revealed: true });
    const plain = stroke();
    store().addStroke(plain);
    expect(store().toggleShapeMaskReveal(TARGET, plain.id)).toBe(false);
  });
});

describe("library ownership", () => {
  it("drops another account's documents with their children and another owner's folder tree", async () => {
    await freshStore();
    useVelStore.setState({
      workspaceSettings: { ...store().workspaceSettings, authToken: "t", accountId: " a1 " },
    });
    useVelStore.setState({
      documents: [
        { id: "mine", title: "m", kind: "board", ownerAccountId: "a1" },
        { id: "free", title: "f", kind: "board" },
        { id: "theirs", title: "t", kind: "board", ownerAccountId: "a2" },
        { id: "child", title: "c", kind: "board", parentWorkspaceId: "theirs" },
      ],
      folders: [
        { id: "f1", name: "x", parentId: null, ownerAccountId: "a2" },
        { id: "f2", name: "y", parentId: "f1" },
        { id: "f3", name: "z", parentId: null },
      ],
    });
    expect(store().documents.map((d) => d.id)).toEqual(["mine", "free"]);
    expect(store().folders.map((f) => f.id)).toEqual(["f3"]);
  });
});

describe("moving content between documents", () => {
  beforeEach(async () => {
    await freshStore([...[WORKSPACE, CHILD, PDF], { id: "doc2", title: "另一张", kind: "board" }]);
  });

  it("transferring to the source's own document returns 0 and records nothing", () => {
    const s = stroke();
    store().addStroke(s);
    const entries = store().undoByTarget[TARGET]!.length;
    expect(store().transferSelectionToDocument(TARGET, [s.id], "doc1", "copy")).toBe(0);
    expect(store().undoByTarget[TARGET]).toHaveLength(entries);
  });

  it("a move removes the items here and inserts relayered copies there, as one undoable entry", () => {
    const s = stroke();
    store().addStroke(s, "base");
    expect(store().transferSelectionToDocument(TARGET, [s.id], "doc2", "move")).toBe(1);
    expect(store().strokesByTarget[TARGET]).toEqual([]);
    const [copy] = store().strokesByTarget["board:doc2"]!;
    expect(copy).toMatchObject({ targetId: "board:doc2", layerId: "tool:gel" });
    expect(copy!.id).not.toBe(s.id);
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]!.map((x) => x.id)).toEqual([s.id]);
    expect(store().strokesByTarget["board:doc2"]).toEqual([]);
  });

  it("imports PDF page frames on a new, uniquely named layer, selects them, and undoes as one", () => {
    const frame = (id: string) => ({
      id,
      targetId: TARGET,
      docId: "pdf1",
      page: 1,
      x: 0,
      y: 0,
      w: 612,
      h: 792,
      createdAt: 1,
    });
    expect(store().importPageFramesToCanvas(TARGET, "pdf1", [frame("f1")])).toBe(true);
    expect(store().importPageFramesToCanvas(TARGET, "pdf1", [frame("f2")])).toBe(true);
    const imported = () => layersOf(store(), "doc1").filter((l) => l.isPdfImportLayer);
    const names = imported().map((l) => l.name);
    expect(names.sort()).toEqual(["讲义", "讲义 (2)"]);
    expect(store().selectionByTarget[TARGET]).toEqual(["f2"]);
    expect(store().activeTool).toBe("select-lasso");
    store().undo(TARGET);
    expect(store().pageFramesByTarget[TARGET]!.map((f) => f.id)).toEqual(["f1"]);
    expect(imported()).toHaveLength(1);
    expect(store().activeTool).toBe("select-lasso");
    expect(store().importPageFramesToCanvas(TARGET, "doc2", [frame("f3")])).toBe(false);
    expect(store().importPageFramesToCanvas(TARGET, "pdf1", [frame("f1")])).toBe(false);
  });
});
