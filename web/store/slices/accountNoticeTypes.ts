// The state and actions of the account notice slice, apart so that ../types
// can name them without the slice.
export interface AiBatchUndo {
  readonly status: "pending" | "success" | "error";
  readonly message?: string;
}

export interface AiBatchNotice {
  readonly batchId: string;
  /** Entities the batch changed. */
  readonly count: number;
  readonly documentId?: string;
  readonly timestamp: number;
  readonly undo?: AiBatchUndo;
}

export interface CollaborationPolicy {
  readonly protectOwnerLayer: boolean;
  readonly allowForkExport: boolean;
  readonly isSharedWorkspace: boolean;
  readonly workspaceOwnerUserId: string | null;
}

export interface AccountNoticeData {
  readonly recentAiBatch: AiBatchNotice | null;
}

export interface AccountNoticeActions {
  recordAiBatch(batch: {
    batchId: string;
    count: number;
    documentId?: string;
    timestamp: number;
  }): void;
  dismissAiBatch(): void;
  undoAiBatch(): Promise<void>;
  setCollaborationPolicy(fields: Partial<CollaborationPolicy>): void;
  setWorkspaceSettings(patch: Readonly<Record<string, unknown>>): void;
}
