// The app's main screen exactly as the app starts it, for app-chrome.spec.mjs,
// with a handle on the store to seed what only another device, a sync run or
// the live room would bring, and to read the workspaces back.
import "../../../app/main";
import type { SessionState } from "../../../workspace/model/session";
import { listAllGroups } from "../../../workspace/model/dockTree";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../../workspace/model/types";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { expose } from "./report";

const store = () => useVelStore.getState();
const settle = async () => {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
};
const configOf = (workspaceId: string) => {
  const docs = store().documents as unknown as readonly WorkspaceDocument[];
  return resolveWorkspace(
    docs.find((d) => d.id === workspaceId)!,
    docs,
  );
};

expose({
  /** A workspace of two canvases side by side, left in the library. */
  async twoCanvases(title: string) {
    const ws = await store().createWorkspace(title);
    const second = await store().createWorkspaceCanvas(ws.id, "第二块");
    await store().setWorkspaceDockPreset(ws.id, "split-2");
    const groups = listAllGroups(configOf(ws.id).dockRoot);
    await store().openResourceInPane(ws.id, groups[1]!.id, second.id);
    await settle();
    return { ws: ws.id, second: second.id, groups: groups.map((g) => g.id) };
  },
  async emptyWorkspace(title: string) {
    const ws = await store().createWorkspace(title);
    await settle();
    return ws.id;
  },
  canvases(workspaceId: string) {
    return configOf(workspaceId)
      .resources.filter((r) => r.kind === "canvas")
      .map((r) => ({ id: r.id, pattern: r.paperOverride?.pattern ?? null }));
  },
  tabs: () => ({ openTabIds: store().openTabIds, activeTabId: store().activeTabId }),
  seedHandoff(record: SessionState) {
    store().setPendingRemoteHandoff(record);
  },
  pendingHandoff: () => store().pendingRemoteHandoff !== null,
  useServer(serverUrl: string, authToken: string) {
    store().setWorkspaceSettings({ serverUrl, authToken });
  },
  recordAiBatch(batchId: string, count: number, documentId: string) {
    store().recordAiBatch({ batchId, count, documentId, timestamp: Date.now() });
  },
  aiNotice: () => store().recentAiBatch,
  /** The page notes beside the reader, with the reader's group focused again. */
  async notesBeside(workspaceId: string, besideACanvas = false) {
    const notes = configOf(workspaceId).resources.find((r) => r.kind === "companion");
    await store().openResourceBeside(workspaceId, notes!.id);
    if (besideACanvas) {
      // A canvas in the notes' group keeps that group when the notes leave.
      const canvas = configOf(workspaceId).resources.find((r) => r.kind === "canvas");
      const held = listAllGroups(configOf(workspaceId).dockRoot).find((g) =>
        g.tabs.some((t) => t.kind === "companion-notes"),
      );
      await store().openResourceInPane(workspaceId, held!.id, canvas!.id);
      await store().openResourceInPane(workspaceId, held!.id, notes!.id);
    }
    const groups = listAllGroups(configOf(workspaceId).dockRoot);
    const reader = groups.find((g) => g.tabs.some((t) => t.kind === "pdf"))!;
    await store().setActiveDockGroup(workspaceId, reader.id);
    await settle();
    return groups.find((g) => g.tabs.some((t) => t.kind === "companion-notes"))!.id;
  },
  notesTab(workspaceId: string) {
    const tab = listAllGroups(configOf(workspaceId).dockRoot)
      .flatMap((g) => g.tabs)
      .find((t) => t.kind === "companion-notes");
    return { followMode: tab?.followMode ?? null, pinnedPage: tab?.pinnedPage ?? null };
  },
  /** Which group shows which resource, and what each resource is. */
  layout(workspaceId: string) {
    const config = configOf(workspaceId);
    return {
      resources: config.resources.map((r) => ({
        id: r.id,
        kind: r.kind,
        label: r.label,
        docId: r.docId ?? null,
        url: r.url ?? null,
      })),
      groups: listAllGroups(config.dockRoot).map((g) => ({
        id: g.id,
        resourceIds: g.tabs.map((t) => t.resourceId ?? null),
      })),
      activeGroupId: config.activeGroupId,
    };
  },
  reading(docId: string) {
    const doc = store().documents.find((d) => d.id === docId);
    const zoom = (doc?.readingState as { zoom?: unknown } | undefined)?.zoom;
    return { zoom: typeof zoom === "number" ? zoom : null, cover: doc?.coverDataUrl ?? null };
  },
  /** Hides a page of the PDF of this title, as the page organizer would. */
  hidePage(title: string, page: number) {
    const doc = store().documents.find((d) => d.title === title && d.kind === "pdf");
    const virtualPages = (doc?.virtualPages as unknown[] | undefined) ?? [];
    return doc ? store().updatePdfPages(doc.id, { virtualPages, hiddenPages: [page] }) : false;
  },
  workspaceOf(title: string) {
    return store().documents.find((d) => d.title === title && !d.parentWorkspaceId)?.id;
  },
});
