// The capture pad of the personal glyph bank: the user writes one character
// between its guide lines; saving turns the pad's strokes into one sample.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke, StrokePoint } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { strokeBounds } from "../../ink/strokeBounds";
import { glyphMetrics, type GlyphSample } from "../../math/model/glyphBank";
import { GlassButton } from "../../kit/ui/GlassButton";

export const PAD_WIDTH = 320;
export const PAD_HEIGHT = 112;
const PAD_TOP = 11;
const PAD_UNIT = 68;

export const CAPTURE_BRUSH: BrushPreset = {
  id: "glyph-capture",
  name: "Gel Pen",
  kind: "gel",
  color: "#202124",
  size: 2.5,
  opacity: 1,
  smoothing: 0,
};

const padY = (v: number) => PAD_TOP + PAD_UNIT * v;

/** A client point in pad units: the pad letterboxed and centred in its box. */
export function padPoint(
  box: { left: number; top: number; width: number; height: number },
  clientX: number,
  clientY: number,
): { x: number; y: number } {
  const s = Math.min(box.width / PAD_WIDTH, box.height / PAD_HEIGHT) || 1;
  const x = (clientX - box.left - (box.width - PAD_WIDTH * s) / 2) / s;
  const y = (clientY - box.top - (box.height - PAD_HEIGHT * s) / 2) / s;
  return {
    x: Math.max(0, Math.min(PAD_WIDTH, x)),
    y: Math.max(0, Math.min(PAD_HEIGHT, y)),
  };
}

/** The pad's strokes as stored strokes of the capture board. */
export function capturedStrokes(
  paths: readonly { points: readonly StrokePoint[]; pointerType: Stroke["pointerType"] }[],
  now = Date.now(),
): Stroke[] {
  return paths.map((p, i) => {
    const stroke: Stroke = {
      id: `glyph-capture-${now}-${i}`,
      targetId: "board:glyph-capture" as TargetId,
      layerId: "tool:gel",
      brush: CAPTURE_BRUSH,
      points: p.points,
      ...(p.pointerType ? { pointerType: p.pointerType } : {}),
      bbox: { minX: 0, minY: 0, maxX: 0, maxY: 0 },
      cluster_id: null,
      dirty: false,
      createdAt: now,
      updatedAt: now,
    };
    return { ...stroke, bbox: strokeBounds(stroke) };
  });
}

export function SampleThumbnail({ sample, size = 36 }: { sample: GlyphSample; size?: number }) {
  const pts = sample.paths.flat();
  const minX = Math.min(...pts.map((p) => p.x));
  const maxX = Math.max(...pts.map((p) => p.x));
  const minY = Math.min(...pts.map((p) => p.y));
  const maxY = Math.max(...pts.map((p) => p.y));
  const side = Math.max(0.8, maxX - minX, maxY - minY) + 0.2;
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  return (
    <svg
      width={size}
      height={size}
      viewBox={`${cx - side / 2} ${cy - side / 2} ${side} ${side}`}
      aria-hidden="true"
    >
      {sample.paths.map((path, i) =>
        path.length === 1 ? (
          <circle key={i} cx={path[0]!.x} cy={path[0]!.y} r={0.045} fill="currentColor" />
        ) : (
          <polyline
            key={i}
            points={path.map((p) => `${p.x},${p.y}`).join(" ")}
            fill="none"
            stroke="currentColor"
            strokeWidth={0.09}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        ),
      )}
    </svg>
  );
}

interface PadStroke {
  readonly pointerId: number;
  readonly pointerType: Stroke["pointerType"];
  readonly points: StrokePoint[];
}

export interface GlyphCapturePadProps {
  readonly char: string;
  readonly busy: boolean;
  readonly samples: readonly GlyphSample[];
  readonly onSave: (strokes: Stroke[]) => Promise<boolean>;
  readonly onRemoveCharacter: () => void;
  readonly onRemoveSample: (id: string) => void;
  readonly onClose: () => void;
}

export function GlyphCapturePad(props: GlyphCapturePadProps) {
  const { char, busy, samples } = props;
  const [strokes, setStrokes] = useState<readonly PadStroke[]>([]);
  const [drawing, setDrawing] = useState<PadStroke | undefined>();
  const live = useRef<PadStroke | undefined>(undefined);
  const { minY, maxY } = glyphMetrics(char);
  const guides = [...new Set([0, 0.42, 1, minY, maxY])];

  const sample = (e: PointerEvent | ReactPointerEvent, fallback?: number): StrokePoint => {
    const box = (e.currentTarget as Element).getBoundingClientRect();
    const { x, y } = padPoint(box, e.clientX, e.clientY);
    return {
      x,
      y,
      pressure: e.pressure > 0 ? e.pressure : (fallback ?? 0.5),
      tiltX: e.tiltX ?? 0,
      tiltY: e.tiltY ?? 0,
      timestamp: e.timeStamp,
    };
  };
  const down = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || busy || live.current) return;
    const type = e.pointerType === "pen" || e.pointerType === "touch" ? e.pointerType : "mouse";
    live.current = { pointerId: e.pointerId, pointerType: type, points: [sample(e)] };
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that cannot be captured still draws while over the pad.
    }
    setDrawing({ ...live.current });
  };
  const move = (e: ReactPointerEvent<SVGSVGElement>) => {
    const s = live.current;
    if (!s || s.pointerId !== e.pointerId) return;
    const events = e.nativeEvent.getCoalescedEvents?.() ?? [e.nativeEvent];
    for (const ev of events.length ? events : [e.nativeEvent]) {
      const box = e.currentTarget.getBoundingClientRect();
      const { x, y } = padPoint(box, ev.clientX, ev.clientY);
      s.points.push({
        x,
        y,
        pressure: ev.pressure > 0 ? ev.pressure : 0.5,
        tiltX: ev.tiltX ?? 0,
        tiltY: ev.tiltY ?? 0,
        timestamp: ev.timeStamp,
      });
    }
    setDrawing({ ...s });
  };
  const up = (e: ReactPointerEvent<SVGSVGElement>) => {
    const s = live.current;
    if (!s || s.pointerId !== e.pointerId) return;
    const last = s.points[s.points.length - 1]!;
    const end = sample(e, last.pressure);
    if (end.x !== last.x || end.y !== last.y) s.points.push(end);
    live.current = undefined;
    setDrawing(undefined);
    setStrokes((list) => [...list, s]);
  };
  const lost = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (live.current?.pointerId !== e.pointerId) return;
    live.current = undefined;
    setDrawing(undefined);
  };
  const save = async () => {
    const ok = await props.onSave(capturedStrokes(strokes));
    if (ok) setStrokes([]);
  };
  const line = (s: PadStroke) => s.points.map((p) => `${p.x},${p.y}`).join(" ");

  return (
    <section className="vel-glyph-pad" aria-label={`手写采集小画板 ${char}`}>
      <svg
        className="vel-glyph-pad-surface"
        viewBox={`0 0 ${PAD_WIDTH} ${PAD_HEIGHT}`}
        preserveAspectRatio="xMidYMid meet"
        style={{ touchAction: "none" }}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={lost}
        onLostPointerCapture={lost}
      >
        {guides.map((v) => (
          <line
            key={v}
            x1={10}
            x2={310}
            y1={padY(v)}
            y2={padY(v)}
            className={v === minY || v === maxY ? "vel-glyph-slot-guide" : "vel-glyph-guide"}
          />
        ))}
        {[...strokes, ...(drawing ? [drawing] : [])].map((s, i) => (
          <polyline
            key={i}
            points={line(s)}
            fill="none"
            stroke={CAPTURE_BRUSH.color}
            strokeWidth={CAPTURE_BRUSH.size}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        ))}
      </svg>
      <div className="vel-glyph-pad-actions">
        <GlassButton
          variant="prominent"
          size="sm"
          disabled={busy || drawing !== undefined || strokes.length === 0}
          onClick={() => void save()}
        >
          保存笔迹
        </GlassButton>
        <GlassButton size="sm" onClick={() => setStrokes([])}>
          重写
        </GlassButton>
        <GlassButton
          variant="danger"
          size="sm"
          disabled={busy || samples.length === 0}
          onClick={props.onRemoveCharacter}
        >
          删除该字符
        </GlassButton>
        <GlassButton size="sm" onClick={props.onClose}>
          收起
        </GlassButton>
      </div>
      <ul className="vel-glyph-samples" aria-label={`${char} 的笔迹样本`}>
        {samples.map((s, i) => (
          <li key={s.id}>
            <SampleThumbnail sample={s} />
            <button
              type="button"
              aria-label={`删除第 ${i + 1} 份笔迹`}
              disabled={busy}
              onClick={() => props.onRemoveSample(s.id)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
