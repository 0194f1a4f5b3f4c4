// One restore at a time from the drawer or the preview banner: its progress,
// its cancel, and the outcome line both show.
import { create } from "zustand";
import { useVelStore } from "../../store/useVelStore";
import {
  outcomeOfRestoreError,
  restoreOutcomeText,
  type RestoreRun,
} from "../model/timeMachineView";

interface RestoreState {
  readonly run: RestoreRun | null;
  readonly message: string | null;
}

export const useTimeMachineRestore = create<RestoreState>()(() => ({ run: null, message: null }));

let controller: AbortController | null = null;

export async function runSnapshotRestore(
  workspaceId: string,
  snapshotId: string,
  scope: "workspace" | "page",
  targetId?: string,
): Promise<void> {
  if (useTimeMachineRestore.getState().run) return;
  controller = new AbortController();
  useTimeMachineRestore.setState({ run: { cancelling: false, progress: null }, message: null });
  const store = useVelStore.getState();
  try {
    await store.restoreWorkspaceSnapshot(workspaceId, snapshotId, scope, targetId, {
      signal: controller.signal,
      onProgress: (progress) => {
        const run = useTimeMachineRestore.getState().run;
        if (run) useTimeMachineRestore.setState({ run: { ...run, progress } });
      },
    });
    useTimeMachineRestore.setState({
      message: restoreOutcomeText({ kind: "done", scope }),
    });
    useVelStore.getState().exitTimeMachinePreview();
  } catch (error) {
    const outcome = outcomeOfRestoreError(error, scope);
    useTimeMachineRestore.setState({ message: restoreOutcomeText(outcome) });
    if (outcome.kind === "done") useVelStore.getState().exitTimeMachinePreview();
  } finally {
    controller = null;
    useTimeMachineRestore.setState({ run: null });
  }
}

export function cancelSnapshotRestore(): void {
  const run = useTimeMachineRestore.getState().run;
  if (!run || !controller) return;
  useTimeMachineRestore.setState({ run: { ...run, cancelling: true } });
  controller.abort();
}
