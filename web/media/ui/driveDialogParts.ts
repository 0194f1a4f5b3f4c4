// What the cloud-drive dialog and its parts share: the dialog's inputs, a
// saved WebDAV connection, and the settings each drive call reads afresh.
import { useVelStore } from "../../store/useVelStore";
import type { ExternalOrigin, WorkspaceResource } from "../../workspace/model/types";
import type { DriveSettings } from "../model/integrations";

export interface ExternalDriveDialogProps {
  readonly onClose: () => void;
  readonly workspaceId?: string;
  readonly targetGroupId?: string | null;
  readonly onAttachFiles?: (
    files: readonly File[],
    groupId: string | null,
    origins: readonly ExternalOrigin[],
  ) => Promise<readonly WorkspaceResource[]>;
  readonly onMounted?: (resource: WorkspaceResource) => void;
  readonly onFolderMounted?: (groupId: string) => void;
  readonly onToast?: (text: string) => void;
}

export interface Connection {
  readonly id: string;
  readonly label: string;
}

export const settingsNow = (): DriveSettings => useVelStore.getState().workspaceSettings;
