import { describe, expect, it } from "vitest";
import { canvasToShowBeside, importCanvasFor, type ShownCanvas } from "./pageFrameImport";
import type { WorkspaceResource } from "./types";

const WS = "ws";
const canvas = (id: string, label = id): WorkspaceResource => ({
  id,
  kind: "canvas",
  targetId: `workspace-canvas:${WS}:${id}`,
  label,
  sourceType: "canvas",
  createdAt: 0,
});
const pdf: WorkspaceResource = {
  id: "pdf",
  kind: "pdf",
  docId: "doc",
  label: "讲义",
  sourceType: "pdf",
  createdAt: 0,
};
const primary = canvas(`canvas:${WS}`, "全局画布");
const notes = canvas("notes", "草稿");
const sketch = canvas("sketch", "草图");
const RESOURCES = [pdf, primary, notes, sketch];
const on = (groupId: string, resource: WorkspaceResource): ShownCanvas => ({
  groupId,
  resourceId: resource.id,
  targetId: resource.targetId!,
});

describe("importCanvasFor", () => {
  it.each([
    [
      "the remembered canvas, on screen",
      "sketch",
      undefined,
      [on("g1", notes), on("g2", sketch)],
      "sketch",
      "g2",
    ],
    [
      "the remembered canvas, to be revealed",
      "sketch",
      undefined,
      [on("g1", notes)],
      "sketch",
      null,
    ],
    [
      "the active canvas on screen",
      undefined,
      sketch.targetId,
      [on("g1", notes), on("g2", sketch)],
      "sketch",
      "g2",
    ],
    [
      "the first on screen when the active target is a page",
      undefined,
      "pdf-page:doc:3",
      [on("g1", notes), on("g2", sketch)],
      "notes",
      "g1",
    ],
    [
      "the primary canvas when none is on screen",
      undefined,
      "pdf-page:doc:3",
      [],
      primary.id,
      null,
    ],
    ["a forgotten canvas counts for nothing", "gone", undefined, [], primary.id, null],
  ])("%s", (_, remembered, activeTarget, shown, resourceId, groupId) => {
    const chosen = importCanvasFor({
      workspaceId: WS,
      resources: RESOURCES,
      remembered,
      activeTarget,
      shown,
    });
    expect(chosen).toMatchObject({ resourceId, groupId });
    expect(chosen?.targetId).toBe(RESOURCES.find((r) => r.id === resourceId)!.targetId);
  });

  it("finds none in a workspace without canvases", () => {
    expect(importCanvasFor({ workspaceId: WS, resources: [pdf], shown: [] })).toBeNull();
  });
});

describe("canvasToShowBeside", () => {
  it.each([
    ["the primary canvas while none is on screen", RESOURCES, undefined, [], primary.id],
    ["the remembered one first", RESOURCES, "notes", [], "notes"],
    ["not offered while a canvas is on screen", RESOURCES, undefined, [on("g1", notes)], null],
    ["not offered without a primary canvas", [pdf, notes], "notes", [], null],
  ])("%s", (_, resources, remembered, shown, expected) => {
    expect(canvasToShowBeside({ workspaceId: WS, resources, remembered, shown })).toBe(expected);
  });
});
