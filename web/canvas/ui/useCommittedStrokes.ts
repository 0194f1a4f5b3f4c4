// Tells the room which strokes of this surface the store already holds, so a
// remote stroke that arrived stored stops being drawn live.
import { useEffect } from "react";
import type { Stroke } from "../../core/stroke";
import { useCollabStore } from "../../collab/model/useCollabStore";

export function useCommittedStrokes(
  targetId: string,
  docId: string,
  strokes: readonly Stroke[] | undefined,
): void {
  const inRoom = useCollabStore((s) => s.mode !== "idle");
  useEffect(() => {
    if (!inRoom) return;
    useCollabStore
      .getState()
      .setCommittedStrokes(targetId, docId, new Set((strokes ?? []).map((s) => s.id)));
  }, [inRoom, targetId, docId, strokes]);
  useEffect(() => {
    if (!inRoom) return;
    return () => useCollabStore.getState().clearCommittedStrokes(targetId);
  }, [inRoom, targetId]);
}
