import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { StartPage } from "./platform/StartPage";
import { GlassFilterHost } from "./platform/glass/GlassFilterHost";
import "./styles/main.css";

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("Missing #root element");
createRoot(rootElement).render(
  <StrictMode>
    <GlassFilterHost />
    <StartPage />
  </StrictMode>,
);
