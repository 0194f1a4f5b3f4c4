// One updater instance for a view: the shell's (with the automatic check)
// or a section's own.
import { useEffect, useState, useSyncExternalStore } from "react";
import { FRONTEND_VERSION } from "../../platform/config";
import { invokeHostCommand, isDesktopHost, listenHostEvent } from "../../platform/hostBridge";
import { UpdaterController, type UpdaterHost } from "../model/updater";

// The page closes its database for a program that replaces this one; a
// failed hand-over opens it again.
let reopenDatabase: (() => Promise<void>) | null = null;
export function setDatabaseReopener(reopen: () => Promise<void>): void {
  reopenDatabase = reopen;
}

function desktopUpdaterHost(): UpdaterHost {
  return {
    available: isDesktopHost(),
    invoke: (command, args) => invokeHostCommand(command, args),
    listen: (event, handler) => listenHostEvent(event, ({ payload }) => handler(payload)),
    storage: window.localStorage,
    setTimer: (run, ms) => {
      const id = window.setTimeout(run, ms);
      return () => window.clearTimeout(id);
    },
    resumeAfterFailedRestart: () => reopenDatabase?.() ?? Promise.resolve(),
  };
}

export type Updater = ReturnType<UpdaterController["getState"]> & {
  readonly available: boolean;
  readonly controller: UpdaterController;
};

export function useUpdater({ startup = false }: { startup?: boolean } = {}): Updater {
  const [controller] = useState(
    () => new UpdaterController(desktopUpdaterHost(), FRONTEND_VERSION),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  useEffect(() => (startup ? controller.startAutomatic() : undefined), [controller, startup]);
  return { ...state, available: isDesktopHost(), controller };
}
