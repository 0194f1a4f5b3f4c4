// What every share dialog is given and shares: the account's server and token,
// the link origin of this page, and the workspace's cloud-drive notice.
import { platformAdapter } from "../../platform/adapter";
import { normalizeServerUrl } from "../../sync/model/http";
import { linkOrigin } from "../model/shareDialogs";
import type { AccessSettings, AclKind, AclNode } from "../model/shareClient";

export interface ShareConfig {
  readonly serverUrl: string;
  readonly authToken: string;
}

export interface ShareDialogProps {
  readonly workspaceId: string;
  readonly title: string;
  readonly resourceKind?: AclKind;
  readonly resourceId?: string;
  readonly aclNode?: (AclNode & { kind?: AclKind; id?: string }) | null;
  readonly unified?: boolean;
  readonly config: ShareConfig | null;
  readonly onClose: () => void;
  readonly onSync?: (workspaceId: string) => Promise<{ timedOut?: boolean }>;
  readonly onCloudAuth?: () => void;
}

export const EXTERNAL_DRIVE_NOTICE =
  "百度网盘 / 外部云盘视频受权限与体积限制暂不随分享同步（笔记与截帧引用正常共享）；如需共享该视频，请转存至您的 Velto 个人云盘";

/** The settings pair of a usable server, else null. */
export function usableConfig(config: ShareConfig | null): AccessSettings | null {
  if (!config || !config.serverUrl.trim()) return null;
  try {
    return { serverUrl: normalizeServerUrl(config.serverUrl), authToken: config.authToken };
  } catch {
    return null;
  }
}

export function pageLinkOrigin(serverUrl: string): string | null {
  return linkOrigin({
    desktop: platformAdapter().platform === "desktop",
    pageOrigin: globalThis.location?.origin ?? "",
    serverUrl,
  });
}
