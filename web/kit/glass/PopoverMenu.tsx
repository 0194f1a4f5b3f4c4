import {
  useEffect,
  useEffectEvent,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
} from "react";
import { openCoveringOverlay } from "../../core/coveringOverlays";
import { RefractBackdrop } from "./GlassSurface";

export interface PopoverMenuProps {
  label: string;
  trigger: ReactNode;
  children?: ReactNode;
  align?: "start" | "end";
  className?: string;
  onClose?: () => void;
  disabled?: boolean;
  triggerClassName?: string;
  /** Extra classes of the open panel. */
  panelClassName?: string;
  closeOnSelect?: boolean;
}

/** A select inside the panel shows its menu in a portal; a press there is not outside. */
function inOwnSelectMenu(root: HTMLElement | null, target: Node | null): boolean {
  const host = target instanceof Element ? target.closest(".lg-select-portal-host") : null;
  const list = host?.querySelector<HTMLElement>('[role="listbox"][id]');
  return (
    !!root && !!list && root.querySelector(`[aria-controls="${CSS.escape(list.id)}"]`) !== null
  );
}

export function PopoverMenu({
  label,
  trigger,
  children,
  align = "start",
  className,
  onClose,
  disabled,
  triggerClassName,
  panelClassName,
  closeOnSelect,
}: PopoverMenuProps) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const close = (refocus: boolean) => {
    setOpen(false);
    onClose?.();
    if (refocus) triggerRef.current?.focus({ preventScroll: true });
  };
  const closeFromOutside = useEffectEvent(close);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (rootRef.current?.contains(target) || inOwnSelectMenu(rootRef.current, target)) return;
      closeFromOutside(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      closeFromOutside(true);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    // A native web pane under the open panel would hide it.
    const uncover = openCoveringOverlay(() => {
      const panel = rootRef.current?.querySelector(".vel-popover-panel");
      return panel ? panel.getBoundingClientRect() : { left: 0, top: 0, right: 0, bottom: 0 };
    });
    return () => {
      uncover();
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  const onPanelClick = (event: MouseEvent<HTMLDivElement>) => {
    if (!closeOnSelect) return;
    const item = (event.target as Element).closest("button[data-menu-item]");
    if (item && event.currentTarget.contains(item)) close(false);
  };

  return (
    <div ref={rootRef} className={className ? `vel-popover ${className}` : "vel-popover"}>
      <button
        ref={triggerRef}
        type="button"
        className={triggerClassName ?? `vel-popover-trigger${open ? " is-open" : ""}`}
        aria-label={label}
        aria-haspopup="true"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => (open ? close(false) : setOpen(true))}
      >
        {trigger}
      </button>
      {open ? (
        <div
          role="group"
          aria-label={label}
          className={`vel-popover-panel lg-modal lg-popover-glass vel-material-l2 vel-popover-${align}${
            panelClassName ? ` ${panelClassName}` : ""
          }`}
          onClick={onPanelClick}
        >
          <RefractBackdrop bucket="card" />
          {children}
        </div>
      ) : null}
    </div>
  );
}
