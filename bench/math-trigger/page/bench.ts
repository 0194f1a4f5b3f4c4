// The pen-up trigger of formula answers and one automatic maths run after a
// new formula, on boards of N handwritten strokes, each timed beside its
// reference on the same strokes: a box query of the surface's StrokeIndex
// around the formula, and clusterStrokes of the whole surface.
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
const QUERY_BATCH = 2000;
const TRIGGER_BATCH = 50;
/** The trigger is cheap on either board, so it takes more samples than the runs. */
const TRIGGER_REPEATS = 61;

/** Old, transcribed lines of "12+30" in a grid, and a new "12+30=" in the free first cell. */
function board(count: number): { strokes: Stroke[]; formula: Stroke[] } {
  const old: Stroke[] = [];
  for (let cell = 1; old.length < count; cell += 1) {
    const x = (cell % COLUMNS) * CELL_W;
    const y = Math.floor(cell / COLUMNS) * CELL_H;
    for (const s of writeText("12+30", { x, y, idPrefix: `o${cell}-` })) {
      old.push({
        ...s,
        targetId: TARGET,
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
    targetId: TARGET,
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
  readonly trigger: number;
  readonly boxQuery: number;
  readonly autoMath: number;
  readonly cluster: number;
  readonly pending: boolean;
  readonly recognised: number;
}

async function runMathTriggerBench(count: number, repeats: number): Promise<MathTriggerRow> {
  const { strokes, formula } = board(count);
  const last = formula[formula.length - 1]!;
  useVelStore.setState({ strokesByTarget: { [TARGET]: strokes } } as never);

  let pending = false;
  const answers = new FormulaAnswers({
    timers: { set: () => 1, clear: () => undefined, now: () => 0 },
    targetId: () => TARGET,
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
  // The first pen-up reads the board into the answers' index; later ones
  // follow it. One unmeasured batch lets the collector settle the new board.
  const penUps = () => {
    for (let i = 0; i < TRIGGER_BATCH; i += 1) {
      answers.strokeCommitted(last);
      pending ||= answers.state.pending !== undefined;
      answers.drop();
    }
  };
  penUps();
  const trigger = timed(TRIGGER_REPEATS, penUps) / TRIGGER_BATCH;

  const index = new StrokeIndex();
  index.load(strokes);
  const around = formula.reduce((b, s) => unionBox(b, s.bbox), formula[0]!.bbox);
  const box = {
    minX: around.minX - CELL_W,
    minY: around.minY - CELL_H,
    maxX: around.maxX + CELL_W,
    maxY: around.maxY + CELL_H,
  };
  // One query is below the clock's resolution: each sample times a batch.
  let found = 0;
  const boxQuery =
    timed(repeats, () => {
      for (let i = 0; i < QUERY_BATCH; i += 1) found = index.queryViewport(box).length;
    }) / QUERY_BATCH;
  if (found === 0) throw new Error("the box query found nothing");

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
  return { strokes: strokes.length, trigger, boxQuery, autoMath, cluster, pending, recognised };
}

Object.assign(window, { runMathTriggerBench });
document.title = "ready";
