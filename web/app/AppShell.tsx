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
import { prepareAccountCacheAtStart } from "./accountSession";
import { useSsoProfileRefresh } from "../account/ui/useSsoProfileRefresh";
import { UpdateBanner } from "../settings/ui/UpdaterViews";
import { setDatabaseReopener, useUpdater } from "../settings/ui/useUpdater";
import { storeDatabase } from "../store/services";
import { flushPersistence } from "../store/useVelStore";
import { mainPopouts } from "../windows/ui/popoutServices";
import { enqueueWindowRefresh } from "./refreshLoop";

// A replayed pop-out's strokes are re-read by this window's refresh loop.
const popoutRefresh = () => {
  const enqueue = enqueueWindowRefresh();
  return enqueue
    ? (targets: ReadonlyMap<string, string>, workspaces: ReadonlySet<string>) =>
        enqueue([...targets.keys()], [...workspaces])
    : null;
};

const openFiles = (files: readonly File[]) => {
  for (const file of files) void importFile(file);
};

export function AppShell({ initialPathname }: { initialPathname: string }) {
  const authToken = useVelStore((s) => s.workspaceSettings.authToken);
  const accountId = useVelStore((s) => s.workspaceSettings.accountId);
  const initLibrary = useVelStore((s) => s.initLibrary);
  useSsoProfileRefresh();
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
  useEffect(() => mainPopouts(popoutRefresh).start(), []);

  const updater = useUpdater({ startup: true });
  useEffect(() => {
    // The host asks before a new program takes over this one's data: edits
    // saved, the database closed; a failed hand-over opens it again.
    const page = window as Window & { __veltoPrepareForRestart?: () => Promise<null> };
    page.__veltoPrepareForRestart = async () => {
      await flushPersistence().catch(() => {});
      storeDatabase().close();
      return null;
    };
    setDatabaseReopener(async () => {
      await storeDatabase().open();
    });
    return () => {
      delete page.__veltoPrepareForRestart;
    };
  }, []);

  // The host starts with the tray on; the stored choice reaches it here.
  const minimizeToTray = useVelStore((s) => s.workspaceSettings.minimizeToTray);
  const hydrated = useVelStore((s) => s.hydrated);
  useEffect(() => {
    if (hydrated)
      platformAdapter()
        .setMinimizeToTray(minimizeToTray !== false)
        .catch(() => {});
  }, [hydrated, minimizeToTray]);

  // Does nothing while the library is ready, so it reloads only after a
  // session change reset it.
  useEffect(() => {
    prepareAccountCacheAtStart()
      .catch(() => reportPersistenceError("无法载入本机账号缓存"))
      .then(() => initLibrary())
      .catch((err: unknown) => reportPersistenceError(errorText(err)));
  }, [initLibrary, authToken, accountId]);

  return (
    <CanvasInteractionProvider environment={keyEnvironment} onOpenPdf={openFiles}>
      <LibraryMainScreen controller={controller} updater={updater} />
      {updater.available && updater.showBanner && !document.querySelector("dialog[open]") ? (
        <UpdateBanner updater={updater} />
      ) : null}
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
