// Undo and redo stacks: one per surface and one per workspace, ordered across
// both by one global sequence counter.
import type { HistoryEntry, HistoryStacks, LayersChange } from "./types";

export const HISTORY_LIMIT = 200;
export const LAYER_COALESCE_MS = 800;

export function topOf(stacks: HistoryStacks, key: string | undefined): HistoryEntry | undefined {
  if (key === undefined) return undefined;
  const stack = stacks[key];
  return stack && stack.length > 0 ? stack[stack.length - 1] : undefined;
}

export function pushEntry(stacks: HistoryStacks, key: string, entry: HistoryEntry): HistoryStacks {
  const stack = stacks[key] ?? [];
  const next = [...stack, entry];
  if (next.length > HISTORY_LIMIT) next.splice(0, next.length - HISTORY_LIMIT);
  return { ...stacks, [key]: next };
}

export function popEntry(stacks: HistoryStacks, key: string): HistoryStacks {
  const stack = stacks[key];
  if (!stack || stack.length === 0) return stacks;
  return { ...stacks, [key]: stack.slice(0, -1) };
}

export function clearStack(stacks: HistoryStacks, key: string): HistoryStacks {
  const stack = stacks[key];
  if (!stack || stack.length === 0) return stacks;
  const next = { ...stacks };
  delete next[key];
  return next;
}

function singleLayersChange(entry: HistoryEntry): LayersChange | null {
  if (entry.changes.length !== 1) return null;
  const only = entry.changes[0]!;
  return only.collection === "layers" ? only : null;
}

/**
 * A layer edit that directly follows one with the same document and key, within
 * 800 ms, replaces it and keeps its `before`. The merged entry takes the new
 * sequence number so that the next edit of the chain can join it too.
 */
export function coalesceLayerEdit(
  top: HistoryEntry | undefined,
  entry: HistoryEntry,
): HistoryEntry | null {
  if (!top) return null;
  const next = singleLayersChange(entry);
  const prev = singleLayersChange(top);
  if (!next || !prev || next.coalesceKey === undefined) return null;
  if (prev.docId !== next.docId || prev.coalesceKey !== next.coalesceKey) return null;
  if (top.seq !== entry.seq - 1) return null;
  const gap = Math.abs((next.timestamp ?? 0) - (prev.timestamp ?? 0));
  if (gap > LAYER_COALESCE_MS) return null;
  return { seq: entry.seq, changes: [{ ...next, before: prev.before }] };
}

export type StackSide = "surface" | "workspace";

/**
 * Which stack an undo (or redo) takes from: undo the higher sequence number,
 * redo the lower; the surface stack wins a tie.
 */
export function pickSide(
  surfaceTop: HistoryEntry | undefined,
  workspaceTop: HistoryEntry | undefined,
  direction: "undo" | "redo",
): StackSide | null {
  if (!surfaceTop && !workspaceTop) return null;
  if (!workspaceTop) return "surface";
  if (!surfaceTop) return "workspace";
  if (surfaceTop.seq === workspaceTop.seq) return "surface";
  const surfaceFirst =
    direction === "undo" ? surfaceTop.seq > workspaceTop.seq : surfaceTop.seq < workspaceTop.seq;
  return surfaceFirst ? "surface" : "workspace";
}
