// Which layer new content of a tool goes to, and why there is none.
import { isLayerEditable, type Layer } from "./layers";

export type CreationLayer =
  | { readonly layerId: string }
  | { readonly notice: "当前图层已锁定" | "当前图层已隐藏" | "没有可写图层" };

export function creationLayer(
  layers: readonly Layer[],
  layerKey: string,
  manual: boolean,
  activeLayerId: string | undefined,
): CreationLayer {
  const wanted = manual && activeLayerId !== undefined ? activeLayerId : layerKey;
  const layer = layers.find((l) => l.id === wanted);
  if (layer && isLayerEditable(layer)) return { layerId: layer.id };
  if (layer?.locked) return { notice: "当前图层已锁定" };
  if (layer && !layer.visible) return { notice: "当前图层已隐藏" };
  const fallback = layers.find((l) => isLayerEditable(l) && !l.isPdfImportLayer);
  return fallback ? { layerId: fallback.id } : { notice: "没有可写图层" };
}
