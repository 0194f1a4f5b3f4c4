// The painters of canvas items in a picture: page frames, images and clips,
// reference cards and notes on their cards, in the card colours of the paper.
import {
  docRefPreviewHeight,
  type CanvasImage,
  type ClipCard,
  type DocRefCard,
  type Note,
  type PageFrame,
} from "../core/boardContent";
import type { Ctx2D } from "./paintStroke";

export const COLLAPSED_NOTE_HEIGHT = 32;
const NOTE_HEADER = 31;
export const NOTE_BODY_TOP = 32;
const DOC_REF_TITLE_ROW = 28;
const PAGE_LABEL_COLOUR = "#4B5563";

export interface CardColours {
  readonly surface: string;
  readonly header: string;
  readonly text: string;
  readonly border: string;
}

export const LIGHT_CARD: CardColours = {
  surface: "#FFFFFF",
  header: "#F6F6F8",
  text: "#16171A",
  border: "#D5D7DE",
};
export const DARK_CARD: CardColours = {
  surface: "#17181B",
  header: "#1D1E22",
  text: "#ECEDEF",
  border: "#34363D",
};

/** The live page canvas of a page frame when the PDF view keeps one. */
export type PageCanvasLookup = (docId: string, page: number) => CanvasImageSource | undefined;

let pageCanvasLookup: PageCanvasLookup = () => undefined;

export function configurePageCanvasLookup(lookup: PageCanvasLookup): void {
  pageCanvasLookup = lookup;
}

export function livePageCanvas(docId: string, page: number): CanvasImageSource | undefined {
  return pageCanvasLookup(docId, page);
}

function roundedRect(ctx: Ctx2D, w: number, h: number, r: number, x = 0, y = 0): void {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}

function enterItemFrame(ctx: Ctx2D, x: number, y: number, rotation = 0, skew = 0): void {
  ctx.translate(x, y);
  if (rotation) ctx.rotate(rotation);
  if (skew) ctx.transform(1, 0, Math.tan(skew), 1, 0, 0);
}

/** Into the item's frame, on its rounded card (surface filled, border drawn), clipped to it. */
function enterCard(
  ctx: Ctx2D,
  item: Note | DocRefCard,
  height: number,
  radius: number,
  colours: CardColours,
): void {
  enterItemFrame(ctx, item.x, item.y, item.rotation, item.skew);
  roundedRect(ctx, item.width, height, radius);
  ctx.fillStyle = colours.surface;
  ctx.fill();
  ctx.strokeStyle = colours.border;
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.clip();
}

function drawFitted(
  ctx: Ctx2D,
  img: CanvasImageSource,
  natW: number,
  natH: number,
  w: number,
  h: number,
  fill = false,
): void {
  if (natW <= 0 || natH <= 0) return;
  const k = fill ? Math.max(w / natW, h / natH) : Math.min(w / natW, h / natH);
  const dw = natW * k;
  const dh = natH * k;
  ctx.drawImage(img, (w - dw) / 2, (h - dh) / 2, dw, dh);
}

function sourceSize(img: CanvasImageSource): [number, number] {
  if ("naturalWidth" in img) return [img.naturalWidth, img.naturalHeight];
  if ("videoWidth" in img) return [img.videoWidth, img.videoHeight];
  const sized = img as { width: number | SVGAnimatedLength; height: number | SVGAnimatedLength };
  const n = (v: number | SVGAnimatedLength) => (typeof v === "number" ? v : v.baseVal.value);
  return [n(sized.width), n(sized.height)];
}

export function paintPageFrame(
  ctx: Ctx2D,
  frame: PageFrame,
  picture: CanvasImageSource | undefined,
): void {
  ctx.save();
  enterItemFrame(ctx, frame.x, frame.y, frame.rotation, (frame as { skew?: number }).skew);
  ctx.fillStyle = "#FFFFFF";
  ctx.fillRect(0, 0, frame.w, frame.h);
  if (picture) {
    const [nw, nh] = sourceSize(picture);
    drawFitted(ctx, picture, nw, nh, frame.w, frame.h);
  } else if (frame.w > 16 && frame.h > 24) {
    ctx.font = "11px monospace";
    ctx.fillStyle = PAGE_LABEL_COLOUR;
    ctx.fillText(`PDF · P.${frame.page}`, 8, 18, frame.w - 16);
  }
  ctx.restore();
}

export function paintPicture(
  ctx: Ctx2D,
  item: CanvasImage | ClipCard,
  img: HTMLImageElement | undefined,
  colours: CardColours,
  clip: boolean,
): void {
  ctx.save();
  enterItemFrame(ctx, item.x, item.y, item.rotation, item.skew);
  if (img) {
    const nw = img.naturalWidth;
    const nh = img.naturalHeight;
    const c = item.crop;
    if (c) {
      ctx.drawImage(
        img,
        c.x * nw,
        c.y * nh,
        c.width * nw,
        c.height * nh,
        0,
        0,
        item.width,
        item.height,
      );
    } else {
      ctx.drawImage(img, 0, 0, item.width, item.height);
    }
  }
  if (clip) {
    const label = `P.${(item as ClipCard).sourcePage}`;
    ctx.font = "11px monospace";
    const bw = ctx.measureText(label).width + 12;
    const bx = Math.max(0, item.width - bw - 5);
    roundedRect(ctx, bw, 22, 4, bx, 5);
    ctx.fillStyle = colours.surface;
    ctx.fill();
    ctx.fillStyle = colours.text;
    ctx.fillText(label, bx + 6, 19);
  }
  ctx.restore();
}

export function paintDocRef(
  ctx: Ctx2D,
  card: DocRefCard,
  cover: HTMLImageElement | undefined,
  colours: CardColours,
): void {
  ctx.save();
  enterCard(ctx, card, card.height, 7, colours);
  ctx.font = "600 12px sans-serif";
  ctx.fillStyle = colours.text;
  ctx.fillText(card.titleSnapshot, 8, 18, Math.max(0, card.width - 16));
  const areaH = docRefPreviewHeight(card.height, card.previewHeight);
  ctx.translate(0, DOC_REF_TITLE_ROW);
  ctx.fillStyle = colours.header;
  ctx.fillRect(0, 0, card.width, areaH);
  if (cover) {
    ctx.beginPath();
    ctx.rect(0, 0, card.width, areaH);
    ctx.clip();
    drawFitted(
      ctx,
      cover,
      cover.naturalWidth,
      cover.naturalHeight,
      card.width,
      areaH,
      card.previewMode !== "fit",
    );
  }
  ctx.restore();
}

export function paintNote(
  ctx: Ctx2D,
  note: Note,
  picture: HTMLImageElement | null | undefined,
  colours: CardColours,
): void {
  const h = note.collapsed ? COLLAPSED_NOTE_HEIGHT : note.height;
  ctx.save();
  enterCard(ctx, note, h, 8, colours);
  ctx.fillStyle = colours.header;
  ctx.fillRect(0, 0, note.width, NOTE_HEADER);
  ctx.font = "11px sans-serif";
  ctx.fillStyle = colours.text;
  ctx.fillText("Markdown", 11, 20);
  if (!note.collapsed) {
    ctx.translate(0, NOTE_BODY_TOP);
    const bodyH = note.height - NOTE_BODY_TOP;
    if (picture) {
      ctx.drawImage(picture, 0, 0, note.width, bodyH);
    } else {
      ctx.font = "13px sans-serif";
      const lines = note.content.split("\n");
      for (let i = 0; i < lines.length; i++) {
        const y = 21 + 18 * i;
        if (y >= bodyH - 4) break;
        ctx.fillText(lines[i]!, 11, y, Math.max(0, note.width - 22));
      }
    }
  }
  ctx.restore();
}
