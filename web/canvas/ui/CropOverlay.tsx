// Cropping one image: its outline and the chosen region drawn over the
// canvas, a drag that chooses the region, and the buttons that apply or
// drop it.
import { useRef } from "react";
import {
  itemCorners,
  screenToWorld,
  worldToScreen,
  type Camera,
  type CanvasImage,
} from "../../core/boardContent";
import type { Point } from "../../core/stroke";
import { cropRegion, regionCorners, type CropRegion } from "../model/imageCrop";

export interface CropOverlayProps {
  readonly image: CanvasImage;
  readonly region: CropRegion;
  readonly camera: Camera;
  readonly width: number;
  readonly height: number;
  readonly onRegion: (region: CropRegion) => void;
  readonly onEnd: (apply: boolean) => void;
}

export function CropOverlay(props: CropOverlayProps) {
  const { image, region, camera } = props;
  const start = useRef<Point | undefined>(undefined);
  const world = (e: React.PointerEvent) => {
    const r = e.currentTarget.getBoundingClientRect();
    return screenToWorld(camera, { x: e.clientX - r.left, y: e.clientY - r.top });
  };
  const points = (ps: readonly Point[]) =>
    ps
      .map((p) => worldToScreen(camera, p))
      .map((p) => `${p.x},${p.y}`)
      .join(" ");
  const follow = (e: React.PointerEvent) => {
    if (!start.current) return;
    const next = cropRegion(image, start.current, world(e));
    if (next) props.onRegion(next);
  };
  return (
    <div className="vel-crop-overlay" style={{ position: "absolute", inset: 0, zIndex: 4 }}>
      <svg
        className="vel-crop-area"
        aria-label="裁剪区域"
        width={props.width}
        height={props.height}
        style={{ position: "absolute", left: 0, top: 0, touchAction: "none", cursor: "crosshair" }}
        onPointerDown={(e) => {
          start.current = world(e);
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={follow}
        onPointerUp={(e) => {
          follow(e);
          start.current = undefined;
        }}
      >
        <polygon className="vel-crop-image" points={points(itemCorners(image))} />
        <polygon className="vel-crop-region" points={points(regionCorners(image, region))} />
      </svg>
      <div className="vel-crop-actions lg-control" role="group">
        <button type="button" onClick={() => props.onEnd(true)}>
          应用裁剪
        </button>
        <button type="button" onClick={() => props.onEnd(false)}>
          取消
        </button>
      </div>
    </div>
  );
}
