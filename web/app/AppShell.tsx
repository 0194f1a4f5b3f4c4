// The main shell: starts the window's services in a fixed order and composes
// the library screen with the shell's own notices.
import { useEffect, type DragEvent } from "react";
import { X } from "lucide-react";
import { CanvasInteractionProvider } from "../canvas/ui/CanvasInteractionProvider";
import { installWheelRouter } from "../pen-tools/model/wheelRouting";
import { platformAdapter } from "../platform/adapter";
import { GlassSurface } from "../kit/glass/GlassSurface";
import { GlassButton } from "../kit/ui/GlassButton";
import { useVelStore } from "../store/useVelStore";
import { importFile, useImportNotices } from "./importFile";
import { LibraryScreen } from "./pendingViews";
import {
  installDefaultFlushOnHide,
  reportPersistenceError,
  startDefaultRefreshLoop,
} from "./shellServices";
import { errorText } from "./errorText";

const openFiles = (files: readonly File[]) => {
  for (const file of files) void importFile(file);
};

// Files dropped on the window that no view took become imports.
const carriesFiles = (event: DragEvent) => event.dataTransfer?.types.includes("Files") ?? false;
const onDragOver = (event: DragEvent) => {
  if (!event.defaultPrevented && carriesFiles(event)) event.preventDefault();
};
const onDrop = (event: DragEvent) => {
  const files = event.dataTransfer?.files;
  if (event.defaultPrevented || !files || files.length === 0) return;
  event.preventDefault();
  openFiles([...files]);
};

export function AppShell({ initialPathname }: { initialPathname: string }) {
  const authToken = useVelStore((s) => s.workspaceSettings.authToken);
  const accountId = useVelStore((s) => s.workspaceSettings.accountId);
  const persistenceError = useVelStore((s) => s.persistenceError);
  const initLibrary = useVelStore((s) => s.initLibrary);
  const dismissPersistenceError = useVelStore((s) => s.dismissPersistenceError);
  const importError = useImportNotices((s) => s.importError);
  const pptxToast = useImportNotices((s) => s.pptxToast);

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

  // Does nothing while the library is ready, so it reloads only after a
  // session change reset it.
  useEffect(() => {
    initLibrary().catch((err: unknown) => reportPersistenceError(errorText(err)));
  }, [initLibrary, authToken, accountId]);

  return (
    <CanvasInteractionProvider onOpenPdf={openFiles}>
      <div
        className="vel-app"
        data-velto-ready="1"
        data-initial-path={initialPathname}
        onDragOver={onDragOver}
        onDrop={onDrop}
      >
        <LibraryScreen />
      </div>
      {pptxToast ? (
        <GlassSurface tier="control" className="vel-workspace-status" role="status">
          {pptxToast.kind === "converting"
            ? `正在转换 ${pptxToast.name} · ${pptxToast.percent}%`
            : pptxToast.message}
          {pptxToast.kind === "error" ? (
            <GlassButton size="sm" onClick={() => useImportNotices.setState({ pptxToast: null })}>
              关闭
            </GlassButton>
          ) : null}
        </GlassSurface>
      ) : null}
      {persistenceError ? (
        <GlassSurface tier="control" className="vel-workspace-status" role="alert">
          {persistenceError}
          <GlassButton size="sm" onClick={dismissPersistenceError}>
            关闭
          </GlassButton>
        </GlassSurface>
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
