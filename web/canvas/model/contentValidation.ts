// Validity of canvas records that come from outside (clipboard, backups,
// other windows, the server). One wrong field drops the whole record; fields
// the rules do not know pass through untouched.
import {
  isBoolean,
  isFiniteNumber,
  isNonEmptyString,
  isRecord,
  optional,
  type UnknownRecord,
} from "../../core/guards";
import { strokeFromWire } from "../../ink/compactPoints";
import { isBBoxRecord } from "../../ink/strokeValidation";
import type { Stroke } from "../../core/stroke";
import type {
  BoardContent,
  CanvasImage,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "../../core/boardContent";

const IMAGE_DATA_URL =
  /^data:image\/(?:png|jpeg|jpg|webp|gif|svg\+xml|bmp|avif|x-icon|vnd\.microsoft\.icon);base64,[A-Za-z0-9+/]*={0,2}$/i;
const CROP_SLACK = 1.00001;

function isItemBase(v: UnknownRecord): boolean {
  return typeof v.id === "string" && typeof v.targetId === "string" && isFiniteNumber(v.createdAt);
}

function isBoxItem(v: UnknownRecord): boolean {
  return (
    isItemBase(v) &&
    isFiniteNumber(v.x) &&
    isFiniteNumber(v.y) &&
    isFiniteNumber(v.width) &&
    isFiniteNumber(v.height) &&
    v.width > 0 &&
    v.height > 0 &&
    optional(v.layerId, isNonEmptyString) &&
    optional(v.rotation, isFiniteNumber) &&
    optional(v.skew, isFiniteNumber)
  );
}

export function isImageDataUrl(value: unknown): value is string {
  return typeof value === "string" && IMAGE_DATA_URL.test(value);
}

function isCrop(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const { x, y, width, height } = value;
  return (
    isFiniteNumber(x) &&
    isFiniteNumber(y) &&
    isFiniteNumber(width) &&
    isFiniteNumber(height) &&
    x >= 0 &&
    y >= 0 &&
    width > 0 &&
    height > 0 &&
    x + width <= CROP_SLACK &&
    y + height <= CROP_SLACK
  );
}

export function isValidNote(value: unknown): value is Note {
  return (
    isRecord(value) &&
    isBoxItem(value) &&
    typeof value.content === "string" &&
    isBoolean(value.collapsed)
  );
}

function hasImageFields(v: UnknownRecord): boolean {
  return isImageDataUrl(v.imageDataUrl) && optional(v.crop, isCrop);
}

export function isValidCanvasImage(value: unknown): value is CanvasImage {
  return isRecord(value) && isBoxItem(value) && hasImageFields(value);
}

export function isValidClipCard(value: unknown): value is ClipCard {
  return (
    isRecord(value) &&
    isBoxItem(value) &&
    hasImageFields(value) &&
    typeof value.sourceDocId === "string" &&
    Number.isInteger(value.sourcePage) &&
    isBBoxRecord(value.sourceRect)
  );
}

export function isValidDocRefCard(value: unknown): value is DocRefCard {
  return (
    isRecord(value) &&
    isBoxItem(value) &&
    isNonEmptyString(value.docId) &&
    typeof value.titleSnapshot === "string" &&
    isFiniteNumber(value.updatedAt) &&
    (value.previewMode === undefined ||
      value.previewMode === "crop" ||
      value.previewMode === "fit") &&
    optional(value.previewHeight, isFiniteNumber) &&
    (value.preset === undefined ||
      value.preset === "S" ||
      value.preset === "M" ||
      value.preset === "L")
  );
}

export function isValidPageFrame(value: unknown): value is PageFrame {
  if (!isRecord(value) || !isItemBase(value)) return false;
  const { x, y, w, h, z, page } = value;
  return (
    isFiniteNumber(x) &&
    isFiniteNumber(y) &&
    isFiniteNumber(w) &&
    isFiniteNumber(h) &&
    isFiniteNumber(z) &&
    w > 0 &&
    h > 0 &&
    isNonEmptyString(value.docId) &&
    Number.isInteger(page) &&
    (page as number) > 0 &&
    optional(value.layerId, isNonEmptyString) &&
    optional(value.rotation, isFiniteNumber)
  );
}

function all<T>(list: unknown, check: (v: unknown) => v is T): list is T[] {
  return Array.isArray(list) && list.every(check);
}

/**
 * A board content (a copied selection, a backup's surface) read from outside,
 * or null when any record in it fails. Strokes come back expanded.
 */
export function readBoardContent(value: unknown): BoardContent | null {
  if (!isRecord(value)) return null;
  const { strokes, notes, images, clips, docRefs } = value;
  const pageFrames = value.pageFrames ?? [];
  if (!Array.isArray(strokes)) return null;
  if (!all(notes, isValidNote) || !all(images, isValidCanvasImage)) return null;
  if (!all(clips, isValidClipCard) || !all(pageFrames, isValidPageFrame)) return null;
  if (docRefs !== undefined && !all(docRefs, isValidDocRefCard)) return null;
  const expanded: Stroke[] = [];
  for (const record of strokes) {
    const stroke = strokeFromWire(record);
    if (!stroke) return null;
    expanded.push(stroke);
  }
  return { ...value, strokes: expanded, notes, images, clips, pageFrames } as BoardContent;
}
