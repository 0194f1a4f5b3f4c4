// The colour popover "调色板": a prism slider with the base's ramp, curated
// palettes and HSL sliders; a drag previews, lifting selects, cancel restores.
import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { Pipette, X } from "lucide-react";
import { bandLevel, FloatingPortal } from "../../kit/glass/FloatingLayer";
import { useVelStore } from "../../store/useVelStore";
import {
  colorRamp,
  CURATED_PALETTES,
  hslToHex,
  normalizeHexColor,
  PRISM_STOPS,
  quickColors,
  sameColor,
} from "../model/color";
import {
  fromSlider,
  SLIDER_RANGES,
  sliderKey,
  sliderValue,
  stateOf,
  withRampColor,
  type PopoverColorState,
  type PopoverSlider,
} from "../model/colorPopover";
import { placeColorPopover, type PopoverSide } from "../model/panelPlacement";
import { listenWheelAndRouted, wheelDeltaToPixels } from "../model/wheelRouting";
import { Eyedropper } from "./Eyedropper";
import { usePanelPlacement } from "./usePanelPlacement";
import type { PenBox } from "./usePenAttributeController";

const WIDTH = 300;
type Tab = "prism" | "curated" | "hsl";
const TABS: readonly { id: Tab; label: string }[] = [
  { id: "prism", label: "棱镜" },
  { id: "curated", label: "精选" },
  { id: "hsl", label: "HSL" },
];

function trackBackground(slider: PopoverSlider, s: PopoverColorState): string {
  const { h, s: sat, l } = s.hsl;
  switch (slider) {
    case "prism":
      return `linear-gradient(90deg, ${PRISM_STOPS.map((p) => `${p.color} ${((p.angle - 5) / 80) * 100}%`).join(", ")})`;
    case "h":
      return `linear-gradient(90deg, ${[0, 60, 120, 180, 240, 300, 360].map((d) => hslToHex(d, 100, 50)).join(", ")})`;
    case "s":
      return `linear-gradient(90deg, ${hslToHex(h, 0, l)}, ${hslToHex(h, 100, l)})`;
    case "l":
      return `linear-gradient(90deg, #000000, ${hslToHex(h, sat, 50)}, #FFFFFF)`;
  }
}

function PopSlider({
  id,
  label,
  unit,
  state,
  start,
  onStart,
  onPreview,
  onSelect,
  onCancel,
}: {
  id: PopoverSlider;
  label: string;
  unit: string;
  state: PopoverColorState;
  /** The press state of this slider's drag, while it runs. */
  start: PopoverColorState | null;
  onStart: (start: PopoverColorState) => void;
  onPreview: (next: PopoverColorState) => void;
  onSelect: (next: PopoverColorState) => void;
  onCancel: () => void;
}) {
  const pointer = useRef<number | null>(null);
  const { min, max } = SLIDER_RANGES[id];
  const value = sliderValue(state, id);
  const fraction = (value - min) / (max - min);
  const at = (e: { clientX: number }, el: Element) => {
    const r = el.getBoundingClientRect();
    const f = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    return min + f * (max - min);
  };
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.focus();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pointer.current = e.pointerId;
    onStart(state);
    onPreview(fromSlider(state, id, at(e, e.currentTarget)));
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!start || pointer.current !== e.pointerId) return;
    onPreview(fromSlider(start, id, at(e, e.currentTarget)));
  };
  const onUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!start || pointer.current !== e.pointerId) return;
    pointer.current = null;
    onSelect(fromSlider(start, id, at(e, e.currentTarget)));
  };
  const onKey = (e: KeyboardEvent) => {
    if (start) return;
    const next = sliderKey(id, value, e.key, e.shiftKey);
    if (next === undefined) return;
    e.preventDefault();
    onSelect(fromSlider(state, id, next));
  };
  const text = id === "prism" ? state.color : `${Math.round(value)}${unit}`;
  return (
    <div className="vel-pop-slider-row">
      <span className="vel-pen-slider-head">
        <span>{label}</span>
        <span className="vel-pen-readout">{text}</span>
      </span>
      <div
        className="vel-pop-slider"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={Math.round(value * 10) / 10}
        aria-valuetext={text}
        data-slider={id}
        style={{ background: trackBackground(id, state) }}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onCancel}
        onLostPointerCapture={onCancel}
        onKeyDown={onKey}
      >
        <span
          className="vel-pop-thumb"
          style={{ left: `${fraction * 100}%`, background: state.color }}
        />
      </div>
    </div>
  );
}

export function ColorPopover({
  box,
  anchor,
  side,
  color,
  onClose,
}: {
  box: PenBox;
  anchor: DOMRect;
  side: PopoverSide;
  color: string;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [state, setState] = useState(() => stateOf(color));
  const [tab, setTab] = useState<Tab>("prism");
  const [hex, setHex] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [drag, setDrag] = useState<{ slider: PopoverSlider; start: PopoverColorState } | null>(
    null,
  );
  const dragging = drag !== null;
  const recent = useVelStore((s) => s.recentColors);
  const editing = box.selection !== undefined;

  // The owner's colour resets the state while no drag runs.
  const [owned, setOwned] = useState(color);
  if (owned !== color && !dragging) {
    setOwned(color);
    setState(stateOf(color));
  }

  const endDrag = (restore: boolean) => {
    if (!drag) return;
    setDrag(null);
    if (restore) {
      setState(drag.start);
      box.controller.previewColor(null);
    }
  };
  const select = (next: PopoverColorState) => {
    endDrag(false);
    setHex(null);
    setState(next);
    box.controller.applyColor(next.color);
  };
  const selectOutside = (c: string) => select(stateOf(c));

  const pos = usePanelPlacement(
    ref,
    (height, win) => placeColorPopover(anchor, side, WIDTH, height, win),
    [anchor, side],
  );

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const stop = listenWheelAndRouted(el, (data) => {
      el.scrollTop += wheelDeltaToPixels(data.deltaY, data.deltaMode, el.clientHeight);
    });
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.isComposing || picking) return;
      endDrag(true);
      onClose();
    };
    const onBlur = () => endDrag(true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      stop();
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  });

  const slider = (id: PopoverSlider, label: string, unit: string) => (
    <PopSlider
      key={id}
      id={id}
      label={label}
      unit={unit}
      state={state}
      start={drag?.slider === id ? drag.start : null}
      onStart={(start) => setDrag({ slider: id, start })}
      onPreview={(next) => {
        setState(next);
        box.controller.previewColor(next.color);
      }}
      onSelect={select}
      onCancel={() => endDrag(true)}
    />
  );
  const swatch = (
    c: string,
    label: string,
    pressed: boolean,
    onClick: () => void,
    title?: string,
  ) => (
    <button
      key={`${label}-${c}`}
      type="button"
      className="vel-pen-dot"
      style={{ background: c }}
      aria-label={label}
      title={title ?? c}
      aria-pressed={pressed}
      onClick={onClick}
    />
  );
  const valid = hex === null || normalizeHexColor(hex) !== null;
  const commitHex = () => {
    const c = hex === null ? null : normalizeHexColor(hex);
    if (c && !sameColor(c, state.color)) selectOutside(c);
  };

  return (
    <FloatingPortal>
      <div
        ref={ref}
        className="vel-pen-panel vel-color-popover"
        role="dialog"
        aria-label="调色板"
        data-vel-pen-ui="color-popover"
        data-wheel-zone="color-wheel"
        style={{
          position: "fixed",
          zIndex: bandLevel("colour-popover"),
          width: WIDTH,
          ...(pos
            ? { left: pos.left, top: pos.top, maxHeight: pos.maxHeight }
            : { left: 0, top: 0, visibility: "hidden" }),
          ...(picking ? ({ pointerEvents: "none" } as CSSProperties) : {}),
        }}
      >
        <div className="vel-pen-color-head">
          <span className="vel-pen-swatch" style={{ background: state.color }} aria-hidden="true" />
          <input
            className="vel-pen-field"
            aria-label="十六进制颜色"
            aria-invalid={!valid}
            maxLength={9}
            value={hex ?? state.color}
            onChange={(e) => setHex(e.target.value)}
            onBlur={commitHex}
            onKeyDown={(e) => e.key === "Enter" && commitHex()}
          />
          <span className="vel-pen-hint">{editing ? "正在编辑选区" : "墨水颜色"}</span>
          <button
            type="button"
            className="vel-pen-icon-button"
            aria-label="画布吸管取色"
            onClick={() => {
              endDrag(true);
              setPicking(true);
            }}
          >
            <Pipette size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="vel-pen-icon-button"
            aria-label="关闭颜色面板"
            onClick={onClose}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="vel-pen-row" role="tablist" aria-label="取色模式">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              className="vel-pen-chip"
              aria-selected={tab === t.id}
              onClick={() => {
                endDrag(true);
                setTab(t.id);
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" aria-label={TABS.find((t) => t.id === tab)!.label}>
          {tab === "prism" && (
            <>
              {slider("prism", "棱镜色相滑轨", "")}
              <div className="vel-pen-swatches" role="group" aria-label="墨水色阶">
                {colorRamp(state.base).map((c, i) =>
                  swatch(
                    c,
                    `墨水色阶 ${c}`,
                    sameColor(c, state.color),
                    () => select(withRampColor(state, c)),
                    `${i}`,
                  ),
                )}
              </div>
            </>
          )}
          {tab === "curated" &&
            CURATED_PALETTES.map((p) => (
              <div key={p.key} className="vel-pop-palette" role="group" aria-label={p.title}>
                <div className="vel-pen-heading">{p.title}</div>
                <div className="vel-pen-swatches">
                  {p.colors.map((c) =>
                    swatch(
                      c.color,
                      `${c.name} ${c.color}`,
                      sameColor(c.color, state.color),
                      () => selectOutside(c.color),
                      c.name,
                    ),
                  )}
                </div>
              </div>
            ))}
          {tab === "hsl" && (
            <>
              {slider("h", "色相", "°")}
              {slider("s", "饱和度", "%")}
              {slider("l", "亮度", "%")}
            </>
          )}
        </div>
        <div className="vel-pen-swatches" role="group" aria-label="快捷墨水">
          {quickColors(recent)
            .slice(0, 3)
            .map((c) =>
              swatch(c, `快捷墨水 ${c}`, sameColor(c, state.color), () => selectOutside(c)),
            )}
        </div>
        {picking && (
          <Eyedropper
            controller={box.controller}
            onPick={(c) => {
              setPicking(false);
              selectOutside(c);
            }}
            onCancel={() => setPicking(false)}
          />
        )}
      </div>
    </FloatingPortal>
  );
}
