// Uploads and downloads with progress, speed and retry, as the interface shows them.
import { create } from "zustand";

export type TransferDirection = "upload" | "download";
export type TransferChannel = "edge" | "direct" | "range";
export type TransferStatus = "queued" | "active" | "error" | "done";
export type UploadErrorCode = "INVALID_BLOB" | "QUOTA_EXCEEDED" | "FILE_TOO_LARGE";

export interface TransferItem {
  id: string;
  sha256?: string;
  documentId?: string;
  workspaceId?: string;
  resourceId?: string;
  name: string;
  direction: TransferDirection;
  channel: TransferChannel;
  status: TransferStatus;
  loadedBytes: number;
  totalBytes: number;
  speedBps: number;
  startedAt: number;
  updatedAt: number;
  error?: string;
  retry?: () => void | Promise<unknown>;
  terminal?: boolean;
  errorCode?: UploadErrorCode;
  makeLocalOnly?: () => void | Promise<unknown>;
  backgroundCache?: boolean;
}

export type NewTransfer = Omit<
  TransferItem,
  "id" | "status" | "speedBps" | "startedAt" | "updatedAt" | "loadedBytes"
> & {
  id?: string;
  status?: TransferStatus;
  loadedBytes?: number;
};

interface TransferState {
  items: Record<string, TransferItem>;
  pdfOpenError: { documentId: string; sha256: string; message: string } | null;
  lastSyncedAt: number | null;
  justSyncedUntil: number | null;
  startTransfer(item: NewTransfer): string;
  updateTransferProgress(
    id: string,
    progress: { loadedBytes: number; channel?: TransferChannel; totalBytes?: number },
  ): void;
  completeTransfer(id: string): void;
  failTransfer(
    id: string,
    message: string,
    retry?: TransferItem["retry"],
    extra?: Pick<TransferItem, "terminal" | "errorCode" | "makeLocalOnly">,
  ): void;
  removeTransfer(id: string): void;
  clearFinishedTransfers(): void;
  markSynced(time?: number): void;
  clearJustSynced(): void;
  resetTransferStore(): void;
}

const KEEP_FINISHED = 40;
const JUST_SYNCED_MS = 2_500;
const SPEED_WEIGHT = 0.25;
const samples = new Map<string, { at: number; bytes: number; channel: TransferChannel }>();
let counter = 0;

const finished = (item: TransferItem) => item.status === "done" || item.status === "error";

/** Moves an item to the end and prunes the oldest finished ones beyond the limit. */
function settle(
  items: Record<string, TransferItem>,
  item: TransferItem,
): Record<string, TransferItem> {
  const { [item.id]: _old, ...rest } = items;
  const next = { ...rest, [item.id]: item };
  const done = Object.values(next).filter(finished);
  if (done.length <= KEEP_FINISHED) return next;
  done.sort((a, b) => a.updatedAt - b.updatedAt);
  for (const old of done.slice(0, done.length - KEEP_FINISHED)) {
    delete next[old.id];
    samples.delete(old.id);
  }
  return next;
}

const initial = { items: {}, pdfOpenError: null, lastSyncedAt: null, justSyncedUntil: null };

export const useTransferStore = create<TransferState>((set, get) => ({
  ...initial,

  startTransfer(input) {
    const now = Date.now();
    const items = { ...get().items };
    let id = input.id ?? `transfer-${++counter}-${now}`;
    if (input.sha256) {
      const same = Object.values(items).find(
        (item) =>
          item.sha256 === input.sha256 &&
          item.direction === input.direction &&
          (input.direction === "download" ||
            (item.workspaceId === input.workspaceId &&
              item.documentId === input.documentId &&
              item.resourceId === input.resourceId)),
      );
      if (same) {
        if (finished(same)) id = same.id;
        delete items[same.id];
        samples.delete(same.id);
      }
    }
    const item: TransferItem = {
      loadedBytes: 0,
      ...input,
      id,
      status: input.status ?? "active",
      speedBps: 0,
      startedAt: now,
      updatedAt: now,
    };
    samples.set(id, { at: now, bytes: item.loadedBytes, channel: item.channel });
    set({ items: { ...items, [id]: item } });
    return id;
  },

  updateTransferProgress(id, progress) {
    const item = get().items[id];
    if (!item) return;
    const now = Date.now();
    const channel = progress.channel ?? item.channel;
    const sample = samples.get(id);
    let speed = item.speedBps;
    if (!sample || progress.loadedBytes < sample.bytes || channel !== sample.channel) {
      speed = 0;
      samples.set(id, { at: now, bytes: progress.loadedBytes, channel });
    } else if (now > sample.at) {
      const rate = ((progress.loadedBytes - sample.bytes) * 1000) / (now - sample.at);
      speed = speed === 0 ? rate : SPEED_WEIGHT * rate + (1 - SPEED_WEIGHT) * speed;
      samples.set(id, { at: now, bytes: progress.loadedBytes, channel });
    }
    const next: TransferItem = {
      ...item,
      loadedBytes: progress.loadedBytes,
      totalBytes: progress.totalBytes ?? item.totalBytes,
      channel,
      speedBps: speed,
      updatedAt: now,
      status: item.status === "queued" ? "active" : item.status,
    };
    set({ items: { ...get().items, [id]: next } });
  },

  completeTransfer(id) {
    const item = get().items[id];
    if (!item) return;
    const { error: _e, retry: _r, terminal: _t, errorCode: _c, makeLocalOnly: _m, ...rest } = item;
    const done: TransferItem = {
      ...rest,
      status: "done",
      loadedBytes: Math.max(item.loadedBytes, item.totalBytes),
      speedBps: 0,
      updatedAt: Date.now(),
    };
    samples.delete(id);
    set({ items: settle(get().items, done) });
  },

  failTransfer(id, message, retry, extra = {}) {
    const item = get().items[id];
    if (!item) return;
    const failed: TransferItem = {
      ...item,
      ...extra,
      status: "error",
      error: message,
      retry,
      speedBps: 0,
      updatedAt: Date.now(),
    };
    samples.delete(id);
    set({ items: settle(get().items, failed) });
  },

  removeTransfer(id) {
    const { [id]: _gone, ...rest } = get().items;
    samples.delete(id);
    set({ items: rest });
  },

  clearFinishedTransfers() {
    set({
      items: Object.fromEntries(Object.entries(get().items).filter(([, item]) => !finished(item))),
    });
  },

  markSynced(time = Date.now()) {
    set({ lastSyncedAt: time, justSyncedUntil: time + JUST_SYNCED_MS });
  },

  clearJustSynced() {
    set({ justSyncedUntil: null });
  },

  resetTransferStore() {
    samples.clear();
    set({ ...initial });
  },
}));

export function hasActiveUploads(items: Record<string, TransferItem>): boolean {
  return Object.values(items).some(
    (item) => item.direction === "upload" && (item.status === "queued" || item.status === "active"),
  );
}

export function workspaceUploadSummary(
  items: Record<string, TransferItem>,
  workspaceId: string,
  documentIds: readonly string[] = [],
) {
  const docs = new Set(documentIds);
  const uploads = Object.values(items).filter(
    (item) =>
      item.direction === "upload" &&
      (item.status === "queued" || item.status === "active") &&
      (item.workspaceId === workspaceId ||
        (item.documentId !== undefined && docs.has(item.documentId))),
  );
  if (uploads.length === 0) return null;
  const loadedBytes = uploads.reduce((n, item) => n + item.loadedBytes, 0);
  const totalBytes = uploads.reduce((n, item) => n + item.totalBytes, 0);
  const active = uploads.filter((item) => item.status === "active");
  return {
    percent: totalBytes > 0 ? Math.min(100, (loadedBytes / totalBytes) * 100) : 0,
    loadedBytes,
    totalBytes,
    activeCount: active.length,
    channel: (active[0] ?? uploads[0]!).channel,
  };
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(n: number): string {
  let value = Number.isFinite(n) && n > 0 ? n : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = unit === 0 ? String(Math.round(value)) : value.toFixed(1).replace(/\.0$/, "");
  return `${text} ${UNITS[unit]}`;
}

export const formatRate = (bytesPerSecond: number) => `${formatBytes(bytesPerSecond)}/s`;
