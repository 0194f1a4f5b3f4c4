// "分享资源" in the explorer's resource menu: the access-list dialog of one
// canvas or document, while cloud sync is set up. The dialog lives outside
// the menu, which closes on choice.
import { useState, type ReactNode } from "react";
import type { WorkspaceResource } from "../../workspace/model/types";
import type { AclKind } from "../model/shareClient";
import { ShareDialog } from "./ShareDialog";
import { useShareConfig } from "./ShareButton";

interface Shared {
  readonly kind: AclKind;
  readonly id: string;
  readonly label: string;
}

/** Which access list a resource has: canvases by their id, documents by their document. */
export function shareTargetOf(resource: WorkspaceResource): Shared | null {
  if (resource.kind === "canvas") return { kind: "canvas", id: resource.id, label: resource.label };
  const documentId = resource.docId ?? resource.documentId;
  if ((resource.kind === "pdf" || resource.kind === "docx") && documentId)
    return { kind: "document", id: documentId, label: resource.label };
  return null;
}

export function useResourceShare(workspaceId: string): {
  readonly item: (resource: WorkspaceResource) => ReactNode;
  readonly dialog: ReactNode;
} {
  const config = useShareConfig();
  const [open, setOpen] = useState<Shared | null>(null);
  const item = (resource: WorkspaceResource) => {
    const target = config ? shareTargetOf(resource) : null;
    return target ? (
      <button type="button" data-menu-item="" onClick={() => setOpen(target)}>
        分享资源
      </button>
    ) : null;
  };
  const dialog = open ? (
    <ShareDialog
      workspaceId={workspaceId}
      title={open.label}
      resourceKind={open.kind}
      resourceId={open.id}
      config={config}
      onClose={() => setOpen(null)}
    />
  ) : null;
  return { item, dialog };
}
