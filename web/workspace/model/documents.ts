// Lookups in the library's document list. The list is the same array for
// many calls (every pane and view resolves against it), so its index is built
// once per array.
import type { WorkspaceDocument } from "./types";

interface DocumentIndex {
  readonly byId: ReadonlyMap<string, WorkspaceDocument>;
  readonly childrenOf: ReadonlyMap<string, readonly WorkspaceDocument[]>;
}

const indexes = new WeakMap<readonly WorkspaceDocument[], DocumentIndex>();
const NO_CHILDREN: readonly WorkspaceDocument[] = [];

function indexOf(documents: readonly WorkspaceDocument[]): DocumentIndex {
  let index = indexes.get(documents);
  if (index) return index;
  const byId = new Map<string, WorkspaceDocument>();
  const childrenOf = new Map<string, WorkspaceDocument[]>();
  for (const doc of documents) {
    if (!byId.has(doc.id)) byId.set(doc.id, doc);
    const parent = doc.parentWorkspaceId;
    if (typeof parent === "string" && parent !== doc.id) {
      const list = childrenOf.get(parent);
      if (list) list.push(doc);
      else childrenOf.set(parent, [doc]);
    }
  }
  index = { byId, childrenOf };
  indexes.set(documents, index);
  return index;
}

export function findDocument(
  documents: readonly WorkspaceDocument[],
  id: string | null | undefined,
): WorkspaceDocument | undefined {
  return id == null ? undefined : indexOf(documents).byId.get(id);
}

/** The documents whose parent workspace is the given one. */
export function childDocuments(
  workspaceId: string,
  documents: readonly WorkspaceDocument[],
): readonly WorkspaceDocument[] {
  return indexOf(documents).childrenOf.get(workspaceId) ?? NO_CHILDREN;
}
