// The messages windows exchange on the multi-window bus, checked field by
// field before any listener sees them.

export const BUS_MESSAGE_TYPES = [
  "vel-target-updated",
  "pdf-clip-created",
  "spatial-links-updated",
  "workspace-state-updated",
  "spatial-link-navigate",
  "pdf-page-sync",
  "companion-pin-sync",
  "tab-popped-out",
  "tab-merge-back",
  "popout-closed",
  "recall-popout",
  "main-groups-snapshot",
  "request-main-groups",
] as const;
export type BusMessageType = (typeof BUS_MESSAGE_TYPES)[number];

export interface BusMessage {
  readonly type: BusMessageType;
  readonly workspaceId: string;
  readonly [field: string]: unknown;
}

type Check = (value: unknown) => boolean;

const str: Check = (v) => typeof v === "string";
const optStr: Check = (v) => v === undefined || typeof v === "string";
const num: Check = (v) => typeof v === "number" && Number.isFinite(v);
const page: Check = (v) => typeof v === "number" && Number.isSafeInteger(v) && v >= 1;
const record: Check = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const strOrNull: Check = (v) => v === null || typeof v === "string";
const pageOrNull: Check = (v) => v === null || page(v);
const followMode: Check = (v) => typeof v === "string" || typeof v === "boolean";
const groups: Check = (v) =>
  Array.isArray(v) &&
  v.every(
    (g) => record(g) && str((g as { id: unknown }).id) && str((g as { label: unknown }).label),
  );

const FIELDS: Record<BusMessageType, Record<string, Check>> = {
  "vel-target-updated": { targetId: str, docId: str, updatedAt: num },
  "pdf-clip-created": { targetId: str, sourceDocId: str, pageNumber: page, clipId: str },
  "spatial-links-updated": {},
  "workspace-state-updated": {},
  // No window named: the main window.
  "spatial-link-navigate": { target: record, targetWinId: optStr },
  // Named window: the main window's answer to a window that just asked for its groups.
  "pdf-page-sync": { docId: str, pageNumber: page, sourceTabId: str, targetWinId: optStr },
  "companion-pin-sync": { tabId: str, followMode, pinnedPage: pageOrNull },
  "tab-popped-out": { winId: str, tab: record, sourceGroupId: str },
  // A null group sends the tab back where it came from.
  "tab-merge-back": { winId: str, tab: record, sourceGroupId: str, targetGroupId: strOrNull },
  "popout-closed": { winId: str, tab: record, sourceGroupId: str },
  "recall-popout": { winId: str, targetGroupId: optStr },
  "main-groups-snapshot": { groups, activeGroupId: strOrNull, targetWinId: optStr },
  "request-main-groups": { winId: str },
};

export function isBusMessage(value: unknown): value is BusMessage {
  if (!record(value)) return false;
  const message = value as Record<string, unknown>;
  if (typeof message.workspaceId !== "string") return false;
  const type = message.type;
  if (typeof type !== "string" || !(BUS_MESSAGE_TYPES as readonly string[]).includes(type))
    return false;
  const fields = FIELDS[type as BusMessageType];
  return Object.entries(fields).every(([name, check]) => check(message[name]));
}

export interface BusEnvelope {
  readonly senderId: string;
  readonly id: string;
  readonly message: BusMessage;
}

export function isBusEnvelope(value: unknown): value is BusEnvelope {
  if (!record(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && typeof v.senderId === "string" && isBusMessage(v.message);
}
