// The owner-room hook of the workspace view: while a workspace is open with
// sync configured, its share link is listed and, when it has one, the owner's
// room is mounted (module collabBridge, loaded on demand).
import { useEffect, useRef } from "react";
import { listShareLink, type ShareLink } from "../collab/model/shareClient";
import { useCollabStore } from "../collab/model/useCollabStore";
import { normalizeServerUrl } from "../sync/model/http";
import { sessionGuard } from "../sync/model/sessionGuard";
import { useVelStore } from "../store/useVelStore";
import { usableSettings } from "./screenSync";

export const OWNER_NICKNAME = "房主";

interface Credentials {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId: string;
}

function credentialsKey(): string {
  const settings = usableSettings();
  if (!settings?.authToken) return "";
  return JSON.stringify([
    normalizeServerUrl(settings.serverUrl),
    settings.authToken,
    settings.accountId ?? "",
  ]);
}

export function useOwnerCollabRoom(workspaceId: string): void {
  const key = useVelStore(() => credentialsKey());
  const shareId = useCollabStore((s) => s.activeShareByWorkspace[workspaceId]?.id ?? null);
  const lastKey = useRef(key);

  // A change of server or token forgets what is known about shares, then lists this one.
  useEffect(() => {
    if (lastKey.current !== key) {
      lastKey.current = key;
      useCollabStore.setState({ activeShareByWorkspace: {} });
    }
    if (!key) return;
    const [serverUrl, authToken, accountId] = JSON.parse(key) as string[];
    const controller = new AbortController();
    listShareLink(
      { serverUrl: serverUrl!, authToken: authToken! },
      workspaceId,
      controller.signal,
    ).then(
      (share) => {
        if (!controller.signal.aborted)
          useCollabStore.getState().setActiveShare(workspaceId, share);
      },
      (error: unknown) => {
        if (controller.signal.aborted) return;
        sessionGuard().reportSyncAuthError(error, {
          authToken: authToken!,
          ...(accountId ? { accountId } : {}),
        });
      },
    );
    return () => controller.abort();
  }, [key, workspaceId]);

  useEffect(() => {
    if (!key || !shareId) return;
    const [serverUrl, authToken, accountId] = JSON.parse(key) as string[];
    const credentials: Credentials = {
      serverUrl: serverUrl!,
      authToken: authToken!,
      accountId: accountId!,
    };
    const share = useCollabStore.getState().activeShareByWorkspace[workspaceId] as ShareLink | null;
    if (!share) return;
    let unmount: (() => void) | null = null;
    let cancelled = false;
    void import("../store/collab/collabBridge").then(({ mountOwnerCollabRoom }) => {
      if (!cancelled) unmount = mountOwnerCollabRoom(credentials, share, OWNER_NICKNAME);
    });
    return () => {
      cancelled = true;
      unmount?.();
    };
  }, [key, shareId, workspaceId]);
}
