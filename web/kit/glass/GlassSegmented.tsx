import { useEffect, useEffectEvent, useRef, type KeyboardEvent, type ReactNode } from "react";
import { attachLiquidLens } from "./liquidLens";

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
  ariaLabel?: string;
  title?: string;
  disabled?: boolean;
  attributes?: Record<string, string>;
}

export interface GlassSegmentedProps<T extends string> {
  options: readonly SegmentedOption<T>[];
  value: T;
  onChange: (value: T) => void;
  compact?: boolean;
  stretch?: boolean;
  ariaLabel?: string;
  className?: string;
}

export function GlassSegmented<T extends string>({
  options,
  value,
  onChange,
  compact,
  stretch,
  ariaLabel,
  className,
}: GlassSegmentedProps<T>) {
  const groupRef = useRef<HTMLDivElement>(null);
  // The lens lives as long as the group; it picks with the props of the moment.
  const onDragSelect = useEffectEvent((item: HTMLElement) => {
    const option = options[Number(item.dataset.optionIndex)];
    if (option && !option.disabled && option.value !== value) onChange(option.value);
  });

  useEffect(() => {
    const group = groupRef.current;
    if (!group) return;
    const lens = attachLiquidLens(group, { onDragSelect: (item) => onDragSelect(item) });
    return () => lens?.destroy();
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    const step = event.key === "ArrowRight" ? 1 : -1;
    const current = options.findIndex((option) => option.value === value);
    for (let offset = 1; offset <= options.length; offset++) {
      const index =
        (((current + step * offset) % options.length) + options.length) % options.length;
      const option = options[index]!;
      if (option.disabled) continue;
      event.preventDefault();
      if (option.value !== value) onChange(option.value);
      groupRef.current?.querySelector<HTMLElement>(`[data-option-index="${index}"]`)?.focus();
      return;
    }
  };

  const classes = ["lg-segmented", compact && "is-compact", stretch && "is-stretch", className]
    .filter(Boolean)
    .join(" ");
  const checkedIndex = options.findIndex((option) => option.value === value);
  return (
    <div
      ref={groupRef}
      role="radiogroup"
      aria-label={ariaLabel}
      className={classes}
      style={
        stretch ? { gridTemplateColumns: `repeat(${options.length}, minmax(0, 1fr))` } : undefined
      }
      onKeyDown={onKeyDown}
    >
      <span className="lg-sel-lens lg-segmented-lens" aria-hidden="true" />
      {options.map((option, index) => {
        const selected = index === checkedIndex;
        return (
          <button
            key={option.value}
            {...option.attributes}
            type="button"
            role="radio"
            aria-checked={selected}
            aria-label={option.ariaLabel}
            title={option.title}
            disabled={option.disabled}
            tabIndex={selected || (checkedIndex < 0 && index === 0) ? 0 : -1}
            data-option-index={index}
            className={selected ? "lg-segment is-active" : "lg-segment"}
            onClick={() => option.value !== value && onChange(option.value)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
