import { describe, expect, it } from "vitest";
import { resolveWorkspace } from "./resolve";
import {
  anchorLabel,
  badgePosition,
  formatMediaTime,
  layoutLinkBadges,
  readNavigateRequest,
  resolveAnchorPane,
  type LinkAnchor,
} from "./spatialLinks";
import { board, child } from "./testSupport/fixtures";
import type { WorkspaceDocument, WorkspaceResource } from "./types";

const ZERO = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
const box = (minX: number, minY: number, maxX: number, maxY: number) => ({
  minX,
  minY,
  maxX,
  maxY,
});

describe("anchor labels", () => {
  it.each([
    [3725.9, "1:02:05"],
    [59, "00:59"],
    [-4, "00:00"],
    [Number.NaN, "00:00"],
    [Number.POSITIVE_INFINITY, "00:00"],
  ])("formatMediaTime(%d) is %s", (seconds, text) => {
    expect(formatMediaTime(seconds)).toBe(text);
  });

  it("labels page id 12 of a PDF with a note page after page 3 by its position 13", () => {
    const pdf = child("p", "ws", {
      title: "讲义 v1.2.pdf",
      pageCount: 20,
      virtualPages: [{ id: 21, afterPage: 3, paper: "lined" }],
    });
    const resources: WorkspaceResource[] = [
      { id: "r", kind: "pdf", label: "讲义 v1.2", docId: "p" },
    ];
    const anchor: LinkAnchor = {
      docId: "p",
      targetId: "pdf-page:p:12",
      kind: "pdf-region",
      bbox: ZERO,
    };
    expect(anchorLabel(anchor, resources, [pdf])).toBe("讲义 v1.2 · P.13");
    // Without a resource the document's title, with its version number, stands in.
    expect(anchorLabel(anchor, [], [pdf])).toBe("讲义 v1.2 · P.13");
    expect(anchorLabel({ ...anchor, kind: "video-timestamp", timestampSec: 61 }, [], [])).toBe(
      "▶ 01:01",
    );
  });
});

describe("the pane of a jump", () => {
  it("in a single-pane workspace, a PDF the pane does not show opens beside it as split-2", () => {
    const pdf = child("p", "ws");
    const root = board("ws", {
      workspace: {
        version: 1,
        isStudyWorkspace: true,
        resources: [
          { id: "c", kind: "canvas", label: "画布", targetId: "workspace-canvas:ws:c" },
          { id: "r", kind: "pdf", label: "讲义", docId: "p" },
        ],
        panes: [{ paneId: "p0", resourceId: "c" }],
        layout: "single",
        focusedPaneId: "p0",
        focusedDocId: null,
      },
    });
    const docs: WorkspaceDocument[] = [root, pdf];
    const config = resolveWorkspace(root, docs);
    const anchor: LinkAnchor = {
      docId: "p",
      targetId: "pdf-page:p:2",
      kind: "pdf-region",
      bbox: box(1, 2, 3, 4),
      pageNumber: 2,
    };
    expect(resolveAnchorPane(config, anchor, "p0", docs)).toEqual({
      targetId: "pdf-page:p:2",
      bbox: box(1, 2, 3, 4),
      pageNumber: 2,
      paneId: "p1",
      switchResourceId: "r",
      nextLayout: "split-2",
    });
    // The canvas the pane shows is found where it is.
    const onCanvas: LinkAnchor = {
      docId: "ws",
      targetId: "workspace-canvas:ws:c",
      kind: "canvas-selection",
      bbox: ZERO,
    };
    expect(resolveAnchorPane(config, onCanvas, undefined, docs).paneId).toBe(config.activeGroupId);
  });
});

describe("badge placement", () => {
  it("stacks two badges at one height on one side 2 apart, and flips one too wide to the left", () => {
    const places = layoutLinkBadges(
      [
        { bbox: box(10, 50, 60, 80) },
        { bbox: box(10, 50, 60, 80) },
        { bbox: box(300, 200, 380, 220) },
      ],
      { frameWidth: 400, badgeWidth: 100 },
    );
    expect(places[0]).toEqual({ left: 64, top: 50, side: "right" });
    expect(places[1]).toEqual({ left: 64, top: 76, side: "right" });
    expect(places[2]).toEqual({ left: 196, top: 200, side: "left" });
  });

  it.each<
    [string, { left: number; top: number; right: number; bottom: number }, object | undefined]
  >([
    [
      "beside a box in view",
      { left: 100, top: 100, right: 200, bottom: 150 },
      { left: 204, top: 100 },
    ],
    [
      "flipped near the right edge",
      { left: 500, top: 100, right: 580, bottom: 150 },
      { left: 352, top: 100 },
    ],
    ["hidden wholly off screen", { left: -300, top: 100, right: -200, bottom: 150 }, undefined],
    [
      "hidden with its centre off screen",
      { left: -100, top: 100, right: 40, bottom: 150 },
      undefined,
    ],
  ])("%s", (_, screen, expected) => {
    expect(badgePosition(screen, 600, 400, 144, 1)).toEqual(expected);
  });
});

describe("navigation requests from other windows", () => {
  const good = {
    workspaceId: "ws",
    target: {
      kind: "canvas-selection",
      targetId: "board:b",
      docId: "b",
      bbox: box(0, 0, 1, 1),
      elementIds: ["s1"],
    },
  };
  const live = (id: string) => id === "ws";
  it.each<[string, unknown, boolean]>([
    ["a sound anchor", good, true],
    ["an unknown kind", { ...good, target: { ...good.target, kind: "teleport" } }, false],
    [
      "a target id that does not parse",
      { ...good, target: { ...good.target, targetId: "board:" } },
      false,
    ],
    [
      "a box with NaN",
      { ...good, target: { ...good.target, bbox: box(0, Number.NaN, 1, 1) } },
      false,
    ],
    [
      "element ids that are not strings",
      { ...good, target: { ...good.target, elementIds: [1] } },
      false,
    ],
    ["a workspace not open here", { ...good, workspaceId: "gone" }, false],
    ["not a record", "spatial-link-navigate", false],
  ])("%s is accepted: %s", (_, message, accepted) => {
    expect(readNavigateRequest(message, live) !== undefined).toBe(accepted);
  });
});
