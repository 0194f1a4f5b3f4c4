// Copying a surface's selection to the clipboard: the selected records as
// they stand, their stored pictures made inline, drawn on the surface's paper
// with its layers; and forgetting every copy when the account's data goes.
import type { BoardContent } from "../../core/boardContent";
import { isDarkPaper } from "../../core/paper";
import { documentIdOfTarget } from "../../core/targetId";
import { pageClipboard } from "../clipboard";
import { isEditableStroke, isItemOnWritableLayer, layersOf } from "../guards";
import { withInlinePictures } from "../inlinePictures";
import { surfacePaper } from "../surfacePaper";
import type { ContentItem, VelState } from "../types";
import type { ClipboardActions, CopyOutcome } from "../types";
import type { SliceContext } from "./context";
import { SELECTION_KEYS } from "./contentEdits";

type Selection = { -readonly [K in keyof BoardContent]-?: ContentItem[] };

/** The selected records of a surface on writable layers (strokes also by author), in paint order. */
export function selectedContentOf(
  state: VelState,
  targetId: string,
  ids: readonly string[] = state.selectionByTarget[targetId] ?? [],
): BoardContent {
  const wanted = new Set(ids);
  const out: Selection = {
    strokes: [],
    notes: [],
    clips: [],
    docRefs: [],
    pageFrames: [],
    images: [],
  };
  for (const [key, collection] of SELECTION_KEYS) {
    const editable =
      collection === "strokesByTarget"
        ? isEditableStroke(state, targetId)
        : (item: ContentItem) => isItemOnWritableLayer(state, collection, targetId, item);
    out[key] = (state[collection][targetId] ?? []).filter((i) => wanted.has(i.id) && editable(i));
  }
  const { docRefs, ...rest } = out;
  return { ...rest, ...(docRefs.length > 0 ? { docRefs } : {}) } as unknown as BoardContent;
}

const isEmpty = (c: BoardContent) =>
  c.strokes.length +
    c.notes.length +
    c.images.length +
    c.clips.length +
    c.pageFrames.length +
    (c.docRefs?.length ?? 0) ===
  0;

export function createClipboardSlice({ get }: SliceContext): ClipboardActions {
  return {
    // Synchronous up to the clipboard's write, which engines allow only while
    // the key press or click that asked for it runs.
    copySelection(targetId, ids) {
      const state = get();
      const selected = selectedContentOf(state, targetId, ids);
      if (isEmpty(selected)) return Promise.resolve("failed");
      const content = (async (): Promise<BoardContent> => ({
        ...selected,
        images: await withInlinePictures(selected.images),
        clips: await withInlinePictures(selected.clips),
      }))();
      const paper = surfacePaper(state, targetId);
      const documents = state.documents;
      return pageClipboard()
        .copySelectionToClipboard(content, {
          layers: layersOf(state, documentIdOfTarget(targetId)),
          paper,
          darkPaper: isDarkPaper(paper),
          includePaperBackground: state.workspaceSettings.copyWithPaperBackground !== false,
          docRefCover: (docId) => {
            const doc = documents.find((d) => d.id === docId && !d.trashedAt);
            return typeof doc?.coverDataUrl === "string" ? doc.coverDataUrl : undefined;
          },
        })
        .then(
          // A copy the system clipboard refused is still kept in the page.
          (copied): CopyOutcome => (copied ? "system" : "local"),
          (): CopyOutcome => "failed",
        );
    },
    forgetClipboard() {
      pageClipboard().forget();
    },
  };
}
