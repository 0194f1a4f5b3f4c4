// A note made on the canvas by the note tool, the T key, the equals key or a
// double click: placed on the paper's line under the point.
import type { TargetId } from "../../core/targetId";
import type { Point } from "../../core/stroke";
import type { Note } from "../../core/boardContent";
import type { Paper } from "../../core/paper";

export const NOTE_WIDTH = 280;
const NOTE_HEIGHT_UNLINED = 36;
const PDF_PAGE_FONT_SIZE = 12;
const FONT_SIZE = 15;
export const MATH_NOTE_CONTENT = "=";
export const MATH_NOTE_LAYER = "ai-notes";

export interface NewNoteInput {
  readonly id: string;
  readonly targetId: TargetId;
  readonly at: Point;
  readonly paper: Pick<Paper, "pattern" | "spacing"> | undefined;
  readonly math: boolean;
  readonly now: number;
}

/** The top and height of a note at `y`: snapped down onto the line above on lined paper. */
export function notePlacement(
  y: number,
  paper: NewNoteInput["paper"],
): { y: number; height: number } {
  if (paper && paper.pattern !== "blank" && paper.spacing > 0) {
    return { y: Math.floor(y / paper.spacing) * paper.spacing, height: paper.spacing };
  }
  return { y, height: NOTE_HEIGHT_UNLINED };
}

export function newNote(input: NewNoteInput): Note {
  const { y, height } = notePlacement(input.at.y, input.paper);
  return {
    id: input.id,
    targetId: input.targetId,
    x: input.at.x,
    y,
    width: NOTE_WIDTH,
    height,
    content: input.math ? MATH_NOTE_CONTENT : "",
    collapsed: false,
    createdAt: input.now,
    updatedAt: input.now,
    fontSize: input.targetId.startsWith("pdf-page:") ? PDF_PAGE_FONT_SIZE : FONT_SIZE,
    ...(input.math ? { layerId: MATH_NOTE_LAYER } : {}),
  };
}

export interface RoomRole {
  readonly mode: string;
  /** The share lets guests use maths recognition. */
  readonly allowMathOcr?: unknown;
}

/** Maths notes are for members, and for guests whose share allows maths recognition. */
export function mayMakeMathNote(room: RoomRole): boolean {
  return room.mode !== "guest" || room.allowMathOcr === true;
}
