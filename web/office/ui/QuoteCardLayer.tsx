// Live quote cards of block documents on a workspace canvas: each card shows
// its block as it is now, moves by its header and goes away with its button;
// moving and removing save the block document.
import { useState } from "react";
import { openResourceAnchor } from "../../canvas/ui/docRefActions";
import type { Camera } from "../../core/boardContent";
import { canvasTargetOf } from "../../workspace/model/resources";
import type { ResolvedWorkspace } from "../../workspace/model/types";
import {
  blockTypeLabel,
  removeQuoteCard,
  upsertQuoteCard,
  type Block,
  type Bounds,
  type QuoteCard,
} from "../model/blockDoc";
import { blockDocOf, updateBlockDocument } from "./blockDocOps";
import { BlockView } from "./BlockViews";

export const CARD_SAVE_FAILED = "无法保存画布卡片";
export const OPEN_BLOCK_FAILED = "无法打开源块";

interface Shown {
  readonly card: QuoteCard;
  readonly block: Block;
  readonly resourceId: string;
  readonly title: string;
}

/** The cards of every block document of the workspace that lie on this surface. */
export function quoteCardsOn(config: ResolvedWorkspace, targetId: string): Shown[] {
  const canvases = new Set(
    config.resources
      .filter((r) => r.kind === "canvas" && canvasTargetOf(r) === targetId)
      .map((r) => r.id),
  );
  const out: Shown[] = [];
  for (const r of config.resources) {
    const doc = blockDocOf(r);
    if (!doc) continue;
    for (const card of doc.quoteCards) {
      const block = doc.blocks.find((b) => b.id === card.blockId);
      if (block && canvases.has(card.canvasResourceId))
        out.push({ card, block, resourceId: r.id, title: r.label });
    }
  }
  return out;
}

function QuoteCardView(props: {
  shown: Shown;
  workspaceId: string;
  zoom: number;
  editable: boolean;
  onMessage: (text: string) => void;
}) {
  const { shown, workspaceId, zoom, editable, onMessage } = props;
  const [drag, setDrag] = useState<{ x0: number; y0: number; dx: number; dy: number } | null>(null);
  const b = shown.card.bounds;
  const math = shown.block.type === "math";
  const save = (change: Parameters<typeof updateBlockDocument>[2]) =>
    updateBlockDocument(workspaceId, shown.resourceId, change).catch(() =>
      onMessage(CARD_SAVE_FAILED),
    );
  const moved: Bounds | null = drag
    ? { ...b, x: b.x + drag.dx / zoom, y: b.y + drag.dy / zoom }
    : null;
  const at = moved ?? b;
  return (
    <div
      className="block-quote-card"
      data-card-id={shown.card.id}
      data-wheel-zone="quote-card"
      style={{
        left: at.x,
        top: at.y,
        width: math ? undefined : b.width,
        minWidth: math ? Math.max(b.width, 420) : undefined,
        maxWidth: math ? Math.max(b.width, 620) : undefined,
        height: math ? undefined : b.height,
        minHeight: math ? b.height : undefined,
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onPointerMove={(e) => e.stopPropagation()}
      onPointerUp={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
    >
      <div
        className="block-quote-card-header"
        onPointerDown={(e) => {
          if (!editable || e.button !== 0 || (e.target as Element).closest("button")) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          setDrag({ x0: e.clientX, y0: e.clientY, dx: 0, dy: 0 });
        }}
        onPointerMove={(e) => {
          if (drag) setDrag({ ...drag, dx: e.clientX - drag.x0, dy: e.clientY - drag.y0 });
        }}
        onPointerUp={() => {
          if (!drag) return;
          setDrag(null);
          if (moved && (moved.x !== b.x || moved.y !== b.y)) {
            const card = { ...shown.card, bounds: moved };
            void save((d) => upsertQuoteCard(d, card));
          }
        }}
        onPointerCancel={() => setDrag(null)}
      >
        {editable ? (
          <span className="block-quote-grip" aria-hidden="true">
            ⠿
          </span>
        ) : null}
        <span className="block-quote-title">{shown.title}</span>
        <span className="block-badge">{blockTypeLabel(shown.block.type)}</span>
        <button
          type="button"
          onClick={() =>
            void openResourceAnchor(
              workspaceId,
              {
                resourceId: shown.resourceId,
                kind: "note",
                elementIds: [shown.block.id],
                targetId: `doc:${workspaceId}`,
              },
              undefined,
              false,
            ).then(
              (ok) => ok || onMessage(OPEN_BLOCK_FAILED),
              () => onMessage(OPEN_BLOCK_FAILED),
            )
          }
        >
          跳转到源块
        </button>
        {editable ? (
          <button
            type="button"
            aria-label="移除实时卡片"
            title="移除实时卡片"
            onClick={() => void save((d) => removeQuoteCard(d, shown.card.id))}
          >
            ×
          </button>
        ) : null}
      </div>
      <div className="block-quote-body">
        <BlockView block={shown.block} />
      </div>
    </div>
  );
}

export function QuoteCardLayer(props: {
  workspaceId: string;
  targetId: string;
  config: ResolvedWorkspace;
  camera: Camera;
  readOnly: boolean;
  onMessage: (text: string) => void;
}) {
  const cards = quoteCardsOn(props.config, props.targetId);
  if (cards.length === 0) return null;
  const { x, y, zoom } = props.camera;
  return (
    <div className="block-quote-layer" aria-label="实时卡片">
      <div
        style={{ transform: `translate(${x}px, ${y}px) scale(${zoom})`, transformOrigin: "0 0" }}
      >
        {cards.map((shown) => (
          <QuoteCardView
            key={shown.card.id}
            shown={shown}
            workspaceId={props.workspaceId}
            zoom={zoom}
            editable={!props.readOnly}
            onMessage={props.onMessage}
          />
        ))}
      </div>
    </div>
  );
}
