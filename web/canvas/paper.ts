// The paper record of a surface, as far as storage and validation need it.
import { isFiniteNumber, isOneOf, isRecord, optional } from "../shared/guards";

export const PAPER_PATTERNS = [
  "blank",
  "ruled",
  "dot-ruled",
  "dot",
  "grid",
  "engineering",
  "isometric",
  "cornell",
] as const;
export type PaperPattern = (typeof PAPER_PATTERNS)[number];

export const PAPER_TONES = [
  "kokuyo",
  "cream",
  "white",
  "mist",
  "sage",
  "ice",
  "blush",
  "kraft",
  "dark",
  "chalkboard",
  "blueprint",
  "sepia",
  "soft-gray",
] as const;
export type PaperTone = (typeof PAPER_TONES)[number];

export interface Paper {
  readonly pattern: PaperPattern;
  readonly tone: PaperTone;
  readonly spacing: number;
  readonly opacity: number;
  readonly customBgColor?: string;
  readonly customLineColor?: string;
}

export const DEFAULT_PAPER: Paper = {
  pattern: "dot-ruled",
  tone: "kokuyo",
  spacing: 28,
  opacity: 0.85,
};

const CUSTOM_COLOR = /^#?(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
const isPattern = isOneOf(PAPER_PATTERNS);
const isTone = isOneOf(PAPER_TONES);
const isCustomColor = (v: unknown) => typeof v === "string" && CUSTOM_COLOR.test(v);

export function isValidPaper(value: unknown): value is Paper {
  return (
    isRecord(value) &&
    isPattern(value.pattern) &&
    isTone(value.tone) &&
    isFiniteNumber(value.spacing) &&
    value.spacing > 0 &&
    isFiniteNumber(value.opacity) &&
    value.opacity >= 0 &&
    value.opacity <= 1 &&
    optional(value.customBgColor, isCustomColor) &&
    optional(value.customLineColor, isCustomColor)
  );
}
