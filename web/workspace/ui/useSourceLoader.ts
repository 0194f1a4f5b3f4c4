// The source loader of one workspace view: the documents of the visible
// panes whose kind asks for a source, loaded from the local blob or the
// sync server with the store's settings.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { resourceForTab } from "../model/dockConfig";
import { findDocument } from "../model/documents";
import { resourceDocumentId } from "../model/resources";
import { SourceLoader, type PaneSourceState, type VisibleSource } from "../model/sourceLoader";
import type { DockGroup, ResolvedWorkspace, WorkspaceDocument } from "../model/types";
import { paneKindOf } from "./paneRegistry";
import { paneSourceSeams } from "./paneSources";

export interface ViewSources {
  readonly states: ReadonlyMap<string, PaneSourceState>;
  retry(docId: string): void;
}

/** The documents of the groups' active tabs whose pane kind asks for a source. */
function visibleSources(
  config: ResolvedWorkspace | undefined,
  documents: readonly WorkspaceDocument[],
  groups: readonly DockGroup[],
): VisibleSource[] {
  if (!config) return [];
  const out = new Map<string, VisibleSource>();
  for (const group of groups) {
    const tab = group.tabs.find((t) => t.id === group.activeTabId);
    const resource = tab && resourceForTab(tab, config);
    const spec = resource && paneKindOf(resource.kind)?.source;
    if (!spec) continue;
    const doc = findDocument(documents, resourceDocumentId(resource));
    if (!doc || out.has(doc.id)) continue;
    const sha = (doc as { sourceSha256?: unknown }).sourceSha256;
    out.set(doc.id, {
      doc: {
        id: doc.id,
        title: doc.title ?? "",
        ...(typeof sha === "string" ? { sourceSha256: sha } : {}),
      },
      ...(spec.open ? { open: spec.open } : {}),
    });
  }
  return [...out.values()];
}

export function useSourceLoader(
  config: ResolvedWorkspace | undefined,
  documents: readonly WorkspaceDocument[],
  groups: readonly DockGroup[],
  onAuthExpired: (() => void) | undefined,
): ViewSources {
  const [loader] = useState(() => new SourceLoader(paneSourceSeams));
  useEffect(() => () => loader.dispose(), [loader]);
  const wanted = visibleSources(config, documents, groups);
  const key = JSON.stringify(wanted.map((w) => [w.doc.id, w.doc.sourceSha256 ?? null]));
  useEffect(() => {
    loader.show(wanted);
    // The key holds what the list says.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loader, key]);
  const states = useSyncExternalStore(
    (onChange) => loader.subscribe(onChange),
    () => loader.snapshot(),
  );
  return useMemo(
    () => ({
      states,
      retry: (docId: string) => {
        if (states.get(docId)?.authExpired) onAuthExpired?.();
        loader.retry(docId);
      },
    }),
    [states, loader, onAuthExpired],
  );
}
