// Mounted once beside the root views: the hidden SVG that holds the refraction
// filters, and the kit's document-wide listeners.
import { useEffect } from "react";
import { glassKit } from "./glassState";
import { installGlassListeners } from "./glassListeners";
import { detectOpticalTier } from "./opticalTier";
import { SVG_DEFS_ID, installRefractionFilters } from "./refractionFilters";

let installed = false;

export function GlassFilterHost() {
  useEffect(() => {
    const kit = glassKit();
    if (!installed) {
      installed = true;
      installRefractionFilters();
      kit.setOpticalTier(detectOpticalTier());
    }
    return installGlassListeners(kit);
  }, []);
  return (
    <svg
      id={SVG_DEFS_ID}
      aria-hidden="true"
      focusable="false"
      width="0"
      height="0"
      style={{ position: "absolute", width: 0, height: 0, overflow: "hidden" }}
    />
  );
}
