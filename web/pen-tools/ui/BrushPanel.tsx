// The brush panel of the detail popover: for a selection, the eraser or the
// active brush; its sliders preview while dragged and commit on release.
import { useShallow } from "zustand/react/shallow";
import { useVelStore } from "../../store/useVelStore";
import { stylusGamma } from "../../store/slices/penTools";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import type { BrushPreset, DrawingBrushKind } from "../../core/brushPreset";
import { DRAWING_BRUSH_KINDS } from "../../core/brushPreset";
import {
  ATTRIBUTE_LABELS,
  attributeRange,
  ERASER_SIZE_LABEL,
  formatAttribute,
  MIXED_PANEL_READOUT,
  PRESSURE_GAMMA_RANGE,
  PRESSURE_GAMMA_TICKS,
  PRESSURE_PRESETS,
  snapAttribute,
  type Attribute,
} from "../model/attributes";
import { NEON_SWATCHES, sameColor } from "../model/color";
import { pressureCurveGeometry, pressurePresetOf } from "../model/pressureCurve";
import { ENGINEERING_SUB_MODE_LABELS, ERASER_MODE_LABELS, TOOL_LABELS } from "../model/tools";
import type { PenBox } from "./usePenAttributeController";

function AttributeRow({
  box,
  attribute,
  label,
}: {
  box: PenBox;
  attribute: Attribute;
  label?: string;
}) {
  const kind = box.display.mixedKind ? undefined : box.display.kind;
  const range = attributeRange(attribute, kind);
  const d = box.display;
  const mixed =
    attribute === "size"
      ? d.mixedSize
      : attribute === "opacity"
        ? d.mixedOpacity
        : d.mixedSmoothing;
  const name = label ?? ATTRIBUTE_LABELS[attribute];
  return (
    <label className="vel-pen-slider-row">
      <span className="vel-pen-slider-head">
        <span>{name}</span>
        <span className="vel-pen-readout">
          {mixed ? MIXED_PANEL_READOUT : formatAttribute(attribute, d[attribute], kind)}
        </span>
      </span>
      <GlassSlider
        value={d[attribute]}
        min={range.min}
        max={range.max}
        step={range.step}
        ariaLabel={name}
        disabled={!box.availability.attributeAvailable[attribute]}
        onChange={(v) => box.controller.scrub(attribute, snapAttribute(attribute, kind, v))}
        onCommit={(v) => box.controller.commitScrub(attribute, snapAttribute(attribute, kind, v))}
      />
    </label>
  );
}

export function ColorRow({
  box,
  onOpenPalette,
  paletteOpen,
}: {
  box: PenBox;
  onOpenPalette: () => void;
  paletteOpen: boolean;
}) {
  const recent = useVelStore((s) => s.recentColors).slice(0, 6);
  const d = box.display;
  return (
    <div className="vel-pen-color-row">
      <div className="vel-pen-color-head">
        <span
          className={`vel-pen-swatch${d.mixedColor ? " is-mixed" : ""}`}
          style={d.mixedColor ? undefined : { background: d.color }}
          aria-hidden="true"
        />
        <span>墨水颜色</span>
        <span className="vel-pen-readout">{d.mixedColor ? "混合颜色" : d.color.toUpperCase()}</span>
        <button
          type="button"
          className="vel-pen-chip"
          aria-label="打开调色板"
          aria-expanded={paletteOpen}
          onClick={onOpenPalette}
        >
          调色板
        </button>
      </div>
      <div className="vel-pen-swatches">
        {recent.map((c) => (
          <button
            key={c}
            type="button"
            className="vel-pen-dot"
            style={{ background: c }}
            aria-label={`墨水颜色 ${c}`}
            aria-pressed={!d.mixedColor && sameColor(c, d.color)}
            onClick={() => box.controller.applyColor(c)}
          />
        ))}
      </div>
    </div>
  );
}

function PressureCurve({ preset }: { preset: BrushPreset }) {
  const fallback = useVelStore(stylusGamma);
  const gamma = preset.pressureGamma ?? fallback;
  const g = pressureCurveGeometry(gamma);
  const chosen = pressurePresetOf(gamma);
  const set = (v: number) => useVelStore.getState().setActivePressureGamma(v);
  return (
    <div className="vel-pen-curve">
      <span className="vel-pen-slider-head">
        <span>压感曲线</span>
        <span className="vel-pen-readout">γ {gamma.toFixed(2)}</span>
      </span>
      <svg
        width={264}
        height={56}
        viewBox="0 0 264 56"
        role="img"
        aria-label={`压感曲线 γ ${gamma.toFixed(2)}`}
      >
        <path className="vel-curve-axes" d={g.axes} />
        <path className="vel-curve-mid" d={g.midlines} />
        <path className="vel-curve-ref" d={g.reference} />
        <path className="vel-curve-area" d={g.area} />
        <path className="vel-curve-line" d={g.line} />
        {g.ends.map((p, i) => (
          <circle key={i} cx={p.x} cy={p.y} r={3} />
        ))}
        <circle cx={g.middle.x} cy={g.middle.y} r={2} />
      </svg>
      <div
        className="vel-pen-row"
        role="group"
        aria-label="压感预设"
        data-custom={chosen === undefined || undefined}
      >
        {PRESSURE_PRESETS.map((p) => (
          <button
            key={p.label}
            type="button"
            className="vel-pen-chip"
            aria-pressed={chosen === p.label}
            onClick={() => set(p.gamma)}
          >
            {p.label}
          </button>
        ))}
      </div>
      <GlassSlider
        value={gamma}
        min={PRESSURE_GAMMA_RANGE.min}
        max={PRESSURE_GAMMA_RANGE.max}
        step={PRESSURE_GAMMA_RANGE.step}
        ticks={PRESSURE_GAMMA_TICKS}
        ariaLabel="压感曲线"
        onChange={set}
      />
    </div>
  );
}

/** Size, then opacity and smoothing side by side, then the colour row. */
function Attributes(props: { box: PenBox; onOpenPalette: () => void; paletteOpen: boolean }) {
  return (
    <>
      <AttributeRow box={props.box} attribute="size" />
      <div className="vel-pen-pair">
        <AttributeRow box={props.box} attribute="opacity" />
        <AttributeRow box={props.box} attribute="smoothing" />
      </div>
      <ColorRow {...props} />
    </>
  );
}

export function BrushPanel({
  box,
  inset,
  showDuplicates,
  onOpenPalette,
  paletteOpen,
  onClose,
}: {
  box: PenBox;
  onClose: () => void;
  /** Shown under a slot's own header: no kind picker, header or hint of its own. */
  inset: boolean;
  /** No wheel slot is active: the brush list's own duplicate and delete. */
  showDuplicates: boolean;
  onOpenPalette: () => void;
  paletteOpen: boolean;
}) {
  const preset = useVelStore((s) => s.activeBrushPreset) as BrushPreset;
  const drawingIds = useVelStore(
    useShallow((s) =>
      (s.brushSlots as readonly BrushPreset[]).filter((p) => p.kind !== "eraser").map((p) => p.id),
    ),
  );
  const drawing = drawingIds.length;
  const position = drawingIds.indexOf(preset.id);
  const store = () => useVelStore.getState();
  if (box.selection) {
    return (
      <div className="vel-brush-panel">
        <span className="vel-pen-badge" role="status" data-vel-pen-ui="selection-badge">
          正在编辑选区 · {box.selectionCount}
        </span>
        {!box.display.mixedKind && box.display.kind !== "eraser" && (
          <p className="vel-pen-hint">
            笔型：{TOOL_LABELS[box.display.kind as DrawingBrushKind]?.full ?? box.display.kind} ·
            点击笔槽可整套替换
          </p>
        )}
        <Attributes box={box} onOpenPalette={onOpenPalette} paletteOpen={paletteOpen} />
        <p className="vel-pen-hint">单项调整只改变该属性；每次松手记录一步撤销 (Ctrl+Z)。</p>
      </div>
    );
  }
  if (preset.kind === "eraser") {
    return (
      <div className="vel-brush-panel">
        <div className="vel-pen-heading">橡皮擦</div>
        <div className="vel-pen-row" role="group" aria-label="擦除模式">
          {(["stroke", "partial"] as const).map((m) => (
            <button
              key={m}
              type="button"
              className="vel-pen-chip"
              aria-pressed={(preset.eraserMode ?? "partial") === m}
              onClick={() => store().setEraserMode(m)}
            >
              {ERASER_MODE_LABELS[m].full}
            </button>
          ))}
        </div>
        <AttributeRow box={box} attribute="size" label={ERASER_SIZE_LABEL} />
        {!inset && <p className="vel-pen-hint">再次点击当前笔位可打开 / 关闭此面板。</p>}
      </div>
    );
  }
  return (
    <div className="vel-brush-panel">
      {!inset && (
        <div className="vel-pen-color-head">
          <span
            className="vel-pen-swatch"
            style={{ background: preset.color }}
            aria-hidden="true"
          />
          <input
            className="vel-pen-field"
            aria-label="画笔名称"
            value={preset.name}
            onChange={(e) => store().updateBrushSlot(preset.id, { name: e.target.value })}
          />
          <span className="vel-pen-readout">#{position + 1}</span>
          <span className="vel-pen-row" role="group" aria-label="移动槽位">
            <button
              type="button"
              className="vel-pen-chip"
              disabled={position <= 0}
              onClick={() => store().moveBrush(position, position - 1)}
            >
              前移
            </button>
            <button
              type="button"
              className="vel-pen-chip"
              disabled={position < 0 || position >= drawing - 1}
              onClick={() => store().moveBrush(position, position + 1)}
            >
              后移
            </button>
          </span>
          <button type="button" className="vel-pen-chip" onClick={onClose}>
            完成
          </button>
        </div>
      )}
      {showDuplicates && (
        <div className="vel-pen-row">
          <button
            type="button"
            className="vel-pen-chip"
            onClick={() => store().duplicateBrush(preset)}
          >
            复制画笔槽
          </button>
          <button
            type="button"
            className="vel-pen-chip"
            disabled={drawing <= 1}
            onClick={() => store().deleteBrush(preset)}
          >
            删除画笔槽
          </button>
        </div>
      )}
      {!inset && (
        <div className="vel-pen-row" role="group" aria-label="笔型">
          {DRAWING_BRUSH_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              className="vel-pen-chip"
              aria-pressed={preset.kind === k}
              onClick={() => store().changeBrushKind(preset, k)}
            >
              {TOOL_LABELS[k].short}
            </button>
          ))}
        </div>
      )}
      {preset.kind === "engineering" && (
        <div className="vel-pen-row" role="group" aria-label="线型">
          {(["dashed", "dotted", "arrow"] as const).map((m) => (
            <button
              key={m}
              type="button"
              className="vel-pen-chip"
              aria-pressed={(preset.engineeringSubMode ?? "dashed") === m}
              onClick={() => store().setEngineeringSubMode(m)}
            >
              {ENGINEERING_SUB_MODE_LABELS[m]}
            </button>
          ))}
        </div>
      )}
      <Attributes box={box} onOpenPalette={onOpenPalette} paletteOpen={paletteOpen} />
      {preset.kind === "neon" && (
        <div className="vel-pen-swatches" role="group" aria-label="霓虹色">
          {NEON_SWATCHES.map((c) => (
            <button
              key={c}
              type="button"
              className="vel-pen-dot"
              style={{ background: c }}
              aria-label={`霓虹色 ${c}`}
              onClick={() => box.controller.applyColor(c)}
            />
          ))}
        </div>
      )}
      <PressureCurve preset={preset} />
      {!inset && <p className="vel-pen-hint">再次点击当前笔位可打开 / 关闭此面板。</p>}
    </div>
  );
}
