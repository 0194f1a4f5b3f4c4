// The paper menu of one canvas of a workspace: its own paper over the
// workspace's, with its artboard; "follow" drops the canvas's own paper.
import { useMemo } from "react";
import { PaperPopover } from "../../canvas/ui/PaperPopover";
import { effectiveCanvasPaper } from "../../store/slices/settings";
import type { StoreDocument } from "../../store/types";
import type { CanvasResourceChange, LibraryDocument } from "../../store/slices/workspaceTypes";
import { useVelStore } from "../../store/useVelStore";
import type { WorkspaceResource } from "../model/types";

export interface CanvasPaperMenuProps {
  readonly workspace: LibraryDocument;
  /** A `canvas` resource of that workspace. */
  readonly resource: WorkspaceResource;
  readonly align?: "start" | "end";
}

export function CanvasPaperMenu({ workspace, resource, align }: CanvasPaperMenuProps) {
  const boardPaper = useVelStore((s) => s.boardPaper);
  const paper = useMemo(
    () => effectiveCanvasPaper({ boardPaper }, workspace as StoreDocument, resource),
    [boardPaper, workspace, resource],
  );
  const update = (change: CanvasResourceChange) =>
    void useVelStore.getState().updateCanvasResource(workspace.id, resource.id, change);
  return (
    <PaperPopover
      target="board"
      paper={paper}
      document={workspace}
      resource={resource}
      {...(align ? { align } : {})}
      onPaperChange={(patch) => update({ paperOverride: patch })}
      onArtboardChange={(artboard) => update({ artboard })}
      onFollowGlobal={() => update({ paperOverride: null })}
    />
  );
}
