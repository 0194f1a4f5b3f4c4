// Views of other subsystems, loaded on first use and not at start.
import { lazy } from "react";

export const LazyLibraryScreen = lazy(() =>
  import("./pendingViews").then((m) => ({ default: m.LibraryScreen })),
);
export const LazyPopoutWindowView = lazy(() =>
  import("./pendingViews").then((m) => ({ default: m.PopoutWindowView })),
);
export const LazySharedWorkspaceView = lazy(() =>
  import("./pendingViews").then((m) => ({ default: m.SharedWorkspaceView })),
);
export const LazyCloudAuthModal = lazy(() =>
  import("./pendingViews").then((m) => ({ default: m.CloudAuthModal })),
);
