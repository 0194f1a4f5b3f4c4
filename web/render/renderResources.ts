// The raster worker client and the pixel budget the page's tile renderers
// share. Whoever builds a renderer hands them in: these, or its own.
import { PixelBudget } from "./pixelBudget";
import { RasterClient } from "./rasterClient";
import { GLOBAL_PIXEL_BUDGET } from "./tileGrid";
import type { RasterBackend } from "./tileTypes";

export interface RenderResources {
  readonly raster: RasterBackend;
  readonly budget: PixelBudget;
}

let page: RenderResources | undefined;

/** The page's one set, made on first use. */
export function pageRenderResources(): RenderResources {
  return (page ??= { raster: new RasterClient(), budget: new PixelBudget(GLOBAL_PIXEL_BUDGET) });
}
