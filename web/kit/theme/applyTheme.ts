// Copies the user's theme settings onto the document element; every
// stylesheet and the glass kit read the properties written here.
import { useEffect } from "react";
import { accentRgb, customAccentProperties, displayedAccent, type ThemeMode } from "./accent";

/** The theme record of the settings; any mode but "dark" is light. */
export interface ThemeSettings {
  readonly mode: string;
  readonly accentColor: string;
  readonly uiScale: number;
}

const UI_SCALES: readonly number[] = [100, 110, 120];
const DEFAULT_UI_SCALE = 110;

const ACCENT_KEYS = ["--accent", "--accent-hover", "--accent-soft", "--accent-ring"] as const;

export function applyThemeSettings(root: HTMLElement, settings: ThemeSettings): void {
  const mode: ThemeMode = settings.mode === "dark" ? "dark" : "light";
  root.classList.toggle("dark", mode === "dark");

  const custom = customAccentProperties(settings.accentColor, mode);
  for (const key of ACCENT_KEYS) {
    if (custom) root.style.setProperty(key, custom[key]);
    else root.style.removeProperty(key);
  }

  const rgb = accentRgb(displayedAccent(settings.accentColor, mode));
  if (rgb) root.style.setProperty("--accent-rgb", rgb);
  else root.style.removeProperty("--accent-rgb");

  const scale = UI_SCALES.includes(settings.uiScale) ? settings.uiScale : DEFAULT_UI_SCALE;
  root.style.setProperty("--vel-ui-scale", String(scale / 100));
  root.style.setProperty("--ui-scale", String(scale / 100));
  root.setAttribute("data-ui-scale", String(scale));

  root.style.removeProperty("--accent-strong");
  root.style.removeProperty("--accent-muted");
}

/** Applies the theme to the document element whenever one of its values changes. */
export function useThemeSettings(settings: ThemeSettings): void {
  const { mode, accentColor, uiScale } = settings;
  useEffect(() => {
    applyThemeSettings(document.documentElement, { mode, accentColor, uiScale });
  }, [mode, accentColor, uiScale]);
}
