// The workspace view over the real store and the browser's IndexedDB, for
// workspace-view.spec.mjs: it seeds workspaces through the store's actions,
// registers test-only pane kinds and reads back the dock and the strokes.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { bootStore } from "../../../app/boot";
import { CanvasInteractionProvider } from "../../../canvas/ui/CanvasInteractionProvider";
import { useCanvasInteraction } from "../../../canvas/ui/CanvasInteractionProvider";
import type { CanvasInteraction } from "../../../canvas/model/interactionContext";
import { currentDatabase } from "../../../db/database";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { installWheelRouter } from "../../../pen-tools/model/wheelRouting";
import { listAllGroups } from "../../../workspace/model/dockTree";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import { resourcesInGroup } from "../../../workspace/model/configEdits";
import { canvasTargetOf } from "../../../workspace/model/resources";
import type { DockPreset, WorkspaceDocument } from "../../../workspace/model/types";
import { registerCanvasPanes } from "../../../workspace/ui/CanvasPane";
import { registerPaneKind, type PaneProps } from "../../../workspace/ui/paneRegistry";
import { WorkspaceView } from "../../../workspace/ui/WorkspaceView";
import { WorkspaceTopBar } from "../../../workspace/ui/WorkspaceTopBar";
import { createMultiWindowBus } from "../../../platform/multiWindowBus";
import type { SpatialLink } from "../../../store/types";
import { livePageStore } from "../../../store/slices/workspaceViewState";
import { expose, report } from "./report";

const store = () => useVelStore.getState();
const settle = async () => {
  await store().waitForWorkspaceWrites();
  await flushPersistence();
};
const root = createRoot(document.getElementById("root")!);
// The view listens on one bus; "another window" publishes on a second one.
const bus = createMultiWindowBus(window);
const otherWindow = createMultiWindowBus(window);
let interaction: CanvasInteraction | undefined;
let authExpiredCalls = 0;
const attached: { names: string[]; groupId: string | null }[] = [];

function Capture() {
  const held = useCanvasInteraction();
  useEffect(() => {
    interaction = held;
  }, [held]);
  return null;
}

/** The main screen's part: the bar's zoom goes to the focused canvas, which reports back. */
function Host({ workspaceId }: { workspaceId: string }) {
  const held = useCanvasInteraction();
  const [zoom, setZoom] = useState(1);
  const doc = useVelStore((s) => s.documents.find((d) => d.id === workspaceId));
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <WorkspaceTopBar
        document={doc}
        zoom={zoom}
        historyTarget={held.getActiveTarget()}
        onZoomChange={(next) => held.zoomCanvas(held.getActiveTarget(), next / zoom)}
        onFit={() => held.fitCanvas(held.getActiveTarget())}
      />
      <div style={{ flex: 1, minHeight: 0 }}>
        <WorkspaceView
          workspaceId={workspaceId}
          subscribeBus={(listener) => bus.subscribe(listener)}
          onCanvasZoom={setZoom}
          onAuthExpired={() => void authExpiredCalls++}
          onAttachFiles={async (files, groupId) => {
            attached.push({ names: files.map((f) => f.name), groupId: groupId ?? null });
            return [];
          }}
        />
      </div>
    </div>
  );
}

function render(workspaceId: string) {
  flushSync(() =>
    root.render(
      <CanvasInteractionProvider>
        <Capture />
        <Host key={workspaceId} workspaceId={workspaceId} />
      </CanvasInteractionProvider>,
    ),
  );
}

function configOf(id: string) {
  const docs = store().documents as unknown as WorkspaceDocument[];
  return resolveWorkspace(
    docs.find((d) => d.id === id)!,
    docs,
  );
}

/** A pane that shows the bytes its source loaded. */
function SourcePane({ source }: PaneProps) {
  return <div data-test-source-bytes={source?.source?.bytes?.length ?? -1}>已载入</div>;
}

function ThrowingPane(): never {
  throw new Error("坏掉的窗格");
}

const unregister = new Map<string, () => void>();

void report(async () => {
  bootStore();
  registerCanvasPanes();
  installWheelRouter(window);
  await store().initLibrary();
  return { loaded: true };
});

expose({
  async createWorkspace(title: string) {
    const doc = await store().createWorkspace(title);
    await store().hydrateWorkspace(doc.id);
    await settle();
    render(doc.id);
    return doc.id;
  },
  async show(workspaceId: string) {
    await store().hydrateWorkspace(workspaceId);
    render(workspaceId);
  },
  async addCanvas(workspaceId: string, name: string) {
    const canvas = await store().createWorkspaceCanvas(workspaceId, name);
    await settle();
    return canvas.id;
  },
  async addPdf(workspaceId: string, name: string, bytes: number[], kind: "pdf" | "docx" = "pdf") {
    const type =
      kind === "pdf"
        ? "application/pdf"
        : "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const blob = new Blob([new Uint8Array(bytes)], { type });
    const added = await store().addWorkspaceResource(workspaceId, { kind, title: name, blob });
    await settle();
    const doc = store().documents.find((d) => d.id === added?.docId);
    return { resourceId: added?.id, docId: doc?.id, sha256: doc?.sourceSha256 };
  },
  async addImage(workspaceId: string) {
    const blob = new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
    const added = await store().addWorkspaceResource(workspaceId, {
      kind: "image",
      title: "图.png",
      blob,
    });
    await settle();
    return added?.id;
  },
  async dropLocalBlob(sha256: string) {
    await currentDatabase().blobs.delete(sha256);
  },
  useServer(serverUrl: string, authToken: string) {
    useVelStore.setState({
      workspaceSettings: { ...store().workspaceSettings, syncEnabled: true, serverUrl, authToken },
    });
  },
  registerKind(kind: "source" | "throwing", resourceKind: string) {
    unregister.get(resourceKind)?.();
    unregister.set(
      resourceKind,
      registerPaneKind(
        resourceKind,
        kind === "source" ? { Pane: SourcePane, source: { label: "PDF" } } : { Pane: ThrowingPane },
      ),
    );
  },
  unregisterKind(resourceKind: string) {
    unregister.get(resourceKind)?.();
    unregister.delete(resourceKind);
  },
  authExpiredCalls: () => authExpiredCalls,
  attached: () => attached,
  async folder(workspaceId: string, name: string, parentId: string | null) {
    const group = await store().createWorkspaceGroup(workspaceId, name, parentId);
    await settle();
    return group?.id;
  },
  async moveInto(workspaceId: string, resourceId: string, groupId: string | null) {
    await store().moveWorkspaceResource(workspaceId, resourceId, groupId);
    await settle();
  },
  folders(workspaceId: string) {
    const config = configOf(workspaceId);
    return {
      groups: (config.groups ?? []).map((g) => ({ id: g.id, parentId: g.parentId ?? null })),
      members: Object.fromEntries(
        [null, ...(config.groups ?? []).map((g) => g.id)].map((id) => [
          String(id),
          resourcesInGroup(config, id).map((r) => r.id),
        ]),
      ),
    };
  },
  async preset(workspaceId: string, preset: DockPreset) {
    await store().setWorkspaceDockPreset(workspaceId, preset);
    await settle();
  },
  async openIn(workspaceId: string, groupId: string, resourceId: string) {
    await store().openResourceInPane(workspaceId, groupId, resourceId);
    await settle();
  },
  async activate(workspaceId: string, groupId: string, tabId: string) {
    await store().activateWorkspaceTab(workspaceId, groupId, tabId);
    await settle();
  },
  dock(workspaceId: string) {
    const config = configOf(workspaceId);
    return {
      activeGroupId: config.activeGroupId,
      dockRoot: config.dockRoot,
      groups: listAllGroups(config.dockRoot).map((g) => ({
        id: g.id,
        active: g.tabs.find((t) => t.id === g.activeTabId)?.id ?? null,
        tabs: g.tabs.map((t) => ({
          id: t.id,
          kind: t.kind,
          resourceId: t.resourceId ?? t.canvasId ?? null,
        })),
      })),
      resources: config.resources.map((r) => ({
        id: r.id,
        kind: r.kind,
        label: r.label,
        target: canvasTargetOf(r) ?? null,
      })),
    };
  },
  /** The store's reader state and the shared current page of a document. */
  readerState: (docId: string) => ({
    activePdfDocId: store().activePdfDocId,
    pdfCurrentPage: store().pdfCurrentPage,
    livePage: livePageStore().read().get(docId) ?? null,
  }),
  strokeCount: (target: string) => (store().strokesByTarget[target] ?? []).length,
  addStroke(stroke: Parameters<ReturnType<typeof store>["addStroke"]>[0]) {
    store().addStroke(stroke);
  },
  camera: (target: string, paneId: string) => interaction?.getCanvasCamera(target, paneId),
  zoomFocused(factor: number) {
    interaction?.zoomCanvas(interaction.getActiveTarget(), factor);
  },
  addLink(link: SpatialLink) {
    return store().addSpatialLink(link);
  },
  link: (id: string) => store().spatialLinks.find((l) => l.id === id) ?? null,
  links: () => store().spatialLinks,
  navHistory: () => store().navHistory,
  pdfLinkMode(on: boolean) {
    store().setActiveTool(on ? "clip" : "pen");
    store().setPdfLinkMode(on ? "link" : "clip");
  },
  startRebox(linkId: string, side: "from" | "to", targetId: string) {
    store().startSpatialLinkRebox({ linkId, side, targetId });
  },
  reboxing: () => store().reboxingLink,
  status: () => interaction?.status ?? "",
  startDraft(workspaceId: string, source: SpatialLink["from"], label: string) {
    store().startLinkingDraft({ workspaceId, source: source as never, suggestedLabel: label });
  },
  reveal(
    target: string,
    box: { minX: number; minY: number; maxX: number; maxY: number },
    pane: string,
  ) {
    interaction?.revealSearchResult(target, box, pane);
  },
  publishFromOtherWindow(message: Record<string, unknown>) {
    otherWindow.publish(message as never);
  },
  async flush() {
    await settle();
  },
});
