import { describe, expect, it } from "vitest";
import { dockTabTitle, panePositionLabel, resourceTypeLabel } from "./labels";

describe("workspace labels", () => {
  it("name resources by source type, else kind", () => {
    expect(resourceTypeLabel({ kind: "pdf", sourceType: "pptx" })).toBe("PPTX");
    expect(resourceTypeLabel({ kind: "companion" })).toBe("随页笔记");
  });

  it("label panes by the preset, else by number", () => {
    expect(["t-3", "grid-2x2"].map((p) => panePositionLabel(p as never, 2))).toEqual([
      "右",
      "右上",
    ]);
    expect(panePositionLabel(undefined, 4)).toBe("5");
  });

  it("title a tab by its document without extension while the tab's title is the label", () => {
    const resource = { id: "r", kind: "pdf" as const, label: "v1", docId: "d" };
    const docs = [{ id: "d", kind: "pdf", title: "v1.2 笔记.pdf" }];
    expect(dockTabTitle({ id: "t", kind: "pdf", title: "v1" }, resource, docs)).toBe("v1.2 笔记");
    expect(dockTabTitle({ id: "t", kind: "pdf", title: "别名" }, resource, docs)).toBe("v1");
    expect(dockTabTitle({ id: "t", kind: "companion-notes" }, resource, docs)).toBe("随页笔记");
    expect(dockTabTitle({ id: "t", kind: "canvas" }, undefined, docs)).toBe("全局画布");
  });
});
