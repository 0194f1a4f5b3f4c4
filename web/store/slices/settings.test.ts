import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_PAPER, type Paper } from "../../core/paper";
import { VeltoDB } from "../../db/schema";
import { DEFAULT_THEME_SETTINGS } from "../appSettings";
import { configureStoreServices, storeDatabase } from "../services";
import { effectiveBoardPaper, effectiveScratchpadPaper, SETTINGS_LOAD_FAILED } from "./settings";
import {
  CHILD,
  LAYERS,
  PDF,
  TARGET,
  WORKSPACE,
  freshStore,
  stroke,
  type Counted,
} from "../testSupport";
import type { StoreDocument } from "../types";
import { flushPersistence, useVelStore } from "../useVelStore";

const store = () => useVelStore.getState();
const doc = (id: string) => store().documents.find((d) => d.id === id)!;
const GRID: Paper = { pattern: "grid", tone: "ice", spacing: 20, opacity: 0.5 };

describe("restyling selected strokes", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("restyles editable strokes in one step with new boxes, and records the colour", () => {
    const a = stroke({ layerId: "main" });
    const b = stroke();
    const locked = stroke({ layerId: "tool:pencil" });
    useVelStore.setState({
      layers: LAYERS.map((l) => (l.id === "tool:pencil" ? { ...l, locked: true } : l)),
      strokesByTarget: { [TARGET]: [a, b, locked] },
    });
    expect(
      store().updateSelectedStrokesBrush(TARGET, [a.id, b.id, locked.id], {
        color: "#3758ca",
        size: 12,
      }),
    ).toBe(true);
    const [na, nb, nl] = store().strokesByTarget[TARGET]!;
    expect(na).toMatchObject({
      dirty: true,
      layerId: "tool:gel",
      brush: { color: "#3758ca", size: 12 },
    });
    expect(nb!.updatedAt).toBeGreaterThan(b.updatedAt!);
    expect((nb!.bbox as { maxX: number }).maxX).toBeGreaterThan(1);
    expect(nl).toBe(locked);
    expect(store().undoByTarget[TARGET]).toHaveLength(1);
    expect(store().recentColors[0]).toBe("#3758CA");
    store().undo(TARGET);
    expect(store().strokesByTarget[TARGET]).toEqual([a, b, locked]);
  });

  it.each([
    ["an unchanged style", { color: "#202124" }],
    ["a patch naming only the eraser", { kind: "eraser" as const }],
  ])("records nothing for %s", (_case, patch) => {
    const s = stroke();
    useVelStore.setState({ strokesByTarget: { [TARGET]: [s] } });
    expect(store().updateSelectedStrokesBrush(TARGET, [s.id], patch)).toBe(false);
    expect(store().undoByTarget).toEqual({});
  });

  it("recolours through the same path", () => {
    const s = stroke();
    useVelStore.setState({ strokesByTarget: { [TARGET]: [s] } });
    expect(store().recolorStrokes(TARGET, [s.id], "#A34239")).toBe(true);
    expect(store().strokesByTarget[TARGET]![0]).toMatchObject({ brush: { color: "#A34239" } });
  });
});

describe("recent colours", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it("moves a colour already listed to the front once and ignores invalid text", () => {
    useVelStore.setState({ recentColors: ["#111111", "#222222", "#3758CA", "#444444"] });
    store().addRecentColor(" 3758ca ");
    expect(store().recentColors).toEqual(["#3758CA", "#111111", "#222222", "#444444"]);
    const before = store().recentColors;
    store().addRecentColor("3758cz");
    store().addRecentColor("#3758CA");
    expect(store().recentColors).toBe(before);
    store().addRecentColor("abc");
    expect(store().recentColors[0]).toBe("#AABBCC");
  });

  it("keeps at most six", () => {
    for (const c of ["#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007"])
      store().addRecentColor(c);
    expect(store().recentColors).toHaveLength(6);
    expect(store().recentColors[0]).toBe("#000007");
  });
});

describe("paper", () => {
  const legacyBoard: StoreDocument = { ...CHILD, paper: GRID, updatedAt: 5 };
  const workspace: StoreDocument = {
    ...WORKSPACE,
    updatedAt: 5,
    workspace: {
      resources: [
        {
          id: "canvas:ws1",
          kind: "canvas",
          label: "全局画布",
          targetId: "workspace-canvas:ws1:canvas:ws1",
        },
        { id: "c2", kind: "canvas", label: "画布 2", targetId: "workspace-canvas:ws1:c2" },
      ],
    },
  };

  let db: Awaited<ReturnType<typeof freshStore>>["db"];

  beforeEach(async () => {
    ({ db } = await freshStore([workspace, legacyBoard, PDF]));
    await db.documents.bulkPut([workspace, legacyBoard, PDF].map((d) => ({ ...d, updatedAt: 5 })));
  });

  it("changes the board and scratch-pad paper together and writes the settings", async () => {
    store().setBoardPaper({ pattern: "grid" });
    expect(store().boardPaper).toEqual({ ...DEFAULT_PAPER, pattern: "grid" });
    expect(store().scratchpadPaper).toEqual(store().boardPaper);
    store().setScratchpadPaper({ spacing: -1 });
    expect(store().boardPaper.spacing).toBe(28);
    await flushPersistence();
    const settings = (await db.kv.get("settings"))?.value as Record<string, Paper>;
    expect(settings.boardPaper?.pattern).toBe("grid");
    expect(settings.scratchpadPaper).toEqual(settings.boardPaper);
  });

  it("shows a legacy paper, replaces it by an override, and follows the global paper again", async () => {
    expect(effectiveBoardPaper(store(), doc(CHILD.id))).toEqual(GRID);
    expect(store().setDocumentPaper(CHILD.id, "board", { tone: "kraft" })).toBe(true);
    expect(doc(CHILD.id).paperOverride).toEqual({ ...GRID, tone: "kraft" });
    expect("paper" in doc(CHILD.id)).toBe(false);
    expect(store().setDocumentPaper(CHILD.id, "board", null)).toBe(true);
    expect(effectiveBoardPaper(store(), doc(CHILD.id))).toEqual(DEFAULT_PAPER);
    expect(doc(CHILD.id).syncState).toBe("unsynced");
    await flushPersistence();
    const row = await db.documents.get(CHILD.id);
    expect(row && ("paper" in row || "paperOverride" in row)).toBe(false);
    expect(row?.updatedAt).toBeGreaterThan(5);
  });

  it("makes a scratch pad's paper the global one and removes the override", async () => {
    store().setDocumentPaper(PDF.id, "scratchpad", { pattern: "dot" });
    expect(effectiveScratchpadPaper(store(), doc(PDF.id)).pattern).toBe("dot");
    store().makeDocumentPaperGlobal(PDF.id, "scratchpad");
    expect(store().boardPaper.pattern).toBe("dot");
    expect(doc(PDF.id).scratchpadPaperOverride).toBeUndefined();
  });

  it("writes a canvas resource's paper and artboard into the workspace record", async () => {
    await store().updateCanvasResource("ws1", "c2", {
      paperOverride: { pattern: "isometric" },
      artboard: { preset: "a4-portrait", width: 794, height: 1123 },
    });
    await flushPersistence();
    const row = await db.documents.get("ws1");
    const resources = (row?.workspace as { resources: Record<string, unknown>[] }).resources;
    expect(resources.find((r) => r.id === "c2")).toMatchObject({
      paperOverride: { ...DEFAULT_PAPER, pattern: "isometric" },
      artboard: { preset: "a4-portrait" },
    });
    expect(row?.updatedAt).toBeGreaterThan(5);
    const before = store().documents.find((d) => d.id === "ws1");
    await store().updateCanvasResource("ws1", "missing", { artboard: null });
    expect(store().documents.find((d) => d.id === "ws1")).toBe(before);
  });

  it.each([
    [400, 320],
    [-5, 0],
    [120, 120],
  ])("clamps a margin of %s px to %s", (px, expected) => {
    store().setPdfMarginPx(px);
    expect(store().pdfMarginPx).toBe(expected);
  });
});

describe("loading the settings record", () => {
  let ctx: Counted;
  beforeEach(async () => {
    ctx = await freshStore();
    useVelStore.setState({ hydrated: false });
  });
  const stored = async () => (await ctx.db.kv.get("settings"))?.value as Record<string, unknown>;

  it("puts the stored record into the state, the scratch pads on the board paper, and writes nothing", async () => {
    const gel = { id: "gel", kind: "gel", color: "#C94A38", size: 4, opacity: 1 };
    await ctx.db.kv.put({
      key: "settings",
      value: {
        settingsVersion: 11,
        themeSettings: { mode: "dark", uiScale: 120 },
        recentColors: ["#3758ca", "nonsense"],
        activeBrushPreset: gel,
        boardPaper: GRID,
        scratchpadPaper: DEFAULT_PAPER,
        layerMode: "manual",
        workspaceSettings: { serverUrl: "https://sync.example" },
        zenMode: true,
      },
    });
    useVelStore.setState({ persistenceError: "earlier" });
    ctx.transactions.length = 0;
    await store().hydrateFromDb();
    expect(store()).toMatchObject({
      hydrated: true,
      persistenceError: null,
      themeSettings: { mode: "dark", accentColor: "#5A4FD8", uiScale: 120 },
      recentColors: ["#3758CA"],
      activeBrushPreset: gel,
      boardPaper: GRID,
      scratchpadPaper: GRID,
      layerMode: "manual",
      workspaceSettings: { serverUrl: "https://sync.example", syncEnabled: false },
    });
    await flushPersistence();
    expect(ctx.transactions).toEqual([]);
  });

  it("stores a migrated record at version 11 and keeps the fields it does not hold", async () => {
    await ctx.db.kv.put({
      key: "settings",
      value: { settingsVersion: 7, themeSettings: { mode: "dark", uiScale: 1.2 }, zenMode: true },
    });
    await store().hydrateFromDb();
    expect(store().themeSettings).toEqual({ mode: "dark", accentColor: "#5A4FD8", uiScale: 120 });
    await flushPersistence();
    expect(await stored()).toMatchObject({
      settingsVersion: 11,
      themeSettings: { mode: "dark", uiScale: 120 },
      zenMode: true,
    });
  });

  it("lets a change made before the load win over the stored value", async () => {
    await ctx.db.kv.put({
      key: "settings",
      value: { settingsVersion: 11, pdfMarginPx: 12, themeSettings: { mode: "dark" } },
    });
    store().setPdfMarginPx(64);
    await store().hydrateFromDb();
    expect(store().pdfMarginPx).toBe(64);
    expect(store().themeSettings.mode).toBe("dark");
    await flushPersistence();
    expect(await stored()).toMatchObject({ pdfMarginPx: 64, themeSettings: { mode: "dark" } });
  });

  it("shares one load between callers", () => {
    expect(store().hydrateFromDb()).toBe(store().hydrateFromDb());
  });

  it("keeps the defaults and says so when the record cannot be read", async () => {
    ctx.db.close({ disableAutoOpen: true });
    await expect(store().hydrateFromDb()).rejects.toThrow(SETTINGS_LOAD_FAILED);
    expect(store().persistenceError).toMatch(new RegExp(`^${SETTINGS_LOAD_FAILED}：.+`));
    expect(store().hydrated).toBe(false);
    expect(store().themeSettings).toEqual(DEFAULT_THEME_SETTINGS);
  });

  it("drops a record read for a database the window has left", async () => {
    await ctx.db.kv.put({ key: "settings", value: { themeSettings: { mode: "dark" } } });
    const load = store().hydrateFromDb();
    const other = new VeltoDB(`other-${Math.random()}`);
    configureStoreServices({ db: () => other });
    await load;
    expect(store().hydrated).toBe(false);
    expect(store().themeSettings.mode).toBe("light");
  });
});

describe("the theme record", () => {
  let ctx: Counted;
  beforeEach(async () => {
    ctx = await freshStore();
  });

  it("merges a change into the record and writes it; an unchanged record is not written", async () => {
    store().setThemeSettings({ mode: "dark" });
    expect(store().themeSettings).toEqual({ ...DEFAULT_THEME_SETTINGS, mode: "dark" });
    await flushPersistence();
    expect((await ctx.db.kv.get("settings"))?.value).toMatchObject({
      themeSettings: { mode: "dark", accentColor: "#5A4FD8", uiScale: 110 },
    });
    ctx.transactions.length = 0;
    store().setThemeSettings({ mode: "dark" });
    await flushPersistence();
    expect(ctx.transactions).toEqual([]);
  });
});

describe("the workspace sidebar and zen mode", () => {
  beforeEach(async () => {
    await freshStore();
  });

  it.each([
    [500, 340],
    [100, 190],
    [Number.NaN, 244],
    [200.4, 200],
  ])("the sash stores width %d as %d", (width, stored) => {
    store().setWorkspaceSidebarWidth(width);
    expect(store().workspaceSidebarWidth).toBe(stored);
  });

  it("toggles the sidebar and zen mode and writes them with the settings", async () => {
    store().toggleWorkspaceSidebar();
    store().setZenMode(true);
    await flushPersistence();
    expect([store().workspaceSidebarOpen, store().zenMode]).toEqual([false, true]);
    const settings = (await storeDatabase().kv.get("settings"))?.value as Record<string, unknown>;
    expect([settings.workspaceSidebarOpen, settings.zenMode]).toEqual([false, true]);
  });
});
