// Views of other subsystems, loaded on first use and not at start.
import { lazy } from "react";

export const LazySharedWorkspaceView = lazy(() =>
  import("../collab/ui/SharedWorkspaceView").then((m) => ({ default: m.SharedWorkspaceView })),
);
export const LazyCloudAuthModal = lazy(() =>
  import("../account/ui/CloudAuthModal").then((m) => ({ default: m.CloudAuthModal })),
);
export const LazySettingsModal = lazy(() =>
  import("../settings/ui/SettingsModal").then((m) => ({ default: m.SettingsModal })),
);
export const LazyLibraryExportModal = lazy(() => import("../export/ui/LibraryExportModal"));
