// The top bar's "分享" (with the number in the room and a live dot) and the
// share dialog it opens for the workspace.
import { readAuthToken } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { useCollabStore } from "../model/useCollabStore";
import { ShareDialog } from "./ShareDialog";
import type { ShareConfig } from "./shareContext";
import "./share.css";

export interface ShareActions {
  /** The push before sharing, against its time limit. */
  readonly onSync: (workspaceId: string) => Promise<{ timedOut?: boolean }>;
  /** Asks the user to sign in to cloud sync. */
  readonly onCloudAuth: () => void;
}

/** The sync server and token while sync is on and a server is set. */
export function useShareConfig(): ShareConfig | null {
  const settings = useVelStore((s) => s.workspaceSettings);
  if (!settings.syncEnabled || !settings.serverUrl.trim()) return null;
  return { serverUrl: settings.serverUrl.trim(), authToken: readAuthToken(settings) };
}

/** People in the workspace's room, else the count its share link last reported. */
export function useShareCount(workspaceId: string): number {
  return useCollabStore((s) =>
    s.workspaceId === workspaceId && s.mode !== "idle"
      ? s.participants.length
      : (s.activeShareByWorkspace[workspaceId]?.activeCount ?? 0),
  );
}

export function ShareButton(props: { readonly workspaceId: string; readonly onOpen: () => void }) {
  const count = useShareCount(props.workspaceId);
  return (
    <button
      type="button"
      className="ws-text-button vel-share-button"
      title="分享工作区"
      onClick={props.onOpen}
    >
      {count > 0 ? `分享 · ${count}` : "分享"}
      {count > 0 ? <span className="vel-presence-live" aria-hidden="true" /> : null}
    </button>
  );
}

/** The top bar's share dialog: the workspace policy, with the account's sync server. */
export function WorkspaceShareDialog(props: {
  readonly workspaceId: string;
  readonly title: string;
  readonly actions: ShareActions;
  readonly onClose: () => void;
}) {
  const config = useShareConfig();
  return (
    <ShareDialog
      workspaceId={props.workspaceId}
      title={props.title}
      resourceKind="workspace"
      unified
      config={config}
      onClose={props.onClose}
      onSync={props.actions.onSync}
      onCloudAuth={() => {
        props.onClose();
        props.actions.onCloudAuth();
      }}
    />
  );
}
