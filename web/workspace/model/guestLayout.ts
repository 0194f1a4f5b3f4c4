// A guest's own arrangement of a shared workspace, kept for the browser tab
// in session storage so that it never reaches the owner's document.
import { isRecord } from "../../core/guards";
import { isDockPreset, isValidDockTree, listAllGroups } from "./dockTree";
import type { DockNode, DockPreset, DockTab } from "./types";
import type { StorageLike } from "./viewStores";

export interface GuestDockLayout {
  readonly dockRoot: DockNode;
  readonly dockPreset?: DockPreset;
  readonly activeGroupId: string;
}

const KEY_PREFIX = "velto:guest-dock:";
const NO_TOKEN = "shared";

export function guestDockKey(shareToken: string | null | undefined, workspaceId: string): string {
  return `${KEY_PREFIX}${shareToken || NO_TOKEN}:${workspaceId}`;
}

function parseLayout(
  text: string | null,
  isTabAllowed: (tab: DockTab) => boolean,
): GuestDockLayout | undefined {
  if (!text) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(value) || !isValidDockTree(value.dockRoot)) return undefined;
  const groups = listAllGroups(value.dockRoot);
  const ok =
    groups.length > 0 &&
    groups.some((g) => g.id === value.activeGroupId) &&
    groups.every(
      (g) =>
        (g.activeTabId === null || g.tabs.some((t) => t.id === g.activeTabId)) &&
        g.tabs.every(isTabAllowed),
    ) &&
    (value.dockPreset === undefined || isDockPreset(value.dockPreset));
  return ok ? (value as unknown as GuestDockLayout) : undefined;
}

/** Whether a layout should replace the one shown. */
export function guestLayoutDiffers(a: GuestDockLayout | undefined, b: GuestDockLayout): boolean {
  return (
    !a ||
    a.dockPreset !== b.dockPreset ||
    a.activeGroupId !== b.activeGroupId ||
    JSON.stringify(a.dockRoot) !== JSON.stringify(b.dockRoot)
  );
}

export interface GuestLayoutStore {
  read(key: string): GuestDockLayout | undefined;
  subscribe(key: string, listener: () => void): () => void;
  load(key: string, fallback: GuestDockLayout, isTabAllowed: (tab: DockTab) => boolean): void;
  write(key: string, layout: GuestDockLayout): void;
  reset(key: string, layout: GuestDockLayout): void;
}

export function createGuestLayoutStore(storage: StorageLike | null): GuestLayoutStore {
  const memory = new Map<string, GuestDockLayout>();
  const written = new Set<string>();
  const listeners = new Map<string, Set<() => void>>();
  const notify = (key: string) => {
    for (const listener of [...(listeners.get(key) ?? [])]) listener();
  };
  const quietly = (run: () => void) => {
    try {
      run();
    } catch {
      // Session storage may be full or off; the layout still lives in memory.
    }
  };
  return {
    read: (key) => memory.get(key),
    subscribe(key, listener) {
      const set = listeners.get(key) ?? new Set();
      set.add(listener);
      listeners.set(key, set);
      return () => set.delete(listener);
    },
    load(key, fallback, isTabAllowed) {
      if (written.has(key)) return;
      let text: string | null = null;
      quietly(() => (text = storage?.getItem(key) ?? null));
      memory.set(key, parseLayout(text, isTabAllowed) ?? fallback);
      notify(key);
    },
    write(key, layout) {
      memory.set(key, layout);
      written.add(key);
      quietly(() => storage?.setItem(key, JSON.stringify(layout)));
      notify(key);
    },
    reset(key, layout) {
      memory.set(key, layout);
      written.delete(key);
      quietly(() => storage?.removeItem(key));
      notify(key);
    },
  };
}
