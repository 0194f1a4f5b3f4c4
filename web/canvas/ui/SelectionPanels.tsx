// The panels of the selection toolbar: favourite colours, the brush of the
// selected strokes, a reference card's settings, and moving or copying the
// selection to another document.
import { useState } from "react";
import { BRUSH_KINDS } from "../../core/brushPreset";
import { docRefPreviewHeight, type DocRefCard } from "../../core/boardContent";
import type { ResolvedSelection } from "../editor/selectionHost";

const HEX = /^#[0-9a-f]{6}$/i;

export function ColoursPanel(props: {
  favourites: readonly string[];
  current: string | undefined;
  onAdd: (c: string) => void;
  onRemove: (c: string) => void;
}) {
  const [colour, setColour] = useState(
    props.current && HEX.test(props.current) ? props.current : "#202124",
  );
  const taken = props.favourites.some((f) => f.toUpperCase() === colour.toUpperCase());
  return (
    <div className="vel-selection-colours">
      <h3>常用色</h3>
      <input
        type="color"
        aria-label="自定义颜色"
        value={colour.toLowerCase()}
        onChange={(e) => setColour(e.target.value.toUpperCase())}
      />
      <button type="button" disabled={taken} onClick={() => props.onAdd(colour)}>
        添加常用色
      </button>
      <ul>
        {props.favourites.map((f) => (
          <li key={f}>
            <span className="vel-selection-swatch" style={{ background: f }} />
            <button type="button" aria-label="移除常用色" onClick={() => props.onRemove(f)}>
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function BrushPanel(props: {
  first: ResolvedSelection["content"]["strokes"][number];
  onDraft: (patch: Record<string, unknown> | undefined) => void;
  onPatch: (patch: Record<string, unknown>) => void;
}) {
  const brush = props.first.brush;
  const max = Math.max(48, Math.ceil(brush.size));
  const [size, setSize] = useState(brush.size);
  // A drag previews in the slider and commits once, at its end.
  const commitSize = () => {
    if (size !== brush.size) props.onPatch({ size });
    else props.onDraft(undefined);
  };
  return (
    <div className="vel-selection-brush">
      <h3>笔迹设置</h3>
      <input
        type="color"
        aria-label="自定义颜色"
        value={HEX.test(brush.color) ? brush.color.toLowerCase() : "#202124"}
        onChange={(e) => props.onPatch({ color: e.target.value.toUpperCase() })}
      />
      <label>
        笔型
        <select value={brush.kind} onChange={(e) => props.onPatch({ kind: e.target.value })}>
          {BRUSH_KINDS.filter((k) => k !== "eraser").map((k) => (
            <option key={k} value={k}>
              {k}
            </option>
          ))}
        </select>
      </label>
      <label>
        粗细 {size} px
        <input
          type="range"
          min={Math.min(0.5, brush.size)}
          max={max}
          step={0.5}
          value={size}
          onChange={(e) => {
            const next = Number(e.target.value);
            setSize(next);
            props.onDraft({ size: next });
          }}
          onPointerUp={commitSize}
          onKeyUp={commitSize}
        />
      </label>
    </div>
  );
}

export function CardPanel(props: {
  card: DocRefCard;
  onPatch: (patch: Record<string, unknown>) => void;
}) {
  const { card } = props;
  const full = docRefPreviewHeight(card.height);
  const shown = docRefPreviewHeight(card.height, card.previewHeight);
  const [height, setHeight] = useState(String(shown));
  const commitHeight = () => {
    const value = Number(height);
    if (Number.isFinite(value) && height.trim() !== "" && value !== shown)
      props.onPatch({ previewHeight: value });
  };
  return (
    <div className="vel-selection-card">
      <h3>文档引用卡设置</h3>
      <label>
        尺寸
        <select
          value={card.preset ?? ""}
          onChange={(e) => props.onPatch({ preset: e.target.value })}
        >
          {card.preset ? null : (
            <option value="" disabled>
              自定义
            </option>
          )}
          {(["S", "M", "L"] as const).map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
      </label>
      <label>
        预览
        <select
          value={card.previewMode}
          onChange={(e) => props.onPatch({ previewMode: e.target.value })}
        >
          <option value="crop">裁切填满</option>
          <option value="fit">完整显示</option>
        </select>
      </label>
      <label>
        预览高度
        <input
          type="number"
          min={8}
          max={full}
          value={height}
          onChange={(e) => setHeight(e.target.value)}
          onBlur={commitHeight}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
      </label>
    </div>
  );
}

export function TransferPanel(props: {
  mode: "move" | "copy";
  setMode: (m: "move" | "copy") => void;
  documents: readonly { id: string; title: string; kind: string }[];
  onPick: (id: string) => void;
}) {
  return (
    <div className="vel-selection-transfer">
      <div role="group" aria-label="转移方式">
        <button
          type="button"
          aria-pressed={props.mode === "move"}
          onClick={() => props.setMode("move")}
        >
          移动 (剪切)
        </button>
        <button
          type="button"
          aria-pressed={props.mode === "copy"}
          onClick={() => props.setMode("copy")}
        >
          复制
        </button>
      </div>
      {props.documents.length === 0 ? (
        <p>没有其他可用文档</p>
      ) : (
        <ul aria-label="目标文档">
          {props.documents.map((d) => (
            <li key={d.id}>
              <button type="button" onClick={() => props.onPick(d.id)}>
                {d.title} <span>{d.kind === "board" ? "画布" : d.kind.toUpperCase()}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
