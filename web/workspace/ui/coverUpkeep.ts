// Keeps a workspace's cover picture fresh while its view is open: a capture
// some seconds after the visible content last changed, at once when the
// active tab changes or the page goes away, and stored only when nothing
// changed while it was drawn.
import { useEffect } from "react";
import { systemClock, type Clock } from "../../core/clock";
import type { VelState } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import { listAllGroups } from "../model/dockTree";
import { resolveWorkspace } from "../model/resolve";
import { tabTarget } from "../model/tabTargets";
import type { WorkspaceDocument } from "../model/types";
import { captureWorkspaceCover, createCoverScheduler, surfaceContentOf } from "./coverCapture";

/** What the cover shows, as values compared one by one; content lists by identity. */
export interface CoverFingerprint {
  /** The active group and its active tab. */
  readonly activeTab: string;
  readonly parts: readonly unknown[];
}

interface CoverLayout {
  readonly activeTab: string;
  readonly parts: readonly unknown[];
  readonly targets: readonly string[];
}

function coverLayout(documents: VelState["documents"], workspaceId: string): CoverLayout | null {
  const docs = documents as unknown as readonly WorkspaceDocument[];
  const root = docs.find((d) => d.id === workspaceId && d.trashedAt == null);
  if (!root) return null;
  const config = resolveWorkspace(root, docs);
  const targets: string[] = [];
  let activeTab = config.activeGroupId;
  for (const group of listAllGroups(config.dockRoot)) {
    const tab = group.tabs.find((t) => t.id === group.activeTabId);
    if (group.id === config.activeGroupId) activeTab += `\u0000${tab?.id ?? ""}`;
    const target = tab ? tabTarget(tab, config, docs) : null;
    if (target) targets.push(target);
  }
  const parts = [
    config.activeGroupId,
    JSON.stringify(config.dockRoot),
    JSON.stringify(config.resources),
    ...targets,
  ];
  return { activeTab, parts, targets };
}

function withContent(layout: CoverLayout, state: VelState): CoverFingerprint {
  // The store replaces a surface's list whenever it changes, so identity is enough.
  const content = layout.targets.flatMap((t) => Object.values(surfaceContentOf(state, t)));
  return { activeTab: layout.activeTab, parts: [...layout.parts, ...content] };
}

export function coverFingerprint(state: VelState, workspaceId: string): CoverFingerprint | null {
  const layout = coverLayout(state.documents, workspaceId);
  return layout && withContent(layout, state);
}

export function sameCoverFingerprint(
  a: CoverFingerprint | null,
  b: CoverFingerprint | null,
): boolean {
  if (!a || !b) return a === b;
  return a.parts.length === b.parts.length && a.parts.every((p, i) => Object.is(p, b.parts[i]));
}

/** The fingerprint of the current state; the layout is worked out again only when documents change. */
function fingerprinter(workspaceId: string): (state: VelState) => CoverFingerprint | null {
  let documents: VelState["documents"] | undefined;
  let layout: CoverLayout | null = null;
  return (state) => {
    if (state.documents !== documents) {
      documents = state.documents;
      layout = coverLayout(documents, workspaceId);
    }
    return layout && withContent(layout, state);
  };
}

type PageEvents = Pick<Window, "addEventListener" | "removeEventListener">;

export interface CoverUpkeepOptions {
  readonly capture?: (workspaceId: string) => Promise<string | null>;
  readonly clock?: Clock;
  readonly delayMs?: number;
  /** Where "pagehide" comes from. */
  readonly page?: PageEvents | null;
}

/** Starts the upkeep; the answer stops it (capturing once more when a change is pending). */
export function startCoverUpkeep(
  workspaceId: string,
  options: CoverUpkeepOptions = {},
): () => void {
  const store = useVelStore;
  const capture = options.capture ?? captureWorkspaceCover;
  const page = options.page === undefined ? globalThis.window : options.page;
  const fingerprint = fingerprinter(workspaceId);
  const hasCover = () =>
    Boolean(store.getState().documents.find((d) => d.id === workspaceId)?.coverDataUrl);

  let previous = fingerprint(store.getState());
  // Without a cover nothing has been captured yet.
  let captured = hasCover() ? previous : null;
  const pending = () =>
    !hasCover() || !sameCoverFingerprint(fingerprint(store.getState()), captured);

  const scheduler = createCoverScheduler(
    async () => {
      const before = fingerprint(store.getState());
      const url = await capture(workspaceId);
      if (!url || !sameCoverFingerprint(before, fingerprint(store.getState()))) return;
      captured = before;
      // A cover is this device's picture of the workspace: no sync bump.
      await store.getState().updateDocument(workspaceId, { coverDataUrl: url }, false);
    },
    options.delayMs,
    options.clock ?? systemClock,
  );

  if (!hasCover()) scheduler.idle();
  const unsubscribe = store.subscribe((state) => {
    const next = fingerprint(state);
    if (sameCoverFingerprint(next, previous)) return;
    const tabChanged = next !== null && previous !== null && next.activeTab !== previous.activeTab;
    previous = next;
    if (tabChanged) scheduler.immediate();
    else if (pending()) scheduler.idle();
  });
  const onPageHide = () => {
    if (pending()) scheduler.immediate();
  };
  page?.addEventListener("pagehide", onPageHide);
  return () => {
    unsubscribe();
    page?.removeEventListener("pagehide", onPageHide);
    if (pending()) scheduler.immediate();
    else scheduler.dispose();
  };
}

/** The cover upkeep of an open workspace view; shared views keep no covers. */
export function useWorkspaceCoverUpkeep(workspaceId: string, shared: boolean): void {
  useEffect(() => (shared ? undefined : startCoverUpkeep(workspaceId)), [workspaceId, shared]);
}
