// The screenshot of a web pane, over the pane, with a dragged region to keep.
import { useEffect, useRef, useState, type PointerEvent } from "react";

export const SAVE_FAILED = "保存失败，请重试";

/** A region in fractions 0..1 of the picture. */
export interface Region {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

const WHOLE: Region = { x: 0, y: 0, w: 1, h: 1 };

/** The canvas size and the picture's offset on it for a region of a picture of that size. */
export function cropGeometry(naturalWidth: number, naturalHeight: number, region: Region) {
  return {
    width: Math.round(naturalWidth * region.w),
    height: Math.round(naturalHeight * region.h),
    // Subtracted from 0, not negated: no offset is +0, never -0.
    dx: 0 - Math.round(naturalWidth * region.x),
    dy: 0 - Math.round(naturalHeight * region.y),
  };
}

/** Crops the picture at its natural size into a PNG. */
export async function cropPicture(image: HTMLImageElement, region: Region): Promise<Blob> {
  const { width, height, dx, dy } = cropGeometry(image.naturalWidth, image.naturalHeight, region);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context || width === 0 || height === 0) throw new Error("Invalid region");
  context.drawImage(image, dx, dy);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("PNG encoding failed");
  return blob;
}

const clamp = (v: number) => Math.min(1, Math.max(0, v));

export interface RegionCaptureOverlayProps {
  readonly screenshot: string;
  readonly onSave: (png: Blob) => Promise<void> | void;
  readonly onCancel: () => void;
}

export function RegionCaptureOverlay({ screenshot, onSave, onCancel }: RegionCaptureOverlayProps) {
  const imageRef = useRef<HTMLImageElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const [drawn, setDrawn] = useState<Region | null>(null);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => cancelRef.current?.focus(), []);

  const at = (event: PointerEvent) => {
    const rect = imageRef.current!.getBoundingClientRect();
    return {
      x: clamp((event.clientX - rect.left) / Math.max(1, rect.width)),
      y: clamp((event.clientY - rect.top) / Math.max(1, rect.height)),
    };
  };
  const regionTo = (point: { x: number; y: number }): Region => {
    const from = start.current!;
    return {
      x: Math.min(from.x, point.x),
      y: Math.min(from.y, point.y),
      w: Math.abs(point.x - from.x),
      h: Math.abs(point.y - from.y),
    };
  };
  const save = async (region: Region) => {
    if (saving || !imageRef.current) return;
    setSaving(true);
    setFailed(false);
    try {
      await onSave(await cropPicture(imageRef.current, region));
    } catch {
      setFailed(true);
      setSaving(false);
    }
  };

  return (
    <div
      className="web-capture"
      role="dialog"
      aria-label="截取区域"
      onKeyDown={(event) => {
        if (event.key !== "Escape" || saving) return;
        event.preventDefault();
        onCancel();
      }}
    >
      <div className="web-capture-bar">
        <span role="status">{failed ? SAVE_FAILED : "拖选区域以插入画布"}</span>
        <button type="button" disabled={saving} onClick={() => void save(WHOLE)}>
          整页可见区域
        </button>
        <button ref={cancelRef} type="button" disabled={saving} onClick={onCancel}>
          取消
        </button>
      </div>
      <div
        className="web-capture-stage"
        onPointerDown={(event) => {
          if (event.button !== 0 || saving) return;
          event.currentTarget.setPointerCapture(event.pointerId);
          start.current = at(event);
          setDrawn({ ...start.current, w: 0, h: 0 });
        }}
        onPointerMove={(event) => {
          if (start.current) setDrawn(regionTo(at(event)));
        }}
        onPointerUp={(event) => {
          if (!start.current) return;
          const region = regionTo(at(event));
          start.current = null;
          setDrawn(region);
          if (region.w > 0 && region.h > 0) void save(region);
        }}
      >
        <img ref={imageRef} src={screenshot} alt="网页截图" draggable={false} />
        {drawn ? (
          <div
            className="web-capture-region"
            style={{
              left: `${drawn.x * 100}%`,
              top: `${drawn.y * 100}%`,
              width: `${drawn.w * 100}%`,
              height: `${drawn.h * 100}%`,
            }}
          />
        ) : null}
      </div>
    </div>
  );
}
