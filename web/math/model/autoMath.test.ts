import { describe, expect, it } from "vitest";
import type { Stroke } from "../../core/stroke";
import { runAutoMath, type AutoMathStore } from "./autoMath";
import type { OcrRecognizer } from "./ocrRecognizer";
import { writeText } from "./testdata/handwriting";

function board(strokes: Stroke[]) {
  let list = strokes;
  const notes = new Map<string, Record<string, unknown>>();
  const saved: { clusterId: string; ids: string[] }[] = [];
  const store: AutoMathStore = {
    strokes: () => list,
    noteExists: (id) => notes.has(id),
    saveTranscription: (ss, t) => {
      saved.push({ clusterId: t.clusterId, ids: ss.map((s) => s.id) });
      const ids = new Set(ss.map((s) => s.id));
      list = list.map((s) =>
        ids.has(s.id)
          ? { ...s, transcription: t, cluster_id: t.clusterId, updatedAt: t.updatedAt }
          : s,
      );
      return true;
    },
    addNote: (n) => (notes.set(String(n.id), n), true),
    updateNote: (id, patch) => (notes.set(id, { ...notes.get(id), ...patch }), true),
  };
  return { store, notes, saved, set: (next: Stroke[]) => (list = next), get: () => list };
}

const reading = (text: string, sent: string[][] = []): OcrRecognizer => ({
  recognize: async (cluster) => {
    sent.push(cluster.strokes.map((s) => s.id));
    return { clusterId: cluster.clusterId, text, provider: "web-backend" };
  },
});

const run = (b: ReturnType<typeof board>, recognizer: OcrRecognizer, evaluate = true) =>
  runAutoMath({
    targetId: "board:t",
    recognizer,
    evaluate,
    store: b.store,
    signal: new AbortController().signal,
    writing: () => false,
    now: () => 1000,
  });

describe("automatic maths", () => {
  it.each([
    ["y = x^2", 170, "y = x^2"],
    ["x = 3+4", 112, "= x = 3+4"],
    ["3+4=", undefined, undefined],
  ])("a cluster read as %s", async (text, height, content) => {
    const b = board(writeText("12"));
    await run(b, reading(text));
    const note = [...b.notes.values()][0];
    expect(note?.height).toBe(height);
    expect(note?.content).toBe(content);
    if (note) expect([note.width, note.layerId]).toEqual([240, "ai-notes"]);
  });

  it("saves transcriptions only with evaluation off, and skips what it transcribed", async () => {
    const b = board(writeText("12"));
    const sent: string[][] = [];
    await run(b, reading("x = 3+4", sent), false);
    expect(b.notes.size).toBe(0);
    expect(b.saved).toHaveLength(1);
    await run(b, reading("x = 3+4", sent), false);
    expect(sent).toHaveLength(1);
  });

  it("updates the note of a cluster on its second run", async () => {
    const b = board(writeText("12"));
    await run(b, reading("x = 3+4"));
    b.set(b.get().map((s) => ({ ...s, updatedAt: 5000 })));
    await run(b, reading("x = 3+5"));
    expect([...b.notes.values()].map((n) => n.content)).toEqual(["= x = 3+5"]);
  });

  it("never sends strokes of the answer layer", async () => {
    const b = board(writeText("1").map((s) => ({ ...s, layerId: "ai-notes" })));
    const sent: string[][] = [];
    await run(b, reading("1", sent));
    expect(sent).toEqual([]);
  });

  it("gives the halves of a split cluster their own ids", async () => {
    const left = writeText("1", { idPrefix: "a" }).map((s) => ({ ...s, cluster_id: "c1" }));
    const right = writeText("2", { x: 400, idPrefix: "b" }).map((s) => ({
      ...s,
      cluster_id: "c1",
    }));
    const b = board([...left, ...right]);
    await run(b, reading("x = 3+4"));
    const ids = b.saved.map((s) => s.clusterId);
    expect(new Set(ids).size).toBe(2);
    expect(ids).toContain("c1");
    expect(b.notes.size).toBe(2);
  });
});
