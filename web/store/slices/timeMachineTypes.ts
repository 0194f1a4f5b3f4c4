// The state and actions of the time-machine slice, apart so that ../types can
// name them without the slice.
import type { LoadedSnapshot, SnapshotKind, SnapshotMeta } from "../snapshots";
import type { RestoreOptions, RestoreScope } from "../snapshotRestore";

export interface TimeMachinePreview {
  readonly workspaceId: string;
  readonly snapshot: LoadedSnapshot;
  readonly showDiff: boolean;
}

export interface TimeMachineData {
  readonly timeMachineOpen: boolean;
  readonly timeMachinePreview: TimeMachinePreview | null;
  readonly workspaceSnapshots: readonly SnapshotMeta[];
}

export interface TimeMachineActions {
  setTimeMachineOpen(open: boolean): void;
  enterTimeMachinePreview(snapshot: SnapshotMeta): Promise<void>;
  toggleTimeMachineDiff(): void;
  exitTimeMachinePreview(): void;
  refreshWorkspaceSnapshots(workspaceId: string): Promise<readonly SnapshotMeta[]>;
  takeWorkspaceSnapshot(
    workspaceId: string,
    kind: SnapshotKind,
    label?: string,
  ): Promise<LoadedSnapshot>;
  deleteWorkspaceSnapshot(snapshotId: string): Promise<void>;
  restoreWorkspaceSnapshot(
    workspaceId: string,
    snapshotId: string,
    scope: RestoreScope,
    targetId?: string,
    options?: RestoreOptions,
  ): Promise<{ safetySnapshot: LoadedSnapshot }>;
}
