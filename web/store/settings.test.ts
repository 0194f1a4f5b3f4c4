import { describe, expect, it } from "vitest";
import { DEFAULT_LAYERS } from "../core/layers";
import { DEFAULT_PAPER } from "../core/paper";
import { DEFAULT_BRUSH_PRESETS } from "../pen-tools/model/presets";
import { DEFAULT_WHEEL_SLOTS } from "../pen-tools/model/toolWheel";
import {
  accountKey,
  addRecentColor,
  DEFAULT_RECENT_COLORS,
  defaultSettings,
  effectiveMathAutoMode,
  normaliseRecentColors,
  normaliseSidebarWidth,
  normaliseUiScale,
  readAuthToken,
  shareableSettings,
  withAuthToken,
} from "./appSettings";
import { loadSettings, migrateSettings, settingsRecordToWrite } from "./settingsMigration";

const gel = DEFAULT_BRUSH_PRESETS[0]!;
const eraser = DEFAULT_BRUSH_PRESETS.find((p) => p.kind === "eraser")!;
const oldPaper = { pattern: "dot", tone: "white", spacing: 24, opacity: 0.35 };

type Row = { version: number; stored: Record<string, unknown>; expect: Record<string, unknown> };

describe("migrateSettings to version 11", () => {
  it.each<Row>([
    {
      version: 1,
      stored: {
        stylusSettings: { pressureGamma: 2, sideButton1: "pan" },
        brushSlots: [{ ...eraser, eraserMode: undefined }],
      },
      expect: {
        stylusSettings: expect.objectContaining({
          pressureGamma: 2,
          sideButton1: "lasso",
          sideButton2: "eraser",
          holdToSnapDelayMs: 400,
        }),
        brushSlots: expect.arrayContaining([
          expect.objectContaining({ kind: "eraser", eraserMode: "partial" }),
        ]),
      },
    },
    { version: 2, stored: { pdfMarginPx: 120 }, expect: { pdfMarginPx: 0 } },
    { version: 2, stored: { pdfMarginPx: 64 }, expect: { pdfMarginPx: 64 } },
    {
      version: 3,
      stored: { boardPaper: { ...DEFAULT_PAPER, tone: "sage" } },
      expect: { scratchpadPaper: { ...DEFAULT_PAPER, tone: "sage" } },
    },
    {
      version: 4,
      stored: { penBoxStyle: "capsule", recentColors: "x" },
      expect: { penBoxStyle: "wheel", recentColors: DEFAULT_RECENT_COLORS },
    },
    {
      version: 5,
      stored: { boardPaper: oldPaper, scratchpadPaper: { ...oldPaper, customBgColor: "#fff" } },
      expect: {
        boardPaper: DEFAULT_PAPER,
        scratchpadPaper: { ...oldPaper, customBgColor: "#fff" },
      },
    },
    {
      version: 7,
      stored: { themeSettings: { mode: "dark", uiScale: 1.2 } },
      expect: { themeSettings: { mode: "dark", accentColor: "#5A4FD8", uiScale: 120 } },
    },
    {
      version: 7,
      stored: { themeSettings: { uiScale: 1 } },
      expect: { themeSettings: expect.objectContaining({ uiScale: 110 }) },
    },
    {
      version: 8,
      stored: { activeTool: "lasso" },
      expect: {
        activeTool: "select-lasso",
        activeWheelSlotIndex: 5,
        wheelSlots: DEFAULT_WHEEL_SLOTS.map((slot) =>
          expect.objectContaining({ slotId: slot.slotId, kind: slot.kind }),
        ),
      },
    },
    {
      version: 9,
      stored: {
        copyWithPaperBackground: false,
        workspaceSettings: { serverUrl: "https://s.example" },
      },
      expect: {
        workspaceSettings: expect.objectContaining({
          serverUrl: "https://s.example",
          copyWithPaperBackground: false,
          wheelZoomSensitivity: "normal",
          snapshotInterval: 30,
        }),
      },
    },
    {
      version: 10,
      stored: { magneticSnapEnabled: "yes", layerMode: "sideways" },
      expect: { magneticSnapEnabled: true, layers: DEFAULT_LAYERS, layerMode: "auto" },
    },
    {
      version: 10,
      stored: { magneticSnapEnabled: false, layerMode: "manual" },
      expect: { magneticSnapEnabled: false, layerMode: "manual" },
    },
  ])("version $version: $stored", ({ version, stored, expect: expected }) => {
    const out = migrateSettings({ settingsVersion: version, ...stored });
    expect(out).toMatchObject({ settingsVersion: 11, ...expected });
  });

  it("version 6: old smoothing defaults give way, colours stay, and the wheel rebuild keeps the fix", () => {
    const oldGel = { ...gel, color: "#112233", smoothing: 0.35 };
    const out = migrateSettings({
      settingsVersion: 6,
      stylusSettings: { smoothing: 0.4 },
      activeTool: "gel",
      activeBrushPreset: oldGel,
      brushSlots: [oldGel, { ...DEFAULT_BRUSH_PRESETS[1]!, smoothing: 0.6 }],
      wheelSlots: [{ slotId: "slot-0", kind: "brush", brushId: "gel", preset: oldGel }],
    })!;
    expect(out.settingsVersion).toBe(11);
    expect(out.stylusSettings).toMatchObject({ smoothing: 0.28 });
    expect(out.activeBrushPreset).toMatchObject({ color: "#112233", smoothing: 0.28 });
    const brushes = out.brushSlots as { id: string; smoothing: number; color: string }[];
    expect(brushes.find((b) => b.id === "gel")).toMatchObject({
      color: "#112233",
      smoothing: 0.28,
    });
    // A user's own smoothing is not a former default and stays.
    expect(brushes.find((b) => b.id === "fountain")?.smoothing).toBe(0.6);
    expect(out.wheelSlots).toHaveLength(8);
    expect((out.wheelSlots as { preset?: { smoothing: number } }[])[0]?.preset?.smoothing).toBe(
      0.28,
    );
    expect(out.themeSettings).toMatchObject({ uiScale: 110 });
  });

  it("a missing version counts as 1 and 'document' scope becomes 'page' at any version", () => {
    expect(migrateSettings({ pdfMarginPx: 120 })).toMatchObject({
      settingsVersion: 11,
      pdfMarginPx: 0,
    });
    expect(migrateSettings({ settingsVersion: 11, scratchpadScope: "document" })).toMatchObject({
      scratchpadScope: "page",
    });
  });

  it("a version 11 record comes back unchanged, margin 120 included", () => {
    const stored = { settingsVersion: 11, pdfMarginPx: 120 };
    expect(migrateSettings(stored)).toBe(stored);
    expect(migrateSettings(undefined)).toBeUndefined();
  });

  it("load fills defaults and writing keeps unchanged fields absent", () => {
    const loaded = loadSettings({
      settingsVersion: 11,
      workspaceSidebarWidth: 500,
      penBoxStyle: "dock",
    });
    expect(loaded).toMatchObject({
      workspaceSidebarWidth: 340,
      penBoxStyle: "wheel",
      zenMode: false,
    });
    expect(loadSettings(undefined)).toEqual(defaultSettings());
    const partial = loadSettings({ settingsVersion: 11, workspaceSettings: { syncEnabled: true } });
    expect(partial.workspaceSettings).toMatchObject({ syncEnabled: true, snapshotInterval: 30 });
    const written = settingsRecordToWrite(
      { settingsVersion: 11, zenMode: true },
      { pdfMarginPx: 8 },
    );
    expect(written).toEqual({ settingsVersion: 11, zenMode: true, pdfMarginPx: 8 });
  });
});

describe("load normalisers", () => {
  it.each([
    [500, 340],
    ["wide", 244],
    [100, 190],
    [212.6, 213],
    [Number.NaN, 244],
  ])("sidebar width %s → %i", (stored, width) => {
    expect(normaliseSidebarWidth(stored)).toBe(width);
  });

  it.each([
    [1.0, 100],
    [1.1, 110],
    [1.2, 120],
    [130, 120],
    [100, 100],
    [110, 110],
    ["110", 110],
    [Number.POSITIVE_INFINITY, 110],
  ])("uiScale %s → %i", (stored, scale) => {
    expect(normaliseUiScale(stored)).toBe(scale);
  });

  it("recent colours are normalised, deduplicated and at most six", () => {
    expect(
      normaliseRecentColors([" abc ", "#AABBCC", "zz", "#111111", "#222", "#333", "#444", "#555"]),
    ).toEqual(["#AABBCC", "#111111", "#222222", "#333333", "#444444", "#555555"]);
    expect(normaliseRecentColors(null)).toBe(DEFAULT_RECENT_COLORS);
  });

  it("a recent colour moves to the front once; text that is no colour changes nothing", () => {
    const list = ["#202124", "#111111", "#3758CA"];
    expect(addRecentColor(list, "#3758ca")).toEqual(["#3758CA", "#202124", "#111111"]);
    expect(addRecentColor(list, "3758cz")).toBe(list);
    expect(addRecentColor(["#3758CA"], "#3758CA")).toEqual(["#3758CA"]);
  });

  it.each([
    [{ mathAutoMode: "always", mathAutoEval: false }, "always"],
    [{ mathAutoMode: "bogus", mathAutoEval: false }, "off"],
    [{ mathAutoMode: "bogus", mathAutoEval: true }, "silent-suggest"],
  ])("effective formula mode of %o is %s", (settings, mode) => {
    expect(effectiveMathAutoMode(settings)).toBe(mode);
  });
});

describe("the account token", () => {
  const signedIn = withAuthToken(
    { ...defaultSettings().workspaceSettings, accountId: "  acc-1 " },
    "secret-token-123",
  );

  it("is read and written through its accessors and gives the account key", () => {
    expect(readAuthToken(signedIn)).toBe("secret-token-123");
    expect(accountKey(signedIn)).toBe("acc-1");
    expect(accountKey(withAuthToken(signedIn, ""))).toBeUndefined();
    expect(withAuthToken(signedIn, "secret-token-123")).toBe(signedIn);
  });

  it("never appears in the shareable form of the settings", () => {
    const settings = { ...defaultSettings(), workspaceSettings: signedIn };
    const shared = JSON.stringify(shareableSettings(settings));
    expect(shared).not.toContain("secret-token-123");
    expect(shared).not.toContain("authToken");
    expect(shared).toContain("acc-1");
  });
});
