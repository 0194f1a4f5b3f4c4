// The documents a workspace view shows: the root, its children and the
// documents its resources name. A rebuilt document that says the same in
// every field the view reads keeps its previous object, so the panes do not
// render again for changes elsewhere in the record.
import { jsonEqual, keepListIfSame } from "./jsonEqual";
import type { WorkspaceConfig, WorkspaceDocument } from "./types";

const VIEW_FIELDS = [
  "id",
  "parentWorkspaceId",
  "title",
  "kind",
  "pageCount",
  "sourceSha256",
  "readingState",
  "virtualPages",
  "hiddenPages",
  "paper",
  "paperOverride",
  "scratchpadPaperOverride",
  "artboard",
  "workspace",
  "layers",
  "layerMode",
  "activeLayerId",
  "trashedAt",
  "createdAt",
  // The explorer's sync dot and "仅本地" badge read these two.
  "syncState",
  "sourceLocalOnly",
] as const;

const sameForView = (a: WorkspaceDocument, b: WorkspaceDocument) => {
  const ra = a as unknown as Record<string, unknown>;
  const rb = b as unknown as Record<string, unknown>;
  return VIEW_FIELDS.every((field) => jsonEqual(ra[field], rb[field]));
};

export function viewDocuments<D extends WorkspaceDocument>(
  rootId: string,
  config: Pick<WorkspaceConfig, "resources"> | undefined,
  documents: readonly D[],
  previous: readonly D[],
): readonly D[] {
  const named = new Set<string>();
  for (const r of config?.resources ?? []) if (r.docId) named.add(r.docId);
  const before = new Map(previous.map((d) => [d.id, d]));
  const next = documents
    .filter((d) => d.id === rootId || d.parentWorkspaceId === rootId || named.has(d.id))
    .map((d) => {
      const held = before.get(d.id);
      return held && sameForView(held, d) ? held : d;
    });
  return keepListIfSame(previous, next);
}
