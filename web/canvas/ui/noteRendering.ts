// Hands the notes' sanitised renderer to the selection picture renderer, with
// KaTeX's stylesheet and fonts inlined for the pictures it draws.
import katexCssUrl from "katex/dist/katex.min.css?url";
import { configureNoteRendering, inlineMathFonts } from "../../render/noteImage";
import { renderNoteMarkdown } from "../../notes/model/noteMarkdown";
import { useVelStore } from "../../store/useVelStore";

async function dataUrlOf(url: string): Promise<string | null> {
  const response = await fetch(url);
  if (!response.ok) return null;
  const blob = await response.blob();
  return await new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(blob);
  });
}

async function mathStylesheet(): Promise<string> {
  const base = new URL(katexCssUrl, location.href);
  const response = await fetch(base);
  if (!response.ok) return "";
  const css = await response.text();
  return inlineMathFonts(css, (url) => dataUrlOf(new URL(url, base).href));
}

let installed = false;

export function installNoteRendering(): void {
  if (installed) return;
  installed = true;
  configureNoteRendering({
    markdownToHtml: (text) =>
      renderNoteMarkdown(text, useVelStore.getState().workspaceSettings.mathAutoEval !== false),
    mathStylesheet,
  });
}
