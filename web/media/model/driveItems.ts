// What a drive listing shows and how its paths and kinds are named.
import { newId } from "../../core/ids";
import type { ExternalOrigin, WorkspaceResource } from "../../workspace/model/types";
import type { DriveItem, DriveProvider } from "./integrations";

const VIDEO = ["mp4", "mkv", "mov", "webm", "m4v"];
const BROWSABLE = new Set([
  ...VIDEO,
  "pdf",
  "docx",
  "pptx",
  "ppt",
  "png",
  "jpg",
  "jpeg",
  "webp",
  "gif",
  "bmp",
  "avif",
]);

export type DriveFileKind = "video" | "pdf" | "docx" | "pptx" | "image";

const extensionOf = (name: string) => /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase() ?? "";

export function driveFileKind(name: string): DriveFileKind {
  const ext = extensionOf(name);
  if (VIDEO.includes(ext)) return "video";
  if (ext === "pdf" || ext === "docx") return ext;
  if (ext === "ppt" || ext === "pptx") return "pptx";
  return "image";
}

const collator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

/** Folders and the files we can open, folders first, then by name as people read numbers. */
export function browsableItems(items: readonly DriveItem[]): DriveItem[] {
  return items
    .filter((i) => i.is_dir || BROWSABLE.has(extensionOf(i.name)))
    .sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || collator.compare(a.name, b.name));
}

export function normalPath(path: string): string {
  return `/${path
    .split("/")
    .filter((s) => s !== "")
    .join("/")}`;
}

export function listingKey(provider: DriveProvider, connectionId: string, path: string): string {
  return `${provider}:${provider === "baidu" ? "" : connectionId}:${normalPath(path)}`;
}

/** A video resource that streams from the drive and takes no storage. */
export function mountedVideoResource(
  item: DriveItem,
  drive: { provider: DriveProvider; connectionId?: string; label?: string },
  groupId: string | null,
): WorkspaceResource {
  return {
    id: newId(),
    kind: "video",
    label: item.name,
    groupId,
    createdAt: Date.now(),
    externalSource: {
      provider: drive.provider,
      ...(drive.provider === "baidu"
        ? { fsId: item.id }
        : { connectionId: drive.connectionId ?? "" }),
      path: item.path,
      size: item.size,
      ...(drive.label ? { label: drive.label } : {}),
    },
  };
}

/** Where an imported drive file came from. */
export function driveOrigin(
  item: DriveItem,
  drive: { provider: DriveProvider; connectionId?: string },
): ExternalOrigin {
  return {
    provider: drive.provider,
    ...(drive.provider === "baidu"
      ? { fsId: item.id }
      : { connectionId: drive.connectionId ?? "" }),
    remotePath: item.path,
    fileName: item.name,
    size: item.size,
  };
}

export function formatBytes(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

interface Crumb {
  readonly label: string;
  readonly path: string;
}

/** The crumbs of a path: the root, then each segment; past four, all but the last two fold away. */
export function breadcrumbs(path: string): { shown: Crumb[]; folded: Crumb[] } {
  const segments = normalPath(path).split("/").filter(Boolean);
  const crumbs = segments.map((s, i) => ({
    label: s,
    path: `/${segments.slice(0, i + 1).join("/")}`,
  }));
  const root = { label: "根目录", path: "/" };
  if (crumbs.length <= 4) return { shown: [root, ...crumbs], folded: [] };
  return { shown: [root, ...crumbs.slice(-2)], folded: crumbs.slice(0, -2) };
}
