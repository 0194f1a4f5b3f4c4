// The canvas sections of the export dialog: area, file type, resolution, margin.
import type { CanvasFormat, CanvasScale, CanvasScope } from "../model/canvasExport";

export interface CanvasChoice {
  readonly scope: CanvasScope;
  readonly format: CanvasFormat;
  readonly scale: CanvasScale;
  /** The margin as typed; an empty or invalid entry counts as 0. */
  readonly padding: string;
}

export const CANVAS_SCOPE_SUMMARY: Record<CanvasScope, string> = {
  content: "内容边界",
  selection: "当前选区",
  artboard: "画板边界",
};

export function paddingOf(text: string): number {
  const n = Number(text);
  return text.trim() && Number.isFinite(n) ? Math.min(4096, Math.max(0, n)) : 0;
}

function Radios<T extends string | number>(props: {
  label: string;
  name: string;
  value: T;
  options: readonly (readonly [T, string, boolean?])[];
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={props.label} className="vel-export-scopes">
      {props.options.map(([value, text, disabled]) => (
        <label key={String(value)}>
          <input
            type="radio"
            name={props.name}
            checked={props.value === value}
            disabled={disabled === true}
            onChange={() => props.onChange(value)}
          />
          {text}
        </label>
      ))}
    </div>
  );
}

export function CanvasOptions(props: {
  choice: CanvasChoice;
  selectionAvailable: boolean;
  artboardAvailable: boolean;
  showFormat: boolean;
  onChange: (next: CanvasChoice) => void;
}) {
  const { choice, onChange } = props;
  return (
    <section aria-label="画布范围">
      <h3>画布范围</h3>
      <Radios<CanvasScope>
        label="画布范围"
        name="canvas-scope"
        value={choice.scope}
        options={[
          ["content", "全部内容"],
          ["selection", "当前选区", !props.selectionAvailable],
          ["artboard", "画板", !props.artboardAvailable],
        ]}
        onChange={(scope) => onChange({ ...choice, scope })}
      />
      {props.showFormat ? (
        <>
          <h4>文件格式</h4>
          <Radios<CanvasFormat>
            label="文件格式"
            name="canvas-format"
            value={choice.format}
            options={[
              ["png", "PNG"],
              ["svg", "SVG"],
              ["pdf", "PDF"],
            ]}
            onChange={(format) => onChange({ ...choice, format })}
          />
          <h4>分辨率</h4>
          <Radios<CanvasScale>
            label="分辨率"
            name="canvas-scale"
            value={choice.scale}
            options={[
              [1, "1×"],
              [2, "2×（推荐）"],
              [3, "3×"],
              [300, "300 DPI 打印"],
            ]}
            onChange={(scale) => onChange({ ...choice, scale })}
          />
        </>
      ) : null}
      {choice.scope !== "artboard" ? (
        <label className="vel-export-padding">
          留白
          <input
            type="number"
            min={0}
            max={4096}
            aria-label="留白"
            value={choice.padding}
            onChange={(e) => onChange({ ...choice, padding: e.target.value })}
          />
          px
        </label>
      ) : null}
    </section>
  );
}
