// What the reader pane takes from its host and hands back to it.
import type { Paper } from "../../core/paper";
import type { BoxInPage } from "../model/readerLayout";
import type { roomViewport } from "../model/readerLayout";
import type { VirtualPage } from "../model/pageList";
import type { VelPdfRangeTransport } from "../model/velPdfRangeTransport";
import type { PageFrameHost } from "../../workspace/model/pageFrameImport";

/** The document entry with where its bytes come from. */
export interface PdfWorkspaceSource {
  readonly id: string;
  readonly name: string;
  readonly sha256: string;
  readonly bytes?: Uint8Array;
  readonly rangeTransport?: VelPdfRangeTransport;
  readonly fallbackDownload?: (signal?: AbortSignal) => Promise<Uint8Array>;
}

export interface LinkRegionAnchor {
  readonly docId: string;
  readonly targetId: string;
  readonly bbox: BoxInPage;
  readonly kind: "pdf-region";
  readonly pageNumber: number;
}

export interface RoomViewportReport {
  readonly targetId: string;
  readonly page: number;
  readonly paneId?: string;
  readonly viewport: NonNullable<ReturnType<typeof roomViewport>>;
}

export interface PdfPageOps {
  insertNotePage(pattern: string, paperConfig?: Paper, after?: number): boolean;
}

export interface PdfWorkspaceProps {
  readonly source: PdfWorkspaceSource;
  readonly readOnly?: boolean;
  readonly paneId?: string;
  readonly zoom?: number;
  readonly setZoom?: (zoom: number) => void;
  readonly registerFit?: (fit: (() => void) | null) => void;
  readonly isFocusedPane?: boolean;
  readonly organizerOpen?: boolean;
  readonly onOrganizerChange?: (open: boolean) => void;
  readonly docLabel?: string;
  readonly onFocusPane?: () => void;
  readonly onPageChange?: (page: number, pageId: number) => void;
  readonly onOpenPageNotes?: () => void;
  readonly readingState?: Readonly<Record<string, unknown>>;
  readonly onReadingStateChange?: (patch: Readonly<Record<string, unknown>>) => void;
  readonly onPageCount?: (count: number) => void;
  readonly onCover?: (dataUrl: string) => void;
  readonly onExportPages?: (pages: readonly number[]) => void;
  readonly onClipSource?: (docId: string, pageId: number) => void;
  readonly virtualPages?: readonly VirtualPage[];
  readonly hiddenPages?: readonly number[];
  readonly onVirtualPagesChange?: (pages: readonly VirtualPage[]) => void;
  readonly resolveClipTarget?: (docId: string, pageId: number) => string | null | undefined;
  readonly thumbnailConcurrency?: number;
  /** The workspace's link context: a region picked while link mode is on. */
  readonly onLinkRegion?: (anchor: LinkRegionAnchor, label: string) => void;
  /** Hands this pane's viewport to a connected room. */
  readonly onRoomViewport?: (report: RoomViewportReport) => void;
  /** The pane's page operations, for the companion notes' page insertion. */
  readonly registerPageOps?: (ops: PdfPageOps | null) => void;
  /** Inside a workspace: its pages go onto one of the workspace's canvases. */
  readonly pageFrames?: PageFrameHost;
}
