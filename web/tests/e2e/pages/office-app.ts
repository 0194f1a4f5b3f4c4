// The app's main screen exactly as the app starts it, for office-app.spec.mjs,
// with read-outs of what the office documents stored and a few settings only
// another part of the app (the pen box, the settings) would change.
import "../../../app/main";
import { docxConversions } from "../../../office/model/docxCache";
import { createBlockDocument } from "../../../office/ui/blockDocOps";
import { captureRegionPreview } from "../../../store/regionCapture";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { listAllGroups } from "../../../workspace/model/dockTree";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { WorkspaceDocument } from "../../../workspace/model/types";
import { darkPixels } from "./darkPixels";
import { expose } from "./report";

const store = () => useVelStore.getState();
const docs = () => store().documents as unknown as readonly WorkspaceDocument[];
const configOf = (id: string) =>
  resolveWorkspace(
    docs().find((d) => d.id === id)!,
    docs(),
  );

expose({
  /** The workspace holding a document of this title (or the workspace of that title). */
  workspaceOf(title: string) {
    const doc = docs().find((d) => d.title === title && !d.trashedAt && d.workspace !== undefined);
    return doc?.id;
  },
  docOf: (title: string) =>
    docs().find((d) => d.title === title && (d.kind === "docx" || d.kind === "pdf"))?.id,
  conversions: () => docxConversions.started,
  setMargin: (docId: string, px: number) => store().patchReadingState(docId, { marginPx: px }),
  linkMode() {
    store().setActiveTool("clip");
    store().setPdfLinkMode("link");
  },
  linkingDraft: () => store().linkingDraft,
  async splitWithDocx(workspaceId: string) {
    const docx = configOf(workspaceId).resources.find((r) => r.kind === "docx")!;
    await store().setWorkspaceDockPreset(workspaceId, "split-2");
    for (const group of listAllGroups(configOf(workspaceId).dockRoot))
      await store().openResourceInPane(workspaceId, group.id, docx.id);
  },
  strokesOn: (target: string) => (store().strokesByTarget[target] ?? []).length,
  blockDocs: (workspaceId: string) =>
    configOf(workspaceId)
      .resources.filter((r) => r.kind === "blockdoc")
      .map((r) => ({ id: r.id, label: r.label, doc: r.blockDoc })),
  /** The dark pixels of the picture a link peek of this anchor gets. */
  async peekDarkPixels(anchor: { targetId: string; docId: string; bbox: object }) {
    const picture = await captureRegionPreview(anchor as never, {
      documents: store().documents,
      padding: 4,
    });
    return picture ? darkPixels(picture.dataUrl) : -1;
  },
  canvases: (workspaceId: string) =>
    configOf(workspaceId)
      .resources.filter((r) => r.kind === "canvas")
      .map((r) => ({ id: r.id, label: r.label })),
  async removeCanvases(workspaceId: string) {
    for (const r of configOf(workspaceId).resources.filter((r) => r.kind === "canvas"))
      await store().removeWorkspaceResource(workspaceId, r.id);
  },
  async twoBlockDocs(workspaceId: string) {
    await createBlockDocument(workspaceId, "甲");
    await createBlockDocument(workspaceId, "乙");
  },
  /** The canvas alone in a single pane. */
  async showCanvas(workspaceId: string) {
    const canvas = configOf(workspaceId).resources.find((r) => r.kind === "canvas")!;
    await store().setWorkspaceDockPreset(workspaceId, "single");
    await store().openResource(workspaceId, canvas.id);
    const [group] = listAllGroups(configOf(workspaceId).dockRoot);
    for (const tab of group!.tabs.filter((t) => t.kind === "blockdoc"))
      await store().closeWorkspaceTab(workspaceId, group!.id, tab.id);
  },
  setTool: (tool: string) => store().setActiveTool(tool),
  useServer: (serverUrl: string, authToken: string) =>
    store().setWorkspaceSettings({ serverUrl, authToken }),
  flush: async () => {
    await store().waitForWorkspaceWrites();
    await flushPersistence();
  },
});
