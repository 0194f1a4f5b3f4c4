// "嵌入块文档": a canvas selection becomes a canvas-embed block of the block
// document open in a pane (else the workspace's last one, else a new one),
// which then opens at that block.
import { openResourceAnchor } from "../../canvas/ui/docRefActions";
import type { BBox } from "../../core/boardContent";
import { captureRegionPreview } from "../../store/regionCapture";
import { useVelStore } from "../../store/useVelStore";
import { listAllGroups } from "../../workspace/model/dockTree";
import { resolveWorkspace } from "../../workspace/model/resolve";
import { canvasTargetOf } from "../../workspace/model/resources";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { canvasEmbedBlock, insertBlockAfter } from "../model/blockDoc";
import { createBlockDocument, updateBlockDocument } from "./blockDocOps";

export const EMBED_FAILED = "无法嵌入块文档";
export const NO_SOURCE_CANVAS = "找不到来源画布";

export async function embedSelectionInBlockDoc(
  workspaceId: string,
  targetId: string,
  box: BBox,
): Promise<void> {
  const store = useVelStore.getState();
  const docs = store.documents as unknown as readonly WorkspaceDocument[];
  const root = docs.find((d) => d.id === workspaceId);
  if (!root) throw new Error(EMBED_FAILED);
  const config = resolveWorkspace(root, docs);
  const canvas = config.resources.find(
    (r) => r.kind === "canvas" && canvasTargetOf(r) === targetId,
  );
  if (!canvas) throw new Error(NO_SOURCE_CANVAS);
  const open = listAllGroups(config.dockRoot)
    .map((g) => g.tabs.find((t) => t.id === g.activeTabId)?.resourceId)
    .map((id) => config.resources.find((r) => r.id === id && r.kind === "blockdoc"))
    .find((r) => r !== undefined);
  const target = open ?? config.resources.filter((r) => r.kind === "blockdoc").at(-1);
  const picture = await captureRegionPreview(
    { targetId, bbox: box },
    { padding: 4, documents: store.documents, collections: store },
  ).catch(() => null);
  const block = canvasEmbedBlock({
    resourceId: canvas.id,
    title: canvas.label,
    targetId,
    bounds: { x: box.minX, y: box.minY, width: box.maxX - box.minX, height: box.maxY - box.minY },
    ...(picture?.dataUrl ? { snapshot: picture.dataUrl } : {}),
  });
  let resourceId: string;
  if (target) {
    await updateBlockDocument(workspaceId, target.id, (d) => insertBlockAfter(d, null, block));
    resourceId = target.id;
  } else {
    resourceId = (
      await createBlockDocument(workspaceId, undefined, { blocks: [block], quoteCards: [] })
    ).id;
  }
  if (config.dockRoot.type === "group" && !open)
    await useVelStore.getState().openResourceBeside(workspaceId, resourceId);
  await openResourceAnchor(
    workspaceId,
    { resourceId, kind: "note", elementIds: [block.id], targetId: `doc:${workspaceId}` },
    undefined,
    false,
  );
}
