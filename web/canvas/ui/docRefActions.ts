// Putting cards on workspace canvases from outside them: a document reference
// card from the library or the palette, and a resource card for an anchor of
// an image, video or web pane; and handing an anchor to the pane that shows it.
import { screenToWorld } from "../../core/boardContent";
import { newId } from "../../core/ids";
import type { Point } from "../../core/stroke";
import { imageFileToItem } from "../../store/clipboardImage";
import type { ContentItem, SpatialLink, StoreDocument } from "../../store/types";
import { cameraStore } from "../../store/slices/workspaceViewState";
import { useVelStore } from "../../store/useVelStore";
import { listAllGroups } from "../../workspace/model/dockTree";
import { resolveWorkspace } from "../../workspace/model/resolve";
import {
  canvasTargetOf,
  primaryCanvasOf,
  PRIMARY_CANVAS_LABEL,
} from "../../workspace/model/resources";
import type { WorkspaceConfig, WorkspaceDocument } from "../../workspace/model/types";
import type { PublicCanvasInteraction } from "../model/interactionContext";
import { paneAnchors, type PaneAnchor } from "../model/paneAnchors";
import {
  boxBounds,
  RESOURCE_CARD_SCREEN_POINT,
  resourceNoteBox,
  resourceNoteText,
  stackBelowCards,
  type Box,
} from "../model/resourceCards";

export interface WorkspaceCanvas {
  readonly resourceId: string;
  readonly label: string;
  readonly targetId: string;
}

export interface CanvasChoice extends WorkspaceCanvas {
  readonly workspaceId: string;
  /** The workspace title, " · " and the canvas label. */
  readonly title: string;
}

const asModel = (docs: readonly StoreDocument[]) => docs as unknown as WorkspaceDocument[];

function liveRoot(docs: readonly StoreDocument[], id: string): StoreDocument | undefined {
  const doc = docs.find((d) => d.id === id);
  return doc && !doc.trashedAt && !doc.parentWorkspaceId ? doc : undefined;
}

function configOf(workspace: StoreDocument, docs: readonly StoreDocument[]): WorkspaceConfig {
  return resolveWorkspace(asModel([workspace])[0]!, asModel(docs));
}

/** Every resource of the workspace that draws on a canvas. */
export function workspaceCanvases(config: Pick<WorkspaceConfig, "resources">): WorkspaceCanvas[] {
  return config.resources.flatMap((r) => {
    const targetId = canvasTargetOf(r);
    return targetId ? [{ resourceId: r.id, label: r.label, targetId }] : [];
  });
}

/** The canvases a card can go to: top-level workspaces by their place in the recent list. */
export function insertChoices(
  docs: readonly StoreDocument[],
  recentIds: readonly string[],
): CanvasChoice[] {
  const roots = docs.filter((d) => liveRoot(docs, d.id) && d.workspace !== undefined);
  const rank = (d: StoreDocument) => {
    const i = recentIds.indexOf(d.id);
    return i < 0 ? recentIds.length : i;
  };
  const ordered = roots
    .map((d, i) => ({ d, i }))
    .sort((a, b) => rank(a.d) - rank(b.d) || a.i - b.i)
    .map(({ d }) => d);
  return ordered.flatMap((ws) =>
    workspaceCanvases(configOf(ws, docs)).map((c) => ({
      ...c,
      workspaceId: ws.id,
      title: `${ws.title} · ${c.label}`,
    })),
  );
}

/** Puts a card for the document on a canvas of the workspace and shows it; throws the text to show. */
export async function insertDocRefCard(
  workspaceId: string,
  docId: string,
  context: Pick<PublicCanvasInteraction, "getCanvasCenter" | "revealSearchResult">,
  resourceId?: string,
): Promise<void> {
  await useVelStore.getState().hydrateWorkspace(workspaceId);
  const store = useVelStore.getState();
  const workspace = liveRoot(store.documents, workspaceId);
  if (!workspace) throw new Error("目标工作区已不可用");
  const canvases = workspaceCanvases(configOf(workspace, store.documents));
  const canvas = resourceId
    ? canvases.find((c) => c.resourceId === resourceId)
    : (canvases.find(
        (c) => c.resourceId === workspaceId || c.resourceId === `canvas:${workspaceId}`,
      ) ??
      canvases.find((c) => c.label === PRIMARY_CANVAS_LABEL) ??
      canvases[0]);
  const shown =
    canvas &&
    (await store.revealTarget(workspaceId, canvas.targetId, undefined, {
      resourceId: canvas.resourceId,
    }));
  if (!canvas || shown === undefined) throw new Error("目标画布已不可用");
  const centre = context.getCanvasCenter(canvas.targetId);
  const card = useVelStore.getState().createDocRefCard(canvas.targetId, docId, centre);
  if (!card) throw new Error("无法插入文档引用卡");
  useVelStore.getState().openTab(workspaceId);
  const box = card as unknown as Box;
  context.revealSearchResult(canvas.targetId, boxBounds(box));
}

export interface ResourceCardInput {
  readonly workspaceId: string;
  readonly resource: { readonly id: string; readonly label: string };
  /** The anchor's own fields (kind, time, region, …) and its label. */
  readonly anchor: Readonly<Record<string, unknown>> & {
    readonly kind: string;
    readonly label?: string;
  };
  readonly picture?: File;
  /** Where the card goes; the default spot when it gives none. */
  readonly placement?: (targetId: string) => Point | undefined;
}

/** The canvas a resource card goes to: one open in a pane, the main one, the first, or a new one. */
async function resourceCanvas(workspaceId: string): Promise<WorkspaceCanvas | undefined> {
  const store = useVelStore.getState();
  const workspace = liveRoot(store.documents, workspaceId);
  if (!workspace) throw new Error("工作区不可用");
  const config = configOf(workspace, store.documents);
  const canvases = workspaceCanvases(config);
  const open = listAllGroups(config.dockRoot)
    .flatMap((g) => g.tabs)
    .map((t) => canvases.find((c) => c.resourceId === t.resourceId))
    .find((c) => c !== undefined);
  const main = primaryCanvasOf(config.resources, workspaceId);
  const found = open ?? (main && canvases.find((c) => c.resourceId === main.id)) ?? canvases[0];
  if (found) return found;
  const made = await store.createWorkspaceCanvas(workspaceId, PRIMARY_CANVAS_LABEL);
  const targetId = canvasTargetOf(made);
  return targetId ? { resourceId: made.id, label: made.label, targetId } : undefined;
}

/** The boxes of the cards on the surface already linked to a resource. */
function resourceCardBoxes(targetId: string): Box[] {
  const state = useVelStore.getState();
  const ids = new Set(
    state.spatialLinks
      .filter(
        (l) =>
          l.from.targetId === targetId &&
          typeof (l.to as { resourceId?: unknown }).resourceId === "string",
      )
      .flatMap((l) => l.from.elementIds ?? []),
  );
  const items = [
    ...(state.notesByTarget[targetId] ?? []),
    ...(state.imagesByTarget[targetId] ?? []),
  ];
  return items.filter((i) => ids.has(i.id)) as unknown as Box[];
}

/** Adds a note or picture linked to the anchor on a canvas of the workspace; throws the text to show. */
export async function addResourceCard(input: ResourceCardInput): Promise<ContentItem> {
  const { workspaceId, resource, anchor } = input;
  const canvas = await resourceCanvas(workspaceId);
  if (!canvas) throw new Error("目标画布不可用");
  const camera = cameraStore().load(canvas.targetId, undefined);
  const point =
    input.placement?.(canvas.targetId) ?? screenToWorld(camera, RESOURCE_CARD_SCREEN_POINT);
  const label = anchor.label ?? resource.label;
  // The anchor's own fields come last: an image region keeps its box.
  const to = {
    docId: workspaceId,
    targetId: `doc:${workspaceId}`,
    resourceId: resource.id,
    bbox: null,
    ...anchor,
  };
  const now = Date.now();
  let item: ContentItem;
  if (input.picture) {
    item = (await imageFileToItem(
      input.picture,
      canvas.targetId,
      point,
      now,
    )) as unknown as ContentItem;
  } else {
    item = {
      id: newId(),
      targetId: canvas.targetId,
      ...resourceNoteBox(point),
      content: resourceNoteText(anchor.label ?? "", resource.label),
      collapsed: false,
      createdAt: now,
      updatedAt: now,
    };
  }
  const box = stackBelowCards(item as unknown as Box, resourceCardBoxes(canvas.targetId));
  item = { ...item, y: box.y };
  const link: SpatialLink = {
    id: newId(),
    kind: "link",
    workspaceId,
    label,
    createdAt: now,
    updatedAt: now,
    to,
    from: {
      docId: workspaceId,
      targetId: canvas.targetId,
      kind: input.picture ? "canvas-selection" : "note",
      elementIds: [item.id],
      bbox: boxBounds(box),
    },
  };
  if (!useVelStore.getState().addResourceCard(item, link))
    throw new Error("无法插入，请检查目标图层");
  return item;
}

/** Opens the pane of the anchor's resource (unless its target is known) and hands the anchor over. */
export async function openResourceAnchor(
  workspaceId: string,
  anchor: PaneAnchor,
  paneId: string | undefined,
  knownTarget: boolean,
): Promise<boolean> {
  const resourceId = anchor.resourceId;
  if (!resourceId) return false;
  let pane = paneId;
  if (!knownTarget) {
    pane = await useVelStore
      .getState()
      .revealTarget(workspaceId, `doc:${workspaceId}`, paneId, { resourceId });
    if (pane === undefined) return false;
  }
  if (pane === undefined) return false;
  paneAnchors.deliver(workspaceId, pane, anchor);
  return true;
}
