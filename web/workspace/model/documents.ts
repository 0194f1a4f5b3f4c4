// Lookups in the library's document list. The list is the same array for
// many calls (every pane and view resolves against it), so lookups are kept
// per array, and only what a lookup needs is built.
import type { WorkspaceDocument } from "./types";

const byIdIndexes = new WeakMap<
  readonly WorkspaceDocument[],
  ReadonlyMap<string, WorkspaceDocument>
>();
const childIndexes = new WeakMap<
  readonly WorkspaceDocument[],
  Map<string, readonly WorkspaceDocument[]>
>();
const NO_CHILDREN: readonly WorkspaceDocument[] = [];

function byIdOf(documents: readonly WorkspaceDocument[]) {
  let index = byIdIndexes.get(documents);
  if (!index) {
    const map = new Map<string, WorkspaceDocument>();
    for (const doc of documents) if (!map.has(doc.id)) map.set(doc.id, doc);
    byIdIndexes.set(documents, (index = map));
  }
  return index;
}

/** One workspace's children, found by a scan the first time that workspace is asked for. */
function childrenFor(documents: readonly WorkspaceDocument[], workspaceId: string) {
  let index = childIndexes.get(documents);
  if (!index) childIndexes.set(documents, (index = new Map()));
  let children = index.get(workspaceId);
  if (!children) {
    children = documents.filter((d) => d.parentWorkspaceId === workspaceId && d.id !== workspaceId);
    index.set(workspaceId, children.length ? children : NO_CHILDREN);
  }
  return children;
}

export function findDocument(
  documents: readonly WorkspaceDocument[],
  id: string | null | undefined,
): WorkspaceDocument | undefined {
  return id == null ? undefined : byIdOf(documents).get(id);
}

/** The documents whose parent workspace is the given one. */
export function childDocuments(
  workspaceId: string,
  documents: readonly WorkspaceDocument[],
): readonly WorkspaceDocument[] {
  return childrenFor(documents, workspaceId);
}
