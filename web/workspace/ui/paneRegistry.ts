// Which pane shows which kind of resource. Each kind registers itself from
// its own module (`registerPaneKind`), so the view never changes for a new
// kind; a kind with `source` gets its document's source file loaded for it.
import { useSyncExternalStore, type ComponentType } from "react";
import type { EditSession } from "../../canvas/model/editSession";
import type { Camera } from "../../core/boardContent";
import type { CameraStore } from "../model/viewStores";
import type { PageFrameHost } from "../model/pageFrameImport";
import type { PaneSourceState, SourceOpen } from "../model/sourceLoader";
import type {
  DockTab,
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../model/types";

export interface PaneProps {
  readonly workspaceId: string;
  /** The dock group showing the pane; also the pane id of its canvases. */
  readonly paneId: string;
  readonly tab: DockTab;
  readonly resource: WorkspaceResource | undefined;
  readonly config: ResolvedWorkspace;
  readonly documents: readonly WorkspaceDocument[];
  /** The surface the tab shows, when it has one. */
  readonly targetId: string | null;
  readonly readOnly: boolean;
  readonly focused: boolean;
  /** Neither focused nor on screen: nothing needs painting. */
  readonly hidden: boolean;
  readonly cameraStore: CameraStore;
  readonly editSession: EditSession;
  readonly onPage?: (docId: string, page: number) => void;
  readonly onZoom?: (zoom: number) => void;
  readonly onCamera?: (camera: Camera) => void;
  /** A short notice for the view's toast. */
  readonly onMessage?: (text: string) => void;
  /** For kinds with a source: the load of the document's file, and its retry. */
  readonly source?: PaneSourceState;
  readonly onRetrySource?: () => void;
  /** A reader's page organizer: shown by the group's toolbar, closed by the pane. */
  readonly organizerOpen?: boolean;
  readonly onOrganizerChange?: (open: boolean) => void;
  /** A reader hands over its fit-to-width, which the bar's fit uses while its group has the focus. */
  readonly registerFit?: (fit: (() => void) | null) => void;
  /** A reader's organizer exports the ticked pages. */
  readonly onExportPages?: (pages: readonly number[]) => void;
  /** A reader's pages go onto a canvas of the workspace. */
  readonly pageFrames?: PageFrameHost;
}

export interface PaneSourceSpec {
  /** "PDF", "DOCX": the kind as the loading texts name it. */
  readonly label: string;
  /** How the download opens; the document's blob whole when not given. */
  readonly open?: SourceOpen;
}

export interface PaneKind {
  readonly Pane: ComponentType<PaneProps>;
  readonly source?: PaneSourceSpec;
}

const kinds = new Map<string, PaneKind>();
const listeners = new Set<() => void>();
let version = 0;

/** Registers the pane of a resource kind; the returned function takes it back. */
export function registerPaneKind(kind: string, spec: PaneKind): () => void {
  kinds.set(kind, spec);
  version++;
  for (const listener of [...listeners]) listener();
  return () => {
    if (kinds.get(kind) !== spec) return;
    kinds.delete(kind);
    version++;
    for (const listener of [...listeners]) listener();
  };
}

export function paneKindOf(kind: string): PaneKind | undefined {
  return kinds.get(kind);
}

/** Re-renders when a kind is registered or taken back. */
export function usePaneKinds(): number {
  return useSyncExternalStore(
    (onChange) => {
      listeners.add(onChange);
      return () => listeners.delete(onChange);
    },
    () => version,
  );
}
