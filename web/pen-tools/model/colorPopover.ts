// The colour popover's state: the selected colour, the base whose ramp is
// shown, the prism position and the HSL triple, and how a slider derives it.
import { hexToHsl, hslToHex, normalizeHexColor, prismAngleOf, prismColor, type Hsl } from "./color";
import { PRISM_RANGE } from "./attributes";

export interface PopoverColorState {
  readonly color: string;
  readonly base: string;
  readonly angle: number;
  readonly hsl: Hsl;
}

export type PopoverSlider = "prism" | "h" | "s" | "l";

export const SLIDER_RANGES: Readonly<Record<PopoverSlider, { min: number; max: number }>> = {
  prism: { min: PRISM_RANGE.min, max: PRISM_RANGE.max },
  h: { min: 0, max: 360 },
  s: { min: 0, max: 100 },
  l: { min: 0, max: 100 },
};

/** The state a colour from outside (the owner, a palette, a typed value) starts. */
export function stateOf(color: string): PopoverColorState {
  const c = normalizeHexColor(color) ?? "#202124";
  return { color: c, base: c, angle: prismAngleOf(c), hsl: hexToHsl(c) };
}

/** A ramp colour: selected, keeping the base and the prism position. */
export const withRampColor = (state: PopoverColorState, color: string): PopoverColorState => ({
  ...state,
  color,
  hsl: hexToHsl(color),
});

/** The state a slider at `value` makes from the state at the press. */
export function fromSlider(
  start: PopoverColorState,
  slider: PopoverSlider,
  value: number,
): PopoverColorState {
  if (slider === "prism") {
    const c = prismColor(value);
    return { color: c, base: c, angle: value, hsl: hexToHsl(c) };
  }
  const hsl = { ...start.hsl, [slider]: value };
  const c = hslToHex(hsl.h, hsl.s, hsl.l);
  return { color: c, base: c, angle: prismAngleOf(c), hsl };
}

export function sliderValue(state: PopoverColorState, slider: PopoverSlider): number {
  return slider === "prism" ? state.angle : state.hsl[slider];
}

/** A key on a focused slider: the new value, or undefined for other keys. */
export function sliderKey(
  slider: PopoverSlider,
  value: number,
  key: string,
  shift: boolean,
): number | undefined {
  const { min, max } = SLIDER_RANGES[slider];
  const step = shift ? 5 : 1;
  const next =
    key === "Home"
      ? min
      : key === "End"
        ? max
        : key === "ArrowRight" || key === "ArrowUp"
          ? value + step
          : key === "ArrowLeft" || key === "ArrowDown"
            ? value - step
            : undefined;
  return next === undefined ? undefined : Math.min(max, Math.max(min, next));
}
