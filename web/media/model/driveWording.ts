// How a cloud-drive failure reads to the user: a few known causes get their
// own sentence, anything else the caller's fallback.
import { ExternalDriveError } from "./integrations";

const DESKTOP_REQUIRED = "请在 Velto 桌面版直接下载并导入百度网盘文件。";
const UNAUTHORISED = "请先登录 Velto 云端，然后重试。";
const OWNER_ONLY = "当前账号无法连接百度网盘。";
const BY_MESSAGE: readonly [RegExp, string][] = [
  [/blocked|link-local|metadata/i, "该地址被服务器安全策略拦截，请检查 WebDAV 地址。"],
  [/authentication was rejected/i, "WebDAV 验证失败，请检查用户名和密码。"],
  [
    /unable to (connect|resolve)|connectivity check failed/i,
    "无法连接 WebDAV 服务器，请检查服务器地址、网络及服务状态。",
  ],
];

export function driveErrorText(error: unknown, fallback: string): string {
  const drive = error instanceof ExternalDriveError ? error : null;
  if (drive?.code === "DESKTOP_REQUIRED") return DESKTOP_REQUIRED;
  if (drive?.status === 401) return UNAUTHORISED;
  if (drive?.code === "BAIDU_OWNER_ONLY") return OWNER_ONLY;
  const message = error instanceof Error ? error.message : "";
  const known = BY_MESSAGE.find(([pattern]) => pattern.test(message));
  if (known) return known[1];
  if (drive && (drive.status === 404 || drive.status === 502)) return fallback;
  return message ? `${fallback} ${message}` : fallback;
}

export interface DriveStatusSummary {
  readonly baidu?: {
    readonly allowed_for_user?: boolean;
    readonly configured?: boolean;
    readonly connected?: boolean;
    readonly account?: { readonly nickname?: string } | null;
  };
  readonly webdav?: readonly { readonly label?: string }[];
}

/** The settings' short account of the drives: Baidu's line (when offered) and WebDAV's. */
export function driveSummaryLines(status: DriveStatusSummary): { baidu?: string; webdav: string } {
  const b = status.baidu;
  const baidu = !b?.allowed_for_user
    ? undefined
    : `百度网盘 · ${
        !b.configured
          ? "服务器尚未配置"
          : b.connected
            ? `已连接${b.account?.nickname ? ` · ${b.account.nickname}` : ""}`
            : "未连接"
      }`;
  return {
    ...(baidu ? { baidu } : {}),
    webdav: `WebDAV / OpenList · ${status.webdav?.length ?? 0} 个连接`,
  };
}
