// The pen attribute controller of one pen box, wired to the store, the
// canvas interaction context and the window's pointer and key input.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useShallow } from "zustand/react/shallow";
import type { BrushPreset } from "../../core/brushPreset";
import type { Stroke } from "../../core/stroke";
import { isDarkPaper } from "../../core/paper";
import { useCanvasInteraction } from "../../canvas/ui/CanvasInteractionProvider";
import { useVelStore } from "../../store/useVelStore";
import { effectiveBoardPaper } from "../../store/slices/settings";
import {
  availabilityOf,
  displayOf,
  PenAttributeController,
  takenSelection,
  type ControllerStore,
  type ToolInputs,
} from "../model/penAttributeController";

export const PEN_UI_SELECTOR = "[data-vel-pen-ui], [data-vel-eyedropper]";
const EXCLUDED_KEY_TARGETS = "[data-vel-eyedropper], [data-inline-numeric-edit]";

const store = () => useVelStore.getState();

/** The controller's reach into the application store. */
export const storeBridge: ControllerStore = {
  tools: () => {
    const s = store();
    return {
      activeTool: s.activeTool,
      activeBrushPreset: s.activeBrushPreset as BrushPreset,
      clipMode: s.clipMode,
      shapeConfig: s.shapeConfig,
      laserConfig: s.laserConfig,
    };
  },
  storedStroke: (targetId, id) =>
    (store().strokesByTarget[targetId] ?? []).find((s) => s.id === id) as Stroke | undefined,
  setActiveSize: (v) => store().setActiveSize(v),
  setActiveOpacity: (v) => store().setActiveOpacity(v),
  setActiveSmoothing: (v) => store().setActiveSmoothing(v),
  setActiveColor: (v) => store().setActiveColor(v),
  setShapeConfig: (v) => store().setShapeConfig(v),
  setLaserConfig: (v) => store().setLaserConfig(v),
  updateSelectedStrokesBrush: (t, ids, p) => store().updateSelectedStrokesBrush(t, ids, p),
};

const inside = (target: EventTarget | null, selector: string) =>
  target instanceof Element && target.closest(selector) !== null;

export function usePenAttributeController() {
  const interaction = useCanvasInteraction();
  const [controller] = useState(
    () => new PenAttributeController(storeBridge, (d) => interaction.setSelectionBrushDraft(d)),
  );
  const selection = useSyncExternalStore(
    (onChange) => interaction.subscribeSelection(onChange),
    () => interaction.activeSelection,
  );
  useLayoutEffect(() => controller.setSelection(selection), [controller, selection]);

  useEffect(() => {
    const onPointerDown = (event: PointerEvent) =>
      controller.windowPointerDown(inside(event.target, PEN_UI_SELECTOR));
    const onKeyDown = (event: KeyboardEvent) => {
      const closed = controller.windowKeyDown({
        key: event.key,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        isComposing: event.isComposing,
        insideExcluded: inside(event.target, EXCLUDED_KEY_TARGETS),
      });
      if (closed) event.preventDefault();
    };
    window.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      window.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [controller]);
  useEffect(() => () => controller.dispose(), [controller]);

  const state = useSyncExternalStore(
    (onChange) => controller.subscribe(onChange),
    () => controller.getState(),
  );
  const tools = useVelStore(
    useShallow((s) => ({
      activeTool: s.activeTool,
      activeBrushPreset: s.activeBrushPreset,
      clipMode: s.clipMode,
      shapeConfig: s.shapeConfig,
      laserConfig: s.laserConfig,
    })),
  );
  const inputs = tools as unknown as ToolInputs;
  const taken = takenSelection(selection);
  const display = useMemo(
    () => displayOf(inputs, state.shapeColorChannel, taken, state.preview),
    [inputs, state.shapeColorChannel, taken, state.preview],
  );
  const availability = useMemo(() => availabilityOf(inputs, taken), [inputs, taken]);
  return {
    controller,
    state,
    display,
    availability,
    selection: taken,
    selectionCount: taken?.strokeIds.length ?? 0,
    hasHandwritingSelection: taken?.strokes.some((s) => !s.shape) ?? false,
    hasShapeSelection: taken?.strokes.some((s) => !!s.shape) ?? false,
  };
}

export type PenBox = ReturnType<typeof usePenAttributeController>;

/** Whether the interaction context says the user is writing. */
export function useWriting(): boolean {
  const interaction = useCanvasInteraction();
  return useSyncExternalStore(
    (onChange) => interaction.subscribeWriting(onChange),
    () => interaction.isWriting(),
  );
}

/** A dark theme, a dark paper on the active document, or a root marked dark. */
export function useDarkSurface(): boolean {
  const themeDark = useVelStore((s) => s.themeSettings.mode === "dark");
  const paperDark = useVelStore((s) => {
    const doc = s.documents.find((d) => d.id === s.activeTabId);
    return isDarkPaper(effectiveBoardPaper(s, doc));
  });
  const rootDark =
    typeof document !== "undefined" && document.documentElement.classList.contains("dark");
  return themeDark || paperDark || rootDark;
}
