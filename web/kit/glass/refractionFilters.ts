// Installs one SVG filter per refraction preset into the page's hidden
// `lg-svg-defs` element; backdrops of the `full` tier refer to them by id.
import { REFRACTION_PRESETS, buildDisplacementMap, type RefractionPreset } from "./refraction";

export const SVG_DEFS_ID = "lg-svg-defs";
const SVG_NS = "http://www.w3.org/2000/svg";

const dataUrls = new Map<string, string | null>();

function mapDataUrl(preset: RefractionPreset): string | null {
  const cached = dataUrls.get(preset.id);
  if (cached !== undefined) return cached;
  let url: string | null = null;
  if (typeof document !== "undefined") {
    const map = buildDisplacementMap(preset);
    const canvas = document.createElement("canvas");
    canvas.width = map.width;
    canvas.height = map.height;
    const context = canvas.getContext("2d");
    if (context) {
      context.putImageData(
        new ImageData(new Uint8ClampedArray(map.rgba), map.width, map.height),
        0,
        0,
      );
      url = canvas.toDataURL("image/png");
    }
  }
  dataUrls.set(preset.id, url);
  return url;
}

function svg<K extends keyof SVGElementTagNameMap>(
  doc: Document,
  tag: K,
  attributes: Record<string, string | number>,
): SVGElementTagNameMap[K] {
  const element = doc.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

export function installRefractionFilters(doc: Document = document): void {
  const host = doc.getElementById(SVG_DEFS_ID);
  if (!host) return;
  const defs = svg(doc, "defs", {});
  for (const preset of REFRACTION_PRESETS) {
    const url = mapDataUrl(preset);
    if (!url) continue;
    const { scale } = buildDisplacementMap(preset);
    const filter = svg(doc, "filter", {
      id: preset.id,
      x: "0%",
      y: "0%",
      width: "100%",
      height: "100%",
      "color-interpolation-filters": "sRGB",
    });
    filter.append(
      svg(doc, "feGaussianBlur", {
        in: "SourceGraphic",
        stdDeviation: preset.blur,
        result: "soft",
      }),
      svg(doc, "feImage", { href: url, preserveAspectRatio: "none", result: "dispMap" }),
      svg(doc, "feDisplacementMap", {
        in: "soft",
        in2: "dispMap",
        scale,
        xChannelSelector: "R",
        yChannelSelector: "G",
      }),
    );
    defs.append(filter);
  }
  host.replaceChildren(defs);
}
