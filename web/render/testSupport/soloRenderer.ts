// A tile renderer with a pixel budget of its own, as if alone on the page, so
// one test's bitmaps never squeeze another's.
import { PixelBudget } from "../pixelBudget";
import { GLOBAL_PIXEL_BUDGET } from "../tileGrid";
import { StrokeTileRenderer, type RasterBackend } from "../tileRenderer";

export const soloRenderer = (raster: RasterBackend, now?: () => number) =>
  new StrokeTileRenderer({ raster, budget: new PixelBudget(GLOBAL_PIXEL_BUDGET), now });
