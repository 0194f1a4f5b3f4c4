// The canvas eyedropper: a full-window layer that picks the colour on screen
// under a press, with a magnifier that follows the pointer once per frame.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { readableTextColor, rgbToHex } from "../model/color";
import type { PenAttributeController } from "../model/penAttributeController";
import { sampleColor, sampleSquare } from "./eyedropperSampler";

const SQUARE = 11;
const CELL = 9;
const LOUPE = SQUARE * CELL;
const LOUPE_HEIGHT = 131;
const GAP = 26;
const MARGIN = 8;
const CONTEXT_MENU_MS = 400;

// The sampled square at one pixel per cell, scaled up into the loupe.
let small: HTMLCanvasElement | undefined;

function loupePosition(x: number, y: number) {
  const w = window.innerWidth;
  const h = window.innerHeight;
  let left = x + GAP;
  if (left + LOUPE > w) left = x - GAP - LOUPE;
  let top = y - GAP - LOUPE_HEIGHT;
  if (top < 0) top = y + GAP;
  return {
    left: Math.min(Math.max(MARGIN, left), w - MARGIN - LOUPE),
    top: Math.min(Math.max(MARGIN, top), h - MARGIN - LOUPE_HEIGHT),
  };
}

export function Eyedropper({
  onPick,
  onCancel,
  controller,
}: {
  onPick: (color: string) => void;
  onCancel: () => void;
  controller: PenAttributeController;
}) {
  const loupe = useRef<HTMLCanvasElement>(null);
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);
  const [hex, setHex] = useState("");
  const frame = useRef(0);
  const touch = useRef<number | null>(null);

  useEffect(() => {
    controller.setEyedropperOpen(true);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.isComposing) {
        e.preventDefault();
        e.stopPropagation();
        onCancel();
      }
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onCancel);
    return () => {
      controller.setEyedropperOpen(false);
      cancelAnimationFrame(frame.current);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onCancel);
    };
  }, [controller, onCancel]);

  const draw = (x: number, y: number) => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      setPoint({ x, y });
      const data = sampleSquare(x, y, SQUARE);
      const canvas = loupe.current;
      const ctx = canvas?.getContext("2d");
      if (!canvas || !ctx || !data) return;
      small ??= Object.assign(document.createElement("canvas"), { width: SQUARE, height: SQUARE });
      small.getContext("2d")!.putImageData(data, 0, 0);
      ctx.imageSmoothingEnabled = false;
      ctx.clearRect(0, 0, LOUPE, LOUPE);
      ctx.drawImage(small, 0, 0, LOUPE, LOUPE);
      const c = (Math.floor(SQUARE / 2) * SQUARE + Math.floor(SQUARE / 2)) * 4;
      const centre = rgbToHex(data.data[c]!, data.data[c + 1]!, data.data[c + 2]!);
      ctx.strokeStyle = readableTextColor(centre);
      ctx.strokeRect(5 * CELL + 0.5, 5 * CELL + 0.5, CELL - 1, CELL - 1);
      setHex(centre);
    });
  };

  const pick = (x: number, y: number) => {
    const color = sampleColor(x, y);
    if (color) onPick(color);
    else onCancel();
  };

  const onPointerDown = (e: PointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.button === 2) {
      // The context menu that follows this press belongs to the cancel.
      const block = (ev: Event) => ev.preventDefault();
      window.addEventListener("contextmenu", block, true);
      setTimeout(() => window.removeEventListener("contextmenu", block, true), CONTEXT_MENU_MS);
      onCancel();
      return;
    }
    if (e.button !== 0) return;
    if (e.pointerType === "touch") {
      touch.current = e.pointerId;
      e.currentTarget.setPointerCapture?.(e.pointerId);
      draw(e.clientX, e.clientY);
      return;
    }
    pick(e.clientX, e.clientY);
  };

  const pos = point ? loupePosition(point.x, point.y) : null;
  return (
    <div
      className="vel-eyedropper"
      data-vel-eyedropper=""
      role="application"
      aria-label="画布吸管取色：点击取色，Esc 取消"
      onPointerDown={onPointerDown}
      onPointerMove={(e) => draw(e.clientX, e.clientY)}
      onPointerUp={(e) => {
        if (touch.current !== e.pointerId) return;
        touch.current = null;
        pick(e.clientX, e.clientY);
      }}
      onPointerCancel={() => {
        touch.current = null;
        setPoint(null);
      }}
      onContextMenu={(e) => e.preventDefault()}
      onWheel={(e) => e.stopPropagation()}
    >
      <div className="vel-eyedropper-loupe" style={pos ?? { display: "none" }} aria-hidden="true">
        <canvas ref={loupe} width={LOUPE} height={LOUPE} />
        <span style={{ background: hex || "#FFFFFF", color: readableTextColor(hex || "#FFFFFF") }}>
          {hex}
        </span>
      </div>
    </div>
  );
}
