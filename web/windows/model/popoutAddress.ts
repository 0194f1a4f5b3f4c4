// The page address a pop-out window opens with, and the label of its window.
import type { DockTab, DockTabKind } from "../../workspace/model/types";

const LABEL_PREFIX = "popout-";
/** Room for the prefix in a label of at most 60 characters. */
const LABEL_BODY_MAX = 53;
const EMPTY_LABEL_BODY = "tab";
const TAB_KINDS: ReadonlySet<string> = new Set<DockTabKind>([
  "pdf",
  "docx",
  "companion-notes",
  "canvas",
  "video",
  "image",
  "web",
  "blockdoc",
]);

/** What a pop-out window is told by its address. */
export interface PopoutAddress {
  readonly workspaceId: string;
  readonly tabId: string;
  readonly winId: string;
  readonly tab?: DockTab;
  readonly sourceGroupId?: string;
  readonly workspaceTitle?: string;
}

/** "popout-" and the id made safe for a window label: at most 60 characters, never empty. */
export function popoutWindowLabel(id: string): string {
  const bare = id.startsWith(LABEL_PREFIX) ? id.slice(LABEL_PREFIX.length) : id;
  const body = bare.replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "") || EMPTY_LABEL_BODY;
  return LABEL_PREFIX + body.slice(0, LABEL_BODY_MAX).replace(/-+$/, "");
}

/** The query of the application page (`page`) for a pop-out window. */
export function popoutAddress(page: string, address: PopoutAddress): string {
  const query = new URLSearchParams({
    popout: "1",
    workspaceId: address.workspaceId,
    tabId: address.tabId,
    winId: popoutWindowLabel(address.winId),
  });
  if (address.tab) query.set("tab", JSON.stringify(address.tab));
  if (address.sourceGroupId) query.set("sourceGroupId", address.sourceGroupId);
  if (address.workspaceTitle) query.set("workspaceTitle", address.workspaceTitle);
  return `${page}?${query.toString()}`;
}

function tabOf(text: string | null, tabId: string): DockTab | undefined {
  if (!text) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null) return undefined;
  const { id, kind } = value as { id?: unknown; kind?: unknown };
  return id === tabId && typeof kind === "string" && TAB_KINDS.has(kind)
    ? (value as DockTab)
    : undefined;
}

/** The pop-out a page's query asks for; null unless it is one with all three ids. */
export function parsePopoutAddress(search: string): PopoutAddress | null {
  const query = new URLSearchParams(search);
  const workspaceId = query.get("workspaceId");
  const tabId = query.get("tabId");
  const winId = query.get("winId");
  if (query.get("popout") !== "1" || !workspaceId || !tabId || !winId) return null;
  const tab = tabOf(query.get("tab"), tabId);
  const sourceGroupId = query.get("sourceGroupId");
  const workspaceTitle = query.get("workspaceTitle");
  return {
    workspaceId,
    tabId,
    winId: popoutWindowLabel(winId),
    ...(tab ? { tab } : {}),
    ...(sourceGroupId ? { sourceGroupId } : {}),
    ...(workspaceTitle ? { workspaceTitle } : {}),
  };
}

const SUFFIX_LENGTH = 12;

function randomSuffix(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID().slice(0, SUFFIX_LENGTH);
  let text = "";
  while (text.length < SUFFIX_LENGTH) text += Math.random().toString(36).slice(2);
  return text.slice(0, SUFFIX_LENGTH);
}

/** A fresh window id for a pop-out of `tabId`: a safe label that ends in a random suffix. */
export function newPopoutWindowId(tabId: string, suffix: string = randomSuffix()): string {
  const body = popoutWindowLabel(tabId).slice(LABEL_PREFIX.length);
  const room = LABEL_BODY_MAX - (suffix.length + 1);
  return `${LABEL_PREFIX}${body.slice(0, room).replace(/-+$/, "")}-${suffix}`;
}
