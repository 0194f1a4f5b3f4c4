// The pin header of a companion tab in its dock group: the page its notes
// follow, or the page they are pinned to, and the toggle between the two.
import { CompanionPinHeader } from "../../pdf/ui/CompanionNotesPanel";
import { useVelStore } from "../../store/useVelStore";
import { findDocument } from "../model/documents";
import { companionPin } from "../model/paneChrome";
import { stripDocumentExtension } from "../model/resources";
import type { DockTab, WorkspaceDocument } from "../model/types";
import { useLivePages } from "./useLivePages";

export interface CompanionPinStatusProps {
  readonly workspaceId: string;
  readonly groupId: string;
  readonly tab: DockTab;
  readonly documents: readonly WorkspaceDocument[];
  readonly readOnly: boolean;
  readonly onError: (message: string) => void;
}

export function CompanionPinStatus(props: CompanionPinStatusProps) {
  const { workspaceId, groupId, tab, documents, readOnly, onError } = props;
  const doc = findDocument(documents, tab.docId);
  const current = useLivePages().get(tab.docId ?? "");
  const pin = companionPin(tab, doc, current);
  return (
    <CompanionPinHeader
      documentTitle={stripDocumentExtension(doc?.title ?? "")}
      pageNumber={pin.pageNumber}
      followMode={pin.pinned ? "pinned" : "follow"}
      {...(readOnly
        ? {}
        : {
            onTogglePin: () =>
              void useVelStore
                .getState()
                .setCompanionPin(workspaceId, groupId, tab.id, pin.toggleTo)
                .catch(() => onError("无法更新笔记的固定页")),
          })}
    />
  );
}
