// The companion notes of a PDF or DOCX page: a canvas for notes about the
// page the reader shows (or a pinned one), beside the reader or under it in a
// narrow window, with its pin header, a divider to resize it, page insertion
// and the button that opens it again.
import { FloatingPanel } from "../../kit/glass/FloatingLayer";
import { useEffect, useRef, useState } from "react";
import type { Camera } from "../../core/boardContent";
import { DEFAULT_PAPER, type Paper, type PaperPattern } from "../../core/paper";
import { scratchPageTarget } from "../../core/targetId";
import { usePublicCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { InfiniteCanvas } from "../../canvas/ui/InfiniteCanvas";
import { useVelStore } from "../../store/useVelStore";
import { buildPageList } from "../model/pageList";
import {
  SPLIT_DEFAULT,
  clampSplitRatio,
  splitAfterKey,
  splitFromPointer,
  splitPercent,
  type CameraMemory,
} from "../model/companionLayout";

export const INSERT_PAPERS: readonly { pattern: PaperPattern; label: string }[] = [
  { pattern: "dot-ruled", label: "国誉点线横线" },
  { pattern: "ruled", label: "国誉纯横线" },
  { pattern: "blank", label: "空白笔记页" },
  { pattern: "dot", label: "点阵纸" },
  { pattern: "grid", label: "方格纸" },
  { pattern: "engineering", label: "5×5 工程坐标纸" },
];

export interface CompanionPinHeaderProps {
  readonly documentTitle: string;
  readonly pageNumber: number;
  readonly followMode: "pinned" | "follow";
  readonly onTogglePin?: () => void;
}

export function CompanionPinHeader({
  documentTitle,
  pageNumber,
  followMode,
  onTogglePin,
}: CompanionPinHeaderProps) {
  const pinned = followMode === "pinned";
  const text = `${pinned ? "固定" : "跟随"} P.${pageNumber}`;
  const icon = <span aria-hidden="true">{pinned ? "📌" : "🔗"}</span>;
  return (
    <span className="companion-pin-header">
      {onTogglePin ? (
        <button
          type="button"
          aria-pressed={pinned}
          title={pinned ? "解除固定并跟随当前页" : "固定当前页"}
          onClick={onTogglePin}
        >
          {icon}
          {text}
        </button>
      ) : (
        <span>
          {icon}
          {text}
        </span>
      )}
      <span className="companion-title" title={documentTitle}>
        {documentTitle}
      </span>
    </span>
  );
}

export function ExpandCompanionButton({ onOpen }: { readonly onOpen: () => void }) {
  return (
    <button
      type="button"
      className="expand-companion-button"
      aria-label="展开伴生笔记区"
      title="展开伴生笔记区"
      onClick={onOpen}
    >
      笔记区
    </button>
  );
}

export interface CompanionNotesPanelProps {
  readonly docId: string;
  readonly documentTitle: string;
  readonly pageId?: number;
  readonly pinnedPageId?: number | null;
  readonly pinnedPageNumber?: number;
  readonly readingPageNumber?: number;
  readonly onTogglePin?: () => void;
  readonly documentKind?: "pdf" | "docx";
  /** The reader container; the panel stacks below it while it is at most 680 px wide. */
  readonly stacked: boolean;
  readonly container: React.RefObject<HTMLElement | null>;
  readonly onClipSource?: (docId: string, pageId: number) => void;
  readonly splitRatio?: number;
  readonly onSplitRatioChange?: (ratio: number) => void;
  readonly pageScratchpadCameras?: Readonly<Record<string, Camera>>;
  readonly onCameraChange?: (patch: { pageScratchpadCameras: Record<string, Camera> }) => void;
  readonly onClose?: () => void;
  readonly onInsertPage?: (pattern: PaperPattern, paper: Paper) => void;
  readonly cameraMemory: CameraMemory;
  readonly readOnly?: boolean;
}

export function CompanionNotesPanel(props: CompanionNotesPanelProps) {
  const { docId, stacked, cameraMemory } = props;
  const interaction = usePublicCanvasInteraction();
  const storePage = useVelStore((s) => s.pdfCurrentPage);
  const scratchPaper = useVelStore((s) => {
    const doc = s.documents.find((d) => d.id === docId);
    return (doc?.scratchpadPaperOverride as Paper | undefined) ?? s.boardPaper;
  });
  const clipCount = useVelStore((s) => {
    const page = props.pinnedPageId ?? props.pageId ?? s.pdfCurrentPage;
    return s.clipsByTarget[scratchPageTarget(docId, page)]?.length ?? 0;
  });
  const pinned = props.pinnedPageId !== null && props.pinnedPageId !== undefined;
  const page = pinned ? props.pinnedPageId! : (props.pageId ?? storePage);
  const target = scratchPageTarget(docId, page);
  const shownNumber = pinned
    ? (props.pinnedPageNumber ?? props.readingPageNumber ?? storePage)
    : (props.readingPageNumber ?? storePage);

  // A clip cut from this document turns the reader beside it to the clip's page; others go to the host.
  const onClipSource = props.onClipSource;
  const openClipSource = (sourceId: string, pageId: number) => {
    if (sourceId !== docId) {
      onClipSource?.(sourceId, pageId);
      return;
    }
    const doc = useVelStore.getState().documents.find((d) => d.id === docId);
    const pages = buildPageList(
      typeof doc?.pageCount === "number" ? doc.pageCount : 0,
      doc?.virtualPages ?? [],
      doc?.hiddenPages ?? [],
    );
    const at = pages.findIndex((p) => p.id === pageId);
    useVelStore.getState().requestPdfJump(at >= 0 ? at + 1 : pageId, undefined, docId);
  };

  // The active surface follows from one page's notes to the next.
  const previous = useRef(target);
  useEffect(() => {
    const old = previous.current;
    previous.current = target;
    if (old !== target && interaction.getActiveTarget() === old)
      interaction.setActiveTarget(target);
  }, [target, interaction]);

  const saved = props.pageScratchpadCameras?.[String(page)];
  const [initial] = useState(() => new Map<string, Camera>());
  let camera = initial.get(target);
  if (!camera) {
    camera = cameraMemory.cameraFor(saved);
    initial.set(target, camera);
  }
  const onCameraChange = props.onCameraChange;
  const last = useRef<Camera | null>(null);
  const reportCamera = (c: Camera) => {
    cameraMemory.view(c);
    const l = last.current;
    if (l && l.x === c.x && l.y === c.y && l.zoom === c.zoom) return;
    last.current = c;
    onCameraChange?.({ pageScratchpadCameras: { [String(page)]: c } });
  };
  useEffect(() => {
    cameraMemory.view(camera!);
  }, [cameraMemory, camera]);

  // ---- resizing ----
  const [ownRatio, setRatio] = useState<number | null>(null);
  const ratio = clampSplitRatio(ownRatio ?? props.splitRatio ?? SPLIT_DEFAULT);
  const change = (next: number) => {
    setRatio(next);
    props.onSplitRatioChange?.(next);
  };
  const dragging = useRef(false);
  const [insertFrom, setInsertFrom] = useState<HTMLElement | null>(null);
  const percent = splitPercent(ratio);
  const readOnly = props.readOnly ?? false;

  const size = stacked ? { height: `${percent}%` } : { width: `${percent}%` };
  return (
    <>
      <div
        className="companion-divider"
        role="separator"
        aria-label="调整草稿纸大小"
        aria-orientation={stacked ? "horizontal" : "vertical"}
        aria-valuemin={24}
        aria-valuemax={68}
        aria-valuenow={percent}
        tabIndex={0}
        title={`拖动调节${stacked ? "高度" : "宽度"} · 双击重置`}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.currentTarget.setPointerCapture(e.pointerId);
          dragging.current = true;
        }}
        onPointerMove={(e) => {
          const rect = props.container.current?.getBoundingClientRect();
          if (!dragging.current || !rect) return;
          change(splitFromPointer(rect, { x: e.clientX, y: e.clientY }, stacked));
        }}
        onPointerUp={() => (dragging.current = false)}
        onLostPointerCapture={() => (dragging.current = false)}
        onDoubleClick={() => change(SPLIT_DEFAULT)}
        onKeyDown={(e) => {
          const next = splitAfterKey(ratio, e.key);
          if (next === null) return;
          e.preventDefault();
          change(next);
        }}
      />
      <section
        className="companion-notes-panel"
        aria-label="随页笔记"
        data-stacked={stacked ? "true" : undefined}
        style={{ flex: `0 0 ${percent}%`, ...size }}
      >
        <div className="companion-header">
          <CompanionPinHeader
            documentTitle={props.documentTitle}
            pageNumber={shownNumber}
            followMode={pinned ? "pinned" : "follow"}
            {...(props.onTogglePin ? { onTogglePin: props.onTogglePin } : {})}
          />
          {clipCount > 0 ? (
            <span className="companion-clip-count" title={`${clipCount} 个 PDF 摘录锚点`}>
              {clipCount}
            </span>
          ) : null}
          {!readOnly && props.onInsertPage ? (
            <span className="companion-insert">
              <button
                type="button"
                aria-haspopup="menu"
                aria-expanded={insertFrom !== null}
                onClick={(event) => setInsertFrom(insertFrom ? null : event.currentTarget)}
              >
                插页
              </button>
              {insertFrom ? (
                <FloatingPanel
                  anchor={insertFrom}
                  band="popover"
                  placement={{ side: "below", align: "end" }}
                  onDismiss={() => setInsertFrom(null)}
                  role="menu"
                  aria-label="插入笔记页"
                  className="vel-popover-panel lg-modal lg-popover-glass companion-insert-menu"
                >
                  {INSERT_PAPERS.map((p) => (
                    <button
                      key={p.pattern}
                      type="button"
                      role="menuitem"
                      data-menu-item=""
                      onClick={() => {
                        setInsertFrom(null);
                        props.onInsertPage?.(p.pattern, {
                          ...DEFAULT_PAPER,
                          pattern: p.pattern,
                        });
                      }}
                    >
                      {p.label}
                    </button>
                  ))}
                </FloatingPanel>
              ) : null}
            </span>
          ) : null}
          <button
            type="button"
            title="收起草稿纸"
            aria-label="关闭草稿纸"
            onClick={() => {
              interaction.setActiveTarget(
                `${props.documentKind ?? "pdf"}-page:${docId}:${props.pageId ?? storePage}`,
              );
              useVelStore.getState().setScratchpadOpen(false);
              props.onClose?.();
            }}
          >
            收起
          </button>
        </div>
        <div className="companion-surface">
          <InfiniteCanvas
            key={target}
            targetId={target}
            paper={scratchPaper}
            readOnly={readOnly}
            initialOrigin={{ x: camera.x, y: camera.y }}
            initialZoom={camera.zoom}
            onCameraChange={reportCamera}
            onUserInteract={() => {
              const c = interaction.getCanvasCamera(target);
              if (c) reportCamera(c);
            }}
            onOpenClipSource={openClipSource}
          />
        </div>
      </section>
    </>
  );
}
