// The share dialog in its three forms: the workspace policy (from the top
// bar), the access list of a workspace, canvas or document, and the temporary
// share link (without a server, or when the server has no access lists).
import { useCallback, useMemo, useState } from "react";
import { useVelStore } from "../../store/useVelStore";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../workspace/model/types";
import { chooseShareDialog } from "../model/shareDialogs";
import { ShareAccessDialog } from "./ShareAccessDialog";
import { ShareLinkDialog } from "./ShareLinkDialog";
import { SharePolicyDialog } from "./SharePolicyDialog";
import { EXTERNAL_DRIVE_NOTICE, usableConfig, type ShareDialogProps } from "./shareContext";
import "./share.css";

export type { ShareDialogProps } from "./shareContext";

/** Whether a resource of the workspace comes from a cloud drive. */
function useExternalDriveNotice(workspaceId: string): string | null {
  const documents = useVelStore((s) => s.documents);
  return useMemo(() => {
    const models = documents as unknown as readonly WorkspaceDocument[];
    const root = models.find((d) => d.id === workspaceId);
    if (!root) return null;
    const { resources } = resolveWorkspace(root, models);
    return resources.some((r) => r.externalOrigin || r.externalSource)
      ? EXTERNAL_DRIVE_NOTICE
      : null;
  }, [documents, workspaceId]);
}

export function ShareDialog(props: ShareDialogProps) {
  // The same server and token keep one settings object, so the dialogs do not read again.
  const serverUrl = props.config?.serverUrl;
  const authToken = props.config?.authToken ?? "";
  const settings = useMemo(
    () => (serverUrl === undefined ? null : usableConfig({ serverUrl, authToken })),
    [serverUrl, authToken],
  );
  const [linkOnly, setLinkOnly] = useState(false);
  const toShareLink = useCallback(() => setLinkOnly(true), []);
  const workspaceNotice = useExternalDriveNotice(props.workspaceId);
  const choice = chooseShareDialog({
    workspaceId: props.workspaceId,
    serverUsable: settings !== null,
    ...(props.resourceKind ? { resourceKind: props.resourceKind } : {}),
    ...(props.resourceId ? { resourceId: props.resourceId } : {}),
    ...(props.aclNode ? { aclNode: props.aclNode } : {}),
    ...(props.unified !== undefined ? { unified: props.unified } : {}),
  });
  const workspaceKind = choice.dialog === "link" || choice.kind === "workspace";
  const notice = workspaceKind ? workspaceNotice : null;

  if (choice.dialog === "link" || linkOnly || !settings) {
    return (
      <ShareLinkDialog
        workspaceId={props.workspaceId}
        title={props.title}
        settings={settings}
        notice={notice}
        onClose={props.onClose}
        {...(props.onSync ? { onSync: props.onSync } : {})}
        {...(props.onCloudAuth ? { onCloudAuth: props.onCloudAuth } : {})}
      />
    );
  }
  if (choice.dialog === "policy") {
    return (
      <SharePolicyDialog
        workspaceId={props.workspaceId}
        title={props.title}
        settings={settings}
        notice={notice}
        onClose={props.onClose}
      />
    );
  }
  return (
    <ShareAccessDialog
      kind={choice.kind}
      id={choice.id}
      settings={settings}
      node={props.aclNode ?? null}
      notice={notice}
      onClose={props.onClose}
      onShareLink={toShareLink}
    />
  );
}
