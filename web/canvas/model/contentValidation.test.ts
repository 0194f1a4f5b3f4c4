import { describe, expect, it } from "vitest";
import { strokeToWire } from "../../ink/compactPoints";
import { makeStroke } from "../../ink/testdata/strokeFixture";
import { emptyBoardContent } from "../../core/boardContent";
import {
  isValidCanvasImage,
  isValidClipCard,
  isValidDocRefCard,
  isValidNote,
  isValidPageFrame,
  readBoardContent,
} from "./contentValidation";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const box = { id: "i", targetId: "board:a", createdAt: 1, x: 0, y: 0, width: 10, height: 10 };
const note = { ...box, content: "x", collapsed: false, updatedAt: 1 };
const image = { ...box, imageDataUrl: PNG };
const clip = {
  ...image,
  sourceDocId: "d",
  sourcePage: 2,
  sourceRect: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
};
const docRef = { ...box, docId: "d", titleSnapshot: "T", updatedAt: 1 };
const frame = {
  id: "f",
  targetId: "board:a",
  createdAt: 1,
  docId: "d",
  page: 1,
  x: 0,
  y: 0,
  w: 1,
  h: 1,
  z: 0,
};

describe("validity of canvas records from outside", () => {
  it.each([
    ["note", isValidNote, note],
    ["image", isValidCanvasImage, { ...image, crop: { x: 0.5, y: 0, width: 0.500001, height: 1 } }],
    [
      "image in upper case",
      isValidCanvasImage,
      { ...image, imageDataUrl: "DATA:IMAGE/SVG+XML;BASE64,PHN2Zz4=" },
    ],
    ["clip", isValidClipCard, clip],
    ["card", isValidDocRefCard, { ...docRef, preset: "S", previewMode: "fit" }],
    ["page frame", isValidPageFrame, frame],
  ] as const)("accepts a %s", (_name, check, value) => {
    expect(check(value)).toBe(true);
  });

  it.each([
    ["note in an array", isValidNote, [note]],
    ["note without collapsed", isValidNote, { ...note, collapsed: undefined }],
    ["note of width 0", isValidNote, { ...note, width: 0 }],
    ["note with empty layer id", isValidNote, { ...note, layerId: "" }],
    ["note with NaN rotation", isValidNote, { ...note, rotation: Number.NaN }],
    [
      "image of a non-image type",
      isValidCanvasImage,
      { ...image, imageDataUrl: "data:text/html;base64,PGI+" },
    ],
    [
      "image that is not base64",
      isValidCanvasImage,
      { ...image, imageDataUrl: "data:image/png,<svg>" },
    ],
    [
      "image with a crop past the edge",
      isValidCanvasImage,
      { ...image, crop: { x: 0.5, y: 0, width: 0.6, height: 1 } },
    ],
    ["image in stored form only", isValidCanvasImage, { ...box, imageSha256: "ab" }],
    ["clip with fractional page", isValidClipCard, { ...clip, sourcePage: 1.5 }],
    ["card with empty docId", isValidDocRefCard, { ...docRef, docId: "" }],
    ["card with preset XL", isValidDocRefCard, { ...docRef, preset: "XL" }],
    ["card with preview mode zoom", isValidDocRefCard, { ...docRef, previewMode: "zoom" }],
    ["page frame of page 0", isValidPageFrame, { ...frame, page: 0 }],
    ["page frame without z", isValidPageFrame, { ...frame, z: undefined }],
    ["page frame with h −1", isValidPageFrame, { ...frame, h: -1 }],
  ] as const)("rejects a %s", (_name, check, value) => {
    expect(check(value)).toBe(false);
  });
});

describe("readBoardContent", () => {
  const stroke = makeStroke();
  const content = { ...emptyBoardContent(), strokes: [stroke], notes: [note], images: [image] };

  it("accepts a selection, expanding compact strokes and keeping unknown fields", () => {
    const read = readBoardContent({
      ...content,
      strokes: [strokeToWire(stroke)],
      pageFrames: undefined,
      origin: "clip",
    });
    expect(read?.strokes).toEqual([stroke]);
    expect(read?.pageFrames).toEqual([]);
    expect((read as unknown as { origin: string }).origin).toBe("clip");
  });

  it.each([
    ["one bad note", { notes: [note, { ...note, content: 3 }] }],
    ["one bad stroke", { strokes: [stroke, { ...stroke, id: 5 }] }],
    [
      "a stroke with undecodable points",
      { strokes: [{ ...strokeToWire(stroke), compactPoints: { v: 1 } }] },
    ],
    ["strokes missing", { strokes: undefined }],
    ["a bad card", { docRefs: [{ ...docRef, docId: 1 }] }],
    ["clips not an array", { clips: {} }],
  ])("drops the whole selection for %s", (_name, change) => {
    expect(readBoardContent({ ...content, ...change })).toBeNull();
  });
});
