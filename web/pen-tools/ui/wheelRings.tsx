// The rings of the wheel's plane: the quick-colour island of the daily stage,
// and the attribute arcs, hue track and lenses of the expanded stage.
import {
  useId,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { Pipette, Contrast } from "lucide-react";
import {
  attributeRange,
  formatSize,
  fractionToAttribute,
  attributeToFraction,
  MIXED_WHEEL_READOUT,
  PRISM_RANGE,
  snapAttribute,
  WHEEL_ATTRIBUTE_LABELS,
  type Attribute,
} from "../model/attributes";
import {
  colorRamp,
  NEUTRAL_GREYS,
  prismAngleOf,
  prismColor,
  quickColors,
  sameColor,
} from "../model/color";
import {
  arcPath,
  bandPath,
  EYEDROPPER_ANGLE,
  lensAngle,
  MONOCHROME_ANGLE,
  ORIENTATION_SPECS,
  planePosition,
  pointerToRingAngle,
  prismGradient,
  quickColorAngle,
  RING,
  SIZE_TRIGGER_ANGLE,
  type Orientation,
} from "../model/wheelGeometry";
import { useVelStore } from "../../store/useVelStore";
import type { PenBox } from "./usePenAttributeController";

export interface PlaneFrame {
  readonly orientation: Orientation;
  readonly scale: number;
  /** The stage's box in window coordinates. */
  readonly stage: { readonly left: number; readonly top: number };
}

export function at(radius: number, angle: number, o: Orientation): CSSProperties {
  const p = planePosition(radius, angle, o);
  return { left: p.x, top: p.y };
}

const RADIUS: Readonly<Record<Attribute, number>> = {
  size: RING.size,
  opacity: RING.opacity,
  smoothing: RING.smoothing,
};

/** The kind whose ranges apply: none while kinds are mixed. */
export function rangeKind(box: PenBox): string | undefined {
  return box.display.mixedKind ? undefined : box.display.kind;
}

export function readout(box: PenBox, attribute: Attribute): string {
  const d = box.display;
  const mixed =
    attribute === "size"
      ? d.mixedSize
      : attribute === "opacity"
        ? d.mixedOpacity
        : d.mixedSmoothing;
  if (mixed) return MIXED_WHEEL_READOUT;
  if (attribute === "size") {
    const kind = rangeKind(box);
    return `${formatSize(d.size, kind)} ${kind === "eraser" ? "px" : "pt"}`;
  }
  return `${Math.round(d[attribute] * 100)}%`;
}

export function QuickIsland({
  box,
  frame,
  onOpenArcs,
}: {
  box: PenBox;
  frame: PlaneFrame;
  onOpenArcs: () => void;
}) {
  const o = frame.orientation;
  const recent = useRecentColors();
  const colors = quickColors(recent).slice(0, 3);
  const colorOff = !box.availability.colorAvailable;
  return (
    <div className="rpw-island" role="group" aria-label="快捷墨水">
      <svg className="rpw-band" width="100%" height="100%" aria-hidden="true">
        <path d={bandPath(RING.quick, 64, 12, 78, o)} transform={originTransform(o)} />
      </svg>
      {colors.map((c, i) => (
        <button
          key={c}
          type="button"
          className="rpw-quick"
          style={{ ...at(RING.quick, quickColorAngle(i), o), background: c }}
          aria-label={`快捷墨水 ${c}`}
          title={c}
          aria-pressed={!box.display.mixedColor && sameColor(c, box.display.color)}
          disabled={colorOff}
          onClick={() => box.controller.applyColor(c)}
        />
      ))}
      <button
        type="button"
        className="rpw-size-trigger"
        data-hub-zone="size"
        style={at(RING.quick, SIZE_TRIGGER_ANGLE, o)}
        aria-label={`笔画粗细 ${readout(box, "size")}`}
        disabled={!box.availability.attributeAvailable.size}
        onClick={onOpenArcs}
      >
        {box.display.mixedSize ? MIXED_WHEEL_READOUT : readout(box, "size")}
      </button>
    </div>
  );
}

const useRecentColors = () => useVelStore((s) => s.recentColors);

export const originTransform = (o: Orientation) => {
  const spec = ORIENTATION_SPECS[o];
  return `translate(${spec.originX} ${spec.originY})`;
};

/** Follows a captured pointer to ring angles until it lifts, is cancelled or the window blurs. */
function useArcDrag(
  frame: PlaneFrame,
  range: readonly [number, number],
  onAngle: (angle: number, final: boolean) => void,
  onCancel: () => void,
) {
  const drag = useRef<(() => void) | null>(null);
  return (event: PointerEvent<Element>) => {
    if (event.button !== 0 || drag.current) return;
    event.preventDefault();
    const el = event.currentTarget;
    el.setPointerCapture?.(event.pointerId);
    const angleOf = (e: { clientX: number; clientY: number }) =>
      pointerToRingAngle(
        { x: e.clientX, y: e.clientY },
        frame.stage,
        frame.scale,
        frame.orientation,
        range[0],
        range[1],
      );
    onAngle(angleOf(event), false);
    const move = (e: globalThis.PointerEvent) => onAngle(angleOf(e), false);
    const up = (e: globalThis.PointerEvent) => {
      end();
      onAngle(angleOf(e), true);
    };
    const cancel = () => {
      end();
      onCancel();
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("blur", cancel);
      el.removeEventListener("lostpointercapture", lost);
      drag.current = null;
    };
    const lost = () => {
      if (drag.current) cancel();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("blur", cancel);
    drag.current = end;
    setTimeout(() => el.addEventListener("lostpointercapture", lost), 0);
  };
}

function AttributeArc({
  box,
  frame,
  attribute,
}: {
  box: PenBox;
  frame: PlaneFrame;
  attribute: Attribute;
}) {
  const o = frame.orientation;
  const spec = ORIENTATION_SPECS[o];
  const [m, h] = spec.sliderRange;
  const kind = rangeKind(box);
  const range = attributeRange(attribute, kind);
  const value = box.display[attribute];
  const fraction = Math.min(1, Math.max(0, attributeToFraction(attribute, kind, value)));
  const knob = h - (h - m) * fraction;
  const radius = RADIUS[attribute];
  const enabled = box.availability.attributeAvailable[attribute];
  const valueAt = (angle: number) =>
    snapAttribute(attribute, kind, fractionToAttribute(attribute, kind, (h - angle) / (h - m)));
  const onPointerDown = useArcDrag(
    frame,
    [m, h],
    (angle, final) => {
      const v = valueAt(angle);
      if (final) box.controller.commitScrub(attribute, v);
      else box.controller.scrub(attribute, v);
    },
    () => box.controller.commitScrub(attribute, null),
  );
  const onKeyDown = (event: KeyboardEvent) => {
    const step = range.step;
    const next =
      event.key === "ArrowUp" || event.key === "ArrowRight"
        ? value + step
        : event.key === "ArrowDown" || event.key === "ArrowLeft"
          ? value - step
          : event.key === "Home"
            ? range.min
            : event.key === "End"
              ? range.max
              : undefined;
    if (next === undefined) return;
    event.preventDefault();
    box.controller.commitScrub(attribute, snapAttribute(attribute, kind, next));
  };
  const label = WHEEL_ATTRIBUTE_LABELS[attribute];
  const end = planePosition(radius, h, o);
  const labelStyle: CSSProperties =
    spec.labelAlign === "left"
      ? { left: end.x + 10, top: end.y }
      : { left: end.x - 10, top: end.y, transform: "translate(-100%, -50%)" };
  return (
    <>
      <g
        className="rpw-arc"
        data-hub-zone={attribute}
        role="slider"
        tabIndex={enabled ? 0 : -1}
        aria-label={label}
        aria-valuemin={range.min}
        aria-valuemax={range.max}
        aria-valuenow={value}
        aria-valuetext={readout(box, attribute)}
        aria-disabled={!enabled}
        onKeyDown={enabled ? onKeyDown : undefined}
        transform={originTransform(o)}
      >
        <path className="rpw-arc-track" d={arcPath(radius, m, h, o)} />
        <path className="rpw-arc-fill" d={arcPath(radius, knob, h, o)} />
        <path
          className="rpw-arc-hit"
          d={arcPath(radius, m, h, o)}
          onPointerDown={enabled ? onPointerDown : undefined}
        />
        <circle
          className="rpw-arc-knob"
          cx={planePosition(radius, knob, o).x - spec.originX}
          cy={planePosition(radius, knob, o).y - spec.originY}
          r={7}
        />
      </g>
      <span className="rpw-arc-label" style={labelStyle} aria-hidden="true">
        {label} {readout(box, attribute)}
      </span>
    </>
  );
}

export interface HueMemory {
  readonly color: string;
  readonly angle: number;
  readonly base: string;
}

export function huePosition(memory: HueMemory | null, color: string): number {
  return memory && sameColor(memory.color, color) ? memory.angle : prismAngleOf(color);
}

export function ExpandedRings({
  box,
  frame,
  memory,
  setMemory,
  monochrome,
  setMonochrome,
  onEyedropper,
}: {
  box: PenBox;
  frame: PlaneFrame;
  memory: HueMemory | null;
  setMemory: (m: HueMemory) => void;
  monochrome: boolean;
  setMonochrome: (on: boolean) => void;
  onEyedropper: () => void;
}) {
  const o = frame.orientation;
  const color = box.display.color;
  const colorOn = box.availability.colorAvailable;
  const hue = huePosition(memory, color);
  const base = memory?.base ?? color;
  const lenses = monochrome ? NEUTRAL_GREYS : colorRamp(base);
  const [dragging, setDragging] = useState(false);
  const editing = box.selection !== undefined;
  const onHueDown = useArcDrag(
    frame,
    [PRISM_RANGE.min, PRISM_RANGE.max],
    (angle, final) => {
      const a = Math.round(angle / PRISM_RANGE.step) * PRISM_RANGE.step;
      const c = prismColor(a);
      setMemory({ color: c, angle: a, base: c });
      setMonochrome(false);
      setDragging(!final);
      if (!editing || final) box.controller.applyColor(c);
      else box.controller.previewColor(c);
    },
    () => {
      setDragging(false);
      box.controller.previewColor(null);
    },
  );
  const knob = planePosition(RING.prism, hue, o);
  const clipId = `rpw-hue-${useId().replace(/:/g, "")}`;
  return (
    <>
      <svg className="rpw-rings" width="100%" height="100%">
        {(["size", "opacity", "smoothing"] as const).map((a) => (
          <AttributeArc key={a} box={box} frame={frame} attribute={a} />
        ))}
      </svg>
      <div
        className="rpw-hue"
        data-hub-zone="hue"
        data-dragging={dragging || undefined}
        role="slider"
        tabIndex={colorOn ? 0 : -1}
        aria-label="棱镜色相滑轨"
        aria-valuemin={PRISM_RANGE.min}
        aria-valuemax={PRISM_RANGE.max}
        aria-valuenow={hue}
        aria-valuetext={color}
        aria-disabled={!colorOn}
        onPointerDown={colorOn ? onHueDown : undefined}
        style={{ background: prismGradient(o), clipPath: `url(#${clipId})` }}
      />
      <svg className="rpw-clip-defs" width="0" height="0" aria-hidden="true">
        <clipPath id={clipId}>
          <path d={bandPath(RING.prism, 10.5, 5, 85, o)} transform={originTransform(o)} />
        </clipPath>
      </svg>
      <span className="rpw-hue-knob" style={{ left: knob.x, top: knob.y, background: color }} />
      {lenses.map((c, i) => (
        <button
          key={`${i}-${c}`}
          type="button"
          className="rpw-lens"
          style={{ ...at(RING.lenses, lensAngle(i), o), background: c, "--i": i } as CSSProperties}
          aria-label={`墨水色阶 ${c}`}
          aria-pressed={!box.display.mixedColor && sameColor(c, color)}
          disabled={!colorOn}
          onClick={() => {
            box.controller.applyColor(c);
            setMemory({ color: c, angle: hue, base });
          }}
        />
      ))}
      <button
        type="button"
        className="rpw-lens-tool"
        style={at(RING.lenses, MONOCHROME_ANGLE, o)}
        aria-label="中性黑白灰"
        aria-pressed={monochrome}
        disabled={!colorOn}
        onClick={() => setMonochrome(!monochrome)}
      >
        <Contrast size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="rpw-lens-tool"
        style={at(RING.lenses, EYEDROPPER_ANGLE, o)}
        aria-label="画布吸管取色"
        disabled={!colorOn}
        onClick={onEyedropper}
      >
        <Pipette size={14} aria-hidden="true" />
      </button>
    </>
  );
}
