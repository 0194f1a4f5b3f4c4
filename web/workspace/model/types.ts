// The records of a workspace: its configuration (stored in the `workspace`
// field of the root document), resources, explorer folders, panes and the dock
// tree of tab groups. All plain JSON.
import type { Artboard, Paper } from "../../core/paper";

export const RESOURCE_KINDS = [
  "canvas",
  "pdf",
  "docx",
  "blockdoc",
  "companion",
  "web",
  "image",
  "video",
] as const;
export type ResourceKind = (typeof RESOURCE_KINDS)[number];

export type DriveProvider = "baidu" | "webdav";

/** Where a copied file came from on a cloud drive. */
export interface ExternalOrigin {
  readonly provider: DriveProvider;
  readonly remotePath: string;
  readonly connectionId?: string;
  readonly fsId?: string | number;
  readonly fileName?: string;
  readonly size?: number;
}

/** A video that stays on a cloud drive and is streamed from it. */
export interface ExternalSource {
  readonly provider: DriveProvider;
  readonly fsId?: string | number;
  readonly connectionId?: string;
  readonly path?: string;
  readonly size?: number;
  readonly label?: string;
}

/** A folder that mirrors a cloud-drive folder. */
export interface ExternalMount {
  readonly provider: DriveProvider;
  readonly remotePath: string;
  readonly connectionId?: string;
  readonly label?: string;
  readonly mountedAt?: number;
}

/** A light mark on an image, in fractions 0-1 of it. */
export interface ImageAnnotation {
  readonly id: string;
  readonly kind: "vel" | "highlight" | "pin";
  readonly points: readonly { readonly x: number; readonly y: number }[];
}

export interface WorkspaceResource {
  readonly id: string;
  readonly kind: ResourceKind;
  readonly label: string;
  readonly sourceType?: string;
  readonly createdAt?: number;
  readonly docId?: string;
  readonly documentId?: string;
  readonly targetId?: string;
  readonly legacyTargetId?: string;
  readonly paperOverride?: Paper;
  readonly artboard?: Artboard;
  readonly url?: string;
  readonly blobId?: string;
  readonly mimeType?: string;
  readonly sourceBytes?: number;
  readonly sourceLocalOnly?: true;
  readonly originalSourceSha256?: string;
  readonly externalOrigin?: ExternalOrigin;
  readonly externalSource?: ExternalSource;
  readonly groupId?: string | null;
  readonly order?: number;
  readonly blockDoc?: unknown;
  readonly annotations?: readonly ImageAnnotation[];
}

export interface ResourceGroup {
  readonly id: string;
  readonly name: string;
  readonly order: number;
  readonly parentId?: string;
  readonly collapsed?: boolean;
  readonly externalMount?: ExternalMount;
}

export interface PinnedPage {
  readonly docId: string;
  readonly pageId: number;
  readonly pageNumber: number;
}

export interface WorkspacePane {
  readonly paneId: string;
  readonly resourceId: string;
  readonly activeCanvasResourceId?: string;
  readonly companionDocId?: string;
  readonly companionScope?: "page" | "doc";
  readonly pinnedPage?: PinnedPage | null;
  readonly companionMode?: "page" | "canvas";
}

export type WorkspaceLayout = "single" | "split-2" | "split-3-t" | "split-3-col";

export const DOCK_PRESETS = ["single", "split-2", "t-3", "cols-3", "grid-2x2"] as const;
export type DockPreset = (typeof DOCK_PRESETS)[number];

export interface LayoutRatios {
  readonly "split-2": readonly number[];
  readonly "split-3-t": { readonly leftWidth: number; readonly leftTopHeight: number };
  readonly "split-3-col": readonly number[];
}

export type DockDirection = "horizontal" | "vertical";
export type DockZone = "center" | "left" | "right" | "top" | "bottom";

export type DockTabKind =
  "pdf" | "docx" | "companion-notes" | "canvas" | "video" | "image" | "web" | "blockdoc";

export interface DockTab {
  readonly id: string;
  readonly kind: DockTabKind;
  readonly resourceId?: string;
  readonly docId?: string;
  readonly canvasId?: string;
  readonly title?: string;
  readonly followMode?: "follow" | "pinned";
  readonly scope?: "page" | "doc";
  readonly pinnedPage?: number;
  readonly pinnedPageNumber?: number;
}

export interface DockGroup {
  readonly type: "group";
  readonly id: string;
  readonly tabs: readonly DockTab[];
  readonly activeTabId: string | null;
}

export interface DockSplit {
  readonly type: "split";
  readonly id: string;
  readonly direction: DockDirection;
  readonly children: readonly DockNode[];
  readonly sizes: readonly number[];
}

export type DockNode = DockGroup | DockSplit;

export interface WorkspaceConfig {
  readonly version: 1;
  readonly isStudyWorkspace: true;
  readonly mode?: "workspace" | "quick-pdf";
  readonly resources: readonly WorkspaceResource[];
  readonly groups?: readonly ResourceGroup[];
  readonly panes: readonly WorkspacePane[];
  readonly layout: WorkspaceLayout;
  readonly ratios: LayoutRatios;
  readonly focusedPaneId: string;
  readonly focusedDocId: string | null;
  readonly dockRoot?: DockNode;
  readonly activeGroupId?: string;
  readonly dockPreset?: DockPreset;
  readonly removedLegacyTargets?: readonly string[];
  readonly legacyRootSourceDetached?: boolean;
  readonly detachedSourceSha256?: string;
}

/** A workspace configuration after `resolveWorkspace`: it always has a dock tree. */
export interface ResolvedWorkspace extends WorkspaceConfig {
  readonly dockRoot: DockNode;
  readonly activeGroupId: string;
}

/** What the workspace model reads of a library document. */
export interface WorkspaceDocument {
  readonly id: string;
  readonly kind: string;
  readonly title?: string;
  readonly createdAt?: number;
  readonly trashedAt?: number | null;
  readonly parentWorkspaceId?: string | null;
  readonly workspace?: unknown;
  readonly pageCount?: number;
  readonly readingState?: unknown;
  readonly virtualPages?: readonly unknown[];
  readonly hiddenPages?: readonly unknown[];
}
