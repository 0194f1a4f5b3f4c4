import { DEFAULT_THEME_SETTINGS } from "../store/appSettings";
import { useVelStore, type VelState } from "../store/useVelStore";
import { useThemeSettings, type ThemeSettings } from "../kit/theme/applyTheme";

// The store carries the theme once settings are loaded; until then the defaults.
const selectTheme = (s: VelState) =>
  (s as VelState & { readonly themeSettings?: ThemeSettings }).themeSettings ??
  DEFAULT_THEME_SETTINGS;

/** Applies the user's theme to the document root. */
export function useShellTheme(): void {
  useThemeSettings(useVelStore(selectTheme));
}
