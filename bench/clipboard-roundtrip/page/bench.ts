// Times copying 1,000 strokes to the system clipboard and pasting them back
// (payload, picture, write; read, parse, validate, insert) against a raw
// navigator.clipboard write and read of the same three items, in one page.
import { bootStore } from "../../../web/app/boot";
import type { BoardContent } from "../../../web/core/boardContent";
import { DEFAULT_LAYERS } from "../../../web/core/layers";
import { boardTarget } from "../../../web/core/targetId";
import { syntheticBoard } from "../../../web/render/testdata/syntheticBoard";
import { VeltoClipboard, type ClipboardSource } from "../../../web/store/clipboard";
import { INITIAL_VEL_DATA, useVelStore } from "../../../web/store/useVelStore";

bootStore();

const TARGET = boardTarget("bench");

/** The clipboard's first item as a paste hands it over. */
async function readBack(): Promise<{ source: ClipboardSource; parts: Blob[] }> {
  const [item] = await navigator.clipboard.read();
  const parts = await Promise.all(item!.types.map((t) => item!.getType(t)));
  const texts = new Map<string, string>();
  const files: File[] = [];
  for (const [i, type] of item!.types.entries()) {
    if (type.startsWith("image/")) files.push(new File([parts[i]!], "image.png", { type }));
    else texts.set(type, await parts[i]!.text());
  }
  return {
    source: { types: [...item!.types], getData: (t) => texts.get(t) ?? "", files },
    parts,
  };
}

async function ours(clipboard: VeltoClipboard, selection: BoardContent): Promise<number> {
  useVelStore.setState({ ...INITIAL_VEL_DATA, layers: DEFAULT_LAYERS, hydrated: true });
  const started = performance.now();
  if (!(await clipboard.copySelectionToClipboard(selection))) throw new Error("copy refused");
  const { source } = await readBack();
  const read = await clipboard.readClipboardSelection(source);
  if (read?.kind !== "velto") throw new Error(`pasted ${read?.kind}`);
  const ids = useVelStore.getState().duplicateSelection(TARGET, read.selection as never);
  const ms = performance.now() - started;
  if (ids.length !== selection.strokes.length + 1) throw new Error(`pasted ${ids.length}`);
  return ms;
}

async function raw(parts: Record<string, Blob>): Promise<number> {
  const started = performance.now();
  await navigator.clipboard.write([new ClipboardItem(parts)]);
  const back = await readBack();
  const ms = performance.now() - started;
  if (back.parts.length !== 3) throw new Error(`raw read gave ${back.source.types.join(", ")}`);
  return ms;
}

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]!;

declare global {
  interface Window {
    runClipboardBench(count: number, runs: number): Promise<{ raw: number; ours: number }>;
  }
}

window.runClipboardBench = async (count, runs) => {
  const strokes = syntheticBoard(count).map((s) => ({
    ...s,
    targetId: TARGET,
    layerId: "tool:gel",
  }));
  // One note, so the plain text is not empty and all three items travel.
  const note = {
    id: "note",
    targetId: TARGET,
    x: 0,
    y: -60,
    width: 240,
    height: 48,
    content: "一千笔",
    collapsed: false,
    createdAt: 1,
    updatedAt: 1,
  };
  const selection: BoardContent = { strokes, notes: [note], images: [], clips: [], pageFrames: [] };
  const clipboard = new VeltoClipboard();
  // The same three items the copy wrote, for the raw reference.
  await clipboard.copySelectionToClipboard(selection);
  const { parts } = await readBack();
  const [item] = await navigator.clipboard.read();
  const same = Object.fromEntries(item!.types.map((t, i) => [t, parts[i]!]));
  const rawTimes: number[] = [];
  const ourTimes: number[] = [];
  for (let i = 0; i < runs; i++) {
    rawTimes.push(await raw(same));
    ourTimes.push(await ours(clipboard, selection));
  }
  return { raw: median(rawTimes), ours: median(ourTimes) };
};

document.title = "ready";
