// Accent colours: the stored accent becomes the custom properties of the
// document root, except for the old built-in defaults, which now mean "use the
// theme's system blue".

export type ThemeMode = "light" | "dark";

export const SYSTEM_BLUE: Readonly<Record<ThemeMode, string>> = {
  light: "#007AFF",
  dark: "#0A84FF",
};

export const LEGACY_DEFAULT_ACCENTS: readonly string[] = ["#5A4FD8", "#4F46E5", "#007AFF"];

const HEX6 = /^#[0-9a-f]{6}$/i;

export function isHex6(color: string): boolean {
  return HEX6.test(color);
}

export function isLegacyDefaultAccent(color: string): boolean {
  return LEGACY_DEFAULT_ACCENTS.includes(color.toUpperCase());
}

export interface AccentProperties {
  "--accent": string;
  "--accent-hover": string;
  "--accent-soft": string;
  "--accent-ring": string;
}

/** The four accent properties for a custom accent, or nothing when the stylesheet values apply. */
export function customAccentProperties(
  accent: string,
  mode: ThemeMode,
): AccentProperties | undefined {
  if (!isHex6(accent) || isLegacyDefaultAccent(accent)) return undefined;
  const dark = mode === "dark";
  return {
    "--accent": accent,
    "--accent-hover": `color-mix(in srgb, ${accent} 86%, ${dark ? "white" : "black"})`,
    "--accent-soft": `color-mix(in srgb, ${accent} ${dark ? 14 : 10}%, transparent)`,
    "--accent-ring": `color-mix(in srgb, ${accent} ${dark ? 34 : 28}%, transparent)`,
  };
}

/** The accent the interface shows for a stored accent. */
export function displayedAccent(accent: string, mode: ThemeMode): string {
  return isLegacyDefaultAccent(accent) ? SYSTEM_BLUE[mode] : accent;
}

/** "r, g, b" of a six-digit colour, or nothing. */
export function accentRgb(color: string): string | undefined {
  if (!isHex6(color)) return undefined;
  const value = Number.parseInt(color.slice(1), 16);
  return `${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}`;
}
