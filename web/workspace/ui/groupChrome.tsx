// What a dock group shows around a canvas or companion tab: the canvas's
// paper menu in the toolbar, the companion's pin header as its status.
import type { ReactNode } from "react";
import type { LibraryDocument } from "../../store/slices/workspaceTypes";
import type { DockGroup, WorkspaceDocument, WorkspaceResource } from "../model/types";
import { CanvasPaperMenu } from "./CanvasPaperMenu";
import { CompanionPinStatus } from "./CompanionPinStatus";

export interface GroupChromeInput {
  readonly workspace: LibraryDocument;
  readonly group: DockGroup;
  readonly resource: WorkspaceResource | undefined;
  readonly documents: readonly WorkspaceDocument[];
  readonly readOnly: boolean;
  readonly onError: (message: string) => void;
}

export function groupChrome(input: GroupChromeInput): { toolbar?: ReactNode; status?: ReactNode } {
  const { workspace, group, resource, readOnly } = input;
  const tab = group.tabs.find((t) => t.id === group.activeTabId);
  if (!tab) return {};
  if (tab.kind === "companion-notes") {
    return {
      status: (
        <CompanionPinStatus
          workspaceId={workspace.id}
          groupId={group.id}
          tab={tab}
          documents={input.documents}
          readOnly={readOnly}
          onError={input.onError}
        />
      ),
    };
  }
  if (tab.kind === "canvas" && resource?.kind === "canvas" && !readOnly) {
    return { toolbar: <CanvasPaperMenu workspace={workspace} resource={resource} align="end" /> };
  }
  return {};
}
