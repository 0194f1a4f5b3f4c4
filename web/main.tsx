import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { StartPage } from "./platform/StartPage";

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("Missing #root element");
createRoot(rootElement).render(
  <StrictMode>
    <StartPage />
  </StrictMode>,
);
