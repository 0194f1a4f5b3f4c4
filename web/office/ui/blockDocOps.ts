// Workspace operations on block documents: creating one and changing one,
// both as undoable workspace updates, refused in a view the user may not edit.
import { canEditNow } from "../../store/slices/history";
import { useVelStore } from "../../store/useVelStore";
import { addResource } from "../../workspace/model/configEdits";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument, WorkspaceResource } from "../../workspace/model/types";
import { newId } from "../../core/ids";
import { blockDocLabel, newBlockDoc, normaliseBlockDoc, type BlockDoc } from "../model/blockDoc";

export const READ_ONLY_WORKSPACE = "当前工作区为只读模式";
export const WORKSPACE_UNAVAILABLE = "工作区不可用";
export const BLOCK_DOC_UNAVAILABLE = "块文档不可用";

const store = () => useVelStore.getState();

function resolved(workspaceId: string) {
  if (!canEditNow()) throw new Error(READ_ONLY_WORKSPACE);
  const docs = store().documents as unknown as readonly WorkspaceDocument[];
  const root = docs.find((d) => d.id === workspaceId && !d.trashedAt);
  if (!root || root.workspace === undefined) throw new Error(WORKSPACE_UNAVAILABLE);
  return resolveWorkspace(root, docs);
}

/** The block document a resource holds, checked; nothing for other resources. */
export function blockDocOf(resource: WorkspaceResource | undefined): BlockDoc | undefined {
  return resource?.kind === "blockdoc" ? normaliseBlockDoc(resource.blockDoc) : undefined;
}

/** Adds a block document resource to the workspace and answers it. */
export async function createBlockDocument(
  workspaceId: string,
  title?: string,
  initial: BlockDoc = newBlockDoc(),
): Promise<WorkspaceResource> {
  const config = resolved(workspaceId);
  const resource: WorkspaceResource = {
    id: newId(),
    kind: "blockdoc",
    label: blockDocLabel(
      config.resources.map((r) => r.label),
      title,
    ),
    createdAt: Date.now(),
    blockDoc: initial,
  };
  await store().updateWorkspace(workspaceId, (c) => addResource(c, resource), {
    recordHistory: true,
  });
  if (!resolved(workspaceId).resources.some((r) => r.id === resource.id))
    throw new Error(READ_ONLY_WORKSPACE);
  return resource;
}

export async function createAndOpenBlockDocument(workspaceId: string, title?: string) {
  const resource = await createBlockDocument(workspaceId, title);
  await store().openResource(workspaceId, resource.id);
  return resource;
}

/** Applies a change to a block document; an unchanged document writes nothing. */
export async function updateBlockDocument(
  workspaceId: string,
  resourceId: string,
  change: (doc: BlockDoc) => BlockDoc,
): Promise<void> {
  const config = resolved(workspaceId);
  const current = blockDocOf(config.resources.find((r) => r.id === resourceId));
  if (!current) throw new Error(BLOCK_DOC_UNAVAILABLE);
  if (change(current) === current) return;
  await store().updateWorkspace(
    workspaceId,
    (c) => {
      const resource = c.resources.find((r) => r.id === resourceId);
      const doc = blockDocOf(resource);
      if (!doc) return c;
      const next = change(doc);
      if (next === doc) return c;
      return {
        ...c,
        resources: c.resources.map((r) => (r.id === resourceId ? { ...r, blockDoc: next } : r)),
      };
    },
    { recordHistory: true },
  );
}
