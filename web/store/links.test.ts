import { describe, expect, it } from "vitest";
import { clipLink, readStoredLink, refreshLinksAfterEdit } from "./links";
import type { ContentItem, SpatialLink, StoreDocument } from "./types";

const T = "board:b";
const stroke = (
  id: string,
  minX: number,
  minY: number,
  maxX: number,
  maxY: number,
): ContentItem => ({
  id,
  targetId: T,
  bbox: { minX, minY, maxX, maxY },
});
const link = (fields: Partial<SpatialLink>): SpatialLink => ({
  id: "l",
  workspaceId: "ws",
  kind: "link",
  from: {
    kind: "canvas-selection",
    targetId: T,
    bbox: { minX: 0, minY: 0, maxX: 50, maxY: 50 },
    elementIds: ["a", "b"],
  },
  to: {
    kind: "pdf-region",
    targetId: "pdf-page:p:1",
    docId: "p",
    bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
  },
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});

describe("refreshLinksAfterEdit", () => {
  const both = [stroke("a", 0, 0, 10, 10), stroke("b", 40, 40, 50, 50)];
  const onlyA = [both[0]!];

  it.each<[string, SpatialLink, ContentItem[], "same" | "shrunk" | "kept" | "deleted"]>([
    ["both strokes left: the same link", link({}), both, "same"],
    ["one of two deleted: the box shrinks to the other", link({}), onlyA, "shrunk"],
    ["both deleted: the end is kept as it was", link({}), [], "kept"],
    [
      "both deleted on the from end of a link to a resource: the link goes",
      link({
        to: {
          kind: "video-timestamp",
          targetId: "board:v",
          docId: "v",
          resourceId: "r",
          timestampSec: 3,
        },
      }),
      [],
      "deleted",
    ],
    [
      "both deleted on the to end of a link from a resource: the end is kept",
      link({
        from: { kind: "video-timestamp", targetId: "board:v", docId: "v", resourceId: "r" },
        to: {
          kind: "canvas-selection",
          targetId: T,
          bbox: { minX: 0, minY: 0, maxX: 50, maxY: 50 },
          elementIds: ["a", "b"],
        },
      }),
      [],
      "kept",
    ],
  ])("%s", (_, given, strokes, outcome) => {
    const result = refreshLinksAfterEdit([given], T, { strokesByTarget: strokes });
    if (outcome === "deleted") {
      expect(result.deletedIds).toEqual(["l"]);
      expect(result.nextLinks).toEqual([]);
      return;
    }
    expect(result.deletedIds).toEqual([]);
    if (outcome === "shrunk") {
      expect(result.nextLinks[0]!.from.bbox).toEqual({ minX: 0, minY: 0, maxX: 10, maxY: 10 });
      expect(result.updated).toHaveLength(1);
    } else {
      expect(result.nextLinks[0]).toBe(given);
      expect(result.updated).toEqual([]);
    }
  });

  it("deletes a clip's derived link when the clip is gone, and follows a card to its new document", () => {
    const clip: ContentItem = {
      id: "c1",
      targetId: T,
      sourceDocId: "p",
      sourcePage: 2,
      sourceRect: {},
      x: 0,
      y: 0,
      width: 10,
      height: 10,
    };
    const derived = clipLink(
      "ws",
      clip,
      [{ id: "p", title: "v1.2 笔记.pdf", kind: "pdf" } as StoreDocument],
      5,
    );
    expect(derived.label).toBe("v1.2 笔记");
    expect(derived.from.pageNumber).toBe(2);
    expect(derived.to.elementIds).toEqual(["c1"]);
    expect(refreshLinksAfterEdit([derived], T, { clipsByTarget: [clip] }).deletedIds).toEqual([]);
    expect(refreshLinksAfterEdit([derived], T, { clipsByTarget: [] }).deletedIds).toEqual([
      derived.id,
    ]);

    const card: ContentItem = {
      id: "k",
      targetId: T,
      docId: "d2",
      x: 0,
      y: 0,
      width: 20,
      height: 10,
    };
    const ref = link({
      id: "doc-ref-link:k",
      from: {
        kind: "canvas-selection",
        targetId: T,
        bbox: { minX: 0, minY: 0, maxX: 20, maxY: 10 },
        elementIds: ["k"],
      },
      to: { kind: "document", targetId: "doc:d1", docId: "d1" },
    });
    const moved = refreshLinksAfterEdit([ref], T, { docRefsByTarget: [card] });
    expect(moved.nextLinks[0]!.to).toMatchObject({ docId: "d2", targetId: "doc:d2" });
    expect(refreshLinksAfterEdit([ref], T, {}).deletedIds).toEqual(["doc-ref-link:k"]);
  });
});

describe("stored links of earlier builds", () => {
  it("read ids, page and the link's badge offsets as the anchors' own fields", () => {
    const row = {
      ...link({}),
      from: {
        kind: "canvas-selection",
        targetId: T,
        ids: ["a"],
        bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
      },
      to: { kind: "pdf-region", targetId: "pdf-page:p:3", docId: "p", page: 3 },
      fromBadgeOffset: { x: 4, y: -2 },
    } as unknown as SpatialLink;
    const read = readStoredLink(row) as unknown as Record<string, unknown>;
    expect(read.fromBadgeOffset).toBeUndefined();
    expect(read.from).toEqual({
      kind: "canvas-selection",
      targetId: T,
      elementIds: ["a"],
      bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
      badgeOffset: { dx: 4, dy: -2 },
    });
    expect(read.to).toEqual({
      kind: "pdf-region",
      targetId: "pdf-page:p:3",
      docId: "p",
      pageNumber: 3,
    });
    const current = link({});
    expect(readStoredLink(current)).toBe(current);
  });
});
