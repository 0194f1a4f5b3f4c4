// A small workspace bundle: a board root with a canvas and two PDFs that
// share one source file, and one stroke on the first PDF's second page.
import { createHash } from "node:crypto";
import { buildSamplePdf } from "../../../db/samplePdf";
import { newDocumentRecord, type DocumentRecord } from "../../libraryRecords";
import type { WorkspaceBundle } from "../../veltoPackage";

export const PDF = buildSamplePdf(2);
export const PDF_HASH = createHash("sha256").update(PDF).digest("hex");
const owner = { defaultSyncMode: "local", authToken: "", accountId: "" };
export const record = (kind: "board" | "pdf", id: string, extra: Record<string, unknown> = {}) =>
  ({
    ...newDocumentRecord({ kind, title: id, id, now: 1, settings: owner, mainDatabase: true }),
    ...(kind === "pdf" ? { sourceSha256: PDF_HASH, pageCount: 2 } : {}),
    ...extra,
  }) as DocumentRecord & Record<string, unknown>;

export function bundle(
  overrides: Partial<WorkspaceBundle> = {},
  resources: unknown[] = [],
): WorkspaceBundle {
  return {
    document: record("board", "ws", {
      workspace: {
        resources: [
          { id: "r-canvas", kind: "canvas", label: "画布", targetId: "workspace-canvas:ws:c1" },
          { id: "r-a", kind: "pdf", label: "A", docId: "a" },
          { id: "r-b", kind: "pdf", label: "B", docId: "b" },
          ...resources,
        ],
        panes: [],
      },
    }),
    childDocs: [
      record("pdf", "a", { parentWorkspaceId: "ws" }),
      record("pdf", "b", { parentWorkspaceId: "ws" }),
    ],
    content: {
      strokes: [
        {
          id: "s1",
          targetId: "pdf-page:a:2",
          layerId: "base",
          points: [{ x: 1, y: 2, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
          brush: {
            id: "gel",
            name: "gel",
            kind: "gel",
            color: "#202124",
            size: 2,
            opacity: 1,
            smoothing: 0.5,
          },
          pointerType: "pen",
          bbox: { minX: 0, minY: 0, maxX: 2, maxY: 3 },
          cluster_id: null,
          createdAt: 1,
          updatedAt: 1,
        },
      ],
      notes: [],
      images: [],
      clips: [],
      pageFrames: [],
    },
    spatialLinks: [],
    ...overrides,
  };
}
