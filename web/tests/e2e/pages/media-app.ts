// The app's main screen exactly as the app starts it, for media-panes.spec.mjs,
// with read-outs of the links and cards the media panes made, and the dock
// moves and link jumps a user makes by dragging and clicking on the canvas.
import "../../../app/main";
import { addFilesToWorkspace } from "../../../app/importFlows";
import { addResourceCard, openResourceAnchor } from "../../../canvas/ui/docRefActions";
import { createMediaReference } from "../../../media/ui/mediaReferences";
import { flushPersistence, useVelStore } from "../../../store/useVelStore";
import { listAllGroups } from "../../../workspace/model/dockTree";
import { resolveWorkspace } from "../../../workspace/model/resolve";
import type { ExternalSource, WorkspaceDocument } from "../../../workspace/model/types";
import { expose } from "./report";

const store = () => useVelStore.getState();
const configOf = (workspaceId: string) => {
  const docs = store().documents as unknown as readonly WorkspaceDocument[];
  return resolveWorkspace(
    docs.find((d) => d.id === workspaceId)!,
    docs,
  );
};

expose({
  /** Points the app at a sync server, as the settings dialog does. */
  useServer: (serverUrl: string, authToken: string) =>
    store().setWorkspaceSettings({ serverUrl, authToken }),
  /** Adds a video that stays on a cloud drive and opens it, as mounting it from a drive does. */
  async mountVideo(workspaceId: string, externalSource: ExternalSource, label: string) {
    const id = crypto.randomUUID();
    await store().updateWorkspace(workspaceId, (c) => ({
      ...c,
      resources: [
        ...c.resources,
        { id, kind: "video" as const, label, groupId: null, createdAt: Date.now(), externalSource },
      ],
    }));
    await store().revealTarget(workspaceId, `doc:${workspaceId}`, undefined, { resourceId: id });
    return id;
  },
  async emptyWorkspace(title: string) {
    const ws = await store().createWorkspace(title);
    await store().waitForWorkspaceWrites();
    await flushPersistence();
    return ws.id;
  },
  resources: (workspaceId: string) =>
    configOf(workspaceId).resources.map((r) => ({
      id: r.id,
      kind: r.kind,
      label: r.label,
      blobId: r.blobId ?? null,
      sourceSha256:
        (store().documents.find((d) => d.id === r.docId) as { sourceSha256?: string } | undefined)
          ?.sourceSha256 ?? null,
      annotations: r.annotations ?? [],
    })),
  /** The links the panes made, with what their cards are. */
  links(workspaceId: string) {
    return store()
      .spatialLinks.filter((l) => l.workspaceId === workspaceId)
      .map((l) => {
        const id = l.from.elementIds?.[0] ?? "";
        const target = l.from.targetId;
        const image = (store().imagesByTarget[target] ?? []).find((i) => i.id === id) as
          { width?: number; height?: number; src?: string; blobId?: string } | undefined;
        return { id: l.id, from: l.from.kind, to: l.to, picture: image ?? null };
      });
  },
  /** Follows a link as its badge on the canvas does. */
  async follow(workspaceId: string, linkId: string) {
    const link = store().spatialLinks.find((l) => l.id === linkId)!;
    return openResourceAnchor(workspaceId, link.to as never, undefined, false);
  },
  /** Drags the tab of a resource to the right of its group, as a user re-docks it. */
  async redock(workspaceId: string, resourceId: string) {
    const group = listAllGroups(configOf(workspaceId).dockRoot).find((g) =>
      g.tabs.some((t) => t.resourceId === resourceId),
    )!;
    const tab = group.tabs.find((t) => t.resourceId === resourceId)!;
    await store().moveWorkspaceTab(workspaceId, group.id, "right", tab.id, group.id);
  },
  /** Adds a file as a drop onto the workspace does, without opening it. */
  async addFile(workspaceId: string, name: string, type: string, base64: string) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const [added] = await addFilesToWorkspace(workspaceId, [new File([bytes], name, { type })]);
    return added?.id;
  },
  /** A time link of a video, as its pane's frame button makes one (without the frame). */
  async timeLink(workspaceId: string, resourceId: string, timestampSec: number) {
    const resource = configOf(workspaceId).resources.find((r) => r.id === resourceId)!;
    await addResourceCard({
      workspaceId,
      resource,
      anchor: { kind: "video-timestamp", timestampSec },
    });
    return store().spatialLinks.at(-1)!.id;
  },
  /** A reference to a resource with the size and type of its picture. */
  async reference(workspaceId: string, resourceId: string, position?: number) {
    const resource = configOf(workspaceId).resources.find((r) => r.id === resourceId)!;
    try {
      const reference = await createMediaReference(
        workspaceId,
        resource,
        { settings: store().workspaceSettings, documents: store().documents },
        position,
      );
      const snapshot = reference.snapshot;
      let size = null;
      if (snapshot) {
        const image = new Image();
        image.src = snapshot;
        await image.decode();
        size = [image.naturalWidth, image.naturalHeight];
      }
      return {
        kind: reference.kind,
        timestampSec: reference.timestampSec ?? null,
        type: snapshot ? snapshot.slice(5, snapshot.indexOf(";")) : null,
        size,
      };
    } catch (error) {
      return { error: (error as Error).message };
    }
  },
});
