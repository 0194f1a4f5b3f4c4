// Which canvas of a workspace takes the pages a reader imports as page
// frames: the one remembered for the document, else the active canvas when it
// is on screen, else the first one on screen, else the primary canvas.
import type { FrameSize } from "../../canvas/model/pageFrames";
import { canvasTargetOf, primaryCanvasOf } from "./resources";
import type { WorkspaceResource } from "./types";

export const NO_IMPORT_CANVAS = "请先新建画布";

/** A canvas on screen: the group showing it and its surface. */
export interface ShownCanvas {
  readonly groupId: string;
  readonly resourceId: string;
  readonly targetId: string;
}

export interface ImportCanvasInput {
  readonly workspaceId: string;
  readonly resources: readonly WorkspaceResource[];
  /** The canvas resource the document remembers (files attached while it was active). */
  readonly remembered?: string | undefined;
  readonly activeTarget?: string | undefined;
  /** The canvases on screen, in the dock's order. */
  readonly shown: readonly ShownCanvas[];
}

export interface ImportCanvas {
  readonly resourceId: string;
  readonly targetId: string;
  /** The group showing it; null when it must be revealed first. */
  readonly groupId: string | null;
}

const asImport = (
  resource: WorkspaceResource | undefined,
  shown: readonly ShownCanvas[],
): ImportCanvas | null => {
  const targetId = canvasTargetOf(resource);
  if (!resource || !targetId) return null;
  const on = shown.find((s) => s.resourceId === resource.id);
  return { resourceId: resource.id, targetId, groupId: on?.groupId ?? null };
};

export function importCanvasFor(input: ImportCanvasInput): ImportCanvas | null {
  const { resources, shown } = input;
  const canvas = (id: string | undefined) =>
    resources.find((r) => r.id === id && r.kind === "canvas");
  const remembered = asImport(canvas(input.remembered), shown);
  if (remembered) return remembered;
  const active = shown.find((s) => s.targetId === input.activeTarget) ?? shown[0];
  if (active) return { ...active };
  return asImport(primaryCanvasOf(resources, input.workspaceId), shown);
}

/**
 * The canvas "并排打开画布" shows beside the reader: offered only while no
 * canvas is on screen and a primary one exists; the remembered one first.
 */
export function canvasToShowBeside(input: ImportCanvasInput): string | null {
  if (input.shown.length > 0) return null;
  const primary = primaryCanvasOf(input.resources, input.workspaceId);
  if (!primary) return null;
  const remembered = input.resources.find((r) => r.id === input.remembered && r.kind === "canvas");
  return (remembered ?? primary).id;
}

/** The organizer's import mode and choice, kept while its reader is laid out anew. */
export interface ImportDraft {
  readonly importing: boolean;
  readonly text: string;
  readonly ticked: readonly number[];
}

/** What a reader in a workspace is offered for putting its pages on a canvas. */
export interface PageFrameHost {
  readonly workspaceId: string;
  /** The draft kept for this reader's group and document, and its update. */
  readonly draft: ImportDraft | undefined;
  keepDraft(draft: ImportDraft): void;
  /** Places frames of these sizes on the import canvas; rejects with the message to show. */
  place(sizes: readonly FrameSize[]): Promise<void>;
  /** Shows the import canvas beside the reader; offered while no canvas is on screen. */
  readonly showCanvas?: () => Promise<void>;
}
