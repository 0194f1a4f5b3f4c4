import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  useSyncExternalStore,
} from "react";
import type { ReactNode } from "react";
import { installCanvasWindowListeners, type CanvasKeyEnvironment } from "../model/canvasKeys";
import {
  CanvasInteraction,
  canvasTargetContext,
  type CanvasTargetContext,
  type PublicCanvasInteraction,
} from "../model/interactionContext";

const MISSING = "CanvasInteractionProvider is missing";

const InteractionContext = createContext<CanvasInteraction | null>(null);

export interface CanvasInteractionProviderProps {
  readonly children?: ReactNode;
  readonly environment?: CanvasKeyEnvironment;
  readonly onOpenPdf?: (files: readonly File[], targetId: string) => void;
}

/** Wraps one window's content; mounted by the main shell and each pop-out. */
export function CanvasInteractionProvider({
  children,
  environment,
  onOpenPdf,
}: CanvasInteractionProviderProps) {
  const [interaction] = useState(() => new CanvasInteraction());
  useLayoutEffect(() => interaction.setOpenPdf((files, target) => onOpenPdf?.(files, target)));
  useEffect(() => {
    const remove = installCanvasWindowListeners(window, interaction, environment);
    return remove;
  }, [interaction, environment]);
  useEffect(() => () => interaction.dispose(), [interaction]);
  return <InteractionContext.Provider value={interaction}>{children}</InteractionContext.Provider>;
}

export function useCanvasInteraction(): CanvasInteraction {
  const interaction = useContext(InteractionContext);
  if (!interaction) throw new Error(MISSING);
  return interaction;
}

export function usePublicCanvasInteraction(): PublicCanvasInteraction {
  return useCanvasInteraction();
}

/** For panels that may render outside a provider. */
export function usePublicCanvasInteractionLenient(): PublicCanvasInteraction | undefined {
  return useContext(InteractionContext) ?? undefined;
}

/** The active target, re-rendering when it changes. */
export function useActiveTarget(): string {
  const interaction = useCanvasInteraction();
  return useSyncExternalStore(
    (onChange) => interaction.signals.subscribe(onChange),
    () => interaction.getActiveTarget(),
  );
}

export function useIsWriting(): boolean {
  const interaction = useCanvasInteraction();
  return useSyncExternalStore(
    (onChange) => interaction.subscribeWriting(onChange),
    () => interaction.isWriting(),
  );
}

/** The context of one canvas, re-rendered when the shared signals change. */
export function useCanvasTargetContext(targetId: string, paneId?: string): CanvasTargetContext {
  const interaction = useCanvasInteraction();
  const signals = useSyncExternalStore(
    (onChange) => interaction.signals.subscribe(onChange),
    () => interaction.signals.get(),
  );
  return useMemo(
    () => canvasTargetContext(interaction, targetId, signals, paneId),
    [interaction, targetId, signals, paneId],
  );
}
