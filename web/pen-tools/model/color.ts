// The colour vocabulary of the pen tools: hexadecimal normalisation, RGB and
// HSL, luminance and contrast, adjustments for dark and light surfaces, the
// eight-stop prism scale with its inverse, ramps and the fixed palettes.
// Normalised colours are "#RRGGBB" in upper case.

export interface Rgb {
  readonly r: number;
  readonly g: number;
  readonly b: number;
}

export interface Hsl {
  /** 0..360 */
  readonly h: number;
  /** 0..100 */
  readonly s: number;
  /** 0..100 */
  readonly l: number;
}

const HEX = /^#?([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

export function normalizeHexColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const match = HEX.exec(value.trim());
  if (!match) return null;
  const digits = match[1]!;
  const six = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits.slice(0, 6);
  return `#${six.toUpperCase()}`;
}

export function hexToRgb(value: string): Rgb | null {
  const hex = normalizeHexColor(value);
  if (!hex) return null;
  const n = Number.parseInt(hex.slice(1), 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

const channelHex = (c: number) =>
  Math.min(255, Math.max(0, Math.round(c)))
    .toString(16)
    .toUpperCase()
    .padStart(2, "0");

export function rgbToHex(r: number, g: number, b: number): string {
  return `#${channelHex(r)}${channelHex(g)}${channelHex(b)}`;
}

export function hexToHsl(value: string): Hsl {
  const rgb = hexToRgb(value);
  if (!rgb) return { h: 0, s: 0, l: 0 };
  const r = rgb.r / 255;
  const g = rgb.g / 255;
  const b = rgb.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l: l * 100 };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: h * 60, s: s * 100, l: l * 100 };
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function hslToHex(h: number, s: number, l: number): string {
  const hue = ((h % 360) + 360) % 360;
  const sat = clamp(s, 0, 100) / 100;
  const light = clamp(l, 0, 100) / 100;
  const c = (1 - Math.abs(2 * light - 1)) * sat;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = light - c / 2;
  const [r, g, b] =
    hue < 60
      ? [c, x, 0]
      : hue < 120
        ? [x, c, 0]
        : hue < 180
          ? [0, c, x]
          : hue < 240
            ? [0, x, c]
            : hue < 300
              ? [x, 0, c]
              : [c, 0, x];
  return rgbToHex((r + m) * 255, (g + m) * 255, (b + m) * 255);
}

const linear = (c: number) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};

export function relativeLuminance(value: string): number {
  const rgb = hexToRgb(value);
  if (!rgb) return 0;
  return 0.2126 * linear(rgb.r) + 0.7152 * linear(rgb.g) + 0.0722 * linear(rgb.b);
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const INK_TEXT = "#16171B";

export function readableTextColor(value: string): string {
  return contrastRatio(value, "#FFFFFF") >= contrastRatio(value, INK_TEXT) ? "#FFFFFF" : INK_TEXT;
}

export function sameColor(a: unknown, b: unknown): boolean {
  const na = normalizeHexColor(a);
  return na !== null && na === normalizeHexColor(b);
}

/** A dark ink lifted so its icon shows on a dark surface. */
export function colorForDarkSurface(value: string): string {
  if (!hexToRgb(value) || relativeLuminance(value) >= 0.12) return value;
  const { h, s, l } = hexToHsl(value);
  if (l >= 35) return value;
  if (s < 20) return hslToHex(h, Math.min(1.5 * s + 4, 14), clamp(104 - 1.15 * l, 70, 92));
  return hslToHex(h, Math.max(s, 86), clamp(100 - l, 66, 72));
}

/** A pale ink darkened so a wheel icon shows on a light surface. */
export function colorForLightSurface(value: string): string {
  const rgb = hexToRgb(value);
  if (!rgb || relativeLuminance(value) <= 0.62) return value;
  return rgbToHex((rgb.r * 112) / 255, (rgb.g * 117) / 255, (rgb.b * 130) / 255);
}

export interface CssRgb extends Rgb {
  readonly a: number;
}

const NUMBER = "([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:e[+-]?\\d+)?)";
const CSS_RGB = new RegExp(
  `^rgba?\\(\\s*${NUMBER}[\\s,]+${NUMBER}[\\s,]+${NUMBER}(?:\\s*[,/]\\s*${NUMBER}(%)?|\\s+${NUMBER}(%)?)?\\s*\\)$`,
  "i",
);

/** An rgb() or rgba() colour; null for anything else or a transparent one. */
export function parseCssRgb(value: string): CssRgb | null {
  const match = CSS_RGB.exec(value.trim());
  if (!match) return null;
  const alphaText = match[4] ?? match[6];
  const percent = (match[5] ?? match[7]) !== undefined;
  const a = alphaText === undefined ? 1 : Number(alphaText) / (percent ? 100 : 1);
  if (!(a > 0)) return null;
  return { r: Number(match[1]), g: Number(match[2]), b: Number(match[3]), a };
}

// ---- the prism ------------------------------------------------------------------

export const PRISM_STOPS: readonly { readonly angle: number; readonly color: string }[] = [
  { angle: 5, color: "#E11D48" },
  { angle: 15, color: "#E52521" },
  { angle: 27, color: "#F97316" },
  { angle: 38, color: "#EAB308" },
  { angle: 49, color: "#16A34A" },
  { angle: 61, color: "#0EA5E9" },
  { angle: 73, color: "#2563EB" },
  { angle: 85, color: "#7C3AED" },
];
const PRISM_MIN = 5;
const PRISM_MAX = 85;
const NEUTRAL_ANGLE = 73;
const STOP_RGB = PRISM_STOPS.map((stop) => hexToRgb(stop.color)!);

export function prismColor(angle: number): string {
  const a = clamp(Number.isNaN(angle) ? PRISM_MIN : angle, PRISM_MIN, PRISM_MAX);
  let i = 0;
  while (i < PRISM_STOPS.length - 2 && a > PRISM_STOPS[i + 1]!.angle) i++;
  const lo = PRISM_STOPS[i]!;
  const hi = PRISM_STOPS[i + 1]!;
  const t = (a - lo.angle) / (hi.angle - lo.angle);
  const p = STOP_RGB[i]!;
  const q = STOP_RGB[i + 1]!;
  return rgbToHex(p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t);
}

/** The prism position nearest a colour; 73 for greys and invalid colours. */
export function prismAngleOf(value: string): number {
  const c = hexToRgb(value);
  if (!c || Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b) < 8) return NEUTRAL_ANGLE;
  let best = Infinity;
  let angle = NEUTRAL_ANGLE;
  for (let i = 0; i < STOP_RGB.length - 1; i++) {
    const p = STOP_RGB[i]!;
    const q = STOP_RGB[i + 1]!;
    const d = [q.r - p.r, q.g - p.g, q.b - p.b];
    const w = [c.r - p.r, c.g - p.g, c.b - p.b];
    const len = d[0]! ** 2 + d[1]! ** 2 + d[2]! ** 2;
    const t = len === 0 ? 0 : clamp((w[0]! * d[0]! + w[1]! * d[1]! + w[2]! * d[2]!) / len, 0, 1);
    const dist = (w[0]! - t * d[0]!) ** 2 + (w[1]! - t * d[1]!) ** 2 + (w[2]! - t * d[2]!) ** 2;
    if (dist < best) {
      best = dist;
      const a0 = PRISM_STOPS[i]!.angle;
      angle = a0 + t * (PRISM_STOPS[i + 1]!.angle - a0);
    }
  }
  return angle;
}

// ---- ramps and fixed lists -------------------------------------------------------

const FIXED_BLUE_RAMP: readonly string[] = [
  "#DBEAFE",
  "#ACCFFB",
  "#74A9F6",
  "#2563EB",
  "#2053BD",
  "#244892",
  "#213E78",
  "#1E3A5F",
];

export function colorRamp(base: string, count = 8): string[] {
  const color = normalizeHexColor(base) ?? "#808080";
  const n = Number.isFinite(count) ? Math.floor(count) : 8;
  if (n <= 0) return [];
  if (n === 1) return [color];
  if (n === 8 && color === "#2563EB") return [...FIXED_BLUE_RAMP];
  const { h, s, l } = hexToHsl(color);
  const neutral = s < 5 || l <= 4 || l >= 96;
  const c = neutral ? Math.round((1 - l / 100) * (n - 1)) : Math.floor((n - 1) / 2);
  return Array.from({ length: n }, (_, t) => {
    if (t === c) return color;
    if (neutral) return hslToHex(0, 0, 96 - (92 * t) / (n - 1));
    if (t < c) return hslToHex(h, s, l + (100 - l) * 0.84 * (1 - t / c));
    const k = (0.56 * (t - c)) / (n - 1 - c);
    return hslToHex(h, s * (1 - k / 2), l * (1 - k));
  });
}

export const QUICK_COLOR_DEFAULTS: readonly string[] = ["#1E2430", "#DC2626", "#2563EB"];

/** Up to three distinct recent colours, then the defaults, each once. */
export function quickColors(recent: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const entry of recent) {
    const color = normalizeHexColor(entry);
    if (color && !out.includes(color)) out.push(color);
    if (out.length === 3) break;
  }
  for (const color of QUICK_COLOR_DEFAULTS) if (!out.includes(color)) out.push(color);
  return out;
}

export const NEUTRAL_GREYS: readonly string[] = [
  "#14161A",
  "#2B2E35",
  "#474C56",
  "#6B7280",
  "#969CA8",
  "#C4C9D2",
  "#E8EBF0",
  "#FFFFFF",
];

export const NEON_SWATCHES: readonly string[] = [
  "#00A8FF",
  "#10E860",
  "#FF2A9D",
  "#FF6B00",
  "#A855F7",
  "#FFE600",
];

export interface NamedColor {
  readonly code: string;
  readonly name: string;
  readonly color: string;
}

export interface Palette {
  readonly key: string;
  readonly title: string;
  readonly colors: readonly NamedColor[];
}

const palette = (key: string, title: string, rows: readonly [string, string, string][]) => ({
  key,
  title,
  colors: rows.map(([code, name, color]) => ({ code, name, color })),
});

export const CURATED_PALETTES: readonly Palette[] = [
  palette("classic", "经典书写", [
    ["CL1", "墨黑", "#202124"],
    ["CL2", "午夜蓝", "#172554"],
    ["CL3", "钢笔蓝", "#3758CA"],
    ["CL4", "批注红", "#C94A38"],
    ["CL5", "松针绿", "#23775E"],
    ["CL6", "乌贼褐", "#5B3A29"],
  ]),
  palette("highlight", "护眼荧光", [
    ["HL1", "柔光黄", "#F5D547"],
    ["HL2", "嫩芽绿", "#9BD77A"],
    ["HL3", "天青", "#7FC8E8"],
    ["HL4", "樱花粉", "#F4A3B5"],
    ["HL5", "杏橙", "#F7B46A"],
    ["HL6", "薰衣草", "#B9A6EA"],
  ]),
  palette("muted", "莫兰迪笔记", [
    ["MD1", "雾霾蓝", "#8E9AAF"],
    ["MD2", "鼠尾草绿", "#A3B18A"],
    ["MD3", "豆沙粉", "#C9A9A6"],
    ["MD4", "燕麦", "#B7A99A"],
    ["MD5", "藕荷紫", "#9E8FB2"],
    ["MD6", "青灰", "#7D8C8C"],
  ]),
  palette("drafting", "工程制图", [
    ["EN1", "绘图黑", "#111214"],
    ["EN2", "标注蓝", "#1D4ED8"],
    ["EN3", "修订红", "#B91C1C"],
    ["EN4", "中心线绿", "#15803D"],
    ["EN5", "尺寸橙", "#C2410C"],
    ["EN6", "构造灰", "#6B7280"],
  ]),
];
