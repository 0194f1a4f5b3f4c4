// Lookups in the library's document list. The list is the same array for
// many calls (every pane and view resolves against it), so lookups are kept
// per array, and only what is asked for is built: one workspace's children
// by one scan, all of them in one pass once more are asked for.
import type { WorkspaceDocument } from "./types";

const byIdIndexes = new WeakMap<
  readonly WorkspaceDocument[],
  ReadonlyMap<string, WorkspaceDocument>
>();
const childIndexes = new WeakMap<readonly WorkspaceDocument[], ChildIndex>();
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

interface ChildIndex {
  /** The first workspace asked for, found by one scan. */
  first?: { readonly id: string; readonly children: readonly WorkspaceDocument[] };
  /** Every workspace's children, gathered in one pass once a second one is asked for. */
  all?: ReadonlyMap<string, readonly WorkspaceDocument[]>;
}

function allChildren(documents: readonly WorkspaceDocument[]) {
  const map = new Map<string, WorkspaceDocument[]>();
  for (const doc of documents) {
    const parent = doc.parentWorkspaceId;
    if (!parent || parent === doc.id) continue;
    const list = map.get(parent);
    if (list) list.push(doc);
    else map.set(parent, [doc]);
  }
  return map;
}

function childrenFor(documents: readonly WorkspaceDocument[], workspaceId: string) {
  let index = childIndexes.get(documents);
  if (!index) childIndexes.set(documents, (index = {}));
  if (index.all) return index.all.get(workspaceId) ?? NO_CHILDREN;
  if (index.first?.id === workspaceId) return index.first.children;
  if (index.first) {
    index.all = allChildren(documents);
    return index.all.get(workspaceId) ?? NO_CHILDREN;
  }
  const children = documents.filter(
    (d) => d.parentWorkspaceId === workspaceId && d.id !== workspaceId,
  );
  index.first = { id: workspaceId, children: children.length ? children : NO_CHILDREN };
  return index.first.children;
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
