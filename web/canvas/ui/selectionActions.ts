// What the selection toolbar's buttons do on one canvas: the canvas commands,
// flips and crops of its editor, a spatial link from the selection, moving or
// copying it to another document, and the brush draft of a slider.
import type { StoreDocument } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import type { CanvasEditor } from "../editor/canvasEditor";
import type { ResolvedSelection } from "../editor/selectionHost";
import type { CanvasCommands } from "../model/interactionContext";
import { selectionBox } from "../model/selectionRegion";
import type { SelectionActions } from "./SelectionOverlay";
import { embedSelectionInBlockDoc, EMBED_FAILED } from "../../office/ui/embedSelection";

export interface SelectionActionInput {
  readonly editor: CanvasEditor;
  readonly commands: CanvasCommands;
  readonly notify: (text: string) => void;
  readonly targetId: string;
  readonly docId: string;
  /** The workspace the canvas lies in, if any. */
  readonly workspaceId: string | undefined;
  /** A guest of a shared room embeds nothing. */
  readonly guest?: boolean;
  readonly documents: readonly StoreDocument[];
  readonly focused: ResolvedSelection | undefined;
  readonly setDraft: (patch: Record<string, unknown> | undefined) => void;
}

export function selectionActions(input: SelectionActionInput): SelectionActions {
  const { editor, commands, targetId, docId, workspaceId, documents, focused } = input;
  const store = () => useVelStore.getState();
  const link =
    workspaceId !== undefined && focused
      ? () => {
          // The link's end on the canvas leaves page frames out.
          const content = { ...focused.content, pageFrames: [] };
          const bbox = selectionBox(
            content,
            focused.ends.map((e) => e.local),
          );
          if (!bbox) return;
          const ids = [
            ...content.strokes,
            ...content.notes,
            ...content.clips,
            ...content.images,
            ...(content.docRefs ?? []),
          ].map((i) => i.id);
          store().startLinkingDraft({
            workspaceId,
            source: { docId, targetId, bbox, kind: "canvas-selection", elementIds: ids },
            suggestedLabel: "画布选区",
          });
          store().setTargetSelection(targetId, [], { recordHistory: false });
        }
      : undefined;
  const embed =
    workspaceId !== undefined && focused && !input.guest && targetId.startsWith("workspace-canvas:")
      ? () => {
          const bbox = selectionBox(
            { ...focused.content, pageFrames: [] },
            focused.ends.map((e) => e.local),
          );
          if (!bbox) return;
          embedSelectionInBlockDoc(workspaceId, targetId, bbox).then(
            () => store().setTargetSelection(targetId, [], { recordHistory: false }),
            (error: unknown) =>
              input.notify(error instanceof Error && error.message ? error.message : EMBED_FAILED),
          );
        }
      : undefined;
  return {
    ...(embed ? { embed } : {}),
    duplicate: () => commands.duplicate(),
    copy: () => void commands.copy(),
    cut: () => void commands.cut(),
    remove: () => commands.remove(),
    flip: (axis) => void editor.flip(axis),
    editNote: (id) => editor.editNote(id),
    ...(link ? { link } : {}),
    documents: () =>
      documents
        .filter((d) => d.id !== docId && !d.trashedAt)
        .map((d) => ({ id: d.id, title: d.title, kind: d.kind })),
    crop: (imageId) => editor.startCrop(imageId),
    draft: input.setDraft,
    transfer: (to, mode) => {
      const ids = (focused?.ids ?? []).filter((id) => !id.startsWith("spatial-anchor:"));
      const n = store().transferSelectionToDocument(targetId, ids, to, mode);
      if (n === 0) {
        input.notify("无法将选区转移到此文档");
        return;
      }
      const title = documents.find((d) => d.id === to)?.title ?? "";
      input.notify(`${mode === "move" ? "已移动" : "已复制"} ${n} 个对象到 ${title}`);
      if (mode === "move") {
        store().setTargetSelection(targetId, [], { recordHistory: false });
        editor.focusElement();
      }
    },
  };
}
