// The strokes a canvas shows while the time machine previews a snapshot of
// its workspace, with the difference overlay when it is turned on.
import { useMemo } from "react";
import type { Stroke } from "../../core/stroke";
import { workspaceIdOfTarget } from "../../core/targetId";
import { compareSnapshotStrokes } from "../../store/snapshotRestore";
import { useVelStore } from "../../store/useVelStore";
import { snapshotPreviewStrokes } from "../model/shownContent";

const NONE: readonly Stroke[] = [];

export function useSnapshotPreview(
  targetId: string,
  current: readonly Stroke[] | undefined,
): { strokes: readonly Stroke[] } | null {
  const preview = useVelStore((s) => s.timeMachinePreview);
  const documents = useVelStore((s) => s.documents);
  return useMemo(() => {
    if (!preview || workspaceIdOfTarget(documents, targetId) !== preview.workspaceId) return null;
    const snapshot = (preview.snapshot.payload.strokesByTarget[targetId] ??
      NONE) as unknown as readonly Stroke[];
    const now = current ?? NONE;
    const diff = compareSnapshotStrokes(
      now as unknown as Record<string, unknown>[],
      snapshot as unknown as Record<string, unknown>[],
    );
    return {
      strokes: snapshotPreviewStrokes(now, snapshot, preview.showDiff, {
        addedIds: diff.addedIds,
        removedStrokes: diff.removedStrokes as unknown as readonly Stroke[],
      }),
    };
  }, [preview, documents, targetId, current]);
}
