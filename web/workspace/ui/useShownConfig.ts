// The configuration a workspace view shows: the workspace as stored, a
// guest's own arrangement over it, and for a shared subset only the allowed
// resources and their documents.
import { useCallback, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { useVelStore } from "../../store/useVelStore";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import { guestLayoutStore } from "../../store/slices/workspaceViewState";
import { restrictWorkspace } from "../model/configEdits";
import {
  dockLayoutOf,
  guestDockKey,
  guestLayoutDiffers,
  guestTabAllowed,
  overlayGuestLayout,
} from "../model/guestLayout";
import { resolveWorkspace } from "../model/resolve";
import type { DockTab, ResolvedWorkspace, WorkspaceDocument } from "../model/types";

export interface ShownConfigInput {
  readonly workspaceId: string;
  readonly readOnly?: boolean;
  /** Shared subsets: only these resources (by resource or document id). */
  readonly allowedResourceIds?: ReadonlySet<string>;
  /** Names the guest's private layout; the share token. */
  readonly shareScopeKey?: string;
}

export interface ShownConfig {
  readonly root: LibraryDocument | undefined;
  /** The library documents the view may show. */
  readonly library: readonly LibraryDocument[];
  readonly config: ResolvedWorkspace | undefined;
  readonly guest: boolean;
  /** Read-only or guest: no structure edits, no pop-outs, no file drops. */
  readonly browseOnly: boolean;
  /** Shared views: a subset or a guest. */
  readonly shared: boolean;
  readonly paneReadOnly: (tab: DockTab | undefined) => boolean;
  /** The guest has an arrangement of their own. */
  readonly guestLayoutDiffers: boolean;
  readonly resetGuestLayout: () => void;
}

const modelDocs = (docs: readonly LibraryDocument[]) =>
  docs as unknown as readonly WorkspaceDocument[];

function resolved(workspaceId: string, all: readonly LibraryDocument[]) {
  const root = all.find((d) => d.id === workspaceId && d.trashedAt == null);
  return root ? resolveWorkspace(root as unknown as WorkspaceDocument, modelDocs(all)) : undefined;
}

/** The host's arrangement as the store holds it now. */
const hostLayoutNow = (workspaceId: string) => {
  const config = resolved(workspaceId, useVelStore.getState().documents as LibraryDocument[]);
  return config && { config, layout: dockLayoutOf(config) };
};

export function useShownConfig(input: ShownConfigInput): ShownConfig {
  const { workspaceId, readOnly = false, allowedResourceIds, shareScopeKey } = input;
  const all = useVelStore((s) => s.documents) as readonly LibraryDocument[];
  const root = all.find((d) => d.id === workspaceId && d.trashedAt == null);
  const hostConfig = useMemo(() => root && resolved(workspaceId, all), [root, all, workspaceId]);

  const guest = useCollabStore((s) => s.mode === "guest" && s.workspaceId === workspaceId);
  const shareToken = useCollabStore((s) => s.shareToken);
  const key = guestDockKey(shareScopeKey ?? shareToken, workspaceId);
  const layouts = guestLayoutStore();
  const guestLayout = useSyncExternalStore(
    useCallback((onChange) => layouts.subscribe(key, onChange), [layouts, key]),
    () => (guest ? layouts.read(key) : undefined),
  );

  // The guest's layout is loaded again whenever the host's changes (the store
  // ignores this once the guest arranged the panes in this page).
  const hostLayoutText = hostConfig ? JSON.stringify(dockLayoutOf(hostConfig)) : "";
  useLayoutEffect(() => {
    const host = hostLayoutNow(workspaceId);
    if (!guest || !host || !hostLayoutText) return;
    const viewIds = new Set(
      useVelStore
        .getState()
        .documents.filter((d) => d.id === workspaceId || d.parentWorkspaceId === workspaceId)
        .map((d) => d.id),
    );
    layouts.load(key, host.layout, guestTabAllowed(host.config, viewIds));
  }, [guest, key, layouts, workspaceId, hostLayoutText]);

  const config = useMemo(() => {
    if (!hostConfig) return undefined;
    const overlaid = guest ? overlayGuestLayout(hostConfig, guestLayout) : hostConfig;
    return restrictWorkspace(overlaid, allowedResourceIds);
  }, [hostConfig, guest, guestLayout, allowedResourceIds]);

  // A subset shows the workspace and the documents of its allowed resources only.
  const library = useMemo(() => {
    if (!allowedResourceIds || !config) return all;
    const kept = new Set<string>([workspaceId]);
    for (const r of config.resources) {
      if (r.docId) kept.add(r.docId);
      if (r.documentId) kept.add(r.documentId);
    }
    return all.filter((d) => kept.has(d.id));
  }, [all, config, allowedResourceIds, workspaceId]);

  const differs =
    guest && guestLayout !== undefined && hostConfig !== undefined
      ? guestLayoutDiffers(guestLayout, dockLayoutOf(hostConfig))
      : false;
  const resetGuestLayout = useCallback(() => {
    const host = hostLayoutNow(workspaceId);
    if (host) layouts.reset(key, host.layout);
  }, [layouts, key, workspaceId]);
  // A guest sees the panes of linked resources (video, image, web, block document) read-only.
  const paneReadOnly = useCallback(
    (tab: DockTab | undefined) => readOnly || (guest && tab?.resourceId !== undefined),
    [readOnly, guest],
  );

  return {
    root,
    library,
    config,
    guest,
    browseOnly: readOnly || guest,
    shared: guest || allowedResourceIds !== undefined,
    paneReadOnly,
    guestLayoutDiffers: differs,
    resetGuestLayout,
  };
}
