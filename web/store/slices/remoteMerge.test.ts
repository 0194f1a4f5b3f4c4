import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { freshStore, stroke, TARGET, WORKSPACE, type Counted } from "../testSupport";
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
