// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { BoardContent } from "../core/boardContent";
import {
  CLIPBOARD_STORAGE_KEY,
  VeltoClipboard,
  byteFingerprint,
  carrierPayload,
  clipboardCarrier,
  clipboardPlainText,
  fnv1a,
  parseClipboardPayload,
  type ClipboardEnvironment,
  type ClipboardSource,
} from "./clipboard";

const note = (over: Record<string, unknown> = {}) => ({
  id: "n1",
  targetId: "board:a",
  createdAt: 1,
  updatedAt: 1,
  x: 0,
  y: 0,
  width: 200,
  height: 60,
  content: "a",
  collapsed: false,
  ...over,
});
const frame = {
  id: "f1",
  targetId: "board:a",
  createdAt: 1,
  x: 0,
  y: 0,
  w: 100,
  h: 140,
  z: 0,
  docId: "d",
  page: 3,
};
const image = (crop: unknown) => ({
  id: "i1",
  targetId: "board:a",
  createdAt: 1,
  x: 0,
  y: 0,
  width: 10,
  height: 10,
  imageDataUrl: "data:image/png;base64,AAAA",
  crop,
});
const content = (over: Record<string, unknown> = {}) => ({
  strokes: [],
  notes: [],
  images: [],
  clips: [],
  pageFrames: [],
  ...over,
});
const payload = (selection: unknown, version = 1) => JSON.stringify({ version, selection });

describe("payloads", () => {
  it.each([
    ["version 2", payload(content({ notes: [note()] }), 2)],
    ["only an empty page frame list", payload(content())],
    ['a note collapsed "yes"', payload(content({ notes: [note({ collapsed: "yes" })] }))],
    [
      "a crop of 0.5 + 0.6",
      payload(content({ images: [image({ x: 0.5, y: 0, width: 0.6, height: 1 })] })),
    ],
    [
      "one good and one bad note",
      payload(content({ notes: [note(), note({ id: "n2", width: 0 })] })),
    ],
    ["not JSON", "{"],
    ["an empty text", ""],
  ])("rejects %s", (_what, text) => {
    expect(parseClipboardPayload(text)).toBeNull();
  });

  it("reads a valid one, keeping only the content lists", () => {
    const read = parseClipboardPayload(
      payload(content({ images: [image({ x: 0.5, y: 0, width: 0.5, height: 1 })], extra: 1 })),
    );
    expect(read?.images).toHaveLength(1);
    expect(Object.keys(read!).sort()).toEqual([
      "clips",
      "images",
      "notes",
      "pageFrames",
      "strokes",
    ]);
  });
});

describe("the plain text and the carrier", () => {
  it("is the note text, a blank line and the page frame line", () => {
    const selection = content({
      notes: [note(), note({ id: "n2", content: "" })],
      pageFrames: [frame],
    });
    expect(clipboardPlainText(selection as unknown as BoardContent)).toBe("a\n\nPDF d · P.3");
  });

  it("carries a payload with every special character through HTML", () => {
    const text = payload(content({ notes: [note({ content: `<b>&"'</b>` })] }));
    const html = clipboardCarrier(text, `<b>&"'</b>`);
    expect(html).not.toMatch(/<b>/);
    expect(carrierPayload(`<meta charset="utf-8">${html}<div>after</div>`)).toBe(text);
  });
});

describe("fingerprints", () => {
  it.each([
    ["", 0x811c9dc5],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
  ])("FNV-1a of %j", (text, hash) => {
    expect(fnv1a(new TextEncoder().encode(text))).toBe(hash);
  });

  it("writes the byte length and the hash in hex without padding", () => {
    expect(byteFingerprint(new TextEncoder().encode("a"))).toBe("1:e40c292c");
  });
});

// ---- the clipboard itself, with the browser's parts replaced ----

function environment() {
  const stored = new Map<string, string>();
  const written: Record<string, Blob>[] = [];
  const renders: { resolve: (b: Blob) => void }[] = [];
  const env: ClipboardEnvironment = {
    asyncClipboard: () => ({
      // As a browser does: the item's parts are awaited, and a failed one fails the write.
      write: async (items) => {
        for (const item of items as unknown as Record<string, Promise<Blob>>[]) {
          const parts = await Promise.all(Object.entries(item).map(async ([t, p]) => [t, await p]));
          written.push(Object.fromEntries(parts));
        }
      },
      makeItem: (parts) => parts as unknown as ClipboardItem,
    }),
    copyEvent: () => false,
    storage: () => ({
      getItem: (k) => stored.get(k) ?? null,
      setItem: (k, v) => void stored.set(k, v),
      removeItem: (k) => void stored.delete(k),
    }),
    render: () => new Promise<Blob>((resolve) => renders.push({ resolve })),
  };
  return { env, stored, written, renders };
}

const data = (parts: Record<string, string>): ClipboardSource => ({
  types: Object.keys(parts),
  getData: (t) => parts[t] ?? "",
});
const png = () => new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" });
const selectionA = content({ notes: [note()] }) as unknown as BoardContent;
const selectionB = content({
  notes: [note({ id: "n2", content: "b" })],
}) as unknown as BoardContent;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("copying and pasting", () => {
  it("gives up the earlier of two racing copies; a paste meanwhile gets the one being copied", async () => {
    const { env, written, renders } = environment();
    const clipboard = new VeltoClipboard(env);
    const first = clipboard.copySelectionToClipboard(selectionA);
    const second = clipboard.copySelectionToClipboard(selectionB);
    expect(await clipboard.readClipboardSelection(data({}))).toEqual({
      kind: "velto",
      selection: selectionB,
    });
    await settle();
    renders[0]!.resolve(png());
    renders[1]!.resolve(png());
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(written).toHaveLength(1);
    expect(Object.keys(written[0]!)).toEqual(["text/html", "text/plain", "image/png"]);
  });

  it("recognises its own picture when only the picture came back", async () => {
    const { env, renders } = environment();
    const clipboard = new VeltoClipboard(env);
    const copied = clipboard.copySelectionToClipboard(selectionA);
    await settle();
    renders[0]!.resolve(png());
    expect(await copied).toBe(true);
    const file = new File([png()], "image.png", { type: "image/png" });
    const picture = { types: ["Files"], getData: () => "", files: [file] };
    expect(await clipboard.readClipboardSelection(picture)).toMatchObject({ kind: "velto" });
    const other = new File([new Uint8Array([1, 2, 3])], "other.png", { type: "image/png" });
    expect(await clipboard.readClipboardSelection({ ...picture, files: [other] })).toEqual({
      kind: "image",
      file: other,
    });
  });

  it("falls through a bad carrier to the plain text, and takes its own kept text as the copy", async () => {
    const { env, renders } = environment();
    const clipboard = new VeltoClipboard(env);
    const bad = clipboardCarrier(payload(content({ notes: [note({ collapsed: "yes" })] })), "x");
    expect(
      await clipboard.readClipboardSelection(data({ "text/html": bad, "text/plain": "x" })),
    ).toEqual({
      kind: "text",
      text: "x",
    });
    expect(await clipboard.readClipboardSelection(data({ "text/html": bad }))).toBeNull();
    const copied = clipboard.copySelectionToClipboard(selectionA);
    await settle();
    renders[0]!.resolve(png());
    await copied;
    expect(await clipboard.readClipboardSelection(data({ "text/plain": "a" }))).toMatchObject({
      kind: "velto",
    });
  });

  it("pastes the stored copy from an empty clipboard, and nothing once forgotten", async () => {
    const { env, stored, renders } = environment();
    const clipboard = new VeltoClipboard(env);
    const copied = clipboard.copySelectionToClipboard(selectionA);
    await settle();
    renders[0]!.resolve(png());
    await copied;
    expect(stored.get(CLIPBOARD_STORAGE_KEY)).toBe(payload(selectionA));
    // Another page of the same browser: nothing in memory, the stored copy still pastes.
    const later = new VeltoClipboard(env);
    expect(await later.readClipboardSelection(null)).toEqual({
      kind: "velto",
      selection: selectionA,
    });
    later.forget();
    expect(stored.has(CLIPBOARD_STORAGE_KEY)).toBe(false);
    expect(await later.readClipboardSelection(null)).toBeNull();
    expect(await clipboard.readClipboardSelection(data({}))).toMatchObject({ kind: "velto" });
  });

  it("forgetting stops a copy under way from remembering it", async () => {
    const { env, stored, renders } = environment();
    const clipboard = new VeltoClipboard(env);
    const copied = clipboard.copySelectionToClipboard(selectionA, {}, true);
    await settle();
    clipboard.forget();
    renders[0]!.resolve(png());
    expect(await copied).toBe(false);
    expect(stored.size).toBe(0);
    expect(await clipboard.readClipboardSelection(null)).toBeNull();
  });
});
