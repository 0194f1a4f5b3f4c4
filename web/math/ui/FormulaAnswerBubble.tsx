// The answer bubble beside a handwritten formula, its editor and the
// waiting bar, placed by the canvas over its surface. Formulas are typeset
// through the notes' KaTeX path: untrusted commands refused, HTML sanitised.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type FormEvent } from "react";
import type { Camera } from "../../core/boardContent";
import type { Stroke } from "../../core/stroke";
import type { FormulaAnswers } from "../../canvas/editor/formulaAnswers";
import {
  placeAnswerBubble,
  type FormulaAnswer,
  type ResolvedFormulaAnswer,
} from "../model/formulaAnswer";
import { displayedResult, type MathAnswer } from "../model/mathAnswer";
import {
  evaluateMath,
  evaluateMathLocally,
  isMathLike,
  shouldAskMathServer,
} from "../model/mathClient";
import { typeset } from "../../notes/model/noteMarkdown";
import { sanitizeNoteHtml } from "../../notes/model/sanitizeNoteHtml";
import { useVelStore } from "../../store/useVelStore";
import "./formulaAnswer.css";

const PREVIEW_OPACITY = 0.45;
const SERVER_PREVIEW_DELAY_MS = 220;
const MAX_EDIT_LENGTH = 512;

function Formula({ latex, className }: { latex: string; className: string }) {
  const html = useMemo(() => sanitizeNoteHtml(typeset(latex, false)), [latex]);
  return <span className={className} dangerouslySetInnerHTML={{ __html: html }} />;
}

export interface FormulaAnswerBubbleProps {
  readonly answer: FormulaAnswer;
  readonly onToggle: () => void;
  readonly onAccept: () => void;
  readonly onEdit: () => void;
  readonly onDismiss: () => void;
}

export function FormulaAnswerBubble({
  answer,
  onToggle,
  onAccept,
  onEdit,
  onDismiss,
}: FormulaAnswerBubbleProps) {
  if (answer.kind === "resolved") {
    const shown = displayedResult(answer.answer, answer.displayFormat);
    const decimal = answer.displayFormat === "decimal";
    return (
      <>
        <span className="vel-math-answer-text">
          <Formula latex={answer.answer.expression} className="vel-math-expr" />
          <span className="vel-math-eq">=</span>
          <span className="vel-math-result" data-value={answer.result}>
            <Formula latex={shown.latex || shown.text} className="vel-math-result-tex" />
          </span>
        </span>
        {answer.answer.hasAlternateFormat ? (
          <button
            type="button"
            className="vel-math-sd"
            aria-label="切换分数与小数格式"
            aria-pressed={decimal}
            title={decimal ? "切换为精确分数 (S⇔D)" : "切换为小数 (S⇔D)"}
            onClick={onToggle}
          >
            S⇔D
          </button>
        ) : null}
        <button
          type="button"
          className="vel-math-accept"
          aria-label="接受答案"
          title="接受答案"
          onClick={onAccept}
        >
          ✓
        </button>
        <EditAndDismiss onEdit={onEdit} onDismiss={onDismiss} />
      </>
    );
  }
  return (
    <>
      <span className="vel-math-answer-text vel-math-fallback-msg">
        {answer.recognizedExpression ? (
          <>
            <Formula latex={answer.recognizedExpression} className="vel-math-expr" />
            <span className="vel-math-fallback-status">{answer.message}</span>
          </>
        ) : (
          answer.message
        )}
      </span>
      <EditAndDismiss onEdit={onEdit} onDismiss={onDismiss} />
    </>
  );
}

function EditAndDismiss({ onEdit, onDismiss }: { onEdit: () => void; onDismiss: () => void }) {
  return (
    <>
      <button type="button" className="vel-math-edit" onClick={onEdit}>
        ✎ 编辑
      </button>
      <button
        type="button"
        className="vel-math-dismiss"
        aria-label="忽略答案"
        title="忽略答案"
        onClick={onDismiss}
      >
        ×
      </button>
    </>
  );
}

export interface FormulaEditorProps {
  readonly expression: string;
  readonly onResolve: (answer: MathAnswer) => void;
}

function mathOptions(signal?: AbortSignal) {
  const s = useVelStore.getState().workspaceSettings;
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  return {
    preferredFormat: text(s.mathResultFormat),
    backendUrl: text(s.ocrBackendUrl),
    serverUrl: s.serverUrl,
    authToken: s.authToken,
    ...(signal ? { signal } : {}),
  };
}

export function FormulaEditor({ expression, onResolve }: FormulaEditorProps) {
  const [draft, setDraft] = useState(expression);
  const [computing, setComputing] = useState(false);
  const [failed, setFailed] = useState(false);
  const [server, setServer] = useState<{ text: string; answer: MathAnswer } | undefined>();
  const input = useRef<HTMLInputElement>(null);
  const aborts = useRef(new Set<AbortController>());
  const format = mathOptions().preferredFormat;
  const local = useMemo(() => evaluateMathLocally(draft, format), [draft, format]);
  const mathLike = draft.trim() !== "" && isMathLike(draft);
  const askServer = mathLike && shouldAskMathServer(draft, local);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const all = aborts.current;
    return () => {
      for (const a of all) a.abort();
    };
  }, []);
  useEffect(() => {
    if (!askServer) return;
    const all = aborts.current;
    const abort = new AbortController();
    all.add(abort);
    const timer = setTimeout(() => {
      void evaluateMath(draft, mathOptions(abort.signal)).then((answer) => {
        if (answer && !abort.signal.aborted) setServer({ text: draft, answer });
      });
    }, SERVER_PREVIEW_DELAY_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
      all.delete(abort);
    };
  }, [draft, askServer]);
  const preview = server?.text === draft ? server.answer : local;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!mathLike || computing) return;
    if (server?.text === draft) return onResolve(server.answer);
    if (local && !askServer) return onResolve(local);
    const abort = new AbortController();
    aborts.current.add(abort);
    setComputing(true);
    try {
      const answer = await evaluateMath(draft, mathOptions(abort.signal));
      if (abort.signal.aborted) return;
      if (answer) onResolve(answer);
      else setFailed(true);
    } finally {
      aborts.current.delete(abort);
      if (!abort.signal.aborted) setComputing(false);
    }
  };
  return (
    <form className="vel-math-editor" onSubmit={(e) => void submit(e)}>
      <input
        ref={input}
        aria-label="算式"
        placeholder="输入算式或 LaTeX，如 \int_0^5 x^2 dx"
        maxLength={MAX_EDIT_LENGTH}
        value={draft}
        disabled={computing}
        onChange={(e) => {
          setDraft(e.target.value);
          setServer(undefined);
          setFailed(false);
        }}
      />
      <span className="vel-math-draft-result" aria-live="polite">
        {preview ? `= ${preview.resultText}` : ""}
      </span>
      {failed ? <span className="vel-math-fallback-msg">无法计算此算式</span> : null}
      <button
        type="submit"
        className="vel-math-edit vel-math-compute lg-btn-prominent"
        disabled={computing || !mathLike}
      >
        {computing ? "计算中…" : "计算"}
      </button>
    </form>
  );
}

/** The answer strokes at preview opacity, in screen space. */
function AnswerPreview({ strokes, camera }: { strokes: readonly Stroke[]; camera: Camera }) {
  return (
    <svg className="vel-math-preview" aria-hidden="true" style={{ opacity: PREVIEW_OPACITY }}>
      {strokes.map((s) => (
        <polyline
          key={s.id}
          points={s.points
            .map((p) => `${p.x * camera.zoom + camera.x},${p.y * camera.zoom + camera.y}`)
            .join(" ")}
          fill="none"
          stroke={s.brush.color}
          strokeWidth={Math.max(1, s.brush.size * camera.zoom)}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ))}
    </svg>
  );
}

export interface FormulaAnswerLayerProps {
  readonly formula: FormulaAnswers;
  readonly subscribe: (listener: () => void) => () => void;
  readonly camera: Camera;
  readonly width: number;
  readonly height: number;
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

/** What the canvas shows of its formula answers: waiting bar, preview, bubble or editor. */
export function FormulaAnswerLayer({
  formula,
  subscribe,
  camera,
  width,
  height,
}: FormulaAnswerLayerProps) {
  const view = useSyncExternalStore(subscribe, () => formula.state);
  const { pending, answer, editing } = view;
  if (pending && !answer) {
    return (
      <div
        className="vel-math-wave-bar"
        role="status"
        aria-label="正在识别算式"
        style={{
          left: ((pending.minX + pending.maxX) / 2) * camera.zoom + camera.x,
          top: pending.maxY * camera.zoom + camera.y + 5,
        }}
      />
    );
  }
  if (!answer) return null;
  const resolved: ResolvedFormulaAnswer | undefined =
    answer.kind === "resolved" ? answer : undefined;
  const place = placeAnswerBubble({
    kind: answer.kind,
    expressionBounds: answer.context.expressionBounds,
    equalsBounds: answer.context.equalsBounds,
    ...(resolved ? { answerBounds: resolved.bounds } : {}),
    camera,
    viewport: { width, height },
    bubbleWidth: Math.min(560, Math.max(0, width - 16)),
  });
  const expression =
    answer.kind === "resolved" ? answer.answer.expression : (answer.recognizedExpression ?? "");
  return (
    <>
      {resolved && !editing && resolved.strokes.length > 0 ? (
        <AnswerPreview strokes={resolved.strokes} camera={camera} />
      ) : null}
      <div
        className="vel-canvas-pill vel-math-answer vel-math-bubble"
        role="group"
        aria-label="手写算式答案"
        data-kind={answer.kind}
        data-placement={place.placement}
        data-editing={editing ? "true" : "false"}
        style={{ left: place.left, top: place.top, maxWidth: place.maxWidth }}
        onPointerDown={stop}
        onPointerUp={stop}
        onMouseDown={stop}
        onTouchStart={stop}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            formula.escape();
          }
        }}
      >
        {editing ? (
          <FormulaEditor expression={expression} onResolve={(a) => formula.edited(a)} />
        ) : (
          <FormulaAnswerBubble
            answer={answer}
            onToggle={() => formula.toggle()}
            onAccept={() => formula.accept(true)}
            onEdit={() => formula.setEditing(true)}
            onDismiss={() => formula.drop()}
          />
        )}
      </div>
    </>
  );
}
