// The liquid lens: a glass pill that glides between the items of a group on
// springs, swells while pressed and stretches while dragged across items.
import { DRAG, PRESS, SLIDE, stepSpring, type SpringState } from "./spring";

export interface LiquidLensOptions {
  lensSelector?: string;
  activeSelector?: string;
  itemSelector?: string;
  axis?: "x" | "y";
  trackPointer?: boolean;
  onDragSelect?: (item: HTMLElement) => void;
}

export interface LiquidLens {
  sync(animate: boolean): void;
  setLiquidPreview(open: boolean): void;
  destroy(): void;
}

const DEFAULT_LENS = ":scope > .lg-seg, :scope > .lg-sel-lens, :scope > .lg-segmented-lens";
const DEFAULT_ACTIVE =
  '[aria-pressed="true"], [aria-checked="true"], [aria-current="page"], .is-active';
const DEFAULT_ITEMS = "button:not(:disabled)";
const WATCHED_ATTRIBUTES = [
  "aria-pressed",
  "aria-checked",
  "aria-current",
  "data-active",
  "disabled",
];
const DRAG_START_PX = 7;
const CLOSE_AFTER_PRESS_MS = 120;
const REOPEN_WHILE_HELD_MS = 90;
const MIN_DT = 0.004;
const MAX_DT = 0.04;
const PRESS_GROW = 1.04;
const DRAG_ALONG = 1.12;
const DRAG_ACROSS = 1.32;

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The item's box relative to the container. */
export function boxInContainer(container: HTMLElement, item: HTMLElement): Box {
  let x = 0;
  let y = 0;
  let node: HTMLElement | null = item;
  while (node && node !== container) {
    x += node.offsetLeft;
    y += node.offsetTop;
    node = node.offsetParent as HTMLElement | null;
  }
  if (node === container) return { x, y, width: item.offsetWidth, height: item.offsetHeight };
  // The container is not in the item's offset-parent chain: use client boxes,
  // undoing the container's own scale and adding its scroll.
  const outer = container.getBoundingClientRect();
  const inner = item.getBoundingClientRect();
  const scaleX = container.offsetWidth ? outer.width / container.offsetWidth : 1;
  const scaleY = container.offsetHeight ? outer.height / container.offsetHeight : 1;
  return {
    x: (inner.left - outer.left) / (scaleX || 1) + container.scrollLeft,
    y: (inner.top - outer.top) / (scaleY || 1) + container.scrollTop,
    width: inner.width / (scaleX || 1),
    height: inner.height / (scaleY || 1),
  };
}

export function attachLiquidLens(
  container: HTMLElement,
  options: LiquidLensOptions = {},
): LiquidLens | undefined {
  const lens = container.querySelector<HTMLElement>(options.lensSelector ?? DEFAULT_LENS);
  if (!lens) return undefined;
  const activeSelector = options.activeSelector ?? DEFAULT_ACTIVE;
  const itemSelector = options.itemSelector ?? DEFAULT_ITEMS;
  const axis = options.axis ?? "x";
  const win = container.ownerDocument.defaultView!;

  const springs: Record<keyof Box, SpringState> = {
    x: { x: 0, v: 0 },
    y: { x: 0, v: 0 },
    width: { x: 0, v: 0 },
    height: { x: 0, v: 0 },
  };
  let target: Box | undefined;
  let frame = 0;
  let lastFrame: number | undefined;
  let pressed = false;
  let dragging = false;
  let preview = false;
  let press: { id: number; x: number; y: number } | undefined;
  let dragItem: HTMLElement | undefined;
  let swallowClick = false;
  let closeTimer: ReturnType<typeof setTimeout> | undefined;
  let reopenTimer: ReturnType<typeof setTimeout> | undefined;

  const activeItem = () => container.querySelector<HTMLElement>(activeSelector);

  const apply = () => {
    lens.style.width = `${springs.width.x}px`;
    lens.style.height = `${springs.height.x}px`;
    lens.style.transform = `translate(${springs.x.x}px, ${springs.y.x}px)`;
  };

  const setOpen = (open: boolean) => lens.classList.toggle("is-liquid-open", open);

  const goals = (): Box | undefined => {
    if (!target) return undefined;
    let widthFactor = 1;
    let heightFactor = 1;
    if (dragging) {
      widthFactor = axis === "x" ? DRAG_ALONG : DRAG_ACROSS;
      heightFactor = axis === "x" ? DRAG_ACROSS : DRAG_ALONG;
    } else if (pressed) {
      widthFactor = heightFactor = PRESS_GROW;
    }
    const width = target.width * widthFactor;
    const height = target.height * heightFactor;
    // grow around the item's centre
    return {
      x: target.x - (width - target.width) / 2,
      y: target.y - (height - target.height) / 2,
      width,
      height,
    };
  };

  const tick = (now: number) => {
    frame = 0;
    const dt =
      lastFrame === undefined
        ? 1 / 60
        : Math.min(MAX_DT, Math.max(MIN_DT, (now - lastFrame) / 1000));
    lastFrame = now;
    const goal = goals();
    if (!goal) return;
    const preset = dragging ? DRAG : pressed ? PRESS : SLIDE;
    let moving = false;
    for (const key of ["x", "y", "width", "height"] as const) {
      moving = stepSpring(springs[key], goal[key], preset, dt) || moving;
    }
    apply();
    if (moving) {
      setOpen(true);
      frame = win.requestAnimationFrame(tick);
    } else {
      lastFrame = undefined;
      setOpen(pressed || dragging || preview);
    }
  };

  const animate = () => {
    if (!frame) frame = win.requestAnimationFrame(tick);
  };

  const jump = () => {
    const goal = goals();
    if (!goal) return;
    for (const key of ["x", "y", "width", "height"] as const) springs[key] = { x: goal[key], v: 0 };
    apply();
  };

  const retarget = (item: HTMLElement | null) => {
    if (!item) {
      lens.style.opacity = "0";
      target = undefined;
      return;
    }
    lens.style.opacity = "";
    const firstPlacement = target === undefined;
    target = boxInContainer(container, item);
    return firstPlacement;
  };

  const sync = (animated: boolean) => {
    const first = retarget(dragging && dragItem ? dragItem : activeItem());
    if (animated && !first) animate();
    else jump();
  };

  const itemAt = (x: number, y: number): HTMLElement | undefined => {
    for (const item of container.querySelectorAll<HTMLElement>(itemSelector)) {
      const rect = item.getBoundingClientRect();
      if (x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom) return item;
    }
    return undefined;
  };

  const clearTimers = () => {
    if (closeTimer) clearTimeout(closeTimer);
    if (reopenTimer) clearTimeout(reopenTimer);
    closeTimer = reopenTimer = undefined;
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || !event.isPrimary) return;
    const button = (event.target as Element | null)?.closest<HTMLElement>("button");
    const active = activeItem();
    const onActive = active && event.target instanceof Node && active.contains(event.target);
    const item = button && container.contains(button) ? button : onActive ? active : null;
    if (
      !item ||
      (item as HTMLButtonElement).disabled ||
      item.getAttribute("aria-disabled") === "true"
    )
      return;
    clearTimers();
    press = { id: event.pointerId, x: event.clientX, y: event.clientY };
    pressed = true;
    setOpen(true);
    animate();
    reopenTimer = setTimeout(() => {
      if (press) {
        setOpen(true);
        animate();
      }
    }, REOPEN_WHILE_HELD_MS);
  };

  const onPointerMove = (event: PointerEvent) => {
    if (!press || event.pointerId !== press.id) return;
    if (!dragging && Math.hypot(event.clientX - press.x, event.clientY - press.y) > DRAG_START_PX) {
      dragging = true;
    }
    if (!dragging) return;
    const item = itemAt(event.clientX, event.clientY);
    if (item && item !== dragItem) {
      dragItem = item;
      options.onDragSelect?.(item);
    }
    if (dragItem) target = boxInContainer(container, dragItem);
    animate();
  };

  const endPress = (event: PointerEvent) => {
    if (!press || event.pointerId !== press.id) return;
    const wasDragging = dragging;
    press = undefined;
    pressed = false;
    dragging = false;
    dragItem = undefined;
    clearTimers();
    if (wasDragging) {
      swallowClick = event.type === "pointerup";
      setTimeout(() => (swallowClick = false), 0);
      sync(true);
    } else {
      animate();
      closeTimer = setTimeout(() => {
        closeTimer = undefined;
        if (!frame && !preview) setOpen(false);
      }, CLOSE_AFTER_PRESS_MS);
    }
  };

  const onClick = (event: MouseEvent) => {
    if (swallowClick) {
      swallowClick = false;
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    // the click handler of the item changes the active state first
    queueMicrotask(() => sync(true));
  };

  const resize = new ResizeObserver(() => sync(true));
  resize.observe(container);
  const mutations = new MutationObserver(() => sync(true));
  mutations.observe(container, {
    subtree: true,
    attributes: true,
    attributeFilter: WATCHED_ATTRIBUTES,
  });

  container.addEventListener("click", onClick, true);
  if (options.trackPointer ?? true) {
    container.addEventListener("pointerdown", onPointerDown);
    win.addEventListener("pointermove", onPointerMove);
    win.addEventListener("pointerup", endPress);
    win.addEventListener("pointercancel", endPress);
  }
  sync(false);

  return {
    sync,
    setLiquidPreview(open) {
      preview = open;
      setOpen(open || pressed || dragging || frame !== 0);
    },
    destroy() {
      if (frame) win.cancelAnimationFrame(frame);
      frame = 0;
      clearTimers();
      resize.disconnect();
      mutations.disconnect();
      container.removeEventListener("click", onClick, true);
      container.removeEventListener("pointerdown", onPointerDown);
      win.removeEventListener("pointermove", onPointerMove);
      win.removeEventListener("pointerup", endPress);
      win.removeEventListener("pointercancel", endPress);
      setOpen(false);
    },
  };
}
