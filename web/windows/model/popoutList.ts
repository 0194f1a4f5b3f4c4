// The tabs of the main window that are out in windows of their own. Kept in
// session storage so that a reload of the main window still knows them.
import { isSameTabTarget } from "../../workspace/model/dockTree";
import type { DockTab } from "../../workspace/model/types";

export const POPOUT_LIST_KEY = "velto:popout-tabs";

export interface PopoutEntry {
  readonly workspaceId: string;
  readonly tab: DockTab;
  readonly sourceGroupId: string;
  readonly winId: string;
}

export interface PopoutList {
  read(): readonly PopoutEntry[];
  ofWorkspace(workspaceId: string): readonly PopoutEntry[];
  find(workspaceId: string, tab: DockTab): PopoutEntry | undefined;
  byWindow(winId: string): PopoutEntry | undefined;
  add(entry: PopoutEntry): void;
  remove(winId: string): void;
  update(winId: string, change: (entry: PopoutEntry) => PopoutEntry): void;
  subscribe(listener: () => void): () => void;
}

function isEntry(value: unknown): value is PopoutEntry {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  const tab = v.tab as Record<string, unknown> | null | undefined;
  return (
    typeof v.winId === "string" &&
    v.winId !== "" &&
    typeof v.workspaceId === "string" &&
    typeof v.sourceGroupId === "string" &&
    typeof tab === "object" &&
    tab !== null &&
    typeof tab.id === "string" &&
    tab.id !== "" &&
    typeof tab.kind === "string"
  );
}

function load(storage: Storage | null): PopoutEntry[] {
  let text: string | null;
  try {
    text = storage?.getItem(POPOUT_LIST_KEY) ?? null;
  } catch {
    return [];
  }
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
  } catch {
    return [];
  }
}

export function createPopoutList(storage: Storage | null): PopoutList {
  let entries: readonly PopoutEntry[] = load(storage);
  const listeners = new Set<() => void>();
  const change = (next: readonly PopoutEntry[]) => {
    entries = next;
    try {
      storage?.setItem(POPOUT_LIST_KEY, JSON.stringify(entries));
    } catch {
      // The list in memory still holds.
    }
    for (const listener of [...listeners]) listener();
  };
  return {
    read: () => entries,
    ofWorkspace: (workspaceId) => entries.filter((e) => e.workspaceId === workspaceId),
    find: (workspaceId, tab) =>
      entries.find(
        (e) =>
          e.workspaceId === workspaceId && (e.tab.id === tab.id || isSameTabTarget(e.tab, tab)),
      ),
    byWindow: (winId) => entries.find((e) => e.winId === winId),
    add(entry) {
      change([...entries.filter((e) => e.winId !== entry.winId), entry]);
    },
    remove(winId) {
      if (entries.some((e) => e.winId === winId)) change(entries.filter((e) => e.winId !== winId));
    },
    update(winId, edit) {
      if (entries.some((e) => e.winId === winId))
        change(entries.map((e) => (e.winId === winId ? edit(e) : e)));
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
