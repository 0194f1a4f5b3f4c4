// A select whose menu is a glass popover. Focus stays on the trigger (a
// combobox) while the highlight moves through the listbox.
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { ChevronDown } from "lucide-react";
import { GlassSurface, RefractBackdrop } from "./GlassSurface";
import { extendTypeAhead, findTypeAheadMatch, placeMenu, type TypeAheadState } from "./selectLogic";

export interface GlassSelectOption<T extends string> {
  value: T;
  label: ReactNode;
  textValue?: string;
  disabled?: boolean;
}

export interface GlassSelectProps<T extends string> {
  value: T | undefined;
  options: readonly GlassSelectOption<T>[];
  onChange: (value: T) => void;
  placeholder?: string;
  ariaLabel?: string;
  ariaLabelledBy?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  size?: "sm" | "md";
  fullWidth?: boolean;
  align?: "start" | "end";
  className?: string;
  menuClassName?: string;
}

function optionText<T extends string>(option: GlassSelectOption<T>): string {
  if (option.textValue !== undefined) return option.textValue;
  if (typeof option.label === "string" || typeof option.label === "number")
    return String(option.label);
  return String(option.value);
}

function supportsPopover(element: HTMLElement): boolean {
  return typeof element.showPopover === "function";
}

/**
 * WebKit leaves a modal dialog's content deaf to the pointer once a popover
 * inside it has left the top layer; showing the dialog again restores it.
 * The focus and the dialog's own open state stay as they were.
 */
function remodal(dialog: HTMLDialogElement): void {
  if (!dialog.isConnected || !dialog.matches(":modal")) return;
  const focused = document.activeElement;
  // Its entrance is long over: showing it again must not play it twice.
  dialog.style.animation = "none";
  dialog.close();
  dialog.showModal();
  if (focused instanceof HTMLElement && dialog.contains(focused))
    focused.focus({ preventScroll: true });
}

export function GlassSelect<T extends string>({
  value,
  options,
  onChange,
  placeholder,
  ariaLabel,
  ariaLabelledBy,
  disabled = false,
  autoFocus,
  size = "md",
  fullWidth,
  align = "start",
  className,
  menuClassName,
}: GlassSelectProps<T>) {
  const listId = useId();
  const triggerRef = useRef<HTMLButtonElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typeAhead = useRef<TypeAheadState | undefined>(undefined);
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const [darkTone, setDarkTone] = useState(false);

  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const enabledFrom = (start: number, step: 1 | -1): number => {
    for (let offset = 0; offset < options.length; offset++) {
      const index = (((start + step * offset) % options.length) + options.length) % options.length;
      if (!options[index]!.disabled) return index;
    }
    return -1;
  };

  const openMenu = (fromEnd = false) => {
    const trigger = triggerRef.current;
    if (!trigger || disabled) return;
    setContainer(trigger.closest<HTMLElement>("dialog[open]") ?? document.body);
    setDarkTone(trigger.closest('[data-glass-tone="dark"]') !== null);
    const initial =
      selected && !selected.disabled
        ? selectedIndex
        : enabledFrom(fromEnd ? options.length - 1 : 0, fromEnd ? -1 : 1);
    setHighlight(initial);
    typeAhead.current = undefined;
    setOpen(true);
  };

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) triggerRef.current?.focus({ preventScroll: true });
  }, []);

  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    close(true);
    if (option.value !== value) onChange(option.value);
  };

  // A select disabled while open closes at once, in the same render.
  if (disabled && open) setOpen(false);

  // Placement: again on every size change, window resize and outside scroll.
  useLayoutEffect(() => {
    if (!open) return;
    const host = hostRef.current;
    const menu = menuRef.current;
    const trigger = triggerRef.current;
    if (!host || !menu || !trigger) return;
    if (supportsPopover(host) && !host.matches(":popover-open")) host.showPopover();
    const place = () => {
      const rect = trigger.getBoundingClientRect();
      menu.style.width = "";
      const list = listRef.current;
      const hidden = list ? Math.max(0, list.scrollHeight - list.clientHeight) : 0;
      const placed = placeMenu({
        trigger: rect,
        menuWidth: menu.offsetWidth,
        neededHeight: menu.offsetHeight + hidden,
        viewportWidth: window.innerWidth,
        viewportHeight: window.innerHeight,
        align,
        rtl: getComputedStyle(trigger).direction === "rtl",
      });
      menu.dataset.placement = placed.placement;
      menu.style.setProperty("--lg-select-available-height", `${placed.availableHeight}px`);
      menu.style.left = `${placed.left}px`;
      menu.style.width = `${placed.width}px`;
      if (placed.placement === "bottom") {
        menu.style.top = `${placed.edge}px`;
        menu.style.bottom = "";
      } else {
        menu.style.top = "";
        menu.style.bottom = `${window.innerHeight - placed.edge}px`;
      }
    };
    place();
    const sizes = new ResizeObserver(place);
    sizes.observe(trigger);
    sizes.observe(menu);
    const onScroll = (event: Event) => {
      if (!(event.target instanceof Node && menu.contains(event.target))) place();
    };
    window.addEventListener("resize", place);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      sizes.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", onScroll, true);
      if (container instanceof HTMLDialogElement) remodal(container);
    };
  }, [open, align, container]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (triggerRef.current?.contains(target) || menuRef.current?.contains(target)) return;
      close(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [open, close]);

  useEffect(() => {
    if (!open || highlight < 0) return;
    listRef.current
      ?.querySelector(`[data-index="${highlight}"]`)
      ?.scrollIntoView({ block: "nearest" });
  }, [open, highlight]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open) {
      if (["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) {
        event.preventDefault();
        openMenu(event.key === "ArrowUp");
      }
      return;
    }
    switch (event.key) {
      case "Tab":
        close(false);
        return;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        return;
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((current) =>
          enabledFrom(current < 0 ? (step === 1 ? 0 : -1) : current + step, step),
        );
        return;
      }
      case "Home":
        event.preventDefault();
        setHighlight(enabledFrom(0, 1));
        return;
      case "End":
        event.preventDefault();
        setHighlight(enabledFrom(options.length - 1, -1));
        return;
      case "Enter":
      case " ":
        event.preventDefault();
        choose(highlight);
        return;
    }
    if (event.key.length === 1 && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const now = performance.now();
      const text = extendTypeAhead(typeAhead.current, event.key, now);
      typeAhead.current = { text, at: now };
      const match = findTypeAheadMatch(
        options.map((option) => ({ text: optionText(option), disabled: option.disabled })),
        highlight,
        text,
      );
      if (match >= 0) setHighlight(match);
    }
  };

  const triggerClasses = [
    "lg-control",
    "lg-select-trigger",
    size === "sm" && "is-sm",
    fullWidth && "is-full-width",
    open && "is-open",
    className,
  ]
    .filter(Boolean)
    .join(" ");
  const activeId = open && highlight >= 0 ? `${listId}-${highlight}` : undefined;
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        role="combobox"
        className={triggerClasses}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={activeId}
        aria-label={ariaLabel}
        aria-labelledby={ariaLabelledBy}
        disabled={disabled}
        autoFocus={autoFocus}
        onClick={() => (open ? close(false) : openMenu())}
        onKeyDown={onKeyDown}
      >
        <RefractBackdrop bucket="pill-sm" />
        <span className="lg-select-value" data-placeholder={selected ? undefined : ""}>
          {selected ? selected.label : (placeholder ?? "")}
        </span>
        <ChevronDown className="lg-select-chevron" size={14} aria-hidden="true" />
      </button>
      {open && container
        ? createPortal(
            <div ref={hostRef} className="lg-select-portal-host" popover="manual">
              <GlassSurface
                ref={menuRef}
                tier="control"
                bucket="card"
                darkTone={darkTone}
                className={menuClassName ? `lg-select-menu ${menuClassName}` : "lg-select-menu"}
              >
                <div
                  ref={listRef}
                  id={listId}
                  role="listbox"
                  aria-label={ariaLabel}
                  className="lg-select-list"
                >
                  {options.map((option, index) => (
                    <div
                      key={option.value}
                      id={`${listId}-${index}`}
                      role="option"
                      data-index={index}
                      aria-selected={index === selectedIndex}
                      aria-disabled={option.disabled || undefined}
                      className={[
                        "lg-select-option",
                        index === highlight && "is-highlighted",
                        index === selectedIndex && "is-selected",
                      ]
                        .filter(Boolean)
                        .join(" ")}
                      onMouseMove={() =>
                        !option.disabled && highlight !== index && setHighlight(index)
                      }
                      onClick={() => choose(index)}
                    >
                      {option.label}
                    </div>
                  ))}
                </div>
              </GlassSurface>
            </div>,
            container,
          )
        : null}
    </>
  );
}
