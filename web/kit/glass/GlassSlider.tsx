// A slider drawn as glass; a transparent native range input on top takes all
// input, so keyboard, touch and assistive technology behave natively.
import { useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { RefractBackdrop } from "./GlassSurface";

export interface GlassSliderProps {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  onCommit?: (value: number) => void;
  ticks?: readonly number[];
  ariaLabel?: string;
  accentColor?: string;
  disabled?: boolean;
  forceDropletOpen?: boolean;
  className?: string;
}

const LIQUID_KEYS = new Set([
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
  "Home",
  "End",
  "PageUp",
  "PageDown",
]);

export function sliderFraction(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(1, Math.max(0, (value - min) / (max - min)));
}

export function GlassSlider({
  value,
  min,
  max,
  step = 1,
  onChange,
  onCommit,
  ticks,
  ariaLabel,
  accentColor,
  disabled = false,
  forceDropletOpen = false,
  className,
}: GlassSliderProps) {
  const [active, setActive] = useState(false);
  const pending = useRef<number | undefined>(undefined);

  const end = () => {
    setActive(false);
    if (pending.current !== undefined) {
      const last = pending.current;
      pending.current = undefined;
      onCommit?.(last);
    }
  };

  const percent = (fraction: number) => `${fraction * 100}%`;
  const fraction = sliderFraction(value, min, max);
  const open = active || forceDropletOpen;
  const classes = ["lg-slider", open && "is-liquid-open", disabled && "is-disabled", className]
    .filter(Boolean)
    .join(" ");
  const style = (accentColor ? { "--slider-accent": accentColor } : {}) as CSSProperties;
  return (
    <div className={classes} style={style}>
      <div className="lg-slider-track">
        <div className="lg-slider-fill" style={{ width: percent(fraction) }} />
        {ticks?.map((tick) => (
          <span
            key={tick}
            className="lg-slider-tick"
            style={{ left: percent(sliderFraction(tick, min, max)) }}
          />
        ))}
      </div>
      <span className="lg-slider-thumb" style={{ left: percent(fraction) }}>
        <RefractBackdrop bucket="droplet" />
      </span>
      <input
        type="range"
        className="lg-slider-input"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-label={ariaLabel}
        onChange={(event) => {
          const next = Number(event.target.value);
          pending.current = next;
          onChange(next);
        }}
        onPointerDown={(event) => {
          if (event.button !== 0 || disabled) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          setActive(true);
        }}
        onPointerUp={end}
        onPointerCancel={end}
        onBlur={end}
        onKeyDown={(event: KeyboardEvent) => LIQUID_KEYS.has(event.key) && setActive(true)}
        onKeyUp={end}
      />
    </div>
  );
}
