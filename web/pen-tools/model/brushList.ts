// Operations on the brush list behind the brush panels: duplicate, delete,
// reorder and change the kind of a preset. The erasers stay at the end.
import { isBrushKind, type BrushKind, type BrushPreset } from "../../core/brushPreset";
import { TOOL_LABELS } from "./tools";

const isEraser = (p: BrushPreset) => p.kind === "eraser";
const drawing = (list: readonly BrushPreset[]) => list.filter((p) => !isEraser(p));

export interface BrushListState {
  readonly activeTool: string;
  readonly activeBrushPreset: BrushPreset;
  readonly brushSlots: readonly BrushPreset[];
}

export interface BrushListChange {
  readonly brushSlots: BrushPreset[];
  readonly active: BrushPreset;
}

/** The preset a duplicate copies when none is named. */
function duplicateSource(state: BrushListState): BrushPreset {
  const active = state.activeBrushPreset;
  if (isBrushKind(state.activeTool) && state.activeTool !== "eraser" && !isEraser(active))
    return active;
  return drawing(state.brushSlots)[0] ?? active;
}

export function duplicateBrush(
  state: BrushListState,
  newId: () => string,
  source: BrushPreset = duplicateSource(state),
): BrushListChange {
  const label = isBrushKind(source.kind) ? TOOL_LABELS[source.kind].full : source.name;
  const copy: BrushPreset = {
    ...source,
    id: newId(),
    name: `${label} ${drawing(state.brushSlots).length + 1}`,
  };
  const list = [...state.brushSlots];
  const at = list.findIndex((p) => p.id === source.id);
  if (at >= 0) list.splice(at + 1, 0, copy);
  else list.push(copy);
  return { brushSlots: list, active: copy };
}

/** Null when the preset is the only drawing preset (or not in the list). */
export function deleteBrush(state: BrushListState, preset: BrushPreset): BrushListChange | null {
  const pens = drawing(state.brushSlots);
  if (pens.length <= 1) return null;
  const at = pens.findIndex((p) => p.id === preset.id);
  if (at < 0) return null;
  const next = pens[at + 1] ?? pens[at - 1]!;
  return {
    brushSlots: state.brushSlots.filter((p) => p.id !== preset.id),
    active: next,
  };
}

/** Moves a drawing preset among the drawing presets; null when nothing moves. */
export function moveBrush(
  list: readonly BrushPreset[],
  from: number,
  to: number,
): BrushPreset[] | null {
  const pens = drawing(list);
  const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < pens.length;
  if (from === to || !valid(from) || !valid(to)) return null;
  const [moved] = pens.splice(from, 1);
  pens.splice(to, 0, moved!);
  return [...pens, ...list.filter(isEraser)];
}

export function changeBrushKind(preset: BrushPreset, kind: BrushKind): BrushPreset {
  if (preset.kind === kind) return preset;
  let next: BrushPreset = { ...preset, kind };
  if (kind === "highlighter") next = { ...next, size: 18, opacity: 0.35 };
  else if (preset.kind === "highlighter")
    next = { ...next, size: 3, opacity: kind === "pencil" ? 0.8 : 1 };
  if (kind === "engineering" && !next.engineeringSubMode)
    next = { ...next, engineeringSubMode: "dashed" };
  return next;
}
