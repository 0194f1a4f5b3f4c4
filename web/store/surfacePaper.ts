// The paper a drawing surface shows, read from the store: a workspace canvas's
// resource override, an inserted note page's own paper, a scratch pad's, else
// the document's board paper.
import { documentIdOfTarget } from "../core/targetId";
import { isRecord } from "../core/guards";
import { paperOfVirtualPage, type Paper, type VirtualPagePaper } from "../core/paper";
import {
  effectiveBoardPaper,
  effectiveCanvasPaper,
  effectiveScratchpadPaper,
} from "./slices/settings";
import type { StoreDocument, VelData } from "./types";

type PaperState = Pick<VelData, "documents" | "boardPaper">;

function insertedPage(doc: StoreDocument | undefined, page: number): VirtualPagePaper | undefined {
  const count = typeof doc?.pageCount === "number" ? doc.pageCount : 0;
  if (!doc || page <= count) return undefined;
  const entry = (doc.virtualPages ?? []).find((p) => isRecord(p) && p.id === page);
  return entry as VirtualPagePaper | undefined;
}

export function surfacePaper(state: PaperState, targetId: string): Paper {
  const docId = documentIdOfTarget(targetId);
  const doc = state.documents.find((d) => d.id === docId);
  const kind = targetId.slice(0, targetId.indexOf(":"));
  if (kind === "workspace-canvas") {
    const canvasId = targetId.slice(targetId.indexOf(":", kind.length + 1) + 1);
    const resources = (doc?.workspace as { resources?: unknown } | undefined)?.resources;
    const resource = Array.isArray(resources)
      ? resources.find((r) => isRecord(r) && r.id === canvasId)
      : undefined;
    return effectiveCanvasPaper(state, doc, resource as never);
  }
  if (kind === "pdf-scratch-page" || kind === "pdf-scratch-doc") {
    return effectiveScratchpadPaper(state, doc);
  }
  if (kind === "pdf-page") {
    const page = Number(targetId.slice(targetId.lastIndexOf(":") + 1));
    const inserted = insertedPage(doc, page);
    if (inserted) return paperOfVirtualPage(inserted);
  }
  return effectiveBoardPaper(state, doc);
}
