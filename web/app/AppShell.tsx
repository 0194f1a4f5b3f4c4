// The main shell: starts the window's services in a fixed order, keeps the
// one navigation chain and composes the library main screen.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { CanvasInteractionProvider } from "../canvas/ui/CanvasInteractionProvider";
import { installWheelRouter } from "../pen-tools/model/wheelRouting";
import { platformAdapter } from "../platform/adapter";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { useVelStore } from "../store/useVelStore";
import { appCanvasKeyEnvironment } from "./canvasKeyEnvironment";
import { importFile, useImportNotices } from "./importFile";
import { LibraryMainScreen } from "./LibraryMainScreen";
import { RouteController } from "./routeController";
import {
  installDefaultFlushOnHide,
  reportPersistenceError,
  startDefaultRefreshLoop,
} from "./shellServices";
import { errorText } from "./errorText";

const openFiles = (files: readonly File[]) => {
  for (const file of files) void importFile(file);
};

export function AppShell({ initialPathname }: { initialPathname: string }) {
  const authToken = useVelStore((s) => s.workspaceSettings.authToken);
  const accountId = useVelStore((s) => s.workspaceSettings.accountId);
  const initLibrary = useVelStore((s) => s.initLibrary);
  const importError = useImportNotices((s) => s.importError);
  const [keyEnvironment] = useState(appCanvasKeyEnvironment);
  const [controller] = useState(() => {
    // The desktop host opens the page as /index.html: that is the start page "/".
    let path = initialPathname;
    if (path === "/index.html") {
      window.history.replaceState(null, "", `/${window.location.search}${window.location.hash}`);
      path = "/";
    }
    return new RouteController(path, { window, origin: window.location.origin });
  });

  useEffect(() => {
    const removeWheelRouter = installWheelRouter(window);
    const stopRefresh = startDefaultRefreshLoop();
    const removeFlush =
      platformAdapter().platform === "desktop" ? installDefaultFlushOnHide() : null;
    return () => {
      stopRefresh();
      removeFlush?.();
      removeWheelRouter();
    };
  }, []);

  useEffect(() => controller.start(), [controller]);

  // Does nothing while the library is ready, so it reloads only after a
  // session change reset it.
  useEffect(() => {
    initLibrary().catch((err: unknown) => reportPersistenceError(errorText(err)));
  }, [initLibrary, authToken, accountId]);

  return (
    <CanvasInteractionProvider environment={keyEnvironment} onOpenPdf={openFiles}>
      <LibraryMainScreen controller={controller} />
      {importError ? (
        <GlassSurface
          tier="control"
          bucket="lg-refract-pill-sm"
          className="vel-workspace-status"
          role="alert"
        >
          <button
            type="button"
            className="vel-import-error"
            onClick={() => useImportNotices.setState({ importError: "" })}
          >
            {importError}
            <X size={14} aria-label="关闭" />
          </button>
        </GlassSurface>
      ) : null}
    </CanvasInteractionProvider>
  );
}
