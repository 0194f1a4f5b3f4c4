// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { bboxCenter, contentBounds, type BoardContent } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { clipboardCarrier, pageClipboard } from "../../store/clipboard";
import { TARGET, freshStore, stroke } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import {
  CUT_DONE,
  PASTE_FAILED,
  PASTE_OFFSET,
  cutSelectionCommand,
  pasteClipboard,
  placedSelection,
  type ClipboardCommandHost,
} from "./clipboardCommands";

const store = () => useVelStore.getState();

function host(notices: string[]): ClipboardCommandHost {
  return {
    targetId: TARGET,
    camera: () => ({ x: 0, y: 0, zoom: 2 }),
    pointer: () => ({ x: 200, y: 100 }),
    readOnly: () => false,
    notify: (text) => void notices.push(text),
  };
}

const theirs = (id: string, x: number) =>
  stroke({
    id,
    layerId: "tool:gel",
    brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.5 },
    points: [{ x, y: 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
    bbox: { minX: x, minY: 10, maxX: x + 20, maxY: 30 },
    authorUserId: "someone-else",
    authorName: "别人",
    via: "mcp",
  });

function carrier(selection: object): DataTransfer {
  const text = JSON.stringify({ version: 1, selection });
  const html = clipboardCarrier(text, "");
  return { types: ["text/html"], getData: (t: string) => (t === "text/html" ? html : "") } as never;
}

describe("pasting", () => {
  beforeEach(async () => {
    await freshStore();
    pageClipboard().forget();
    store().applySettingsPatch({
      workspaceSettings: {
        ...store().workspaceSettings,
        accountId: "me",
        accountProfile: { name: "我" },
      },
    });
  });

  it("adds a payload as the paster's records, centred 12 units off the pointer", async () => {
    const notices: string[] = [];
    const selection = {
      strokes: [theirs("a", 0), theirs("b", 100)],
      notes: [],
      images: [],
      clips: [],
      pageFrames: [],
    };
    const ids = await pasteClipboard(host(notices), carrier(selection), () => ({ x: 0, y: 0 }));
    expect(ids).toHaveLength(2);
    expect(notices).toEqual([]);
    const pasted = store().strokesByTarget[TARGET] as unknown as Stroke[];
    expect(pasted.map((s) => [s.authorUserId, s.authorName, s.via])).toEqual([
      ["me", "我", undefined],
      ["me", "我", undefined],
    ]);
    expect(pasted.map((s) => s.id)).not.toContain("a");
    // The pointer at (200, 100) on screen is (100, 50) in the world at zoom 2.
    const centre = bboxCenter(contentBounds({ ...selection, strokes: pasted } as BoardContent)!);
    expect(centre).toEqual({ x: 100 + PASTE_OFFSET, y: 50 + PASTE_OFFSET });
    expect(pasted[0]!.points[0]).toMatchObject({ x: 100 + PASTE_OFFSET - 60, pressure: 0.5 });
    expect(store().selectionByTarget[TARGET]).toEqual(ids);
  });

  it.each([
    [
      'a carrier whose note is collapsed "yes"',
      carrier({
        strokes: [],
        notes: [
          {
            id: "n",
            targetId: TARGET,
            createdAt: 1,
            x: 0,
            y: 0,
            width: 9,
            height: 9,
            content: "",
            collapsed: "yes",
          },
        ],
        images: [],
        clips: [],
        pageFrames: [],
      }),
    ],
    [
      "a carrier of version 2",
      {
        types: ["text/html"],
        getData: () => clipboardCarrier(JSON.stringify({ version: 2, selection: {} }), ""),
      },
    ],
  ])("adds nothing for %s and says so", async (_what, data) => {
    const notices: string[] = [];
    expect(await pasteClipboard(host(notices), data as never, () => ({ x: 0, y: 0 }))).toEqual([]);
    expect(store().strokesByTarget[TARGET] ?? []).toEqual([]);
    expect(store().notesByTarget[TARGET] ?? []).toEqual([]);
    expect(notices).toEqual([PASTE_FAILED]);
  });

  it("makes plain text a note at the point", async () => {
    const data = { types: ["text/plain"], getData: () => "两行\n文字" };
    const [id] = await pasteClipboard(host([]), data as never, () => ({ x: 0, y: 0 }));
    expect(store().notesByTarget[TARGET]).toEqual([
      expect.objectContaining({ id, content: "两行\n文字", x: 100 }),
    ]);
  });

  it("places a selection by its centre", () => {
    const selection = {
      strokes: [theirs("a", 0) as unknown as Stroke],
      notes: [],
      images: [],
      clips: [],
      pageFrames: [],
    };
    const placed = placedSelection(selection, { x: 0, y: 0 });
    expect(bboxCenter(contentBounds(placed)!)).toEqual({ x: PASTE_OFFSET, y: PASTE_OFFSET });
  });
});

describe("cutting", () => {
  beforeEach(async () => {
    await freshStore();
    pageClipboard().forget();
  });

  it("deletes an unchanged selection once it is copied", async () => {
    store().addStroke(theirs("e", 0));
    store().setTargetSelection(TARGET, ["e"]);
    const notices: string[] = [];
    expect(cutSelectionCommand(host(notices))).toBe(true);
    await new Promise((r) => setTimeout(r, 20));
    expect(store().strokesByTarget[TARGET]).toEqual([]);
    expect(store().selectionByTarget[TARGET]).toBeUndefined();
    expect(notices).toEqual([CUT_DONE]);
    // The page keeps the copy: an empty clipboard pastes it back.
    expect(await pasteClipboard(host([]), null, () => ({ x: 0, y: 0 }))).toHaveLength(1);
  });

  it("keeps the selection and deletes nothing when its records changed meanwhile", async () => {
    const s = theirs("c", 0);
    store().addStroke(s);
    store().setTargetSelection(TARGET, ["c"]);
    const notices: string[] = [];
    expect(cutSelectionCommand(host(notices))).toBe(true);
    // Another window's change arrives while the copy renders.
    store().recolorStrokes(TARGET, ["c"], "#FF0000");
    await new Promise((r) => setTimeout(r, 20));
    expect(store().strokesByTarget[TARGET]).toHaveLength(1);
    expect(store().selectionByTarget[TARGET]).toEqual(["c"]);
  });

  it("is not offered with a link anchor selected", async () => {
    store().addStroke(theirs("d", 0));
    useVelStore.setState({ selectionByTarget: { [TARGET]: ["d", "spatial-anchor:from:l1"] } });
    expect(cutSelectionCommand(host([]))).toBe(false);
  });
});
