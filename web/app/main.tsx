import "../platform/stylusBoot";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { GlassFilterHost } from "../kit/glass/GlassFilterHost";
import { AppRoot } from "./AppRoot";
import { boot } from "./boot";
import "../styles/main.css";

// A page without #root renders nothing.
const rootElement = document.getElementById("root");
if (rootElement) {
  void boot().then(() =>
    createRoot(rootElement).render(
      <StrictMode>
        <GlassFilterHost />
        <AppRoot />
      </StrictMode>,
    ),
  );
}
