// How much of the glass effect the engine renders. SVG filters as backdrop
// filters exist only in Chromium; WebKit gets a plain blur; `satin` drops
// backdrop filters altogether and is only ever chosen by the user.

export type OpticalTier = "full" | "specular" | "satin";

export const OPTICAL_TIER_ATTR = "data-optical-tier";

export interface EngineHints {
  hasChromeGlobal: boolean;
  userAgent: string;
}

export function currentEngineHints(): EngineHints {
  const hasWindow = typeof window !== "undefined";
  return {
    hasChromeGlobal: hasWindow && "chrome" in window,
    userAgent: typeof navigator !== "undefined" ? navigator.userAgent : "",
  };
}

export function detectOpticalTier(hints: EngineHints = currentEngineHints()): OpticalTier {
  const chromium = hints.hasChromeGlobal || /Edg|Chrome|Chromium/.test(hints.userAgent);
  if (!chromium && hints.userAgent.includes("Safari")) return "specular";
  return "full";
}

export function isOpticalTier(value: unknown): value is OpticalTier {
  return value === "full" || value === "specular" || value === "satin";
}

export function getOpticalTier(root: HTMLElement = document.documentElement): OpticalTier {
  const value = root.getAttribute(OPTICAL_TIER_ATTR);
  return isOpticalTier(value) ? value : "full";
}
