// The DOCX reader in a shared room: its viewport goes to the room while it
// has the focus, and it scrolls along with the participant it follows when
// that one reads a page of the same document.
import { useCallback, useEffect, type RefObject } from "react";
import { docxPageTarget, workspaceIdOfDocument } from "../../core/targetId";
import { canvasInRoom } from "../../canvas/model/collabSend";
import { sendReaderViewport, useScrollFollow } from "../../canvas/ui/useScrollFollow";
import { useCollabStore } from "../../collab/model/useCollabStore";
import { useLatest } from "../../pdf/ui/useLatest";
import { useVelStore } from "../../store/useVelStore";
import { docxPageTop, docxRoomViewport, type DocxGeometry } from "../model/docxLayout";

export interface DocxFollowInputs {
  readonly scrollRef: RefObject<HTMLDivElement | null>;
  readonly docId: string;
  readonly focused: boolean;
  readonly geometry: DocxGeometry;
  readonly zoom: number;
  readonly pageCount: number;
  readonly view: { readonly top: number; readonly left: number; readonly height: number };
}

export function useDocxFollow(inputs: DocxFollowInputs): void {
  const { scrollRef, docId, focused, geometry, zoom, pageCount, view } = inputs;
  const workspaceId = useVelStore((s) => workspaceIdOfDocument(s.documents, docId));
  const connected = useCollabStore(
    (s) => s.connectionStatus === "connected" && s.workspaceId === workspaceId,
  );
  const shown = useLatest({ geometry, pageCount });

  useEffect(() => {
    if (!connected || !focused || !canvasInRoom(workspaceId)) return;
    const { page, viewport } = docxRoomViewport(geometry, pageCount, view, zoom);
    sendReaderViewport({ targetId: docxPageTarget(docId, page), page, viewport });
  }, [connected, focused, workspaceId, docId, pageCount, geometry, zoom, view]);

  const pageOf = useCallback(
    (targetId: string) => {
      const prefix = `docx-page:${docId}:`;
      if (!targetId.startsWith(prefix)) return undefined;
      const page = Number(targetId.slice(prefix.length));
      const { geometry: g, pageCount: count } = shown.current;
      if (!Number.isSafeInteger(page) || page < 1 || page > count) return undefined;
      return { top: docxPageTop(g, page), height: g.frameHeight };
    },
    [docId, shown],
  );
  useScrollFollow({ scrollRef, workspaceId, focused, pageOf });
}
