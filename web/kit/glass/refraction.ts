// Refraction presets: each is a small displacement map, built once per page,
// that an SVG filter stretches over the glass element behind it. Offsets are
// largest at the rim (the bevel) and fade to zero one bevel width inside, so
// the backdrop bends at the edges like a thick lens.

export type RefractBucket =
  "lens" | "droplet" | "pill-sm" | "pill-lg" | "orb" | "compass" | "sidebar" | "card";

export interface RefractionPreset {
  readonly id: `lg-refract-${RefractBucket}`;
  readonly bucket: RefractBucket;
  readonly width: number;
  readonly height: number;
  readonly radius: number;
  readonly bevel: number;
  readonly bend: number;
  readonly blur: number;
  readonly zoom: number;
  readonly designWidth?: number;
  readonly designHeight?: number;
  readonly fixedScale?: number;
  readonly saturation: number;
  readonly ringInner?: number;
}

// prettier-ignore
export const REFRACTION_PRESETS: readonly RefractionPreset[] = [
  { id: "lg-refract-lens", bucket: "lens", width: 32, height: 12, radius: 6, bevel: 4, bend: 3.33, blur: 0.3, zoom: 1.04, designWidth: 96, designHeight: 36, fixedScale: 14.08, saturation: 145 },
  { id: "lg-refract-droplet", bucket: "droplet", width: 24, height: 16, radius: 8, bevel: 6.1, bend: 5.63, blur: 0.2, zoom: 1.08, designWidth: 64, designHeight: 42, fixedScale: 22.05, saturation: 150 },
  { id: "lg-refract-pill-sm", bucket: "pill-sm", width: 48, height: 16, radius: 8, bevel: 3.6, bend: 2.4, blur: 0.9, zoom: 1, designWidth: 160, designHeight: 40, fixedScale: 8.39, saturation: 140 },
  { id: "lg-refract-pill-lg", bucket: "pill-lg", width: 80, height: 16, radius: 8, bevel: 3.25, bend: 2.25, blur: 1, zoom: 1, designWidth: 320, designHeight: 42, fixedScale: 9.75, saturation: 140 },
  { id: "lg-refract-orb", bucket: "orb", width: 24, height: 24, radius: 12, bevel: 7.5, bend: 4.5, blur: 0.4, zoom: 1.04, designWidth: 64, designHeight: 64, fixedScale: 17.47, saturation: 145 },
  { id: "lg-refract-compass", bucket: "compass", width: 72, height: 72, radius: 36, bevel: 9.27, bend: 4.36, blur: 0.25, zoom: 1, designWidth: 264, designHeight: 264, fixedScale: 22.83, saturation: 138, ringInner: 0 },
  { id: "lg-refract-sidebar", bucket: "sidebar", width: 64, height: 128, radius: 5.69, bevel: 5.16, bend: 2.58, blur: 1.2, zoom: 1, designWidth: 248, designHeight: 520, fixedScale: 12.52, saturation: 150 },
  { id: "lg-refract-card", bucket: "card", width: 72, height: 40, radius: 5.66, bevel: 4.63, bend: 2.31, blur: 1.2, zoom: 1, designWidth: 280, designHeight: 150, fixedScale: 10.92, saturation: 142 },
];

export const REFRACT_PREFIX = "lg-refract-";

/** The bucket of a preset id or bucket name, e.g. "lg-refract-pill-sm" and "pill-sm" both give "pill-sm". */
export function bucketName(idOrBucket: string): string {
  return idOrBucket.startsWith(REFRACT_PREFIX)
    ? idOrBucket.slice(REFRACT_PREFIX.length)
    : idOrBucket;
}

export interface DisplacementMap {
  readonly width: number;
  readonly height: number;
  /** The displacement scale written into the filter. */
  readonly scale: number;
  /** Row-major RGBA: red and green carry the x and y offsets around 128. */
  readonly rgba: Uint8ClampedArray;
}

const EDGE_RAMP_PX = 1.4;
const INITIAL_PEAK = 0.001;

export function buildDisplacementMap(preset: RefractionPreset): DisplacementMap {
  const w = Math.max(2, Math.round(preset.width));
  const h = Math.max(2, Math.round(preset.height));
  const hasDesign = preset.designWidth !== undefined && preset.designHeight !== undefined;
  const sx = hasDesign ? preset.designWidth! / w : 1;
  const sy = hasDesign ? preset.designHeight! / h : 1;
  const hx = (w / 2) * sx;
  const hy = (h / 2) * sy;
  const r = Math.min(preset.radius * sx, hx, hy);
  const ringInner = (preset.ringInner ?? 0) * sx;

  const distance = (x: number, y: number): number => {
    const qx = Math.abs(x) - (hx - r);
    const qy = Math.abs(y) - (hy - r);
    const d = Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
    return ringInner > 0 ? Math.max(d, ringInner - Math.hypot(x, y)) : d;
  };

  const p = preset.zoom > 1 ? 1 - 1 / preset.zoom : 0;
  const bevel = preset.bevel * sx;
  const bend = preset.bend * sx;
  const offsets = new Float64Array(w * h * 2);
  let peakX = INITIAL_PEAK;
  let peakY = INITIAL_PEAK;
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      const x = (i + 0.5 - w / 2) * sx;
      const y = (j + 0.5 - h / 2) * sy;
      const d = distance(x, y);
      if (d >= 0) continue;
      const gx = distance(x + 1, y) - d;
      const gy = distance(x, y + 1) - d;
      const n = Math.hypot(gx, gy) || 1;
      const t = Math.min(1, Math.max(0, -d / bevel));
      const m = bend * (1 - Math.sqrt(Math.max(0, (2 - t) * t)));
      const e = Math.min(1, -d / EDGE_RAMP_PX);
      const ox = ((-gx / n) * m - x * p) * e;
      const oy = ((-gy / n) * m - y * p) * e;
      const at = (j * w + i) * 2;
      offsets[at] = ox;
      offsets[at + 1] = oy;
      peakX = Math.max(peakX, Math.abs(ox));
      peakY = Math.max(peakY, Math.abs(oy));
    }
  }

  const natural = Math.max(2 * Math.max(peakX, peakY), 1);
  const scale = preset.fixedScale ?? Math.round(natural * 100) / 100;
  const factor = preset.fixedScale !== undefined ? scale / natural : 1;
  const rgba = new Uint8ClampedArray(w * h * 4);
  const channel = (offset: number) =>
    Math.min(255, Math.max(0, Math.round((offset / scale + 0.5) * 255)));
  for (let k = 0; k < w * h; k++) {
    rgba[k * 4] = channel(offsets[k * 2]! * factor);
    rgba[k * 4 + 1] = channel(offsets[k * 2 + 1]! * factor);
    rgba[k * 4 + 2] = 128;
    rgba[k * 4 + 3] = 255;
  }
  return { width: w, height: h, scale, rgba };
}
