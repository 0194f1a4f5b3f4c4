// The pen-up trigger of formula answers and one automatic maths run after a
// new formula, on boards of N handwritten strokes, each timed beside its
// reference on the same strokes: a box query of the surface's StrokeIndex
// around the formula, and clusterStrokes of the whole surface. Pen-ups take
// microseconds, so every board's are sampled in turn within one call.
import type { Stroke } from "../../../web/core/stroke";
import type { TargetId } from "../../../web/core/targetId";
import { DEFAULT_LAYERS } from "../../../web/core/layers";
import { FormulaAnswers } from "../../../web/canvas/editor/formulaAnswers";
import { clusterStrokes, DEFAULT_CLUSTER_PROXIMITY } from "../../../web/ink/clusterStrokes";
import { StrokeIndex } from "../../../web/ink/strokeIndex";
import { runAutoMath } from "../../../web/math/model/autoMath";
import { unionBox } from "../../../web/math/model/glyphRecognizer";
import { writeText } from "../../../web/math/model/testdata/handwriting";
import { useVelStore } from "../../../web/store/useVelStore";

const TARGET = "board:bench" as TargetId;
const CELL_W = 320;
const CELL_H = 120;
const COLUMNS = 60;
const QUERY_BATCH = 8000;
const TRIGGER_BATCH = 200;

/** Old, transcribed lines of "12+30" in a grid, and a new "12+30=" in the free first cell. */
function board(count: number, target = TARGET): { strokes: Stroke[]; formula: Stroke[] } {
  const old: Stroke[] = [];
  for (let cell = 1; old.length < count; cell += 1) {
    const x = (cell % COLUMNS) * CELL_W;
    const y = Math.floor(cell / COLUMNS) * CELL_H;
    for (const s of writeText("12+30", { x, y, idPrefix: `o${cell}-` })) {
      old.push({
        ...s,
        targetId: target,
        dirty: false,
        cluster_id: `c${cell}`,
        transcription: { clusterId: `c${cell}`, text: "12+30", updatedAt: 2 } as never,
        updatedAt: 1,
      });
    }
  }
  old.length = count;
  const formula = writeText("12+30=", { x: 0, y: 0, idPrefix: "new-" }).map((s) => ({
    ...s,
    targetId: target,
    dirty: true,
    createdAt: 10,
    updatedAt: 10,
  }));
  return { strokes: [...old, ...formula], formula };
}

function median(samples: number[]): number {
  const s = [...samples].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

function timed(repeats: number, body: () => void): number {
  const samples: number[] = [];
  for (let i = 0; i < repeats; i += 1) {
    const t = performance.now();
    body();
    samples.push(performance.now() - t);
  }
  return median(samples);
}

async function timedAsync(repeats: number, body: () => Promise<void>): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < repeats; i += 1) {
    const t = performance.now();
    await body();
    samples.push(performance.now() - t);
  }
  return median(samples);
}

export interface MathTriggerRow {
  readonly strokes: number;
  readonly autoMath: number;
  readonly cluster: number;
  readonly recognised: number;
}

function formulaAnswers(target: TargetId): FormulaAnswers {
  return new FormulaAnswers({
    timers: { set: () => 1, clear: () => undefined, now: () => 0 },
    targetId: () => target,
    layers: () => DEFAULT_LAYERS,
    hiddenAuthorIds: () => [],
    readOnly: () => false,
    active: () => true,
    zoom: () => 1,
    newId: () => "id",
    now: () => 0,
    changed: () => undefined,
    onUserInteract: () => undefined,
  });
}

/** The box around the formula the reference queries: one cell each way. */
function aroundFormula(formula: readonly Stroke[]) {
  const around = formula.reduce((b, s) => unionBox(b, s.bbox), formula[0]!.bbox);
  return {
    minX: around.minX - CELL_W,
    minY: around.minY - CELL_H,
    maxX: around.maxX + CELL_W,
    maxY: around.maxY + CELL_H,
  };
}

export interface PenUpRow {
  readonly strokes: number;
  readonly trigger: number;
  readonly boxQuery: number;
  readonly pending: boolean;
}

/**
 * The pen-up trigger and the box query on every board at once, sampled in
 * turn, so the machine's load and the collector fall on all boards alike.
 */
function runPenUpPairs(counts: readonly number[], repeats: number): PenUpRow[] {
  const boards = counts.map((count, i) => {
    const target = `board:bench-${i}` as TargetId;
    return { target, ...board(count, target) };
  });
  useVelStore.setState({
    strokesByTarget: Object.fromEntries(boards.map((b) => [b.target, b.strokes])),
  } as never);
  const runs = boards.map((b) => {
    const answers = formulaAnswers(b.target);
    const last = b.formula[b.formula.length - 1]!;
    const index = new StrokeIndex();
    index.load(b.strokes);
    const box = aroundFormula(b.formula);
    const run = {
      pending: false,
      found: 0,
      triggers: [] as number[],
      queries: [] as number[],
      penUps() {
        for (let i = 0; i < TRIGGER_BATCH; i += 1) {
          answers.strokeCommitted(last);
          run.pending ||= answers.state.pending !== undefined;
          answers.drop();
        }
      },
      queryBatch() {
        for (let i = 0; i < QUERY_BATCH; i += 1) run.found = index.queryViewport(box).length;
      },
    };
    // The first pen-up reads the board into the answers' index.
    run.penUps();
    run.queryBatch();
    return run;
  });
  for (let r = 0; r < repeats; r += 1) {
    for (const run of runs) {
      let t = performance.now();
      run.penUps();
      run.triggers.push(performance.now() - t);
      t = performance.now();
      run.queryBatch();
      run.queries.push(performance.now() - t);
    }
  }
  return runs.map((run, i) => {
    if (run.found === 0) throw new Error("the box query found nothing");
    return {
      strokes: boards[i]!.strokes.length,
      trigger: median(run.triggers) / TRIGGER_BATCH,
      boxQuery: median(run.queries) / QUERY_BATCH,
      pending: run.pending,
    };
  });
}

async function runMathTriggerBench(count: number, repeats: number): Promise<MathTriggerRow> {
  const { strokes } = board(count);
  useVelStore.setState({ strokesByTarget: { [TARGET]: strokes } } as never);
  let recognised = 0;
  const autoMath = await timedAsync(repeats, () =>
    runAutoMath({
      targetId: TARGET,
      recognizer: {
        recognize: async () => {
          recognised += 1;
          return { clusterId: "", text: "12+30=", latex: "12+30=", provider: "heuristic" } as never;
        },
      },
      evaluate: true,
      store: {
        strokes: () => strokes,
        noteExists: () => false,
        saveTranscription: () => true,
        addNote: () => true,
        updateNote: () => true,
      },
      signal: new AbortController().signal,
      writing: () => false,
      now: () => 20,
    }),
  );
  const inputs = strokes.map((s) => ({
    bbox: s.bbox,
    targetId: s.targetId,
    cluster_id: s.cluster_id,
    stroke: s,
  }));
  const cluster = timed(repeats, () => void clusterStrokes(inputs, DEFAULT_CLUSTER_PROXIMITY));
  return { strokes: strokes.length, autoMath, cluster, recognised };
}

Object.assign(window, { runMathTriggerBench, runPenUpPairs });
document.title = "ready";
