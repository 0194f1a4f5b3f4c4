import { beforeEach, describe, expect, it } from "vitest";
import type { BoardContent } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import { CHILD, freshStore, PDF, stroke, TARGET, WORKSPACE } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import type { CanvasEditor } from "../editor/canvasEditor";
import type { ResolvedSelection } from "../editor/selectionHost";
import type { CanvasCommands } from "../model/interactionContext";
import { selectionActions } from "./selectionActions";

const store = () => useVelStore.getState();

function focusedOn(strokes: Stroke[], frames: BoardContent["pageFrames"] = []): ResolvedSelection {
  return {
    ids: [...strokes.map((s) => s.id), ...frames.map((f) => f.id)],
    content: { strokes, notes: [], clips: [], images: [], docRefs: [], pageFrames: frames },
    ends: [],
    box: { minX: 0, minY: 0, maxX: 500, maxY: 500 },
  };
}

function actionsFor(focused: ResolvedSelection, workspaceId?: string) {
  const said: string[] = [];
  let focusedElement = 0;
  const editor = { focusElement: () => void focusedElement++ } as unknown as CanvasEditor;
  const actions = selectionActions({
    editor,
    commands: {} as CanvasCommands,
    notify: (text) => said.push(text),
    targetId: TARGET,
    docId: CHILD.id,
    workspaceId,
    documents: store().documents,
    focused,
    setDraft: () => {},
  });
  return { actions, said, focused: () => focusedElement };
}

beforeEach(async () => {
  await freshStore();
});

describe("the toolbar's actions", () => {
  it("moves the selection to another document, says so and lets the selection go", () => {
    const s = stroke({ id: "m1", layerId: "tool:gel" });
    expect(store().addStroke(s, "tool:gel")).toBe(true);
    store().setTargetSelection(TARGET, ["m1"], { recordHistory: false });
    const { actions, said, focused } = actionsFor(
      focusedOn([store().strokesByTarget[TARGET]![0] as unknown as Stroke]),
    );
    expect(actions.documents().map((d) => d.id)).toEqual([WORKSPACE.id, PDF.id]);
    actions.transfer(PDF.id, "move");
    expect(said).toEqual([`已移动 1 个对象到 ${PDF.title}`]);
    expect(store().strokesByTarget[TARGET]).toEqual([]);
    expect(store().selectionByTarget[TARGET]).toBeUndefined();
    expect(focused()).toBe(1);
  });

  it("says when nothing could go to the document", () => {
    const { actions, said } = actionsFor(focusedOn([]));
    actions.transfer(PDF.id, "copy");
    expect(said).toEqual(["无法将选区转移到此文档"]);
  });

  it("starts a link from the selection inside a workspace only, without its page frames", () => {
    const s = stroke({
      id: "l1",
      bbox: { minX: 10, minY: 10, maxX: 20, maxY: 20 },
    }) as unknown as Stroke;
    const frame = {
      id: "f1",
      targetId: TARGET,
      createdAt: 1,
      docId: "pdf1",
      page: 1,
      x: 400,
      y: 400,
      w: 100,
      h: 100,
      z: 0,
    };
    expect(actionsFor(focusedOn([s], [frame])).actions.link).toBeUndefined();
    const { actions } = actionsFor(focusedOn([s], [frame]), WORKSPACE.id);
    actions.link!();
    expect(store().linkingDraft).toMatchObject({
      workspaceId: WORKSPACE.id,
      source: {
        docId: CHILD.id,
        targetId: TARGET,
        kind: "canvas-selection",
        elementIds: ["l1"],
        bbox: { minX: 10, minY: 10, maxX: 20, maxY: 20 },
      },
    });
  });
});
