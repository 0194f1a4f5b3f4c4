// The workspace's `blockdoc` pane: the block editor over the resource's
// document, saving every change, sending blocks to a canvas as live quote
// cards, embedding the visible canvas and jumping to canvases and cards.
import { useEffect, useMemo, useRef, useState } from "react";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useAnchorReceiver } from "../../canvas/ui/useAnchorReceiver";
import { useVelStore } from "../../store/useVelStore";
import { cameraStore } from "../../store/slices/workspaceViewState";
import { PRIMARY_CANVAS_LABEL, canvasTargetOf } from "../../workspace/model/resources";
import { listAllGroups } from "../../workspace/model/dockTree";
import { registerPaneKind, type PaneProps } from "../../workspace/ui/paneRegistry";
import { useWorkspaceLinks } from "../../workspace/ui/workspaceLinks";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type {
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../../workspace/model/types";
import { parseTargetId } from "../../core/targetId";
import {
  makeQuoteCard,
  placeQuoteCard,
  upsertQuoteCard,
  type BlockDoc,
  type Bounds,
  type CanvasEmbed,
} from "../model/blockDoc";
import { BlockDocumentEditor } from "./BlockDocumentEditor";
import { blockDocOf, updateBlockDocument } from "./blockDocOps";
import { CanvasRegionPreview } from "./CanvasRegionPreview";

export const SAVE_FAILED = "无法保存块文档";
export const CARD_FAILED = "无法创建画布卡片";
export const JUMP_FAILED = "无法跳转到关联位置";
export const CANVAS_GONE = "来源画布已移除";
const OFFSCREEN = { width: 720, height: 480 };

/** The canvas a block document works with: shown with the active target, else shown, else the main one. */
export function sourceCanvas(
  config: ResolvedWorkspace,
  activeTarget: string,
): WorkspaceResource | undefined {
  const canvases = config.resources.filter((r) => r.kind === "canvas");
  const shown = listAllGroups(config.dockRoot)
    .map((g) => g.tabs.find((t) => t.id === g.activeTabId)?.resourceId)
    .map((id) => canvases.find((c) => c.id === id))
    .filter((c): c is WorkspaceResource => !!c);
  return (
    shown.find((c) => canvasTargetOf(c) === activeTarget) ??
    shown[0] ??
    canvases.find((c) => canvasTargetOf(c) === activeTarget) ??
    canvases[0]
  );
}

function visibleBounds(target: string, camera: { x: number; y: number; zoom: number }): Bounds {
  const el = document.querySelector<HTMLElement>(
    `.vel-canvas[data-target-id="${CSS.escape(target)}"]`,
  );
  const w = el?.clientWidth || OFFSCREEN.width;
  const h = el?.clientHeight || OFFSCREEN.height;
  return {
    x: -camera.x / camera.zoom,
    y: -camera.y / camera.zoom,
    width: w / camera.zoom,
    height: h / camera.zoom,
  };
}

export function BlockDocPane(props: PaneProps) {
  const { workspaceId, resource, config, paneId, readOnly } = props;
  const interaction = usePublicCanvasInteraction();
  const links = useWorkspaceLinks();
  // Checked once per stored document, so a repaired one keeps its identity between renders.
  const raw = resource?.kind === "blockdoc" ? resource.blockDoc : undefined;
  const stored = useMemo(() => blockDocOf(resource), [raw]); // eslint-disable-line react-hooks/exhaustive-deps
  const [doc, setDoc] = useState<BlockDoc | undefined>(stored);
  const sent = useRef<BlockDoc | undefined>(stored);
  useEffect(() => {
    if (stored && stored !== sent.current) {
      sent.current = stored;
      setDoc(stored);
    }
  }, [stored]);
  const [focus, setFocus] = useState<{ id: string; token: number } | null>(null);
  useAnchorReceiver(workspaceId, paneId, resource?.id, (anchor) => {
    const ids = anchor.elementIds as readonly string[] | undefined;
    if (ids?.[0]) setFocus((f) => ({ id: ids[0]!, token: (f?.token ?? 0) + 1 }));
  });
  if (!resource || !doc) {
    return (
      <div className="study-pane-message" role="alert">
        无法读取块文档
      </div>
    );
  }
  const notify = (text: string) => props.onMessage?.(text) ?? interaction.notify(text);
  const save = (next: BlockDoc) => {
    setDoc(next);
    sent.current = next;
    updateBlockDocument(workspaceId, resource.id, () => next).catch(() => notify(SAVE_FAILED));
  };
  const cameraOf = (canvas: WorkspaceResource, target: string) => {
    const shown = interaction.getCanvasCamera(target);
    if (shown) return shown;
    const parsed = parseTargetId(target);
    const docs = useVelStore.getState().documents;
    return parsed
      ? cameraStore().load(
          parsed,
          (docs.find((d) => d.id === workspaceId) as never) ?? null,
          paneId,
        )
      : { x: 0, y: 0, zoom: 1 };
  };
  const captureCanvas = (): CanvasEmbed | null => {
    const canvas = sourceCanvas(config, interaction.getActiveTarget());
    const target = canvas ? canvasTargetOf(canvas) : undefined;
    if (!canvas || !target) return null;
    return {
      resourceId: canvas.id,
      title: canvas.label,
      targetId: target,
      bounds: visibleBounds(target, cameraOf(canvas, target)),
    };
  };
  const jumpTo = (resourceId: string, target: string | undefined, bounds: Bounds) => {
    // The workspace as it is now: a canvas made for a card is not in this render's props.
    const docs = useVelStore.getState().documents as unknown as readonly WorkspaceDocument[];
    const root = docs.find((d) => d.id === workspaceId);
    const now = root ? resolveWorkspace(root, docs) : config;
    const canvas = now.resources.find((r) => r.id === resourceId && r.kind === "canvas");
    const targetId = canvas ? canvasTargetOf(canvas) : undefined;
    if (!canvas || !targetId || (target && target !== targetId)) {
      notify(CANVAS_GONE);
      return;
    }
    void links
      ?.jumpToAnchor(
        {
          docId: workspaceId,
          targetId,
          kind: "canvas-selection",
          bbox: {
            minX: bounds.x,
            minY: bounds.y,
            maxX: bounds.x + bounds.width,
            maxY: bounds.y + bounds.height,
          },
        } as never,
        paneId,
      )
      .catch(() => notify(JUMP_FAILED));
  };
  const sendToCanvas = async (blockId: string) => {
    const store = useVelStore.getState();
    let canvas = sourceCanvas(config, interaction.getActiveTarget());
    if (!canvas) canvas = await store.createWorkspaceCanvas(workspaceId, PRIMARY_CANVAS_LABEL);
    const target = canvasTargetOf(canvas);
    if (!target) throw new Error("canvas has no surface");
    const centre =
      interaction.getCanvasCenter(target) ??
      (() => {
        const c = cameraOf(canvas, target);
        return { x: (360 - c.x) / c.zoom, y: (240 - c.y) / c.zoom };
      })();
    const others = doc.quoteCards
      .filter((c) => c.canvasResourceId === canvas.id)
      .map((c) => c.bounds);
    const card = makeQuoteCard(blockId, canvas.id, placeQuoteCard(centre, others), target);
    const next = upsertQuoteCard(doc, card);
    setDoc(next);
    sent.current = next;
    await updateBlockDocument(workspaceId, resource.id, (d) => upsertQuoteCard(d, card));
    if (config.dockRoot.type === "group") await store.openResourceBeside(workspaceId, canvas.id);
    jumpTo(canvas.id, target, card.bounds);
  };
  const editable = !readOnly;
  return (
    <div className="study-blockdoc-pane">
      <BlockDocumentEditor
        data={doc}
        title={resource.label}
        readOnly={readOnly}
        viewportKey={`${workspaceId}:${resource.id}`}
        {...(focus ? { focusBlockId: focus.id, focusToken: focus.token } : {})}
        {...(editable ? { onChange: save } : {})}
        {...(editable
          ? {
              onSendToCanvas: (block) =>
                void sendToCanvas(block.id).catch(() => notify(CARD_FAILED)),
            }
          : {})}
        onJumpToCard={(card) => jumpTo(card.canvasResourceId, card.targetId, card.bounds)}
        captureCanvas={captureCanvas}
        renderCanvasPreview={(embed) => <CanvasRegionPreview embed={embed} />}
        onJumpToCanvas={(embed) => jumpTo(embed.resourceId, embed.targetId, embed.bounds)}
      />
    </div>
  );
}

export function registerBlockDocPane(): void {
  registerPaneKind("blockdoc", { Pane: BlockDocPane });
}
