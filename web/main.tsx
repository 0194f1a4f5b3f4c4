import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlassFilterHost } from "./platform/glass/GlassFilterHost";
import { AppRoot } from "./shell/AppRoot";
import { configureShellSession } from "./shell/shellServices";
import "./styles/main.css";

// A page without #root renders nothing.
const rootElement = document.getElementById("root");
if (rootElement) {
  configureShellSession();
  createRoot(rootElement).render(
    <StrictMode>
      <GlassFilterHost />
      <AppRoot />
    </StrictMode>,
  );
}
