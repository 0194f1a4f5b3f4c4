import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { CHILD, freshStore, stroke, TARGET, WORKSPACE, type Counted } from "../testSupport";
import type { ContentItem } from "../types";
import { flushPersistence, useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();
const ids = (target = TARGET) => (store().strokesByTarget[target] ?? []).map((s) => s.id);
const asStroke = (item: ContentItem) => item as unknown as Stroke;
const roomMap = (entries: [string, ContentItem | null][]) =>
  new Map(entries.map(([id, s]) => [id, s ? asStroke(s) : null]));

/** The canvas of the open surface reports which strokes it holds, as the room's store keeps them. */
function roomTracks(...targets: string[]) {
  const committed = Object.fromEntries(targets.map((t) => [t, new Set<string>()]));
  useCollabStore.setState({ committedStrokeIdsByTarget: committed } as never);
}

let ctx: Counted;
/** Three strokes on the surface, created at 10, 20 and 30. */
let held: ContentItem[];

beforeEach(async () => {
  ctx = await freshStore();
  await ctx.db.documents.bulkPut(store().documents as never);
  held = [10, 20, 30].map((createdAt) => stroke({ createdAt }));
  await ctx.db.strokes.bulkPut(held);
  store().setActiveWorkspaceId(WORKSPACE.id);
  await store().hydrateWorkspace(WORKSPACE.id);
  roomTracks(TARGET);
});

describe("strokes from a live room", () => {
  it("puts each by its creation time, replaces and removes by id, and writes or queues nothing", async () => {
    const [a, b, c] = held as [ContentItem, ContentItem, ContentItem];
    const first = stroke({ createdAt: 5 });
    const middle = stroke({ createdAt: 25 });
    const last = stroke({ createdAt: 40 });
    const recoloured = { ...b, brush: { ...(b.brush as object), color: "#FF0000" } };
    const before = ctx.writes.length;
    const shownA = store().strokesByTarget[TARGET]![0];
    const merged = store().applyRoomStrokes(
      WORKSPACE.id,
      TARGET,
      roomMap([
        [last.id, last],
        [middle.id, middle],
        [first.id, first],
        [c.id, null],
        [b.id, recoloured],
        ["never-held", null],
      ]),
    );
    expect(merged).toBe(true);
    expect(ids()).toEqual([first.id, a.id, b.id, middle.id, last.id]);
    expect(store().strokesByTarget[TARGET]![2]).toBe(recoloured);
    // Objects the room left alone stay the same, so painters keep their caches.
    expect(store().strokesByTarget[TARGET]![1]).toBe(shownA);
    await flushPersistence();
    expect(ctx.writes.slice(before)).toEqual([]);
    expect(await ctx.db.syncOpsV2.count()).toBe(0);
  });

  it("answers true and keeps the array when every stroke is one it holds", () => {
    const array = store().strokesByTarget[TARGET];
    const copy = { ...held[1]! };
    expect(store().applyRoomStrokes(WORKSPACE.id, TARGET, roomMap([[copy.id, copy]]))).toBe(true);
    expect(store().strokesByTarget[TARGET]).toBe(array);
  });

  it("drops the undo steps of the strokes it replaces and keeps the others", async () => {
    const mine = stroke({ createdAt: 50 });
    const theirs = stroke({ createdAt: 60 });
    store().addStroke(mine);
    store().addStroke(theirs);
    await flushPersistence();
    expect(store().undoByTarget[TARGET]).toHaveLength(2);
    const moved = { ...theirs, bbox: { minX: 5, minY: 5, maxX: 6, maxY: 6 } };
    expect(store().applyRoomStrokes(WORKSPACE.id, TARGET, roomMap([[theirs.id, moved]]))).toBe(
      true,
    );
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    expect(store().undo(TARGET)).toBe(true);
    expect(ids()).not.toContain(mine.id);
    expect(ids()).toContain(theirs.id);
  });

  const refusals: [string, () => Promise<string | void> | string | void][] = [
    ["the workspace is not the active one", () => store().setActiveWorkspaceId(null)],
    ["the workspace is not hydrated", () => useVelStore.setState({ hydratedWorkspaceIds: [] })],
    [
      "the workspace was deleted",
      async () => {
        await store().evictWorkspaceFromMemory(WORKSPACE.id, { deleted: true });
        useVelStore.setState({ hydratedWorkspaceIds: [WORKSPACE.id] });
      },
    ],
    [
      "a remote batch sequence runs for it",
      () => store().beginRemoteWorkspaceBatches(WORKSPACE.id),
    ],
    ["the room keeps no record of the surface", () => roomTracks()],
    [
      "the surface lies outside the workspace",
      () => {
        roomTracks("board:elsewhere");
        return "board:elsewhere";
      },
    ],
    [
      "one of the strokes has an edit here not yet written",
      () => {
        store().eraseStrokes(TARGET, { [held[0]!.id]: [] });
      },
    ],
  ];

  it.each(refusals)("refuses when %s", async (_case, arrange) => {
    const target = (await arrange()) ?? TARGET;
    const before = store().strokesByTarget[target];
    const incoming = stroke({ targetId: target, createdAt: 15 });
    const map = roomMap([
      [incoming.id, incoming],
      [held[0]!.id, null],
    ]);
    expect(store().applyRoomStrokes(WORKSPACE.id, target, map)).toBe(false);
    expect(store().strokesByTarget[target]).toBe(before);
  });

  it("refuses a stroke filed under another id or surface", () => {
    const elsewhere = stroke({ targetId: "board:ws1", createdAt: 15 });
    const renamed = stroke({ createdAt: 15 });
    expect(
      store().applyRoomStrokes(WORKSPACE.id, TARGET, roomMap([[elsewhere.id, elsewhere]])),
    ).toBe(false);
    expect(store().applyRoomStrokes(WORKSPACE.id, TARGET, roomMap([["other-id", renamed]]))).toBe(
      false,
    );
    expect(ids()).toEqual(held.map((s) => s.id));
  });

  it("takes the workspace's own board without a room record", () => {
    roomTracks();
    const board = `board:${WORKSPACE.id}`;
    const incoming = stroke({ targetId: board });
    expect(store().applyRoomStrokes(WORKSPACE.id, board, roomMap([[incoming.id, incoming]]))).toBe(
      true,
    );
    expect(ids(board)).toEqual([incoming.id]);
  });

  it("refuses while the user erases on the surface, and takes the same strokes after the gesture", () => {
    const incoming = stroke({ createdAt: 35 });
    const map = roomMap([[incoming.id, incoming]]);
    store().beginEraseSession(TARGET);
    expect(store().applyRoomStrokes(WORKSPACE.id, TARGET, map)).toBe(false);
    store().commitEraseSession(TARGET);
    expect(store().applyRoomStrokes(WORKSPACE.id, TARGET, map)).toBe(true);
    expect(ids()).toEqual([...held.map((s) => s.id), incoming.id]);
  });

  it("counts an edit made during a remote batch sequence as unflushed until the sequence ends", async () => {
    const edited = held[1]!;
    expect(store().hasUnflushedWorkspaceEdit(WORKSPACE.id, "strokes", edited.id)).toBe(false);
    store().beginRemoteWorkspaceBatches(WORKSPACE.id);
    store().eraseStrokes(TARGET, { [edited.id]: [] });
    expect(store().hasUnflushedWorkspaceEdit(WORKSPACE.id, "strokes", edited.id)).toBe(true);
    await flushPersistence();
    // On disk now, yet a batch of this sequence may still carry the older row.
    expect(store().hasUnflushedWorkspaceEdit(WORKSPACE.id, "strokes", edited.id)).toBe(true);
    expect(store().hasUnflushedWorkspaceEdit(WORKSPACE.id, "strokes", held[0]!.id)).toBe(false);
    store().finishRemoteWorkspaceBatches(WORKSPACE.id);
    expect(store().hasUnflushedWorkspaceEdit(WORKSPACE.id, "strokes", edited.id)).toBe(false);
  });
});

describe("pulled batches shown before they are written", () => {
  const batch = (
    collection: string,
    puts: readonly ContentItem[] | readonly Record<string, unknown>[],
    deleteIds: string[] = [],
  ) => ({ collection, puts, deleteIds, documentIds: [CHILD.id] });

  // The surface holds A (10), B (20) and C (30); the batch deletes B and puts N.
  it.each([
    ["earlier than every stroke: in front", 5, "NAC"],
    ["between two: between them", 25, "ANC"],
    ["later than every stroke: at the end", 40, "ACN"],
  ])("puts a stroke created %s", (_case, createdAt, order) => {
    const incoming = stroke({ createdAt });
    const before = ctx.writes.length;
    store().applyRemoteWorkspaceBatch(WORKSPACE.id, batch("strokes", [incoming], [held[1]!.id]));
    const label = new Map([
      [held[0]!.id, "A"],
      [held[2]!.id, "C"],
      [incoming.id, "N"],
    ]);
    expect(
      ids()
        .map((id) => label.get(id) ?? id)
        .join(""),
    ).toBe(order);
    expect(ctx.writes.length).toBe(before);
  });

  it("replaces a stroke in place, moves one put on another surface, and keeps equal objects", () => {
    const shown = store().strokesByTarget[TARGET]!;
    const edited = { ...held[0]!, bbox: { minX: 2, minY: 2, maxX: 3, maxY: 3 } };
    const moved = { ...held[2]!, targetId: `board:${WORKSPACE.id}` };
    const same = { ...held[1]! };
    store().applyRemoteWorkspaceBatch(WORKSPACE.id, batch("strokes", [edited, same, moved]));
    const after = store().strokesByTarget[TARGET]!;
    expect(after.map((s) => s.id)).toEqual([held[0]!.id, held[1]!.id]);
    expect(after[0]).toMatchObject({ bbox: edited.bbox });
    expect(after[1]).toBe(shown[1]);
    expect(ids(`board:${WORKSPACE.id}`)).toEqual([held[2]!.id]);
  });

  it("never overwrites a note edited here and not yet written, nor shows a row of another workspace", async () => {
    const note = {
      id: "n1",
      targetId: TARGET,
      layerId: "tool:text",
      content: "本地",
      x: 10,
      y: 20,
      width: 200,
      height: 100,
      collapsed: false,
      createdAt: 1,
      updatedAt: 1,
    };
    expect(store().addNote(note)).toBe(true);
    await flushPersistence();
    store().updateNote(TARGET, "n1", { content: "本地改过" });
    const foreign = { ...note, id: "n2", targetId: "board:elsewhere", content: "别处" };
    store().applyRemoteWorkspaceBatch(WORKSPACE.id, batch("notes", [foreign], ["n1"]));
    expect(store().notesByTarget[TARGET]).toEqual([
      expect.objectContaining({ content: "本地改过" }),
    ]);
    expect(store().notesByTarget["board:elsewhere"]).toBeUndefined();
    await flushPersistence();
    expect(await ctx.db.notes.get("n1")).toMatchObject({ content: "本地改过" });
  });

  it("adds, replaces and removes the workspace's links and leaves another workspace's alone", () => {
    const link = (id: string, workspaceId: string, label: string) => ({
      id,
      workspaceId,
      label,
      kind: "link",
      createdAt: 1,
      from: { kind: "doc", targetId: TARGET },
      to: { kind: "doc", targetId: `board:${WORKSPACE.id}` },
    });
    useVelStore.setState({
      spatialLinks: [link("L1", WORKSPACE.id, "旧"), link("L9", "other", "别处")] as never,
    });
    store().applyRemoteWorkspaceBatch(
      WORKSPACE.id,
      batch(
        "spatialLinks",
        [link("L2", WORKSPACE.id, "新"), link("L3", "other", "外来")],
        ["L1", "L9"],
      ),
    );
    expect(store().spatialLinks.map((l) => [l.id, l.label])).toEqual([
      ["L9", "别处"],
      ["L2", "新"],
    ]);
  });

  it("shows nothing for a workspace that is neither active nor held", () => {
    store().setActiveWorkspaceId(null);
    useVelStore.setState({ hydratedWorkspaceIds: [] });
    const before = store().strokesByTarget;
    store().applyRemoteWorkspaceBatch(WORKSPACE.id, batch("strokes", [stroke()]));
    expect(store().strokesByTarget).toBe(before);
  });

  it("keeps a sequence's rows through a reload that reads the disk before they are written", async () => {
    const incoming = stroke({ createdAt: 15 });
    store().beginRemoteWorkspaceBatches(WORKSPACE.id);
    store().applyRemoteWorkspaceBatch(WORKSPACE.id, batch("strokes", [incoming], [held[2]!.id]));
    await store().hydrateWorkspace(WORKSPACE.id, { force: true });
    expect(ids()).toEqual([held[0]!.id, incoming.id, held[1]!.id]);
    store().finishRemoteWorkspaceBatches(WORKSPACE.id);
    // Never written here: once the sequence is over, the disk is what the store shows.
    await store().hydrateWorkspace(WORKSPACE.id, { force: true });
    expect(ids()).toEqual(held.map((s) => s.id));
  });
});
