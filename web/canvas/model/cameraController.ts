// The camera one canvas view keeps. Pointer handling reads `camera` at once,
// without waiting for React to repaint. In finite mode the host owns the
// position (a PDF page in a scrolling reader): the view only reports pans and
// zoom changes and waits for new inputs.
import {
  ROUTED_WHEEL_EVENT,
  wheelDeltaToPixels,
  wheelZoomFactor,
  type WheelData,
} from "../../pen-tools/model/wheelRouting";
import type { BBox, Point } from "../../core/stroke";
import { MIN_ZOOM, clampCamera, type Camera } from "../../core/boardContent";
import { fitCamera, panBy, revealCamera, sameCamera, zoomAt, type Size } from "./camera";
import type { FingerMove } from "./penTouch";

export interface CameraCallbacks {
  readonly onOriginChange?: (origin: Point) => void;
  readonly onCameraChange?: (camera: Camera) => void;
  readonly onZoomChange?: (zoom: number) => void;
  readonly onPan?: (dx: number, dy: number) => void;
  /** Any user-made move; following another participant pauses. */
  readonly onUserMove?: () => void;
  /** The kept camera changed, whatever the cause (for the view to repaint). */
  readonly onViewChange?: (camera: Camera) => void;
}

export class CameraController {
  private current: Camera;
  private drag: { start: Point; last: Point; camera: Camera } | undefined;
  private revealedNonce: number | undefined;

  constructor(
    initial: Camera,
    readonly finite: boolean,
    private callbacks: CameraCallbacks = {},
  ) {
    this.current = clampCamera(initial);
  }

  /** Replaces the callbacks, e.g. with a view's latest props. */
  setCallbacks(callbacks: CameraCallbacks): void {
    this.callbacks = callbacks;
  }

  get camera(): Camera {
    return this.current;
  }

  /** New inputs from the host: the zoom in both modes, the origin in finite mode. */
  setInputs(zoom: number, finiteOrigin?: Point): void {
    const position = this.finite && finiteOrigin ? finiteOrigin : this.current;
    // The zoom a followed view lowered below the floor comes back as an input: keep it.
    const floor = zoom === this.current.zoom ? Math.min(MIN_ZOOM, zoom) : MIN_ZOOM;
    const next = clampCamera({ x: position.x, y: position.y, zoom }, floor);
    if (sameCamera(next, this.current)) return;
    this.current = next;
    this.callbacks.onViewChange?.(next);
  }

  setCamera(camera: Camera, userMade: boolean, minZoom = MIN_ZOOM): void {
    if (userMade) this.callbacks.onUserMove?.();
    const next = clampCamera(camera, minZoom);
    const previous = this.current;
    if (sameCamera(next, previous)) return;
    const moved = next.x !== previous.x || next.y !== previous.y;
    const zoomed = next.zoom !== previous.zoom;
    if (!this.finite) {
      this.current = next;
      this.callbacks.onViewChange?.(next);
      if (moved) this.callbacks.onOriginChange?.({ x: next.x, y: next.y });
      if (userMade) this.callbacks.onCameraChange?.(next);
    }
    if (zoomed) this.callbacks.onZoomChange?.(next.zoom);
  }

  zoomAt(q: Point, zoom: number, dx = 0, dy = 0): void {
    this.setCamera(zoomAt(this.current, q, zoom, dx, dy), true);
  }

  panBy(dx: number, dy: number): void {
    this.callbacks.onUserMove?.();
    if (this.finite) this.callbacks.onPan?.(dx, dy);
    else this.setCamera(panBy(this.current, dx, dy), true);
  }

  /**
   * A wheel turn at canvas point `q`: zooms about it in infinite mode and
   * returns true (taken); in finite mode the host scrolls, so false.
   */
  wheel(data: Pick<WheelData, "deltaY" | "deltaMode">, q: Point, sensitivity?: string): boolean {
    if (this.finite) return false;
    const factor = wheelZoomFactor(wheelDeltaToPixels(data.deltaY, data.deltaMode), sensitivity);
    if (factor !== 1) this.zoomAt(q, this.current.zoom * factor);
    return true;
  }

  /** A finger gesture routed to navigation. */
  fingers(move: FingerMove): void {
    if (move.kind === "pan") {
      this.panBy(move.dx, move.dy);
      return;
    }
    this.zoomAt(move.anchor, this.current.zoom * move.scale, move.dx, move.dy);
    if (this.finite) this.callbacks.onPan?.(move.dx, move.dy);
  }

  beginDrag(client: Point): void {
    this.drag = { start: client, last: client, camera: this.current };
  }

  dragTo(client: Point): void {
    const drag = this.drag;
    if (!drag) return;
    if (this.finite) {
      this.panBy(client.x - drag.last.x, client.y - drag.last.y);
    } else {
      const { camera, start } = drag;
      this.setCamera(
        { x: camera.x + client.x - start.x, y: camera.y + client.y - start.y, zoom: camera.zoom },
        true,
      );
    }
    drag.last = client;
  }

  endDrag(): void {
    this.drag = undefined;
  }

  get dragging(): boolean {
    return this.drag !== undefined;
  }

  fit(bounds: BBox | undefined, size: Size): void {
    this.setCamera(fitCamera(bounds, size), true);
  }

  /** Reveals a search result once per nonce; returns whether it moved to it. */
  reveal(box: BBox, size: Size, nonce: number): boolean {
    if (this.finite || size.width <= 0 || size.height <= 0) return false;
    if (this.revealedNonce === nonce) return false;
    this.revealedNonce = nonce;
    this.setCamera(revealCamera(this.current, box, size), false);
    return true;
  }
}

// Wheels over these stay with them (scrolling a note, a toolbar, a maths
// answer, a control with its own wheel handling).
const OWN_WHEEL =
  'textarea, input, select, [contenteditable]:not([contenteditable="false"]), .vel-note, ' +
  ".vel-selection-toolbar, .vel-math-answer, .vel-math-bubble, [data-wheel-zone]";

/** Whether a wheel whose target is `target` belongs to the canvas `element`. */
export function wheelBelongsToCanvas(target: EventTarget | null, element: Element): boolean {
  let node = target instanceof Element ? target : null;
  // The canvas itself may carry a wheel-zone mark (a hovered masking tape).
  while (node && node !== element) {
    if (node.matches(OWN_WHEEL)) return false;
    node = node.parentElement;
  }
  return node === element;
}

export interface CanvasWheelOptions {
  readonly sensitivity: () => string;
  /** Gets the wheel first while a selection is focused; true when it took it. */
  readonly selectionWheel?: (data: WheelData, deltaPx: number) => boolean;
  /** Cached client origin of the canvas element. */
  readonly origin: () => Point;
  /** Every navigating wheel event; the interface is in motion. */
  readonly onNavigate?: () => void;
}

/** Listens to native and routed wheels on the canvas element. */
export function attachCanvasWheel(
  element: HTMLElement,
  controller: CameraController,
  options: CanvasWheelOptions,
): () => void {
  const handle = (event: Event, data: WheelData) => {
    if (!wheelBelongsToCanvas(event.target, element)) return;
    const deltaPx = wheelDeltaToPixels(data.deltaY, data.deltaMode);
    let taken = options.selectionWheel?.(data, deltaPx) ?? false;
    if (!taken) {
      const origin = options.origin();
      taken = controller.wheel(
        data,
        { x: data.clientX - origin.x, y: data.clientY - origin.y },
        options.sensitivity(),
      );
      if (taken) options.onNavigate?.();
    }
    if (taken) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  const onWheel = (event: Event) => handle(event, event as WheelEvent);
  const onRouted = (event: Event) => handle(event, (event as CustomEvent<WheelData>).detail);
  element.addEventListener("wheel", onWheel, { passive: false });
  element.addEventListener(ROUTED_WHEEL_EVENT, onRouted);
  return () => {
    element.removeEventListener("wheel", onWheel);
    element.removeEventListener(ROUTED_WHEEL_EVENT, onRouted);
  };
}
