// Keeps a native web pane over its placeholder element: one bounds call in
// flight at a time, the last rectangle wins, and the zero rectangle while the
// pane is frozen or a page overlay covers it.
import { isCovered, onCoveringOverlays } from "../../core/coveringOverlays";
import type { Anchor, Bounds, WebPaneAction, WebPaneFacade } from "../../platform/adapter";

export const ZERO_BOUNDS: Bounds = Object.freeze({ x: 0, y: 0, width: 0, height: 0 });
export const PANE_CLOSED = "Web pane closed";
const WATCHED_ATTRIBUTES = ["class", "style", "hidden"];

export interface NavigationReport {
  readonly url: string;
  readonly canGoBack: boolean;
  readonly canGoForward: boolean;
}

export interface WebPaneTracker {
  navigate(url: string): Promise<unknown>;
  control(action: WebPaneAction): Promise<unknown>;
  openExternal(): Promise<unknown>;
  seek(anchor: Anchor): Promise<unknown>;
  getAnchor(): Promise<Anchor>;
  capture(): Promise<string>;
  freeze(frozen: boolean): void;
  dispose(): void;
}

/** The part of the element inside the window, in whole pixels; zero when none is. */
export function visibleClientRect(element: Element): Bounds {
  const rect = element.getBoundingClientRect();
  const x = Math.max(0, Math.ceil(rect.left));
  const y = Math.max(0, Math.ceil(rect.top));
  const width = Math.min(window.innerWidth, Math.floor(rect.right)) - x;
  const height = Math.min(window.innerHeight, Math.floor(rect.bottom)) - y;
  return width > 0 && height > 0 ? { x, y, width, height } : ZERO_BOUNDS;
}

const sameBounds = (a: Bounds | null, b: Bounds) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

const isZero = (b: Bounds) => b.width <= 0 || b.height <= 0;

/** A report the host sent, when it has the report's shape. */
export function readNavigationReport(value: unknown): NavigationReport | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const { url, canGoBack, canGoForward } = value as Record<string, unknown>;
  if (typeof url !== "string") return undefined;
  return { url, canGoBack: canGoBack === true, canGoForward: canGoForward === true };
}

export function trackWebPane(
  facade: WebPaneFacade,
  element: HTMLElement,
  url: string,
  onError: () => void,
  onNavigation: (report: NavigationReport) => void,
): WebPaneTracker {
  const paneId = crypto.randomUUID();
  let disposed = false;
  let frozen = false;
  let opening = false;
  let opened = false;
  let frame: number | null = null;
  let inFlight = false;
  let wanted = false;
  let lastSent: Bounds | null = null;
  let settleOpen!: (ok: boolean) => void;
  const openSettled = new Promise<boolean>((resolve) => (settleOpen = resolve));

  const covered = (rect: Bounds) =>
    isCovered({
      left: rect.x,
      top: rect.y,
      right: rect.x + rect.width,
      bottom: rect.y + rect.height,
    });

  const tryOpen = () => {
    if (opening || frozen) return;
    const rect = visibleClientRect(element);
    if (isZero(rect) || covered(rect)) return;
    opening = true;
    lastSent = rect;
    facade
      .open(paneId, url, rect, (value) => {
        const report = readNavigationReport(value);
        if (report && !disposed) onNavigation(report);
      })
      .then(
        () => {
          if (disposed) {
            void facade.close(paneId).catch(() => undefined);
            settleOpen(false);
            return;
          }
          opened = true;
          settleOpen(true);
          schedule();
        },
        () => {
          settleOpen(false);
          if (!disposed) onError();
        },
      );
  };

  const update = () => {
    frame = null;
    if (disposed) return;
    if (!opened) {
      tryOpen();
      return;
    }
    const visible = visibleClientRect(element);
    const rect = frozen || covered(visible) ? ZERO_BOUNDS : visible;
    if (sameBounds(lastSent, rect)) return;
    lastSent = rect;
    inFlight = true;
    facade.setBounds(paneId, rect).then(
      () => settle(),
      () => {
        settle();
        if (!disposed) onError();
      },
    );
  };

  const settle = () => {
    inFlight = false;
    if (wanted) {
      wanted = false;
      schedule();
    }
  };

  function schedule() {
    if (disposed) return;
    if (inFlight) {
      wanted = true;
      return;
    }
    if (frame === null) frame = requestAnimationFrame(update);
  }

  const onScroll = (event: Event) => {
    const target = event.target;
    if (!(target instanceof Node) || target.contains(element)) schedule();
  };
  const resizeObserver = new ResizeObserver(() => schedule());
  resizeObserver.observe(element);
  const mutationObserver = new MutationObserver(() => schedule());
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    mutationObserver.observe(node, {
      childList: true,
      attributes: true,
      attributeFilter: WATCHED_ATTRIBUTES,
    });
    if (node === document.body) break;
  }
  window.addEventListener("resize", schedule);
  window.addEventListener("scroll", onScroll, true);
  const stopOverlays = onCoveringOverlays(schedule);
  tryOpen();

  const whenOpen = async <T>(call: () => Promise<T>): Promise<T> => {
    if (disposed || !(await openSettled) || disposed) throw new Error(PANE_CLOSED);
    return call();
  };

  return {
    navigate: (next) => whenOpen(() => facade.navigate(paneId, next)),
    control: (action) => whenOpen(() => facade.control(paneId, action)),
    openExternal: () => whenOpen(() => facade.openExternal(paneId)),
    seek: (anchor) => whenOpen(() => facade.seekAnchor(paneId, anchor)),
    getAnchor: () => whenOpen(() => facade.getAnchor(paneId)),
    capture: () => whenOpen(() => facade.captureRegion(paneId)),
    freeze(flag) {
      if (frozen === flag) return;
      frozen = flag;
      schedule();
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      resizeObserver.disconnect();
      mutationObserver.disconnect();
      window.removeEventListener("resize", schedule);
      window.removeEventListener("scroll", onScroll, true);
      stopOverlays();
      settleOpen(false);
      if (opened) void facade.close(paneId).catch(() => undefined);
    },
  };
}
