// A PDF reader outside a multi-pane layout: the reader with its companion
// notes beside it, or under it while the area is at most 680 px wide, and the
// button that opens the notes again.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Camera } from "../../core/boardContent";
import { useVelStore } from "../../store/useVelStore";
import { CameraMemory, STACK_AT_MOST_PX } from "../model/companionLayout";
import { CompanionNotesPanel, ExpandCompanionButton } from "./CompanionNotesPanel";
import { PdfWorkspace, type PdfPageOps, type PdfWorkspaceProps } from "./PdfWorkspace";

export interface PdfReaderAreaProps extends PdfWorkspaceProps {
  readonly documentTitle: string;
}

export function PdfReaderArea(props: PdfReaderAreaProps) {
  const docId = props.source.id;
  const container = useRef<HTMLDivElement>(null);
  const [stacked, setStacked] = useState(false);
  useEffect(() => {
    const el = container.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => setStacked(el.clientWidth <= STACK_AT_MOST_PX);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const reading = props.readingState ?? {};
  const open = useVelStore((s) => s.scratchpadOpen) || reading.scratchpadOpen === true;
  const pinned = useVelStore((s) => (s.activePdfDocId === docId ? s.scratchpadPinnedPageId : null));
  const [page, setPage] = useState<{ position: number; id: number }>({ position: 1, id: 1 });
  const [pinnedNumber, setPinnedNumber] = useState<number | undefined>(undefined);
  const [memory] = useState(() => new CameraMemory());
  const ops = useRef<PdfPageOps | null>(null);
  const onReadingStateChange = props.onReadingStateChange;
  const setOpen = useCallback(
    (next: boolean) => {
      useVelStore.getState().setScratchpadOpen(next);
      onReadingStateChange?.({ scratchpadOpen: next });
    },
    [onReadingStateChange],
  );
  const onPageChange = props.onPageChange;
  return (
    <div ref={container} className="pdf-reader-area" data-stacked={stacked ? "true" : undefined}>
      <div className="pdf-reader-main">
        <PdfWorkspace
          {...props}
          onPageChange={(position, id) => {
            setPage({ position, id });
            onPageChange?.(position, id);
          }}
          registerPageOps={(o) => (ops.current = o)}
        />
        {!open ? <ExpandCompanionButton onOpen={() => setOpen(true)} /> : null}
      </div>
      {open ? (
        <CompanionNotesPanel
          docId={docId}
          documentTitle={props.documentTitle}
          pageId={page.id}
          pinnedPageId={pinned}
          {...(pinnedNumber !== undefined ? { pinnedPageNumber: pinnedNumber } : {})}
          readingPageNumber={page.position}
          {...(props.onClipSource ? { onClipSource: props.onClipSource } : {})}
          onTogglePin={() => {
            const store = useVelStore.getState();
            if (pinned !== null) {
              store.setScratchpadPinnedPageId(null);
              setPinnedNumber(undefined);
            } else {
              store.setScratchpadPinnedPageId(page.id);
              setPinnedNumber(page.position);
            }
          }}
          stacked={stacked}
          container={container}
          {...(typeof reading.scratchpadSplitRatio === "number"
            ? { splitRatio: reading.scratchpadSplitRatio }
            : {})}
          onSplitRatioChange={(ratio) => onReadingStateChange?.({ scratchpadSplitRatio: ratio })}
          pageScratchpadCameras={
            reading.pageScratchpadCameras as Record<string, Camera> | undefined
          }
          onCameraChange={(patch) => onReadingStateChange?.(patch)}
          onClose={() => setOpen(false)}
          onInsertPage={(pattern, paper) => void ops.current?.insertNotePage(pattern, paper)}
          cameraMemory={memory}
          readOnly={props.readOnly ?? false}
        />
      ) : null}
    </div>
  );
}
