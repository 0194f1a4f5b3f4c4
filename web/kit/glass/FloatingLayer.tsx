// Every menu, popover and floating panel renders into one layer at the root
// of the page, so no glass surface (whose backdrop filter makes a stacking
// context and a containing block) nor a clipping card around its trigger can
// hide or cut it. Each panel stacks at its band of the stacking table and is
// placed from its anchor's rect, inside the window.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type Ref,
  type RefObject,
  type SyntheticEvent,
} from "react";
import { createPortal } from "react-dom";
import { openCoveringOverlay } from "../../core/coveringOverlays";
import { placeFloating, type FloatingOptions, type FloatingRect } from "./floatingPlacement";

const LAYER_ID = "vel-floating-layer";

/** The layer, made once at the end of the body. */
export function floatingLayer(): HTMLElement {
  let layer = document.getElementById(LAYER_ID);
  if (!layer) {
    layer = document.createElement("div");
    layer.id = LAYER_ID;
    document.body.append(layer);
  }
  return layer;
}

/**
 * Where a panel opened from `from` renders: an open modal dialog lies in the
 * top layer above the page, so a panel opened inside one renders into it.
 */
export function floatingContainer(from: Element | null | undefined): HTMLElement {
  return from?.closest<HTMLElement>("dialog[open]") ?? floatingLayer();
}

/** The stacking bands a floating panel may take (behaviour.css names their levels). */
export type FloatingBand =
  | "popover"
  | "pen-panel"
  | "colour-popover"
  | "dock-menu"
  | "library-menu"
  | "context-menu"
  | "badge-menu";

const BAND_LEVELS: Readonly<Record<FloatingBand, string>> = {
  popover: "var(--z-popover)",
  "pen-panel": "var(--z-pen-panel)",
  "colour-popover": "var(--z-top-chrome)",
  "dock-menu": "var(--z-gate)",
  "library-menu": "var(--z-library-menu)",
  "context-menu": "var(--z-context-menu)",
  "badge-menu": "var(--z-badge-menu)",
};

export const bandLevel = (band: FloatingBand) => BAND_LEVELS[band];

/** What a panel is placed from: an element, a rect or a point turned into a rect. */
export type FloatingAnchor = Element | FloatingRect;

const rectOf = (anchor: FloatingAnchor): FloatingRect =>
  anchor instanceof Element ? anchor.getBoundingClientRect() : anchor;

interface Placed {
  readonly left: number;
  readonly top: number;
  readonly maxHeight: number;
}

/**
 * Places `panel` from `anchor` now and again whenever the panel, the anchor or
 * the window changes size, or anything outside the panel scrolls.
 */
export function useFloatingPlacement(
  panel: RefObject<HTMLElement | null>,
  anchor: FloatingAnchor | null,
  options: FloatingOptions = {},
): Placed | null {
  const [placed, setPlaced] = useState<Placed | null>(null);
  const { side, align, gap, margin } = options;
  useLayoutEffect(() => {
    const el = panel.current;
    if (!el || !anchor) return;
    const run = () => {
      if (anchor instanceof Element && !anchor.isConnected) return;
      const at = placeFloating(
        rectOf(anchor),
        { width: el.offsetWidth, height: el.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
        {
          ...(side ? { side } : {}),
          ...(align ? { align } : {}),
          ...(gap !== undefined ? { gap } : {}),
          ...(margin !== undefined ? { margin } : {}),
        },
      );
      setPlaced((old) =>
        old && old.left === at.left && old.top === at.top && old.maxHeight === at.maxHeight
          ? old
          : { left: at.left, top: at.top, maxHeight: at.maxHeight },
      );
    };
    run();
    const sizes = new ResizeObserver(run);
    sizes.observe(el);
    if (anchor instanceof Element) sizes.observe(anchor);
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && el.contains(event.target))) run();
    };
    window.addEventListener("resize", run);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      sizes.disconnect();
      window.removeEventListener("resize", run);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [panel, anchor, side, align, gap, margin]);
  return placed;
}

export interface FloatingPanelProps extends HTMLAttributes<HTMLDivElement> {
  /** What the panel opens from; the panel stays hidden without one. */
  readonly anchor: FloatingAnchor | null;
  readonly band: FloatingBand;
  readonly placement?: FloatingOptions;
  /** Caps the panel's height to the room on its side (it scrolls inside). */
  readonly fitHeight?: boolean;
  /** Called for a press outside the panel and its anchor, and for Escape. */
  readonly onDismiss?: () => void;
  readonly ref?: Ref<HTMLDivElement>;
  readonly children?: ReactNode;
}

function useDismiss(
  panel: RefObject<HTMLElement | null>,
  anchor: FloatingAnchor | null,
  onDismiss: (() => void) | undefined,
) {
  const latest = useRef(onDismiss);
  useLayoutEffect(() => {
    latest.current = onDismiss;
  });
  const wanted = onDismiss !== undefined;
  useEffect(() => {
    if (!wanted) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (panel.current?.contains(target)) return;
      if (anchor instanceof Element && anchor.contains(target)) return;
      latest.current?.();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      latest.current?.();
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [wanted, panel, anchor]);
}

// React hands events of a portal to the components around it: a press in a
// menu must not reach the canvas or pane it was opened from.
const CONTAINED_EVENTS = [
  "onPointerDown",
  "onPointerUp",
  "onPointerMove",
  "onMouseDown",
  "onMouseUp",
  "onClick",
  "onDoubleClick",
  "onContextMenu",
  "onTouchStart",
  "onWheel",
  "onDragStart",
] as const;

type Handlers = Partial<Record<(typeof CONTAINED_EVENTS)[number], (event: SyntheticEvent) => void>>;

function contained(props: Handlers): Handlers {
  const out: Handlers = {};
  for (const name of CONTAINED_EVENTS) {
    const own = props[name];
    out[name] = (event) => {
      own?.(event);
      event.stopPropagation();
    };
  }
  return out;
}

/** A panel in the floating layer, placed from its anchor; unseen until placed. */
export function FloatingPanel({
  anchor,
  band,
  placement,
  fitHeight,
  onDismiss,
  ref,
  style,
  children,
  ...rest
}: FloatingPanelProps) {
  const own = useRef<HTMLDivElement | null>(null);
  const setRef = useCallback(
    (node: HTMLDivElement | null) => {
      own.current = node;
      if (typeof ref === "function") return ref(node);
      if (ref) (ref as RefObject<HTMLDivElement | null>).current = node;
    },
    [ref],
  );
  const placed = useFloatingPlacement(own, anchor, placement);
  useDismiss(own, anchor, onDismiss);
  // A native web pane is drawn above the page: it steps aside while the panel meets it.
  useEffect(
    () =>
      openCoveringOverlay(() => {
        const box = own.current?.getBoundingClientRect();
        return box ?? { left: 0, top: 0, right: 0, bottom: 0 };
      }),
    [],
  );
  const from = anchor instanceof Element ? anchor : null;
  const dark = from?.closest('[data-glass-tone="dark"]') != null;
  const position: CSSProperties = {
    ...style,
    position: "fixed",
    right: "auto",
    bottom: "auto",
    margin: 0,
    zIndex: bandLevel(band),
    left: placed?.left ?? 0,
    top: placed?.top ?? 0,
    // Unplaced it stays focusable (a menu focuses its first item as it opens).
    ...(placed ? {} : { opacity: 0, pointerEvents: "none" }),
    ...(fitHeight && placed ? { maxHeight: placed.maxHeight, overflowY: "auto" } : {}),
  };
  return createPortal(
    <div
      data-glass-tone={dark ? "dark" : undefined}
      {...rest}
      {...contained(rest as Handlers)}
      ref={setRef}
      data-floating-band={band}
      style={position}
    >
      {children}
    </div>,
    floatingContainer(from),
  );
}

/** A panel that places itself: renders into the layer at its band. */
export function FloatingPortal({
  from,
  children,
}: {
  readonly from?: Element | null;
  readonly children: ReactNode;
}) {
  return createPortal(children, floatingContainer(from));
}
