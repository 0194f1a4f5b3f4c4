// What the main screen does for the command palette: jump to a text hit
// (the page of a reader, the region of a canvas) and insert a reference card
// into the open workspace's canvas.
import type { PublicCanvasInteraction } from "../canvas/model/interactionContext";
import { liveDocuments } from "../library/model/commandPalette";
import type { LibraryEntry } from "../library/model/libraryModel";
import type { FtsEntry } from "../library/model/searchEntries";
import { buildPageList } from "../pdf/model/pageList";
import { useVelStore } from "../store/useVelStore";
import { isTargetInWorkspace, workspaceDocumentIds } from "../workspace/model/membership";
import { activeView } from "../workspace/model/tabTargets";
import type { WorkspaceDocument } from "../workspace/model/types";

export const HIT_PAGE_DELETED = "搜索结果所在页已删除";
export const HIT_UNAVAILABLE = "无法打开搜索结果";
export const DOC_REF_REFUSED = "无法插入文档引用卡";

const PAGE_TARGET = /^(pdf|docx)-page:/;
const store = () => useVelStore.getState();
const live = () => liveDocuments(store().documents as unknown as readonly LibraryEntry[]);

type Reveal = Pick<PublicCanvasInteraction, "revealSearchResult">;

/** Opens the hit's workspace, shows its surface and goes to the page and box; the notice on failure. */
export async function jumpToSearchHit(
  entry: FtsEntry,
  interaction: Reveal,
  notify: (message: string) => void,
): Promise<void> {
  const docs = live();
  const doc = docs.find((d) => d.id === entry.docId);
  if (!doc) {
    notify(HIT_UNAVAILABLE);
    return;
  }
  const pageId = Number(entry.targetId.slice(entry.targetId.lastIndexOf(":") + 1));
  const hidden = (doc.hiddenPages as readonly number[] | undefined) ?? [];
  if (entry.targetId.startsWith("pdf-page:") && hidden.includes(pageId)) {
    notify(HIT_PAGE_DELETED);
    return;
  }
  const workspaceId = doc.parentWorkspaceId ?? doc.id;
  try {
    if (store().activeTabId !== workspaceId) store().openTab(workspaceId);
    const shown = await store().revealTarget(workspaceId, entry.targetId);
    if (shown === undefined) throw new Error("target not shown");
    if (PAGE_TARGET.test(entry.targetId)) {
      const count = typeof doc.pageCount === "number" ? doc.pageCount : 0;
      const pages = buildPageList(count, (doc.virtualPages as unknown[]) ?? [], hidden);
      const index = pages.findIndex((p) => p.id === pageId);
      const position = index >= 0 ? index + 1 : Math.max(1, pageId || 1);
      store().requestPdfJump(position, entry.bbox, doc.id);
    }
    interaction.revealSearchResult(entry.targetId, entry.bbox);
  } catch {
    notify(HIT_UNAVAILABLE);
  }
}

/**
 * Puts a reference card at the centre of the open workspace's active or
 * focused canvas; without one, the insertion dialog asks where.
 */
export function insertDocRefFromPalette(
  docId: string,
  interaction: Pick<PublicCanvasInteraction, "getActiveTarget" | "getCanvasCenter">,
  notify: (message: string) => void,
  openDialog: (docId: string) => void,
): void {
  if (!live().some((d) => d.id === docId)) return;
  const s = store();
  const workspace = s.activeTabId
    ? (s.documents.find((d) => d.id === s.activeTabId) as unknown as WorkspaceDocument | undefined)
    : undefined;
  if (workspace) {
    const models = s.documents as unknown as readonly WorkspaceDocument[];
    const members = workspaceDocumentIds(workspace.id, models);
    const focused = activeView(workspace, models)?.targetId ?? null;
    for (const target of [interaction.getActiveTarget(), focused]) {
      if (!target || !isTargetInWorkspace(target, workspace.id, members)) continue;
      const centre = interaction.getCanvasCenter(target);
      if (!centre) continue;
      if (!store().createDocRefCard(target, docId, centre)) notify(DOC_REF_REFUSED);
      return;
    }
  }
  openDialog(docId);
}
