// React glue of the canvas camera: one controller per view, the host's zoom
// and finite position as inputs, the cached client rectangle and the wheel.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { glassKit } from "../../kit/glass/glassState";
import type { WheelData } from "../../pen-tools/model/wheelRouting";
import type { BBox, Point } from "../../core/stroke";
import type { Camera } from "../../core/boardContent";
import { canvasCenter, type ClientRect, type Size } from "../model/camera";
import { CameraController, attachCanvasWheel } from "../model/cameraController";

export interface CanvasCameraProps {
  readonly initialOrigin?: Point;
  readonly zoom: number;
  readonly finite?: boolean;
  readonly finiteOrigin?: Point;
  readonly wheelZoomSensitivity?: string;
  readonly onOriginChange?: (origin: Point) => void;
  readonly onCameraChange?: (camera: Camera) => void;
  readonly onZoomChange?: (zoom: number) => void;
  readonly onPan?: (dx: number, dy: number) => void;
  readonly onUserMove?: () => void;
  /** Gets the wheel first while a selection is focused; true when it took it. */
  readonly selectionWheel?: (data: WheelData, deltaPx: number) => boolean;
}

export interface CanvasCamera {
  readonly controller: CameraController;
  /** The camera as last rendered; pointer handling reads `controller.camera`. */
  readonly camera: Camera;
  /** Client point to canvas point, from the cached rectangle. */
  canvasPoint(clientX: number, clientY: number): Point;
  center(): Point;
  size(): Size;
  fit(bounds: BBox | undefined): void;
  reveal(box: BBox, nonce: number): boolean;
}

const EMPTY_RECT: ClientRect = { left: 0, top: 0, width: 0, height: 0 };

function markMotion(): void {
  const kit = glassKit();
  kit.markMotion();
  if (!kit.lockHeld) kit.scheduleMotionEnd();
}

export function useCanvasCamera(
  elementRef: RefObject<HTMLElement | null>,
  props: CanvasCameraProps,
): CanvasCamera {
  const latest = useRef(props);
  const rect = useRef<ClientRect>(EMPTY_RECT);
  const [view, setView] = useState<Camera | undefined>(undefined);
  const [controller] = useState(() => {
    const origin = (props.finite ? props.finiteOrigin : props.initialOrigin) ?? { x: 0, y: 0 };
    return new CameraController({ ...origin, zoom: props.zoom }, props.finite ?? false);
  });
  // Layout effects run before the others, so the controller and the wheel see the latest props.
  useLayoutEffect(() => {
    latest.current = props;
  });
  useLayoutEffect(
    () =>
      controller.setCallbacks({
        onOriginChange: (o) => latest.current.onOriginChange?.(o),
        onCameraChange: (c) => latest.current.onCameraChange?.(c),
        onZoomChange: (z) => latest.current.onZoomChange?.(z),
        onPan: (dx, dy) => latest.current.onPan?.(dx, dy),
        onUserMove: () => latest.current.onUserMove?.(),
        onViewChange: setView,
      }),
    [controller],
  );

  const originX = props.finiteOrigin?.x;
  const originY = props.finiteOrigin?.y;
  useEffect(() => {
    const origin =
      originX !== undefined && originY !== undefined ? { x: originX, y: originY } : undefined;
    controller.setInputs(props.zoom, origin);
  }, [controller, props.zoom, originX, originY]);

  useEffect(() => {
    const element = elementRef.current;
    if (!element) return;
    const measure = () => {
      const r = element.getBoundingClientRect();
      rect.current = { left: r.left, top: r.top, width: r.width, height: r.height };
    };
    measure();
    const win = element.ownerDocument.defaultView ?? window;
    const observer =
      typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(measure);
    observer?.observe(element);
    win.addEventListener("resize", measure);
    win.addEventListener("scroll", measure, { capture: true, passive: true });
    element.addEventListener("pointerenter", measure);
    const detachWheel = attachCanvasWheel(element, controller, {
      sensitivity: () => latest.current.wheelZoomSensitivity ?? "normal",
      origin: () => ({ x: rect.current.left, y: rect.current.top }),
      selectionWheel: (data, deltaPx) => latest.current.selectionWheel?.(data, deltaPx) ?? false,
      onNavigate: markMotion,
    });
    return () => {
      observer?.disconnect();
      win.removeEventListener("resize", measure);
      win.removeEventListener("scroll", measure, { capture: true });
      element.removeEventListener("pointerenter", measure);
      detachWheel();
    };
  }, [elementRef, controller]);

  const size = (): Size => ({ width: rect.current.width, height: rect.current.height });
  return {
    controller,
    camera: view ?? controller.camera,
    canvasPoint: (clientX, clientY) => ({
      x: clientX - rect.current.left,
      y: clientY - rect.current.top,
    }),
    center: () => {
      const win = elementRef.current?.ownerDocument.defaultView ?? window;
      return canvasCenter(controller.camera, rect.current, {
        width: win.innerWidth,
        height: win.innerHeight,
      });
    },
    size,
    fit: (bounds) => controller.fit(bounds, size()),
    reveal: (box, nonce) => controller.reveal(box, size(), nonce),
  };
}
