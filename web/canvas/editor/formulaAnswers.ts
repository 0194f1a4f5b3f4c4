// The canvas's side of answers to handwritten formulas: after a stroke that
// completes an equals sign it waits 450 ms, solves the formula to its left
// and shows the answer; accepting writes the answer strokes on the formula's
// layer. An answer stays only while the strokes it was made from are unchanged.
import type { BBox, Point, Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { resolveStrokeLayer, type Layer } from "../../core/layers";
import { isDesktopHost } from "../../platform/hostBridge";
import type { TimerSeam } from "../../ink/holdToSnap";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { effectiveMathAutoMode } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { equalsBar, detectEqualsSign, gatherExpressionStrokes } from "../../math/model/equalsSign";
import { FormulaStrokeIndex } from "../../math/model/formulaStrokes";
import {
  fallbackAnswer,
  FORMULA_SOLVE_DELAY_MS,
  resolvedAnswer,
  solveCluster,
  toggledAnswer,
  type FormulaAnswer,
  type FormulaAnswerContext,
  type SolveOptions,
} from "../../math/model/formulaAnswer";
import { getGlyphBank, learnGlyphsFromExpression } from "../../math/model/glyphBank";
import { unionBox } from "../../math/model/glyphRecognizer";
import type { MathAnswer } from "../../math/model/mathAnswer";
import { resolveOcrEndpoint, type ServiceSettings } from "../../math/model/serviceAddresses";
import { MATH_NOTE_LAYER } from "../model/newNote";

const ANSWER_NOTE_WIDTH = 160;
const ANSWER_NOTE_HEIGHT = 64;
/** Screen pixels around the answer that still count as writing on it. */
const ANSWER_SLOP_PX = 3;

export interface FormulaHost {
  readonly timers: TimerSeam;
  targetId(): TargetId;
  layers(): readonly Layer[];
  hiddenAuthorIds(): readonly string[];
  readOnly(): boolean;
  active(): boolean;
  zoom(): number;
  newId(): string;
  now(): number;
  changed(): void;
  onUserInteract(): void;
  /** The solver's seams (tests give a scripted recogniser). */
  solveOptions?(): Partial<SolveOptions>;
}

export interface FormulaView {
  /** The equals box the waiting bar marks, while a solve is pending. */
  readonly pending: BBox | undefined;
  readonly answer: FormulaAnswer | undefined;
  readonly editing: boolean;
}

const IDLE: FormulaView = { pending: undefined, answer: undefined, editing: false };

const text = (v: unknown) => (typeof v === "string" ? v : undefined);

/** The recognition settings, typed. */
function settings() {
  const s = useVelStore.getState().workspaceSettings;
  return {
    mode: effectiveMathAutoMode({
      mathAutoMode: text(s.mathAutoMode) ?? "",
      mathAutoEval: s.mathAutoEval !== false,
    }),
    format: text(s.mathResultFormat),
    autoLearn: s.autoLearnHandwriting !== false,
    service: {
      ocrBackendUrl: text(s.ocrBackendUrl),
      serverUrl: s.serverUrl,
      authToken: s.authToken,
    } satisfies ServiceSettings,
  };
}

/** Formula notes are on: `mathNotesEnabled`, else `mathAutoEval`, else on. */
function mathNotesOn(): boolean {
  const s = useVelStore.getState().workspaceSettings;
  if (typeof s.mathNotesEnabled === "boolean") return s.mathNotesEnabled;
  return s.mathAutoEval !== false;
}

function sameInput(a: readonly Stroke[], b: readonly Stroke[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every(
    (s, i) => s.id === b[i]!.id && s.points === b[i]!.points && s.shape === b[i]!.shape,
  );
}

export class FormulaAnswers {
  private view: FormulaView = IDLE;
  private timer: unknown;
  private abort: AbortController | undefined;
  private context: FormulaAnswerContext | undefined;
  private unsubscribe: (() => void) | undefined;
  /** The surface's writing strokes by place, so a pen-up reads only the strokes near it. */
  private readonly index = new FormulaStrokeIndex();
  private indexedTarget: TargetId | undefined;

  constructor(private readonly host: FormulaHost) {}

  get state(): FormulaView {
    return this.view;
  }

  private set(view: FormulaView): void {
    this.view = view;
    const busy = view.pending !== undefined || view.answer !== undefined;
    if (busy && !this.unsubscribe) {
      this.unsubscribe = useVelStore.subscribe(() => this.checkCurrent());
    } else if (!busy && this.unsubscribe) {
      this.unsubscribe();
      this.unsubscribe = undefined;
    }
    this.host.changed();
  }

  private strokes(): readonly Stroke[] {
    return (useVelStore.getState().strokesByTarget[this.host.targetId()] ??
      []) as unknown as readonly Stroke[];
  }

  private enabled(): boolean {
    return mathNotesOn() && mayMakeMathNote() && this.host.active() && !this.host.readOnly();
  }

  private layerUsable(layerId: string): boolean {
    const layer = this.host.layers().find((l) => l.id === layerId);
    return !layer || (layer.visible !== false && !layer.locked);
  }

  private current(context: FormulaAnswerContext): boolean {
    return (
      this.enabled() &&
      this.layerUsable(context.layerId) &&
      sameInput(context.input, this.strokes())
    );
  }

  /** Drops what no longer belongs to the strokes, settings or view. */
  checkCurrent(): void {
    const context = this.context;
    if (context && !this.current(context)) this.drop();
  }

  /** Cancels a pending solve and hides the bubble; false when there was neither. */
  drop(): boolean {
    const had = this.view !== IDLE;
    if (this.timer !== undefined) this.host.timers.clear(this.timer);
    this.timer = undefined;
    this.abort?.abort();
    this.abort = undefined;
    this.context = undefined;
    if (had) this.set(IDLE);
    return had;
  }

  /** After the store took a stroke finished by a normal pen-up. */
  strokeCommitted(stroke: Stroke): void {
    if (settings().mode === "off" || !this.enabled()) return;
    if (!equalsBar(stroke)) return;
    const layers = this.host.layers();
    const hidden = this.host.hiddenAuthorIds();
    const isHidden = (id: string | undefined) => id !== undefined && hidden.includes(id);
    const all = this.strokes();
    const layerId = resolveStrokeLayer(stroke, layers);
    const targetId = this.host.targetId();
    if (this.indexedTarget !== targetId) this.index.follow([]);
    this.indexedTarget = targetId;
    this.index.follow(all);
    // A stroke naming a listed layer is on it; only others need resolving.
    const listed = layers.some((l) => l.id === layerId);
    const sameLayer = this.index.view(
      (st) =>
        ((listed && st.layerId === layerId) || resolveStrokeLayer(st, layers) === layerId) &&
        !isHidden(st.authorUserId),
    );
    const equals = detectEqualsSign(sameLayer, stroke.id);
    if (!equals) return;
    const expressionStrokes = gatherExpressionStrokes(sameLayer, equals);
    if (expressionStrokes.length === 0) return;
    this.drop();
    const context: FormulaAnswerContext = {
      expressionBounds: expressionStrokes.reduce((b, st) => unionBox(b, st.bbox), equals),
      equalsBounds: equals,
      brush: stroke.brush,
      layerId,
      input: all,
      expressionStrokes,
    };
    this.context = context;
    this.set({ pending: equals, answer: undefined, editing: false });
    this.timer = this.host.timers.set(() => {
      this.timer = undefined;
      // Made only once a solve starts: aborting one costs more than the
      // rest of a pen-up, and most waits end with the next stroke.
      const abort = new AbortController();
      this.abort = abort;
      void this.solve(context, `math:${stroke.id}`, abort);
    }, FORMULA_SOLVE_DELAY_MS);
  }

  private async solve(
    context: FormulaAnswerContext,
    clusterId: string,
    abort: AbortController,
  ): Promise<void> {
    const { service, format } = settings();
    const endpoint = resolveOcrEndpoint(service);
    const recognizer = endpoint ?? (isDesktopHost() ? {} : undefined);
    try {
      if (!this.current(context)) return;
      const result = await solveCluster(
        { clusterId, strokes: context.expressionStrokes },
        recognizer,
        {
          signal: abort.signal,
          preferredFormat: format,
          backendUrl: service.ocrBackendUrl,
          serverUrl: service.serverUrl,
          authToken: service.authToken,
          ...this.host.solveOptions?.(),
        },
      );
      if (abort.signal.aborted || this.context !== context || !this.current(context)) return;
      if (result.answer) {
        this.show(this.resolve(context, result.answer));
      } else if (settings().mode === "always" && result.complexFallback) {
        this.show(
          fallbackAnswer(
            context,
            result.ocrAvailable,
            result.recognizedExpression,
            result.evalStatus,
            result.evalError,
          ),
        );
      } else {
        this.drop();
      }
    } catch (err) {
      if (!abort.signal.aborted) console.warn("formula answer failed", err);
      if (this.context === context && this.view.answer === undefined) this.drop();
    } finally {
      if (this.abort === abort) this.abort = undefined;
    }
  }

  private resolve(context: FormulaAnswerContext, answer: MathAnswer, format?: string) {
    return resolvedAnswer(
      context,
      answer,
      this.host.targetId(),
      format ?? settings().format,
      getGlyphBank(),
    );
  }

  private show(answer: FormulaAnswer): void {
    this.set({ pending: undefined, answer, editing: false });
  }

  /** S⇔D: the other format, with new strokes. */
  toggle(): void {
    const answer = this.view.answer;
    if (answer?.kind !== "resolved") return;
    this.show(toggledAnswer(answer, this.host.targetId(), getGlyphBank()));
  }

  setEditing(editing: boolean): void {
    if (!this.view.answer || this.view.editing === editing) return;
    this.set({ ...this.view, editing });
  }

  /** The editor computed an answer for the shown context. */
  edited(answer: MathAnswer): void {
    const context = this.context;
    if (!context || !this.current(context)) return;
    this.show(this.resolve(context, answer));
  }

  /** Writes a resolved, still current answer; `learn` when accepted from the bubble. */
  accept(learn: boolean): boolean {
    if (this.host.readOnly()) return false;
    const answer = this.view.answer;
    const context = this.context;
    this.drop();
    if (answer?.kind !== "resolved" || !context || !this.current(context)) return false;
    const store = useVelStore.getState();
    if (answer.strokes.length > 0) {
      let added = false;
      for (const stroke of answer.strokes)
        added = store.addStroke(stroke as never, context.layerId) || added;
      if (added) this.host.onUserInteract();
    } else {
      const now = this.host.now();
      const note = {
        id: this.host.newId(),
        targetId: this.host.targetId(),
        layerId: MATH_NOTE_LAYER,
        x: context.equalsBounds.maxX + 8,
        y: context.equalsBounds.minY,
        width: ANSWER_NOTE_WIDTH,
        height: ANSWER_NOTE_HEIGHT,
        content: answer.result,
        collapsed: false,
        createdAt: now,
        updatedAt: now,
      };
      if (store.addNote(note as never, MATH_NOTE_LAYER)) this.host.onUserInteract();
    }
    if (learn && settings().autoLearn && context.expressionStrokes.length > 0) {
      learnGlyphsFromExpression(answer.answer.expression, context.expressionStrokes).catch(
        () => undefined,
      );
    }
    return true;
  }

  /** A drawing pen went down at a world point: on the answer dismisses, elsewhere accepts. */
  penDown(at: Point): void {
    const answer = this.view.answer;
    if (!answer) {
      this.drop();
      return;
    }
    if (this.view.editing) return;
    if (answer.kind !== "resolved") {
      this.drop();
      return;
    }
    const pad = ANSWER_SLOP_PX / Math.max(this.host.zoom(), 1e-6);
    const b = answer.bounds;
    const inside =
      at.x >= b.minX - pad && at.x <= b.maxX + pad && at.y >= b.minY - pad && at.y <= b.maxY + pad;
    if (inside) this.drop();
    else this.accept(false);
  }

  /** Escape: leaves the editor first, else dismisses. */
  escape(): boolean {
    if (this.view.editing) {
      this.setEditing(false);
      return true;
    }
    return this.drop();
  }

  /** While an answer shows, Tab stays with it. */
  holdsTab(): boolean {
    return this.view.answer !== undefined;
  }

  dispose(): void {
    this.drop();
    this.unsubscribe?.();
    this.unsubscribe = undefined;
  }
}

function mayMakeMathNote(): boolean {
  const room = useCollabStore.getState() as { mode: string; allowMathOcr?: unknown };
  return room.mode !== "guest" || room.allowMathOcr === true;
}
