// A pane that shows a resource takes the anchors sent to it, also one that
// arrived while it was still opening.
import { useEffect, useEffectEvent } from "react";
import { paneAnchors, type PaneAnchor } from "../model/paneAnchors";

export function useAnchorReceiver(
  workspaceId: string | undefined,
  paneId: string | undefined,
  resourceId: string | undefined,
  handler: (anchor: PaneAnchor) => void,
): void {
  const onAnchor = useEffectEvent(handler);
  useEffect(() => {
    if (!workspaceId || !paneId || !resourceId) return;
    return paneAnchors.receive(workspaceId, paneId, resourceId, (a) => onAnchor(a));
  }, [workspaceId, paneId, resourceId]);
}
