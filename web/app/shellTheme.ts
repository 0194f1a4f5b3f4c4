import { useVelStore, type VelState } from "../store/useVelStore";
import { useThemeSettings } from "../kit/theme/applyTheme";

const selectTheme = (s: VelState) => s.themeSettings;

/** Applies the user's theme to the document root, again whenever it changes. */
export function useShellTheme(): void {
  useThemeSettings(useVelStore(selectTheme));
}
