// "另存到我的书架": the guest's own copy of the shared workspace, made by the
// link's server with the guest's account, then opened.
import { useState } from "react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { forkSharedWorkspace } from "./forkSharedWorkspace";
import { FORK_DISABLED } from "../model/guestLanding";

export interface SaveCopyButtonProps {
  readonly allowed: boolean;
  readonly serverUrl: string;
  readonly token: string;
  readonly sessionToken: string | null;
  readonly workspaceId: string;
  readonly title: string;
  readonly onOpenWorkspace?: ((workspaceId: string) => void | Promise<void>) | undefined;
}

export function SaveCopyButton(props: SaveCopyButtonProps) {
  const interaction = useCanvasInteraction();
  const [busy, setBusy] = useState(false);
  if (!props.allowed) return <span className="vel-guest-fork-off">{FORK_DISABLED}</span>;
  const save = () => {
    setBusy(true);
    void forkSharedWorkspace(props).then(async (outcome) => {
      interaction.notify(outcome.message);
      // Busy until the copy is open: opening pulls it first.
      if (outcome.workspaceId) await props.onOpenWorkspace?.(outcome.workspaceId);
      setBusy(false);
    });
  };
  return (
    <GlassButton size="sm" variant="subtle" disabled={busy} onClick={save}>
      {busy ? "正在另存…" : "另存到我的书架"}
    </GlassButton>
  );
}
