// The state and actions of the canvas slices: live erase sessions and the
// tool and selection setters. Kept apart from ../types so these slices build
// on records of the core layer only.
import type { Stroke } from "../../core/stroke";

export type EraseMode = "partial" | "stroke";

/** One session stroke's change since the last publication. */
export interface ErasePreviewChange {
  /** The stroke of the surface the pieces came from. */
  readonly original: Stroke;
  /** Its pieces at the last publication ([original] when it was whole). */
  readonly previous: readonly Stroke[];
  /** Its pieces now; [original] when it is shown whole again. */
  readonly current: readonly Stroke[];
  readonly removed: readonly Stroke[];
  readonly inserted: readonly Stroke[];
}

/** From a session stroke's id to the pieces shown in its place (none: erased whole). */
export type EraseReplacements = ReadonlyMap<string, readonly Stroke[]>;

export interface EraseSessionData {
  /** The surfaces with an erase under way, and the session's replacement map. */
  readonly erasePreviewByTarget: Readonly<Record<string, EraseReplacements>>;
}

export interface EraseSessionActions {
  beginEraseSession(targetId: string): void;
  applyLiveErase(
    targetId: string,
    path: readonly { x: number; y: number }[],
    radius: number,
    mode: EraseMode,
  ): void;
  commitEraseSession(targetId: string): boolean;
  cancelEraseSession(targetId: string): void;
  subscribeErasePreview(
    targetId: string,
    listener: (changes: readonly ErasePreviewChange[]) => void,
  ): () => void;
  getPublishedErasePreview(targetId: string): EraseReplacements | undefined;
  /** Whether an erase gesture is under way on the surface. */
  hasEraseSession(targetId: string): boolean;
}

export interface CanvasToolData {
  readonly selectionLockStrokeWidth: boolean;
  readonly selectionColors: readonly string[];
}

export interface CanvasToolActions {
  setActiveTool(tool: string): void;
  setSelectionLockStrokeWidth(on: boolean): void;
  setSelectionColors(colors: readonly unknown[]): void;
}

export type CanvasSlices = EraseSessionData &
  EraseSessionActions &
  CanvasToolData &
  CanvasToolActions;
