// The settings dialog's plain rules: its tabs, the initial tab, the accent
// swatches and the sizes its cache rows show.

export interface SettingsTab {
  readonly names: readonly string[];
  readonly label: string;
  readonly subtitle: string;
  readonly color: string;
  readonly accessibleName?: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { names: ["appearance"], label: "外观", subtitle: "主题、强调色与纸张", color: "#007AFF" },
  { names: ["input"], label: "触控笔与输入", subtitle: "压感、侧键与防误触", color: "#5856D6" },
  { names: ["performance"], label: "性能与缓存", subtitle: "瓦片与缩略图缓存", color: "#34C759" },
  {
    names: ["cloud", "sync"],
    label: "云存储与同步",
    subtitle: "云存储、离线缓存、启动偏好与快照",
    color: "#32ADE6",
    accessibleName: "同步与快照",
  },
  { names: ["ocr"], label: "OCR 与 Math Notes", subtitle: "离线识别与公式求值", color: "#FF9500" },
  {
    names: ["about"],
    label: "关于与许可证",
    subtitle: "AGPL-3.0 许可证与开源致谢",
    color: "#8E8E93",
  },
];

export function initialTabIndex(tab: number | string | undefined): number {
  if (typeof tab === "number") {
    return Number.isFinite(tab)
      ? Math.min(SETTINGS_TABS.length - 1, Math.max(0, Math.trunc(tab)))
      : 0;
  }
  if (typeof tab !== "string") return 0;
  const index = SETTINGS_TABS.findIndex((t) => t.names.includes(tab));
  return index < 0 ? 0 : index;
}

/** Arrow keys wrap; Home and End jump; other keys change nothing. */
export function nextTabIndex(current: number, key: string): number | null {
  const count = SETTINGS_TABS.length;
  if (key === "ArrowRight" || key === "ArrowDown") return (current + 1) % count;
  if (key === "ArrowLeft" || key === "ArrowUp") return (current - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export const ACCENT_SWATCHES = [
  { color: "#007AFF", label: "系统蓝" },
  { color: "#34C759", label: "绿色" },
  { color: "#FF9500", label: "橙色" },
  { color: "#FF3B30", label: "红色" },
  { color: "#32ADE6", label: "天蓝" },
  { color: "#147A80", label: "青釉" },
] as const;
const DEFAULT_FAMILY = ["#4F46E5", "#5A4FD8", "#007AFF"];

/** The swatch the stored accent marks: a swatch's colour, or "custom". */
export function selectedAccent(stored: string): string {
  const upper = stored.toUpperCase();
  if (DEFAULT_FAMILY.includes(upper)) return "#007AFF";
  return ACCENT_SWATCHES.some((s) => s.color === upper) ? upper : "custom";
}

const grouped = new Intl.NumberFormat("zh-CN");
const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** Cache sizes: whole KB below 1 MiB, one decimal of MB below 1 GiB, else two of GB. */
export function formatCacheSize(bytes: number): string {
  if (bytes < MB) return `${grouped.format(Math.max(0, Math.round(bytes / KB)))} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

/** An estimate over the first rows: count × their mean size. */
export function estimateTableBytes(count: number, sampleSizes: readonly number[]): number {
  if (count === 0 || sampleSizes.length === 0) return 0;
  return (count * sampleSizes.reduce((sum, n) => sum + n, 0)) / sampleSizes.length;
}

export const CACHE_LIMITS = [0.5, 1, 2, 4, 8].map((gib) => ({
  bytes: gib * GB,
  label: gib === 0.5 ? "512 MB" : `${gib} GB`,
}));
export const CACHE_DAYS = [7, 14, 30];

/** The stored interval as the slider shows it: 0..120 minutes in steps of 5; not a number is off, as the sync run reads it. */
export function snapshotIntervalMinutes(stored: unknown): number {
  const minutes = Number(stored);
  if (!Number.isFinite(minutes) || minutes <= 0) return 0;
  return Math.min(120, Math.max(5, Math.round(minutes / 5) * 5));
}

export const snapshotIntervalLabel = (minutes: number) =>
  minutes === 0 ? "关闭" : `${minutes} 分钟`;

export interface ConnectionDraft {
  readonly serverUrl: string;
  readonly authToken: string;
}
export interface SavedConnection extends ConnectionDraft {
  readonly accountId?: string;
}

/**
 * What saving the sync connection does. A signed-in account (a saved token
 * with an account id), a cleared token or a changed address signs out first;
 * otherwise the address is checked and stored with the token.
 */
export function connectionSaveAction(
  saved: SavedConnection,
  pending: ConnectionDraft | null,
): "nothing" | "sign-out" | "store" {
  if (!pending) return "nothing";
  if (pending.serverUrl === saved.serverUrl && pending.authToken === saved.authToken)
    return "nothing";
  const signedIn = saved.authToken !== "" && Boolean(saved.accountId);
  const addressChanged = pending.serverUrl.trim() !== saved.serverUrl.trim();
  if (saved.authToken !== "" && (signedIn || pending.authToken.trim() === "" || addressChanged)) {
    return "sign-out";
  }
  return "store";
}

/** Whether a preference change also goes to the account on the server. */
export function sendsPreferencePatch(input: {
  readonly syncEnabled: boolean;
  readonly serverUrl: string;
  readonly authToken: string;
  readonly online: boolean;
}): boolean {
  return (
    input.syncEnabled && input.serverUrl.trim() !== "" && input.authToken !== "" && input.online
  );
}
