import { Suspense, useState } from "react";
import { CanvasInteractionProvider } from "../canvas/ui/CanvasInteractionProvider";
import { appCanvasKeyEnvironment } from "./canvasKeyEnvironment";
import { useStorageNoticeStore } from "../db/quotaRecovery";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { buildRoute } from "../platform/routes";
import { GlassButton } from "../kit/ui/GlassButton";
import { LazySharedWorkspaceView } from "./lazyViews";
import { useShellTheme } from "./shellTheme";

export const ROOM_LOADING_TEXT = "正在载入协作房间…";

/** The root of a shared-room address. */
export function SharedRoomRoot({ token }: { token: string }) {
  useShellTheme();
  const notice = useStorageNoticeStore();
  const [keyEnvironment] = useState(appCanvasKeyEnvironment);
  return (
    <CanvasInteractionProvider environment={keyEnvironment}>
      <Suspense fallback={<p role="status">{ROOM_LOADING_TEXT}</p>}>
        <LazySharedWorkspaceView
          token={token}
          // A whole page load: the room's temporary database is left behind.
          onOpenWorkspace={(workspaceId) =>
            window.location.assign(buildRoute({ kind: "workspace", workspaceId }))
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
    </CanvasInteractionProvider>
  );
}
