import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import type { TargetId } from "../../core/targetId";
import { DEFAULT_LAYERS } from "../../core/layers";
import { writeText } from "../../math/model/testdata/handwriting";
import { useVelStore } from "../../store/useVelStore";
import { FormulaAnswers } from "./formulaAnswers";

const TARGET = "board:answers" as TargetId;

interface Fixture {
  readonly answers: FormulaAnswers;
  readonly due: (() => void)[];
  readonly cleared: unknown[];
  readonly requests: AbortSignal[];
}

function fixture(): Fixture {
  const due: (() => void)[] = [];
  const cleared: unknown[] = [];
  const requests: AbortSignal[] = [];
  // A reading that never answers: only an abort ends it.
  const fetch = ((_: unknown, init?: RequestInit) => {
    const signal = init!.signal!;
    requests.push(signal);
    return new Promise((_resolve, reject) =>
      signal.addEventListener("abort", () => reject(signal.reason)),
    );
  }) as typeof globalThis.fetch;
  const answers = new FormulaAnswers({
    timers: {
      set: (callback) => due.push(callback),
      clear: (handle) => void cleared.push(handle),
      now: () => 0,
    },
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
    solveOptions: () => ({ ocrDeps: { fetch, renderImage: () => "aW1n" } }),
  });
  return { answers, due, cleared, requests };
}

/** "12+30=" written on the board; the last stroke completes the equals sign. */
function writeFormula(layerOfFirstBar?: string): Stroke {
  const strokes = writeText("12+30=", { idPrefix: "f" }).map((s) => ({ ...s, targetId: TARGET }));
  const firstBar = strokes.length - 2;
  if (layerOfFirstBar) strokes[firstBar] = { ...strokes[firstBar]!, layerId: layerOfFirstBar };
  useVelStore.setState({ strokesByTarget: { [TARGET]: strokes } } as never);
  return strokes[strokes.length - 1]!;
}

describe("answers to a written formula", () => {
  let saved: Record<string, unknown>;
  beforeEach(() => {
    saved = useVelStore.getState().workspaceSettings as Record<string, unknown>;
    useVelStore.setState({
      workspaceSettings: {
        ...saved,
        mathAutoMode: "always",
        ocrBackendUrl: "http://127.0.0.1:9/api/ocr",
      },
    } as never);
  });
  afterEach(() => useVelStore.setState({ workspaceSettings: saved } as never));

  it("asks nothing when the wait is dropped before the delay ends", () => {
    const { answers, due, cleared, requests } = fixture();
    answers.strokeCommitted(writeFormula());
    expect(answers.state.pending).toBeDefined();
    expect(due).toHaveLength(1);
    expect(answers.drop()).toBe(true);
    expect(cleared).toHaveLength(1);
    expect(answers.state.pending).toBeUndefined();
    expect(requests).toHaveLength(0);
  });

  it("aborts the reading of a solve that has started when it is dropped", async () => {
    const { answers, due, requests } = fixture();
    answers.strokeCommitted(writeFormula());
    due[0]!();
    await expect.poll(() => requests.length).toBe(1);
    expect(requests[0]!.aborted).toBe(false);
    answers.drop();
    expect(requests[0]!.aborted).toBe(true);
  });

  // The bars must be on one layer; a stroke naming an old layer counts as
  // the layer it resolves to.
  it.each([
    ["both bars on the gel layer", true, undefined],
    ["the first bar on the old main layer, which resolves to gel", true, "main"],
    ["the first bar on the pencil layer", false, "tool:pencil"],
  ])("with %s, an answer is pending: %s", (_, pending, layer) => {
    const { answers } = fixture();
    answers.strokeCommitted(writeFormula(layer));
    expect(answers.state.pending !== undefined).toBe(pending);
  });
});
