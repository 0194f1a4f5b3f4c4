// Answers to handwritten formulas ending in an equals sign: solving a
// cluster (the OCR worker or service with evaluation, then local or server
// evaluation, the on-device recognizer last), the resolved and fallback
// answers the bubble shows, and where the bubble goes.
import type { BrushPreset } from "../../core/brushPreset";
import type { Camera } from "../../core/boardContent";
import type { BBox, Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { synthesizeAnswerStrokes } from "./answerSynthesis";
import type { PersonalGlyphBank } from "./glyphBank";
import { recognizeExpression, unionBox } from "./glyphRecognizer";
import {
  chooseDisplayFormat,
  displayedResult,
  type MathAnswer,
  type MathDisplayFormat,
} from "./mathAnswer";
import { evaluateMath, evaluateMathLocally, parseServerAnswer } from "./mathClient";
import {
  createOcrRecognizer,
  type OcrRecognizerDeps,
  type OcrRecognizerOptions,
} from "./ocrRecognizer";

export const FORMULA_SOLVE_DELAY_MS = 450;
const MIN_LOCAL_CONFIDENCE = 0.65;
const MAX_PRESENTABLE = 120;

export interface FormulaAnswerContext {
  readonly expressionBounds: BBox;
  readonly equalsBounds: BBox;
  readonly brush: BrushPreset;
  readonly layerId: string;
  readonly input: readonly Stroke[];
  readonly expressionStrokes: readonly Stroke[];
}

export interface SolveResult {
  readonly answer: MathAnswer | null;
  readonly complexFallback: boolean;
  readonly ocrAvailable: boolean;
  readonly recognizedExpression?: string;
  readonly evalStatus?: string;
  readonly evalError?: unknown;
}

export interface ResolvedFormulaAnswer {
  readonly kind: "resolved";
  readonly answer: MathAnswer;
  readonly context: FormulaAnswerContext;
  readonly displayFormat: MathDisplayFormat;
  readonly result: string;
  readonly strokes: readonly Stroke[];
  readonly bounds: BBox;
}

export interface FallbackFormulaAnswer {
  readonly kind: "complex-fallback";
  readonly context: FormulaAnswerContext;
  readonly message: string;
  readonly recognizedExpression?: string;
  readonly evalStatus?: string;
  readonly evalError?: unknown;
}

export type FormulaAnswer = ResolvedFormulaAnswer | FallbackFormulaAnswer;

const PLAIN_WORDS =
  /\b(sqrt|sin|cos|tan|asin|acos|atan|log10|log|ln|exp|abs|pi|diff|solve|integrate)\b/g;

/** The recognised text as a formula worth showing, or nothing (prose, noise, too long). */
export function presentableExpression(text: string): string | undefined {
  const t = text
    .replace(/\$|\\\[|\\\]|\\\(|\\\)/g, "")
    .trim()
    .replace(/[=＝]+$/, "")
    .trim()
    .replace(/\s+/g, " ");
  if (!t || t.length > MAX_PRESENTABLE || !/[\p{L}\p{N}]/u.test(t)) return undefined;
  // eslint-disable-next-line no-control-regex
  if (/[\uFFFD\u0000-\u001f\u007f]|[!?]{2,}/.test(t)) return undefined;
  const rest = t
    .replace(/\\(begin|end)\{[^}]*\}/g, "")
    .replace(/\\[a-zA-Z]+/g, "")
    .replace(PLAIN_WORDS, "");
  return /[A-Za-z]{3}/.test(rest) ? undefined : t;
}

export interface SolveOptions {
  readonly signal?: AbortSignal;
  readonly preferredFormat?: string;
  readonly backendUrl?: string;
  readonly serverUrl?: string;
  readonly authToken?: string;
  readonly ocrDeps?: OcrRecognizerDeps;
}

function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw signal.reason ?? new DOMException("Aborted", "AbortError");
}

export async function solveCluster(
  cluster: { readonly clusterId: string; readonly strokes: readonly Stroke[] },
  recognizer: Omit<OcrRecognizerOptions, "engine" | "mode" | "evaluate"> | undefined,
  options: SolveOptions = {},
): Promise<SolveResult> {
  const { signal } = options;
  throwIfAborted(signal);
  let ocr: Awaited<ReturnType<ReturnType<typeof createOcrRecognizer>["recognize"]>> | undefined;
  if (recognizer) {
    try {
      ocr = await createOcrRecognizer(
        { ...recognizer, engine: "pix2text", mode: "formula", evaluate: true },
        options.ocrDeps,
      ).recognize(cluster, signal);
    } catch {
      ocr = undefined;
    }
    throwIfAborted(signal);
  }
  const ocrAvailable = ocr?.provider === "desktop-sidecar" || ocr?.provider === "web-backend";
  const latex = ocr?.latex?.trim() ?? "";
  const text = ocr?.text.trim() ?? "";
  const usable = ocrAvailable && (latex !== "" || text !== "");
  const recognizedExpression = ocr
    ? (presentableExpression(latex || text) ?? presentableExpression(text))
    : undefined;
  const extra = {
    ...(recognizedExpression !== undefined ? { recognizedExpression } : {}),
    ...(ocr?.evalStatus !== undefined ? { evalStatus: ocr.evalStatus } : {}),
    ...(ocr?.evalError !== undefined ? { evalError: ocr.evalError } : {}),
  };
  const format = options.preferredFormat;
  if (usable && ocr!.evalStatus === "ok" && ocr!.evaluated !== undefined) {
    const answer = parseServerAnswer(ocr!.evaluated, latex || text, format);
    if (answer) return { answer, complexFallback: false, ocrAvailable, ...extra };
  }
  if (usable) {
    const math = {
      preferredFormat: format,
      backendUrl: options.backendUrl,
      serverUrl: options.serverUrl,
      authToken: options.authToken,
      signal,
    };
    let answer = latex ? await evaluateMath(latex, math) : undefined;
    if (!answer && text && text !== latex) answer = await evaluateMath(text, math);
    throwIfAborted(signal);
    if (answer) return { answer, complexFallback: false, ocrAvailable, ...extra };
  }
  const local = recognizeExpression(cluster.strokes);
  const answer =
    !usable && !local.isComplex && local.confidence >= MIN_LOCAL_CONFIDENCE && local.expression
      ? (evaluateMathLocally(local.expression, format) ?? null)
      : null;
  return {
    answer,
    complexFallback: local.isComplex || recognizedExpression !== undefined,
    ocrAvailable,
    ...extra,
    ...(recognizedExpression === undefined && local.expression
      ? { recognizedExpression: local.expression }
      : {}),
  };
}

function strokesBox(strokes: readonly Stroke[], fallback: BBox): BBox {
  return strokes.reduce((box, s) => unionBox(box, s.bbox), strokes[0]?.bbox ?? fallback);
}

export function resolvedAnswer(
  context: FormulaAnswerContext,
  answer: MathAnswer,
  targetId: TargetId,
  preferredFormat: string | undefined,
  bank: PersonalGlyphBank,
): ResolvedFormulaAnswer {
  const displayFormat = chooseDisplayFormat(answer, preferredFormat);
  const result = displayedResult(answer, displayFormat).text;
  const strokes = synthesizeAnswerStrokes(
    result,
    context.equalsBounds,
    context.brush,
    targetId,
    context.layerId,
    {
      expressionStrokes: context.expressionStrokes,
      personalGlyphs: bank,
      seed: `${answer.expression}=${result}`,
    },
  );
  return {
    kind: "resolved",
    answer,
    context,
    displayFormat,
    result,
    strokes,
    bounds: strokes.length ? strokesBox(strokes, context.equalsBounds) : context.equalsBounds,
  };
}

/** The same answer in its other format, with new strokes. */
export function toggledAnswer(
  shown: ResolvedFormulaAnswer,
  targetId: TargetId,
  bank: PersonalGlyphBank,
): ResolvedFormulaAnswer {
  if (!shown.answer.hasAlternateFormat) return shown;
  const next = shown.displayFormat === "exact" ? "decimal" : "exact";
  return resolvedAnswer(shown.context, shown.answer, targetId, next, bank);
}

export function fallbackMessage(
  ocrAvailable: boolean,
  recognizedExpression?: string,
  evalStatus?: string,
  evalError?: unknown,
): string {
  if (recognizedExpression) {
    if (evalStatus === "timeout") return "求值超时";
    if (evalStatus === "syntax_error" || evalStatus === "parse_error")
      return "式子不完整或有语法歧义";
    if (typeof evalError === "string" && evalError.length <= 24 && evalError) return evalError;
    return "暂无法求值";
  }
  return ocrAvailable
    ? "未识别出完整算式 · 点击编辑"
    : "检测到复杂公式 · 请启动本地 OCR/Pix2Text 或点击编辑输入";
}

export function fallbackAnswer(
  context: FormulaAnswerContext,
  ocrAvailable: boolean,
  recognizedExpression?: string,
  evalStatus?: string,
  evalError?: unknown,
): FallbackFormulaAnswer {
  return {
    kind: "complex-fallback",
    context,
    message: fallbackMessage(ocrAvailable, recognizedExpression, evalStatus, evalError),
    ...(recognizedExpression !== undefined ? { recognizedExpression } : {}),
    ...(evalStatus !== undefined ? { evalStatus } : {}),
    ...(evalError !== undefined ? { evalError } : {}),
  };
}

export interface BubblePlacementInput {
  readonly kind: FormulaAnswer["kind"];
  readonly expressionBounds: BBox;
  readonly equalsBounds: BBox;
  readonly answerBounds?: BBox;
  readonly camera: Camera;
  readonly viewport: { readonly width: number; readonly height?: number };
  readonly bubbleWidth: number;
  readonly bubbleHeight?: number;
}

export interface BubblePlacement {
  readonly left: number;
  readonly top: number;
  readonly placement: "right" | "above" | "below";
  readonly maxWidth: number;
}

function toScreen(box: BBox, camera: Camera): BBox {
  return {
    minX: box.minX * camera.zoom + camera.x,
    minY: box.minY * camera.zoom + camera.y,
    maxX: box.maxX * camera.zoom + camera.x,
    maxY: box.maxY * camera.zoom + camera.y,
  };
}

/** Screen position of the bubble: right of a fallback's equals sign, else above or below. */
export function placeAnswerBubble(input: BubblePlacementInput): BubblePlacement {
  const { camera, viewport } = input;
  const height = input.bubbleHeight ?? 40;
  const bubble = Math.min(560, input.bubbleWidth, Math.max(0, viewport.width - 16));
  const expr = toScreen(input.expressionBounds, camera);
  const eq = toScreen(input.equalsBounds, camera);
  if (input.kind === "complex-fallback") {
    const left = eq.maxX + 12;
    if (left >= expr.maxX && viewport.width - left >= Math.min(bubble, 260))
      return {
        left,
        top: (eq.minY + eq.maxY) / 2,
        placement: "right",
        maxWidth: Math.min(bubble, viewport.width - left),
      };
  }
  const left = Math.max(8, Math.min(eq.maxX + 8, viewport.width - bubble - 8));
  const answer = input.answerBounds ? toScreen(input.answerBounds, camera) : expr;
  const top = Math.min(expr.minY, answer.minY) - 10;
  if (top >= height + 8) return { left, top, placement: "above", maxWidth: bubble };
  let below = Math.max(expr.maxY, answer.maxY) + 10;
  if (viewport.height !== undefined)
    below = Math.max(8, Math.min(below, viewport.height - height - 8));
  return { left, top: below, placement: "below", maxWidth: bubble };
}
