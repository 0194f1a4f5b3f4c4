import { describe, expect, it } from "vitest";
import { mediaReferenceToAnchor, type MediaReference } from "./mediaReferences";

const resource = { id: "res-1", docId: "pdf-1" };

describe("references as link anchors", () => {
  it.each<[string, MediaReference, Record<string, unknown>]>([
    [
      "a video time over the whole picture",
      { kind: "video", title: "讲座", resourceId: "res-1", timestampSec: 12.5 },
      {
        kind: "video-timestamp",
        docId: "ws",
        targetId: "doc:ws",
        resourceId: "res-1",
        timestampSec: 12.5,
        bbox: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
      },
    ],
    [
      "an image region",
      {
        kind: "image",
        title: "图",
        resourceId: "res-1",
        bounds: { x: 0.25, y: 0.5, width: 0.5, height: 0.25 },
      },
      {
        kind: "image-region",
        docId: "ws",
        targetId: "doc:ws",
        resourceId: "res-1",
        bbox: { minX: 0.25, minY: 0.5, maxX: 0.75, maxY: 0.75 },
      },
    ],
    [
      "a PDF page by its id",
      { kind: "pdf", title: "讲义", resourceId: "res-1", pageId: 7, pageNumber: 3 },
      { kind: "pdf-region", docId: "pdf-1", targetId: "pdf-page:pdf-1:7", pageNumber: 3 },
    ],
    [
      "a PDF page without id or number",
      { kind: "pdf", title: "讲义", resourceId: "res-1" },
      { kind: "pdf-region", docId: "pdf-1", targetId: "pdf-page:pdf-1:1" },
    ],
  ])("turns %s into its anchor", (_, reference, anchor) => {
    expect(mediaReferenceToAnchor("ws", resource, reference)).toMatchObject(anchor);
  });
});
