// The workspace view as a shared view shows it, over the real store and the
// browser's IndexedDB, for workspace-guest.spec.mjs: a guest of the room with
// a private layout, and a subset of allowed resources. The panes are a
// test-only kind that shows what the view handed them.
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { bootStore } from "../../../app/boot";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../../collab/model/useCollabStore";
import { CanvasInteractionProvider } from "../../../canvas/ui/CanvasInteractionProvider";
import { currentDatabase } from "../../../db/database";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import type { StoreDocument } from "../../../store/types";
import { applyPresetToConfig } from "../../../workspace/model/dockActions";
import { listAllGroups } from "../../../workspace/model/dockTree";
import { guestDockKey } from "../../../workspace/model/guestLayout";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { DockPreset, WorkspaceDocument } from "../../../workspace/model/types";
import { registerPaneKind, type PaneProps } from "../../../workspace/ui/paneRegistry";
import { WorkspaceView } from "../../../workspace/ui/WorkspaceView";
import { expose, report } from "./report";

const SHARE_TOKEN = "tok";
const store = () => useVelStore.getState();
const settle = async () => {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
};
const root = createRoot(document.getElementById("root")!);

function configOf(id: string) {
  const docs = store().documents as unknown as WorkspaceDocument[];
  return resolveWorkspace(
    docs.find((d) => d.id === id)!,
    docs,
  );
}

function FlagPane({ tab, readOnly, documents }: PaneProps) {
  return (
    <div
      data-flag-pane={tab.id}
      data-read-only={String(readOnly)}
      data-docs={documents
        .map((d) => d.id)
        .sort()
        .join(",")}
    >
      {tab.id}
    </div>
  );
}

void report(async () => {
  bootStore();
  for (const kind of ["canvas", "image"]) registerPaneKind(kind, { Pane: FlagPane });
  await store().initLibrary();
  return { loaded: true };
});

expose({
  /** As the host: main canvas and "第二块" on the left, "第三块" and a picture on the right. */
  async setup() {
    const ws = await store().createWorkspace("共享");
    const second = await store().createWorkspaceCanvas(ws.id, "第二块");
    const third = await store().createWorkspaceCanvas(ws.id, "第三块");
    const blob = new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
    const image = await store().addWorkspaceResource(ws.id, {
      kind: "image",
      title: "图.png",
      blob,
    });
    await store().setWorkspaceDockPreset(ws.id, "split-2");
    const [left, right] = listAllGroups(configOf(ws.id).dockRoot);
    await store().openResourceInPane(ws.id, left!.id, second.id);
    await store().openResourceInPane(ws.id, right!.id, third.id);
    await store().openResourceInPane(ws.id, right!.id, image!.id);
    const main = configOf(ws.id).resources.find(
      (r) => r.kind === "canvas" && r.label === "全局画布",
    );
    await store().openResourceInPane(ws.id, left!.id, main!.id);
    await store().hydrateWorkspace(ws.id);
    await settle();
    return { ws: ws.id, second: second.id, third: third.id, image: image!.id, main: main!.id };
  },
  async addPdf(workspaceId: string) {
    const blob = new Blob([new Uint8Array([37, 80, 68, 70])], { type: "application/pdf" });
    await store().addWorkspaceResource(workspaceId, { kind: "pdf", title: "讲义.pdf", blob });
    await settle();
  },
  show(workspaceId: string, guest: boolean, allowed: string[] | null) {
    useCollabStore.setState(
      guest
        ? {
            ...INITIAL_COLLAB_STATE,
            mode: "guest",
            permission: "edit",
            connectionStatus: "connected",
            workspaceId,
            shareToken: SHARE_TOKEN,
          }
        : { ...INITIAL_COLLAB_STATE },
    );
    flushSync(() =>
      root.render(
        <CanvasInteractionProvider>
          <WorkspaceView
            key={`${guest}:${allowed?.join(",") ?? ""}`}
            workspaceId={workspaceId}
            shareScopeKey={SHARE_TOKEN}
            {...(allowed ? { allowedResourceIds: new Set(allowed) } : {})}
          />
        </CanvasInteractionProvider>,
      ),
    );
  },
  /** The host rearranges: the change arrives in the store as the room delivers it, unwritten. */
  hostChanges(workspaceId: string, preset: DockPreset) {
    const next = applyPresetToConfig(configOf(workspaceId), preset, workspaceId);
    useVelStore.setState({
      documents: store().documents.map((d) =>
        d.id === workspaceId ? ({ ...d, workspace: next } as StoreDocument) : d,
      ),
    });
  },
  async storedWorkspace(workspaceId: string) {
    await settle();
    return JSON.stringify((await currentDatabase().documents.get(workspaceId))?.workspace);
  },
  heldWorkspace: (workspaceId: string) =>
    JSON.stringify(store().documents.find((d) => d.id === workspaceId)?.workspace),
  guestEntry: (workspaceId: string) =>
    sessionStorage.getItem(guestDockKey(SHARE_TOKEN, workspaceId)),
  /** The groups on screen with their tabs and the active one. */
  shown() {
    return [...document.querySelectorAll<HTMLElement>("[data-dock-group-id]")].map((el) => ({
      tabs: [...el.querySelectorAll<HTMLElement>("[data-dock-tab-id]")].map(
        (t) => t.dataset.dockTabId,
      ),
      active:
        el.querySelector<HTMLElement>('[data-dock-tab-id][data-active="true"]')?.dataset
          .dockTabId ?? null,
    }));
  },
});
