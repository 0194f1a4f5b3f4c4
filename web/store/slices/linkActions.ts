// Spatial links as the user edits them: each change is one workspace step
// (the implicit links of clips may be stored without one), the linking draft
// that a second anchor completes, re-boxing an end, and the stack of places
// a link jump left.
import { deepEqual } from "../guards";
import { applyChanges } from "../applyChanges";
import type { ChangeRecord, LinkActions, LinkAnchor, LinkData, SpatialLink } from "../types";
import type { SliceContext } from "./context";

export const INITIAL_LINK_DATA: LinkData = {
  linkingDraft: null,
  reboxingLink: null,
  navHistory: [],
};

const finiteBox = (
  box: unknown,
): box is { minX: number; minY: number; maxX: number; maxY: number } => {
  if (typeof box !== "object" || box === null) return false;
  const b = box as Record<string, unknown>;
  return (
    [b.minX, b.minY, b.maxX, b.maxY].every((v) => typeof v === "number" && Number.isFinite(v)) &&
    (b.minX as number) < (b.maxX as number) &&
    (b.minY as number) < (b.maxY as number)
  );
};

export function createLinkSlice({ get, set, persistence }: SliceContext): LinkActions {
  const find = (id: string) => {
    const links = get().spatialLinks;
    const index = links.findIndex((l) => l.id === id);
    return index < 0 ? undefined : { link: links[index]!, index };
  };

  function replace(id: string, change: (link: SpatialLink) => SpatialLink): boolean {
    const held = find(id);
    if (!held) return false;
    const next = change(held.link);
    if (deepEqual(next, held.link)) return false;
    const record: ChangeRecord = {
      collection: "spatialLinks",
      removed: [{ entity: held.link, index: held.index }],
      inserted: [{ entity: { ...next, updatedAt: Date.now() }, index: held.index }],
    };
    return get().recordWorkspaceEdit(held.link.workspaceId, [record]);
  }

  const withAnchor =
    (side: "from" | "to", patch: (a: LinkAnchor) => LinkAnchor) => (l: SpatialLink) =>
      ({ ...l, [side]: patch(l[side]) }) as SpatialLink;

  return {
    addSpatialLink(link, options = {}) {
      if (find(link.id)) return false;
      const copy = structuredClone(link) as SpatialLink;
      const record: ChangeRecord = {
        collection: "spatialLinks",
        removed: [],
        inserted: [{ entity: copy, index: get().spatialLinks.length }],
      };
      if (options.recordHistory !== false)
        return get().recordWorkspaceEdit(link.workspaceId, [record]);
      const state = get();
      if (!state.canEdit()) return false;
      const {
        droppedLinks: _d,
        touchedTargets: _t,
        touchedDocuments: _c,
        ...patch
      } = applyChanges(state, link.workspaceId, [record], false, persistence());
      set(patch);
      return true;
    },

    deleteSpatialLink(id) {
      const held = find(id);
      if (!held) return false;
      if (get().reboxingLink?.linkId === id) set({ reboxingLink: null });
      return get().recordWorkspaceEdit(held.link.workspaceId, [
        {
          collection: "spatialLinks",
          removed: [{ entity: held.link, index: held.index }],
          inserted: [],
        },
      ]);
    },

    renameSpatialLink(id, label) {
      const text = label.trim();
      return replace(id, (l) => {
        const { label: _old, ...rest } = l;
        return text ? { ...rest, label: text } : (rest as SpatialLink);
      });
    },

    updateSpatialAnchorOffset(linkId, side, offset) {
      if (offset && !(Number.isFinite(offset.dx) && Number.isFinite(offset.dy))) return false;
      return replace(
        linkId,
        withAnchor(side, (a) => {
          const { badgeOffset: _old, ...rest } = a;
          return offset ? { ...rest, badgeOffset: { dx: offset.dx, dy: offset.dy } } : rest;
        }),
      );
    },

    startLinkingDraft(draft) {
      set({ linkingDraft: draft, reboxingLink: null });
    },
    cancelLinkingDraft() {
      if (get().linkingDraft) set({ linkingDraft: null });
    },
    completeLinkingDraft(to, label) {
      const draft = get().linkingDraft;
      if (!draft || !get().canEdit()) return null;
      const now = Date.now();
      const text = label ?? draft.suggestedLabel;
      const link: SpatialLink = {
        id: crypto.randomUUID(),
        workspaceId: draft.workspaceId,
        kind: "link",
        from: draft.source,
        to,
        ...(text ? { label: text } : {}),
        createdAt: now,
        updatedAt: now,
      };
      set({ linkingDraft: null });
      return get().addSpatialLink(link) ? link : null;
    },

    startSpatialLinkRebox(rebox) {
      const held = find(rebox.linkId);
      if (!held || held.link[rebox.side].targetId !== rebox.targetId) return;
      set({ reboxingLink: rebox, linkingDraft: null });
    },
    cancelSpatialLinkRebox() {
      if (get().reboxingLink) set({ reboxingLink: null });
    },
    commitSpatialLinkRebox(targetId, bbox) {
      const rebox = get().reboxingLink;
      if (!rebox || rebox.targetId !== targetId || !finiteBox(bbox)) return false;
      set({ reboxingLink: null });
      replace(
        rebox.linkId,
        withAnchor(rebox.side, (a) => ({ ...a, bbox: { ...bbox } })),
      );
      return true;
    },

    pushNavHistory(entry) {
      set({ navHistory: [...get().navHistory, structuredClone(entry)] });
    },
    popNavHistory() {
      const list = get().navHistory;
      const last = list.at(-1);
      if (last) set({ navHistory: list.slice(0, -1) });
      return last;
    },
    clearNavHistory() {
      set({ navHistory: [] });
    },
  };
}
