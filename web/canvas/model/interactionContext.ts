// The one context every canvas and panel of a window shares: the active
// surface, each canvas's commands, the writing flag, a short status message,
// the search focus, the active selection and the pen/touch arbiter.
import type { Stroke, BBox, Point } from "../../core/stroke";
import type { Camera } from "../../core/boardContent";
import { systemClock, type Clock } from "../../core/clock";
import { CanvasPointerLock, PenTouchArbiter } from "./penTouch";

export const DEFAULT_TARGET = "board:default";
export const STATUS_MS = 2800;

export interface CanvasCommands {
  center(): Point;
  camera(): Camera;
  readOnly(): boolean;
  /** Infinite canvases only. */
  zoomBy?(factor: number): void;
  fit(): void;
  copy(): boolean;
  cut(): boolean;
  paste(data: DataTransfer | null): void;
  duplicate(): void;
  remove(): void;
  /** Drops a formula answer, the selection or the gesture in progress; true when it did something. */
  clear(): boolean;
  /** A shown formula answer keeps Tab from the window's shortcuts. */
  holdsTab?(): boolean;
  note(): void;
  mathNote(): void;
  selection(): readonly Stroke[];
}

export interface SearchFocus {
  readonly targetId: string;
  readonly bbox: BBox;
  readonly nonce: number;
  /** Only this pane's canvas of the target reveals it. */
  readonly paneId?: string;
}

export interface SelectionBrushDraft {
  readonly targetId: string;
  readonly patch: Readonly<Record<string, unknown>>;
}

export interface InteractionSignals {
  readonly activeTarget: string;
  readonly searchFocus: SearchFocus | undefined;
  readonly selectionBrushDraft: SelectionBrushDraft | undefined;
}

export interface ActiveSelection {
  readonly targetId: string;
  readonly strokeIds: readonly string[];
  readonly strokes: readonly Stroke[];
}

/** A small observable record; listeners run only when a field changes. */
class Signals {
  private value: InteractionSignals = {
    activeTarget: DEFAULT_TARGET,
    searchFocus: undefined,
    selectionBrushDraft: undefined,
  };
  private readonly listeners = new Set<(value: InteractionSignals) => void>();

  get(): InteractionSignals {
    return this.value;
  }

  set(patch: Partial<InteractionSignals>): void {
    const next = { ...this.value, ...patch };
    const v = this.value;
    if (
      next.activeTarget === v.activeTarget &&
      next.searchFocus === v.searchFocus &&
      next.selectionBrushDraft === v.selectionBrushDraft
    ) {
      return;
    }
    this.value = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  subscribe(listener: (value: InteractionSignals) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export class CanvasInteraction {
  readonly signals = new Signals();
  readonly palm = new PenTouchArbiter();
  readonly pointerLock = new CanvasPointerLock();
  // Per target, the registered canvases by pane: two panes may show one board.
  private readonly commands = new Map<string, Map<string, CanvasCommands>>();
  private focusedPane: string | undefined;
  private readonly lazy = new Map<string, () => void>();
  private writing = false;
  private readonly writingListeners = new Set<(writing: boolean) => void>();
  private readonly statusListeners = new Set<(status: string) => void>();
  private statusText = "";
  private statusTimer: unknown;
  private nonce = 0;
  private space = false;
  private selection: ActiveSelection | undefined;
  private readonly selectionListeners = new Set<(selection: ActiveSelection | undefined) => void>();

  constructor(
    readonly clock: Clock = systemClock,
    private openPdf: (files: readonly File[], targetId: string) => void = () => {},
  ) {}

  /** Replaces what opening PDF files does, e.g. with a provider's latest prop. */
  setOpenPdf(openPdf: (files: readonly File[], targetId: string) => void): void {
    this.openPdf = openPdf;
  }

  onOpenPdf(files: readonly File[], targetId: string): void {
    this.openPdf(files, targetId);
  }

  // ---- registry ----

  register(targetId: string, commands: CanvasCommands, paneId = ""): () => void {
    let panes = this.commands.get(targetId);
    if (!panes) this.commands.set(targetId, (panes = new Map()));
    panes.delete(paneId);
    panes.set(paneId, commands);
    return () => {
      const held = this.commands.get(targetId);
      if (held?.get(paneId) !== commands) return;
      held.delete(paneId);
      if (held.size === 0) this.commands.delete(targetId);
    };
  }

  registerLazyTarget(targetId: string, activate: () => void): () => void {
    this.lazy.set(targetId, activate);
    return () => {
      if (this.lazy.get(targetId) === activate) this.lazy.delete(targetId);
    };
  }

  /** The canvas of the pane asked for, else of the focused pane, else the latest one registered. */
  commandsFor(targetId: string, paneId?: string): CanvasCommands | undefined {
    const panes = this.commands.get(targetId);
    if (!panes) return undefined;
    const pane = paneId ?? this.focusedPane;
    const chosen = pane === undefined ? undefined : panes.get(pane);
    return chosen ?? [...panes.values()].at(-1);
  }

  hasTarget(targetId: string): boolean {
    return this.commands.has(targetId) || this.lazy.has(targetId);
  }

  /** Brings a lazily shown target's canvas on screen; true when one was registered. */
  activateLazy(targetId: string): boolean {
    const activate = this.lazy.get(targetId);
    activate?.();
    return activate !== undefined;
  }

  // ---- active surface ----

  /** `paneId` names the pane that took the focus; its canvas gets the commands of the target. */
  setActiveTarget(targetId: string, paneId?: string): void {
    if (paneId !== undefined) this.focusedPane = paneId;
    this.signals.set({ activeTarget: targetId });
  }

  getFocusedPane(): string | undefined {
    return this.focusedPane;
  }

  getActiveTarget(): string {
    return this.signals.get().activeTarget;
  }

  getCanvasCenter(targetId: string, paneId?: string): Point | undefined {
    return this.commandsFor(targetId, paneId)?.center();
  }

  getCanvasCamera(targetId: string, paneId?: string): Camera | undefined {
    return this.commandsFor(targetId, paneId)?.camera();
  }

  fitCanvas(targetId: string, paneId?: string): void {
    this.commandsFor(targetId, paneId)?.fit();
  }

  zoomCanvas(targetId: string, factor: number, paneId?: string): void {
    this.commandsFor(targetId, paneId)?.zoomBy?.(factor);
  }

  getSelection(targetId: string, paneId?: string): readonly Stroke[] | undefined {
    return this.commandsFor(targetId, paneId)?.selection();
  }

  // ---- writing flag ----

  isWriting(): boolean {
    return this.writing;
  }

  setWriting(writing: boolean): void {
    if (writing === this.writing) return;
    this.writing = writing;
    for (const listener of [...this.writingListeners]) listener(writing);
  }

  subscribeWriting(listener: (writing: boolean) => void): () => void {
    this.writingListeners.add(listener);
    return () => this.writingListeners.delete(listener);
  }

  // ---- status ----

  get status(): string {
    return this.statusText;
  }

  notify(text: string): void {
    if (this.statusTimer !== undefined) this.clock.clearTimeout(this.statusTimer);
    this.setStatus(text);
    this.statusTimer = this.clock.setTimeout(() => {
      this.statusTimer = undefined;
      this.setStatus("");
    }, STATUS_MS);
  }

  subscribeStatus(listener: (status: string) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  private setStatus(text: string): void {
    this.statusText = text;
    for (const listener of [...this.statusListeners]) listener(text);
  }

  // ---- search focus ----

  /** Without a pane, the focused pane's canvas of the target reveals it, else any of them. */
  revealSearchResult(targetId: string, bbox: BBox, paneId?: string): void {
    this.nonce += 1;
    const panes = this.commands.get(targetId);
    const pane =
      paneId ??
      (this.focusedPane !== undefined && panes?.has(this.focusedPane)
        ? this.focusedPane
        : undefined);
    this.signals.set({
      searchFocus: {
        targetId,
        bbox,
        nonce: this.nonce,
        ...(pane !== undefined ? { paneId: pane } : {}),
      },
    });
  }

  clearSearchFocus(nonce: number): void {
    if (this.signals.get().searchFocus?.nonce === nonce)
      this.signals.set({ searchFocus: undefined });
  }

  // ---- selection ----

  get activeSelection(): ActiveSelection | undefined {
    return this.selection;
  }

  /** Runs the listener whenever the active selection changes. */
  subscribeSelection(listener: (selection: ActiveSelection | undefined) => void): () => void {
    this.selectionListeners.add(listener);
    return () => this.selectionListeners.delete(listener);
  }

  private setSelection(selection: ActiveSelection | undefined): void {
    this.selection = selection;
    for (const listener of [...this.selectionListeners]) listener(selection);
  }

  reportSelection(targetId: string, strokes: readonly Stroke[]): void {
    if (strokes.length === 0) {
      if (this.signals.get().selectionBrushDraft?.targetId === targetId) {
        this.signals.set({ selectionBrushDraft: undefined });
      }
      if (this.selection?.targetId === targetId) this.setSelection(undefined);
      return;
    }
    const held = this.selection;
    if (
      held &&
      held.targetId === targetId &&
      held.strokes.length === strokes.length &&
      held.strokes.every((s, i) => s.id === strokes[i]!.id && s.brush === strokes[i]!.brush)
    ) {
      return;
    }
    this.setSelection({ targetId, strokeIds: strokes.map((s) => s.id), strokes });
  }

  setSelectionBrushDraft(draft: SelectionBrushDraft | undefined): void {
    this.signals.set({ selectionBrushDraft: draft });
  }

  // ---- Space ----

  spaceHeld(): boolean {
    return this.space;
  }

  setSpaceHeld(held: boolean): void {
    this.space = held;
  }

  dispose(): void {
    if (this.statusTimer !== undefined) this.clock.clearTimeout(this.statusTimer);
    this.statusTimer = undefined;
  }
}

/** The part of the context panels and tools use. */
export type PublicCanvasInteraction = Pick<
  CanvasInteraction,
  | "setActiveTarget"
  | "getActiveTarget"
  | "isWriting"
  | "subscribeWriting"
  | "registerLazyTarget"
  | "getCanvasCenter"
  | "getCanvasCamera"
  | "fitCanvas"
  | "zoomCanvas"
  | "revealSearchResult"
  | "notify"
>;

/** The context one canvas sees for its own target. */
export interface CanvasTargetContext {
  readonly signals: InteractionSignals;
  readonly palm: PenTouchArbiter;
  readonly pointerLock: CanvasPointerLock;
  readonly active: boolean;
  readonly searchFocus: SearchFocus | undefined;
  readonly selectionBrushDraft: SelectionBrushDraft | undefined;
  register(commands: CanvasCommands): () => void;
  setActiveTarget(): void;
  setWriting(writing: boolean): void;
  spaceHeld(): boolean;
  onOpenPdf(files: readonly File[]): void;
  notify(text: string): void;
  clearSearchFocus(nonce: number): void;
  reportSelection(strokes: readonly Stroke[]): void;
}

export function canvasTargetContext(
  interaction: CanvasInteraction,
  targetId: string,
  signals: InteractionSignals = interaction.signals.get(),
  paneId?: string,
): CanvasTargetContext {
  const mine = <T extends { targetId: string }>(value: T | undefined) =>
    value?.targetId === targetId ? value : undefined;
  return {
    signals,
    palm: interaction.palm,
    pointerLock: interaction.pointerLock,
    active: signals.activeTarget === targetId,
    searchFocus:
      signals.searchFocus?.paneId === undefined || signals.searchFocus.paneId === (paneId ?? "")
        ? mine(signals.searchFocus)
        : undefined,
    selectionBrushDraft: mine(signals.selectionBrushDraft),
    register: (commands) => interaction.register(targetId, commands, paneId),
    setActiveTarget: () => interaction.setActiveTarget(targetId, paneId),
    setWriting: (writing) => interaction.setWriting(writing),
    spaceHeld: () => interaction.spaceHeld(),
    onOpenPdf: (files) => interaction.onOpenPdf(files, targetId),
    notify: (text) => interaction.notify(text),
    clearSearchFocus: (nonce) => interaction.clearSearchFocus(nonce),
    reportSelection: (strokes) => interaction.reportSelection(targetId, strokes),
  };
}
