import { Suspense, useState } from "react";
import { CanvasInteractionProvider } from "../canvas/ui/CanvasInteractionProvider";
import { appCanvasKeyEnvironment } from "./canvasKeyEnvironment";
import { useStorageNoticeStore } from "../db/quotaRecovery";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { GlassButton } from "../kit/ui/GlassButton";
import { LazySharedWorkspaceView } from "./lazyViews";
import { openSavedCopyOnItsPage } from "./savedCopy";
import { useShellTheme } from "./shellTheme";

export const ROOM_LOADING_TEXT = "正在载入协作房间…";

/** The root of a shared-room address. */
export function SharedRoomRoot({ token }: { token: string }) {
  useShellTheme();
  const notice = useStorageNoticeStore();
  const [keyEnvironment] = useState(appCanvasKeyEnvironment);
  const [copyIssue, setCopyIssue] = useState("");
  return (
    <CanvasInteractionProvider environment={keyEnvironment}>
      <Suspense fallback={<p role="status">{ROOM_LOADING_TEXT}</p>}>
        <LazySharedWorkspaceView
          token={token}
          onOpenWorkspace={async (workspaceId) =>
            setCopyIssue((await openSavedCopyOnItsPage(workspaceId)) ?? "")
          }
        />
      </Suspense>
      {notice.message ? (
        <GlassSurface tier="control" className="vel-workspace-status" role="status">
          {notice.message}
          <GlassButton size="sm" onClick={notice.dismiss}>
            关闭
          </GlassButton>
        </GlassSurface>
      ) : null}
      {copyIssue ? (
        <GlassSurface tier="control" className="vel-workspace-status" role="alert">
          {copyIssue}
          <GlassButton size="sm" onClick={() => setCopyIssue("")}>
            关闭
          </GlassButton>
        </GlassSurface>
      ) : null}
    </CanvasInteractionProvider>
  );
}
