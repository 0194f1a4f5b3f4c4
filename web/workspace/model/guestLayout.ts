// A guest's own arrangement of a shared workspace, kept for the browser tab
// in session storage so that it never reaches the owner's document.
import { isRecord } from "../../core/guards";
import { resourceForTab } from "./dockConfig";
import { isDockPreset, isValidDockTree, listAllGroups } from "./dockTree";
import type { DockNode, DockPreset, DockTab, ResolvedWorkspace } from "./types";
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

/** The arrangement a configuration shows, as a guest layout. */
export function dockLayoutOf(config: ResolvedWorkspace): GuestDockLayout {
  return {
    dockRoot: config.dockRoot,
    activeGroupId: config.activeGroupId,
    ...(config.dockPreset ? { dockPreset: config.dockPreset } : {}),
  };
}

/** The shared configuration with a guest's own arrangement in place of the host's. */
export function overlayGuestLayout<C extends ResolvedWorkspace>(
  config: C,
  layout: GuestDockLayout | undefined,
): C {
  return layout ? { ...config, ...layout } : config;
}

/**
 * Whether a stored guest tab may be shown: its resource exists, and the
 * document it names is one the view shows or the configuration names.
 */
export function guestTabAllowed(
  config: ResolvedWorkspace,
  viewDocumentIds: ReadonlySet<string>,
): (tab: DockTab) => boolean {
  const named = new Set<string>();
  for (const r of config.resources) {
    named.add(r.id);
    if (r.docId) named.add(r.docId);
    if (r.documentId) named.add(r.documentId);
  }
  return (tab) =>
    resourceForTab(tab, config) !== undefined &&
    (tab.docId === undefined || viewDocumentIds.has(tab.docId) || named.has(tab.docId));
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
