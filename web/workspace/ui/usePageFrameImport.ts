// The workspace view's side of a reader's page-frame import: which canvas
// takes the pages (revealed first when it is not on screen, and the workspace
// taken out of quick-PDF mode first), the frames placed at its centre, and the
// canvas shown beside the reader. Documents attached while a canvas was the
// active tab remember that canvas.
import { useCallback, useRef } from "react";
import { useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { placePageFrames } from "../../canvas/ui/placePageFrames";
import type { Point } from "../../core/stroke";
import { useVelStore } from "../../store/useVelStore";
import { resourceForTab } from "../model/dockConfig";
import { listAllGroups } from "../model/dockTree";
import {
  canvasToShowBeside,
  importCanvasFor,
  NO_IMPORT_CANVAS,
  type ImportDraft,
  type PageFrameHost,
  type ShownCanvas,
} from "../model/pageFrameImport";
import { canvasTargetOf } from "../model/resources";
import { resolveWorkspace } from "../model/resolve";
import type { ResolvedWorkspace, WorkspaceDocument, WorkspaceResource } from "../model/types";

const CANVAS_GONE = "目标画布已不可用";
const INSERT_REFUSED = "无法插入 PDF 页框，请检查目标图层";
const IMPORT_FAILED = "无法导入 PDF 页";
const SHOW_FAILED = "无法并排打开画布";
// A canvas revealed for the import mounts within a few frames.
const REVEAL_FRAMES = 120;

class UserFacing extends Error {}

/** The canvases shown as the active tab of a group, in the dock's order. */
function shownCanvases(config: ResolvedWorkspace): ShownCanvas[] {
  return listAllGroups(config.dockRoot).flatMap((group) => {
    const tab = group.tabs.find((t) => t.id === group.activeTabId);
    const resource = tab ? resourceForTab(tab, config) : undefined;
    const targetId = canvasTargetOf(resource);
    return resource && targetId ? [{ groupId: group.id, resourceId: resource.id, targetId }] : [];
  });
}

function currentConfig(workspaceId: string): ResolvedWorkspace | undefined {
  const docs = useVelStore.getState().documents as unknown as readonly WorkspaceDocument[];
  const root = docs.find((d) => d.id === workspaceId && d.trashedAt == null);
  return root ? resolveWorkspace(root, docs) : undefined;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function usePageFrameImport(workspaceId: string, offered: boolean) {
  const interaction = useCanvasInteraction();
  // Per document, the canvas resource it remembers.
  const remembered = useRef(new Map<string, string>());
  // Per group and document, the organizer's import draft: showing a canvas
  // beside the reader lays the reader out anew.
  const drafts = useRef(new Map<string, ImportDraft>());

  /** Files attached while a canvas is the active tab: their documents remember it. */
  const rememberAttached = useCallback(
    (added: readonly WorkspaceResource[]) => {
      const config = currentConfig(workspaceId);
      const active =
        config && shownCanvases(config).find((c) => c.groupId === config.activeGroupId);
      if (!active) return;
      for (const resource of added) {
        if (resource.docId) remembered.current.set(resource.docId, active.resourceId);
      }
    },
    [workspaceId],
  );

  const centreOf = useCallback(
    async (targetId: string, groupId: string): Promise<Point | undefined> => {
      for (let frame = 0; frame < REVEAL_FRAMES; frame++) {
        const centre = interaction.getCanvasCenter(targetId, groupId);
        if (centre) return centre;
        await nextFrame();
      }
      return undefined;
    },
    [interaction],
  );

  const place = useCallback(
    async (docId: string, sizes: Parameters<PageFrameHost["place"]>[0]) => {
      const store = useVelStore.getState();
      try {
        let config = currentConfig(workspaceId);
        if (config?.mode === "quick-pdf") {
          await store.leaveQuickPdfMode(workspaceId);
          config = currentConfig(workspaceId);
        }
        if (!config) throw new UserFacing(CANVAS_GONE);
        const chosen = importCanvasFor({
          workspaceId,
          resources: config.resources,
          remembered: remembered.current.get(docId),
          activeTarget: interaction.getActiveTarget(),
          shown: shownCanvases(config),
        });
        if (!chosen) throw new UserFacing(NO_IMPORT_CANVAS);
        const groupId = chosen.groupId ?? (await store.revealTarget(workspaceId, chosen.targetId));
        const centre = groupId ? await centreOf(chosen.targetId, groupId) : undefined;
        if (!centre) throw new UserFacing(CANVAS_GONE);
        if (!placePageFrames(chosen.targetId, docId, sizes, { centre }))
          throw new UserFacing(INSERT_REFUSED);
      } catch (err) {
        throw err instanceof UserFacing ? err : new Error(IMPORT_FAILED, { cause: err });
      }
    },
    [workspaceId, interaction, centreOf],
  );

  /** The page-frame import offered to the reader of `docId` in group `groupId`. */
  const hostFor = useCallback(
    (config: ResolvedWorkspace, groupId: string, docId: string): PageFrameHost | undefined => {
      if (!offered) return undefined;
      const beside = canvasToShowBeside({
        workspaceId,
        resources: config.resources,
        remembered: remembered.current.get(docId),
        shown: shownCanvases(config),
      });
      const key = `${groupId}\n${docId}`;
      return {
        workspaceId,
        draft: drafts.current.get(key),
        keepDraft: (draft) => drafts.current.set(key, draft),
        place: (sizes) => place(docId, sizes),
        ...(beside
          ? {
              showCanvas: () =>
                useVelStore
                  .getState()
                  .dropResourceIntoGroup(workspaceId, groupId, "right", beside)
                  .catch((err: unknown) => {
                    throw new Error(SHOW_FAILED, { cause: err });
                  }),
            }
          : {}),
      };
    },
    [offered, workspaceId, place],
  );

  return { hostFor, rememberAttached };
}
