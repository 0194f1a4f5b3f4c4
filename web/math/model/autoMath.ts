// Background recognition of a surface's handwriting: every cluster with new
// or changed strokes is recognised, its text saved on the strokes as their
// transcription, and a maths line gets an answer note below the cluster.
import type { Stroke } from "../../core/stroke";
import { clusterStrokes, DEFAULT_CLUSTER_PROXIMITY } from "../../ink/clusterStrokes";
import { strokeSetHash } from "../../db/normalise";
import { detectEqualsSign, gatherExpressionStrokes } from "./equalsSign";
import { unionBox } from "./glyphRecognizer";
import { evaluateMathLine } from "./mathLine";
import type { OcrRecognizer } from "./ocrRecognizer";

export const AUTO_MATH_DELAY_MS = 950;
export const ANSWER_LAYER = "ai-notes";
const MAX_CLUSTER_STROKES = 120;
const NOTE_WIDTH = 240;
const NOTE_HEIGHT = 112;
const PLOT_NOTE_HEIGHT = 170;
const ENDS_WITH_EQUALS = /[=＝]\s*(?:\$\$?|\\\]|\\\))?\s*$/;
const PLAIN_CALL = /^(?:solve|diff|integrate)\s*\(/i;

export interface AutoMathStore {
  strokes(): readonly Stroke[];
  noteExists(id: string): boolean;
  saveTranscription(
    strokes: readonly Stroke[],
    transcription: Record<string, unknown> & { clusterId: string; updatedAt: number },
  ): boolean;
  addNote(note: Record<string, unknown>): boolean;
  updateNote(id: string, patch: Record<string, unknown>): boolean;
}

export interface AutoMathRun {
  readonly targetId: string;
  readonly recognizer: OcrRecognizer;
  readonly evaluate: boolean;
  readonly format?: string;
  readonly store: AutoMathStore;
  readonly signal: AbortSignal;
  /** True while the pen writes: the run stops. */
  readonly writing: () => boolean;
  readonly now: () => number;
}

const stale = (s: Stroke) =>
  s.dirty && (!s.transcription || (s.transcription.updatedAt ?? 0) < s.updatedAt);

export function needsRecognition(strokes: readonly Stroke[]): boolean {
  return strokes.some(stale);
}

/** True when the cluster ends in its own handwritten equals sign with a formula before it. */
export function hasOwnEqualsAnswer(strokes: readonly Stroke[], box: Stroke["bbox"]): boolean {
  const last = strokes[strokes.length - 1];
  if (!last) return false;
  const equals = detectEqualsSign(strokes, last.id);
  if (!equals || equals.maxX < box.maxX - last.brush.size) return false;
  return gatherExpressionStrokes(strokes, equals).length > 0;
}

/** The line a note shows: a bare call or a line without its own result gets "= " in front. */
export function noteLine(line: string, evaluate: (l: string) => unknown): string {
  if (PLAIN_CALL.test(line) && !ENDS_WITH_EQUALS.test(line)) return `= ${line}`;
  // A line the notes' maths rule would not answer (x = 3+4) shows its result this way too.
  if (
    !/^\s*[=＝]/.test(line) &&
    !ENDS_WITH_EQUALS.test(line) &&
    !/^\s*(?:y|f\(x\))\s*[=＝]/i.test(line) &&
    evaluate(line)
  )
    return `= ${line}`;
  return line;
}

function sortedIds(strokes: readonly Stroke[]): string[] {
  return strokes.map((s) => s.id).sort();
}

export async function runAutoMath(run: AutoMathRun): Promise<void> {
  const stop = () => run.signal.aborted || run.writing();
  const all = run.store.strokes();
  if (!needsRecognition(all)) return;
  const usable = all.filter(
    (s) =>
      s.layerId !== ANSWER_LAYER && s.brush.kind !== "highlighter" && s.brush.kind !== "eraser",
  );
  const computed = clusterStrokes(
    usable.map((s) => ({
      bbox: s.bbox,
      targetId: s.targetId,
      cluster_id: s.cluster_id,
      stroke: s,
    })),
    DEFAULT_CLUSTER_PROXIMITY,
  );
  const clusters = new Map<string, Stroke[]>();
  for (const c of computed) {
    const list = clusters.get(c.cluster_id ?? "") ?? [];
    list.push(c.stroke);
    clusters.set(c.cluster_id ?? "", list);
  }
  // A stored id names one cluster per run; a split's other halves take fresh ids.
  const usedIds = new Set<string>();
  for (const strokes of clusters.values()) {
    if (stop()) return;
    if (strokes.length > MAX_CLUSTER_STROKES || !strokes.some(stale)) continue;
    if (
      strokes.every((s) => s.transcription) &&
      strokes.some((s) => s.transcription?.source === "cloud-vlm")
    )
      continue;
    const stored = [
      ...new Set(strokes.map((s) => s.cluster_id).filter((id): id is string => !!id)),
    ];
    const clusterId =
      stored.length === 1 && !usedIds.has(stored[0]!) ? stored[0]! : `ocr:${sortedIds(strokes)[0]}`;
    usedIds.add(clusterId);
    try {
      const result = await run.recognizer.recognize({ clusterId, strokes }, run.signal);
      if (stop()) return;
      const text = result.text.trim();
      const latex = result.latex?.trim() ?? "";
      if (!text && !latex) continue;
      const box = strokes.reduce((b, s) => unionBox(b, s.bbox), strokes[0]!.bbox);
      const now = run.now();
      const saved = run.store.saveTranscription(strokes, {
        clusterId,
        text,
        ...(latex ? { latex } : {}),
        bbox: box,
        updatedAt: now,
        strokeCount: strokes.length,
        strokeHash: strokeSetHash(strokes.map((s) => s.id)),
        source: "local-ocr",
      });
      if (!saved || !run.evaluate) continue;
      const line = text || latex;
      const answer = evaluateMathLine(line, run.format);
      if (!answer) continue;
      const plot = (answer.plotPoints?.length ?? 0) > 0;
      if (
        !plot &&
        (ENDS_WITH_EQUALS.test(text) ||
          ENDS_WITH_EQUALS.test(latex) ||
          hasOwnEqualsAnswer(strokes, box))
      )
        continue;
      const content = noteLine(line, (l) => evaluateMathLine(l, run.format));
      const id = `math:${run.targetId}:${clusterId}`;
      if (run.store.noteExists(id)) {
        run.store.updateNote(id, { content, updatedAt: now });
      } else {
        run.store.addNote({
          id,
          targetId: run.targetId,
          layerId: ANSWER_LAYER,
          content,
          x: box.minX,
          y: box.maxY + 8,
          width: NOTE_WIDTH,
          height: plot ? PLOT_NOTE_HEIGHT : NOTE_HEIGHT,
          collapsed: false,
          createdAt: now,
          updatedAt: now,
        });
      }
    } catch (err) {
      if (!run.signal.aborted) console.warn("recognition of a cluster failed", err);
    }
  }
}
