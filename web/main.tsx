import "./platform/stylusBoot";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlassFilterHost } from "./platform/glass/GlassFilterHost";
import { AppRoot } from "./shell/AppRoot";
import { configureShellSession } from "./shell/shellServices";
import { installSyncStoreWiring } from "./store/syncWiring";
import "./styles/main.css";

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
