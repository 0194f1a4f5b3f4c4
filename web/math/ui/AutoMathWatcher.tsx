// Recognises the focused surface's handwriting in the background, 950 ms
// after writing stops; renders nothing.
import { useEffect } from "react";
import type { Stroke } from "../../core/stroke";
import { isWritingGateHeld, subscribeWritingGate } from "../../core/writingGate";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { useVelStore } from "../../store/useVelStore";
import { AUTO_MATH_DELAY_MS, runAutoMath } from "../model/autoMath";
import { createOcrRecognizer, type OcrEngine } from "../model/ocrRecognizer";
import { resolveOcrEndpoint } from "../model/serviceAddresses";

export interface AutoMathWatcherProps {
  readonly targetId?: string;
  readonly writing?: boolean;
  readonly ready: boolean;
}

const text = (v: unknown) => (typeof v === "string" ? v : undefined);
const EMPTY: readonly Stroke[] = [];

/** Fields whose change is a new revision; transcription updates are not. */
function revisionKey(strokes: readonly Stroke[]): readonly unknown[] {
  return strokes.flatMap((s) => [
    s.id,
    s.targetId,
    s.layerId,
    s.createdAt,
    s.dirty,
    s.pointerType,
    s.pressureGamma,
    s.points,
    s.bbox,
    s.brush,
    s.shape,
    s.rulerSnap,
  ]);
}

const sameKey = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

export function useAutoMath(targetId: string | undefined, writing: boolean, ready: boolean): void {
  const settings = useVelStore((s) => s.workspaceSettings);
  const collab = useCollabStore();
  const guest = collab.mode === "guest";
  const provider = text(settings.ocrProvider) ?? "disabled";
  const engine: OcrEngine | "disabled" =
    guest &&
    !(
      (collab as { permission?: unknown }).permission === "edit" &&
      collab.allowMathOcr === true &&
      (collab as { connectionStatus?: unknown }).connectionStatus !== "closed"
    )
      ? "disabled"
      : provider === "rapidocr" || provider === "pix2text"
        ? provider
        : "disabled";
  const evaluate = settings.mathAutoEval !== false;
  const backendUrl = text(settings.ocrBackendUrl);
  const format = text(settings.mathResultFormat);
  const { serverUrl, authToken } = settings;

  useEffect(() => {
    if (!ready || !targetId || writing || engine === "disabled") return;
    const s = () => useVelStore.getState();
    const strokesNow = () =>
      (s().strokesByTarget[targetId] ?? EMPTY) as unknown as readonly Stroke[];
    let timer: ReturnType<typeof setTimeout> | undefined;
    let abort: AbortController | undefined;
    const cancel = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      abort?.abort();
      abort = undefined;
    };
    const run = () => {
      const own = new AbortController();
      abort = own;
      const endpoint = resolveOcrEndpoint({ ocrBackendUrl: backendUrl, serverUrl, authToken });
      const recognizer = createOcrRecognizer({
        engine,
        ...(endpoint ?? {}),
        ...(guest ? { mode: "formula" as const } : {}),
      });
      void runAutoMath({
        targetId,
        recognizer,
        evaluate,
        format,
        signal: own.signal,
        writing: () => isWritingGateHeld(),
        now: () => Date.now(),
        store: {
          strokes: strokesNow,
          noteExists: (id) => (s().notesByTarget[targetId] ?? []).some((n) => n.id === id),
          saveTranscription: (strokes, t) => s().saveLocalTranscription(strokes as never, t),
          addNote: (note) => s().addNote(note as never, "ai-notes"),
          updateNote: (id, patch) => s().updateNote(targetId, id, patch as never),
        },
      });
    };
    const schedule = () => {
      cancel();
      if (isWritingGateHeld() || strokesNow().length === 0) return;
      timer = setTimeout(run, AUTO_MATH_DELAY_MS);
    };
    let key = revisionKey(strokesNow());
    schedule();
    const stopStore = useVelStore.subscribe(() => {
      const next = revisionKey(strokesNow());
      if (sameKey(next, key)) return;
      key = next;
      schedule();
    });
    const stopGate = subscribeWritingGate(() => schedule());
    return () => {
      stopStore();
      stopGate();
      cancel();
    };
  }, [ready, targetId, writing, engine, evaluate, backendUrl, format, serverUrl, authToken, guest]);
}

export function AutoMathWatcher({ targetId, writing = false, ready }: AutoMathWatcherProps) {
  useAutoMath(targetId, writing, ready);
  return null;
}
