// A switch that toggles on click and follows a finger dragged across it; a
// short "droplet" swell shows after every change.
import { useEffect, useId, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { RefractBackdrop } from "../glass/GlassSurface";

export const DROPLET_PULSE_MS = 220;
export const SWITCH_DRAG_THRESHOLD_PX = 3;
export const SWITCH_THUMB_TRAVEL_PX = 18;

export interface GlassSwitchProps {
  id?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
  ariaLabel?: string;
  disabled?: boolean;
  forceDropletOpen?: boolean;
  className?: string;
}

interface Drag {
  pointerId: number;
  startX: number;
  value: boolean;
  dragged: boolean;
}

export function GlassSwitch({
  id,
  checked,
  onChange,
  label,
  ariaLabel,
  disabled = false,
  forceDropletOpen = false,
  className,
}: GlassSwitchProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const trackRef = useRef<HTMLSpanElement>(null);
  const drag = useRef<Drag | null>(null);
  const suppressClick = useRef(false);
  const pulseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [dragging, setDragging] = useState(false);
  const [pulsing, setPulsing] = useState(false);

  useEffect(() => () => clearTimeout(pulseTimer.current), []);

  const pulse = () => {
    clearTimeout(pulseTimer.current);
    setPulsing(true);
    pulseTimer.current = setTimeout(() => setPulsing(false), DROPLET_PULSE_MS);
  };

  const sideOf = (clientX: number): boolean | undefined => {
    const rect = trackRef.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return undefined;
    return clientX >= rect.left + rect.width / 2;
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLInputElement>) => {
    if (disabled || !event.isPrimary || event.button !== 0) return;
    drag.current = {
      pointerId: event.pointerId,
      startX: event.clientX,
      value: checked,
      dragged: false,
    };
    setDragging(true);
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLInputElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    if (!current.dragged && Math.abs(event.clientX - current.startX) > SWITCH_DRAG_THRESHOLD_PX)
      current.dragged = true;
    if (!current.dragged) return;
    const side = sideOf(event.clientX);
    if (side !== undefined && side !== current.value) {
      current.value = side;
      onChange(side);
    }
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLInputElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    drag.current = null;
    setDragging(false);
    if (current.dragged) {
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const side = sideOf(event.clientX);
      if (side !== undefined && side !== current.value) onChange(side);
    }
    pulse();
  };

  const onPointerAbort = (event: ReactPointerEvent<HTMLInputElement>) => {
    if (!drag.current || drag.current.pointerId !== event.pointerId) return;
    drag.current = null;
    setDragging(false);
  };

  const onInputChange = (event: React.ChangeEvent<HTMLInputElement>) => {
    // after a drag the browser's click would flip the value back; the
    // controlled input is restored to `checked` when nothing is reported
    if (suppressClick.current || disabled) {
      suppressClick.current = false;
      return;
    }
    onChange(event.target.checked);
    pulse();
  };

  const open = dragging || pulsing || forceDropletOpen;
  return (
    <span className="liquid-switch-control">
      <span
        ref={trackRef}
        className={className ? `lg-switch ${className}` : "lg-switch"}
        data-checked={checked ? "true" : "false"}
      >
        <input
          id={inputId}
          type="checkbox"
          role="switch"
          className={open ? "lg-switch-input is-liquid-open" : "lg-switch-input"}
          checked={checked}
          disabled={disabled}
          aria-label={ariaLabel}
          onChange={onInputChange}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerAbort}
          onLostPointerCapture={onPointerAbort}
        />
        <span
          className="lg-switch-thumb"
          style={
            {
              "--switch-thumb-x": checked ? `${SWITCH_THUMB_TRAVEL_PX}px` : "0px",
            } as React.CSSProperties
          }
        >
          <RefractBackdrop bucket="droplet" />
        </span>
      </span>
      {label !== undefined ? (
        <label className="liquid-switch-label" htmlFor={inputId}>
          {label}
        </label>
      ) : null}
    </span>
  );
}
