import { describe, expect, it } from "vitest";
import { DEFAULT_LAYERS, type Layer } from "../../core/layers";
import { authorColor, layerPanelModel, type LayerPanelInput } from "./layerPanelModel";
import type { ContentItem } from "../../store/types";

const TARGET = "board:doc1";
const item = (id: string, extra: Partial<ContentItem>): ContentItem => ({
  id,
  targetId: TARGET,
  brush: { kind: "gel" },
  ...extra,
});

function input(overrides: Partial<LayerPanelInput> = {}, strokes: ContentItem[] = []) {
  return {
    layers: DEFAULT_LAYERS,
    layerMode: "auto",
    activeTool: "gel",
    ownerDocId: "doc1",
    resourceKind: "board",
    targetId: TARGET,
    content: {
      strokesByTarget: { [TARGET]: strokes },
      notesByTarget: {},
      clipsByTarget: {},
      docRefsByTarget: {},
      pageFramesByTarget: {},
      imagesByTarget: {},
    },
    viewerId: "local",
    isSharedWorkspace: false,
    protectOwnerLayer: false,
    workspaceOwnerUserId: null,
    ...overrides,
  } satisfies LayerPanelInput;
}

describe("layer panel model", () => {
  it.each([
    ["bob", "hsl(157 72% 42%)"],
    // Long enough to wrap the 32-bit hash.
    ["account-0f8e7d6c5b4a", "hsl(183 72% 42%)"],
  ])("colours author %s as %s", (id, colour) => {
    expect(authorColor(id)).toBe(colour);
  });

  it("hides unused catalogue layers in automatic mode, except the current tool's", () => {
    const model = layerPanelModel(input({ activeTool: "pencil" }), false);
    expect(model.rows.map((r) => r.layer.id)).toEqual(["tool:pencil"]);
    expect(model.emptyCount).toBe(9);
    expect(layerPanelModel(input({ activeTool: "pencil" }), true).rows).toHaveLength(10);
    const pdf = layerPanelModel(input({ layerMode: "manual", resourceKind: "pdf" }), false);
    expect(pdf.rows.at(-1)?.layer.id).toBe("base");
    expect(pdf.currentLayerId).toBe("tool:images");
  });

  it("lists authors of visible layers only, private drafts only for their owner, and the AI", () => {
    const draft: Layer = {
      id: "private:1",
      name: "私有草稿",
      visible: true,
      locked: false,
      opacity: 1,
      visibility: "private",
      ownerUserId: "carol",
    };
    const layers = [...DEFAULT_LAYERS, draft].map((l) =>
      l.id === "tool:pencil" ? { ...l, visible: false } : l,
    );
    const strokes = [
      item("a", { authorUserId: "ann", authorName: "安", layerId: "tool:gel" }),
      item("b", { authorUserId: "bob", layerId: "tool:pencil" }),
      item("c", { authorUserId: "carol", layerId: "private:1" }),
      item("d", { via: "mcp", layerId: "tool:gel" }),
    ];
    const model = layerPanelModel(
      input({ layers, workspaceOwnerUserId: "ann", viewerId: "dan" }, strokes),
      false,
    );
    expect(model.authors).toEqual([
      { id: "ann", name: "安", count: 1, isOwner: true },
      { id: "via:mcp", name: "AI", count: 1, isOwner: false },
    ]);
    const mine = layerPanelModel(input({ layers, viewerId: "carol" }, strokes), false);
    expect(mine.authors.map((a) => a.id)).toContain("carol");
  });

  it.each([
    [{ visibility: "private" as const }, false, "私有草稿（仅自己可见）"],
    [{ ownerUserId: "ann" }, true, "原稿层（受保护）"],
    [{ ownerUserId: "ann" }, false, undefined],
    [{ ownerUserId: "bob" }, true, "公共协作层"],
  ])("badges layer %o (protection %s) as %s", (fields, protect, badge) => {
    const layer: Layer = {
      id: "custom:1",
      name: "图层 1",
      visible: true,
      locked: false,
      opacity: 1,
      ...fields,
    };
    const model = layerPanelModel(
      input({
        layers: [...DEFAULT_LAYERS, layer],
        layerMode: "manual",
        isSharedWorkspace: true,
        protectOwnerLayer: protect,
        workspaceOwnerUserId: "ann",
      }),
      false,
    );
    expect(model.rows[0]?.badge).toBe(badge);
  });
});
