// The pen tools in the store: the active brush and its attributes, the brush
// list, the wheel's slots, the pen box's style and dock, and the tool sets.
// Tool changes go through the one write path of ./penToolState.
import { isFiniteNumber, isRecord } from "../../core/guards";
import { newId } from "../../core/ids";
import type { BrushPreset } from "../../core/brushPreset";
import { documentIdOfTarget } from "../../core/targetId";
import * as brushList from "../../pen-tools/model/brushList";
import { normalizeHexColor } from "../../pen-tools/model/color";
import {
  DEFAULT_LASER_CONFIG,
  DEFAULT_SHAPE_CONFIG,
  updateShapeConfig,
  type ShapeConfig,
} from "../../pen-tools/model/presets";
import {
  BUILT_IN_TOOL_SETS,
  isBuiltInToolSetId,
  toolSetList,
  type ToolSet,
} from "../../pen-tools/model/toolSets";
import {
  makeBrushSlot,
  replaceClipWithFinePen,
  toolWheelFromToolSet,
  WHEEL_SLOT_COUNT,
  WHEEL_TOOLS,
  type ToolWheel,
  type ToolWheelSlot,
} from "../../pen-tools/model/toolWheel";
import { DEFAULT_STYLUS_SETTINGS, type StylusSettings } from "../appSettings";
import type { Entity } from "../persistence";
import type { VelState } from "../types";
import type { SliceContext } from "./context";
import { currentToolWheel, workspaceHasSource } from "./library";
import {
  activateSlotChange,
  asPreset,
  commitTools,
  takeClipReturn,
  toolFieldsOf,
  type ToolFields,
} from "./penToolState";
import type { PenBoxDock, PenToolActions, PenToolData } from "./penToolTypes";
import { findLibraryDocument } from "./workspaceShared";

export const INITIAL_PEN_TOOL_DATA: PenToolData = {
  penBoxStyle: "wheel",
  penBoxDock: "bottom",
  wheelPosition: null,
  toolSets: BUILT_IN_TOOL_SETS,
  clipMode: false,
  shapeConfig: DEFAULT_SHAPE_CONFIG,
  laserConfig: DEFAULT_LASER_CONFIG,
  activeColor: "#202124",
  activeSize: 3.5,
  activeOpacity: 1,
  engineeringSubMode: "dashed",
  eraserMode: "partial",
  stylusHudOpen: false,
};

const DOCKS: readonly PenBoxDock[] = ["bottom", "left", "right"];
const SUB_MODES = ["dashed", "dotted", "arrow"];
const ERASER_MODES = ["partial", "stroke"];

/** The stylus setting's pressure exponent, once the settings carry it into the store. */
export function stylusGamma(state: VelState): number {
  const stylus = (state as { stylusSettings?: Partial<StylusSettings> }).stylusSettings;
  return isFiniteNumber(stylus?.pressureGamma)
    ? stylus.pressureGamma
    : DEFAULT_STYLUS_SETTINGS.pressureGamma;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** A stored tool set good enough to show and apply. */
export function asToolSet(value: unknown): ToolSet | undefined {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.name !== "string")
    return undefined;
  if (!Array.isArray(value.brushSlots) || !Array.isArray(value.wheelSlots)) return undefined;
  return value as unknown as ToolSet;
}

/** The list of sets from stored rows overlaid by their unwritten changes. */
export function storedToolSets(
  rows: readonly unknown[],
  unwritten: ReadonlyMap<string, Readonly<Record<string, unknown>> | null>,
): ToolSet[] {
  const byId = new Map<string, ToolSet>();
  for (const row of rows) {
    const set = asToolSet(row);
    if (set) byId.set(set.id, set);
  }
  for (const [id, value] of unwritten) {
    const set = asToolSet(value);
    if (set) byId.set(id, set);
    else byId.delete(id);
  }
  return toolSetList([...byId.values()].sort((a, b) => a.createdAt - b.createdAt));
}

export function createPenToolSlice(context: SliceContext): PenToolActions {
  const { get, set, persistence } = context;
  const commit = (change: Partial<ToolFields> | null) => {
    if (change) commitTools(context, change);
  };
  const fields = () => toolFieldsOf(get());

  /** A change of the active brush, only while the tool is the brush's kind. */
  function brushPatch(patch: Partial<BrushPreset>): void {
    const f = fields();
    if (f.activeTool !== f.activeBrushPreset.kind) return;
    commit({ activeBrushPreset: { ...f.activeBrushPreset, ...patch } });
  }

  /** The active slot when it is an eraser tool slot and the eraser is the tool. */
  function activeEraserSlot() {
    const state = get();
    const slot = state.wheelSlots[state.activeWheelSlotIndex];
    return fields().activeTool === "eraser" && slot?.kind === "tool" && slot.tool === "eraser"
      ? { slot, index: state.activeWheelSlotIndex }
      : undefined;
  }

  function replaceSlot(index: number, slot: ToolWheelSlot): ToolWheelSlot[] {
    return get().wheelSlots.map((s, i) => (i === index ? slot : s));
  }

  function activeShapeOrLaserSlot(kind: "shape" | "laser") {
    const state = get();
    const slot = state.wheelSlots[state.activeWheelSlotIndex];
    if (kind === "shape" && slot?.kind === "shape") return slot;
    if (kind === "laser" && slot?.kind === "tool" && slot.tool === "laser") return slot;
    return undefined;
  }

  function recordSet(id: string, value: ToolSet | null) {
    persistence().recordToolSet(id, value as Entity | null);
    const rest = get().toolSets.filter((s) => s.id !== id);
    set({ toolSets: value ? [...rest, value] : rest });
    persistence().scheduleFlush();
  }

  function loadWheel(wheel: ToolWheel) {
    const preset =
      wheel.brushSlots.find((p) => p.id === wheel.activeBrushId) ?? wheel.brushSlots[0];
    commit({
      activeTool: wheel.activeTool,
      wheelSlots: wheel.wheelSlots,
      brushSlots: wheel.brushSlots,
      activeWheelSlotIndex: wheel.activeWheelSlotIndex,
      activeToolSetId: wheel.activeToolSetId,
      ...(preset ? { activeBrushPreset: preset } : {}),
    });
  }

  /** Whether the clip tool has something to cut from: a PDF or DOCX in the workspace. */
  function clipAllowed(): boolean {
    const state = get();
    const doc = findLibraryDocument(state.documents, state.activeTabId);
    if (!doc) return state.activePdfDocId !== null;
    return workspaceHasSource(doc, state.documents);
  }

  function applyPaper(paper: ToolSet["suggestedPaper"], targetId: string | undefined) {
    if (!paper) return;
    const state = get();
    if (targetId?.startsWith("workspace-canvas:")) {
      const [, workspaceId, canvasId] = targetId.split(":");
      if (workspaceId && canvasId) {
        void state
          .updateCanvasResource(workspaceId, canvasId, { paperOverride: paper })
          .catch(() => {});
        return;
      }
    }
    const docId = targetId ? documentIdOfTarget(targetId) : state.activeTabId;
    if (docId && findLibraryDocument(state.documents, docId)) {
      state.setDocumentPaper(docId, "scratchpad", paper);
      return;
    }
    if (!state.activeTabId) state.setBoardPaper(paper);
  }

  const actions: PenToolActions = {
    setActiveBrushPreset(presetOrId) {
      const state = get();
      const preset =
        typeof presetOrId === "string"
          ? state.brushSlots.find((p) => p.id === presetOrId)
          : asPreset(presetOrId);
      if (!preset) return;
      const at = state.wheelSlots.findIndex((s) => s.kind === "brush" && s.brushId === preset.id);
      if (at >= 0) {
        commit({
          wheelSlots: replaceSlot(at, makeBrushSlot(state.wheelSlots[at]!.slotId, preset)),
          activeBrushPreset: preset,
          activeTool: preset.kind,
          activeWheelSlotIndex: at,
        });
        return;
      }
      const eraserAt = state.wheelSlots.findIndex((s) => s.kind === "tool" && s.tool === "eraser");
      if (preset.kind === "eraser" && eraserAt >= 0) {
        commit({ activeTool: "eraser", activeBrushPreset: preset, activeWheelSlotIndex: eraserAt });
        return;
      }
      commit({ activeBrushPreset: preset, activeTool: preset.kind, activeWheelSlotIndex: -1 });
    },

    setBrushSlots(brushes) {
      if (!Array.isArray(brushes)) return;
      const list = brushes.map(asPreset);
      if (list.some((p) => p === undefined)) return;
      const next = list as BrushPreset[];
      const f = fields();
      const byId = new Map(next.map((p) => [p.id, p]));
      const wheelSlots = f.wheelSlots.map((s) =>
        s.kind === "brush" && byId.has(s.brushId)
          ? makeBrushSlot(s.slotId, byId.get(s.brushId)!)
          : s,
      );
      const old = f.activeBrushPreset;
      const replaced = byId.get(old.id);
      commit({
        brushSlots: next,
        wheelSlots,
        ...(replaced
          ? {
              activeBrushPreset: replaced,
              ...(f.activeTool === old.kind ? { activeTool: replaced.kind } : {}),
            }
          : {}),
      });
    },

    updateBrushSlot(id, patch) {
      const list = get().brushSlots;
      if (!list.some((p) => p.id === id) || !isRecord(patch)) return;
      actions.setBrushSlots(list.map((p) => (p.id === id ? { ...p, ...patch, id } : p)));
    },

    setActiveColor(color) {
      const valid = normalizeHexColor(color);
      if (!valid) return;
      const tool = fields().activeTool;
      if (tool === "shape") return actions.setShapeConfig({ color: valid });
      if (tool === "laser") return actions.setLaserConfig({ color: valid });
      brushPatch({ color: valid });
      get().addRecentColor(valid);
    },

    setActiveSize(size) {
      if (!isFiniteNumber(size) || size <= 0) return;
      const tool = fields().activeTool;
      if (tool === "shape") return actions.setShapeConfig({ strokeWidth: size });
      if (tool === "laser") return actions.setLaserConfig({ size });
      const eraser = activeEraserSlot();
      if (eraser) {
        commit({ wheelSlots: replaceSlot(eraser.index, { ...eraser.slot, eraserSize: size }) });
        return;
      }
      brushPatch({ size });
    },

    setActiveOpacity(value) {
      if (!isFiniteNumber(value)) return;
      if (fields().activeTool === "shape")
        return actions.setShapeConfig({ opacity: clamp01(value) });
      brushPatch({ opacity: clamp01(value) });
    },

    setActiveSmoothing(value) {
      if (isFiniteNumber(value)) brushPatch({ smoothing: clamp01(value) });
    },

    setActivePressureGamma(value) {
      if (isFiniteNumber(value) && value > 0) brushPatch({ pressureGamma: value });
    },

    setEngineeringSubMode(mode) {
      if (SUB_MODES.includes(mode)) brushPatch({ engineeringSubMode: mode });
    },

    setEraserMode(mode) {
      if (!ERASER_MODES.includes(mode)) return;
      const eraser = activeEraserSlot();
      if (eraser) {
        commit({ wheelSlots: replaceSlot(eraser.index, { ...eraser.slot, eraserMode: mode }) });
        return;
      }
      if (fields().activeTool === "eraser") brushPatch({ eraserMode: mode });
    },

    setShapeConfig(patch) {
      if (fields().activeTool !== "shape" || !isRecord(patch)) return;
      const slot = activeShapeOrLaserSlot("shape");
      const base: ShapeConfig = slot?.kind === "shape" ? slot.shapeConfig : get().shapeConfig;
      const next = updateShapeConfig(base, patch);
      if (slot?.kind === "shape") {
        commit({
          wheelSlots: replaceSlot(get().activeWheelSlotIndex, { ...slot, shapeConfig: next }),
        });
        if (patch.color) get().addRecentColor(patch.color);
        if (patch.fillColor) get().addRecentColor(patch.fillColor);
        return;
      }
      set({ shapeConfig: next });
    },

    setLaserConfig(patch) {
      if (fields().activeTool !== "laser" || !isRecord(patch)) return;
      const slot = activeShapeOrLaserSlot("laser");
      if (slot?.kind === "tool") {
        const laserConfig = { ...DEFAULT_LASER_CONFIG, ...slot.laserConfig, ...patch };
        commit({ wheelSlots: replaceSlot(get().activeWheelSlotIndex, { ...slot, laserConfig }) });
        if (patch.color) get().addRecentColor(patch.color);
        return;
      }
      set({ laserConfig: { ...get().laserConfig, ...patch } });
    },

    setClipMode(on) {
      const state = get();
      if (on) return state.setActiveTool("clip");
      if (fields().activeTool !== "clip") return;
      const memory = takeClipReturn();
      if (!memory) return actions.setActiveBrushPreset(fields().activeBrushPreset);
      const at = memory.slotId ? state.wheelSlots.findIndex((s) => s.slotId === memory.slotId) : -1;
      const slot = state.wheelSlots[at];
      const kind = slot
        ? slot.kind === "brush"
          ? slot.preset.kind
          : slot.kind === "tool"
            ? slot.tool
            : "shape"
        : "";
      if (slot && kind === memory.tool) return commit(activateSlotChange(state, at));
      commit({
        activeTool: memory.tool,
        activeBrushPreset: memory.brush,
        activeWheelSlotIndex: -1,
      });
    },

    activateWheelSlot(index) {
      commit(activateSlotChange(get(), index));
    },

    setWheelSlot(index, slot) {
      const state = get();
      if (!Number.isInteger(index) || index < 0 || index >= WHEEL_SLOT_COUNT) return;
      const old = state.wheelSlots[index];
      if (!old || !isRecord(slot)) return;
      let next: ToolWheelSlot;
      if (slot.kind === "brush") {
        const preset = asPreset(slot.preset);
        if (!preset) return;
        const brushId = `slot-${index}-${preset.kind}-${newId()}`;
        next = makeBrushSlot(old.slotId, {
          ...preset,
          id: brushId,
          pressureGamma: preset.pressureGamma ?? stylusGamma(state),
        });
      } else if (slot.kind === "shape") {
        next = {
          slotId: old.slotId,
          kind: "shape",
          shapeConfig: {
            ...DEFAULT_SHAPE_CONFIG,
            ...(isRecord(slot.shapeConfig) ? slot.shapeConfig : {}),
          },
        };
      } else if (slot.kind === "tool" && WHEEL_TOOLS.includes(slot.tool)) {
        next = { ...slot, slotId: old.slotId };
      } else return;
      const wheelSlots = replaceSlot(index, next);
      const oldBrush = old.kind === "brush" ? old.brushId : undefined;
      const brushSlots =
        oldBrush && !wheelSlots.some((s) => s.kind === "brush" && s.brushId === oldBrush)
          ? state.brushSlots.filter((p) => p.id !== oldBrush)
          : state.brushSlots;
      const change: Partial<ToolFields> = { wheelSlots, brushSlots };
      if (index !== state.activeWheelSlotIndex) return commit(change);
      const isClip = next.kind === "tool" && next.tool === "clip";
      if (isClip && !clipAllowed()) return commit({ ...change, activeWheelSlotIndex: -1 });
      const activated = activateSlotChange({ ...state, wheelSlots } as VelState, index);
      commit({ ...change, ...activated });
    },

    moveWheelSlot(from, to) {
      const state = get();
      const n = state.wheelSlots.length;
      const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < n;
      if (!valid(from) || !valid(to) || from === to) return;
      const wheelSlots = [...state.wheelSlots];
      const [moved] = wheelSlots.splice(from, 1);
      wheelSlots.splice(to, 0, moved!);
      const active = state.activeWheelSlotIndex;
      const activeId = state.wheelSlots[active]?.slotId;
      const index =
        activeId === undefined ? active : wheelSlots.findIndex((s) => s.slotId === activeId);
      commit({ wheelSlots, activeWheelSlotIndex: index });
    },

    resetWheelSlots() {
      commit({ wheelSlots: [], activeWheelSlotIndex: Number.NaN });
    },

    setPenBoxDock(dock) {
      if (DOCKS.includes(dock)) get().applySettingsPatch({ penBoxDock: dock });
    },

    setPenBoxStyle(style) {
      if (style === "wheel" || style === "capsule")
        get().applySettingsPatch({ penBoxStyle: style });
    },

    setStylusHudOpen(open) {
      set({ stylusHudOpen: open === true });
    },

    setWheelPosition(position) {
      const valid =
        isRecord(position) && isFiniteNumber(position.x) && isFiniteNumber(position.y)
          ? { x: position.x, y: position.y }
          : null;
      get().applySettingsPatch({ wheelPosition: valid });
    },

    applyToolSet(id, options = {}) {
      const state = get();
      const toolSet = state.toolSets.find((s) => s.id === id);
      if (!toolSet) return false;
      const current = currentToolWheel(state);
      let wheel = toolWheelFromToolSet(toolSet, current);
      const doc = findLibraryDocument(state.documents, state.activeTabId);
      if (doc && !workspaceHasSource(doc, state.documents)) wheel = replaceClipWithFinePen(wheel);
      set({ lastToolWheelBeforePreset: current });
      loadWheel(wheel);
      if (options.applySuggestedPaper) applyPaper(toolSet.suggestedPaper, options.activeTargetId);
      return true;
    },

    undoLastToolSet() {
      const before = get().lastToolWheelBeforePreset;
      if (!before) return;
      set({ lastToolWheelBeforePreset: null });
      loadWheel(before);
    },

    saveCurrentAsToolSet(name) {
      const trimmed = typeof name === "string" ? name.trim() : "";
      if (!trimmed) return null;
      const wheel = currentToolWheel(get());
      const now = Date.now();
      const toolSet: ToolSet = {
        id: newId(),
        name: trimmed,
        icon: "custom",
        createdAt: now,
        updatedAt: now,
        brushSlots: wheel.brushSlots,
        wheelSlots: wheel.wheelSlots,
      };
      recordSet(toolSet.id, toolSet);
      return toolSet;
    },

    renameToolSet(id, name) {
      const trimmed = typeof name === "string" ? name.trim() : "";
      if (isBuiltInToolSetId(id) || !trimmed) return;
      const toolSet = get().toolSets.find((s) => s.id === id);
      if (!toolSet || toolSet.name === trimmed) return;
      recordSet(id, { ...toolSet, name: trimmed, updatedAt: Date.now() });
    },

    deleteToolSet(id) {
      if (isBuiltInToolSetId(id) || !get().toolSets.some((s) => s.id === id)) return;
      recordSet(id, null);
      if (get().activeToolSetId === id) commit({ activeToolSetId: undefined });
    },

    duplicateBrush(source) {
      const change = brushList.duplicateBrush(fields(), newId, source);
      commitBrushList(change);
    },

    deleteBrush(preset) {
      const change = brushList.deleteBrush(fields(), preset);
      if (change) commitBrushList(change);
    },

    moveBrush(from, to) {
      const list = brushList.moveBrush(get().brushSlots, from, to);
      if (list) commit({ brushSlots: list });
    },

    changeBrushKind(preset, kind) {
      const current = get().brushSlots.find((p) => p.id === preset.id);
      if (!current) return;
      actions.setBrushSlots(
        get().brushSlots.map((p) =>
          p.id === preset.id ? brushList.changeBrushKind(current, kind) : p,
        ),
      );
    },
  };

  /** A new brush list whose given preset becomes the active brush, on the wheel or off it. */
  function commitBrushList(change: brushList.BrushListChange) {
    const state = get();
    const at = state.wheelSlots.findIndex(
      (s) => s.kind === "brush" && s.brushId === change.active.id,
    );
    commit({
      brushSlots: change.brushSlots,
      activeBrushPreset: change.active,
      activeTool: change.active.kind,
      activeWheelSlotIndex: at,
    });
  }

  return actions;
}
