// The composition root's start-up: every service the store and the sync
// layer use is set here, once, before any view mounts. Tests and test pages
// call `bootStore` with their own database and bus.
import { registerCanvasPanes } from "../workspace/ui/CanvasPane";
import { registerPdfPane } from "../pdf/ui/PdfPane";
import { installPagePreviewEngine } from "../pdf/ui/pagePreviewEngine";
import { registerDocxPane } from "../office/ui/DocxPane";
import { registerBlockDocPane } from "../office/ui/BlockDocPane";
import { registerWebPane } from "../windows/ui/WebResourcePane";
import { registerMediaPanes } from "../media/ui/mediaPanes";
import { currentDatabase, deleteAbandonedGuestDatabases } from "../db/database";
import type { VeltoDB } from "../db/schema";
import { applyThemeSettings } from "../kit/theme/applyTheme";
import { platformAdapter } from "../platform/adapter";
import { windowBus, type MultiWindowBus } from "../platform/multiWindowBus";
import { PersistencePipeline } from "../store/persistence";
import { activeWorkspaceIdOf } from "../store/guards";
import { persistenceHost } from "../store/persistenceHost";
import { cameraStore } from "../store/slices/workspaceViewState";
import { setThumbnailPackBuilder } from "../store/slices/workspaceOps";
import { buildThumbnailPacks } from "../pdf/model/thumbnailPacks";
import { configureStoreServices } from "../store/services";
import { useVelStore } from "../store/useVelStore";
import { quitOnCloseRequest } from "./quitOnCloseRequest";
import { chooseRoot } from "./rootChoice";
import { registerSyncSeams } from "../sync/model/seams";
import { configureShellSession } from "./shellServices";
import { installSyncStoreWiring } from "./syncWiring";
import { installMathLineAnswers } from "./mathLines";
import { loadHandwritingFont } from "../settings/model/handwritingFont";

export interface StoreBoot {
  /** The database handle the store uses (the current one by default). */
  readonly db?: () => VeltoDB;
  /** The bus to the other windows (this window's by default). */
  readonly bus?: Pick<MultiWindowBus, "publish">;
}

/** Sets the store's services and the sync seams, and builds the persistence pipeline. */
export function bootStore({ db = currentDatabase, bus = windowBus() }: StoreBoot = {}) {
  const persistence = new PersistencePipeline(persistenceHost(useVelStore));
  const store = () => useVelStore.getState();
  configureStoreServices({
    db,
    publish: (message) => bus.publish(message),
    persistence,
    awaitDocumentWrites: () => store().waitForWorkspaceWrites(),
    activeWorkspaceId: () => activeWorkspaceIdOf(store()),
  });
  // Every kind of page (main shell, pop-out, shared room) downloads blobs through the sync client.
  installSyncStoreWiring();
  registerSyncSeams({ keepWorkspaceBlobLocal: (ref) => store().keepWorkspaceBlobLocal(ref) });
  // An imported PDF gets its page thumbnails in the background.
  setThumbnailPackBuilder(buildThumbnailPacks);
  // Workspace panes: canvases and companion notes, and the PDF reader.
  registerCanvasPanes();
  registerPdfPane();
  // Page frames in exports and copies show their pages, drawn by the reader's engine.
  installPagePreviewEngine();
  // Maths lines in notes get their answers.
  installMathLineAnswers();
  registerDocxPane();
  registerBlockDocPane();
  registerWebPane();
  registerMediaPanes();
  // Guest databases left by a tab killed in a shared session go at the next start.
  void deleteAbandonedGuestDatabases().catch((err) =>
    console.error("abandoned guest databases were not deleted", err),
  );
  return persistence;
}

/**
 * On the desktop, a close request of the host writes what is pending and
 * quits. The main shell answers it itself, with its quit dialog; a pop-out
 * only writes, so that quitting still passes that dialog.
 */
function installQuitOnCloseRequest(persistence: PersistencePipeline): void {
  const adapter = platformAdapter();
  if (adapter.platform !== "desktop") return;
  const root = chooseRoot(window.location.pathname, window.location.search).kind;
  if (root === "main") return;
  void adapter.onCloseRequested(
    quitOnCloseRequest(
      {
        flushPersistence: () => persistence.flushPersistence(),
        exitApp: () => adapter.exitApp(),
        reportError: (message) => useVelStore.getState().reportPersistenceError(message),
      },
      root !== "popout",
    ),
  );
}

/**
 * Everything the page needs before its first view: the services, the close
 * request, and the settings with the theme they name (a failed load is shown
 * by the shell and leaves the defaults).
 */
export async function boot(): Promise<void> {
  const persistence = bootStore();
  configureShellSession();
  // Cameras wait a moment before they are stored; a closing page stores them at once.
  window.addEventListener("pagehide", () => cameraStore().flush());
  installQuitOnCloseRequest(persistence);
  await useVelStore
    .getState()
    .hydrateFromDb()
    .catch(() => {});
  applyThemeSettings(document.documentElement, useVelStore.getState().themeSettings);
  // Every kind of page writes in the user's own font; without one the default stays.
  void loadHandwritingFont().catch(() => undefined);
}
