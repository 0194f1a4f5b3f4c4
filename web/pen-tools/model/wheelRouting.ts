// Page-wide wheel routing. A wheel event goes to the element under the mouse
// cursor; when the pen has hovered more recently than the mouse moved, the
// router re-sends it as `velto:routed-wheel` to the element under the pen,
// gated per zone so a pen merely passing over a control does not capture the
// wheel. While the pen touches or two fingers are down the wheel is swallowed.
import { isPenContact } from "./stylusButtons";

export const ROUTED_WHEEL_EVENT = "velto:routed-wheel";

export type WheelZoneId = "Z1" | "Z2" | "Z3" | "Z4" | "Z5" | "Z6" | "Z7" | "Z8" | "Z9" | "Z10";

export interface WheelZone {
  readonly id: WheelZoneId;
  readonly label: string;
  readonly selector: string;
  readonly dwellMs: number;
  /** Pen speed in px per frame at or above which the zone refuses the wheel. */
  readonly maxSpeed: number;
}

/** In order of precedence: an element belongs to the first zone it is inside. */
export const WHEEL_ZONES: readonly WheelZone[] = [
  {
    id: "Z8",
    label: "色扇",
    selector: '[data-wheel-zone="color-wheel"], .rpw-orb',
    dwellMs: 0,
    maxSpeed: Infinity,
  },
  { id: "Z7", label: "笔轮属性", selector: "[data-hub-zone]", dwellMs: 0, maxSpeed: Infinity },
  {
    id: "Z6",
    label: "笔轮槽位",
    selector: '[data-wheel-slot], [data-wheel-zone="pen-wheel"]',
    dwellMs: 0,
    maxSpeed: Infinity,
  },
  {
    id: "Z10",
    label: "时光机与图层",
    selector:
      '[data-wheel-zone="time-machine"], [data-wheel-zone="layer-panel"], .tm-timeline, [data-layer-id]',
    dwellMs: 0,
    maxSpeed: Infinity,
  },
  {
    id: "Z9",
    label: "空间链接与遮挡胶带",
    selector: '[data-spatial-link-badge], [data-wheel-zone="mask-tape"]',
    dwellMs: 100,
    maxSpeed: Infinity,
  },
  {
    id: "Z5",
    label: "分屏中缝",
    selector: '[data-wheel-zone="split-divider"], .dock-resizer, .study-dock-divider',
    dwellMs: 120,
    maxSpeed: 2,
  },
  {
    id: "Z4",
    label: "PDF 页边距",
    selector: '[data-wheel-zone="pdf-margin"], .pdf-margin-handle',
    dwellMs: 120,
    maxSpeed: 2,
  },
  {
    id: "Z2",
    label: "选区与笔画",
    selector: '[data-wheel-zone="selection"], .vel-selection-interior, .vel-selection-box',
    dwellMs: 0,
    maxSpeed: Infinity,
  },
  {
    id: "Z3",
    label: "文档正文",
    selector: ".pdf-viewport, .docx-viewport",
    dwellMs: 0,
    maxSpeed: Infinity,
  },
  {
    id: "Z1",
    label: "画布",
    selector: ".vel-canvas[data-target-id]",
    dwellMs: 0,
    maxSpeed: Infinity,
  },
];

// A selection box is drawn before anything is selected; its interior and the
// active marker exist only with a selection.
const IN_SELECTION =
  '[data-wheel-zone="selection"], .vel-selection-interior, [data-selection-active="true"]';
const SELECTION_DWELL_MS = 250;

type SurfaceKind = "color-wheel" | "pen-wheel" | "pdf-viewport" | "vel-canvas";
const SURFACES: readonly { readonly kind: SurfaceKind; readonly selector: string }[] = [
  { kind: "color-wheel", selector: '[data-wheel-zone="color-wheel"]' },
  { kind: "pen-wheel", selector: '[data-wheel-zone="pen-wheel"]' },
  { kind: "pdf-viewport", selector: ".pdf-viewport" },
  { kind: "vel-canvas", selector: ".vel-canvas[data-target-id]" },
];
const WHEEL_ITEM = "[data-wheel-slot], [data-hub-zone], .rpw-orb";
const CANVAS = ".vel-canvas[data-target-id]";
const THUMBNAILS = ".pdf-thumbnail-scroll";

const RING_SIZE = 4;
const FRAME_MS = 16.67;
const DWELL_RADIUS_PX = 6;
const MOUSE_JITTER_PX = 2;

// ---- conversions ------------------------------------------------------------

const LINE_PX = 16;
export const DEFAULT_WHEEL_PAGE_PX = 240;

export function wheelDeltaToPixels(
  delta: number,
  deltaMode: number,
  pageSize = DEFAULT_WHEEL_PAGE_PX,
): number {
  if (deltaMode === 1) return delta * LINE_PX;
  if (deltaMode === 2) return delta * pageSize;
  return delta;
}

export type WheelZoomSensitivity = "fine" | "normal" | "fast";

const ZOOM_RATE: Readonly<Record<WheelZoomSensitivity, number>> = {
  fine: 0.00042,
  normal: 0.0007,
  fast: 0.0012,
};
export const WHEEL_ZOOM_DELTA_LIMIT = 400;

/** The zoom multiplier of one wheel event's pixel delta (down zooms out). */
export function wheelZoomFactor(
  deltaPx: number,
  sensitivity: string = "normal",
  limit = WHEEL_ZOOM_DELTA_LIMIT,
): number {
  if (!Number.isFinite(deltaPx)) return 1;
  const rate = ZOOM_RATE[sensitivity as WheelZoomSensitivity] ?? ZOOM_RATE.normal;
  return Math.exp(-Math.min(limit, Math.max(-limit, deltaPx)) * rate);
}

// ---- zones --------------------------------------------------------------------

const isElement = (value: unknown): value is Element =>
  typeof value === "object" && value !== null && "closest" in value;

export function zoneOf(element: Element): WheelZone | undefined {
  for (const zone of WHEEL_ZONES) if (element.closest(zone.selector)) return zone;
  return undefined;
}

function surfaceOf(element: Element): { kind: SurfaceKind; element: Element } | undefined {
  for (const surface of SURFACES) {
    const found = element.closest(surface.selector);
    if (found) return { kind: surface.kind, element: found };
  }
  return undefined;
}

export type ZoneGateReason =
  "selection" | "dwell" | "modifier" | "velocity" | "immediate" | "unknown";

export interface ZoneGateInput {
  readonly speed: number;
  readonly dwellMs: number;
  readonly inSelection: boolean;
  /** The barrel button or Shift is held. */
  readonly barrel: boolean;
}

export function zoneGate(
  zone: WheelZone | undefined,
  input: ZoneGateInput,
): { allowed: boolean; reason: ZoneGateReason } {
  if (!zone) return { allowed: false, reason: "unknown" };
  if (zone.id === "Z2") {
    if (input.inSelection) return { allowed: true, reason: "selection" };
    if (input.dwellMs < SELECTION_DWELL_MS) return { allowed: false, reason: "dwell" };
    return input.barrel
      ? { allowed: true, reason: "selection" }
      : { allowed: false, reason: "modifier" };
  }
  if (input.speed >= zone.maxSpeed) return { allowed: false, reason: "velocity" };
  if (input.dwellMs < zone.dwellMs) return { allowed: false, reason: "dwell" };
  return { allowed: true, reason: zone.dwellMs > 0 ? "dwell" : "immediate" };
}

// ---- router -------------------------------------------------------------------

/** The fields of the routed event, copied from the wheel and set to the pen point. */
export interface WheelData {
  readonly deltaX: number;
  readonly deltaY: number;
  readonly deltaMode: number;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly shiftKey: boolean;
  readonly altKey: boolean;
  readonly clientX: number;
  readonly clientY: number;
}

/** The part of a PointerEvent the router reads. */
export interface RouterPointerEvent {
  readonly type: string;
  readonly pointerType: string;
  readonly pointerId?: number;
  readonly clientX: number;
  readonly clientY: number;
  readonly timeStamp: number;
  readonly buttons?: number;
  readonly button?: number;
  readonly pressure?: number;
  readonly relatedTarget?: EventTarget | null;
}

export interface TimedPoint {
  readonly x: number;
  readonly y: number;
  readonly time: number;
}

export interface WheelRouterState {
  readonly penHover: TimedPoint | undefined;
  readonly mouseMove: TimedPoint | undefined;
  readonly penInContact: boolean;
  readonly activeTouchCount: number;
  readonly velocityPxPerFrame: number;
  readonly dwellMs: number;
}

export interface WheelRouter {
  observePointer(event: RouterPointerEvent): void;
  /** Forgets pen contact, e.g. when the window loses focus mid-stroke. */
  releasePen(): void;
  /** Forgets the pen's contact and every finger: focus left the window, so their lifts may never arrive. */
  releaseContacts(): void;
  route(event: WheelEvent): boolean;
  getState(): WheelRouterState;
}

export type HitTest = (x: number, y: number) => Element | null;

interface MutablePoint {
  x: number;
  y: number;
  time: number;
}

// Pointer events arrive at up to a few hundred per second: state is updated
// in place rather than allocated per event.
function setPoint(point: MutablePoint, x: number, y: number, time: number): void {
  point.x = x;
  point.y = y;
  point.time = time;
}

export function createWheelRouter(
  options: { hitTest?: HitTest; document?: Document } = {},
): WheelRouter {
  const doc = options.document ?? globalThis.document;
  const hitTest: HitTest = options.hitTest ?? ((x, y) => doc.elementFromPoint(x, y));

  let penHover: MutablePoint | undefined;
  let mouseMove: MutablePoint | undefined;
  const ring: MutablePoint[] = Array.from({ length: RING_SIZE }, () => ({ x: 0, y: 0, time: 0 }));
  let ringCount = 0;
  let ringHead = 0;
  let penInContact = false;
  let barrel = false;
  const touches = new Set<number>();
  const dwell: { element: Element | undefined; start: number; x: number; y: number } = {
    element: undefined,
    start: 0,
    x: 0,
    y: 0,
  };
  let speed = 0;

  const releasePen = () => {
    penInContact = false;
    barrel = false;
  };
  const releaseContacts = () => {
    releasePen();
    touches.clear();
  };

  const recordPenHover = (event: RouterPointerEvent) => {
    const { clientX: x, clientY: y, timeStamp: time } = event;
    if (penHover) setPoint(penHover, x, y, time);
    else penHover = { x, y, time };
    setPoint(ring[ringHead]!, x, y, time);
    ringHead = (ringHead + 1) % RING_SIZE;
    ringCount = Math.min(RING_SIZE, ringCount + 1);
    if (ringCount < 2) {
      speed = 0;
    } else {
      const newest = ring[(ringHead + RING_SIZE - 1) % RING_SIZE]!;
      const oldest = ring[(ringHead + RING_SIZE - ringCount) % RING_SIZE]!;
      const dt = Math.max(1, newest.time - oldest.time);
      speed = (Math.hypot(newest.x - oldest.x, newest.y - oldest.y) / dt) * FRAME_MS;
    }
    const under = hitTest(x, y);
    const zone = under ? zoneOf(under) : undefined;
    const zoneElement =
      under && zone ? (under.closest(zone.selector) ?? under) : (under ?? undefined);
    if (zoneElement !== dwell.element || Math.hypot(x - dwell.x, y - dwell.y) > DWELL_RADIUS_PX) {
      dwell.element = zoneElement;
      dwell.start = time;
      dwell.x = x;
      dwell.y = y;
    }
  };

  const observePen = (event: RouterPointerEvent) => {
    switch (event.type) {
      case "pointerup":
      case "pointercancel":
      case "lostpointercapture":
        releasePen();
        return;
      case "pointerleave":
        // Leaving the page (no element entered) ends contact whatever the
        // buttons say: the lift may happen where the page never hears it.
        if (event.relatedTarget == null) {
          releasePen();
          return;
        }
        break;
    }
    // One contact test for the whole page, which also clears contact on a
    // hover move with no buttons after an up event was lost.
    penInContact = isPenContact(event, penInContact);
    if (event.buttons !== undefined) barrel = (event.buttons & 2) !== 0;
    if (
      event.type === "pointermove" &&
      Number.isFinite(event.clientX) &&
      Number.isFinite(event.clientY)
    ) {
      recordPenHover(event);
    }
  };

  const observePointer = (event: RouterPointerEvent) => {
    switch (event.pointerType) {
      case "pen":
        observePen(event);
        return;
      case "touch": {
        const id = event.pointerId ?? -1;
        if (event.type === "pointerdown") touches.add(id);
        else if (
          event.type === "pointerup" ||
          event.type === "pointercancel" ||
          event.type === "lostpointercapture"
        ) {
          touches.delete(id);
        }
        return;
      }
      case "mouse": {
        if (event.type !== "pointermove") return;
        const { clientX: x, clientY: y, timeStamp: time } = event;
        if (!Number.isFinite(x) || !Number.isFinite(y)) return;
        if (!mouseMove) mouseMove = { x, y, time };
        else if (Math.hypot(x - mouseMove.x, y - mouseMove.y) > MOUSE_JITTER_PX) {
          setPoint(mouseMove, x, y, time);
        }
        return;
      }
    }
  };

  const take = (event: WheelEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const dispatchRouted = (event: WheelEvent, at: Element, hover: TimedPoint) => {
    const detail: WheelData = {
      deltaX: event.deltaX,
      deltaY: event.deltaY,
      deltaMode: event.deltaMode,
      ctrlKey: event.ctrlKey,
      metaKey: event.metaKey,
      shiftKey: event.shiftKey,
      altKey: event.altKey,
      clientX: hover.x,
      clientY: hover.y,
    };
    const view = at.ownerDocument.defaultView ?? globalThis;
    const routed = new view.CustomEvent(ROUTED_WHEEL_EVENT, {
      bubbles: true,
      cancelable: true,
      detail,
    });
    at.dispatchEvent(routed);
    return routed.defaultPrevented;
  };

  const route = (event: WheelEvent): boolean => {
    if (penInContact || touches.size >= 2) {
      take(event);
      return true;
    }
    if (event.defaultPrevented) return false;
    const target = isElement(event.target) ? event.target : null;
    if (event.ctrlKey && target?.closest(THUMBNAILS)) return false;

    const penNewer = penHover !== undefined && (!mouseMove || penHover.time > mouseMove.time);
    const r = penNewer ? (hitTest(penHover!.x, penHover!.y) ?? target) : target;
    if (!isElement(r)) return false;

    const zone = zoneOf(r);
    if (zone) {
      const inSelection = r.closest(IN_SELECTION) !== null;
      const gate = zoneGate(zone, {
        speed,
        dwellMs: Math.max(0, event.timeStamp - dwell.start),
        inSelection,
        barrel: barrel || event.shiftKey,
      });
      if (!gate.allowed) return false;
    }
    if (!penHover) return false;

    if (r === target) {
      if (zone?.id !== "Z4" && zone?.id !== "Z5") return false;
      // Margin handles and dividers listen only to routed events.
      if (mouseMove && mouseMove.time >= penHover.time) return false;
      if (dispatchRouted(event, r, penHover)) {
        take(event);
        return true;
      }
      return false;
    }

    const surface = surfaceOf(r);
    if (!surface && !zone) return false;
    const targetSurface = target ? surfaceOf(target) : undefined;
    if (target && surface && targetSurface && surface.element === targetSurface.element) {
      switch (surface.kind) {
        case "pdf-viewport":
          if (r.closest(CANVAS) === target.closest(CANVAS)) return false;
          break;
        case "pen-wheel": {
          const item = r.closest(WHEEL_ITEM);
          if (item && item === target.closest(WHEEL_ITEM)) return false;
          break;
        }
        case "color-wheel":
        case "vel-canvas":
          return false;
      }
    }
    take(event);
    dispatchRouted(event, r, penHover);
    return true;
  };

  const getState = (): WheelRouterState => ({
    penHover: penHover && { ...penHover },
    mouseMove: mouseMove && { ...mouseMove },
    penInContact,
    activeTouchCount: touches.size,
    velocityPxPerFrame: speed,
    dwellMs: penHover ? penHover.time - dwell.start : 0,
  });

  return { observePointer, releasePen, releaseContacts, route, getState };
}

// ---- installation ---------------------------------------------------------------

const POINTER_EVENTS = [
  "pointermove",
  "pointerdown",
  "pointerup",
  "pointercancel",
  "pointerenter",
  "pointerleave",
  "lostpointercapture",
] as const;

const installed = new WeakMap<Window, { router: WheelRouter; remove: () => void }>();

/** Installs the router once per window; a second call returns the same remover. */
export function installWheelRouter(
  win: Window = window,
  options: { hitTest?: HitTest } = {},
): () => void {
  const existing = installed.get(win);
  if (existing) return existing.remove;
  const router = createWheelRouter({ ...options, document: win.document });
  const onPointer = (event: Event) => router.observePointer(event as PointerEvent);
  const onWheel = (event: Event) => {
    router.route(event as WheelEvent);
  };
  // Element blurs do not bubble but do pass the window's capture phase; only
  // the window's own blur (focus left for another pane or application) counts.
  const onBlur = (event: Event) => {
    const target = event.target as object | null;
    if (!target || !("nodeType" in target)) router.releaseContacts();
  };
  for (const type of POINTER_EVENTS) win.addEventListener(type, onPointer, { capture: true });
  win.addEventListener("wheel", onWheel, { capture: true, passive: false });
  win.addEventListener("blur", onBlur, { capture: true });
  const remove = () => {
    if (installed.get(win)?.remove !== remove) return;
    installed.delete(win);
    for (const type of POINTER_EVENTS) win.removeEventListener(type, onPointer, { capture: true });
    win.removeEventListener("wheel", onWheel, { capture: true });
    win.removeEventListener("blur", onBlur, { capture: true });
  };
  installed.set(win, { router, remove });
  return remove;
}

/** The router installed in `win`, for diagnostics. */
export function installedWheelRouter(win: Window = window): WheelRouter | undefined {
  return installed.get(win)?.router;
}

export type WheelHandler = (data: WheelData, target: Element) => void;

/**
 * One handler for an element's own wheel events and for routed ones reaching
 * it; both are taken (default prevented, propagation stopped).
 */
export function listenWheelAndRouted(element: Element, handler: WheelHandler): () => void {
  const onWheel = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    handler(event as WheelEvent, event.target as Element);
  };
  const onRouted = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    handler((event as CustomEvent<WheelData>).detail, event.target as Element);
  };
  element.addEventListener("wheel", onWheel, { passive: false });
  element.addEventListener(ROUTED_WHEEL_EVENT, onRouted);
  return () => {
    element.removeEventListener("wheel", onWheel);
    element.removeEventListener(ROUTED_WHEEL_EVENT, onRouted);
  };
}
