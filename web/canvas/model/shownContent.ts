// What a view shows of its surface's strokes: a catching-up pull holds back
// what it inserted, hidden authors drop out, and a highlighted author leaves
// everyone else faint. Also which paper the painters treat as dark.
import type { Stroke } from "../../core/stroke";
import { isStrokeHidden, type EditSessionState } from "./editSession";
import { AI_AUTHOR_ID, authorFilter, isAiStroke, type Layer } from "../../core/layers";
import { isDarkPaper, type Paper } from "../../core/paper";

/** Opacity of other authors' strokes while one author is highlighted. */
export const OTHER_AUTHOR_OPACITY = 0.14;

export interface AuthorView {
  readonly hiddenAuthorIds: readonly string[];
  readonly highlightedAuthorId: string | null;
}

/** The author a stroke is credited to: its user, else the AI pseudo-author for AI ink. */
export function strokeAuthor(stroke: Stroke, layers: readonly Layer[]): string | undefined {
  if (stroke.authorUserId !== undefined) return stroke.authorUserId;
  return isAiStroke(stroke, layers) ? AI_AUTHOR_ID : undefined;
}

/** The shown strokes, in paint order; the same array when nothing is dropped. */
export function shownStrokes(
  strokes: readonly Stroke[],
  session: EditSessionState,
  hiddenAuthorIds: readonly string[],
  layers: readonly Layer[],
): readonly Stroke[] {
  const catchingUp = session.phase === "CATCHING_UP";
  if (!catchingUp && hiddenAuthorIds.length === 0) return strokes;
  const passes = authorFilter(hiddenAuthorIds, layers);
  const kept = strokes.filter((s) => !(catchingUp && isStrokeHidden(session, s.id)) && passes(s));
  return kept.length === strokes.length ? strokes : kept;
}

/** Per-stroke opacity from the highlighted author; undefined when no one is highlighted. */
export function authorOpacity(
  highlightedAuthorId: string | null,
  layers: readonly Layer[],
): ((stroke: Stroke) => number) | undefined {
  if (highlightedAuthorId === null) return undefined;
  return (stroke) =>
    strokeAuthor(stroke, layers) === highlightedAuthorId ? 1 : OTHER_AUTHOR_OPACITY;
}

/** Whether the stroke under the pen is painted: its author shown, its layer visible and unlocked. */
export function isOverlayShown(
  stroke: Stroke,
  layer: Layer | undefined,
  hiddenAuthorIds: readonly string[],
  layers: readonly Layer[],
): boolean {
  if (layer && (!layer.visible || layer.locked)) return false;
  return authorFilter(hiddenAuthorIds, layers)(stroke);
}

/** The host's flag, else the paper's tone, else (no paper, infinite mode) the theme. */
export function darkPaperOf(
  hostFlag: boolean | undefined,
  paper: Partial<Paper> | undefined,
  finite: boolean,
  themeDark: boolean,
): boolean {
  if (hostFlag !== undefined) return hostFlag;
  if (paper) return isDarkPaper(paper);
  return !finite && themeDark;
}

/** Ink colours of a time-machine difference: what is new now, and what the snapshot had. */
export const SNAPSHOT_DIFF_COLOURS = { added: "#16A34A", removed: "#DC2626" } as const;

const recoloured = (stroke: Stroke, color: string): Stroke => ({
  ...stroke,
  brush: { ...stroke.brush, color },
});

/**
 * The strokes a time-machine preview paints: the snapshot's own, or with the
 * difference shown, the current ones with what is new in green and the
 * snapshot's strokes that are gone or changed in red.
 */
export function snapshotPreviewStrokes(
  current: readonly Stroke[],
  snapshot: readonly Stroke[],
  showDiff: boolean,
  diff: { readonly addedIds: readonly string[]; readonly removedStrokes: readonly Stroke[] },
): readonly Stroke[] {
  if (!showDiff) return snapshot;
  const added = new Set(diff.addedIds);
  return [
    ...current.map((s) => (added.has(s.id) ? recoloured(s, SNAPSHOT_DIFF_COLOURS.added) : s)),
    ...diff.removedStrokes.map((s) => recoloured(s, SNAPSHOT_DIFF_COLOURS.removed)),
  ];
}
