// Saving the share-link form: a new link, or one that starts allowing edits,
// pushes the workspace first; opening for edits also keeps a safety snapshot;
// then the link is created or only its changed keys are sent.
import {
  createShareLink,
  updateShareLink,
  type AccessSettings,
  type ShareLink,
} from "./shareClient";
import {
  SAFETY_SNAPSHOT_LABEL,
  linkCreate,
  linkPatch,
  opensForEditing,
  type LinkForm,
} from "./shareDialogs";

export const NO_SYNC_TEXT = "请先启用云同步，再开启分享。";
export const PUSH_TIMED_OUT_TEXT = "后台仍在同步，已优先生成分享链接";
export const SNAPSHOT_TAKEN_TEXT = `已自动在时光机保存「${SAFETY_SNAPSHOT_LABEL}」快照`;

export interface ShareLinkSaveSteps {
  readonly onSync?: (workspaceId: string) => Promise<{ timedOut?: boolean }>;
  readonly takeSnapshot: (workspaceId: string, label: string) => Promise<unknown>;
}

export interface ShareLinkSaved {
  readonly share: ShareLink;
  /** The token text, only when a link was made. */
  readonly token?: string;
  readonly notes: readonly string[];
}

export async function saveShareLink(
  settings: AccessSettings,
  workspaceId: string,
  share: ShareLink | null,
  form: LinkForm,
  steps: ShareLinkSaveSteps,
): Promise<ShareLinkSaved> {
  const notes: string[] = [];
  const editing = opensForEditing(share, form);
  if (!share || editing) {
    if (!steps.onSync) throw new Error(NO_SYNC_TEXT);
    const pushed = await steps.onSync(workspaceId);
    if (pushed.timedOut) notes.push(PUSH_TIMED_OUT_TEXT);
  }
  if (editing) {
    await steps.takeSnapshot(workspaceId, SAFETY_SNAPSHOT_LABEL);
    notes.push(SNAPSHOT_TAKEN_TEXT);
  }
  if (!share) {
    const created = await createShareLink(settings, linkCreate(workspaceId, form));
    return { share: created.share, token: created.token, notes };
  }
  const updated = await updateShareLink(settings, share.id, linkPatch(share, form));
  return { share: updated.share, notes };
}
