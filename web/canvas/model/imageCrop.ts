// Cropping an image on the canvas: points mapped into the image's own frame
// (rotation and skew undone), the region they span, and the image record
// that keeps only that region.
import { itemCorners, type CanvasImage, type ImageCrop } from "../../core/boardContent";
import type { Point } from "../../core/stroke";

/** A region of the image's visible picture, as fractions of it. */
export type CropRegion = ImageCrop;

export const FULL_REGION: CropRegion = { x: 0, y: 0, width: 1, height: 1 };
const MIN_REGION = 0.01;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A world point in the image's frame, as fractions of its width and height, clamped to 0..1. */
export function imageFraction(image: CanvasImage, p: Point): Point {
  const r = image.rotation ?? 0;
  const tan = Math.tan(image.skew ?? 0);
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  // Undo the translation and the rotation, then the shear of the local frame.
  const dx = p.x - image.x;
  const dy = p.y - image.y;
  const lx = cos * dx + sin * dy;
  const ly = -sin * dx + cos * dy;
  const u = lx - tan * ly;
  return { x: clamp01(u / image.width), y: clamp01(ly / image.height) };
}

/** The region two world points span, or nothing when it is 0.01 or less in either direction. */
export function cropRegion(image: CanvasImage, a: Point, b: Point): CropRegion | undefined {
  const p = imageFraction(image, a);
  const q = imageFraction(image, b);
  const width = Math.abs(q.x - p.x);
  const height = Math.abs(q.y - p.y);
  if (width <= MIN_REGION || height <= MIN_REGION) return undefined;
  return { x: Math.min(p.x, q.x), y: Math.min(p.y, q.y), width, height };
}

/** The world corners of a region of the image (top-left, top-right, bottom-right, bottom-left). */
export function regionCorners(image: CanvasImage, region: CropRegion): Point[] {
  const [c1, c2, , c4] = itemCorners(image);
  const at = (u: number, v: number) => ({
    x: c1.x + (c2.x - c1.x) * u + (c4.x - c1.x) * v,
    y: c1.y + (c2.y - c1.y) * u + (c4.y - c1.y) * v,
  });
  const { x, y, width: w, height: h } = region;
  return [at(x, y), at(x + w, y), at(x + w, y + h), at(x, y + h)];
}

/** What applying a crop changes: the corner, the size, and the region within the earlier crop. */
export function applyCrop(
  image: CanvasImage,
  region: CropRegion,
): Pick<CanvasImage, "x" | "y" | "width" | "height" | "crop"> {
  const corner = regionCorners(image, region)[0]!;
  const before = image.crop ?? FULL_REGION;
  return {
    x: corner.x,
    y: corner.y,
    width: image.width * region.width,
    height: image.height * region.height,
    crop: {
      x: before.x + region.x * before.width,
      y: before.y + region.y * before.height,
      width: region.width * before.width,
      height: region.height * before.height,
    },
  };
}
