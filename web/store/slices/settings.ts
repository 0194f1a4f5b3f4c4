// The settings record in the store: its load, its one write path, the fields
// it holds (theme, paper, margin, recent colours, magnetic snapping), the
// paper of documents and workspace canvases, and the shell's error bar.
import { loadGlyphBank } from "../../math/model/glyphBank";
import {
  DEFAULT_PAPER,
  isValidPaper,
  PDF_MARGIN_MAX_PX,
  type Paper,
  type PaperPatch,
} from "../../core/paper";
import { isRecord } from "../../core/guards";
import {
  DEFAULT_RECENT_COLORS,
  DEFAULT_STYLUS_SETTINGS,
  DEFAULT_THEME_SETTINGS,
  normaliseColor,
  normaliseRecentColors,
  normaliseSidebarWidth,
  SETTINGS_KV_KEY,
  type AppSettings,
} from "../appSettings";
import { KEEPS_SYNC_STATE } from "../applyChanges";
import { deepEqual, documentOf } from "../guards";
import { storeDatabase } from "../services";
import { loadSettings, migrateSettings } from "../settingsMigration";
import type { SettingsActions, SettingsData, StoreDocument, VelState } from "../types";
import type { SliceContext } from "./context";
import { derivedToolState } from "./penToolState";
import { storedToolSets } from "./penTools";

export const SETTINGS_LOAD_FAILED = "无法读取设置，暂用默认设置";

/** The fields of the settings record the store holds; the rest stays in the stored record. */
const SETTINGS_IN_STATE = [
  "workspaceSettings",
  "themeSettings",
  "stylusSettings",
  "boardPaper",
  "scratchpadPaper",
  "syncScratchpadPaper",
  "pdfMarginPx",
  "recentColors",
  "magneticSnapEnabled",
  "workspaceSidebarOpen",
  "workspaceSidebarWidth",
  "zenMode",
  "selectionLockStrokeWidth",
  "selectionColors",
  "layers",
  "layerMode",
  "activeLayerId",
  "activeTool",
  "activeBrushPreset",
  "activeWheelSlotIndex",
  "wheelSlots",
  "brushSlots",
  "penBoxStyle",
  "penBoxDock",
  "wheelPosition",
] as const satisfies readonly (keyof AppSettings & keyof VelState)[];

/** Groups that a patch changes field by field. */
const SETTINGS_GROUPS = ["stylusSettings", "themeSettings", "workspaceSettings"] as const;

/** The loaded record overlaid by the changes not yet written. */
function withPending(record: AppSettings, pending: Readonly<Record<string, unknown>>) {
  const merged: Record<string, unknown> = { ...record, ...pending };
  for (const group of SETTINGS_GROUPS) {
    const patch = pending[group];
    if (isRecord(patch)) merged[group] = { ...record[group], ...patch };
  }
  // The scratch pads follow the board paper.
  merged.scratchpadPaper = merged.boardPaper;
  return merged as unknown as AppSettings;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export const INITIAL_SETTINGS_DATA: SettingsData = {
  workspaceSettings: {
    syncEnabled: false,
    serverUrl: "",
    authToken: "",
    defaultSyncMode: "cloud",
  },
  stylusSettings: DEFAULT_STYLUS_SETTINGS,
  boardPaper: DEFAULT_PAPER,
  scratchpadPaper: DEFAULT_PAPER,
  syncScratchpadPaper: false,
  pdfMarginPx: 0,
  recentColors: DEFAULT_RECENT_COLORS,
  magneticSnapEnabled: true,
  workspaceSidebarOpen: true,
  workspaceSidebarWidth: 244,
  zenMode: false,
  themeSettings: DEFAULT_THEME_SETTINGS,
  hydrated: false,
  persistenceError: null,
};

interface PaperSource {
  readonly boardPaper: Paper;
}

const validOrNull = (value: unknown): Paper | null => (isValidPaper(value) ? value : null);

/** A board's paper: its override, else its legacy paper, else the global one. */
export function effectiveBoardPaper(state: PaperSource, doc: StoreDocument | undefined): Paper {
  return (
    validOrNull(doc?.paperOverride) ??
    validOrNull(doc?.paper) ??
    validOrNull(state.boardPaper) ?? {
      ...DEFAULT_PAPER,
    }
  );
}

/** A PDF scratch pad's paper: the document's override, else the global one. */
export function effectiveScratchpadPaper(
  state: PaperSource,
  doc: StoreDocument | undefined,
): Paper {
  return (
    validOrNull(doc?.scratchpadPaperOverride) ??
    validOrNull(state.boardPaper) ?? { ...DEFAULT_PAPER }
  );
}

interface CanvasResource {
  readonly id: string;
  readonly paperOverride?: Paper;
}

/** The paper a workspace canvas shows: its override, else the workspace board's for its own board. */
export function effectiveCanvasPaper(
  state: PaperSource,
  workspace: StoreDocument | undefined,
  resource: CanvasResource | undefined,
): Paper {
  const own = validOrNull(resource?.paperOverride);
  if (own) return own;
  const ownBoard =
    !resource || resource.id === workspace?.id || resource.id === `canvas:${workspace?.id}`;
  return ownBoard ? effectiveBoardPaper(state, workspace) : effectiveBoardPaper(state, undefined);
}

/** A patched paper, or null when the patch breaks a paper rule. */
export function patched(base: Paper, patch: PaperPatch): Paper | null {
  const next: Record<string, unknown> = { ...base, ...patch };
  for (const key of ["customBgColor", "customLineColor"] as const) {
    if (key in patch && patch[key] === undefined) delete next[key];
  }
  return validOrNull(next);
}

export function createSettingsSlice({ get, set, persistence }: SliceContext): SettingsActions {
  let loading: Promise<void> | null = null;

  async function load(): Promise<void> {
    const db = storeDatabase();
    try {
      const [row, toolSetRows] = await db.transaction("r", [db.kv, db.toolSets], () =>
        Promise.all([db.kv.get(SETTINGS_KV_KEY), db.toolSets.toArray()]),
      );
      const stored = row?.value;
      // Read for a database this window has left: not its settings any more.
      if (storeDatabase() !== db) return;
      const record = withPending(loadSettings(stored), persistence().pendingSettingsPatch());
      const fields = Object.fromEntries(SETTINGS_IN_STATE.map((key) => [key, record[key]]));
      const toolSets = storedToolSets(toolSetRows, persistence().unwrittenEntities("toolSets"));
      set({ ...(fields as Partial<VelState>), toolSets, hydrated: true, persistenceError: null });
      set(derivedToolState(get()));
      const migrated = migrateSettings(stored);
      if (migrated !== undefined && migrated !== stored) {
        // Store the record at the current version, so the next start need not migrate it.
        persistence().markSettingsRewrite();
        persistence().scheduleFlush();
      }
    } catch (err) {
      if (storeDatabase() !== db) return;
      const message = `${SETTINGS_LOAD_FAILED}：${errorText(err)}`;
      set({ persistenceError: message });
      throw new Error(message, { cause: err });
    }
  }

  function updateDocument(docId: string, fields: Readonly<Record<string, unknown>>) {
    const doc = documentOf(get(), docId);
    if (!doc) return false;
    const next: StoreDocument = { ...doc, ...fields };
    for (const [key, value] of Object.entries(fields)) {
      if (value === undefined) delete (next as Record<string, unknown>)[key];
    }
    if (deepEqual(next, doc)) return false;
    const syncState = KEEPS_SYNC_STATE.has(doc.syncState ?? "") ? doc.syncState : "unsynced";
    set({
      documents: get().documents.map((d) => (d.id === docId ? { ...next, syncState } : d)),
    });
    persistence().recordDocument(docId, fields);
    persistence().scheduleFlush();
    return true;
  }

  const actions: SettingsActions = {
    hydrateFromDb() {
      if (get().hydrated) return Promise.resolve();
      // The handwriting samples load beside the settings; a failure keeps an empty bank.
      loadGlyphBank().catch(() => undefined);
      loading ??= load().finally(() => {
        loading = null;
      });
      return loading;
    },

    applySettingsPatch(patch) {
      set(patch);
      persistence().recordSettings(patch);
      persistence().scheduleFlush();
    },

    setThemeSettings(patch) {
      const current = get().themeSettings;
      const next = { ...current, ...patch };
      if (!deepEqual(next, current)) actions.applySettingsPatch({ themeSettings: next });
    },

    setStylusSettings(patch) {
      const current = get().stylusSettings;
      const next = { ...current, ...patch };
      if (!deepEqual(next, current)) actions.applySettingsPatch({ stylusSettings: next });
    },

    addRecentColor(color) {
      const valid = normaliseColor(color);
      if (!valid) return;
      const current = get().recentColors;
      const next = normaliseRecentColors([valid, ...current]);
      if (!deepEqual(next, current)) actions.applySettingsPatch({ recentColors: next });
    },

    setMagneticSnapEnabled(on) {
      actions.applySettingsPatch({ magneticSnapEnabled: on === true });
    },

    toggleWorkspaceSidebar() {
      actions.applySettingsPatch({ workspaceSidebarOpen: !get().workspaceSidebarOpen });
    },
    setWorkspaceSidebarWidth(width) {
      const next = normaliseSidebarWidth(width);
      if (next !== get().workspaceSidebarWidth)
        actions.applySettingsPatch({ workspaceSidebarWidth: next });
    },
    setZenMode(on) {
      if ((on === true) !== get().zenMode) actions.applySettingsPatch({ zenMode: on === true });
    },
    toggleZenMode() {
      actions.applySettingsPatch({ zenMode: !get().zenMode });
    },

    setBoardPaper(patch) {
      const next = patched(effectiveBoardPaper(get(), undefined), patch);
      if (next) actions.applySettingsPatch({ boardPaper: next, scratchpadPaper: next });
    },
    setScratchpadPaper: (patch) => actions.setBoardPaper(patch),
    setSyncScratchpadPaper(on) {
      actions.applySettingsPatch({ syncScratchpadPaper: on === true });
    },

    setPdfMarginPx(px) {
      if (typeof px !== "number" || !Number.isFinite(px)) return;
      actions.applySettingsPatch({ pdfMarginPx: Math.min(PDF_MARGIN_MAX_PX, Math.max(0, px)) });
    },

    setDocumentPaper(docId, target, patch) {
      const state = get();
      const doc = documentOf(state, docId);
      if (!doc) return false;
      if (target === "scratchpad") {
        if (patch === null) return updateDocument(docId, { scratchpadPaperOverride: undefined });
        const next = patched(effectiveScratchpadPaper(state, doc), patch);
        return next !== null && updateDocument(docId, { scratchpadPaperOverride: next });
      }
      if (patch === null)
        return updateDocument(docId, { paperOverride: undefined, paper: undefined });
      const next = patched(effectiveBoardPaper(state, doc), patch);
      return next !== null && updateDocument(docId, { paperOverride: next, paper: undefined });
    },

    makeDocumentPaperGlobal(docId, target) {
      const state = get();
      const doc = documentOf(state, docId);
      if (!doc) return false;
      const shown =
        target === "scratchpad"
          ? effectiveScratchpadPaper(state, doc)
          : effectiveBoardPaper(state, doc);
      actions.applySettingsPatch({ boardPaper: shown, scratchpadPaper: shown });
      actions.setDocumentPaper(docId, target, null);
      return true;
    },

    reportPersistenceError(message) {
      set({ persistenceError: message });
    },

    dismissPersistenceError() {
      if (get().persistenceError !== null) set({ persistenceError: null });
    },
  };
  return actions;
}
