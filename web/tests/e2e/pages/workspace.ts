// Workspaces in a real browser for workspace.spec.mjs: the page boots the
// store as the shell does, on the browser's own IndexedDB, and a spec drives
// an import and workspace edits through it, across reloads.
import { bootStore } from "../../../app/boot";
import { importFile, useImportNotices } from "../../../app/importFile";
import { currentDatabase } from "../../../db/database";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { listDockTabs } from "../../../workspace/model/dockTree";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { DockPreset, WorkspaceDocument } from "../../../workspace/model/types";
import { expose, report } from "./report";

const store = () => useVelStore.getState();
const settle = async () => {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
};

function configOf(id: string) {
  const docs = store().documents as unknown as WorkspaceDocument[];
  const root = docs.find((d) => d.id === id);
  if (!root) throw new Error(`no workspace ${id}`);
  return resolveWorkspace(root, docs);
}

const childOf = (id: string) => store().documents.find((d) => d.parentWorkspaceId === id);

void report(async () => {
  bootStore();
  await store().initLibrary();
  // The open workspace's content loads after the library; wait for it as its view would.
  const open = store().activeTabId;
  if (open) await store().hydrateWorkspace(open);
  return { loaded: true };
});

expose({
  async importPdf(name: string, base64: string) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    await importFile(new File([bytes], name, { type: "application/pdf" }));
    await settle();
    const error = useImportNotices.getState().importError;
    if (error) throw new Error(error);
    return store().activeTabId;
  },
  async addImage(workspaceId: string) {
    const blob = new Blob([new Uint8Array([137, 80, 78, 71, 1, 2, 3])], { type: "image/png" });
    const added = await store().addWorkspaceResource(workspaceId, {
      kind: "image",
      title: "图.png",
      blob,
    });
    await settle();
    return added?.id;
  },
  async addWeb(workspaceId: string, url: string) {
    const added = await store().addWorkspaceResource(workspaceId, {
      id: crypto.randomUUID(),
      kind: "web",
      label: new URL(url).hostname,
      url,
      sourceType: "web",
      createdAt: Date.now(),
    });
    await settle();
    return added?.id;
  },
  async folderHolding(workspaceId: string, name: string, resourceId: string) {
    const group = await store().createWorkspaceGroup(workspaceId, name);
    await store().moveWorkspaceResource(workspaceId, resourceId, group!.id);
    await settle();
    return group!.id;
  },
  async preset(workspaceId: string, preset: DockPreset) {
    await store().setWorkspaceDockPreset(workspaceId, preset);
    await settle();
  },
  async removePdf(workspaceId: string) {
    await store().removeWorkspaceResource(workspaceId, childOf(workspaceId)!.id);
    await settle();
  },
  async undo(workspaceId: string) {
    const undone = store().undo(undefined, workspaceId);
    await settle();
    return undone;
  },
  /** What the store shows and what the database holds of a workspace. */
  async summary(workspaceId: string) {
    const config = configOf(workspaceId);
    const child = childOf(workspaceId);
    const stored = await currentDatabase().documents.get(workspaceId);
    const storedChild = child ? await currentDatabase().documents.get(child.id) : undefined;
    return {
      resources: config.resources.map((r) => ({
        kind: r.kind,
        label: r.label,
        groupId: r.groupId ?? null,
      })),
      groups: (config.groups ?? []).map((g) => ({ id: g.id, name: g.name })),
      dockPreset: config.dockPreset ?? null,
      tabs: listDockTabs(config.dockRoot).map((t) => t.kind),
      dockRoot: config.dockRoot,
      child: child ? { kind: child.kind, trashedAt: child.trashedAt ?? null } : null,
      storedChildTrashedAt: storedChild ? (storedChild.trashedAt ?? null) : "missing",
      storedUpdatedAt: stored?.updatedAt ?? null,
      openTabIds: store().openTabIds,
      activeTabId: store().activeTabId,
      hydrated: store().hydratedWorkspaceIds,
      error: store().persistenceError,
    };
  },
});
