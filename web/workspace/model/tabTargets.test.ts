import { describe, expect, it, vi } from "vitest";
import { ManualClock } from "../../core/clock";
import {
  activeView,
  clipTargetForPage,
  companionPageOf,
  pageIdForDocument,
  paneTarget,
  surfaceKind,
  tabTarget,
} from "./tabTargets";
import { createCameraStore, createLivePageStore, type StorageLike } from "./viewStores";
import { resolveWorkspace } from "./resolve";
import type { DockTab, WorkspaceConfig, WorkspacePane } from "./types";
import { board, child } from "./testSupport/fixtures";

const root = board("w");
const pdf = child("d", "w", { hiddenPages: [2], readingState: { page: 4 } });
const docs = [root, pdf];
const config = resolveWorkspace(root, docs);
const notes = (fields: Partial<DockTab> = {}): DockTab => ({
  id: "companion:d",
  kind: "companion-notes",
  docId: "d",
  ...fields,
});

describe("tab targets", () => {
  it.each<[string, DockTab, Record<string, unknown>, string | null]>([
    [
      "a pinned companion stays on its page",
      notes({ followMode: "pinned", pinnedPage: 7 }),
      { d: 2 },
      "pdf-scratch-page:d:7",
    ],
    ["an unpinned companion follows the reader", notes(), { d: 2 }, "pdf-scratch-page:d:3"],
    [
      "a PDF maps position 2 past hidden page 2",
      { id: "d", kind: "pdf", docId: "d" },
      { d: 2 },
      "pdf-page:d:3",
    ],
    [
      "a PDF falls back to its reading state",
      { id: "d", kind: "pdf", docId: "d" },
      {},
      "pdf-page:d:5",
    ],
    [
      "a live page id is taken as it is",
      { id: "d", kind: "pdf", docId: "d" },
      { d: { pageId: 12 } },
      "pdf-page:d:12",
    ],
    [
      "a canvas draws on its resource's surface",
      { id: "w", kind: "canvas", canvasId: "w" },
      {},
      "board:w",
    ],
    ["a canvas without a resource has none", { id: "x", kind: "canvas", canvasId: "x" }, {}, null],
    ["a document that is missing has none", { id: "z", kind: "pdf", docId: "z" }, {}, null],
    ["a web tab has none", { id: "u", kind: "web", resourceId: "u" }, {}, null],
  ])("%s", (_, tab, live, expected) => {
    expect(tabTarget(tab, config, docs, live as never)).toBe(expected);
  });

  it("reads live pages from a map as well", () => {
    expect(pageIdForDocument(pdf, new Map([["d", 3]]))).toBe(4);
    expect(pageIdForDocument(pdf, new Map([["d", 99]]))).toBe(99);
  });

  it.each([
    ["pdf-scratch-page:d:7", 7],
    ["pdf-scratch-page:d:07", undefined],
    ["pdf-scratch-page:d:+7", undefined],
    ["pdf-scratch-page:d:0", undefined],
    ["pdf-scratch-page:e:7", undefined],
  ])("the companion page of %s is %s", (target, page) => {
    expect(companionPageOf(target, "d")).toBe(page);
  });

  it.each([
    ["pdf-scratch-page:d:1", "page"],
    ["pdf-scratch-doc:d", "canvas"],
    ["workspace-canvas:w:c", "canvas"],
    ["board:w", "canvas"],
    ["pdf-page:d:1", undefined],
  ])("%s is a %s surface", (target, kind) => {
    expect(surfaceKind(target)).toBe(kind);
  });
});

describe("clip targets", () => {
  const pinnedNotes: WorkspacePane = {
    paneId: "n",
    resourceId: "companion:w",
    companionDocId: "d",
    pinnedPage: { docId: "d", pageId: 9, pageNumber: 8 },
    companionMode: "page",
  };
  const canvasPane: WorkspacePane = { paneId: "c", resourceId: "w" };
  const pdfPane: WorkspacePane = { paneId: "p", resourceId: "d" };
  const withPanes = (...panes: WorkspacePane[]): WorkspaceConfig => ({ ...config, panes });

  it.each<[string, WorkspacePane[], { targetId: string; paneId?: string }]>([
    [
      "a pinned companion page wins",
      [pdfPane, canvasPane, pinnedNotes],
      { targetId: "pdf-scratch-page:d:9", paneId: "n" },
    ],
    ["else a canvas", [pdfPane, canvasPane], { targetId: "board:w", paneId: "c" }],
    [
      "else the clipped page's companion page, without a pane",
      [pdfPane],
      { targetId: "pdf-scratch-page:d:4" },
    ],
    [
      "with the pane of unpinned notes for that document",
      [pdfPane, { ...pinnedNotes, pinnedPage: null }],
      { targetId: "pdf-scratch-page:d:4", paneId: "n" },
    ],
  ])("%s", (_, panes, expected) => {
    expect(clipTargetForPage(withPanes(...panes), "d", 4, docs)).toEqual(expected);
  });

  it("gives a companion pane in canvas mode its canvas", () => {
    const pane: WorkspacePane = { paneId: "n", resourceId: "companion:w", companionMode: "canvas" };
    expect(paneTarget(pane, config, docs)).toBe("board:w");
  });
});

describe("activeView", () => {
  it("describes the focused PDF tab with its live page and page count", () => {
    const shown = resolveWorkspace(
      {
        ...root,
        workspace: {
          ...config,
          dockRoot: {
            type: "group",
            id: "p0",
            tabs: [{ id: "d", kind: "pdf", docId: "d" }],
            activeTabId: "d",
          },
        },
      },
      docs,
    );
    const view = activeView({ ...root, workspace: shown }, docs, { d: 2 });
    expect(view).toMatchObject({
      kind: "pdf",
      targetId: "pdf-page:d:3",
      livePage: 2,
      pageCount: 9,
      readerDoc: pdf,
      ownerDoc: pdf,
      groupId: "p0",
    });
  });

  it("describes the board canvas, and nothing for trashed or child documents", () => {
    expect(activeView(root, docs)).toMatchObject({
      kind: "canvas",
      targetId: "board:w",
      ownerDoc: root,
      readerDoc: null,
      livePage: null,
      pageCount: 0,
    });
    expect(activeView({ ...root, trashedAt: 1 }, docs)).toBeNull();
    expect(activeView(pdf, docs)).toBeNull();
  });
});

describe("live page store", () => {
  it("replaces its map and tells subscribers only on a real change", () => {
    const store = createLivePageStore();
    const heard = vi.fn();
    const stop = store.subscribe(heard);
    const before = store.read();
    store.set("d", 3);
    store.set("d", 3);
    store.set("d", 0);
    store.set("d", 1.5);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(store.read()).not.toBe(before);
    expect([...store.read()]).toEqual([["d", 3]]);
    stop();
    store.set("d", 4);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

function memoryStorage(failWrites = false) {
  const data = new Map<string, string>();
  const storage: StorageLike = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      if (failWrites) throw new Error("QuotaExceededError");
      data.set(k, v);
    },
    removeItem: (k) => void data.delete(k),
  };
  return { data, storage };
}

describe("camera store", () => {
  it.each([
    [
      { x: 1e9, y: 0, zoom: 9 },
      { x: 10_000_000, y: 0, zoom: 5 },
    ],
    [
      { x: -5, y: 3, zoom: 0.01 },
      { x: -5, y: 3, zoom: 0.1 },
    ],
  ])("clamps a stored %j to %j", (stored, expected) => {
    const { data, storage } = memoryStorage();
    data.set("velto:camera:board:w", JSON.stringify(stored));
    expect(createCameraStore(storage, new ManualClock()).load("board:w", root)).toEqual(expected);
  });

  it("prefers the pane's camera, then the plain one, then the reading state", () => {
    const { data, storage } = memoryStorage();
    const store = createCameraStore(storage, new ManualClock());
    const doc = board("w", { readingState: { cameraX: 4, cameraY: 5, zoom: 2 } });
    expect(store.load("board:w", doc, "p1")).toEqual({ x: 4, y: 5, zoom: 2 });
    data.set("velto:camera:board:w", JSON.stringify({ x: 1, y: 1, zoom: 1 }));
    expect(store.load("board:w", doc, "p1")).toEqual({ x: 1, y: 1, zoom: 1 });
    data.set("velto:camera:board:w:pane:p1", JSON.stringify({ x: 2, y: 2, zoom: 2 }));
    expect(store.load("board:w", doc, "p1")).toEqual({ x: 2, y: 2, zoom: 2 });
    data.set("velto:camera:board:w:pane:p1", "{not json");
    expect(store.load("board:w", doc, "p1")).toEqual({ x: 1, y: 1, zoom: 1 });
  });

  it("starts a workspace canvas without a stored camera at 0, 0, zoom 1", () => {
    const doc = board("w", { readingState: { docScratchpadCamera: { x: 9, y: 9, zoom: 3 } } });
    const store = createCameraStore(memoryStorage().storage, new ManualClock());
    expect(store.load("workspace-canvas:w:c", doc)).toEqual({ x: 0, y: 0, zoom: 1 });
    expect(store.load("pdf-scratch-doc:w", doc)).toEqual({ x: 9, y: 9, zoom: 3 });
  });

  it("takes a page's scratch camera from the reading state", () => {
    const doc = child("d", "w", {
      readingState: { pageScratchpadCameras: { "3": { x: 7, y: 8, zoom: 0 } } },
    });
    const store = createCameraStore(memoryStorage().storage, new ManualClock());
    expect(store.load("pdf-scratch-page:d:3", doc)).toEqual({ x: 7, y: 8, zoom: 1 });
  });

  it("writes saved cameras 200 ms later and serves them while they wait", () => {
    const clock = new ManualClock();
    const { data, storage } = memoryStorage();
    const store = createCameraStore(storage, clock);
    store.save("board:w", { x: 3, y: 4, zoom: 2 });
    expect(store.load("board:w", root)).toEqual({ x: 3, y: 4, zoom: 2 });
    clock.advance(199);
    expect(data.size).toBe(0);
    clock.advance(1);
    expect(JSON.parse(data.get("velto:camera:board:w")!)).toEqual({ x: 3, y: 4, zoom: 2 });
  });

  it("keeps the unwritten cameras pending after a failed flush", () => {
    const failing = memoryStorage(true);
    const store = createCameraStore(failing.storage, new ManualClock());
    store.save("board:w", { x: 3, y: 4, zoom: 2 });
    expect(() => store.flush()).not.toThrow();
    expect(store.load("board:w", root)).toEqual({ x: 3, y: 4, zoom: 2 });
  });
});
