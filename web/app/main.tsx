import "../platform/stylusBoot";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlassFilterHost } from "../kit/glass/GlassFilterHost";
import { AppRoot } from "./AppRoot";
import { configureShellSession } from "./shellServices";
import { installSyncStoreWiring } from "./syncWiring";
import "../styles/main.css";

// A page without #root renders nothing.
const rootElement = document.getElementById("root");
if (rootElement) {
  configureShellSession();
  // Every kind of page (main shell, pop-out, shared room) downloads blobs through the sync client.
  installSyncStoreWiring();
  createRoot(rootElement).render(
    <StrictMode>
      <GlassFilterHost />
      <AppRoot />
    </StrictMode>,
  );
}
